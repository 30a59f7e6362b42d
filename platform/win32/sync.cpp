#include "win32/kernel_object.h"
#include "win32/thread_state.h"

#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "win32/text.h"
#include "win32/tick_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

// Handle values are multiples of 4 like Windows', starting well above the
// small values that careless code confuses with booleans or indexes.
constexpr uintptr_t kFirstHandle = 0x100;
constexpr uintptr_t kHandleStep = 4;

struct Table {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<winsim::KernelObject>> objects;
    uintptr_t next = kFirstHandle;
    // Named objects live while any handle to them is open.
    std::map<std::wstring, std::weak_ptr<winsim::KernelObject>> names;
};

Table& Handles()
{
    static Table* table = new Table;  // outlives static destructors of callers
    return *table;
}

// Waiters sleep on this word, which every WakeWaiters bumps. Unlike a
// condition variable, whose notify may wait for the waiters it wakes, a
// waiter that TerminateThread parks in its sleep holds up nobody.
std::atomic<int>& WakeSequence()
{
    static std::atomic<int>* sequence = new std::atomic<int>(0);
    return *sequence;
}

class Event final : public winsim::KernelObject {
public:
    Event(bool manualReset, bool initialState)
        : KernelObject(winsim::ObjectType::Event), manualReset_(manualReset), signaled_(initialState)
    {
    }
    bool Signaled() const override { return signaled_; }
    void Acquire() override
    {
        if (!manualReset_)
            signaled_ = false;
    }
    void Set(bool state) { signaled_ = state; }

private:
    bool manualReset_;
    bool signaled_;
};

