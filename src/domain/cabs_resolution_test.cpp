/*
 * Checks which cabinet files the resolution service names for a package, given a specification and
 * a filter on its units. Components supplies the units, Package copies a test database to the
 * fixture's machine and opens it as an installer package, and Resolve joins the two through a
 * filter on selected units. Drain turns the returned iterator into a list, so that contents and
 * order are compared together. The last test covers null arguments, an unknown feature and reading
 * past the end.
 */
#include "domain/cabs_resolution.h"

#include <gtest/gtest.h>

#include <vector>

#include "domain/selection.h"
#include "domain/unit_filters.h"
#include "domain_test_util.h"
#include "installation_files_test_util.h"
#include "packages/simple_db_sqlite.h"
#include "testsupport/machine_fixture.h"

namespace {

using EnterpriseInstaller::FilterBasedCabsResolutionService;
using EnterpriseInstaller::SpecificationPtr;
using domain_test::MakeSpecification;
using domain_test::ThrownCode;

std::vector<std::wstring> Drain(InstSupp::Iterator<std::wstring>& cabinets)
{
    std::vector<std::wstring> names;
    for (; cabinets.IsValid(); cabinets.Next())
        names.push_back(cabinets.Value());
    return names;
}

// The server package's features, each a component of the installer database;
// "agentCore" names the agent package's feature "Core", a name the server
// package has too.
SpecificationPtr Components()
{
    // The settings unit is selected from the start but names no feature. The service's requirement
    // of msi.feature has to leave it out, which the NothingSelected case shows with its empty
    // result.
    return MakeSpecification({
        {{"id", L"core"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Core"}, {"selection.state", L"0"}},
        {{"id", L"plugins"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Plugins"}, {"selection.state", L"0"}},
        {{"id", L"data"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Data"}, {"selection.state", L"0"}},
        {{"id", L"inner"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Inner"}, {"selection.state", L"0"}},
        {{"id", L"loose"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Loose"}, {"selection.state", L"0"}},
        {{"id", L"agentCore"}, {"msi.package", L"agent.msi"}, {"msi.feature", L"Core"}, {"selection.state", L"0"}},
        {{"id", L"settings"}, {"msi.package", L"server.msi"}, {"selection.state", L"1"}},
    });
}

class CabsResolution : public testsupport::MachineTest {
protected:
    std::shared_ptr<EnterpriseInstaller::Msi::Package> Package(const std::string& name)
    {
        const std::wstring folder = domain_test::CopyTestPackages(machine_, {name + ".db"});
        return std::make_shared<EnterpriseInstaller::Msi::SqlitePackage>(
            std::wstring(name.begin(), name.end()),
            std::make_shared<SimpleDB::Sqlite::QueriesFactory>(folder + L"\\" + std::wstring(name.begin(), name.end()) +
                                                                   L".db",
                                                               true));
    }

    static std::vector<std::wstring> Resolve(const SpecificationPtr& specification,
                                             EnterpriseInstaller::Msi::Package& package)
    {
        auto selected = std::make_shared<EnterpriseInstaller::SelectionFilter>(
            EnterpriseInstaller::CreateSelection(specification));
        selected->SetSelected(true);
        FilterBasedCabsResolutionService service(specification, selected);
        // The iterator is a temporary that lives until the end of this statement; Drain has copied
        // the names out by then.
        return Drain(*service.ResolveCabs(package));
    }
};

struct CabsCase {
    const char* name;
    std::vector<const wchar_t*> selected;
    // In code-unit order and without repeats: "Z" (0x5A) sorts before "a" (0x61), and the empty
    // name of a feature without a cabinet comes first.
    std::vector<std::wstring> serverCabinets;
};

// Core lies in Zeta.cab and alpha.cab, Plugins in alpha.cab, Data in data.cab,
// Inner in the package's own stream "#inner.cab", Loose in no cabinet at all.
const CabsCase kCabsCases[] = {
    {"NothingSelected", {}, {}},
    {"OneFeatureOverTwoCabinets", {L"core"}, {L"Zeta.cab", L"alpha.cab"}},
    {"SharedCabinetOnce", {L"core", L"plugins"}, {L"Zeta.cab", L"alpha.cab"}},
    {"StreamCabinetNever", {L"inner"}, {}},
    {"NoCabinetGivesEmptyName", {L"loose"}, {L""}},
    {"OtherPackagesFeatureOfSameName", {L"agentCore"}, {}},
    {"EverythingInCodeUnitOrder", {L"data", L"loose", L"inner", L"plugins", L"core", L"agentCore"},
     {L"", L"Zeta.cab", L"alpha.cab", L"data.cab"}},
};

TEST_F(CabsResolution, CabinetsOfTheSelectedFeatures)
{
    const auto server = Package("server.msi");
    const auto agent = Package("agent.msi");
    for (const auto& c : kCabsCases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because the loop below changes unit states that would
        // otherwise carry over to the next case.
        const SpecificationPtr specification = Components();
        for (const wchar_t* id : c.selected)
            specification->Get(id)->SetProperty("selection.state", L"1");
        // With agentCore alone selected, the feature name Core exists in the server package too,
        // but msi.package differs: the server gives nothing here and the agent gives agent.cab
        // below.
        EXPECT_EQ(Resolve(specification, *server), c.serverCabinets);
        // The agent package's only cabinet counts exactly when its own unit is selected.
        const bool agentSelected = std::find(c.selected.begin(), c.selected.end(), std::wstring(L"agentCore")) !=
                                   c.selected.end();
        EXPECT_EQ(Resolve(specification, *agent),
                  agentSelected ? std::vector<std::wstring>{L"agent.cab"} : std::vector<std::wstring>{});
    }
}

TEST_F(CabsResolution, EveryFeatureWithTheEmptyFilter)
{
    const auto server = Package("server.msi");
    // The empty filter lets units through whatever their state, so the service's own conditions
    // remain: agentCore is still left out because it names the other package.
    FilterBasedCabsResolutionService service(Components(),
                                             std::make_shared<InstSupp::EmptyFilter<EnterpriseInstaller::SpecificationUnitPtr>>());
    EXPECT_EQ(Drain(*service.ResolveCabs(*server)),
              (std::vector<std::wstring>{L"", L"Zeta.cab", L"alpha.cab", L"data.cab"}));
}

TEST_F(CabsResolution, FailuresReachTheCaller)
{
    const auto server = Package("server.msi");
    const auto any = std::make_shared<InstSupp::EmptyFilter<EnterpriseInstaller::SpecificationUnitPtr>>();
    EXPECT_EQ(ThrownCode([&] { FilterBasedCabsResolutionService(nullptr, any); }), 0x624E20u);
    EXPECT_EQ(ThrownCode([&] { FilterBasedCabsResolutionService(Components(), nullptr); }), 0x624E20u);

    // A component naming a feature that its package lacks.
    const SpecificationPtr wrong = MakeSpecification(
        {{{"id", L"ghost"}, {"msi.package", L"server.msi"}, {"msi.feature", L"Ghost"}, {"selection.state", L"1"}}});
    // The constructor accepts this specification; the unknown feature is noticed when ResolveCabs
    // looks it up in the package.
    FilterBasedCabsResolutionService service(wrong, any);
    EXPECT_EQ(ThrownCode([&] { service.ResolveCabs(*server); }), 0x624E20u);

    FilterBasedCabsResolutionService none(Components(), any);
    // The agent package goes away at the end of this statement. The iterator goes on working
    // because it shares ownership of the set of names.
    const auto cabinets = none.ResolveCabs(*Package("agent.msi"));
    // There is one cabinet, agent.cab, so a single Next reaches the end, where Value throws.
    cabinets->Next();
    EXPECT_FALSE(cabinets->IsValid());
    EXPECT_EQ(ThrownCode([&] { cabinets->Value(); }), 0x2E80001u);
}

}  // namespace
