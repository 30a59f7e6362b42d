// Whole machines as the installer meets them: what the product expert, the
// installation modes and the inspectors of the installation options say on
// a machine with nothing installed, an older agent, a newer agent, a
// restricted product and a partial installation.
#include <gtest/gtest.h>

#include "domain/component_expert.h"
#include "domain/generic_inspectors.h"
#include "domain/product_expert.h"
#include "domain_test_util.h"
#include "machine_test_util.h"
#include "testsupport/registry_fixture.h"

namespace {

using domain_test::Texts;
using EnterpriseInstaller::InstallationMode;
using namespace machine_test;

// The leading 1 is the severity, not part of the message. Checks that could not be performed are
// expected with 0 instead.
const std::wstring kDowngrade =
    L"1 Newer versions of some products or components are detected. Remove them manually if you want to install "
    L"older versions.\n\nQuillora Agent 3.0.0\n";
const std::wstring kRestrictedLegacy =
    L"1 The following software is not compatible with the product that you are going to install.\n\n"
    L"<b>Legacy Backup Tool 2.5.0</b>\n"
    L"\nTo install Quillora Agent, upgrade the conflicting software manually or remove it completely. See more about "
    L"the available upgrade options in this <url=\"" +
    std::wstring(EnterpriseInstaller::kConflictingSoftwareArticle) + L"\">KB article</url>.";
const std::wstring kNothingToInstall =
    L"1 Nothing to install. You might have specified components that cannot be installed on this system.";

enum class RunKind { NewInstallation, Modification, Upgrade };

// One row of the table: the state of the computer, the components chosen on it, and the three
// answers expected from the expert, the modes and the inspectors.
struct Scenario {
    const char* name;
    // Package and install level, installed in this order. Level 1 leaves out a feature of level 2
    // such as AgentForSql, which makes client_v2 a partial installation.
    std::vector<std::pair<std::string, int>> installs;
    // Component ids to select; an empty list means that nothing is chosen, which on an installed
    // product asks for its removal.
    std::vector<const wchar_t*> selected;
    bool ignoreRestricted;
    RunKind run;
    int32_t mode;
    std::vector<std::wstring> messages;  // "severity text", in the order reported
};

// The three partial rows start from the same client_v2 and differ in the choice alone: what is
// already there gives Repair, agentForSql on top gives Modify, and no choice gives Uninstall. In
// the last row nothing is chosen either, but the mode is None, because the newer agent does not
// count as installed by this package.
const Scenario kScenarios[] = {
    {"NothingInstalled", {}, {L"agentForWindows"}, false, RunKind::NewInstallation, InstallationMode::Install, {}},
    {"NothingInstalledNothingChosen", {}, {}, false, RunKind::NewInstallation, InstallationMode::None, {kNothingToInstall}},
    {"OlderAgent", {{"client_v1", 1}}, {L"agentForWindows", L"trayMonitor"}, false, RunKind::Upgrade,
     InstallationMode::Update, {}},
    // The newer agent is no product of this package: without the downgrade
    // check the run would install the older version beside it.
    {"NewerAgent", {{"client_v3", 1}}, {L"agentForWindows"}, false, RunKind::NewInstallation, InstallationMode::Install,
     {kDowngrade}},
    {"RestrictedProduct", {{"restricted", 1}}, {L"agentForWindows"}, false, RunKind::NewInstallation,
     InstallationMode::Install, {kRestrictedLegacy}},
    {"RestrictedProductIgnored", {{"restricted", 1}}, {L"agentForWindows"}, true, RunKind::NewInstallation,
     InstallationMode::Install, {}},
    {"PartialInstallationKept", {{"client_v2", 1}}, {L"agentForWindows", L"trayMonitor"}, false, RunKind::Modification,
     InstallationMode::Repair, {}},
    {"PartialInstallationCompleted", {{"client_v2", 1}}, {L"agentForWindows", L"trayMonitor", L"agentForSql"}, false,
     RunKind::Modification, InstallationMode::Modify, {}},
    {"PartialInstallationRemoved", {{"client_v2", 1}}, {}, false, RunKind::Modification, InstallationMode::Uninstall, {}},
    {"EverythingAtOnce", {{"client_v3", 1}, {"restricted", 1}}, {}, false, RunKind::NewInstallation,
     InstallationMode::None, {kRestrictedLegacy, kDowngrade, kNothingToInstall}},
};

// The objects the installer logic builds for an installation on this computer.
struct LocalContext {
    // The members are initialized in the order of their declaration and later ones use earlier
    // ones, such as the mapping the repository and the machine. Moving one above what it uses
    // would read an unbuilt pointer.
    EnterpriseInstaller::SpecificationPtr specification = AgentSpecification();
    EnterpriseInstaller::SelectionPtr selection = EnterpriseInstaller::CreateSelection(specification);
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepositoryImpl> repository = Repository();
    // One cached machine serves both the mapping and the inspectors, so the expert and the checks
    // judge the same product lists.
    EnterpriseInstaller::System::MachinePtr machine =
        std::make_shared<EnterpriseInstaller::System::CachedMachine>(EnterpriseInstaller::System::CreateMachine());
    std::shared_ptr<EnterpriseInstaller::MultiFeatureToProductMapping> mapping =
        EnterpriseInstaller::CreateLocalFeatureToProductMapping(repository, machine);
    EnterpriseInstaller::ComponentExpertPtr expert =
        std::make_shared<EnterpriseInstaller::ComponentExpertImpl>(mapping, selection, repository);
    std::shared_ptr<EnterpriseInstaller::ComponentInstallationModeService> modes =
        std::make_shared<EnterpriseInstaller::ComponentInstallationModeService>(specification, expert);

