// Hosted controls in a real dialog window: made when first shown, placed
// at the widget's rectangle, moved by the scroll shift, clipped to their
// clip object, shown and hidden with the tree, focused, destroyed.
#include "widgets/control_widget.h"

#include <gtest/gtest.h>

#include <memory>

#include "testsupport/widget_host.h"
#include "widgets/packer.h"
#include "widgets_test_util.h"

namespace {

using widgets_test::PlaceInHost;
using widgets_test::Surface;
using testsupport::WidgetHost;
using WTLWidgets::ControlHolder;
using WTLWidgets::ControlWidget;
using WTLWidgets::Object;

constexpr wchar_t kProbeClass[] = L"HostedProbeControl";

// A hosted window of a class of our own; counts how often it is made.
class ProbeControl : public ControlWidget {
public:
    // Passes everything on; the window itself waits for CreateControl.
    ProbeControl(Object* parent, int id, int width, int height) : ControlWidget(parent, id, width, height) {}

    std::unique_ptr<ControlHolder> CreateControl(HWND parentWindow) override
    {
        // A window class name can be registered only once per module, so the static keeps the
        // first result for all probes in the process.
        static const bool registered = [] {
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof(windowClass);
            windowClass.lpfnWndProc = &::DefWindowProcW;
            windowClass.hInstance = ::GetModuleHandleW(nullptr);
            windowClass.lpszClassName = kProbeClass;
            return ::RegisterClassExW(&windowClass) != 0;
        }();
        if (!registered)
            return nullptr;
        // Counted before the window is made, so a failed attempt would show up in the count as
        // well.
        ++created;
        // For a WS_CHILD window the menu argument carries the child's id, which GetDlgCtrlID later
        // returns. WS_VISIBLE does no harm under a hidden ancestor, as SyncControlVisibility hides
        // the window right after creation.
        HWND window = ::CreateWindowExW(0, kProbeClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, GetX(), GetY(),
                                        GetCurrentWidth(), GetActualHeight(), parentWindow,
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(GetControlId())),
                                        ::GetModuleHandleW(nullptr), nullptr);
        // A null result leaves the widget without a control, so EnsureControl reports false
        // instead of holding an empty holder.
        return window != nullptr ? std::make_unique<ControlHolder>(window) : nullptr;
    }

    int created = 0;
};

// Uses EXPECT rather than ASSERT so that one failure reports all the sides that are off. Failures
// point into this helper, and the callers' SCOPED_TRACE tells which case it was.
void ExpectRect(const RECT& actual, int left, int top, int right, int bottom)
{
    EXPECT_EQ(actual.left, left);
    EXPECT_EQ(actual.top, top);
    EXPECT_EQ(actual.right, right);
    EXPECT_EQ(actual.bottom, bottom);
}

TEST(ControlWidget, TheControlIsMadeOnceWhenTheWidgetIsFirstShownInADialog)
{
    WidgetHost host(200, 100);
    Object* surface = Surface(host);
    auto* probe = new ProbeControl(surface, 41, 50, 20);
    host.Pump();
    // The host window exists, but the probe's own visible flag is still clear, and that alone
    // keeps the control from being made.
    EXPECT_FALSE(probe->EnsureControl());
    EXPECT_EQ(probe->GetControl(), nullptr);
    EXPECT_EQ(probe->GetFocusWindow(), nullptr);

    // Shown under a hidden ancestor: the control exists, hidden.
    surface->Hide();
    probe->Show();
    ASSERT_NE(probe->GetControlWindow(), nullptr);
    HWND control = probe->GetControlWindow();
    // The native parent is the dialog window, although the widget's parent in the tree is the
    // surface.
    EXPECT_EQ(::GetParent(control), host.Window());
    EXPECT_EQ(::GetDlgCtrlID(control), 41);
    EXPECT_FALSE(::IsWindowVisible(control));

    // The ancestor brings it along, both ways, and it is never made again.
    surface->Show();
    EXPECT_TRUE(::IsWindowVisible(control));
    surface->Hide();
    EXPECT_FALSE(::IsWindowVisible(control));
    surface->Show();
    // Hiding only hides the window; the control is kept, which is why the handle compared below
    // must still be the same.
    probe->Hide();
    EXPECT_FALSE(::IsWindowVisible(control));
    probe->Show();
    EXPECT_TRUE(::IsWindowVisible(control));
    // Five visibility changes have followed the creation, and none of them may add to the count.
    EXPECT_EQ(probe->created, 1);
    EXPECT_EQ(probe->GetControlWindow(), control);
    // No focus window: the control takes the focus itself.
    EXPECT_EQ(probe->GetFocusWindow(), nullptr);

    // The host is still open here, so it is the widget's destructor that has to take the window
    // away.
    delete probe;
    EXPECT_FALSE(::IsWindow(control));
}

