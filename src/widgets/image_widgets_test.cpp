// Image widgets over the image cache of the test program's resources
// (testdata/resources.rc): sizes at the screen's DPI, animation order, the
// colour remap at any alpha, missing images, and pictures of a tree.
#include "widgets/image_widgets.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/picture_compare.h"
#include "widgets/dpi_scaler.h"
#include "widgets/image_cache.h"
#include "widgets/object.h"
#include "widgets/packer.h"
#include "widgets/state_colors.h"
#include "widgets_test_util.h"

namespace {

using namespace Gdiplus;  // the pixel formats are macros in some GDI+ headers
using WTLUtils::DpiScaler;
using WTLUtils::ImageCache;
using WTLWidgets::Object;
using WTLWidgets::ObjectHorizontalPacker;
using WTLWidgets::ObjectVerticalPacker;

// Copies the bitmap pixel by pixel into the comparison's row-by-row layout, where pixel (x, y)
// sits at y * width + x.
testsupport::Picture PictureOf(Bitmap& bitmap)
{
    testsupport::Picture picture;
    picture.width = static_cast<int>(bitmap.GetWidth());
    picture.height = static_cast<int>(bitmap.GetHeight());
    picture.argb.resize(static_cast<size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.argb[static_cast<size_t>(y) * picture.width + x] = widgets_test::PixelAt(bitmap, x, y);
    return picture;
}

// Gives each test a shown, parentless root to hang widgets on. The cache is released in TearDown,
// while root_ and its children still exist, so nothing may paint them after that point.
class ImageWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override { root_.Show(); }
    void TearDown() override { ImageCache::Release(); }

    ObjectVerticalPacker root_{nullptr};
    const DpiScaler& scaler_ = DpiScaler::Instance();
};

// Resource 2002 is 24 x 16 pixels. The same picture is added both ways, so that the scaled and the
// unscaled size can be told apart on any screen not at 96 DPI.
TEST_F(ImageWidgetsTest, ImagesAreSizedByTheScreensDpiAndIconsByTheirPixels)
{
    Image* glyph = ImageCache::Instance().GetPng(2002);
    ASSERT_NE(glyph, nullptr);
    Object* image = WTLWidgets::AddImageFromResource(&root_, 2002);
    EXPECT_EQ(image->GetParent(), &root_);
    EXPECT_TRUE(image->IsVisibleFlag());
    // The very pointer the cache handed out is expected, not an equal picture.
    EXPECT_EQ(image->GetImage(WTLWidgets::kImageStateNormal), glyph);
    EXPECT_EQ(image->GetFixedWidth(), scaler_.ScaleX(24));
    EXPECT_EQ(image->GetFixedHeight(), scaler_.ScaleY(16));
    EXPECT_EQ(image->GetCurrentWidth(), scaler_.ScaleX(24));
    EXPECT_EQ(image->GetActualHeight(), scaler_.ScaleY(16));

    Object* icon = WTLWidgets::AddIcon(&root_, glyph);
    EXPECT_TRUE(icon->IsVisibleFlag());
    EXPECT_EQ(icon->GetImage(WTLWidgets::kImageIcon), glyph);
    // The icon has a role of its own; a picture in the normal role as well would mean the two had
    // been mixed up.
    EXPECT_EQ(icon->GetImage(WTLWidgets::kImageStateNormal), nullptr);
    EXPECT_EQ(icon->GetFixedWidth(), 24);
    EXPECT_EQ(icon->GetFixedHeight(), 16);
    EXPECT_EQ(icon->GetActualHeight(), 16);
}

TEST_F(ImageWidgetsTest, AnimationPlaysConsecutiveIdsInOrderAndStartsAgain)
{
    ImageCache& cache = ImageCache::Instance();
    Object* animation = WTLWidgets::AddAnimation(&root_, 1900, 3);
    EXPECT_TRUE(animation->IsVisibleFlag());
    EXPECT_EQ(animation->GetFixedWidth(), scaler_.ScaleX(20));
    EXPECT_EQ(animation->GetCurrentWidth(), scaler_.ScaleX(20));
    EXPECT_EQ(animation->GetFixedHeight(), scaler_.ScaleY(10));
    EXPECT_EQ(animation->GetActualHeight(), 0) << "the current height is left to the packer";
    ASSERT_EQ(animation->GetAnimationFrameCount(), 3u);
    // Five expectations for three frames: the fourth is the first frame again, which proves the
    // wrap.
    const Image* expected[] = {cache.GetPng(1900), cache.GetPng(1901), cache.GetPng(1902), cache.GetPng(1900),
                               cache.GetPng(1901)};
    for (const Image* frame : expected) {
        EXPECT_EQ(animation->GetCurrentFrame(), frame);
        // Advanced through the root, so the step must reach the animation as its child.
        root_.AdvanceAnimation();
    }
}

TEST_F(ImageWidgetsTest, AnimationLeavesOutFramesThatFailToLoad)
{
    ImageCache& cache = ImageCache::Instance();
    // The ids asked for are 1901, 1902 and 1903, so two frames remain.
    Object* animation = WTLWidgets::AddAnimation(&root_, 1901, 3);  // 1903 does not exist
    ASSERT_EQ(animation->GetAnimationFrameCount(), 2u);
    EXPECT_EQ(animation->GetCurrentFrame(), cache.GetPng(1901));
    root_.AdvanceAnimation();
    EXPECT_EQ(animation->GetCurrentFrame(), cache.GetPng(1902));
    // From the last loaded frame the animation goes straight back to the first; the missing one
    // leaves no empty step.
    root_.AdvanceAnimation();
    EXPECT_EQ(animation->GetCurrentFrame(), cache.GetPng(1901));
}

// An image that failed to load gives an empty child of no size, which
// paints nothing.
TEST_F(ImageWidgetsTest, AMissingImageGivesAnEmptyChild)
{
    // A root of known size and colour, so that anything a child painted would show up against it.
    root_.SetFixedSize(40, 40);
    root_.SetBackgroundColor(0xFF336699);
    // Each way to end up without a picture: a null image, an absent id, a PNG that does not
    // decode, and animations whose frames are all absent or whose count is 0. The last one names
    // an id that exists, so only the count can keep it empty.
    Object* made[] = {
        WTLWidgets::AddImage(&root_, nullptr),
        WTLWidgets::AddImageFromResource(&root_, 4242),
        WTLWidgets::AddImageFromResource(&root_, 2003),
        WTLWidgets::AddIcon(&root_, nullptr),
        WTLWidgets::AddAnimation(&root_, 4242, 3),
        WTLWidgets::AddAnimation(&root_, 1900, 0),
    };
    for (Object* child : made) {
        ASSERT_NE(child, nullptr);
        EXPECT_TRUE(child->IsVisibleFlag());
        EXPECT_EQ(child->GetFixedWidth(), 0);
        EXPECT_EQ(child->GetFixedHeight(), 0);
        EXPECT_EQ(child->GetStateImage(), nullptr);
        EXPECT_EQ(child->GetImage(WTLWidgets::kImageIcon), nullptr);
        EXPECT_EQ(child->GetAnimationFrameCount(), 0u);
    }
    // Layout, animation and painting must all cope with children that have neither size nor
    // frames.
    root_.Arrange();
    root_.AdvanceAnimation();
    auto canvas = widgets_test::Render(root_, 40, 40);
    // Two opposite corners stand for the whole canvas, as both must still show the root's
    // background.
    EXPECT_EQ(widgets_test::PixelAt(*canvas, 0, 0), 0xFF336699u);
    EXPECT_EQ(widgets_test::PixelAt(*canvas, 39, 39), 0xFF336699u);
}

struct RemapCase {
    const char* name;
    ARGB from;
    ARGB to;
};
// Only the colours count: the alpha bytes given are not used.
const RemapCase kRemaps[] = {
    {"OpaqueBlackToOpaqueWhite", 0xFF000000, 0xFFFFFFFF},
    {"AlphaBytesIgnored", 0x12000000, 0x34FFFFFF},
};

// recolor.png, 8x2: row 0 black at alpha 255, 192, 128, 64 and 1, then
// white, near-black (1, 1, 1) and blue; row 1 starts with red 1 at half
// alpha, black, transparent black, grey and near-blue (0, 0, 1).
TEST_F(ImageWidgetsTest, RecolorTurnsTheColourAtEveryAlphaAndNothingElse)
{
    // The sample is 8 x 2 pixels and holds the source colour at several alphas, next to colours
    // that differ from it by as little as one step.
    Image* sample = ImageCache::Instance().GetPng(2001);
    ASSERT_NE(sample, nullptr);
    for (const RemapCase& c : kRemaps) {
        SCOPED_TRACE(c.name);
        // The remap is kept in the widget's image attributes, so each case takes a new widget and
        // starts without the previous table.
        Object* widget = WTLWidgets::AddImage(&root_, sample);
        WTLWidgets::RecolorImage(widget, c.from, c.to);
        EXPECT_EQ(widget->GetImageAttributes()->GetLastStatus(), Ok);
        Bitmap canvas(8, 2, PixelFormat32bppARGB);
        {
            Graphics graphics(&canvas);
            // Over a fully transparent canvas the drawn pixels keep their own alpha, which the
            // checks below read back.
            graphics.Clear(Color(0));
            // Drawn at its own size, one sample pixel to one canvas pixel, so that no scaling
            // mixes neighbours. The widget lends only its attributes; its own painting is not
            // involved here.
            ASSERT_EQ(graphics.DrawImage(sample, Rect(0, 0, 8, 2), 0, 0, 8, 2, UnitPixel, widget->GetImageAttributes()),
                      Ok);
        }
        const int alphas[] = {255, 192, 128, 64, 1};
        for (int x = 0; x < 5; ++x) {
            SCOPED_TRACE(x);
            const ARGB pixel = widgets_test::PixelAt(canvas, x, 0);
            // Blending may round the alpha by one step.
            EXPECT_NEAR(static_cast<int>(pixel >> 24), alphas[x], 1);
            // The colour must be exact even at alpha 1. A table with only the opaque entry would
            // turn column 0 and leave the other four black.
            EXPECT_EQ(pixel & 0x00FFFFFF, 0x00FFFFFFu) << std::hex << pixel;
        }
        EXPECT_EQ(widgets_test::PixelAt(canvas, 5, 0), 0xFFFFFFFFu);
        EXPECT_EQ(widgets_test::PixelAt(canvas, 6, 0), 0xFF010101u) << "a near-black stays";
        EXPECT_EQ(widgets_test::PixelAt(canvas, 7, 0), 0xFF0000FFu);
        const ARGB halfRed = widgets_test::PixelAt(canvas, 0, 1);
        EXPECT_NEAR(static_cast<int>(halfRed >> 24), 128, 1);
        // A red of 1 at half alpha can shift by a step or two in blending, hence the small margin;
        // a wrong remap would give 255.
        EXPECT_LE((halfRed >> 16) & 0xFF, 3u) << "half-transparent red 1 is not the source colour";
        // White from a wrong remap would also show up here, in green and blue.
        EXPECT_EQ(halfRed & 0xFFFF, 0u);
        // Opaque black in the second row turns as well, while the grey and the near-blue after it
        // must stay as they are.
        EXPECT_EQ(widgets_test::PixelAt(canvas, 1, 1), 0xFFFFFFFFu);
        EXPECT_EQ(widgets_test::PixelAt(canvas, 3, 1), 0xFF808080u);
        EXPECT_EQ(widgets_test::PixelAt(canvas, 4, 1), 0xFF000001u);
    }
}

struct StateCase {
    const char* name;
    bool enabled;
    bool pressed;
    bool hovered;
    bool focused;
    ARGB expected;
};
// Four distinct colours, for normal, hover, pressed and disabled in that order, so the value
// returned tells which state was chosen.
const WTLWidgets::StateColors kColors(0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004);
const StateCase kStates[] = {
    {"Normal", true, false, false, false, 0xFF000001},
    {"Hovered", true, false, true, false, 0xFF000002},
    {"FocusedNotHovered", true, false, false, true, 0xFF000002},
    {"PressedWhileHovered", true, true, true, false, 0xFF000003},
    {"DisabledWhileHovered", false, false, true, false, 0xFF000004},
    {"DisabledWhilePressedAndFocused", false, true, false, true, 0xFF000004},
};

// Runs through combinations of flags where more than one state applies, to pin down which wins:
// disabled beats pressed and focus, and pressed beats hover. Focus without hover gives the hover
// colour.
TEST_F(ImageWidgetsTest, SelectStateColorPrefersDisabledThenPressedThenHoverOrFocus)
{
    for (const StateCase& c : kStates) {
        SCOPED_TRACE(c.name);
        // A new widget for each case, so no flag is carried over from the one before.
        auto* widget = new Object(&root_);
        widget->SetEnabled(c.enabled);
        widget->SetPressed(c.pressed);
        widget->SetHovered(c.hovered);
        widget->SetFocused(c.focused);
        EXPECT_EQ(WTLWidgets::SelectStateColor(*widget, kColors), c.expected);
    }
    // Only the widget's own enabled flag counts, not its ancestors'.
    root_.SetEnabled(false);
    // The child's own flag is untouched, so it must get the normal colour although its parent is
    // disabled.
    auto* child = new Object(&root_);
    EXPECT_EQ(WTLWidgets::SelectStateColor(*child, kColors), 0xFF000001u);
}

// A tree of every image widget, painted at the screen's DPI: a scaled
// image and its icon, the animation's second frame and the image recoloured
// (black to cyan at every alpha), and the SVG logo.
TEST_F(ImageWidgetsTest, ImageTreeMatchesItsPictureAtTheScreensDpi)
{
    // Scaling 96 gives the screen's DPI itself: 96 stays 96, and at 150% it becomes 144.
    const int dpi = scaler_.ScaleX(96);
    if (dpi != 96 && dpi != 144)
        GTEST_SKIP() << "reference pictures exist for 96 and 144 DPI; this screen has " << dpi;
    ImageCache& cache = ImageCache::Instance();
    // The canvas is 128 x 48 at 96 DPI and 192 x 72 at 144.
    const int width = scaler_.ScaleX(128);
    const int height = scaler_.ScaleY(48);
    // A tree of its own with a horizontal root; the fixture's root_ takes no part.
    ObjectHorizontalPacker row(nullptr);
    row.SetBackgroundColor(0xFF2D3138);
    row.SetPadding(scaler_.ScaleX(4), 0, scaler_.ScaleY(4), 0);
    // Makes the next column in the row, shown like the widgets it will hold. It captures this only
    // to reach scaler_.
    auto column = [&row, this]() {
        auto* packer = new ObjectVerticalPacker(&row);
        packer->SetPadding(0, scaler_.ScaleX(6), 0, 0);
        packer->Show();
        return packer;
    };
    ObjectVerticalPacker* first = column();
    WTLWidgets::AddImageFromResource(first, 2002);
    WTLWidgets::AddIcon(first, cache.GetPng(2002));
    ObjectVerticalPacker* second = column();
    WTLWidgets::AddAnimation(second, 1900, 3);
    // This is the same cached image as in the first column. The remap belongs to this widget, so
    // the first column must keep the original colours.
    Object* recoloured = WTLWidgets::AddImageFromResource(second, 2002);
    WTLWidgets::RecolorImage(recoloured, 0xFF000000, 0xFF00E0FF);
    ObjectVerticalPacker* third = column();
    WTLWidgets::AddImage(third, cache.Get(2100, L"SVG_IMAGE"));
    // The size has to be set before Arrange lays out the columns, and the layout has to be done
    // before rendering.
    row.SetFixedSize(width, height);
    row.Show();
    row.Arrange();
    // One step forward, so the picture shows resource 1901 and not the frame the animation starts
    // with.
    row.AdvanceAnimation();
    auto canvas = widgets_test::Render(row, width, height);
    // The reference is chosen by DPI: image_tree_96 or image_tree_144.
    EXPECT_TRUE(testsupport::MatchesReference(PictureOf(*canvas), WIDGETS_TEST_PICTURES, "image_tree_" + std::to_string(dpi)));
}

}  // namespace
