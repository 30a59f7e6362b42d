/*
 * Reads version texts and unsigned numbers, writes numbers as hex or decimal text, swaps the byte
 * order of a GUID and narrows the DLL search path. A version is scanned leniently, keeping the
 * parts read before the first mismatch, while the number parser refuses the whole text on any
 * stray character. The parser's narrow and wide overloads share one template, and the formatters
 * share one writer that checks the room before it writes.
 */
#include "foundation/version.h"

#include <cstdio>
#include <limits>

namespace {

bool IsScanSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%u" conversion at `p`: false when no digit is there (the scan stops).
// Out-of-range parts saturate instead of wrapping, so that a huge part can
// never make a version compare as an old one.
bool ScanUnsigned(const char*& p, uint32_t& value)
{
    // Scanning moves a copy, so the caller's pointer stays put when no digit is found.
    const char* q = p;
    while (IsScanSpace(*q))
        ++q;
    bool negative = false;
    if (*q == '+' || *q == '-') {
        negative = *q == '-';
        ++q;
    }
    if (*q < '0' || *q > '9')
        return false;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; *q >= '0' && *q <= '9'; ++q) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*q - '0');
        if (magnitude > std::numeric_limits<uint32_t>::max()) {
            overflow = true;
            // Clamping keeps the 64-bit product small however many digits follow. The flag is
            // still needed: without it "-4294967296" would negate the clamped magnitude and give
            // 1.
            magnitude = std::numeric_limits<uint32_t>::max();
        }
    }
    if (overflow)
        value = std::numeric_limits<uint32_t>::max();
    else
        value = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude))
                         : static_cast<uint32_t>(magnitude);
    p = q;
    return true;
}

// Parts after the stopping point are left untouched: "1.2b.3" sets 1 and 2, then stops at the b.
// Blanks may precede a number but not a dot, so "1 .2" sets only the first part.
void ScanVersion(const std::string& text, uint32_t* parts[4])
{
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.')
                return;
            ++p;
        }
        if (!ScanUnsigned(p, *parts[i]))
            return;
    }
}

// Byte-wise narrowing keeps ASCII; any other character becomes "?" so that
// its low byte cannot pose as a digit or a dot (U+0131 would read as "1").
std::string NarrowVersionText(const std::wstring& text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (const wchar_t c : text) {
        if (c == L'\0')
            break;
        narrow.push_back(static_cast<uint32_t>(c) < 0x80 ? static_cast<char>(c) : '?');
    }
    return narrow;
}

template <class Char>
bool IsBlank(Char c)
{
    return c == static_cast<Char>(' ');
}

// The digit value of a character in 0-9, A-Z, a-z, or -1.
template <class Char>
int DigitValue(Char c)
{
    const uint32_t u = static_cast<uint32_t>(c);
    if (u >= '0' && u <= '9')
        return static_cast<int>(u - '0');
    if (u >= 'A' && u <= 'Z')
        return static_cast<int>(u - 'A') + 10;
    if (u >= 'a' && u <= 'z')
        return static_cast<int>(u - 'a') + 10;
    return -1;
}

