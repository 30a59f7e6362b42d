// The settings summary as the screen shows it: rows in their plain and
// highlighted looks with one line between them, and the transform's notice
// above the list. Compared with the reference picture of the screen's DPI
// (one run per DPI: the metrics are fixed per process), in the suite's brand
// and a provider's dark brand.
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dialog_test_util.h"
#include "page_test_util.h"
#include "page_pictures_test_util.h"
#include "pages/page_installation_settings.h"
#include "summary_rows_test_util.h"
#include "testsupport/test_display.h"
#include "wizard/branding.h"
#include "wizard/wizard_style.h"

namespace {

using page_pictures_test::kPictures;
using dialog_test::ScriptedDialog;
namespace Style = VexaInstaller::Style;

// Transform differs from Plain in the context the logic enters, not in the rows, which are the
// same for both.
enum class State { Plain, Highlighted, Transform };

struct View {
    const char* name;
    uint32_t brandColor;  // 0: the suite's brand
    State state;
};

// The rows of a summary of this build: components, an ESX row hidden, the
// folder with its drives, the account and the proxy.
void AddRows(VexaInstaller::PageInstallationSettings& summary, State state)
{
    // Returns the traits that the summary now shares, so a caller can still change them after
    // AddPanel. All such changes are made before the page is shown.
    auto row = [&summary](const std::wstring& title, const std::wstring& value) {
        auto traits = std::make_shared<summary_rows_test::RowTraits>(title, nullptr);
        traits->value = value;
        summary.AddPanel(traits);
        return traits;
    };
    row(L"What to install", L"Agent for Hyper-V\nCommand-line tool\nBootable media builder");
    // Hidden between two visible rows, so the picture also covers how the list closes the gap.
    row(L"vCenter Server or ESXi host", L"")->visible = false;
    auto path = row(L"Installation path", L"C:\\Program Files\\Varonel\\Agent\n1.2 GB required on C:");
    path->warning = L"Not enough space";
    // The warning text is set for every state; this flag decides whether it is used. The account
    // row below keeps the default warning text of RowTraits.
    path->hasWarning = state == State::Highlighted;
    auto account = row(L"Logon account for the agent service", L"Use service user accounts");
    account->hasWarning = state == State::Highlighted;
    row(L"HTTP proxy server", L"Disabled");
}

class SummaryPictures : public ::testing::TestWithParam<View> {};

TEST_P(SummaryPictures, TheSummaryInItsStates)
{
    const int dpi = testsupport::ScreenDpiX();
    // Stops a run at the wrong DPI here, before a picture is compared with a reference made for
    // another one.
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    std::shared_ptr<VexaInstaller::Branding> brand;
    if (GetParam().brandColor == 0)
        brand = std::make_shared<VexaInstaller::NeutralBranding>();
    else
        brand = std::make_shared<VexaInstaller::CustomBranding>(
            std::make_unique<page_test::BrandSettings>(GetParam().brandColor));
    auto logic = std::make_shared<summary_rows_test::PanelLogic>(
        summary_rows_test::MakeSpecification({}), summary_rows_test::Run::NewInstallation, summary_rows_test::MakeSpecification({}));
    // Done before the wizard and the page are created, so both start in the transform's context.
    if (GetParam().state == State::Transform)
        logic->EnterMstContext();
    summary_rows_test::SummaryWizard wizard(logic);

    ScriptedDialog dialog;
    dialog.place = POINT{20, 20};
    dialog.build = [&](ScriptedDialog& d) {
        d.surface->Hide();
        // The brand's colours are published before the page is created, so its widgets find them
        // from the beginning.
        VexaInstaller::PublishBrandColors(brand->GetColors());
        d.SetWidth(Style::PageWidth);
        auto* summary = new VexaInstaller::PageInstallationSettings(&d, logic, &wizard);
        AddRows(*summary, GetParam().state);
        summary->Show();
        d.SetHeight(Style::WizardHeight);
        ::SetWindowPos(d.GetHandle(), nullptr, 0, 0, Style::PageWidth, Style::WizardHeight,
                       SWP_NOMOVE | SWP_NOZORDER);
        // The window has just been resized directly, so the layout is discarded and done again
        // before the picture is taken.
        d.InvalidateLayout();
        d.Arrange();
    };
    testsupport::Picture picture;
    RECT client{};
    // The first step waits until the window is visible; only then does the second read the client
    // size and take the picture.
    dialog.steps.push_back({"shown", nullptr, [&] { return ::IsWindowVisible(dialog.GetHandle()) != FALSE; }});
    dialog.steps.push_back({"look", [&] {
                                ::GetClientRect(dialog.GetHandle(), &client);
                                picture = dialog_test::Shown(dialog.GetHandle(), client.right, client.bottom);
                            }});
    ASSERT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
    // Publishes an empty set once the dialog has finished, so this view's colours are not left
    // over for the next.
    VexaInstaller::PublishBrandColors({});
    // A window of another size would fail the comparison for an unclear reason, so the size is
    // checked first.
    ASSERT_EQ(client.right, Style::PageWidth);
    ASSERT_EQ(client.bottom, Style::WizardHeight);
    // The reference name joins view and DPI: "plain_dark" at 96 becomes summary_plain_dark_96.
    EXPECT_TRUE(testsupport::MatchesReference(picture, kPictures,
                                              std::string("summary_") + GetParam().name + "_" + std::to_string(dpi)));
}

// Three states in two brands give six views. The view's name also becomes the test's name, so it
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(States, SummaryPictures,
                         ::testing::Values(View{"plain_neutral", 0, State::Plain},
                                           View{"plain_dark", 0xFF1B1F24, State::Plain},
                                           View{"highlighted_neutral", 0, State::Highlighted},
                                           View{"highlighted_dark", 0xFF1B1F24, State::Highlighted},
                                           View{"transform_neutral", 0, State::Transform},
                                           View{"transform_dark", 0xFF1B1F24, State::Transform}),
                         [](const ::testing::TestParamInfo<View>& info) { return std::string(info.param.name); });

}  // namespace
