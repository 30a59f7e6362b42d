#include "foundation/recursive_lock.h"

#include <windows.h>

#include <atomic>

#include "foundation/unique_handle.h"

namespace {

// The event field's value while the holder of a destroyed lock swaps it out.
HANDLE const kReplacing = INVALID_HANDLE_VALUE;

PVOID volatile* EventField(Common::RecursiveLock& lock)
{
    return &lock.event;
}

LONG volatile* OwnerField(Common::RecursiveLock& lock)
{
    // The owner is a thread id, exchanged as a 32-bit value.
    return reinterpret_cast<LONG volatile*>(&lock.owner);
}

template <class T>
T Load(T& field)
{
    return std::atomic_ref<T>(field).load();
}

// The lock's event, created and installed when there is none yet. Another
// thread may be swapping it out (destroyed lock): yield until it is done.
HANDLE GetOrCreateEvent(Common::RecursiveLock& lock)
{
    for (;;) {
        HANDLE current = Load(lock.event);
        if (current == kReplacing) {
            ::Sleep(0);
            continue;
        }
        if (current != nullptr)
            return current;
        HANDLE created = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (created == nullptr) {
            // Without an event nobody can be woken; yield and try again
            // rather than lose a hand-over.
            ::Sleep(0);
            continue;
        }
        HANDLE installed = ::InterlockedCompareExchangePointer(EventField(lock), created, nullptr);
        if (installed == nullptr)
            return created;
        // Another thread installed one first: use that one.
        const Common::UniqueKernelHandle unused(created);
    }
}

// Runs after every acquisition of a destroyed lock, and once from the
// destructor: the event is closed unless threads wait on it.
void ReleaseEventIfIdle(Common::RecursiveLock& lock)
{
    HANDLE event = ::InterlockedExchangePointer(EventField(lock), kReplacing);
    if (Load(lock.lockCount) > lock.recursion) {
        ::InterlockedExchangePointer(EventField(lock), event);
        return;
    }
    ::InterlockedExchangePointer(EventField(lock), nullptr);
    const Common::UniqueKernelHandle idle(event);
}

}  // namespace

void Common::RecursiveLock::Lock()
{
    const DWORD self = ::GetCurrentThreadId();
    if (::InterlockedIncrement(&lockCount) == 1) {
        recursion = 1;
        ::InterlockedExchange(OwnerField(*this), static_cast<LONG>(self));
    } else if (Load(owner) == self) {
        // The lock count keeps the extra increment; Unlock takes it back.
        ++recursion;
    } else {
        // The releasing holder hands the lock over through the event.
        ::WaitForSingleObject(GetOrCreateEvent(*this), INFINITE);
        recursion = 1;
        ::InterlockedExchange(OwnerField(*this), static_cast<LONG>(self));
    }
    if (destroyed)
        ReleaseEventIfIdle(*this);
}

void Common::RecursiveLock::Unlock()
{
    if (--recursion != 0) {
        ::InterlockedDecrement(&lockCount);
        return;
    }
    ::InterlockedExchange(OwnerField(*this), 0);
    if (::InterlockedDecrement(&lockCount) == 0)
        return;
    // Somebody has asked for the lock: wake exactly one waiter, who becomes
    // the owner. A waiter that has not reached its wait yet finds the event
    // signalled.
    ::SetEvent(GetOrCreateEvent(*this));
}

Common::RecursiveLock::~RecursiveLock()
{
    Lock();
    destroyed = true;
    ReleaseEventIfIdle(*this);
    Unlock();
}
