// Painting, headless: update rectangles, WM_PAINT, the DCs of windows over
// their top-level window's picture, PrintWindow and layered windows.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <cairo.h>

#include "gdi/surface_dc.h"
#include "user/window_system.h"
#include "winsim/screen_picture.h"

namespace {

using winsim::user::GetState;
using winsim::user::State;
using winsim::user::Window;

// A zero or negative width or height counts as empty, so an inverted rectangle is empty too;
// Intersect relies on this.
bool Empty(const RECT& rect)
{
    return rect.right <= rect.left || rect.bottom <= rect.top;
}

// Rectangles that don't meet give an inverted result, which is turned into zeros: {0,0,10,10} and
// {20,0,30,10} make {20,0,10,10}, returned as {0,0,0,0}.
RECT Intersect(const RECT& a, const RECT& b)
{
    RECT out{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
    return Empty(out) ? RECT{0, 0, 0, 0} : out;
}

// Gives the box around both. An empty side is skipped, since its zeros would stretch the box to
// the origin: {0,0,0,0} with {50,50,60,60} must stay {50,50,60,60}, not become {0,0,60,60}.
RECT Union(const RECT& a, const RECT& b)
{
    if (Empty(a))
        return b;
    if (Empty(b))
        return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

RECT Offset(RECT rect, LONG x, LONG y)
{
    return RECT{rect.left + x, rect.top + y, rect.right + x, rect.bottom + y};
}

// The client area is the whole window rectangle moved to 0,0: no frame or caption is subtracted.
// Code that places children or clips drawing counts on this.
RECT ClientOf(const Window& window)
{
    return RECT{0, 0, window.rect.right - window.rect.left, window.rect.bottom - window.rect.top};
}

// Climbs the parents by recursion, so one hidden ancestor hides the window. A parent handle that
// no longer resolves counts as hidden as well.
bool VisibleLocked(State& state, const Window& window)
{
    if ((window.style & WS_VISIBLE) == 0)
        return false;
    auto parent = winsim::user::FindWindowLocked(state, window.parent);
    return window.parent == nullptr || (parent != nullptr && VisibleLocked(state, *parent));
}

// Called under the lock with `rect` in the window's own client coordinates. The window's own
// WS_VISIBLE is not tested, so a hidden window still collects an update rectangle, which
// WindowToPaintLocked passes over until it is shown.
void InvalidateLocked(State& state, Window& window, const RECT& rect, bool erase)
{
    const RECT area = Intersect(rect, ClientOf(window));
    if (Empty(area))
        return;
    // There is one update rectangle per window, so two small areas far apart become the box around
    // both, and everything between them is repainted.
    window.invalid = Union(window.invalid, area);
    // Once one invalidation asks for erasing, the flag stays set through later ones that don't,
    // until the update is taken or validated.
    window.erase = window.erase || erase;
    // Both steps are needed: the bit satisfies a message wait that asks for QS_PAINT, and the wake
    // makes a thread already blocked look at its queue again.
    window.queue->changed |= QS_PAINT;
    winsim::user::Wake(*window.queue);
    for (HWND handle : window.children) {
        auto child = winsim::user::FindWindowLocked(state, handle);
        if (child == nullptr || (child->style & WS_VISIBLE) == 0)
            continue;
        // A child's rectangle is relative to its parent's client area, so the area is shifted into
        // the child's coordinates and clipped there by the recursive call. Area {10,10,60,60} over
        // a child at {40,40,100,100} becomes {-30,-30,20,20}, then {0,0,20,20}. A child outside
        // the area ends that branch.
        InvalidateLocked(state, *child, Offset(area, -child->rect.left, -child->rect.top), erase);
    }
}

// Under the lock: the window's top-level window, with its picture made (or
// made again at the window's present size).
std::shared_ptr<Window> TopLevelWithSurfaceLocked(State& state, const std::shared_ptr<Window>& window)
{
    std::shared_ptr<Window> top = window;
    // The walk ends with null when a parent handle no longer resolves, and callers must then do
    // without a picture.
    while (top != nullptr && top->parent != nullptr)
        top = winsim::user::FindWindowLocked(state, top->parent);
    if (top == nullptr)
        return nullptr;
    // A window of no width or height still gets a picture of at least one pixel each way.
    const int width = std::max<LONG>(top->rect.right - top->rect.left, 1);
    const int height = std::max<LONG>(top->rect.bottom - top->rect.top, 1);
    auto* surface = static_cast<cairo_surface_t*>(top->surface);
    // Only a change of size replaces the picture. The new one starts fully transparent and the old
    // pixels are not copied over.
    if (surface != nullptr && (cairo_image_surface_get_width(surface) != width ||
                               cairo_image_surface_get_height(surface) != height)) {
        cairo_surface_destroy(surface);
        surface = nullptr;
    }
    if (surface == nullptr)
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    top->surface = surface;
    return top;
}

// Under the lock: where the window's client area lies in its top-level
// window's picture, and the part of it that its ancestors leave visible.
void PlaceLocked(State& state, const Window& window, POINT& origin, RECT& visible)
{
    // The origin sums the offsets from the window up to, but not including, its top-level window,
    // whose own rectangle is a screen position. A window at 10,20 in a parent at 5,5 of the
    // top-level window gets origin 15,25.
    origin = POINT{0, 0};
    visible = winsim::user::RegionBoundsLocked(window, ClientOf(window));
    const Window* current = &window;
    while (current->parent != nullptr) {
        origin.x += current->rect.left;
        origin.y += current->rect.top;
        auto parent = winsim::user::FindWindowLocked(state, current->parent);
        if (parent == nullptr)
            break;
        visible = Intersect(Offset(visible, current->rect.left, current->rect.top),
                            winsim::user::RegionBoundsLocked(*parent, ClientOf(*parent)));
        visible = Offset(visible, -current->rect.left, -current->rect.top);
        // The raw pointer outlives the local shared_ptr, but the entry in state.windows keeps the
        // parent alive while the caller holds the lock.
        current = parent.get();
    }
    // `visible` is in the window's client coordinates until here.
    visible = Offset(visible, origin.x, origin.y);
}

// Under the lock: what a WS_CLIPCHILDREN window's DC leaves alone, in its
// top-level window's picture (its client area at `origin` there): the
// shown children, each within its region. Their own paint draws there; a
// parent that paints after a child (one it arranged while painting) would
// otherwise wipe it out until the child's next paint.
std::vector<RECT> ClippedChildrenLocked(State& state, const Window& window, POINT origin)
{
    std::vector<RECT> children;
    if ((window.style & WS_CLIPCHILDREN) == 0)
        return children;
    for (HWND handle : window.children) {
        auto child = winsim::user::FindWindowLocked(state, handle);
        if (child == nullptr || child->destroying || (child->style & WS_VISIBLE) == 0)
            continue;
        const RECT shape = winsim::user::RegionBoundsLocked(*child, ClientOf(*child));
        // Moves the child's shape into the picture's coordinates: with origin 15,25, a child at
        // 10,10 and bounds {0,0,30,20}, the result is {25,35,55,55}.
        const RECT placed = Offset(shape, origin.x + child->rect.left, origin.y + child->rect.top);
        if (!Empty(placed))
            children.push_back(placed);
    }
    return children;
}

// A DC over the window's client area clipped to `area` (client coordinates).
HDC WindowDc(HWND handle, const RECT* area)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto window = winsim::user::FindWindowLocked(state, handle);
    if (window == nullptr) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    auto top = TopLevelWithSurfaceLocked(state, window);
    if (top == nullptr)
        return nullptr;
    POINT origin;
    RECT visible;
    PlaceLocked(state, *window, origin, visible);
    RECT clip = visible;
    // Only a null `area` means the whole visible part. An empty one yields an empty clip, as when
    // BeginPaint is called with nothing to update.
    if (area != nullptr)
        clip = Intersect(clip, Offset(*area, origin.x, origin.y));
    return winsim::CreateSurfaceDC(static_cast<cairo_surface_t*>(top->surface), origin, clip,
                                   ClippedChildrenLocked(state, *window, origin));
}

// One pixel stands for the screen in GetDC(nullptr). It is made once, shared by all callers and
// kept for the life of the process; ComposeScreen builds its own picture and does not read this
// one.
cairo_surface_t* ScreenSurface()
{
    static cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    return screen;
}

// Paints the window if it waits for it, by its procedure (on the calling
// thread, which owns it).
void PaintNow(HWND window)
{
    RECT update;
    // The update rectangle is left as it is here; the window's procedure empties it through
    // BeginPaint or ValidateRect. Call this without the lock, since the procedure runs inside
    // SendMessageW and uses functions that take it.
    if (::GetUpdateRect(window, &update, FALSE))
        ::SendMessageW(window, WM_PAINT, 0, 0);
}

// Paints what waits to be painted in the window's tree, parents first. A
// window that is not shown (itself or an ancestor hidden) has nothing to
// show yet, as on Windows, unless `hiddenToo` (PrintWindow draws it all the
// same): it is painted once shown.
void PaintTree(HWND window, bool hiddenToo)
{
    State& state = GetState();
    {
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr || (!hiddenToo && !VisibleLocked(state, *found)))
            return;
    }
    PaintNow(window);
    std::vector<HWND> children;
    {
        std::lock_guard lock(state.lock);
        // The children are read after the window has painted, so ones it created meanwhile are
        // included. The list is a copy because each child's procedure may change the original; a
        // handle that is gone by its turn is dropped by the lookup at the top of PaintTree.
        if (auto found = winsim::user::FindWindowLocked(state, window))
            children = found->children;
    }
    for (HWND child : children)
        PaintTree(child, hiddenToo);
}

}  // namespace

