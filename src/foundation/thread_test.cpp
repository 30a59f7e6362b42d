/*
 * Checks threads, events, mutexes, semaphores and thread tokens, both in normal use and when the
 * platform calls beneath them fail. Many thread tests run RunProbe on a Probe, which records the
 * identity it ran under and then blocks until released, so the test can inspect a thread that is
 * surely alive. Identities and failures come from winsim, and the ThreadTest fixture clears
 * leftover faults after each test. AssertionCapture collects the reports that the code makes
 * instead of throwing, and tests count them by their text.
 */
#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/error.h"
#include "thread_test_util.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/thread_control.h"
#endif

namespace {

using testutil::AssertionCapture;
using testutil::LetOthersRun;
using testutil::SpinUntil;

constexpr const char* kTestTokens = "tokens of made-up users and injected token and thread-start failures";

#ifndef _WIN32
// Impersonates a test user for the scope.
class Impersonation {
public:
    // Affects the calling thread only. Scopes must not be nested, because the destructor reverts
    // to the process's identity and not to an outer user.
    explicit Impersonation(const wchar_t* user) : token_(winsim::CreateTestToken(user))
    {
        EXPECT_TRUE(ImpersonateLoggedOnUser(token_));
    }
    ~Impersonation()
    {
        // Reverts first, so the token is no longer in use when its handle is closed.
        RevertToSelf();
        CloseHandle(token_);
    }

private:
    HANDLE token_;
};
#endif

// A thread function that records who it ran as and waits for its release.
struct Probe {
    Common::Event release{true, false};
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};  // the thread's last touch of the probe
    // Not atomic: it is written before started is raised, so read it only after seeing that flag
    // or joining the thread.
    std::wstring user = L"(not run)";
    int32_t result = 0;

    // For threads whose handle cannot be waited on.
    void WaitUntilFinished() const { SpinUntil(finished); }
};

// Leaves its marks in a fixed order: identity, started, then finished after the release. A probe
// must outlive the last of them.
int32_t RunProbe(void* parameter)
{
    auto* probe = static_cast<Probe*>(parameter);
#ifndef _WIN32
    probe->user = winsim::ImpersonatedUser();
#endif
    probe->started = true;
    probe->release.Wait();
    // Copied before finished is raised, because a test may destroy the probe as soon as it sees
    // that flag.
    const int32_t result = probe->result;
    probe->finished = true;
    return result;
}

class ThreadTest : public ::testing::Test {
protected:
    // A fault that was set but never hit would otherwise strike the next test.
    void TearDown() override
    {
#ifndef _WIN32
        winsim::ClearInjectedFaults();
#endif
    }
};

}  // namespace

TEST_F(ThreadTest, RunsUnderTheCreatorsImpersonationAndGivesItBack)
{
    SKIP_ON_REAL_WINDOWS(kTestTokens);
#ifndef _WIN32
    Probe probe;
    {
        Impersonation client(L"client");
        Common::Thread thread(&RunProbe, &probe);
        // Making the thread involves reverting the creator for a while, so its identity has to be
        // checked afterwards as well as the new thread's.
        EXPECT_EQ(winsim::ImpersonatedUser(), L"client");  // the creator is the client again
        probe.release.Set();
        thread.Join();
    }
    EXPECT_EQ(probe.user, L"client");
#endif
}

TEST_F(ThreadTest, RunsAsTheProcessWhenTheCreatorIsNotImpersonating)
{
    SKIP_ON_REAL_WINDOWS(kTestTokens);
#ifndef _WIN32
    Probe probe;
    probe.release.Set();
    Common::Thread thread(&RunProbe, &probe);
    thread.Join();
    EXPECT_EQ(probe.user, L"");
    EXPECT_EQ(winsim::ImpersonatedUser(), L"");
#endif
}

