#include "xml/packet_deserializer.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

#include "files/file_object.h"
#include "foundation/guid.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "xml/xml_document.h"
#include "logging/log.h"

namespace {

using Serialization::Tag;

// The fields of the packet's errors: the element's name, and the text that
// could not be taken.
constexpr Common::FieldType kTagValueTypes[] = {Common::FieldType::Narrow, Common::FieldType::Wide};
constexpr Common::FieldSet kTagValueFields{"tag,value,$module", kTagValueTypes, 2};
constexpr Common::FieldSet kTagFields{"tag,$module", Common::Fields::kNarrow, 1};

constexpr wchar_t kNoDataText[] = L"SERIALIZER_ERROR_NO_DATA";
constexpr char kVersionAttribute[] = "version";
constexpr uint8_t kSerialVersion = 0x01;

// An input file over a caller's buffer, which it neither copies nor frees.
// Positions past the end, also after a seek that wrapped around, read nothing.
template <class Char>
class buf_ifile : public ri_file {
public:
    buf_ifile(const Char* data, std::size_t count) noexcept
        : data_(data), size_(data == nullptr ? 0 : static_cast<uint64_t>(count) * sizeof(Char))
    {
    }

    using i_file::Read;
    void Read(void* buffer, uint32_t size, uint32_t* got) override
    {
        *got = 0;
        if (has_error() || position_ >= size_)
            return;
        const uint64_t left = size_ - position_;
        const uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
        std::memcpy(buffer, reinterpret_cast<const uint8_t*>(data_) + position_, n);
        position_ += n;
        *got = n;
    }
    uint64_t Seek(int64_t position) override { return position_ = static_cast<uint64_t>(position); }
    uint64_t SeekRel(int64_t distance) override { return position_ += static_cast<uint64_t>(distance); }
    uint64_t SeekEnd(int64_t distance) override { return position_ = size_ + static_cast<uint64_t>(distance); }

private:
    const Char* data_;
    uint64_t size_;
    uint64_t position_ = 0;
};

Common::Error MetaInfoNotFound(const Common::ErrorLocation& location, const std::string& tag)
{
    return Common::MakeError(location, Serialization::kSerializerNoMetaInfo,
                             Common::GetMessageText(Msg::kPacketMetaInfoNotFound), kTagFields, tag);
}

Common::Error MetaInfoInconsistent(const Common::ErrorLocation& location, const std::string& tag)
{
    return Common::MakeError(location, Serialization::kSerializerInconsistentMeta,
                             Common::GetMessageText(Msg::kPacketMetaInfoInconsistent), kTagFields, tag);
}

Common::Error BadValue(const Common::ErrorLocation& location, Common::MessageKey text, const Tag& tag,
                       const std::wstring& value)
{
    return Common::MakeError(location, Serialization::kSerializerNoData, Common::GetMessageText(text),
                             kTagValueFields, tag.name, value);
}

// The first text fragment of an element (there is always one; an empty text for
// a node built without it).
const std::wstring& FirstText(const xml_tag& node)
{
    static const std::wstring empty;
    return node.Text.empty() ? empty : node.Text.front();
}

// The text as bytes for the number and GUID parsers. A unit above U+00FF is
// no digit of any kind, so it becomes a byte that no parser takes rather than
// its low byte, which might read as one.
std::string NarrowForParsing(const std::wstring& text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (const wchar_t unit : text) {
        const auto value = static_cast<uint32_t>(unit);
        narrow.push_back(value > 0xFF ? '\x7F' : static_cast<char>(value));
    }
    return narrow;
}

bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal number: leading white space, an optional sign, digits up to the
// first non-digit; no digits give 0. `negative` tells the sign of a non-zero
// result. False when the digits exceed 64 bits.
bool ParseDecimal(const std::string& text, uint64_t& magnitude, bool& negative)
{
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    if (magnitude == 0)
        negative = false;
    return true;
}

// The text as an unsigned number that fits `T`; false for a negative number
// or one beyond the type.
template <class T>
bool ParseUnsigned(const std::wstring& text, T& value)
{
    uint64_t magnitude = 0;
    bool negative = false;
    if (!ParseDecimal(NarrowForParsing(text), magnitude, negative) || negative ||
        magnitude > std::numeric_limits<T>::max())
        return false;
    value = static_cast<T>(magnitude);
    return true;
}

template <class T>
bool ParseSigned(const std::wstring& text, T& value)
{
    uint64_t magnitude = 0;
    bool negative = false;
    if (!ParseDecimal(NarrowForParsing(text), magnitude, negative))
        return false;
    using Unsigned = std::make_unsigned_t<T>;
    // The most negative value has one more unit than the most positive.
    const auto limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    if (magnitude > limit)
        return false;
    value = negative ? static_cast<T>(static_cast<Unsigned>(0) - static_cast<Unsigned>(magnitude))
                     : static_cast<T>(magnitude);
    return true;
}

// Like "%lf" in the "C" locale, but a magnitude beyond the type (too large,
// or too small to be told from 0) is refused; no number gives 0.
bool ParseDouble(const std::wstring& text, double& value)
{
    const std::string narrow = NarrowForParsing(text);
    const char* first = narrow.data();
    const char* const last = narrow.data() + narrow.size();
    while (first != last && IsCSpace(*first))
        ++first;
    // from_chars takes a minus sign only.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+')
        ++first;
    double parsed = 0;
    const auto result = std::from_chars(first, last, parsed);
    if (result.ec == std::errc::result_out_of_range)
        return false;
    value = result.ec == std::errc() ? parsed : 0.0;
    return true;
}

// Whether `bytes` is a whole serialised error: the version byte, then
// complete records up to the last byte. `records` receives their count.
bool IsWholeSerializedError(const std::vector<uint8_t>& bytes, std::size_t& records)
{
    records = 0;
    const std::size_t size = bytes.size();
    if (size == 0 || bytes[0] != kSerialVersion)
        return false;
    // The position after the NUL that ends the text at `position`, or 0.
    const auto afterText = [&bytes, size](std::size_t position) -> std::size_t {
        const void* nul = position < size ? std::memchr(bytes.data() + position, 0, size - position) : nullptr;
        return nul == nullptr ? 0 : static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - bytes.data()) + 1;
    };
    std::size_t position = 1;
    while (position < size) {
        // Code (never 0) and location identifier.
        if (size - position < 12)
            return false;
        uint32_t code = 0;
        for (int i = 3; i >= 0; --i)
            code = code << 8 | bytes[position + static_cast<std::size_t>(i)];
        if (code == 0)
            return false;
        position = afterText(position + 12);  // the message
        if (position == 0)
            return false;
        for (;;) {
            if (position >= size)
                return false;
            if (bytes[position] == 0) {
                ++position;
                break;
            }
            position = afterText(position);  // the field's name
            if (position == 0 || position >= size)
                return false;
            const uint8_t kind = bytes[position++];
            if (kind == 'A' || kind == 'W') {
                position = afterText(position);
                if (position == 0)
                    return false;
            } else if (kind == 'N') {
                if (size - position < 8)
                    return false;
                position += 8;
            } else {
                return false;
            }
        }
        ++records;
    }
    return true;
}

