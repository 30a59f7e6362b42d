/*
 * Wraps a Win32 event handle whose waits either block until it is signalled or give up after a
 * timeout. Failures to create the event or to wait without limit go to the assertion handler,
 * while the timed wait folds them into its false result.
 */
#include "foundation/thread.h"

#include "foundation/safe_assert.h"

Common::Event::Event(bool manualReset, bool initiallySignalled)
    : handle_(::CreateEventA(nullptr, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE, nullptr))
{
    if (!handle_)
        Common::AssertionFailed("EVENT_DATA != 0", __FILE__, __LINE__);
}

Common::Event::~Event() = default;

void Common::Event::Set()
{
    ::SetEvent(handle_.Get());
}

void Common::Event::Reset()
{
    ::ResetEvent(handle_.Get());
}

void Common::Event::Wait()
{
    if (::WaitForSingleObject(handle_.Get(), INFINITE) != WAIT_OBJECT_0)
        Common::AssertionFailed("WaitForSingleObject(EVENT_DATA, INFINITE) == WAIT_OBJECT_0", __FILE__, __LINE__);
}

bool Common::Event::Wait(uint32_t milliseconds)
{
    return ::WaitForSingleObject(handle_.Get(), milliseconds) == WAIT_OBJECT_0;
}

int Common::WaitForAny(const HANDLE* handles, uint32_t count)
{
    const DWORD result = ::WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    // A failed wait gives 0xFFFFFFFF, which lands here too; otherwise the offset is the index into
    // `handles`.
    if (result >= WAIT_OBJECT_0 + count)
        return -1;
    return static_cast<int>(result - WAIT_OBJECT_0);
}
