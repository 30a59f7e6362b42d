// Reading values out of an XML tree: loading a document, walking a path of
// element names, and reading attributes.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "files/file_object.h"
#include "xml/xml_document.h"

namespace InstSupp {

// Code of GetXpath's error for a null start node.
inline constexpr uint32_t kXmlTagIsNullCode = 0x2E80004;

// A new document loaded from the input. Throws the load's Common::Error
// (xml_document::GetLoadError) when the input is not a complete, well-formed
// document, so a damaged or truncated file is never read as a shorter one.
std::unique_ptr<xml_document> LoadXmlDocument(i_file* input);

// Follows `path` (element names separated by "/") below `start`, taking the
// first child of each name; null as soon as a name has no such child (an
// empty path, or an empty name from a leading, trailing or doubled "/",
// gives null). The start node's own name is not matched. Throws
// Common::Error 0x2E80004 "Tag is null for path: '<path>'." when `start` is
// null.
xml_tag* GetXpath(xml_tag* start, const std::string& path);

// The attribute's value, or the empty text when it is missing.
std::wstring GetAttributeText(const std::map<std::string, std::wstring>& attributes, const char* name);

// GetAttributeText narrowed to the low byte of each code unit (for ASCII
// values such as "x86" and "x64").
std::string GetAttributeNarrow(const std::map<std::string, std::wstring>& attributes, const char* name);

// Whether the node has the attribute.
bool HasAttribute(const xml_tag* node, const std::string& name);

}  // namespace InstSupp
