/*
 * Tests the components page with real widgets in a host: which components it lists, what a press
 * changes in the specification, and what reaches the wizard. The fixture creates a page over
 * PagesLogic but does not show it, so a test can first set up the transform, the disabled units or
 * the selection, and then show the page. After that it presses boxes, links or keys and compares
 * the widgets in the rows, the selection in the specification and the commands the host collected.
 * Disabling by the machine's lack of Hyper-V is tested on a simulated machine only.
 */
#include "pages/page_select_components.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blocks_test_util.h"
#include "domain/selection.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/component_disabling.h"
#include "logic/installation_option_inspectors.h"
#include "logic/operation.h"
#include "components_pages_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/widget_host.h"
#include "widgets/labels.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"
#ifndef _WIN32
#include "winsim/version_control.h"
#include "winsim/wmi_control.h"
#endif

namespace {

namespace Style = VexaInstaller::Style;
namespace Commands = VexaInstaller::Commands;
using VexaInstaller::PageSelectComponents;

// The host is placed here, and the mouse test passes the same pair to CentreOf to find the widgets
// on the screen, so the two uses must agree.
constexpr int kLeft = 40;
constexpr int kTop = 30;

// A row as the user sees it.
struct Shown {
    std::wstring name;
    bool checked;
    bool enabled;
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints the rows of a failed comparison
// with it, such as "Agent for Hyper-V [ ] disabled".
void PrintTo(const Shown& row, std::ostream* out)
{
    *out << Core::ConvertToUtf8(row.name) << (row.checked ? " [x]" : " [ ]") << (row.enabled ? "" : " disabled");
}

// Each test gets its own logic and page. A test that needs another logic must replace the page
// too, since the page keeps the pointer it was given.
class ComponentsPage : public testsupport::MachineTest {
protected:
    ComponentsPage()
        : logic_(std::make_shared<components_pages_test::PagesLogic>(components_pages_test::ShippedDatabase(),
                                                          components_pages_test::ShippedDatabase())),
          host_(Style::PageWidth, Style::WizardHeight, kLeft, kTop)
    {
        VexaInstaller::RegisterLogicInspectorMakers();
        page_ = new PageSelectComponents(&host_, logic_);
    }

    void ShowPage()
    {
        page_->Show();
        host_.Pump();
    }

    // The rows by command, in command order.
    std::map<int, Shown> Rows() const
    {
        std::map<int, Shown> rows;
        // Taken from the widgets, not from the record's enabled flag, so the comparison is with
        // what is on the screen.
        for (const auto& [command, row] : page_->GetRows())
            rows[command] = {row.name->GetText(), row.checkBox->IsChecked(), row.checkBox->IsEnabled()};
        return rows;
    }

    std::vector<std::wstring> Unavailable() const
    {
        std::vector<std::wstring> names;
        for (WTLWidgets::Object* name : page_->GetUnavailableNames())
            names.push_back(name->GetText());
        return names;
    }

    // A missing row is reported but does not stop the test here; the 0 returned is no row's id, so
    // Toggle's lookup with at() throws.
    int CommandOf(const std::wstring& unitId) const
    {
        for (const auto& [command, row] : page_->GetRows()) {
            if (row.unitId == unitId)
                return command;
        }
        ADD_FAILURE() << "no row for " << Core::ConvertToUtf8(unitId);
        return 0;
    }

    // A press and a release on the row's check box, as the widget tree
    // receives them.
    void Toggle(const std::wstring& unitId)
    {
        auto* box = page_->GetRows().at(CommandOf(unitId)).checkBox;
        // One pixel inside the top left corner is enough to hit the box. The handlers are called
        // directly, so no real mouse is needed.
        const int x = box->GetX() + 1;
        const int y = box->GetY() + 1;
        box->OnLButtonDown(x, y, 0);
        box->OnLButtonUp(x, y);
        host_.Pump();
    }

    bool DoneEnabled() const { return page_->GetButton(Commands::kComponentsAccepted)->IsEnabled(); }