TEST(ControlWidget, WithoutADialogWindowNoControlIsMade)
{
    Object root(nullptr);
    root.Show();
    auto* probe = new ProbeControl(&root, 42, 50, 20);
    probe->Show();
    // The visible flag is set this time, so it is the null host window that stops EnsureControl
    // before it reaches CreateControl; the count therefore stays at 0.
    EXPECT_FALSE(probe->EnsureControl());
    EXPECT_EQ(probe->created, 0);
}

TEST(ControlWidget, TheWindowFollowsTheWidgetsRectangleAndScrollShift)
{
    struct Case {
        const char* name;
        void (*change)(ControlWidget&);
        RECT expected;
    };
    // Each case starts from a 50 by 20 control at (10, 20), that is {10, 20, 60, 40}. The shift is
    // added to the position and leaves the size alone: (-4, 30) gives left 6 and top 50, so {6,
    // 50, 56, 70}.
    const Case cases[] = {
        {"AsPlaced", [](ControlWidget&) {}, {10, 20, 60, 40}},
        {"Moved", [](ControlWidget& c) { c.SetPosition(30, 5); }, {30, 5, 80, 25}},
        {"Wider", [](ControlWidget& c) { c.SetWidth(70); }, {10, 20, 80, 40}},
        {"Taller", [](ControlWidget& c) { c.SetHeight(45); }, {10, 20, 60, 65}},
        {"ScrolledUp", [](ControlWidget& c) { c.SetScrollOffset(0, -15); }, {10, 5, 60, 25}},
        {"ScrolledBothWays", [](ControlWidget& c) { c.SetScrollOffset(-4, 30); }, {6, 50, 56, 70}},
        {"MovedWhileScrolled",
         [](ControlWidget& c) {
             c.SetScrollOffset(0, -15);
             // no
             c.SetPosition(40, 60);
         },
         {40, 45, 90, 65}},
    };
    WidgetHost host(200, 100);
    Object* surface = Surface(host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new probe for each case, destroyed at the end of the iteration, so no shift or size
        // carries over into the next one.
        auto probe = std::make_unique<ProbeControl>(surface, 43, 50, 20);
        probe->SetPosition(10, 20);
        probe->Show();
        host.Pump();
        // Applied after Show, so the setter itself has to move a window that already exists.
        c.change(*probe);
        ASSERT_NE(probe->GetControlWindow(), nullptr);
        const RECT& e = c.expected;
        ExpectRect(PlaceInHost(probe->GetControlWindow(), host.Window()), e.left, e.top, e.right, e.bottom);
    }
}

TEST(ControlWidget, AnUnchangedPositionLeavesTheWindowAlone)
{
    WidgetHost host(200, 100);
    auto* probe = new ProbeControl(Surface(host), 44, 50, 20);
    probe->SetPosition(10, 20);
    probe->Show();
    host.Pump();
    HWND control = probe->GetControlWindow();
    ASSERT_NE(control, nullptr);
    // Put elsewhere behind the widget's back: setting what the widget
    // already has must not bring it back.
    ::MoveWindow(control, 100, 60, 30, 10, FALSE);
    // Each of these four calls repeats a value the widget already holds and returns before
    // UpdateControlPosition.
    probe->SetPosition(10, 20);
    probe->SetWidth(50);
    probe->SetFixedWidth(50);
    probe->SetHeight(20);
    ExpectRect(PlaceInHost(control, host.Window()), 100, 60, 130, 70);
    // One pixel of difference is enough to get through, and then the whole rectangle is applied:
    // the size goes back to 50 by 20 along with the position.
    probe->SetPosition(11, 20);
    ExpectRect(PlaceInHost(control, host.Window()), 11, 20, 61, 40);
}