TEST_F(ThreadTest, ExitCodeWaitAndIdFollowTheFunction)
{
    Probe probe;
    probe.result = 17;
    Common::Thread thread(&RunProbe, &probe);
    SpinUntil(probe.started);
    // The exit code reads -1 until the function has returned, so -1 alone does not tell a running
    // thread from a failed one.
    EXPECT_EQ(thread.GetExitCode(), -1);
    EXPECT_FALSE(thread.Wait(0));
    EXPECT_NE(thread.GetId(), 0u);
    EXPECT_NE(thread.GetId(), Common::GetCurrentThreadId());
    probe.release.Set();
    EXPECT_TRUE(thread.Wait(INFINITE));
    EXPECT_TRUE(thread.Wait(0));
    EXPECT_EQ(thread.GetExitCode(), 17);
    DWORD code = 0;
    // The system's own exit code for the thread has to agree with the one the object reports.
    ASSERT_TRUE(GetExitCodeThread(thread.GetHandle(), &code));
    EXPECT_EQ(code, 17u);
}

TEST_F(ThreadTest, DeletingTheObjectNeitherWaitsForNorStopsTheThread)
{
    Probe probe;
    auto thread = std::make_unique<Common::Thread>(&RunProbe, &probe);
    SpinUntil(probe.started);
    // The release comes only afterwards, so a destructor that waited for the thread would hang
    // here.
    thread.reset();  // returns at once although the function still waits
    EXPECT_FALSE(probe.finished.load());
    probe.release.Set();
    // With the object gone there is nothing to join; the flag is the only sign of the end, and the
    // probe must live until then.
    probe.WaitUntilFinished();  // and the function ran to its end
}

TEST_F(ThreadTest, AFailedWaitIsNotMistakenForAnEndedThread)
{
    AssertionCapture capture;
    Probe probe;
    Common::Thread thread(&RunProbe, &probe);
    SpinUntil(probe.started);
    // Someone closed the handle behind the object's back: the wait fails.
    HANDLE handle = thread.GetHandle();
    // The thread itself goes on running, so a true result from Wait would be a wrong answer.
    ASSERT_TRUE(CloseHandle(handle));
    EXPECT_FALSE(thread.Wait(0));
    // Even an unlimited wait comes back at once with false, so callers cannot read a return from
    // it as proof that the thread ended.
    EXPECT_FALSE(thread.Wait(INFINITE));
    EXPECT_EQ(capture.Count("result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT"), 2);
    probe.release.Set();
    // Join would rely on the closed handle, so the end is awaited through the probe.
    probe.WaitUntilFinished();
}

// One level passed to SetPriority and the system priority it has to produce.
struct PriorityCase {
    const char* name;
    uint32_t level;
    int windowsPriority;
};

// Levels 0 to 3 each have their own priority; a level outside them, here 7, falls back to normal.
const PriorityCase kSetPriorityCases[] = {
    {"Idle", 0, THREAD_PRIORITY_IDLE},
    {"BelowNormal", 1, THREAD_PRIORITY_BELOW_NORMAL},
    {"Normal", 2, THREAD_PRIORITY_NORMAL},
    {"AboveNormal", 3, THREAD_PRIORITY_ABOVE_NORMAL},
    {"UnknownLevelGivesNormal", 7, THREAD_PRIORITY_NORMAL},
};

// The reverse direction needs its own table, since the system has more priorities than there are
// levels.
struct ReadBackCase {
    const char* name;
    int windowsPriority;
    uint32_t level;
};

// Several priorities share a level: lowest and below normal both read as 1, and above normal,
// highest and time critical all read as 3. Writing back a level that was read can therefore change
// the priority.
const ReadBackCase kGetPriorityCases[] = {
    {"Idle", THREAD_PRIORITY_IDLE, 0},
    {"Lowest", THREAD_PRIORITY_LOWEST, 1},
    {"BelowNormal", THREAD_PRIORITY_BELOW_NORMAL, 1},
    {"Normal", THREAD_PRIORITY_NORMAL, 2},
    {"AboveNormal", THREAD_PRIORITY_ABOVE_NORMAL, 3},
    {"Highest", THREAD_PRIORITY_HIGHEST, 3},
    {"TimeCritical", THREAD_PRIORITY_TIME_CRITICAL, 3},
};

TEST_F(ThreadTest, PriorityLevelsMapBothWays)
{
    Probe probe;
    Common::Thread thread(&RunProbe, &probe);
    // The probe stays unreleased through both loops, so the handle refers to a running thread
    // throughout.
    for (const PriorityCase& c : kSetPriorityCases) {
        SCOPED_TRACE(c.name);
        thread.SetPriority(c.level);
        EXPECT_EQ(GetThreadPriority(thread.GetHandle()), c.windowsPriority);
    }
    for (const ReadBackCase& c : kGetPriorityCases) {
        SCOPED_TRACE(c.name);
        // Set from outside, as another component would.
        ASSERT_TRUE(SetThreadPriority(thread.GetHandle(), c.windowsPriority));
        EXPECT_EQ(thread.GetPriority(), c.level);
    }
    probe.release.Set();
    thread.Join();
}

