// Locale comparison of texts: ordinal order after the locale's case folding.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

int Fail(DWORD error)
{
    ::SetLastError(error);
    return 0;
}

// The text as compared: upper-cased when case is ignored. False (with the
// last error) when the locale cannot map it.
bool Prepare(LCID locale, bool ignoreCase, LPCWSTR text, int count, std::wstring& out)
{
    const size_t length = count == -1 ? std::wcslen(text) : static_cast<size_t>(count);
    out.assign(text, length);
    if (!ignoreCase || length == 0)
        return true;
    return ::LCMapStringW(locale, LCMAP_UPPERCASE, out.data(), static_cast<int>(length), out.data(),
                          static_cast<int>(length)) != 0;
}

}  // namespace

int WINAPI CompareStringW(LCID locale, DWORD flags, LPCWSTR string1, int count1, LPCWSTR string2, int count2)
{
    if (string1 == nullptr || string2 == nullptr || count1 < -1 || count2 < -1)
        return Fail(ERROR_INVALID_PARAMETER);
    if ((flags & ~DWORD{NORM_IGNORECASE}) != 0)
        return Fail(ERROR_INVALID_FLAGS);
    // An unknown locale fails even for texts that need no mapping.
    wchar_t probe = L'a';
    if (::LCMapStringW(locale, LCMAP_UPPERCASE, &probe, 1, &probe, 1) == 0)
        return 0;
    const bool ignoreCase = (flags & NORM_IGNORECASE) != 0;
    std::wstring first;
    std::wstring second;
    if (!Prepare(locale, ignoreCase, string1, count1, first) || !Prepare(locale, ignoreCase, string2, count2, second))
        return 0;
    const int order = first.compare(second);
    return order < 0 ? CSTR_LESS_THAN : order > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}