std::size_t ChainLength(const Common::Error& error)
{
    std::size_t length = 0;
    for (Common::Error record = error; !record.IsEmpty(); record = record.GetCause())
        ++length;
    return length;
}

// Whether the chain stops at the shared out-of-memory record, which the
// reader appends when memory ran out: such a chain is short but never empty.
bool EndsOutOfMemory(const Common::Error& error)
{
    Common::Error record = error;
    while (!record.GetCause().IsEmpty())
        record = record.GetCause();
    return record.GetRecord() == Common::GetOutOfMemoryErrorRecord();
}

}  // namespace

// ---------------------------------------------------------------------------
// Casting

void* Common::DynamicCasterImpl::Cast(const char* name)
{
    if (name == nullptr)
        return nullptr;
    const auto found = interfaces_.find(name);
    return found == interfaces_.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------------------
// ChildScope

Serialization::ChildScope::ChildScope(Deserializer& deserializer, const Tag& tag)
    : deserializer_(deserializer), tag_(tag)
{
}

Serialization::ChildScope::~ChildScope()
{
    if (skip_)
        return;
    // A destructor may run while another error unwinds: the failure to leave
    // the element is recorded, never thrown.
    try {
        deserializer_.FinishReadMetaInfo(tag_);
    } catch (const Common::Error& error) {
        LOG_ERROR(nullptr, "Cannot leave the packet element '%s': %s", tag_.name.c_str(),
                  Common::ErrorToUtf8(error).c_str());
    } catch (const std::exception& error) {
        LOG_ERROR(nullptr, "Cannot leave the packet element '%s': %s", tag_.name.c_str(), error.what());
    }
}

// ---------------------------------------------------------------------------
// XMLPacketDeserializer: construction

Serialization::XMLPacketDeserializer::XMLPacketDeserializer(const void* data, std::size_t size,
                                                           uint64_t initialVersion)
    : document_(std::make_unique<xml_document>())
{
    buf_ifile<char> input(static_cast<const char*>(data), size);
    int line = 0;
    int column = 0;
    const bool loaded = document_->Load(&input, line, column);
    if (!loaded) {
        Common::AssertionFailed("result && \"Cannot read xml document from string.\"", __FILE__, __LINE__);
        loadError_ = document_->GetLoadError();
        return;
    }
    if (document_->Root == nullptr) {
        Common::AssertionFailed("RootTag", __FILE__, __LINE__);
        return;
    }
    root_ = document_->Root.get();
    current_ = root_;
    tagStack_.push_back(ChildCursor{root_, 0});
    versionStack_.push_back(initialVersion);
}

Serialization::XMLPacketDeserializer::~XMLPacketDeserializer() = default;

std::unique_ptr<Serialization::Deserializer> Serialization::CreateXmlPacketDeserializer(const void* data,
                                                                                        std::size_t size)
{
    return std::make_unique<XMLPacketDeserializer>(data, size, 0);
}

// ---------------------------------------------------------------------------
// XMLPacketDeserializer: element lookup

const xml_tag* Serialization::XMLPacketDeserializer::Child(const Tag& tag)
{
    if (tagStack_.empty()) {
        Common::AssertionFailed("!\"XMLPacketDeserializer: No meta.\"", __FILE__, __LINE__);
        throw MetaInfoNotFound(COMMON_LOCATION, tag.name);
    }
    ChildCursor& cursor = tagStack_.back();
    const auto& children = cursor.node->Children;
    if (cursor.next >= children.size())
        throw MetaInfoInconsistent(COMMON_LOCATION, tag.name);
    const xml_tag* node = children[cursor.next++].get();
    if (node->Name != tag.name && tag.sequential == Tag::kAnyOrder) {
        if (const xml_tag* named = cursor.node->FindChild(tag.name))
            node = named;
    }
    if (node->Name != tag.name)
        throw MetaInfoInconsistent(COMMON_LOCATION, tag.name);
    return node;
}

void Serialization::XMLPacketDeserializer::StartReadMetaInfo(const Tag& tag)
{
    if (tag.name.empty())
        return;
    const xml_tag* node = Child(tag);
    // Entering is all or nothing, so that a failed entry leaves the reader
    // where it was and no scope has anything to leave.
    const xml_tag* const parent = current_;
    current_ = node;
    try {
        UpdateMetainfoVersion();
    } catch (...) {
        current_ = parent;
        throw;
    }
    try {
        tagStack_.push_back(ChildCursor{node, 0});
    } catch (...) {
        versionStack_.pop_back();
        current_ = parent;
        throw;
    }
}

void Serialization::XMLPacketDeserializer::UpdateMetainfoVersion()
{
    if (versionStack_.empty())
        throw MetaInfoInconsistent(COMMON_LOCATION, current_->Name);
    uint64_t version = 0;
    const auto attribute = current_->Attributes.find(kVersionAttribute);
    if (attribute != current_->Attributes.end() && !ParseUnsigned(attribute->second, version)) {
        // A version that wrapped or was cut would make the reader take the
        // object for another version of itself.
        throw Common::MakeError(COMMON_LOCATION, kSerializerInconsistentMeta,
                                Common::GetMessageText(Msg::kPacketNumberOutOfRange), kTagValueFields,
                                current_->Name, attribute->second);
    }
    versionStack_.push_back(version != 0 ? version : versionStack_.back());
}

void Serialization::XMLPacketDeserializer::FinishReadMetaInfo(const Tag& tag)
{
    if (tag.name.empty())
        return;
    if (current_ == nullptr) {
        Common::AssertionFailed("!\"XMLPacketDeserializer: No tags.\"", __FILE__, __LINE__);
        throw MetaInfoNotFound(COMMON_LOCATION, tag.name);
    }
    if (!Tag(current_->Name, Tag::kAnyOrder).Equals(tag)) {
        Common::AssertionFailed("!\"XMLPacketDeserializer: Inconsistent meta.\"", __FILE__, __LINE__);
        throw MetaInfoInconsistent(COMMON_LOCATION, tag.name);
    }
    current_ = current_->Parent;
    if (tagStack_.empty()) {
        Common::AssertionFailed("!\"XMLPacketDeserializer: Stack is empty somehow.\"", __FILE__, __LINE__);
        throw MetaInfoInconsistent(COMMON_LOCATION, tag.name);
    }
    tagStack_.pop_back();
    if (current_ == nullptr) {
        Common::AssertionFailed("CurrentTag", __FILE__, __LINE__);
        throw MetaInfoInconsistent(COMMON_LOCATION, tag.name);
    }
    ReleaseMetainfoVersion();
}

void Serialization::XMLPacketDeserializer::ReleaseMetainfoVersion()
{
    if (versionStack_.empty())
        throw MetaInfoInconsistent(COMMON_LOCATION, current_ == nullptr ? std::string() : current_->Name);
    versionStack_.pop_back();
}

uint64_t Serialization::XMLPacketDeserializer::GetSubjectVersion()
{
    if (versionStack_.empty())
        throw MetaInfoInconsistent(COMMON_LOCATION, current_ == nullptr ? std::string() : current_->Name);
    return versionStack_.back();
}

Serialization::Tag Serialization::XMLPacketDeserializer::NextTag()
{
    if (tagStack_.empty())
        return Tag();
    const ChildCursor& cursor = tagStack_.back();
    if (cursor.next >= cursor.node->Children.size() || cursor.node->Children[cursor.next] == nullptr)
        return Tag();
    return Tag(cursor.node->Children[cursor.next]->Name, Tag::kAnyOrder);
}

// ---------------------------------------------------------------------------
// XMLPacketDeserializer: typed reads

template <class Convert>
void Serialization::XMLPacketDeserializer::ReadText(const Tag& tag, const Common::ErrorLocation& location,
                                                    Convert&& convert)
{
    if (current_ == nullptr) {
        Common::Error error(location, kSerializerNoData, kNoDataText);
        if (!loadError_.IsEmpty())
            error.SetCause(loadError_);
        throw error;
    }
    StartReadMetaInfo(tag);
    // Armed only now: a lookup that failed entered nothing.
    ChildScope scope(*this, tag);
    convert(FirstText(*current_));
}

std::vector<uint8_t> Serialization::XMLPacketDeserializer::DecodeBase64(const Tag& tag,
                                                                        const Common::ErrorLocation& invalid) const
{
    const file_ptr<MemoryFile> file = current_->DecodeBase64Text();
    if (file == nullptr)
        throw Common::MakeError(invalid, kSerializerNoData, kNoDataText, kTagFields, tag.name);
    const uint8_t* const data = file->GetData();
    return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + file->Size());
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, bool& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring& text) {
        uint64_t number = 0;
        if (!ParseUnsigned(text, number))
            throw BadValue(COMMON_LOCATION, Msg::kPacketNumberOutOfRange, tag, text);
        value = number != 0;
    });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, uint8_t& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring& text) {
        if (!ParseUnsigned(text, value))
            throw BadValue(COMMON_LOCATION, Msg::kPacketNumberOutOfRange, tag, text);
    });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, GUID& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring& text) {
        const std::string narrow = NarrowForParsing(text);
        GUID guid{};
        // A NUL unit would end the text early and hide what follows it.
        if (narrow.find('\0') != std::string::npos || !Common::GuidFromString(guid, narrow.c_str()))
            throw BadValue(COMMON_LOCATION, Msg::kPacketBadGuid, tag, text);
        value = guid;
    });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, Common::Error& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring&) {
        const std::vector<uint8_t> bytes = DecodeBase64(tag, COMMON_LOCATION);
        // The reader of the flat form turns damage into a shorter chain or
        // into the empty error, which would read as success: only a whole
        // stream is taken.
        std::size_t records = 0;
        const bool whole = IsWholeSerializedError(bytes, records);
        Common::Error error =
            whole ? Common::Error::Deserialize(bytes.data(), static_cast<int64_t>(bytes.size())) : Common::Error();
        if (!whole || (ChainLength(error) != records && !EndsOutOfMemory(error))) {
            throw Common::MakeError(COMMON_LOCATION, kSerializerNoData,
                                    Common::GetMessageText(Msg::kPacketBadSerializedError), kTagFields, tag.name);
        }
        value = std::move(error);
    });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, std::wstring& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring& text) { value = text; });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, uint32_t& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring& text) {
        if (!ParseUnsigned(text, value))
            throw BadValue(COMMON_LOCATION, Msg::kPacketNumberOutOfRange, tag, text);
    });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, double& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring& text) {
        if (!ParseDouble(text, value))
            throw BadValue(COMMON_LOCATION, Msg::kPacketNumberOutOfRange, tag, text);
    });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, uint64_t& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring& text) {
        if (!ParseUnsigned(text, value))
            throw BadValue(COMMON_LOCATION, Msg::kPacketNumberOutOfRange, tag, text);
    });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, int32_t& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring& text) {
        if (!ParseSigned(text, value))
            throw BadValue(COMMON_LOCATION, Msg::kPacketNumberOutOfRange, tag, text);
    });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, int64_t& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring& text) {
        if (!ParseSigned(text, value))
            throw BadValue(COMMON_LOCATION, Msg::kPacketNumberOutOfRange, tag, text);
    });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, std::string& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring& text) {
        // Each unit is one byte of the string; a unit above U+00FF has no
        // byte and would come out as another character.
        std::string narrow;
        narrow.reserve(text.size());
        for (const wchar_t unit : text) {
            if (static_cast<uint32_t>(unit) > 0xFF)
                throw BadValue(COMMON_LOCATION, Msg::kPacketTextNotNarrow, tag, text);
            narrow.push_back(static_cast<char>(unit));
        }
        value = std::move(narrow);
    });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, int16_t& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring& text) {
        if (!ParseSigned(text, value))
            throw BadValue(COMMON_LOCATION, Msg::kPacketNumberOutOfRange, tag, text);
    });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, uint16_t& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring& text) {
        if (!ParseUnsigned(text, value))
            throw BadValue(COMMON_LOCATION, Msg::kPacketNumberOutOfRange, tag, text);
    });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, std::vector<uint8_t>& value)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring&) { value = DecodeBase64(tag, COMMON_LOCATION); });
}

void Serialization::XMLPacketDeserializer::Read(const Tag& tag, std::shared_ptr<uint8_t[]>& data,
                                                std::size_t& size)
{
    ReadText(tag, COMMON_LOCATION, [&](const std::wstring&) {
        const std::vector<uint8_t> bytes = DecodeBase64(tag, COMMON_LOCATION);
        if (bytes.empty()) {
            data.reset();
            size = 0;
            return;
        }
        std::shared_ptr<uint8_t[]> block(new uint8_t[bytes.size()]);
        std::memcpy(block.get(), bytes.data(), bytes.size());
        data = std::move(block);
        size = bytes.size();
    });
}
