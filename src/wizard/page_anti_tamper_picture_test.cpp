// The anti-tamper password page beside the side column as the screen shows
// it, with a stored password in the masked box, in the suite's brand and a
// provider's dark brand; compared with the reference of the screen's DPI
// (one run per DPI).
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dialog_test_util.h"
#include "launch_test_util.h"
#include "page_test_util.h"
#include "testsupport/test_display.h"
#include "wizard/branding.h"
#include "wizard/page_anti_tamper_protection.h"
#include "wizard/title_corner.h"
#include "wizard/wizard_style.h"

namespace {

using dialog_test::ScriptedDialog;
namespace Style = VexaInstaller::Style;

#ifdef _WIN32
const std::string kPictures = std::string(WIZARD_TEST_PICTURES) + "-wine";
#else
const std::string kPictures = WIZARD_TEST_PICTURES;
#endif

// The name becomes part of the test's name and of the reference picture's name, so it may hold
// only letters, digits and underscores, and no two looks may share one.
struct AntiTamperLook {
    const char* name;
    uint32_t brandColor;  // 0: the suite's brand
};

class AntiTamperPagePictures : public ::testing::TestWithParam<AntiTamperLook> {};

TEST_P(AntiTamperPagePictures, WithAStoredPassword)
{
    const int dpi = testsupport::ScreenDpiX();
    // The reference is chosen by the screen's DPI, so a display that did not take the requested
    // DPI has to stop the test before a window is built.
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    page_test::OfferedLanguages languages("en,de");
    std::shared_ptr<VexaInstaller::Branding> brand;
    if (GetParam().brandColor == 0)
        brand = std::make_shared<VexaInstaller::NeutralBranding>();
    else
        brand = std::make_shared<VexaInstaller::CustomBranding>(
            std::make_unique<page_test::BrandSettings>(GetParam().brandColor));
    auto product = logic_test::MakeUnit(L"product", {{"settings.antiTamperPassword", L"Correct horse 1"}});
    auto logic = std::make_shared<logic_test::CheckLogic>(logic_test::MakeSpecification({product}));
    logic->SetBranding(brand);

    ScriptedDialog dialog;
    dialog.place = POINT{20, 20};
    // Declared outside the builder because the lambda fills it by reference.
    VexaInstaller::PageAntiTamperProtection* page = nullptr;
    dialog.build = [&](ScriptedDialog& d) {
        d.surface->Hide();
        // The colours are state outside the dialog: they are published before the first widget of
        // the page is made.
        VexaInstaller::PublishBrandColors(brand->GetColors());
        d.SetWidth(Style::WizardWidth);
        auto* row = new WTLWidgets::ObjectHorizontalPacker(&d);
        row->SetExpand(WTLWidgets::kExpandHeight);
        new VexaInstaller::TitleCorner(row, std::make_shared<page_test::KindPreset>(), brand,
                                       Common::Version(15, 0, 35887, 4));
        page = new VexaInstaller::PageAntiTamperProtection(row, logic);
        row->Show();
        page->Show();
        // Show has put the stored password in the box by now; this call then brings the edit boxes
        // in line with it.
        page->OnPageShowing();
        d.SetHeight(Style::WizardHeight);
        ::SetWindowPos(d.GetHandle(), nullptr, 0, 0, Style::WizardWidth, Style::WizardHeight,
                       SWP_NOMOVE | SWP_NOZORDER);
        d.InvalidateLayout();
        d.Arrange();
    };
    testsupport::Picture picture;
    RECT client{};
    dialog.steps.push_back({"shown", nullptr, [&] { return ::IsWindowVisible(dialog.GetHandle()) != FALSE; }});
    // Show gave the password box the focus, and a blinking caret would make two pictures of the
    // same page differ. With the focus on the dialog itself no caret is drawn.
    dialog.steps.push_back({"no caret", [&] { ::SetFocus(dialog.GetHandle()); }});
    dialog.steps.push_back({"look", [&] {
                                ::GetClientRect(dialog.GetHandle(), &client);
                                // The size is read together with the picture, while the window
                                // still exists; it is checked only after the dialog has ended.
                                picture = dialog_test::Shown(dialog.GetHandle(), client.right, client.bottom);
                            }});
    ASSERT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
    VexaInstaller::PublishBrandColors({});
    // SetWindowPos set the outer size, so an equal client size also shows that no frame or caption
    // takes room from the page.
    ASSERT_EQ(client.right, Style::WizardWidth);
    ASSERT_EQ(client.bottom, Style::WizardHeight);
    // The neutral look at 96 DPI is compared with "anti_tamper_neutral_96".
    EXPECT_TRUE(testsupport::MatchesReference(picture, kPictures,
                                              std::string("anti_tamper_") + GetParam().name + "_" + std::to_string(dpi)));
}

INSTANTIATE_TEST_SUITE_P(Brands, AntiTamperPagePictures,
                         ::testing::Values(AntiTamperLook{"neutral", 0}, AntiTamperLook{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<AntiTamperLook>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
