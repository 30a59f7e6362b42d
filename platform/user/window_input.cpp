// Input: SendInput made into mouse and key messages for the windows under
// the pointer, the capture or the focus; the key state and the pointer; the
// dialog manager's keyboard handling.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "user/window_system.h"

namespace {

using winsim::user::GetState;
using winsim::user::PostedMessage;
using winsim::user::State;
using winsim::user::Window;

#ifndef ERROR_CONTROL_ID_NOT_FOUND
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#endif

// The high bit of a key's byte means held down; the low bit is the toggle that ApplyKey keeps.
bool Down(const State& state, int key)
{
    return (state.keys[key & 0xFF] & 0x80) != 0;
}

void SetKey(State& state, int key, bool down)
{
    winsim::user::ApplyKey(state.keys, key, down);
}

// Builds the MK_ flags that go with mouse messages from the shared key table, so a button's own
// change has to be stored before this is called.
WPARAM MouseKeysLocked(const State& state)
{
    WPARAM keys = 0;
    if (Down(state, VK_LBUTTON))
        keys |= MK_LBUTTON;
    if (Down(state, VK_RBUTTON))
        keys |= MK_RBUTTON;
    if (Down(state, VK_MBUTTON))
        keys |= MK_MBUTTON;
    if (Down(state, VK_SHIFT))
        keys |= MK_SHIFT;
    if (Down(state, VK_CONTROL))
        keys |= MK_CONTROL;
    return keys;
}

// Under the lock: queues an input message for a window on its thread.
void PostInputLocked(State& state, HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD kind,
                     int key = -1, bool keyDown = false)
{
    // Input is dropped without an error when its window is gone or being destroyed, or when the
    // queue of its thread is no longer alive.
    auto target = winsim::user::FindWindowLocked(state, window);
    if (target == nullptr || target->destroying || !target->queue->alive)
        return;
    // The message records the time and pointer position at posting, not at the moment it is taken.
    // A key of -1 marks a message that carries no key change, such as a mouse move.
    winsim::user::PostLocked(*target->queue, PostedMessage{window, message, wParam, lParam, ::GetTickCount(),
                                                           state.cursor, kind, key, keyDown});
}

// Under the lock: the focus window of the foreground window's thread, or
// the foreground window itself when that thread has no focus; none while
// that window is disabled, which takes no key presses.
HWND KeyboardTargetLocked(State& state)
{
    auto foreground = winsim::user::FindWindowLocked(state, state.foreground);
    if (foreground == nullptr)
        return nullptr;
    // Focus belongs to the thread's queue, so the target can be a child control, and it is looked
    // up again below to test its own style rather than that of the foreground window.
    const HWND target = foreground->queue->focus != nullptr ? foreground->queue->focus : state.foreground;
    auto window = winsim::user::FindWindowLocked(state, target);
    if (window != nullptr && (window->style & WS_DISABLED) != 0)
        return nullptr;
    return target;
}

// Mouse messages go to the capture, else to the window under the pointer
// when it is enabled (WindowFromPoint gives a disabled top-level window,
// which gets nothing).
void PostMouse(UINT message, DWORD kind, int key = -1, bool keyDown = false, short wheel = 0)
{
    // The lock is held only to copy the pointer and the capture, and is released while the window
    // functions are called. The target could be destroyed in that gap, so it is looked up again
    // once the lock is retaken.
    POINT cursor{};
    HWND capture = nullptr;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        cursor = state.cursor;
        capture = state.capture;
    }
    HWND target = capture != nullptr ? capture : ::WindowFromPoint(cursor);
    if (target == nullptr || (capture == nullptr && !::IsWindowEnabled(target)))
        return;
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto window = winsim::user::FindWindowLocked(state, target);
    if (window == nullptr)
        return;
    // The wheel's message carries screen coordinates, the others client ones.
    const POINT origin =
        message == WM_MOUSEWHEEL ? POINT{0, 0} : winsim::user::ClientOriginLocked(state, *window);
    // For a client area starting at (100, 50), a pointer at (130, 70) is sent as (30, 20). A
    // window holding the capture can get negative coordinates, so receivers must read each half as
    // a signed 16-bit value. The wheel message puts its distance in the high word, above the key
    // flags.
    const WPARAM keys = MouseKeysLocked(state);
    PostInputLocked(state, target, message, message == WM_MOUSEWHEEL ? MAKEWPARAM(keys, wheel) : keys,
                    MAKELPARAM(cursor.x - origin.x, cursor.y - origin.y), kind, key, keyDown);
}