TEST_F(ThreadTest, AFailedPriorityChangeIsReportedNotThrown)
{
    AssertionCapture capture;
    Probe probe;
    Common::Thread thread(&RunProbe, &probe);
    // Copied so that the handle can be closed without the object knowing.
    HANDLE handle = thread.GetHandle();
    CloseHandle(handle);  // every priority call now fails
    EXPECT_NO_THROW(thread.SetPriority(1));
    EXPECT_EQ(capture.Count("result != FALSE"), 1);
    // The error value of GetThreadPriority reads as the highest level.
    EXPECT_EQ(thread.GetPriority(), 3u);
    probe.release.Set();
    probe.WaitUntilFinished();
}

TEST_F(ThreadTest, TerminateKillsTheThreadAndTheRecordStillGoes)
{
    // Lives on the test's stack, so the thread must be dead before the test returns.
    struct Spin {
        std::atomic<bool> running{false};
        std::atomic<long> rounds{0};
    } spin;
    auto thread = std::make_unique<Common::Thread>(
        [](void* p) -> int32_t {
            auto* s = static_cast<Spin*>(p);
            s->running = true;
            // Never returns by itself; only Terminate can end this thread.
            for (;;) {
                s->rounds.fetch_add(1);
                std::this_thread::yield();
            }
        },
        &spin);
    // Makes sure the thread is killed inside the function and not before it got there.
    SpinUntil(spin.running);
    thread->Terminate();
    EXPECT_TRUE(thread->Wait(0));
    EXPECT_EQ(thread->GetExitCode(), -1);
    // The count is read on both sides of a pause in which a surviving thread would go on counting.
    // Equal values show that it has stopped.
    const long rounds = spin.rounds.load();
    LetOthersRun();
    EXPECT_EQ(spin.rounds.load(), rounds);
    // Taken before the object is deleted, to test afterwards whether the handle was closed.
    HANDLE handle = thread->GetHandle();
    thread.reset();
    // Deleting the object was the last reference: the handle is closed.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The thread is still created and can be joined; it reports the missing function and ends with the
// exit code left at -1.
TEST_F(ThreadTest, ANullFunctionIsReportedAndNeverCalled)
{
    AssertionCapture capture;
    Common::Thread thread(nullptr, nullptr);
    thread.Join();
    EXPECT_EQ(capture.Count("Func"), 1);
    EXPECT_EQ(thread.GetExitCode(), -1);
}

TEST_F(ThreadTest, AnEscapingExceptionIsReportedAndTheThreadEndsCleanly)
{
    AssertionCapture capture;
    // The throw has to be caught inside the new thread, since an exception leaving a thread's
    // entry function would end the process. No value was returned, so the code stays -1.
    Common::Thread thread([](void*) -> int32_t { throw std::runtime_error("lost"); }, nullptr);
    thread.Join();
    EXPECT_EQ(capture.Count("!\"exception escaped the thread function\""), 1);
    EXPECT_EQ(thread.GetExitCode(), -1);
}

TEST_F(ThreadTest, TheFunctionIsSkippedWhenTheNewThreadCannotImpersonate)
{
    SKIP_ON_REAL_WINDOWS(kTestTokens);
#ifndef _WIN32
    Probe probe;
    probe.release.Set();
    // Comes before the fault is set, so its own ImpersonateLoggedOnUser call is not the one that
    // fails.
    Impersonation client(L"client");
    // Aimed at other threads because the creator makes the same call to take its identity back;
    // that one must succeed for the last check to hold.
    winsim::FailNextTokenCall(winsim::TokenCall::ImpersonateLoggedOnUser, ERROR_ACCESS_DENIED,
                              winsim::FaultThread::Other);
    Common::Thread thread(&RunProbe, &probe);
    thread.Join();
    EXPECT_FALSE(probe.started.load());
    EXPECT_EQ(thread.GetExitCode(), -1);
    EXPECT_EQ(winsim::ImpersonatedUser(), L"client");
#endif
}

#ifndef _WIN32
// One way in which making a thread can fail. A non-zero errnoValue selects a failing thread start,
// and zero selects a failing token call.
struct StartFailureCase {
    const char* name;
    winsim::TokenCall call;  // ignored when `errnoValue` is set
    int errnoValue;
    bool impersonating;
};

const StartFailureCase kStartFailures[] = {
    {"OpenThreadToken", winsim::TokenCall::OpenThreadToken, 0, true},
    {"DuplicateToken", winsim::TokenCall::DuplicateToken, 0, true},
    {"RevertToSelf", winsim::TokenCall::RevertToSelf, 0, true},
    {"RunTimeWhileImpersonating", winsim::TokenCall::OpenThreadToken, EAGAIN, true},
    {"RunTime", winsim::TokenCall::OpenThreadToken, EAGAIN, false},
};
#endif

TEST_F(ThreadTest, StartFailuresThrowCode7AndKeepTheCreatorsIdentity)
{
    SKIP_ON_REAL_WINDOWS(kTestTokens);
#ifndef _WIN32
    for (const StartFailureCase& c : kStartFailures) {
        SCOPED_TRACE(c.name);
        // Made anew in each round, so the counts below do not include reports from earlier rows.
        AssertionCapture capture;
        // Declared outside the if so that the client identity lasts to the end of the round, where
        // it is checked.
        std::unique_ptr<Impersonation> client;
        if (c.impersonating)
            client = std::make_unique<Impersonation>(L"client");
        if (c.errnoValue != 0)
            winsim::FailNextThreadStart(c.errnoValue);
        else
            winsim::FailNextTokenCall(c.call, ERROR_ACCESS_DENIED);
        // Released in advance, so a thread started by mistake would run through and show up in
        // started.
        Probe probe;
        probe.release.Set();
        try {
            Common::Thread thread(&RunProbe, &probe);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), 7u);
            if (c.errnoValue != 0) {
                // For a failed start the error carries the errno itself, here EAGAIN, as a number
                // field.
                EXPECT_EQ(error.GetNumberField("Errno"), static_cast<uint64_t>(c.errnoValue));
                EXPECT_STREQ(error.GetFieldNames(), "Errno,$module");
            } else if (c.call != winsim::TokenCall::RevertToSelf) {
                EXPECT_EQ(error.GetCause().GetCode(), Common::kSystemErrorCode);
            }
        }
        EXPECT_FALSE(probe.started.load());
        // Whichever step failed, the creator must end with the identity it had before.
        EXPECT_EQ(winsim::ImpersonatedUser(), c.impersonating ? L"client" : L"");
        // Both thread-start rows also hold OpenThreadToken as filler, so errnoValue has to be
        // tested too. Only the first row expects a report.
        EXPECT_EQ(capture.Count("!\"Cannot open thread token\""),
                  c.errnoValue == 0 && c.call == winsim::TokenCall::OpenThreadToken ? 1 : 0);
        // Clears the round's fault here, since TearDown runs only after the whole loop.
        winsim::ClearInjectedFaults();
    }
