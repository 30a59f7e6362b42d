// Queues and messages: posting, sending across threads, the message loop
// calls and the waits that watch a queue.
#include <windows.h>

#include <chrono>
#include <vector>

#include "user/window_system.h"

namespace {

using winsim::user::GetState;
using winsim::user::PostedMessage;
using winsim::user::Queue;
using winsim::user::SentMessage;
using winsim::user::State;
using winsim::user::Window;
using Clock = std::chrono::steady_clock;

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// Removes the calling thread's queue and windows when it ends, as Windows
// does: nothing is sent to them, their posted messages are dropped, and
// senders waiting on this thread are released with 0.
struct QueueOwner {
    std::shared_ptr<Queue> queue;
    ~QueueOwner()
    {
        if (queue == nullptr)
            return;
        State& state = GetState();
        HANDLE wake = nullptr;
        {
            std::lock_guard lock(state.lock);
            queue->alive = false;
            queue->posted.clear();
            for (auto& sent : queue->incoming) {
                sent->replied = true;
                sent->result = 0;
                if (sent->sender != nullptr)
                    winsim::user::Wake(*sent->sender);
            }
            queue->incoming.clear();
            for (auto it = state.windows.begin(); it != state.windows.end();) {
                if (it->second->queue == queue) {
                    --it->second->windowClass->windows;
                    state.shutdownBlocks.erase(it->second->handle);
                    it = state.windows.erase(it);
                } else {
                    ++it;
                }
            }
            state.queues.erase(queue->threadId);
            wake = queue->wake;
            queue->wake = nullptr;
        }
        if (wake != nullptr)
            ::CloseHandle(wake);
    }
};

thread_local QueueOwner t_queue;

bool InRange(UINT message, UINT filterMin, UINT filterMax)
{
    if (filterMin == 0 && filterMax == 0)
        return true;
    return message >= filterMin && message <= filterMax;
}

bool IsSameOrDescendantLocked(State& state, HWND ancestor, HWND window)
{
    for (HWND current = window; current != nullptr;) {
        if (current == ancestor)
            return true;
        auto found = winsim::user::FindWindowLocked(state, current);
        current = found != nullptr ? found->parent : nullptr;
    }
    return false;
}

bool MatchesLocked(State& state, const PostedMessage& posted, HWND filter, UINT filterMin, UINT filterMax)
{
    if (!InRange(posted.message, filterMin, filterMax))
        return false;
    if (filter == nullptr)
        return true;
    if (filter == kThreadMessagesOnly)
        return posted.window == nullptr;
    return posted.window != nullptr && IsSameOrDescendantLocked(state, filter, posted.window);
}

void Post(Queue& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    queue.posted.push_back(PostedMessage{window, message, wParam, lParam, ::GetTickCount()});
    queue.changed |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    winsim::user::Wake(queue);
}

// Calls the window's procedure on the calling thread (which must own it); 0
// when the window is gone.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC procedure = nullptr;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr)
            return 0;
        procedure = found->procedure;
    }
    return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

void Reply(const std::shared_ptr<SentMessage>& sent, LRESULT result)
{
    State& state = GetState();
    std::lock_guard lock(state.lock);
    if (sent->replied)
        return;
    sent->replied = true;
    sent->result = result;
    if (sent->sender != nullptr)
        winsim::user::Wake(*sent->sender);
}

// Handles every message sent to the calling thread that is waiting.
void HandleSentMessages(const std::shared_ptr<Queue>& queue)
{
    State& state = GetState();
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard lock(state.lock);
            if (queue->incoming.empty())
                return;
            sent = queue->incoming.front();
            queue->incoming.pop_front();
            queue->handling.push_back(sent);
        }
        const LRESULT result = CallProcedure(sent->window, sent->message, sent->wParam, sent->lParam);
        Reply(sent, result);
        std::lock_guard lock(state.lock);
        queue->handling.pop_back();
    }
}

// Under the lock: takes (or, without remove, copies) the first posted
// message that matches.
bool TakePostedLocked(State& state, Queue& queue, MSG& out, HWND filter, UINT filterMin, UINT filterMax,
                      bool remove)
{
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!MatchesLocked(state, *it, filter, filterMin, filterMax))
            continue;
        out = MSG{it->window, it->message, it->wParam, it->lParam, it->time, POINT{0, 0}};
        if (remove)
            queue.posted.erase(it);
        return true;
    }
    return false;
}

DWORD QueueBitsLocked(const Queue& queue)
{
    DWORD bits = 0;
    if (!queue.posted.empty())
        bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (!queue.incoming.empty())
        bits |= QS_SENDMESSAGE;
    return bits;
}

