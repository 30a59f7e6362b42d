#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "blocks_test_util.h"
#include "pages/delimiter.h"
#include "pages/page_installation_settings.h"
#include "summary_rows_test_util.h"
#include "testsupport/widget_host.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Commands = VexaInstaller::Commands;
namespace Style = VexaInstaller::Style;
using Kind = summary_rows_test::Run;
using summary_rows_test::MakeSpecification;
using summary_rows_test::MakeUnit;
using summary_rows_test::PanelLogic;
using summary_rows_test::RowTraits;

// The summary of a wizard that is never opened, over a logic whose
// transform context holds `mstUnits`; rows are added by the tests.
class Summary : public ::testing::Test {
protected:
    void Build(const std::vector<EnterpriseInstaller::SpecificationUnitPtr>& mstUnits = {})
    {
        logic = std::make_shared<PanelLogic>(MakeSpecification({}), Kind::NewInstallation, MakeSpecification(mstUnits));
        wizard = std::make_unique<summary_rows_test::SummaryWizard>(logic);
        summary = new VexaInstaller::PageInstallationSettings(&host, logic, wizard.get());
    }

    std::shared_ptr<RowTraits> AddRow(const std::wstring& title, VexaInstaller::WizardPage* page)
    {
        auto traits = std::make_shared<RowTraits>(title, page);
        summary->AddPanel(traits);
        return traits;
    }

    VexaInstaller::WizardPage* NewPage() { return new VexaInstaller::WizardPage(&host); }

    // The lines shown between rows, top to bottom, as pairs of the rows'
    // titles around each shown line ("" for the list's ends).
    std::vector<std::wstring> ShownLines() const
    {
        std::vector<std::wstring> lines;
        std::wstring before;
        for (VexaInstaller::SettingsPanel* panel : summary->GetPanels()) {
            if (!panel->IsShown())
                continue;
            const std::wstring title = panel->GetTitleLabel()->GetText();
            if (panel->GetDelimiterAbove()->IsVisibleFlag())
                lines.push_back(before + L"|" + title);
            if (panel->GetDelimiterBelow()->IsVisibleFlag())
                lines.push_back(title + L"|");
            before = title;
        }
        return lines;
    }

    blocks_test::PublishedColors colors{{{"DelimiterColor", 0x1A44515Eu}, {"HighlightColor", 0xFFE8F1FBu}}};
    testsupport::WidgetHost host{Style::PageWidth, Style::WizardHeight};
    std::shared_ptr<PanelLogic> logic;
    std::unique_ptr<summary_rows_test::SummaryWizard> wizard;
    VexaInstaller::PageInstallationSettings* summary = nullptr;
};

// Exactly one line between two rows shown, a hidden row between them not
// counting; a highlighted row keeps its accent line below and blocks
// Install until it is fixed.
TEST_F(Summary, OneLineBetweenShownRowsAndInstallOnlyWithoutHighlights)
{
    Build();
    AddRow(L"A", NewPage());
    auto hidden = AddRow(L"B", NewPage());
    auto path = AddRow(L"C", NewPage());
    auto proxy = AddRow(L"D", NewPage());
    hidden->visible = false;
    path->hasWarning = true;

    summary->Show();
    host.Pump();
    // A (normal) gives up its line below to C; C (highlighted) keeps its
    // accent line below and D gives up its line above.
    EXPECT_EQ(ShownLines(), (std::vector<std::wstring>{L"|A", L"A|C", L"C|", L"D|"}));
    EXPECT_FALSE(summary->GetPanels()[1]->GetDelimiterAbove()->IsVisibleFlag());
    EXPECT_FALSE(summary->GetPanels()[1]->GetDelimiterBelow()->IsVisibleFlag());
    EXPECT_FALSE(summary->GetButton(Commands::kInstallFromSummary)->IsEnabled());
    EXPECT_EQ(summary->GetPanels()[2]->GetDelimiterBelow()->GetBackgroundColor(), Style::WarningAccentColor);

    // The setting fixed, and the hidden row back between A and C.
    path->hasWarning = false;
    hidden->visible = true;
    summary->Show();
    host.Pump();
    EXPECT_EQ(ShownLines(), (std::vector<std::wstring>{L"|A", L"A|B", L"B|C", L"C|D", L"D|"}));
    EXPECT_TRUE(summary->GetButton(Commands::kInstallFromSummary)->IsEnabled());

    // Only the first row shown: both its lines.
    hidden->visible = path->visible = proxy->visible = false;
    summary->Show();
    host.Pump();
    EXPECT_EQ(ShownLines(), (std::vector<std::wstring>{L"|A", L"A|"}));
}

