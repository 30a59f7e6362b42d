// The trust-verification page as the screen shows it, in the suite's brand
// and a provider's dark brand, compared with the reference picture of the
// screen's DPI (one run per DPI): a long path of a downloaded package that
// wraps at its folders, the Windows error of the check, the option.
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
#include "pages/page_trust_verification_failed.h"
// The folder pages' logic uses the edit boxes without including them.
#include "widgets/edit_boxes.h"
#include "folder_pages_test_util.h"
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

// DescribeError() looks the path up by the name "filePath", so the name here has to match.
constexpr Common::FieldSet kFilePathFields{"filePath,$module", Common::Fields::kWide, 1};
// The cast keeps the bits: the signed value is -2146762487, and the page prints it as 0x800B0109
// again.
constexpr int32_t kUntrustedRoot = static_cast<int32_t>(0x800B0109u);

class TrustPagePictures : public ::testing::TestWithParam<Look> {
protected:
    testsupport::ScopedMachine machine_;
};

// The page is built inside a modal dialog whose steps wait for the window, then take the picture
// and the positions. The checks run after the dialog has closed, on the values the steps left in
// the locals.
TEST_P(TrustPagePictures, ALongPathAndTheWindowsError)
{
    const int dpi = testsupport::ScreenDpiX();
    // The DPI is part of the reference picture's name, so a screen at another DPI would be
    // compared with the wrong picture.
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    std::filesystem::create_directories(machine_.Path("drive_c/Files"));
    // Show() reads the skip setting from the installationFiles unit, so the unit has to exist; its
    // empty value gives a clear box.
    auto logic = std::make_shared<folder_pages_test::PathLogic>(
        folder_pages_test::MakeSpecification({{{"id", L"product"}, {"settings.targetDir", L"C:\\Agent"}},
                                              {{"id", L"installationFiles"},
                                               {"settings.skipFileTrustVerification", L""}}}),
        machine_.DrivePathW("Files"), std::vector<std::wstring>{});
    // Only text: the test makes no such file, and the page just prints the path.
    const Common::FieldValue values[] = {
        L"C:\\ProgramData\\Varonel\\Installer\\Downloads\\Agent for Windows\\Packages\\backup_agent_core_x64.msi"};
    Common::Error error(COMMON_LOCATION, 0x176001E, L"Failed to verify the security certificate of the file.",
                        kFilePathFields, values, 1);
    // Adds the cause from which the page takes the Windows code and its description.
    error.AddHResult(kUntrustedRoot);

    const auto brand = brand_test::MakeBranding(GetParam().brandColor);
    VexaInstaller::PublishBrandColors(brand->GetColors());
    VexaInstaller::PageTrustVerificationFailed* page = nullptr;
    testsupport::Picture picture;
    RECT client{};
    ScriptedDialog dialog;
    dialog.place = POINT{20, 20};
    dialog.build = [&](ScriptedDialog& d) {
        d.surface->Hide();
        d.SetWidth(Style::PageWidth);
        page = new VexaInstaller::PageTrustVerificationFailed(&d, logic);
        // Before Show(), which builds the description from the stored error.
        page->SetError(error);
        page->Show();
        d.SetHeight(Style::WizardHeight);
        ::SetWindowPos(d.GetHandle(), nullptr, 0, 0, Style::PageWidth, Style::WizardHeight, SWP_NOMOVE | SWP_NOZORDER);
        // The page was shown before the dialog had its final height, so the layout is done again;
        // the positions read later depend on it.
        d.InvalidateLayout();
        d.Arrange();
    };
    // Both start at 0, so if the "look" step never runs, the strict comparison below fails as
    // well.
    int textBottom = 0;
    int optionTop = 0;
    // This step has no action and only waits until the window is visible, so the picture is not
    // taken too early.
    dialog.steps.push_back({"shown", nullptr, [&] { return ::IsWindowVisible(dialog.GetHandle()) != FALSE; }});
    dialog.steps.push_back({"look", [&] {
                                ::GetClientRect(dialog.GetHandle(), &client);
                                picture = dialog_test::Shown(dialog.GetHandle(), client.right, client.bottom);
                                auto* text = page->GetDescription();
                                textBottom = text->GetY() + text->GetActualHeight();
                                optionTop = page->GetOption()->GetY();
                            }});
    // An EXPECT, not an ASSERT: the test must go on after a failure to reset the published
    // colours, or the next brand's run would start with these.
    EXPECT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
    VexaInstaller::PublishBrandColors({});
    // The size was set for the whole window, so an equal client area means that no frame or
    // caption takes room from the page.
    EXPECT_EQ(client.right, Style::PageWidth);
    EXPECT_EQ(client.bottom, Style::WizardHeight);
    // The whole text is laid out above the option, not cut off.
    EXPECT_LT(textBottom, optionTop);
    // At 96 DPI the dark brand is compared with "trust_dark_96".
    EXPECT_TRUE(testsupport::MatchesReference(picture, kPictures,
                                              std::string("trust_") + GetParam().name + "_" + std::to_string(dpi)));
}

// Each look's name ends both the test's name and its picture's, so names must be unique and a
// renamed look needs a renamed reference picture.
INSTANTIATE_TEST_SUITE_P(Brands, TrustPagePictures, ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
