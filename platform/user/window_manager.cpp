// Showing, enabling and placing windows, points between windows, the
// keyboard focus, the foreground window and the mouse capture.
#include <windows.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "user/window_system.h"
#include "winsim/display_control.h"

namespace {

using winsim::user::GetState;
using winsim::user::State;
using winsim::user::Window;

// The caller holds state.lock. An unknown handle gives null and sets the last error, which suits
// handles that came from an API caller; walks that may meet a dead handle use FindWindowLocked
// directly.
std::shared_ptr<Window> Find(State& state, HWND window)
{
    auto found = winsim::user::FindWindowLocked(state, window);
    if (found == nullptr)
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return found;
}

// Focus, activation and capture are open only to the thread whose queue the window belongs to.
bool OwnThread(const Window& window)
{
    return window.queue->threadId == ::GetCurrentThreadId();
}

// A notice to a window that may belong to another thread: sent on its own
// thread, posted to another, so that nobody waits on a thread that is not
// pumping its queue.
void Notify(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Read under the lock and used after it, so that a window procedure is not run with the lock
    // held. A window already gone gets no notice.
    DWORD owner = 0;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr)
            return;
        owner = found->queue->threadId;
    }
    if (owner == ::GetCurrentThreadId())
        ::SendMessageW(window, message, wParam, lParam);
    else
        ::PostMessageW(window, message, wParam, lParam);
}

// Climbs the parent links to the window without a parent. Null means that the window or one of its
// ancestors is not in the table.
HWND TopLevelLocked(State& state, HWND window)
{
    for (;;) {
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr || found->parent == nullptr)
            return found != nullptr ? window : nullptr;
        window = found->parent;
    }
}

// Each ancestor must have WS_VISIBLE as well: hiding a parent hides its children while their own
// style bits stay set. An ancestor missing from the table counts as hidden.
bool VisibleLocked(State& state, HWND window)
{
    for (HWND current = window; current != nullptr;) {
        auto found = winsim::user::FindWindowLocked(state, current);
        if (found == nullptr || (found->style & WS_VISIBLE) == 0)
            return false;
        current = found->parent;
    }
    return true;
}

// The right and bottom edges are outside: a rectangle from 0 to 10 holds 9 but not 10, and an
// empty one holds nothing.
bool Contains(const RECT& rect, POINT point)
{
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// The deepest visible, enabled child of `parent` at a point of its client
// area; the parent itself when none.
HWND DeepestChildLocked(State& state, HWND parent, POINT point)
{
    // Dereferenced without a check, so `parent` must be in the table and the lock held since it
    // was looked up.
    auto found = winsim::user::FindWindowLocked(state, parent);
    for (HWND child : found->children) {
        auto entry = winsim::user::FindWindowLocked(state, child);
        if (entry == nullptr || (entry->style & WS_VISIBLE) == 0 || (entry->style & WS_DISABLED) != 0 ||
            !winsim::user::HitsWindowLocked(*entry, point))
            continue;
        // Child rectangles are relative to the parent, so the point is shifted at each level: (50,
        // 40) in the parent is (30, 30) in a child placed at (20, 10). The first child hit wins,
        // and its siblings further down are not tried.
        return DeepestChildLocked(state, child, POINT{point.x - entry->rect.left, point.y - entry->rect.top});
    }
    return parent;
}

// The front of the list is the top of the z-order. A window that is not in the list is left out
// rather than added. The topmost and not-topmost values both mean the front, as no separate
// topmost band is kept.
void MoveInZOrder(std::vector<HWND>& order, HWND window, HWND insertAfter)
{
    auto at = std::find(order.begin(), order.end(), window);
    if (at == order.end())
        return;
    order.erase(at);
    if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
        order.insert(order.begin(), window);
        return;
    }
    if (insertAfter == HWND_BOTTOM) {
        order.push_back(window);
        return;
    }
    // Searched only after the erase, which invalidates iterators. With the order A, B, C, placing
    // A after B gives B, A, C. An `insertAfter` that is not in the list puts the window at the
    // bottom.
    auto after = std::find(order.begin(), order.end(), insertAfter);
    order.insert(after == order.end() ? order.end() : after + 1, window);
}

