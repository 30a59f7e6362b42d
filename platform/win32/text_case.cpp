#include "win32/text_case.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "win32/text.h"

namespace {

// Unicode's simple case mappings, independent of the process's locale.
locale_t UnicodeLocale()
{
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// Only the Basic Multilingual Plane maps: a character beyond it is two
// UTF-16 units on Windows, neither of which has a case.
bool HasCase(wchar_t c)
{
    const auto code = static_cast<uint32_t>(c);
    return code >= 0x80 && code <= 0xFFFF && (code < 0xD800 || code > 0xDFFF);
}

}  // namespace

wchar_t winsim::UpperChar(wchar_t c)
{
    if (c < 0x80)
        return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    const locale_t locale = UnicodeLocale();
    if (!HasCase(c) || locale == static_cast<locale_t>(nullptr))
        return c;
    // Windows' table holds only the pairs that map both ways: "ı", "ſ", "µ",
    // final sigma and the title-case letters keep their case.
    const auto mapped = static_cast<wchar_t>(::towupper_l(static_cast<wint_t>(c), locale));
    return HasCase(mapped) && static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(mapped), locale)) == c ? mapped : c;
}

wchar_t winsim::LowerChar(wchar_t c)
{
    if (c < 0x80)
        return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    const locale_t locale = UnicodeLocale();
    if (!HasCase(c) || locale == static_cast<locale_t>(nullptr))
        return c;
    // Only the pairs that map both ways: "İ", the Kelvin and Ångström signs
    // keep their case.
    const auto mapped = static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(c), locale));
    return HasCase(mapped) && static_cast<wchar_t>(::towupper_l(static_cast<wint_t>(mapped), locale)) == c ? mapped : c;
}

std::wstring winsim::Upper(std::wstring_view text)
{
    std::wstring result(text);
    for (wchar_t& c : result)
        c = UpperChar(c);
    return result;
}

std::wstring winsim::Lower(std::wstring_view text)
{
    std::wstring result(text);
    for (wchar_t& c : result)
        c = LowerChar(c);
    return result;
}

std::string winsim::Upper(std::string_view utf8)
{
    return WideToUtf8(Upper(Utf8ToWide(utf8)));
}

bool winsim::EqualsNoCase(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && UpperChar(a[i]) != UpperChar(b[i]))
            return false;
    return true;
}

bool winsim::EqualsNoCase(std::string_view utf8a, std::string_view utf8b)
{
    return utf8a == utf8b || EqualsNoCase(Utf8ToWide(utf8a), Utf8ToWide(utf8b));
}
