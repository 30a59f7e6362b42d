// Reading the text form of an XML document: a tokenizer over the input
// file's bytes and a parser that builds the tree (xml_document::Load).
#include "xml/xml_document.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "xml_internal.h"

// ---------------------------------------------------------------------------
// Text reading: tokenizer

namespace {

using XmlInternal::AppendUnit;
using XmlInternal::IsNameByte;
using XmlInternal::IsNameStart;

enum class Token : uint8_t {
    None,  // internal: nothing delivered yet, keep scanning
    End,
    Error,
    StartTag,
    TagEnd,
    EmptyEnd,
    EndTag,
    AttributeName,
    Equals,
    Text,
    BinarySignature,
};

enum class Mode : uint8_t { Probe, Content, Tag, DoubleQuoted, SingleQuoted, CData };
enum class Space : uint8_t { None, Pending, AfterTag };

// Byte classes for the scanning loops.
enum : uint8_t {
    kClassSpace = 0x01,
    kClassStopContent = 0x02,  // ends a text run in content
    kClassStopDouble = 0x04,   // ends a text run in a double-quoted value
    kClassStopSingle = 0x08,   // ends a text run in a single-quoted value
    kClassStopCData = 0x10,    // ends a text run in CDATA
    kClassName = 0x20,
};

struct ByteClasses {
    uint8_t of[256];
    constexpr ByteClasses() : of()
    {
        for (int c = 0; c < 256; ++c) {
            uint8_t k = 0;
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (space)
                k |= kClassSpace;
            if (space || c < 0x20 || c == '&' || c == '<')
                k |= kClassStopContent | kClassStopDouble | kClassStopSingle;
            if (c == '"')
                k |= kClassStopDouble;
            if (c == '\'')
                k |= kClassStopSingle;
            if (c < 0x20 || c == ']')
                k |= kClassStopCData;
            if (IsNameByte(static_cast<uint8_t>(c)))
                k |= kClassName;
            of[c] = k;
        }
    }
};
constexpr ByteClasses kClasses;

class xml_lexer {
public:
    explicit xml_lexer(i_file* input) : input_(input) { buffer_.resize(4096); }

    Token Next();

    // Where the current token starts (line from 1, column from 0).
    int line = 1;
    int column = 0;
    bool preserve = false;

    std::string name;   // of a start tag, end tag or attribute name
    std::wstring text;  // of a text fragment
    uint32_t errorCode = 0;

private:
    bool Fill();
    uint8_t Byte(std::size_t ahead)
    {
        while (cur_ + ahead >= size_) {
            if (!Fill())
                return 0;
        }
        return buffer_[cur_ + ahead];
    }
    // Advances the cursor over bytes that do not have any of `stop`'s classes.
    void ScanUntil(uint8_t stop)
    {
        for (;;) {
            const uint8_t* data = buffer_.data();
            while (cur_ < size_ && (kClasses.of[data[cur_]] & stop) == 0)
                ++cur_;
            if (cur_ < size_ || !Fill())
                return;
        }
    }
    void SkipSpaces()
    {
        for (;;) {
            const uint8_t* data = buffer_.data();
            while (cur_ < size_ && (kClasses.of[data[cur_]] & kClassSpace) != 0)
                ++cur_;
            if (cur_ < size_ || !Fill())
                return;
        }
    }
    void Account(std::size_t to);
    Token Fail(uint32_t code, std::size_t at);
    Token Deliver();
    Token DeliverRun(std::size_t begin, std::size_t end);
    void ReadName();
    Token Probe();
    Token Content();
    Token Tag();
    Token Value(uint8_t quote);
    Token CData();
    Token Reference();
    Token Skip(const char* terminator, uint32_t openError);

