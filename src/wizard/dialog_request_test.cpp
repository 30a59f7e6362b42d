// Dialog requests as the wizard meets them: a worker waiting in its send
// while the user clicks the dialog, the wizard's own thread asking (a
// nested modal loop), and makers that fail.
#include "wizard/dialog_request.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "dialog_test_util.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "wizard/shade_overlay.h"

namespace {

using dialog_test::Foreground;
using dialog_test::AnsweringDialog;
using dialog_test::ScriptedDialog;
using dialog_test::SendMouse;
using dialog_test::TestWizard;
using dialog_test::kFinished;
using VexaInstaller::kInteractionDialogRequest;
using VexaInstaller::kRetryDialogRequest;

// A widget at (10, 10) of 80 x 24 in `dialog` that sends `id` when released on.
void AddButton(ScriptedDialog& dialog, int id)
{
    // Just stores the function: the widget is made later, when OnInitDialog calls it with the
    // surface already there. It replaces a build function set before, so a dialog gets one button
    // this way. The id is captured by value because this call has returned by then.
    dialog.build = [id](ScriptedDialog& d) {
        auto* widget = new WTLWidgets::Object(d.surface);
        widget->SetPosition(10, 10);
        widget->SetWidth(80);
        widget->SetHeight(24);
        widget->SetId(id);
        // The command is sent when the mouse button goes up, so a test has to send both the press
        // and the release.
        widget->SetClickMode(WTLWidgets::kClickOnRelease);
        widget->Show();
    };
}

TEST(DialogRequest, AWorkersRequestIsMadeOnTheWizardsThreadAndAnsweredByAClickWhileTheWorkerWaits)
{
    // SendInput works on the real input queue and screen, which the click below depends on.
    if (!testsupport::HaveScreen())
        GTEST_SKIP() << "input needs a display: Wine runs here without one (no DISPLAY)";
    // Differs from the -1 that the answer starts with and from the 0 of a request that showed
    // nothing, so neither can pass for the click's answer.
    constexpr int kAnswer = 21;
    TestWizard wizard;
    wizard.place = POINT{100, 80};
    const DWORD uiThread = ::GetCurrentThreadId();
    DWORD makerThread = 0;
    // Shared between the worker and the wizard's thread. The other results are plain variables,
    // which the test reads after DoModal and the join.
    std::atomic<bool> workerDone{false};
    bool waitingAtClick = false;
    bool overlayDisabledAtClick = false;
    HWND overlayAtClick = nullptr;
    INT_PTR answer = -1;
    // Holds the dialog beyond the request, so that the commands it received can be checked at the
    // end.
    std::shared_ptr<AnsweringDialog> made;
    std::thread worker;
    wizard.steps = {Foreground(wizard),
                    {"the worker asks",
                     [&] {
                         HWND wizardWindow = wizard.GetHandle();
                         // The worker gets a copy of the window handle and does not call into the
                         // wizard object from its own thread.
                         worker = std::thread([&, wizardWindow] {
                             answer = VexaInstaller::RequestDialog(wizardWindow, kInteractionDialogRequest, [&] {
                                 makerThread = ::GetCurrentThreadId();
                                 auto dialog = std::make_shared<AnsweringDialog>();
                                 dialog->place = POINT{240, 200};
                                 AddButton(*dialog, kAnswer);
                                 // The steps capture this reference and not the shared pointer. A
                                 // dialog whose own steps held a shared pointer to it would keep
                                 // itself alive for good.
                                 AnsweringDialog& d = *dialog;
                                 // The click step's condition is constantly false, because the
                                 // button's command is what ends the dialog. A click that missed
                                 // would leave the step waiting until its 10 s limit.
                                 dialog->steps = {Foreground(d),
                                                  {"click the button", [&] {
                                                       // These three are read before the click, as the
                                                       // click ends the dialog and with it the worker's
                                                       // wait and the sheet's disabled state.
                                                       waitingAtClick = !workerDone.load();
                                                       overlayAtClick = wizard.GetOverlayWindow();
                                                       overlayDisabledAtClick = ::IsWindowVisible(overlayAtClick) &&
                                                                                !::IsWindowEnabled(overlayAtClick);
                                                       // The button covers 250 to 330 across and 210 to 234
                                                       // down on the screen (the dialog's place plus 10, 80
                                                       // wide and 24 high), so the point (270, 220) lies
                                                       // inside it.
                                                       SendMouse(MOUSEEVENTF_LEFTDOWN, 240 + 30, 200 + 20);
                                                       SendMouse(MOUSEEVENTF_LEFTUP, 240 + 30, 200 + 20);
                                                   },
                                                   [] { return false; }}};
                                 made = dialog;
                                 return dialog;
                             });
                             // Set after the request has returned. The wizard's step waits for it,
                             // so the script goes on once the worker has its answer.
                             workerDone = true;
                         });
                     },
                     [&] { return workerDone.load(); }}};
    EXPECT_EQ(wizard.DoModal(), kFinished) << wizard.failure;
    if (worker.joinable())
        worker.join();
    EXPECT_EQ(answer, kAnswer);
    EXPECT_EQ(makerThread, uiThread);
    EXPECT_TRUE(waitingAtClick);
    // Run over the wizard's sheet, as every dialog is: the modal dialog
    // disables the sheet, its owner.
    EXPECT_NE(overlayAtClick, nullptr);
    EXPECT_TRUE(overlayDisabledAtClick);
    EXPECT_EQ(wizard.requestsSeen, std::vector<UINT>{kInteractionDialogRequest});
    ASSERT_NE(made, nullptr);
    // Exactly one command is expected; WidgetCommands leaves out the 0 of presses that no widget
    // took.
    EXPECT_EQ(made->WidgetCommands(), std::vector<int>{kAnswer});
    EXPECT_EQ(wizard.requests.TakeFailure(), nullptr);
}

TEST(DialogRequest, TheWizardsOwnRequestRunsTheDialogAsANestedLoopInsideTheCall)
{
    TestWizard wizard;
    wizard.place = POINT{100, 80};
    const DWORD uiThread = ::GetCurrentThreadId();
    DWORD makerThread = 0;
    // A plain bool is enough, since the wizard, the maker and the dialog all run on one thread
    // here.
    bool callReturned = false;
    bool insideCall = false;
    INT_PTR answer = -1;
    // PlayStep marks the step as acted before it calls this, so the wizard's timer ticks in the
    // nested loop do not ask a second time.
    wizard.steps = {{"ask from the wizard's thread", [&] {
                         // A send to a window of the same thread calls the window procedure
                         // directly. The dialog's whole modal loop therefore runs before this
                         // assignment.
                         answer = VexaInstaller::RequestDialog(wizard.GetHandle(), kRetryDialogRequest, [&] {
                             makerThread = ::GetCurrentThreadId();
                             auto dialog = std::make_shared<ScriptedDialog>();
                             ScriptedDialog& d = *dialog;
                             dialog->steps = {{"answer", [&] {
                                                   // Records that the dialog was on the screen while
                                                   // the request had not yet come back.
                                                   insideCall = !callReturned && ::IsWindowVisible(d.GetHandle());
                                                   ::EndDialog(d.GetHandle(), 149);
                                               }}};
                             return dialog;
                         });
                         callReturned = true;
                     }}};
    EXPECT_EQ(wizard.DoModal(), kFinished) << wizard.failure;
    EXPECT_TRUE(callReturned);
    EXPECT_TRUE(insideCall);
    EXPECT_EQ(answer, 149);
    EXPECT_EQ(makerThread, uiThread);
    EXPECT_EQ(wizard.requestsSeen, std::vector<UINT>{kRetryDialogRequest});
}

// A worker's question arriving while the wizard's own dialog runs: the
// second dialog runs over the first on the same sheet, and each answers its
// own code.
TEST(DialogRequest, ADialogRequestedWhileAnotherRunsLeavesTheRunningOneAndItsSheetAlone)
{
    TestWizard wizard;
    wizard.place = POINT{100, 80};
    INT_PTR outerAnswer = -1;
    INT_PTR innerAnswer = -1;
    std::atomic<bool> workerDone{false};
    std::thread worker;
    HWND sheetBefore = nullptr;
    HWND sheetDuringInner = nullptr;
    bool outerDisabledDuringInner = false;
    bool sheetShownAfterInner = false;
    bool outerAliveAfterInner = false;
    // Run directly through ShowDialog on the wizard's thread, while the inner dialog comes by a
    // worker's request.
    auto outer = std::make_shared<ScriptedDialog>();
    ScriptedDialog& o = *outer;
    o.place = POINT{160, 120};
    o.steps = {{"a worker asks meanwhile",
                [&] {
                    sheetBefore = wizard.GetOverlayWindow();
                    HWND wizardWindow = wizard.GetHandle();
                    worker = std::thread([&, wizardWindow] {
                        // The outer dialog's modal loop takes in this send to the wizard, so the
                        // inner loop runs on top of it on the same stack. The inner dialog has to
                        // end before the outer script can play its next step.
                        innerAnswer = VexaInstaller::RequestDialog(wizardWindow, kInteractionDialogRequest, [&] {
                            auto inner = std::make_shared<ScriptedDialog>();
                            ScriptedDialog& i = *inner;
                            inner->place = POINT{220, 160};
                            inner->steps = {{"answer", [&] {
                                                 sheetDuringInner = wizard.GetOverlayWindow();
                                                 // Must be read while the inner dialog is up: a modal
                                                 // dialog's owner is enabled again when it ends.
                                                 outerDisabledDuringInner = ::IsWindowEnabled(o.GetHandle()) == FALSE;
                                                 ::EndDialog(i.GetHandle(), 12);
                                             }}};
                            return inner;
                        });
                        workerDone = true;
                    });
                },
                [&] { return workerDone.load(); }},
               {"answer", [&] {
                    // By now the inner dialog has gone and its worker has its answer, but the
                    // outer one still runs and needs the sheet under it.
                    sheetShownAfterInner = ::IsWindowVisible(wizard.GetOverlayWindow()) != FALSE;
                    outerAliveAfterInner = ::IsWindow(o.GetHandle()) != FALSE;
                    ::EndDialog(o.GetHandle(), 13);
                }}};
    wizard.steps = {{"the wizard's own dialog", [&] { outerAnswer = VexaInstaller::ShowDialog(wizard, o); }}};
    EXPECT_EQ(wizard.DoModal(), kFinished) << wizard.failure;
    if (worker.joinable())
        worker.join();
    // The two dialogs end with different codes, 13 and 12, so answers that got swapped would show.
    EXPECT_EQ(outerAnswer, 13);
    EXPECT_EQ(innerAnswer, 12);
    EXPECT_NE(sheetBefore, nullptr);
    EXPECT_EQ(sheetDuringInner, sheetBefore);
    // The inner dialog is modal to the outer one, which keeps running under it.
    EXPECT_TRUE(outerDisabledDuringInner);
    EXPECT_TRUE(sheetShownAfterInner);
    EXPECT_TRUE(outerAliveAfterInner);
    // IsWindowVisible also answers FALSE for a null or destroyed handle, so this holds whether the
    // sheet is hidden or gone.
    EXPECT_FALSE(::IsWindowVisible(wizard.GetOverlayWindow()));

    // Once none runs, the next dialog gets a fresh sheet again.
    TestWizard again;
    HWND firstSheet = nullptr;
    HWND secondSheet = nullptr;
    // Runs a dialog from the stack, which is fine as ShowDialog returns after the dialog has
    // ended. The sheet is noted while the dialog is up.
    auto one = [&](HWND& seen) {
        ScriptedDialog dialog;
        dialog.steps = {{"look", [&] {
                             seen = again.GetOverlayWindow();
                             ::EndDialog(dialog.GetHandle(), 20);
                         }}};
        return VexaInstaller::ShowDialog(again, dialog);
    };
    INT_PTR first = -1, second = -1;
    // Both calls sit in one step, so the second dialog starts after the first has returned, with
    // no dialog running in between.
    again.steps = {{"two in a row", [&] {
                        first = one(firstSheet);
                        second = one(secondSheet);
                    }}};
    EXPECT_EQ(again.DoModal(), kFinished) << again.failure;
    EXPECT_EQ(first, 20);
    EXPECT_EQ(second, 20);
    EXPECT_NE(firstSheet, nullptr);
    EXPECT_NE(secondSheet, firstSheet);
}

// A maker that fails answers the waiting worker 0 and shows nothing; the
// wizard ends with its error after the send, never through the window
// procedure.
TEST(DialogRequest, AFailingMakerAnswersZeroAndTheWizardEndsWithItsErrorAfterTheSend)
{
    constexpr uint32_t kThrownCode = 0x627599;
    struct Case {
        const char* name;
        UINT message;
        VexaInstaller::DialogMaker maker;
        // Gets the kept error and rethrows it, so it must not be called with a null pointer.
        std::function<void(const std::exception_ptr&)> check;
    };
    // Makes a check for one code. The code is captured by value, since the check is called long
    // after this function has returned.
    auto errorWithCode = [](uint32_t code) {
        return [code](const std::exception_ptr& error) {
            try {
                // An exception pointer tells nothing about its type by itself; rethrowing it lets
                // the catch clauses sort it.
                std::rethrow_exception(error);
            } catch (const Common::Error& thrown) {
                EXPECT_EQ(thrown.GetCode(), code);
            } catch (...) {
                ADD_FAILURE() << "not an error value";
            }
        };
    };
    // The three ways in which OnDialogRequest keeps an error: the maker throws, calling an empty
    // function throws, and a maker that returns no dialog gets an internal error made for it. Both
    // request messages occur among them.
    const std::vector<Case> cases = {
        {"throws an error value", kInteractionDialogRequest,
         [&]() -> VexaInstaller::RequestedDialog {
             throw Common::Error(COMMON_LOCATION, kThrownCode, L"made to fail");
         },
         errorWithCode(kThrownCode)},
        {"an empty function object", kRetryDialogRequest, VexaInstaller::DialogMaker{},
         [](const std::exception_ptr& error) {
             try {
                 std::rethrow_exception(error);
             } catch (const std::bad_function_call&) {
             } catch (...) {
                 ADD_FAILURE() << "not the bad function call";
             }
         }},
        {"makes no dialog", kInteractionDialogRequest, [] { return VexaInstaller::RequestedDialog{}; },
         errorWithCode(EnterpriseInstaller::ErrorCode::Internal)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each case needs a new wizard, because the position in the script, the messages seen and
        // the error are kept in the object.
        TestWizard wizard;
        INT_PTR answer = -1;
        std::atomic<bool> workerDone{false};
        std::thread worker;
        wizard.steps = {{"the worker asks",
                         [&] {
                             HWND wizardWindow = wizard.GetHandle();
                             worker = std::thread([&, wizardWindow] {
                                 // Sends the row's maker as it is, the empty one included. The row
                                 // outlives the send, as the worker is joined before the loop
                                 // moves on.
                                 answer = VexaInstaller::SendDialogRequest(wizardWindow, row.message, row.maker);
                                 workerDone = true;
                             });
                         },
                         // The wizard ends before this holds.
                         [] { return false; }}};
        // The wizard keeps the error, posts itself a message and answers 0. The posted message is
        // handled after the send has been answered, so the worker hears its 0 before the wizard
        // ends with 101 instead of the script's 100.
        EXPECT_EQ(wizard.DoModal(), dialog_test::kEndedByFailedRequest) << wizard.failure;
        if (worker.joinable())
            worker.join();
        EXPECT_TRUE(workerDone.load());
        // The answer started as -1, so 0 shows that the send did return a value.
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(wizard.requestsSeen, std::vector<UINT>{row.message});
        // No dialog was run: no sheet was ever laid over the wizard.
        EXPECT_EQ(wizard.GetOverlayWindow(), nullptr);
        // Stops the test before the check, as rethrowing a null exception pointer is undefined.
        ASSERT_NE(wizard.endedWith, nullptr);
        row.check(wizard.endedWith);
        // TakeFailure has moved the error out into endedWith, so the requests object no longer
        // reports one.
        EXPECT_FALSE(wizard.requests.HasFailure());
    }
}

TEST(DialogRequest, NoWizardWindowAnswersZeroWithoutMakingADialog)
{
    bool made = false;
    auto make = [&] {
        made = true;
        return std::make_shared<ScriptedDialog>();
    };
    EXPECT_EQ(VexaInstaller::RequestDialog(nullptr, kInteractionDialogRequest, make), 0);
    // Keeps the handle of a window that no longer exists once the block has ended. It is not null,
    // so it is IsWindow, and not the null check, that has to turn it away.
    HWND gone = nullptr;
    {
        TestWizard wizard;
        wizard.steps = {{"note the window", [&] { gone = wizard.GetHandle(); }}};
        ASSERT_EQ(wizard.DoModal(), kFinished);
    }
    EXPECT_EQ(VexaInstaller::RequestDialog(gone, kRetryDialogRequest, make), 0);
    // Checked after both requests: the 0 alone would not show that the maker was left uncalled.
    EXPECT_FALSE(made);
}

}  // namespace
