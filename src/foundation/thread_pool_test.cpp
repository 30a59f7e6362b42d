/*
 * Exercises the worker pool, then the thread-local slots and their cleanup callbacks. The pool
 * tests start RunTask on a Task, which publishes the thread it runs on and blocks until released,
 * so a test decides when a worker is busy, finished or free for reuse. Comparing thread ids
 * between tasks shows whether a worker was reused. The slot tests share globals that their fixture
 * resets, and run short threads whose end triggers the callback.
 */
#include "foundation/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <vector>

#include "foundation/error.h"
#include "foundation/tls.h"
#include "thread_pool_impl.h"
#include "thread_test_util.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/thread_control.h"
#endif

namespace {

using testutil::AssertionCapture;
using testutil::LetOthersRun;
using testutil::SpinUntil;

constexpr const char* kPoolTestTokens = "tokens of made-up users and injected thread-start failures";

// A task that tells where it ran and waits for its release.
struct Task {
    // Manual-reset, so a test may set it before the task starts and the task then runs straight
    // through.
    Common::Event release{true, false};
    std::atomic<bool> started{false};
    std::atomic<uint32_t> ranOn{0};
    // Starts as a value that is no real priority, so a task that never ran cannot pass a priority
    // check.
    std::atomic<int> priorityInside{THREAD_PRIORITY_ERROR_RETURN};
    std::wstring user = L"(not run)";
    int32_t result = 0;
};

// Stores what it observed first, then raises started, then blocks. A test that has seen started
// may therefore read ranOn while the task is still held.
int32_t RunTask(void* parameter)
{
    auto* task = static_cast<Task*>(parameter);
    task->ranOn = Common::GetCurrentThreadId();
    task->priorityInside = GetThreadPriority(GetCurrentThread());
#ifndef _WIN32
    task->user = winsim::ImpersonatedUser();
#endif
    task->started = true;
    task->release.Wait();
    // Read only after the release, so a test must set the result before it sets the event.
    return task->result;
}

// The raw handle from Start goes into the accessor, which owns it. Resetting the accessor thus
// destroys the PoolThread and drops the handle's claim on the worker.
std::unique_ptr<Common::ThreadAccessor> StartOn(Common::ThreadPoolImpl& pool, Task& task, uint32_t level = 2,
                                                bool impersonate = false)
{
    Common::PoolThread* thread = pool.Start(&RunTask, &task, level, impersonate);
    EXPECT_NE(thread, nullptr);
    return std::make_unique<Common::ThreadAccessorImpl>(thread);
}

}  // namespace

TEST(ThreadPool, AFinishedTaskKeepsItsWorkerWhileTheAccessorLives)
{
    Common::ThreadPoolImpl pool;
    Task first;
    first.result = 11;
    first.release.Set();
    auto firstAccessor = StartOn(pool, first);
    firstAccessor->Join();
    EXPECT_TRUE(firstAccessor->Wait(0));
    EXPECT_EQ(firstAccessor->GetExitCode(), 11);
    EXPECT_EQ(firstAccessor->GetId(), first.ranOn.load());
    // The task is over, but the live accessor still counts its worker as handed out, so nothing is
    // free yet.
    EXPECT_EQ(pool.ActiveThreadCount(), 1);
    EXPECT_EQ(pool.FreeThreadCount(), 0);

    Task second;
    second.release.Set();
    auto secondAccessor = StartOn(pool, second);
    secondAccessor->Join();
    // Both tasks are finished at this point; the ids differ because the first worker is still tied
    // to its accessor.
    EXPECT_NE(second.ranOn.load(), first.ranOn.load());
    // The first accessor still answers for its own task.
    EXPECT_EQ(firstAccessor->GetExitCode(), 11);

    // The second accessor stays alive, so the one free worker can only be the first, and the third
    // task has to land on it.
    firstAccessor.reset();
    EXPECT_EQ(pool.FreeThreadCount(), 1);
    Task third;
    third.release.Set();
    auto thirdAccessor = StartOn(pool, third);
    thirdAccessor->Join();
    EXPECT_EQ(third.ranOn.load(), first.ranOn.load());  // now reused
}

