/*
 * Decides whether the system folder's ucrtbase.dll is at least version 10.0.10240.0, using the
 * fixed version information in the file. A missing file has its own error code, which the check
 * turns into false; other failures to find the folder or read the version reach the caller as
 * exceptions.
 */
#include "logic/vc_runtime.h"

#include <windows.h>
#include <winver.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

#include "domain/path_functions.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/error_codes.h"

namespace {

// The first version of the universal C run time that the Visual C++ run
// time works with.
const Common::Version kUniversalCrtMinimum(10, 0, 10240, 0);

Common::Error VersionError(const std::wstring& path)
{
    return Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::FileVersionUnavailable,
                         Common::Format(Common::GetMessageText(Msg::kFileVersionUnavailable), {path}));
}

Common::Error VersionError(const std::wstring& path, DWORD windowsError)
{
    Common::Error error = VersionError(path);
    error.AddWindowsError(static_cast<int32_t>(windowsError));
    return error;
}

}  // namespace

std::wstring VexaInstaller::GetSystemDir()
{
    wchar_t path[MAX_PATH] = {};
    const HRESULT hr = ::SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, path);
    if (FAILED(hr)) {
        Common::Error error(COMMON_LOCATION, ErrorCode::SystemFolderUnavailable,
                            Common::GetMessageText(Msg::kSystemFolderUnavailable));
        error.AddHResult(hr);
        throw error;
    }
    return path;
}

Common::Version VexaInstaller::GetFileVersion(const std::wstring& path)
{
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) {
        // Read at once, before building the message can overwrite the thread's last error.
        const DWORD cause = ::GetLastError();
        // A missing folder gives a different Windows error and so falls through to the general
        // version error.
        if (cause == ERROR_FILE_NOT_FOUND)
            throw Common::Error(COMMON_LOCATION, ErrorCode::FileNotFound,
                                Common::Format(Common::GetMessageText(Msg::kVersionFileNotFound), {path}));
        throw VersionError(path, cause);
    }
    // DWORDs keep the fixed information inside the block aligned.
    std::vector<DWORD> block(size / sizeof(DWORD) + 1);
    if (!::GetFileVersionInfoW(path.c_str(), handle, size, block.data()))
        throw VersionError(path, ::GetLastError());
    LPVOID value = nullptr;
    UINT length = 0;
    // The path "\" selects the root block, which is the VS_FIXEDFILEINFO.
    if (!::VerQueryValueW(block.data(), L"\\", &value, &length))
        throw VersionError(path, ::GetLastError());
    // The query itself succeeded here, so there is no Windows error to attach.
    if (value == nullptr || length != sizeof(VS_FIXEDFILEINFO))
        throw VersionError(path);
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, value, sizeof info);
    // Each DWORD packs two fields, the higher one first: 10.0.10240.0 is stored as 0x000A0000 and
    // 0x28000000.
    return Common::Version(HIWORD(info.dwFileVersionMS), LOWORD(info.dwFileVersionMS), HIWORD(info.dwFileVersionLS),
                           LOWORD(info.dwFileVersionLS));
}

bool VexaInstaller::IsUniversalCrtInstalled()
{
    const std::wstring path = EnterpriseInstaller::AppendPath(GetSystemDir(), L"ucrtbase.dll");
    try {
        return GetFileVersion(path).Compare(kUniversalCrtMinimum) >= 0;
    } catch (const Common::Error& error) {
        if (error.GetCode() == ErrorCode::FileNotFound)
            return false;
        // An unreadable file is not the same as an absent one, so the caller gets the reason.
        throw;
    }
}
