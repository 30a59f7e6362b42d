// Stand-in only: what a program draws inside a window without a window of
// its own (the buttons, labels, check boxes, links and images of a widget
// library), handed to the window snapshots so that a test looking at the
// program from outside finds them as it finds windows. Nothing is kept
// unless something reads the snapshots: with WINSIM_WINDOW_SNAPSHOTS unset
// and no in-process look (WindowSnapshotText), DrawnItemsWanted is false and
// a drawing library describes nothing.
#pragma once

#include <string>
#include <vector>

#include "winsim/gdi_types.h"
#include "winsim/types.h"

namespace winsim {

struct DrawnItem {
    // What a user would call it: "button", "label", "check box", "radio
    // button", "link", "image".
    std::wstring kind;
    // The drawing library's own name for its class.
    std::wstring className;
    std::wstring text;
    long long id = 0;
    // In the client area of the window that draws it.
    RECT rect{0, 0, 0, 0};
    // Shown inside its window (the window's own state is added to it).
    bool visible = false;
    bool enabled = false;
};

// True while something reads the snapshots; a cheap check.
bool DrawnItemsWanted();

// Replaces what `window` draws (the window's thread, after it painted).
// Nothing when DrawnItemsWanted is false or the window is gone.
void PublishDrawnItems(HWND window, std::vector<DrawnItem> items);

// This process's windows and drawn items now, in the snapshot file's form
// (see platform/user/window_snapshot.cpp). The first call starts keeping
// drawn items and has every window painted again, so what is drawn shows
// once the windows' threads have painted.
std::string WindowSnapshotText();

}  // namespace winsim
