// Text measurement, labels and their caches, plain buttons, colour buttons,
// buttons with icons and validation labels, at the screen's DPI of the run
// (the program runs once more at 144).
#include "widgets/labels.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/widget_host.h"
#include "widgets/buttons.h"
#include "widgets/dpi_scaler.h"
#include "widgets/image_cache.h"
#include "widgets/packer.h"
#include "widgets_test_util.h"

namespace {

using widgets_test::kStatusOk;
using widgets_test::kStatusError;
using widgets_test::kPlus;
using widgets_test::kPlusDisabled;
using widgets_test::kMissing;
using WTLUtils::DpiScaler;
using WTLUtils::ImageCache;
using WTLWidgets::Label;
using WTLWidgets::MeasureTextHeight;
using WTLWidgets::MeasureTextWidth;
using WTLWidgets::Object;
using WTLWidgets::StateColors;

// Eighty characters, so that a cut at 40 halves it; the cut falls inside "texts", where no blank
// stands that a measurement could drop.
const wchar_t kSentence[] = L"Every page and dialog is built from texts that wrap at the width they are given.";

// The font's descent in its own unit and its line height in pixels, read
// from the family's design metrics.
struct FontFacts {
    float descentInUnits = 0;
    float linePixels = 0;
};

// GetSize answers in the font's own unit, which is points for the fonts made here. The descent
// stays in points, while the line height is first turned into pixels by dpi / 72: a 24 point font
// has an em of 32 pixels at 96 DPI and of 48 at 144.
FontFacts FactsOf(const Gdiplus::Font& font, int dpi)
{
    Gdiplus::FontFamily family;
    EXPECT_EQ(font.GetFamily(&family), Gdiplus::Ok);
    const INT style = font.GetStyle();
    const float em = family.GetEmHeight(style);
    FontFacts facts;
    facts.descentInUnits = font.GetSize() * family.GetCellDescent(style) / em;
    facts.linePixels = font.GetSize() * static_cast<float>(dpi) / 72.0f * family.GetLineSpacing(style) / em;
    return facts;
}

// Takes the vertical resolution, because the heights are what is worked out from it, and drops the
// shared image cache after each test. The widgets are locals of the test body, so they are gone
// before their images are.
class TextMeasures : public ::testing::Test {
protected:
    void TearDown() override { ImageCache::Release(); }
    const int dpi_ = widgets_test::ScreenDpi(LOGPIXELSY);
};

// Adds nothing to the fixture; it only gives the widget tests a suite name apart from the plain
// measurements.
class LabelsAndButtons : public TextMeasures {};

// Heights are a whole number of lines plus the descent counted in points
// (not pixels: at 144 DPI the two differ by several pixels) plus 1.
TEST_F(TextMeasures, HeightsAreLinesPlusTheDescentInPointsPlusOne)
{
    // A width of 0 asks for no wrapping, and lines is the number of lines the text is expected to
    // take at that width.
    struct Case {
        const char* name;
        const wchar_t* family;
        float size;
        const wchar_t* text;
        int width;
        int lines;
    };
    const Case cases[] = {
        {"OneLineUnwrapped", L"Segoe UI", 24.0f, L"Ag", 0, 1},
        {"OneLineWide", L"Segoe UI", 24.0f, L"Agreement", 2000, 1},
        {"TwoParagraphs", L"Segoe UI", 24.0f, L"first\nsecond", 2000, 2},
        {"TahomaOneLine", L"Tahoma", 30.0f, L"Tahoma", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gdiplus::Font font(c.family, c.size, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
        ASSERT_EQ(font.GetLastStatus(), Gdiplus::Ok);
        const FontFacts facts = FactsOf(font, dpi_);
        // The three parts of the expected height: the descent left in points, the lines in pixels
        // and the extra 1. Two paragraphs count two line heights but still only one descent.
        const float inPoints = facts.descentInUnits + c.lines * facts.linePixels + 1.0f;
        const int measured = MeasureTextHeight(&font, c.text, c.width);
        // A pixel a line: some GDI+ lay lines out at whole pixels.
        EXPECT_NEAR(measured, inPoints, static_cast<float>(c.lines));
        // The same sum with the descent turned into pixels. At 96 DPI it is larger by a third of
        // the descent, at 144 by the whole descent, so the large font sizes above keep the two
        // formulas more than a pixel apart.
        const float inPixels = facts.descentInUnits * static_cast<float>(dpi_) / 72.0f + c.lines * facts.linePixels + 1;
        EXPECT_GT(inPixels - measured, 1.0f) << "the descent is taken in points";
    }
}

TEST_F(TextMeasures, WidthsAreOneUnwrappedLinePlusOne)
{
    Gdiplus::Font font(L"Segoe UI", 12.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    // With nothing to measure only the added 1 is left, and an empty text gives it even without a
    // font.
    EXPECT_EQ(MeasureTextWidth(&font, L""), 1);
    EXPECT_EQ(MeasureTextWidth(nullptr, L""), 1);
    // A long text stays on one line: about as wide as its two halves.
    const std::wstring sentence = kSentence;
    // The halves are measured separately to give a width that does not depend on how the long text
    // itself was laid out.
    const std::wstring first = sentence.substr(0, 40);
    const std::wstring second = sentence.substr(40);
    // Each half's width carries its own added 1 and the whole has just one, which is why the sum
    // below takes 1 off.
    const int whole = MeasureTextWidth(&font, sentence);
    // (Wrapped, it would be about as wide as the wider half.)
    const int halves = MeasureTextWidth(&font, first) + MeasureTextWidth(&font, second) - 1;
    // The cut may change the spacing between the two letters it parts, so a few scaled pixels of
    // difference are allowed.
    EXPECT_NEAR(whole, halves, DpiScaler::Instance().ScaleX(8));
    EXPECT_GT(whole, DpiScaler::Instance().ScaleX(400));
    // ...and its height is one line's whatever the width it is measured at
    // when that is 0 (no wrapping).
    EXPECT_EQ(MeasureTextHeight(&font, sentence, 0), MeasureTextHeight(&font, L"Ag", 0));
    // Wrapped at a fifth of its width it takes at least five lines.
    const FontFacts facts = FactsOf(font, dpi_);
    // Five lines of a fifth of the width would hold the text only if no line wasted any room, so
    // breaking at words needs five or more.
    const int wrapped = MeasureTextHeight(&font, sentence, whole / 5);
    // Both heights contain the same descent and the same added 1, which cancel out. What remains
    // is the extra lines: five less one is at least four line heights.
    EXPECT_GE(wrapped - MeasureTextHeight(&font, L"Ag", 0), static_cast<int>(4 * facts.linePixels));
}

// The root has no parent and no window, so the label is asked for its sizes directly instead of
// through a host's layout. The order matters: the cache is first shown to ignore the width, then
// each change is shown to empty it, and the fixed sizes come last because they hide the measured
// ones.
TEST_F(LabelsAndButtons, ALabelAnswersItsPaddedSizesAndCachesTheHeightWhateverTheWidth)
{
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    // The parent takes the new widget into its children and deletes it in its own destructor, so
    // the tests never delete one themselves.
    auto* empty = new Label(&root, L"");
    empty->SetPadding(5, 7, 0, 0);
    // The empty text counts 1, so with the paddings of 5 and 7 the width is 13.
    EXPECT_EQ(empty->GetWidth(), 1 + 5 + 7);
    EXPECT_EQ(empty->GetClassPath(), L"::Object::Label");
    EXPECT_TRUE(empty->IsVisibleFlag());

    auto* label = new Label(&root, kSentence);
    // The arguments are left, right, top, bottom: 3 + 4 makes the 7 taken off or added across, 2 +
    // 6 the 8 added to the heights.
    label->SetPadding(3, 4, 2, 6);
    Gdiplus::Font* font = label->GetFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(label->GetWidth(), MeasureTextWidth(font, kSentence) + 7);
    // Fills the height cache. The padding comes off before the text is measured, so 100 leaves 93
    // for the text.
    const int narrow = label->GetHeightForWidth(100);
    EXPECT_EQ(narrow, MeasureTextHeight(font, kSentence, 100 - 7) + 8);
    // The cache is not tied to the width: pages are laid out on this.
    EXPECT_EQ(label->GetHeightForWidth(300), narrow);
    const int wide = MeasureTextHeight(font, kSentence, 300 - 7) + 8;
    // The cache checks below tell a kept height from a fresh one by these two values, so they mean
    // nothing unless the values differ.
    ASSERT_LT(wide, narrow);

    // What drops the height cache, each from a cache filled at width 100.
    struct Case {
        const char* name;
        void (*change)(Label&);
    };
    // SameText hands back the text the label already has, and that alone must empty the cache.
    // Width adds 1 because setting the current width again would be no change. Font rebuilds the
    // font from unchanged settings.
    const Case cases[] = {
        {"SameText", [](Label& l) { l.SetText(l.GetText()); }},
        {"Width", [](Label& l) { l.SetWidth(l.GetCurrentWidth() + 1); }},
        {"Font", [](Label& l) { l.RecreateFont(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        label->SetText(L"x");  // empties both caches
        label->SetText(kSentence);
        // Fills the cache at 100 again, so that every case starts from the narrow height.
        ASSERT_EQ(label->GetHeightForWidth(100), narrow);
        const int width = label->GetWidth();
        c.change(*label);
        // A cache that survived the change would still answer the narrow height here.
        EXPECT_EQ(label->GetHeightForWidth(300), wide);
        EXPECT_EQ(label->GetWidth(), width);
    }
    // Fixed sizes win; hidden labels answer all the same.
    label->Hide();
    // The font is fetched again because RecreateFont has replaced the object that the pointer
    // taken earlier referred to.
    EXPECT_EQ(label->GetWidth(), MeasureTextWidth(label->GetFont(), kSentence) + 7);
    label->SetFixedWidth(50);
    label->SetFixedHeight(20);
    // The fixed sizes are answered as they are, with no padding added: 50 and not 57.
    EXPECT_EQ(label->GetWidth(), 50);
    EXPECT_EQ(label->GetHeightForWidth(300), 20);
}

// Here the host does the layout. Its paddings of 10 on the left and right leave the label 20
// pixels less than the host's width, and the label's height must be the one measured at that inner
// width.
TEST_F(LabelsAndButtons, AVerticalPackerWrapsALabelAtItsInnerWidth)
{
    const int width = DpiScaler::Instance().ScaleX(160);
    testsupport::WidgetHost host(width, 400);
    host.SetPadding(10, 10, 0, 0);
    auto* label = new Label(&host, kSentence);
    auto* below = new Label(&host, L"below");
    // Positions and sizes are read only after the pump, once the host has had its turn to lay its
    // children out.
    host.Pump();
    EXPECT_EQ(label->GetCurrentWidth(), width - 20);
    const int height = MeasureTextHeight(label->GetFont(), kSentence, width - 20);
    EXPECT_EQ(label->GetActualHeight(), height);
    // The second label starts right where the first one ends, so a wrong wrapped height would show
    // here as well.
    EXPECT_EQ(below->GetY(), label->GetY() + height);
}

// Drives the button with the host window's own mouse messages, so that hit testing, capture and
// the command's way up to the host are covered too. The point (100, 20) is halfway down the 40
// pixel high button.
TEST_F(LabelsAndButtons, AButtonIsACentredTabStopSendingItsIdOnRelease)
{
    testsupport::WidgetHost host(200, 100);
    auto* button = new WTLWidgets::Button(&host, L"Next", 41);
    button->SetFixedHeight(40);
    host.Pump();
    EXPECT_EQ(button->GetClassPath(), L"::Object::Label::Button");
    EXPECT_EQ(button->GetFocusMode(), WTLWidgets::kFocusTabStop);
    EXPECT_EQ(button->GetClickMode(), WTLWidgets::kClickOnRelease);
    EXPECT_EQ(button->GetStringFormat()->GetAlignment(), Gdiplus::StringAlignmentCenter);
    EXPECT_EQ(button->GetStringFormat()->GetLineAlignment(), Gdiplus::StringAlignmentCenter);
    ::SendMessageW(host.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 20));
    host.Pump();
    // The press only marks the button as pressed and captures the mouse; the command waits for the
    // release.
    EXPECT_TRUE(host.commands.empty());
    ::SendMessageW(host.Window(), WM_LBUTTONUP, 0, MAKELPARAM(100, 20));
    host.Pump();
    // One command with the button's id and the parameter 0, which a release sends.
    EXPECT_EQ(host.commands, (std::vector<std::pair<int, int>>{{41, 0}}));
    // The press gave the focus to the button, since it is a tab stop, and the release does not
    // take it away.
    EXPECT_TRUE(button->IsFocused());
}

// --- colour buttons ---

const StateColors kFill{0xFF2668C5, 0xFF599EFF, 0xFF1A4F99, 0xFFB4BEC6};
// The fill and border colours differ from one another and from white, so a single pixel tells both
// the part and the state it was painted in.
const StateColors kBorder{0xFFD92C33, 0xFFFB7F1B, 0xFF9BC225, 0xFF6C7075};
const StateColors kText = StateColors::FromOne(0xFFFFFFFF);

// Fixes what the tests do not vary: the id 7, the height 40 and the 10 point font. The parent owns
// the button that is returned.
WTLWidgets::ColorButton* MakeColorButton(Object* parent, const std::wstring& text, int minimum, int maximum,
                                         int padding, int border, bool borderless, int radius)
{
    return new WTLWidgets::ColorButton(parent, text, 7, minimum, maximum, 40, padding, 10.0f, L"Segoe UI", kFill,
                                       kBorder, kText, border, borderless, radius);
}

TEST_F(LabelsAndButtons, AColourButtonIsAsWideAsItsTextWithinItsLimitsTheMaximumWinning)
{
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    const int border = DpiScaler::Instance().ScaleY(2);
    // Limits of 0 and 100000 leave the probe at its natural width, from which the limits of the
    // cases are derived.
    auto* probe = MakeColorButton(&root, kSentence, 0, 100000, 10, 2, false, 0);
    const int text = MeasureTextWidth(probe->GetFont(), kSentence);
    // The border and the padding count on both sides: with a border of 2 pixels the button is 24
    // wider than its text.
    const int natural = text + 2 * (border + 10);
    // The limits of 200 and 250 below must lie under the natural width, or they would not cut
    // anything.
    ASSERT_GT(text, 300);
    EXPECT_EQ(probe->GetBorderWidth(), border);
    EXPECT_EQ(probe->GetClassPath(), L"::Object::ColorButtton");
    struct Case {
        const char* name;
        int minimum;
        int maximum;
        int expected;
    };
    // In the last case the natural width is already above the minimum of 250, and the maximum of
    // 200 still cuts it: the minimum is no lower bound once the maximum is smaller.
    const Case cases[] = {
        {"Natural", 10, 100000, natural},
        {"RaisedToTheMinimum", natural + 50, 100000, natural + 50},
        {"LoweredToTheMaximum", 10, 200, 200},
        {"MaximumBelowMinimum", 250, 200, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* button = MakeColorButton(&root, kSentence, c.minimum, c.maximum, 10, 2, false, 0);
        EXPECT_EQ(button->GetWidth(), c.expected);
        // The width is in place as soon as the button is made, without a layout pass.
        EXPECT_EQ(button->GetCurrentWidth(), c.expected);
        EXPECT_EQ(button->GetFixedHeight(), 40);
    }
    // A new text sizes it again.
    probe->SetText(L"OK");
    EXPECT_EQ(probe->GetCurrentWidth(), MeasureTextWidth(probe->GetFont(), L"OK") + 2 * (border + 10));
}

// Renders the button off screen and reads single pixels along its middle row. Equal limits of 120
// fix the width, and the empty text leaves no glyphs that could cover a pixel under test.
TEST_F(LabelsAndButtons, AColourButtonFillsItsStateColourOutlinedOrInsideItsHalfBorder)
{
    struct Case {
        const char* name;
        bool borderless;
        bool hovered;
        bool enabled;
        Gdiplus::ARGB outer;  // the outermost column, mid-left
        Gdiplus::ARGB edge;   // half the border width in
        Gdiplus::ARGB inside;  // well inside
    };
    const Gdiplus::ARGB white = 0xFFFFFFFF;
    const Case cases[] = {
        {"Outlined", false, false, true, kBorder.normal, kBorder.normal, kFill.normal},
        {"OutlinedHovered", false, true, true, kBorder.hover, kBorder.hover, kFill.hover},
        {"OutlinedDisabled", false, false, false, kBorder.disabled, kBorder.disabled, kFill.disabled},
        {"Borderless", true, false, true, white, kFill.normal, kFill.normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WTLWidgets::ObjectVerticalPacker root(nullptr);
        root.Show();
        auto* button = MakeColorButton(&root, L"", 120, 120, 0, 4, c.borderless, 0);
        // The button covers the columns 10 to 129 and the rows 10 to 49, so row 30 is its middle
        // and the columns 9 and 130 lie just outside.
        button->SetPosition(10, 10);
        button->SetHovered(c.hovered);
        button->SetEnabled(c.enabled);
        // The border is asked for rather than assumed to be 4, because its width depends on the
        // screen's DPI.
        const int f = button->GetBorderWidth();
        auto canvas = widgets_test::Render(root, 160, 80);
        using widgets_test::PixelAt;
        EXPECT_EQ(PixelAt(*canvas, 10, 30), c.outer);
        // Half a border in, the outlined button still shows its border, while the borderless one
        // already shows its fill.
        EXPECT_EQ(PixelAt(*canvas, 10 + f / 2, 30), c.edge);
        // The first column past the full border width belongs to the fill in both styles.
        EXPECT_EQ(PixelAt(*canvas, 10 + f, 30), c.inside);
        EXPECT_EQ(PixelAt(*canvas, 10 + 60, 10 + 20), c.inside);
        EXPECT_EQ(PixelAt(*canvas, 9, 30), white);
        EXPECT_EQ(PixelAt(*canvas, 10 + 120, 30), white);
    }
}

// Without border or text only the rounded fill is painted. The extreme corner pixels must keep the
// canvas's white exactly, while the top edge between the corners is filled.
TEST_F(LabelsAndButtons, ARoundedColourButtonLeavesItsCornersClear)
{
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    auto* button = MakeColorButton(&root, L"", 120, 120, 0, 0, true, 8);
    button->SetPosition(10, 10);
    const int r = button->GetCornerRadius();
    auto canvas = widgets_test::Render(root, 160, 80);
    using widgets_test::PixelAt;
    EXPECT_EQ(PixelAt(*canvas, 10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(*canvas, 10 + 119, 10 + 39), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(*canvas, 10 + 60, 11), kFill.normal);
    // The point one radius in from both edges is the centre of the corner's arc, so it is inside
    // the shape.
    EXPECT_EQ(PixelAt(*canvas, 10 + r, 10 + r), kFill.normal);
}

// --- buttons with icons ---

const StateColors kBackground{0xFF2668C5, 0xFF599EFF, 0xFF1A4F99, 0xFFD4DADE};
const StateColors kIconText{0xFFFFFFFF, 0xFFFFF9E6, 0xFFD6E7FF, 0xFF6C7075};

// The last three numbers are the room before the icon, the gap between icon and text, and the room
// after the text: 12, 8 and 14. The button's id is 33 and its height 40.
WTLWidgets::ButtonWithIcon* MakeIconButton(Object* parent, UINT icon, UINT disabledIcon, const std::wstring& text)
{
    return new WTLWidgets::ButtonWithIcon(parent, 40, kBackground, kIconText, icon, disabledIcon, 33, text, 10.0f,
                                          L"Segoe UI", 12, 8, 14);
}

TEST_F(LabelsAndButtons, AButtonWithIconIsSizedByItsPartsAndAMissingIconTakesNoRoom)
{
    const DpiScaler& scaler = DpiScaler::Instance();
    struct Case {
        const char* name;
        UINT icon;
        int iconWidth;
        int iconHeight;
    };
    // A missing icon counts as 0 by 0, but the gap after it stays.
    const Case cases[] = {
        {"Icon", kPlus, scaler.ScaleX(16), scaler.ScaleY(16)},
        {"MissingIcon", kMissing, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WidgetHost host(400, 100);
        auto* button = MakeIconButton(&host, c.icon, kPlusDisabled, L"Add a folder");
        host.Pump();
        const int text = MeasureTextWidth(button->GetFont(), L"Add a folder");
        // With a 16 pixel icon the button is 50 wider than its text, with a missing one 34.
        EXPECT_EQ(button->GetWidth(), 12 + text + c.iconWidth + 8 + 14);
        EXPECT_EQ(button->GetActualHeight(), 40);
        EXPECT_EQ(button->GetIcon()->GetCurrentWidth(), c.iconWidth);
        // The icon is centred vertically; the text starts after the gap.
        EXPECT_EQ(button->GetIcon()->GetY(), button->GetY() + (40 - c.iconHeight) / 2);
        EXPECT_EQ(button->GetTextWidget()->GetX(), button->GetX() + 12 + c.iconWidth + 8);
        // The text is drawn in the font its width was measured in.
        EXPECT_EQ(button->GetTextWidget()->GetFontSize(), button->GetFontSize());
        EXPECT_EQ(button->GetTextWidget()->GetFontFamily(), button->GetFontFamily());
        EXPECT_EQ(button->GetClassPath(), L"::Object::PageObjectPacker::ObjectHorizontalPacker::ButtonWithIcon");
        // A longer text does not widen it.
        const int width = button->GetCurrentWidth();
        button->SetButtonText(L"Add a folder and all of its subfolders");
        host.Pump();
        EXPECT_EQ(button->GetCurrentWidth(), width);
        EXPECT_EQ(button->GetTextWidget()->GetText(), L"Add a folder and all of its subfolders");
    }
}

// Works through the icon, a child of the button, to show that hover, click and enabled state
// belong to the button as a whole.
TEST_F(LabelsAndButtons, AButtonWithIconSendsItsIdOnReleaseAndPassesItsStatesOn)
{
    testsupport::WidgetHost host(400, 100);
    auto* button = MakeIconButton(&host, kPlus, kPlusDisabled, L"Add");
    host.Pump();
    Object* icon = button->GetIcon();
    // Two pixels inside the icon, so that the point hits the icon and the button at once.
    const int x = icon->GetX() + 2;
    const int y = icon->GetY() + 2;
    ::SendMessageW(host.Window(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    EXPECT_TRUE(button->IsHovered());
    EXPECT_TRUE(button->GetTextWidget()->IsHovered());
    EXPECT_TRUE(icon->IsHovered());
    // A press on the icon is the button's click.
    ::SendMessageW(host.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    ::SendMessageW(host.Window(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    host.Pump();
    // Exactly one command: the icon neither swallows the click nor sends a second one.
    EXPECT_EQ(widgets_test::WidgetCommands(host), (std::vector<std::pair<int, int>>{{33, 0}}));

    // Disabled: the disabled icon, background and text colour.
    button->SetEnabled(false);
    EXPECT_FALSE(icon->IsEnabled());
    // Pointers are compared, not pictures: the widget must show the very image that the cache
    // holds.
    EXPECT_EQ(icon->GetStateImage(), ImageCache::Instance().GetPng(kPlusDisabled));
    EXPECT_EQ(button->GetTextWidget()->GetStateTextColor(), kIconText.disabled);
    auto canvas = widgets_test::Render(host, 400, 100);
    // Two pixels in from the corner there is only background, well before the icon at 12.
    EXPECT_EQ(widgets_test::PixelAt(*canvas, button->GetX() + 2, button->GetY() + 2), kBackground.disabled);
    button->SetEnabled(true);
    EXPECT_EQ(icon->GetStateImage(), ImageCache::Instance().GetPng(kPlus));
    // A hidden button paints nothing, not even its background.
    button->Hide();
    canvas = widgets_test::Render(host, 400, 100);
    EXPECT_EQ(widgets_test::PixelAt(*canvas, 2, 2), 0xFFFFFFFFu);
}

// --- validation labels ---

TEST_F(LabelsAndButtons, AValidationLabelWrapsBesideItsIconAtItsParentsWidth)
{
    // The label reads its parent's width when it is made, so the cases set that width first and
    // check the result without any layout pass.
    const DpiScaler& scaler = DpiScaler::Instance();
    const int icon = scaler.ScaleX(16);
    struct Case {
        const char* name;
        int parentWidth;
        UINT first;
        UINT second;
        int iconWidth;
    };
    // With a 16 pixel icon the message gets 300 - 16 - 6 = 278, without an icon 294, and under a
    // parent of width 0 it gets -22.
    const Case cases[] = {
        {"Icons", 300, kStatusOk, kStatusError, icon},
        {"MissingIcons", 300, kMissing, kMissing + 1, 0},
        // A parent not laid out yet: the message gets a negative width.
        {"ParentWithoutWidth", 0, kStatusOk, kStatusError, icon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WTLWidgets::ObjectVerticalPacker root(nullptr);
        root.SetWidth(c.parentWidth);
        root.Show();
        auto* label = new WTLWidgets::ValidationLabel(&root, kSentence, 0xFFD92C33, L"Segoe UI", 9.0f, 6, c.first,
                                                      c.second);
        EXPECT_TRUE(label->IsVisibleFlag());
        // The gap of 6 is taken off even when the icon is missing.
        const int available = c.parentWidth - c.iconWidth - 6;
        EXPECT_EQ(label->GetMessageLabel()->GetCurrentWidth(), available);
        EXPECT_EQ(label->GetMessageLabel()->GetFixedWidth(), available);
        EXPECT_EQ(label->GetIcon()->GetFixedWidth(), c.iconWidth);
        // The label starts with the second icon; SelectIcon(true) changes to the first and
        // SelectIcon(false) back again.
        EXPECT_EQ(label->GetIcon()->GetStateImage(), ImageCache::Instance().GetPng(c.second));
        label->SelectIcon(true);
        EXPECT_EQ(label->GetIcon()->GetStateImage(), ImageCache::Instance().GetPng(c.first));
        label->SelectIcon(false);
        EXPECT_EQ(label->GetIcon()->GetStateImage(), ImageCache::Instance().GetPng(c.second));
        // The icon column centres the icon on the wrapped text.
        if (c.parentWidth > 0) {
            // A font of the same family and size, in points by default, so that the text height is
            // measured apart from the label.
            Gdiplus::Font font(L"Segoe UI", 9.0f);
            const int text = MeasureTextHeight(&font, kSentence, available);
            const int iconHeight = c.iconWidth == 0 ? 0 : scaler.ScaleY(16);
            // The icon can be centred by a top padding only while the text is taller than it.
            ASSERT_GT(text, iconHeight);
            // The padding sits on the column that holds the icon: for a text 60 high and an icon
            // of 16 it is 22.
            EXPECT_EQ(label->GetIcon()->GetParent()->GetPaddingTop(), (text - iconHeight) / 2);
        }
    }
}

}  // namespace
