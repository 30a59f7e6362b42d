// System information and the WOW64 view: the machine is 64-bit Windows; the
// process is a 32-bit one under WOW64 unless the profile says otherwise.
#include <windows.h>

#include <unistd.h>

#include <cstring>

#include "winsim/machine_registry.h"
#include "winsim/system_info.h"

namespace {

// The redirection belongs to the thread, as on Windows.
thread_local bool t_redirectionDisabled = false;

// Opaque old values handed out by the disable call.
PVOID const kWasEnabled = reinterpret_cast<PVOID>(static_cast<uintptr_t>(0x1000));
PVOID const kWasDisabled = reinterpret_cast<PVOID>(static_cast<uintptr_t>(0x1001));

// Zeroes the structure first, so the fields not assigned below read as 0. `native` matters only to
// a WOW64 process: GetSystemInfo passes false and gets the x86 view, GetNativeSystemInfo passes
// true and gets the 64-bit machine.
void Fill(LPSYSTEM_INFO info, bool native)
{
    std::memset(info, 0, sizeof(*info));
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which counts as one processor. The cap at 32 keeps the count
    // in step with the mask below: 64 online processors are reported as 32.
    const DWORD count = processors > 0 ? static_cast<DWORD>(processors > 32 ? 32 : processors) : 1;
    const bool x86 = winsim::WindowsIs32Bit() || (!native && winsim::ProcessIsWow64());
    info->wProcessorArchitecture = x86 ? PROCESSOR_ARCHITECTURE_INTEL : PROCESSOR_ARCHITECTURE_AMD64;
    info->dwPageSize = 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
    info->lpMaximumApplicationAddress =
        reinterpret_cast<LPVOID>(static_cast<uintptr_t>(x86 ? 0x7FFEFFFFull : 0x7FFFFFFEFFFFull));
    // One bit per processor, so a count of 4 gives (1 << 4) - 1 = 0xF. 32 is handled apart because
    // shifting a 32-bit DWORD_PTR by 32 is undefined.
    info->dwActiveProcessorMask = count >= 32 ? 0xFFFFFFFFu : ((DWORD_PTR{1} << count) - 1);
    info->dwNumberOfProcessors = count;
    info->dwProcessorType = x86 ? PROCESSOR_INTEL_PENTIUM : PROCESSOR_AMD_X8664;
    info->dwAllocationGranularity = 65536;
    info->wProcessorLevel = 6;
}

}  // namespace

void WINAPI GetSystemInfo(LPSYSTEM_INFO systemInfo)
{
    if (systemInfo != nullptr)
        Fill(systemInfo, false);
}

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO systemInfo)
{
    if (systemInfo != nullptr)
        Fill(systemInfo, true);
}

BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64Process)
{
    // The current process's pseudo-handle is -1, so only null is refused.
    if (process == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (wow64Process == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *wow64Process = winsim::ProcessIsWow64() ? TRUE : FALSE;
    return TRUE;
}

BOOL WINAPI Wow64DisableWow64FsRedirection(PVOID* oldValue)
{
    if (!winsim::ProcessIsWow64()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (oldValue == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *oldValue = t_redirectionDisabled ? kWasDisabled : kWasEnabled;
    // A nested disable gets kWasDisabled, so reverting in reverse order turns the redirection back
    // on only at the outermost call.
    t_redirectionDisabled = true;
    return TRUE;
}

BOOL WINAPI Wow64RevertWow64FsRedirection(PVOID oldValue)
{
    if (!winsim::ProcessIsWow64()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // Only the two values handed out by the disable call are accepted; anything else fails and
    // leaves the thread's state as it was.
    if (oldValue != kWasEnabled && oldValue != kWasDisabled) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_redirectionDisabled = oldValue == kWasDisabled;
    return TRUE;
}

// Answers for the calling thread only; a new thread starts with the redirection on, whatever its
// creator had set.
bool winsim::IsWow64FsRedirectionDisabled()
{
    return t_redirectionDisabled;
}
