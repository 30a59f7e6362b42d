/*
 * Tests the batch worker through a recording owner and scripted operations. Each test fills the
 * owner's list, builds a BatchOperationImpl, which starts at once, waits for the end notice and
 * compares the recorded states, ends and executions. States are written as name and number: 3
 * started, 0 completed, 1 failed, 2 cancelled. The owner is declared before the batch, so that it
 * is still there when the batch's destructor waits for the worker. Tests that need a certain
 * moment hold the worker with a gate or a blocking operation instead of relying on timing.
 */
#include "logic/batch_operation.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logic/error_codes.h"
#include "logic_test_util.h"
#include "testsupport/machine_fixture.h"

namespace {

using EnterpriseInstaller::BatchOperationImpl;
using EnterpriseInstaller::OperationState;
using logic_test::Journal;
using logic_test::kLimitMs;
using logic_test::ScriptedOperation;
using Kind = ScriptedOperation::Kind;

using logic_test::kTestError;

// An owner that writes down everything the worker tells it.
class RecordingOwner : public EnterpriseInstaller::BatchOperationHelper {
public:
    void SetStatusText(const wchar_t*) override {}
    EnterpriseInstaller::Cancellable* GetCancelObject() override { return nullptr; }
    EnterpriseInstaller::ProgressCallback* GetProgressCallback() override { return nullptr; }
    bool Confirm(int32_t) override { return false; }
    HWND GetProgressWindow() override { return progress; }
    EnterpriseInstaller::OperationList& GetOperations() override
    {
        // Lets a test act after the constructor has returned but before the first operation is
        // taken. The wait has a limit, so a forgotten gate cannot hang the run.
        if (gate != nullptr)
            gate->Wait(kLimitMs);
        return operations;
    }

    void OnOperationStateChanged(std::shared_ptr<EnterpriseInstaller::Operation> operation,
                                 OperationState state) override
    {
        // The callbacks run on the worker while the test reads from its own thread, hence the lock
        // here and in the getters, which return copies.
        std::lock_guard guard(lock);
        states.push_back(operation->GetName() + ":" + std::to_string(static_cast<int>(state)));
    }
    bool OnOperationError(std::shared_ptr<EnterpriseInstaller::Operation>, const Common::Error& error) override
    {
        std::lock_guard guard(lock);
        errors.push_back(error);
        return goOnAfterError;
    }
    void OnFailed() override { End("failed"); }
    void OnCancelled() override { End("cancelled"); }
    void OnCompleted() override { End("completed"); }

    std::vector<std::string> States()
    {
        std::lock_guard guard(lock);
        return states;
    }
    std::vector<std::string> Ends()
    {
        std::lock_guard guard(lock);
        return ends;
    }
    bool WaitEnd() { return ended.Wait(kLimitMs); }

    // The list shares ownership, so the returned reference stays good while the owner lives. Call
    // this only before the batch is built: the worker walks the list without a lock.
    ScriptedOperation& Add(Journal& journal, const std::string& name, Kind kind = Kind::Succeed)
    {
        auto operation = std::make_shared<ScriptedOperation>(journal, name, kind);
        operations.push_back(operation);
        return *operation;
    }

    EnterpriseInstaller::OperationList operations;
    HWND progress = nullptr;
    bool goOnAfterError = false;
    // When set, the worker waits for it before it reads the list.
    Common::Event* gate = nullptr;

private:
    void End(const std::string& how)
    {
        {
            // The notice is stored before the event is set, so whoever returns from WaitEnd finds
            // it in Ends. The inner block frees the lock before the waiter wakes.
            std::lock_guard guard(lock);
            ends.push_back(how);
        }
        ended.Set();
    }

    std::mutex lock;
    std::vector<std::string> states;
    std::vector<Common::Error> errors;
    std::vector<std::string> ends;
    Common::Event ended{true, false};