// The pointer moves first, then the move, the buttons and the wheel are posted in that order, so
// one input that both moves and clicks does its click at the new place.
void MouseInput(const MOUSEINPUT& input)
{
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        const int width = ::GetSystemMetrics(SM_CXSCREEN);
        const int height = ::GetSystemMetrics(SM_CYSCREEN);
        if ((input.dwFlags & MOUSEEVENTF_ABSOLUTE) != 0) {
            // Absolute coordinates divide the screen into 65536 steps: on a width of 1920, dx
            // 32768 gives 960. The product is taken in 64 bits because it can exceed 32.
            state.cursor.x = static_cast<LONG>((static_cast<int64_t>(input.dx) * width) / 65536);
            state.cursor.y = static_cast<LONG>((static_cast<int64_t>(input.dy) * height) / 65536);
        } else if ((input.dwFlags & MOUSEEVENTF_MOVE) != 0) {
            state.cursor.x += input.dx;
            state.cursor.y += input.dy;
        }
        // Keeps the pointer on the screen, so a relative move past an edge stops at the last
        // pixel.
        state.cursor.x = std::clamp<LONG>(state.cursor.x, 0, width - 1);
        state.cursor.y = std::clamp<LONG>(state.cursor.y, 0, height - 1);
    }
    // PostMouse takes the lock itself, so it is called only after the block above has released it.
    if ((input.dwFlags & MOUSEEVENTF_MOVE) != 0)
        PostMouse(WM_MOUSEMOVE, QS_MOUSEMOVE);
    struct Button {
        DWORD flag;
        int key;
        bool down;
        UINT message;
    };
    // One input may carry several flags. They are handled in table order, so left down and left up
    // together make a press followed by its release.
    static const Button kButtons[] = {
        {MOUSEEVENTF_LEFTDOWN, VK_LBUTTON, true, WM_LBUTTONDOWN},
        {MOUSEEVENTF_LEFTUP, VK_LBUTTON, false, WM_LBUTTONUP},
        {MOUSEEVENTF_RIGHTDOWN, VK_RBUTTON, true, WM_RBUTTONDOWN},
        {MOUSEEVENTF_RIGHTUP, VK_RBUTTON, false, WM_RBUTTONUP},
        {MOUSEEVENTF_MIDDLEDOWN, VK_MBUTTON, true, WM_MBUTTONDOWN},
        {MOUSEEVENTF_MIDDLEUP, VK_MBUTTON, false, WM_MBUTTONUP},
    };
    for (const Button& button : kButtons) {
        if ((input.dwFlags & button.flag) == 0)
            continue;
        {
            State& state = GetState();
            std::lock_guard lock(state.lock);
            // Stored before the message is posted, so a WM_LBUTTONDOWN already carries MK_LBUTTON
            // and the matching WM_LBUTTONUP no longer does.
            SetKey(state, button.key, button.down);
        }
        PostMouse(button.message, QS_MOUSEBUTTON, button.key, button.down);
    }
    // The cast to short brings back the sign that mouseData loses as an unsigned value: -120
    // arrives with 0xFF88 in its low word.
    if ((input.dwFlags & MOUSEEVENTF_WHEEL) != 0)
        PostMouse(WM_MOUSEWHEEL, QS_MOUSEBUTTON, -1, false, static_cast<short>(input.mouseData));
}

