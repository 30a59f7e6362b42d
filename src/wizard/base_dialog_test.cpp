// The dialog base run modally from the common template and driven as a
// user drives it: keys and clicks through SendInput, a worker's change,
// the private messages. Each dialog runs a script of steps from a timer on
// its own modal loop; a step waits for what its input causes.
#include "wizard/base_dialog.h"

#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/safe_assert.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "widgets/checkable.h"
#include "widgets/edit_boxes.h"
#include "dialog_test_util.h"

namespace {

using WTLWidgets::Object;
using dialog_test::Foreground;
using dialog_test::Press;
using dialog_test::Probe;
using dialog_test::ScriptedDialog;
using dialog_test::SendKeys;
using dialog_test::SendMouse;
using dialog_test::kFinished;

// A widget at (x, y) of `width` x 20 that takes the focus with Tab and
// sends `id` when released on.
Object* TabStopWidget(Object* parent, int x, int y, int width, int id)
{
    // The widget belongs to the tree of `parent`. Its position is relative to that tree, so a test
    // that places the dialog at a known screen point can work out where to click.
    auto* widget = new Object(parent);
    widget->SetPosition(x, y);
    widget->SetWidth(width);
    widget->SetHeight(20);
    widget->SetId(id);
    widget->SetClickMode(WTLWidgets::kClickOnRelease);
    widget->SetFocusMode(WTLWidgets::kFocusTabStop);
    widget->Show();
    return widget;
}

// The first step of every script: the dialog in front, so keys reach it.
TEST(BaseDialog, TheTemplateMakesAShownPopupWithTheTabStopFocusedAndTheRootCoveringIt)
{
    ScriptedDialog dialog;
    // The step fills these while the window exists, and they are checked after DoModal, when the
    // dialog's handle is null again. Querying the window at that point would find nothing.
    HWND tabStop = nullptr;
    wchar_t className[64] = {};
    RECT client{};
    HWND focus = nullptr;
    // A step is a name, an action and a condition to wait for. With a null action this one only
    // waits, so the next step looks at a window that is already visible.
    dialog.steps.push_back({"shown", nullptr, [&] { return ::IsWindowVisible(dialog.GetHandle()) != FALSE; }});
    dialog.steps.push_back({"look", [&] {
                                tabStop = ::GetDlgItem(dialog.GetHandle(), VexaInstaller::kTabStopId);
                                ::GetClassNameW(tabStop, className, 64);
                                ::GetClientRect(dialog.GetHandle(), &client);
                                // GetFocus reports the focus of the calling thread only. It works
                                // here because the steps run on the dialog's own modal loop.
                                focus = ::GetFocus();
                            }});
    // DoModal blocks until the dialog ends. It returns kFinished when the script ran through,
    // while an ending caused by the dialog itself gives another value, as the tests of Alt+F4 and
    // WM_CLOSE show.
    EXPECT_EQ(dialog.DoModal(), kFinished) << dialog.failure;
    EXPECT_NE(tabStop, nullptr);
    EXPECT_STREQ(className, VexaInstaller::kTabStopClass);
    EXPECT_EQ(focus, tabStop);
    // A client rectangle starts at (0, 0), so `right` and `bottom` are its width and height. The
    // lower bound keeps the two comparisons below from passing on an empty window, where both
    // sides would be 0.
    EXPECT_GT(client.right, 200);
    EXPECT_EQ(dialog.GetCurrentWidth(), client.right);
    EXPECT_EQ(dialog.GetActualHeight(), client.bottom);
    // The tab stop went with the window.
    EXPECT_EQ(dialog.GetHandle(), nullptr);
    EXPECT_EQ(dialog.GetTabStopWindow(), nullptr);
}

// Enter, as the dialog manager turns it into IDOK: which widget acts
// depends on where the focus is and on the default widgets.
TEST(BaseDialog, EnterActsOnTheFocusedWidgetOrTheFirstVisibleEnabledDefaultWidget)
{
    SKIP_WITHOUT_SCREEN();
    constexpr int kEdit = 20, kCheck = 21, kPlain = 22, kFirstDefault = 30, kSecondDefault = 31;
    struct Case {
        const char* name;
        const char* focus;        // "edit", "check", "plain", "tab stop"
        bool firstDefaultShown;   // the first default widget is visible
        bool secondDefaultOn;     // the second one is enabled
        // The widget commands expected, in order. An empty list means that no widget may act.
        std::vector<int> commands;
    };
    // The two flags decide which default widget is eligible. With the first hidden and the second
    // enabled, Enter in the edit box has to give 31, and with the second disabled as well it gives
    // nothing. The last three rows leave both defaults eligible, to show that the focused widget
    // goes first and that the tab stop does not fall back to a default widget.
    const std::vector<Case> cases = {
        {"edit box: the default widget", "edit", true, true, {kFirstDefault}},
        {"edit box, first default hidden: the next one", "edit", false, true, {kSecondDefault}},
        {"edit box, no default visible and enabled: nothing", "edit", false, false, {}},
        {"check box: toggles itself", "check", true, true, {kCheck}},
        {"widget that handles Enter: itself", "plain", true, true, {kPlain}},
        {"tab stop: only the broadcast", "tab stop", true, true, {}},
    };
    // Every row gets a new dialog, so the commands, broadcasts and check mark of one row cannot
    // leak into the next.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedDialog dialog;
        WTLWidgets::EditBoxWidget* edit = nullptr;
        WTLWidgets::CheckBox* check = nullptr;
        Object* plain = nullptr;
        // The tree is built only once DoModal runs. The pointers above are null until then, which
        // is why the steps capture them by reference and read them when they run.
        dialog.build = [&](ScriptedDialog& d) {
            edit = new WTLWidgets::EditBoxWidget(d.surface, kEdit, 120, 24, L"Segoe UI", 9.0f, false, 1);
            edit->SetPosition(10, 10);
            edit->Show();
            check = new WTLWidgets::CheckBox(d.surface, kCheck, 16, 16);
            check->SetPosition(10, 40);
            plain = TabStopWidget(d.surface, 10, 60, 60, kPlain);
            Object* first = TabStopWidget(d.surface, 10, 90, 60, kFirstDefault);
            first->SetClickMode(WTLWidgets::kClickOnRelease | WTLWidgets::kClickDefaultObject);
            first->SetVisible(row.firstDefaultShown);
            Object* second = TabStopWidget(d.surface, 80, 90, 60, kSecondDefault);
            second->SetClickMode(WTLWidgets::kClickOnRelease | WTLWidgets::kClickDefaultObject);
            second->SetEnabled(row.secondDefaultOn);
        };
        dialog.steps.push_back(Foreground(dialog));
        dialog.steps.push_back({"focus", [&] {
                                    // Copied into a string because `==` on two `const char*` would
                                    // compare addresses, not text.
                                    const std::string focus = row.focus;
                                    // The edit box is focused through its control window and the
                                    // other widgets through their focus window. The last branch
                                    // takes any other name to mean the tab stop.
                                    HWND target = focus == "edit"    ? edit->GetControlWindow()
                                                  : focus == "check" ? check->GetFocusWindow()
                                                  : focus == "plain" ? plain->GetFocusWindow()
                                                                     : dialog.GetTabStopWindow();
                                    // ASSERT leaves only this lambda, not the test: with a null
                                    // target SetFocus is skipped and the script goes on.
                                    // SetFocus(nullptr) would take the keyboard focus away from
                                    // every window.
                                    ASSERT_NE(target, nullptr);
                                    ::SetFocus(target);
                                }});
        dialog.steps.push_back({"enter", [] { Press(VK_RETURN); },
                                [&] {
                                    // The broadcast is searched for instead of the list being
                                    // tested for content, because the edit box's focus
                                    // notifications land in the same list and may come before
                                    // Enter does.
                                    const auto& seen = dialog.surface->broadcasts;
                                    return std::find(seen.begin(), seen.end(), std::make_pair(0, IDOK)) != seen.end();
                                }});
        EXPECT_EQ(dialog.DoModal(), kFinished) << dialog.failure;
        // The whole list is compared, so a second command after the right one fails as well. That
        // would happen if the focused widget and a default widget both acted on one Enter.
        EXPECT_EQ(dialog.WidgetCommands(), row.commands);
        // Enter was offered to the tree once (beside the edit box's own
        // focus notifications).
        EXPECT_EQ(std::count(dialog.surface->broadcasts.begin(), dialog.surface->broadcasts.end(),
                             std::make_pair(0, IDOK)),
                  1);
        // The box must change in the "check" row only. In the other rows it has to keep its
        // unchecked state.
        EXPECT_EQ(check->IsChecked(), std::string(row.focus) == "check");
    }
}

