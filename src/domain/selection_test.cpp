/*
 * Checks the selection rules on the database from domain_test::BuildDatabase and on small
 * specifications made for one rule each. A test calls Use first, which sets the specification and
 * the selection object the other helpers work on, and then names units by id. Most outcomes are
 * compared as whole sets of selected ids, so a unit too many fails as surely as one missing.
 */
#include "domain/selection.h"

#include <gtest/gtest.h>

#include <set>

#include "domain/unit_filters.h"
#include "domain_test_util.h"
#include "foundation/installer_error_codes.h"

namespace {

using domain_test::MakeSpecification;
using domain_test::ThrownCode;
using IdSet = std::set<std::wstring>;
namespace ErrorCode = EnterpriseInstaller::ErrorCode;

class SelectionTest : public ::testing::Test {
protected:
    // Replaces both members together. The selection is made from the member, because the parameter
    // is empty after the move.
    void Use(EnterpriseInstaller::SpecificationPtr specification)
    {
        specification_ = std::move(specification);
        selection_ = EnterpriseInstaller::CreateSelection(specification_);
    }

    // Get throws for an unknown id, so a misspelt one fails the test instead of doing nothing.
    void Select(const wchar_t* id) { selection_->Select(specification_->Get(id)); }
    void Unselect(const wchar_t* id) { selection_->Unselect(specification_->Get(id)); }
    void Disable(const wchar_t* id, const wchar_t* reason) { selection_->Disable(specification_->Get(id), reason); }
    bool IsSelected(const wchar_t* id) { return selection_->IsSelected(specification_->Get(id)); }

    // The ids of the selected units.
    IdSet Selected() const
    {
        auto filter = std::make_shared<EnterpriseInstaller::SelectionFilter>(selection_);
        filter->SetSelected(true);
        IdSet ids;
        for (const auto& unit : specification_->Filter(filter))
            ids.insert(unit->GetProperty("id"));
        return ids;
    }

    std::wstring Reason(const wchar_t* id) const
    {
        // IsDisabled leaves this text alone for an enabled unit, which tells "not disabled" apart
        // from "disabled with an empty reason".
        std::wstring reason = L"<untouched>";
        selection_->IsDisabled(specification_->Get(id), &reason);
        return reason;
    }