    // Lets the fixture's Errors reach the private lock and list.
    friend class BatchTest;
};

class BatchTest : public testsupport::MachineTest {
protected:
    std::vector<Common::Error> Errors(RecordingOwner& owner)
    {
        std::lock_guard guard(owner.lock);
        return owner.errors;
    }
    Journal journal_;
};

TEST_F(BatchTest, RunsEveryOperationInOrderOnItsThreadAndLogsEach)
{
    logic_test::LogCapture log(machine_);
    RecordingOwner owner;
    owner.Add(journal_, "FirstOperation");
    owner.Add(journal_, "SecondOperation");
    {
        // Leaving the inner block joins the worker, so the journal's thread list can be read below
        // without a race.
        BatchOperationImpl batch(&owner);
        ASSERT_TRUE(owner.WaitEnd());
    }
    EXPECT_EQ(owner.Ends(), std::vector<std::string>{"completed"});
    // Each operation completes before the next one starts, so the pairs 3, 0 do not mix.
    EXPECT_EQ(owner.States(),
              (std::vector<std::string>{"FirstOperation:3", "FirstOperation:0", "SecondOperation:3", "SecondOperation:0"}));
    EXPECT_EQ(journal_.Count("FirstOperation:execute"), 1);
    EXPECT_EQ(journal_.Count("SecondOperation:execute"), 1);
    ASSERT_EQ(journal_.threads.size(), 2u);
    // Both operations ran on one thread, and it was not the one that built the batch.
    EXPECT_NE(journal_.threads[0], ::GetCurrentThreadId());
    EXPECT_EQ(journal_.threads[0], journal_.threads[1]);
    EXPECT_TRUE(log.Contains("Operation 'FirstOperation' has started."));
    EXPECT_TRUE(log.Contains("Operation 'SecondOperation' has been successfully completed."));
}

TEST_F(BatchTest, EmptyBatchCompletesAtOnce)
{
    RecordingOwner owner;
    BatchOperationImpl batch(&owner);
    // With no operations the loop is skipped and the last boundary check leads straight to
    // OnCompleted.
    ASSERT_TRUE(owner.WaitEnd());
    EXPECT_EQ(owner.Ends(), std::vector<std::string>{"completed"});
    EXPECT_TRUE(owner.States().empty());
}

TEST_F(BatchTest, FailureStopsTheBatchWhenTheOwnerSaysSo)
{
    logic_test::LogCapture log(machine_);
    RecordingOwner owner;
    owner.Add(journal_, "GoodOperation");
    // Set through the returned reference while no worker exists yet, so the operation cannot run
    // without its error.
    owner.Add(journal_, "BadOperation", Kind::Fail).error =
        Common::Error(COMMON_LOCATION, kTestError, L"The package did not install.");
    owner.Add(journal_, "NeverOperation");
    {
        BatchOperationImpl batch(&owner);
        ASSERT_TRUE(owner.WaitEnd());
    }
    EXPECT_EQ(owner.Ends(), std::vector<std::string>{"failed"});
    // NeverOperation leaves no trace: the failure is thrown out of the loop before the worker
    // reaches it.
    EXPECT_EQ(owner.States(),
              (std::vector<std::string>{"GoodOperation:3", "GoodOperation:0", "BadOperation:3", "BadOperation:1"}));
    EXPECT_EQ(journal_.Count("NeverOperation:execute"), 0);
    const auto errors = Errors(owner);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].GetCode(), kTestError);
    EXPECT_TRUE(log.Contains("Operation 'BadOperation' failed with error:\n"));
    EXPECT_TRUE(log.Contains("The package did not install."));
}

