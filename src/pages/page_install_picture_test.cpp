// The start pages and the password meter as the screen shows them, in the
// suite's brand and a provider's dark brand, compared with the reference
// picture of the screen's DPI (one run per DPI: the metrics are fixed per
// process).
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "brand_test_util.h"
#include "dialog_test_util.h"
#include "page_pictures_test_util.h"
#include "pages/page_install.h"
#include "pages/password_complexity_meter.h"
#include "start_page_test_util.h"
#include "testsupport/test_display.h"
#include "widgets/image_cache.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

using page_pictures_test::kPictures;
using page_pictures_test::Look;
using dialog_test::ScriptedDialog;
namespace Style = VexaInstaller::Style;

// Both tests run once per look; the parameter's name is also part of the reference picture's file
// name.
class StartPictures : public ::testing::TestWithParam<Look> {};

// What the dialog shows once built and shown.
testsupport::Picture ShootInstallPage(ScriptedDialog& dialog, RECT& client)
{
    testsupport::Picture picture;
    // Appends two steps, first waiting for the window and then taking the picture, so steps the
    // caller has added before run first. The caller receives the client size through client.
    dialog.steps.push_back({"shown", nullptr, [&] { return ::IsWindowVisible(dialog.GetHandle()) != FALSE; }});
    dialog.steps.push_back({"look", [&] {
                                ::GetClientRect(dialog.GetHandle(), &client);
                                picture = dialog_test::Shown(dialog.GetHandle(), client.right, client.bottom);
                            }});
    // A fatal ASSERT is not possible in a function that returns a value, so after a failed script
    // the caller still gets the picture as it stands, perhaps empty.
    EXPECT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
    return picture;
}

TEST_P(StartPictures, TheThreeStartPages)
{
    const int dpi = testsupport::ScreenDpiX();
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    const auto brand = brand_test::MakeBranding(GetParam().brandColor);
    start_page_test::StartLogic start;
    // The loop index serves both as the kind and as the index into names, so the names must follow
    // the numeric order of the kinds.
    const char* names[] = {"install", "update", "repair"};
    for (int32_t kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(names[kind]);
        VexaInstaller::PublishBrandColors(brand->GetColors());
        ScriptedDialog dialog;
        dialog.place = POINT{20, 20};
        dialog.build = [&](ScriptedDialog& d) { start_page_test::BuildStartPage(d, start.logic, kind); };
        RECT client{};
        const testsupport::Picture picture = ShootInstallPage(dialog, client);
        // Cleared before the assertions, so that one returning early leaves no brand behind; that
        // is why each round publishes the colours again.
        VexaInstaller::PublishBrandColors({});
        ASSERT_EQ(client.right, Style::PageWidth);
        ASSERT_EQ(client.bottom, Style::WizardHeight);
        // The main button wears the brand's install colour.
        const uint32_t install = brand_test::Brand(*brand, "InstallButtonColor") | 0xFF000000u;
        // Scans one pixel column, four pixels inside the left edge of the narrowest centred
        // button; a wider button covers it too. With a page of 600 and a minimum of 200, x is 300
        // - 100 + 4 = 204. The colour sought has its alpha forced to opaque.
        bool seen = false;
        for (int y = 0; y < picture.height && !seen; ++y)
            seen = picture.At(Style::PageWidth / 2 - Style::ActionButtonMinWidth / 2 + 4, y) == install;
        EXPECT_TRUE(seen) << std::hex << install;
        EXPECT_TRUE(testsupport::MatchesReference(
            picture, kPictures, std::string("start_") + names[kind] + "_" + GetParam().name + "_" + std::to_string(dpi)));
    }
}

// The meter at each level, one under the other, on the page's colour.
TEST_P(StartPictures, TheMetersLevels)
{
    const int dpi = testsupport::ScreenDpiX();
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    const auto brand = brand_test::MakeBranding(GetParam().brandColor);
    VexaInstaller::PublishBrandColors(brand->GetColors());
    // The meter's width plus the gap that each row's padding takes on either side.
    const int width = Style::ShortFieldWidth + 2 * Style::MediumGap;
    const int rowHeight = Style::MediumGap;
    ScriptedDialog dialog;
    dialog.place = POINT{20, 20};
    dialog.build = [&](ScriptedDialog& d) {
        // The column goes straight onto the dialog, in place of the surface hidden here.
        d.surface->Hide();
        auto* column = new WTLWidgets::ObjectVerticalPacker(&d);
        column->SetBackgroundColor(VexaInstaller::GetBrandColor("PageBackgroundColor"));
        column->SetWidth(width);
        column->SetFixedWidth(width);
        column->Show();
        // Level -1 comes first, so a level's row is the level plus one: level 0 is row 1 and level
        // 2 is row 3, as the pixel checks below assume.
        for (const int32_t level : {-1, 0, 1, 2}) {
            auto* row = new WTLWidgets::ObjectVerticalPacker(column);
            row->SetWidth(width);
            row->SetFixedWidth(width);
            // The vertical padding leaves four pixels of the row: a height of 24 gives 10 above
            // and 10 below. An odd height leaves five.
            row->SetPadding(Style::MediumGap, Style::MediumGap, (rowHeight - 4) / 2, (rowHeight - 4) / 2);
            row->Show();
            auto* meter = new VexaInstaller::PasswordComplexityMeter(row);
            meter->SetLevel(level);
            meter->Show();
        }
        d.SetWidth(width);
        // The factor 4 is the number of levels above and must change with them. The window gets
        // the same size, and the layout is then redone for it.
        d.SetHeight(4 * rowHeight);
        ::SetWindowPos(d.GetHandle(), nullptr, 0, 0, width, 4 * rowHeight, SWP_NOMOVE | SWP_NOZORDER);
        d.InvalidateLayout();
        d.Arrange();
    };
    RECT client{};
    const testsupport::Picture picture = ShootInstallPage(dialog, client);
    VexaInstaller::PublishBrandColors({});
    ASSERT_EQ(client.right, width);
    // The strongest row's last bar is green, the weakest row's first red.
    const int barWidth = (width - 2 * Style::MediumGap - 2 * Style::SmallGap) / 3;
    // Three equal bars with two gaps fill the row. With a width of 250, MediumGap 20 and SmallGap
    // 5, a bar is (250 - 40 - 10) / 3 = 66 wide, so the middle of the last bar is at 20 + 2 * 71 +
    // 33 = 195, and the row's middle at 3 * 20 + 10 = 70.
    EXPECT_EQ(picture.At(Style::MediumGap + 2 * (barWidth + Style::SmallGap) + barWidth / 2, 3 * rowHeight + rowHeight / 2),
              Style::StrongColor);
    // With the same numbers this is x = 20 + 33 = 53 and y = 20 + 10 = 30, the first bar of level
    // 0.
    EXPECT_EQ(picture.At(Style::MediumGap + barWidth / 2, rowHeight + rowHeight / 2), Style::ErrorTextColor);
    EXPECT_TRUE(testsupport::MatchesReference(picture, kPictures,
                                              std::string("meter_") + GetParam().name + "_" + std::to_string(dpi)));
}

INSTANTIATE_TEST_SUITE_P(Brands, StartPictures, ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
