/*
 * Percent-encodes byte strings and decodes percent-escaped text. Encoding judges one byte at a
 * time: a byte in a fixed set, or allowed by one of the caller's flags, is copied, and the others
 * become a percent sign with two lower-case hex digits. Decoding wide text goes through UTF-8:
 * escapes become bytes first, and a strict conversion back to wide text follows, because one
 * character may be spread over several escapes. Bad digits and unconvertible bytes end in a thrown
 * error that carries the culprit.
 */
#include "foundation/uri.h"

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"

namespace {

// Plain ASCII ranges keep the answer independent of the locale, and bytes from 0x80 up fail every
// test here.
bool IsAlwaysAllowed(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!': case '$': case '\'': case '(': case ')': case '*':
    case ',': case '-': case '.': case '_': case '|': case '~':
        return true;
    default:
        return false;
    }
}

// The flag that allows the character, or 0 when no flag does.
uint32_t AllowingFlag(unsigned char c)
{
    switch (c) {
    case '/': case '\\': return Common::kUriAllowSlashes;
    case '?': return Common::kUriAllowQuestion;
    case ':': return Common::kUriAllowColon;
    case '&': return Common::kUriAllowAmpersand;
    case '=': return Common::kUriAllowEquals;
    case '+': return Common::kUriAllowPlus;
    case '@': return Common::kUriAllowAt;
    case '%': return Common::kUriAllowPercent;
    case ';': return Common::kUriAllowSemicolon;
    default: return 0;
    }
}

}  // namespace

// Encoding twice with flags 0 escapes the percent signs again: "a b" gives "a%20b", then
// "a%2520b".
std::string Common::UriEncode(const std::string& text, uint32_t flags)
{
    std::string result;
    result.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const uint32_t flag = AllowingFlag(c);
        if (IsAlwaysAllowed(c) || (flag != 0 && (flags & flag) != 0)) {
            result.push_back(ch);
        } else {
            result.push_back('%');
            result += HexDigitChar(c >> 4);
            result += HexDigitChar(c & 0xF);
        }
    }
    return result;
}

std::string Common::HexDigitChar(unsigned value)
{
    // An index of 16 would pick the table's terminating NUL, and a larger one would read past it.
    if (value > 15) {
        Common::AssertionFailed("false", __FILE__, __LINE__);
        return "0";
    }
    return std::string(1, "0123456789abcdef"[value]);
}

std::string Common::PercentDecode(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign with fewer than two characters after it is copied as text: in "x%f" at i
        // = 1, 2 characters remain and 2 > 2 fails.
        if (text[i] == '%' && text.size() - i > 2) {
            const int high = UriImpl::StringToHexDigit(text[i + 1]);
            const int low = UriImpl::StringToHexDigit(text[i + 2]);
            result.push_back(static_cast<char>(high * 16 + low));
            // The decoded byte is not scanned again, so "%2541" ends as "%41".
            i += 2;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

std::wstring Common::UriDecode(const std::wstring& text)
{
    // Encode run by run so that a NUL inside the text reaches the strict
    // decoder (and is refused there) instead of ending the text early.
    std::string utf8;
    size_t start = 0;
    for (;;) {
        const size_t nul = text.find(L'\0', start);
        const size_t end = nul == std::wstring::npos ? text.size() : nul;
        std::string run;
        Common::WideToUtf8(run, text.data() + start, static_cast<std::ptrdiff_t>(end - start));
        utf8 += run;
        if (nul == std::wstring::npos)
            break;
        utf8.push_back('\0');
        start = nul + 1;
    }
    return UriImpl::ToString(PercentDecode(utf8));
}

int UriImpl::StringToHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Going through unsigned char prevents sign extension: byte 0xC3 is reported as U+00C3.
    const wchar_t symbol[2] = {static_cast<wchar_t>(static_cast<unsigned char>(c)), L'\0'};
    throw Common::MakeError(COMMON_LOCATION, Common::kUriBadPercentSymbolError,
                            Common::GetMessageText(Msg::kUriBadPercentSymbol), Common::Fields::kSymbol, symbol);
}

std::wstring UriImpl::ToString(const std::string& utf8)
{
    std::wstring wide;
    const bool wellFormed = Common::Utf8ToWide(wide, utf8.data(), static_cast<std::ptrdiff_t>(utf8.size()));
    // NUL is valid UTF-8, so the conversion alone would let it pass.
    if (wellFormed && utf8.find('\0') == std::string::npos)
        return wide;
    std::string shown;
    for (const char c : utf8) {
        if (c == '\0')
            shown += "%00";
        else
            shown.push_back(c);
    }
    throw Common::MakeError(COMMON_LOCATION, Common::kUriStringConversionError,
                            Common::GetMessageText(Msg::kUriStringConversionFailed), Common::Fields::kString, shown);
}
