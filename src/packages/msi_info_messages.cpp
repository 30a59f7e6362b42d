// Classification and decoding of the custom actions' information messages.
#include "packages/msi_info_messages.h"

#include "foundation/base64.h"
#include "foundation/location.h"
#include "xml/packet_deserializer.h"

namespace {

using EnterpriseInstaller::Msi::InfoMessageKind;

struct Prefix {
    InfoMessageKind kind;
    std::wstring text;
};

// In the order they are tried. The GUIDs match exactly, letter case included.
const Prefix kPrefixes[] = {
    {InfoMessageKind::Error, L"{A91863BB-BC88-4A22-B6C6-6A0CAEC50EEF} error "},
    {InfoMessageKind::SerializedError, L"{09FC4C04-FD7F-4f4c-967A-62597EBA9218} Common::Error (Base64) = "},
    {InfoMessageKind::ErrorText, L"{046DFE71-CFD3-42ae-8747-FC244DDF8B50} "},
    {InfoMessageKind::FilesInUse, L"{1440320D-F198-4bd3-AAF3-5775CA3DBEDA} files in use "},
    {InfoMessageKind::RequireServices, L"{217F68A8-0F2D-4a96-885C-61033103000C} require services "},
    {InfoMessageKind::FatalError, L"{94CE7DF3-91C5-4ce0-9675-A8B341A91D8B} fatal error "},
    {InfoMessageKind::Interaction, L"{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction "},
};

const Serialization::Tag kObjectTag("SerializedObject", Serialization::Tag::kAnyOrder);
const Serialization::Tag kVectorTag("vector", Serialization::Tag::kAnyOrder);
const Serialization::Tag kItemTag("item", Serialization::Tag::kSequential);

// Bytes that cannot hold a packet: the reader's own "no data" error, without
// asking it to parse nothing.
void RequireBytes(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        throw Common::Error(COMMON_LOCATION, Serialization::kSerializerNoData, L"SERIALIZER_ERROR_NO_DATA");
}

}  // namespace

// Walks the table once. A kind without a row, such as Other, gets the empty kNone. Both results
// have static storage, so the returned reference stays valid after the call.
const std::wstring& EnterpriseInstaller::Msi::InfoPrefix(InfoMessageKind kind)
{
    static const std::wstring kNone;
    for (const auto& prefix : kPrefixes)
        if (prefix.kind == kind)
            return prefix.text;
    return kNone;
}

// The first matching row wins. Every prefix opens with a brace, so ordinary log lines leave before
// the table is searched.
EnterpriseInstaller::Msi::InfoMessageKind EnterpriseInstaller::Msi::ClassifyInfoMessage(const std::wstring& text)
{
    if (text.empty() || text[0] != L'{')
        return InfoMessageKind::Other;
    // The blank that ends a prefix is part of the match: a text that stops right after "error" is
    // Other.
    for (const auto& prefix : kPrefixes)
        if (text.size() >= prefix.text.size() && text.compare(0, prefix.text.size(), prefix.text) == 0)
            return prefix.kind;
    return InfoMessageKind::Other;
}

// Cuts by the length of the kind's prefix without comparing the text again, so pass the kind that
// ClassifyInfoMessage returned for this same text. Kinds outside the three listed give an empty
// string.
std::wstring EnterpriseInstaller::Msi::InfoPayload(const std::wstring& text, InfoMessageKind kind)
{
    if (kind != InfoMessageKind::ErrorText && kind != InfoMessageKind::FilesInUse &&
        kind != InfoMessageKind::RequireServices)
        return std::wstring();
    const std::wstring& prefix = InfoPrefix(kind);
    // substr throws when the start lies beyond the end, so a text shorter than the prefix is
    // caught first. A text equal to the prefix gives an empty payload.
    return text.size() >= prefix.size() ? text.substr(prefix.size()) : std::wstring();
}

// Invalid input and empty input both return an empty vector, so a caller cannot tell them apart
// here.
std::vector<uint8_t> EnterpriseInstaller::Msi::DecodeBase64(const std::wstring& text)
{
    if (text.empty())
        return {};
    // The buffer is allocated at the upper bound for this text length, then cut to the bytes
    // really written, using the end pointer the decoder returns.
    std::vector<uint8_t> bytes(Common::Base64DecodeBound(text.size()));
    const uint8_t* end = Common::DecodeBase64Block(bytes.data(), text.data(), text.data() + text.size(),
                                                   Common::kBase64StandardTable, true);
    if (end == nullptr)
        return {};
    bytes.resize(static_cast<size_t>(end - bytes.data()));
    return bytes;
}

Common::Error EnterpriseInstaller::Msi::DeserializeError(const std::vector<uint8_t>& bytes)
{
    RequireBytes(bytes);
    Serialization::XMLPacketDeserializer reader(bytes.data(), bytes.size(), 0);
    Common::Error error;
    reader.Read(kObjectTag, error);
    return error;
}

// Enters SerializedObject, then vector, and collects the items in document order. The scopes are
// locals, so they close in reverse order, also when a read throws.
std::vector<std::wstring> EnterpriseInstaller::Msi::DeserializeStringVector(const std::vector<uint8_t>& bytes)
{
    RequireBytes(bytes);
    Serialization::XMLPacketDeserializer reader(bytes.data(), bytes.size(), 0);
    std::vector<std::wstring> texts;
    reader.StartReadMetaInfo(kObjectTag);
    Serialization::ChildScope objectScope(reader, kObjectTag);
    reader.StartReadMetaInfo(kVectorTag);
    Serialization::ChildScope vectorScope(reader, kVectorTag);
    while (reader.NextTag().Equals(kItemTag)) {
        // The element is added first so that Read can fill it in place. If Read throws, the whole
        // local list is dropped and no partial result gets out.
        texts.emplace_back();
        reader.Read(kItemTag, texts.back());
    }
    return texts;
}
