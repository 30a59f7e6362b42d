/*
 * Checks Win32 thread, wait, semaphore, critical-section, thread-local storage, token and tick
 * calls, along with the winsim hooks that inject faults and drive the clock. Most thread tests
 * follow one path: start a thread on a Gate or Spinner that lives in the test's own stack frame,
 * spin on an atomic until the thread is known to run, act on it through its handle, then read back
 * the wait result, exit code or counter. Because the thread uses that stack object, it has to be
 * finished or terminated before the test's scope ends. The storage callback tests communicate
 * through globals instead, filled by a callback that runs on the ending thread. Injected faults
 * and the manual clock outlive the call that sets them, so tests use them up or undo them.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "winsim/thread_control.h"

namespace {

// Owns one thread handle and closes it at the end of the scope. Closing neither stops nor joins
// the thread, so a test still has to wait for it or terminate it.
struct ThreadHandle {
    HANDLE value;
    explicit ThreadHandle(HANDLE h) : value(h) {}
    // _beginthreadex returns its handle as an integer while CreateThread returns a HANDLE, hence
    // two constructors. A failed start is 0 in both forms and becomes the null that the destructor
    // skips.
    explicit ThreadHandle(uintptr_t h) : value(reinterpret_cast<HANDLE>(h)) {}
    ~ThreadHandle()
    {
        if (value != nullptr)
            CloseHandle(value);
    }
    // A copy would close the same handle a second time.
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;
};

// Has no timeout: if the flag is never set, the test hangs here instead of failing.
void SpinUntil(const std::atomic<bool>& flag)
{
    while (!flag.load())
        std::this_thread::yield();
}

// Waits until the counter has moved on from `from`.
long SpinUntilAbove(const std::atomic<long>& counter, long from)
{
    long now = counter.load();
    while (now <= from) {
        std::this_thread::yield();
        now = counter.load();
    }
    // Returns the very reading that ended the loop, so the result is above `from` even while the
    // counter keeps moving.
    return now;
}

// Gives a thread that should be stopped plenty of chances to show that it
// is not: the counter must not move while the caller yields many times.
void ExpectStill(const std::atomic<long>& counter)
{
    const long before = counter.load();
    for (int i = 0; i < 2000; ++i)
        std::this_thread::yield();
    EXPECT_EQ(counter.load(), before);
}

// Shared between a test and its Spin thread: the counter shows progress, and Spin returns only
// once stop is true. Otherwise the thread has to be terminated.
struct Spinner {
    std::atomic<long> counter{0};
    std::atomic<bool> stop{false};
};

unsigned __stdcall Spin(void* parameter)
{
    auto* spinner = static_cast<Spinner*>(parameter);
    while (!spinner->stop.load()) {
        spinner->counter.fetch_add(1);
        std::this_thread::yield();
    }
    return 5;
}

// Holds a thread at a known point. The event is manual-reset and starts unset, so one SetEvent
// opens the gate and leaves it open until it is reset.
struct Gate {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> entered{false};
    std::atomic<bool> passed{false};
    ~Gate() { CloseHandle(event); }
};

unsigned __stdcall WaitAtGate(void* parameter)
{
    auto* gate = static_cast<Gate*>(parameter);
    // Set before the wait, so a test that sees it knows the thread is running but not that it is
    // already blocked.
    gate->entered = true;
    const DWORD result = WaitForSingleObject(gate->event, INFINITE);
    gate->passed = true;
    // The exit code tells a satisfied wait (42) from any other result (1).
    return result == WAIT_OBJECT_0 ? 42 : 1;
}

// Hands the raw handle to the caller, who must close it. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value. The argument is passed on as a bare pointer
// and must outlive the thread.
uintptr_t Start(unsigned(__stdcall* function)(void*), void* argument)
{
    unsigned id = 0;
    const uintptr_t handle = _beginthreadex(nullptr, 0, function, argument, 0, &id);
    EXPECT_NE(handle, 0u);
    EXPECT_NE(id, 0u);
    return handle;
}

}  // namespace

TEST(Threads, HandleIsSignalledWithTheExitCodeWhenTheFunctionReturns)
{
    Gate gate;
    ThreadHandle thread(Start(&WaitAtGate, &gate));
    SpinUntil(gate.entered);
    // The thread cannot return before the event is set, so the checks for a running thread hold
    // whether or not it has reached its wait yet.
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.value, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread.value, 0), WAIT_TIMEOUT);

    SetEvent(gate.event);
    EXPECT_EQ(WaitForSingleObject(thread.value, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread.value, &code));
    EXPECT_EQ(code, 42u);
    // A thread handle stays signalled: every later wait succeeds at once.
    EXPECT_EQ(WaitForSingleObject(thread.value, 0), WAIT_OBJECT_0);
}

TEST(Threads, IdIsTheThreadsOwnId)
{
    std::atomic<DWORD> seen{0};
    DWORD id = 0;
    ThreadHandle thread(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            static_cast<std::atomic<DWORD>*>(p)->store(GetCurrentThreadId());
            return 0;
        },
        &seen, 0, &id));
    ASSERT_NE(thread.value, nullptr);
    // The wait returns only after the thread has ended, so its store to `seen` is complete before
    // the comparison below.
    WaitForSingleObject(thread.value, INFINITE);
    EXPECT_EQ(seen.load(), id);
    EXPECT_NE(id, GetCurrentThreadId());
}

// The two start functions report failure differently: _beginthreadex returns 0 and sets errno,
// CreateThread returns null and sets the last error.
TEST(Threads, StartFailuresReportLikeTheRunTime)
{
    errno = 0;
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(errno, EINVAL);

    winsim::FailNextThreadStart(EAGAIN);
    Spinner spinner;
    EXPECT_EQ(_beginthreadex(nullptr, 0, &Spin, &spinner, 0, nullptr), 0u);
    EXPECT_EQ(errno, EAGAIN);
    // The failed start must not have run the function even once.
    EXPECT_EQ(spinner.counter.load(), 0);

    // Armed separately for this call. The same EAGAIN that reached errno unchanged above has to
    // come out of CreateThread as ERROR_NOT_ENOUGH_MEMORY.
    winsim::FailNextThreadStart(EAGAIN);
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(Threads, CreationFlagsAreRefused)
{
    // A thread that would not run as asked is not started at all.
    Spinner spinner;
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0x4, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    errno = 0;
    EXPECT_EQ(_beginthreadex(nullptr, 0, &Spin, &spinner, 0x4, nullptr), 0u);
    EXPECT_EQ(errno, EINVAL);
    // Yielding first gives a wrongly started thread time to count, which makes the zero check
    // below meaningful.
    ExpectStill(spinner.counter);
    EXPECT_EQ(spinner.counter.load(), 0);
}

// A thread killed inside one of these calls could leave an internal lock held, and the next caller
// would then hang. One kill rarely lands at such a moment, so the test repeats it 100 times.
TEST(Threads, TerminatingABusyThreadNeverLeavesTheStandInsLocksHeld)
{
    // Each thread keeps calling into the stand-in (thread-local storage, its
    // own priority, events and waits) until it is terminated; every other
    // thread must go on using the stand-in afterwards.
    struct Busy {
        DWORD slot = TlsAlloc();
        // Auto-reset, so the zero-timeout wait in the loop consumes the signal set just before it
        // and both paths are exercised on each pass.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        std::atomic<long> counter{0};
    };
    for (int round = 0; round < 100; ++round) {
        Busy busy;
        ThreadHandle thread(Start(
            [](void* p) -> unsigned {
                auto* b = static_cast<Busy*>(p);
                for (;;) {
                    TlsSetValue(b->slot, b);
                    TlsGetValue(b->slot);
                    GetThreadPriority(GetCurrentThread());
                    SetEvent(b->event);
                    WaitForSingleObject(b->event, 0);
                    b->counter.fetch_add(1);
                }
                return 0;
            },
            &busy));
        // Varies how far the thread gets before it is killed: the threshold runs from 0 to 6, so
        // round 9 uses 2 and waits for a count of at least 3.
        SpinUntilAbove(busy.counter, round % 7);
        ASSERT_TRUE(TerminateThread(thread.value, 3));
        // The zero timeout requires the handle to be signalled by the time TerminateThread
        // returns.
        ASSERT_EQ(WaitForSingleObject(thread.value, 0), WAIT_OBJECT_0);
        // From here the surviving thread uses slot allocation, events and waits itself; a lock
        // left behind by the killed thread would block one of these calls.
        const DWORD slot = TlsAlloc();
        ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
        TlsFree(slot);
        HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_TRUE(SetEvent(other));
        ASSERT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
        CloseHandle(other);
        // The thread must really have stopped, since `busy` goes out of scope at the end of this
        // round and the next round builds a new one.
        const long before = busy.counter.load();
        for (int i = 0; i < 50; ++i)
            std::this_thread::yield();
        ASSERT_EQ(busy.counter.load(), before);
    }
}

// A thread killed at its wait must neither block later use of the event nor wake when it is set.
TEST(Threads, TerminatedWaitersDoNotBlockOthers)
{
    Gate second;
    ThreadHandle waiting(Start(&WaitAtGate, &second));
    SpinUntil(second.entered);
    // `entered` is set just before the wait, so the termination may land shortly before the wait
    // or inside it; the checks below hold in both cases.
    ASSERT_TRUE(TerminateThread(waiting.value, 77));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(SetEvent(second.event));
        ASSERT_TRUE(ResetEvent(second.event));
    }
    EXPECT_FALSE(second.passed.load());
    DWORD code = 0;
    GetExitCodeThread(waiting.value, &code);
    // 77 comes from TerminateThread; had the thread returned by itself, the code would be 42 or 1.
    EXPECT_EQ(code, 77u);
}

TEST(Threads, TerminateStopsTheThreadAndSignalsItsHandle)
{
    Spinner spinner;
    ThreadHandle busy(Start(&Spin, &spinner));
    // Waits for at least one increment, so the thread is terminated while running its loop and not
    // before it has begun.
    SpinUntilAbove(spinner.counter, 0);
    // An exit code with all bits set has to come back unchanged.
    ASSERT_TRUE(TerminateThread(busy.value, 0xFFFFFFFFu));
    EXPECT_EQ(WaitForSingleObject(busy.value, 0), WAIT_OBJECT_0);
    ExpectStill(spinner.counter);
    DWORD code = 0;
    GetExitCodeThread(busy.value, &code);
    EXPECT_EQ(code, 0xFFFFFFFFu);
}

TEST(Threads, TerminatingAFinishedThreadKeepsItsExitCode)
{
    ThreadHandle thread(Start([](void*) -> unsigned { return 9; }, nullptr));
    WaitForSingleObject(thread.value, INFINITE);
    // Terminating a finished thread succeeds but has no effect: the code stays 9 and does not
    // become 1.
    EXPECT_TRUE(TerminateThread(thread.value, 1));
    DWORD code = 0;
    GetExitCodeThread(thread.value, &code);
    EXPECT_EQ(code, 9u);
}

TEST(Threads, BadHandlesFail)
{
    // An open handle of the wrong kind: the thread calls must check what a handle refers to, not
    // just that it exists.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD code = 0;
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(event, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(TerminateThread(event, 0));
    // Failure is reported in the return value itself, through a number that no real priority level
    // uses.
    EXPECT_EQ(GetThreadPriority(event), THREAD_PRIORITY_ERROR_RETURN);
    CloseHandle(event);
}

struct PriorityCase {
    const char* name;
    int level;
    int niceOffset;  // from the process's level, when priorities are applied
};

// Ordered from lowest to highest, so after Idle each step raises the thread again. Where
// priorities are applied, the Lowest, BelowNormal and Normal cases therefore also show that an
// earlier lowering can be undone.
const PriorityCase kPriorityCases[] = {
    {"Idle", THREAD_PRIORITY_IDLE, 19},          {"Lowest", THREAD_PRIORITY_LOWEST, 10},
    {"BelowNormal", THREAD_PRIORITY_BELOW_NORMAL, 5}, {"Normal", THREAD_PRIORITY_NORMAL, 0},
    {"AboveNormal", THREAD_PRIORITY_ABOVE_NORMAL, -5}, {"Highest", THREAD_PRIORITY_HIGHEST, -10},
    {"TimeCritical", THREAD_PRIORITY_TIME_CRITICAL, -20},
};

TEST(Threads, PriorityReadsBackAsSetAndIsUndoable)
{
    Gate gate;
    ThreadHandle thread(Start(&WaitAtGate, &gate));
    SpinUntil(gate.entered);
    // Read before any priority change, because the offsets in the table are relative to this
    // value.
    const int base = winsim::ThreadNiceValue(thread.value);
    EXPECT_EQ(GetThreadPriority(thread.value), THREAD_PRIORITY_NORMAL);
    for (const PriorityCase& c : kPriorityCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetThreadPriority(thread.value, c.level));
        EXPECT_EQ(GetThreadPriority(thread.value), c.level);
        if (winsim::ThreadPrioritiesApplied() && c.niceOffset >= 0) {
            // Lower priorities always reach the scheduler; higher ones only
            // with privileges, so they are not pinned here.
            const int expected = base + c.niceOffset > 19 ? 19 : base + c.niceOffset;
            // Nice values end at 19, so the sum is capped: with a base of 5, Lowest gives 15,
            // while Idle would give 24 and is expected as 19.
            EXPECT_EQ(winsim::ThreadNiceValue(thread.value), expected);
        }
    }
    // Going down to Idle and back to Normal must restore the starting nice value exactly, not
    // merely the reported level.
    ASSERT_TRUE(SetThreadPriority(thread.value, THREAD_PRIORITY_IDLE));
    ASSERT_TRUE(SetThreadPriority(thread.value, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(winsim::ThreadNiceValue(thread.value), base);

    SetLastError(0);
    // 3 lies between Highest (2) and TimeCritical (15) and is not a level of its own. The refused
    // call must leave the earlier Normal in place.
    EXPECT_FALSE(SetThreadPriority(thread.value, 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetThreadPriority(thread.value), THREAD_PRIORITY_NORMAL);
    // Lets the thread finish before the Gate it uses is destroyed.
    SetEvent(gate.event);
    WaitForSingleObject(thread.value, INFINITE);
}

// The pseudo handle means whichever thread uses it. Running this on a std::thread shows that
// threads not started through the Win32 calls have a priority too, and keeps the change off the
// test's main thread.
TEST(Threads, AnyThreadCanSetItsOwnPriorityThroughThePseudoHandle)
{
    std::thread other([] {
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST));
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_LOWEST);
    });
    other.join();
}

TEST(Waits, MultipleObjectsAnyAndAll)
{
    // The first two events are manual-reset and the third is auto-reset, so a later wait can show
    // whether a signal was consumed.
    HANDLE events[3] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr),
                        CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(events[2]);
    // A wait for any object returns WAIT_OBJECT_0 plus the index of the one that ended it, here 2.
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, INFINITE), WAIT_OBJECT_0 + 2);
    // The auto-reset event was consumed by that wait.
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(events[0]);
    SetEvent(events[2]);
    // A wait for all objects reports plain WAIT_OBJECT_0. It also consumes the auto-reset event,
    // as the next wait on events[2] shows.
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(events[2], 0), WAIT_TIMEOUT);

    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(0, events, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // One entry more than the limit, 65 in all. They repeat a single open handle, so the entries
    // themselves are valid.
    std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, events[0]);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), FALSE, 0), WAIT_FAILED);
    for (HANDLE event : events)
        CloseHandle(event);
    // The array still holds the closed handle values. Creating another handle before this wait
    // could reuse one of them and make it valid again.
    EXPECT_EQ(WaitForMultipleObjects(1, events, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Waits, ThreadHandleAmongOtherObjects)
{
    Gate gate;
    ThreadHandle thread(Start(&WaitAtGate, &gate));
    // Stays unset throughout, so only the thread at index 1 can end the wait.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE both[2] = {never, thread.value};
    SpinUntil(gate.entered);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(gate.event);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    CloseHandle(never);
}

// Counts are valid when the maximum is at least 1 and the initial count lies between 0 and the
// maximum, both included.
struct SemaphoreArgs {
    const char* name;
    LONG initial;
    LONG maximum;
    bool valid;
};

TEST(Semaphores, CreationChecksItsCounts)
{
    const SemaphoreArgs cases[] = {
        {"Plain", 0, 1, true},          {"FullAtStart", 3, 3, true},    {"MaximumZero", 0, 0, false},
        {"NegativeInitial", -1, 5, false}, {"InitialAboveMaximum", 6, 5, false},
    };
    for (const SemaphoreArgs& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        HANDLE semaphore = CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr);
        EXPECT_EQ(semaphore != nullptr, c.valid);
        if (semaphore != nullptr)
            CloseHandle(semaphore);
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // The counts are fine here; the name alone makes creation fail.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, L"named"), nullptr);
}

TEST(Semaphores, ReleaseCountsAndLimits)
{
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 3, nullptr);
    LONG previous = -1;
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 1);
    SetLastError(0);
    // The count went from 1 to 3, its maximum, so one more would make 4. The release is refused as
    // a whole and adds nothing.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Drains the semaphore to prove the count is exactly 3: three waits succeed and the fourth
    // times out, so the refused releases left no trace.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    CloseHandle(semaphore);
}

TEST(Semaphores, EachCountReleasesOneWaiter)
{
    // The largest LONG as maximum lets the releases run far ahead of the waiters without being
    // refused.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    constexpr int kWaiters = 6;
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            for (int round = 0; round < 50; ++round)
                if (WaitForSingleObject(semaphore, INFINITE) == WAIT_OBJECT_0)
                    ++through;
        });
    for (int round = 0; round < 50; ++round)
        EXPECT_TRUE(ReleaseSemaphore(semaphore, kWaiters, nullptr));
    // The counts balance: 50 releases of 6 make 300, and 6 threads wait 50 times each. A lost
    // count would leave a waiter blocked and hang this join.
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(through.load(), kWaiters * 50);
    // A surplus count cannot show in `through`, because each waiter stops after 50 rounds; it
    // would show here as a successful wait.
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    CloseHandle(semaphore);
}

TEST(CriticalSections, RecursiveOwnedAndExclusive)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EXPECT_EQ(section.OwningThread, nullptr);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    // OwningThread has a handle's type but carries the owner's thread id, hence the casts.
    EXPECT_EQ(static_cast<DWORD>(reinterpret_cast<uintptr_t>(section.OwningThread)), GetCurrentThreadId());
    EXPECT_EQ(section.RecursionCount, 2);

    std::atomic<bool> tried{false};
    std::atomic<bool> entered{false};
    std::thread other([&] {
        LeaveCriticalSection(&section);  // not the owner: changes nothing
        // Set after the stray leave, so once the owner sees it, the checks below cover the effect
        // of that call.
        tried = true;
        EnterCriticalSection(&section);
        entered = true;
        LeaveCriticalSection(&section);
    });
    // The owner keeps the section until the other thread has tried it.
    while (!tried.load())
        std::this_thread::yield();
    // Gives the other thread time to get in if the section wrongly let it.
    for (int i = 0; i < 2000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(entered.load());
    EXPECT_EQ(section.RecursionCount, 2);
    // Drops the recursion count from 2 to 1, so the section is still owned; only the second leave
    // lets the other thread enter.
    LeaveCriticalSection(&section);
    EXPECT_FALSE(entered.load());
    LeaveCriticalSection(&section);
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(section.OwningThread, nullptr);
    DeleteCriticalSection(&section);
}

TEST(CriticalSections, ExcludeUnderContention)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // Deliberately not atomic: only the section protects it, so two overlapping threads would lose
    // updates and end below 6 * 5000 = 30000.
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                EnterCriticalSection(&section);
                const long seen = counter;
                // On every seventh pass, yields between reading and writing the counter to widen
                // the window for a lost update. The inner leave must not give up the section, or
                // another thread could count in that gap.
                if (i % 7 == 0) {
                    EnterCriticalSection(&section);
                    std::this_thread::yield();
                    LeaveCriticalSection(&section);
                }
                counter = seen + 1;
                LeaveCriticalSection(&section);
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(counter, 30000);
    DeleteCriticalSection(&section);
}

// --- thread-local storage and the image's TLS callback ---

namespace {

// TLS_OUT_OF_INDEXES means that no test is watching, which makes the callback ignore threads that
// end during other tests.
std::atomic<DWORD> g_watchedSlot{TLS_OUT_OF_INDEXES};
// Guards g_detached, which ending threads append to and the test thread reads and clears.
std::mutex g_detachLock;
std::vector<std::pair<void*, DWORD>> g_detached;  // (value, reason)
std::atomic<bool> g_callbackSetsAgain{false};

// Runs on the detaching thread, so TlsGetValue yields that thread's own value. A thread with
// nothing in the watched slot leaves no record.
void NTAPI RecordDetach(PVOID, DWORD reason, PVOID)
{
    const DWORD slot = g_watchedSlot.load();
    if (slot == TLS_OUT_OF_INDEXES)
        return;
    void* value = TlsGetValue(slot);
    if (value == nullptr)
        return;
    // At process exit the vector is out of reach of the parent of a death test, which sees only
    // the exit status and stderr.
    if (reason == DLL_PROCESS_DETACH)
        std::fprintf(stderr, "process detach\n");
    {
        std::lock_guard lock(g_detachLock);
        g_detached.emplace_back(value, reason);
    }
    // Set again from inside the callback: must not bring the callback back.
    TlsSetValue(slot, g_callbackSetsAgain.load() ? value : nullptr);
}

// Nothing refers to this pointer by name: its place in the section is what registers the callback,
// and `used` keeps the compiler from dropping it.
__attribute__((section(WINSIM_TLS_CALLBACK_SECTION), used)) const PIMAGE_TLS_CALLBACK kRecordDetach = &RecordDetach;

class TlsCallbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        slot_ = TlsAlloc();
        ASSERT_NE(slot_, TLS_OUT_OF_INDEXES);
        std::lock_guard lock(g_detachLock);
        g_detached.clear();
        g_callbackSetsAgain = false;
        // Published last, after the old records and the flag are reset, so a test starts from an
        // empty list.
        g_watchedSlot = slot_;
    }
    void TearDown() override
    {
        // Stops the watching before the slot is freed, so the callback does not go on reading an
        // index that may be handed out again.
        g_watchedSlot = TLS_OUT_OF_INDEXES;
        TlsFree(slot_);
    }
    std::vector<std::pair<void*, DWORD>> Detached()
    {
        std::lock_guard lock(g_detachLock);
        // Returns a copy made under the lock, which the test can examine without holding it.
        return g_detached;
    }
    DWORD slot_ = TLS_OUT_OF_INDEXES;
};

// Only the addresses matter: they serve as two distinct non-null values to store.
int g_marker1;
int g_marker2;

}  // namespace

TEST(Tls, SlotsAreSeparatePerThreadAndFreedSlotsReadNull)
{
    const DWORD a = TlsAlloc();
    const DWORD b = TlsAlloc();
    ASSERT_NE(a, TLS_OUT_OF_INDEXES);
    ASSERT_NE(b, a);
    ASSERT_TRUE(TlsSetValue(a, &g_marker1));
    std::thread other([&] {
        EXPECT_EQ(TlsGetValue(a), nullptr);
        TlsSetValue(a, &g_marker2);
        EXPECT_EQ(TlsGetValue(a), &g_marker2);
    });
    other.join();
    EXPECT_EQ(TlsGetValue(a), &g_marker1);
    // A nonzero error beforehand makes it visible that a successful TlsGetValue clears it.
    SetLastError(5);
    EXPECT_EQ(TlsGetValue(b), nullptr);
    EXPECT_EQ(GetLastError(), 0u);  // a null value with a cleared error is a real null

    ASSERT_TRUE(TlsFree(a));
    EXPECT_FALSE(TlsFree(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    const DWORD again = TlsAlloc();
    EXPECT_EQ(again, a);  // lowest free slot first
    // The reused slot must not bring back the &g_marker1 stored before it was freed.
    EXPECT_EQ(TlsGetValue(again), nullptr);
    TlsFree(again);
    TlsFree(b);

    // An index far outside the allocated slots has to fail for reading and writing alike.
    EXPECT_EQ(TlsGetValue(5000), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(TlsSetValue(5000, &g_marker1));
}

TEST_F(TlsCallbackTest, RunsOnceBeforeTheHandleIsSignalled)
{
    struct Args {
        DWORD slot;
    } args{slot_};
    ThreadHandle thread(Start(
        [](void* p) -> unsigned {
            TlsSetValue(static_cast<Args*>(p)->slot, &g_marker1);
            return 0;
        },
        &args));
    WaitForSingleObject(thread.value, INFINITE);
    // Read straight after the wait with no further delay, so the record must exist before the
    // handle is signalled.
    const auto detached = Detached();
    ASSERT_EQ(detached.size(), 1u);
    EXPECT_EQ(detached[0].first, &g_marker1);
    EXPECT_EQ(detached[0].second, static_cast<DWORD>(DLL_THREAD_DETACH));
}

TEST_F(TlsCallbackTest, OtherThreadsDetachWhenTheyHaveSetAValue)
{
    // The callback now puts the value back. If a non-null value triggered another pass, there
    // would be more than the one record expected below.
    g_callbackSetsAgain = true;
    std::thread other([this] { TlsSetValue(slot_, &g_marker2); });
    other.join();
    // A thread that never sets the slot must add no record.
    std::thread untouched([] {});
    untouched.join();
    const auto detached = Detached();
    ASSERT_EQ(detached.size(), 1u);
    EXPECT_EQ(detached[0].first, &g_marker2);
}

TEST_F(TlsCallbackTest, ProcessDetachRunsOnTheExitingThread)
{
    // This style runs the test again in a fresh process, so the child does not inherit a copy of a
    // process with other threads. There the exiting thread sets the slot, and the callback's
    // message on stderr is matched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TlsSetValue(slot_, &g_marker1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "process detach");
}

// --- tokens ---

TEST(Tokens, ImpersonationIsPerThreadAndNotInherited)
{
    HANDLE token = nullptr;
    SetLastError(0);
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));

    HANDLE client = winsim::CreateTestToken(L"client");
    ASSERT_TRUE(ImpersonateLoggedOnUser(client));
    EXPECT_EQ(winsim::ImpersonatedUser(), L"client");
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_DUPLICATE, TRUE, &token));
    EXPECT_EQ(winsim::TokenUserName(token), L"client");

    // Starts with a text the thread must replace, so a thread that never ran cannot pass
    // unnoticed.
    std::wstring seenByNewThread = L"unset";
    // Started while this thread is still impersonating; the new thread must not take over that
    // identity.
    ThreadHandle thread(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            *static_cast<std::wstring*>(p) = winsim::ImpersonatedUser();
            return 0;
        },
        &seenByNewThread, 0, nullptr));
    WaitForSingleObject(thread.value, INFINITE);
    EXPECT_EQ(seenByNewThread, L"");

    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateToken(token, SecurityImpersonation, &copy));
    EXPECT_NE(copy, token);
    // Closing the original first shows that the duplicate stands on its own.
    CloseHandle(token);
    EXPECT_EQ(winsim::TokenUserName(copy), L"client");
    CloseHandle(copy);

    ASSERT_TRUE(RevertToSelf());
    EXPECT_EQ(winsim::ImpersonatedUser(), L"");
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    // The handle is still open here, so the call must fail on its kind and not because it is
    // closed.
    EXPECT_FALSE(ImpersonateLoggedOnUser(thread.value));  // not a token
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(client);
}

TEST(Tokens, InjectedFaultsHitTheChosenThreadOnce)
{
    HANDLE client = winsim::CreateTestToken(L"client");
    // Aimed at other threads, so the call on this thread succeeds and must leave the fault armed
    // for the one started below.
    winsim::FailNextTokenCall(winsim::TokenCall::ImpersonateLoggedOnUser, ERROR_ACCESS_DENIED,
                              winsim::FaultThread::Other);
    EXPECT_TRUE(ImpersonateLoggedOnUser(client));  // this thread is not the target
    RevertToSelf();
    bool otherResult = true;
    DWORD otherError = 0;
    std::thread other([&] {
        otherResult = ImpersonateLoggedOnUser(client) != FALSE;
        // The last error belongs to each thread, so it has to be read before this one ends.
        otherError = GetLastError();
    });
    other.join();
    EXPECT_FALSE(otherResult);
    EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_ACCESS_DENIED));

    winsim::FailNextTokenCall(winsim::TokenCall::RevertToSelf, ERROR_ACCESS_DENIED);
    // With no thread named, the fault hits this one, and only once: the second call succeeds.
    EXPECT_FALSE(RevertToSelf());
    EXPECT_TRUE(RevertToSelf());
    winsim::FailNextTokenCall(winsim::TokenCall::OpenThreadToken, ERROR_ACCESS_DENIED);
    // Removes the fault before it is used. The call below then fails with ERROR_NO_TOKEN, its
    // ordinary answer, and not with ERROR_ACCESS_DENIED.
    winsim::ClearInjectedFaults();
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
    CloseHandle(client);
}

// --- tick counts ---

TEST(Ticks, ManualClockWrapsThe32BitCount)
{
    winsim::UseManualTicks(0xFFFFFFF0ull);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 is 0x100000010: the 64-bit count keeps it whole, while the 32-bit count
    // keeps the low half, 0x10.
    winsim::AdvanceTicks(0x20);
    EXPECT_EQ(GetTickCount(), 0x10u);
    EXPECT_EQ(GetTickCount64(), 0x100000010ull);
    winsim::UseRealTicks();
    const ULONGLONG first = GetTickCount64();
    // Two readings may fall within the same tick, so equal values are allowed.
    EXPECT_GE(GetTickCount64(), first);
}

TEST(Ticks, SleepOnTheManualClockMovesItAndTakesNoRealTime)
{
    winsim::UseManualTicks(1000);
    // Elapsed time is taken from steady_clock, which the manual ticks do not move: 60 sleeps of
    // 2000 ms advance the count from 1000 to 121000 yet must take under 5 real seconds.
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i)
        Sleep(2000);
    const auto spent = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(GetTickCount64(), 1000u + 60u * 2000u);
    // Sleep(0) only yields, on either clock.
    Sleep(0);
    EXPECT_EQ(GetTickCount64(), 121000u);
    winsim::UseRealTicks();
    EXPECT_LT(spent, std::chrono::seconds(5));
    // Back on the real clock a sleep takes its time again.
    const auto real = std::chrono::steady_clock::now();
    Sleep(50);
    // Accepts 45 ms for a 50 ms sleep to allow for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - real, std::chrono::milliseconds(45));
}
