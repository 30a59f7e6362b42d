// The state behind the window layer: classes, windows, and one queue per
// thread, all under one lock. Window procedures are never called with the
// lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

namespace winsim::user {

struct Queue;

// A message sent to another thread's window, until that thread has handled it.
struct SentMessage {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::shared_ptr<Queue> sender;
    bool replied = false;
    LRESULT result = 0;
};

struct PostedMessage {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt{0, 0};
    // The QS_ bit of its kind: QS_POSTMESSAGE, or the input it came from.
    DWORD kind = QS_POSTMESSAGE;
    // For input: the key (or mouse button) it pressed or released, which
    // the thread's key state takes on when it takes the message; -1 for none.
    int key = -1;
    bool keyDown = false;
};

// Timers run on the tick count (GetTickCount64), so a test that drives the
// tick count by hand drives them too.
struct Timer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    ULONGLONG period = 10;  // milliseconds
    ULONGLONG due = 0;      // tick count
    TIMERPROC procedure = nullptr;
};

struct Queue {
    DWORD threadId = 0;
    // Manual-reset kernel event: set whenever something arrives for this
    // thread (a message, a reply to its own send); waiters reset it under the
    // lock after they have looked, so no arrival is missed.
    HANDLE wake = nullptr;
    bool alive = true;
    std::deque<PostedMessage> posted;
    std::deque<std::shared_ptr<SentMessage>> incoming;
    // The sent messages this thread is handling, innermost last.
    std::vector<std::shared_ptr<SentMessage>> handling;
    // QS_ bits of what arrived since the thread last looked at its queue.
    DWORD changed = 0;
    // The thread's keyboard focus (a window of this thread, or null).
    HWND focus = nullptr;
    std::vector<Timer> timers;
    UINT_PTR nextTimerId = 1;
    // GetKeyState's view: the key state as of the input this thread last took.
    uint8_t keys[256] = {};
};

struct WindowClass {
    std::wstring name;
    std::wstring menuName;
    ATOM atom = 0;
    WNDCLASSEXW info{};
    int windows = 0;
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    std::shared_ptr<Queue> queue;
    WNDPROC procedure = nullptr;
    HWND parent = nullptr;  // null for top-level and message-only windows
    bool messageOnly = false;
    bool destroying = false;
    // In z-order, the first on top.
    std::vector<HWND> children;
    // Relative to the parent's client area; for a top-level window, on the screen.
    RECT rect{0, 0, 0, 0};
    // What waits to be painted, in client coordinates (empty: nothing), and
    // whether the background is to be erased first.
    RECT invalid{0, 0, 0, 0};
    bool erase = false;
    // A top-level window's picture (a cairo_surface_t, owned), made at its
    // first paint.
    void* surface = nullptr;
    // The window's shape (SetWindowRgn), owned; null for its whole rectangle.
    HRGN region = nullptr;
    LONG style = 0;
    LONG exStyle = 0;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    HINSTANCE instance = nullptr;
    std::wstring text;
    std::vector<uint8_t> extra;
};

struct State {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<Window>> windows;
    std::map<DWORD, std::shared_ptr<Queue>> queues;
    std::vector<std::shared_ptr<WindowClass>> classes;
    uintptr_t nextWindow = 0x20010;
    ATOM nextAtom = 0xC001;
    std::map<HWND, std::wstring> shutdownBlocks;
    // The top-level windows (message-only ones aside) in z-order, the first on top.
    std::vector<HWND> topLevel;
    HWND capture = nullptr;
    HWND foreground = nullptr;
    POINT cursor{0, 0};
    // GetAsyncKeyState's bits per virtual key: 0x80 down, 0x01 toggled.
    uint8_t keys[256] = {};
    bool dpiAware = false;
};

// Process-wide, never destroyed (threads may end after static destruction).
State& GetState();

