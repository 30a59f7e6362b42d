// The stand-in's case folding of names (files, registry keys and values,
// services, accounts, products, modules) and the path separators.
//
// Windows compares names with its upper-case table: one character for one
// UTF-16 unit, the same in every locale. Nothing changes a length ("ß" stays
// "ß"), a character beyond U+FFFF (a surrogate pair on Windows) is left as it
// is, "i" is always "I", and only the pairs that map both ways change ("ı",
// "ſ", "µ" and final sigma keep their case).
#pragma once

#include <string>
#include <string_view>

namespace winsim {

wchar_t UpperChar(wchar_t c);
wchar_t LowerChar(wchar_t c);
std::wstring Upper(std::wstring_view text);
std::wstring Lower(std::wstring_view text);
// UTF-8 text folded the same way (malformed bytes become U+FFFD first).
std::string Upper(std::string_view utf8);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
bool EqualsNoCase(std::string_view utf8a, std::string_view utf8b);

// '\' or '/'.
constexpr bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

}  // namespace winsim
