// Queues and messages: posting, sending across threads, the message loop
// calls and the waits that watch a queue.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "user/window_system.h"
#include "win32/tick_clock.h"

namespace {

using winsim::user::GetState;
using winsim::user::PostedMessage;
using winsim::user::Queue;
using winsim::user::SentMessage;
using winsim::user::State;
using winsim::user::Window;
using Clock = std::chrono::steady_clock;

// How long a wait for a timer looks before it looks again while the tick
// count is driven by hand (by another thread, which does not wake this one).
constexpr ULONGLONG kManualTicksLook = 5;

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
            queue->timers.clear();
            queue->focus = nullptr;
            for (auto it = state.windows.begin(); it != state.windows.end();) {
                if (it->second->queue == queue) {
                    const HWND gone = it->second->handle;
                    std::erase(state.topLevel, gone);
                    if (state.capture == gone)
                        state.capture = nullptr;
                    if (state.foreground == gone)
                        state.foreground = nullptr;
                    --it->second->windowClass->windows;
                    state.shutdownBlocks.erase(it->second->handle);
                    winsim::user::FreeSurfaceLocked(*it->second);
                    winsim::user::ForgetDisplay(gone);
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
// Whether the message the thread last took came from the mouse (a posted
// WM_MOUSEMOVE is no mouse input and moves no cursor).
thread_local bool t_tookMouseInput = false;

bool InRange(UINT message, UINT filterMin, UINT filterMax)
{
    if (filterMin == 0 && filterMax == 0)
        return true;
    return message >= filterMin && message <= filterMax;
}

bool MatchesLocked(State& state, const PostedMessage& posted, HWND filter, UINT filterMin, UINT filterMax)
{
    if (!InRange(posted.message, filterMin, filterMax))
        return false;
    if (filter == nullptr)
        return true;
    if (filter == kThreadMessagesOnly)
        return posted.window == nullptr;
    return posted.window != nullptr && winsim::user::IsSameOrDescendantLocked(state, filter, posted.window);
}

void Post(State& state, Queue& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    winsim::user::PostLocked(queue, PostedMessage{window, message, wParam, lParam, ::GetTickCount(), state.cursor});
}

// Whether a message of this QS_ kind passes PeekMessageW's PM_QS_ filter.
bool KindWanted(DWORD kinds, DWORD kind)
{
    if (kinds == 0)
        return true;
    if ((kinds & QS_ALLPOSTMESSAGE) != 0)
        kinds |= QS_POSTMESSAGE;
    return (kinds & kind) != 0;
}

// Under the lock: the first timer of the queue that is due and matches the
// filter; null when none.
winsim::user::Timer* DueTimerLocked(State& state, Queue& queue, HWND filter, UINT filterMin, UINT filterMax)
{
    if (!InRange(WM_TIMER, filterMin, filterMax))
        return nullptr;
    const ULONGLONG now = ::GetTickCount64();
    for (auto& timer : queue.timers) {
        if (timer.due > now)
            continue;
        if (filter == kThreadMessagesOnly ? timer.window != nullptr
                                          : filter != nullptr && (timer.window == nullptr ||
                                                                  !winsim::user::IsSameOrDescendantLocked(
                                                                      state, filter, timer.window)))
            continue;
        return &timer;
    }
    return nullptr;
}

// Under the lock: milliseconds until the queue's next timer (INFINITE when
// it has none). On a tick count driven by hand only another thread moves
// it: the wait is then a short look again, never the timer's whole period.
DWORD UntilNextTimerLocked(const Queue& queue)
{
    ULONGLONG wait = INFINITE;
    const ULONGLONG now = ::GetTickCount64();
    for (const auto& timer : queue.timers)
        wait = std::min<ULONGLONG>(wait, timer.due <= now ? 0 : timer.due - now);
    if (wait != 0 && wait != INFINITE && winsim::TicksAreManual())
        wait = std::min<ULONGLONG>(wait, kManualTicksLook);
    return static_cast<DWORD>(wait);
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
// message that matches, and only then the first input: as on Windows,
// posted messages come before input, so the character that TranslateMessage
// posts for a key is handled before the next key.
bool TakePostedLocked(State& state, Queue& queue, MSG& out, HWND filter, UINT filterMin, UINT filterMax,
                      bool remove, DWORD kinds = 0)
{
    for (const bool input : {false, true}) {
        for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
            // A key goes to the window that has the focus when the thread
            // takes it, as on Windows: keys typed ahead of a focus change
            // (Tab, then Space) follow the focus.
            if (input && it->kind == QS_KEY && queue.focus != nullptr && queue.focus != it->window) {
                auto focus = winsim::user::FindWindowLocked(state, queue.focus);
                if (focus != nullptr && !focus->destroying)
                    it->window = queue.focus;
            }
            if ((it->kind != QS_POSTMESSAGE) != input || !KindWanted(kinds, it->kind) ||
                !MatchesLocked(state, *it, filter, filterMin, filterMax))
                continue;
            out = MSG{it->window, it->message, it->wParam, it->lParam, it->time, it->pt};
            t_tookMouseInput = remove && (it->kind & QS_MOUSE) != 0;
            if (remove) {
                if (it->key >= 0)
                    winsim::user::ApplyKey(queue.keys, it->key, it->keyDown);
                queue.posted.erase(it);
            }
            return true;
        }
    }
    return false;
}

DWORD QueueBitsLocked(const Queue& queue)
{
    DWORD bits = 0;
    for (const auto& posted : queue.posted)
        bits |= posted.kind == QS_POSTMESSAGE ? QS_POSTMESSAGE | QS_ALLPOSTMESSAGE : posted.kind;
    if (UntilNextTimerLocked(queue) == 0)
        bits |= QS_TIMER;
    if (winsim::user::WindowToPaintLocked(GetState(), queue, nullptr) != nullptr)
        bits |= QS_PAINT;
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
    t_tookMouseInput = false;
    State& state = GetState();
    std::lock_guard lock(state.lock);
    queue->changed = 0;
    const bool remove = (flags & PM_REMOVE) != 0;
    if (TakePostedLocked(state, *queue, out, filter, filterMin, filterMax, remove, kinds))
        return out.message == WM_QUIT ? Peek::Quit : Peek::Found;
    // WM_PAINT stays until the window is validated: it is never removed.
    if (KindWanted(kinds, QS_PAINT) && InRange(WM_PAINT, filterMin, filterMax) && filter != kThreadMessagesOnly) {
        if (HWND window = winsim::user::WindowToPaintLocked(state, *queue, filter)) {
            out = MSG{window, WM_PAINT, 0, 0, ::GetTickCount(), state.cursor};
            return Peek::Found;
        }
    }
    // Timers come only when nothing else is there, one message per timer
    // however many periods went by; the next one keeps the timer's beat.
    if (!KindWanted(kinds, QS_TIMER))
        return Peek::Empty;
    winsim::user::Timer* timer = DueTimerLocked(state, *queue, filter, filterMin, filterMax);
    if (timer == nullptr)
        return Peek::Empty;
    out = MSG{timer->window, WM_TIMER, timer->id, reinterpret_cast<LPARAM>(timer->procedure), ::GetTickCount(),
              state.cursor};
    if (remove) {
        const ULONGLONG now = ::GetTickCount64();
        timer->due += (now - timer->due) / timer->period * timer->period + timer->period;
    }
    return Peek::Found;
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

void winsim::user::PostLocked(Queue& queue, const PostedMessage& message)
{
    queue.posted.push_back(message);
    queue.changed |= message.kind == QS_POSTMESSAGE ? QS_POSTMESSAGE | QS_ALLPOSTMESSAGE : message.kind;
    Wake(queue);
}

void winsim::user::Wake(Queue& queue)
{
    if (queue.wake != nullptr)
        ::SetEvent(queue.wake);
}

void winsim::user::DropWindowMessagesLocked(Queue& queue, HWND window)
{
    std::erase_if(queue.timers, [window](const Timer& timer) { return timer.window == window; });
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
    Post(state, *found->queue, window, message, wParam, lParam);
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
    Post(state, *found->second, nullptr, message, wParam, lParam);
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
    const Peek peeked = PeekOnce(*message, window, filterMin, filterMax, removeFlags);
    if (peeked == Peek::Found && t_tookMouseInput)
        winsim::user::AfterMouseInputTaken(*message);
    return peeked != Peek::Empty ? TRUE : FALSE;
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
        DWORD untilTimer = INFINITE;
        switch (PeekOnce(*message, window, filterMin, filterMax, PM_REMOVE)) {
        case Peek::Found:
            if (t_tookMouseInput)
                winsim::user::AfterMouseInputTaken(*message);
            return TRUE;
        case Peek::Quit: return FALSE;
        case Peek::Empty: break;
        }
        HANDLE wake = nullptr;
        {
            std::lock_guard lock(state.lock);
            if (!queue->incoming.empty())
                continue;
            MSG probe;
            if (TakePostedLocked(state, *queue, probe, window, filterMin, filterMax, false) ||
                (window != kThreadMessagesOnly && winsim::user::WindowToPaintLocked(state, *queue, window) != nullptr))
                continue;
            ::ResetEvent(queue->wake);
            wake = queue->wake;
            untilTimer = UntilNextTimerLocked(*queue);
        }
        ::WaitForMultipleObjects(1, &wake, FALSE, untilTimer);
    }
}

BOOL WINAPI TranslateMessage(const MSG* message)
{
    if (message == nullptr || message->message != WM_KEYDOWN)
        return FALSE;
    // The characters of the keys the stand-in's keyboard has: typed text
    // (VK_PACKET), letters, digits and the few control keys.
    const bool shift = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const UINT key = static_cast<UINT>(message->wParam);
    wchar_t character = 0;
    const bool control = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
    if (key >= 'A' && key <= 'Z' && control)
        character = static_cast<wchar_t>(key - 'A' + 1);  // Ctrl+A is 0x01, as on Windows
    else if (key >= 'A' && key <= 'Z')
        character = static_cast<wchar_t>(shift ? key : key - 'A' + 'a');
    else if (key >= '0' && key <= '9')
        character = static_cast<wchar_t>(key);
    else if (key == VK_RETURN || key == VK_TAB || key == VK_SPACE || key == VK_BACK || key == VK_ESCAPE)
        character = static_cast<wchar_t>(key == VK_RETURN ? L'\r' : key);
    // A typed character travels whole in the high word (SendInput's wScan).
    if (key == VK_PACKET)
        character = static_cast<wchar_t>(HIWORD(message->lParam));
    if (character == 0)
        return FALSE;
    ::PostMessageW(message->hwnd, WM_CHAR, static_cast<WPARAM>(character), message->lParam);
    return TRUE;
}

LRESULT WINAPI DispatchMessageW(const MSG* message)
{
    if (message == nullptr)
        return 0;
    if (message->message == WM_TIMER && message->lParam != 0) {
        // Only a procedure of one of the thread's own timers is called: the
        // message could have been posted by anyone.
        const std::shared_ptr<Queue> queue = winsim::user::CurrentQueue();
        TIMERPROC procedure = nullptr;
        {
            State& state = GetState();
            std::lock_guard lock(state.lock);
            for (const auto& timer : queue->timers)
                if (timer.window == message->hwnd && timer.id == message->wParam &&
                    reinterpret_cast<LPARAM>(timer.procedure) == message->lParam)
                    procedure = timer.procedure;
        }
        if (procedure != nullptr)
            procedure(message->hwnd, WM_TIMER, message->wParam, ::GetTickCount());
        return 0;
    }
    if (message->hwnd == nullptr)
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
        DWORD untilTimer = INFINITE;
        {
            std::lock_guard lock(state.lock);
            const DWORD present = (flags & MWMO_INPUTAVAILABLE) != 0 ? QueueBitsLocked(*queue) : 0;
            if (((queue->changed | present) & wakeMask) != 0) {
                queue->changed &= ~wakeMask;
                return WAIT_OBJECT_0 + count;
            }
            if ((wakeMask & QS_TIMER) != 0 && UntilNextTimerLocked(*queue) == 0)
                return WAIT_OBJECT_0 + count;
            ::ResetEvent(queue->wake);
            wake = queue->wake;
            if ((wakeMask & QS_TIMER) != 0)
                untilTimer = UntilNextTimerLocked(*queue);
        }
        const DWORD left = Remaining(deadline, milliseconds);
        const bool timerFirst = untilTimer != INFINITE && (left == INFINITE || untilTimer < left);
        const DWORD result = WaitWithQueue(wake, count, handles, (flags & MWMO_WAITALL) != 0,
                                           timerFirst ? untilTimer : left);
        if (result == WAIT_TIMEOUT && timerFirst)
            continue;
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

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure)
{
    const std::shared_ptr<Queue> queue = winsim::user::CurrentQueue();
    State& state = GetState();
    std::lock_guard lock(state.lock);
    if (window != nullptr) {
        auto found = winsim::user::FindWindowLocked(state, window);
        if (found == nullptr) {
            ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (found->queue != queue) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    // USER_TIMER_MINIMUM: a shorter period is taken as 10 ms.
    const ULONGLONG period = std::max<UINT>(elapse, 10);
    if (window == nullptr)
        id = queue->nextTimerId++;
    std::erase_if(queue->timers, [&](const winsim::user::Timer& timer) {
        return timer.window == window && timer.id == id;
    });
    queue->timers.push_back(winsim::user::Timer{window, id, period, ::GetTickCount64() + period, procedure});
    winsim::user::Wake(*queue);
    return window == nullptr ? id : (id == 0 ? 1 : id);
}

BOOL WINAPI KillTimer(HWND window, UINT_PTR id)
{
    const std::shared_ptr<Queue> queue = winsim::user::CurrentQueue();
    State& state = GetState();
    std::lock_guard lock(state.lock);
    const size_t removed = std::erase_if(queue->timers, [&](const winsim::user::Timer& timer) {
        return timer.window == window && timer.id == id;
    });
    if (removed == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A WM_TIMER already taken but not yet handled is harmless; one still
    // waiting in the queue goes with the timer.
    return TRUE;
}