// Takes the lock itself, unlike the functions ending in Locked. A null `rect` means the whole
// client area, and an unknown window is ignored.
void winsim::user::InvalidateWindow(HWND window, const RECT* rect, bool erase)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = FindWindowLocked(state, window);
    if (found != nullptr)
        InvalidateLocked(state, *found, rect != nullptr ? *rect : ClientOf(*found), erase);
}

// Reports the window without clearing anything, so the same one comes back on each call until its
// update rectangle is emptied or it is hidden.
HWND winsim::user::WindowToPaintLocked(State& state, const Queue& queue, HWND filter)
{
    // Parents first: the top-level windows, then down their trees.
    std::vector<HWND> pending;
    for (const auto& [handle, window] : state.windows)
        if (window->parent == nullptr && window->queue.get() == &queue)
            pending.push_back(window->handle);
    // The list grows while it is walked, which makes the search go level by level. An index is
    // used because the insert may move the vector's storage and break iterators.
    for (size_t i = 0; i < pending.size(); ++i) {
        auto window = FindWindowLocked(state, pending[i]);
        if (window == nullptr)
            continue;
        // A window that fails the test is still searched below, so a filter naming a child finds
        // it although its parents don't match.
        if (!Empty(window->invalid) && VisibleLocked(state, *window) &&
            (filter == nullptr || IsSameOrDescendantLocked(state, filter, window->handle)))
            return window->handle;
        pending.insert(pending.end(), window->children.begin(), window->children.end());
    }
    return nullptr;
}

