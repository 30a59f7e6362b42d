// The state behind the window layer: classes, windows, and one queue per
// thread, all under one lock. Window procedures are never called with the
// lock held.
#pragma once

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
    std::vector<HWND> children;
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
};

// Process-wide, never destroyed (threads may end after static destruction).
State& GetState();

// The calling thread's queue, made on first use.
std::shared_ptr<Queue> CurrentQueue();

// Under the lock: the window, null when the handle names none.
std::shared_ptr<Window> FindWindowLocked(State& state, HWND window);

// Sets the queue's wake event (under the lock).
void Wake(Queue& queue);

// Under the lock, for DestroyWindow: drops the window's queued posts and
// releases the senders waiting on it with 0.
void DropWindowMessagesLocked(Queue& queue, HWND window);

}  // namespace winsim::user