TEST(BaseDialog, TabWalksTheVisibleEnabledTabStopsInCreationOrder)
{
    SKIP_WITHOUT_SCREEN();
    ScriptedDialog dialog;
    Object* widgets[4] = {};
    dialog.build = [&](ScriptedDialog& d) {
        for (int i = 0; i < 4; ++i)
            widgets[i] = TabStopWidget(d.surface, 10, 10 + 30 * i, 60, 40 + i);
        // One widget is hidden and another disabled, each for its own reason to be skipped. That
        // leaves the first and the last, with ids 40 and 43, as stops.
        widgets[1]->Hide();
        widgets[2]->SetEnabled(false);
    };
    std::vector<HWND> walked;
    HWND tabStop = nullptr;
    dialog.steps.push_back(Foreground(dialog));
    // The walk needs a known start. The handle is also kept for the comparison after DoModal, when
    // GetTabStopWindow returns null.
    dialog.steps.push_back({"tab stop", [&] { tabStop = dialog.GetTabStopWindow(); },
                            [&] { return ::GetFocus() == tabStop; }});
    // Four presses for three stops, so the walk is seen to wrap around and start again.
    for (int i = 0; i < 4; ++i) {
        dialog.steps.push_back({"tab", [] { Press(VK_TAB); }, [&walked, &dialog, i] {
                                    HWND focus = ::GetFocus();
                                    // The focus is compared with where it was before this press:
                                    // the tab stop for the first one, the last recorded window for
                                    // the others.
                                    const HWND before = walked.empty() ? dialog.GetTabStopWindow() : walked.back();
                                    // The condition may be asked several times before the key has
                                    // arrived. It records nothing until the focus has moved and
                                    // then holds at once, so each press adds exactly one entry.
                                    if (focus == before)
                                        return false;
                                    walked.push_back(focus);
                                    return true;
                                }});
    }
    EXPECT_EQ(dialog.DoModal(), kFinished) << dialog.failure;
    // From the tab stop: the first widget, the last (the hidden and the
    // disabled ones skipped), the tab stop again, the first again.
    ASSERT_NE(tabStop, nullptr);
    EXPECT_EQ(walked, (std::vector<HWND>{widgets[0]->GetFocusWindow(), widgets[3]->GetFocusWindow(), tabStop,
                                         widgets[0]->GetFocusWindow()}));
}

