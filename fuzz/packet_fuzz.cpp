// Fuzzes the packet reader: any bytes (text or binary XML) give a reader that
// walks the whole tree and fails only with its own errors. Each element's
// text read as a number gives exactly the value its leading decimal digits
// carry when that fits the type, and a refusal otherwise; a refused read
// leaves the destination unchanged; a GUID reads back to its own text.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/guid.h"
#include "xml/packet_deserializer.h"

namespace {

using Serialization::Tag;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsReaderError(const Common::Error& error)
{
    const uint32_t code = error.GetCode();
    return code == Serialization::kSerializerNoData || code == Serialization::kSerializerNoMetaInfo ||
           code == Serialization::kSerializerInconsistentMeta;
}

// The number the text carries, worked out independently: C white space, one
// optional sign, then decimal digits; `overflow` beyond 64 bits.
struct Decimal {
    bool negative = false;
    unsigned __int128 magnitude = 0;
    bool overflow = false;
};

Decimal Leading(const std::wstring& text)
{
    Decimal result;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r')))
        ++i;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        result.negative = text[i++] == L'-';
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        result.magnitude = result.magnitude * 10 + static_cast<unsigned>(text[i] - L'0');
        if (result.magnitude > std::numeric_limits<uint64_t>::max()) {
            result.overflow = true;
            result.magnitude = 0;
            break;
        }
    }
    if (result.magnitude == 0)
        result.negative = false;
    return result;
}

template <class T>
void CheckNumber(Serialization::Deserializer& reader, const std::wstring& text, T sentinel)
{
    const Decimal expected = Leading(text);
    bool fits = !expected.overflow;
    __int128 value = expected.negative ? -static_cast<__int128>(expected.magnitude)
                                       : static_cast<__int128>(expected.magnitude);
    if (fits)
        fits = value >= static_cast<__int128>(std::numeric_limits<T>::min()) &&
               value <= static_cast<__int128>(std::numeric_limits<T>::max());
    T read = sentinel;
    try {
        reader.Read(Tag(), read);
        Check(fits && static_cast<__int128>(read) == value);
    } catch (const Common::Error& error) {
        Check(!fits && error.GetCode() == Serialization::kSerializerNoData && read == sentinel);
    }
}

void CheckElement(Serialization::Deserializer& reader)
{
    std::wstring text = L"\x1sentinel";
    reader.Read(Tag(), text);
    CheckNumber<uint8_t>(reader, text, 0x5A);
    CheckNumber<uint16_t>(reader, text, 0x5A5A);
    CheckNumber<uint32_t>(reader, text, 0x5A5A5A5A);
    CheckNumber<uint64_t>(reader, text, 0x5A5A5A5A5A5A5A5A);
    CheckNumber<int16_t>(reader, text, -0x5A5A);
    CheckNumber<int32_t>(reader, text, -0x5A5A5A5A);
    CheckNumber<int64_t>(reader, text, -0x5A5A5A5A5A5A5A5A);

    std::string narrow = "\x1sentinel";
    bool wide = false;
    for (const wchar_t unit : text)
        wide = wide || static_cast<uint32_t>(unit) > 0xFF;
    try {
        reader.Read(Tag(), narrow);
        Check(!wide && narrow.size() == text.size());
        for (std::size_t i = 0; i < text.size(); ++i)
            Check(static_cast<unsigned char>(narrow[i]) == static_cast<uint32_t>(text[i]));
    } catch (const Common::Error& error) {
        Check(wide && error.GetCode() == Serialization::kSerializerNoData && narrow == "\x1sentinel");
    }

    GUID guid{};
    try {
        reader.Read(Tag(), guid);
        std::string upper;
        for (const wchar_t unit : text)
            upper.push_back(static_cast<char>(unit >= L'a' && unit <= L'z' ? unit - 32 : unit));
        Check(Common::GuidToString(guid) == upper);
    } catch (const Common::Error& error) {
        Check(error.GetCode() == Serialization::kSerializerNoData);
    }

    double number = 0;
    std::vector<uint8_t> bytes;
    Common::Error serialized;
    for (int kind = 0; kind < 3; ++kind) {
        try {
            if (kind == 0)
                reader.Read(Tag(), number);
            else if (kind == 1)
                reader.Read(Tag(), bytes);
            else
                reader.Read(Tag(), serialized);
        } catch (const Common::Error& error) {
            Check(IsReaderError(error));
        }
    }
    (void)reader.GetSubjectVersion();
}

// Visits every element below the open one; `budget` bounds the work for
// inputs with very many elements.
void Walk(Serialization::Deserializer& reader, int depth, int& budget)
{
    for (;;) {
        const Tag tag = reader.NextTag();
        if (tag.name.empty() || --budget < 0 || depth > 64)
            return;
        try {
            reader.StartReadMetaInfo(tag);
        } catch (const Common::Error& error) {
            // A "version" beyond 64 bits or negative.
            Check(error.GetCode() == Serialization::kSerializerInconsistentMeta);
            continue;
        }
        CheckElement(reader);
        Walk(reader, depth + 1, budget);
        reader.FinishReadMetaInfo(tag);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ::setenv("VARONEL_SAFE_ASSERT", "0", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Serialization::XMLPacketDeserializer reader(data, size, 7);
    try {
        Check(reader.GetSubjectVersion() == 7);
    } catch (const Common::Error& error) {
        // Nothing could be read: every read fails with the reader's error.
        Check(IsReaderError(error));
        std::wstring text;
        try {
            reader.Read(Tag("a", Tag::kAnyOrder), text);
            Check(false);
        } catch (const Common::Error& readError) {
            Check(readError.GetCode() == Serialization::kSerializerNoData);
        }
        return 0;
    }
    int budget = 2000;
    Walk(reader, 0, budget);
    return 0;
}
