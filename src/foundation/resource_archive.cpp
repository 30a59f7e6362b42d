#include "foundation/resource_archive.h"

#include "foundation/language_manager.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

std::mutex g_archiveLock;
std::shared_ptr<Common::ResourceArchive>* g_archive = nullptr;  // never freed: usable during exit
Common::ResourceArchiveOpener g_opener = nullptr;

// The installed archive, and the opener to use when there is none.
std::shared_ptr<Common::ResourceArchive> InstalledArchive(Common::ResourceArchiveOpener& opener)
{
    std::lock_guard<std::mutex> guard(g_archiveLock);
    opener = g_opener;
    return g_archive == nullptr ? nullptr : *g_archive;
}

// Copies `text` cut to the buffer, always terminated (a bounded copy that
// could leave the buffer unterminated would let readers run past it).
void CopyLanguage(char* buffer, std::size_t size, const char* text)
{
    if (buffer == nullptr || size == 0)
        return;
    const std::size_t length = std::min(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

}  // namespace

void Common::SetResourceArchive(std::shared_ptr<ResourceArchive> archive)
{
    std::lock_guard<std::mutex> guard(g_archiveLock);
    if (g_archive == nullptr)
        g_archive = new std::shared_ptr<ResourceArchive>();
    g_archive->swap(archive);
}

void Common::SetResourceArchiveOpener(ResourceArchiveOpener opener)
{
    std::lock_guard<std::mutex> guard(g_archiveLock);
    g_opener = opener;
}

std::shared_ptr<Common::ResourceArchive> Common::GetResourceArchive()
{
    ResourceArchiveOpener opener = nullptr;
    if (auto installed = InstalledArchive(opener); installed || opener == nullptr)
        return installed;
    // The catalogue's first load opens the archive through this function; it
    // must run before this call opens it, since the file layer looks texts up
    // while it opens files and that lookup would otherwise come back here.
    (void)GetMessageText(Msg::kSuccess);
    if (auto installed = InstalledArchive(opener); installed || opener == nullptr)
        return installed;
    std::shared_ptr<ResourceArchive> opened = opener();
    if (!opened)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_archiveLock);
    if (g_archive == nullptr)
        g_archive = new std::shared_ptr<ResourceArchive>();
    // Another thread may have installed one meanwhile: the first one stays.
    if (!*g_archive)
        *g_archive = std::move(opened);
    return *g_archive;
}

std::unique_ptr<Common::ResourceEntry> Common::OpenResourceEntryInFolder(ResourceArchive* archive, const char* name,
                                                                         const char* language)
{
    if (archive == nullptr || name == nullptr || language == nullptr || *language == '\0')
        return nullptr;
    if (std::strcmp(language, "en") == 0)
        return archive->OpenEntry(name);
    const std::string path = std::string(language) + "/" + name;
    return archive->OpenEntry(path.c_str());
}

std::unique_ptr<Common::ResourceEntry> Common::OpenResourceEntryForCurrentLanguages(ResourceArchive* archive,
                                                                                    const char* name,
                                                                                    char* language,
                                                                                    std::size_t languageSize)
{
    for (const std::string& current : GetLanguageManager().GetLanguages()) {
        auto entry = OpenResourceEntryInFolder(archive, name, current.c_str());
        if (entry) {
            CopyLanguage(language, languageSize, current.c_str());
            return entry;
        }
    }
    CopyLanguage(language, languageSize, "en");
    return OpenResourceEntryInFolder(archive, name, "en");
}

std::unique_ptr<Common::ResourceEntry> Common::OpenResourceEntry(ResourceArchive* archive, const char* name,
                                                                 const char* language)
{
    if (archive == nullptr)
        return nullptr;
    if (language != nullptr)
        return OpenResourceEntryInFolder(archive, name, language);
    return OpenResourceEntryForCurrentLanguages(archive, name, nullptr, 0);
}

std::unique_ptr<uint8_t[]> Common::ReadResourceEntry(ResourceArchive* archive, const char* name,
                                                     const char* language, std::size_t& size)
{
    const auto entry = OpenResourceEntry(archive, name, language);
    if (!entry)
        return nullptr;
    uint64_t entrySize = 0;
    if (!entry->Size(entrySize) || entrySize == 0 || entrySize > SIZE_MAX)
        return nullptr;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<std::size_t>(entrySize)]);
    if (!block || !entry->Read(block.get(), static_cast<std::size_t>(entrySize)))
        return nullptr;
    size = static_cast<std::size_t>(entrySize);
    return block;
}

std::unique_ptr<uint8_t[]> Common::ReadResourceFile(const char* name, std::size_t& size)
{
    const auto archive = GetResourceArchive();
    return ReadResourceEntry(archive.get(), name, nullptr, size);
}

void Common::FindResourceLanguage(ResourceArchive* archive, const char* name, char* language,
                                  std::size_t languageSize)
{
    OpenResourceEntryForCurrentLanguages(archive, name, language, languageSize);
}