TEST(BaseDialog, EscapeNeitherEndsNorMinimisesAndAltF4EndsWithZero)
{
    SKIP_WITHOUT_SCREEN();
    ScriptedDialog dialog;
    // Both flags start with the value that fails the test, so a "look" step that never ran cannot
    // pass for a good result.
    bool stillShown = false;
    bool minimised = true;
    dialog.steps.push_back(Foreground(dialog));
    // The dialog manager turns Escape into IDCANCEL. Waiting for that broadcast makes sure the key
    // has been handled before the next step looks at the window.
    dialog.steps.push_back({"escape", [] { Press(VK_ESCAPE); },
                            [&] { return !dialog.surface->broadcasts.empty(); }});
    dialog.steps.push_back({"look", [&] {
                                stillShown = ::IsWindowVisible(dialog.GetHandle()) != FALSE;
                                minimised = ::IsIconic(dialog.GetHandle()) != FALSE;
                            }});
    // Alt+F4 ends the dialog: the step never sees its condition hold.
    dialog.steps.push_back({"alt+f4",
                            [] {
                                // Alt goes down first and comes up last, so F4 arrives as a system
                                // key. Both keys are released, or they would stay down for
                                // whatever reads the keyboard next.
                                SendKeys({{VK_MENU, false}, {VK_F4, false}, {VK_F4, true}, {VK_MENU, true}});
                            },
                            [] { return false; }});
    // The last condition can never hold, so the script cannot finish by itself and the zero has to
    // come from Alt+F4.
    EXPECT_EQ(dialog.DoModal(), 0) << dialog.failure;
    EXPECT_TRUE(dialog.failure.empty());
    // Only Escape reached the tree: Alt+F4 closed the dialog without a broadcast of its own. The
    // size is asserted first because the next line reads element 0.
    ASSERT_EQ(dialog.surface->broadcasts.size(), 1u);
    EXPECT_EQ(dialog.surface->broadcasts[0], std::make_pair(0, IDCANCEL));
    EXPECT_TRUE(stillShown);
    EXPECT_FALSE(minimised);
    EXPECT_TRUE(dialog.WidgetCommands().empty());
}

