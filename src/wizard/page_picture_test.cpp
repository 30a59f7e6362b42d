// Pages of the wizard beside the brand-coloured side column, as the screen
// shows them: header with window buttons, content, an issue line and the
// footer's buttons, next to the logo, welcome text, version and side
// buttons. Compared with the reference picture of the screen's DPI (one run
// per DPI: the metrics are fixed per process), in the suite's brand and a
// provider's dark brand with a logo.
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "dialog_test_util.h"
#include "launch_test_util.h"
#include "page_test_util.h"
#include "testsupport/test_display.h"
#include "wizard/branding.h"
#include "wizard/page_anti_tamper_protection.h"
#include "wizard/title_corner.h"
#include "wizard/wizard_page.h"
#include "wizard/wizard_style.h"

namespace {

using dialog_test::ScriptedDialog;
using WTLWidgets::Object;
namespace Style = VexaInstaller::Style;

// Before the style metrics are built.
struct RunDpi {
    RunDpi() { testsupport::TakeRequestedDpi(); }
};
#ifdef _WIN32
RunDpi g_runDpi;
#else
__attribute__((init_priority(200))) RunDpi g_runDpi;
#endif
[[maybe_unused]] auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new testsupport::GdiplusEnvironment);

#ifdef _WIN32
const std::string kPictures = std::string(WIZARD_TEST_PICTURES) + "-wine";
#else
const std::string kPictures = WIZARD_TEST_PICTURES;
#endif

// The provider's brand with a logo drawn here: a light disc and bar on
// transparency, 96 x 32.
class BrandWithLogo : public VexaInstaller::CustomBranding {
public:
    explicit BrandWithLogo(uint32_t color)
        : CustomBranding(std::make_unique<page_test::BrandSettings>(color)),
          logo_(std::make_unique<Gdiplus::Bitmap>(96, 32))
    {
        Gdiplus::Graphics graphics(logo_.get());
        graphics.Clear(Gdiplus::Color(0x00000000));
        Gdiplus::SolidBrush light(Gdiplus::Color(0xFFF2C14E));
        graphics.FillEllipse(&light, 2, 2, 28, 28);
        graphics.FillRectangle(&light, 38, 10, 54, 12);
    }
    Gdiplus::Image* GetLogo() const override { return logo_.get(); }

private:
    std::unique_ptr<Gdiplus::Bitmap> logo_;
};

// The side column and, beside it, the page that `makePage` puts into the
// row.
void BuildSkeleton(ScriptedDialog& dialog, const std::shared_ptr<VexaInstaller::Branding>& brand,
                   const std::function<VexaInstaller::WizardPage*(Object* row)>& makePage)
{
    dialog.surface->Hide();
    VexaInstaller::PublishBrandColors(brand->GetColors());
    dialog.SetWidth(Style::WizardWidth);
    auto* row = new WTLWidgets::ObjectHorizontalPacker(&dialog);
    row->SetExpand(WTLWidgets::kExpandHeight);
    new VexaInstaller::TitleCorner(row, std::make_shared<page_test::KindPreset>(), brand, Common::Version(15, 0, 35887, 4));
    VexaInstaller::WizardPage* page = makePage(row);
    row->Show();
    page->Show();
    dialog.SetHeight(Style::WizardHeight);
    ::SetWindowPos(dialog.GetHandle(), nullptr, 0, 0, Style::WizardWidth, Style::WizardHeight,
                   SWP_NOMOVE | SWP_NOZORDER);
    dialog.InvalidateLayout();
    dialog.Arrange();
}

using dialog_test::Look;

class PagePictures : public ::testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(testsupport::ScreenDpiX(), testsupport::RequestedDpi());
        if (GetParam().brandColor == 0)
            brand_ = std::make_shared<VexaInstaller::NeutralBranding>();
        else
            brand_ = std::make_shared<BrandWithLogo>(GetParam().brandColor);
    }

    // The window as the screen shows it with the page that `makePage`
    // makes, shown.
    testsupport::Picture Draw(const std::function<VexaInstaller::WizardPage*(Object* row)>& makePage)
    {
        page_test::OfferedLanguages languages("en,de");  // both side buttons
        ScriptedDialog dialog;
        dialog.place = POINT{20, 20};
        dialog.build = [&](ScriptedDialog& d) { BuildSkeleton(d, brand_, makePage); };
        testsupport::Picture picture;
        RECT client{};
        dialog.steps.push_back({"shown", nullptr, [&] { return ::IsWindowVisible(dialog.GetHandle()) != FALSE; }});
        // The dialog itself takes the focus: no caret blinks in an edit box.
        dialog.steps.push_back({"focus", [&] { ::SetFocus(dialog.GetHandle()); }});
        dialog.steps.push_back({"look", [&] {
                                    ::GetClientRect(dialog.GetHandle(), &client);
                                    picture = dialog_test::Shown(dialog.GetHandle(), client.right, client.bottom);
                                }});
        EXPECT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
        VexaInstaller::PublishBrandColors({});
        EXPECT_EQ(client.right, Style::WizardWidth);
        EXPECT_EQ(client.bottom, Style::WizardHeight);
        return picture;
    }

    std::string Reference(const std::string& page) const
    {
        return page + "_" + GetParam().name + "_" + std::to_string(testsupport::ScreenDpiX());
    }

    std::shared_ptr<VexaInstaller::Branding> brand_;
};

TEST_P(PagePictures, APageBesideTheSideColumn)
{
    const testsupport::Picture picture = Draw([](Object* row) { return new page_test::SettingsPage(row); });
    ASSERT_EQ(picture.width, Style::WizardWidth);
    ASSERT_EQ(picture.height, Style::WizardHeight);
    // The side column is the brand's colour right down to the window's
    // bottom edge, and the page's footer ends there too.
    const uint32_t main = VexaInstaller::GetColor(brand_->GetColors(), "MainBrandColor") | 0xFF000000u;
    EXPECT_EQ(picture.At(Style::SidePanelWidth - 2, Style::WizardHeight - 1), main);
    EXPECT_EQ(picture.At(Style::SidePanelWidth - 2, Style::WizardHeight / 2), main);
    EXPECT_TRUE(testsupport::MatchesReference(picture, kPictures, Reference("page")));
}

// The anti-tamper password page with a stored password in its masked box.
TEST_P(PagePictures, TheAntiTamperPageWithAStoredPassword)
{
    auto product = logic_test::MakeUnit(L"product", {{"settings.antiTamperPassword", L"Correct horse 1"}});
    auto logic = std::make_shared<logic_test::CheckLogic>(logic_test::MakeSpecification({product}));
    logic->SetBranding(brand_);
    const testsupport::Picture picture = Draw([&](Object* row) {
        auto* page = new VexaInstaller::PageAntiTamperProtection(row, logic);
        page->Show();
        page->OnPageShowing();
        return page;
    });
    EXPECT_TRUE(testsupport::MatchesReference(picture, kPictures, Reference("anti_tamper")));
}

INSTANTIATE_TEST_SUITE_P(Brands, PagePictures, ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
