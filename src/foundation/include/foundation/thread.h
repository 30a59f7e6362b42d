// Threads and synchronisation: a thread that starts under its creator's
// impersonation, events, a critical-section mutex, a counting semaphore, a
// reader/writer lock and the thread's security token.
//
// Programming errors (a null function, a lock released by the wrong thread,
// a system call that cannot fail in correct use) are reported through
// Common::AssertionFailed; failures of the system are thrown as Common::Error.
#pragma once

#include <cstdint>

#include <windows.h>

#include "foundation/unique_handle.h"

// A counting semaphore (maximum 0x7FFFFFFF). Failures throw Common::Error:
// 0x14 creation, 0x15 signal, 0x16 wait.
class Semaphore {
public:
    explicit Semaphore(int32_t initialCount);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Signal();
    // Nothing for a count of 0.
    void Signal(int32_t count);
    void Wait();

private:
    Common::UniqueKernelHandle handle_;
};

namespace Common {

// The calling thread's id; never 0 for a running thread.
inline uint32_t GetCurrentThreadId()
{
    return ::GetCurrentThreadId();
}

using ThreadFunction = int32_t (*)(void* argument);

// A running thread, whatever runs it. Levels of SetPriority/GetPriority:
// 0 idle, 1 below normal, 2 normal, 3 above normal.
class ThreadAccessor {
public:
    virtual ~ThreadAccessor() = default;
    // True when the thread has ended within the time; false when the time ran
    // out or the wait failed.
    virtual bool Wait(uint32_t milliseconds) = 0;
    virtual void Join() = 0;
    virtual void Terminate() = 0;
    virtual uint32_t GetId() = 0;
    virtual void SetPriority(uint32_t level) = 0;
    virtual uint32_t GetPriority() = 0;
    // -1 until the function has returned (and for ever when it never ran).
    virtual int32_t GetExitCode() = 0;
};

// A thread started at construction; it runs `function(argument)` under the
// impersonation token its creator had at that moment (or the process's own
// token when the creator was not impersonating). Destroying the object does
// not wait for or stop the thread: the record they share goes with whichever
// side finishes last. Throws Common::Error (code 7) when the thread cannot be
// started; the creator then still has the identity it had.
class Thread : public ThreadAccessor {
public:
    Thread(ThreadFunction function, void* argument);
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Wait(uint32_t milliseconds) override;
    void Join() override;
    // Kills the thread (exit code 0xFFFFFFFF) without running anything more
    // of it; only for a thread that cannot be stopped otherwise.
    void Terminate() override;
    uint32_t GetId() override;
    // Levels above 3 give normal priority; a failure is reported, not thrown.
    void SetPriority(uint32_t level) override;
    uint32_t GetPriority() override;
    int32_t GetExitCode() override;

    // The Win32 handle (waitable; suspend and resume go through it).
    HANDLE GetHandle() const;

    struct Record;

private:
    Record* record_;
};

// A Win32 event. A failed creation is reported and leaves a null handle.
class Event {
public:
    Event(bool manualReset, bool initiallySignalled);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    void Wait();
    // True only when the event was signalled within the time.
    bool Wait(uint32_t milliseconds);
    HANDLE GetHandle() const { return handle_.Get(); }

private:
    UniqueKernelHandle handle_;
};

// Waits without a time limit for any one of the handles; the index of the
// signalled one, or -1 when the wait failed.
int WaitForAny(const HANDLE* handles, uint32_t count);

// A critical section: recursive, owned by the thread that locked it.
class Mutex {
public:
    Mutex();
    // The mutex must not be held any more.
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock();
    // Only the owner may unlock: an unlock from another thread is reported
    // and changes nothing.
    void Unlock();
    // Unlocks once when the calling thread holds the mutex; otherwise nothing.
    void UnlockIfHeld();

private:
    CRITICAL_SECTION section_;
};

// Holds a Common::Mutex for a scope; an early Unlock inside the scope is fine.
class MutexGuard {
public:
    explicit MutexGuard(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexGuard() { mutex_.UnlockIfHeld(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& mutex_;
};

// A reader/writer lock owned by threads. Readers share it; a writer holds it
// alone, may take it again recursively and may also take read locks; a thread
// that holds only its own read locks may take the write lock (and keeps them).
// Two readers that both try to upgrade wait for each other for ever.
class RWMutex {
public:
    RWMutex();
    ~RWMutex();
    RWMutex(const RWMutex&) = delete;
    RWMutex& operator=(const RWMutex&) = delete;

    void LockRead();
    void LockWrite();
    void UnlockRead();
    // Only the writer may unlock: another thread's unlock is reported and
    // changes nothing.
    void UnlockWrite();

private:
    struct Node;
    Node* TakeNode(uint32_t id);
    void WakeWaitersLocked();

    int32_t RecursionCount = 0;
    int32_t readers_ = 0;
    int32_t WaitCount = 0;
    uint32_t WrOwnerId = 0;  // written under the mutex, read atomically
    Node* readerList_ = nullptr;
    Node* freeList_ = nullptr;
    Semaphore semaphore_{0};
    Mutex mutex_;
};

// Holds a read lock of a Common::RWMutex for a scope.
class ReadLockGuard {
public:
    explicit ReadLockGuard(RWMutex& lock) : lock_(lock) { lock_.LockRead(); }
    ~ReadLockGuard() { lock_.UnlockRead(); }
    ReadLockGuard(const ReadLockGuard&) = delete;
    ReadLockGuard& operator=(const ReadLockGuard&) = delete;

private:
    RWMutex& lock_;
};

// Holds the write lock of a Common::RWMutex for a scope.
class WriteLockGuard {
public:
    explicit WriteLockGuard(RWMutex& lock) : lock_(lock) { lock_.LockWrite(); }
    ~WriteLockGuard() { lock_.UnlockWrite(); }
    WriteLockGuard(const WriteLockGuard&) = delete;
    WriteLockGuard& operator=(const WriteLockGuard&) = delete;

private:
    RWMutex& lock_;
};

// A thread's impersonation token, captured at construction.
class ThreadToken {
public:
    // Throws Common::Error 0x1a when the token cannot be opened for another
    // reason than the thread not impersonating.
    ThreadToken();
    ~ThreadToken();
    ThreadToken(const ThreadToken&) = delete;
    ThreadToken& operator=(const ThreadToken&) = delete;

    // Each is true when there is no token.
    bool Impersonate();
    bool Revert();
    bool HasToken() const { return static_cast<bool>(handle_); }

private:
    UniqueFileHandle handle_;
};

// A scope that runs as the process's own account: drops the thread's
// impersonation and takes it up again at the end (ending the process when
// that is impossible, since going on under the wrong identity is worse).
class ImpersonationRemover {
public:
    ImpersonationRemover();
    ~ImpersonationRemover();
    ImpersonationRemover(const ImpersonationRemover&) = delete;
    ImpersonationRemover& operator=(const ImpersonationRemover&) = delete;

private:
    ThreadToken token_;
};

}  // namespace Common
