// MsiGetFileVersionW. The machine's files carry no version resources, so
// the stand-in answers for the one file whose version callers ask: the
// Windows Installer's own msi.dll in the system folder, whose version is a
// fact of the machine (SetWindowsInstallerVersion). Another file that exists
// has no version resource; a missing one is not found.
#include <sys/stat.h>

#include <cwctype>
#include <fstream>
#include <sstream>

#include <msi.h>

#include "msi/msi_handles.h"
#include "win32/file_paths.h"
#include "win32/text.h"
#include "winsim/file_names.h"
#include "winsim/machine.h"
#include "winsim/msi_control.h"
#include "win32/text_case.h"

namespace {

constexpr const char* kVersionFile = "msi/installer-version.txt";
// A current Windows Installer, as a machine has it unless a test says otherwise.
constexpr const wchar_t* kDefaultVersion = L"5.0.19041.1";
constexpr const wchar_t* kLanguage = L"1033";

std::wstring Lower(std::wstring text)
{
    return winsim::Lower(text);
}

bool IsInstallerLibrary(const std::wstring& path)
{
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    return Lower(path) == Lower(std::wstring(system, length) + L"\\msi.dll");
}

std::wstring InstallerVersion()
{
    std::ifstream in(winsim::MachinePath(kVersionFile), std::ios::binary);
    if (!in)
        return kDefaultVersion;
    std::stringstream content;
    content << in.rdbuf();
    return winsim::Utf8ToWide(content.str());
}

}  // namespace

void winsim::SetWindowsInstallerVersion(const std::wstring& version)
{
    ::mkdir(winsim::MachinePath("msi").c_str(), 0777);
    if (!winsim::ReplaceMachineFile(kVersionFile, winsim::WideToUtf8(version)))
        throw std::runtime_error("cannot write the Windows Installer version of the machine");
}

UINT WINAPI MsiGetFileVersionW(LPCWSTR path, LPWSTR versionBuf, LPDWORD versionSize, LPWSTR langBuf, LPDWORD langSize)
{
    if (path == nullptr || (versionBuf != nullptr && versionSize == nullptr) ||
        (langBuf != nullptr && langSize == nullptr))
        return ERROR_INVALID_PARAMETER;
    if (!IsInstallerLibrary(path)) {
        std::string host;
        struct stat info {};
        if (!winsim::ToHostPath(path, host) || ::stat(host.c_str(), &info) != 0)
            return ERROR_FILE_NOT_FOUND;
        return ERROR_FILE_INVALID;
    }
    try {
        UINT status = ERROR_SUCCESS;
        if (versionSize != nullptr)
            status = winsim::msi::CopyOut(InstallerVersion(), versionBuf, versionSize);
        if (langSize != nullptr && winsim::msi::CopyOut(kLanguage, langBuf, langSize) == ERROR_MORE_DATA)
            status = ERROR_MORE_DATA;
        return status;
    } catch (...) {
        return ERROR_BAD_CONFIGURATION;
    }
}