// Moves the calling thread's focus to `window` (null: nowhere) with the
// two focus messages; the previous focus window.
HWND MoveFocus(HWND window)
{
    const std::shared_ptr<winsim::user::Queue> queue = winsim::user::CurrentQueue();
    HWND previous = nullptr;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        previous = queue->focus;
        // Nothing changes hands, so neither message is sent.
        if (previous == window)
            return previous;
        // Stored before the messages go out, so a handler that calls GetFocus already sees the new
        // window.
        queue->focus = window;
        // Giving a window the focus also makes its top-level window the foreground one; giving up
        // the focus leaves the foreground as it was.
        if (window != nullptr)
            state.foreground = TopLevelLocked(state, window);
    }
    if (previous != nullptr && ::IsWindow(previous))
        ::SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    // Checked again here because the WM_KILLFOCUS handler may have destroyed the window.
    if (window != nullptr && ::IsWindow(window))
        ::SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

// The focus window of the calling thread when it is `window` or below it.
bool FocusIsIn(HWND window)
{
    // The focus is kept per thread, so a window of another thread that has that thread's focus
    // gives false here.
    const std::shared_ptr<winsim::user::Queue> queue = winsim::user::CurrentQueue();
    State& state = GetState();
    std::lock_guard lock(state.lock);
    return queue->focus != nullptr && winsim::user::IsSameOrDescendantLocked(state, window, queue->focus);
}

}  // namespace

// Walks up from `window`, which counts as its own descendant. A chain that breaks before
// `ancestor` is reached gives false.
bool winsim::user::IsSameOrDescendantLocked(State& state, HWND ancestor, HWND window)
{
    for (HWND current = window; current != nullptr;) {
        if (current == ancestor)
            return true;
        auto found = FindWindowLocked(state, current);
        current = found != nullptr ? found->parent : nullptr;
    }
    return false;
}

// Adds up the positions along the parent chain, each being relative to the parent: a child at (10,
// 20) in a top-level window at (100, 50) starts at (110, 70) on the screen. The client area starts
// at the window's own corner, so the same origin serves both.
POINT winsim::user::ClientOriginLocked(State& state, const Window& window)
{
    POINT origin{window.rect.left, window.rect.top};
    for (HWND parent = window.parent; parent != nullptr;) {
        auto found = FindWindowLocked(state, parent);
        if (found == nullptr)
            break;
        origin.x += found->rect.left;
        origin.y += found->rect.top;
        parent = found->parent;
    }
    return origin;
}

// Does nothing for child windows, message-only windows and windows of other threads. The
// foreground and the z-order change under the lock; the focus moves after it, because MoveFocus
// takes the lock itself and sends messages.
void winsim::user::Activate(HWND window)
{
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = FindWindowLocked(state, window);
        if (found == nullptr || !OwnThread(*found) || found->parent != nullptr || found->messageOnly)
            return;
        state.foreground = window;
        MoveInZOrder(state.topLevel, window, HWND_TOP);
    }
    // A child that already has the focus keeps it; otherwise it goes to the window itself.
    if (!FocusIsIn(window))
        MoveFocus(window);
}

// Must run while the windows below `window` are still in the table with their parent links, since
// a focused or capturing child is recognised by climbing from it to `window`.
void winsim::user::LeaveFocusAndCapture(HWND window)
{
    if (FocusIsIn(window))
        MoveFocus(nullptr);
    bool holds = false;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        holds = state.capture != nullptr && IsSameOrDescendantLocked(state, window, state.capture);
    }
    // Called outside the lock, which ReleaseCapture takes itself. It acts only on the thread that
    // owns the capturing window.
    if (holds)
        ::ReleaseCapture();
}

namespace {

// WM_WINDOWPOSCHANGED with the window's place now (relative to its parent)
// and the flags of the change.
void SendPositionChanged(HWND window, UINT flags)
{
    // Read from the table at the time of sending, since the handler of an earlier message may have
    // moved or destroyed the window. A rectangle of 10, 20, 110, 70 gives x 10, y 20, cx 100 and
    // cy 50.
    WINDOWPOS place{};
    {
        winsim::user::State& state = winsim::user::GetState();
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr)
            return;
        place.hwnd = window;
        place.x = found->rect.left;
        place.y = found->rect.top;
        place.cx = found->rect.right - found->rect.left;
        place.cy = found->rect.bottom - found->rect.top;
        place.flags = flags;
    }
    ::SendMessageW(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&place));
}

}  // namespace

