// The installer's message box run as the wizard runs it (a worker's request
// over a test wizard) and answered as a user answers it: its sizes at the
// run's DPI, the buttons' codes, the keyboard, closing, and presses that
// must not act.
#include "wizard/interaction_dialog.h"

#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dialog_test_util.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "widgets/labels.h"
#include "wizard/dialog_request.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using dialog_test::Press;
using dialog_test::ScriptedDialog;
using dialog_test::SendKeys;
using dialog_test::SendMouse;
using dialog_test::TestWizard;
using VexaInstaller::InteractionDialog;
using VexaInstaller::InteractionDialogPtr;

// The centring check does not rely on this point: it uses the rectangle that the wizard really
// got, read in RunOverWizard.
constexpr POINT kWizardPlace{200, 150};

using Maker = InteractionDialogPtr (*)(HWND, const std::wstring&, const std::wstring&);
using Steps = std::vector<ScriptedDialog::Step>;

// What one run leaves behind. A test checks wizardEnd against kFinished first, because the other
// values mean little when the script of steps did not reach its end.
struct Outcome {
    // No button in these tests has the code -1, so a run without an answer cannot pass for a
    // click.
    INT_PTR answer = -1;
    INT_PTR wizardEnd = 0;
    std::string failure;
    RECT wizardRect{};
};

// Runs the dialog that `make` builds through a worker's request over a test
// wizard; `during` gives the steps run while it is shown (the dialog
// pointer is set by then). The run ends once the worker has its answer.
Outcome RunOverWizard(const std::function<InteractionDialogPtr(HWND)>& make,
                      const std::function<Steps(const InteractionDialogPtr&)>& during)
{
    TestWizard wizard;
    wizard.place = kWizardPlace;
    // Empty until the worker's request calls make. Steps that use it therefore hold a reference to
    // this variable and read it when they run.
    InteractionDialogPtr dialog;
    // Atomic because the worker sets it while the wizard's steps poll it.
    std::atomic<bool> answered{false};
    Outcome outcome;
    std::thread worker;
    wizard.steps.push_back({"the worker asks",
                            [&] {
                                HWND window = wizard.GetHandle();
                                ::GetWindowRect(window, &outcome.wizardRect);
                                // The window is captured by value, as it is local to a step that
                                // returns while the worker still runs. The rest is captured by
                                // reference and lives until the join below.
                                worker = std::thread([&, window] {
                                    outcome.answer = VexaInstaller::RequestDialog(
                                        window, VexaInstaller::kInteractionDialogRequest, [&] {
                                            dialog = make(window);
                                            return dialog;
                                        });
                                    // Set after the answer is stored, so a step that sees true
                                    // knows that outcome.answer is there.
                                    answered = true;
                                });
                            },
                            [&] { return answered || (dialog && ::IsWindowVisible(dialog->GetHandle())); }});
    // Keyboard input goes to the foreground window, so the box has to be in front before a test
    // sends keys. Both this step and the one before also end when an answer is already there, or a
    // box that closed early would hold up the script.
    wizard.steps.push_back({"in front",
                            [&] {
                                if (!answered)
                                    ::SetForegroundWindow(dialog->GetHandle());
                            },
                            [&] { return answered || ::GetForegroundWindow() == dialog->GetHandle(); }});
    // during is called here, before DoModal, while dialog is still null. It may store references
    // to the pointer in its steps but must not use the dialog yet.
    for (ScriptedDialog::Step& step : during(dialog))
        wizard.steps.push_back(std::move(step));
    // Has no action and just waits, so the wizard does not end while the worker is still without
    // its answer.
    wizard.steps.push_back({"answered", nullptr, [&] { return answered.load(); }});
    outcome.wizardEnd = wizard.DoModal();
    outcome.failure = wizard.failure;
    // The worker writes to locals of this function, so it must end before they go. It is not
    // joinable when the first step did not run, and destroying a thread that is still joinable
    // would end the program.
    if (worker.joinable())
        worker.join();
    return outcome;
}

// The screen point at the middle of `widget` of `dialog`.
POINT ScreenMiddle(const InteractionDialog& dialog, WTLWidgets::Object* widget)
{
    // The widget's position is relative to the window's client area, while mouse input needs
    // screen coordinates. A widget at x 100 with width 76 gives 138 before the conversion.
    POINT point{widget->GetX() + widget->GetCurrentWidth() / 2, widget->GetY() + widget->GetActualHeight() / 2};
    ::ClientToScreen(dialog.GetHandle(), &point);
    return point;
}

