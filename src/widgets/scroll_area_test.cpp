// The scroll area in a real dialog window: its numbers, painting with clip
// and offset, the thumb dragged, the wheel, clicks reaching children at
// content coordinates, keeping a widget in view, hosted controls moving.
#include "widgets/scroll_area.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testsupport/widget_host.h"
#include "widgets/edit_boxes.h"
#include "widgets_test_util.h"

namespace {

using widgets_test::PlaceInHost;
using testsupport::WidgetHost;
using WTLWidgets::Object;
using WTLWidgets::ScrollArea;

constexpr int kBarWidth = 10;
constexpr Gdiplus::ARGB kTrackColor = 0xFFC0C0C0;
constexpr Gdiplus::ARGB kThumbColor = 0xFF202080;

// A bar of kBarWidth at the area's right edge: a grey track and a dark
// thumb.
class BarScrollArea : public ScrollArea {
public:
    using ScrollArea::ScrollArea;

    void PaintScrollBar(Gdiplus::Graphics& graphics) override
    {
        ++barPaints;
        const int left = GetX() + GetCurrentWidth() - kBarWidth;
        Gdiplus::SolidBrush track{Gdiplus::Color(kTrackColor)};
        graphics.FillRectangle(&track, left, GetY(), kBarWidth, GetActualHeight());
        Gdiplus::SolidBrush thumb{Gdiplus::Color(kThumbColor)};
        graphics.FillRectangle(&thumb, left, GetY() + GetThumbPosition(), kBarWidth, GetThumbSize());
    }

    bool IsOverThumb(int x, int y) override
    {
        const int right = GetX() + GetCurrentWidth();
        const int top = GetY() + GetThumbPosition();
        return x >= right - kBarWidth && x < right && y >= top && y < top + GetThumbSize();
    }

    int barPaints = 0;
};

// A host of 300 x 300 whose first child is a spacer `top` high and whose
// second is a 200 x 200 area.
struct Dialog {
    explicit Dialog(int top = 0) : host(300, 300)
    {
        if (top > 0)
            host.AddSpacer(300, top, 0);
        area = new BarScrollArea(&host, 20);
        area->SetWidth(200);
        area->SetFixedHeight(200);
        area->Show();
        host.Pump();
    }

    // A shown child of the area, `width` wide and `height` high.
    Object* Block(int height, int width = 150, int id = 0, Gdiplus::ARGB color = 0)
    {
        auto* block = new Object(area);
        block->SetWidth(width);
        block->SetFixedHeight(height);
        block->SetId(id);
        if (color != 0)
            block->SetBackgroundColor(color);
        block->Show();
        host.Pump();
        return block;
    }