// The opposite order to the test above: here the handle goes first and the task ends later. A
// worker becomes free only when both are done with it.
TEST(ThreadPool, ARunningTaskWhoseAccessorIsGoneIsNotGivenANewTask)
{
    Common::ThreadPoolImpl pool;
    Task running;
    auto accessor = StartOn(pool, running);
    SpinUntil(running.started);
    accessor.reset();
    EXPECT_EQ(pool.FreeThreadCount(), 0);
    Task next;
    next.release.Set();
    auto nextAccessor = StartOn(pool, next);
    nextAccessor->Join();
    // Had the pool reused the blocked worker, this task would have waited behind one that is
    // released only further down.
    EXPECT_NE(next.ranOn.load(), running.ranOn.load());
    running.release.Set();
    nextAccessor.reset();
    // The running task returns its worker by itself.
    while (pool.ActiveThreadCount() != 0)
        std::this_thread::yield();
    // Both workers are idle now: one came back through its accessor, the other when its task
    // returned.
    EXPECT_EQ(pool.FreeThreadCount(), 2);
}

TEST(ThreadPool, KeepsSixteenIdleWorkersAndReusesTheLastReturnedFirst)
{
    Common::ThreadPoolImpl pool;
    // One more than the pool keeps idle, so exactly one worker has to be retired.
    constexpr int kWorkers = 17;
    std::vector<std::unique_ptr<Task>> tasks;
    std::vector<std::unique_ptr<Common::ThreadAccessor>> accessors;
    for (int i = 0; i < kWorkers; ++i) {
        // Allocated one by one because workers hold pointers to the tasks, which must not move
        // while the vector grows.
        tasks.push_back(std::make_unique<Task>());
        accessors.push_back(StartOn(pool, *tasks.back()));
    }
    std::set<uint32_t> ids;
    for (auto& task : tasks) {
        // No task is released until it has started, and the accessors keep all the workers
        // occupied, so the seventeen ids must differ.
        SpinUntil(task->started);
        ids.insert(task->ranOn.load());
        task->release.Set();
    }
    ASSERT_EQ(ids.size(), static_cast<size_t>(kWorkers));
    // All tasks are joined before the first accessor is reset, so the order of the resets alone
    // decides the order of return.
    for (auto& accessor : accessors)
        accessor->Join();
    // Returned in order 0..16: the seventeenth takes the top place and the
    // sixteenth worker (index 15) is retired.
    for (auto& accessor : accessors)
        accessor.reset();
    EXPECT_EQ(pool.FreeThreadCount(), 16);
    EXPECT_EQ(pool.ActiveThreadCount(), 0);

    std::vector<std::unique_ptr<Task>> again;
    std::vector<std::unique_ptr<Common::ThreadAccessor>> againAccessors;
    for (int i = 0; i < kWorkers; ++i) {
        again.push_back(std::make_unique<Task>());
        againAccessors.push_back(StartOn(pool, *again.back()));
        // These tasks stay blocked, so each start has to take another worker; waiting here also
        // makes ranOn readable.
        SpinUntil(again.back()->started);
    }
    EXPECT_EQ(again[0]->ranOn.load(), tasks[16]->ranOn.load());
    // Index 15 is skipped as the retired one: task 1 gets the worker of index 14, and task 15 that
    // of index 0.
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(again[i]->ranOn.load(), tasks[15 - i]->ranOn.load()) << "task " << i;
    // The retired worker is gone; the seventeenth task needs a new one.
    EXPECT_EQ(ids.count(again[16]->ranOn.load()), 0u);
    for (auto& task : again)
        task->release.Set();
    for (auto& accessor : againAccessors)
        accessor->Join();
}

