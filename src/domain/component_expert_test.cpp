/*
 * Checks the component states, the package mode and the state filters against simulated machines
 * holding different installed agents. A table of cases installs packages, selects units, then
 * compares three state numbers per unit and the mode that follows from them. Context wires the
 * real specification, selection, repository and expert together, and is built after the machine
 * has been set up. Further tests cover features that are not installed locally and count how often
 * a filter consults its expert.
 */
#include "domain/component_expert.h"

#include <gtest/gtest.h>

#include "domain/unit_filters.h"
#include "machine_test_util.h"
#include "testsupport/host_path.h"

namespace {

using EnterpriseInstaller::ComponentExpert;
using EnterpriseInstaller::ComponentExpertImpl;
using EnterpriseInstaller::ComponentExpertPtr;
using EnterpriseInstaller::ComponentInstallationModeService;
using EnterpriseInstaller::InstallationMode;
using EnterpriseInstaller::SpecificationPtr;
using EnterpriseInstaller::SpecificationUnitPtr;
using namespace machine_test;

// Installed, upgrade and result state of one unit.
struct States {
    int32_t installed;
    int32_t upgrade;
    int32_t result;
    // Lets a single EXPECT_EQ compare all three states of a unit at once.
    bool operator==(const States& other) const
    {
        return installed == other.installed && upgrade == other.upgrade && result == other.result;
    }
};

// Makes googletest print a mismatch as numbers, for example {2, 8, 1}, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const States& s)
{
    return out << "{" << s.installed << ", " << s.upgrade << ", " << s.result << "}";
}

// The states written short: absent/present now, what happens, absent/present after.
constexpr States kNew{1, 2, 2};         // installed by this run
// Shares upgrade state 1 with kKept. The installed state makes the difference: 1 leads to result 1
// here, 2 leads to result 2 there.
constexpr States kLeftOut{1, 1, 1};     // absent and stays so
constexpr States kUpdated{2, 4, 2};     // newer package
constexpr States kKept{2, 1, 2};        // installed, same version, stays
// The result is 1 because upgrade state 8 is neither an install, an update nor "no change".
constexpr States kRemoved{2, 8, 1};     // installed, no longer selected

// The agent's units of the build database, in the order the table lists them.
const char* const kUnits[] = {"agent", "agentCore", "agentForWindows", "agentForSql", "trayMonitor"};

struct ModeCase {
    const char* name;
    // Package name and the level handed to Install, in the order they are installed. An empty list
    // means a machine without the agent.
    std::vector<std::pair<std::string, int>> installs;
    std::vector<const wchar_t*> selected;  // units selected (their dependencies follow)
    // Matched to kUnits by index, so a case needs exactly one entry for each unit, in the same
    // order.
    std::vector<States> states;            // per unit of kUnits
    int32_t mode;
};

// Selecting agentForWindows brings in agent and agentCore through its dependencies, which is why
// those two follow it in the rows below. In PartialInstallationCompleted the added agentForSql is
// the one new unit among installed ones, so the mode is Modify and not Install.
const ModeCase kModeCases[] = {
    {"NothingInstalledNothingSelected", {}, {}, {kLeftOut, kLeftOut, kLeftOut, kLeftOut, kLeftOut}, InstallationMode::None},
    {"NothingInstalled", {}, {L"agentForWindows"}, {kNew, kNew, kNew, kLeftOut, kLeftOut}, InstallationMode::Install},
    {"OlderAgent",
     {{"client_v1", 1}},
     {L"agentForWindows", L"trayMonitor"},
     {kUpdated, kUpdated, kUpdated, kLeftOut, kUpdated},
     InstallationMode::Update},
    // An update wins over a removal in the same package.
    {"OlderAgentOneRemoved",
     {{"client_v1", 1}},
     {L"agentForWindows"},
     {kUpdated, kUpdated, kUpdated, kLeftOut, kRemoved},
     InstallationMode::Update},
    {"OlderAgentAllRemoved", {{"client_v1", 1}}, {}, {kRemoved, kRemoved, kRemoved, kLeftOut, kRemoved},
     InstallationMode::Uninstall},
    // A newer agent is not this package's product: nothing counts as installed.
    {"NewerAgent", {{"client_v3", 1}}, {L"agentForWindows"}, {kNew, kNew, kNew, kLeftOut, kLeftOut},
     InstallationMode::Install},
    {"RestrictedProduct", {{"restricted", 1}}, {L"agentForWindows"}, {kNew, kNew, kNew, kLeftOut, kLeftOut},
     InstallationMode::Install},
    {"PartialInstallationKept",
     {{"client_v2", 1}},
     {L"agentForWindows", L"trayMonitor"},
     {kKept, kKept, kKept, kLeftOut, kKept},
     InstallationMode::Repair},
    {"PartialInstallationCompleted",
     {{"client_v2", 1}},
     {L"agentForWindows", L"trayMonitor", L"agentForSql"},
     {kKept, kKept, kKept, kNew, kKept},
     InstallationMode::Modify},
    {"PartialInstallationOneRemoved",
     {{"client_v2", 1}},
     {L"agentForWindows"},
     {kKept, kKept, kKept, kLeftOut, kRemoved},
     InstallationMode::Modify},
    {"PartialInstallationAllRemoved", {{"client_v2", 1}}, {}, {kRemoved, kRemoved, kRemoved, kLeftOut, kRemoved},
     InstallationMode::Uninstall},
};

// The pieces an installation on this computer puts together.
struct Context {
    // Members are initialized in the order they are declared, and later ones use earlier ones: the
    // selection needs the specification, the expert needs the selection and repository, and the
    // mode service needs the expert. Reordering them would read members before they exist.
    SpecificationPtr specification = AgentSpecification();
    EnterpriseInstaller::SelectionPtr selection = EnterpriseInstaller::CreateSelection(specification);
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepositoryImpl> repository = Repository();
    // The mapping and the expert share one repository, so the product lookup and the version
    // comparison use the same set of packages.
    ComponentExpertPtr expert = std::make_shared<ComponentExpertImpl>(
        EnterpriseInstaller::CreateLocalFeatureToProductMapping(
            repository,
            std::make_shared<EnterpriseInstaller::System::CachedMachine>(EnterpriseInstaller::System::CreateMachine())),
        selection, repository);
    ComponentInstallationModeService modes{specification, expert};

