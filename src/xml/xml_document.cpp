// XML documents: the helpers shared by the text and binary forms, the
// memory file, the tree of tags and the writing of the text form. Reading
// the text form is in xml_parser.cpp.
#include "xml/xml_document.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "foundation/base64.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "xml_internal.h"

// ---------------------------------------------------------------------------
// Shared helpers

bool XmlInternal::IsValidName(const std::string& name)
{
    // The test for an empty name must come first, because name[0] is read next. The first byte has
    // a test of its own, and the loop then holds it and the rest to the general one.
    if (name.empty() || !IsNameStart(static_cast<uint8_t>(name[0])))
        return false;
    for (const char c : name) {
        if (!IsNameByte(static_cast<uint8_t>(c)))
            return false;
    }
    return true;
}

// Appends one code point as one to four bytes: the lead byte carries the top bits and each later
// byte six more. 0x20AC takes the three-byte branch and gives E2 82 AC. Surrogate values are not
// filtered, so 0xD800 becomes ED A0 80; a caller that must not emit those has to catch them first,
// as WriteEscaped does.
void XmlInternal::AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

bool IsHighSurrogate(uint32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Walks UTF-16 code units as code points; a lone surrogate is a code point of
// its own. `lone` tells whether the point was an unpaired surrogate.
struct CodePointReader {
    const wchar_t* p;
    const wchar_t* end;

    bool Next(uint32_t& cp, bool& lone)
    {
        if (p == end)
            return false;
        // Code units are 16-bit values whatever the width of wchar_t.
        const uint32_t u = static_cast<uint32_t>(*p++) & 0xFFFF;
        lone = false;
        // p is checked against end before the next unit is looked at, so a high surrogate that
        // closes the text counts as lone. A low one without a high one before it also lands in the
        // else branch. For D83D DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (IsHighSurrogate(u) && p != end && IsLowSurrogate(static_cast<uint32_t>(*p) & 0xFFFF)) {
            const uint32_t low = static_cast<uint32_t>(*p++) & 0xFFFF;
            cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        } else {
            cp = u;
            lone = IsHighSurrogate(u) || IsLowSurrogate(u);
        }
        return true;
    }
};

}  // namespace

// The reverse of the sum in CodePointReader: 0x1F600 less 0x10000 is 0xF600, whose top ten bits
// give D83D and low ten DE00. Pairs are written even where wchar_t is 32 bits wide. A cp above
// 0x10FFFF would push the first half out of the surrogate range.
void XmlInternal::AppendUnit(std::wstring& out, uint32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(cp));
    }
}

// The lone flag is ignored here, so an unpaired surrogate goes out as three bytes, which
// AppendWideFromUtf8 turns back into the same unit.
void XmlInternal::AppendUtf8Units(std::string& out, const std::wstring& text)
{
    CodePointReader reader{text.data(), text.data() + text.size()};
    uint32_t cp = 0;
    bool lone = false;
    while (reader.Next(cp, lone))
        AppendUtf8(out, cp);
}

// Bad input does not stop the decoding: a byte that starts no valid sequence yields U+FFFD, and
// decoding resumes at the very next byte. C0 80 therefore gives two replacement characters, one
// for the overlong lead and one for the stray continuation byte.
void XmlInternal::AppendWideFromUtf8(std::wstring& out, const char* bytes, std::size_t length)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    const uint8_t* end = p + length;
    while (p < end) {
        const uint8_t b0 = *p;
        if (b0 < 0x80) {
            out.push_back(static_cast<wchar_t>(b0));
            ++p;
            continue;
        }
        std::size_t n = 0;
        uint32_t cp = 0;
        uint32_t minimum = 0;
        if ((b0 & 0xE0) == 0xC0) {
            n = 2, cp = b0 & 0x1F, minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            n = 3, cp = b0 & 0x0F, minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            n = 4, cp = b0 & 0x07, minimum = 0x10000;
        }
        // n is still 0 for a stray continuation byte or a lead of F8 and above. The length test
        // comes before the loop so that p[k] is not read past end.
        bool ok = n != 0 && static_cast<std::size_t>(end - p) >= n;
        for (std::size_t k = 1; ok && k < n; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (p[k] & 0x3F);
        }
        // The minimum is the smallest value that needs n bytes, so longer spellings of a smaller
        // value are refused. The upper bound matters for four-byte forms, which can reach
        // 0x1FFFFF. Encoded surrogates pass.
        if (ok && cp >= minimum && cp <= 0x10FFFF) {
            AppendUnit(out, cp);
            p += n;
        } else {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++p;
        }
    }
}

