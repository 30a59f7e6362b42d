// The widget base on its own: start state, paint order, state looks,
// setters that change nothing, commands, links and events climbing.
#include "widgets/object.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testsupport/thread_check_capture.h"
#include "widgets/packer.h"
#include "widgets_test_util.h"

namespace {

using WTLWidgets::Object;
using widgets_test::PixelAt;
using widgets_test::Render;
using widgets_test::SolidImage;

// All four colours have alpha 0xFF, so a painted pixel reads back as exactly the value set, with
// nothing blended in from what lies beneath.
constexpr Gdiplus::ARGB kRed = 0xFFFF0000;
constexpr Gdiplus::ARGB kBlue = 0xFF0000FF;
constexpr Gdiplus::ARGB kGreen = 0xFF00FF00;
constexpr Gdiplus::ARGB kWhite = 0xFFFFFFFF;

// Counts what the tree asks of its root.
class CountingRoot : public Object {
public:
    // The null parent makes this the top of the tree, so layout and repaint requests made by
    // widgets below it end up in the two counters.
    CountingRoot() : Object(nullptr) {}
    // Neither override calls the base class: a request is counted and goes no further. Tests zero
    // a counter after their setup, so that it holds just what the call under test caused.
    void Invalidate() override { ++repaints; }
    void InvalidateLayout() override { ++layouts; }
    int repaints = 0;
    int layouts = 0;
};

// A widget that records what climbs to it and answers `handles`.
class Recorder : public Object {
public:
    // The one flag answers for commands, links and events alike. False lets the climb go on to the
    // parent, true ends it here.
    Recorder(Object* parent, bool handles) : Object(parent), handles_(handles) {}
    // The second argument is not recorded, so tests can check only the id of a command.
    bool HandleCommand(int id, int) override
    {
        commands.push_back(id);
        return handles_;
    }
    bool HandleLinkClicked(const std::wstring& target) override
    {
        links.push_back(target);
        return handles_;
    }
    bool HandleEvent(uint32_t value) override
    {
        events.push_back(value);
        return handles_;
    }
    std::vector<int> commands;
    std::vector<std::wstring> links;
    std::vector<uint32_t> events;

private:
    bool handles_;
};

// Builds a filled rectangle that is already shown and linked to its parent by the constructor.
// Show is needed because a new widget starts hidden and would neither paint nor take hits. Callers
// that nest boxes put the outer one at 0, 0, so these tests do not tell parent-relative positions
// from root-relative ones.
Object* Box(Object* parent, int x, int y, int width, int height, Gdiplus::ARGB color)
{
    auto* box = new Object(parent);
    box->SetPosition(x, y);
    box->SetWidth(width);
    box->SetHeight(height);
    box->SetBackgroundColor(color);
    box->Show();
    return box;
}

TEST(WidgetObject, StartsHiddenAndInertUntilShown)
{
    Object root(nullptr);
    root.Show();
    auto* child = new Object(&root);
    child->SetPosition(0, 0);
    child->SetWidth(10);
    child->SetHeight(10);
    child->SetBackgroundColor(kRed);
    child->SetId(4);
    // This compares the whole flag word, so enabled must be the only bit set at the start.
    EXPECT_EQ(child->GetFlags(), WTLWidgets::kFlagEnabled);
    EXPECT_FALSE(child->IsVisibleInTree());
    EXPECT_FALSE(child->HitTest(5, 5));
    // Zero means that nothing was hit. The child has id 4 and the point 5, 5 lies inside its 10 by
    // 10 area, so only its being hidden explains the miss.
    EXPECT_EQ(child->OnLButtonDown(5, 5, 0), 0);
    // White is what the picture holds where no widget has painted.
    EXPECT_EQ(PixelAt(*Render(root, 10, 10), 5, 5), kWhite);

    child->Show();
    EXPECT_TRUE(child->HitTest(5, 5));
    EXPECT_EQ(PixelAt(*Render(root, 10, 10), 5, 5), kRed);
    EXPECT_EQ(child->GetClassPath(), L"::Object");
}

TEST(WidgetObject, LaterChildrenPaintOverEarlierOnesWhichWinHitTests)
{
    Object root(nullptr);
    root.Show();
    // The first box covers 0 to 19 on both axes and the second 10 to 29. So 5, 5 is only in the
    // first, 15, 15 is in both and 25, 25 is only in the second.
    Object* first = Box(&root, 0, 0, 20, 20, kRed);
    Object* second = Box(&root, 10, 10, 20, 20, kBlue);
    first->SetId(1);
    second->SetId(2);
    auto picture = Render(root, 40, 40);
    EXPECT_EQ(PixelAt(*picture, 5, 5), kRed);
    EXPECT_EQ(PixelAt(*picture, 15, 15), kBlue);   // the overlap: the newer child on top
    EXPECT_EQ(PixelAt(*picture, 25, 25), kBlue);
    // The root answers with the id of the child that was hit, which is why the two boxes need ids
    // that differ from each other and from zero.
    EXPECT_EQ(root.OnLButtonDown(15, 15, 1), 1);   // the overlap: the older child hit first
    EXPECT_EQ(root.OnLButtonDown(25, 25, 1), 2);
}

TEST(WidgetObject, ChildrenPaintOverTheirParentInTheirOwnOrder)
{
    Object root(nullptr);
    root.Show();
    // Red fills the whole picture. Green is its child and blue its later sibling, so painting a
    // parent after its children would lose green, and painting siblings newest first would lose
    // blue.
    Object* parent = Box(&root, 0, 0, 30, 30, kRed);
    Box(parent, 0, 0, 10, 10, kGreen);
    Box(&root, 20, 20, 10, 10, kBlue);
    auto picture = Render(root, 30, 30);
    EXPECT_EQ(PixelAt(*picture, 5, 5), kGreen);
    EXPECT_EQ(PixelAt(*picture, 15, 15), kRed);
    EXPECT_EQ(PixelAt(*picture, 25, 25), kBlue);
}

// A look that hovering gives is also given by the keyboard focus.
TEST(WidgetObject, HoverLooksShowWhileFocused)
{
    // Widgets are given raw pointers to these images, so the smart pointers are held outside the
    // loop and outlive each widget that uses them.
    auto normal = SolidImage(4, 4, kRed);
    auto hover = SolidImage(4, 4, kBlue);
    struct Case {
        const char* name;
        std::function<void(Object&)> setUp;
    };
    const Case cases[] = {
        {"StateImage", [&](Object& w) {
             w.SetImage(WTLWidgets::kImageStateNormal, normal.get());
             w.SetImage(WTLWidgets::kImageStateHover, hover.get());
         }},
        {"NaturalImage", [&](Object& w) {
             w.SetImage(WTLWidgets::kImageNormal, normal.get());
             w.SetImage(WTLWidgets::kImageHover, hover.get());
         }},
        {"Background", [&](Object& w) {
             w.SetBackgroundColor(kRed);
             w.SetHoverBackgroundColor(kBlue);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new tree, so focus or hover left from one case cannot colour the next.
        Object root(nullptr);
        root.Show();
        auto* widget = new Object(&root);
        widget->SetPosition(0, 0);
        widget->SetWidth(4);
        widget->SetHeight(4);
        c.setUp(*widget);
        widget->Show();
        EXPECT_EQ(PixelAt(*Render(root, 4, 4), 1, 1), kRed);
        widget->OnFocusIn();
        EXPECT_EQ(PixelAt(*Render(root, 4, 4), 1, 1), kBlue);
        // Focus is taken away before hover is set, so the blue that follows can come from hover
        // alone.
        widget->OnFocusOut();
        widget->SetHovered(true);
        EXPECT_EQ(PixelAt(*Render(root, 4, 4), 1, 1), kBlue);
    }
}

TEST(WidgetObject, StateChoicesFollowTheirOrder)
{
    auto normal = SolidImage(2, 2, kRed);
    auto hover = SolidImage(2, 2, kGreen);
    auto pressed = SolidImage(2, 2, kBlue);
    auto disabled = SolidImage(2, 2, kWhite);
    Object widget(nullptr);
    // The colours differ only in the last byte, 1 to 4, so a wrong result shows directly which
    // state was picked.
    widget.SetTextColor(0xFF000001);
    widget.SetHoverTextColor(0xFF000002);
    widget.SetPressedTextColor(0xFF000003);
    widget.SetDisabledTextColor(0xFF000004);
    widget.SetImage(WTLWidgets::kImageStateNormal, normal.get());
    widget.SetImage(WTLWidgets::kImageStateHover, hover.get());
    widget.SetImage(WTLWidgets::kImageStatePressed, pressed.get());
    widget.SetImage(WTLWidgets::kImageStateDisabled, disabled.get());
    EXPECT_EQ(widget.GetStateImage(), normal.get());
    EXPECT_EQ(widget.GetStateTextColor(), 0xFF000001u);
    // The test never clears a state before it adds the next. Each step therefore shows which one
    // wins: pressed over hovered, then disabled over both.
    widget.SetHovered(true);
    EXPECT_EQ(widget.GetStateImage(), hover.get());
    EXPECT_EQ(widget.GetStateTextColor(), 0xFF000002u);
    widget.SetPressed(true);
    EXPECT_EQ(widget.GetStateImage(), pressed.get());
    EXPECT_EQ(widget.GetStateTextColor(), 0xFF000003u);
    widget.SetEnabled(false);
    EXPECT_EQ(widget.GetStateImage(), disabled.get());
    EXPECT_EQ(widget.GetStateTextColor(), 0xFF000004u);
}

TEST(WidgetObject, HidingDropsHoverAndPressButKeepsFocus)
{
    Object root(nullptr);
    root.Show();
    auto* widget = new Object(&root);
    widget->Show();
    widget->SetHovered(true);
    widget->SetPressed(true);
    widget->OnFocusIn();
    widget->Hide();
    // The comparison covers the whole word: the visible, hovered and pressed bits must all be
    // gone, while enabled and focused stay.
    EXPECT_EQ(widget->GetFlags(), WTLWidgets::kFlagEnabled | WTLWidgets::kFlagFocused);
}

TEST(WidgetObject, SettersGivenTheCurrentValueChangeNothing)
{
    struct Case {
        const char* name;
        std::function<void(Object&)> call;
        // The exact number of layout requests the root may see from this one call.
        int layouts;
    };
    // The zero cases repeat values the widget already has. Text, width, height and padding come
    // from the setup in the loop below; -1 for the fixed sizes, 0 for expand, Segoe UI and 12.0
    // are starting values. Change either side and the other must follow. SetFixedSize expects 1
    // from two calls: the first replaces -1 with 30 and 20, which counts as a change even though
    // the plain size is already 30 by 20, and the second changes nothing.
    const Case cases[] = {
        {"SetText", [](Object& w) { w.SetText(L"text"); }, 0},
        {"SetWidth", [](Object& w) { w.SetWidth(30); }, 0},
        {"SetHeight", [](Object& w) { w.SetHeight(20); }, 0},
        {"SetFixedWidth", [](Object& w) { w.SetFixedWidth(-1); }, 0},
        {"SetFixedHeight", [](Object& w) { w.SetFixedHeight(-1); }, 0},
        {"SetFixedSize", [](Object& w) { w.SetFixedSize(30, 20); w.SetFixedSize(30, 20); }, 1},
        {"SetExpand", [](Object& w) { w.SetExpand(0); }, 0},
        {"SetPadding", [](Object& w) { w.SetPadding(1, 2, 3, 4); }, 0},
        {"SetFontFamily", [](Object& w) { w.SetFontFamily(L"Segoe UI"); }, 0},
        {"SetFontSize", [](Object& w) { w.SetFontSize(12.0f); }, 0},
        // The style is never compared: the font is always rebuilt.
        {"SetFontStyle", [](Object& w) { w.SetFontStyle(Gdiplus::FontStyleRegular); }, 1},
        // Changes do reach the layout.
        {"SetTextChanged", [](Object& w) { w.SetText(L"other"); }, 1},
        {"SetWidthChanged", [](Object& w) { w.SetWidth(31); }, 1},
        {"SetPaddingChanged", [](Object& w) { w.SetPadding(1, 2, 3, 5); }, 1},
        {"SetFontSizeChanged", [](Object& w) { w.SetFontSize(13.0f); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingRoot root;
        root.Show();
        auto* widget = new Object(&root);
        widget->SetText(L"text");
        widget->SetWidth(30);
        widget->SetHeight(20);
        widget->SetPadding(1, 2, 3, 4);
        widget->Show();
        // The setup calls ask for layouts themselves, so the count starts again here.
        root.layouts = 0;
        c.call(*widget);
        EXPECT_EQ(root.layouts, c.layouts);
    }
}

TEST(WidgetObject, TextColoursDoNotRepaintBackgroundsDo)
{
    CountingRoot root;
    root.Show();
    auto* widget = new Object(&root);
    widget->Show();
    root.repaints = 0;
    widget->SetTextColor(kRed);
    // The three parts are red, green and blue, and alpha is filled in as 0xFF, giving 0xFF010203.
    // The new colour is stored at once even though no repaint is asked for.
    widget->SetTextColorRgb(1, 2, 3);
    EXPECT_EQ(root.repaints, 0);
    EXPECT_EQ(widget->GetStateTextColor(), 0xFF010203u);
    widget->SetBackgroundColor(kBlue);
    EXPECT_EQ(root.repaints, 1);
    // The widget is not hovered, yet changing its hover background still asks for a repaint.
    widget->SetHoverBackgroundColor(kGreen);
    EXPECT_EQ(root.repaints, 2);
}

TEST(WidgetObject, PlainHeightIgnoresTheWidthAsked)
{
    Object widget(nullptr);
    widget.SetHeight(17);
    EXPECT_EQ(widget.GetHeightForWidth(1), 17);
    EXPECT_EQ(widget.GetHeightForWidth(1000), 17);
    // A fixed height takes the place of the plain 17.
    widget.SetFixedHeight(9);
    EXPECT_EQ(widget.GetHeightForWidth(1), 9);
}

TEST(WidgetObject, SizingImageSetsTheSizeAndFramesWrap)
{
    // The sides differ, 7 and 5, so a mix-up of width and height would show.
    auto sizing = SolidImage(7, 5, kRed);
    auto a = SolidImage(1, 1, kRed);
    auto b = SolidImage(1, 1, kBlue);
    Object widget(nullptr);
    widget.SetImage(WTLWidgets::kImageSizing, sizing.get());
    EXPECT_EQ(widget.GetCurrentWidth(), 7);
    EXPECT_EQ(widget.GetActualHeight(), 5);
    // The two frame kinds feed one sequence in the order they are set: a, then b. Setting the
    // second adds a frame and does not replace the first.
    widget.SetImage(WTLWidgets::kImageFrame, a.get());
    widget.SetImage(WTLWidgets::kImageFrameStretched, b.get());
    widget.Show();
    EXPECT_EQ(widget.GetCurrentFrame(), a.get());
    widget.AdvanceAnimation();
    EXPECT_EQ(widget.GetCurrentFrame(), b.get());
    widget.AdvanceAnimation();
    EXPECT_EQ(widget.GetCurrentFrame(), a.get());
    // The sequence has wrapped back to a, so a step taken while hidden would show up as b.
    widget.Hide();
    widget.AdvanceAnimation();
    EXPECT_EQ(widget.GetCurrentFrame(), a.get());
    // A missing image is no image: it leaves the size alone.
    widget.SetImage(WTLWidgets::kImageSizing, nullptr);
    EXPECT_EQ(widget.GetImage(WTLWidgets::kImageSizing), nullptr);
    EXPECT_EQ(widget.GetCurrentWidth(), 7);
}

TEST(WidgetObject, ADisabledWidgetSwallowsCommandsAndLinksButPassesEvents)
{
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "disabled" : "enabled");
        Recorder top(nullptr, true);
        auto* panel = new Recorder(&top, false);
        auto* button = new Object(panel);
        // Only the panel in the middle is disabled. The button that sends stays enabled, so what
        // stops the climb is a disabled ancestor.
        panel->SetEnabled(!disabled);
        button->DispatchCommand(7, 0);
        button->DispatchLinkClicked(L"https://example.invalid/");
        button->DispatchEvent(42);
        // With the panel enabled, command 7 is recorded there, answered false, and climbs on to
        // the top. With it disabled, the climb ends before either of them records anything.
        EXPECT_EQ(top.commands, disabled ? std::vector<int>{} : std::vector<int>{7});
        EXPECT_EQ(top.links.size(), disabled ? 0u : 1u);
        EXPECT_EQ(top.events, std::vector<uint32_t>{42});
        // The disabled widget is not even asked.
        EXPECT_EQ(panel->commands.size(), disabled ? 0u : 1u);
        EXPECT_EQ(panel->events, std::vector<uint32_t>{42});
    }
}

TEST(WidgetObject, TheFirstHandlerEndsTheClimb)
{
    Recorder top(nullptr, true);
    auto* middle = new Recorder(&top, true);
    auto* leaf = new Recorder(middle, false);
    // The climb starts at the sender itself: the leaf records 3 and answers false, the middle one
    // records it and answers true, and the top is never reached.
    leaf->DispatchCommand(3, 9);
    EXPECT_EQ(leaf->commands, std::vector<int>{3});
    EXPECT_EQ(middle->commands, std::vector<int>{3});
    EXPECT_TRUE(top.commands.empty());
}

TEST(WidgetObject, DefaultObjectIsTheFirstShownEnabledMarkedWidget)
{
    Object root(nullptr);
    root.Show();
    // Two marked widgets that must be passed over come first in the tree, one under a hidden panel
    // and one disabled, so a search that skipped either check would return the wrong one.
    auto* hiddenPanel = new Object(&root);
    auto* hiddenMarked = new Object(hiddenPanel);
    // The mark is one bit combined with a click mode, so it has to be tested as a bit and not by
    // comparing the whole value.
    hiddenMarked->SetClickMode(WTLWidgets::kClickOnRelease | WTLWidgets::kClickDefaultObject);
    hiddenMarked->Show();   // its panel stays hidden
    auto* disabledMarked = new Object(&root);
    disabledMarked->SetClickMode(WTLWidgets::kClickDefaultObject);
    disabledMarked->SetEnabled(false);
    disabledMarked->Show();
    auto* panel = new Object(&root);
    panel->Show();
    auto* marked = new Object(panel);
    marked->SetClickMode(WTLWidgets::kClickOnRelease | WTLWidgets::kClickDefaultObject);
    marked->Show();
    EXPECT_EQ(root.FindDefaultObject(), marked);
    // With the last candidate hidden the result is null; the search does not fall back to the
    // hidden or disabled ones.
    marked->Hide();
    EXPECT_EQ(root.FindDefaultObject(), nullptr);
}

TEST(WidgetObject, DeletingAChildUnlinksItAndInvalidatesTheLayout)
{
    CountingRoot root;
    auto* first = new Object(&root);
    auto* second = new Object(&root);
    root.layouts = 0;
    // The destructor takes the child out of its parent's list. Without that the root would keep a
    // pointer to a deleted widget.
    delete first;
    EXPECT_EQ(root.GetChildren(), std::vector<Object*>{second});
    EXPECT_EQ(root.layouts, 1);
}

TEST(WidgetObject, SubclassesExtendTheClassPath)
{
    WTLWidgets::ObjectVerticalPacker vertical(nullptr);
    WTLWidgets::ObjectHorizontalPacker horizontal(nullptr);
    EXPECT_EQ(vertical.GetClassPath(), L"::Object::PageObjectPacker::ObjectVerticalPacker");
    EXPECT_EQ(horizontal.GetClassPath(), L"::Object::PageObjectPacker::ObjectHorizontalPacker");
}

// The tree belongs to its owner thread: checked builds report a call from
// any other thread with the widget and both threads; SetVisible, which only
// records a request there, is the one call that may come from anywhere.
TEST(WidgetObject, CallsOffTheOwnerThreadAreReportedExceptSetVisible)
{
    if (!Common::kThreadChecks)
        GTEST_SKIP() << "this tree is configured without owner-thread checks";
    // Declared before the root, so the capture is still in place when the tree is destroyed.
    testsupport::ThreadCheckCapture capture;
    CountingRoot root;
    root.SetOwnerThread(::GetCurrentThreadId());
    root.Show();
    auto* widget = new WTLWidgets::ObjectVerticalPacker(&root);
    widget->SetText(L"owner");
    // The widget starts disabled and with the text "owner", so the worker calls below ask for real
    // changes.
    widget->SetEnabled(false);
    widget->SetVisible(true);
    EXPECT_TRUE(widget->IsVisibleInTree());
    EXPECT_TRUE(capture.Failures().empty());

    // Runs a callable on another thread and returns that thread's id. The checks read their
    // results straight after it, so they rely on the callable having finished by then.
    const auto onWorker = &testsupport::ThreadCheckCapture::OnOtherThread;
    onWorker([&] { widget->SetVisible(false); });
    EXPECT_TRUE(capture.Failures().empty());
    // The worker's request takes effect here, on the owner thread. On the owner thread itself
    // SetVisible works at once, as the check above shows.
    root.ApplyDeferredUpdates();
    EXPECT_FALSE(widget->IsVisibleFlag());
    EXPECT_TRUE(capture.Failures().empty());

    struct Case {
        const char* operation;
        std::function<void()> call;
    };
    // Each name must match the operation text in the report exactly. Plain reads are checked just
    // like setters. For "adding a child" the report names the parent, since the new object's own
    // path would be only "::Object".
    const Case cases[] = {
        {"SetText", [&] { widget->SetText(L"worker"); }},
        {"SetEnabled", [&] { widget->SetEnabled(true); }},
        {"SetHovered", [&] { widget->SetHovered(true); }},
        {"SetWidth", [&] { widget->SetWidth(40); }},
        {"GetText", [&] { (void)widget->GetText(); }},
        {"IsVisibleInTree", [&] { (void)widget->IsVisibleInTree(); }},
        {"GetChildren", [&] { (void)widget->GetChildren(); }},
        {"adding a child", [&] { new Object(widget); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // Cleared for each case, so the single failure expected below belongs to this call.
        testsupport::ThreadCheckCapture::Clear();
        const DWORD worker = onWorker(c.call);
        const std::vector<Common::ThreadCheckFailure> failures = capture.Failures();
        // One call must give exactly one report, even if it uses other checked methods inside.
        // This is an ASSERT because the lines below read the first element.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_STREQ(failures[0].operation, c.operation);
        EXPECT_EQ(failures[0].object, "::Object::PageObjectPacker::ObjectVerticalPacker");
        EXPECT_EQ(failures[0].ownerThread, ::GetCurrentThreadId());
        EXPECT_EQ(failures[0].callingThread, worker);
    }
}

}  // namespace
