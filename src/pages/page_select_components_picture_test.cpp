// The components page as the screen shows it, compared with the reference
// picture of the screen's DPI (one run per DPI: the metrics are fixed per
// process), in the suite's brand and a provider's dark brand: the build's
// components with one selected, and the agent that cannot be installed
// under its heading, first with its reason hidden, then shown.
#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "brand_test_util.h"
#include "dialog_test_util.h"
#include "domain/selection.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "page_pictures_test_util.h"
#include "pages/page_select_components.h"
#include "components_pages_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/test_display.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

using page_pictures_test::kPictures;
using page_pictures_test::Look;
using dialog_test::ScriptedDialog;
namespace Style = VexaInstaller::Style;

class ComponentsPagePictures : public ::testing::TestWithParam<Look> {
protected:
    testsupport::ScopedMachine machine_;
};

TEST_P(ComponentsPagePictures, ListWithAnUnavailableComponent)
{
    const int dpi = testsupport::ScreenDpiX();
    // The reference pictures are picked by DPI, so a screen at another DPI than the requested one
    // stops the test before it compares with the wrong picture.
    ASSERT_EQ(dpi, testsupport::RequestedDpi());
    const auto brand = brand_test::MakeBranding(GetParam().brandColor);
    auto logic = std::make_shared<components_pages_test::PagesLogic>(components_pages_test::ShippedDatabase(), components_pages_test::ShippedDatabase());
    const auto specification = logic->GetSpecification();
    auto selection = EnterpriseInstaller::CreateSelection(specification);
    // Disabled by hand and before the page is shown, as Show decides there and then which units
    // become rows. The picture thus does not hang on whether this machine has Hyper-V.
    selection->Disable(specification->Get(L"agentForHyperV"), Common::GetMessageText(Msg::kHyperVRequired));
    selection->Select(specification->Get(L"commandLine"));

    VexaInstaller::PageSelectComponents* page = nullptr;
    ScriptedDialog dialog;
    dialog.place = POINT{20, 20};
    dialog.build = [&](ScriptedDialog& d) {
        d.surface->Hide();
        // Published before the page is built, so that its widgets are made under the brand being
        // tested.
        VexaInstaller::PublishBrandColors(brand->GetColors());
        d.SetWidth(Style::PageWidth);
        page = new VexaInstaller::PageSelectComponents(&d, logic);
        page->Show();
        d.SetHeight(Style::WizardHeight);
        ::SetWindowPos(d.GetHandle(), nullptr, 0, 0, Style::PageWidth, Style::WizardHeight,
                       SWP_NOMOVE | SWP_NOZORDER);
        d.InvalidateLayout();
        d.Arrange();
    };
    testsupport::Picture hidden;
    testsupport::Picture shown;
    // Returns a step that takes its picture when the dialog runs it, not when it is queued. It
    // writes through a reference, so both pictures must outlive DoModal.
    const auto look = [&](testsupport::Picture& picture) {
        return [&dialog, &picture] { picture = dialog_test::Shown(dialog.GetHandle(), Style::PageWidth, Style::WizardHeight); };
    };
    // No action, only a condition: the pictures wait until the window is visible.
    dialog.steps.push_back({"shown", nullptr, [&] { return ::IsWindowVisible(dialog.GetHandle()) != FALSE; }});
    dialog.steps.push_back({"look", look(hidden)});
    // The command is dispatched on the link itself, with no mouse input. page is null until build
    // has run, so it is read only inside the step.
    dialog.steps.push_back({"details", [&] {
                                page->GetDetailsLink()->DispatchCommand(
                                    VexaInstaller::Commands::kToggleComponentDetails, 0);
                            }});
    dialog.steps.push_back({"look again", look(shown)});
    ASSERT_EQ(dialog.DoModal(), dialog_test::kFinished) << dialog.failure;
    // The colours are not tied to the dialog, so they are reset for the next brand's run.
    VexaInstaller::PublishBrandColors({});
    // For the neutral brand at 96 DPI the first picture is components_reasons_hidden_neutral_96.
    const std::string suffix = std::string("_") + GetParam().name + "_" + std::to_string(dpi);
    EXPECT_TRUE(testsupport::MatchesReference(hidden, kPictures, "components_reasons_hidden" + suffix));
    EXPECT_TRUE(testsupport::MatchesReference(shown, kPictures, "components_reasons_shown" + suffix));
}

// The generator names the tests by brand, so the dark one ends in /dark instead of an index.
INSTANTIATE_TEST_SUITE_P(Brands, ComponentsPagePictures,
                         ::testing::Values(Look{"neutral", 0}, Look{"dark", 0xFF1B1F24}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
