// Semaphores, waits on several objects, critical sections.
#include <windows.h>

#include <memory>
#include <mutex>

#include "win32/kernel_object.h"
#include "win32/thread_state.h"

namespace {

// WaitForObjects calls Signaled and Acquire under ObjectLock, and each acquire takes one from the
// count: with a count of 2, two waits pass and a third blocks until a release.
class SemaphoreObject final : public winsim::KernelObject {
public:
    SemaphoreObject(LONG initial, LONG maximum)
        : KernelObject(winsim::ObjectType::Semaphore), count(initial), maximum(maximum)
    {
    }
    bool Signaled() const override { return count > 0; }
    void Acquire() override { --count; }

    // Under winsim::ObjectLock().
    LONG count;
    const LONG maximum;
};

HANDLE CreateSemaphoreCommon(LONG initialCount, LONG maximumCount, bool named)
{
    // Any non-null name is refused, even an empty one, whereas an event with an empty name is
    // simply unnamed.
    if (named) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // An initial count of 0 is valid: waits then block until the first release.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return winsim::InsertObject(std::make_shared<SemaphoreObject>(initialCount, maximumCount));
}

// The stand-in's state behind a critical section: the lock that waiters
// block on. Recursion and the owner live in the section itself.
struct SectionState {
    // Not recursive: a thread that locked it twice would block on itself, so EnterCriticalSection
    // checks the owner first.
    std::mutex lock;
};

SectionState* State(LPCRITICAL_SECTION section)
{
    return static_cast<SectionState*>(section->DebugInfo);
}

DWORD Owner(LPCRITICAL_SECTION section)
{
    // Relaxed order is enough: only the thread itself stores its own id, so a stale value read by
    // another thread still means "not mine". The mutex orders the data the section guards.
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(__atomic_load_n(&section->OwningThread, __ATOMIC_RELAXED)));
}

void SetOwner(LPCRITICAL_SECTION section, DWORD owner)
{
    __atomic_store_n(&section->OwningThread, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(owner)),
                     __ATOMIC_RELAXED);
}

}  // namespace

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name)
{
    return CreateSemaphoreCommon(initialCount, maximumCount, name != nullptr);
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name)
{
    return CreateSemaphoreCommon(initialCount, maximumCount, name != nullptr);
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount)
{
    auto object = winsim::LookupObject(semaphore, winsim::ObjectType::Semaphore);
    if (object == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (releaseCount <= 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& counted = static_cast<SemaphoreObject&>(*object);
    // Entered before the lock is taken, since a thread parked while holding ObjectLock would stop
    // the other waits and releases.
    winsim::NoSuspendScope noSuspend;
    std::lock_guard lock(winsim::ObjectLock());
    // Comparing with the room left avoids the overflow that adding first could cause. With maximum
    // 3 and count 2, releasing 2 fails as 2 > 1; nothing is released and previousCount is not
    // written.
    if (releaseCount > counted.maximum - counted.count) {
        ::SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previousCount != nullptr)
        *previousCount = counted.count;
    counted.count += releaseCount;
    // Wakes all waiters, not just releaseCount of them; each checks again under the lock, and
    // those that find the count used up go back to sleep.
    winsim::WakeWaiters();
    return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return winsim::WaitForObjects(handles, count, waitAll != FALSE, milliseconds);
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    section->DebugInfo = new SectionState;
    // -1 is the free state on Windows, but entering and leaving do not update this field, so it
    // does not show whether the section is held.
    section->LockCount = -1;
    section->RecursionCount = 0;
    section->OwningThread = nullptr;
    section->LockSemaphore = nullptr;
    section->SpinCount = 0;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section)
{
    const DWORD self = ::GetCurrentThreadId();
    if (Owner(section) == self) {
        ++section->RecursionCount;
        return;
    }
    State(section)->lock.lock();
    SetOwner(section, self);
    section->RecursionCount = 1;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    // A thread that does not own the section changes nothing and gets no error.
    if (Owner(section) != ::GetCurrentThreadId())
        return;
    // After two enters the count is 2: the first leave brings it to 1 and keeps the lock, the
    // second releases it.
    if (--section->RecursionCount > 0)
        return;
    // Cleared before the unlock; afterwards it could wipe out the id of the next owner.
    SetOwner(section, 0);
    State(section)->lock.unlock();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    // The section must be free with no thread waiting, as destroying a locked mutex is undefined.
    // It must be initialized again before it is next entered.
    delete State(section);
    section->DebugInfo = nullptr;
    section->RecursionCount = 0;
    section->OwningThread = nullptr;
}
