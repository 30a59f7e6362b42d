// System information and the WOW64 view of a 32-bit process.
#pragma once

#include "winsim/types.h"

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_INTEL_PENTIUM 586
#define PROCESSOR_AMD_X8664 8664

typedef struct _SYSTEM_INFO {
    union {
        DWORD dwOemId;
        struct {
            WORD wProcessorArchitecture;
            WORD wReserved;
        };
    };
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

// The machine as the calling process sees it: a 32-bit process under WOW64
// sees an x86 processor and a 32-bit address space.
void WINAPI GetSystemInfo(LPSYSTEM_INFO systemInfo);
// The machine as it is (x64), whatever the process's bitness.
void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO systemInfo);

// TRUE in *wow64Process for a 32-bit process on 64-bit Windows. Processes of
// the simulated machine share the bitness setting, so any process handle is
// answered alike; a null handle fails with ERROR_INVALID_HANDLE.
BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64Process) WINSIM_NEWER_THAN_OLDEST_WINDOWS(IsWow64Process);

// Switch the calling thread's file-system redirection off and back. Both
// fail with ERROR_INVALID_FUNCTION in a process that does not run under
// WOW64, and with ERROR_INVALID_PARAMETER for a null out pointer. The old
// value is opaque; hand it back to the revert call unchanged.
BOOL WINAPI Wow64DisableWow64FsRedirection(PVOID* oldValue);
BOOL WINAPI Wow64RevertWow64FsRedirection(PVOID oldValue);

namespace winsim {

// Stand-in only: whether the calling thread has the redirection switched off.
bool IsWow64FsRedirectionDisabled();

}  // namespace winsim