TEST(ThreadPool, PriorityLevelHoldsForTheTaskOnly)
{
    Common::ThreadPoolImpl pool;
    Task idle;
    idle.release.Set();
    auto accessor = StartOn(pool, idle, 0);
    accessor->Join();
    EXPECT_EQ(idle.priorityInside.load(), THREAD_PRIORITY_IDLE);
    EXPECT_EQ(accessor->GetPriority(), 0u);  // the level asked for
    accessor.reset();

    Task next;
    next.release.Set();
    auto nextAccessor = StartOn(pool, next, 2);
    nextAccessor->Join();
    // Without the same worker the next check would prove nothing, since a new thread could have
    // normal priority anyway.
    EXPECT_EQ(next.ranOn.load(), idle.ranOn.load());
    EXPECT_EQ(next.priorityInside.load(), THREAD_PRIORITY_NORMAL);
}

TEST(ThreadPool, TerminateAndSetPriorityAreReportedAndIgnored)
{
    AssertionCapture capture;
    Common::ThreadPoolImpl pool;
    Task task;
    auto accessor = StartOn(pool, task);
    SpinUntil(task.started);
    accessor->Terminate();
    accessor->SetPriority(0);
    // One report from each of the two calls.
    EXPECT_EQ(capture.Count("!\"not supported for a pool thread\""), 2);
    EXPECT_FALSE(accessor->Wait(0));  // the task runs on
    task.release.Set();
    accessor->Join();
    // SetPriority must not have fallen on the calling thread instead.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

TEST(ThreadPool, ImpersonationOfWorkersAndTasks)
{
    SKIP_ON_REAL_WINDOWS(kPoolTestTokens);
#ifndef _WIN32
    Common::ThreadPoolImpl pool;
    HANDLE token = winsim::CreateTestToken(L"client");
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    // A worker made now runs as the client for its whole life...
    Task plain;
    plain.release.Set();
    auto accessor = StartOn(pool, plain);
    accessor->Join();
    EXPECT_EQ(plain.user, L"client");
    accessor.reset();
    // Must come before the next start, so that the submitter and the worker have different
    // identities.
    RevertToSelf();

    // ...and a task submitted with the flag runs as its submitter, here the
    // process, on that same worker.
    Task flagged;
    flagged.release.Set();
    auto flaggedAccessor = StartOn(pool, flagged, 2, true);
    flaggedAccessor->Join();
    // The worker has to be the one made as the client; one made after the revert would not tell
    // the flag's effect from its own identity.
    EXPECT_EQ(flagged.ranOn.load(), plain.ranOn.load());
    EXPECT_EQ(flagged.user, L"");
    flaggedAccessor.reset();

    // After the task the worker has its own identity back.
    Task after;
    after.release.Set();
    auto afterAccessor = StartOn(pool, after);
    afterAccessor->Join();
    EXPECT_EQ(after.user, L"client");
    CloseHandle(token);
#endif
}

TEST(ThreadPool, AFailedWorkerStartLeavesTheCountsAsTheyWere)
{
    SKIP_ON_REAL_WINDOWS(kPoolTestTokens);
#ifndef _WIN32
    Common::ThreadPoolImpl pool;
    winsim::FailNextThreadStart(EAGAIN);
    Task task;
    // Calls Start directly, since the error leaves no handle to wrap.
    EXPECT_THROW(pool.Start(&RunTask, &task, 2, false), Common::Error);
    // The failed attempt must not stay counted as a worker handed out.
    EXPECT_EQ(pool.ActiveThreadCount(), 0);
    EXPECT_EQ(pool.FreeThreadCount(), 0);
    EXPECT_FALSE(task.started.load());
#endif
}

TEST(ThreadPool, DefaultPoolRunsTasks)
{
    Task task;
    task.result = 5;
    task.release.Set();
    auto accessor = Common::ThreadPool::CreateThread(&RunTask, &task, 2);
    accessor->Join();
    EXPECT_EQ(accessor->GetExitCode(), 5);
}

// --- thread-local storage ---

namespace {

// Atomic because the callback runs on the ending thread while the test reads from its own.
std::atomic<int> g_cleanups{0};
std::atomic<void*> g_cleaned{nullptr};
// The slot under test, which TearDown frees. A test that gives it up itself puts OUT_OF_INDEXES
// here to prevent a second free.
uint32_t g_slot = Common::Tls::OUT_OF_INDEXES;

// Counts its calls and stores the value again, so a count of 1 also shows that the slot is not
// cleaned twice.
void Cleanup(void* value)
{
    g_cleaned = value;
    ++g_cleanups;
    // Setting the slot again from the callback must not bring it back.
    TlsSetValue(g_slot, value);
}

int32_t SetSlot(void* value)
{
    TlsSetValue(g_slot, value);
    return 0;
}

int g_value;

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_cleanups = 0;
        g_cleaned = nullptr;
        g_slot = Common::Tls::Alloc(&Cleanup);
        ASSERT_NE(g_slot, Common::Tls::OUT_OF_INDEXES);
    }
    void TearDown() override
    {
        if (g_slot != Common::Tls::OUT_OF_INDEXES)
            Common::Tls::Free(g_slot);
    }
};

}  // namespace