// Waits on the queue's event and up to 63 handles; the event is reset under
// the lock by the caller's check, so an arrival after it sets it again.
DWORD WaitWithQueue(HANDLE wake, DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds)
{
    std::vector<HANDLE> all(handles, handles + count);
    all.push_back(wake);
    if (!waitAll)
        return ::WaitForMultipleObjects(count + 1, all.data(), FALSE, milliseconds);
    // All of the handles, or the queue: the handles' wait must not consume
    // anything when the queue ends it, so it is tried without waiting first.
    const DWORD done = count == 0 ? WAIT_TIMEOUT : ::WaitForMultipleObjects(count, handles, TRUE, 0);
    if (done != WAIT_TIMEOUT)
        return done;
    return ::WaitForMultipleObjects(1, &wake, FALSE, milliseconds) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 + count
                                                                                      : WAIT_TIMEOUT;
}

DWORD Remaining(Clock::time_point deadline, DWORD milliseconds)
{
    if (milliseconds == INFINITE)
        return INFINITE;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(left);
}

// Sends to another thread's queue and waits for the reply, handling the
// messages sent to the calling thread meanwhile. False when time ran out.
bool SendAcross(const std::shared_ptr<Queue>& target, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                DWORD milliseconds, LRESULT& result)
{
    State& state = GetState();
    const std::shared_ptr<Queue> self = winsim::user::CurrentQueue();
    auto sent = std::make_shared<SentMessage>();
    sent->window = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->sender = self;
    {
        std::lock_guard lock(state.lock);
        if (!target->alive) {
            result = 0;
            return true;
        }
        target->incoming.push_back(sent);
        target->changed |= QS_SENDMESSAGE;
        winsim::user::Wake(*target);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds == INFINITE ? 0 : milliseconds);
    for (;;) {
        HandleSentMessages(self);
        HANDLE wake = nullptr;
        {
            std::lock_guard lock(state.lock);
            if (sent->replied) {
                result = sent->result;
                return true;
            }
            if (!self->incoming.empty())
                continue;
            ::ResetEvent(self->wake);
            wake = self->wake;
        }
        const DWORD left = Remaining(deadline, milliseconds);
        if (left == 0 || ::WaitForMultipleObjects(1, &wake, FALSE, left) == WAIT_TIMEOUT) {
            std::lock_guard lock(state.lock);
            if (sent->replied) {
                result = sent->result;
                return true;
            }
            // Not handled yet: withdraw it if it is still queued.
            for (auto it = target->incoming.begin(); it != target->incoming.end(); ++it) {
                if (*it == sent) {
                    target->incoming.erase(it);
                    break;
                }
            }
            sent->sender = nullptr;
            sent->replied = true;
            return false;
        }
    }
}

enum class Sent { Handled, NoWindow, TimedOut };

Sent Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD milliseconds, LRESULT& result)
{
    result = 0;
    std::shared_ptr<Queue> target;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr) {
            ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return Sent::NoWindow;
        }
        target = found->queue;
    }
    if (target->threadId == ::GetCurrentThreadId()) {
        result = CallProcedure(window, message, wParam, lParam);
        return Sent::Handled;
    }
    if (!SendAcross(target, window, message, wParam, lParam, milliseconds, result)) {
        ::SetLastError(ERROR_TIMEOUT);
        return Sent::TimedOut;
    }
    return Sent::Handled;
}

enum class Peek { Found, Quit, Empty };

Peek PeekOnce(MSG& out, HWND filter, UINT filterMin, UINT filterMax, UINT flags)
{
    const std::shared_ptr<Queue> queue = winsim::user::CurrentQueue();
    HandleSentMessages(queue);
    const DWORD kinds = flags >> 16;
    State& state = GetState();
    std::lock_guard lock(state.lock);
    queue->changed = 0;
    if (kinds != 0 && (kinds & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) == 0)
        return Peek::Empty;
    if (!TakePostedLocked(state, *queue, out, filter, filterMin, filterMax, (flags & PM_REMOVE) != 0))
        return Peek::Empty;
    return out.message == WM_QUIT ? Peek::Quit : Peek::Found;
}

bool ValidFilter(HWND filter)
{
    if (filter == nullptr || filter == kThreadMessagesOnly)
        return true;
    State& state = GetState();
    std::lock_guard lock(state.lock);
    return winsim::user::FindWindowLocked(state, filter) != nullptr;
}

}  // namespace

winsim::user::State& winsim::user::GetState()
{
    static State* state = new State;
    return *state;
}

std::shared_ptr<winsim::user::Queue> winsim::user::CurrentQueue()
{
    if (t_queue.queue != nullptr)
        return t_queue.queue;
    auto queue = std::make_shared<Queue>();
    queue->threadId = ::GetCurrentThreadId();
    queue->wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    State& state = GetState();
    {
        std::lock_guard lock(state.lock);
        state.queues[queue->threadId] = queue;
    }
    t_queue.queue = queue;
    return queue;
}