TEST(BaseDialog, AClickOnEmptyAreaTakesTheFocusToTheTabStopAndPassesCommandZero)
{
    SKIP_WITHOUT_SCREEN();
    ScriptedDialog dialog;
    // The fixed place turns client points into screen points by addition. The widget covers x 10
    // to 70 and y 10 to 30, so (20, 15) hits it and (150, 150) misses it.
    dialog.place = POINT{60, 50};
    Object* widget = nullptr;
    dialog.build = [&](ScriptedDialog& d) { widget = TabStopWidget(d.surface, 10, 10, 60, 7); };
    HWND focusBefore = nullptr;
    bool focusedBefore = false;
    dialog.steps.push_back(Foreground(dialog));
    dialog.steps.push_back({"focus the widget", [&] { ::SetFocus(widget->GetFocusWindow()); },
                            [&] { return widget->IsFocused(); }});
    dialog.steps.push_back({"click on the widget",
                            [&] {
                                // Taken before the click, while the focus is known to be the
                                // widget's. It is what `focusAfter` has to differ from.
                                focusBefore = ::GetFocus();
                                focusedBefore = widget->IsFocused();
                                SendMouse(MOUSEEVENTF_LEFTDOWN, 60 + 20, 50 + 15);
                                SendMouse(MOUSEEVENTF_LEFTUP, 60 + 20, 50 + 15);
                            },
                            [&] { return !dialog.commands.empty(); }});
    // This waits for three commands because the press and the release each add one to the widget's
    // own. Stopping at two could end the script before the release was handled.
    dialog.steps.push_back({"click on empty area",
                            [] {
                                SendMouse(MOUSEEVENTF_LEFTDOWN, 60 + 150, 50 + 150);
                                SendMouse(MOUSEEVENTF_LEFTUP, 60 + 150, 50 + 150);
                            },
                            [&] { return dialog.commands.size() >= 3; }});
    HWND focusAfter = nullptr;
    dialog.steps.push_back({"look", [&] { focusAfter = ::GetFocus(); }});
    EXPECT_EQ(dialog.DoModal(), kFinished) << dialog.failure;
    EXPECT_TRUE(focusedBefore);
    // The widget's own release, then the press and the release nobody took.
    EXPECT_EQ(dialog.commands, (std::vector<std::pair<int, int>>{{7, 0}, {0, 0}, {0, 0}}));
    EXPECT_NE(focusAfter, focusBefore);
    // Checked besides the window handles, because the widget itself must have noticed that it lost
    // the focus.
    EXPECT_FALSE(widget->IsFocused());
    // The focus has to land somewhere. Without this check, losing it altogether would also satisfy
    // the comparison with `focusBefore`.
    EXPECT_NE(focusAfter, nullptr);
}

TEST(BaseDialog, TheWheelReachesTheTreeInWindowCoordinates)
{
    SKIP_WITHOUT_SCREEN();
    ScriptedDialog dialog;
    // Neither coordinate is 0, so a dialog that passed screen coordinates on would be caught.
    dialog.place = POINT{100, 80};
    dialog.steps.push_back(Foreground(dialog));
    // Unlike the button and move messages, WM_MOUSEWHEEL carries screen coordinates, so the dialog
    // has to convert them. The wheel turns at (150, 120) on the screen, which is (50, 40) in a
    // window placed at (100, 80).
    dialog.steps.push_back({"wheel", [] { SendMouse(MOUSEEVENTF_WHEEL, 100 + 50, 80 + 40, WHEEL_DELTA); },
                            [&] { return !dialog.surface->wheels.empty(); }});
    EXPECT_EQ(dialog.DoModal(), kFinished) << dialog.failure;
    ASSERT_EQ(dialog.surface->wheels.size(), 1u);
    EXPECT_EQ(dialog.surface->wheels[0].x, 50);
    EXPECT_EQ(dialog.surface->wheels[0].y, 40);
}

