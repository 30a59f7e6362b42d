/*
 * Checks the operation runner, the answers of the console message callback and the wizard's window
 * against a simulated or real machine. The runner tests feed scripted operations that complete,
 * fail or throw, then compare three views of the outcome: the exception that comes out, the calls
 * the recording callback counted and the lines in the log. The window tests change the reboot
 * prevention through the logic and read the result back from the window with the system's own
 * query.
 */
#include "app/console_wizard_base.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_test_util.h"
#include "logic/error_codes.h"
#include "logic/power_management.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include "winsim/startup_control.h"
#endif

namespace {

using app_test::MachineLog;
using app_test::RecordingCallback;
using app_test::ScriptedOperation;
using Kind = ScriptedOperation::Kind;

// The base alone: a wizard that only owns its window.
class BareWizard : public VexaInstaller::ConsoleWizardBase {
public:
    // The base is initialised before the member, so it gets a copy of the pointer and only then is
    // the parameter moved from. Moving it into the base would leave logic_ empty.
    explicit BareWizard(std::shared_ptr<VexaInstaller::InstallerLogicBase> logic)
        : ConsoleWizardBase(logic), logic_(std::move(logic))
    {
    }
    std::shared_ptr<VexaInstaller::InstallerLogicBase> GetLogic() override { return logic_; }

private:
    std::shared_ptr<VexaInstaller::InstallerLogicBase> logic_;
};

std::wstring BlockReason(HWND window)
{
    // Looked up like the program's own calls: Windows XP lacks it.
    const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    // The cast goes through a plain function pointer type, which keeps compilers from warning
    // about converting between unlike function types.
    const auto query = user32 == nullptr ? nullptr
                                         : reinterpret_cast<decltype(&::ShutdownBlockReasonQuery)>(
                                               reinterpret_cast<void (*)()>(::GetProcAddress(user32, "ShutdownBlockReasonQuery")));
    if (query == nullptr)
        return L"<none>";
    DWORD size = 0;
    // The first call passes no buffer and only asks for the size needed; the second fills the
    // buffer.
    if (!query(window, nullptr, &size))
        return L"<none>";
    std::wstring reason(size, L'\0');
    if (!query(window, reason.data(), &size))
        return L"<none>";
    // The size counts the terminating null, which must go or the comparison with a literal would
    // fail: 21 for "Installing the agent" becomes 20 characters.
    reason.resize(size > 0 ? size - 1 : 0);
    return reason;
}

class ConsoleRunner : public testsupport::MachineTest {};

// With no operations the loop body never runs, so the callback hears nothing, not even a
// completion.
TEST_F(ConsoleRunner, AnEmptyRunnerDoesNothing)
{
    RecordingCallback callback;
    VexaInstaller::ConsoleOperationRunner runner(&callback);
    EXPECT_NO_THROW(runner.Run());
    EXPECT_EQ(callback.completed, 0);
    EXPECT_TRUE(callback.errors.empty());
}

// Three operations, of which the second fails: one completion, one error, and the third never
// executed.
TEST_F(ConsoleRunner, TheFirstFailureStopsTheRunAndIsReportedOnce)
{
    MachineLog log(machine_);
    RecordingCallback callback;
    auto first = std::make_shared<ScriptedOperation>("FirstOperation", Kind::Complete);
    auto second = std::make_shared<ScriptedOperation>(
        "SecondOperation", Kind::Fail, Common::Error(COMMON_LOCATION, 0x627584, L"the package broke"));
    auto third = std::make_shared<ScriptedOperation>("ThirdOperation", Kind::Complete);
    VexaInstaller::ConsoleOperationRunner runner(&callback);
    runner.Add({first, second, third});
    try {
        runner.Run();
        // FAIL leaves the test at once, so the counts below are checked only after the expected
        // error was caught.
        FAIL() << "the failure did not come out";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 0x627584u);
    }
    EXPECT_EQ(callback.completed, 1);
    ASSERT_EQ(callback.errors.size(), 1u);
    EXPECT_EQ(callback.errors[0].GetCode(), 0x627584u);
    EXPECT_EQ(callback.cancelled, 0);
    EXPECT_EQ(third->runs, 0);
    const size_t started1 = log.Find("Operation 'FirstOperation' has started.");
    const size_t done1 = log.Find("Operation 'FirstOperation' has been successfully completed.");
    const size_t started2 = log.Find("Operation 'SecondOperation' has started.");
    const size_t failed2 = log.Find("Operation 'SecondOperation' failed.");
    // npos is the largest size_t, so once this position is known to be real, the rising chain
    // below also proves that the other three lines were found.
    ASSERT_NE(failed2, std::string::npos) << log.Text();
    EXPECT_LT(started1, done1);
    EXPECT_LT(done1, started2);
    EXPECT_LT(started2, failed2);
    // The start line is written before an operation executes, so a missing name shows that the
    // third was not even begun.
    EXPECT_FALSE(log.Contains("ThirdOperation"));
}