// Changes the style bits first, under the lock, and then sends messages, updates the display and
// moves the focus without it, so handlers see the new state. The result is the earlier visibility,
// not success.
BOOL WINAPI ShowWindow(HWND window, int command)
{
    bool wasVisible = false;
    bool show = command != SW_HIDE;
    bool topLevel = false;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = Find(state, window);
        if (found == nullptr)
            return FALSE;
        // Only the window's own bit counts here; a hidden parent makes no difference.
        wasVisible = (found->style & WS_VISIBLE) != 0;
        // The minimizing commands also count as showing, so the window ends up both visible and
        // minimized. SW_SHOW leaves the minimized bit alone, which is why restoring needs a
        // command of its own.
        if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE)
            found->style |= WS_MINIMIZE;
        else if (command == SW_RESTORE || command == SW_SHOWNORMAL)
            found->style &= ~WS_MINIMIZE;
        if (show)
            found->style |= WS_VISIBLE;
        else
            found->style &= ~WS_VISIBLE;
        topLevel = found->parent == nullptr && !found->messageOnly;
    }
    // Showing a visible window or hiding a hidden one sends neither message.
    if (wasVisible != show) {
        ::SendMessageW(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        SendPositionChanged(window, show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
    }
    if (show && !wasVisible)
        winsim::user::InvalidateWindow(window, nullptr, true);
    winsim::user::SyncDisplay(window);
    // The other showing commands, such as SW_SHOWNA and the minimizing ones, leave the foreground
    // and the focus where they are.
    const bool activates =
        command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_RESTORE || command == SW_SHOWMAXIMIZED;
    if (show && topLevel && activates)
        winsim::user::Activate(window);
    // A hidden window must not keep the keyboard, nor may a child inside it: a child window hands
    // the focus to its parent, a top-level window to nobody.
    if (!show && FocusIsIn(window))
        MoveFocus(topLevel ? nullptr : ::GetParent(window));
    return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND window)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    return VisibleLocked(state, window) ? TRUE : FALSE;
}

BOOL WINAPI IsIconic(HWND window)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = winsim::user::FindWindowLocked(state, window);
    return found != nullptr && (found->style & WS_MINIMIZE) != 0 ? TRUE : FALSE;
}

