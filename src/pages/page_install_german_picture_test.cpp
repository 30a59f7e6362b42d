// The Install start page in German, as the wizard shows it once the
// language was switched on its first page, in the suite's brand and a
// provider's dark brand, against the reference of the run's DPI: the longer
// German texts keep to the button and to the page.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "brand_test_util.h"
#include "dialog_test_util.h"
#include "foundation/language_manager.h"
#include "foundation/resource_archive.h"
#include "german_catalogue_test_util.h"
#include "page_pictures_test_util.h"
#include "pages/page_install.h"
#include "start_page_test_util.h"
#include "testsupport/test_display.h"
#include "widgets/buttons.h"
#include "widgets/labels.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

using page_pictures_test::kPictures;
using page_pictures_test::Look;
namespace Style = VexaInstaller::Style;

// Holds no state of its own; the parameter supplies the brand colour and the name used in the
// reference picture's file name.
class GermanStartPicture : public ::testing::TestWithParam<Look> {};

TEST_P(GermanStartPicture, TheInstallPage)
{
    const int dpi = testsupport::ScreenDpiX();
    // The reference is chosen by DPI, so a run at another DPI than the requested one stops before
    // comparing.
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    start_page_test::StartLogic start;
    german_test::GermanOffered offered(GERMAN_CATALOGUE,
                                       std::dynamic_pointer_cast<testsupport::MemoryArchive>(Common::GetResourceArchive()));
    // The language has to be set before the page is built, because PageInstall::Create fetches its
    // texts at that moment.
    ASSERT_TRUE(Common::GetLanguageManager().SetLanguage("de"));
    const auto brand = brand_test::MakeBranding(GetParam().brandColor);
    // Brand colours are shared by the whole process. They are published before the dialog is built
    // and cleared right after it ends, ahead of the assertions, so that an early return leaves
    // none behind for the next test.
    VexaInstaller::PublishBrandColors(brand->GetColors());

    // Filled in by the build callback; the steps capture it by reference and may use it only when
    // they run.
    VexaInstaller::PageInstall* page = nullptr;
    dialog_test::ScriptedDialog dialog;
    dialog.place = POINT{20, 20};
    dialog.build = [&](dialog_test::ScriptedDialog& d) {
        page = start_page_test::BuildStartPage(d, start.logic, VexaInstaller::PageInstall::kInstall);
    };
    testsupport::Picture picture;
    RECT client{};
    std::wstring button;
    bool linksInside = true;
    // Waits for the window to be visible, as the next step takes its picture from the screen.
    dialog.steps.push_back({"shown", nullptr, [&] { return ::IsWindowVisible(dialog.GetHandle()) != FALSE; }});
    dialog.steps.push_back({"look", [&] {
                                ::GetClientRect(dialog.GetHandle(), &client);
                                picture = dialog_test::Shown(dialog.GetHandle(), client.right, client.bottom);
                                button = page->GetInstallButton()->GetText();
                                // The flag gathers the result over all links: each must start at 0
                                // or later and end no further right than PageWidth.
                                for (WTLWidgets::Button* link : page->GetLinks())
                                    linksInside = linksInside && link->GetX() >= 0 &&
                                                  link->GetX() + link->GetCurrentWidth() <= Style::PageWidth;
                            }});
    EXPECT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
    VexaInstaller::PublishBrandColors({});
    ASSERT_EQ(client.right, Style::PageWidth);
    ASSERT_EQ(client.bottom, Style::WizardHeight);
    EXPECT_EQ(button, L"Installieren");
    EXPECT_TRUE(linksInside);
    // For the dark look at 96 DPI the name is start_install_german_dark_96.
    EXPECT_TRUE(testsupport::MatchesReference(picture, kPictures,
                                              std::string("start_install_german_") + GetParam().name + "_" +
                                                  std::to_string(dpi)));
}

// The name generator makes the test names end in the look, neutral or dark, instead of an index.
INSTANTIATE_TEST_SUITE_P(Brands, GermanStartPicture, ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
