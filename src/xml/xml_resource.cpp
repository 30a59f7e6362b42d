#include "xml/xml_resource.h"

#include "foundation/error.h"
#include "foundation/language_manager.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "xml/xml_document.h"

#include <atomic>

namespace {

constexpr uint32_t kStringResourceNotFound = 25;
constexpr const char* kResourceFileName = "resource.xml";

// Counts language changes; each resource file reloads when it differs from
// the count its newest document was loaded at.
std::atomic<int64_t> g_generation{0};

void NextGeneration()
{
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

std::mutex g_resourceLock;
Common::XmlResource* g_resource = nullptr;

std::wstring WidenText(const char* text)
{
    std::wstring wide;
    for (; *text != '\0'; ++text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
    return wide;
}

bool HasName(const xml_tag& element, const std::wstring& name)
{
    const auto found = element.Attributes.find("name");
    return found != element.Attributes.end() && found->second == name;
}

}  // namespace

Common::XmlResource::XmlResource(std::shared_ptr<ResourceArchive> archive, std::string entryName)
    : archive_(std::move(archive)), entryName_(std::move(entryName))
{
    // Registering runs the callback once, so the count moves past the value
    // read here and the first lookup loads.
    generation_ = g_generation.load(std::memory_order_acquire);
    GetLanguageManager().Subscribe(&NextGeneration);
    if (generation_ == g_generation.load(std::memory_order_acquire))
        --generation_;
}

Common::XmlResource::~XmlResource() = default;

const xml_document* Common::XmlResource::Current()
{
    const int64_t generation = g_generation.load(std::memory_order_acquire);
    if (generation != generation_) {
        auto document = std::make_unique<xml_document>();
        std::size_t size = 0;
        auto block = ReadResourceEntry(archive_.get(), entryName_.c_str(), nullptr, size);
        if (block) {
            MemoryFile input(std::move(block), size);
            int line = 0;
            int column = 0;
            // A damaged file leaves the document empty: lookups then find nothing.
            document->Load(&input, line, column);
        }
        documents_.push_back(std::move(document));
        generation_ = generation;
    }
    return documents_.empty() ? nullptr : documents_.back().get();
}

bool Common::XmlResource::HasDocument()
{
    std::lock_guard<std::mutex> guard(lock_);
    const xml_document* document = Current();
    return document != nullptr && document->Root != nullptr;
}

const wchar_t* Common::XmlResource::Lookup(const char* name)
{
    if (name == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    const xml_document* document = Current();
    if (document == nullptr || document->Root == nullptr)
        return nullptr;
    const std::wstring wanted = WidenText(name);
    for (const auto& element : document->Root->Children) {
        if (element->Name != "string")
            continue;
        if (element->Text.size() != 1) {
            // Text split by child elements: no one text to hand out.
            AssertionFailed("(*iter)->Text.size() == 1", __FILE__, __LINE__);
            if (HasName(*element, wanted))
                return nullptr;
            continue;
        }
        if (HasName(*element, wanted))
            return element->Text.front().c_str();
    }
    // A name the file lacks is an answer, not a broken invariant: the callers
    // that need the text raise their own clear error (code 25), so no
    // assertion report with its stack trace goes to the user's console.
    return nullptr;
}

Common::XmlResource* Common::GetXmlResource()
{
    std::lock_guard<std::mutex> guard(g_resourceLock);
    if (g_resource != nullptr)
        return g_resource;
    auto resource = std::make_unique<XmlResource>(GetResourceArchive(), kResourceFileName);
    if (!resource->HasDocument()) {
        AssertionFailed("ResourceLoader", __FILE__, __LINE__);
        return nullptr;
    }
    // Never destroyed: texts handed out stay valid until the process ends.
    g_resource = resource.release();
    return g_resource;
}

const wchar_t* Common::GetXmlResourceString(const char* name)
{
    XmlResource* resource = GetXmlResource();
    return resource != nullptr ? resource->Lookup(name) : nullptr;
}

std::wstring Common::GetStringResource(const char* name)
{
    const wchar_t* text = GetXmlResourceString(name);
    if (text == nullptr)
        throw MakeError(COMMON_LOCATION, kStringResourceNotFound, GetMessageText(Msg::kStringResourceNotFound),
                        Fields::kTokenNarrow, name);
    return text;
}

void Common::Detail::ResetXmlResource()
{
    std::lock_guard<std::mutex> guard(g_resourceLock);
    delete g_resource;
    g_resource = nullptr;
}
