/*
 * Reads and writes the binary form of an XML tree. For reading, ReadBinary picks a decoder by the
 * version byte; both decoders share a core that buffers input, decodes numbers and strings and
 * keeps the table of names, and they report what they find as events. binary_reader turns these
 * events into the tree, using a stack of the tags still open. The first error stops the reading
 * and is kept with its byte offset. For writing, BinaryWriter walks the finished tree and produces
 * version 1, numbering names in the order in which a reader will meet them.
 */
#include "xml/bxml.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "xml/xml_document.h"
#include "xml_internal.h"

namespace {

// The array includes a terminating zero that is not part of the format, hence the "sizeof
// kSignature - 1" wherever its length is used.
constexpr char kSignature[] = "BXML";
constexpr uint8_t kVersionOld = 1;
constexpr uint8_t kVersionNew = 2;
constexpr std::size_t kMaxAttributes = 255;  // the count is one byte
// Serves both directions: the most bytes Refill asks for at once, and the buffer size at which
// BinaryWriter passes its output on.
constexpr uint32_t kChunk = 32768;

constexpr Common::FieldSet kVersionFields{"version,$module", Common::Fields::kNumber, 1};
constexpr Common::FieldSet kElementFields{"element,$module", Common::Fields::kNarrow, 1};

}  // namespace

// ---------------------------------------------------------------------------
// binary_reader

void binary_reader::BeginDocument()
{
    tagStack.clear();
}

void binary_reader::EndDocument()
{
    // A tag still open here means that OpenTag and CloseTag calls did not pair up.
    if (!tagStack.empty())
        Common::AssertionFailed("!tagStack.size()", __FILE__, __LINE__);
}

void binary_reader::OpenTag(const std::string& name)
{
    auto node = std::make_unique<xml_tag>(name);
    // Taken before the move, which leaves node empty. The tree owns the tag from then on, and the
    // stack just points to it.
    xml_tag* raw = node.get();
    if (!tagStack.empty())
        tagStack.back()->InsertChild(tagStack.back()->Text.size(), std::move(node));
    else
        document_.Root = std::move(node);
    tagStack.push_back(raw);
}

void binary_reader::CloseTag()
{
    // Taking from an empty stack would be undefined behaviour, so a stray call is reported and
    // then dropped. AddAttribute and AddText guard themselves in the same way.
    if (tagStack.empty()) {
        Common::AssertionFailed("tagStack.size()", __FILE__, __LINE__);
        return;
    }
    tagStack.pop_back();
}

void binary_reader::AddAttribute(const std::string& name, const std::wstring& value)
{
    if (tagStack.empty()) {
        Common::AssertionFailed("tagStack.size()", __FILE__, __LINE__);
        return;
    }
    tagStack.back()->Attributes.emplace(name, value);
}

void binary_reader::AddText(const std::wstring& text)
{
    if (tagStack.empty()) {
        Common::AssertionFailed("tagStack.size()", __FILE__, __LINE__);
        return;
    }
    // Text is joined to the last fragment and does not start a new one, so the tag must already
    // hold a fragment when this is called.
    if (tagStack.back()->Text.empty()) {
        Common::AssertionFailed("tagStack.back()->Text.size()", __FILE__, __LINE__);
        return;
    }
    tagStack.back()->Text.back() += text;
}

// ---------------------------------------------------------------------------
// xml_reader_core

bool xml_reader_core::ReadDocument()
{
    handler_->BeginDocument();
    if (!ReadElement()) {
        // ReadElement can return false without an error: in version 2 a reference of 0 means "no
        // element here". That is fine among children but not for the root, so it becomes an error
        // at the place where that number began.
        if (!failed())
            MalformedAt(COMMON_LOCATION, number_start_);  // no root element
        return false;
    }
    // Reached only on success. After a failure tags may still be open, and the check in
    // EndDocument would fire for a merely malformed input.
    handler_->EndDocument();
    return true;
}

