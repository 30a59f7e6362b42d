/*
 * Wraps a Windows critical section as a recursive lock and an unnamed kernel semaphore as a
 * counter. Misuse of the lock is reported through AssertionFailed, while failed semaphore calls
 * are thrown as an error that carries the Windows error code. The ownership assertions rely on the
 * section's OwningThread field and are skipped on the 9x family.
 */
#include "foundation/thread.h"

#include "foundation/error.h"
#include "foundation/safe_assert.h"

namespace {

bool Is9xFamily()
{
    // The top bit of the version value is clear on the NT family.
    return (::GetVersion() & 0x80000000u) != 0;
}

Common::Error SemaphoreError(const Common::ErrorLocation& location, uint32_t code)
{
    // Read first, since building the Error may call Windows functions that replace the last error.
    const DWORD windowsError = ::GetLastError();
    Common::Error error(location, code);
    error.AddWindowsError(static_cast<int32_t>(windowsError));
    return error;
}

}  // namespace

Common::Mutex::Mutex()
{
    ::InitializeCriticalSection(&section_);
}

Common::Mutex::~Mutex()
{
    if (!(section_.OwningThread == 0 || Is9xFamily()))
        Common::AssertionFailed("MUTEX_DATA.OwningThread == 0 || (GetVersion() & 0x80000000)", __FILE__, __LINE__);
    ::DeleteCriticalSection(&section_);
}

void Common::Mutex::Lock()
{
    ::EnterCriticalSection(&section_);
}

void Common::Mutex::Unlock()
{
    // The owner's id sits in the low 32 bits of the handle-sized field.
    const auto owner = static_cast<DWORD>(reinterpret_cast<uintptr_t>(section_.OwningThread));
    if (!(owner == ::GetCurrentThreadId() || Is9xFamily())) {
        Common::AssertionFailed(
            "*reinterpret_cast<DWORD*>(&MUTEX_DATA.OwningThread) == GetCurrentThreadId() || (GetVersion() & "
            "0x80000000)",
            __FILE__, __LINE__);
        // Leaving a section that another thread owns would corrupt it.
        return;
    }
    ::LeaveCriticalSection(&section_);
}

void Common::Mutex::UnlockIfHeld()
{
    // Other threads may change the field during this read, but only the caller can store its own
    // id there, so a match stays true until the caller leaves.
    const auto owner = reinterpret_cast<uintptr_t>(__atomic_load_n(&section_.OwningThread, __ATOMIC_RELAXED));
    if (static_cast<DWORD>(owner) == ::GetCurrentThreadId())
        ::LeaveCriticalSection(&section_);
}

Semaphore::Semaphore(int32_t initialCount) : handle_(::CreateSemaphoreA(nullptr, initialCount, 0x7FFFFFFF, nullptr))
{
    if (!handle_)
        throw SemaphoreError(COMMON_LOCATION, 0x14);
}

Semaphore::~Semaphore() = default;

void Semaphore::Signal()
{
    if (!::ReleaseSemaphore(handle_.Get(), 1, nullptr))
        throw SemaphoreError(COMMON_LOCATION, 0x15);
}

void Semaphore::Signal(int32_t count)
{
    // ReleaseSemaphore fails on a count of zero, which would otherwise be thrown as an error.
    if (count == 0)
        return;
    if (!::ReleaseSemaphore(handle_.Get(), count, nullptr))
        throw SemaphoreError(COMMON_LOCATION, 0x15);
}

void Semaphore::Wait()
{
    if (::WaitForSingleObject(handle_.Get(), INFINITE) != WAIT_OBJECT_0)
        throw SemaphoreError(COMMON_LOCATION, 0x16);
}
