// Stand-in only: the scroll bar information that GetScrollInfo reads, for
// the controls that keep it.
#pragma once

#include <windows.h>

#include "winsim/controls.h"

namespace winsim::user {

// Drops what was kept for the window (at its destruction).
void ForgetScrollInfo(HWND window);

}  // namespace winsim::user
