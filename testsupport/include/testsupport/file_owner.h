// The owner of a file as SID text, read through the system's calls, for
// tests that check who owns what they made (the same on both targets).
#pragma once

#include <windows.h>

#include <sddl.h>

#include <string>
#include <vector>

#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include "winsim/file_security.h"
#endif

namespace testsupport {

// "S-1-..." of `sid`, empty when it cannot be converted.
inline std::wstring SidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return L"";
    std::wstring result = text;
    ::LocalFree(text);
    return result;
}

// The owner of the file or folder at `path`, empty when it cannot be read.
inline std::wstring FileOwnerSid(const std::wstring& path)
{
    BYTE descriptor[256];
    DWORD needed = 0;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!::GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, descriptor, sizeof descriptor, &needed) ||
        !::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted))
        return L"";
    return SidText(owner);
}

// The DACL of the file or folder at `path` as SDDL text ("D:P(A;...)..."),
// empty when it cannot be read.
inline std::wstring FileDaclText(const std::wstring& path)
{
#ifdef _WIN32
    DWORD needed = 0;
    ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0)
        return L"";
    std::vector<BYTE> descriptor(needed);
    if (!::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed))
        return L"";
    LPWSTR text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                                DACL_SECURITY_INFORMATION, &text, nullptr))
        return L"";
    std::wstring result = text;
    ::LocalFree(text);
    return result;
#else
    return winsim::ReadFileDacl(path.c_str());
#endif
}

// The DACL text (as FileDaclText gives it) of a folder made private to the
// account `sid` and SYSTEM: "D:P(A;OICI;FA;;;<sid>)(A;OICI;FA;;;SY)", nothing
// inherited, no group, no everyone. Wine keeps no security descriptor of
// files: it shows one made from the file's Unix mode, unprotected and with
// SYSTEM first, which for an owner-only folder names the same two accounts.
inline std::wstring PrivateFolderDaclText(const std::wstring& sid)
{
    if (UnderWine())
        return L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + sid + L")";
    return L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)";
}

// "S-1-..." of the account this process runs as.
inline std::wstring CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return L"";
    BYTE buffer[256];
    DWORD size = sizeof buffer;
    const BOOL read = ::GetTokenInformation(token, TokenUser, buffer, size, &size);
    ::CloseHandle(token);
    return read ? SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : L"";
}

}  // namespace testsupport