bool xml_reader_core::Refill()
{
    // Overwrites the buffer, so call it only once every byte in it has been used. The end of the
    // input and a failed input both give false, which the callers turn into a malformed error.
    buffer_.resize(kChunk);
    position_ = 0;
    uint32_t got = 0;
    if (!input_->has_error())
        input_->Read(buffer_.data(), kChunk, &got);
    buffer_.resize(got);
    return got != 0;
}

bool xml_reader_core::ReadByte(uint8_t& value)
{
    if (position_ == buffer_.size() && !Refill())
        return Malformed(COMMON_LOCATION);
    value = buffer_[position_++];
    // Counts bytes consumed, not bytes fetched, so an error offset is right however far the buffer
    // has read ahead.
    ++offset_;
    return true;
}

// Seven bits per byte, lowest group first, with the high bit set on every byte but the last. 300
// arrives as AC 02: 0x2C, plus 2 shifted left by 7.
bool xml_reader_core::ReadNumber(uint32_t& value)
{
    value = 0;
    // Kept so that a caller who rejects the decoded value can report where the number began rather
    // than where it ended.
    number_start_ = offset_;
    for (int shift = 0;; shift += 7) {
        uint8_t byte = 0;
        if (!ReadByte(byte))
            return false;
        // The fifth byte holds the top 4 bits and must end the number.
        if (shift == 28 && (byte & 0xF0) != 0)
            return MalformedAt(COMMON_LOCATION, number_start_);
        // The shift cannot pass 28, because a fifth byte with its high bit set has already been
        // refused. The largest value, 0xFFFFFFFF, is FF FF FF FF 0F.
        value |= static_cast<uint32_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
}

bool xml_reader_core::ReadBytes(uint32_t length, std::string& bytes)
{
    bytes.clear();
    // Grows with what the input really delivers, so a forged length cannot
    // make us allocate more than the input holds.
    while (length > 0) {
        if (position_ == buffer_.size() && !Refill())
            return Malformed(COMMON_LOCATION);
        // At least 1, as the buffer is not empty at this point, so each pass makes progress. A
        // string longer than the buffer is gathered over several refills.
        const std::size_t n = std::min<std::size_t>(length, buffer_.size() - position_);
        bytes.append(reinterpret_cast<const char*>(buffer_.data()) + position_, n);
        position_ += n;
        offset_ += n;
        length -= static_cast<uint32_t>(n);
    }
    return true;
}

bool xml_reader_core::ReadString(std::wstring& text)
{
    uint32_t length = 0;
    if (!ReadNumber(length))
        return false;
    text.clear();
    // The subtraction cannot wrap, since position_ does not go beyond the buffer's size.
    if (length <= buffer_.size() - position_) {
        // Decoded in place when the bytes are all in the buffer.
        XmlInternal::AppendWideFromUtf8(text, reinterpret_cast<const char*>(buffer_.data()) + position_, length);
        position_ += length;
        offset_ += length;
        return true;
    }
    // The string runs past the buffered bytes. It is collected whole before decoding, because a
    // refill may fall in the middle of a UTF-8 sequence.
    std::string bytes;
    if (!ReadBytes(length, bytes))
        return false;
    XmlInternal::AppendWideFromUtf8(text, bytes.data(), bytes.size());
    return true;
}

const std::string* xml_reader_core::ResolveName(uint32_t index)
{
    // A name is spelled out at its first use and referred to by number afterwards. In version 1,
    // the first element "a" is 00 01 61 and a later "a" is just 00. An unknown number is therefore
    // not an error but means that a length and the name follow.
    const auto it = names_.find(index);
    if (it != names_.end())
        return &it->second;
    uint32_t length = 0;
    std::string name;
    if (!ReadNumber(length) || !ReadBytes(length, name))
        return nullptr;
    // The tree's names are the text form's names: anything else could not be
    // written back as XML.
    if (!XmlInternal::IsValidName(name)) {
        // The name has already been consumed, so its length is subtracted to point at its first
        // byte.
        MalformedAt(COMMON_LOCATION, offset_ - name.size());
        return nullptr;
    }
    return &names_.emplace(index, std::move(name)).first->second;
}

bool xml_reader_core::Malformed(const Common::ErrorLocation& location)
{
    return MalformedAt(location, offset_);
}

// The first error is kept and later ones are ignored. The result is false every time, so a caller
// can return the call directly.
bool xml_reader_core::MalformedAt(const Common::ErrorLocation& location, uint64_t offset)
{
    if (error_.IsEmpty())
        error_ = XmlInternal::MakeXmlOffsetError(location, kXmlErrorBinaryMalformed, offset);
    return false;
}

bool xml_reader_core::Enter()
{
    // Children are read by recursion, so without this limit a deeply nested input could exhaust
    // the call stack. Leave undoes the count on success; after a failure the whole reading ends
    // and depth_ no longer matters.
    if (depth_ >= xml_document::kMaxDepth) {
        if (error_.IsEmpty())
            error_ = XmlInternal::MakeXmlOffsetError(COMMON_LOCATION, kXmlErrorTooDeep, offset_);
        return false;
    }
    ++depth_;
    return true;
}

// ---------------------------------------------------------------------------
// Version 1

bool xml_reader_binary_old::ReadElement()
{
    // Version 1 layout: name reference, attribute count, name and value pairs, number of text
    // fragments, the first fragment, then a child and a fragment for each one left.
    if (!Enter())
        return false;
    uint32_t index = 0;
    const std::string* name = nullptr;
    if (!ReadNumber(index) || (name = ResolveName(index)) == nullptr)
        return false;
    handler()->OpenTag(*name);

    uint8_t attributes = 0;
    if (!ReadByte(attributes))
        return false;
    std::wstring value;
    // An 8-bit counter suffices: with the largest count, 255, it stops on reaching 255 and does
    // not wrap.
    for (uint8_t i = 0; i < attributes; ++i) {
        if (!ReadNumber(index) || (name = ResolveName(index)) == nullptr || !ReadString(value))
            return false;
        handler()->AddAttribute(*name, value);
    }

    uint32_t textCount = 0;
    if (!ReadNumber(textCount))
        return false;
    if (textCount == 0)
        return MalformedAt(COMMON_LOCATION, NumberStart());  // there is always a first text fragment
    std::wstring text;
    if (!ReadString(text))
        return false;
    handler()->AddText(text);
    // The number of children is not stored but follows from the fragments, as text surrounds every
    // child: a count of 3 means two children.
    for (uint32_t i = 1; i < textCount; ++i) {
        if (!ReadElement() || !ReadString(text))
            return false;
        handler()->AddText(text);
    }
    handler()->CloseTag();
    Leave();
    return true;
}

// ---------------------------------------------------------------------------
// Version 2

bool xml_reader_binary_new::ReadTextFragment()
{
    uint32_t length = 0;
    std::string bytes;
    // The lowest bit is a flag and the rest is the byte count: 10 is five bytes of text, 11 is
    // five bytes of data.
    if (!ReadNumber(length) || !ReadBytes(length / 2, bytes))
        return false;
    if (length & 1) {
        handler()->AddData(bytes);
    } else {
        std::wstring text;
        XmlInternal::AppendWideFromUtf8(text, bytes.data(), bytes.size());
        handler()->AddText(text);
    }
    return true;
}

bool xml_reader_binary_new::ReadElement()
{
    uint32_t index = 0;
    // Returns false in two cases: a read error, which is recorded, and the 0 that ends a list of
    // children, which is not. Callers tell them apart with failed(). So 0 cannot refer to a name
    // in version 2, though it can in version 1.
    if (!ReadNumber(index) || index == 0)
        return false;
    // Comes after the test for 0, because an end marker opens no element and would otherwise raise
    // the depth with no matching Leave.
    if (!Enter())
        return false;
    const std::string* name = ResolveName(index);
    if (name == nullptr)
        return false;
    handler()->OpenTag(*name);

    for (;;) {
        if (!ReadNumber(index))
            return false;
        if (index == 0)
            break;
        uint32_t length = 0;
        std::string bytes;
        // The name must be resolved before the length is read, since a name used for the first
        // time is spelled out between the two numbers.
        if ((name = ResolveName(index)) == nullptr || !ReadNumber(length))
            return false;
        if (length & 1)
            return MalformedAt(COMMON_LOCATION, NumberStart());  // a value is always text
        if (!ReadBytes(length / 2, bytes))
            return false;
        std::wstring value;
        XmlInternal::AppendWideFromUtf8(value, bytes.data(), bytes.size());
        handler()->AddAttribute(*name, value);
    }

    if (!ReadTextFragment())
        return false;
    for (;;) {
        if (!ReadElement()) {
            if (failed())
                return false;
            break;  // reference 0: no further child
        }
        if (!ReadTextFragment())
            return false;
    }
    handler()->CloseTag();
    Leave();
    return true;
}

// ---------------------------------------------------------------------------
// xml_document's binary form

bool xml_document::ReadBinary(i_file* input)
{
    // After the signature: the version byte and one ignored byte.
    uint8_t head[2] = {};
    uint32_t total = 0;
    // A read may deliver fewer bytes than asked for, so it is repeated until both bytes are there
    // or nothing more comes.
    while (total < sizeof head) {
        uint32_t got = 0;
        if (!input->has_error())
            input->Read(head + total, sizeof head - total, &got);
        if (got == 0)
            break;
        total += got;
    }
    // The four signature bytes were consumed before this call. Counting them makes error offsets
    // start at the beginning of the document; with a full head this is 6.
    const uint64_t offset = sizeof kSignature - 1 + total;
    if (total < sizeof head) {
        loadError_ = XmlInternal::MakeXmlOffsetError(COMMON_LOCATION, kXmlErrorBinaryMalformed, offset);
        return false;
    }

    // Builds straight into this document, so a read that fails halfway can leave a partial tree in
    // Root.
    binary_reader builder(*this);
    std::unique_ptr<xml_reader_core> decoder;
    if (head[0] == kVersionOld)
        decoder = std::make_unique<xml_reader_binary_old>(input, &builder);
    else if (head[0] == kVersionNew)
        decoder = std::make_unique<xml_reader_binary_new>(input, &builder);
    if (!decoder) {
        loadError_ = Common::MakeError(COMMON_LOCATION, kXmlErrorBinaryVersion,
                                       Common::GetMessageText(Msg::kXmlBinaryVersion), kVersionFields,
                                       static_cast<uint64_t>(head[0]));
        return false;
    }
    decoder->SetStartOffset(offset);
    if (!decoder->ReadDocument()) {
        loadError_ = decoder->GetError();
        return false;
    }
    return true;
}

namespace {

// Gathers output in memory and hands it on in large pieces. The destructor writes the remainder,
// so the output, which is not owned, must outlive this object.
class BinaryWriter {
public:
    explicit BinaryWriter(o_file* output) : output_(output) {}
    ~BinaryWriter() { Flush(); }

    void Number(uint32_t value)
    {
        if (output_->has_error())
            return;
        // The reverse of ReadNumber. Values below 0x80 skip the loop and take one byte.
        while (value >= 0x80) {
            buffer_.push_back(static_cast<char>((value & 0x7F) | 0x80));
            value >>= 7;
        }
        buffer_.push_back(static_cast<char>(value));
        FlushIfFull();
    }
    void Bytes(const std::string& bytes)
    {
        Number(static_cast<uint32_t>(bytes.size()));
        buffer_ += bytes;
        FlushIfFull();
    }
    void Text(const std::wstring& text)
    {
        // Converted first because the length in front counts UTF-8 bytes, not characters.
        std::string bytes;
        XmlInternal::AppendUtf8Units(bytes, text);
        Bytes(bytes);
    }
    void Name(const std::string& name)
    {
        // The table's size is taken before the insertion, so names are numbered 0, 1, 2 and so on.
        // The spelling follows the number at first use only, which is just what ResolveName
        // expects.
        const auto [it, added] = names_.emplace(name, static_cast<uint32_t>(names_.size()));
        Number(it->second);
        if (added)
            Bytes(name);
    }
    // Adds no length and does not check for a full buffer, which suits the few header bytes it is
    // used for.
    void Raw(const char* bytes, std::size_t size) { buffer_.append(bytes, size); }

    void Node(const xml_tag* tag)
    {
        if (output_->has_error())
            return;
        if (tag->Text.size() != tag->Children.size() + 1)
            Common::AssertionFailed("tag->Text.size() == (tag->Children.size() + 1)", __FILE__, __LINE__);
        Name(tag->Name);
        // One byte, so more than 255 would wrap. WriteBinary has already turned such trees away.
        buffer_.push_back(static_cast<char>(tag->Attributes.size()));
        for (const auto& [name, value] : tag->Attributes) {
            Name(name);
            Text(value);
        }
        // A broken invariant still gives a readable document: missing fragments
        // are written empty.
        const std::wstring empty;
        auto fragment = [&](std::size_t i) -> const std::wstring& { return i < tag->Text.size() ? tag->Text[i] : empty; };
        // Counted from the children rather than from Text, so that it agrees with what the loop
        // below writes even if the two do not match.
        Number(static_cast<uint32_t>(tag->Children.size() + 1));
        Text(fragment(0));
        for (std::size_t i = 0; i < tag->Children.size(); ++i) {
            Node(tag->Children[i].get());
            Text(fragment(i + 1));
        }
    }

    void Flush()
    {
        if (!buffer_.empty() && !output_->has_error())
            output_->Write(buffer_.data(), static_cast<uint32_t>(buffer_.size()));
        // Cleared even when the output has failed, so that the buffer does not keep growing with
        // bytes that can no longer be written.
        buffer_.clear();
    }

private:
    void FlushIfFull()
    {
        if (buffer_.size() >= kChunk)
            Flush();
    }

    o_file* output_;
    std::string buffer_;
    std::map<std::string, uint32_t> names_;
};

// The first node with more attributes than the binary form can count.
const xml_tag* FindCrowdedNode(const xml_tag* root)
{
    // An explicit list of nodes to visit instead of recursion, so the depth of the tree costs no
    // call stack.
    std::vector<const xml_tag*> pending{root};
    while (!pending.empty()) {
        const xml_tag* node = pending.back();
        pending.pop_back();
        if (node->Attributes.size() > kMaxAttributes)
            return node;
        for (const auto& child : node->Children)
            pending.push_back(child.get());
    }
    return nullptr;
}

}  // namespace

void xml_document::WriteBinary(o_file* output) const
{
    if (output->has_error())
        return;
    // Refuse before writing anything: a wrapped count would give a document
    // that reads back as a different tree.
    if (const xml_tag* crowded = FindCrowdedNode(Root.get())) {
        output->SetError(Common::MakeError(COMMON_LOCATION, kXmlErrorTooManyAttributes,
                                           Common::GetMessageText(Msg::kXmlTooManyAttributes), kElementFields,
                                           crowded->Name));
        return;
    }
    BinaryWriter writer(output);
    writer.Raw(kSignature, sizeof kSignature - 1);
    // New documents are version 1. The second byte is the one that ReadBinary reads and ignores.
    const char version[] = {static_cast<char>(kVersionOld), 0x01};
    writer.Raw(version, sizeof version);
    // Much of the output may still be in the buffer after this; it is written when writer goes out
    // of scope.
    writer.Node(Root.get());
}