// What the window shows at a point of its client area, 0xRRGGBB.
uint32_t ShownAt(HWND window, int x, int y)
{
    // An area of x + 1 by y + 1 is the smallest that contains the point: for (30, 30) it is 31 x
    // 31. The mask drops the alpha byte, so callers compare plain colours.
    return dialog_test::Shown(window, x + 1, y + 1).At(x, y) & 0x00FFFFFFu;
}

// A hidden 40 x 30 box of `colour` at (20, 20).
Object* BoxAtTwenty(Object* parent, Gdiplus::ARGB colour)
{
    // The box covers x 20 to 59 and y 20 to 49, so the point (30, 30) that the tests sample lies
    // inside it. It stays hidden until someone shows it.
    auto* box = new Object(parent);
    box->SetPosition(20, 20);
    box->SetWidth(40);
    box->SetHeight(30);
    box->SetBackgroundColor(colour);
    return box;
}

TEST(BaseDialog, AWorkersChangeShowsOnlyAfterTheRelayoutMessageAndTextsReloadOnRequest)
{
    ScriptedDialog dialog;
    Object* box = nullptr;
    dialog.build = [&](ScriptedDialog& d) { box = BoxAtTwenty(d.surface, 0xFF0000FF); };
    // Starts as true, so the expectation of false holds only if the step really read the flag.
    bool visibleRightAfter = true;
    uint32_t shownBefore = 0;
    uint32_t shownAfter = 0;
    // White where the box will be means that the window has painted and the box is still hidden.
    dialog.steps.push_back({"painted", nullptr, [&] { return ShownAt(dialog.GetHandle(), 30, 30) == 0xFFFFFFu; }});
    dialog.steps.push_back({"worker shows the box",
                            [&] {
                                // The worker is joined inside the step, so its call is complete
                                // while the dialog's loop has had no chance to run. This also
                                // requires the worker to post: a message sent to this window would
                                // wait for this thread, which is itself waiting in join.
                                std::thread worker([box] { box->SetVisible(true); });
                                worker.join();
                                // The request is recorded; the tree and the
                                // window are as they were.
                                visibleRightAfter = box->IsVisibleFlag();
                                // Read before the step returns to the loop. Any later, the
                                // relayout message might already have been handled.
                                shownBefore = ShownAt(dialog.GetHandle(), 30, 30);
                            },
                            [&] { return box->IsVisibleFlag(); }});
    dialog.steps.push_back({"look", [&] { shownAfter = ShownAt(dialog.GetHandle(), 30, 30); }});
    dialog.steps.push_back({"reload texts",
                            [&] {
                                // The request comes from another thread, and posting lets it
                                // return at once. The reload then happens on the dialog's thread,
                                // when its loop takes up the message.
                                std::thread worker([&dialog] {
                                    ::PostMessageW(dialog.GetHandle(), VexaInstaller::kReloadTextsMessage, 0, 0);
                                });
                                worker.join();
                            },
                            [&] { return dialog.surface->reloads > 0; }});
    EXPECT_EQ(dialog.DoModal(), kFinished) << dialog.failure;
    EXPECT_FALSE(visibleRightAfter);
    EXPECT_EQ(shownBefore, 0xFFFFFFu);
    EXPECT_EQ(shownAfter, 0x0000FFu);
    EXPECT_EQ(dialog.surface->reloads, 1);
}

