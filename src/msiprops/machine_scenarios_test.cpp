// The generators that follow the components, over the real component expert
// and mode service on simulated machines: a fresh installation, an upgrade,
// a partial and a full removal, and a transform.
#include <gtest/gtest.h>

#include "domain/component_expert.h"
#include "domain/feature_to_product_mapping.h"
#include "domain/machine.h"
#include "domain/selection.h"
#include "msiprops/common_msi_properties_generators_factory.h"
#include "msiprops_test_util.h"
#include "packages/package.h"
#include "packages/simple_db_sqlite.h"
#include "test_logic.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include "winsim/msi_control.h"
#include "testsupport/host_path.h"
#endif

namespace {

using msiprops_test::P;
using msiprops_test::kPackage;
using EnterpriseInstaller::MsiProperties;
using EnterpriseInstaller::MsiProperty;
using msiprops_test::MakeSpecification;
using msiprops_test::Unit;


#ifndef _WIN32
// Gives the path of a test package from its bare name. The caller that needs the package's
// database adds ".db" to the result, as in "agent_v2.msi.db".
std::string PackagePath(const char* name)
{
    return std::string(MSI_TEST_PACKAGES) + "/" + name + ".msi";
}
#endif

// One machine state, one selection and what must follow from them. The rows are filled by
// position, so a new field in the middle shifts the values of every row.
struct Scenario {
    const char* name;
    std::vector<const char*> installed;  // test packages recorded as installed first
    std::vector<std::wstring> selected;  // unit ids selected
    bool transform = false;
    MsiProperties expected;              // FEATURES, ESX, DELETE_ALL_SETTINGS, TARGET_DIR in this order
    // What GetInstallationMode must return for kPackage, checked apart from the properties.
    int32_t mode;
};

// The test agent: version 1 has the features Core and Tools, version 2
// (the package of these installation files) also Title, of level 2.
const Scenario kScenarios[] = {
    {"FreshInstallation", {}, {L"core", L"tools"}, false,
     {P(L"ADDLOCAL", L"Core,Tools"), P(L"SET_ESX_SERVER", L"1"), P(L"ESX_HOST", L"vc"), P(L"ESX_USER", L"root"),
      P(L"ESX_PASSWORD", L"p\"w", true), P(L"TARGETDIR", L"C:\\Agent \"x\"")},
     1},
    // The older version installed: the selected features are updated, the
    // ESX settings are not passed again.
    {"Upgrade", {"agent_v1"}, {L"core", L"tools", L"title"}, false, {P(L"ADDLOCAL", L"Core,Tools,Title")}, 4},
    {"PartialRemoval", {"agent_v2"}, {L"core"}, false, {P(L"REMOVE", L"Tools")}, 3},
    {"FullRemoval", {"agent_v2"}, {}, false, {P(L"REMOVE", L"ALL"), P(L"DELETE_ALL_SETTINGS", L"1")}, 5},
    {"Repair", {"agent_v2"}, {L"core", L"tools"}, false, {P(L"REINSTALL", L"Core,Tools")}, 2},
    // A transform's context finds nothing installed, whatever the machine has.
    {"Transform", {"agent_v2"}, {L"core"}, true, {P(L"ADDLOCAL", L"Core"), P(L"TARGETDIR", L"C:\\Agent \"x\"")}, 1},
};

// MachineTest already brings the gtest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second ::testing::Test base.
class MachineScenarios : public testsupport::MachineTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(MachineScenarios, FollowWhatTheInstallationDoesToTheComponents)
{
#ifdef _WIN32
    GTEST_SKIP() << "installed products are recorded through the stand-in's test controls";
#else
    const Scenario& s = GetParam();
    // The machine gets its installed products before the mapping and the expert are built over it.
    // An empty list leaves it without the agent.
    for (const char* package : s.installed)
        winsim::RegisterProductFromPackage(testsupport::HostPathW(PackagePath(package)));

    // All features start deselected and each scenario switches on its own. The ESX settings sit on
    // "tools", so the Transform row, which selects only "core", expects no ESX properties. The
    // product's target directory and delete switch are set in every scenario, yet appear only in
    // the rows whose mode calls for them. The quotes in the values must come out single, not
    // doubled.
    auto specification = MakeSpecification({
        {{"id", L"core"}, {"selection.state", L"0"}, {"msi.feature", L"Core"}, {"msi.package", kPackage}},
        {{"id", L"tools"}, {"selection.state", L"0"}, {"msi.feature", L"Tools"}, {"msi.package", kPackage},
         {"settings.esxServer.host", L"vc"}, {"settings.esxServer.user", L"root"},
         {"settings.esxServer.password", L"p\"w"}},
        {{"id", L"title"}, {"selection.state", L"0"}, {"msi.feature", L"Title"}, {"msi.package", kPackage}},
        {{"id", L"product"}, {"settings.targetDir", L"C:\\Agent \"x\""}, {"settings.deleteAllSettings", L"1"}},
    });
    for (const std::wstring& id : s.selected)
        specification->Get(id)->SetProperty("selection.state", L"1");

    auto repository = std::make_shared<EnterpriseInstaller::Msi::PackageRepositoryImpl>();
    // The files to install are version 2 in every scenario, under the name kPackage. Only the
    // installed version varies, which is what makes "agent_v1" an upgrade and "agent_v2" a repair
    // or a removal.
    repository->AddPackage(kPackage, std::make_shared<EnterpriseInstaller::Msi::SqlitePackage>(
                                         kPackage, std::make_shared<SimpleDB::Sqlite::QueriesFactory>(
                                                       testsupport::HostPathW(PackagePath("agent_v2") + ".db"), true)));
    const auto selection = EnterpriseInstaller::CreateSelection(specification);
    // The empty mapping hides the installed agent_v2 from the expert, so the Transform row expects
    // ADDLOCAL and the same mode as the fresh installation.
    EnterpriseInstaller::FeatureToProductMappingPtr mapping;
    if (s.transform)
        mapping = std::make_shared<EnterpriseInstaller::EmptyFeatureToProductMapping>();
    else
        mapping = EnterpriseInstaller::CreateLocalFeatureToProductMapping(repository,
                                                                          EnterpriseInstaller::System::CreateMachine());
    auto expert = std::make_shared<EnterpriseInstaller::ComponentExpertImpl>(mapping, selection, repository);

    auto logic = std::make_shared<msiprops_test::TestLogic>();
    // One expert object fills both roles, component expert and mode service, so the features and
    // the mode are judged from the same mapping and selection. The services must be set before the
    // first Create, which takes them from the logic.
    logic->SetServices(specification, expert, expert);
    EnterpriseInstaller::CommonMsiPropertiesGeneratorsFactory factory(
        s.transform ? EnterpriseInstaller::kMsiPropertiesForTransform : EnterpriseInstaller::kMsiPropertiesForInstallation,
        logic);

    EXPECT_EQ(logic->GetComponentInstallationModeService()->GetInstallationMode(kPackage), s.mode);
    MsiProperties generated;
    // The lists are joined in this order and compared in order, so it must match the order of the
    // expected lists.
    for (const char* name : {"FEATURES", "ESX", "DELETE_ALL_SETTINGS", "TARGET_DIR"}) {
        // The generator is a temporary that is gone once Generate has returned; the loop runs over
        // the returned list, which it keeps alive itself.
        for (auto& property : factory.Create(name)->Generate(kPackage))
            generated.push_back(property);
    }
    EXPECT_EQ(generated, s.expected);
#endif
}

INSTANTIATE_TEST_SUITE_P(All, MachineScenarios, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
