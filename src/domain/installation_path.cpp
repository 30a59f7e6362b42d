#include "domain/installation_path.h"

#include <cwctype>
#include <vector>

#include <windows.h>

#include "files/file_object.h"
#include "files/winnt_dir.h"

namespace {

// Characters that the shell classes as invalid in a path, and its wildcards.
bool IsRefusedCharacter(wchar_t c)
{
    return c < 0x20 || c == L'"' || c == L'<' || c == L'>' || c == L'|' || c == L'*' || c == L'?';
}

bool IsDirectory(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The full path that Windows makes of `path`: relative parts resolved, "."
// and ".." removed, separators made '\'. Empty when there is none.
std::wstring FullPath(const std::wstring& path)
{
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0 || length >= buffer.size())
        return std::wstring();
    return std::wstring(buffer.data(), length);
}

}  // namespace

bool EnterpriseInstaller::IsValidInstallationPath(const std::wstring& path)
{
    if (path.empty() || path.size() >= MAX_PATH)
        return false;
    for (const wchar_t c : path) {
        if (IsRefusedCharacter(c))
            return false;
    }
    // Only a path that is already its own full form is taken as typed.
    if (FullPath(path) != path)
        return false;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    if (path.size() < 2 || path[1] != L':' || !std::iswalpha(path[0]))
        return false;
    const std::wstring root = path.substr(0, 2) + L"\\";
    if (::GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR || !IsDirectory(root))
        return false;
    file_ptr<winnt_dir> current(open_current_dir());
    if (!current)
        return false;
    file_ptr<i_dir> opened(current->OpenDir(path.c_str()));
    return opened != nullptr && !opened->GetError();
}