// Every change asks for a repaint; the changes of one turn of the loop (a
// page built, a worker's progress) must cost one repaint of the window, not
// one each.
TEST(BaseDialog, ManyChangesInOneTurnOfTheLoopRepaintTheWindowOnce)
{
    ScriptedDialog dialog;
    Object* box = nullptr;
    dialog.build = [&](ScriptedDialog& d) {
        box = BoxAtTwenty(d.surface, 0xFFFF0000);
        box->Show();
    };
    int paintsBefore = 0;
    int paintsAfter = 0;
    int ticks = 0;
    // Waiting for red makes sure that the first paint is over and is not counted among those of
    // the changes.
    dialog.steps.push_back({"painted", nullptr, [&] { return ShownAt(dialog.GetHandle(), 30, 30) == 0xFF0000u; }});
    dialog.steps.push_back({"twenty changes, the last one blue",
                            [&] {
                                // The count is taken in the same turn as the changes, so no paint
                                // can slip in between.
                                paintsBefore = dialog.surface->paints;
                                for (int i = 0; i < 20; ++i) {
                                    // Each round sets a different colour: i = 0 gives 0xFF00FF00,
                                    // i = 18 gives 0xFF00FF12 and i = 19 gives blue. Blue on the
                                    // screen therefore proves that the repaint came after the last
                                    // change.
                                    box->SetBackgroundColor(i == 19 ? 0xFF0000FF : 0xFF00FF00 + i);
                                    box->Invalidate();
                                    // The worker asks for a state the box already has. What
                                    // matters is that requests from another thread are mixed with
                                    // those made here and still share the one repaint.
                                    std::thread worker([box] { box->SetVisible(true); });
                                    worker.join();
                                }
                            },
                            [&] { return ShownAt(dialog.GetHandle(), 30, 30) == 0x0000FFu; }});
    // Whatever was posted has arrived by the fifth tick.
    dialog.steps.push_back({"settled", nullptr, [&] { return ++ticks >= 5; }});
    dialog.steps.push_back({"look", [&] { paintsAfter = dialog.surface->paints; }});
    EXPECT_EQ(dialog.DoModal(), kFinished) << dialog.failure;
    EXPECT_EQ(paintsAfter - paintsBefore, 1);
}