// Returns whether the window was disabled before, so FALSE stands both for a window that was
// enabled and for an unknown handle; only the latter sets the last error.
BOOL WINAPI EnableWindow(HWND window, BOOL enable)
{
    bool wasDisabled = false;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = Find(state, window);
        if (found == nullptr)
            return FALSE;
        wasDisabled = (found->style & WS_DISABLED) != 0;
    }
    // Sent while the window is not yet disabled by this call, so that it can end a drag or a menu
    // first. No lock is held during the message.
    if (!enable)
        ::SendMessageW(window, WM_CANCELMODE, 0, 0);
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        // Looked up again because the WM_CANCELMODE handler may have destroyed the window.
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr)
            return wasDisabled ? TRUE : FALSE;
        if (enable)
            found->style &= ~WS_DISABLED;
        else
            found->style |= WS_DISABLED;
    }
    // True only on a real change: disabled before and enabling now, or enabled before and
    // disabling now.
    if (wasDisabled == (enable != FALSE))
        ::SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    // Only the window's own focus is dropped; a focused child keeps it.
    if (!enable && ::GetFocus() == window)
        MoveFocus(nullptr);
    return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND window)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = winsim::user::FindWindowLocked(state, window);
    return found != nullptr && (found->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

// Works out the new rectangle and z-order under the lock, then reports what really changed.
// Showing and hiding are left to ShowWindow, which sends messages of its own.
BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags)
{
    bool moved = false;
    bool sized = false;
    RECT now{};
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = Find(state, window);
        if (found == nullptr)
            return FALSE;
        RECT rect = found->rect;
        if ((flags & SWP_NOMOVE) == 0) {
            // The far edges move by the same distance, and must do so before `left` is
            // overwritten. Moving 10, 10, 110, 60 to (30, 40) gives 30, 40, 130, 90, still 100 by
            // 50.
            rect.right += x - rect.left;
            rect.bottom += y - rect.top;
            rect.left = x;
            rect.top = y;
        }
        if ((flags & SWP_NOSIZE) == 0) {
            // Measured from the left edge after any move, so this step has to follow it. A
            // negative size becomes zero.
            rect.right = rect.left + std::max(width, 0);
            rect.bottom = rect.top + std::max(height, 0);
        }
        moved = rect.left != found->rect.left || rect.top != found->rect.top;
        sized = rect.right - rect.left != found->rect.right - found->rect.left ||
                rect.bottom - rect.top != found->rect.bottom - found->rect.top;
        found->rect = rect;
        now = rect;
        // A window placed after itself has to be left out: MoveInZOrder would erase it, fail to
        // find it again and put it at the bottom.
        if ((flags & SWP_NOZORDER) == 0 && insertAfter != window) {
            if (found->parent != nullptr) {
                if (auto parent = winsim::user::FindWindowLocked(state, found->parent))
                    MoveInZOrder(parent->children, window, insertAfter);
            } else {
                MoveInZOrder(state.topLevel, window, insertAfter);
            }
        }
    }
    // The show and hide flags are masked out because ShowWindow below reports them in a message of
    // its own.
    if (moved || sized)
        SendPositionChanged(window, flags & ~(SWP_SHOWWINDOW | SWP_HIDEWINDOW));
    if (moved)
        ::SendMessageW(window, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
    if (sized) {
        ::SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(now.right - now.left, now.bottom - now.top));
        winsim::user::InvalidateWindow(window, nullptr, true);
    }
    // SW_SHOWNA is not among the commands that activate, which is how SWP_NOACTIVATE is honoured.
    // ShowWindow also brings the display up to date, so SyncDisplay is called directly only when
    // neither flag is set.
    if ((flags & SWP_SHOWWINDOW) != 0)
        ::ShowWindow(window, (flags & SWP_NOACTIVATE) != 0 ? SW_SHOWNA : SW_SHOW);
    else if ((flags & SWP_HIDEWINDOW) != 0)
        ::ShowWindow(window, SW_HIDE);
    else if (moved || sized)
        winsim::user::SyncDisplay(window);
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL)
{
    // The null `insertAfter` equals HWND_TOP and would raise the window if SWP_NOZORDER were not
    // set.
    return ::SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// The desktop's handle: below every handle CreateWindowExW gives.
const HWND kDesktopWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));

// Answers for the desktop from the screen size alone, without the window table or its lock. False
// sends the caller on to the ordinary lookup.
bool ScreenRect(HWND window, LPRECT rect)
{
    if (window != kDesktopWindow || rect == nullptr)
        return false;
    *rect = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    return true;
}

}  // namespace

HWND WINAPI GetDesktopWindow()
{
    return kDesktopWindow;
}

