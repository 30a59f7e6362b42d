// Common::RecursiveLock: the lock that needs no constructor.
//
// A plain structure whose all-zero state is a valid unlocked lock, so a lock
// with static storage works before any constructor has run and after its
// destructor has run (static locks are used from other objects' destructors
// at exit). Do not copy a lock.
//
// The owning thread may lock it repeatedly; each Lock needs one Unlock, and
// only the owner unlocks. An uncontended Lock costs one interlocked increment;
// the kernel event that waiters sleep on is created only when a thread
// actually has to wait. Waiters are handed the lock one at a time.
#pragma once

#include <windows.h>

namespace Common {

// The shared fields are changed only by interlocked operations and read only
// by atomic loads.
struct RecursiveLock {
    // Acquisitions made or requested, the holder's recursive ones included.
    LONG lockCount;
    // Depth of the holder's acquisitions; touched only by the holder.
    LONG recursion;
    // Thread id of the holder, 0 when free.
    DWORD owner;
    // Auto-reset event the waiters sleep on: null = not created yet,
    // INVALID_HANDLE_VALUE = being replaced at this moment.
    HANDLE event;
    // Set by the destructor: from then on every acquisition closes the event
    // when nobody waits, so no event is left open at exit.
    bool destroyed;

    void Lock();
    void Unlock();
    // Marks the lock destroyed and closes its event; the lock stays usable.
    ~RecursiveLock();
};

// Holds a lock for a scope.
class RecursiveLockGuard {
public:
    explicit RecursiveLockGuard(RecursiveLock& lock) : lock_(lock) { lock_.Lock(); }
    ~RecursiveLockGuard() { lock_.Unlock(); }
    RecursiveLockGuard(const RecursiveLockGuard&) = delete;
    RecursiveLockGuard& operator=(const RecursiveLockGuard&) = delete;

private:
    RecursiveLock& lock_;
};

}  // namespace Common