// Blanks around the number are accepted, blanks inside it are not. With radix 10 a leading "0x" or
// a trailing "h" switches to hexadecimal, so "0x10" and "10h" both give 16. With another radix, h
// and x are ordinary letters that count as digits if the radix reaches them. After a failure the
// value may hold the digits read so far, so callers must go by the result.
template <class Char>
bool ParseUnsigned(uint64_t& value, const Char* text, size_t length, uint32_t radix)
{
    value = 0;
    if (text == nullptr)
        return false;
    const bool extended = radix == 10;
    if (extended && length > 0) {
        // A trailing "h" (before trailing blanks) makes the whole number hexadecimal.
        size_t last = length - 1;
        while (last > 0 && IsBlank(text[last]))
            --last;
        // The radix has to be settled before the first digit is read, or the F in "1Fh" would be
        // refused as a decimal digit.
        if (text[last] == static_cast<Char>('h') || text[last] == static_cast<Char>('H'))
            radix = 16;
    }

    size_t i = 0;
    while (i < length && IsBlank(text[i]))
        ++i;

    bool ended = false;     // a blank ended the number
    bool seenX = false;
    bool seenH = false;
    bool anyDigit = false;  // since the start or since the "x"
    for (; i < length; ++i) {
        const Char c = text[i];
        if (IsBlank(c)) {
            ended = true;
            continue;
        }
        // After a blank or an "h" only blanks may follow, which refuses "1 2" and "1h2".
        if (ended || seenH)
            return false;
        if (extended && (c == static_cast<Char>('h') || c == static_cast<Char>('H'))) {
            if (seenX)
                return false;
            seenH = true;
            continue;
        }
        if (extended && (c == static_cast<Char>('x') || c == static_cast<Char>('X'))) {
            // Only zeros may stand before the "x": "00x1" passes, while "x1" and "1x2" fail.
            if (seenX || !anyDigit || value != 0)
                return false;
            seenX = true;
            // Starting over makes a bare "0x" fail for want of digits.
            anyDigit = false;
            radix = 16;
            continue;
        }
        const int digit = DigitValue(c);
        if (digit < 0 || static_cast<uint32_t>(digit) >= radix)
            return false;
        // Tested before multiplying, as the product could wrap. In decimal, 1844674407370955161
        // may still take a 5, which gives the largest 64-bit value, but a 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) / radix)
            return false;
        value = value * radix + static_cast<uint64_t>(digit);
        anyDigit = true;
    }
    return anyDigit;
}

// Null counts as length 0, and the parser then refuses the null pointer itself.
template <class Char>
size_t Length(const Char* text)
{
    size_t n = 0;
    if (text != nullptr)
        while (text[n] != static_cast<Char>('\0'))
            ++n;
    return n;
}

// Writes `digits` (most significant first) with the optional prefix and NUL.
size_t WriteNumber(wchar_t* out, size_t capacity, const wchar_t* digits, size_t count, bool prefix, uint32_t flags)
{
    const size_t prefixLength = prefix ? 2 : 0;
    const size_t terminator = (flags & Common::kFormatTerminate) != 0 ? 1 : 0;
    // Nothing is written unless everything fits: eight hex digits with prefix and NUL need 11
    // places. The result 0 means failure, as a written number has at least one digit.
    if (out == nullptr || capacity < prefixLength + count + terminator)
        return 0;
    size_t n = 0;
    if (prefix) {
        out[n++] = L'0';
        out[n++] = L'x';
    }
    for (size_t i = 0; i < count; ++i)
        out[n++] = digits[i];
    if (terminator != 0)
        out[n] = L'\0';
    // The count leaves out the NUL.
    return n;
}

constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

}  // namespace

Common::Version::Version(const std::string& text) : text_(text)
{
    uint32_t* parts[4] = {&major_, &minor_, &build_, &revision_};
    ScanVersion(text_, parts);
}

// The kept text is the narrowed form, with its question marks and cut at the first NUL.
Common::Version::Version(const std::wstring& text) : Version(NarrowVersionText(text)) {}

Common::Version::Version(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision)
    : major_(major), minor_(minor), build_(build), revision_(revision)
{
    // Four parts of at most 10 digits, three dots and the NUL take 44 bytes.
    char buffer[48];
    std::snprintf(buffer, sizeof(buffer), "%u.%u.%u.%u", major, minor, build, revision);
    text_ = buffer;
}

// The first part that differs decides, by number and not by text, so 1.10 ranks above 1.9.
int Common::Version::Compare(const Version& other) const
{
    const uint32_t mine[4] = {major_, minor_, build_, revision_};
    const uint32_t theirs[4] = {other.major_, other.minor_, other.build_, other.revision_};
    for (int i = 0; i < 4; ++i) {
        if (mine[i] < theirs[i])
            return -1;
        if (mine[i] > theirs[i])
            return 1;
    }
    return 0;
}

bool Common::ParseUInt64(uint64_t& value, const wchar_t* text, uint32_t radix)
{
    return ParseUnsigned(value, text, Length(text), radix);
}

// The full size is passed, so a NUL inside the string is met as a bad character and refused. The
// pointer overload ends at it instead.
bool Common::ParseUInt64(uint64_t& value, const std::wstring& text, uint32_t radix)
{
    return ParseUnsigned(value, text.c_str(), text.size(), radix);
}

