// The list of top-level windows and the switch to one of them. The windows
// are this process's own (the stand-in has one window system per process).
#pragma once

#include "winsim/types.h"
#include "winsim/window.h"

typedef BOOL(CALLBACK* WNDENUMPROC)(HWND window, LPARAM parameter);

// Calls `callback` for each top-level window (message-only windows are
// none), in z-order, the first on top, until it answers FALSE. The list is
// taken before the first call: windows made during the walk are not
// visited, destroyed ones are skipped. FALSE when the callback ended the
// walk, or without a callback (ERROR_INVALID_PARAMETER).
BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM parameter);

// Brings the window to the foreground; with `altTab` a minimised window is
// restored first.
VOID WINAPI SwitchToThisWindow(HWND window, BOOL altTab);
