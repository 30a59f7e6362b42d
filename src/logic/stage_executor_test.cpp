/*
 * Tests the stage executor together with two parts its stages are built from: the wrapper that
 * runs one operation in the transform context, and the registry that makes operations by name. A
 * started stage runs as a batch whose end reaches its callback while messages are pumped, so these
 * tests pump until an end is recorded and then compare the list of ends. The callbacks are
 * declared before the executor that reports to them, so they outlive it. The machine facts are
 * applied before a stage starts, because they decide what its checks find.
 */
#include "logic/stage_executor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launch_test_util.h"
#include "logic/edition_makers.h"
#include "logic/error_codes.h"
#include "logic_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

using logic_test::CheckLogic;
using logic_test::Journal;
using logic_test::MessageList;
using logic_test::ScriptedOperation;

// Records how each batch ended, on the thread that pumps messages.
class StageCallback : public VexaInstaller::OperationCallback {
public:
    // The code is written in decimal, so a code of 0x10 is recorded as "error 16".
    void OnError(const Common::Error& error) override { ends.push_back("error " + std::to_string(error.GetCode())); }
    void OnCancelled() override { ends.push_back("cancelled"); }
    void OnCompleted() override { ends.push_back("completed"); }
    std::vector<std::string> ends;
};

// Blocks the WMI check's batch: asked whether to try again, it waits until
// told to answer (bounded) and then declines.
class HeldRetry : public EnterpriseInstaller::QueryRetry {
public:
    // Runs inside the batch. Setting the first event before waiting on the second tells the test
    // that the batch is really under way. The result of the wait is ignored, so a timeout declines
    // just as an answer does.
    bool RetryOnError(const std::string&, const Common::Error&) override
    {
        asked.Set();
        answer.Wait(logic_test::kLimitMs);
        return false;
    }
    Common::Event asked{true, false};
    Common::Event answer{true, false};
};

class StageExecutor : public testsupport::MachineTest {
protected:
    // Both contexts are set up, but the transform one is not yet current: a test that wants to
    // start there calls EnterMstContext() itself.
    std::shared_ptr<CheckLogic> MakeLogic(const std::wstring& commandLine = L"")
    {
        auto logic = std::make_shared<CheckLogic>(logic_test::MakeSpecification({}), commandLine);
        logic->SetUpLocalContext();
        logic->SetUpMstContext();
        return logic;
    }
};

// The executor of the base stages alone: the edition's additions are empty.
class BaseExecutor : public VexaInstaller::InstallerLogicExecutorBase {
public:
    using InstallerLogicExecutorBase::InstallerLogicExecutorBase;

protected:
    void AppendTuneMstOperations(VexaInstaller::OperationLauncher&) override {}
    void AppendTuneOperations(VexaInstaller::OperationLauncher&) override {}
};

TEST_F(StageExecutor, TransformWrapperRunsItsOperationInTheTransformContext)
{
    struct Case {
        const char* name;
        bool startInTransform;
        bool operationFails;
    };
    // The four rows cross the context at the start with the outcome of the operation, since the
    // wrapper has to restore the context both on a normal return and on an exception.
    const Case cases[] = {
        {"FromLocal", false, false},
        {"FromLocalFailing", false, true},
        {"AlreadyInTransform", true, false},
        {"AlreadyInTransformFailing", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto logic = MakeLogic();
        if (c.startInTransform)
            logic->EnterMstContext();
        Journal journal;
        auto inner = std::make_shared<ScriptedOperation>(journal, "ApplyCmdOperation", ScriptedOperation::Kind::Run);
        // Starts as false, so a wrapper that never ran the operation fails the check below.
        bool sawTransform = false;
        inner->body = [&] {
            // The context is sampled before the possible throw, so the failing cases also prove
            // where the operation ran.
            sawTransform = logic->IsMstContextActive();
            if (c.operationFails)
                throw Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::Internal);
        };
        VexaInstaller::MstOperation<VexaInstaller::InstallerLogicBase> wrapper(logic, inner);
        // The wrapper's name is "Mst" followed by the name of the operation inside it.
        EXPECT_EQ(wrapper.GetName(), "MstApplyCmdOperation");
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
        if (c.operationFails) {
            try {
                wrapper.Execute(handler);
                // Reached only if nothing was thrown. ADD_FAILURE records the failure without
                // throwing, so the catch below cannot hide it.
                ADD_FAILURE() << "the wrapped operation's error was lost";
            } catch (const Common::Error& error) {
                EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::Internal);
            }
        } else {
            wrapper.Execute(handler);
        }
        EXPECT_TRUE(sawTransform);
        // The context that was current before is current again.
        EXPECT_EQ(logic->IsMstContextActive(), c.startInTransform);

        // Cancelling the wrapper has to reach the inner operation exactly once, even after it has
        // run or failed.
        wrapper.Cancel();
        EXPECT_EQ(journal.Count("ApplyCmdOperation:cancel"), 1);
    }
}

