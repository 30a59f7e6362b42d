// Small system services: the WOW64 view of the file system, system
// information, shutting down or restarting the machine, and the DACL helpers
// for folders.
#pragma once

#include <memory>

#include <windows.h>

#include "system/accounts.h"

namespace Windows {

// Switches the WOW64 file-system redirection off for the calling thread for
// the guard's lifetime, so a 32-bit process sees the real system folders.
// Does nothing where the system lacks the switch (32-bit Windows) or refuses
// it (a native process). Must end on the thread that made it.
class Wow64FsRedirectionGuard {
public:
    Wow64FsRedirectionGuard();
    ~Wow64FsRedirectionGuard();
    Wow64FsRedirectionGuard(const Wow64FsRedirectionGuard&) = delete;
    Wow64FsRedirectionGuard& operator=(const Wow64FsRedirectionGuard&) = delete;

private:
    bool disabled_ = false;
    PVOID oldValue_ = nullptr;
};

// True for a 32-bit process on 64-bit Windows; false otherwise and when the
// question cannot be answered.
bool IsWow64Process();

// The system information as the process sees it, or with `native` the
// machine's own (where the system offers it).
void GetSystemInfo(SYSTEM_INFO& info, bool native);

// Shuts the machine down (or restarts it with `reboot`). Without `force` a
// request that the system refuses (for instance because the workstation is
// locked) is not repeated with force: the refusal is returned. Returns
// ERROR_SUCCESS or a Win32 code.
DWORD ShutdownSystem(bool force, bool reboot);
DWORD RebootSystem(bool force);

}  // namespace Windows

namespace FolderPermissions {

// A descriptor whose DACL holds one entry granting `accessMask` to the SID
// (text, decimal or 0x-hex sub-authorities, or "!CurUser"), inherited by
// files and folders. Throws Common::Error 0x2fc0604 with the Win32 cause.
std::unique_ptr<Windows::SecurityDescriptorHolder> CreateNewSecurityDescriptor(LPCWSTR sid, DWORD accessMask);

// Applies the DACL to the folder with the given SECURITY_INFORMATION flags
// (owner, group and SACL untouched). Returns 0; throws Common::Error 0x2fc0605
// with the Win32 cause.
DWORD SetSecurityDescriptor(LPCWSTR folder, SECURITY_INFORMATION flags, PACL dacl);

}  // namespace FolderPermissions