    i_file* input_;
    bool eof_ = false;
    bool firstFill_ = true;
    Mode mode_ = Mode::Probe;
    Space space_ = Space::AfterTag;
    std::vector<uint8_t> buffer_;
    std::size_t size_ = 0;       // bytes held
    std::size_t start_ = 0;      // token start; bytes before it may be dropped
    std::size_t cur_ = 0;        // cursor
    std::size_t accounted_ = 0;  // bytes already counted into line and column
};

constexpr uint32_t kFirstRefill = 4;
constexpr uint32_t kRefill = 32768;

bool xml_lexer::Fill()
{
    if (eof_)
        return false;
    if (start_ > 0) {
        // Keep the unconsumed bytes from the token start on.
        std::memmove(buffer_.data(), buffer_.data() + start_, size_ - start_);
        size_ -= start_;
        cur_ -= start_;
        accounted_ -= start_;
        start_ = 0;
    }
    const uint32_t want = firstFill_ ? kFirstRefill : kRefill;
    if (buffer_.size() < size_ + want + 1)
        buffer_.resize(std::max(buffer_.size() * 2, size_ + want + 1));
    uint32_t total = 0;
    for (;;) {
        uint32_t got = 0;
        if (!input_->has_error())
            input_->Read(buffer_.data() + size_ + total, want - total, &got);
        total += got;
        // The signature probe needs its four bytes even from an input that
        // delivers fewer per call; later refills take what comes.
        if (got == 0 || total == want || !firstFill_)
            break;
    }
    firstFill_ = false;
    size_ += total;
    if (total == 0) {
        // A single zero byte ends the input: every scanning loop stops at it.
        buffer_[size_++] = 0;
        eof_ = true;
    }
    return true;
}

void xml_lexer::Account(std::size_t to)
{
    if (to <= accounted_)
        return;
    const uint8_t* data = buffer_.data();
    const uint8_t* p = data + accounted_;
    const uint8_t* end = data + to;
    // Count the line feeds; only the bytes after the last one move the column.
    const uint8_t* lineStart = p;
    while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        p = static_cast<const uint8_t*>(lf) + 1;
        ++line;
        lineStart = p;
    }
    if (lineStart != data + accounted_)
        column = 0;
    int c = column;
    for (p = lineStart; p < end; ++p)
        c = *p == '\t' ? (c / 8 + 1) * 8 : c + 1;
    column = c;
    accounted_ = to;
}

Token xml_lexer::Fail(uint32_t code, std::size_t at)
{
    Account(at);
    if (eof_ && at + 1 == size_)
        return Token::End;
    errorCode = code;
    return Token::Error;
}

// Delivers `text` as a text fragment, with the pending space in front.
Token xml_lexer::Deliver()
{
    if (space_ == Space::Pending)
        text.insert(text.begin(), L' ');
    space_ = Space::None;
    return Token::Text;
}