TEST(ControlWidget, TheClipObjectCutsTheWindowsRegion)
{
    struct Case {
        const char* name;
        int shiftY;
        // The kind GetRgnBox returns: SIMPLEREGION for a single rectangle, NULLREGION for an empty
        // region.
        int regionKind;
        RECT region;  // in the control's own coordinates
    };
    // The clip object spans y 20..70 of the dialog; the control is 30 high
    // at y 30 before the shift.
    const Case cases[] = {
        {"Inside", 0, SIMPLEREGION, {0, 0, 50, 30}},
        {"TopCut", -20, SIMPLEREGION, {0, 10, 50, 30}},
        {"BottomCut", 25, SIMPLEREGION, {0, 0, 50, 15}},
        {"Above", -60, NULLREGION, {0, 0, 0, 0}},
        {"Below", 45, NULLREGION, {0, 0, 0, 0}},
    };
    WidgetHost host(200, 100);
    Object* surface = Surface(host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleted with the case, the control with it.
        std::unique_ptr<Object> clip(new Object(surface));
        clip->SetPosition(0, 20);
        clip->SetWidth(200);
        clip->SetHeight(50);
        clip->Show();
        auto* probe = new ProbeControl(clip.get(), 45, 50, 30);
        probe->SetClipObject(clip.get());
        probe->SetPosition(10, 30);
        probe->Show();
        host.Pump();
        // The shift moves the control and not the clip object. With -60 the control spans -30 to
        // 0, and with 45 it spans 75 to 105; both miss 20 to 70, so the region must be empty.
        probe->SetScrollOffset(0, c.shiftY);
        HWND control = probe->GetControlWindow();
        ASSERT_NE(control, nullptr);
        // Clipping changes the region only: the window keeps its full 50 by 30 rectangle even when
        // nothing of it shows.
        ExpectRect(PlaceInHost(control, host.Window()), 10, 30 + c.shiftY, 60, 60 + c.shiftY);
        // GetWindowRgn copies into a region that already exists, so an empty one is made first.
        HRGN region = ::CreateRectRgn(0, 0, 0, 0);
        EXPECT_NE(::GetWindowRgn(control, region), RGN_ERROR);
        RECT box{};
        EXPECT_EQ(::GetRgnBox(region, &box), c.regionKind);
        ::DeleteObject(region);
        if (c.regionKind != NULLREGION)
            ExpectRect(box, c.region.left, c.region.top, c.region.right, c.region.bottom);
    }
}

TEST(ControlWidget, WithoutAClipObjectTheRegionIsLeftAlone)
{
    WidgetHost host(200, 100);
    auto* probe = new ProbeControl(Surface(host), 46, 50, 30);
    probe->Show();
    host.Pump();
    // Forces a pass through UpdateControlPosition after the control was made, this time without a
    // clip object.
    probe->SetScrollOffset(0, -20);
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    // For a window that has no region set GetWindowRgn returns RGN_ERROR. That differs from
    // NULLREGION, an empty region that would hide the control.
    EXPECT_EQ(::GetWindowRgn(probe->GetControlWindow(), region), RGN_ERROR);
    ::DeleteObject(region);
}

TEST(ControlWidget, SuspendedUpdatesHoldTheWindowUntilResumed)
{
    WidgetHost host(200, 100);
    Object* surface = Surface(host);
    auto* probe = new ProbeControl(surface, 47, 50, 20);
    probe->SetPosition(10, 20);
    probe->Show();
    host.Pump();
    // Suspended on the parent, not on the probe: the probe must honour the state of its ancestors.
    surface->SetUpdatesSuspended(true);
    probe->SetPosition(30, 40);
    ExpectRect(PlaceInHost(probe->GetControlWindow(), host.Window()), 10, 20, 60, 40);
    // Resuming must place the window by itself, since no setter is called on the probe afterwards.
    surface->SetUpdatesSuspended(false);
    ExpectRect(PlaceInHost(probe->GetControlWindow(), host.Window()), 30, 40, 80, 60);
}

TEST(ControlWidget, FocusGoesToTheControlAndBackToTheDialog)
{
    WidgetHost host(200, 100);
    auto* probe = new ProbeControl(Surface(host), 48, 50, 20);
    probe->Show();
    host.Pump();
    EXPECT_FALSE(probe->IsFocused());
    probe->SetFocused(true);
    EXPECT_EQ(::GetFocus(), probe->GetControlWindow());
    EXPECT_TRUE(probe->IsFocused());
    // The widget's own focused flag is not what answers.
    EXPECT_EQ(probe->GetFlags() & WTLWidgets::kFlagFocused, 0u);
    // Giving up the focus hands it to the host's tab stop window instead of leaving the thread
    // without a focus window.
    probe->SetFocused(false);
    EXPECT_EQ(::GetFocus(), host.TabStopWindow());
    EXPECT_FALSE(probe->IsFocused());
}

}  // namespace