TEST_F(StageExecutor, OperationsOfUpperLayersComeFromTheirRegisteredMakers)
{
    Journal journal;
    bool rethrowSeen = false;
    // The registry keeps this maker, which refers to the test's locals, until the registration of
    // nullptr further down removes it.
    VexaInstaller::RegisterOperationMaker(
        "CheckSomethingOperation", [&](const std::shared_ptr<VexaInstaller::InstallerLogic>&, bool rethrow) {
            rethrowSeen = rethrow;
            return std::make_shared<ScriptedOperation>(journal, "CheckSomethingOperation");
        });
    // The maker ignores the logic, so a null one will do here. The final true has to arrive as the
    // maker's second argument.
    auto made = VexaInstaller::MakeOperation("CheckSomethingOperation", nullptr, true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetName(), "CheckSomethingOperation");
    EXPECT_TRUE(rethrowSeen);

    // Removed, the step cannot be made: the batch must not skip it silently.
    VexaInstaller::RegisterOperationMaker("CheckSomethingOperation", nullptr);
    try {
        VexaInstaller::MakeOperation("CheckSomethingOperation", nullptr);
        ADD_FAILURE() << "an operation without a maker was made";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::Internal);
        // The error has to name the operation, so that a log tells which maker was absent.
        EXPECT_NE(Common::ErrorToUtf8(error).find("CheckSomethingOperation"), std::string::npos);
    }
}

TEST_F(StageExecutor, WithoutAStageThePauseResumeAndCancelDoNothing)
{
    // No stage was started on this executor, so the test passes if the three calls simply return.
    BaseExecutor executor(MakeLogic());
    executor.Pause();
    executor.Resume();
    executor.Cancel();
}

TEST_F(StageExecutor, LaunchConditionsStageReportsToTheConsumerAndTheCallback)
{
    SKIP_ON_REAL_WINDOWS("the machines are written through the stand-in's controls");
    logic_test::MachineFacts facts;
    // A user without administrator rights is what makes the check produce a blocking message.
    facts.administrator = false;
    logic_test::ApplyMachine(facts);
    auto logic = MakeLogic();
    auto consumer = std::make_shared<MessageList>();
    StageCallback callback;
    {
        // The inner scope destroys the executor before the machine's identity is reset, so the
        // stage never outlives the machine it examines.
        BaseExecutor executor(logic);
        executor.CheckLaunchConditions(&callback, consumer);
        EXPECT_TRUE(logic_test::PumpUntil([&] { return !callback.ends.empty(); }));
    }
    logic_test::ResetMachineIdentity();
    // A finding is a message, not a failure of the batch.
    EXPECT_EQ(callback.ends, std::vector<std::string>{"completed"});
    // An assertion rather than an expectation, because front() on an empty list is undefined.
    ASSERT_FALSE(consumer->messages.empty());
    EXPECT_EQ(consumer->messages.front().severity, EnterpriseInstaller::MessageSeverity::Blocking);
}

TEST_F(StageExecutor, ANewStageCancelsTheRunningOneWithoutItsCallback)
{
    SKIP_ON_REAL_WINDOWS("the machines are written through the stand-in's controls");
    logic_test::MachineFacts facts;
    // Without the service the WMI check fails and asks whether to retry, which is where HeldRetry
    // holds the batch.
    facts.winmgmt = logic_test::ServiceState::Missing;
    logic_test::ApplyMachine(facts);
    auto logic = MakeLogic();
    auto retry = std::make_shared<HeldRetry>();
    StageCallback first;
    StageCallback second;
    BaseExecutor executor(logic);
    executor.CheckWmiService(&first, retry);
    // Makes sure that the first batch is inside its retry question, so the second stage really
    // meets a running one.
    ASSERT_TRUE(retry->asked.Wait(logic_test::kLimitMs));
    // Starting the next stage waits for the running batch to end; let it.
    retry->answer.Set();
    executor.CheckLaunchConditions(&second, std::make_shared<MessageList>());
    EXPECT_TRUE(logic_test::PumpUntil([&] { return !second.ends.empty(); }));
    // Pumps a little longer, so that a late notification of the first batch would still arrive and
    // be noticed.
    logic_test::PumpFor(100);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(first.ends.empty()) << first.ends.front();
    EXPECT_EQ(second.ends, std::vector<std::string>{"completed"});
}

}  // namespace