    // Ids that got past the page to the host. What the page handled itself does not appear.
    std::vector<int> HostCommands() const
    {
        std::vector<int> ids;
        for (const auto& command : host_.commands)
            ids.push_back(command.first);
        return ids;
    }

    // Runs the disabling of the installation's Tune stage on this machine.
    void DisableInaccessibleComponents()
    {
        // Marks units disabled in the specification. To have an effect on the list it must run
        // before ShowPage, which sorts the units into rows and unavailable ones.
        EnterpriseInstaller::OperationHandlerImpl handler{nullptr, nullptr, nullptr};
        VexaInstaller::DisableInaccessibleComponentsOperation(logic_).Execute(handler);
    }

    std::shared_ptr<components_pages_test::PagesLogic> logic_;
    testsupport::WidgetHost host_;
    PageSelectComponents* page_ = nullptr;
};

// Shows one page twice, so the second case also proves that the three old rows are gone and that
// the ids start again at kFirstRowCommand, now with fourteen rows.
TEST_F(ComponentsPage, OffersThePresetsComponentsInTreeOrderAndEveryNodeForATransform)
{
    struct Case {
        const char* name;
        bool transform;
        std::vector<std::wstring> names;
    };
    const Case cases[] = {
        {"ThisMachine", false, {L"Agent for Hyper-V", L"Bootable Media Builder", L"Command-Line Tool"}},
        {"Transform",
         true,
         {L"Agent for Windows", L"Antimalware and URL Filtering", L"Data Loss Prevention",
          L"Agent for VMware (Windows)", L"Agent for Hyper-V", L"Agent for SQL", L"Agent for Exchange",
          L"Agent for Active Directory", L"Agent for Office 365", L"Agent for Oracle", L"File Sync & Share Agent",
          L"Bootable Media Builder", L"Command-Line Tool", L"Tray Monitor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.transform)
            logic_->EnterMstContext();
        ShowPage();
        std::vector<std::wstring> names;
        int expectedCommand = PageSelectComponents::kFirstRowCommand;
        for (const auto& [command, row] : Rows()) {
            EXPECT_EQ(command, expectedCommand++);
            names.push_back(row.name);
            EXPECT_TRUE(row.enabled);
        }
        EXPECT_EQ(names, c.names);
        // Nothing unavailable: no heading, no reasons, no link.
        EXPECT_TRUE(page_->GetReasonLines().empty());
        EXPECT_EQ(page_->GetDetailsLink(), nullptr);
        EXPECT_EQ(page_->GetTitle()->GetText(), L"What to install");
        logic_->LeaveMstContext();
    }
}

#ifndef _WIN32
// The machine: Windows 10 as a workstation, which cannot run Hyper-V, or
// Windows Server 2019 with the Hyper-V role.
void WriteMachine(bool hyperV)
{
    winsim::MachineVersion version;
    version.productType = hyperV ? VER_NT_SERVER : VER_NT_WORKSTATION;
    winsim::WriteMachineVersion(version);
    std::vector<winsim::WmiInstance> instances;
    // The role is described in both classes, and the list is written even when empty: WithHyperV
    // runs first, and the next case needs its role gone.
    if (hyperV) {
        instances.push_back({L"Win32_OptionalFeature",
                             {{L"Name", winsim::WmiValue::String(L"Microsoft-Hyper-V")},
                              {L"InstallState", winsim::WmiValue::Uint32(1)},
                              {L"Caption", winsim::WmiValue::String(L"Hyper-V")}}});
        instances.push_back({L"Win32_ServerFeature",
                             {{L"ID", winsim::WmiValue::Uint32(20)}, {L"Name", winsim::WmiValue::String(L"Hyper-V")}}});
    }
    winsim::WriteWmiInstances(instances);
}
#else
void WriteMachine(bool) {}
#endif

TEST_F(ComponentsPage, AMachineWithoutHyperVListsTheAgentAsUnavailableWithItsReason)
{
    SKIP_ON_REAL_WINDOWS("the Windows edition and its Hyper-V role are written through the stand-in's controls");
    struct Case {
        const char* name;
        bool hyperV;
        std::map<int, Shown> rows;
        std::vector<std::wstring> unavailable;
    };
    const Case cases[] = {
        {"WithHyperV",
         true,
         {{23, {L"Agent for Hyper-V", false, true}},
          {24, {L"Bootable Media Builder", false, true}},
          {25, {L"Command-Line Tool", false, true}}},
         {}},
        // The rows after the unavailable agent keep the ids from 23.
        {"WithoutHyperV",
         false,
         {{23, {L"Bootable Media Builder", false, true}}, {24, {L"Command-Line Tool", false, true}}},
         {L"Agent for Hyper-V"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Disabling stays in the specification, so each case starts with a fresh one, and the page
        // is rebuilt to point at it. Machine, disabling and showing then follow in this order, as
        // each reads what the one before it left.
        logic_ = std::make_shared<components_pages_test::PagesLogic>(components_pages_test::ShippedDatabase(), components_pages_test::ShippedDatabase());
        delete page_;
        page_ = new PageSelectComponents(&host_, logic_);
        WriteMachine(c.hyperV);
        DisableInaccessibleComponents();
        ShowPage();
        EXPECT_EQ(Rows(), c.rows);
        EXPECT_EQ(Unavailable(), c.unavailable);
        if (c.unavailable.empty()) {
            EXPECT_EQ(page_->GetDetailsLink(), nullptr);
            continue;
        }
        // The reason is hidden until the link is pressed.
        ASSERT_EQ(page_->GetReasonLines().size(), 1u);
        WTLWidgets::Object* reason = page_->GetReasonLines().front();
        EXPECT_EQ(reason->GetText(), Common::GetMessageText(Msg::kHyperVRequired));
        EXPECT_FALSE(reason->IsVisibleInTree());
        WTLWidgets::Object* link = page_->GetDetailsLink();
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->GetText(), L"Show details");
        EXPECT_EQ(link->GetId(), Commands::kToggleComponentDetails);

        // Two presses, there and back: the link's text names what the next press will do.
        const struct {
            bool visible;
            const wchar_t* text;
        } toggles[] = {{true, L"Hide details"}, {false, L"Show details"}};
        for (const auto& toggle : toggles) {
            link->DispatchCommand(Commands::kToggleComponentDetails, 0);
            host_.Pump();
            EXPECT_EQ(reason->IsVisibleInTree(), toggle.visible);
            EXPECT_EQ(link->GetText(), toggle.text);
        }
        // The link is the page's own business.
        EXPECT_TRUE(host_.commands.empty());
    }
}

TEST_F(ComponentsPage, ShownReasonsAreScrolledIntoView)
{
    // Every component of the transform unavailable: a list longer than the
    // page once the reasons show.
    logic_->EnterMstContext();
    const auto specification = logic_->GetSpecification();
    auto selection = EnterpriseInstaller::CreateSelection(specification);
    for (const wchar_t* id : {L"agentForWindows", L"agentForAmp", L"agentForDlp", L"agentForEsx", L"agentForSql",
                              L"agentForExchange", L"agentForAd", L"agentForOffice365", L"agentForOracle",
                              L"agentForSas", L"trayMonitor"})
        selection->Disable(specification->Get(id), L"Not on this machine: " + std::wstring(id) + L".");
    ShowPage();
    ASSERT_FALSE(page_->GetReasonLines().empty());
    auto* area = page_->GetList();
    EXPECT_EQ(area->GetScrollOffset(), 0);
    page_->GetDetailsLink()->DispatchCommand(Commands::kToggleComponentDetails, 0);
    host_.Pump();
    // Checked first because without a scroll bar the offset and its maximum could both be 0, and
    // the comparison would prove nothing.
    ASSERT_TRUE(area->NeedsScrollBar());
    // At the end: the last reason ends inside the area.
    EXPECT_EQ(area->GetScrollOffset(), area->GetMaxOffset());
    WTLWidgets::Object* last = page_->GetReasonLines().back();
    EXPECT_TRUE(last->IsVisibleInTree());
    // GetY does not take scrolling into account, so the offset is taken off: a line at 900, 20
    // high, with the list scrolled by 300, ends at 620.
    const int bottom = last->GetY() - area->GetScrollOffset() + last->GetActualHeight();
    EXPECT_LE(bottom, area->GetY() + area->GetActualHeight());
    EXPECT_GT(bottom, area->GetY());
}

TEST_F(ComponentsPage, DoneFollowsTheSelectionOfTheListedComponents)
{
    ShowPage();
    // The database selects none of the build's components.
    EXPECT_FALSE(DoneEnabled());
    const struct {
        const wchar_t* toggle;
        bool done;
    } steps[] = {{L"mediaBuilder", true}, {L"commandLine", true}, {L"mediaBuilder", true}, {L"commandLine", false}};
    // The third press unticks the media builder, but the command line is still ticked and Done
    // stays enabled; the fourth clears the last row and disables it.
    for (const auto& step : steps) {
        SCOPED_TRACE(Core::ConvertToUtf8(step.toggle));
        Toggle(step.toggle);
        EXPECT_EQ(DoneEnabled(), step.done);
    }
    // Each press went into the specification at once.
    Toggle(L"agentForHyperV");
    const auto states = components_pages_test::SelectionOf(logic_->GetSpecification());
    EXPECT_TRUE(states.at(L"agentForHyperV"));
    EXPECT_TRUE(states.at(L"agentForWindows"));  // what it depends on
    EXPECT_FALSE(states.at(L"mediaBuilder"));
    EXPECT_TRUE(DoneEnabled());
    // Rows and the wizard: nothing went up but nothing was asked to.
    EXPECT_TRUE(host_.commands.empty());
    page_->GetButton(Commands::kComponentsAccepted)->DispatchCommand(Commands::kComponentsAccepted, 0);
    EXPECT_EQ(HostCommands(), std::vector<int>{Commands::kComponentsAccepted});
    // Done keeps the changes.
    EXPECT_EQ(components_pages_test::SelectionOf(logic_->GetSpecification()), states);
}

// Presses one row and looks at the others: a select brings in what the unit depends on, an
// unselect drops what depends on it. The rows must show both, though only one box was pressed.
TEST_F(ComponentsPage, SelectionCascadesAreReadBackIntoEveryRow)
{
    logic_->EnterMstContext();
    ShowPage();
    const int hyperV = CommandOf(L"agentForHyperV");
    const int windows = CommandOf(L"agentForWindows");
    const int sql = CommandOf(L"agentForSql");
    Toggle(L"agentForHyperV");
    EXPECT_TRUE(Rows().at(hyperV).checked);
    EXPECT_TRUE(Rows().at(windows).checked) << "the agent it depends on";
    Toggle(L"agentForSql");
    EXPECT_TRUE(Rows().at(sql).checked);
    // Unselecting what both depend on unchecks both.
    Toggle(L"agentForWindows");
    // One press on Agent for Windows has to clear three boxes. With no row left selected, Done
    // goes off as well.
    for (int command : {hyperV, windows, sql})
        EXPECT_FALSE(Rows().at(command).checked) << command;
    EXPECT_FALSE(DoneEnabled());
    // The note label (empty in this build) shows only on selected rows.
    Toggle(L"agentForSql");
    for (const auto& [command, row] : page_->GetRows())
        EXPECT_EQ(row.note->IsVisibleFlag(), row.checkBox->IsChecked()) << command;
}

// When the page is shown, Agent for SQL, the command line and, through SQL, Agent for Windows are
// selected. The presses leave Windows, Hyper-V and the tray monitor instead, so Back has to drop
// two units and bring two back.
TEST_F(ComponentsPage, BackPutsBackTheSelectionFoundWhenThePageWasShown)
{
    logic_->EnterMstContext();
    const auto specification = logic_->GetSpecification();
    auto selection = EnterpriseInstaller::CreateSelection(specification);
    selection->Select(specification->Get(L"agentForSql"));
    selection->Select(specification->Get(L"commandLine"));
    const auto found = components_pages_test::SelectionOf(specification);
    ShowPage();
    EXPECT_TRUE(DoneEnabled());
    Toggle(L"agentForWindows");  // drops the agent for SQL with it
    Toggle(L"agentForHyperV");   // brings the agent for Windows back
    Toggle(L"commandLine");
    Toggle(L"trayMonitor");
    // Guards against presses that cancel out, with which the comparison after Back would pass by
    // itself.
    ASSERT_NE(components_pages_test::SelectionOf(specification), found);

    page_->GetButton(Commands::kBack)->DispatchCommand(Commands::kBack, 0);
    EXPECT_EQ(components_pages_test::SelectionOf(specification), found);
    // The wizard still gets Back to go back.
    EXPECT_EQ(HostCommands(), std::vector<int>{Commands::kBack});

    // Shown again: a new snapshot, taken from what Back left.
    ShowPage();
    EXPECT_TRUE(Rows().at(CommandOf(L"agentForSql")).checked);
    EXPECT_FALSE(Rows().at(CommandOf(L"trayMonitor")).checked);
}

// The unit is disabled behind the page's back, and the page learns of it at the next RefreshRows,
// here set off by pressing another row.
TEST_F(ComponentsPage, ARowDisabledWhileShownIsGreyedAndItsCommandChangesNothing)
{
    ShowPage();
    const int media = CommandOf(L"mediaBuilder");
    const auto specification = logic_->GetSpecification();
    EnterpriseInstaller::CreateSelection(specification)->Disable(specification->Get(L"mediaBuilder"), L"Gone.");
    Toggle(L"commandLine");  // reads every row back
    const auto& row = page_->GetRows().at(media);
    EXPECT_FALSE(row.enabled);
    EXPECT_FALSE(row.checkBox->IsEnabled());
    EXPECT_EQ(row.name->GetStateTextColor(), Style::DescriptionTextColor);
    EXPECT_EQ(page_->GetRows().at(CommandOf(L"commandLine")).name->GetStateTextColor(), Style::TextColor);

    // The row's command, as a stale press would send it: swallowed.
    const auto before = components_pages_test::SelectionOf(specification);
    // Ticked first, so that the command would ask for a select if the page let it through.
    row.checkBox->SetChecked(true);
    row.checkBox->DispatchCommand(media, 0);
    EXPECT_EQ(components_pages_test::SelectionOf(specification), before);
    EXPECT_TRUE(host_.commands.empty());
}

TEST_F(ComponentsPage, ATreeNodeWithoutItsUnitLeavesShowWithTheSpecificationsError)
{
    logic_->EnterMstContext();
    const auto tree = logic_->GetSpecification()->Get(L"guiTree");
    // The tree now names ghost, for which there is no unit, so the Get in BuildList throws.
    tree->SetProperty("adjacencyList", L"root : commandLine, ghost, trayMonitor;");
    uint32_t code = 0;
    try {
        page_->Show();
    } catch (const Common::Error& error) {
        code = error.GetCode();
    }
    // The specification is asked for ghost directly, so the test holds no error number of its own.
    // Should that Get not throw, the 0 returned fails the check for non-zero instead of matching a
    // code of 0.
    const uint32_t expected = [&] {
        try {
            logic_->GetSpecification()->Get(L"ghost");
        } catch (const Common::Error& error) {
            return error.GetCode();
        }
        return 0u;
    }();
    EXPECT_NE(expected, 0u);
    EXPECT_EQ(code, expected);
}

// The user's own input, through SendInput at the widgets' centres.
TEST_F(ComponentsPage, APressOnTheNameOrTheBoxTogglesTheRow)
{
    ShowPage();
    const int media = CommandOf(L"mediaBuilder");
    const auto& row = page_->GetRows().at(media);
    struct Step {
        const char* what;
        WTLWidgets::Object* target;
        bool checked;
    };
    // The name takes presses only through the mouse delegate set to the box, so a press on either
    // must flip the same tick: on, off and on again.
    const Step steps[] = {
        {"name", row.name, true},
        {"box", row.checkBox, false},
        {"name again", row.name, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        components_pages_test::Click(components_pages_test::CentreOf(step.target, kLeft, kTop));
        // Input sent this way comes back through the message queue, so the state is awaited rather
        // than read at once.
        ASSERT_TRUE(components_pages_test::PumpUntil(host_, [&] { return row.checkBox->IsChecked() == step.checked; }));
        EXPECT_EQ(components_pages_test::SelectionOf(logic_->GetSpecification()).at(L"mediaBuilder"), step.checked);
        EXPECT_EQ(DoneEnabled(), step.checked);
    }
}

TEST_F(ComponentsPage, TheKeyboardReachesEveryRowScrollsItIntoViewAndSpaceTogglesIt)
{
    // Thirty units, c0 to c29, in place of the shipped tree, and a transform so that the preset
    // does not narrow them: more rows than the area can hold.
    logic_ = std::make_shared<components_pages_test::PagesLogic>(components_pages_test::ShippedDatabase(), components_pages_test::WideTree(30));
    delete page_;
    page_ = new PageSelectComponents(&host_, logic_);
    logic_->EnterMstContext();
    ShowPage();
    auto* area = page_->GetList();
    const auto& last = page_->GetRows().rbegin()->second;
    ASSERT_GT(last.row->GetY() + last.row->GetActualHeight(), area->GetY() + area->GetActualHeight())
        << "must not fit";

    // Rows and boxes are both tab stops: the last row is reached.
    ::SetFocus(page_->GetRows().begin()->second.row->GetFocusWindow());
    ASSERT_TRUE(components_pages_test::PumpUntil(host_, [&] { return page_->GetRows().begin()->second.row->IsFocused(); }));
    int tabs = 0;
    // From the first row to the last there are 29 rows of two stops each, 58 presses. The cap of
    // 200 ends the loop if focus never gets there, and the assertion below then fails.
    for (; tabs < 200 && !last.row->IsFocused(); ++tabs) {
        dialog_test::Press(VK_TAB);
        host_.Pump();
    }
    ASSERT_TRUE(last.row->IsFocused());
    // Scrolled just far enough: the row's bottom edge at the area's.
    const int offset = area->GetScrollOffset();
    EXPECT_GT(offset, 0);
    EXPECT_EQ(last.row->GetY() - offset + last.row->GetActualHeight(), area->GetY() + area->GetActualHeight());

    // The row has the focus, not the box, so this goes through ComponentRowObject::OnActivateKey.
    dialog_test::Press(VK_SPACE);
    ASSERT_TRUE(components_pages_test::PumpUntil(host_, [&] { return last.checkBox->IsChecked(); }));
    // c29 depends on c28: both selected.
    const auto states = components_pages_test::SelectionOf(logic_->GetSpecification());
    EXPECT_TRUE(states.at(L"c29"));
    EXPECT_TRUE(states.at(L"c28"));
    // Ids follow the tree from c0, so c28 has the first id plus 28.
    EXPECT_TRUE(page_->GetRows().at(PageSelectComponents::kFirstRowCommand + 28).checkBox->IsChecked());

    // Tab to the box of the row: Space there toggles it back.
    dialog_test::Press(VK_TAB);
    ASSERT_TRUE(components_pages_test::PumpUntil(host_, [&] { return last.checkBox->IsFocused(); }));
    dialog_test::Press(VK_SPACE);
    ASSERT_TRUE(components_pages_test::PumpUntil(host_, [&] { return !last.checkBox->IsChecked(); }));
    // Unselecting goes the other way from selecting: c29 is dropped, but c28, on which it depends,
    // stays.
    EXPECT_FALSE(components_pages_test::SelectionOf(logic_->GetSpecification()).at(L"c29"));
    EXPECT_TRUE(components_pages_test::SelectionOf(logic_->GetSpecification()).at(L"c28"));
}

}  // namespace
