/*
 * Checks the widget makers by their results: painted pixels for the colour buttons, picture
 * pointers for the marks, and getters for texts, sizes and colours. The widget trees hang from a
 * packer without a parent, so no window is needed, and mouse input is fed straight to that root.
 * Tests that depend on brand colours publish a table before they make a widget, because the makers
 * read it at that moment. Resource ids and point sizes are written out as numbers, so a changed
 * constant in the wizard fails here instead of passing unnoticed.
 */
#include "wizard/widget_makers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "blocks_test_util.h"
#include "widgets/image_cache.h"
#include "widgets/packer.h"
#include "wizard/wizard_style.h"

namespace {

using blocks_test::Near;
using blocks_test::OverWhite;
using blocks_test::PixelAt;
using WTLWidgets::Object;
namespace Style = VexaInstaller::Style;

// The variable is not read; it exists so that the environment is registered during static
// initialisation, before the tests run. GoogleTest takes ownership of the pointer.
[[maybe_unused]] auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new blocks_test::GdiplusEnvironment);

// A brand whose every colour is told apart from the others and from the
// fixed colours.
const VexaInstaller::ColorTable kBrand = {
    {"FooterConfirmButtonColor", 0xFF106030},
    {"FooterConfirmButtonHoverColor", 0xFF207040},
    {"FooterConfirmButtonPressedColor", 0xFF308050},
    {"FooterDeclineButtonBorderColor", 0xFF901020},
    {"FooterDeclineButtonHoverColor", 0xFFA0E0F0},
    {"FooterDeclineButtonPressedColor", 0xFFB0D0E0},
    {"InstallButtonColor", 0xFF5020A0},
    {"BrandFontColor", 0xFFFFFF00},
    {"DelimiterColor", 0xFF0A0B0C},
};

// The states exclude one another here: PaintButton() turns on at most one of hovered, pressed and
// disabled.
enum class State { Normal, Hovered, Pressed, Disabled };

using ButtonMaker = WTLWidgets::ColorButton* (*)(Object*, const std::wstring&, int, int, int, int, float,
                                                  const std::wstring&);

// The button at (10, 10), 160 x 40, in `state`, painted: the fill well
// inside and, for an outlined button, the border's middle column.
struct Painted {
    uint32_t fill;
    uint32_t border;
    // The whole mode, of which the tests look only at the default-object bit.
    uint32_t clickMode;
    int borderWidth;
};

// Builds, paints and samples one button, and returns plain values because the tree is gone when
// the function ends. Colours come from the table published at the time of the call.
Painted PaintButton(ButtonMaker maker, State state)
{
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    // The empty text keeps letters out of the sampled pixels, and equal minimum and maximum widths
    // pin the button at 160.
    WTLWidgets::ColorButton* button = maker(&root, L"", 5, 160, 160, 40, 10.0f, L"Segoe UI");
    button->Show();
    button->SetPosition(10, 10);
    button->SetHovered(state == State::Hovered);
    button->SetPressed(state == State::Pressed);
    button->SetEnabled(state != State::Disabled);
    // The button covers 10 to 170 across and 10 to 50 down, so the canvas leaves a margin all
    // round it.
    auto canvas = blocks_test::Render(root, 200, 70);
    // Row 30 is the button's vertical middle, clear of the rounded corners. With an outline of 2
    // the fill is read at x = 18 and the border at x = 11; with an outline of 1 they are read at
    // 17 and 10.
    const int f = button->GetBorderWidth();
    return {PixelAt(*canvas, 10 + f + 6, 30), PixelAt(*canvas, 10 + f / 2, 30), button->GetClickMode(), f};
}

