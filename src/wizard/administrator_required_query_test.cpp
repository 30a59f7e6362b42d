// The question about a service account without administrator rights, asked
// through the test wizard from a worker (the wizard answers the request on
// its own thread) and from the wizard's own thread (a nested modal loop),
// answered by clicks and keys as a user gives them.
#include "wizard/administrator_required_query.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dialog_test_util.h"
#include "question_test_util.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "wizard/interaction_dialog.h"

namespace {

using dialog_test::TestWizard;
using VexaInstaller::AdministratorRequiredQuery;
namespace Result = VexaInstaller::DialogResult;

// Compared whole with the text the dialog shows, line break included, so a new wording of the
// message has to be repeated here.
constexpr wchar_t kText[] =
    L"The specified account is not a member of the Administrators group on this machine. Some of the product "
    L"functionality will not be available.\nAre you sure that you want to continue with this account?";

struct QueryCase {
    const char* name;
    bool fromWorker;
    int press;  // a button, or 0 for Alt+F4
    bool expected;
};

// Two asking threads times three ways to answer make the six cases; Alt+F4 must count as a
// refusal, just like No.
const QueryCase kCases[] = {
    {"worker, YES", true, Result::Yes, true},
    {"worker, NO", true, Result::No, false},
    {"worker, Alt+F4", true, 0, false},
    {"wizard's thread, YES", false, Result::Yes, true},
    {"wizard's thread, NO", false, Result::No, false},
    {"wizard's thread, Alt+F4", false, 0, false},
};

TEST(AdministratorRequiredQuery, AsksYesOrNoFromAnyThreadAndOnlyYesConsents)
{
    if (!testsupport::HaveScreen())
        GTEST_SKIP() << "input needs a display: Wine runs here without one (no DISPLAY)";
    for (const QueryCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TestWizard wizard;
        wizard.place = POINT{60, 40};
        AdministratorRequiredQuery query(wizard);
        // -1 means no answer yet, and the last steps wait until it is 0 or more. Atomic, because a
        // worker may write it while the wizard's thread polls it.
        std::atomic<int> answer{-1};
        std::thread worker;
        HWND dialog = nullptr;
        std::wstring title;
        std::wstring text;
        std::vector<int> buttons;
        DWORD askedOn = 0;
        DWORD shownOn = 0;
        // Captures the locals by reference, so a worker running it has to be joined before this
        // round of the loop ends. The answer is stored last, after askedOn.
        auto ask = [&] {
            askedOn = ::GetCurrentThreadId();
            answer = query.Query() ? 1 : 0;
        };
        wizard.steps.push_back({"foreground", [&wizard] { ::SetForegroundWindow(wizard.GetHandle()); },
                                [&wizard] { return ::GetForegroundWindow() == wizard.GetHandle(); }});
        // On the wizard's thread the question runs inside this step's
        // action; the script goes on from the dialog's own loop.
        wizard.steps.push_back({"ask",
                                [&] {
                                    // The worker case returns at once and leaves the wizard's loop
                                    // free to serve the request; the direct call returns only when
                                    // the dialog has been answered.
                                    if (c.fromWorker)
                                        worker = std::thread(ask);
                                    else
                                        ask();
                                },
                                [&] { return (dialog = question_test::ShownQuestion(wizard)) != nullptr; }});
        wizard.steps.push_back({"read", [&] {
                                    shownOn = ::GetWindowThreadProcessId(dialog, nullptr);
                                    auto* question = question_test::QuestionOf(dialog);
                                    // A failed ASSERT leaves only this lambda. The script goes on,
                                    // and the empty title and text then fail the comparisons after
                                    // DoModal.
                                    ASSERT_NE(question, nullptr);
                                    title = question->GetTitleRow()->GetText();
                                    text = question_test::ShownText(dialog);
                                    for (WTLWidgets::Object* button : question->GetButtons())
                                        buttons.push_back(button->GetId());
                                }});
        // The keys need the dialog in front, so a step of its own waits for that; the click is
        // given the dialog and the button id instead.
        if (c.press == 0) {
            wizard.steps.push_back({"to the front", [&] { ::SetForegroundWindow(dialog); },
                                    [&] { return ::GetForegroundWindow() == dialog; }});
            wizard.steps.push_back({"Alt+F4", [] { question_test::AltF4(); }, [&] { return answer.load() >= 0; }});
        } else {
            wizard.steps.push_back({"click", [&] { EXPECT_TRUE(question_test::Click(dialog, c.press)); },
                                    [&] { return answer.load() >= 0; }});
        }
        wizard.steps.push_back({"back", [&] {
                                    if (worker.joinable())
                                        worker.join();
                                }});
        EXPECT_EQ(wizard.DoModal(nullptr), dialog_test::kFinished) << wizard.failure;
        // Needed when the script stops before its "back" step: destroying a std::thread that is
        // still joinable ends the whole process.
        if (worker.joinable())
            worker.join();
        // An answer still at -1 matches neither 1 nor 0, so a question that was never answered
        // fails here.
        EXPECT_EQ(answer.load(), c.expected ? 1 : 0);
        EXPECT_EQ(title, L"Warning");
        EXPECT_EQ(text, kText);
        EXPECT_EQ(buttons, (std::vector<int>{Result::Yes, Result::No}));
        // The dialog is the wizard's, whoever asked.
        EXPECT_EQ(shownOn, ::GetCurrentThreadId());
        EXPECT_EQ(askedOn != ::GetCurrentThreadId(), c.fromWorker);
        // One request is expected in the direct cases too: the wizard's own thread asks by the
        // same route as a worker.
        EXPECT_EQ(wizard.requestsSeen.size(), 1u);
    }
}

// Without the wizard's window nothing is asked and nothing is consented.
TEST(AdministratorRequiredQuery, WithoutTheWizardsWindowTheAnswerIsNo)
{
    // DoModal is not called, so the wizard has no window; both calls must come back with false
    // instead of waiting for an answer.
    TestWizard wizard;
    AdministratorRequiredQuery query(wizard);
    EXPECT_FALSE(query.Query());
    EXPECT_FALSE(query.ConfirmNonAdministrator());
}

}  // namespace
