#include "foundation/text_case.h"

#include <windows.h>

#include <cstdint>

namespace {

// A unit of a surrogate pair, or a character beyond U+FFFF where wchar_t
// holds one: names keep them as they are.
bool OutsideTable(wchar_t c)
{
    const auto code = static_cast<uint32_t>(c);
    return (code >= 0xD800 && code <= 0xDFFF) || code > 0xFFFF;
}

// Without LCMAP_LINGUISTIC_CASING the mapping is the file system's: Windows'
// upper-case table, whatever the locale named. The runs between surrogates
// are mapped one by one, since the mapping of text may also change pairs.
std::wstring MapCase(std::wstring_view text, DWORD flags)
{
    std::wstring mapped(text);
    size_t start = 0;
    while (start < mapped.size()) {
        if (OutsideTable(mapped[start])) {
            ++start;
            continue;
        }
        size_t end = start;
        while (end < mapped.size() && !OutsideTable(mapped[end]))
            ++end;
        const int size = static_cast<int>(end - start);
        if (::LCMapStringW(LOCALE_SYSTEM_DEFAULT, flags, mapped.data() + start, size, mapped.data() + start, size) !=
            size)
            return std::wstring(text);  // only refused for bad arguments: leave the text
        start = end;
    }
    return mapped;
}

}  // namespace

std::wstring Common::Upper(std::wstring_view text)
{
    return MapCase(text, LCMAP_UPPERCASE);
}

std::wstring Common::Lower(std::wstring_view text)
{
    return MapCase(text, LCMAP_LOWERCASE);
}

wchar_t Common::Upper(wchar_t c)
{
    if (c < 0x80)
        return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    return MapCase(std::wstring_view(&c, 1), LCMAP_UPPERCASE)[0];
}

bool Common::EqualsNoCase(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

std::string Common::LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}