// Runs all four makers through all four states, 16 cases in all, so a change to one look can't
// disturb another unnoticed.
TEST(WidgetMakers, ColourButtonsTakeTheBrandsColoursPerStateAndOnlyConfirmAndInstallAreDefault)
{
    blocks_test::PublishedColors brand(kBrand);
    const uint32_t none = 0;  // borderless: the border column shows the fill
    struct Case {
        const char* name;
        ButtonMaker maker;
        State state;
        uint32_t fill;    // before it is laid over white
        uint32_t border;  // 0: no border drawn
        bool isDefault;
    };
    // Translucent colours are listed with the opacity the maker should give them, for instance
    // 0x4D106030 for the disabled confirm button.
    const Case cases[] = {
        {"ConfirmNormal", VexaInstaller::CreateConfirmButton, State::Normal, 0xFF106030, none, true},
        {"ConfirmHovered", VexaInstaller::CreateConfirmButton, State::Hovered, 0xFF207040, none, true},
        {"ConfirmPressed", VexaInstaller::CreateConfirmButton, State::Pressed, 0xFF308050, none, true},
        {"ConfirmDisabled", VexaInstaller::CreateConfirmButton, State::Disabled, 0x4D106030, none, true},
        {"DeclineNormal", VexaInstaller::CreateDeclineButton, State::Normal, Style::White, 0xFF901020, false},
        {"DeclineHovered", VexaInstaller::CreateDeclineButton, State::Hovered, 0xFFA0E0F0, 0xFF901020, false},
        {"DeclinePressed", VexaInstaller::CreateDeclineButton, State::Pressed, 0xFFB0D0E0, 0xFF901020, false},
        {"DeclineDisabled", VexaInstaller::CreateDeclineButton, State::Disabled, Style::White, 0x4D901020, false},
        {"InstallNormal", VexaInstaller::CreateInstallButton, State::Normal, 0xFF5020A0, none, true},
        {"InstallHovered", VexaInstaller::CreateInstallButton, State::Hovered, 0xB35020A0, none, true},
        {"InstallPressed", VexaInstaller::CreateInstallButton, State::Pressed, 0xF25020A0, none, true},
        {"InstallDisabled", VexaInstaller::CreateInstallButton, State::Disabled, 0x4D5020A0, none, true},
        {"SecondaryNormal", VexaInstaller::CreateSecondaryButton, State::Normal, Style::White,
         Style::SecondaryButtonBorderColor, false},
        {"SecondaryHovered", VexaInstaller::CreateSecondaryButton, State::Hovered, Style::SecondaryButtonHoverColor,
         Style::SecondaryButtonHoverBorderColor, false},
        {"SecondaryPressed", VexaInstaller::CreateSecondaryButton, State::Pressed,
         Style::SecondaryButtonPressedColor, Style::SecondaryButtonHoverBorderColor, false},
        {"SecondaryDisabled", VexaInstaller::CreateSecondaryButton, State::Disabled, Style::White,
         Style::SecondaryButtonBorderColor, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Painted painted = PaintButton(c.maker, c.state);
        // The canvas is white, so an expected colour is blended with white before it is compared:
        // 0x4D106030 comes out near red 183, green 207, blue 192. Near() allows for rounding in
        // the drawing.
        EXPECT_TRUE(Near(painted.fill, OverWhite(c.fill))) << std::hex << painted.fill;
        const uint32_t border = c.border == none ? OverWhite(c.fill) : OverWhite(c.border);
        // A border one pixel wide is drawn on the edge of two pixel columns:
        // each gets half of it, unless the drawing rounds the line to whole
        // pixels (Wine's GDI+ does).
        const bool halved =
            painted.borderWidth == 1 && Near(painted.border, blocks_test::Mix(border, OverWhite(c.fill)));
        // The halved form counts only at a width of 1, so a wider outline that came out too pale
        // would still fail.
        EXPECT_TRUE(Near(painted.border, border) || halved) << std::hex << painted.border;
        // Tests the single bit, since a button's mode may hold others as well.
        EXPECT_EQ((painted.clickMode & WTLWidgets::kClickDefaultObject) != 0, c.isDefault);
    }
}

TEST(WidgetMakers, KeysMissingFromTheBrandReadAsOpaqueBlack)
{
    // Only the font colour is published, so each colour looked up below is a missing key.
    blocks_test::PublishedColors brand({{"BrandFontColor", 0xFFFFFFFF}});
    EXPECT_EQ(VexaInstaller::GetBrandColor("FooterConfirmButtonColor"), 0xFF000000u);
    EXPECT_EQ(PaintButton(VexaInstaller::CreateConfirmButton, State::Normal).fill, 0xFF000000u);
    EXPECT_EQ(PaintButton(VexaInstaller::CreateInstallButton, State::Normal).fill, 0xFF000000u);
    // The decline button's border, and its disabled form at the same alpha.
    EXPECT_EQ(PaintButton(VexaInstaller::CreateDeclineButton, State::Normal).border, 0xFF000000u);
    // Black at 0x4D over white is a light grey, 255 - 77 = 178 in each channel, which shows that
    // the fallback colour goes through the same fading as a real one.
    EXPECT_TRUE(Near(PaintButton(VexaInstaller::CreateDeclineButton, State::Disabled).border,
                     OverWhite(0x4D000000)));
    // A widget takes the table published when it is made.
    VexaInstaller::PublishBrandColors({{"FooterConfirmButtonColor", 0xFF123456}});
    // The new table takes effect without any reset: the same maker that gave black above now gives
    // the published colour.
    EXPECT_EQ(PaintButton(VexaInstaller::CreateConfirmButton, State::Normal).fill, 0xFF123456u);
}

TEST(WidgetMakers, MarksShowTheWizardsPicturesPerStateAndCheckedness)
{
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    auto group = std::make_shared<WTLWidgets::RadioButtonGroup>();
    // The makers take different arguments, and a labelled one has to be asked for its inner mark,
    // so each case wraps its own call. The widget is made only when its case runs.
    struct Case {
        const char* name;
        std::function<WTLWidgets::CheckableWidget*()> make;
        UINT off[4];  // normal, hover, pressed, disabled
        UINT on[4];
    };
    // The third number in each set repeats the second because pressed shows the hover picture.
    const Case cases[] = {
        {"CheckBox", [&] { return VexaInstaller::CreateCheckBox(&root, 3); }, {2000, 2001, 2001, 1998},
         {2002, 2003, 2003, 1999}},
        {"LabelledCheckBox", [&] { return VexaInstaller::CreateLabelledCheckBox(&root, L"Title", 4)->GetCheckable(); },
         {2000, 2001, 2001, 1998}, {2002, 2003, 2003, 1999}},
        {"RadioButton", [&] { return VexaInstaller::CreateRadioButton(&root, 5, group); }, {2006, 2007, 2007, 2004},
         {2008, 2009, 2009, 2005}},
        {"LabelledRadioButton",
         [&] { return VexaInstaller::CreateLabelledRadioButton(&root, 6, L"Title", L"What", group)->GetCheckable(); },
         {2006, 2007, 2007, 2004}, {2008, 2009, 2009, 2005}},
    };
    // The roles are in the same order as the ids in each case, so one index serves both.
    const int roles[4] = {WTLWidgets::kImageStateNormal, WTLWidgets::kImageStateHover,
                          WTLWidgets::kImageStatePressed, WTLWidgets::kImageStateDisabled};
    auto& images = WTLUtils::ImageCache::Instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WTLWidgets::CheckableWidget* mark = c.make();
        EXPECT_EQ(mark->GetFixedWidth(), Style::CheckMarkSize);
        // Both values are set explicitly, so the check doesn't depend on the state a new mark
        // starts in.
        for (bool checked : {false, true}) {
            mark->SetChecked(checked);
            for (int i = 0; i < 4; ++i) {
                const UINT id = checked ? c.on[i] : c.off[i];
                // Without this, a picture that failed to load could pass: a null from the cache
                // would equal a null in the mark.
                ASSERT_NE(images.GetPng(id), nullptr) << id;
                // Compares pointers, not pixels; this works because the cache hands out the same
                // object for the same id.
                EXPECT_EQ(mark->GetImage(roles[i]), images.GetPng(id)) << "checked " << checked << " role " << i;
            }
        }
    }
    // Only the two radio cases were given the group, and each must have joined it exactly once.
    EXPECT_EQ(group->Size(), 2u);
}