    void Press(int x, int y)
    {
        ::SendMessageW(host.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        host.Pump();
    }
    void Release(int x, int y)
    {
        ::SendMessageW(host.Window(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        host.Pump();
    }
    void Move(int x, int y)
    {
        ::SendMessageW(host.Window(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
        host.Pump();
    }
    // Deletes the area's children and scrolls back to the top.
    void Clear()
    {
        for (Object* child : area->GetChildren())
            delete child;
        area->ScrollTo(0);
        host.Pump();
    }
    // Notches of the wheel over (x, y) of the client area, towards the user
    // when negative.
    void Wheel(int x, int y, int notches)
    {
        POINT point{x, y};
        ::ClientToScreen(host.Window(), &point);
        ::SendMessageW(host.Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(notches * WHEEL_DELTA)),
                       MAKELPARAM(point.x, point.y));
        host.Pump();
    }
    // The commands that widgets sent, without the host's own (0, 0).
    std::vector<std::pair<int, int>> Commands() const
    {
        std::vector<std::pair<int, int>> commands;
        for (const auto& command : host.commands) {
            if (command.first != 0)
                commands.push_back(command);
        }
        return commands;
    }

    WidgetHost host;
    BarScrollArea* area = nullptr;
};

TEST(ScrollArea, ThumbTrackAndOffsetFollowTheContent)
{
    struct Case {
        const char* name;
        std::vector<int> shown;
        std::vector<int> hidden;
        bool needsBar;
        int thumb;
        int track;
        int maxOffset;
        int offset;
        int thumbPosition;
    };
    const Case cases[] = {
        {"Tall", {1000}, {}, true, 40, 160, 800, 400, 80},
        {"TallInThreeBlocks", {300, 300, 400}, {}, true, 40, 160, 800, 800, 160},
        {"HiddenChildrenCount", {600}, {400}, true, 40, 160, 800, 400, 80},
        {"VeryTallHasTheSmallestThumb", {4000}, {}, true, 20, 180, 3800, 400, 18},
        {"Fits", {150}, {}, false, 266, -66, 1, 0, 0},
        {"Exactly", {200}, {}, false, 200, 0, 1, 0, 0},
        {"Empty", {}, {}, false, 0, 200, 1, 0, 0},
    };
    Dialog dialog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.Clear();
        for (int height : c.shown)
            dialog.Block(height);
        for (int height : c.hidden)
            dialog.Block(height)->Hide();
        ScrollArea* area = dialog.area;
        EXPECT_EQ(area->NeedsScrollBar(), c.needsBar);
        EXPECT_EQ(area->GetThumbSize(), c.thumb);
        EXPECT_EQ(area->GetTrackLength(), c.track);
        EXPECT_EQ(area->GetMaxOffset(), c.maxOffset);
        area->ScrollTo(c.offset);
        EXPECT_EQ(area->GetScrollOffset(), c.offset);
        EXPECT_EQ(area->GetThumbPosition(), c.thumbPosition);
        area->ScrollToEnd();
        EXPECT_EQ(area->GetScrollOffset(), c.maxOffset);
        area->ScrollToTop();
        EXPECT_EQ(area->GetScrollOffset(), 0);
    }
}

TEST(ScrollArea, ContentIsDrawnShiftedAndClippedUnderTheBar)
{
    Dialog dialog;
    dialog.Block(150, 200, 0, 0xFFFF0000);
    dialog.Block(250, 200, 0, 0xFF0000FF);
    dialog.area->ScrollTo(100);
    const int barPaints = dialog.area->barPaints;
    auto canvas = widgets_test::Render(dialog.host, 300, 300);
    using widgets_test::PixelAt;
    EXPECT_EQ(PixelAt(*canvas, 50, 10), 0xFFFF0000u);   // content 110
    EXPECT_EQ(PixelAt(*canvas, 50, 60), 0xFF0000FFu);   // content 160
    EXPECT_EQ(PixelAt(*canvas, 50, 199), 0xFF0000FFu);  // content 299
    // The blue block reaches content 400 (dialog 300): cut at the area.
    EXPECT_EQ(PixelAt(*canvas, 50, 200), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(*canvas, 50, 280), 0xFFFFFFFFu);
    // Content as wide as the area covers the bar drawn before it.
    EXPECT_EQ(PixelAt(*canvas, 195, 60), 0xFF0000FFu);
    EXPECT_EQ(dialog.area->barPaints, barPaints + 1);

    // Narrower content leaves the bar showing: for 400 in 200 the thumb is
    // 100 high, at 50 for offset 100 of 200, over the track.
    dialog.Clear();
    dialog.Block(400, 150, 0, 0xFF0000FF);
    dialog.area->ScrollTo(100);
    canvas = widgets_test::Render(dialog.host, 300, 300);
    EXPECT_EQ(dialog.area->GetThumbPosition(), 50);
    EXPECT_EQ(PixelAt(*canvas, 195, 60), kThumbColor);
    EXPECT_EQ(PixelAt(*canvas, 195, 145), kThumbColor);
    EXPECT_EQ(PixelAt(*canvas, 195, 40), kTrackColor);
    EXPECT_EQ(PixelAt(*canvas, 195, 160), kTrackColor);
    EXPECT_EQ(PixelAt(*canvas, 100, 60), 0xFF0000FFu);

    // A hidden area draws nothing, not even its bar.
    dialog.area->Hide();
    const int hiddenBarPaints = dialog.area->barPaints;
    canvas = widgets_test::Render(dialog.host, 300, 300);
    EXPECT_EQ(dialog.area->barPaints, hiddenBarPaints);
    EXPECT_EQ(PixelAt(*canvas, 195, 60), 0xFFFFFFFFu);
}

TEST(ScrollArea, ContentThatFitsIsAPlainPacker)
{
    Dialog dialog;
    dialog.Block(50, 200, 0, 0xFFFF0000);
    Object* below = dialog.Block(50, 200, 12, 0xFF0000FF);
    below->SetClickMode(WTLWidgets::kClickOnPress);
    auto canvas = widgets_test::Render(dialog.host, 300, 300);
    EXPECT_EQ(widgets_test::PixelAt(*canvas, 50, 60), 0xFF0000FFu);
    EXPECT_EQ(widgets_test::PixelAt(*canvas, 195, 150), 0xFFFFFFFFu);
    EXPECT_EQ(dialog.area->barPaints, 0);
    // The wheel has nothing to move: the offset stays 0, nothing repaints.
    const int paints = dialog.host.paints;
    dialog.Wheel(100, 30, -1);
    EXPECT_EQ(dialog.area->GetScrollOffset(), 0);
    EXPECT_EQ(dialog.host.paints, paints);
    dialog.area->EnsureVisible(below);
    EXPECT_EQ(dialog.area->GetScrollOffset(), 0);
    // Clicks land where the child is drawn.
    dialog.Press(20, 60);
    dialog.Release(20, 60);
    EXPECT_EQ(dialog.Commands(), (std::vector<std::pair<int, int>>{{12, 0}}));
}

TEST(ScrollArea, DraggingTheThumbScrollsInProportionAndClamps)
{
    struct Step {
        int y;
        int offset;
    };
    // Track 160, largest offset 800; the thumb (0..40) is pressed at y 20.
    const Step steps[] = {
        {60, 200}, {21, 5}, {199, 800}, {0, 0}, {180, 800}, {100, 400},
    };
    Dialog dialog;
    Object* content = dialog.Block(1000, 150, 0);
    dialog.Press(195, 20);
    ASSERT_EQ(dialog.host.GetCapturedObject(), dialog.area);
    EXPECT_TRUE(dialog.area->IsDragging());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.y);
        dialog.Move(195, step.y);
        EXPECT_EQ(dialog.area->GetScrollOffset(), step.offset);
    }
    // The children are not told about a drag.
    dialog.Move(50, 100);
    EXPECT_FALSE(content->IsHovered());
    dialog.Release(50, 100);
    EXPECT_FALSE(dialog.area->IsDragging());
    EXPECT_EQ(dialog.host.GetCapturedObject(), nullptr);
    EXPECT_EQ(::GetCapture(), nullptr);
    // Afterwards the mouse reaches the children again, at content points.
    dialog.Move(50, 100);
    EXPECT_TRUE(content->IsHovered());
}

TEST(ScrollArea, AClickOnTheThumbReachesNoChildAndOthersLandAtContentPoints)
{
    Dialog dialog;
    for (const auto& [height, id] : {std::pair{300, 1}, std::pair{700, 2}}) {
        Object* block = dialog.Block(height, 200, id);
        block->SetClickMode(WTLWidgets::kClickOnPress);
    }
    ScrollArea* area = dialog.area;
    area->ScrollTo(280);
    // The thumb: 40 high at 280 * 160 / 800 = 56.
    EXPECT_EQ(area->OnLButtonDown(195, 70, 0), WTLWidgets::kScrollThumbPressed);
    EXPECT_TRUE(dialog.Commands().empty());
    area->OnLButtonUp(195, 70);
    EXPECT_FALSE(area->IsDragging());

    struct Case {
        const char* name;
        int offset;
        int y;
        int id;
    };
    const Case cases[] = {
        {"Top", 0, 30, 1},
        {"ScrolledIntoTheSecond", 280, 30, 2},
        {"ScrolledStillTheFirst", 100, 190, 1},
        {"BarBesideTheThumb", 280, 150, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.host.commands.clear();
        area->ScrollTo(c.offset);
        const int x = std::string(c.name) == "BarBesideTheThumb" ? 195 : 50;
        dialog.Press(x, c.y);
        dialog.Release(x, c.y);
        EXPECT_EQ(dialog.Commands(), (std::vector<std::pair<int, int>>{{c.id, 0}}));
    }
}

TEST(ScrollArea, TheWheelStepsThirtyPixelsWithinTheRange)
{
    struct Notch {
        int notches;
        int offset;
        bool repaints;
    };
    // Content 250 in 200: the largest offset is 50.
    const Notch notches[] = {
        {-1, 30, true}, {-1, 50, true}, {-1, 50, false}, {1, 20, true}, {1, 0, true}, {1, 0, false},
        // A single message of two notches still moves one step.
        {-2, 30, true},
    };
    Dialog dialog;
    dialog.Block(250, 150);
    for (const Notch& notch : notches) {
        SCOPED_TRACE(testing::Message() << notch.notches << " to " << notch.offset);
        const int paints = dialog.host.paints;
        dialog.Wheel(100, 100, notch.notches);
        EXPECT_EQ(dialog.area->GetScrollOffset(), notch.offset);
        EXPECT_EQ(dialog.host.paints > paints, notch.repaints);
    }
}

TEST(ScrollArea, EnsureVisibleScrollsJustEnough)
{
    struct Case {
        const char* name;
        int offset;
        int block;  // index of a block 100 high at content block * 100
        int expected;
    };
    const Case cases[] = {
        {"Below", 0, 3, 200},
        {"JustBelow", 0, 2, 100},
        {"Above", 500, 2, 200},
        {"Inside", 250, 3, 250},
        {"LastBlock", 0, 9, 800},
        {"FirstBlock", 800, 0, 0},
    };
    // The area lower in the dialog: its own top counts.
    Dialog dialog(40);
    std::vector<Object*> blocks;
    for (int i = 0; i < 10; ++i)
        blocks.push_back(dialog.Block(100));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.area->ScrollTo(c.offset);
        dialog.area->EnsureVisible(blocks[c.block]);
        EXPECT_EQ(dialog.area->GetScrollOffset(), c.expected);
    }
    // A hidden widget, or none, moves nothing.
    blocks[4]->Hide();
    dialog.area->ScrollTo(300);
    dialog.area->EnsureVisible(blocks[4]);
    dialog.area->EnsureVisible(nullptr);
    EXPECT_EQ(dialog.area->GetScrollOffset(), 300);
}

// A box below the view, clipped to the area: focusing it (as the user
// would with Tab, here through the dialog's notification) scrolls just
// enough to show its bottom edge, and its window moves and shows whole.
TEST(ScrollArea, FocusingABoxBelowScrollsItJustIntoView)
{
    Dialog dialog(40);
    dialog.Block(300);
    auto* box = new WTLWidgets::EditBoxWidget(dialog.area, 501, 180, 32, L"Segoe UI", 10.0f, false, 1);
    box->SetClipObject(dialog.area);
    box->Show();
    dialog.Block(400);
    dialog.host.Pump();
    dialog.host.controlCommands = [&](int code, int id, HWND) {
        if (code == EN_SETFOCUS && id == box->GetControlId())
            box->EnsureVisible(box);
    };
    HWND control = box->GetControlWindow();
    ASSERT_NE(control, nullptr);
    const int top = box->GetY();
    const int height = box->GetActualHeight();
    ASSERT_GT(top + height, dialog.area->GetY() + 200);
    // Wholly below the view: nothing of it shows.
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    RECT shape{};
    ASSERT_NE(::GetWindowRgn(control, region), RGN_ERROR);
    EXPECT_EQ(::GetRgnBox(region, &shape), NULLREGION);

    box->SetFocused(true);
    dialog.host.Pump();
    const int offset = top + height - dialog.area->GetY() - 200;
    EXPECT_EQ(dialog.area->GetScrollOffset(), offset);
    const RECT placed = PlaceInHost(control, dialog.host.Window());
    EXPECT_EQ(placed.top, top - offset);
    EXPECT_EQ(placed.bottom, dialog.area->GetY() + 200);
    ASSERT_NE(::GetWindowRgn(control, region), RGN_ERROR);
    EXPECT_EQ(::GetRgnBox(region, &shape), SIMPLEREGION);
    EXPECT_EQ(shape.top, 0);
    EXPECT_EQ(shape.bottom, height);

    // Scrolled on until its top is 10 pixels above the view: the window
    // moves up and is cut there.
    const int past = top - dialog.area->GetY() + 10;
    dialog.area->ScrollTo(past);
    EXPECT_EQ(PlaceInHost(control, dialog.host.Window()).top, top - past);
    ASSERT_NE(::GetWindowRgn(control, region), RGN_ERROR);
    EXPECT_EQ(::GetRgnBox(region, &shape), SIMPLEREGION);
    EXPECT_EQ(shape.top, 10);
    EXPECT_EQ(shape.bottom, height);
    ::DeleteObject(region);
}

}  // namespace