// Under the lock: the built-in class of that name (the EDIT control),
// registered at its first use; null for any other name.
std::shared_ptr<WindowClass> SystemClassLocked(State& state, LPCWSTR name);

// Under the lock: the dialog class "#32770", registered at its first use;
// null for any other name.
std::shared_ptr<WindowClass> DialogClassLocked(State& state, LPCWSTR name);

// DefWindowProcW's keyboard commands: Alt+F4 (WM_SYSKEYDOWN) sends the
// top-level window WM_SYSCOMMAND SC_CLOSE, which becomes WM_CLOSE.
LRESULT DefaultKeyCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The calling thread's queue, made on first use.
std::shared_ptr<Queue> CurrentQueue();

// Under the lock: the window, null when the handle names none.
std::shared_ptr<Window> FindWindowLocked(State& state, HWND window);

// Sets the queue's wake event (under the lock).
void Wake(Queue& queue);

// Under the lock, for DestroyWindow: drops the window's queued posts and
// timers and releases the senders waiting on it with 0.
void DropWindowMessagesLocked(Queue& queue, HWND window);

// Under the lock: queues a message (posted or input) and wakes the thread.
void PostLocked(Queue& queue, const PostedMessage& message);

// A key's state bits after a press or release: 0x80 down, 0x01 toggled by
// each press.
void ApplyKey(uint8_t* keys, int key, bool down);

// Under the lock: whether `window` is `ancestor` or below it.
bool IsSameOrDescendantLocked(State& state, HWND ancestor, HWND window);

// Under the lock: the window's client origin on the screen.
POINT ClientOriginLocked(State& state, const Window& window);

// Makes a top-level window of the calling thread the foreground window and
// gives it the focus unless the focus is already inside it.
void Activate(HWND window);

// Painting: marks a window (and the visible children it covers) for
// painting; a null rectangle is the whole client area.
void InvalidateWindow(HWND window, const RECT* rect, bool erase);
// Under the lock: the first window of the queue that waits to be painted and
// matches the message filter (parents first); null when none.
HWND WindowToPaintLocked(State& state, const Queue& queue, HWND filter);
// Under the lock, for a window that is going away: frees its picture.
void FreeSurfaceLocked(Window& window);

// The X11 back end (WINSIM_DISPLAY_BACKEND=x11; nothing otherwise): shows
// the window's top-level window as it now is (place, visibility, picture),
// and forgets a top-level window that is going away.
void SyncDisplay(HWND window);
void ForgetDisplay(HWND window);
// The X11 back end's screen: the size of the X display's root window; false
// when the back end is off or has no display.
bool DisplayScreenSize(SIZE& size);

// With WINSIM_WINDOW_SNAPSHOTS naming a folder, starts (once) keeping a
// file there that lists the process's windows for other processes to read
// (window_snapshot.cpp); nothing otherwise.
void StartWindowSnapshots();

// For DestroyWindow, before the window's WM_DESTROY: takes the focus and
// the capture from the window and its descendants, with their messages.
void LeaveFocusAndCapture(HWND window);

// Window plumbing (window_plumbing.cpp).
// Under the lock: whether a point of the parent's client area (the screen
// for a top-level window) falls on the window, inside its region if any.
bool HitsWindowLocked(const Window& window, POINT point);
// Under the lock: the part of the window's client area its region leaves
// (the whole client area when it has none).
RECT RegionBoundsLocked(const Window& window, const RECT& client);
// Under the lock, for a window that is going away: deletes its region.
void FreeRegionLocked(Window& window);
// After GetMessageW or PeekMessageW took a message of the mouse's input:
// WM_SETCURSOR, unless a window holds the capture.
void AfterMouseInputTaken(const MSG& message);
// GetSystemMetrics(SM_CXVSCROLL).
int VerticalScrollBarWidth();
// The default procedure's WM_SETCURSOR.
LRESULT DefaultSetCursor(HWND window, WPARAM wParam, LPARAM lParam);

}  // namespace winsim::user
