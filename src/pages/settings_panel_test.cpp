/*
 * Checks the summary rows from two sides: the traits that work out a row's visibility, value and
 * warning from a specification, and the SettingsPanel widget that displays what its traits report.
 * The traits tests are tables in which each case builds its own PanelLogic, sets up the expert,
 * disk, machine, errors or preset behind it, and then reads the getters. The widget tests share a
 * fixture with a host, a wizard and two delimiters, and change the traits between calls to
 * Refresh.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "blocks_test_util.h"
#include "foundation/error.h"
#include "pages/delimiter.h"
#include "pages/panel_esx.h"
#include "pages/panel_http_proxy_settings.h"
#include "pages/panel_installation_path.h"
#include "pages/panel_selected_components.h"
#include "pages/panel_user_account.h"
#include "pages/scope_filter.h"
#include "pages/settings_panel.h"
#include "summary_rows_test_util.h"
#include "testsupport/widget_host.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_page.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using summary_rows_test::ComponentExpert;
using summary_rows_test::MakeSpecification;
using summary_rows_test::MakeUnit;
using summary_rows_test::PanelLogic;
using Kind = summary_rows_test::Run;

// A page pointer the rows hand back; never shown here.
VexaInstaller::WizardPage* const kEditPage = reinterpret_cast<VexaInstaller::WizardPage*>(0x1000);

// An empty id list accepts everything, even a unit without an id. A list with ids compares whole
// strings: "AgentForHyperV" fails on its capital letter and "agentForHyperV " on its trailing
// space, and a unit without an id cannot match.
TEST(ScopeFilter, AcceptsEveryUnitForNoIdsAndOtherwiseExactIdsOnly)
{
    struct Case {
        std::vector<std::wstring> ids;
        EnterpriseInstaller::SpecificationUnitPtr unit;
        bool accepted;
    };
    // Created directly and not through MakeUnit, which takes an id, so that this unit has none.
    const auto withoutId = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    const Case cases[] = {
        {{}, MakeUnit(L"agentCore", {}), true},
        {{}, withoutId, true},
        {{L"agentForHyperV", L"commandLine"}, MakeUnit(L"commandLine", {}), true},
        {{L"agentForHyperV", L"commandLine"}, MakeUnit(L"mediaBuilder", {}), false},
        {{L"agentForHyperV"}, MakeUnit(L"AgentForHyperV", {}), false},
        {{L"agentForHyperV"}, MakeUnit(L"agentForHyperV ", {}), false},
        {{L"agentForHyperV"}, withoutId, false},
    };
    for (const Case& c : cases) {
        // HasProperty is asked first because one of the units has no id to print.
        SCOPED_TRACE(c.unit->HasProperty("id") ? c.unit->GetProperty("id") : L"(no id)");
        EXPECT_EQ(VexaInstaller::ScopeFilter(c.ids).Accept(c.unit), c.accepted);
    }
}

// The agent for VMware's server row follows that agent's installation and
// asks for attention until host, user and password are all given.
TEST(PanelESX, ShownWhileTheAgentIsInstalledAndHighlightedUntilComplete)
{
    struct Case {
        const char* name;
        bool hasUnit;
        bool afresh;
        std::wstring host, user, password;
        // Visibility and warning are expected separately because the traits work them out
        // separately: a row can be hidden and still report a warning.
        bool visible;
        bool warning;
    };
    // Without the unit, host, user and password all count as missing, so the first case warns
    // although the row is hidden. The second case has all three and still stays hidden, because
    // the agent is not installed now. The remaining cases are visible, and leaving out the
    // password or the user alone is enough for a warning.
    const Case cases[] = {
        {"no agent for VMware in the build", false, false, L"", L"", L"", false, true},
        {"already installed", true, false, L"vc.example", L"root", L"pw", false, false},
        {"installed now, nothing given", true, true, L"", L"", L"", true, true},
        {"installed now, no password", true, true, L"vc.example", L"root", L"", true, true},
        {"installed now, no user", true, true, L"vc.example", L"", L"pw", true, true},
        {"installed now, complete", true, true, L"vc.example", L"root", L"pw", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto specification = MakeSpecification({MakeUnit(L"agentCore", {})});
        if (c.hasUnit)
            specification->Add(MakeUnit(L"agentForEsx", {{"settings.esxServer.host", c.host},
                                                         {"settings.esxServer.user", c.user},
                                                         {"settings.esxServer.password", c.password}}));
        auto logic = std::make_shared<PanelLogic>(specification, Kind::NewInstallation);
        // This alone separates "already installed" from the visible cases; the unit itself is in
        // the specification in both.
        if (c.afresh)
            logic->Local().expert->InstallAfresh(L"agentForEsx");
        VexaInstaller::PanelESX panel(logic, kEditPage);
        EXPECT_EQ(panel.GetTitle(), L"vCenter Server or ESXi host");
        EXPECT_EQ(panel.IsVisible(), c.visible);
        EXPECT_EQ(panel.HasWarning(), c.warning);
        // The value is the host alone; user and password influence the warning but are not part of
        // the text.
        EXPECT_EQ(panel.GetValue(), c.host);
        // The text is the same in every case, with or without a warning; HasWarning decides
        // whether it matters.
        EXPECT_EQ(panel.GetWarning(), L"Required");
        EXPECT_TRUE(panel.IsEditable());
        EXPECT_EQ(panel.GetPage(), kEditPage);
    }
}

// The ull suffix makes the whole calculation 64 bits wide. The table needs that: 50 * kGb is
// 53,687,091,200, which does not fit in 32 bits.
constexpr uint64_t kMb = 1024ull * 1024;
constexpr uint64_t kGb = 1024 * kMb;

// The folder and the space each drive needs during the installation: drives
// that need nothing are left out, and no more than three are listed.
TEST(PanelInstallationPath, ListsAtMostThreeDrivesThatNeedSpaceEachEndingWithAColon)
{
    struct Case {
        const char* name;
        std::vector<VexaInstaller::DriveUsage> drives;
        std::wstring value;
    };
    const std::wstring folder = L"C:\\Program Files\\Varonel\\Agent";
    // The second of the three sizes is the one that counts: C has kGb and then 2 * kGb and reads
    // "2 GB", while E has kMb and then 0 and is skipped. The limit applies to the drives that are
    // listed, not to the entries: with E left out, F takes the third line and G is cut.
    const Case cases[] = {
        {"no figures yet", {}, folder},
        {"one drive", {{L"C", kGb, 2 * kGb, 50 * kGb}}, folder + L"\n2 GB required on C:"},
        {"a drive that needs nothing is skipped, the fourth is cut",
         {{L"C", kGb, 2 * kGb, 50 * kGb},
          {L"D", 0, 512 * kMb, kGb},
          {L"E", kMb, 0, kGb},
          {L"F", 0, kMb, kGb},
          {L"G", 0, 3 * kMb, kGb}},
         folder + L"\n2 GB required on C:\n512 MB required on D:\n1 MB required on F:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first line of the value comes from settings.targetDir, the lines after it from the
        // disk's drives, so with no drives the folder stands alone.
        auto logic = std::make_shared<PanelLogic>(
            MakeSpecification({MakeUnit(L"product", {{"settings.targetDir", folder}})}), Kind::NewInstallation);
        logic->Local().disk->drives = c.drives;
        VexaInstaller::PanelInstallationPath panel(logic, kEditPage);
        EXPECT_EQ(panel.GetTitle(), L"Installation path");
        EXPECT_EQ(panel.GetValue(), c.value);
    }
}

// Shown only for a new installation; too little space asks for attention on
// this machine, never in a transform, which other machines apply.
TEST(PanelInstallationPath, ShownOnANewInstallationAndHighlightedOnlyOnThisMachine)
{
    struct Case {
        const char* name;
        Kind kind;
        bool mst;
        bool enough;
        bool visible;
        bool warning;
    };
    // The modification is hidden but still warns, as the warning depends on the space and not on
    // the kind of run. The last case has too little space as well, yet entering the transform's
    // context alone turns the warning off while the row stays visible.
    const Case cases[] = {
        {"new installation, enough", Kind::NewInstallation, false, true, true, false},
        {"new installation, too little", Kind::NewInstallation, false, false, true, true},
        {"modification", Kind::Modification, false, false, false, true},
        {"upgrade", Kind::Upgrade, false, true, false, false},
        {"transform, too little here", Kind::NewInstallation, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A function and not a value, so that the two calls below give the local and the transform
        // context a specification each.
        auto specification = [] { return MakeSpecification({MakeUnit(L"product", {{"settings.targetDir", L"C:\\A"}})}); };
        auto logic = std::make_shared<PanelLogic>(specification(), c.kind, specification());
        logic->Local().disk->enough = c.enough;
        // Both disks give the same answer. Otherwise the missing warning in the transform case
        // could come from a transform disk with enough space and would prove nothing about the
        // rule.
        logic->Mst().disk->enough = c.enough;
        // The context is switched before the panel is created, so the panel meets it from the
        // start.
        if (c.mst)
            logic->EnterMstContext();
        VexaInstaller::PanelInstallationPath panel(logic, kEditPage);
        EXPECT_EQ(panel.IsVisible(), c.visible);
        EXPECT_EQ(panel.HasWarning(), c.warning);
        EXPECT_EQ(panel.GetWarning(), L"Not enough space");
    }
}

// Both account rows over one component: which of them is shown follows the
// kind of machine; the domain variant refuses the system and new accounts.
TEST(PanelUserAccount, TheVariantThatFitsTheMachineShowsTheAccountAndAsksForWhatIsMissing)
{
    enum Machine { Plain, DomainController, HyperVCluster };
    // Afresh and Kept each lead to a call on the expert below; Absent is the state in which
    // neither call is made.
    enum State { Absent, Afresh, Kept };
    struct Case {
        const char* name;
        Machine machine;
        // The domain variant is visible only on a domain controller or a clustered Hyper-V host,
        // the plain one only elsewhere. A mismatch hides the row but does not stop GetValue and
        // HasWarning from answering by the rules of the variant.
        bool domainVariant;
        // The mode chooses the value: "system" gives a fixed phrase, "new" the new account's text
        // and "custom" the login. In the domain variant "system" and "new" give an empty value and
        // a warning, so only "custom" can satisfy it.
        std::wstring mode, login, password, passwordRequired;
        State state;
        // A failed check raises the warning even when login and password are both given. It does
        // not bring up the row of an installed agent, which appears only for a missing login or a
        // missing required password.
        bool checkFailed;
        bool visible;
        std::wstring value;
        bool warning;
    };
    // The name in parentheses is the last argument given to the panel below, so the two strings
    // must change together.
    const std::wstring newAccount = L"Create a new account (Varonel Agent User)";
    // The Kept cases are the subtle ones. With login "svc" and no password, passwordRequired "1"
    // shows the row with a warning, while "0" hides it without one. A missing login shows the row
    // even with "0". An agent that is going away has neither login nor password and still gives no
    // warning.
    const Case cases[] = {
        {"system accounts", Plain, false, L"system", L"", L"", L"0", Afresh, false, true, L"Use service user accounts",
         false},
        {"new account", Plain, false, L"new", L"", L"", L"0", Afresh, false, true, newAccount, false},
        {"existing account", Plain, false, L"custom", L"svc", L"pw", L"1", Afresh, false, true, L"svc", false},
        {"domain variant on a plain machine", Plain, true, L"system", L"", L"", L"0", Afresh, false, false, L"", true},
        {"plain variant on a domain controller", DomainController, false, L"system", L"", L"", L"0", Afresh, false,
         false, L"Use service user accounts", false},
        {"domain controller, system accounts", DomainController, true, L"system", L"", L"", L"0", Afresh, false, true,
         L"", true},
        {"domain controller, new account", DomainController, true, L"new", L"", L"", L"0", Afresh, false, true, L"",
         true},
        {"clustered Hyper-V host, existing account", HyperVCluster, true, L"custom", L"DOM\\svc", L"pw", L"1",
         Afresh, false, true, L"DOM\\svc", false},
        {"installed agent, password missing but required", Plain, false, L"custom", L"svc", L"", L"1", Kept, false,
         true, L"svc", true},
        {"installed agent, password missing, not required", Plain, false, L"custom", L"svc", L"", L"0", Kept, false,
         false, L"svc", false},
        {"installed agent, no login", Plain, false, L"custom", L"", L"pw", L"0", Kept, false, true, L"", true},
        {"installed agent, complete but its check failed", Plain, false, L"custom", L"svc", L"pw", L"1", Kept, true,
         false, L"svc", true},
        {"installed agent, system accounts", Plain, false, L"system", L"", L"", L"0", Kept, false, false,
         L"Use service user accounts", false},
        {"agent going away, no login", Plain, false, L"custom", L"", L"", L"1", Absent, false, false, L"", false},
        {"fresh agent, its check failed", Plain, false, L"custom", L"svc", L"pw", L"1", Afresh, true, true, L"svc",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto logic = std::make_shared<PanelLogic>(
            MakeSpecification({MakeUnit(L"agentCore", {{"settings.serviceUser.account", c.mode},
                                                       {"settings.serviceUser.login", c.login},
                                                       {"settings.serviceUser.password", c.password},
                                                       {"settings.serviceUser.passwordRequired", c.passwordRequired}})}),
            Kind::NewInstallation);
        // Both flags are set from the one enum, so Plain leaves both false and no case has both
        // true.
        logic->Local().machine->domainController = c.machine == DomainController;
        logic->Local().machine->hyperVCluster = c.machine == HyperVCluster;
        if (c.state == Afresh)
            logic->Local().expert->InstallAfresh(L"agentCore");
        else if (c.state == Kept)
            logic->Local().expert->KeepInstalled(L"agentCore");
        // The error is put on the account of the same component id that the panel is given; under
        // another id it would not be this row's account.
        if (c.checkFailed)
            logic->GetAccountManagement()->GetAccountFor(L"agentCore")->SetError(
                Common::Error(COMMON_LOCATION, 0x627561, L"The user name or password is incorrect."));
        VexaInstaller::PanelUserAccount panel(logic, kEditPage, c.domainVariant, L"agentCore",
                                              L"Logon account for the agent service", L"Varonel Agent User");
        // The title is the text handed to the constructor, unlike the other rows, whose titles are
        // fixed.
        EXPECT_EQ(panel.GetTitle(), L"Logon account for the agent service");
        EXPECT_EQ(panel.IsVisible(), c.visible);
        EXPECT_EQ(panel.GetValue(), c.value);
        EXPECT_EQ(panel.HasWarning(), c.warning);
        EXPECT_EQ(panel.GetWarning(), L"Required");
    }
}

// A build without the component shows neither row, and asks its account
// nothing.
TEST(PanelUserAccount, HiddenWithoutTheComponent)
{
    for (bool domainVariant : {false, true}) {
        auto logic = std::make_shared<PanelLogic>(MakeSpecification({MakeUnit(L"agentForEsx", {})}),
                                                  Kind::NewInstallation);
        // The machine is made to fit the variant in both runs, so the missing component is the
        // only thing left that can hide the row.
        logic->Local().machine->domainController = domainVariant;
        VexaInstaller::PanelUserAccount panel(logic, kEditPage, domainVariant, L"agentCore", L"Logon",
                                              L"Varonel Agent User");
        EXPECT_FALSE(panel.IsVisible());
    }
}

// The proxy row: its address or "Disabled", shown while a component that
// uses the proxy is installed now, and the failed check's own words as the
// warning.
TEST(PanelHttpProxySettings, ShowsTheAddressAndTheFailedChecksErrorAsItsWarning)
{
    struct Case {
        const char* name;
        // A list of unit ids separated by semicolons. One listed unit that is installed now is
        // enough to show the row.
        std::wstring extends;
        std::vector<std::wstring> afresh;
        std::wstring mode, address;
        // Serves as input and as expected result: the warning follows the check's error and
        // nothing else, so a malformed port in the address does not raise one by itself.
        bool checkFailed;
        bool visible;
        std::wstring value;
    };
    // With mode "none" the address is ignored and the value is "Disabled". With "custom" a missing
    // port is filled in, so "proxy.example" reads "proxy.example:80", while an unusable port such
    // as "abc" or 70000 is shown as it was given. In "missing;agentCore;agentForEsx" the first id
    // has no unit and the second is not installed now, yet the third shows the row. The last case
    // holds one id, agent;Core, which names no unit here, so installing agentCore does not count.
    const Case cases[] = {
        {"disabled", L"agentCore;agentForEsx", {L"agentCore"}, L"none", L"proxy.example:3128", false, true,
         L"Disabled"},
        {"custom proxy", L"agentCore", {L"agentCore"}, L"custom", L"proxy.example:3128", false, true,
         L"proxy.example:3128"},
        {"no port given", L"agentCore", {L"agentCore"}, L"custom", L"proxy.example", false, true, L"proxy.example:80"},
        // Given on the command line: the row shows it, the summary does not end.
        {"a port that is no number", L"agentCore", {L"agentCore"}, L"custom", L"proxy.example:abc", true, true,
         L"proxy.example:abc"},
        {"a port out of range", L"agentCore", {L"agentCore"}, L"custom", L"proxy.example:70000", true, true,
         L"proxy.example:70000"},
        {"second extended unit installed now", L"missing;agentCore;agentForEsx", {L"agentForEsx"}, L"custom",
         L"10.0.0.8:8080", true, true, L"10.0.0.8:8080"},
        {"extended units stay as they are", L"agentCore;agentForEsx", {}, L"custom", L"10.0.0.8:8080", true, false,
         L"10.0.0.8:8080"},
        {"an escaped separator is part of an id", L"agent\\;Core", {L"agentCore"}, L"none", L"", false, false,
         L"Disabled"},
    };
    // One error serves all failing cases, and its description is what the row must return as its
    // warning.
    const Common::Error failure(COMMON_LOCATION, 0x6275F1, L"The proxy server refused the connection.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto logic = std::make_shared<PanelLogic>(
            MakeSpecification({MakeUnit(L"httpProxy", {{"selection.extends", c.extends},
                                                      {"settings.mode", c.mode},
                                                      {"settings.address", c.address},
                                                      {"settings.login", L""},
                                                      {"settings.password", L""}}),
                               MakeUnit(L"agentCore", {}), MakeUnit(L"agentForEsx", {})}),
            Kind::NewInstallation);
        // Installing nothing, as one case does, keeps the row hidden although its check failed.
        for (const std::wstring& id : c.afresh)
            logic->Local().expert->InstallAfresh(id);
        if (c.checkFailed)
            logic->GetHttpProxySettings()->SetError(failure);
        VexaInstaller::PanelHttpProxySettings panel(logic, kEditPage);
        EXPECT_EQ(panel.GetTitle(), L"HTTP proxy server");
        EXPECT_EQ(panel.IsVisible(), c.visible);
        EXPECT_EQ(panel.GetValue(), c.value);
        EXPECT_EQ(panel.HasWarning(), c.checkFailed);
        // Without an error the text is empty; this row has no constant "Required" to fall back on.
        EXPECT_EQ(panel.GetWarning(), c.checkFailed ? failure.GetDescription() : std::wstring());
    }
}

// Without the unit, or without the list of what it extends, nothing shows it.
TEST(PanelHttpProxySettings, HiddenWithoutTheUnitOrItsExtendedUnits)
{
    // The first specification has no httpProxy unit; the second has one, but without
    // selection.extends.
    const std::vector<EnterpriseInstaller::SpecificationUnitPtr> specifications[] = {
        {MakeUnit(L"agentCore", {})},
        {MakeUnit(L"httpProxy", {{"settings.mode", L"none"}}), MakeUnit(L"agentCore", {})},
    };
    for (const auto& units : specifications) {
        auto logic = std::make_shared<PanelLogic>(MakeSpecification(units), Kind::NewInstallation);
        // A component is installed now in both runs, so the row cannot be hidden merely for want
        // of one.
        logic->Local().expert->InstallAfresh(L"agentCore");
        EXPECT_FALSE(VexaInstaller::PanelHttpProxySettings(logic, kEditPage).IsVisible());
    }
}

// The components tree as the components page walks it: depth first, the
// build's own components only outside a transform.
std::shared_ptr<EnterpriseInstaller::MemorySpecification> ComponentsSpecification(
    const std::vector<std::wstring>& selected, const std::vector<std::wstring>& supportive = {})
{
    // Walked depth first, this list gives a, c, d, b, e, x. The unit s, added below, is in no
    // branch, so the walk does not reach it.
    auto specification = MakeSpecification(
        {MakeUnit(L"guiTree", {{"adjacencyList", L"root : a, b, x; a : c, d; b : e;"}, {"groups", L""}})});
    // The units are added in an order that differs from the walk. With a, b and d selected, the
    // order of adding would give A, B, D and the tree gives A, D, B, so a test can tell which one
    // was used.
    for (const wchar_t* id : {L"a", L"b", L"c", L"d", L"e", L"x", L"s"}) {
        const bool on = std::find(selected.begin(), selected.end(), id) != selected.end();
        // The display name is made from the id, "a" becoming "Agent A", which lets the cases spell
        // out their expected values.
        auto unit = MakeUnit(id, {{"displayName", std::wstring(L"Agent ") + static_cast<wchar_t>(towupper(id[0]))},
                                  {"selection.state", on ? L"1" : L"0"}});
        // The property is set only on the units listed as supportive; the others do not have it at
        // all, rather than having "0".
        if (std::find(supportive.begin(), supportive.end(), id) != supportive.end())
            unit->SetProperty("selection.supportive", L"1");
        specification->Add(unit);
    }
    return specification;
}

TEST(PanelSelectedComponents, NamesThreeSelectedComponentsInTreeOrderAndCountsTheRest)
{
    struct Case {
        const char* name;
        std::vector<std::wstring> selected;
        std::vector<std::wstring> supportive;
        Kind kind;
        bool mst;
        std::wstring value;
        bool warning;
    };
    // An empty selection asks for attention on a new installation and on an upgrade, but not on a
    // modification. With all five selected the walk names A, C and D, and the rest, B and E,
    // become "and 2 more...". The unit x is selected in both of its cases but counts only in the
    // transform; s is selected too, yet it gives neither a name nor an end to the warning.
    const Case cases[] = {
        {"nothing selected", {}, {}, Kind::NewInstallation, false, L"", true},
        {"nothing selected on a modification", {}, {}, Kind::Modification, false, L"", false},
        {"nothing selected on an upgrade", {}, {}, Kind::Upgrade, false, L"", true},
        {"one", {L"b"}, {}, Kind::NewInstallation, false, L"Agent B", false},
        {"three in tree order", {L"b", L"d", L"a"}, {}, Kind::NewInstallation, false, L"Agent A\nAgent D\nAgent B",
         false},
        {"five", {L"a", L"b", L"c", L"d", L"e"}, {}, Kind::NewInstallation, false,
         L"Agent A\nAgent C\nAgent D  and 2 more...", false},
        {"only a component of another build", {L"x"}, {}, Kind::NewInstallation, false, L"", true},
        {"a component of another build in a transform", {L"x"}, {}, Kind::NewInstallation, true, L"Agent X", false},
        {"only a supporting unit", {L"s"}, {L"s"}, Kind::NewInstallation, false, L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both contexts receive the same selection, so the two results for x can only come from
        // the switch of context.
        auto logic = std::make_shared<PanelLogic>(ComponentsSpecification(c.selected, c.supportive), c.kind,
                                                  ComponentsSpecification(c.selected, c.supportive));
        // The preset names the build's own components. Leaving x out is what makes it a component
        // of another build.
        logic->SetPreset(std::make_shared<summary_rows_test::ComponentsPreset>(
            std::vector<std::wstring>{L"a", L"b", L"c", L"d", L"e", L"s"}));
        if (c.mst)
            logic->EnterMstContext();
        summary_rows_test::SummaryWizard wizard(logic);
        VexaInstaller::PanelSelectedComponents panel(logic, kEditPage, &wizard);
        EXPECT_EQ(panel.GetTitle(), L"What to install");
        EXPECT_EQ(panel.GetValue(), c.value);
        EXPECT_EQ(panel.HasWarning(), c.warning);
        EXPECT_EQ(panel.GetWarning(), L"Required");
    }
}

TEST(PanelSelectedComponents, ShownWhileTheWizardShowsTheComponentsRow)
{
    auto logic = std::make_shared<PanelLogic>(ComponentsSpecification({L"a"}), Kind::NewInstallation);
    summary_rows_test::SummaryWizard wizard(logic);
    VexaInstaller::PanelSelectedComponents panel(logic, kEditPage, &wizard);
    EXPECT_TRUE(panel.IsVisible());
    // The same panel object is asked again after this, so IsVisible has to consult the wizard at
    // each call and not remember its first answer.
    wizard.HideComponentsRow();
    EXPECT_FALSE(panel.IsVisible());
}

// A row in its three states, refreshed from the traits as a summary does.
class SettingsPanelRow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The specification is empty because the rows of this fixture take their state from
        // RowTraits and not from units.
        wizard = std::make_unique<summary_rows_test::SummaryWizard>(
            std::make_shared<PanelLogic>(MakeSpecification({}), Kind::NewInstallation));
        // Created before the traits, which hold it as the page to open.
        page = new VexaInstaller::WizardPage(&host);
        traits = std::make_shared<summary_rows_test::RowTraits>(L"Installation path", page);
        above = new VexaInstaller::Delimiter(&host);
        row = new VexaInstaller::SettingsPanel(&host, traits, wizard.get());
        below = new VexaInstaller::Delimiter(&host);
        // The delimiters are handed over after all three widgets exist, since the lower one is
        // created after the row to keep the order above, row, below.
        row->SetDelimiterAbove(above);
        row->SetDelimiterBelow(below);
    }

    // Declared before the host, so the colour is published before any widget is created and, as
    // members are destroyed in reverse order, stays until the host is gone.
    blocks_test::PublishedColors colors{{{"DelimiterColor", 0x1A44515Eu}}};
    testsupport::WidgetHost host{Style::PageWidth, 400};
    std::unique_ptr<summary_rows_test::SummaryWizard> wizard;
    VexaInstaller::WizardPage* page = nullptr;
    std::shared_ptr<summary_rows_test::RowTraits> traits;
    VexaInstaller::Delimiter* above = nullptr;
    VexaInstaller::SettingsPanel* row = nullptr;
    VexaInstaller::Delimiter* below = nullptr;
};

TEST_F(SettingsPanelRow, FollowsItsTraitsThroughHiddenNormalAndHighlighted)
{
    struct Step {
        const char* name;
        bool visible, warning, editable;
        std::wstring value;
        // What the row shows afterwards.
        bool shown, highlighted;
        std::wstring valueText, link;
        uint32_t background, lines;
    };
    // The same value as the DelimiterColor published by the fixture: a line that is reset must
    // come back to it after the accent colour.
    const uint32_t brandLine = 0x1A44515Eu;
    const uint32_t none = 0x00000000u;
    // The steps run in order on one row and build on each other. "hidden keeps the last texts"
    // sets a new value and no warning, yet expects the path, link and colours of the highlighted
    // step before it, because Refresh leaves a hidden row early. Moving a step changes what the
    // next one should expect.
    const Step steps[] = {
        {"normal", true, false, true, L"C:\\Agent", true, false, L"C:\\Agent", L"Change", none, brandLine},
        {"highlighted", true, true, true, L"C:\\Agent\n2 GB required on C:", true, true,
         L"C:\\Agent\n2 GB required on C:", L"Specify", Style::WarningBackgroundColor, Style::WarningAccentColor},
        {"hidden keeps the last texts", false, false, true, L"D:\\Other", false, true,
         L"C:\\Agent\n2 GB required on C:", L"Specify", Style::WarningBackgroundColor, Style::WarningAccentColor},
        {"normal again", true, false, true, L"D:\\Other", true, false, L"D:\\Other", L"Change", none, brandLine},
        {"not editable", true, false, false, L"D:\\Other", true, false, L"D:\\Other", L"Show", none, brandLine},
        {"highlighted though not editable", true, true, false, L"D:\\Other", true, true, L"D:\\Other", L"Specify",
         Style::WarningBackgroundColor, Style::WarningAccentColor},
    };
    // Checked before the first Refresh: a new row does not count as shown, but it already has its
    // title.
    EXPECT_FALSE(row->IsShown());
    EXPECT_EQ(row->GetTitleLabel()->GetText(), L"Installation path");
    // Taken while the link still has its first text, then compared after each step, so a change of
    // wording that resized the link would be noticed.
    const int linkHeight = row->GetLink()->GetFixedHeight();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        traits->visible = s.visible;
        traits->hasWarning = s.warning;
        traits->editable = s.editable;
        traits->value = s.value;
        row->Refresh();
        host.Pump();
        EXPECT_EQ(row->IsShown(), s.shown);
        EXPECT_EQ(row->IsHighlighted(), s.highlighted);
        EXPECT_EQ(row->IsVisibleFlag(), s.shown);
        EXPECT_EQ(above->IsVisibleFlag(), s.shown);
        EXPECT_EQ(below->IsVisibleFlag(), s.shown);
        EXPECT_EQ(row->GetValueLabel()->GetText(), s.valueText);
        // Follows the highlight and not the row's visibility: in the hidden step the row keeps the
        // label flags of the step before.
        EXPECT_EQ(row->GetValueLabel()->IsVisibleFlag(), !s.highlighted);
        // Holds in the normal steps too, since Refresh sets the warning's text even when it then
        // hides the label.
        EXPECT_EQ(row->GetWarningLabel()->GetText(), L"Required");
        EXPECT_EQ(row->GetWarningLabel()->IsVisibleFlag(), s.highlighted);
        EXPECT_EQ(row->GetLink()->GetText(), s.link);
        EXPECT_EQ(row->GetLink()->GetFixedHeight(), linkHeight);
        EXPECT_EQ(row->GetBackgroundColor(), s.background);
        EXPECT_EQ(above->GetBackgroundColor(), s.lines);
        EXPECT_EQ(below->GetBackgroundColor(), s.lines);
    }
}

// The link's command reaches the wizard, which shows the row's page; the
// row lets every other command go on up.
TEST_F(SettingsPanelRow, TheLinkShowsTheRowsPageThroughTheWizard)
{
    row->Refresh();
    host.Pump();
    // No page is current yet, so the one found after the press must come from the command.
    EXPECT_EQ(wizard->GetCurrentPage(), nullptr);
    // What a press on the link does: its id goes up the tree from the link.
    row->GetLink()->DispatchCommand(row->GetLink()->GetId(), 0);
    host.Pump();
    EXPECT_EQ(wizard->GetCurrentPage(), page);
    EXPECT_TRUE(page->IsVisibleFlag());
    // Each of these ids differs from the one command the row takes, so HandleCommand must return
    // false and do nothing.
    for (int command : {VexaInstaller::Commands::kDone, VexaInstaller::Commands::kBack,
                        VexaInstaller::Commands::kInstallFromSummary}) {
        EXPECT_FALSE(row->HandleCommand(command, 0)) << command;
    }
    // One press adds the page once, and the commands refused above have added nothing.
    EXPECT_EQ(wizard->GetPagesWalker().Pages().size(), 1u);
}

}  // namespace
