// Common controls: the progress bar's messages.
#pragma once

#include "winsim/window.h"

// lParam: the low word the minimum, the high word the maximum.
#define PBM_SETRANGE (WM_USER + 1)
// wParam: the new position.
#define PBM_SETPOS (WM_USER + 2)
