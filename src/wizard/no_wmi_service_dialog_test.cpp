// The WMI-service check's question asked of a user: the real check runs on
// a worker against the stand-in's service list while the test wizard shows
// the dialog, which is clicked or closed as a user would.
#include "wizard/no_wmi_service_dialog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialog_test_util.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "launch_test_util.h"
#include "logic/error_codes.h"
#include "logic/launch_checks.h"
#include "logic_test_util.h"
#include "question_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "wizard/interaction_dialog.h"

namespace {

using dialog_test::TestWizard;
using VexaInstaller::NoWmiServiceDialog;
namespace Result = VexaInstaller::DialogResult;

constexpr char kTitle[] = "Windows Management Instrumentation (WMI) issue";
constexpr uint32_t kCancelled = 0x627539;

// What the user does with a shown question: a button, or Alt+F4 (0).
struct Answer {
    int press;
    // Before the press: the machine's WMI service is mended (set to start
    // automatically), so that a retry finds it.
    bool mendFirst = false;
};

// What a run of the real check saw and gave.
struct DialogOutcome {
    std::vector<std::wstring> titles;
    std::vector<std::wstring> texts;
    std::vector<std::vector<int>> buttons;
    bool returned = false;
    uint32_t thrown = 0;
    std::wstring thrownText;
    std::wstring wmiServiceState;
};

class NoWmiQuestion : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        if (!testsupport::HaveScreen())
            GTEST_SKIP() << "input needs a display: Wine runs here without one (no DISPLAY)";
    }

    static void SetWmiStartType(DWORD startType)
    {
        logic_test::MachineFacts facts;
        facts.winmgmtStartType = startType;
        logic_test::ApplyMachine(facts);
    }

    // The check of a machine whose WMI service is disabled, run on a worker
    // with the dialog as its policy, each question answered in turn.
    DialogOutcome Run(const std::vector<Answer>& answers)
    {
        SetWmiStartType(4);  // disabled
        auto settings = logic_test::MakeUnit(L"intermediateSettings", {});
        auto logic = std::make_shared<logic_test::CheckLogic>(logic_test::MakeSpecification({settings}));
        TestWizard wizard;
        wizard.place = POINT{60, 40};
        auto policy = std::make_shared<NoWmiServiceDialog>(wizard);
        VexaInstaller::CheckWmiServiceOperation check(logic, policy);
        EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);

        DialogOutcome outcome;
        std::thread worker;
        std::atomic<bool> ended{false};
        HWND dialog = nullptr;
        wizard.steps.push_back({"foreground", [&wizard] { ::SetForegroundWindow(wizard.GetHandle()); },
                                [&wizard] { return ::GetForegroundWindow() == wizard.GetHandle(); }});
        wizard.steps.push_back({"check", [&] {
                                    worker = std::thread([&] {
                                        try {
                                            check.Execute(handler);
                                            outcome.returned = true;
                                        } catch (const Common::Error& error) {
                                            outcome.thrown = error.GetCode();
                                            outcome.thrownText = error.GetDescription();
                                        }
                                        ended = true;
                                    });
                                }});
        for (const Answer& answer : answers) {
            wizard.steps.push_back({"question", nullptr, [&] {
                                        return (dialog = question_test::ShownQuestion(wizard)) != nullptr;
                                    }});
            wizard.steps.push_back({"read it", [&] {
                                        VexaInstaller::InteractionDialog* question = question_test::QuestionOf(dialog);
                                        ASSERT_NE(question, nullptr);
                                        outcome.titles.push_back(question->GetTitleRow()->GetText());
                                        outcome.texts.push_back(question_test::ShownText(dialog));
                                        std::vector<int> ids;
                                        for (WTLWidgets::Object* button : question->GetButtons())
                                            ids.push_back(button->GetId());
                                        outcome.buttons.push_back(ids);
                                    }});
            if (answer.mendFirst)
                wizard.steps.push_back({"mend the service", [] { SetWmiStartType(2); }});
            if (answer.press == 0) {
                wizard.steps.push_back({"to the front", [&] { ::SetForegroundWindow(dialog); },
                                        [&] { return ::GetForegroundWindow() == dialog; }});
                wizard.steps.push_back({"Alt+F4", [] { question_test::AltF4(); }, [&] { return !::IsWindow(dialog); }});
            } else {
                const int press = answer.press;
                wizard.steps.push_back({"click", [&, press] { EXPECT_TRUE(question_test::Click(dialog, press)); },
                                        [&] { return !::IsWindow(dialog); }});
            }
        }
        wizard.steps.push_back({"check ended", nullptr, [&] { return ended.load(); }});
        wizard.steps.push_back({"worker back", [&] { worker.join(); }});
        const INT_PTR end = wizard.DoModal(nullptr);
        if (worker.joinable())
            worker.join();
        EXPECT_EQ(end, dialog_test::kFinished) << wizard.failure;
        try {
            outcome.wmiServiceState = settings->GetProperty("wmiServiceState");
        } catch (const Common::Error&) {
            // Not recorded.
        }
        return outcome;
    }
};