TEST(WidgetMakers, LabelledMarksTakeTheWizardsTextColours)
{
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    auto group = std::make_shared<WTLWidgets::RadioButtonGroup>();
    auto* radio = VexaInstaller::CreateLabelledRadioButton(&root, 6, L"Title", L"What it does", group);
    struct Case {
        const char* name;
        Object* label;
        float points;
        uint32_t normal;
    };
    // The radio button was made above so that it can be disabled after the loop; the check box is
    // needed for its title only and is made in place.
    const Case cases[] = {
        {"RadioTitle", radio->GetTitleLabel(), 10.0f, Style::TextColor},
        {"RadioDescription", radio->GetDescriptionLabel(), 8.0f, Style::LabelTextColor},
        {"CheckTitle", VexaInstaller::CreateLabelledCheckBox(&root, L"Title", 4)->GetTitleLabel(), 10.0f,
         Style::TextColor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.label->GetFontSize(), c.points);
        EXPECT_EQ(c.label->GetStateTextColor(), c.normal);
    }
    // Must come after the loop, which expects the enabled colours. Disabling the whole widget has
    // to reach both of its labels.
    radio->SetEnabled(false);
    EXPECT_EQ(radio->GetTitleLabel()->GetStateTextColor(), Style::TrackColor);
    EXPECT_EQ(radio->GetDescriptionLabel()->GetStateTextColor(), Style::TrackColor);
}

