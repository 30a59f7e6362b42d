#include "wizard/execute_unelevated.h"

#include <cwctype>

namespace VexaInstaller {

namespace {

bool HasQuoteOrControl(const std::wstring& text)
{
    for (wchar_t c : text) {
        if (c == L'"' || c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return true;
    }
    return false;
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix)
{
    std::size_t i = 0;
    for (; prefix[i] != L'\0'; ++i) {
        if (i >= text.size())
            return false;
        wchar_t c = text[i];
        if (c < 0x80)
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool IsAsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

}  // namespace

ShellTargetKind ClassifyShellTarget(const std::wstring& target)
{
    if (target.empty() || HasQuoteOrControl(target))
        return ShellTargetKind::Refused;
    if (StartsWithNoCase(target, L"http://") || StartsWithNoCase(target, L"https://"))
        return ShellTargetKind::WebAddress;
    // A drive letter, a colon and a separator: never a UNC share, a device
    // path or a path relative to some current folder.
    if (target.size() >= 3 && IsAsciiLetter(target[0]) && target[1] == L':' &&
        (target[2] == L'\\' || target[2] == L'/'))
        return ShellTargetKind::LocalPath;
    return ShellTargetKind::Refused;
}

std::wstring ShellWindowTitle(const std::wstring& target)
{
    const std::size_t last = target.rfind(L'\\');
    if (last == std::wstring::npos || last == 0)
        return {};
    const std::size_t before = target.rfind(L'\\', last - 1);
    if (before == std::wstring::npos)
        return {};
    return target.substr(before + 1, last - before - 1);
}

}  // namespace VexaInstaller