// Anything but Common::Error out of an operation fails the batch as the
// internal error, with the exception's text as a field.
TEST_F(BatchTest, ForeignExceptionFailsTheBatchAsInternalError)
{
    RecordingOwner owner;
    owner.Add(journal_, "ThrowingOperation", Kind::Run).body = [] { throw std::runtime_error("vector too long"); };
    owner.Add(journal_, "NeverOperation");
    {
        BatchOperationImpl batch(&owner);
        ASSERT_TRUE(owner.WaitEnd());
    }
    EXPECT_EQ(owner.Ends(), std::vector<std::string>{"failed"});
    // ExecuteGuarded turns the foreign exception into a Common::Error, so it takes the same path
    // as an ordinary failure: 3, then 1.
    EXPECT_EQ(owner.States(), (std::vector<std::string>{"ThrowingOperation:3", "ThrowingOperation:1"}));
    const auto errors = Errors(owner);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].GetCode(), VexaInstaller::ErrorCode::Internal);
    EXPECT_EQ(errors[0].GetDescription(), L"An internal error");
    // Checked on its own first, because the comparison below needs a real string.
    ASSERT_NE(errors[0].GetNarrowField("what"), nullptr);
    EXPECT_STREQ(errors[0].GetNarrowField("what"), "vector too long");
    EXPECT_EQ(journal_.Count("NeverOperation:execute"), 0);
}

TEST_F(BatchTest, FailureGoesOnWhenTheOwnerAllows)
{
    RecordingOwner owner;
    owner.goOnAfterError = true;
    owner.Add(journal_, "BadOperation", Kind::Fail).error = Common::Error(COMMON_LOCATION, kTestError, L"x");
    owner.Add(journal_, "NextOperation");
    {
        BatchOperationImpl batch(&owner);
        ASSERT_TRUE(owner.WaitEnd());
    }
    // An accepted failure is not remembered: the batch counts as completed although one operation
    // failed.
    EXPECT_EQ(owner.Ends(), std::vector<std::string>{"completed"});
    EXPECT_EQ(journal_.Count("NextOperation:execute"), 1);
}