namespace {

// A code without a case here gives an empty text rather than a failure, so a new error code needs
// its own line to have a message.
const wchar_t* XmlErrorText(uint32_t code)
{
    Common::MessageKey key{0};
    switch (code) {
    case kXmlErrorNotWellFormed: key = Msg::kXmlNotWellFormed; break;
    case kXmlErrorBadReference: key = Msg::kXmlBadReference; break;
    case kXmlErrorBadEncoding: key = Msg::kXmlBadEncoding; break;
    case kXmlErrorDuplicateAttribute: key = Msg::kXmlDuplicateAttribute; break;
    case kXmlErrorEndTagMismatch: key = Msg::kXmlEndTagMismatch; break;
    case kXmlErrorContentAfterRoot: key = Msg::kXmlContentAfterRoot; break;
    case kXmlErrorTruncated: key = Msg::kXmlTruncated; break;
    case kXmlErrorDtdSubset: key = Msg::kXmlDtdSubset; break;
    case kXmlErrorTooDeep: key = Msg::kXmlTooDeep; break;
    case kXmlErrorReadFailed: key = Msg::kXmlReadFailed; break;
    case kXmlErrorBinaryVersion: key = Msg::kXmlBinaryVersion; break;
    case kXmlErrorBinaryMalformed: key = Msg::kXmlBinaryMalformed; break;
    case kXmlErrorTooManyAttributes: key = Msg::kXmlTooManyAttributes; break;
    default: return L"";
    }
    return Common::GetMessageText(key);
}

constexpr Common::FieldType kTwoNumbers[] = {Common::FieldType::Number, Common::FieldType::Number};
constexpr Common::FieldSet kPositionFields{"line,column,$module", kTwoNumbers, 2};
constexpr Common::FieldSet kOffsetFields{"offset,$module", Common::Fields::kNumber, 1};

}  // namespace

Common::Error XmlInternal::MakeXmlError(const Common::ErrorLocation& location, uint32_t code)
{
    return Common::Error(location, code, XmlErrorText(code));
}

Common::Error XmlInternal::MakeXmlPositionError(const Common::ErrorLocation& location, uint32_t code, int line,
                                                int column)
{
    return Common::MakeError(location, code, XmlErrorText(code), kPositionFields, static_cast<uint64_t>(line),
                             static_cast<uint64_t>(column));
}

Common::Error XmlInternal::MakeXmlOffsetError(const Common::ErrorLocation& location, uint32_t code,
                                              uint64_t offset)
{
    return Common::MakeError(location, code, XmlErrorText(code), kOffsetFields, offset);
}

// ---------------------------------------------------------------------------
// MemoryFile

MemoryFile::MemoryFile(std::unique_ptr<uint8_t[]> block, uint64_t size) noexcept
    : block_(std::move(block)), size_(size)
{
}

// A short count is not an error: with 11 bytes and the position at 6, two requests for 3 bytes
// deliver 3 and then 2.
void MemoryFile::Read(void* buffer, uint32_t size, uint32_t* got)
{
    *got = 0;
    // This test also keeps the subtraction below from wrapping, since a seek may have left the
    // position past the end.
    if (has_error() || position_ >= size_)
        return;
    const uint64_t left = size_ - position_;
    const uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
    std::memcpy(buffer, block_.get() + position_, n);
    position_ += n;
    *got = n;
}

uint64_t MemoryFile::Seek(int64_t position)
{
    position_ = static_cast<uint64_t>(position);
    return position_;
}

// A negative distance becomes a large unsigned value, and the sum wraps round to the wanted
// position: from 100, -96 gives 4. Going below 0 leaves a huge position, at which Read delivers
// nothing.
uint64_t MemoryFile::SeekRel(int64_t distance)
{
    position_ += static_cast<uint64_t>(distance);
    return position_;
}