TEST(WidgetMakers, ARadioRowPassesClicksOnItsGapAndTextToItsButton)
{
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    // The left and right paddings differ on purpose: their sum, 32, is what the text's width must
    // lose, and counting one side twice would give 24 or 40.
    root.SetPadding(12, 20, 0, 0);
    // The width is set before the row is made, because the maker works out the text's width from
    // it on the spot.
    root.SetWidth(400);
    root.Show();
    auto group = std::make_shared<WTLWidgets::RadioButtonGroup>();
    auto* other = VexaInstaller::CreateRadioButton(&root, 40, group);
    // Starts with the other button checked, so the click below must both select one button and
    // clear the other.
    other->SetChecked(true);
    WTLWidgets::RadioButton* radio = VexaInstaller::CreateRadioButtonWithLabel(&root, 41, group, L"Use a proxy");
    // The maker returns only the button, so the test climbs to the column and from there to the
    // row.
    Object* column = radio->GetParent();
    Object* row = column->GetParent();
    ASSERT_EQ(row->GetParent(), &root);
    EXPECT_EQ(row->GetId(), 41);
    EXPECT_TRUE(row->IsVisibleFlag());
    const auto children = row->GetChildren();
    // The order is column, gap, text; the indices below rely on it, so a different count stops the
    // test.
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[1]->GetFixedWidth(), Style::SmallGap);
    EXPECT_EQ(children[1]->GetMouseDelegate(), radio);
    EXPECT_EQ(children[2]->GetMouseDelegate(), radio);
    // The text fills what the parent's padding, the mark and the gap leave.
    EXPECT_EQ(children[2]->GetFixedWidth(), 400 - 32 - Style::CheckMarkSize - Style::SmallGap);
    // The mark sits 3 pixels below the text's top.
    EXPECT_EQ(column->GetChildren().front()->GetFixedHeight(), 3);

    // A press and release on the text select the radio button.
    root.Arrange();
    Object* text = children[2];
    // Two pixels in from the label's corner, a point that belongs to the text and not to the mark.
    const int x = text->GetX() + 2;
    const int y = text->GetY() + 2;
    // Sent to the root rather than to the button, so that the hit test and the label's mouse
    // delegate are both exercised.
    root.OnLButtonDown(x, y, 0);
    root.OnLButtonUp(x, y);
    EXPECT_TRUE(radio->IsChecked());
    EXPECT_FALSE(other->IsChecked());
}

