/*
 * Checks the restart and sleep guards against a real window procedure and against the simulated
 * system's records. Two procedures serve the tests: one notes the state it sees when the message
 * arrives, the other acts as a front end that sets the shutdown block and answers the end of
 * session. Both find the object under test through g_testedPower, so a test sets that pointer
 * after creating the window and TearDown clears it. The last test adds a worker thread, so the
 * test thread must pump messages for the worker to get on.
 */
#include "logic/power_management.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "logic_test_util.h"
#include "testsupport/platform_skip.h"

namespace {

using VexaInstaller::PowerManagementImpl;

// Both pointers refer to objects owned by the running test. While either is null, NoticeProc
// leaves the message to the default procedure.
std::vector<std::wstring>* g_notices = nullptr;
VexaInstaller::PowerManagement* g_testedPower = nullptr;

LRESULT CALLBACK NoticeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == VexaInstaller::kRebootStateMessage && g_notices != nullptr && g_testedPower != nullptr) {
        // The state is read back inside the message, so a notice shows what a window would see at
        // that moment, for example "prevented:" followed by the reason. It also proves that the
        // sender has released its lock by then.
        g_notices->push_back(std::wstring(g_testedPower->IsRebootPrevented() ? L"prevented:" : L"allowed:") +
                             g_testedPower->GetRebootReason());
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

class PowerTest : public testsupport::MachineTest {
protected:
    // A message-only window is enough here: the notice is sent straight to its handle, and nothing
    // has to be shown or broadcast.
    HWND MakeWindow()
    {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &NoticeProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"PowerTestWindow";
        ::RegisterClassExW(&windowClass);
        return ::CreateWindowExW(0, L"PowerTestWindow", L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
    }
    void TearDown() override
    {
        // The pointed-to objects are locals of the test body and are gone by now; a late message
        // must not reach them.
        g_notices = nullptr;
        g_testedPower = nullptr;
    }
};

// Each change reaches the window synchronously, with the state already set;
// the guard's end empties the reason, so the window drops its block.
TEST_F(PowerTest, RebootGuardNotifiesTheWindowOnEachSide)
{
    logic_test::LogCapture log(machine_);
    HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    auto power = std::make_shared<PowerManagementImpl>(window);
    std::vector<std::wstring> notices;
    g_notices = &notices;
    g_testedPower = power.get();
    {
        VexaInstaller::RebootGuard guard(power, L"The installation is in progress.");
        EXPECT_TRUE(power->IsRebootPrevented());
        // No message loop is needed: a message sent to a window of the same thread calls its
        // procedure directly, so the notice is there once the constructor returns.
        ASSERT_EQ(notices.size(), 1u);
    }
    EXPECT_FALSE(power->IsRebootPrevented());
    EXPECT_EQ(power->GetRebootReason(), L"");
    EXPECT_EQ(notices, (std::vector<std::wstring>{L"prevented:The installation is in progress.", L"allowed:"}));
    EXPECT_TRUE(log.Contains("Prevent system reboot..."));
    EXPECT_TRUE(log.Contains("Allow system reboot..."));
    ::DestroyWindow(window);
}

// No counter: the inner guard's end allows the restart under the outer one.
TEST_F(PowerTest, LastRebootCallWins)
{
    // With a null window the message has no receiver, and only the stored state counts.
    auto power = std::make_shared<PowerManagementImpl>(nullptr);
    VexaInstaller::RebootGuard outer(power, L"outer");
    {
        VexaInstaller::RebootGuard inner(power, L"inner");
        EXPECT_EQ(power->GetRebootReason(), L"inner");
    }
    // The outer guard is still alive here; its own end merely repeats AllowReboot.
    EXPECT_FALSE(power->IsRebootPrevented());
}

TEST_F(PowerTest, WithoutAWindowOnlyTheStateChanges)
{
    PowerManagementImpl power(nullptr);
    power.PreventReboot(L"reason");
    EXPECT_TRUE(power.IsRebootPrevented());
    EXPECT_EQ(power.GetRebootReason(), L"reason");
    power.AllowReboot();
    EXPECT_FALSE(power.IsRebootPrevented());
}

TEST_F(PowerTest, SleepGuardsActOnTheCallingThreadAndDoNotNest)
{
    SKIP_ON_REAL_WINDOWS("the execution-state recorder");
#ifndef _WIN32
    logic_test::LogCapture log(machine_);
    auto power = std::make_shared<PowerManagementImpl>(nullptr);
    // The execution state belongs to a thread, so the recorder is asked by thread id.
    const DWORD self = ::GetCurrentThreadId();
    constexpr EXECUTION_STATE kAwake = ES_CONTINUOUS | ES_AWAYMODE_REQUIRED | ES_SYSTEM_REQUIRED;
    {
        VexaInstaller::SleepGuard outer(power);
        EXPECT_EQ(winsim::ThreadExecutionState(self), kAwake);
        {
            VexaInstaller::SleepGuard inner(power);
        }
        // The inner end cleared the thread's requirement under the outer guard.
        EXPECT_EQ(winsim::ThreadExecutionState(self), ES_CONTINUOUS);
    }
    EXPECT_EQ(winsim::ThreadExecutionState(self), ES_CONTINUOUS);
    EXPECT_TRUE(log.Contains("Prevent system sleep..."));
    EXPECT_TRUE(log.Contains("Allow system sleep..."));
#endif
}

#ifndef _WIN32
// The front end's part in small: the state message sets or drops the block, and the query for the
// end of session is answered from the same object.
LRESULT CALLBACK PowerFrontEndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_testedPower != nullptr && message == VexaInstaller::kRebootStateMessage) {
        VexaInstaller::ApplyRebootState(window, *g_testedPower);
        return 0;
    }
    if (g_testedPower != nullptr && message == WM_QUERYENDSESSION)
        return VexaInstaller::AnswerQueryEndSession(*g_testedPower);
    return ::DefWindowProcW(window, message, wParam, lParam);
}
#endif