// Checks the UTF-8 of [begin, end) and delivers it as a text fragment.
Token xml_lexer::DeliverRun(std::size_t begin, std::size_t end)
{
    const uint8_t* data = buffer_.data();
    text.clear();
    if (space_ == Space::Pending)
        text.push_back(L' ');
    text.reserve(text.size() + (end - begin));
    std::size_t i = begin;
    while (i < end) {
        const uint8_t b0 = data[i];
        if (b0 < 0x80) {
            // Runs hold no byte below 0x20: every one of them stops a run.
            text.push_back(static_cast<wchar_t>(b0));
            ++i;
            continue;
        }
        const std::size_t left = end - i;
        auto cont = [&](std::size_t k) { return k < left && (data[i + k] & 0xC0) == 0x80; };
        uint32_t cp = 0;
        std::size_t n = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (cont(1))
                n = 2, cp = ((b0 & 0x1Fu) << 6) | (data[i + 1] & 0x3Fu);
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            if (cont(1) && cont(2)) {
                const uint8_t b1 = data[i + 1];
                bool ok = true;
                if (b0 == 0xE0)
                    ok = b1 >= 0xA0;
                else if (b0 == 0xED)
                    ok = b1 <= 0x9F;
                else if (b0 == 0xEF)
                    ok = !(b1 == 0xBF && (data[i + 2] == 0xBE || data[i + 2] == 0xBF));
                if (ok)
                    n = 3, cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (data[i + 2] & 0x3Fu);
            }
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            if (cont(1) && cont(2) && cont(3)) {
                const uint8_t b1 = data[i + 1];
                const bool ok = b0 == 0xF0 ? b1 >= 0x90 : b0 == 0xF4 ? b1 <= 0x8F : true;
                if (ok)
                    n = 4, cp = ((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((data[i + 2] & 0x3Fu) << 6) |
                                (data[i + 3] & 0x3Fu);
            }
        }
        if (n == 0)
            return Fail(kXmlErrorBadEncoding, i);
        AppendUnit(text, cp);
        i += n;
    }
    space_ = Space::None;
    return Token::Text;
}

void xml_lexer::ReadName()
{
    // A refill may move the bytes; the token start moves with them.
    const std::size_t offset = cur_ - start_;
    for (;;) {
        const uint8_t* data = buffer_.data();
        while (cur_ < size_ && (kClasses.of[data[cur_]] & kClassName) != 0)
            ++cur_;
        if (cur_ < size_ || !Fill())
            break;
    }
    name.assign(reinterpret_cast<const char*>(buffer_.data()) + start_ + offset, cur_ - start_ - offset);
}

Token xml_lexer::Next()
{
    for (;;) {
        start_ = cur_;
        Account(cur_);
        Token token = Token::None;
        switch (mode_) {
        case Mode::Probe: token = Probe(); break;
        case Mode::Content: token = Content(); break;
        case Mode::Tag: token = Tag(); break;
        case Mode::DoubleQuoted: token = Value('"'); break;
        case Mode::SingleQuoted: token = Value('\''); break;
        case Mode::CData: token = CData(); break;
        }
        if (token != Token::None)
            return token;
    }
}

Token xml_lexer::Probe()
{
    mode_ = Mode::Content;
    if (Byte(0) == 'B' && Byte(1) == 'X' && Byte(2) == 'M' && Byte(3) == 'L') {
        cur_ += 4;
        return Token::BinarySignature;
    }
    if (Byte(0) == 0xEF && Byte(1) == 0xBB && Byte(2) == 0xBF)
        cur_ += 3;
    return Token::None;
}

Token xml_lexer::Content()
{
    const uint8_t c = Byte(0);
    if (kClasses.of[c] & kClassSpace) {
        SkipSpaces();
        if (preserve) {
            text.clear();
            for (std::size_t i = start_; i < cur_; ++i)
                text.push_back(static_cast<wchar_t>(buffer_[i]));
            return Deliver();
        }
        if (space_ == Space::None)
            space_ = Space::Pending;
        return Token::None;
    }
    if (c == '<') {
        const uint8_t c1 = Byte(1);
        if (c1 == '/') {
            if (!IsNameStart(Byte(2)))
                return Fail(kXmlErrorNotWellFormed, cur_ + 2);
            cur_ += 2;
            ReadName();
            space_ = Space::None;
            mode_ = Mode::Tag;
            return Token::EndTag;
        }
        if (c1 == '?') {
            cur_ += 2;
            return Skip("?>", kXmlErrorNotWellFormed);
        }
        if (c1 == '!') {
            if (Byte(2) == '-' && Byte(3) == '-') {
                cur_ += 4;
                return Skip("-->", kXmlErrorNotWellFormed);
            }
            static constexpr char kCData[] = "[CDATA[";
            static constexpr char kDoctype[] = "DOCTYPE";
            std::size_t k = 0;
            while (k < 7 && Byte(2 + k) == static_cast<uint8_t>(kCData[k]))
                ++k;
            if (k == 7) {
                if (space_ == Space::Pending) {
                    text.clear();
                    return Deliver();
                }
                cur_ += 9;
                mode_ = Mode::CData;
                return Token::None;
            }
            k = 0;
            while (k < 7 && Byte(2 + k) == static_cast<uint8_t>(kDoctype[k]))
                ++k;
            if (k == 7 && (kClasses.of[Byte(9)] & kClassSpace) != 0) {
                cur_ += 10;
                return Skip(">", kXmlErrorDtdSubset);
            }
            return Fail(kXmlErrorNotWellFormed, cur_ + 2 + k);
        }
        if (IsNameStart(c1)) {
            if (space_ == Space::Pending) {
                text.clear();
                return Deliver();
            }
            cur_ += 1;
            ReadName();
            space_ = Space::AfterTag;
            mode_ = Mode::Tag;
            return Token::StartTag;
        }
        return Fail(kXmlErrorNotWellFormed, cur_ + 1);
    }
    if (c == '&')
        return Reference();
    if (c < 0x20)
        return Fail(kXmlErrorNotWellFormed, cur_);
    ScanUntil(kClassStopContent);
    return DeliverRun(start_, cur_);
}

Token xml_lexer::Tag()
{
    const uint8_t c = Byte(0);
    if (kClasses.of[c] & kClassSpace) {
        SkipSpaces();
        return Token::None;
    }
    if (c == '/') {
        if (Byte(1) != '>')
            return Fail(kXmlErrorNotWellFormed, cur_ + 1);
        cur_ += 2;
        space_ = Space::None;
        mode_ = Mode::Content;
        return Token::EmptyEnd;
    }
    if (c == '>') {
        ++cur_;
        mode_ = Mode::Content;
        return Token::TagEnd;
    }
    if (IsNameStart(c)) {
        ReadName();
        return Token::AttributeName;
    }
    if (c == '=') {
        ++cur_;
        SkipSpaces();
        const uint8_t quote = Byte(0);
        if (quote != '"' && quote != '\'')
            return Fail(kXmlErrorNotWellFormed, cur_);
        ++cur_;
        mode_ = quote == '"' ? Mode::DoubleQuoted : Mode::SingleQuoted;
        space_ = Space::AfterTag;
        return Token::Equals;
    }
    return Fail(kXmlErrorNotWellFormed, cur_);
}

Token xml_lexer::Value(uint8_t quote)
{
    const uint8_t c = Byte(0);
    if (kClasses.of[c] & kClassSpace) {
        SkipSpaces();
        if (space_ == Space::None)
            space_ = Space::Pending;
        return Token::None;
    }
    if (c == quote) {
        ++cur_;
        mode_ = Mode::Tag;
        space_ = Space::AfterTag;
        return Token::None;
    }
    if (c == '&')
        return Reference();
    if (c == '<' || c < 0x20)
        return Fail(kXmlErrorNotWellFormed, cur_);
    ScanUntil(quote == '"' ? kClassStopDouble : kClassStopSingle);
    return DeliverRun(start_, cur_);
}

Token xml_lexer::CData()
{
    const uint8_t c = Byte(0);
    if (c == '\t' || c == '\n') {
        ++cur_;
        text.assign(1, static_cast<wchar_t>(c));
        return Deliver();
    }
    if (c == '\r') {
        ++cur_;
        return Token::None;
    }
    if (c == ']') {
        if (Byte(1) == ']' && Byte(2) == '>') {
            cur_ += 3;
            mode_ = Mode::Content;
            text.clear();
            return Deliver();
        }
        ++cur_;
        text.assign(1, L']');
        return Deliver();
    }
    if (c < 0x20)
        return Fail(kXmlErrorNotWellFormed, cur_);
    ScanUntil(kClassStopCData);
    return DeliverRun(start_, cur_);
}

Token xml_lexer::Reference()
{
    // At "&".
    uint32_t value = 0;
    std::size_t k = 1;
    if (Byte(1) == '#') {
        const bool hex = Byte(2) == 'x';
        k = hex ? 3 : 2;
        std::size_t digits = 0;
        bool tooBig = false;
        for (;; ++k, ++digits) {
            const uint8_t d = Byte(k);
            uint32_t v;
            if (d >= '0' && d <= '9')
                v = d - '0';
            else if (hex && d >= 'a' && d <= 'f')
                v = d - 'a' + 10;
            else if (hex && d >= 'A' && d <= 'F')
                v = d - 'A' + 10;
            else
                break;
            value = value * (hex ? 16 : 10) + v;
            if (value > 0x10FFFF) {
                tooBig = true;
                value = 0x110000;  // keeps the product from overflowing
            }
        }
        if (digits == 0 || Byte(k) != ';')
            return Fail(kXmlErrorBadReference, cur_ + k);
        if (tooBig)
            return Fail(kXmlErrorBadReference, cur_);
        ++k;
    } else {
        static constexpr struct {
            const char* name;
            wchar_t value;
        } kEntities[] = {{"lt;", L'<'}, {"gt;", L'>'}, {"amp;", L'&'}, {"apos;", L'\''}, {"quot;", L'"'}};
        bool found = false;
        for (const auto& entity : kEntities) {
            std::size_t j = 0;
            while (entity.name[j] != '\0' && Byte(1 + j) == static_cast<uint8_t>(entity.name[j]))
                ++j;
            if (entity.name[j] == '\0') {
                value = static_cast<uint32_t>(entity.value);
                k = 1 + j;
                found = true;
                break;
            }
        }
        if (!found) {
            // Point at the end of the longest run of name bytes, so that a
            // reference cut by the end of the input reads as the end.
            std::size_t j = 1;
            while (IsNameByte(Byte(j)))
                ++j;
            return Fail(kXmlErrorBadReference, Byte(j) == 0 ? cur_ + j : cur_);
        }
    }
    cur_ += k;
    text.clear();
    AppendUnit(text, value);
    return Deliver();
}

// Skips a comment, processing instruction or DOCTYPE up to `terminator`.
// Control bytes other than tab, line feed and carriage return are errors; a
// "[" in a DOCTYPE (an internal subset) is refused with `openError`.
Token xml_lexer::Skip(const char* terminator, uint32_t openError)
{
    const uint8_t first = static_cast<uint8_t>(terminator[0]);
    const bool doctype = openError == kXmlErrorDtdSubset;
    for (;;) {
        const uint8_t* data = buffer_.data();
        while (cur_ < size_) {
            const uint8_t c = data[cur_];
            if (c == first || (c < 0x20 && (kClasses.of[c] & kClassSpace) == 0) || (doctype && c == '['))
                break;
            ++cur_;
        }
        if (cur_ == size_) {
            // Nothing of the skipped text is kept: let the refill drop it.
            Account(cur_);
            start_ = cur_;
            if (!Fill())
                return Token::End;
            continue;
        }
        const uint8_t c = data[cur_];
        if (doctype && c == '[')
            return Fail(kXmlErrorDtdSubset, cur_);
        if (c != first)
            return Fail(kXmlErrorNotWellFormed, cur_);
        std::size_t j = 1;
        while (terminator[j] != '\0' && Byte(j) == static_cast<uint8_t>(terminator[j]))
            ++j;
        if (terminator[j] == '\0') {
            cur_ += j;
            return Token::None;
        }
        ++cur_;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Text reading: parser

namespace {

class XmlParser {
public:
    explicit XmlParser(xml_lexer& lexer) : lexer_(lexer) {}

    // Parses the element whose start tag is the current token into `node`
    // and reads the token after its end.
    bool ParseElement(xml_tag* node, bool preserve, int depth);

    // Records why the parse fails at the current token.
    bool Fail(const Common::ErrorLocation& location, uint32_t code)
    {
        error = XmlInternal::MakeXmlPositionError(location, code, lexer_.line, lexer_.column + 1);
        return false;
    }
    // Fails on an unexpected token, naming the lexer's own error if it has one.
    bool Unexpected(Token token)
    {
        if (token == Token::Error)
            return Fail(COMMON_LOCATION, lexer_.errorCode);
        if (token == Token::End)
            return Fail(COMMON_LOCATION, kXmlErrorTruncated);
        return Fail(COMMON_LOCATION, kXmlErrorNotWellFormed);
    }

    Token token = Token::None;
    Common::Error error;

private:
    xml_lexer& lexer_;
};

bool XmlParser::ParseElement(xml_tag* node, bool preserve, int depth)
{
    token = lexer_.Next();
    for (;;) {
        if (token == Token::AttributeName) {
            if (node->Attributes.count(lexer_.name) != 0)
                return Fail(COMMON_LOCATION, kXmlErrorDuplicateAttribute);
            std::string attributeName = lexer_.name;
            token = lexer_.Next();
            if (token != Token::Equals)
                return Unexpected(token);
            std::wstring value;
            while ((token = lexer_.Next()) == Token::Text)
                value += lexer_.text;
            if (attributeName == "xml:space" && value == L"preserve")
                preserve = true;
            node->Attributes.emplace(std::move(attributeName), std::move(value));
            continue;
        }
        if (token == Token::EmptyEnd) {
            token = lexer_.Next();
            return true;
        }
        if (token == Token::TagEnd)
            break;
        return Unexpected(token);
    }

    lexer_.preserve = preserve;
    token = lexer_.Next();
    for (;;) {
        switch (token) {
        case Token::StartTag: {
            if (depth >= xml_document::kMaxDepth)
                return Fail(COMMON_LOCATION, kXmlErrorTooDeep);
            xml_tag* child = node->InsertChild(node->Text.size(), std::make_unique<xml_tag>(lexer_.name));
            if (!ParseElement(child, preserve, depth + 1))
                return false;
            lexer_.preserve = preserve;
            break;
        }
        case Token::Text:
            node->Text.back() += lexer_.text;
            token = lexer_.Next();
            break;
        case Token::EndTag:
            if (lexer_.name != node->Name)
                return Fail(COMMON_LOCATION, kXmlErrorEndTagMismatch);
            token = lexer_.Next();
            if (token != Token::TagEnd)
                return Unexpected(token);
            // A child's preserve flag still covers the white space right after
            // its end tag; after the root there is no content, so a line break
            // there must not read as text after a preserving root.
            if (depth == 1)
                lexer_.preserve = false;
            token = lexer_.Next();
            return true;
        default:
            return Unexpected(token);
        }
    }
}

}  // namespace

bool xml_document::Load(i_file* input, int& line, int& column)
{
    Root.reset();
    loadError_ = Common::Error();

    xml_lexer lexer(input);
    XmlParser parser(lexer);
    bool ok = false;
    const Token token = lexer.Next();
    if (token == Token::BinarySignature) {
        ok = ReadBinary(input);
    } else if (token != Token::StartTag) {
        parser.Unexpected(token);  // nothing, or text, before the root
        loadError_ = parser.error;
    } else {
        Root = std::make_unique<xml_tag>(lexer.name);
        if (parser.ParseElement(Root.get(), false, 1)) {
            if (parser.token == Token::End)
                ok = true;
            else if (parser.token == Token::Error)
                parser.Fail(COMMON_LOCATION, lexer.errorCode);
            else
                parser.Fail(COMMON_LOCATION, kXmlErrorContentAfterRoot);
        }
        if (!ok)
            loadError_ = parser.error;
    }

    line = lexer.line;
    column = lexer.column + 1;

    if (input->has_error()) {
        // The input's failure explains any syntax error it caused.
        loadError_ = XmlInternal::MakeXmlPositionError(COMMON_LOCATION, kXmlErrorReadFailed, line, column);
        loadError_.SetCause(input->GetError());
        ok = false;
    }
    if (!ok)
        Root.reset();  // a partial tree must not pass for the document
    return ok;
}