// Also releases the window's region. The pointer is cleared so that a second call does not destroy
// the surface twice, and a later paint makes a new one.
void winsim::user::FreeSurfaceLocked(Window& window)
{
    FreeRegionLocked(window);
    if (window.surface != nullptr)
        cairo_surface_destroy(static_cast<cairo_surface_t*>(window.surface));
    window.surface = nullptr;
}

BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase)
{
    // `rect` is ignored in this case: each window is invalidated over its whole client area.
    if (window == nullptr) {
        // Every window of the process, as Windows redraws them all.
        for (HWND top : winsim::ProcessWindows())
            winsim::user::InvalidateWindow(top, nullptr, erase != FALSE);
        return TRUE;
    }
    if (!::IsWindow(window)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    winsim::user::InvalidateWindow(window, rect, erase != FALSE);
    return TRUE;
}

// Succeeds even when the update rectangle stays as it was: validating {0,0,100,50} of an invalid
// {0,0,100,100} changes nothing, and the whole area is painted again.
BOOL WINAPI ValidateRect(HWND window, const RECT* rect)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = winsim::user::FindWindowLocked(state, window);
    if (found == nullptr) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // One rectangle keeps no holes: only a rectangle that covers it all
    // empties it.
    if (rect == nullptr || Empty(found->invalid) ||
        (rect->left <= found->invalid.left && rect->top <= found->invalid.top &&
         rect->right >= found->invalid.right && rect->bottom >= found->invalid.bottom)) {
        found->invalid = RECT{0, 0, 0, 0};
        found->erase = false;
    }
    return TRUE;
}

