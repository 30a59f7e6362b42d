/*
 * Passes the top-level windows of the shared state to a caller's callback, and brings a single
 * window to the foreground, restoring it first if asked.
 */
#include "winsim/window_list.h"

#include <windows.h>

#include <vector>

#include "user/window_system.h"

BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM parameter)
{
    if (callback == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A copy lets the callback run without the lock; windows destroyed meanwhile are skipped by
    // the IsWindow check below.
    std::vector<HWND> windows;
    {
        winsim::user::State& state = winsim::user::GetState();
        std::lock_guard lock(state.lock);
        windows = state.topLevel;
    }
    for (HWND window : windows) {
        if (!::IsWindow(window))
            continue;
        if (!callback(window, parameter))
            return FALSE;  // the callback sets the last error it wants seen
    }
    return TRUE;
}

VOID WINAPI SwitchToThisWindow(HWND window, BOOL altTab)
{
    if (!::IsWindow(window))
        return;
    if (altTab && ::IsIconic(window))
        ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(window);
}
