// The folder pages as the screen shows them, in the suite's brand and a
// provider's dark brand, compared with the reference picture of the
// screen's DPI (one run per DPI: the metrics are fixed per process): the
// installation path page for a folder on a drive too small (its lines in
// the warning colour) and on one with room, and the transform's path page.
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "brand_test_util.h"
#include "dialog_test_util.h"
#include "pages/page_generate_mst_path.h"
#include "pages/page_installation_path.h"
#include "folder_pages_test_util.h"
#include "page_pictures_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/test_display.h"
#include "widgets/image_cache.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

#ifndef _WIN32
#include "winsim/drives_control.h"
#endif

namespace {

using page_pictures_test::kPictures;
using page_pictures_test::Look;
using page_pictures_test::Shoot;
using page_pictures_test::Shows;
namespace Style = VexaInstaller::Style;

class FolderPagePictures : public ::testing::TestWithParam<Look> {
protected:
    testsupport::ScopedMachine machine_;
};

#ifndef _WIN32

TEST_P(FolderPagePictures, InstallationPathOnASmallDriveAndOnOneWithRoom)
{
    const int dpi = testsupport::ScreenDpiX();
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    // D: is too small for the agent's core, E: has room.
    ASSERT_TRUE(folder_pages_test::SetUpDrives(machine_));
    folder_pages_test::ScopedTemporaryFolder temporary(L"C:\\Temp");

    const auto brand = brand_test::MakeBranding(GetParam().brandColor);
    for (const wchar_t* target : {L"D:\\Agent", L"E:\\Agent"}) {
        const bool small = target[0] == L'D';
        SCOPED_TRACE(small ? "small" : "room");
        auto logic = folder_pages_test::AgentLogic(target);
        VexaInstaller::PublishBrandColors(brand->GetColors());
        int top = 0;
        int bottom = 0;
        VexaInstaller::PageInstallationPath* page = nullptr;
        const testsupport::Picture picture = Shoot(
            [&](WTLWidgets::Object* parent) {
                page = new VexaInstaller::PageInstallationPath(parent, logic);
                return page;
            },
            [&] {
                // The drive lines: C:'s and the target drive's.
                WTLWidgets::Object* last = page->GetAvailableLine(1);
                ASSERT_TRUE(last->IsVisibleFlag());
                top = page->GetRequiredLine(0)->GetY();
                bottom = last->GetY() + last->GetActualHeight();
            });
        VexaInstaller::PublishBrandColors({});
        // They are in the warning colour exactly when the drive is too small.
        ASSERT_LT(top, bottom);
        EXPECT_EQ(Shows(picture, top, bottom, Style::WarningTextColor), small);
        EXPECT_EQ(Shows(picture, top, bottom, Style::LabelTextColor), !small);
        EXPECT_TRUE(testsupport::MatchesReference(picture, kPictures,
                                                  std::string("path_") + (small ? "short_" : "room_") +
                                                      GetParam().name + "_" + std::to_string(dpi)));
    }
}

#else

TEST_P(FolderPagePictures, InstallationPathOnASmallDriveAndOnOneWithRoom)
{
    GTEST_SKIP() << "needs the stand-in: the drives' sizes and free space are set through its drive controls, and "
                    "the domain's test packages are built on Linux only";
}

#endif

TEST_P(FolderPagePictures, TheTransformsPathPage)
{
    const int dpi = testsupport::ScreenDpiX();
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    std::filesystem::create_directories(machine_.Path("drive_c/Files"));
    auto logic = std::make_shared<folder_pages_test::PathLogic>(
        folder_pages_test::MakeSpecification({{{"id", L"product"}, {"settings.targetDir", L"C:\\Agent"}},
                                       {{"id", L"installationFiles"},
                                        {"settings.cacheDirectory", L"C:\\Transforms\\Agent"}}}),
        machine_.DrivePathW("Files"), std::vector<std::wstring>{});
    const auto brand = brand_test::MakeBranding(GetParam().brandColor);
    VexaInstaller::PublishBrandColors(brand->GetColors());
    const testsupport::Picture picture = Shoot([&](WTLWidgets::Object* parent) {
        return new VexaInstaller::PageGenerateMstPath(parent, logic);
    });
    VexaInstaller::PublishBrandColors({});
    // Generate wears the brand's confirm colour.
    const uint32_t confirm = brand_test::Brand(*brand, "FooterConfirmButtonColor") | 0xFF000000u;
    EXPECT_TRUE(Shows(picture, Style::WizardHeight - Style::WizardHeight / 8, Style::WizardHeight, confirm))
        << std::hex << confirm;
    EXPECT_TRUE(testsupport::MatchesReference(picture, kPictures,
                                              std::string("mst_path_") + GetParam().name + "_" + std::to_string(dpi)));
}

INSTANTIATE_TEST_SUITE_P(Brands, FolderPagePictures, ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
