// What controls need of their windows beside messages and painting:
// subclassing, window regions, redrawing on demand, the scroll bar's width
// and the cursor that follows the mouse.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "gdi/surface_dc.h"
#include "user/window_system.h"

namespace {

using winsim::user::GetState;
using winsim::user::State;
using winsim::user::Window;

// Right and bottom are exclusive, so neighbouring rectangles never share a point and an empty
// rectangle holds none.
bool Inside(const RECT& rect, POINT point)
{
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// The region's rectangle, or none (a handle deleted behind the window's
// back counts as an empty shape).
bool RegionRect(HRGN region, RECT& rect)
{
    // False means no shape at all, so the whole window counts, and rect stays unwritten. True with
    // an empty rectangle is the opposite: nothing of the window counts.
    if (region == nullptr)
        return false;
    if (!winsim::GetRegionRect(region, rect))
        rect = RECT{0, 0, 0, 0};
    return true;
}

// The cursor on show; one for the process, as the stand-in has one pointer.
struct CursorState {
    std::mutex lock;
    HCURSOR current = nullptr;
};

CursorState& Cursor()
{
    // Never deleted, so cursor calls made while static objects are being destroyed still find it.
    static CursorState* state = new CursorState;
    return *state;
}

}  // namespace

// Takes no lock itself. SetWindowRgn swaps and deletes regions, so the caller must hold the
// state's lock while this reads one.
bool winsim::user::HitsWindowLocked(const Window& window, POINT point)
{
    if (!Inside(window.rect, point))
        return false;
    RECT shape;
    if (!RegionRect(window.region, shape))
        return true;
    // The region counts from the window's corner: for a window at (100, 100), the point (105, 110)
    // is tested as (5, 10).
    return Inside(shape, POINT{point.x - window.rect.left, point.y - window.rect.top});
}

// Cuts the client rectangle to the region's: client 0,0,200,100 with shape 50,20,300,80 gives
// 50,20,200,80.
RECT winsim::user::RegionBoundsLocked(const Window& window, const RECT& client)
{
    RECT shape;
    if (!RegionRect(window.region, shape))
        return client;
    RECT out{std::max(client.left, shape.left), std::max(client.top, shape.top), std::min(client.right, shape.right),
             std::min(client.bottom, shape.bottom)};
    // Rectangles that do not meet give crossed edges; callers get a plain empty one instead.
    if (out.right <= out.left || out.bottom <= out.top)
        out = RECT{0, 0, 0, 0};
    return out;
}

// The window owns its region. Setting the field to null makes a second call harmless.
void winsim::user::FreeRegionLocked(Window& window)
{
    if (window.region != nullptr)
        ::DeleteObject(window.region);
    window.region = nullptr;
}

// Unaware programs get the fixed 96 DPI width. Otherwise it scales with rounding: at 120 DPI 17 *
// 120 / 96 = 21.25 gives 21, and at 144 DPI 25.5 gives 26.
int winsim::user::VerticalScrollBarWidth()
{
    constexpr int kAt96Dpi = 17;
    bool aware = false;
    {
        // The lock covers just this read and is released before the GDI calls below.
        State& state = GetState();
        std::lock_guard lock(state.lock);
        aware = state.dpiAware;
    }
    if (!aware)
        return kAt96Dpi;
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    return ::MulDiv(kAt96Dpi, dpi > 0 ? dpi : 96, 96);
}

// Sends WM_SETCURSOR for a mouse message, naming the window itself and HTCLIENT, the two things
// DefaultSetCursor checks before it sets a class cursor. A window holding the capture keeps the
// cursor it chose.
void winsim::user::AfterMouseInputTaken(const MSG& message)
{
    if (message.hwnd == nullptr || message.message == WM_MOUSEWHEEL || ::GetCapture() != nullptr)
        return;
    ::SendMessageW(message.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(message.hwnd),
                   MAKELPARAM(HTCLIENT, message.message));
}

LRESULT winsim::user::DefaultSetCursor(HWND window, WPARAM wParam, LPARAM lParam)
{
    HWND parent = nullptr;
    HCURSOR classCursor = nullptr;
    {
        // Parent and cursor are copied out under the lock, which must be released before
        // SendMessageW: that runs window procedures, and they may need the same lock.
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = FindWindowLocked(state, window);
        if (found == nullptr)
            return FALSE;
        parent = found->parent;
        classCursor = found->windowClass->info.hCursor;
    }
    // The parent is asked first, with wParam still naming the original window. A nonzero answer
    // means it has set the cursor, and the child's class cursor is not used.
    if (parent != nullptr && ::SendMessageW(parent, WM_SETCURSOR, wParam, lParam) != FALSE)
        return TRUE;
    // Asked on behalf of a child, a window leaves the child its own cursor.
    if (reinterpret_cast<HWND>(wParam) != window || LOWORD(lParam) != HTCLIENT || classCursor == nullptr)
        return FALSE;
    ::SetCursor(classCursor);
    return TRUE;
}

LRESULT WINAPI CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

// On success the window takes over the region and the caller must not delete it; on failure it
// stays the caller's. A null region gives the window its full rectangle back.
int WINAPI SetWindowRgn(HWND window, HRGN region, BOOL redraw)
{
    RECT shape;
    // Checked before anything changes, so a bad handle leaves the old region in place.
    if (region != nullptr && !winsim::GetRegionRect(region, shape)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    HRGN previous = nullptr;
    HWND parent = nullptr;
    RECT place{};
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr) {
            ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        previous = found->region;
        found->region = region;
        parent = found->parent;
        place = found->rect;
    }
    // Setting the same handle again must not delete it, as the window still uses it.
    if (previous != nullptr && previous != region)
        ::DeleteObject(previous);
    if (redraw) {
        // What the old shape covered of the parent shows again.
        if (parent != nullptr)
            winsim::user::InvalidateWindow(parent, &place, true);
        winsim::user::InvalidateWindow(window, nullptr, true);
    }
    return 1;
}

// Copies the shape into the caller's region, so the window's own handle is never given out. A
// window without a region answers RGN_ERROR, like an unknown one.
int WINAPI GetWindowRgn(HWND window, HRGN region)
{
    RECT shape{};
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr || !RegionRect(found->region, shape))
            return RGN_ERROR;
    }
    if (!winsim::SetRegionRect(region, shape))
        return RGN_ERROR;
    return shape.right > shape.left ? SIMPLEREGION : NULLREGION;
}