    EnterpriseInstaller::SpecificationPtr specification_;
    EnterpriseInstaller::SelectionPtr selection_;
};

// The units the build's database selects itself.
const IdSet kSelectedByDatabase = {L"registration", L"product"};

// Takes the set by value, so the caller's expected ids can be a temporary and are extended in the
// copy.
IdSet With(IdSet ids)
{
    ids.insert(kSelectedByDatabase.begin(), kSelectedByDatabase.end());
    return ids;
}

TEST_F(SelectionTest, BuildDatabaseSelectsDependenciesAndSupportiveExtensions)
{
    for (const char* architecture : {"x86", "x64"}) {
        // Names the architecture in a failure message, as the same checks run twice.
        SCOPED_TRACE(architecture);
        Use(domain_test::BuildDatabase(architecture));
        EXPECT_EQ(Selected(), kSelectedByDatabase);

        // One call brings in six more units: the Windows agent, the core and the agent as a chain
        // of dependencies, and the other three as supportive extensions of units in that chain.
        Select(L"agentForSql");
        const IdSet pulledIn = With({L"agentForSql", L"agentForWindows", L"agentCore", L"agent", L"httpProxy",
                                   L"sendrith", L"morvath"});
        EXPECT_EQ(Selected(), pulledIn);
        // Supportive, but what it extends is no unit of the database.
        EXPECT_FALSE(IsSelected(L"bonjour"));

        // Works in both directions: the SQL agent goes as a dependant, the core and the agent as
        // supportive dependencies no longer needed, and the extensions with their bases.
        Unselect(L"agentForWindows");
        EXPECT_EQ(Selected(), kSelectedByDatabase);
    }
}

TEST_F(SelectionTest, SharedSupportiveDependencyStaysWhileNeeded)
{
    Use(domain_test::BuildDatabase("x64"));
    Select(L"agentForSql");
    Select(L"agentForOffice365");  // depends on agentCore directly
    // The SQL agent goes with the Windows agent it depends on, and "morvath" goes because its base
    // is no longer selected.
    Unselect(L"agentForWindows");
    // agentCore and what it needs stay for the agent for Office 365.
    EXPECT_EQ(Selected(), With({L"agentForOffice365", L"agentCore", L"agent", L"httpProxy", L"sendrith"}));
    // This was the last unit needing the core, so the whole chain goes now.
    Unselect(L"agentForOffice365");
    EXPECT_EQ(Selected(), kSelectedByDatabase);
}

TEST_F(SelectionTest, UnselectingADependencyDropsEveryDependant)
{
    Use(domain_test::BuildDatabase("x64"));
    Select(L"agentForSql");
    Select(L"agentForHyperV");
    Select(L"agentForDlp");  // also depends on trayMonitor
    EXPECT_TRUE(IsSelected(L"trayMonitor"));
    // All three agents depend on the core, directly or through another unit, so they go.
    // "sendrith" extends the core and goes too.
    Unselect(L"agentCore");
    // The tray monitor is no supportive unit: it stays, with the agent it needs.
    EXPECT_EQ(Selected(), With({L"trayMonitor", L"agent", L"httpProxy"}));
}

TEST_F(SelectionTest, MissingDependencyIsIgnored)
{
    // The missing id comes first in the list, to show that it does not stop "b" from being
    // reached.
    Use(MakeSpecification({{{"id", L"a"}, {"selection.state", L"0"}, {"selection.depends", L"ghost;b"}},
                           {{"id", L"b"}, {"selection.state", L"0"}}}));
    Select(L"a");
    EXPECT_EQ(Selected(), (IdSet{L"a", L"b"}));
}

// Covers a cycle of two, entered from either end, and a unit that depends on itself. Without the
// mark written first, these calls would recurse without end.
TEST_F(SelectionTest, DependencyCyclesEnd)
{
    Use(MakeSpecification({{{"id", L"a"}, {"selection.state", L"0"}, {"selection.depends", L"b"}},
                           {{"id", L"b"}, {"selection.state", L"0"}, {"selection.depends", L"a"}},
                           {{"id", L"self"}, {"selection.state", L"0"}, {"selection.depends", L"self"}}}));
    Select(L"a");
    EXPECT_EQ(Selected(), (IdSet{L"a", L"b"}));
    Unselect(L"a");
    EXPECT_EQ(Selected(), IdSet{});
    Select(L"b");
    EXPECT_EQ(Selected(), (IdSet{L"a", L"b"}));
    Unselect(L"b");
    EXPECT_EQ(Selected(), IdSet{});
    Select(L"self");
    // The state is already "0" when dependants are searched for, so the unit does not find itself.
    Unselect(L"self");
    EXPECT_EQ(Selected(), IdSet{});
}

TEST_F(SelectionTest, ExtensionStaysWhileItHasAnotherSelectedBase)
{
    Use(MakeSpecification({
        {{"id", L"base1"}, {"selection.state", L"0"}},
        {{"id", L"base2"}, {"selection.state", L"0"}},
        {{"id", L"ext"}, {"selection.state", L"0"}, {"selection.extends", L"base1;base2"}},
        {{"id", L"user"}, {"selection.state", L"0"}, {"selection.depends", L"lone"}},
        {{"id", L"lone"}, {"selection.state", L"0"}, {"selection.extends", L"base1"}},
    }));
    Select(L"base1");
    Select(L"base2");
    Select(L"ext");  // not supportive: selected by hand only
    // Brings in "lone" as a dependency, although "lone" also extends base1. That gives it two
    // grounds to stay.
    Select(L"user");
    EXPECT_EQ(Selected(), (IdSet{L"base1", L"base2", L"ext", L"user", L"lone"}));
    Unselect(L"base1");
    // "ext" still extends base2; "lone" is still needed by "user".
    EXPECT_EQ(Selected(), (IdSet{L"base2", L"ext", L"user", L"lone"}));
    // "ext" loses its last selected base and goes. "lone" has had no selected base since base1
    // went and stays only for "user".
    Unselect(L"base2");
    EXPECT_EQ(Selected(), (IdSet{L"user", L"lone"}));
}

TEST_F(SelectionTest, DisableMarksEverythingThatCannotWorkWithoutIt)
{
    Use(domain_test::BuildDatabase("x64"));
    Select(L"agentForSql");
    // Comes before the core on purpose: the DLP agent depends on both, and the first reason given
    // must survive the second cascade.
    Disable(L"trayMonitor", L"Tray Monitor cannot be installed in this operating system.");
    Disable(L"agentCore", L"No core here.");

    EXPECT_EQ(Reason(L"agentCore"), L"No core here.");
    // A follower's reason names the unit next to it in the chain, not the one where it began: the
    // SQL agent names the Windows agent, not the core.
    const std::wstring followCore =
        L"The component cannot be installed because its dependent component 'Agent Core' cannot be installed.";
    const std::wstring followWindows =
        L"The component cannot be installed because its dependent component 'Agent for Windows' cannot be installed.";
    EXPECT_EQ(Reason(L"agentForWindows"), followCore);
    EXPECT_EQ(Reason(L"agentForOffice365"), followCore);
    EXPECT_EQ(Reason(L"agentForSql"), followWindows);
    EXPECT_EQ(Reason(L"agentForHyperV"), followWindows);
    // Disabled before, through the tray monitor: it keeps that reason.
    EXPECT_EQ(Reason(L"agentForDlp"),
              L"The component cannot be installed because its dependent component 'Tray Monitor' cannot be installed.");
    // Extensions whose only base is disabled follow; the agent (which the
    // core depends on) does not.
    EXPECT_EQ(Reason(L"sendrith"), followCore);
    EXPECT_EQ(Reason(L"morvath"), followWindows);
    // Disabling runs towards dependants and extensions, not towards what the unit itself depends
    // on.
    EXPECT_EQ(Reason(L"agent"), L"<untouched>");
    EXPECT_EQ(Reason(L"httpProxy"), L"<untouched>");

    // Unselecting the core dropped the supportive agent it needed, and the
    // proxy settings that extend only the agent.
    EXPECT_EQ(Selected(), kSelectedByDatabase);
    // The agent was only unselected, not disabled, so it can be chosen again and brings its
    // supportive extension along.
    Select(L"agent");
    EXPECT_EQ(Selected(), With({L"agent", L"httpProxy"}));
    Select(L"agentForSql");  // disabled: nothing happens
    EXPECT_EQ(Selected(), With({L"agent", L"httpProxy"}));
    Disable(L"agentForSql", L"again");  // already disabled: keeps its reason
    EXPECT_EQ(Reason(L"agentForSql"), followWindows);
    EXPECT_EQ(specification_->Get(L"agentForSql")->GetProperty("selection.disabled"), L"1");
}

TEST_F(SelectionTest, DisabledWithoutReasonGivesEmptyText)
{
    // "a" is disabled but has no reason property, so the preset text must be replaced by an empty
    // one.
    Use(MakeSpecification({{{"id", L"a"}, {"selection.state", L"1"}, {"selection.disabled", L"1"}},
                           {{"id", L"b"}, {"selection.state", L"1"}, {"selection.disabled", L"yes"}}}));
    EXPECT_EQ(Reason(L"a"), L"");
    EXPECT_EQ(Reason(L"b"), L"<untouched>");  // only "1" means disabled
}

TEST_F(SelectionTest, UnitsWithoutStateOrIdAreRefused)
{
    Use(domain_test::BuildDatabase("x86"));
    // A unit without a selection state. IsSelectable answers false for it, while the calls that
    // need a state throw.
    const auto files = specification_->Get(L"installationFiles");
    EXPECT_FALSE(selection_->IsSelectable(files));
    EXPECT_EQ(ThrownCode([&] { selection_->IsSelected(files); }), ErrorCode::Internal);
    EXPECT_EQ(ThrownCode([&] { selection_->Select(files); }), ErrorCode::Internal);
    EXPECT_EQ(ThrownCode([&] { selection_->Disable(files, L"x"); }), ErrorCode::Internal);
    EXPECT_EQ(ThrownCode([&] { selection_->IsSelectable(nullptr); }), ErrorCode::Internal);

    // A follower of a unit without a display name cannot be given its reason.
    Use(MakeSpecification({{{"id", L"a"}, {"selection.state", L"0"}},
                           {{"id", L"b"}, {"selection.state", L"0"}, {"selection.depends", L"a"}}}));
    // "a" is marked and given its reason first. Only when "b" turns up as a follower is the
    // display name of "a" read, and that read throws.
    EXPECT_EQ(ThrownCode([&] { Disable(L"a", L"why"); }), ErrorCode::PropertyNotFound);
    // What was written before the failure stays.
    EXPECT_EQ(Reason(L"a"), L"why");
}

TEST_F(SelectionTest, SeveralSelectionObjectsAgree)
{
    Use(domain_test::BuildDatabase("x64"));
    // A second object over the same units: what it selects must show through the fixture's own
    // object, because the marks are in the units.
    const auto other = EnterpriseInstaller::CreateSelection(specification_);
    other->Select(specification_->Get(L"agentForHyperV"));
    EXPECT_TRUE(IsSelected(L"agentForHyperV"));
    EXPECT_TRUE(IsSelected(L"agentCore"));
}

}  // namespace