// The front end's window blocks the end of the session while a worker holds
// off a restart, with the reason shown to the user.
TEST_F(PowerTest, FrontEndWindowBlocksShutdownWhileRebootIsHeldOff)
{
    SKIP_ON_REAL_WINDOWS("the shutdown-block recorder and a scripted end of session");
#ifndef _WIN32
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &PowerFrontEndProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"PowerTestFrontEnd";
    ::RegisterClassExW(&windowClass);
    // A hidden top-level window, not a message-only one: the latter would not receive the
    // broadcast query for the end of session.
    HWND window = ::CreateWindowExW(0, L"PowerTestFrontEnd", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    auto power = std::make_shared<PowerManagementImpl>(window);
    g_testedPower = power.get();
    // Both events are created with (true, false): held tells the test that the guard is up, done
    // tells the worker to let it go.
    Common::Event held(true, false);
    Common::Event done(true, false);
    // The worker holds off the restart while the session is asked to end.
    std::thread worker([&] {
        VexaInstaller::RebootGuard guard(power, L"The installation is in progress.");
        held.Set();
        done.Wait(logic_test::kLimitMs);
    });
    // The guard's constructor on the worker waits in SendMessageW until this thread handles the
    // message. Waiting for held without pumping would leave both threads stuck; once it is set,
    // the block has been registered.
    ASSERT_TRUE(logic_test::PumpUntil([&] { return held.Wait(0); }));
    const auto blocks = winsim::ShutdownBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].window, window);
    EXPECT_EQ(blocks[0].reason, L"The installation is in progress.");
    // Asked from another thread, because this one has to stay free to pump the window's messages
    // while the answer is awaited.
    auto refused = std::async(std::launch::async, [] { return !winsim::QueryEndSession(0, logic_test::kLimitMs); });
    ASSERT_TRUE(logic_test::PumpUntil([&] { return refused.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(refused.get());
    done.Set();
    // The guard's destructor sends its message from the worker too, so the pumping goes on until
    // the block is gone. Joining first would wait for a thread that waits for this one.
    ASSERT_TRUE(logic_test::PumpUntil([&] { return winsim::ShutdownBlocks().empty(); }));
    worker.join();
    auto agreed = std::async(std::launch::async, [] { return winsim::QueryEndSession(0, logic_test::kLimitMs); });
    ASSERT_TRUE(logic_test::PumpUntil([&] { return agreed.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(agreed.get());
    ::DestroyWindow(window);
#endif
}

}  // namespace