// Null is stored like any other cursor. The swap happens under one lock, so each caller gets the
// very cursor it replaced.
HCURSOR WINAPI SetCursor(HCURSOR cursor)
{
    CursorState& state = Cursor();
    std::lock_guard lock(state.lock);
    return std::exchange(state.current, cursor);
}

HCURSOR WINAPI GetCursor()
{
    CursorState& state = Cursor();
    std::lock_guard lock(state.lock);
    return state.current;
}

// A rectangle takes precedence over a region, and with neither the whole window is meant. If both
// flags are given, RDW_INVALIDATE wins over RDW_VALIDATE.
BOOL WINAPI RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags)
{
    if (!::IsWindow(window)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT area{};
    const RECT* part = rect;
    // A region is reduced to its bounding box, so an L-shaped one also redraws its empty corner.
    if (part == nullptr && region != nullptr) {
        if (::GetRgnBox(region, &area) == RGN_ERROR)
            return FALSE;
        part = &area;
    }
    if ((flags & RDW_INVALIDATE) != 0)
        winsim::user::InvalidateWindow(window, part, (flags & RDW_ERASE) != 0);
    else if ((flags & RDW_VALIDATE) != 0)
        ::ValidateRect(window, part);
    // Comes last, so that the area just invalidated is painted before the call returns.
    if ((flags & RDW_UPDATENOW) != 0)
        ::UpdateWindow(window);
    return TRUE;
}
