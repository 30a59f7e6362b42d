// The ESX host page as the screen shows it, in the suite's brand and a
// provider's dark brand, compared with the reference picture of the screen's
// DPI (one run per DPI: the metrics are fixed per process): empty with its
// hints, filled with the password masked, and with a refused login's line.
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "brand_test_util.h"
#include "dialog_test_util.h"
#include "esx_host_test_util.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "page_pictures_test_util.h"
#include "pages/page_esx_host.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/test_display.h"
#include "widgets/image_cache.h"
#include "widgets/labels.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

using page_pictures_test::kPictures;
using page_pictures_test::Look;
using page_pictures_test::Shows;
namespace Style = VexaInstaller::Style;
using esx_host_test::EsxLogic;
using VexaInstaller::PageEsxHost;

// A dialog that asks the page for its boxes' text colours, as the wizard's
// frame does: hints grey, texts dark.
class PageDialog : public dialog_test::ScriptedDialog {
public:
    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId) override
    {
        if (message == WM_CTLCOLOREDIT && page != nullptr) {
            page->OnEditColor(::GetDlgCtrlID(reinterpret_cast<HWND>(lParam)), reinterpret_cast<HDC>(wParam));
            result = reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
            return true;
        }
        return ScriptedDialog::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
    }
    PageEsxHost* page = nullptr;
};

// The page over `logic` in a dialog of the page's size, shown as the wizard
// shows it; `prepare` runs once it is shown, before the picture is taken.
testsupport::Picture ShootEsx(const std::shared_ptr<EsxLogic>& logic, const std::function<void(PageEsxHost&)>& prepare)
{
    PageDialog dialog;
    dialog.place = POINT{20, 20};
    dialog.build = [&](dialog_test::ScriptedDialog& d) {
        d.surface->Hide();
        d.SetWidth(Style::PageWidth);
        dialog.page = new PageEsxHost(&d, logic);
        dialog.page->Show();
        dialog.page->OnPageShowing();
        prepare(*dialog.page);
        d.SetHeight(Style::WizardHeight);
        ::SetWindowPos(d.GetHandle(), nullptr, 0, 0, Style::PageWidth, Style::WizardHeight, SWP_NOMOVE | SWP_NOZORDER);
        d.InvalidateLayout();
        d.Arrange();
    };
    testsupport::Picture picture;
    dialog.steps.push_back({"shown", nullptr, [&] { return ::IsWindowVisible(dialog.GetHandle()) != FALSE; }});
    dialog.steps.push_back({"look", [&] {
                                RECT client{};
                                ::GetClientRect(dialog.GetHandle(), &client);
                                picture = dialog_test::Shown(dialog.GetHandle(), client.right, client.bottom);
                            }});
    EXPECT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
    return picture;
}

class EsxHostPagePictures : public ::testing::TestWithParam<Look> {
protected:
    testsupport::ScopedMachine machine_;
};

TEST_P(EsxHostPagePictures, EmptyFilledAndRefused)
{
    const int dpi = testsupport::ScreenDpiX();
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    const Common::Error refused(COMMON_LOCATION, PageEsxHost::kLoginRefusedCode,
                                L"Failed to connect to ESX(i) server 'vcenter.example.com'. The user name or "
                                L"password is incorrect.");
    const esx_host_test::Server filled{L"vcenter.example.com", L"administrator@vsphere.local", L"secret"};
    const struct {
        const char* name;
        esx_host_test::Server stored;
        bool error;
    } states[] = {
        {"empty", {}, false},
        {"filled", filled, false},
        {"refused", {filled.host, filled.user, L"wrong"}, true},
    };
    const auto brand = brand_test::MakeBranding(GetParam().brandColor);
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        VexaInstaller::PublishBrandColors(brand->GetColors());
        const testsupport::Picture picture = ShootEsx(std::make_shared<EsxLogic>(state.stored), [&](PageEsxHost& page) {
            if (state.error)
                page.OnError(refused);
        });
        VexaInstaller::PublishBrandColors({});
        // The error colour shows only with the refusal's line.
        EXPECT_EQ(Shows(picture, 0, picture.height, Style::ErrorTextColor), state.error);
        EXPECT_TRUE(testsupport::MatchesReference(
            picture, kPictures, std::string("esx_host_") + state.name + "_" + GetParam().name + "_" + std::to_string(dpi)));
    }
}

INSTANTIATE_TEST_SUITE_P(Brands, EsxHostPagePictures, ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