// The last parameter, which asks for erasing, is ignored: no WM_ERASEBKGND is sent. The rectangle
// is written even when the answer is FALSE.
BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = winsim::user::FindWindowLocked(state, window);
    if (found == nullptr) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (rect != nullptr)
        *rect = found->invalid;
    return Empty(found->invalid) ? FALSE : TRUE;
}

BOOL WINAPI UpdateWindow(HWND window)
{
    if (!::IsWindow(window)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Paints the shown child windows that wait as well, before returning, without going through
    // the message queue.
    PaintTree(window, false);
    return TRUE;
}

HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint)
{
    if (paint == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RECT update{};
    bool erase = false;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr) {
            ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        update = found->invalid;
        erase = found->erase;
        // The update is taken and cleared in one hold of the lock, before any drawing. An
        // invalidation that arrives during the paint is thus kept for the next WM_PAINT instead of
        // being wiped out at the end.
        found->invalid = RECT{0, 0, 0, 0};
        found->erase = false;
    }
    *paint = PAINTSTRUCT{};
    paint->rcPaint = update;
    paint->hdc = WindowDc(window, &update);
    if (paint->hdc == nullptr)
        return nullptr;
    // The message is sent only if erasing was asked for, and outside the lock because the
    // procedure runs. fErase ends up set only when the procedure answers 0, which tells the
    // painter that the background is still to be drawn.
    paint->fErase = erase && ::SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) == 0;
    return paint->hdc;
}

BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint)
{
    if (paint != nullptr && paint->hdc != nullptr)
        ::DeleteDC(paint->hdc);
    winsim::user::SyncDisplay(window);
    return TRUE;
}

HDC WINAPI GetDC(HWND window)
{
    if (window == nullptr)
        return winsim::CreateSurfaceDC(ScreenSurface(), POINT{0, 0}, RECT{0, 0, 1, 1});
    // Not limited to the update rectangle, unlike the DC from BeginPaint, and the update rectangle
    // is left untouched.
    return WindowDc(window, nullptr);
}

int WINAPI ReleaseDC(HWND window, HDC dc)
{
    // GetDC makes a new DC on each call, so releasing one means deleting it.
    const int released = dc != nullptr && ::DeleteDC(dc) ? 1 : 0;
    if (window != nullptr)
        winsim::user::SyncDisplay(window);
    return released;
}

