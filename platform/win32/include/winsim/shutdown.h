// Shutting down and restarting the machine. The stand-in never touches the
// host: each request is recorded in the machine root.
#pragma once

#include <string>
#include <vector>

#include "winsim/types.h"

#ifndef NTAPI
#define NTAPI
#endif

#ifndef ERROR_MACHINE_LOCKED
#define ERROR_MACHINE_LOCKED 1190L
#endif
#ifndef ERROR_GEN_FAILURE
#define ERROR_GEN_FAILURE 31L
#endif
#ifndef ERROR_PRIVILEGE_NOT_HELD
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#endif
#ifndef ERROR_BAD_NETPATH
#define ERROR_BAD_NETPATH 53L
#endif

// Only this machine (a null or empty name, or its own computer name) can be
// asked; another name fails with ERROR_BAD_NETPATH. The caller's token must
// have SeShutdownPrivilege enabled (held is not enough), else
// ERROR_PRIVILEGE_NOT_HELD. While the workstation is locked a request without
// force fails with ERROR_MACHINE_LOCKED.
BOOL WINAPI InitiateSystemShutdownW(LPWSTR machineName, LPWSTR message, DWORD timeout, BOOL forceAppsClosed,
                                    BOOL rebootAfterShutdown);

// ntdll's native call, found at run time: 0 no power-off, 1 restart, 2 power
// off. Without SeShutdownPrivilege enabled: STATUS_PRIVILEGE_NOT_HELD.
typedef enum _SHUTDOWN_ACTION { ShutdownNoReboot, ShutdownReboot, ShutdownPowerOff } SHUTDOWN_ACTION;
NTSTATUS NTAPI NtShutdownSystem(SHUTDOWN_ACTION action);

namespace winsim {

// Stand-in only: one recorded request.
struct ShutdownRequest {
    std::string call;  // "InitiateSystemShutdownW" or "NtShutdownSystem"
    bool reboot = false;
    bool force = false;
    bool powerOff = false;  // NtShutdownSystem with ShutdownPowerOff
    DWORD timeout = 0;
    std::wstring message;
};

// The requests recorded on this machine, oldest first.
std::vector<ShutdownRequest> ReadShutdownRequests();

// Locks or unlocks the workstation of the simulated machine (shared by all
// its processes).
void SetWorkstationLocked(bool locked);

}  // namespace winsim
