/*
 * Takes Windows paths apart and puts them together purely as text, without asking the file system
 * whether anything exists. Both slash kinds count as separators on input, but GetParentPath
 * returns backslashes only.
 */
#include "domain/path_functions.h"

#include <algorithm>

#include "foundation/guid.h"
#include "foundation/text_case.h"

namespace {

using Common::IsSeparator;

}  // namespace

std::wstring EnterpriseInstaller::AppendPath(const std::wstring& first, const std::wstring& second)
{
    if (!first.empty() && !second.empty() && !IsSeparator(first.back()))
        return first + L'\\' + second;
    return first + second;
}

std::wstring EnterpriseInstaller::GetParentPath(const std::wstring& path)
{
    std::wstring text = path;
    std::replace(text.begin(), text.end(), L'/', L'\\');
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    // Splits at each backslash and keeps empty pieces, so that the join restores a UNC prefix:
    // "\\server\share\a.msi" gives "", "", "server", "share", "a.msi", and without the last piece
    // "\\server\share".
    for (;;) {
        const std::size_t separator = text.find(L'\\', start);
        if (separator == std::wstring::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, separator - start));
        start = separator + 1;
    }
    if (pieces.size() <= 1)
        return std::wstring();
    return JoinWithSeparator(pieces.begin(), pieces.end() - 1, L'\\');
}

std::wstring EnterpriseInstaller::GetFileName(const std::wstring& path)
{
    std::size_t length = path.size();
    // Trailing separators are dropped first, so "C:\dir\sub\\" answers "sub" and a path of
    // separators alone answers an empty name.
    while (length > 0 && IsSeparator(path[length - 1]))
        --length;
    const std::wstring trimmed = path.substr(0, length);
    const std::size_t separator = trimmed.find_last_of(L"/\\");
    return separator == std::wstring::npos ? trimmed : trimmed.substr(separator + 1);
}

std::wstring EnterpriseInstaller::GetFileExtension(const std::wstring& path)
{
    const std::size_t separator = path.find_last_of(L"/\\");
    const std::size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
    const std::size_t dot = path.rfind(L'.');
    // In "dir.old\file" the dot is at 3 and the name starts at 8, so the dot belongs to the
    // folder.
    if (dot == std::wstring::npos || dot < nameStart || dot + 1 == path.size())
        return std::wstring();
    return path.substr(dot + 1);
}

std::wstring EnterpriseInstaller::GuidToWideString(const GUID& guid)
{
    return Common::FromUtf8String(Common::GuidToString(guid));
}