std::wstring DisabledText()
{
    return VexaInstaller::CheckWmiService().GetDescription();
}

// RETRY checks again and asks again while the service is still disabled;
// IGNORE goes on without it and the check records why.
TEST_F(NoWmiQuestion, RetryAsksAgainAndIgnoreGoesOnWithoutTheService)
{
    if (testsupport::kRealWindows)
        GTEST_SKIP() << "needs the stand-in's service list to disable the WMI service";
    logic_test::LogCapture log(machine_);
    const DialogOutcome outcome = Run({{Result::Retry}, {Result::Ignore}});
    SetWmiStartType(4);
    const std::wstring text = DisabledText();
    ASSERT_EQ(outcome.titles.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(outcome.titles[i], std::wstring(kTitle, kTitle + sizeof kTitle - 1));
        EXPECT_EQ(outcome.texts[i], text);
        EXPECT_EQ(outcome.buttons[i], (std::vector<int>{Result::Retry, Result::Ignore, Result::Cancel}));
    }
    EXPECT_TRUE(outcome.returned);
    EXPECT_EQ(outcome.thrown, 0u);
    EXPECT_EQ(outcome.wmiServiceState, text);
    // Each question's error is logged before it is asked.
    EXPECT_TRUE(log.Contains("The WMI service (winmgmt) is disabled.")) << log.Text();
}

// A retry after the service was mended finds it: no second question and
// nothing recorded.
TEST_F(NoWmiQuestion, RetryAfterTheServiceWasMendedPassesTheCheck)
{
    if (testsupport::kRealWindows)
        GTEST_SKIP() << "needs the stand-in's service list to disable the WMI service";
    const DialogOutcome outcome = Run({{Result::Retry, true}});
    EXPECT_EQ(outcome.titles.size(), 1u);
    EXPECT_TRUE(outcome.returned);
    EXPECT_EQ(outcome.wmiServiceState, L"");
}

// CANCEL ends the check with the cancellation.
TEST_F(NoWmiQuestion, CancelEndsTheCheckAsCancelled)
{
    if (testsupport::kRealWindows)
        GTEST_SKIP() << "needs the stand-in's service list to disable the WMI service";
    const DialogOutcome outcome = Run({{Result::Cancel}});
    EXPECT_EQ(outcome.titles.size(), 1u);
    EXPECT_FALSE(outcome.returned);
    EXPECT_EQ(outcome.thrown, kCancelled);
    EXPECT_EQ(outcome.thrownText, L"Canceled");
    EXPECT_EQ(outcome.wmiServiceState, L"");
}

// Closing the question (Alt+F4) is no request to stop: the check goes on
// without the service as with IGNORE, raises nothing and records why.
TEST_F(NoWmiQuestion, ClosingGoesOnWithoutTheServiceAsIgnoreDoes)
{
    if (testsupport::kRealWindows)
        GTEST_SKIP() << "needs the stand-in's service list to disable the WMI service";
    SetWmiStartType(4);
    const std::wstring text = DisabledText();
    for (const int press : {0, Result::Ignore}) {
        SCOPED_TRACE(press == 0 ? "Alt+F4" : "IGNORE");
        const DialogOutcome outcome = Run({{press}});
        EXPECT_EQ(outcome.titles.size(), 1u);
        EXPECT_TRUE(outcome.returned);
        EXPECT_EQ(outcome.thrown, 0u);
        EXPECT_EQ(outcome.wmiServiceState, text);
    }
}

// An error without a description logs nothing and asks with an empty text;
// a policy without a wizard window answers false without asking.
TEST_F(NoWmiQuestion, AnEmptyDescriptionAsksWithAnEmptyTextAndNoWindowAsksNothing)
{
    logic_test::LogCapture log(machine_);
    TestWizard wizard;
    wizard.place = POINT{60, 40};
    NoWmiServiceDialog policy(wizard);
    bool retried = true;
    HWND dialog = nullptr;
    std::wstring shownText = L"(none)";
    std::thread worker;
    std::atomic<bool> ended{false};
    wizard.steps = {
        {"ask", [&] {
             worker = std::thread([&] {
                 retried = policy.RetryOnError("ignored target", Common::Error());
                 ended = true;
             });
         },
         [&] { return (dialog = question_test::ShownQuestion(wizard)) != nullptr; }},
        {"read", [&] { shownText = question_test::ShownText(dialog); }},
        {"ignore", [&] { EXPECT_TRUE(question_test::Click(dialog, Result::Ignore)); }, [&] { return ended.load(); }},
        {"back", [&] { worker.join(); }},
    };
    EXPECT_EQ(wizard.DoModal(nullptr), dialog_test::kFinished) << wizard.failure;
    if (worker.joinable())
        worker.join();
    EXPECT_FALSE(retried);
    EXPECT_EQ(shownText, L"");
    EXPECT_EQ(log.Text(), "");

    // The wizard's window is gone: nothing to ask, nothing consented.
    EXPECT_FALSE(policy.RetryOnError("", Common::Error(COMMON_LOCATION, 0x627530, L"WMI is not running.")));
}

}  // namespace