BOOL WINAPI GetWindowRect(HWND window, LPRECT rect)
{
    if (ScreenRect(window, rect))
        return TRUE;
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = Find(state, window);
    // An unknown window is reported before a null `rect`, since Find has already set its error.
    if (found == nullptr || rect == nullptr) {
        if (found != nullptr)
            ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The stored rectangle is relative to the parent, so only its size is used here; the position
    // comes from the whole chain.
    const POINT origin = winsim::user::ClientOriginLocked(state, *found);
    *rect = RECT{origin.x, origin.y, origin.x + (found->rect.right - found->rect.left),
                 origin.y + (found->rect.bottom - found->rect.top)};
    return TRUE;
}

// The client area is as large as the window, with no border or caption taken off, and starts at
// (0, 0).
BOOL WINAPI GetClientRect(HWND window, LPRECT rect)
{
    if (ScreenRect(window, rect))
        return TRUE;
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = Find(state, window);
    if (found == nullptr || rect == nullptr) {
        if (found != nullptr)
            ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *rect = RECT{0, 0, found->rect.right - found->rect.left, found->rect.bottom - found->rect.top};
    return TRUE;
}

// A null window stands for the screen. With origins of (100, 50) for `from` and (30, 20) for `to`,
// the offset is (70, 30), and the point (5, 5) becomes (75, 35). Both windows are looked up before
// a point is touched, so a failure leaves the points unchanged.
int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    POINT offset{0, 0};
    if (from != nullptr) {
        auto found = Find(state, from);
        if (found == nullptr)
            return 0;
        const POINT origin = winsim::user::ClientOriginLocked(state, *found);
        offset.x += origin.x;
        offset.y += origin.y;
    }
    if (to != nullptr) {
        auto found = Find(state, to);
        if (found == nullptr)
            return 0;
        const POINT origin = winsim::user::ClientOriginLocked(state, *found);
        offset.x -= origin.x;
        offset.y -= origin.y;
    }
    for (UINT i = 0; points != nullptr && i < count; ++i) {
        points[i].x += offset.x;
        points[i].y += offset.y;
    }
    // Zero is also the result when both origins are the same, so it does not prove a failure.
    return MAKELONG(offset.x, offset.y);
}

BOOL WINAPI ClientToScreen(HWND window, LPPOINT point)
{
    // The window is checked up front because a zero from MapWindowPoints cannot tell a failure
    // from a window at the screen's corner.
    if (point == nullptr || !::IsWindow(window)) {
        ::SetLastError(point == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    ::MapWindowPoints(window, nullptr, point, 1);
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND window, LPPOINT point)
{
    if (point == nullptr || !::IsWindow(window)) {
        ::SetLastError(point == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    ::MapWindowPoints(nullptr, window, point, 1);
    return TRUE;
}

// Goes through the top-level windows from the front, and the first one hit decides. No window at
// the point gives null.
HWND WINAPI WindowFromPoint(POINT point)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    for (HWND top : state.topLevel) {
        auto found = winsim::user::FindWindowLocked(state, top);
        if (found == nullptr || (found->style & WS_VISIBLE) == 0 || !winsim::user::HitsWindowLocked(*found, point))
            continue;
        // A layered window that lets the mouse through (a drop shadow, say)
        // is looked through, disabled or not.
        constexpr LONG kClickThrough = WS_EX_LAYERED | WS_EX_TRANSPARENT;
        if ((found->exStyle & kClickThrough) == kClickThrough)
            continue;
        // A disabled window still covers what lies behind it, so it is the answer itself, and its
        // children are not tried.
        if ((found->style & WS_DISABLED) != 0)
            return top;
        return DeepestChildLocked(state, top, POINT{point.x - found->rect.left, point.y - found->rect.top});
    }
    return nullptr;
}

// Looks at direct children only and, unlike WindowFromPoint, takes hidden and disabled ones too. A
// point in no child gives the parent; a point outside the parent gives null.
HWND WINAPI ChildWindowFromPoint(HWND parent, POINT point)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = Find(state, parent);
    if (found == nullptr)
        return nullptr;
    const RECT client{0, 0, found->rect.right - found->rect.left, found->rect.bottom - found->rect.top};
    if (!Contains(client, point))
        return nullptr;
    for (HWND child : found->children) {
        auto entry = winsim::user::FindWindowLocked(state, child);
        if (entry != nullptr && Contains(entry->rect, point))
            return child;
    }
    return parent;
}

HWND WINAPI GetParent(HWND window)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = Find(state, window);
    // Null stands for a top-level window as well as an unknown handle; only the unknown handle
    // sets the last error.
    return found != nullptr ? found->parent : nullptr;
}

namespace {

// The screen, taken at the first question: it does not change while a
// process runs. A size the machine fixes wins; otherwise the windows'
// display decides, so that what is centred on the screen is centred on the
// one they are shown on. A damaged profile fixes nothing.
SIZE Screen()
{
    // A static initializer runs once even when several threads ask at the same time.
    static const SIZE screen = [] {
        winsim::MachineDisplay display;
        try {
            display = winsim::ReadMachineDisplay();
        } catch (const std::exception&) {
            display = winsim::MachineDisplay{};
        }
        // The headless size stands unless DisplayScreenSize puts another in its place.
        SIZE shown{winsim::kHeadlessScreenWidth, winsim::kHeadlessScreenHeight};
        // The display is asked only when the profile leaves a dimension open.
        if (display.width <= 0 || display.height <= 0)
            winsim::user::DisplayScreenSize(shown);
        // Each dimension is settled separately: a profile with width 1920 and height 0 keeps 1920
        // and takes the height from `shown`.
        return SIZE{display.width > 0 ? display.width : shown.cx, display.height > 0 ? display.height : shown.cy};
    }();
    return screen;
}

}  // namespace

// An index that is not listed here gives 0, the same as a metric whose value is zero.
int WINAPI GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXSCREEN: return Screen().cx;
    case SM_CYSCREEN: return Screen().cy;
    case SM_CXVSCROLL: return winsim::user::VerticalScrollBarWidth();
    default: return 0;
    }
}