#endif
}

// --- events ---

TEST(Event, WaitTellsSignalledFromTimedOut)
{
    // The first argument chooses manual reset and the second the initial state.
    Common::Event manual(true, false);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));  // stays set
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));

    Common::Event automatic(false, true);
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));  // the successful wait reset it
}

TEST(Event, SetWakesAWaiterOnAnotherThread)
{
    Common::Event event(false, false);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        event.Wait();
        woke = true;
    });
    // Gives the waiter time to get through wrongly. However the threads are scheduled, it cannot
    // wake before Set, so the check below does not depend on timing.
    LetOthersRun();
    EXPECT_FALSE(woke.load());
    event.Set();
    waiter.join();
    EXPECT_TRUE(woke.load());
}

TEST(Event, WaitForAnyGivesTheIndexOrMinusOne)
{
    // Both events are manual-reset, so a successful wait leaves them set for the next one.
    Common::Event first(true, false);
    Common::Event second(true, false);
    HANDLE handles[2] = {first.GetHandle(), second.GetHandle()};
    second.Set();
    EXPECT_EQ(Common::WaitForAny(handles, 2), 1);
    first.Set();
    // Both are set now, and the lower index wins.
    EXPECT_EQ(Common::WaitForAny(handles, 2), 0);
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    // One bad handle fails the whole wait, although the other event is signalled.
    HANDLE withBad[2] = {closed, first.GetHandle()};
    EXPECT_EQ(Common::WaitForAny(withBad, 2), -1);
    // An empty list gives -1 as well, so that result does not tell which kind of failure it was.
    EXPECT_EQ(Common::WaitForAny(handles, 0), -1);
}

