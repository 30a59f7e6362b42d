// The small XML reader behind the logging configuration files. The library's
// full XML document sits in a module above logging, so the configuration
// reader has its own: elements, attributes and text, nothing else.
//
// Accepted: a UTF-8 byte-order mark, the XML declaration, processing
// instructions, comments, a DOCTYPE without an internal subset, CDATA
// sections, the five predefined entities and character references. Names are
// ASCII. Attribute values and texts are UTF-8 (well-formed input only).
//
// Nothing here throws; the parser answers false with the place and cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Logging::ConfigXml {

// Deeper documents are refused, so neither the parser nor a walk over the
// tree can exhaust the stack.
inline constexpr int kMaxDepth = 256;

struct Element {
    std::string name;
    // In document order; names are unique.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<Element>> children;
    // texts.size() == children.size() + 1: texts[i] is the character data
    // before child i, the last one the data after the last child. Comments
    // and processing instructions are dropped (the text around them joins).
    std::vector<std::string> texts{std::string()};

    // Null when the element has no attribute of that exact name.
    const std::string* FindAttribute(const std::string& attribute) const;
};

struct ParseError {
    int line = 0;    // from 1
    int column = 0;  // from 1, counted in characters
    std::string reason;
};

// Builds the tree of `text`; false with `error` filled when the text is not a
// well-formed document (the root is then left empty).
bool Parse(const std::string& text, Element& root, ParseError& error);

}  // namespace Logging::ConfigXml
