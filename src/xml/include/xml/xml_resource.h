// Named strings of the XML resource file "resource.xml" of the current
// language: a root element whose child elements "string" carry an attribute
// "name" and one text.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/resource_archive.h"

class xml_document;

namespace Common {

// One resource file of an archive, looked up along the current languages
// (the first language folder that holds it, else the archive's root). It is
// loaded on the first lookup and again on the first lookup after each
// language change. Documents once loaded stay until the object is destroyed,
// so texts handed out earlier stay valid after a language change. Lookups may
// come from any thread.
class XmlResource {
public:
    XmlResource(std::shared_ptr<ResourceArchive> archive, std::string entryName);
    ~XmlResource();
    XmlResource(const XmlResource&) = delete;
    XmlResource& operator=(const XmlResource&) = delete;

    // The text of the "string" element whose "name" attribute equals `name`,
    // or null. A missing name, an empty resource file and a "string" element
    // that holds child elements are reported as failed assertions.
    const wchar_t* Lookup(const char* name);

    // Whether the newest load gave a document with a root element (loading
    // first when the language changed).
    bool HasDocument();

private:
    // The document of the current languages; loads when the language changed.
    const xml_document* Current();

    std::mutex lock_;
    std::shared_ptr<ResourceArchive> archive_;
    std::string entryName_;
    std::vector<std::unique_ptr<xml_document>> documents_;
    int64_t generation_;
};

// The process-wide resource file "resource.xml" of the process-wide archive,
// created on first use; null (with a failed assertion "ResourceLoader"
// reported) when no document can be loaded, in which case the next call
// tries again. It lives until the process ends.
XmlResource* GetXmlResource();

// XmlResource::Lookup on the process-wide resource file; null when there is none.
const wchar_t* GetXmlResourceString(const char* name);

// The named string of the resource file. Throws Common::Error code 25 "The
// string resource is not found." with the narrow field "token" = the name
// when there is none.
std::wstring GetStringResource(const char* name);

namespace Detail {

// Forgets the process-wide resource file, so that the next use creates it
// over the archive installed then. Texts it handed out become invalid. For tests.
void ResetXmlResource();

}  // namespace Detail

}  // namespace Common