    States StatesOf(const std::wstring& id)
    {
        // One unit is fetched and passed to all three queries, so the numbers describe the same
        // unit under the same selection.
        const auto unit = specification->Get(id);
        return {expert->GetInstalledState(unit), expert->GetUpgradeState(unit), expert->GetResultState(unit)};
    }
};

class Modes : public testing::TestWithParam<ModeCase> {
protected:
    // A member of the fixture, so the simulated machine exists before the test body runs and goes
    // away after each case.
    testsupport::ScopedMachine machine_;
};

TEST_P(Modes, StatesOfTheComponentsAndTheModeOfTheirPackage)
{
    // Packages go in before Context is created, because the machine it wraps is cached and should
    // see the finished installation.
    for (const auto& [package, level] : GetParam().installs)
        Install(package, level);
    Context context;
    for (const wchar_t* id : GetParam().selected)
        context.selection->Select(context.specification->Get(id));
    for (size_t i = 0; i < std::size(kUnits); ++i) {
        SCOPED_TRACE(kUnits[i]);
        EXPECT_EQ(context.StatesOf(Wide(kUnits[i])), GetParam().states[i]);
    }
    // A unit without "msi.feature" counts nowhere.
    EXPECT_EQ(context.StatesOf(L"registration"), (States{0, 0, 0}));
    EXPECT_EQ(context.StatesOf(L"commandLine"), (States{0, 0, 0}));
    EXPECT_EQ(context.modes.GetInstallationMode(kAgentPackage), GetParam().mode);
    // The 32-bit package has no unit in the 64-bit database.
    EXPECT_EQ(context.modes.GetInstallationMode(L"BackupClient.msi"), InstallationMode::None);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Machines, Modes, testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ComponentRules : public testsupport::MachineTest {};

// A feature of the installed product that is advertised or run from source
// is not installed here.
TEST_F(ComponentRules, AFeatureNotInstalledLocallyCountsAsAbsent)
{
    // The product is registered in full from its package first; the loop then changes just two
    // feature states, and the others stay installed.
    winsim::InstalledProduct product = winsim::RegisterProductFromPackage(testsupport::HostPathW(PackagePath("client_v2")));
    for (auto& feature : product.features) {
        if (feature.name == L"AgentCore")
            feature.state = INSTALLSTATE_SOURCE;
        if (feature.name == L"TrayMonitor")
            feature.state = INSTALLSTATE_ADVERTISED;
    }
    // The edits above were made to a local record, so it has to be put back before Context looks
    // at the machine.
    winsim::PutInstalledProduct(product);
    Context context;
    context.selection->Select(context.specification->Get(L"trayMonitor"));
    EXPECT_EQ(context.StatesOf(L"agent"), kKept);
    // Run-from-source makes agentCore count as absent, and selecting trayMonitor does not bring it
    // in, so it is left out. The advertised trayMonitor is absent but selected, hence new.
    EXPECT_EQ(context.StatesOf(L"agentCore"), kLeftOut);
    EXPECT_EQ(context.StatesOf(L"trayMonitor"), kNew);
    // agent is still installed while trayMonitor is to be installed: something present plus
    // something new gives Modify.
    EXPECT_EQ(context.modes.GetInstallationMode(kAgentPackage), InstallationMode::Modify);
}

// Counts what the filter asks of the expert it wraps.
class CountingExpert : public ComponentExpert {
public:
    explicit CountingExpert(ComponentExpertPtr inner) : inner_(std::move(inner)) {}
    // The comma operator raises the counter first and then returns the inner answer. Calls the
    // inner expert makes to itself, as for a result state, are not counted.
    int32_t GetInstalledState(const SpecificationUnitPtr& unit) override { return ++asked, inner_->GetInstalledState(unit); }
    int32_t GetUpgradeState(const SpecificationUnitPtr& unit) override { return ++asked, inner_->GetUpgradeState(unit); }
    int32_t GetResultState(const SpecificationUnitPtr& unit) override { return ++asked, inner_->GetResultState(unit); }
    int asked = 0;

private:
    ComponentExpertPtr inner_;
};

std::vector<std::wstring> Ids(const EnterpriseInstaller::Units& units)
{
    std::vector<std::wstring> ids;
    // Keeps the order in which the filter returned the units, so the comparisons below check order
    // as well as content.
    for (const auto& unit : units)
        ids.push_back(unit->GetProperty("id"));
    return ids;
}

TEST_F(ComponentRules, FilterByMasks)
{
    // The older agent, updated, its tray monitor removed and the SQL agent added.
    Install("client_v1");
    Context context;
    // States after this, in the order of the list named all: upgrade 4, 4, 2, 4, 8 and result 2,
    // 2, 2, 2, 1. agentForSql is the one not installed now; trayMonitor is the one not selected.
    for (const wchar_t* id : {L"agentForWindows", L"agentForSql"})
        context.selection->Select(context.specification->Get(id));
    const auto counting = std::make_shared<CountingExpert>(context.expert);
    // Limits the cases to units with a feature. Without it the row that sets no mask would let
    // every unit of the specification through.
    auto withFeature = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    withFeature->AddRequired("msi.feature");

    struct Case {
        const char* name;
        uint32_t installed;
        uint32_t upgrade;
        uint32_t result;
        std::vector<std::wstring> ids;
    };
    // In the database's order.
    const std::vector<std::wstring> all = {L"agentCore", L"agent", L"agentForSql", L"agentForWindows", L"trayMonitor"};
    // Masks combine bits: 6 is 2 + 4, install or update. In InstalledAndKeptAfter two masks apply
    // together, so agentForSql fails on the installed state and trayMonitor on the result state.
    const Case cases[] = {
        {"NoMask", 0, 0, 0, all},
        {"InstallOrUpdate", 0, 6, 0, {L"agentCore", L"agent", L"agentForSql", L"agentForWindows"}},
        {"Remove", 0, 8, 0, {L"trayMonitor"}},
        {"InstalledNow", 2, 0, 0, {L"agentCore", L"agent", L"agentForWindows", L"trayMonitor"}},
        {"InstalledAndKeptAfter", 2, 0, 2, {L"agentCore", L"agent", L"agentForWindows"}},
        {"AbsentAfter", 0, 0, 1, {L"trayMonitor"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = std::make_shared<InstSupp::AndFilter<SpecificationUnitPtr>>();
        filter->Add(withFeature);
        auto component = std::make_shared<EnterpriseInstaller::ComponentFilter>(counting);
        component->SetInstalledStateMask(c.installed);
        component->SetUpgradeStateMask(c.upgrade);
        component->SetResultStateMask(c.result);
        filter->Add(component);
        // The counting expert is shared by the cases, so its counter starts again from zero before
        // each filter run.
        counting->asked = 0;
        EXPECT_EQ(Ids(context.specification->Filter(filter)), c.ids);
        if (c.installed == 0 && c.upgrade == 0 && c.result == 0) {
            EXPECT_EQ(counting->asked, 0) << "no mask set: the expert is not asked";
        }
    }

    // The ready-made filter takes only upgrade state 2, so the three updated units are absent from
    // the result.
    EXPECT_EQ(Ids(context.specification->Filter(EnterpriseInstaller::CreateComponentFilter(context.expert, withFeature))),
              (std::vector<std::wstring>{L"agentForSql"}));
    // Here the updated units do appear beside the new one, since all four have result state 2;
    // trayMonitor, which is removed, does not.
    EXPECT_EQ(Ids(context.specification->Filter(
                  EnterpriseInstaller::CreatePresentComponentsFilter(context.expert, withFeature))),
              (std::vector<std::wstring>{L"agentCore", L"agent", L"agentForSql", L"agentForWindows"}));
    // Without an extra filter the units without a feature answer 0 and fail a set mask.
    EXPECT_EQ(Ids(context.specification->Filter(EnterpriseInstaller::CreateComponentFilter(context.expert, nullptr))),
              (std::vector<std::wstring>{L"agentForSql"}));
}

}  // namespace
