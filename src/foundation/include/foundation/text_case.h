// Case folding of names as Windows compares them (files, folders, registry
// keys and values, services, accounts, products), and the path separators.
//
// Windows compares names with its upper-case table: a one-to-one mapping of
// each UTF-16 unit, the same for every locale. No mapping changes a length
// ("ß" stays "ß"), a character outside the Basic Multilingual Plane (a
// surrogate pair) is left as it is, and "i" is always "I" (no Turkish rules).
// Keyword and protocol texts that are ASCII by definition (URL schemes, HTTP
// header names, option names) use LowerAscii, which leaves every other byte.
#pragma once

#include <string>
#include <string_view>

namespace Common {

std::wstring Upper(std::wstring_view text);
std::wstring Lower(std::wstring_view text);
wchar_t Upper(wchar_t c);

// Whether two names are the same name to Windows (Upper of both equal).
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// Whether `c` separates the components of a Windows path ('\' or '/').
constexpr bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Only 'A'..'Z' become 'a'..'z'; UTF-8 sequences pass unchanged.
std::string LowerAscii(std::string_view text);

}  // namespace Common