uint64_t MemoryFile::SeekEnd(int64_t distance)
{
    position_ = size_ + static_cast<uint64_t>(distance);
    return position_;
}

void MemoryFile::Rewind()
{
    position_ = 0;
}

uint64_t MemoryFile::Size()
{
    return size_;
}

// ---------------------------------------------------------------------------
// xml_tag

xml_tag::xml_tag(std::string name) : Name(std::move(name)), Text(1)
{
}

xml_tag::~xml_tag()
{
    // Flatten the subtree into a work list so that destroying a deep tree
    // does not recurse once per level.
    std::vector<std::unique_ptr<xml_tag>> pending = std::move(Children);
    // Each popped node hands its children to the list before it dies, so its own destructor finds
    // none and goes no deeper.
    while (!pending.empty()) {
        std::unique_ptr<xml_tag> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->Children)
            pending.push_back(std::move(child));
        // The moves leave null pointers behind. They must go, or the node's destructor would take
        // them into its own list and follow a null pointer.
        node->Children.clear();
    }
}

// Keeps Text one longer than Children. The position counts in Text: the new empty fragment gets
// that index, and the child goes just before it, or to the front for 0. In a tag holding just "a",
// position 1 gives "a", child, "" while position 0 gives "", child, "a". The child must not be
// null; the returned pointer stays owned by this tag.
xml_tag* xml_tag::InsertChild(std::size_t position, std::unique_ptr<xml_tag> child)
{
    if (position > Text.size())
        position = Text.size();
    xml_tag* raw = child.get();
    raw->Parent = this;
    const std::size_t index = position == 0 ? 0 : position - 1;
    Children.insert(Children.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
    Text.insert(Text.begin() + static_cast<std::ptrdiff_t>(position), std::wstring());
    return raw;
}

xml_tag* xml_tag::FindChild(const std::string& name) const
{
    for (const auto& child : Children) {
        if (child->Name == name)
            return child.get();
    }
    return nullptr;
}

// Keeps the low eight bits of each unit, so ASCII comes through unchanged but U+0141 reads as "A".
// Go to Attributes itself where the full value matters. The fallback applies to a missing
// attribute, not to an empty one.
std::string xml_tag::GetAttribute(const std::string& name, const std::string& fallback) const
{
    const auto it = Attributes.find(name);
    if (it == Attributes.end())
        return fallback;
    std::string narrow;
    narrow.reserve(it->second.size());
    for (const wchar_t c : it->second)
        narrow.push_back(static_cast<char>(c & 0xFF));
    return narrow;
}

// The text is read as far as it makes a number: "-17x" gives -17, and "abc" gives 0, not the
// fallback.
long xml_tag::GetAttributeNumber(const std::string& name, long fallback) const
{
    if (Attributes.find(name) == Attributes.end())
        return fallback;
    const std::string text = GetAttribute(name, std::string());
    // The value range of a 32-bit long, so the result is the same whatever the
    // width of long: out-of-range values saturate.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<long>(value);
}

// Decodes the first text fragment alone; text after a child is not looked at. Null means the
// decoder refused the text, while empty text gives a file of size 0. The caller owns the file.
file_ptr<MemoryFile> xml_tag::DecodeBase64Text() const
{
    const std::wstring empty;
    const std::wstring& text = Text.empty() ? empty : Text.front();
    const uint64_t bound = Common::Base64DecodeBound(text.size());
    std::unique_ptr<uint8_t[]> block(new uint8_t[bound == 0 ? 1 : bound]);
    const uint8_t* end = Common::DecodeBase64Block(block.get(), text.data(), text.data() + text.size(),
                                                   Common::kBase64StandardTable, true);
    if (end == nullptr)
        return nullptr;
    // The bound is an upper limit, so the true size comes from where the decoder stopped. It has
    // to be taken before block is moved away.
    const uint64_t size = static_cast<uint64_t>(end - block.get());
    return file_ptr<MemoryFile>(new MemoryFile(std::move(block), size));
}

// ---------------------------------------------------------------------------
// Text writing

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
constexpr char kBom[] = "\xEF\xBB\xBF";
// A tag with this name stands for a comment: WriteElement writes its first text fragment and
// leaves out its attributes and children.
constexpr const char* kCommentName = "!--";

void WriteBytes(o_file* output, const std::string& bytes)
{
    // Once the output holds an error nothing more can land in it.
    if (!bytes.empty() && !output->has_error())
        output->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool IsNonCharacter(uint32_t cp)
{
    return cp == 0xFFFE || cp == 0xFFFF;
}

// Element form may use a CDATA section; attribute form escapes the double quote.
void WriteEscaped(std::string& out, const std::wstring& text, bool attribute)
{
    CodePointReader reader{text.data(), text.data() + text.size()};
    uint32_t cp = 0;
    bool lone = false;

    // A CDATA section keeps line breaks and markup characters readable, but it has no way to hold
    // a reference. One character that needs one, such as a carriage return, or the section's end
    // mark within the text, sends the whole text to the escaping loop below.
    if (!attribute && text.find(L'\n') != std::wstring::npos && text.find(L"]]>") == std::wstring::npos) {
        bool plain = true;
        while (plain && reader.Next(cp, lone)) {
            if ((cp < 0x20 && cp != '\t' && cp != '\n') || lone || IsNonCharacter(cp))
                plain = false;
        }
        if (plain) {
            out += "<![CDATA[";
            reader = CodePointReader{text.data(), text.data() + text.size()};
            while (reader.Next(cp, lone)) {
                if (cp == '\n')
                    out += "\r\n";
                else
                    XmlInternal::AppendUtf8(out, cp);
            }
            out += "]]>";
            return;
        }
        // The trial pass has moved the reader part of the way, so the escaping starts again from
        // the first unit.
        reader = CodePointReader{text.data(), text.data() + text.size()};
    }

    bool first = true;
    bool previousPlainSpace = false;
    while (reader.Next(cp, lone)) {
        const bool last = reader.p == reader.end;
        bool plainSpace = false;
        if (cp == '<') {
            out += "&lt;";
        } else if (cp == '&') {
            out += "&amp;";
        } else if (cp == '"' && attribute) {
            out += "&quot;";
        } else if (cp == ' ') {
            // The reader folds white space, so spaces it would drop or merge
            // are written as references.
            if (first || last || previousPlainSpace) {
                out += "&#32;";
            } else {
                out.push_back(' ');
                plainSpace = true;
            }
        } else if (cp < 0x20 || lone || IsNonCharacter(cp)) {
            out += "&#";
            out += std::to_string(cp);
            out.push_back(';');
        } else {
            XmlInternal::AppendUtf8(out, cp);
        }
        // Just a literal space counts here, so after a reference the next space may be literal
        // again. Three spaces between two words come out as space, reference, space, and two at
        // the start as reference, space.
        previousPlainSpace = plainSpace;
        first = false;
    }
}

void WriteCommentText(std::string& out, const std::wstring& text)
{
    CodePointReader reader{text.data(), text.data() + text.size()};
    uint32_t cp = 0;
    bool lone = false;
    bool previousDash = false;
    while (reader.Next(cp, lone)) {
        if (cp == '\n') {
            out += "\r\n";
        } else if (cp == '-') {
            // "--" must never occur inside a comment.
            if (previousDash)
                out += "\xE2\x80\x8B";
            out.push_back('-');
        } else if (lone || IsNonCharacter(cp)) {
            XmlInternal::AppendUtf8(out, 0xFFFD);
        } else {
            XmlInternal::AppendUtf8(out, cp);
        }
        previousDash = cp == '-';
    }
}

void AppendLineBreak(std::string& out, int tabs)
{
    out += "\r\n";
    if (tabs > 0)
        out.append(static_cast<std::size_t>(tabs), '\t');
}

// `depth` is -1 for compact output, otherwise the nesting level of `node`.
void WriteElement(o_file* output, const xml_tag* node, int depth)
{
    std::string buffer;
    buffer.push_back('<');
    buffer += node->Name;
    if (node->Name == kCommentName) {
        buffer.push_back(' ');
        if (!node->Text.empty())
            WriteCommentText(buffer, node->Text.front());
        // The blank before the end mark also parts it from a dash that closes the text.
        buffer += " -->";
        WriteBytes(output, buffer);
        return;
    }
    for (const auto& [name, value] : node->Attributes) {
        buffer.push_back(' ');
        buffer += name;
        buffer += "=\"";
        WriteEscaped(buffer, value, true);
        buffer.push_back('"');
    }

    const bool indented = depth >= 0;
    const std::wstring empty;
    const std::wstring& firstText = node->Text.empty() ? empty : node->Text.front();
    // A childless element goes on one line. The root of indented output is the exception: depth 0
    // skips this branch, so even an empty root gets its end tag on a line of its own.
    if (node->Children.empty() && depth != 0) {
        if (!firstText.empty()) {
            buffer.push_back('>');
            WriteEscaped(buffer, firstText, false);
            buffer += "</";
            buffer += node->Name;
            buffer.push_back('>');
        } else {
            if (indented)
                buffer.push_back(' ');
            buffer += "/>";
        }
        WriteBytes(output, buffer);
        return;
    }

    buffer.push_back('>');
    const std::size_t fragments = node->Children.size() + 1;
    for (std::size_t i = 0; i < fragments; ++i) {
        // A missing fragment counts as empty, so a Text that is too short is not read out of
        // range. The fragment is a copy because its outer blanks may be cut off below.
        std::wstring fragment = i < node->Text.size() ? node->Text[i] : std::wstring();
        const bool childFollows = i < node->Children.size();
        bool newlineAfter = indented;
        // A space next to a child is turned into a line break, which reads back as one space. This
        // holds in compact output too: "a " and " b" around a child put the child on its own line.
        // One space is taken; further ones go through WriteEscaped.
        if (childFollows && !fragment.empty() && fragment.back() == L' ') {
            fragment.pop_back();
            newlineAfter = true;
        }
        if (!fragment.empty()) {
            // The first fragment keeps its leading space, and so does a fragment that is a single
            // space, because the reader drops white space after the first start tag and before an
            // end tag. WriteEscaped then writes that space as a reference.
            if (i != 0 && fragment.size() > 1 && fragment.front() == L' ') {
                fragment.erase(0, 1);
                AppendLineBreak(buffer, depth + 1);
            } else if (indented) {
                AppendLineBreak(buffer, depth + 1);
            }
            WriteEscaped(buffer, fragment, false);
        }
        if (newlineAfter)
            AppendLineBreak(buffer, childFollows ? depth + 1 : 0);
        if (childFollows) {
            // What precedes the child has to reach the output before the recursive call writes the
            // child itself.
            WriteBytes(output, buffer);
            buffer.clear();
            // Compact output must pass -1 on: depth + 1 would be 0 and mean the root of indented
            // output.
            WriteElement(output, node->Children[i].get(), indented ? depth + 1 : -1);
        }
    }
    if (depth > 0)
        buffer.append(static_cast<std::size_t>(depth), '\t');
    buffer += "</";
    buffer += node->Name;
    buffer.push_back('>');
    WriteBytes(output, buffer);
}

}  // namespace

namespace {

// The nesting depth of the tree, the root counting 1.
int TreeDepth(const xml_tag* root)
{
    // Works from a list instead of recursing, because the tree measured here may be far deeper
    // than the stack allows.
    int deepest = 0;
    std::vector<std::pair<const xml_tag*, int>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& child : node->Children)
            pending.emplace_back(child.get(), depth + 1);
    }
    return deepest;
}

}  // namespace

void xml_document::Write(o_file* output, uint32_t flags) const
{
    if (!Root)
        return;
    // The writers recurse once per level, and the readers refuse what is
    // deeper: such a tree is refused here rather than written unreadable.
    if (TreeDepth(Root.get()) > kMaxDepth) {
        // An error the output already holds is kept, as it came first.
        if (!output->has_error())
            output->SetError(XmlInternal::MakeXmlError(COMMON_LOCATION, kXmlErrorTooDeep));
        return;
    }
    if (flags & kBinary) {
        WriteBinary(output);
        output->Flush();
        return;
    }
    std::string head;
    if (flags & kByteOrderMark)
        head += kBom;
    if (!(flags & kNoDeclaration))
        head += kDeclaration;
    WriteBytes(output, head);
    WriteElement(output, Root.get(), (flags & kIndent) ? 0 : -1);
    WriteBytes(output, "\r\n");
    output->Flush();
}