// The pages behind the rows: the shown ones, and of those the highlighted
// ones, each page once; with nothing highlighted the wizard starts at once.
TEST_F(Summary, NamesThePagesOfShownRowsAndOfThoseThatNeedAVisit)
{
    Build();
    auto* components = NewPage();
    auto* account = NewPage();
    auto* proxy = NewPage();
    AddRow(L"What to install", components);
    auto plain = AddRow(L"Logon account", account);
    auto domain = AddRow(L"Logon account", account);
    auto http = AddRow(L"HTTP proxy server", proxy);
    domain->visible = false;
    http->visible = false;
    using Pages = std::set<VexaInstaller::WizardPage*>;
    EXPECT_EQ(summary->GetPagesOfVisiblePanels(), (Pages{components, account}));
    EXPECT_TRUE(summary->GetPagesOfInvalidPanels().empty());

    http->visible = true;
    http->hasWarning = true;
    plain->hasWarning = true;
    domain->visible = true;
    domain->hasWarning = true;
    EXPECT_EQ(summary->GetPagesOfVisiblePanels(), (Pages{components, account, proxy}));
    EXPECT_EQ(summary->GetPagesOfInvalidPanels(), (Pages{account, proxy}));
    // A hidden row does not count, whatever its traits say.
    http->visible = false;
    EXPECT_EQ(summary->GetPagesOfInvalidPanels(), (Pages{account}));
}

// Outside a transform: Install, no notice, the list taking what header and
// footer leave. In a transform: Proceed and the notice above a list that
// much shorter; with a scripted registration Back is off.
TEST_F(Summary, TheTransformShowsItsNoticeAndProceed)
{
    Build({MakeUnit(L"registration", {{"settings.mode", L"script"}})});
    AddRow(L"What to install", NewPage());
    summary->Show();
    host.Pump();
    const int fullHeight = Style::WizardHeight - summary->GetDecorationHeight();
    EXPECT_EQ(summary->GetButton(Commands::kInstallFromSummary)->GetText(), L"Install");
    EXPECT_FALSE(summary->GetNotice()->IsVisibleFlag());
    EXPECT_TRUE(summary->GetButton(Commands::kBack)->IsEnabled());
    EXPECT_EQ(summary->GetList()->GetFixedHeight(), fullHeight);

    logic->EnterMstContext();
    summary->Show();
    host.Pump();
    EXPECT_EQ(summary->GetButton(Commands::kInstallFromSummary)->GetText(), L"Proceed");
    EXPECT_TRUE(summary->GetNotice()->IsVisibleFlag());
    EXPECT_GT(summary->GetNotice()->GetActualHeight(), 2 * Style::SmallGap);
    EXPECT_EQ(summary->GetList()->GetFixedHeight(), fullHeight - summary->GetNotice()->GetActualHeight());
    EXPECT_FALSE(summary->GetButton(Commands::kBack)->IsEnabled());
    EXPECT_EQ(summary->GetNotice()->GetBackgroundColor(), 0xFFE8F1FBu);
}

TEST_F(Summary, BackIsOfferedInATransformWithoutAScriptedRegistration)
{
    for (const wchar_t* mode : {L"device-flow", L""}) {
        SCOPED_TRACE(mode);
        Build({MakeUnit(L"registration", {{"settings.mode", mode}})});
        logic->EnterMstContext();
        summary->Show();
        EXPECT_TRUE(summary->GetButton(Commands::kBack)->IsEnabled());
        EXPECT_EQ(summary->GetButton(Commands::kInstallFromSummary)->GetText(), L"Proceed");
    }
}

// Back from a transform's summary returns the logic to this machine before
// the wizard goes back; no command stops at the page.
TEST_F(Summary, BackLeavesTheTransformAndEveryCommandGoesOnToTheWizard)
{
    Build();
    logic->EnterMstContext();
    EXPECT_FALSE(summary->HandleCommand(Commands::kInstallFromSummary, 0));
    EXPECT_TRUE(logic->IsMstContextActive());
    EXPECT_FALSE(summary->HandleCommand(Commands::kBack, 0));
    EXPECT_FALSE(logic->IsMstContextActive());
    EXPECT_FALSE(summary->HandleCommand(Commands::kBack, 0));
    EXPECT_FALSE(logic->IsMstContextActive());
}

// Showing the summary ends the wizard's single-page walk, so that Done on a
// page reached from here comes back.
TEST_F(Summary, ShowingItEndsTheSinglePageWalk)
{
    Build();
    AddRow(L"What to install", NewPage());
    wizard->SetSinglePanelMode(true);
    summary->Show();
    EXPECT_FALSE(wizard->IsSinglePanelMode());
    EXPECT_TRUE(summary->IsVisibleFlag());
}

}  // namespace
