/*
 * Loads an XML document and reads it by slash-separated child names and by attribute name. A
 * failed load and a null start node throw, but an unmatched path gives null and an absent
 * attribute gives an empty string, so callers must check for those results.
 */
#include "xml/xml_path.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"

std::unique_ptr<xml_document> InstSupp::LoadXmlDocument(i_file* input)
{
    auto document = std::make_unique<xml_document>();
    int line = 0;
    int column = 0;
    // The position filled in by Load is dropped, so a caller learns of a failure only through the
    // thrown error.
    if (!document->Load(input, line, column))
        throw document->GetLoadError();
    return document;
}

xml_tag* InstSupp::GetXpath(xml_tag* start, const std::string& path)
{
    if (start == nullptr) {
        throw Common::Error(COMMON_LOCATION, kXmlTagIsNullCode,
                            Common::Format(Common::GetMessageText(Msg::kXmlTagIsNullForPath),
                                           {Common::FromUtf8String(path)}));
    }
    // Components are matched as UTF-8 after a round trip through UTF-16, so
    // ill-formed bytes in the path never match a name.
    const std::wstring wide = Common::FromUtf8String(path);
    xml_tag* node = start;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t slash = wide.find(L'/', begin);
        const std::size_t end = slash == std::wstring::npos ? wide.size() : slash;
        std::string component;
        Common::WideToUtf8(component, wide.data() + begin, static_cast<std::ptrdiff_t>(end - begin));
        // An empty component ends the search: "/a", "a//b", "a/" and "" all give null. For "a/"
        // begin ends up equal to the size, which leaves an empty last component.
        node = component.empty() ? nullptr : node->FindChild(component);
        if (node == nullptr || slash == std::wstring::npos)
            return node;
        begin = slash + 1;
    }
}

std::wstring InstSupp::GetAttributeText(const std::map<std::string, std::wstring>& attributes, const char* name)
{
    const auto it = attributes.find(name);
    return it == attributes.end() ? std::wstring() : it->second;
}

std::string InstSupp::GetAttributeNarrow(const std::map<std::string, std::wstring>& attributes, const char* name)
{
    const std::wstring text = GetAttributeText(attributes, name);
    std::string narrow;
    narrow.reserve(text.size());
    // Only the low byte of each character is kept, so U+20AC becomes 0xAC.
    for (const wchar_t c : text)
        narrow.push_back(static_cast<char>(c & 0xFF));
    return narrow;
}

bool InstSupp::HasAttribute(const xml_tag* node, const std::string& name)
{
    // Tells an empty attribute from an absent one, which GetAttributeText cannot. The node must
    // not be null.
    return node->Attributes.count(name) != 0;
}