HANDLE InsertLocked(Table& table, std::shared_ptr<winsim::KernelObject> object)
{
    const uintptr_t value = table.next;
    table.next += kHandleStep;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

HANDLE CreateEventCommon(BOOL manualReset, BOOL initialState, const std::wstring& name)
{
    auto& table = Handles();
    // A thread parked while holding the table would stop every handle lookup.
    winsim::NoSuspendScope noSuspend;
    std::lock_guard lock(table.lock);
    if (!name.empty()) {
        auto found = table.names.find(name);
        std::shared_ptr<winsim::KernelObject> existing = found == table.names.end() ? nullptr : found->second.lock();
        if (existing != nullptr) {
            // Another object of that name: Windows refuses it rather than
            // handing out a handle of the wrong kind.
            if (existing->Type() != winsim::ObjectType::Event) {
                ::SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            HANDLE handle = InsertLocked(table, std::move(existing));
            ::SetLastError(ERROR_ALREADY_EXISTS);
            return handle;
        }
    }
    auto event = std::make_shared<Event>(manualReset != FALSE, initialState != FALSE);
    if (!name.empty())
        table.names[name] = event;
    HANDLE handle = InsertLocked(table, std::move(event));
    ::SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL SetEventState(HANDLE handle, bool state)
{
    auto object = winsim::LookupObject(handle, winsim::ObjectType::Event);
    if (object == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(winsim::ObjectLock());
    static_cast<Event&>(*object).Set(state);
    if (state)
        winsim::WakeWaiters();
    return TRUE;
}

}  // namespace

std::mutex& winsim::ObjectLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void winsim::WakeWaiters()
{
    WakeSequence().fetch_add(1);
    FutexWakeAll(WakeSequence());
}

HANDLE winsim::InsertObject(std::shared_ptr<KernelObject> object)
{
    auto& table = Handles();
    // A thread parked while holding the table would stop every handle lookup.
    winsim::NoSuspendScope noSuspend;
    std::lock_guard lock(table.lock);
    return InsertLocked(table, std::move(object));
}

std::shared_ptr<winsim::KernelObject> winsim::LookupObject(HANDLE handle)
{
    auto& table = Handles();
    // A thread parked while holding the table would stop every handle lookup.
    winsim::NoSuspendScope noSuspend;
    std::lock_guard lock(table.lock);
    auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    return found == table.objects.end() ? nullptr : found->second;
}

std::shared_ptr<winsim::KernelObject> winsim::LookupObject(HANDLE handle, ObjectType type)
{
    auto object = LookupObject(handle);
    return object != nullptr && object->Type() == type ? object : nullptr;
}

DWORD winsim::WaitForObjects(const HANDLE* handles, DWORD count, bool waitAll, DWORD milliseconds)
{
    if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // On the stack: a wait takes no heap memory, as a kernel wait takes none
    // of the process heap, so a thread terminated inside it never leaves the
    // allocator's locks held for the threads that go on.
    std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS> objects;
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = LookupObject(handles[i]);
        if (objects[i] == nullptr) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(ObjectLock());
    for (;;) {
        if (waitAll) {
            bool all = true;
            for (DWORD i = 0; i < count; ++i)
                all = all && objects[i]->Signaled();
            if (all) {
                for (DWORD i = 0; i < count; ++i)
                    objects[i]->Acquire();
                return WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < count; ++i) {
                if (objects[i]->Signaled()) {
                    objects[i]->Acquire();
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        // Read under the lock: a wake after it changes the word, so the
        // sleep below cannot miss it.
        const int seen = WakeSequence().load();
        lock.unlock();
        bool timedOut = false;
        if (milliseconds == INFINITE)
            FutexWait(WakeSequence(), seen);
        else
            timedOut = !FutexWaitFor(WakeSequence(), seen, deadline - Clock::now());
        lock.lock();
        if (timedOut || (milliseconds != INFINITE && Clock::now() >= deadline))
            // One last look: the state may have changed just as time ran out.
            milliseconds = 0;
    }
}

DWORD WINAPI GetCurrentThreadId()
{
    // The kernel's thread id: stable for the thread's life and never 0.
    thread_local const DWORD id = static_cast<DWORD>(::gettid());
    return id;
}

DWORD WINAPI GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}

HANDLE WINAPI GetCurrentProcess()
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

HANDLE WINAPI GetCurrentThread()
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}

BOOL WINAPI CloseHandle(HANDLE object)
{
    // Closing a pseudo handle does nothing and succeeds, as on Windows.
    if (object == GetCurrentProcess() || object == GetCurrentThread())
        return TRUE;
    std::shared_ptr<winsim::KernelObject> closed;  // released after the table lock
    auto& table = Handles();
    // A thread parked while holding the table would stop every handle lookup.
    winsim::NoSuspendScope noSuspend;
    std::lock_guard lock(table.lock);
    auto found = table.objects.find(reinterpret_cast<uintptr_t>(object));
    if (found == table.objects.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    closed = std::move(found->second);
    table.objects.erase(found);
    return TRUE;
}

BOOL WINAPI GetProcessHandleCount(HANDLE process, PDWORD count)
{
    // Only the calling process's own table is known here.
    if (process != GetCurrentProcess()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (count == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& table = Handles();
    winsim::NoSuspendScope noSuspend;
    std::lock_guard lock(table.lock);
    *count = static_cast<DWORD>(table.objects.size());
    return TRUE;
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    return CreateEventCommon(manualReset, initialState, name == nullptr ? std::wstring() : std::wstring(name));
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return CreateEventCommon(manualReset, initialState, name == nullptr ? std::wstring() : winsim::Utf8ToWide(name));
}

BOOL WINAPI SetEvent(HANDLE event)
{
    return SetEventState(event, true);
}

BOOL WINAPI ResetEvent(HANDLE event)
{
    return SetEventState(event, false);
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    return winsim::WaitForObjects(&object, 1, false, milliseconds);
}

void WINAPI Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        // Gives up the rest of the time slice, as Windows does.
        ::sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;)
            ::pause();
    }
    if (winsim::SleepOnManualTicks(milliseconds)) {
        ::sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

LONG InterlockedIncrement(LONG volatile* target)
{
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile* target)
{
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
