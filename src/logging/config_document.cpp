/*
 * Turns XML text into a tree of elements without building a node for comments, processing
 * instructions or the DOCTYPE. Parse hands the text to a Parser, whose Run checks the encoding of
 * the whole input, skips the prolog, reads the root with everything inside it, and then insists
 * that nothing but blanks, comments and processing instructions follows. The reading methods share
 * one byte offset, which each moves forward as it consumes input. A failure records the reason and
 * the position of that offset, then travels up as false through each caller.
 */
#include "config_document.h"

#include <cstring>

#include "foundation/utf8.h"

namespace {

using Logging::ConfigXml::Element;
using Logging::ConfigXml::ParseError;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// ASCII letters only: a byte of a multi-byte character matches no range here, so a name such as
// "é" is refused although the text passes the UTF-8 check.
bool IsNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool IsNameChar(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The offset of the first byte that breaks strict UTF-8 (or is NUL), or npos.
size_t FindBadUtf8(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead == 0)
            return i;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t count = 0;
        uint32_t minimum = 0;
        uint32_t value = 0;
        // The lead byte gives the number of continuation bytes and the smallest value that needs
        // that length. For E2 82 AC, count is 2 and value goes 0x2, 0x82, 0x20AC, which is above
        // the minimum of 0x800.
        if ((lead & 0xE0) == 0xC0) {
            count = 1, minimum = 0x80, value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            count = 2, minimum = 0x800, value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            count = 3, minimum = 0x10000, value = lead & 0x07;
        } else {
            return i;
        }
        for (size_t k = 1; k <= count; ++k) {
            // The bounds test must come first, so that a sequence cut off by the end of the text
            // is reported at its lead byte instead of being read past the end.
            if (i + k >= size || (bytes[i + k] & 0xC0) != 0x80)
                return i;
            value = (value << 6) | (bytes[i + k] & 0x3F);
        }
        // Refuses overlong forms, values past the Unicode range and surrogates. C0 80, for
        // instance, decodes to 0, below the minimum of 0x80 for two bytes.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return i;
        i += count + 1;
    }
    return std::string::npos;
}

// Holds references to the caller's text and error, so both must outlive it. One instance serves
// one parse, since Run does not put the offset back to the start.
class Parser {
public:
    Parser(const std::string& text, ParseError& error) : text_(text), error_(error) {}

    bool Run(Element& root)
    {
        // A byte order mark is not white space to SkipSpace, so without this step it would be
        // reported as text before the root.
        if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0)
            pos_ = 3;
        // Checking everything up front lets the later code copy runs of bytes unexamined. It also
        // means an encoding fault near the end is reported ahead of a syntax fault near the start.
        const size_t bad = FindBadUtf8(text_);
        if (bad != std::string::npos) {
            pos_ = bad;
            return Fail(text_[bad] == '\0' ? "a NUL byte" : "text that is not UTF-8");
        }
        if (!SkipMisc(true))
            return false;
        if (AtEnd())
            return Fail("no root element");
        // ReadStartTag steps over the '<' without looking at it, so this test has to establish it
        // first.
        if (!Starts("<") || pos_ + 1 >= text_.size() || !IsNameStart(text_[pos_ + 1]))
            return Fail("unexpected text before the root element");
        if (!ParseElements(root))
            return false;
        if (!SkipMisc(false))
            return false;
        if (!AtEnd())
            return Fail("content after the root element");
        return true;
    }

