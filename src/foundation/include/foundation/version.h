// Version numbers, strict numeric text, fixed-width number writers and other
// small utilities shared by many subsystems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <windows.h>

namespace Common {

// A four-part version number (major.minor.build.revision). The text is kept
// for display only; comparisons use the numbers.
class Version {
public:
    Version() = default;
    // Reads "%u.%u.%u.%u" from the start of the text as the C run time's
    // scanning would (blanks before a number and a sign are accepted, "-1"
    // wraps); parts that are missing are 0. A part too large for 32 bits
    // counts as 4294967295, so that it still compares as a large number.
    explicit Version(const std::string& text);
    // The same for wide text, narrowed first; a character outside ASCII
    // becomes "?" (it can never read as a digit or a dot).
    explicit Version(const std::wstring& text);
    Version(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision);

    // -1, 0 or 1, comparing major, minor, build and revision in that order.
    int Compare(const Version& other) const;

    const std::string& GetText() const { return text_; }
    uint32_t GetMajor() const { return major_; }
    uint32_t GetMinor() const { return minor_; }
    uint32_t GetBuild() const { return build_; }
    uint32_t GetRevision() const { return revision_; }

private:
    std::string text_;
    uint32_t major_ = 0;
    uint32_t minor_ = 0;
    uint32_t build_ = 0;
    uint32_t revision_ = 0;
};

// True when the whole text is one unsigned number in the radix; the output
// then holds it, otherwise the value read before the rule that failed.
// Blanks may stand around the number. With radix 10 the hexadecimal forms
// "0x1F" and "1Fh" are also accepted. Overflow of 64 bits gives false. A null
// text gives false.
bool ParseUInt64(uint64_t& value, const wchar_t* text, uint32_t radix);
bool ParseUInt64(uint64_t& value, const std::wstring& text, uint32_t radix);
bool ParseUInt64A(uint64_t& value, const char* text, uint32_t radix);
bool ParseUInt64A(uint64_t& value, const std::string& text, uint32_t radix);

// Flags of the number writers.
inline constexpr uint32_t kFormatTerminate = 0x04;  // add a terminating NUL
inline constexpr uint32_t kFormatHexPrefix = 0x20;  // hexadecimal writers: "0x" in front

// Fixed-width writers into a caller's buffer of `capacity` wide characters.
// They return the number of characters written, NUL not counted; when the
// text (with its NUL when asked for) does not fit, nothing is written and the
// result is 0. Hexadecimal digits are upper case.
size_t FormatHexByte(wchar_t* out, size_t capacity, uint8_t value, uint32_t flags);  // two digits
size_t FormatHex32(wchar_t* out, size_t capacity, uint32_t value, uint32_t flags);   // eight digits
size_t FormatDecimal32(wchar_t* out, size_t capacity, uint32_t value, uint32_t flags);  // no leading zeros

// The writers as the program uses them: "0A", "0x0000BEEF", "42".
std::wstring HexByteToString(uint8_t value);
std::wstring Hex32ToString(uint32_t value);
std::wstring Decimal32ToString(uint32_t value);

// Reverses the byte order of the first three fields (32, 16 and 16 bits),
// converting between the Windows layout and the big-endian form of RFC 4122.
GUID GuidSwapByteOrder(const GUID& guid);

// Restricts where the process loads DLLs from: to System32 when the system
// supports default directories, otherwise by removing the current directory
// from the search order. Called first at start-up.
void RestrictDllSearchPath();

}  // namespace Common