// The lock is held from the key change to the post, so the target and the Alt state match the
// moment of the key. The key table changes even when no window takes the message.
void KeyInput(const KEYBDINPUT& input)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    const bool up = (input.dwFlags & KEYEVENTF_KEYUP) != 0;
    WORD key = input.wVk;
    // Starts with a repeat count of 1 in the low word; the scan code and flag bits are added above
    // it.
    LPARAM lParam = 1;
    if ((input.dwFlags & KEYEVENTF_UNICODE) != 0) {
        // A character sent this way is no physical key: its code unit travels in the scan code's
        // place and the key table is left alone.
        key = VK_PACKET;
        lParam |= static_cast<LPARAM>(input.wScan) << 16;
    } else {
        lParam |= static_cast<LPARAM>(input.wScan & 0xFF) << 16;
        if ((input.dwFlags & KEYEVENTF_EXTENDEDKEY) != 0)
            lParam |= 1L << 24;
        SetKey(state, key, !up);
    }
    // Bit 30 says the key was down before, bit 31 that it is now being released.
    if (up)
        lParam |= (1L << 30) | (1L << 31);
    // With Alt held (and Alt itself) keys arrive as system keys, with the
    // context bit set while Alt is down.
    const bool alt = (state.keys[VK_MENU] & 0x80) != 0;
    if (alt)
        lParam |= 1L << 29;
    // SetKey has already run, so pressing Alt gives WM_SYSKEYDOWN with the context bit. On its
    // release `alt` is false, and only the test for VK_MENU keeps it a WM_SYSKEYUP, now without
    // that bit.
    const bool system = alt || key == VK_MENU;
    const UINT message = system ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
    // Going through DWORD clears the upper half of a 64-bit LPARAM, which the shifted sign bit of
    // a 32-bit long would otherwise fill with ones.
    PostInputLocked(state, KeyboardTargetLocked(state), message, key,
                    static_cast<LPARAM>(static_cast<DWORD>(lParam)), QS_KEY, key == VK_PACKET ? -1 : key, !up);
}

// The dialog's direct child that is `window` or holds it; null when none.
HWND DialogChildOf(HWND dialog, HWND window)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    for (HWND current = window; current != nullptr;) {
        auto found = winsim::user::FindWindowLocked(state, current);
        if (found == nullptr)
            return nullptr;
        if (found->parent == dialog)
            return current;
        current = found->parent;
    }
    return nullptr;
}

}  // namespace

// The result is the number of inputs given, not of messages delivered: unknown types are skipped
// and input without a target is dropped, yet both count. A count of 0 may come with a null array.
UINT WINAPI SendInput(UINT count, LPINPUT inputs, int size)
{
    if (size != static_cast<int>(sizeof(INPUT)) || (count > 0 && inputs == nullptr)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The lock is taken anew for each input, so input sent by another thread can fall between two
    // of them.
    for (UINT i = 0; i < count; ++i) {
        switch (inputs[i].type) {
        case INPUT_MOUSE: MouseInput(inputs[i].mi); break;
        case INPUT_KEYBOARD: KeyInput(inputs[i].ki); break;
        default: break;
        }
    }
    return count;
}

void winsim::user::ApplyKey(uint8_t* keys, int key, bool down)
{
    uint8_t& bits = keys[key & 0xFF];
    // The toggle flips only when the key goes from up to down, so repeated presses of a held key
    // leave it alone. Two full strokes take the byte from 0x00 through 0x81, 0x01 and 0x80 back to
    // 0x00. This test must come before the line below overwrites the old state.
    if (down && (bits & 0x80) == 0)
        bits ^= 0x01;
    bits = static_cast<uint8_t>(down ? bits | 0x80 : bits & ~0x80);
}

SHORT WINAPI GetKeyState(int virtualKey)
{
    // The thread's view: keys as of the last input message it took, so a
    // handler sees Shift as it was when its key was pressed.
    const std::shared_ptr<winsim::user::Queue> queue = winsim::user::CurrentQueue();
    State& state = GetState();
    std::lock_guard lock(state.lock);
    const uint8_t bits = queue->keys[virtualKey & 0xFF];
    // Bit 15 makes the result negative while the key is down, so callers may test the sign or the
    // mask; bit 0 is the toggle.
    return static_cast<SHORT>(((bits & 0x80) != 0 ? 0x8000 : 0) | (bits & 0x01));
}

// Reads the shared table rather than the thread's own, so it shows a key as soon as SendInput has
// handled it, even if its message is still queued. The low bit stays 0.
SHORT WINAPI GetAsyncKeyState(int virtualKey)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    return static_cast<SHORT>((state.keys[virtualKey & 0xFF] & 0x80) != 0 ? 0x8000 : 0);
}

BOOL WINAPI GetCursorPos(LPPOINT point)
{
    if (point == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& state = GetState();
    std::lock_guard lock(state.lock);
    *point = state.cursor;
    return TRUE;
}

// Moves the pointer without posting a mouse move; a position off the screen is brought to the
// nearest edge.
BOOL WINAPI SetCursorPos(int x, int y)
{
    const int width = ::GetSystemMetrics(SM_CXSCREEN);
    const int height = ::GetSystemMetrics(SM_CYSCREEN);
    State& state = GetState();
    std::lock_guard lock(state.lock);
    state.cursor = POINT{std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1)};
    return TRUE;
}

HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    std::vector<HWND> stops;
    std::vector<HWND> children;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, dialog);
        if (found == nullptr) {
            ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Copied so that the lock can be released: DialogChildOf takes it again, and the search
        // below calls window functions.
        children = found->children;
    }
    const HWND from = DialogChildOf(dialog, control);
    auto start = std::find(children.begin(), children.end(), from);
    const size_t count = children.size();
    // Walk the siblings from the current one, round the end, in the asked
    // direction; the first visible, enabled tab stop wins.
    const size_t origin = start == children.end() ? (previous ? 0 : count - 1) : start - children.begin();
    for (size_t step = 1; step <= count; ++step) {
        // With four children and origin 1, forward visits 2, 3, 0, 1 and backward 0, 3, 2, 1. The
        // starting child comes last, so it is chosen again when it is the only tab stop.
        const size_t index = previous ? (origin + count - step % count) % count : (origin + step) % count;
        const HWND candidate = children[index];
        if ((::GetWindowLongW(candidate, GWL_STYLE) & WS_TABSTOP) != 0 && ::IsWindowVisible(candidate) &&
            ::IsWindowEnabled(candidate))
            return candidate;
    }
    // With no tab stop to go to, the caller gets back the control it passed in, which may be null.
    return control;
}

HWND WINAPI GetDlgItem(HWND dialog, int id)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = winsim::user::FindWindowLocked(state, dialog);
    if (found == nullptr) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Looks at direct children only, and the first one with the id wins.
    for (HWND child : found->children) {
        auto entry = winsim::user::FindWindowLocked(state, child);
        if (entry != nullptr && entry->id == id)
            return child;
    }
    ::SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int WINAPI GetDlgCtrlID(HWND window)
{
    return static_cast<int>(::GetWindowLongPtrW(window, GWLP_ID));
}

// TRUE means the message has been dealt with, including the ordinary ones translated and
// dispatched at the end, so the caller must not dispatch it again. FALSE leaves a message for a
// window outside the dialog to the caller.
BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG message)
{
    if (message == nullptr || message->hwnd == nullptr || dialog == nullptr)
        return FALSE;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        if (!winsim::user::IsSameOrDescendantLocked(state, dialog, message->hwnd))
            return FALSE;
    }
    if (message->message == WM_KEYDOWN) {
        const UINT key = static_cast<UINT>(message->wParam);
        // The control is asked first whether it wants the key for itself. The message is sent with
        // the lock released, since the window procedure may call functions that take it.
        const LRESULT code =
            ::SendMessageW(message->hwnd, WM_GETDLGCODE, message->wParam, reinterpret_cast<LPARAM>(message));
        if (key == VK_TAB && (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) == 0) {
            // GetKeyState gives Shift as it was when this Tab was taken from the queue, even if
            // the key has been released since.
            const bool back = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
            if (HWND next = ::GetNextDlgTabItem(dialog, ::GetFocus(), back ? TRUE : FALSE))
                ::SetFocus(next);
            // Tab is used up even when the focus had nowhere to go, so the control does not
            // receive it as a character.
            return TRUE;
        }
        // Only DLGC_WANTALLKEYS keeps Enter and Escape from the dialog; a control that asks just
        // for Tab does not stop them.
        if ((key == VK_RETURN || key == VK_ESCAPE) && (code & DLGC_WANTALLKEYS) == 0) {
            const int id = key == VK_RETURN ? IDOK : IDCANCEL;
            // Stays null when no child has the id. The command is sent all the same, so Escape
            // reaches a dialog that has no cancel button.
            HWND button = nullptr;
            {
                State& state = GetState();
                std::lock_guard lock(state.lock);
                if (auto found = winsim::user::FindWindowLocked(state, dialog))
                    for (HWND child : found->children)
                        if (auto entry = winsim::user::FindWindowLocked(state, child); entry && entry->id == id)
                            button = child;
            }
            ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            return TRUE;
        }
    }
    ::TranslateMessage(message);
    ::DispatchMessageW(message);
    return TRUE;
}
