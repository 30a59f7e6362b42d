// The tree driven through a host window as a dialog drives it: clicks in
// each click mode, the capture, hover, the keyboard focus with Tab, Enter
// and Space, and visibility requested from a worker thread.
#include "widgets/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/widget_host.h"
#include "input_test_util.h"
#include "widgets_test_util.h"

namespace {

using testsupport::WidgetHost;
using WTLWidgets::Object;
using widgets_test::Surface;
using widgets_test::WidgetCommands;

// Builds a plain Object under `parent`, shows it and hands it back. The tests leave it to the
// tree, except where a deletion is what they check.
Object* Button(Object* parent, int x, int y, int width, int height, int id, uint32_t clickMode)
{
    auto* button = new Object(parent);
    button->SetPosition(x, y);
    button->SetWidth(width);
    button->SetHeight(height);
    button->SetId(id);
    button->SetClickMode(clickMode);
    button->Show();
    return button;
}

// The message goes straight to the host's procedure, with x and y in its client area, so the
// position of the real cursor plays no part. The pump afterwards handles what the press has
// posted, so a test can look at the outcome at once.
void Press(WidgetHost& host, int x, int y)
{
    ::SendMessageW(host.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    host.Pump();
}

// Reaches the host wherever the point lies, even outside the pressed widget. The key state is 0
// because the button is already up when Windows reports a release.
void Release(WidgetHost& host, int x, int y)
{
    ::SendMessageW(host.Window(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    host.Pump();
}

// Posts the key instead of sending it: the dialog manager acts on Tab and Enter in the message
// loop, which a sent message would bypass. Both halves go to the window focused at the start, so
// after a Tab the key-up still arrives at the window the focus has left.
void Key(WidgetHost& host, WPARAM key)
{
    HWND focus = ::GetFocus();
    // A fatal assertion in a helper ends the helper alone; the test that called it runs on.
    ASSERT_NE(focus, nullptr);
    ::PostMessageW(focus, WM_KEYDOWN, key, 0);
    ::PostMessageW(focus, WM_KEYUP, key, 0);
    host.Pump();
}

// Records what the capture does to it.
class CaptureProbe : public Object {
public:
    using Object::Object;
    void OnMouseCaptured() override { ++captured; }
    void OnMouseCaptureLost() override { ++lost; }
    // Counts instead of flags, so that a second notice of the same event would show.
    int captured = 0;
    int lost = 0;
};

// A shown release-mode widget at (10, 10), 50 x 20, with command 3.
CaptureProbe* Probe(WidgetHost& host)
{
    auto* probe = new CaptureProbe(Surface(host));
    probe->SetPosition(10, 10);
    probe->SetWidth(50);
    probe->SetHeight(20);
    probe->SetId(3);
    probe->SetClickMode(WTLWidgets::kClickOnRelease);
    probe->Show();
    return probe;
}

// Runs a table of clicks, each row on a host of its own so that no command or capture carries
// over. WidgetCommands returns the whole list so far: in OnPress {5, 0} is expected after the
// press and the same single entry after the release, which shows that the release adds no second
// command.
TEST(WidgetInput, ClickModesSendTheirCommandAtPressOrRelease)
{
    using Command = std::vector<std::pair<int, int>>;
    // One click: where it goes down and up, and the full command list expected after either half.
    // A pair starts with the widget's id; with id 0 the rows expect no command at all.
    struct Case {
        const char* name;
        uint32_t mode;
        int id;
        POINT down;
        POINT up;
        Command afterDown;
        Command afterUp;
        // Moves the text to the right inside the widget, which starts at x = 10. With 60 the text
        // begins at 70, so a click at 13 lands in the padding and misses, while one at 75 is 5
        // pixels into the text and hits. The default of 0 lets the other rows leave it out.
        int paddingLeft = 0;
    };
    const Case cases[] = {
        {"OnPress", WTLWidgets::kClickOnPress, 5, {20, 20}, {20, 20}, {{5, 0}}, {{5, 0}}},
        {"OnRelease", WTLWidgets::kClickOnRelease, 5, {20, 20}, {20, 20}, {}, {{5, 0}}},
        // The pressed widget holds the capture: released anywhere, it sends.
        {"OnReleaseOutside", WTLWidgets::kClickOnRelease, 5, {20, 20}, {180, 90}, {}, {{5, 0}}},
        {"OnTextRelease", WTLWidgets::kClickOnTextRelease, 5, {13, 20}, {13, 20}, {}, {{5, 0}}},
        // Beside its short text the widget is not hit: the click falls through.
        {"BesideTheText", WTLWidgets::kClickOnTextRelease, 5, {100, 20}, {100, 20}, {}, {}},
        {"InItsPadding", WTLWidgets::kClickOnTextRelease, 5, {13, 20}, {13, 20}, {}, {}, 60},
        {"PastItsPadding", WTLWidgets::kClickOnTextRelease, 5, {75, 20}, {75, 20}, {}, {{5, 0}}, 60},
        {"DefaultMarkKeepsTheMode", WTLWidgets::kClickOnRelease | WTLWidgets::kClickDefaultObject, 5, {20, 20},
         {20, 20}, {}, {{5, 0}}},
        {"IdZeroOnPress", WTLWidgets::kClickOnPress, 0, {20, 20}, {20, 20}, {}, {}},
        {"IdZeroOnRelease", WTLWidgets::kClickOnRelease, 0, {20, 20}, {20, 20}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WidgetHost host(200, 100);
        Object* surface = Surface(host);
        // Tall enough for a line of its text: a typographic format drops a
        // line that does not fit whole.
        Object* button = Button(surface, 10, 10, 150, 30, c.id, c.mode);
        button->SetText(L"OK");
        button->SetPadding(c.paddingLeft, 0, 0, 0);
        host.Pump();
        Press(host, c.down.x, c.down.y);
        EXPECT_EQ(WidgetCommands(host), c.afterDown);
        Release(host, c.up.x, c.up.y);
        EXPECT_EQ(WidgetCommands(host), c.afterUp);
        // Holds for the rows whose click hits nothing as well: whatever the press did, the release
        // leaves neither a pressed widget nor a capture, in the tree or in the system.
        EXPECT_FALSE(button->IsPressed());
        EXPECT_EQ(host.GetCapturedObject(), nullptr);
        EXPECT_EQ(::GetCapture(), nullptr);
    }
}

// The capture exists twice, as the tree's holder and as the system's capture on the host window,
// and both must be set by the press. An ordinary release also tells the holder that the capture is
// gone, so OnMouseCaptureLost is no sign of an interrupted click.
TEST(WidgetInput, APressInAReleaseModeCapturesUntilTheRelease)
{
    WidgetHost host(200, 100);
    CaptureProbe* probe = Probe(host);
    Press(host, 20, 20);
    EXPECT_TRUE(probe->IsPressed());
    EXPECT_EQ(host.GetCapturedObject(), probe);
    EXPECT_EQ(::GetCapture(), host.Window());
    EXPECT_EQ(probe->captured, 1);
    Release(host, 20, 20);
    EXPECT_EQ(probe->lost, 1);
}

TEST(WidgetInput, LosingTheSystemCaptureTellsTheHolderOnce)
{
    WidgetHost host(200, 100);
    CaptureProbe* probe = Probe(host);
    Press(host, 20, 20);
    ::ReleaseCapture();
    // ReleaseCapture is called behind the tree's back with no button-up; the host learns of it
    // from the message Windows sends to the window that loses the capture. Exactly one notice is
    // expected, also after the pump.
    host.Pump();
    EXPECT_EQ(probe->lost, 1);
    EXPECT_EQ(host.GetCapturedObject(), nullptr);
}

// A widget that goes while it holds the capture, or whose ancestor goes,
// leaves no holder behind.
TEST(WidgetInput, DeletingTheCaptureHolderOrItsAncestorReleasesTheCapture)
{
    // The first pass deletes the button itself, the second its parent, which takes the button
    // along.
    for (const bool deleteAncestor : {false, true}) {
        SCOPED_TRACE(deleteAncestor ? "ancestor" : "holder");
        WidgetHost host(200, 100);
        Object* panel = Surface(host);
        Object* button = Button(panel, 10, 10, 50, 20, 9, WTLWidgets::kClickOnRelease);
        Press(host, 20, 20);
        ASSERT_EQ(host.GetCapturedObject(), button);
        if (deleteAncestor)
            delete panel;
        else
            delete button;
        // Checked without a pump in between: the capture has to be given up during the deletion,
        // not by a message handled later.
        EXPECT_EQ(host.GetCapturedObject(), nullptr);
        EXPECT_EQ(::GetCapture(), nullptr);
        // The release that belongs to the press still comes in. It must find no holder and send no
        // command for widget 9.
        Release(host, 20, 20);
        EXPECT_TRUE(WidgetCommands(host).empty());
    }
}

// The two widgets touch: the first covers x from 0 to 49, the second from 50 to 99. Moving from 10
// to 60 has to clear the hover of the one as well as set that of the other, within the handling of
// the move itself, since nothing is pumped.
TEST(WidgetInput, TheMouseHoversOneWidgetAtATime)
{
    WidgetHost host(200, 100);
    Object* surface = Surface(host);
    Object* a = Button(surface, 0, 0, 50, 50, 1, 0);
    Object* b = Button(surface, 50, 0, 50, 50, 2, 0);
    ::SendMessageW(host.Window(), WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
    EXPECT_TRUE(a->IsHovered());
    EXPECT_FALSE(b->IsHovered());
    ::SendMessageW(host.Window(), WM_MOUSEMOVE, 0, MAKELPARAM(60, 10));
    EXPECT_FALSE(a->IsHovered());
    EXPECT_TRUE(b->IsHovered());
}

TEST(WidgetInput, ADisabledAncestorSwallowsClicks)
{
    WidgetHost host(200, 100);
    Object* panel = Surface(host);
    Button(panel, 10, 10, 50, 20, 4, WTLWidgets::kClickOnPress);
    // The button stays enabled itself; its parent alone is disabled. In press mode it would
    // otherwise have sent command 4 at once.
    panel->SetEnabled(false);
    Press(host, 20, 20);
    Release(host, 20, 20);
    EXPECT_TRUE(WidgetCommands(host).empty());
}

// Five widgets stand in one row, 40 wide and 20 high, so x = 50 hits helperOnly, x = 90 hits c,
// and a click at y = 80 is below them all. Two are proper tab stops; the others are ruled out by
// their focus mode, by being hidden or by being disabled.
TEST(WidgetInput, TabEnterAndSpaceReachTheFocusableWidgets)
{
    WidgetHost host(200, 100);
    Object* surface = Surface(host);
    Object* a = Button(surface, 0, 0, 40, 20, 11, WTLWidgets::kClickOnRelease);
    Object* helperOnly = Button(surface, 40, 0, 40, 20, 12, WTLWidgets::kClickOnRelease);
    Object* c = Button(surface, 80, 0, 40, 20, 13, WTLWidgets::kClickOnRelease);
    Object* hidden = Button(surface, 120, 0, 40, 20, 14, WTLWidgets::kClickOnRelease);
    Object* disabled = Button(surface, 160, 0, 40, 20, 15, WTLWidgets::kClickOnRelease);
    a->SetFocusMode(WTLWidgets::kFocusTabStop);
    helperOnly->SetFocusMode(WTLWidgets::kFocusWindowOnly);
    c->SetFocusMode(WTLWidgets::kFocusTabStop);
    hidden->SetFocusMode(WTLWidgets::kFocusTabStop);
    disabled->SetFocusMode(WTLWidgets::kFocusTabStop);
    hidden->Hide();
    disabled->SetEnabled(false);
    host.Pump();
    ASSERT_NE(a->GetFocusWindow(), nullptr);
    ASSERT_NE(helperOnly->GetFocusWindow(), nullptr);
    // This widget has a window that could hold the focus, but without WS_TABSTOP the dialog
    // manager passes it by.
    EXPECT_EQ(::GetWindowLongW(helperOnly->GetFocusWindow(), GWL_STYLE) & WS_TABSTOP, 0);
    EXPECT_TRUE(a->CanTakeFocus());
    EXPECT_FALSE(helperOnly->CanTakeFocus());
    EXPECT_FALSE(hidden->CanTakeFocus());
    EXPECT_FALSE(disabled->CanTakeFocus());
    EXPECT_EQ(::GetFocus(), host.TabStopWindow());

    // Tab visits the shown, enabled tab stops in creation order and wraps.
    Key(host, VK_TAB);
    EXPECT_EQ(::GetFocus(), a->GetFocusWindow());
    EXPECT_TRUE(a->IsFocused());
    Key(host, VK_TAB);
    EXPECT_EQ(::GetFocus(), c->GetFocusWindow());
    EXPECT_FALSE(a->IsFocused());
    EXPECT_TRUE(c->IsFocused());
    Key(host, VK_TAB);
    // From c the next Tab skips the hidden and the disabled widget and arrives at the dialog's own
    // tab stop, which is part of the same round.
    EXPECT_EQ(::GetFocus(), host.TabStopWindow());
    Key(host, VK_TAB);
    EXPECT_EQ(::GetFocus(), a->GetFocusWindow());

    // Enter (the dialog manager's IDOK) and Space run the focused widget.
    Key(host, VK_RETURN);
    EXPECT_EQ(WidgetCommands(host), (std::vector<std::pair<int, int>>{{11, 0}}));
    Key(host, VK_SPACE);
    // The list grows: the first {11, 0} came from Enter, the second from Space.
    EXPECT_EQ(WidgetCommands(host), (std::vector<std::pair<int, int>>{{11, 0}, {11, 0}}));

    // A click focuses a tab stop, never a widget whose window is no tab stop.
    Press(host, 50, 10);
    Release(host, 50, 10);
    EXPECT_EQ(::GetFocus(), a->GetFocusWindow());
    EXPECT_FALSE(helperOnly->IsFocused());
    Press(host, 90, 10);
    Release(host, 90, 10);
    EXPECT_EQ(::GetFocus(), c->GetFocusWindow());
    // A click on no widget gives the focus back to the dialog's tab stop.
    Press(host, 100, 80);
    Release(host, 100, 80);
    EXPECT_EQ(::GetFocus(), host.TabStopWindow());
    EXPECT_FALSE(c->IsFocused());
}

using widgets_test::HaveScreen;
using widgets_test::PumpUntil;
using widgets_test::SendKey;
using widgets_test::SendMouse;

TEST(WidgetInput, RealClicksAndKeysReachTheTree)
{
    if (!HaveScreen())
        GTEST_SKIP() << "input needs a display: Wine runs here without one (no DISPLAY)";
    constexpr int kLeft = 40;
    constexpr int kTop = 40;
    // SendMouse takes screen coordinates, so the host is put at a known place. The press at kLeft
    // + 30, kTop + 25 is (30, 25) in the host, inside the button's 10 to 69 by 10 to 39; (150, 80)
    // is outside it.
    WidgetHost host(200, 100, kLeft, kTop);
    Object* surface = Surface(host);
    Object* button = Button(surface, 10, 10, 60, 30, 21, WTLWidgets::kClickOnRelease);
    button->SetFocusMode(WTLWidgets::kFocusTabStop);
    host.Pump();

    SendMouse(0, kLeft + 30, kTop + 25);
    SendMouse(MOUSEEVENTF_LEFTDOWN, kLeft + 30, kTop + 25);
    // Input from SendInput arrives some time later, so the test waits for its effect before it
    // goes on. Sending the release earlier would leave no moment at which the pressed state can be
    // seen.
    ASSERT_TRUE(PumpUntil(host, [&] { return button->IsPressed(); }));
    EXPECT_TRUE(button->IsHovered());
    EXPECT_TRUE(WidgetCommands(host).empty());
    // Released outside: the capture brings the release back to the tree.
    SendMouse(MOUSEEVENTF_LEFTUP, kLeft + 150, kTop + 80);
    ASSERT_TRUE(PumpUntil(host, [&] { return !WidgetCommands(host).empty(); }));
    EXPECT_EQ(WidgetCommands(host), (std::vector<std::pair<int, int>>{{21, 0}}));
    EXPECT_EQ(::GetFocus(), button->GetFocusWindow());

    // Back to the dialog's own tab stop with a click on no widget, then Tab
    // and Space from the keyboard.
    SendMouse(MOUSEEVENTF_LEFTDOWN, kLeft + 150, kTop + 80);
    SendMouse(MOUSEEVENTF_LEFTUP, kLeft + 150, kTop + 80);
    ASSERT_TRUE(PumpUntil(host, [&] { return ::GetFocus() == host.TabStopWindow(); }));
    SendKey(VK_TAB);
    // The focus must have arrived before Space is sent, since a key goes to the window that has
    // the focus when it is delivered.
    ASSERT_TRUE(PumpUntil(host, [&] { return button->IsFocused(); }));
    SendKey(VK_SPACE);
    // One command from the click and one from Space; the click on no widget has added none.
    ASSERT_TRUE(PumpUntil(host, [&] { return WidgetCommands(host).size() == 2; }));
}

// Visibility asked for from another thread waits for the owner thread, and
// the latest request wins.
TEST(WidgetInput, WorkerVisibilityIsAppliedByTheHostAndTheLastRequestWins)
{
    // The state the owner thread sets first and the worker's requests in order; the last of them
    // is the expected outcome.
    struct Case {
        const char* name;
        bool startVisible;
        std::vector<bool> requests;
    };
    const Case cases[] = {
        {"ShowThenHide", false, {true, false}},
        {"HideThenShow", true, {false, true}},
        {"Show", false, {true}},
        {"Hide", true, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WidgetHost host(200, 100);
        auto* panel = new Object(&host);
        panel->Show();
        auto* widget = new Object(panel);
        widget->SetVisible(c.startVisible);
        host.Pump();
        // Taken after the pump, so that the first paints are not counted. ShowThenHide ends as
        // hidden as it began, and a repaint is expected even there.
        const int paints = host.paints;
        std::thread worker([&] {
            for (const bool show : c.requests)
                widget->SetVisible(show);
        });
        // The join makes sure that the requests are in, and as nothing is pumped until the checks
        // below are done, they must still be waiting.
        worker.join();
        EXPECT_EQ(widget->IsVisibleFlag(), c.startVisible);
        // The pending mark is set on the way up as well, on the parent and the host, not just on
        // the widget asked to change.
        EXPECT_NE(host.GetFlags() & WTLWidgets::kFlagDeferredPending, 0u);
        EXPECT_NE(panel->GetFlags() & WTLWidgets::kFlagDeferredPending, 0u);
        const uint32_t request = c.requests.back() ? WTLWidgets::kFlagDeferredShow : WTLWidgets::kFlagDeferredHide;
        // The comparison covers the pending, show and hide bits together. After ShowThenHide it
        // must give pending and hide without show: a later request replaces the earlier one.
        EXPECT_EQ(widget->GetFlags() & 0xE0u, WTLWidgets::kFlagDeferredPending | request);
        host.Pump();
        EXPECT_EQ(widget->IsVisibleFlag(), c.requests.back());
        EXPECT_EQ(widget->GetFlags() & 0xE0u, 0u);
        EXPECT_EQ(host.GetFlags() & 0xE0u, 0u);
        EXPECT_GT(host.paints, paints);
    }
}

// Counts the root's requests to apply deferred updates, which a host would
// post as its message 1025.
class DeferringRoot : public Object {
public:
    DeferringRoot() : Object(nullptr) {}
    void PostDeferredUpdate() override { ++posts; }
    // Atomic because PostDeferredUpdate runs on the worker thread that made the request.
    std::atomic<int> posts{0};
};

// The owner thread's own flag changes and a worker's requests do not
// overwrite each other's bits. Without a window: many requests, no posts.
TEST(WidgetObject, WorkerRequestsAndOwnerFlagChangesDoNotLoseBits)
{
    // This root has no window and merely counts, so requests stay pending until the test applies
    // them itself.
    DeferringRoot root;
    root.Show();
    auto* widget = new Object(&root);
    constexpr int kRounds = 20000;
    std::thread worker([&] {
        for (int i = 0; i < kRounds; ++i)
            widget->SetVisible(i % 2 == 0);
        // The loop ends with i = 19999, an odd number and so a request to hide. This one makes
        // show the last request.
        widget->SetVisible(true);
    });
    for (int i = 0; i < kRounds; ++i) {
        widget->SetHovered(i % 2 == 0);
        widget->SetPressed(i % 3 == 0);
    }
    // Both flags end at known values that differ, while the worker may still be writing to the
    // same flags. A stale write by either thread would show as a wrong bit after the join.
    widget->SetHovered(true);
    widget->SetPressed(false);
    worker.join();
    // Requests are not merged: 20000 from the loop and the final one make 20001.
    EXPECT_EQ(root.posts.load(), kRounds + 1);
    EXPECT_TRUE(widget->IsHovered());
    EXPECT_FALSE(widget->IsPressed());
    EXPECT_TRUE(widget->IsEnabled());
    EXPECT_EQ(widget->GetFlags() & 0xE0u, WTLWidgets::kFlagDeferredPending | WTLWidgets::kFlagDeferredShow);
    root.ApplyDeferredUpdates();
    EXPECT_TRUE(widget->IsVisibleFlag());
    EXPECT_EQ(root.GetFlags() & 0xE0u, 0u);
}

TEST(WidgetInput, OnlyTheUiThreadIsTheUiThread)
{
    WidgetHost host(10, 10);
    EXPECT_TRUE(WTLWidgets::IsUiThread());
    EXPECT_TRUE(host.IsOnOwnerThread());
    // Both start as true, the wrong answer, so the test cannot pass unless the worker has really
    // written them. The join comes before they are read.
    bool workerIsUi = true;
    bool workerIsOwner = true;
    std::thread worker([&] {
        workerIsUi = WTLWidgets::IsUiThread();
        workerIsOwner = host.IsOnOwnerThread();
    });
    worker.join();
    EXPECT_FALSE(workerIsUi);
    EXPECT_FALSE(workerIsOwner);
}

}  // namespace