TEST_F(TlsTest, CallbackRunsOnceWithTheValueOfAnEndingThread)
{
    Common::Thread thread(&SetSlot, &g_value);
    thread.Join();
    EXPECT_EQ(g_cleanups.load(), 1);
    EXPECT_EQ(g_cleaned.load(), &g_value);

    Common::Thread empty(&SetSlot, nullptr);
    empty.Join();
    EXPECT_EQ(g_cleanups.load(), 1);  // nothing to clean
}

TEST_F(TlsTest, GetValueReadsTheCallingThreadsValue)
{
    EXPECT_EQ(Common::Tls::GetValue(g_slot), nullptr);
    TlsSetValue(g_slot, &g_value);
    EXPECT_EQ(Common::Tls::GetValue(g_slot), &g_value);
    // Clears the test thread's own value before TearDown frees the slot.
    TlsSetValue(g_slot, nullptr);
}

TEST_F(TlsTest, FreeingTheSlotDropsTheCallback)
{
    ASSERT_TRUE(Common::Tls::Free(g_slot));
    const uint32_t reused = TlsAlloc();
    // The plain slot must have the same index, or a callback still tied to that index would go
    // unnoticed.
    ASSERT_EQ(reused, g_slot);
    Common::Thread thread(&SetSlot, &g_value);
    thread.Join();
    EXPECT_EQ(g_cleanups.load(), 0);
    TlsFree(reused);
    g_slot = Common::Tls::OUT_OF_INDEXES;
}

TEST_F(TlsTest, ASecondRegistrationIsReportedAndReplacesTheFirst)
{
    AssertionCapture capture;
    // Static because the thread function below is a plain function pointer and its lambda can
    // capture nothing.
    static uint32_t s_first;
    s_first = g_slot;
    g_slot = Common::Tls::Alloc(&Cleanup);
    EXPECT_EQ(capture.Count("_Callback == 0"), 1);
    Common::Thread thread(
        [](void*) -> int32_t {
            TlsSetValue(s_first, &g_value);  // the first slot no longer counts
            // Uses a different address from the first slot's, so g_cleaned tells which slot was
            // cleaned.
            TlsSetValue(g_slot, &g_cleanups);
            return 0;
        },
        nullptr);
    thread.Join();
    EXPECT_EQ(g_cleaned.load(), static_cast<void*>(&g_cleanups));
    EXPECT_EQ(g_cleanups.load(), 1);
    // g_slot names the second slot, which TearDown frees, so the first has to be freed here.
    Common::Tls::Free(s_first);
}

TEST_F(TlsTest, OutOfIndexesIsReported)
{
    AssertionCapture capture;
    EXPECT_EQ(Common::Tls::GetValue(Common::Tls::OUT_OF_INDEXES), nullptr);
    EXPECT_FALSE(Common::Tls::Free(Common::Tls::OUT_OF_INDEXES));
    EXPECT_EQ(capture.Count("key != Common::Tls::OUT_OF_INDEXES"), 2);
}