// Only the head code counts: a cancellation wrapped in another error fails.
TEST_F(BatchTest, CancelCodeAtTheHeadCancelsTheBatch)
{
    struct Case {
        const char* name;
        bool wrapped;
        const char* end;
        const char* state;
    };
    // "Head" carries the cancel code itself and ends in state 2. "Cause" hides it below
    // kTestError, so IsCancelled says no and the state is 1; the owner does not allow going on, so
    // the batch fails.
    const Case cases[] = {{"Head", false, "cancelled", "OperationA:2"}, {"Cause", true, "failed", "OperationA:1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh journal and owner for each case keep the records of the first out of the second.
        Journal journal;
        RecordingOwner owner;
        Common::Error error = VexaInstaller::MakeCancelledError(COMMON_LOCATION);
        if (c.wrapped)
            error = Common::Error(COMMON_LOCATION, kTestError, L"outer").SetCause(error);
        owner.Add(journal, "OperationA", Kind::Fail).error = error;
        {
            BatchOperationImpl batch(&owner);
            ASSERT_TRUE(owner.WaitEnd());
        }
        EXPECT_EQ(owner.Ends(), std::vector<std::string>{c.end});
        EXPECT_EQ(owner.States(), (std::vector<std::string>{"OperationA:3", c.state}));
    }
}

TEST_F(BatchTest, CancelBeforeTheFirstOperationRunsNothing)
{
    RecordingOwner owner;
    Common::Event gate(true, false);
    // Holds the worker in GetOperations. The constructor still returns, since Run sets started_
    // before it asks for the list.
    owner.gate = &gate;
    owner.Add(journal_, "FirstOperation");
    owner.Add(journal_, "SecondOperation");
    {
        BatchOperationImpl batch(&owner);
        // No operation is current yet, so only the event carries the request, and setting it twice
        // before the worker waits leaves one signal.
        batch.Cancel();
        batch.Cancel();  // several requests act as one
        gate.Set();
        ASSERT_TRUE(owner.WaitEnd());
    }
    EXPECT_EQ(owner.Ends(), std::vector<std::string>{"cancelled"});
    // Reported cancelled without having started.
    EXPECT_EQ(owner.States(), std::vector<std::string>{"FirstOperation:2"});
    EXPECT_EQ(journal_.Count("FirstOperation:execute"), 0);
    EXPECT_EQ(journal_.Count("SecondOperation:execute"), 0);
}

TEST_F(BatchTest, PausedBatchTakesNoOperationUntilResumed)
{
    RecordingOwner owner;
    ScriptedOperation& first = owner.Add(journal_, "FirstOperation", Kind::Block);
    owner.Add(journal_, "SecondOperation");
    BatchOperationImpl batch(&owner);
    // The first operation must be past its boundary check before Pause; paused any earlier, the
    // worker would hold it back and this wait would run out.
    ASSERT_TRUE(first.executing.Wait(kLimitMs));
    batch.Pause();
    first.release.Set();
    // The first ends; the second waits for the resume.
    ASSERT_TRUE(logic_test::PumpUntil([&] { return owner.States().size() == 2; }));
    // Nothing signals that an operation did not start, so the test gives the worker 200 ms in
    // which it could wrongly go on.
    logic_test::PumpFor(200);
    EXPECT_EQ(journal_.Count("SecondOperation:execute"), 0);
    EXPECT_TRUE(owner.Ends().empty());
    batch.Resume();
    ASSERT_TRUE(owner.WaitEnd());
    EXPECT_EQ(owner.Ends(), std::vector<std::string>{"completed"});
    EXPECT_EQ(journal_.Count("SecondOperation:execute"), 1);
}

TEST_F(BatchTest, CancelEndsAPause)
{
    RecordingOwner owner;
    ScriptedOperation& first = owner.Add(journal_, "FirstOperation", Kind::Block);
    owner.Add(journal_, "SecondOperation");
    BatchOperationImpl batch(&owner);
    ASSERT_TRUE(first.executing.Wait(kLimitMs));
    batch.Pause();
    first.release.Set();
    // Two states, 3 and 0 of the first operation, mean the worker is on its way to the second
    // one's boundary, where the pause holds it.
    ASSERT_TRUE(logic_test::PumpUntil([&] { return owner.States().size() == 2; }));
    logic_test::PumpFor(50);
    EXPECT_TRUE(owner.Ends().empty());
    // No Resume follows: the cancel event alone has to wake the paused worker.
    batch.Cancel();
    ASSERT_TRUE(owner.WaitEnd());
    EXPECT_EQ(owner.Ends(), std::vector<std::string>{"cancelled"});
    EXPECT_EQ(owner.States().back(), "SecondOperation:2");
    // Only executions are counted here. The waiting operation is already current_, so the request
    // may well reach its Cancel without it having run.
    EXPECT_EQ(journal_.Count("SecondOperation:execute"), 0);
}

TEST_F(BatchTest, CancelDuringAnOperationStopsItAndTheBatch)
{
    RecordingOwner owner;
    ScriptedOperation& running = owner.Add(journal_, "LongOperation", Kind::Block);
    owner.Add(journal_, "LaterOperation");
    BatchOperationImpl batch(&owner);
    // Makes sure the request hits a running operation and not the boundary before it.
    ASSERT_TRUE(running.executing.Wait(kLimitMs));
    batch.Cancel();
    ASSERT_TRUE(owner.WaitEnd());
    EXPECT_EQ(owner.Ends(), std::vector<std::string>{"cancelled"});
    // Checked while the batch still exists: current_ is kept after the end, so the destructor
    // would cancel this operation a second time.
    EXPECT_EQ(journal_.Count("LongOperation:cancel"), 1);
    EXPECT_EQ(journal_.Count("LaterOperation:execute"), 0);
    EXPECT_EQ(owner.States(), (std::vector<std::string>{"LongOperation:3", "LongOperation:2"}));
}

// An operation that finishes in spite of the request is completed; the
// request stops the batch before the next one, and also after the last one.
TEST_F(BatchTest, CancelOfAnOperationThatFinishesAnywayIsNotLost)
{
    struct Case {
        const char* name;
        bool last;
    };
    // "Middle" is stopped at the boundary before NextOperation, "Last" by the check after the
    // loop. Without that last check the second case would end as completed.
    for (const Case& c : {Case{"Middle", false}, Case{"Last", true}}) {
        SCOPED_TRACE(c.name);
        Journal journal;
        RecordingOwner owner;
        ScriptedOperation& stubborn = owner.Add(journal, "StubbornOperation", Kind::BlockIgnoring);
        if (!c.last)
            owner.Add(journal, "NextOperation");
        BatchOperationImpl batch(&owner);
        ASSERT_TRUE(stubborn.executing.Wait(kLimitMs));
        // Cancel comes before the release, so the event is already set when the operation
        // finishes.
        batch.Cancel();
        stubborn.release.Set();
        ASSERT_TRUE(owner.WaitEnd());
        EXPECT_EQ(owner.Ends(), std::vector<std::string>{"cancelled"});
        const auto states = owner.States();
        // "Last" gives exactly two states, 3 and 0; "Middle" adds a third, NextOperation:2. The
        // check therefore asks for two or more.
        ASSERT_GE(states.size(), 2u);
        EXPECT_EQ(states[1], "StubbornOperation:0");
        EXPECT_EQ(journal.Count("NextOperation:execute"), 0);
    }
}

TEST_F(BatchTest, DestroyingTheWorkerCancelsAndWaits)
{
    RecordingOwner owner;
    ScriptedOperation& running = owner.Add(journal_, "LongOperation", Kind::Block);
    owner.Add(journal_, "LaterOperation");
    {
        BatchOperationImpl batch(&owner);
        // Without this wait the destructor could cancel before the operation starts, and the batch
        // would end at the boundary instead.
        ASSERT_TRUE(running.executing.Wait(kLimitMs));
    }
    // The destructor returned only after the worker's last call.
    EXPECT_EQ(owner.Ends(), std::vector<std::string>{"cancelled"});
    // Exactly one, since the destructor is the only one to cancel here.
    EXPECT_EQ(journal_.Count("LongOperation:cancel"), 1);
    EXPECT_EQ(journal_.Count("LaterOperation:execute"), 0);
}

// Progress-bar messages go to the owner's control on its thread: range 0 to
// the count, then one position per operation.
LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == PBM_SETRANGE || message == PBM_SETPOS) {
        // The window keeps a pointer to the test's vector. It is null until the test sets it after
        // creating the window, so earlier messages are not recorded.
        auto* seen = reinterpret_cast<std::vector<std::string>*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        // For a range the upper limit is in the high word of lParam, so MAKELPARAM(0, 2) gives
        // "range 2"; a position comes in wParam. The vector needs no lock, as the procedure runs
        // on the thread that made the window.
        if (seen != nullptr)
            seen->push_back((message == PBM_SETRANGE ? "range " : "pos ") +
                            std::to_string(message == PBM_SETRANGE ? HIWORD(lParam) : wParam));
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(BatchTest, ProgressBarFollowsTheOperations)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &ProgressProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"BatchTestProgress";
    ::RegisterClassExW(&windowClass);
    std::vector<std::string> seen;
    // A message-only window is enough to receive the progress messages, and nothing appears on the
    // screen.
    HWND progress = ::CreateWindowExW(0, L"BatchTestProgress", L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(progress, nullptr);
    ::SetWindowLongPtrW(progress, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&seen));
    RecordingOwner owner;
    owner.progress = progress;
    owner.Add(journal_, "FirstOperation");
    owner.Add(journal_, "SecondOperation");
    {
        BatchOperationImpl batch(&owner);
        // WaitEnd would block this thread, which has to answer the worker's SendMessageW; the
        // worker would then be stuck at its first progress message until the wait ran out.
        ASSERT_TRUE(logic_test::PumpUntil([&] { return !owner.Ends().empty(); }));
    }
    // Position 0 is sent before the first operation, so two operations give three positions.
    EXPECT_EQ(seen, (std::vector<std::string>{"range 2", "pos 0", "pos 1", "pos 2"}));
    ::DestroyWindow(progress);
}

}  // namespace