BOOL WINAPI PrintWindow(HWND window, HDC dc, UINT)
{
    DWORD owner = ::GetWindowThreadProcessId(window, nullptr);
    if (owner == 0)
        return FALSE;
    // Only the owning thread can run the window's procedure here; for a window of another thread
    // the picture is copied as that thread last left it.
    if (owner == ::GetCurrentThreadId())
        PaintTree(window, true);
    cairo_t* target = winsim::CreateDcContext(dc);
    if (target == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, window);
        auto top = found != nullptr ? TopLevelWithSurfaceLocked(state, found) : nullptr;
        if (top != nullptr) {
            POINT origin;
            RECT visible;
            PlaceLocked(state, *found, origin, visible);
            auto* surface = static_cast<cairo_surface_t*>(top->surface);
            cairo_surface_flush(surface);
            cairo_set_operator(target, CAIRO_OPERATOR_SOURCE);
            // Shifts the source so that the window's corner lands on 0,0 of the DC: with origin
            // 15,25, the picture's pixel 15,25 goes there.
            cairo_set_source_surface(target, surface, -origin.x, -origin.y);
            // The clip is needed for two reasons: the shared picture also holds the surroundings
            // of a child window, and the SOURCE operator would clear the rest of the target where
            // the picture has no pixels.
            cairo_rectangle(target, 0, 0, found->rect.right - found->rect.left, found->rect.bottom - found->rect.top);
            cairo_clip(target);
            cairo_paint(target);
        }
    }
    {
        winsim::DcTarget drawn;
        cairo_destroy(target);
        if (winsim::GetDcTarget(dc, drawn))
            cairo_surface_flush(drawn.surface);
    }
    return TRUE;
}

