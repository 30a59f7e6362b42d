// Common controls: the progress bar's messages.
#pragma once

#include "winsim/window.h"

// lParam: the low word the minimum, the high word the maximum.
#define PBM_SETRANGE (WM_USER + 1)
// wParam: the new position.
#define PBM_SETPOS (WM_USER + 2)

// --- start-up of the common controls ---
typedef struct tagINITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_HOTKEY_CLASS 0x00000040
#define ICC_ANIMATE_CLASS 0x00000080
#define ICC_WIN95_CLASSES 0x000000FF
#define ICC_DATE_CLASSES 0x00000100
#define ICC_USEREX_CLASSES 0x00000200
#define ICC_COOL_CLASSES 0x00000400
#define ICC_INTERNET_CLASSES 0x00000800
#define ICC_PAGESCROLLER_CLASS 0x00001000
#define ICC_NATIVEFNTCTL_CLASS 0x00002000
#define ICC_STANDARD_CLASSES 0x00004000
#define ICC_LINK_CLASS 0x00008000

// Registers the control classes of the mask. FALSE for a null record, a
// record whose size is not its own, or a mask with bits beyond the classes.
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls);

namespace winsim {
// Stand-in only: the union of the class masks registered so far.
DWORD RegisteredCommonControlClasses();
}  // namespace winsim