TEST(Event, WaitForAnyWakesWhenAThreadEnds)
{
    Probe probe;
    Common::Thread thread(&RunProbe, &probe);
    Common::Event never(true, false);
    // The event is never set, so only the end of the thread can finish the wait, with index 1.
    HANDLE handles[2] = {never.GetHandle(), thread.GetHandle()};
    SpinUntil(probe.started);
    probe.release.Set();
    EXPECT_EQ(Common::WaitForAny(handles, 2), 1);
}

// --- mutexes ---

TEST(Mutex, RecursiveAndExclusive)
{
    Common::Mutex mutex;
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                Common::MutexGuard outer(mutex);
                // A second lock by the same thread; a mutex that is not recursive would block here
                // for good.
                Common::MutexGuard inner(mutex);
                // The read and the write are kept apart by a yield, so without exclusion updates
                // would get lost. With it, 4 threads of 5000 rounds give exactly 20000.
                const long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(counter, 20000);
}

TEST(Mutex, UnlockByAnotherThreadIsReportedAndLeavesTheLockHeld)
{
    AssertionCapture capture;
    Common::Mutex mutex;
    mutex.Lock();
    std::atomic<bool> entered{false};
    std::thread intruder([&] {
        // Reported, and without effect on the lock. UnlockIfHeld below makes the same check
        // silently, which is why one report is expected and not two.
        mutex.Unlock();
        mutex.UnlockIfHeld();  // not held here: nothing
    });
    intruder.join();
    EXPECT_EQ(capture.Count("*reinterpret_cast<DWORD*>(&MUTEX_DATA.OwningThread) == GetCurrentThreadId() || "
                            "(GetVersion() & 0x80000000)"),
              1);
    // Tries the lock from a third thread; it has to stay blocked until the owner unlocks.
    std::thread other([&] {
        Common::MutexGuard guard(mutex);
        entered = true;
    });
    LetOthersRun();
    EXPECT_FALSE(entered.load());  // still ours
    mutex.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(Mutex, GuardToleratesAnEarlyUnlock)
{
    AssertionCapture capture;
    Common::Mutex mutex;
    {
        Common::MutexGuard guard(mutex);
        // The guard's destructor then finds the mutex no longer held and must neither unlock it
        // again nor report.
        mutex.Unlock();
    }
    std::atomic<bool> entered{false};
    // Has to be another thread, because the mutex is recursive and would let this one in even if
    // it were still held.
    std::thread other([&] {
        Common::MutexGuard guard(mutex);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_TRUE(capture.Taken().empty());
}

TEST(Mutex, DestroyingAHeldMutexIsReported)
{
    AssertionCapture capture;
    {
        auto mutex = std::make_unique<Common::Mutex>();
        mutex->Lock();
        // Destroyed while this thread still owns it, which the owner check in the destructor
        // reports once.
        mutex.reset();
    }
    EXPECT_EQ(capture.Count("MUTEX_DATA.OwningThread == 0 || (GetVersion() & 0x80000000)"), 1);
}

// --- semaphores ---

TEST(Semaphore, SignalCountsReleaseWaiters)
{
    Semaphore semaphore(0);
    // A count of zero must neither throw nor let a waiter through.
    semaphore.Signal(0);  // nothing
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            semaphore.Wait();
            ++through;
        });
    LetOthersRun();
    EXPECT_EQ(through.load(), 0);
    // Two permits here and one from the next call make three, one for each waiter; with fewer, the
    // joins below would hang.
    semaphore.Signal(2);
    semaphore.Signal();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(through.load(), 3);
}

TEST(Semaphore, FailuresThrowTheirCodes)
{
    try {
        // A negative initial count is refused by the system, whose error becomes the cause of code
        // 0x14.
        Semaphore bad(-1);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 0x14u);
        EXPECT_EQ(error.GetCause().GetCode(), Common::kSystemErrorCode);
    }
    // Already at the largest count a semaphore can have, so adding either 1 or 5 overflows it.
    Semaphore full(0x7FFFFFFF);
    for (const int32_t count : {1, 5}) {
        try {
            if (count == 1)
                full.Signal();
            else
                full.Signal(count);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), 0x15u);
        }
    }
}

