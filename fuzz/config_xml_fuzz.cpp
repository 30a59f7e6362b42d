// Fuzzes the small XML reader of the logging configuration files: a text
// either reads to a tree or is refused with a place inside the text (line and
// column from 1) and a reason, the root then left empty; a tree keeps one
// text more than it has children at every element and is no deeper than
// the limit; written back as XML it reads to the same tree, and that tree
// writes the same text again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "config_document.h"

namespace {

using Logging::ConfigXml::Element;

// Character data and attribute values with every character that the reader
// would take as markup, or would normalise, written as a reference.
std::string Escaped(const std::string& text, bool attribute)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\r': out += attribute ? "&#13;" : "\r"; break;
        default: out += c;
        }
    }
    return out;
}

void Write(const Element& element, std::string& out)
{
    out += "<" + element.name;
    for (const auto& [name, value] : element.attributes)
        out += " " + name + "=\"" + Escaped(value, true) + "\"";
    out += ">";
    for (size_t i = 0; i < element.children.size(); ++i) {
        out += Escaped(element.texts[i], false);
        Write(*element.children[i], out);
    }
    out += Escaped(element.texts.back(), false) + "</" + element.name + ">";
}

// Checks the shape of the tree; its depth in `depth`.
void CheckShape(const Element& element, int level, int& depth)
{
    FUZZ_CHECK(!element.name.empty());
    FUZZ_CHECK(element.texts.size() == element.children.size() + 1);
    depth = std::max(depth, level);
    for (const auto& child : element.children)
        CheckShape(*child, level + 1, depth);
}

bool Same(const Element& a, const Element& b)
{
    if (a.name != b.name || a.attributes != b.attributes || a.texts != b.texts ||
        a.children.size() != b.children.size())
        return false;
    for (size_t i = 0; i < a.children.size(); ++i) {
        if (!Same(*a.children[i], *b.children[i]))
            return false;
    }
    return true;
}

size_t CountLines(const std::string& text)
{
    size_t lines = 1;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Element root;
    Logging::ConfigXml::ParseError error;
    if (!Logging::ConfigXml::Parse(text, root, error)) {
        FUZZ_CHECK(!error.reason.empty());
        FUZZ_CHECK(error.line >= 1 && static_cast<size_t>(error.line) <= CountLines(text));
        FUZZ_CHECK(error.column >= 1 && static_cast<size_t>(error.column) <= size + 1);
        FUZZ_CHECK(root.name.empty() && root.attributes.empty() && root.children.empty() && root.texts.size() == 1 &&
              root.texts[0].empty());
        return 0;
    }
    int depth = 0;
    CheckShape(root, 1, depth);
    FUZZ_CHECK(depth <= Logging::ConfigXml::kMaxDepth);

    std::string written;
    Write(root, written);
    Element again;
    Logging::ConfigXml::ParseError againError;
    FUZZ_CHECK(Logging::ConfigXml::Parse(written, again, againError));
    FUZZ_CHECK(Same(again, root));
    std::string rewritten;
    Write(again, rewritten);
    FUZZ_CHECK(rewritten == written);
    return 0;
}
