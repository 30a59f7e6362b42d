// Percent-encoding and -decoding of URI components.
#pragma once

#include <cstdint>
#include <string>

namespace Common {

// Error codes of the URI utilities.
inline constexpr uint32_t kUriStringConversionError = 0x260003;  // field "string"
inline constexpr uint32_t kUriBadPercentSymbolError = 0x260005;  // field "symbol"

// Characters copied unchanged by UriEncode only when their flag is given.
inline constexpr uint32_t kUriAllowSlashes = 0x001;    // "/" and "\"
inline constexpr uint32_t kUriAllowQuestion = 0x002;   // "?"
inline constexpr uint32_t kUriAllowColon = 0x004;      // ":"
inline constexpr uint32_t kUriAllowAmpersand = 0x008;  // "&"
inline constexpr uint32_t kUriAllowEquals = 0x010;     // "="
inline constexpr uint32_t kUriAllowPlus = 0x020;       // "+"
inline constexpr uint32_t kUriAllowAt = 0x040;         // "@"
inline constexpr uint32_t kUriAllowPercent = 0x080;    // "%"
inline constexpr uint32_t kUriAllowSemicolon = 0x100;  // ";"

// Each byte that is not copied unchanged becomes "%" and two lower-case
// hexadecimal digits. Letters, digits and !$'()*,-._|~ are always copied;
// the characters of the flags above only when their flag is given.
std::string UriEncode(const std::string& text, uint32_t flags);

// "0" to "9", "a" to "f"; a value above 15 is reported as an assertion and gives "0".
std::string HexDigitChar(unsigned value);

// Each "%" followed by at least two characters becomes the byte of those two
// hexadecimal digits (which may be 0); a "%" nearer to the end stays. Throws
// Common::Error kUriBadPercentSymbolError when a digit is not hexadecimal.
std::string PercentDecode(const std::string& text);

// Percent-decodes the UTF-8 form of `text` and decodes the bytes strictly.
// Throws Common::Error: kUriBadPercentSymbolError for a bad escape,
// kUriStringConversionError when the bytes are not UTF-8 or hold a NUL (an
// encoded "%00"), so that a text is never cut short silently.
std::wstring UriDecode(const std::wstring& text);

}  // namespace Common

namespace UriImpl {

// 0 to 15 for a hexadecimal digit (either case). Otherwise throws
// Common::Error kUriBadPercentSymbolError with the field "symbol" holding the
// character (a byte from 0x80 up as the code point of the same value).
int StringToHexDigit(char c);

// The wide text of well-formed UTF-8 bytes. Throws Common::Error
// kUriStringConversionError with the field "string" when the bytes are
// malformed or hold a NUL byte anywhere; the field holds the input with each
// NUL byte written as "%00", so it is whole and readable.
std::wstring ToString(const std::string& utf8);

}  // namespace UriImpl