bool Common::ParseUInt64A(uint64_t& value, const char* text, uint32_t radix)
{
    return ParseUnsigned(value, text, Length(text), radix);
}

bool Common::ParseUInt64A(uint64_t& value, const std::string& text, uint32_t radix)
{
    return ParseUnsigned(value, text.c_str(), text.size(), radix);
}

size_t Common::FormatHexByte(wchar_t* out, size_t capacity, uint8_t value, uint32_t flags)
{
    const wchar_t digits[2] = {kHexDigits[value >> 4], kHexDigits[value & 0xF]};
    return WriteNumber(out, capacity, digits, 2, (flags & kFormatHexPrefix) != 0, flags);
}

size_t Common::FormatHex32(wchar_t* out, size_t capacity, uint32_t value, uint32_t flags)
{
    wchar_t digits[8];
    // Filled from the right, the lowest four bits first, which leaves leading zeros: 0x1F becomes
    // "0000001F".
    for (int i = 7; i >= 0; --i, value >>= 4)
        digits[i] = kHexDigits[value & 0xF];
    return WriteNumber(out, capacity, digits, 8, (flags & kFormatHexPrefix) != 0, flags);
}

size_t Common::FormatDecimal32(wchar_t* out, size_t capacity, uint32_t value, uint32_t flags)
{
    wchar_t digits[10];
    size_t count = 0;
    do {
        // Digits come out lowest first and are stored from the end, so 305 lands in places 7 to 9.
        // The loop runs once even for 0, which gives "0".
        digits[9 - count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    // The prefix flag has no effect on decimal output.
    return WriteNumber(out, capacity, digits + 10 - count, count, false, flags);
}

std::wstring Common::HexByteToString(uint8_t value)
{
    wchar_t buffer[8];
    const size_t n = FormatHexByte(buffer, 8, value, kFormatTerminate);
    return std::wstring(buffer, n);
}

std::wstring Common::Hex32ToString(uint32_t value)
{
    wchar_t buffer[16];
    const size_t n = FormatHex32(buffer, 16, value, kFormatTerminate | kFormatHexPrefix);
    return std::wstring(buffer, n);
}

std::wstring Common::Decimal32ToString(uint32_t value)
{
    wchar_t buffer[16];
    const size_t n = FormatDecimal32(buffer, 16, value, kFormatTerminate);
    return std::wstring(buffer, n);
}

// Only the three integer fields are swapped; Data4 is a byte array and keeps its order. Applying
// the swap twice restores the GUID.
GUID Common::GuidSwapByteOrder(const GUID& guid)
{
    GUID swapped = guid;
    // 0x11223344 becomes 0x44332211.
    swapped.Data1 = ((guid.Data1 & 0xFFu) << 24) | ((guid.Data1 & 0xFF00u) << 8) | ((guid.Data1 >> 8) & 0xFF00u) |
                    (guid.Data1 >> 24);
    // The shift happens in int, and the cast drops what lies above 16 bits: 0x1122 gives 0x112211,
    // cut to 0x2211.
    swapped.Data2 = static_cast<WORD>((guid.Data2 << 8) | (guid.Data2 >> 8));
    swapped.Data3 = static_cast<WORD>((guid.Data3 << 8) | (guid.Data3 >> 8));
    return swapped;
}

// Affects only libraries loaded after the call, so it belongs early in the program.
void Common::RestrictDllSearchPath()
{
    // Both are looked up: a direct call of either would keep the program from
    // loading on the Windows versions without them (SetDefaultDllDirectories
    // needs the loader update of Windows 7, SetDllDirectoryA Windows XP SP1),
    // where it must still start and say that the system is not supported.
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr)
        return;
    // Loading only from System32 shuts out planted DLLs beside the program;
    // systems without default directories at least lose the current directory.
    const auto setDefaultDirectories = reinterpret_cast<decltype(&::SetDefaultDllDirectories)>(
        reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    // A failed call falls through to the older function, just as a missing one does.
    if (setDefaultDirectories != nullptr && setDefaultDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    const auto setDllDirectory = reinterpret_cast<decltype(&::SetDllDirectoryA)>(
        reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "SetDllDirectoryA")));
    if (setDllDirectory != nullptr)
        setDllDirectory("");
}