std::shared_ptr<winsim::user::Window> winsim::user::FindWindowLocked(State& state, HWND window)
{
    auto found = state.windows.find(reinterpret_cast<uintptr_t>(window));
    return found == state.windows.end() ? nullptr : found->second;
}

void winsim::user::Wake(Queue& queue)
{
    if (queue.wake != nullptr)
        ::SetEvent(queue.wake);
}

void winsim::user::DropWindowMessagesLocked(Queue& queue, HWND window)
{
    for (auto it = queue.posted.begin(); it != queue.posted.end();)
        it = it->window == window ? queue.posted.erase(it) : it + 1;
    for (auto it = queue.incoming.begin(); it != queue.incoming.end();) {
        if ((*it)->window == window) {
            (*it)->replied = true;
            (*it)->result = 0;
            if ((*it)->sender != nullptr)
                Wake(*(*it)->sender);
            it = queue.incoming.erase(it);
        } else {
            ++it;
        }
    }
}

BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == nullptr)
        return PostThreadMessageW(::GetCurrentThreadId(), message, wParam, lParam);
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = winsim::user::FindWindowLocked(state, window);
    if (found == nullptr || found->destroying || !found->queue->alive) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Post(*found->queue, window, message, wParam, lParam);
    return TRUE;
}

BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (threadId == ::GetCurrentThreadId())
        winsim::user::CurrentQueue();
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto found = state.queues.find(threadId);
    if (found == state.queues.end() || !found->second->alive) {
        ::SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    Post(*found->second, nullptr, message, wParam, lParam);
    return TRUE;
}

LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    Send(window, message, wParam, lParam, INFINITE, result);
    return result;
}

LRESULT WINAPI SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT timeout,
                                   PDWORD_PTR result)
{
    LRESULT answer = 0;
    const Sent sent = Send(window, message, wParam, lParam, timeout, answer);
    if (result != nullptr)
        *result = static_cast<DWORD_PTR>(answer);
    return sent == Sent::Handled ? 1 : 0;
}

BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (message == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ValidFilter(window)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return PeekOnce(*message, window, filterMin, filterMax, removeFlags) != Peek::Empty ? TRUE : FALSE;
}

BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax)
{
    if (message == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!ValidFilter(window)) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    const std::shared_ptr<Queue> queue = winsim::user::CurrentQueue();
    State& state = GetState();
    for (;;) {
        switch (PeekOnce(*message, window, filterMin, filterMax, PM_REMOVE)) {
        case Peek::Found: return TRUE;
        case Peek::Quit: return FALSE;
        case Peek::Empty: break;
        }
        HANDLE wake = nullptr;
        {
            std::lock_guard lock(state.lock);
            if (!queue->incoming.empty())
                continue;
            MSG probe;
            if (TakePostedLocked(state, *queue, probe, window, filterMin, filterMax, false))
                continue;
            ::ResetEvent(queue->wake);
            wake = queue->wake;
        }
        ::WaitForMultipleObjects(1, &wake, FALSE, INFINITE);
    }
}

BOOL WINAPI TranslateMessage(const MSG*)
{
    // No keyboard on the simulated machine: nothing to translate.
    return FALSE;
}

LRESULT WINAPI DispatchMessageW(const MSG* message)
{
    if (message == nullptr || message->hwnd == nullptr)
        return 0;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto found = winsim::user::FindWindowLocked(state, message->hwnd);
        if (found == nullptr) {
            ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (found->queue->threadId != ::GetCurrentThreadId()) {
            ::SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
    }
    return CallProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                         DWORD flags)
{
    if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const std::shared_ptr<Queue> queue = winsim::user::CurrentQueue();
    State& state = GetState();
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds == INFINITE ? 0 : milliseconds);
    for (;;) {
        HANDLE wake = nullptr;
        {
            std::lock_guard lock(state.lock);
            const DWORD present = (flags & MWMO_INPUTAVAILABLE) != 0 ? QueueBitsLocked(*queue) : 0;
            if (((queue->changed | present) & wakeMask) != 0) {
                queue->changed &= ~wakeMask;
                return WAIT_OBJECT_0 + count;
            }
            ::ResetEvent(queue->wake);
            wake = queue->wake;
        }
        const DWORD result =
            WaitWithQueue(wake, count, handles, (flags & MWMO_WAITALL) != 0, Remaining(deadline, milliseconds));
        if (result != WAIT_OBJECT_0 + count)
            return result;
        // The queue's event: something arrived; look whether it is of the kind asked for.
    }
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                       DWORD wakeMask)
{
    return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}