// --- thread tokens ---

TEST_F(ThreadTest, ThreadTokenCapturesTheImpersonation)
{
    SKIP_ON_REAL_WINDOWS(kTestTokens);
#ifndef _WIN32
    {
        // Without an impersonation there is nothing to capture. Impersonate and Revert still
        // succeed, so callers need not ask HasToken first.
        Common::ThreadToken none;
        EXPECT_FALSE(none.HasToken());
        EXPECT_TRUE(none.Impersonate());
        EXPECT_TRUE(none.Revert());
    }
    std::unique_ptr<Common::ThreadToken> captured;
    {
        Impersonation client(L"client");
        // Captured inside the scope and used after it. The scope closes its own handle, so the
        // captured token must not depend on that handle.
        captured = std::make_unique<Common::ThreadToken>();
    }
    EXPECT_TRUE(captured->HasToken());
    EXPECT_EQ(winsim::ImpersonatedUser(), L"");
    EXPECT_TRUE(captured->Impersonate());
    EXPECT_EQ(winsim::ImpersonatedUser(), L"client");
    EXPECT_TRUE(captured->Revert());
    EXPECT_EQ(winsim::ImpersonatedUser(), L"");
#endif
}

TEST_F(ThreadTest, ThreadTokenFailureCarriesTheCatalogueText)
{
    SKIP_ON_REAL_WINDOWS(kTestTokens);
#ifndef _WIN32
    winsim::FailNextTokenCall(winsim::TokenCall::OpenThreadToken, ERROR_ACCESS_DENIED);
    try {
        Common::ThreadToken token;
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        // Three layers are checked: the code, the readable text and the system error kept as the
        // cause.
        EXPECT_EQ(error.GetCode(), 0x1au);
        EXPECT_NE(error.GetDescription().find(L"Cannot get access to the security token of the current thread."),
                  std::wstring::npos);
        EXPECT_EQ(error.GetCause().GetCode(), Common::kSystemErrorCode);
    }
#endif
}

TEST_F(ThreadTest, ImpersonationRemoverRunsAsTheProcessForItsScope)
{
    SKIP_ON_REAL_WINDOWS(kTestTokens);
#ifndef _WIN32
    Impersonation client(L"client");
    {
        Common::ImpersonationRemover remover;
        // Only the remover is in effect here; its destructor gives the client identity back at the
        // end of the block.
        EXPECT_EQ(winsim::ImpersonatedUser(), L"");
    }
    EXPECT_EQ(winsim::ImpersonatedUser(), L"client");

    // Makes the remover's constructor throw. Its destructor then does not run, so the client
    // identity must be intact without its help.
    winsim::FailNextTokenCall(winsim::TokenCall::RevertToSelf, ERROR_ACCESS_DENIED);
    try {
        Common::ImpersonationRemover remover;
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 0x1au);
    }
    EXPECT_EQ(winsim::ImpersonatedUser(), L"client");
#endif
}

TEST_F(ThreadTest, ImpersonationRemoverEndsTheProcessWhenItCannotGiveTheIdentityBack)
{
    SKIP_ON_REAL_WINDOWS(kTestTokens);
#ifndef _WIN32
    // In this style the child process runs the test again from the start instead of continuing
    // from a fork, which suits a program that has used threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fault is set after both objects are built, so it hits the remover's destructor, which
    // runs before that of client. Going on with the wrong identity is not an option there, and a
    // destructor cannot report it to its caller, so the process has to end.
    EXPECT_DEATH(
        {
            Impersonation client(L"client");
            Common::ImpersonationRemover remover;
            winsim::FailNextTokenCall(winsim::TokenCall::ImpersonateLoggedOnUser, ERROR_ACCESS_DENIED);
        },
        "");
#endif
}
