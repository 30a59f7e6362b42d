// The owner of a file as SID text, read through the system's calls, for
// tests that check who owns what they made (the same on both targets).
#pragma once

#include <windows.h>

#include <sddl.h>

#include <string>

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

}  // namespace testsupport
