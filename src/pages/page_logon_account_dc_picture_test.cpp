// The domain-controller logon account page as the screen shows it, in the
// suite's brand and a provider's dark brand, compared with the reference
// picture of the screen's DPI (one run per DPI): the role of a controller in
// a cluster, the stored account and the error of its last check.
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "brand_test_util.h"
#include "dialog_test_util.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "page_pictures_test_util.h"
#include "pages/page_logon_account_dc.h"
#include "pages/panel_select_user_account.h"
#include "summary_rows_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/picture_compare.h"
#include "testsupport/test_display.h"
#include "widgets/image_cache.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

using page_pictures_test::kPictures;
using page_pictures_test::Look;
using dialog_test::ScriptedDialog;
namespace Style = VexaInstaller::Style;

// The page needs a callback to be built, but this test never presses Done, so the question is not
// put.
class Yes : public VexaInstaller::AdministratorRequiredCallback {
public:
    bool Query() override { return true; }
};

class DcPagePictures : public ::testing::TestWithParam<Look> {
protected:
    testsupport::ScopedMachine machine_;
};

TEST_P(DcPagePictures, AControllerInAClusterWithTheStoredAccountsError)
{
    const int dpi = testsupport::ScreenDpiX();
    // The DPI becomes part of the reference's name, so a screen at another DPI than the requested
    // one ends the test here and is not compared with the wrong picture.
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    auto unit = summary_rows_test::MakeUnit(L"agentCore", {{"settings.serviceUser.account", L"custom"},
                                                           {"settings.serviceUser.login", L"CORP\\svc-backup"},
                                                           {"settings.serviceUser.password", L"secret"}});
    auto logic = std::make_shared<summary_rows_test::PanelLogic>(summary_rows_test::MakeSpecification({unit}),
                                                                 summary_rows_test::Run::NewInstallation);
    // Both facts are needed for the combined role text; either one alone would give a different
    // text.
    logic->Local().machine->domainController = true;
    logic->Local().machine->hyperVCluster = true;
    // Show puts up a stored error only for a custom account and a nonzero code. The unit above
    // sets "custom", so this error appears without any check being run.
    logic->GetAccountManagement()->GetAccountFor(L"agentCore")->SetError(
        Common::Error(COMMON_LOCATION, 0x627535, L"The password is incorrect."));

    const auto brand = brand_test::MakeBranding(GetParam().brandColor);
    // Published before the dialog is built, so the page is created and drawn under this brand.
    VexaInstaller::PublishBrandColors(brand->GetColors());
    VexaInstaller::PageLogonAccountDC* page = nullptr;
    testsupport::Picture picture;
    RECT client{};
    bool errorShown = false;
    ScriptedDialog dialog;
    dialog.place = POINT{20, 20};
    dialog.build = [&](ScriptedDialog& d) {
        d.surface->Hide();
        d.SetWidth(Style::PageWidth);
        page = new VexaInstaller::PageLogonAccountDC(&d, logic, std::make_shared<Yes>(), L"agentCore");
        // The order matters: OnPageShowing hides the error text, so calling it after Show would
        // lose the error this picture is about.
        page->OnPageShowing();
        page->Show();
        d.SetHeight(Style::WizardHeight);
        ::SetWindowPos(d.GetHandle(), nullptr, 0, 0, Style::PageWidth, Style::WizardHeight, SWP_NOMOVE | SWP_NOZORDER);
        // The window has only now got its final size, so the layout is worked out again before
        // anything is captured.
        d.InvalidateLayout();
        d.Arrange();
    };
    // The picture step waits until the window is really visible.
    dialog.steps.push_back({"shown", nullptr, [&] { return ::IsWindowVisible(dialog.GetHandle()) != FALSE; }});
    // Everything is read while the dialog is still open and copied to locals, because the checks
    // run after DoModal has returned and do not touch the page.
    dialog.steps.push_back({"look", [&] {
                                ::GetClientRect(dialog.GetHandle(), &client);
                                picture = dialog_test::Shown(dialog.GetHandle(), client.right, client.bottom);
                                errorShown = page->GetErrorText()->IsVisibleFlag();
                            }});
    EXPECT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
    // Takes the brand back before the checks, so the next test does not start with these colours.
    VexaInstaller::PublishBrandColors({});
    EXPECT_EQ(client.right, Style::PageWidth);
    EXPECT_EQ(client.bottom, Style::WizardHeight);
    EXPECT_TRUE(errorShown);
    // The look's name and the DPI pick the reference: "dark" at 144 DPI is compared with
    // logon_dc_dark_144.
    EXPECT_TRUE(testsupport::MatchesReference(picture, kPictures,
                                              std::string("logon_dc_") + GetParam().name + "_" + std::to_string(dpi)));
}

// Each name serves both as the test's suffix and as part of the reference's name, so renaming a
// look means renaming its pictures. GoogleTest accepts only letters, digits and underscores here.
INSTANTIATE_TEST_SUITE_P(Brands, DcPagePictures, ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
