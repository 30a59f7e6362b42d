/*
 * Checks requests for common control classes, honours a configured startup fault, and gathers the
 * accepted flags for later queries.
 */
#include "commctrl.h"

#include <atomic>
#include <string>

#include "winsim/startup_control.h"

namespace {

// A request with a bit above the low sixteen, such as 0x10000, is refused whole.
constexpr DWORD kKnownClasses = 0xFFFF;
std::atomic<DWORD> g_registered{0};

}  // namespace

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls)
{
    if (controls == nullptr || controls->dwSize != sizeof(INITCOMMONCONTROLSEX) ||
        (controls->dwICC & ~kKnownClasses) != 0)
        return FALSE;
    std::string fault;
    if (winsim::GetStartupFault(winsim::StartupFault::CommonControlsFail, fault))
        return FALSE;
    g_registered |= controls->dwICC;
    return TRUE;
}

DWORD winsim::RegisteredCommonControlClasses()
{
    return g_registered.load();
}