private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    bool Starts(const char* literal) const { return text_.compare(pos_, std::strlen(literal), literal) == 0; }
    void SkipSpace()
    {
        while (!AtEnd() && IsSpace(text_[pos_]))
            ++pos_;
    }

    // Derives line and column by rescanning from the start of the text, a cost paid just on
    // failure. The offset must therefore point at the fault when this is called. It returns false
    // so that callers can write "return Fail(...)".
    bool Fail(const char* reason)
    {
        int line = 1;
        int column = 1;
        const size_t end = pos_ < text_.size() ? pos_ : text_.size();
        for (size_t i = 0; i < end; ++i) {
            const unsigned char c = static_cast<unsigned char>(text_[i]);
            if (c == '\n') {
                ++line;
                column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++column;
            }
        }
        error_.line = line;
        error_.column = column;
        error_.reason = reason;
        return false;
    }

    // Moves past `terminator`; false (at the start) when it never comes.
    bool SkipPast(const char* terminator, const char* reason)
    {
        // The offset stays put when nothing is found, so the error points at the opening of the
        // construct and not at the end of the text.
        const size_t found = text_.find(terminator, pos_);
        if (found == std::string::npos)
            return Fail(reason);
        pos_ = found + std::strlen(terminator);
        return true;
    }

    // White space, comments, processing instructions and (before the root)
    // one DOCTYPE.
    bool SkipMisc(bool beforeRoot)
    {
        for (;;) {
            SkipSpace();
            if (Starts("<!--")) {
                if (!SkipPast("-->", "an unterminated comment"))
                    return false;
            } else if (Starts("<?")) {
                // An XML declaration goes this way too, so the encoding it names is not consulted.
                if (!SkipPast("?>", "an unterminated processing instruction"))
                    return false;
            } else if (beforeRoot && Starts("<!DOCTYPE")) {
                const size_t close = text_.find('>', pos_);
                const size_t subset = text_.find('[', pos_);
                // A '[' ahead of the first '>' opens an internal subset, which may hold '>'
                // characters of its own. Skipping to the first '>' would then stop in the middle
                // of it, so it is refused.
                if (subset != std::string::npos && (close == std::string::npos || subset < close)) {
                    pos_ = subset;
                    return Fail("a DOCTYPE with an internal subset");
                }
                if (!SkipPast(">", "an unterminated DOCTYPE"))
                    return false;
            } else {
                return true;
            }
        }
    }

    bool ReadName(std::string& name)
    {
        if (AtEnd() || !IsNameStart(text_[pos_]))
            return Fail("a name was expected");
        const size_t start = pos_;
        while (!AtEnd() && IsNameChar(text_[pos_]))
            ++pos_;
        name.assign(text_, start, pos_ - start);
        return true;
    }

    // At '&': appends the character it stands for.
    bool ReadReference(std::string& out)
    {
        const size_t start = pos_;
        const size_t semicolon = text_.find(';', pos_);
        // Bounds the name between '&' and ';' to 11 characters, so a bare '&' does not pair up
        // with a semicolon far away in the text.
        if (semicolon == std::string::npos || semicolon - pos_ > 12)
            return Fail("an unterminated reference");
        const std::string name = text_.substr(pos_ + 1, semicolon - pos_ - 1);
        static const struct {
            const char* name;
            char value;
        } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
        for (const auto& entity : kEntities) {
            if (name == entity.name) {
                out.push_back(entity.value);
                pos_ = semicolon + 1;
                return true;
            }
        }
        // With the DOCTYPE skipped unread, the five names above are the whole set of named
        // entities; what remains must be numeric, with at least one character after '#'.
        if (name.size() < 2 || name[0] != '#')
            return Fail("an unknown entity");
        const bool hex = name[1] == 'x';
        const size_t first = hex ? 2 : 1;
        if (first >= name.size())
            return Fail("an empty character reference");
        uint32_t value = 0;
        for (size_t i = first; i < name.size(); ++i) {
            const char c = name[i];
            uint32_t digit = 0;
            if (c >= '0' && c <= '9')
                digit = static_cast<uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                digit = static_cast<uint32_t>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                digit = static_cast<uint32_t>(c - 'A' + 10);
            else
                return Fail("a bad character reference");
            // For "&#x41;" the value goes 4, then 4 * 16 + 1 = 65, which is 'A'. Testing the limit
            // after each digit keeps the next multiplication well inside 32 bits.
            value = value * (hex ? 16 : 10) + digit;
            if (value > 0x10FFFF)
                return Fail("a character reference beyond U+10FFFF");
        }
        // Leaves out control characters other than tab, line feed and carriage return, as well as
        // surrogates, U+FFFE and U+FFFF.
        const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value < 0xD800) ||
                             (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
        if (!allowed) {
            pos_ = start;
            return Fail("a character reference to a character XML does not allow");
        }
        Common::AppendUtf8(out, value);
        pos_ = semicolon + 1;
        return true;
    }

    // At the quote.
    bool ReadAttributeValue(std::string& value)
    {
        const char quote = text_[pos_++];
        for (;;) {
            if (AtEnd())
                return Fail("an unterminated attribute value");
            const char c = text_[pos_];
            if (c == quote) {
                ++pos_;
                return true;
            }
            if (c == '<')
                return Fail("'<' in an attribute value");
            if (c == '&') {
                // Referenced characters are appended directly and bypass the blank substitution
                // below, so "&#10;" puts a real line feed in the value.
                if (!ReadReference(value))
                    return false;
                continue;
            }
            // Line ends and tabs in values read as blanks (attribute-value
            // normalisation).
            value.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
            ++pos_;
        }
    }

    // At '<' + name: the name and attributes; `empty` tells "/>".
    bool ReadStartTag(Element& element, bool& empty)
    {
        ++pos_;
        if (!ReadName(element.name))
            return false;
        for (;;) {
            // Remembered to tell whether any white space was skipped. The tag endings are tested
            // before that check, so "<a/>" is fine while a="1"b="2" fails at b.
            const size_t before = pos_;
            SkipSpace();
            if (AtEnd())
                return Fail("an unterminated start tag");
            if (Starts("/>")) {
                pos_ += 2;
                empty = true;
                return true;
            }
            if (text_[pos_] == '>') {
                ++pos_;
                empty = false;
                return true;
            }
            if (pos_ == before)
                return Fail("white space was expected before an attribute");
            std::string name;
            if (!ReadName(name))
                return false;
            if (element.FindAttribute(name) != nullptr) {
                // Steps back over the name just read, so the error points at the repeated
                // attribute.
                pos_ -= name.size();
                return Fail("a repeated attribute");
            }
            SkipSpace();
            if (AtEnd() || text_[pos_] != '=')
                return Fail("'=' was expected after an attribute name");
            ++pos_;
            SkipSpace();
            if (AtEnd() || (text_[pos_] != '"' && text_[pos_] != '\''))
                return Fail("a quoted attribute value was expected");
            std::string value;
            if (!ReadAttributeValue(value))
                return false;
            element.attributes.emplace_back(std::move(name), std::move(value));
        }
    }

    // The root and everything inside it, without recursion.
    bool ParseElements(Element& root)
    {
        // The chain of elements not yet closed, root first and innermost last. Keeping it on the
        // heap means deep nesting does not consume call stack.
        std::vector<Element*> open;
        bool empty = false;
        if (!ReadStartTag(root, empty))
            return false;
        if (empty)
            return true;
        open.push_back(&root);
        while (!open.empty()) {
            Element& current = *open.back();
            if (AtEnd())
                return Fail("the document ends inside an element");
            const char c = text_[pos_];
            if (c == '&') {
                // Text goes to the last entry of texts, which must already exist. A fresh entry is
                // added after each child, so "a<b/>c" keeps "a" and "c" apart, whereas a comment
                // between two pieces of text leaves them joined.
                if (!ReadReference(current.texts.back()))
                    return false;
            } else if (c != '<') {
                const size_t next = text_.find_first_of("<&", pos_);
                const size_t end = next == std::string::npos ? text_.size() : next;
                current.texts.back().append(text_, pos_, end - pos_);
                pos_ = end;
            } else if (Starts("<!--")) {
                if (!SkipPast("-->", "an unterminated comment"))
                    return false;
            } else if (Starts("<![CDATA[")) {
                // The nine characters of the opening are left out, and so are the three of "]]>"
                // below. References are not expanded here, and '<' is plain text.
                const size_t start = pos_ + 9;
                if (!SkipPast("]]>", "an unterminated CDATA section"))
                    return false;
                current.texts.back().append(text_, start, pos_ - 3 - start);
            } else if (Starts("<?")) {
                if (!SkipPast("?>", "an unterminated processing instruction"))
                    return false;
            } else if (Starts("</")) {
                pos_ += 2;
                const size_t nameAt = pos_;
                std::string name;
                if (!ReadName(name))
                    return false;
                if (name != current.name) {
                    pos_ = nameAt;
                    return Fail("an end tag that does not match its start tag");
                }
                SkipSpace();
                if (AtEnd() || text_[pos_] != '>')
                    return Fail("'>' was expected");
                ++pos_;
                open.pop_back();
            } else if (pos_ + 1 < text_.size() && IsNameStart(text_[pos_ + 1])) {
                // The open list includes the root, so its size is the depth of the current
                // element. The test precedes the reading of the child, so even an empty one is
                // refused at the limit.
                if (static_cast<int>(open.size()) >= Logging::ConfigXml::kMaxDepth)
                    return Fail("elements nested too deep");
                auto child = std::make_unique<Element>();
                if (!ReadStartTag(*child, empty))
                    return false;
                // The child lives behind a unique_ptr, so this pointer stays good when the
                // children vector grows or ownership moves into it.
                Element* made = child.get();
                current.children.push_back(std::move(child));
                current.texts.emplace_back();
                if (!empty)
                    open.push_back(made);
            } else {
                return Fail("a stray '<'");
            }
        }
        return true;
    }

    const std::string& text_;
    ParseError& error_;
    size_t pos_ = 0;
};

}  // namespace

// Compares names exactly, in document order. An attribute with an empty value still gives a
// pointer, so null means absent. The pointer refers into the element's own list and lasts until
// that list changes.
const std::string* Logging::ConfigXml::Element::FindAttribute(const std::string& attribute) const
{
    for (const auto& [key, value] : attributes) {
        if (key == attribute)
            return &value;
    }
    return nullptr;
}

// Pass a fresh element: parsing adds attributes and children to root without clearing it first. On
// failure root is reset, so no half-built tree is left behind, and error tells where and why; on
// success error is not written.
bool Logging::ConfigXml::Parse(const std::string& text, Element& root, ParseError& error)
{
    Parser parser(text, error);
    if (parser.Run(root))
        return true;
    root = Element();
    return false;
}