TEST_F(ConsoleRunner, CancellationsAnywhereInTheChainAreCancellations)
{
    struct Case {
        const char* name;
        Common::Error error;
        bool cancelled;
    };
    // The second case has the same head code as the last, 0x627584, but a cancellation as its
    // cause; only that cause makes the difference between cancelled and failed.
    const Case cases[] = {
        {"CancelledHead", VexaInstaller::MakeCancelledError(COMMON_LOCATION), true},
        {"CancelledCause",
         Common::Error(COMMON_LOCATION, 0x627584, L"outer").SetCause(VexaInstaller::MakeCancelledError(COMMON_LOCATION)),
         true},
        {"DownloadAborted", Common::Error(COMMON_LOCATION, 0x1760006, L"aborted"), true},
        {"OtherError", Common::Error(COMMON_LOCATION, 0x627584, L"other"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineLog log(machine_);
        // A new callback for each case, so its counts can only be 0 or 1.
        RecordingCallback callback;
        VexaInstaller::ConsoleOperationRunner runner(&callback);
        runner.Add(std::make_shared<ScriptedOperation>("CancellingOperation", Kind::Fail, c.error));
        try {
            runner.Run();
            // Unlike FAIL this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "nothing came out";
        } catch (const Common::Error& error) {
            // For "CancelledCause" this is the outer code 0x627584: the runner passes the error on
            // and does not replace it with the cancellation it found inside.
            EXPECT_EQ(error.GetCode(), c.error.GetCode()) << "the same error propagates";
        }
        EXPECT_EQ(callback.cancelled, c.cancelled ? 1 : 0);
        EXPECT_EQ(callback.errors.size(), c.cancelled ? 0u : 1u);
        EXPECT_TRUE(log.Contains(c.cancelled ? "Operation 'CancellingOperation' cancelled."
                                             : "Operation 'CancellingOperation' failed."))
            << log.Text();
    }
}

TEST_F(ConsoleRunner, AStandardExceptionIsReportedAsAnInternalErrorAndPasses)
{
    MachineLog log(machine_);
    RecordingCallback callback;
    VexaInstaller::ConsoleOperationRunner runner(&callback);
    runner.Add(std::make_shared<ScriptedOperation>("ThrowingOperation", Kind::Throw));
    // The original exception must come out, while the callback receives the internal error built
    // from it.
    EXPECT_THROW(runner.Run(), std::runtime_error);
    ASSERT_EQ(callback.errors.size(), 1u);
    EXPECT_EQ(callback.errors[0].GetCode(), VexaInstaller::ErrorCode::Internal);
    // The text of the thrown exception gets into the log through the cause of that internal error.
    EXPECT_TRUE(log.Contains("the disk went away")) << log.Text();
    EXPECT_TRUE(log.Contains("Operation 'ThrowingOperation' failed.")) << log.Text();
}

// Running out of disk space is answered with 2, all the other questions asked here with 1.
TEST(ConsoleMessages, OnlyLackOfDiskSpaceStopsTheInstallation)
{
    VexaInstaller::ConsoleMessagesCallback callback;
    Common::Error error;
    EXPECT_EQ(callback.OutOfDiskspace(L"Out of disk space on C:", error), 2);
    EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::InsufficientDiskSpace);
    EXPECT_EQ(error.GetDescription(), L"Out of disk space on C:");
    EXPECT_EQ(callback.FilesInUse(L"files in use"), 1);
    EXPECT_EQ(callback.ShowMessage(L"text", 0x40), 1);
    EXPECT_EQ(callback.ShowErrorText(L"text", 1603), 1);
    // The error still holds the lack of disk space from above, yet the answer is 1: it depends on
    // the method called, not on the error.
    EXPECT_EQ(callback.ShowError(error), 1);
    EXPECT_EQ(callback.RequiredServices(L"services"), 1);
    EXPECT_EQ(callback.ShowFatalError(error), 1);
    EXPECT_EQ(callback.NeedInteraction(L"a", L"b", 3), 1);
}

class ConsoleWizardWindow : public testsupport::MachineTest {};

TEST_F(ConsoleWizardWindow, TheShutdownBlockFollowsTheRebootPrevention)
{
    SKIP_UNDER_WINE("its ShutdownBlockReasonCreate fails with ERROR_CALL_NOT_IMPLEMENTED and its "
                    "ShutdownBlockReasonQuery is not implemented");
    auto logic = app_test::MakeLogic(L"--quiet");
    BareWizard wizard(logic);
    ASSERT_NE(wizard.GetWindow(), nullptr);
    WNDCLASSEXW windowClass{};
    // GetClassInfoExW requires the size to be filled in before the call.
    windowClass.cbSize = sizeof windowClass;
    ASSERT_TRUE(::GetClassInfoExW(::GetModuleHandleW(nullptr), L"ConsoleWizard", &windowClass));
    EXPECT_EQ(windowClass.style, static_cast<UINT>(CS_SAVEBITS | CS_OWNDC));
    ASSERT_NE(logic->GetPowerManagement(), nullptr);
    logic->GetPowerManagement()->PreventReboot(L"Installing the agent");
    // The test runs no message loop, so the reason must already be on the window when
    // PreventReboot returns.
    EXPECT_EQ(BlockReason(wizard.GetWindow()), L"Installing the agent");
    logic->GetPowerManagement()->AllowReboot();
    // Allowing the reboot must take the reason away altogether, not leave an empty one, which
    // would read as an empty string.
    EXPECT_EQ(BlockReason(wizard.GetWindow()), L"<none>");
}

TEST_F(ConsoleWizardWindow, AWindowsWithoutShutdownBlockReasonsChangesNothing)
{
    SKIP_ON_REAL_WINDOWS("user32 without the shutdown-block reasons is made through its start-up faults");
#ifndef _WIN32
    // Set before the logic and the wizard are made, so both start out on a system without the
    // function.
    winsim::SetStartupFault(winsim::StartupFault::NoShutdownBlockReason);
#endif
    auto logic = app_test::MakeLogic(L"--quiet");
    BareWizard wizard(logic);
    EXPECT_NO_THROW(logic->GetPowerManagement()->PreventReboot(L"Installing the agent"));
    EXPECT_EQ(BlockReason(wizard.GetWindow()), L"<none>");
    // The prevention is remembered by the power management itself, even though the window can show
    // no reason for it.
    EXPECT_TRUE(logic->GetPowerManagement()->IsRebootPrevented());
    EXPECT_NO_THROW(logic->GetPowerManagement()->AllowReboot());
}

}  // namespace
