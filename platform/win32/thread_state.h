// What the stand-in's thread, TLS and token files share: futex waits that are
// safe inside a signal handler, the scope that keeps a thread from being
// parked while it holds one of the stand-in's own locks, and the thread-exit
// steps.
#pragma once

#include <atomic>
#include <chrono>

#include <windows.h>

namespace winsim {

// Waits while `word` still holds `expected` (returns early on any wake or
// signal; callers re-check). Both are async-signal-safe.
void FutexWait(std::atomic<int>& word, int expected);
// The same with a limit; false when the time ran out.
bool FutexWaitFor(std::atomic<int>& word, int expected, std::chrono::nanoseconds limit);
void FutexWakeAll(std::atomic<int>& word);

// While one is alive on a thread, TerminateThread does not park that thread;
// it asks again until the thread has left the scope. Put one around every
// hold of a lock that the stand-in's other calls need, so a terminated
// thread never blocks the rest of the process inside the stand-in.
class NoSuspendScope {
public:
    NoSuspendScope();
    ~NoSuspendScope();
    NoSuspendScope(const NoSuspendScope&) = delete;
    NoSuspendScope& operator=(const NoSuspendScope&) = delete;
};

// True when `thread` is GetCurrentThread() or a handle to the calling thread.
bool IsCallingThread(HANDLE thread);
// True when `thread` is a handle to a thread made by the stand-in.
bool IsThreadHandle(HANDLE thread);

// Runs the executable's TLS callbacks with DLL_THREAD_DETACH for the calling
// thread and frees its TLS values; only the first call per thread calls back.
void DetachThreadLocals();

}  // namespace winsim