TEST(BaseDialog, CloseEndsWithZeroAndOtherMapIdsAreReportedAndLeftAlone)
{
    // The callback captures nothing and reaches the local vector through this pointer, since a
    // static needs no capture.
    static std::vector<std::string>* sink = nullptr;
    std::vector<std::string> reports;
    sink = &reports;
    ::SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", "event");
    // The reset follows each change of the variable, here and at the end of the test, so that
    // settings taken before the change do not stay in force.
    Common::Detail::ResetSafeAssertSettings();
    Common::SetSafeAssertEventCallback([](int, int, int, const char* text) { sink->push_back(text); });
    ScriptedDialog dialog;
    bool otherMapHandled = true;
    // The last argument, 1, selects an alternate message map, while the window's own messages come
    // with map 0. The step calls the method directly, as no ordinary message would bring another
    // id.
    dialog.steps.push_back({"other map", [&] {
                                LRESULT result = 0;
                                otherMapHandled = dialog.ProcessWindowMessage(dialog.GetHandle(), WM_ERASEBKGND, 0, 0,
                                                                              result, 1);
                            }});
    // SendMessage returns only after WM_CLOSE has been handled. The condition never holds, so the
    // zero from DoModal has to come from the close.
    dialog.steps.push_back({"close", [&] { ::SendMessageW(dialog.GetHandle(), WM_CLOSE, 0, 0); }, [] { return false; }});
    EXPECT_EQ(dialog.DoModal(), 0) << dialog.failure;
    EXPECT_TRUE(dialog.failure.empty());
    // The callback has to go before `reports` does, or a later assertion would write through a
    // dangling pointer into a vector that no longer exists.
    Common::SetSafeAssertEventCallback(nullptr);
    ::SetEnvironmentVariableA("VARONEL_SAFE_ASSERT", nullptr);
    Common::Detail::ResetSafeAssertSettings();
    EXPECT_FALSE(otherMapHandled);
    ASSERT_EQ(reports.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the text names a file and is left open.
    EXPECT_EQ(reports[0].rfind("Assertion failed: 0, file ", 0), 0u) << reports[0];
}

// Takes the capture when pressed and lets it go when released; notes what
// reaches it.
class CaptureProbe : public Object {
public:
    using Object::Object;
    int OnLButtonDown(int x, int y, int) override
    {
        // Returning 0 leaves a press outside the widget to others, while returning the id claims
        // it. Claiming the press is what keeps the dialog from passing command 0.
        if (!HitTest(x, y))
            return 0;
        CaptureMouse(this);
        return GetId();
    }
    int OnLButtonUp(int x, int y) override
    {
        // There is no hit test here, unlike for the press: the holder of the capture must also get
        // a release that happens outside its bounds.
        ups.push_back(POINT{x, y});
        ReleaseMouse(this);
        return GetId();
    }
    void OnMouseMove(int x, int y, UINT) override { moves.push_back(POINT{x, y}); }
    void OnMouseCaptured() override { ++captured; }
    void OnMouseCaptureLost() override { ++lost; }
    std::vector<POINT> moves;
    std::vector<POINT> ups;
    int captured = 0;
    int lost = 0;
};

TEST(BaseDialog, TheCaptureHolderGetsMovesAndTheReleaseOutsideItAndHearsTheEndOnce)
{
    ScriptedDialog dialog;
    CaptureProbe* probe = nullptr;
    dialog.build = [&](ScriptedDialog& d) {
        // The probe covers x 10 to 50 and y 10 to 30. The press at (20, 15) is inside, while the
        // move to (150, 120) and the release at (160, 130) are outside and reach it only through
        // the capture.
        probe = new CaptureProbe(d.surface);
        probe->SetPosition(10, 10);
        probe->SetWidth(40);
        probe->SetHeight(20);
        probe->SetId(9);
        probe->Show();
    };
    HWND captureWhileHeld = nullptr;
    // A value that is not null, so the later check for null passes only if the step overwrote it.
    HWND captureAfter = reinterpret_cast<HWND>(1);
    // The messages are sent straight to the window, so each is handled before the next line and
    // the real mouse and the foreground window play no part.
    dialog.steps.push_back({"press, move and release", [&] {
                                HWND window = dialog.GetHandle();
                                ::SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 15));
                                captureWhileHeld = ::GetCapture();
                                ::SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(150, 120));
                                ::SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(160, 130));
                                captureAfter = ::GetCapture();
                            }});
    EXPECT_EQ(dialog.DoModal(), kFinished) << dialog.failure;
    EXPECT_NE(captureWhileHeld, nullptr);
    EXPECT_EQ(captureAfter, nullptr);
    ASSERT_EQ(probe->moves.size(), 1u);
    EXPECT_EQ(probe->moves[0].x, 150);
    ASSERT_EQ(probe->ups.size(), 1u);
    EXPECT_EQ(probe->ups[0].x, 160);
    // One capture and one loss. Letting go of the mouse can be noticed both by the widget tree and
    // through the window's own capture change, but the widget must hear of it once.
    EXPECT_EQ(probe->captured, 1);
    EXPECT_EQ(probe->lost, 1);
    // The press and the release were the widget's: no command 0.
    EXPECT_EQ(dialog.commands, (std::vector<std::pair<int, int>>{}));
}

TEST(BaseDialog, ALinkThatCannotBeOpenedIsLoggedAndGoesNoFurther)
{
    testsupport::ScopedMachine machine;
    std::string log;
    bool handled = false;
    {
        // The capture lives in an inner block, and the text is copied out before the block ends,
        // so the checks below need neither the capture nor the dialog.
        testsupport::LogCapture capture(machine);
        ScriptedDialog dialog;
        // The dialog is the direct parent, and DoModal is never called: passing a link upwards
        // needs no window.
        auto* text = new Object(&dialog);
        // A link climbs from the widget to the dialog, which hands it to the
        // shell as the desktop user; this one is refused before anything
        // starts.
        text->DispatchLinkClicked(L"javascript:alert(1)");
        // The second link goes to the dialog directly to get at the return value. A refused link
        // still counts as handled, so it climbs no further.
        handled = dialog.HandleLinkClicked(L"file:relative\\path");
        log = capture.Text();
    }
    EXPECT_TRUE(handled);
    // Once for each link.
    const std::string text = "Failed to open the application.";
    // The second search starts behind the first match, so it succeeds only if the message was
    // logged at least twice, which accounts for both links.
    const size_t first = log.find(text);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(text, first + text.size()), std::string::npos) << log;
}

}  // namespace
