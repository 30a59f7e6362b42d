// Later additions to user32's window layer: the click-through style of
// layered windows, the active window and the message box with a language.
//
// <windows.h> does not include this header (yet): adding to a header that it
// includes rebuilds every object of the project. Include it beside
// <windows.h> under `#ifndef _WIN32`; the real <windows.h> has all of it.
#pragma once

#include "winsim/types.h"
#include "winsim/window.h"

// A layered top-level window with this style is looked through by the mouse
// and by WindowFromPoint (a drop shadow lying over the window it shades).
#ifndef WS_EX_TRANSPARENT
#define WS_EX_TRANSPARENT 0x00000020L
#endif

// The foreground window when it belongs to the calling thread; null otherwise.
HWND WINAPI GetActiveWindow();

// As MessageBoxA (winsim/user.h), from any thread, recorded as
// "MessageBoxExW"; the caption defaults to "Error". The language picks the
// buttons' texts on Windows and changes nothing here.
int WINAPI MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD languageId);
