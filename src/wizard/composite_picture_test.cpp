// The wizard as the screen shows it while a dialog runs: a test wizard
// window with its drop shadow, the dark sheet over it and a message dialog
// on top, composed with their alpha, in the neutral and a dark brand,
// against the reference picture of the run's DPI (96 and 144).
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "brand_test_util.h"
#include "dialog_test_util.h"
#include "testsupport/test_display.h"
#include "widgets/labels.h"
#include "wizard/branding.h"
#include "wizard/shade_overlay.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

#ifndef _WIN32
#include "winsim/screen_picture.h"
#endif

namespace {

using dialog_test::ScriptedDialog;
namespace Style = VexaInstaller::Style;

// Opaque backdrop for the composed screen. Its red 0xB8 and blue 0xCE return in the shadow check
// below, so the two places have to change together.
constexpr uint32_t kDesktop = 0xFFB8C4CE;

using brand_test::Brand;

int WizardWidth()
{
    // Half for the coloured column and half for the white page.
    return 2 * Style::SidePanelWidth;
}

int WizardHeight()
{
    return Style::WizardHeight * 3 / 4;
}

// A brand-coloured column with a heading beside a white page with a line of text.
void BuildWizard(ScriptedDialog& wizard, const VexaInstaller::Branding& brand)
{
    wizard.surface->Hide();
    ::SetWindowPos(wizard.GetHandle(), nullptr, 0, 0, WizardWidth(), WizardHeight(), SWP_NOMOVE | SWP_NOZORDER);
    // The native window was resized above; the widget keeps its own size for layout, so both have
    // to be given the same numbers.
    wizard.SetWidth(WizardWidth());
    wizard.SetHeight(WizardHeight());
    auto* row = new WTLWidgets::ObjectHorizontalPacker(&wizard);
    row->SetExpand(WTLWidgets::kExpandHeight);
    row->Show();
    WTLWidgets::Object* side = VexaInstaller::CreateFiller(row, Style::SidePanelWidth, WizardHeight(),
                                                           Brand(brand, "MainBrandColor"));
    // The fixed width keeps the column from stretching, which leaves the other SidePanelWidth to
    // the expanding page beside it.
    side->SetFixedWidth(Style::SidePanelWidth);
    side->SetPadding(Style::PageMargin, Style::PageMargin, Style::PageMargin, Style::PageMargin);
    side->SetText(L"Welcome");
    side->SetTextColor(Brand(brand, "BrandFontColor"));
    side->SetFontFamily(Style::HeadingFontFamily);
    side->SetFontSize(22.0f);
    side->SetTextAlign(Gdiplus::StringAlignmentNear);
    side->SetLineAlign(Gdiplus::StringAlignmentNear);
    side->Show();
    auto* page = new WTLWidgets::ObjectVerticalPacker(row);
    page->SetBackgroundColor(Style::White);
    page->SetExpand(WTLWidgets::kExpandWidth | WTLWidgets::kExpandHeight);
    page->Show();
    WTLWidgets::Label* line = VexaInstaller::CreateLabel(page, L"Choose what to back up.");
    line->SetPadding(Style::PageMargin, Style::PageMargin, Style::PageMargin, Style::PageMargin);
    // Comes after the whole tree is built, so that the layout is calculated once with all children
    // in place.
    wizard.InvalidateLayout();
    wizard.Arrange();
}

// A white title and a line of text at the smallest dialog width, centred
// on the wizard.
void BuildDialog(ScriptedDialog& dialog, const VexaInstaller::Branding& brand)
{
    dialog.surface->Hide();
    dialog.SetWidth(Style::DialogMinWidth);
    auto* title = new WTLWidgets::Object(&dialog);
    title->SetFixedHeight(Style::DialogTitleHeight);
    title->SetHeight(Style::DialogTitleHeight);
    title->SetPadding(Style::DialogPadding, Style::DialogPadding, 0, 0);
    title->SetBackgroundColor(Style::White);
    title->SetTextColor(Style::TextColor);
    title->SetFontFamily(Style::HeadingFontFamily);
    title->SetFontSize(14.0f);
    title->SetTextAlign(Gdiplus::StringAlignmentNear);
    title->SetLineAlign(Gdiplus::StringAlignmentCenter);
    title->SetText(L"Cancel the installation?");
    title->Show();
    auto* delimiter = new WTLWidgets::Object(&dialog);
    delimiter->SetFixedHeight(Style::DelimiterThickness);
    delimiter->SetBackgroundColor(Brand(brand, "MainBrandColor"));
    delimiter->Show();
    WTLWidgets::Label* text = VexaInstaller::CreateLabel(&dialog, L"Nothing is changed on this computer yet.");
    text->SetPadding(Style::DialogPadding, Style::DialogPadding, Style::DialogPadding, Style::DialogPadding);
    text->SetBackgroundColor(Style::LightBackgroundColor);
    // The layout must be invalidated before the height is asked for, so that the measurement takes
    // in the widgets just added.
    dialog.InvalidateLayout();
    // The width is given and the height follows from the content. It has to be known before the
    // window can be centred.
    const int height = dialog.GetHeightForWidth(Style::DialogMinWidth);
    dialog.SetHeight(height);
    // Centring halves what the dialog leaves free: with an owner from 100 to 900 and a width of
    // 400, the left edge is (1000 - 400) / 2 = 300, which leaves 200 on both sides.
    const RECT& owner = dialog.ownerRect;
    ::SetWindowPos(dialog.GetHandle(), nullptr, (owner.left + owner.right - Style::DialogMinWidth) / 2,
                   (owner.top + owner.bottom - height) / 2, Style::DialogMinWidth, height, SWP_NOZORDER);
    dialog.Arrange();
}

// One brand to draw the scene in. The name goes into both the test's name and the reference
// picture's file name, so renaming a look also means renaming its pictures.
struct Look {
    const char* name;
    uint32_t brandColor;  // 0: the neutral brand
};

class CompositePictures : public ::testing::TestWithParam<Look> {};

// Runs two nested modal loops: a step of the wizard opens the dialog, and a step of the dialog
// takes the picture while both are on screen. The pixels are checked after both loops have ended.
TEST_P(CompositePictures, WizardWithShadeSheetAndDialog)
{
#ifdef _WIN32
    GTEST_SKIP() << "the screen is composed by the stand-in only: the real user32 does not hand a layered "
                    "window's picture back through PrintWindow, and Xvfb has no compositor";
#else
    const int dpi = testsupport::ScreenDpiX();
    if (dpi != 96 && dpi != 144)
        GTEST_SKIP() << "reference pictures are kept for 96 and 144 DPI; this run has " << dpi;
    std::unique_ptr<VexaInstaller::Branding> brand = brand_test::MakeBranding(GetParam().brandColor);

    const int margin = Style::ShadowSize;
    ScriptedDialog wizard;
    // Three shadow widths of desktop stay free around the wizard, which is why the captured area
    // is six wider and higher than it. That leaves room for the shadow and for untouched desktop
    // beyond it.
    wizard.place = POINT{3 * margin, 3 * margin};
    wizard.build = [&brand](ScriptedDialog& w) { BuildWizard(w, *brand); };
    VexaInstaller::ShadowWindow shade;
    const RECT area{0, 0, WizardWidth() + 6 * margin, WizardHeight() + 6 * margin};
    testsupport::Picture screen;
    // Filled in from inside the dialog's step and read after the dialog is gone, so it has to live
    // out here and not in the step.
    RECT dialogRect{};
    INT_PTR answer = 0;
    // The shadow window needs the wizard's handle, so it is attached in a step, when the wizard's
    // window exists, and before the dialog opens.
    wizard.steps = {
        {"shade", [&] {
             shade.SetOwner(wizard.GetHandle());
             shade.Update(true);
         }},
        {"dialog", [&] {
             ScriptedDialog dialog;
             dialog.build = [&brand](ScriptedDialog& d) { BuildDialog(d, *brand); };
             // The rectangle and the picture have to be taken before EndDialog, since the dialog's
             // window does not outlast it.
             dialog.steps = {{"look", [&] {
                                  ::GetWindowRect(dialog.GetHandle(), &dialogRect);
                                  screen.width = area.right - area.left;
                                  screen.height = area.bottom - area.top;
                                  screen.argb = winsim::ComposeScreen(area, kDesktop);
                                  ::EndDialog(dialog.GetHandle(), 13);
                              }}};
             // Blocks until the dialog ends and hands back the value given to EndDialog. The 13 is
             // non-zero, so it also meets the condition on the next line.
             answer = VexaInstaller::ShowDialog(wizard, dialog);
         }, [&] { return answer != 0; }},
    };
    ASSERT_EQ(wizard.DoModal(), dialog_test::kFinished) << wizard.failure;
    shade.Destroy();
    ::DestroyWindow(wizard.GetOverlayWindow());
    ASSERT_EQ(answer, 13);
    // Guards the pixel lookups below against a picture that is smaller than its stated size.
    ASSERT_EQ(screen.argb.size(), static_cast<size_t>(screen.width) * screen.height);

    // The sheet darkens the white page: 0x8000204D over white.
    const int left = 3 * margin;
    const int top = 3 * margin;
    // Four pixels in from the wizard's bottom right corner: on the white page, under the sheet and
    // clear of the centred dialog.
    const uint32_t sheetOverWhite = screen.At(left + WizardWidth() - 4, top + WizardHeight() - 4);
    // Alpha 0x80 is 128 of 255, so white contributes 127 to each channel. Red adds 0, green 32 *
    // 128 / 255 = 16 and blue 77 * 128 / 255 = 39, which gives 127, 143 and 166.
    EXPECT_NEAR(static_cast<int>((sheetOverWhite >> 16) & 0xFF), 127, 2);
    EXPECT_NEAR(static_cast<int>((sheetOverWhite >> 8) & 0xFF), 143, 2);
    EXPECT_NEAR(static_cast<int>(sheetOverWhite & 0xFF), 166, 2);
    // The dialog lies over the sheet, undimmed: its title row is white.
    EXPECT_EQ(screen.At(dialogRect.right - area.left - 2, dialogRect.top - area.top + 2), 0xFFFFFFFFu);
    // The shadow: darkest next to the wizard, gone far from it, and the sheet
    // stops at the wizard's edge.
    const uint32_t nextToTheWizard = screen.At(left + WizardWidth() / 2, top - 1);
    const uint32_t outerEdge = screen.At(left + WizardWidth() / 2, top - margin);
    EXPECT_LT(nextToTheWizard & 0xFF, outerEdge & 0xFF);
    EXPECT_EQ(screen.At(1, 1), kDesktop);
    // No sheet there: the black shadow darkens every channel alike, where
    // the sheet would add its blue.
    const int red = static_cast<int>((nextToTheWizard >> 16) & 0xFF);
    // Scales red by the desktop's own blue to red ratio. Darkened by half, red is 92 and blue
    // should be 92 * 206 / 184 = 103; under the sheet blue would be near 141, far beyond the
    // tolerance of 3.
    EXPECT_NEAR(red * 0xCE / 0xB8, static_cast<int>(nextToTheWizard & 0xFF), 3);
    // The file name joins look and DPI, for example "composite_dark_144".
    EXPECT_TRUE(testsupport::MatchesReference(screen, WIZARD_TEST_PICTURES,
                                              std::string("composite_") + GetParam().name + "_" + std::to_string(dpi)));
#endif
}

// The dark look is opaque black, 0xFF000000, which differs from the plain 0 that stands for the
// neutral brand.
INSTANTIATE_TEST_SUITE_P(Brands, CompositePictures,
                         ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF000000}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
