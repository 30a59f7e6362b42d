// The packers' arithmetic: preferred sizes, spare space, what each packer
// gives its children and what it leaves alone.
#include "widgets/packer.h"

#include <gtest/gtest.h>

#include <vector>

#include "widgets_test_util.h"

namespace {

using WTLWidgets::Object;
using WTLWidgets::ObjectHorizontalPacker;
using WTLWidgets::ObjectVerticalPacker;

// A leaf whose preferred height depends on the width asked (as a wrapping
// label's does); it records the widths asked and how often it was placed.
class Wrapping : public Object {
public:
    // Shown at once, since packers pass over hidden children.
    Wrapping(Object* parent, int area) : Object(parent), area_(area) { Show(); }
    int GetHeightForWidth(int width) override
    {
        asked.push_back(width);
        // Rounds up, so a partly filled last line counts: area 1000 at width 100 gives (1000 + 99)
        // / 100 = 10. A width of 0 or less returns the area itself and avoids dividing by zero.
        return width > 0 ? (area_ + width - 1) / width : area_;
    }
    void SetPosition(int x, int y) override
    {
        // Counts the call, then lets the base class store the position, so RectOf still sees the
        // real placement.
        ++placed;
        Object::SetPosition(x, y);
    }
    std::vector<int> asked;
    int placed = 0;

private:
    int area_;
};

// A visible child with both preferred sizes fixed, so the expected numbers in a test follow from
// its arguments alone.
Object* Leaf(Object* parent, int width, int height, uint32_t expand = 0)
{
    auto* leaf = new Object(parent);
    leaf->SetFixedWidth(width);
    leaf->SetFixedHeight(height);
    leaf->SetExpand(expand);
    leaf->Show();
    return leaf;
}

struct Placed {
    int x, y, width, height;
    // Lets EXPECT_EQ compare whole rectangles in one step.
    bool operator==(const Placed&) const = default;
};

Placed RectOf(Object* widget)
{
    // Reads the sizes the widget was given, not the ones it prefers, so the result shows what
    // Arrange did.
    return {widget->GetX(), widget->GetY(), widget->GetCurrentWidth(), widget->GetActualHeight()};
}

// GoogleTest finds this by argument lookup and prints the rectangle as numbers when a comparison
// fails.
void PrintTo(const Placed& r, std::ostream* out)
{
    *out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

// A shown root packer at (x, y) of that size; the tree is arranged by the
// caller (no dialog re-arranges it here).
template <class Packer>
void Place(Packer& packer, int x, int y, int width, int height)
{
    // Position and size must be set before Arrange, which reads them to work out the spare space
    // and the first child's corner.
    packer.SetPosition(x, y);
    packer.SetWidth(width);
    packer.SetHeight(height);
    packer.Show();
}

TEST(VerticalPacker, WithoutVisibleChildrenItIsItsPadding)
{
    ObjectVerticalPacker packer(nullptr);
    // The arguments are left, right, top, bottom, so the width is 3 + 4 = 7 and the height 5 + 6 =
    // 11. The hidden 50 x 50 leaf adds nothing to either.
    packer.SetPadding(3, 4, 5, 6);
    Leaf(&packer, 50, 50)->Hide();
    packer.Show();
    EXPECT_EQ(packer.GetWidth(), 7);
    EXPECT_EQ(packer.GetHeightForWidth(100), 11);
}

TEST(VerticalPacker, ExpandingChildrenShareTheSpareHeightTruncated)
{
    ObjectVerticalPacker packer(nullptr);
    Place(packer, 10, 20, 100, 40);
    Object* a = Leaf(&packer, 10, 10, WTLWidgets::kExpandHeight);
    // Shares are equal, not in proportion to the preferred height: a child that asks for 0 still
    // gets its 3 pixels.
    Object* b = Leaf(&packer, 10, 0, WTLWidgets::kExpandHeight);
    Object* c = Leaf(&packer, 10, 20, WTLWidgets::kExpandHeight | WTLWidgets::kExpandWidth);
    packer.Arrange();
    // Spare 40 - 30 = 10: 3 each, one pixel left below the last child.
    EXPECT_EQ(RectOf(a), (Placed{10, 20, 100, 13}));
    EXPECT_EQ(RectOf(b), (Placed{10, 33, 100, 3}));
    EXPECT_EQ(RectOf(c), (Placed{10, 36, 100, 23}));
}

TEST(VerticalPacker, FixedHeightsHoldUnlessExpandingAndPaddingOffsets)
{
    ObjectVerticalPacker packer(nullptr);
    packer.SetPadding(2, 3, 4, 5);
    Place(packer, 0, 0, 50, 100);
    Object* fixed = Leaf(&packer, 20, 15);
    Object* expanding = Leaf(&packer, 20, 15, WTLWidgets::kExpandHeight);
    packer.Arrange();
    // The inner width is 50 - 2 - 3 = 45. The second child starts at 4 + 15 = 19 and ends at 19 +
    // 76 = 95, which leaves the bottom padding of 5.
    EXPECT_EQ(RectOf(fixed), (Placed{2, 4, 45, 15}));
    // 100 - (15 + 15 + 4 + 5) = 61 spare, all to the one expanding child.
    EXPECT_EQ(RectOf(expanding), (Placed{2, 19, 45, 76}));
}

TEST(VerticalPacker, AChildWithoutWidthGetsTheInnerWidthBeforeItWrapsOneWithAWidthKeepsIt)
{
    ObjectVerticalPacker packer(nullptr);
    packer.SetPadding(5, 5, 0, 0);
    Place(packer, 0, 0, 110, 200);
    auto* label = new Wrapping(&packer, 1000);
    auto* narrow = new Wrapping(&packer, 1000);
    // Must come before Arrange: the packer gives its inner width only to a child whose current
    // width is 0 or less.
    narrow->SetWidth(20);
    packer.Arrange();
    // Measured for the inner width, then given it.
    EXPECT_EQ(label->asked.back(), 100);
    EXPECT_EQ(RectOf(label), (Placed{5, 0, 100, 10}));
    // Keeps its own width (neither stretched nor centred) but is measured for the packer's.
    EXPECT_EQ(narrow->GetCurrentWidth(), 20);
    EXPECT_EQ(narrow->GetX(), 5);
    EXPECT_EQ(narrow->asked.back(), 100);
}

TEST(VerticalPacker, HeightIgnoresTheWidthAskedAndUsesItsOwn)
{
    ObjectVerticalPacker packer(nullptr);
    packer.SetPadding(4, 6, 0, 0);
    packer.Show();
    auto* label = new Wrapping(&packer, 50);
    packer.GetHeightForWidth(500);
    // The packer was given no width, so the inner width is 0 - 4 - 6 = -10, and the 500 never
    // reaches the label. The single entry also shows that one question measures each child once.
    EXPECT_EQ(label->asked, std::vector<int>{-10});
}

TEST(VerticalPacker, HiddenChildrenTakeNoSpaceAndKeepTheirRectangle)
{
    ObjectVerticalPacker packer(nullptr);
    Place(packer, 0, 0, 100, 100);
    Object* hidden = Leaf(&packer, 30, 30);
    // An odd rectangle that the packer would not produce itself, so any placement of the hidden
    // child would show.
    hidden->SetPosition(70, 70);
    hidden->SetWidth(1);
    hidden->SetHeight(2);
    hidden->Hide();
    Object* shown = Leaf(&packer, 10, 10);
    packer.Arrange();
    EXPECT_EQ(RectOf(shown), (Placed{0, 0, 100, 10}));
    EXPECT_EQ(RectOf(hidden), (Placed{70, 70, 1, 2}));
    EXPECT_EQ(packer.GetHeightForWidth(0), 10);
}

TEST(VerticalPacker, ArrangingTwiceWithoutAChangePlacesOnce)
{
    ObjectVerticalPacker packer(nullptr);
    Place(packer, 0, 0, 100, 100);
    auto* label = new Wrapping(&packer, 100);
    packer.Arrange();
    packer.Arrange();
    // The second Arrange returns at once because arranged_ is still set.
    EXPECT_EQ(label->placed, 1);
    EXPECT_TRUE(packer.IsArranged());
    // A change below invalidates it up to the packer.
    label->SetText(L"changed");
    EXPECT_FALSE(packer.IsArranged());
    packer.Arrange();
    EXPECT_EQ(label->placed, 2);
}

TEST(VerticalPacker, SizesAreCachedWhileArranged)
{
    ObjectVerticalPacker packer(nullptr);
    Place(packer, 0, 0, 100, 100);
    auto* label = new Wrapping(&packer, 100);
    packer.Arrange();
    // Placing the children dropped the caches; the first question after
    // the arrangement fills them again, and later ones are answered from them.
    EXPECT_EQ(packer.GetHeightForWidth(100), 1);
    // Taken after the first question has filled the cache, so any later growth means a child was
    // measured again.
    const size_t asked = label->asked.size();
    EXPECT_EQ(packer.GetHeightForWidth(100), 1);
    // A fresh measurement for width 7 would give (100 + 6) / 7 = 15, so the 1 shows that neither
    // the label nor the asked width was consulted.
    EXPECT_EQ(packer.GetHeightForWidth(7), 1);
    EXPECT_EQ(label->asked.size(), asked);
    packer.InvalidateLayout();
    EXPECT_EQ(packer.GetHeightForWidth(100), 1);
    // Exactly one more question: InvalidateLayout cleared the flag and the cache, so the height is
    // computed again.
    EXPECT_EQ(label->asked.size(), asked + 1);
}

TEST(HorizontalPacker, ChildrenGetTheInnerHeightAndShareTheSpareWidth)
{
    ObjectHorizontalPacker packer(nullptr);
    packer.SetPadding(1, 2, 3, 4);
    Place(packer, 10, 10, 100, 50);
    Object* a = Leaf(&packer, 20, 5);
    Object* b = Leaf(&packer, 20, 30, WTLWidgets::kExpandWidth);
    Object* c = Leaf(&packer, 20, 10, WTLWidgets::kExpandWidth | WTLWidgets::kExpandHeight);
    packer.Arrange();
    // Spare 100 - (60 + 3) = 37: 18 each to the two expanding ones.
    EXPECT_EQ(RectOf(a), (Placed{11, 13, 20, 43}));
    EXPECT_EQ(RectOf(b), (Placed{31, 13, 38, 43}));
    // Starts at 31 + 38 = 69 and ends at 107, one pixel short of the inner edge at 108, because 37
    // / 2 is truncated.
    EXPECT_EQ(RectOf(c), (Placed{69, 13, 38, 43}));
    EXPECT_EQ(packer.GetWidth(), 63);
    // The tallest child, 30, plus the vertical padding of 7. Both preferred sizes stay as they
    // were although the packer itself is 100 x 50.
    EXPECT_EQ(packer.GetHeightForWidth(0), 37);
}

TEST(HorizontalPacker, TooWideChildrenGetNothingExtraAndOverflow)
{
    ObjectHorizontalPacker packer(nullptr);
    Place(packer, 0, 0, 50, 20);
    Object* a = Leaf(&packer, 40, 10, WTLWidgets::kExpandWidth);
    Object* b = Leaf(&packer, 40, 10);
    packer.Arrange();
    // The children want 80 of 50 pixels. The spare space is clamped from -30 to 0, so the expand
    // bit adds nothing, and the second child runs from 40 to 80, past the packer's edge.
    EXPECT_EQ(RectOf(a), (Placed{0, 0, 40, 20}));
    EXPECT_EQ(RectOf(b), (Placed{40, 0, 40, 20}));
}

TEST(Packers, ExpandBitsMatterOnlyInTheirOwnDirection)
{
    ObjectVerticalPacker vertical(nullptr);
    Place(vertical, 0, 0, 100, 100);
    Object* v = Leaf(&vertical, 10, 10, WTLWidgets::kExpandWidth);
    vertical.Arrange();
    // 90 pixels of height are spare, but the width bit does not claim them. The width is 100
    // because a fixed width is only a preferred size and leaves the current width unset.
    EXPECT_EQ(RectOf(v), (Placed{0, 0, 100, 10}));

    ObjectHorizontalPacker horizontal(nullptr);
    Place(horizontal, 0, 0, 100, 100);
    Object* h = Leaf(&horizontal, 10, 10, WTLWidgets::kExpandHeight);
    horizontal.Arrange();
    // The mirror case: the full height comes to every child of a row, while the width stays 10
    // without the width bit.
    EXPECT_EQ(RectOf(h), (Placed{0, 0, 10, 100}));
}

TEST(Packers, SpacersAreShownFixedAndDrawNothing)
{
    ObjectHorizontalPacker packer(nullptr);
    Place(packer, 0, 0, 40, 10);
    Object* spacer = packer.AddSpacer(15, 7, WTLWidgets::kExpandWidth);
    Object* after = Leaf(&packer, 5, 5);
    packer.Arrange();
    EXPECT_TRUE(spacer->IsVisibleFlag());
    EXPECT_EQ(spacer->GetExpand(), WTLWidgets::kExpandWidth);
    // Spare 40 - (15 + 5) = 20 goes to the spacer, making it 35 wide; its fixed height of 7 gives
    // way to the row's 10.
    EXPECT_EQ(RectOf(spacer), (Placed{0, 0, 35, 10}));
    EXPECT_EQ(after->GetX(), 35);
    auto picture = widgets_test::Render(packer, 40, 10);
    // The point (10, 5) lies inside the spacer's rectangle and stays white.
    EXPECT_EQ(widgets_test::PixelAt(*picture, 10, 5), 0xFFFFFFFFu);
}

TEST(Packers, HiddenPackersMeasureNothingAndFixedSizesWin)
{
    ObjectVerticalPacker packer(nullptr);
    Leaf(&packer, 30, 30);
    // The leaf's own flag is visible, but the packer is not shown yet, and that test comes before
    // any measuring.
    EXPECT_EQ(packer.GetWidth(), 0);
    EXPECT_EQ(packer.GetHeightForWidth(0), 0);
    packer.Show();
    EXPECT_EQ(packer.GetWidth(), 30);
    packer.SetFixedWidth(12);
    packer.SetFixedHeight(13);
    EXPECT_EQ(packer.GetWidth(), 12);
    EXPECT_EQ(packer.GetHeightForWidth(0), 13);
}

}  // namespace
