/*
 * Converts GUIDs to and from text and makes them from four words or from random bytes. Parsing
 * checks the shape of the whole text first, so the digit readers work without error handling of
 * their own. Core::ToGuid adds exceptions on top of the bool-returning parser, and CreateGuid
 * draws on RandomBytes, which shares one provider across the process. Failures of the random
 * source are reported and leave zeroed output.
 */
#include "foundation/guid.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/unique_handle.h"

namespace {

constexpr size_t kGuidTextLength = 36;
constexpr uint32_t kGuidConversionError = 0xe60005;

bool IsSeparatorPosition(size_t i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Valid only for characters that passed IsHexDigit. Setting bit 0x20 folds upper case onto lower:
// 'F' (0x46) becomes 'f' (0x66), giving 5 + 10 = 15.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// 36 characters in the groups 8-4-4-4-12, each separator one of `separators`.
bool HasGuidShape(const char* text, const char* separators)
{
    for (size_t i = 0; i < kGuidTextLength; ++i) {
        const char c = text[i];
        // Must come before the separator test: strchr also finds the terminating NUL of
        // `separators`, so a text ending at index 8 would pass there and the loop would read
        // beyond its end.
        if (c == '\0')
            return false;
        if (IsSeparatorPosition(i) ? std::strchr(separators, c) == nullptr : !IsHexDigit(c))
            return false;
    }
    return true;
}

// The value of `digits` hexadecimal digits at `text`.
uint32_t ReadHex(const char* text, int digits)
{
    uint32_t value = 0;
    // Each digit shifts the earlier ones up by four bits: "7F" goes 0, 7, 0x7F. Eight digits fill
    // the result, so more would push the first ones out.
    for (int i = 0; i < digits; ++i)
        value = (value << 4) | static_cast<uint32_t>(HexValue(text[i]));
    return value;
}

// The system's random provider, opened on first use and kept for the process.
class RandomProvider {
public:
    RandomProvider()
    {
        // CryptoAPI is bound at run time: a system without it still starts,
        // and then every request for random bytes fails.
        Common::UniqueModule library(::LoadLibraryA("advapi32.dll"));
        if (library) {
            acquire_ = reinterpret_cast<AcquireFn>(reinterpret_cast<void (*)()>(::GetProcAddress(library.Get(), "CryptAcquireContextA")));
            generate_ = reinterpret_cast<GenerateFn>(reinterpret_cast<void (*)()>(::GetProcAddress(library.Get(), "CryptGenRandom")));
            HCRYPTPROV context = 0;
            if (acquire_ != nullptr && generate_ != nullptr &&
                acquire_(&context, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
                // Set only once both functions were found and the context was acquired. A non-zero
                // context_ therefore also means that generate_ is usable and its library stays
                // loaded, which is what Fill relies on.
                context_ = context;
                (void)library.Release();  // the process keeps the library only with a context
            }
        }
        std::srand(static_cast<unsigned>(_time64(nullptr)));
    }

    bool Fill(void* buffer, size_t length) const
    {
        if (context_ == 0)
            return false;
        auto* bytes = static_cast<BYTE*>(buffer);
        while (length > 0) {
            // The length goes to the provider as a DWORD, so larger buffers are filled in pieces:
            // 3221225472 bytes take one call for 2147483647 and one for 1073741825.
            const DWORD chunk = length > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(length);
            if (!generate_(context_, chunk, bytes))
                return false;
            bytes += chunk;
            length -= chunk;
        }
        return true;
    }

private:
    using AcquireFn = BOOL(WINAPI*)(HCRYPTPROV*, LPCSTR, LPCSTR, DWORD, DWORD);
    using GenerateFn = BOOL(WINAPI*)(HCRYPTPROV, DWORD, BYTE*);
    AcquireFn acquire_ = nullptr;
    GenerateFn generate_ = nullptr;
    HCRYPTPROV context_ = 0;
};

}  // namespace

bool Common::RandomBytes(void* buffer, size_t length, bool /*noFallback*/)
{
    // The outcome of the first opening is final: if it fails, later calls fail as well, without
    // another attempt.
    static const RandomProvider provider;  // once per process, also under a race
    if (buffer == nullptr && length != 0) {
        Common::AssertionFailed("buffer", __FILE__, __LINE__);
        return false;
    }
    if (provider.Fill(buffer, length))
        return true;
    Common::AssertionFailed("false", __FILE__, __LINE__);
    // Wipes whatever an earlier chunk may have written, so a caller that ignores the result sees
    // zeros and not a half-random buffer. The length test keeps a null buffer away from memset.
    if (length != 0)
        std::memset(buffer, 0, length);
    return false;
}

bool Common::CreateGuid(GUID& guid, int kind)
{
    // Cleared before any check, so every failure path returns the all-zero GUID and not the
    // caller's old value.
    guid = GUID{};
    if (kind != kRandomGuid) {
        Common::AssertionFailed("false", __FILE__, __LINE__);
        return false;
    }
    GUID made{};
    if (!RandomBytes(&made, sizeof(made), true))
        return false;
    // Marks the GUID as random (version 4) with the standard variant: the top two bits of Data4[0]
    // become 10, so 0xFF turns into 0xBF, and the top digit of Data3 becomes 4, so 0xABCD turns
    // into 0x4BCD. The other 122 bits stay random.
    made.Data4[0] = static_cast<BYTE>((made.Data4[0] & 0x3F) | 0x80);
    made.Data3 = static_cast<WORD>((made.Data3 & 0x0FFF) | 0x4000);
    guid = made;
    return true;
}

std::string Common::GuidToString(const GUID& guid)
{
    char text[kGuidTextLength + 1];
    std::snprintf(text, sizeof(text), "%08lX-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned long>(guid.Data1), static_cast<unsigned short>(guid.Data2),
                  static_cast<unsigned short>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

bool Common::GuidFromString(GUID& guid, const char* text)
{
    const char* t = text;
    if (t == nullptr) {
        Common::AssertionFailed("t", __FILE__, __LINE__);
        return false;
    }
    // The scan pattern alone would take signs, "0x" prefixes, leading blanks,
    // short groups and trailing text; only the exact text form is a GUID.
    if (!HasGuidShape(t, "-") || t[kGuidTextLength] != '\0')
        return false;
    GUID result{};
    result.Data1 = ReadHex(t, 8);
    result.Data2 = static_cast<WORD>(ReadHex(t + 9, 4));
    result.Data3 = static_cast<WORD>(ReadHex(t + 14, 4));
    // Text positions of the digit pairs of Data4. The step from 21 to 24 passes over the separator
    // at 23.
    static constexpr size_t kByteOffsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (size_t i = 0; i < 8; ++i)
        result.Data4[i] = static_cast<BYTE>(ReadHex(t + kByteOffsets[i], 2));
    // Assigned only after the whole text was accepted, so a refused text leaves the caller's GUID
    // unchanged.
    guid = result;
    return true;
}

GUID Common::GuidFromWords(uint32_t first, uint32_t second, uint32_t third, uint32_t fourth)
{
    GUID guid{};
    guid.Data1 = first;
    const uint32_t rest[3] = {second, third, fourth};
    static_assert(sizeof(rest) == sizeof(guid.Data2) + sizeof(guid.Data3) + sizeof(guid.Data4));
    // Splits `second` by its bytes in memory: on a little-endian machine 0x55667788 gives Data2 =
    // 0x7788 and Data3 = 0x5566. The last two words fill Data4 lowest byte first.
    std::memcpy(&guid.Data2, &rest[0], sizeof(uint16_t));
    std::memcpy(&guid.Data3, reinterpret_cast<const uint8_t*>(rest) + 2, sizeof(uint16_t));
    std::memcpy(guid.Data4, reinterpret_cast<const uint8_t*>(rest) + 4, sizeof(guid.Data4));
    return guid;
}

bool Core::IsGuidText(const char* text)
{
    if (text == nullptr)
        return false;
    // The shape test has to stand first: only when it holds are the 36 characters after the brace
    // known to exist, which makes reading index 37 and then 38 valid.
    if (text[0] == '{')
        return HasGuidShape(text + 1, "- ") && text[kGuidTextLength + 1] == '}' && text[kGuidTextLength + 2] == '\0';
    return HasGuidShape(text, "- ") && text[kGuidTextLength] == '\0';
}

GUID Core::ToGuid(const std::string& text)
{
    const auto fail = [&text](const Common::ErrorLocation& location) {
        // Shown up to a NUL, which would otherwise end the message there.
        const std::string shown = text.substr(0, text.find('\0'));
        const std::wstring message = Common::Format(Common::GetMessageText(Msg::kGuidConversionFailed),
                                                    std::vector<std::wstring>{Common::WidenBytes(shown)});
        return Common::Error(location, kGuidConversionError, message);
    };
    // A NUL inside the string would hide the characters after it.
    if (text.find('\0') != std::string::npos || !IsGuidText(text.c_str()))
        throw fail(COMMON_LOCATION);
    GUID guid{};
    // Reached with a false result for texts that IsGuidText takes but the parser does not: those
    // in braces or with blanks as separators. They end in the same error as malformed text.
    if (!Common::GuidFromString(guid, text.c_str()))
        throw fail(COMMON_LOCATION);
    return guid;
}