BOOL WINAPI UpdateLayeredWindow(HWND window, HDC, POINT* position, SIZE* size, HDC source, POINT* sourcePoint,
                                COLORREF, BLENDFUNCTION* blend, DWORD flags)
{
    if ((::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED) == 0 || ::GetParent(window) != nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT rect{};
    ::GetWindowRect(window, &rect);
    // A null position or size keeps the window's present one.
    const POINT place = position != nullptr ? *position : POINT{rect.left, rect.top};
    const SIZE extent = size != nullptr ? *size : SIZE{rect.right - rect.left, rect.bottom - rect.top};
    if (extent.cx <= 0 || extent.cy <= 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::SetWindowPos(window, nullptr, place.x, place.y, extent.cx, extent.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    winsim::DcTarget from;
    if (source == nullptr || !winsim::GetDcTarget(source, from)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const POINT start = sourcePoint != nullptr ? *sourcePoint : POINT{0, 0};
    State& state = GetState();
    std::unique_lock lock(state.lock);
    auto found = winsim::user::FindWindowLocked(state, window);
    // Fetched after SetWindowPos, so that the picture is made at the window's new size.
    auto top = found != nullptr ? TopLevelWithSurfaceLocked(state, found) : nullptr;
    if (top == nullptr)
        return FALSE;
    auto* surface = static_cast<cairo_surface_t*>(top->surface);
    cairo_surface_flush(from.surface);
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // The source pixel at the DC's origin plus `start` lands on 0,0 of the window: with origin 0,0
    // and start 32,0, source column 32 becomes column 0.
    cairo_set_source_surface(cr, from.surface, -(from.origin.x + start.x), -(from.origin.y + start.y));
    if ((flags & ULW_ALPHA) != 0 && blend != nullptr && blend->SourceConstantAlpha != 255)
        cairo_paint_with_alpha(cr, blend->SourceConstantAlpha / 255.0);
    else
        cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // The picture is the caller's: nothing is left to paint.
    found->invalid = RECT{0, 0, 0, 0};
    lock.unlock();
    winsim::user::SyncDisplay(window);
    return TRUE;
}

// Returns width * height pixels, row by row from the top, each with its alpha set to 0xFF. An area
// without width or height gives an empty vector.
std::vector<uint32_t> winsim::ComposeScreen(const RECT& area, uint32_t background)
{
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0)
        return {};
    State& state = GetState();
    std::vector<HWND> tops;
    {
        std::lock_guard lock(state.lock);
        // Works on a copy, because painting runs window procedures without the lock, and they may
        // create, destroy or reorder windows.
        tops = state.topLevel;
    }
    for (HWND top : tops) {
        // Layered windows are left out because UpdateLayeredWindow supplies their picture, and
        // windows of other threads because their procedures must run there; both still appear
        // below with the picture they have.
        if (::IsWindowVisible(top) && (::GetWindowLongW(top, GWL_EXSTYLE) & WS_EX_LAYERED) == 0 &&
            ::GetWindowThreadProcessId(top, nullptr) == ::GetCurrentThreadId())
            PaintTree(top, false);
    }
    cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(screen);
    // `background` is read as 0xRRGGBB and its top byte is ignored: 0x336699 gives red 0x33, 51 /
    // 255 = 0.2.
    cairo_set_source_rgba(cr, ((background >> 16) & 0xFF) / 255.0, ((background >> 8) & 0xFF) / 255.0,
                          (background & 0xFF) / 255.0, 1.0);
    cairo_paint(cr);
    {
        std::lock_guard lock(state.lock);
        // The first of the list is on top: the walk starts at its end.
        for (auto it = state.topLevel.rbegin(); it != state.topLevel.rend(); ++it) {
            auto window = winsim::user::FindWindowLocked(state, *it);
            if (window == nullptr || (window->style & WS_VISIBLE) == 0 || window->surface == nullptr)
                continue;
            auto* surface = static_cast<cairo_surface_t*>(window->surface);
            cairo_surface_flush(surface);
            const int x = window->rect.left - area.left;
            const int y = window->rect.top - area.top;
            const int w = cairo_image_surface_get_width(surface);
            const int h = cairo_image_surface_get_height(surface);
            if ((window->exStyle & WS_EX_LAYERED) != 0) {
                // Layered windows are blended by their own alpha over what lies beneath. Save and
                // restore keep this clip from cutting off the windows drawn after it.
                cairo_save(cr);
                cairo_rectangle(cr, x, y, w, h);
                cairo_clip(cr);
                cairo_set_source_surface(cr, surface, x, y);
                cairo_paint(cr);
                cairo_restore(cr);
                continue;
            }
            // The same pixels taken without their alpha.
            cairo_surface_flush(screen);
            unsigned char* to = cairo_image_surface_get_data(screen);
            const int toStride = cairo_image_surface_get_stride(screen);
            const unsigned char* from = cairo_image_surface_get_data(surface);
            const int fromStride = cairo_image_surface_get_stride(surface);
            // Starts at the first row inside the area: a window 20 pixels above it has y = -20, so
            // row 20 goes to target row 0. Columns are cut the same way, which keeps the direct
            // writes within both pictures.
            for (int row = std::max(0, -y); row < h && y + row < height; ++row) {
                const auto* source = reinterpret_cast<const uint32_t*>(from + static_cast<size_t>(row) * fromStride);
                auto* target = reinterpret_cast<uint32_t*>(to + static_cast<size_t>(y + row) * toStride);
                for (int column = std::max(0, -x); column < w && x + column < width; ++column)
                    target[x + column] = source[column] | 0xFF000000u;
            }
            // The pixels were written behind cairo's back; it must be told before it blends a
            // later layered window over them.
            cairo_surface_mark_dirty(screen);
        }
    }
    cairo_destroy(cr);
    cairo_surface_flush(screen);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    const unsigned char* data = cairo_image_surface_get_data(screen);
    const int stride = cairo_image_surface_get_stride(screen);
    // Copied line by line, because the stride is counted in bytes and may be longer than the
    // pixels of a row.
    for (int row = 0; row < height; ++row) {
        const auto* line = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(row) * stride);
        for (int column = 0; column < width; ++column)
            pixels[static_cast<size_t>(row) * width + column] = line[column] | 0xFF000000u;
    }
    cairo_surface_destroy(screen);
    return pixels;
}