// The widget comes as a function because the buttons do not exist yet when the step is made; it is
// called when the step runs. The dialog pointer is held by reference for the same reason.
ScriptedDialog::Step Click(const char* what, const InteractionDialogPtr& dialog,
                           std::function<WTLWidgets::Object*()> widget)
{
    return {what, [&dialog, widget] {
                const POINT at = ScreenMiddle(*dialog, widget());
                SendMouse(MOUSEEVENTF_LEFTDOWN, at.x, at.y);
                SendMouse(MOUSEEVENTF_LEFTUP, at.x, at.y);
            }};
}

// Some time for input to arrive: a few rounds of the wizard's ticks.
ScriptedDialog::Step Settle(const char* what)
{
    // The counter is shared because std::function may copy the lambda, and the copies have to
    // count together. The condition holds at the eighth time it is asked.
    auto rounds = std::make_shared<int>(0);
    return {what, nullptr, [rounds] { return ++*rounds >= 8; }};
}

// Writes its finding to the caller's variable, which must outlive the run. The test checks the
// value after the box has gone.
ScriptedDialog::Step StillOpen(const InteractionDialogPtr& dialog, bool& open)
{
    return {"still open?", [&dialog, &open] { open = ::IsWindowVisible(dialog->GetHandle()) != FALSE; }};
}

