/*
 * Exercises events, handles, thread ids and the interlocked calls, using real threads where the
 * behaviour depends on them. The threads are coordinated by counters and joins rather than by
 * delays, so a wake-up lost in an endless wait shows as a hang, not as a failed check. EventCloser
 * closes a test's event even when an ASSERT leaves early; the named-event test closes its handles
 * itself because the closing is part of what it checks.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

struct EventCloser {
    HANDLE handle;
    ~EventCloser() { CloseHandle(handle); }
};

// Has no time limit: if the counter never reaches the value, the test hangs. Sleep(0) gives up the
// time slice between looks.
void WaitUntil(const std::atomic<int>& counter, int value)
{
    while (counter.load() < value)
        Sleep(0);
}

}  // namespace

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EventCloser closer{event};
    // A timeout of 0 looks at the state once without sleeping, and would consume the signal if
    // there were one.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0)
                ++released;
        });
    }
    ASSERT_TRUE(SetEvent(event));
    // The first set must be consumed before the second is made. Two sets on an event that is still
    // signaled count as one, and the other waiter would then never return.
    WaitUntil(released, 1);
    ASSERT_TRUE(SetEvent(event));
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(released.load(), 2);
    // Each set was consumed by exactly one waiter: nothing is left signaled.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(Event, SetBeforeTheWaitIsKeptForTheNextWaiter)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EventCloser closer{event};
    ASSERT_TRUE(SetEvent(event));
    DWORD result = WAIT_FAILED;
    // The event is already signaled when this thread starts, so its wait must succeed from the
    // stored state, with no wake-up to rely on.
    std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
    waiter.join();
    // The join makes the plain variable readable here without an atomic.
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(Event, ManualResetStaysSignaledUntilReset)
{
    // Manual reset and signaled from the start, so the three waiters pass without any SetEvent.
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EventCloser closer{event};
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0)
                ++released;
        });
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(Event, WaitWithATimeoutEndsWithWaitTimeout)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EventCloser closer{event};
    EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
}

TEST(Event, SetFromAnotherThreadEndsATimedWait)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EventCloser closer{event};
    std::atomic<int> waiting{0};
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] {
        // Counted before the wait begins, so the set may come first. The event keeps it, and
        // either order ends in WAIT_OBJECT_0.
        ++waiting;
        // Far longer than the test may take: only the set can end it early.
        result = WaitForSingleObject(event, 600000);
    });
    WaitUntil(waiting, 1);
    ASSERT_TRUE(SetEvent(event));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST(Event, NamedEventIsSharedAndReportsThatItExisted)
{
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, L"winsim-test-shared-event");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The narrow name is converted to wide text before the lookup, so both forms of the call find
    // the same event.
    HANDLE second = CreateEventA(nullptr, TRUE, FALSE, "winsim-test-shared-event");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Two handles to one object: the set through the first is seen through the second.
    EXPECT_NE(first, second);
    ASSERT_TRUE(SetEvent(first));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    // The name table holds only a weak reference, so the event lives until both handles are
    // closed.
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));

    // Once every handle is closed the name is free again.
    HANDLE third = CreateEventW(nullptr, TRUE, FALSE, L"winsim-test-shared-event");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The old event was left signaled, so a timeout here shows that this is a new object.
    EXPECT_EQ(WaitForSingleObject(third, 0), WAIT_TIMEOUT);
    CloseHandle(third);
}

TEST(Handles, ClosedOrUnknownHandlesFailWithInvalidHandle)
{
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(event));

    struct Case {
        const char* name;
        HANDLE handle;
    };
    // Handle values only count upwards, so the closed one is not given out again.
    // INVALID_HANDLE_VALUE equals the pseudo handle of the current process: waiting on it and
    // setting it fail, but closing it succeeds, which is why CloseHandle is not part of the loop.
    const Case cases[] = {{"Closed", event}, {"Null", nullptr}, {"Invalid", INVALID_HANDLE_VALUE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each call so that an error left by an earlier one cannot satisfy the
        // check.
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(SetEvent(c.handle));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Pseudo handles close without effect.
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
}

TEST(Identity, ThreadIdsAreStableNonZeroAndDistinct)
{
    const DWORD mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    std::set<DWORD> ids{mine};
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes only its own element and the vector never moves,
    // so no lock is needed.
    std::vector<DWORD> seen(4);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = GetCurrentThreadId(); });
    for (auto& thread : threads)
        thread.join();
    for (DWORD id : seen) {
        EXPECT_NE(id, 0u);
        ids.insert(id);
    }
    // Four threads plus this one give five ids only if none repeats.
    EXPECT_EQ(ids.size(), seen.size() + 1);
    EXPECT_NE(GetCurrentProcessId(), 0u);
}

TEST(Interlocked, IncrementsFromManyThreadsAreNotLost)
{
    LONG volatile counter = 0;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 10000;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < kPerThread; ++j) {
                InterlockedIncrement(&counter);
                InterlockedIncrement(&counter);
                InterlockedIncrement(&counter);
                InterlockedDecrement(&counter);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Each round adds 3 and takes away 1, so the total is 2 * 8 * 10000 = 160000; a single lost
    // update would change it.
    EXPECT_EQ(counter, 2 * kThreads * kPerThread);
}

TEST(Interlocked, ResultsAreTheDocumentedValues)
{
    LONG volatile value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);  // the new value
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 1), 5);  // the old value
    EXPECT_EQ(value, 1);

    int a = 0;
    int b = 0;
    PVOID volatile pointer = &a;
    // The comparand does not match, so nothing is stored. The result is the value found, and a
    // caller detects success by comparing it with the comparand.
    EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &b, nullptr), &a);
    EXPECT_EQ(pointer, &a);
    EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &b, &a), &a);
    // The old value returned here is &b, which confirms that the matching exchange above stored
    // it.
    EXPECT_EQ(InterlockedExchangePointer(&pointer, nullptr), &b);
    EXPECT_EQ(pointer, nullptr);
}