TEST(WidgetMakers, TextsLinksAndDelimiters)
{
    blocks_test::PublishedColors brand(kBrand);
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();

    // A static text takes the background of its nearest coloured ancestor.
    auto* dialog = new WTLWidgets::ObjectVerticalPacker(&root);
    dialog->SetBackgroundColor(0xFFFFFFFF);
    auto* column = new WTLWidgets::ObjectVerticalPacker(dialog);
    // Zero opacity with other bits set: a check of the whole value against 0 would wrongly stop
    // here instead of going on to the dialog.
    column->SetBackgroundColor(0x00ABCDEF);
    EXPECT_EQ(VexaInstaller::CreateStaticText(column, 100, 20)->GetBackgroundColor(), 0xFFFFFFFFu);
    auto* tinted = new WTLWidgets::ObjectVerticalPacker(column);
    // A nearly transparent colour still counts, and being nearer it wins over the dialog's white.
    tinted->SetBackgroundColor(0x10203040);
    auto* onTint = VexaInstaller::CreateStaticText(tinted, 100, 20);
    EXPECT_EQ(onTint->GetBackgroundColor(), 0x10203040u);
    EXPECT_EQ(onTint->GetFontSize(), 10.0f);
    EXPECT_EQ(onTint->GetStateTextColor(), Style::TextColor);
    // Neither the root nor anything above it has a colour, so the text's own background must stay
    // fully transparent.
    EXPECT_EQ((VexaInstaller::CreateStaticText(&root, 100, 20)->GetBackgroundColor() >> 24), 0u);

    auto* label = VexaInstaller::CreateLabel(&root, L"Some text");
    EXPECT_EQ(label->GetStateTextColor(), Style::TextColor);
    EXPECT_EQ(label->GetFontSize(), 10.0f);

    auto* link = VexaInstaller::CreateLinkButton(&root, L"Details", 61, true);
    // Compares the whole mode, as a link must have this click behaviour and no other flag.
    EXPECT_EQ(link->GetClickMode(), static_cast<uint32_t>(WTLWidgets::kClickOnTextRelease));
    EXPECT_EQ(link->GetFixedHeight(), Style::ButtonHeight);
    EXPECT_EQ(link->GetId(), 61);
    EXPECT_EQ(link->GetStateTextColor(), Style::LinkColor);
    link->SetHovered(true);
    EXPECT_EQ(link->GetStateTextColor(), Style::LinkHoverColor);

    Object* delimiter = VexaInstaller::CreateDelimiter(&root, 300, 2);
    EXPECT_EQ(delimiter->GetBackgroundColor(), 0xFF0A0B0Cu);
    EXPECT_EQ(delimiter->GetFixedHeight(), 2);
    EXPECT_TRUE(delimiter->IsVisibleFlag());
    Object* filler = VexaInstaller::CreateFiller(&root, 30, 4, 0xFF112233);
    // The delimiter is built from a filler but shown by its maker; a bare filler stays hidden
    // until its caller shows it.
    EXPECT_FALSE(filler->IsVisibleFlag());
    EXPECT_EQ(filler->GetBackgroundColor(), 0xFF112233u);
}

TEST(WidgetMakers, APasswordBoxIsMaskedAndItsEyeSendsItsOwnCommand)
{
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.Show();
    auto* box = VexaInstaller::CreatePasswordEditBox(&root, L"Password", 70, 272, 32, Style::HeadingFontFamily, 10);
    EXPECT_TRUE(box->GetEditBox()->IsPassword());
    EXPECT_EQ(box->GetEditBox()->GetHint(), L"Password");
    // The eye has an id of its own, apart from the box's 70, so its click isn't taken for the
    // box's command.
    EXPECT_EQ(box->GetEye()->GetId(), 187);
    EXPECT_TRUE(box->IsVisibleFlag());
    auto& images = WTLUtils::ImageCache::Instance();
    // Loads both eye pictures by id, which proves that the resources exist, not that the box shows
    // them.
    ASSERT_NE(images.GetPng(2026), nullptr);
    ASSERT_NE(images.GetPng(2027), nullptr);

    // The validation label starts with its pending icon.
    auto* validation = VexaInstaller::CreateValidationLabel(&root, L"At least eight characters");
    ASSERT_NE(images.GetPng(2024), nullptr);
    EXPECT_EQ(validation->GetIcon()->GetImage(WTLWidgets::kImageStateNormal), images.GetPng(2024));
    // Passing true switches from the pending picture to the other one given to the maker.
    validation->SelectIcon(true);
    EXPECT_EQ(validation->GetIcon()->GetImage(WTLWidgets::kImageStateNormal), images.GetPng(2025));
}

TEST(WidgetMakers, ACentredPictureHasEqualSidesOnThePagesWidth)
{
    WTLWidgets::ObjectVerticalPacker page(nullptr);
    // The maker divides up the page's width as it stands, so this has to come before the call.
    page.SetWidth(500);
    page.Show();
    Object* picture = VexaInstaller::CreateCenteredPicture(&page, 1948);
    Object* packer = picture->GetParent();
    // A picture that came out with no width would still satisfy the padding checks below, with 250
    // on each side, and hide a failed load.
    ASSERT_GT(picture->GetCurrentWidth(), 0);
    EXPECT_EQ(packer->GetPaddingLeft(), (500 - picture->GetCurrentWidth()) / 2);
    EXPECT_EQ(packer->GetPaddingRight(), packer->GetPaddingLeft());
    EXPECT_TRUE(packer->IsVisibleFlag());
}

}  // namespace
