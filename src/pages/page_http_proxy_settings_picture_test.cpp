// The HTTP proxy page as the screen shows it, in the suite's brand and a
// provider's dark brand, compared with the reference picture of the
// screen's DPI (one run per DPI: the metrics are fixed per process): with
// the proxy off (its boxes disabled), and with a stored proxy whose last
// check failed (the failure under the boxes in the error colour, Done off).
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "brand_test_util.h"
#include "domain/connection_check.h"
#include "folder_pages_test_util.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "logic/http_proxy_settings.h"
#include "page_pictures_test_util.h"
#include "proxy_settings_test_util.h"
#include "pages/page_http_proxy_settings.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/test_display.h"
#include "widgets/image_cache.h"
#include "widgets/labels.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using page_pictures_test::kPictures;
using page_pictures_test::Look;
using page_pictures_test::Shoot;
using page_pictures_test::Shows;
using proxy_settings_test::ProxyLogic;
using VexaInstaller::PageHttpProxySettings;

// Whether some pixel of the rows [top, bottom) is clearly red: smoothed
// small text seldom keeps its exact colour.
bool ShowsRed(const testsupport::Picture& picture, int top, int bottom)
{
    for (int y = std::max(top, 0); y < std::min(bottom, picture.height); ++y)
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t pixel = picture.At(x, y);
            const int red = (pixel >> 16) & 0xFF;
            const int green = (pixel >> 8) & 0xFF;
            const int blue = pixel & 0xFF;
            if (red > green + 64 && red > blue + 64)
                return true;
        }
    return false;
}

class ProxyPagePictures : public ::testing::TestWithParam<Look> {
protected:
    testsupport::ScopedMachine machine_;
};

TEST_P(ProxyPagePictures, ProxyOffAndAFailedCheckStored)
{
    const int dpi = testsupport::ScreenDpiX();
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    const auto brand = brand_test::MakeBranding(GetParam().brandColor);
    const std::wstring failure = L"The specified HTTP proxy server 'proxy.example.test:3128' requires "
                                 L"authentication. Ensure that you have entered the correct credentials.";
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed ? "failed" : "off");
        auto logic = std::make_shared<ProxyLogic>(folder_pages_test::Properties{
            {"settings.mode", failed ? L"custom" : L"none"},
            {"settings.address", failed ? L"proxy.example.test:3128" : L""},
            {"settings.login", failed ? L"agent" : L""},
            {"settings.password", failed ? L"secret" : L""},
            {"settings.useForInternalCommunications", L"1"}});
        if (failed)
            logic->GetHttpProxySettings()->SetError(
                Common::Error(COMMON_LOCATION, EnterpriseInstaller::kProxyAuthenticationRequired, failure));
        VexaInstaller::PublishBrandColors(brand->GetColors());
        PageHttpProxySettings* page = nullptr;
        int top = 0;
        int bottom = 0;
        int secondLine = 0;
        const testsupport::Picture picture = Shoot(
            [&](WTLWidgets::Object* parent) {
                page = new PageHttpProxySettings(parent, logic);
                return page;
            },
            [&] {
                EXPECT_EQ(page->GetErrorLabel()->IsVisibleFlag(), failed);
                EXPECT_EQ(page->GetButton(VexaInstaller::Commands::kDone)->IsEnabled(), !failed);
                EXPECT_EQ(page->GetBox(PageHttpProxySettings::kHostBoxId)->IsEnabled(), failed);
                WTLWidgets::Object* password = page->GetBox(PageHttpProxySettings::kPasswordBoxId);
                top = password->GetY() + password->GetActualHeight();
                bottom = page->GetFooter()->GetY();
                WTLWidgets::Label* error = page->GetErrorLabel();
                // Below all of the first line, its descenders included.
                secondLine = error->GetY() + WTLWidgets::MeasureTextHeight(error->GetFont(), L"The", 1000) + 1;
            });
        VexaInstaller::PublishBrandColors({});
        // The failure, in the error colour, between the last box and the
        // footer; nothing there while the proxy is off.
        ASSERT_LT(top, bottom);
        EXPECT_EQ(Shows(picture, top, bottom, Style::ErrorTextColor), failed);
        // The failure's advice, on a second line, is not cut off.
        EXPECT_EQ(ShowsRed(picture, secondLine, bottom), failed);
        EXPECT_TRUE(testsupport::MatchesReference(picture, kPictures,
                                                  std::string("proxy_") + (failed ? "failed_" : "off_") +
                                                      GetParam().name + "_" + std::to_string(dpi)));
    }
}

INSTANTIATE_TEST_SUITE_P(Brands, ProxyPagePictures, ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