// Every maker with a short title at the run's DPI: the narrowest width, the
// buttons in order with their texts and codes, all equally wide and at
// least a quarter of the inner width, the last one the default; centred on
// the wizard; a click on a button answers its code.
TEST(InteractionDialog, EachMakersButtonsSizesAndCodes)
{
    // Needs a real screen: the box is shown, its window is measured and a button is clicked with
    // the mouse.
    SKIP_WITHOUT_SCREEN();
    struct Row {
        const char* name;
        Maker make;
        // Codes and texts from left to right. The codes are plain numbers, not DialogResult names,
        // so a changed value makes the test fail. OK and YES share 13, CANCEL and NO share 12, and
        // RESTART is 149 beside CANCEL alone but 13 beside RETRY.
        std::vector<std::pair<int, Common::MessageKey>> buttons;
        // Index in buttons of the one to click; its code is the expected answer.
        size_t clicked;
    };
    const std::vector<Row> rows = {
        {"OK", &VexaInstaller::CreateOkDialog, {{13, Msg::kDialogButtonOk}}, 0},
        {"QUIT/CANCEL",
         &VexaInstaller::CreateQuitCancelDialog,
         {{170, Msg::kDialogButtonQuit}, {12, Msg::kDialogButtonCancel}},
         0},
        {"RESTART/CANCEL",
         &VexaInstaller::CreateRestartCancelDialog,
         {{149, Msg::kDialogButtonRestart}, {12, Msg::kDialogButtonCancel}},
         0},
        {"RESTART/RETRY/CANCEL",
         &VexaInstaller::CreateRestartRetryCancelDialog,
         {{13, Msg::kDialogButtonRestart}, {20, Msg::kDialogButtonRetry}, {12, Msg::kDialogButtonCancel}},
         0},
        {"RETRY/CANCEL",
         &VexaInstaller::CreateRetryCancelDialog,
         {{20, Msg::kDialogButtonRetry}, {12, Msg::kDialogButtonCancel}},
         1},
        {"RETRY/CONTINUE/CANCEL",
         &VexaInstaller::CreateRetryContinueCancelDialog,
         {{20, Msg::kDialogButtonRetry}, {21, Msg::kDialogButtonContinue}, {12, Msg::kDialogButtonCancel}},
         1},
        {"RETRY/IGNORE/CANCEL",
         &VexaInstaller::CreateRetryIgnoreCancelDialog,
         {{20, Msg::kDialogButtonRetry}, {178, Msg::kDialogButtonIgnore}, {12, Msg::kDialogButtonCancel}},
         1},
        {"RETRY/IGNORE",
         &VexaInstaller::CreateRetryIgnoreDialog,
         {{20, Msg::kDialogButtonRetry}, {178, Msg::kDialogButtonIgnore}},
         1},
        {"YES/NO", &VexaInstaller::CreateYesNoDialog, {{13, Msg::kDialogButtonYes}, {12, Msg::kDialogButtonNo}}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Filled by the "look" step while the box is on the screen and compared after the run,
        // when its window is gone.
        RECT window{};
        std::vector<int> ids;
        std::vector<std::wstring> texts;
        std::vector<int> widths;
        std::vector<int> rights;
        WTLWidgets::Object* defaultWidget = nullptr;
        WTLWidgets::Object* lastButton = nullptr;
        // Starts as true, the opposite of what is expected, so the check fails if the step did not
        // run.
        bool scrollBar = true;
        int rootWidth = 0;
        const Outcome outcome = RunOverWizard(
            [&](HWND parent) { return row.make(parent, L"Question", L"Shall the installer go on?"); },
            [&](const InteractionDialogPtr& dialog) {
                return Steps{{"look",
                              [&] {
                                  ::GetWindowRect(dialog->GetHandle(), &window);
                                  rootWidth = dialog->GetCurrentWidth();
                                  for (WTLWidgets::Object* button : dialog->GetButtons()) {
                                      ids.push_back(button->GetId());
                                      texts.push_back(button->GetText());
                                      widths.push_back(button->GetCurrentWidth());
                                      // Right edges in the dialog's own coordinates, which the
                                      // checks below compare with the width of the window.
                                      rights.push_back(button->GetX() + button->GetCurrentWidth());
                                  }
                                  defaultWidget = dialog->FindDefaultObject();
                                  lastButton = dialog->GetButtons().back();
                                  scrollBar = dialog->GetTextWidget()->GetScrollBar() != nullptr;
                              }},
                             Click("click", dialog, [&dialog, &row] { return dialog->GetButtons()[row.clicked]; })};
            });
        // ASSERT leaves the whole test, so the rows after a broken run are not tried.
        ASSERT_EQ(outcome.wizardEnd, dialog_test::kFinished) << outcome.failure;
        EXPECT_EQ(outcome.answer, row.buttons[row.clicked].first);

        std::vector<int> wantIds;
        std::vector<std::wstring> wantTexts;
        for (const auto& [code, key] : row.buttons) {
            wantIds.push_back(code);
            wantTexts.push_back(Common::GetMessageText(key));
        }
        EXPECT_EQ(ids, wantIds);
        EXPECT_EQ(texts, wantTexts);
        // The title and the text are short, so nothing widens the box beyond its least width.
        EXPECT_EQ(window.right - window.left, Style::DialogMinWidth);
        // The tree, painted across the whole window.
        EXPECT_EQ(rootWidth, Style::DialogMinWidth);
        const int n = static_cast<int>(row.buttons.size());
        // The same sum as in Build for up to four buttons. At 96 DPI one button gives 84, two give
        // 80 and three give 76.
        const int quarter = (Style::DialogMinWidth - 2 * Style::DialogPadding - (n - 1) * Style::DialogButtonGap) / 4;
        ASSERT_EQ(widths.size(), row.buttons.size());
        for (int width : widths) {
            // Equal widths come from the second pass in Build, which sets every button to the
            // widest one.
            EXPECT_EQ(width, widths.front());
            EXPECT_GE(width, quarter);
        }
        // The buttons stand at the right end of the row, inside the dialog.
        EXPECT_LE(rights.back(), window.right - window.left);
        // The last button ends within one padding of the right edge: at 96 DPI between 360 and
        // 384.
        EXPECT_GE(rights.back(), window.right - window.left - Style::DialogPadding);
        // The default object must be the last button, the one that Build makes as the confirm
        // button.
        EXPECT_EQ(defaultWidget, lastButton);
        EXPECT_FALSE(scrollBar);
        // Centred on the wizard, not on the screen.
        const RECT& w = outcome.wizardRect;
        // Half of the sum of the edges less the box's width: a wizard from 200 to 1000 and a box
        // of 384 give (1200 - 384) / 2 = 408.
        EXPECT_EQ(window.left, (w.left + w.right - (window.right - window.left)) / 2);
        EXPECT_EQ(window.top, (w.top + w.bottom - (window.bottom - window.top)) / 2);
    }
}

// At 96 DPI three short buttons get (384 - 48 - 32) / 4 = 76 each.
TEST(InteractionDialog, ThreeShortButtonsAt96DpiAre76Wide)
{
    if (Style::DialogMinWidth != 384)
        GTEST_SKIP() << "the figures hold at 96 DPI only";
    // Build settles the sizes, so the box need not be shown and can do without a parent window.
    auto dialog = VexaInstaller::CreateRetryIgnoreCancelDialog(nullptr, L"Q", L"T");
    EXPECT_EQ(dialog->GetFixedWidth(), 384);
    // The short labels need less than the least width, so the buttons keep exactly that.
    for (WTLWidgets::Object* button : dialog->GetButtons())
        EXPECT_EQ(button->GetCurrentWidth(), 76);
}

TEST(InteractionDialog, ALongTitleWidensTheDialogByItsPadding)
{
    const std::wstring title =
        L"The installer cannot reach the update server and has to stop the installation of the agent now";
    // Must be the same family and size as the title font in interaction_dialog.cpp, or the two
    // measured widths differ.
    Gdiplus::Font font(Style::HeadingFontFamily, 14.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    const int titleWidth = WTLWidgets::MeasureTextWidth(&font, title);
    // Guards the test itself: a title that fits the least width, 384 - 48 = 336 at 96 DPI, would
    // not widen the box and the check below would say nothing.
    ASSERT_GT(titleWidth, Style::DialogMinWidth - 2 * Style::DialogPadding);
    auto dialog = VexaInstaller::CreateYesNoDialog(nullptr, title, L"Text");
    // The title decides the width here, since two short buttons need far less room.
    EXPECT_EQ(dialog->GetFixedWidth(), titleWidth + 2 * Style::DialogPadding);
    // The buttons keep to the right of the wider row.
    const auto& buttons = dialog->GetButtons();
    EXPECT_EQ(buttons[0]->GetCurrentWidth(), buttons[1]->GetCurrentWidth());
}

// A text taller than the dialog may be shortens the text area, which keeps
// its scroll bar and scrolls; a short text has no bar.
TEST(InteractionDialog, ALongTextIsCappedAtTheGreatestHeightAndScrolls)
{
    // Eighty lines, each ended by a line break, so the text is tall at any width.
    std::wstring text;
    for (int i = 1; i <= 80; ++i)
        text += L"Line " + std::to_wstring(i) + L" of a very long list of files that are in use.\n";
    // The starting values are the opposite of what the checks want, so a "look" step that did not
    // run makes them fail.
    int height = 0;
    int contentHeight = 0;
    int shown = 0;
    bool scrollBar = false;
    int scrolledTo = 0;
    int shortHeight = 0;
    bool shortScrollBar = true;
    const Outcome outcome = RunOverWizard(
        [&](HWND parent) { return VexaInstaller::CreateOkDialog(parent, L"Files in Use", text); },
        [&](const InteractionDialogPtr& dialog) {
            return Steps{{"look",
                          [&] {
                              RECT rect{};
                              ::GetWindowRect(dialog->GetHandle(), &rect);
                              height = rect.bottom - rect.top;
                              auto* bar = dialog->GetTextWidget()->GetScrollBar();
                              scrollBar = bar != nullptr;
                              // Without a bar the figures stay 0 and the checks below fail,
                              // instead of the step using a null pointer.
                              if (bar != nullptr) {
                                  contentHeight = bar->GetContentHeight();
                                  shown = dialog->GetTextWidget()->GetActualHeight();
                                  // Asks for an offset as large as the content. The check wants
                                  // just an offset above 0, not an exact end position.
                                  bar->ScrollTo(contentHeight);
                                  scrolledTo = bar->GetScrollOffset();
                              }
                              // Built and measured but not shown: the height of the text column
                              // and the missing bar are settled by Build.
                              auto shortOne = VexaInstaller::CreateOkDialog(nullptr, L"Files in Use", L"One line.");
                              shortHeight = shortOne->GetContentColumn()->GetFixedHeight();
                              shortScrollBar = shortOne->GetTextWidget()->GetScrollBar() != nullptr;
                          }},
                         Click("OK", dialog, [&dialog] { return dialog->GetButtons()[0]; })};
        });
    ASSERT_EQ(outcome.wizardEnd, dialog_test::kFinished) << outcome.failure;
    EXPECT_EQ(outcome.answer, 13);
    EXPECT_LE(height, Style::DialogMaxHeight);
    // Guards against giving up too much: the capped box must still use more than three quarters of
    // the greatest height.
    EXPECT_GT(height, Style::DialogMaxHeight * 3 / 4);
    EXPECT_TRUE(scrollBar);
    // The content has to be taller than the visible part, or there would be nothing to scroll.
    EXPECT_GT(contentHeight, shown);
    EXPECT_GT(scrolledTo, 0);
    EXPECT_GT(shortHeight, 0);
    EXPECT_LT(shortHeight, Style::DialogMaxHeight / 4);
    EXPECT_FALSE(shortScrollBar);
}

// The keyboard and closing, dialog by dialog: Enter and Escape on the tab
// stop do nothing; Tab reaches the first button and Enter presses it;
// Alt+F4 answers as CANCEL or NO, as the only button, or not at all.
TEST(InteractionDialog, KeysAndClosing)
{
    SKIP_WITHOUT_SCREEN();
    // TabEnter moves the focus to the first button and presses it; AltF4 asks the window to close.
    enum class Input { TabEnter, AltF4 };
    struct Row {
        const char* name;
        Maker make;
        Input input;
        INT_PTR answer;  // -1: stays open, then the last button is clicked
    };
    const std::vector<Row> rows = {
        {"YES/NO: Tab, Enter presses YES", &VexaInstaller::CreateYesNoDialog, Input::TabEnter, 13},
        {"RETRY/IGNORE: Tab, Enter presses RETRY", &VexaInstaller::CreateRetryIgnoreDialog, Input::TabEnter, 20},
        {"YES/NO: Alt+F4 answers NO", &VexaInstaller::CreateYesNoDialog, Input::AltF4, 12},
        {"OK: Alt+F4 answers OK", &VexaInstaller::CreateOkDialog, Input::AltF4, 13},
        {"RESTART/RETRY/CANCEL: Alt+F4 answers CANCEL", &VexaInstaller::CreateRestartRetryCancelDialog,
         Input::AltF4, 12},
        {"RETRY/IGNORE/CANCEL: Alt+F4 answers CANCEL", &VexaInstaller::CreateRetryIgnoreCancelDialog,
         Input::AltF4, 12},
        {"RETRY/IGNORE: Alt+F4 is ignored", &VexaInstaller::CreateRetryIgnoreDialog, Input::AltF4, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as false, so it becomes true only if the StillOpen step ran and found the box
        // visible.
        bool openAfterEnterAndEscape = false;
        bool openAfterInput = true;
        const Outcome outcome = RunOverWizard(
            [&](HWND parent) { return row.make(parent, L"Question", L"Shall the installer go on?"); },
            [&](const InteractionDialogPtr& dialog) {
                // Input is handled later than it is sent, so Settle waits before StillOpen looks;
                // looking at once could find the box open just because the keys had not arrived.
                Steps steps = {{"Enter and Escape on the tab stop",
                                [] {
                                    Press(VK_RETURN);
                                    Press(VK_ESCAPE);
                                }},
                               Settle("settle"),
                               StillOpen(dialog, openAfterEnterAndEscape)};
                if (row.input == Input::TabEnter) {
                    // Waits until the first button has the focus. Sent too early, Enter would
                    // still go to the tab stop, where it does nothing.
                    steps.push_back({"Tab", [] { Press(VK_TAB); },
                                     [&dialog] { return dialog->GetButtons()[0]->IsFocused(); }});
                    steps.push_back({"Enter", [] { Press(VK_RETURN); }});
                } else {
                    steps.push_back({"Alt+F4", [] {
                                         // The flag marks a release: Alt down, F4 down, F4 up, Alt
                                         // up. Alt has to be released as well, or it would stay
                                         // pressed for the next row.
                                         SendKeys({{VK_MENU, false}, {VK_F4, false}, {VK_F4, true}, {VK_MENU, true}});
                                     }});
                }
                // The box is expected to ignore Alt+F4, so it must be closed by a click, or the
                // last step of RunOverWizard would wait for an answer.
                if (row.answer == -1) {
                    steps.push_back(Settle("settle"));
                    steps.push_back(StillOpen(dialog, openAfterInput));
                    steps.push_back(Click("click the last button", dialog,
                                          [&dialog] { return dialog->GetButtons().back(); }));
                }
                return steps;
            });
        ASSERT_EQ(outcome.wizardEnd, dialog_test::kFinished) << outcome.failure;
        EXPECT_TRUE(openAfterEnterAndEscape);
        if (row.answer == -1) {
            EXPECT_TRUE(openAfterInput);
            // 178 is IGNORE, the last button of the one row that stays open.
            EXPECT_EQ(outcome.answer, 178);
        } else {
            EXPECT_EQ(outcome.answer, row.answer);
        }
    }
}

// The system command that starts moving a window (its low bits say how).
constexpr WPARAM kMoveCommand = 0xF010;

// An OK box that notes the system commands it is sent (a drag starts with
// SC_MOVE).
class WatchedBox : public InteractionDialog {
public:
    // Builds itself as the factory functions do: the button is added first, then Build is called
    // once.
    WatchedBox() : InteractionDialog(nullptr, nullptr, L"Question", L"Shall the installer go on?")
    {
        AddButton(VexaInstaller::DialogResult::Ok, L"OK");
        Build();
    }
    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId) override
    {
        // Windows uses the low four bits of a system command itself, so they are masked out:
        // 0xF012, which HandleCommand sends for id 0, becomes 0xF010.
        if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == kMoveCommand)
            ++moves;
        // The message is passed on after counting, so a move would really happen and also show in
        // the window's position.
        return InteractionDialog::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
    }
    int moves = 0;
};

// Presses on the title row and on the text neither end the dialog nor move
// it; the button still answers afterwards.
TEST(InteractionDialog, PressesOnTheTitleOrTheTextDoNotMoveIt)
{
    SKIP_WITHOUT_SCREEN();
    RECT before{};
    RECT after{};
    bool open = false;
    // Keeps the derived type, so the count of moves can be read after the run; the dialog pointer
    // in RunOverWizard knows only the base.
    std::shared_ptr<WatchedBox> watched;
    const Outcome outcome = RunOverWizard(
        [&](HWND) {
            watched = std::make_shared<WatchedBox>();
            return std::static_pointer_cast<InteractionDialog>(watched);
        },
        [&](const InteractionDialogPtr& dialog) {
            // Makes one step that presses at a widget's middle, moves 40 right and 30 down with
            // the button held, and releases there. The widget comes from a plain function that is
            // called when the step runs, as the dialog does not exist before.
            auto drag = [&dialog](WTLWidgets::Object* (*where)(const InteractionDialog&)) {
                return ScriptedDialog::Step{"drag", [&dialog, where] {
                                                const POINT at = ScreenMiddle(*dialog, where(*dialog));
                                                SendMouse(MOUSEEVENTF_LEFTDOWN, at.x, at.y);
                                                SendMouse(0, at.x + 40, at.y + 30);
                                                SendMouse(MOUSEEVENTF_LEFTUP, at.x + 40, at.y + 30);
                                            }};
            };
            return Steps{
                {"where", [&] { ::GetWindowRect(dialog->GetHandle(), &before); }},
                drag([](const InteractionDialog& d) { return d.GetTitleRow(); }),
                Settle("settle"),
                drag([](const InteractionDialog& d) -> WTLWidgets::Object* { return d.GetTextWidget(); }),
                Settle("settle"),
                {"where now", [&] { ::GetWindowRect(dialog->GetHandle(), &after); }},
                StillOpen(dialog, open),
                Click("OK", dialog, [&dialog] { return dialog->GetButtons()[0]; }),
            };
        });
    ASSERT_EQ(outcome.wizardEnd, dialog_test::kFinished) << outcome.failure;
    // The box must have survived both drags, which shows that a press on the title or the text
    // gives no answer.
    EXPECT_TRUE(open);
    // The position and the count of move commands are both checked: a move that started but ended
    // at the same place would show only in the count.
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    ASSERT_NE(watched, nullptr);
    EXPECT_EQ(watched->moves, 0);
    // The click that follows the drags still answers OK, so the swallowed presses left the button
    // working.
    EXPECT_EQ(outcome.answer, 13);
}

}  // namespace