// Changes the foreground window and the z-order only: no focus moves and no message is sent. The
// window may belong to another thread.
BOOL WINAPI SetForegroundWindow(HWND window)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = Find(state, window);
    if (found == nullptr)
        return FALSE;
    // A child stands for its top-level window, as only those are in the list reordered below.
    const HWND top = TopLevelLocked(state, window);
    state.foreground = top;
    MoveInZOrder(state.topLevel, top, HWND_TOP);
    return TRUE;
}

HWND WINAPI GetForegroundWindow()
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    return state.foreground;
}

// The foreground window is shared by all threads, but it is the active one only for the thread
// that owns it; the others get null.
HWND WINAPI GetActiveWindow()
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    if (state.foreground == nullptr)
        return nullptr;
    auto found = Find(state, state.foreground);
    return found != nullptr && OwnThread(*found) ? state.foreground : nullptr;
}

HWND WINAPI SetFocus(HWND window)
{
    // The lock ends with this block because MoveFocus takes it again. Null skips the checks and
    // takes the focus away from the thread's window.
    if (window != nullptr) {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = Find(state, window);
        if (found == nullptr)
            return nullptr;
        if (!OwnThread(*found)) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    return MoveFocus(window);
}

HWND WINAPI GetFocus()
{
    const std::shared_ptr<winsim::user::Queue> queue = winsim::user::CurrentQueue();
    State& state = GetState();
    std::lock_guard lock(state.lock);
    return queue->focus;
}

// One capture is shared by all threads. The new holder is stored before the old one is told, so a
// handler already sees the change.
HWND WINAPI SetCapture(HWND window)
{
    HWND previous = nullptr;
    bool previousIsOurs = false;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = Find(state, window);
        if (found == nullptr)
            return nullptr;
        if (!OwnThread(*found)) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        previous = state.capture;
        // Capturing again with the same window sends no message.
        if (previous == window)
            return previous;
        state.capture = window;
        if (auto holder = winsim::user::FindWindowLocked(state, previous))
            previousIsOurs = OwnThread(*holder);
    }
    if (previous != nullptr)
        Notify(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    // A previous holder on another thread is notified but not returned, so null does not mean that
    // the mouse was free.
    return previousIsOurs ? previous : nullptr;
}

BOOL WINAPI ReleaseCapture()
{
    HWND previous = nullptr;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        // Only the holder's thread releases the capture.
        auto holder = winsim::user::FindWindowLocked(state, state.capture);
        // Having nothing to release counts as success.
        if (holder == nullptr || !OwnThread(*holder))
            return TRUE;
        previous = state.capture;
        // Cleared before the message, so GetCapture gives null inside the handler.
        state.capture = nullptr;
    }
    ::SendMessageW(previous, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

// A capture held by another thread's window is reported as null.
HWND WINAPI GetCapture()
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto holder = winsim::user::FindWindowLocked(state, state.capture);
    return holder != nullptr && OwnThread(*holder) ? state.capture : nullptr;
}

// Only records the flag for IsProcessDPIAware; no coordinate in these functions is scaled by it.
BOOL WINAPI SetProcessDPIAware()
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    state.dpiAware = true;
    return TRUE;
}

BOOL WINAPI IsProcessDPIAware()
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    return state.dpiAware ? TRUE : FALSE;
}