    // The installation-options checks and the checks made again before installing.
    std::vector<EnterpriseInstaller::Message> Inspect()
    {
        // Both operations write to one collector, so messages of the first precede those of the
        // second. The restricted product is reported before the downgrade because its inspector is
        // added first.
        MessageCollector collector;
        EnterpriseInstaller::InspectionOperation options(false, nullptr);
        options.AddInspector(
            std::make_shared<EnterpriseInstaller::RestrictedProductsInspector>(L"Quillora Agent", repository, machine));
        options.AddInspector(std::make_shared<EnterpriseInstaller::DetectDowngradeInspector>(repository, machine));
        options.Execute(collector);
        // Runs whatever the first operation reported, which is how the last scenario gets its
        // third message.
        EnterpriseInstaller::InspectionOperation again(false, nullptr);
        again.AddInspector(std::make_shared<EnterpriseInstaller::EmptyInstallationInspector>(repository, modes));
        // No scenario expects a message from this inspector, so the comparisons also check that it
        // stays silent.
        again.AddInspector(std::make_shared<EnterpriseInstaller::TroskTempFolderInspector>(specification));
        again.Execute(collector);
        return collector.messages;
    }
};

// The test framework builds a new fixture for each row, so the products and registry values of one
// scenario do not reach the next.
class Scenarios : public testing::TestWithParam<Scenario> {
protected:
    testsupport::ScopedMachine machine_;
    testsupport::ScopedTestRegistry registry_;
};

TEST_P(Scenarios, ExpertModesAndInspectors)
{
    const Scenario& s = GetParam();
    for (const auto& [package, level] : s.installs)
        Install(package, level);
    // Has to be in place before the inspectors run. The two rows with the restricted product
    // differ only in this value and in the message it suppresses.
    if (s.ignoreRestricted)
        testsupport::AddRegistry(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varonel\\Installer\\Debug]\n\"IgnoreRestrictedProducts\"=\"1\"\n");
    // Built after the installs, since its cached machine would keep a product list read too early.
    LocalContext context;
    const EnterpriseInstaller::ProductExpertImpl expert(context.mapping, context.specification, context.repository);
    // The component expert was given this same selection object, so choices made now still reach
    // the modes service built above.
    for (const wchar_t* id : s.selected)
        context.selection->Select(context.specification->Get(id));

    // The upgrade is asked for first and wins if both answers are true. Neither of them means a
    // new installation.
    const RunKind run = expert.IsUpgrade() ? RunKind::Upgrade : expert.IsModification() ? RunKind::Modification : RunKind::NewInstallation;
    EXPECT_EQ(run, s.run);
    EXPECT_EQ(context.modes->GetInstallationMode(kAgentPackage), s.mode);
    EXPECT_EQ(Texts(context.Inspect()), s.messages);
}

