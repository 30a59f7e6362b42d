// MsiGetFileVersionW. The machine's files carry no version resources, so
// the stand-in answers from facts of the machine: the Windows Installer's own
// msi.dll in the system folder (SetWindowsInstallerVersion) and the files a
// test gave a version (SetFileVersion). Another file that exists has no
// version resource; a missing one is not found.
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
// Lines "<Windows path in lower case>\t<version>".
constexpr const char* kFileVersionsFile = "msi/file-versions.txt";
// A current Windows Installer, as a machine has it unless a test says otherwise.
constexpr const wchar_t* kDefaultVersion = L"5.0.19041.1";
// The language identifier of US English, reported for any file that has a version.
constexpr const wchar_t* kLanguage = L"1033";

std::wstring Lower(std::wstring text)
{
    return winsim::Lower(text);
}

bool IsInstallerLibrary(const std::wstring& path)
{
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    // On success the length excludes the terminator. A value of MAX_PATH or more means that the
    // buffer was too small and holds no usable path.
    if (length == 0 || length >= MAX_PATH)
        return false;
    // Only the letter case is evened out: the path has to be spelled in full, without a relative
    // part.
    return Lower(path) == Lower(std::wstring(system, length) + L"\\msi.dll");
}

std::wstring InstallerVersion()
{
    std::ifstream in(winsim::MachinePath(kVersionFile), std::ios::binary);
    if (!in)
        return kDefaultVersion;
    std::stringstream content;
    content << in.rdbuf();
    // The whole content is the version, with nothing trimmed, so a line break in the file would
    // become part of it.
    return winsim::Utf8ToWide(content.str());
}

std::wstring FileVersion(const std::wstring& path)
{
    std::ifstream in(winsim::MachinePath(kFileVersionsFile), std::ios::binary);
    const std::string key = winsim::WideToUtf8(Lower(path));
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos && line.compare(0, tab, key) == 0 && tab == key.size())
            return winsim::Utf8ToWide(line.substr(tab + 1));
    }
    return {};
}

}  // namespace

void winsim::SetFileVersion(const std::wstring& path, const std::wstring& version)
{
    std::string content;
    {
        // The inner block closes the stream before the file is replaced.
        std::ifstream in(winsim::MachinePath(kFileVersionsFile), std::ios::binary);
        // The tab belongs to the key, so c:\a.dll does not also drop the line of c:\a.dll.bak.
        // Leaving out the old line keeps one entry per path.
        const std::string key = winsim::WideToUtf8(Lower(path)) + "\t";
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key, 0) != 0)
                content += line + "\n";
    }
    content += winsim::WideToUtf8(Lower(path)) + "\t" + winsim::WideToUtf8(version) + "\n";
    ::mkdir(winsim::MachinePath("msi").c_str(), 0777);
    if (!winsim::ReplaceMachineFile(kFileVersionsFile, content))
        throw std::runtime_error("cannot write the file versions of the machine");
}

void winsim::SetWindowsInstallerVersion(const std::wstring& version)
{
    ::mkdir(winsim::MachinePath("msi").c_str(), 0777);
    if (!winsim::ReplaceMachineFile(kVersionFile, winsim::WideToUtf8(version)))
        throw std::runtime_error("cannot write the Windows Installer version of the machine");
}

UINT WINAPI MsiGetFileVersionW(LPCWSTR path, LPWSTR versionBuf, LPDWORD versionSize, LPWSTR langBuf, LPDWORD langSize)
{
    // A buffer needs its size. A size without a buffer is allowed and asks for the length.
    if (path == nullptr || (versionBuf != nullptr && versionSize == nullptr) ||
        (langBuf != nullptr && langSize == nullptr))
        return ERROR_INVALID_PARAMETER;
    // The installer's own library is answered for even if no such file exists on the host; other
    // paths must exist.
    if (!IsInstallerLibrary(path)) {
        std::string host;
        struct stat info {};
        if (!winsim::ToHostPath(path, host) || ::stat(host.c_str(), &info) != 0)
            return ERROR_FILE_NOT_FOUND;
    }
    try {
        const std::wstring version = IsInstallerLibrary(path) ? InstallerVersion() : FileVersion(path);
        // The file exists but has no version entry, which differs from a file that is not found.
        if (version.empty())
            return ERROR_FILE_INVALID;
        UINT status = ERROR_SUCCESS;
        if (versionSize != nullptr)
            status = winsim::msi::CopyOut(version, versionBuf, versionSize);
        // The language is copied even when the version did not fit, so one call reports both
        // needed sizes. Either shortage gives ERROR_MORE_DATA.
        if (langSize != nullptr && winsim::msi::CopyOut(kLanguage, langBuf, langSize) == ERROR_MORE_DATA)
            status = ERROR_MORE_DATA;
        return status;
    } catch (...) {
        // No C++ exception may leave a Windows API function, so a failure such as lack of memory
        // becomes an error code.
        return ERROR_BAD_CONFIGURATION;
    }
}