// The row name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Machines, Scenarios, testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged product store: the downgrade and restricted-product checks say
// they could not check instead of passing a machine they never saw.
TEST(ScenarioFailure, TheProductChecksSayTheyCouldNotCheck)
{
    testsupport::ScopedMachine machine;
    Install("client_v3");
    // Damaged after the install and before any enumeration, so the first question about related
    // products already fails.
    DamageProductStore(machine);
    LocalContext context;
    const std::wstring enumeration =
        L"Failed to enumerate related products of '" + kAgentUpgradeCode + L"' on index '0'.";
    const std::wstring restricted = L"Failed to enumerate related products of '" + kRestrictedUpgradeCode +
                                    L"' on index '0'.";
    // A failed check becomes a message of severity 0 and the next check still runs. The last two
    // fail on the same upgrade code: the failed enumeration left no empty list in the cache that
    // would have passed for "no products".
    EXPECT_EQ(Texts(context.Inspect()),
              (std::vector<std::wstring>{
                  L"0 The check 'RestrictedProductsInspector' could not be performed: " + restricted,
                  L"0 The check 'DetectDowngradeInspector' could not be performed: " + enumeration,
                  L"0 The check 'EmptyInstallationInspector' could not be performed: " + enumeration,
              }));
}

// Two packages of the same upgrade code below one newer product: it is
// listed once. Restricted versions include both ends of their range.
TEST(ScenarioEdges, DowngradeListsAProductOnceAndRestrictedRangesIncludeTheirEnds)
{
    testsupport::ScopedMachine machine;
    Install("client_v3");
    // The versions sit on and just outside the range: 1.0.0 and 3.0.0 are its ends, 0.9.9 and
    // 3.0.1 lie one step beyond. They are written straight into the simulated store, with no
    // package to install.
    for (const auto& [code, version] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"{0D15EA5E-EEEE-4D5E-8F60-000000000001}", L"1.0.0"},
             {L"{0D15EA5E-EEEE-4D5E-8F60-000000000002}", L"3.0.0"},
             {L"{0D15EA5E-EEEE-4D5E-8F60-000000000003}", L"3.0.1"},
             {L"{0D15EA5E-EEEE-4D5E-8F60-000000000004}", L"0.9.9"}}) {
        winsim::InstalledProduct product;
        product.productCode = code;
        product.upgradeCode = kRestrictedUpgradeCode;
        product.version = version;
        product.language = L"1033";
        product.name = L"Legacy Backup Tool";
        winsim::PutInstalledProduct(product);
    }
    // Both packages are older than the installed 3.0.0, so each of them finds that product. The
    // expected text still names it once.
    const auto repository = Repository({{kAgentPackage, "client_v2"}, {L"BackupClient.msi", "client_v1"}});
    const auto cached =
        std::make_shared<EnterpriseInstaller::System::CachedMachine>(EnterpriseInstaller::System::CreateMachine());
    MessageCollector collector;
    EnterpriseInstaller::DetectDowngradeInspector(repository, cached).Examine(collector);
    EXPECT_EQ(Texts(collector.messages), std::vector<std::wstring>{kDowngrade});

    // Only the package with the suite's table is asked here.
    MessageCollector restricted;
    EnterpriseInstaller::RestrictedProductsInspector(L"Quillora Agent", Repository(), cached).Examine(restricted);
    // Both matching versions are gathered in one message.
    ASSERT_EQ(restricted.messages.size(), 1u);
    const std::wstring& text = restricted.messages[0].text;
    EXPECT_NE(text.find(L"<b>Legacy Backup Tool 1.0.0</b>\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"<b>Legacy Backup Tool 3.0.0</b>\n"), std::wstring::npos);
    // Searched without the product name, so the version must not turn up anywhere in the text.
    EXPECT_EQ(text.find(L"3.0.1"), std::wstring::npos);
    EXPECT_EQ(text.find(L"0.9.9"), std::wstring::npos);

    // An empty repository installs nothing.
    MessageCollector empty;
    // Without packages there is no installation mode to ask for, which is why the service can do
    // without an expert here.
    EnterpriseInstaller::EmptyInstallationInspector(
        std::make_shared<EnterpriseInstaller::Msi::PackageRepositoryImpl>(),
        std::make_shared<EnterpriseInstaller::ComponentInstallationModeService>(AgentSpecification(), nullptr))
        .Examine(empty);
    EXPECT_EQ(Texts(empty.messages), std::vector<std::wstring>{kNothingToInstall});
}

}  // namespace
