/*
 * Checks which product, if any, is found for a feature and which kind of run follows from it. A
 * table of simulated machines drives one parameterized test: it installs packages, asks the
 * installed, upgradable and combined mappings about the listed features, then hands the combined
 * mapping to a ProductExpertImpl and checks its verdict. Further tests cover null arguments,
 * features that lead to no product, how the answers of several units become one verdict, and a
 * Windows Installer that fails. Products are put on the simulated machine before the mappings are
 * asked.
 */
#include "domain/feature_to_product_mapping.h"

#include <gtest/gtest.h>

#include "domain/product_expert.h"
#include "foundation/installer_error_codes.h"
#include "machine_test_util.h"
#include "packages/error_codes.h"

namespace {

using domain_test::ThrownCode;
using EnterpriseInstaller::FeatureToInstalledProductMapping;
using EnterpriseInstaller::FeatureToProductMapping;
using EnterpriseInstaller::FeatureToUpgradableProductMapping;
using EnterpriseInstaller::ProductExpertImpl;
using EnterpriseInstaller::System::CachedMachine;
using EnterpriseInstaller::System::MachinePtr;
using namespace machine_test;

// Turns "no product" into an empty string, so one string comparison covers both outcomes and a
// failed check prints the code it got.
std::wstring CodeOf(FeatureToProductMapping& mapping, const std::wstring& feature)
{
    const auto product = mapping.GetProductByFeature(feature);
    return product ? product->GetProductCode() : L"";
}

enum class Run { NewInstallation, Modification, Upgrade };

Run RunOf(const ProductExpertImpl& expert)
{
    // Each answer counts as 0 or 1, so a sum of 0 or 2 shows that the three do not exclude each
    // other or that none holds.
    const int answers = int(expert.IsNewInstallation()) + int(expert.IsModification()) + int(expert.IsUpgrade());
    EXPECT_EQ(answers, 1) << "exactly one answer must hold";
    // NewInstallation is the fallback: an expert that denied all three would end up here too, and
    // only the sum checked above tells the two apart.
    return expert.IsUpgrade() ? Run::Upgrade : expert.IsModification() ? Run::Modification : Run::NewInstallation;
}

// What the mappings answer for a feature.
struct FeatureAnswer {
    const wchar_t* feature;
    std::wstring installed;   // product code, "" for none
    std::wstring upgradable;
    // The installed product where there is one, otherwise the upgradable one.
    std::wstring combined;
};

struct MachineCase {
    const char* name;
    // Installed in this order, so a row can put two versions side by side.
    std::vector<std::pair<std::string, int>> installs;  // package, install level
    std::vector<FeatureAnswer> answers;
    Run run;
    // Empty for none. In an upgrade this is the old product, the one about to be replaced, not the
    // new package.
    std::wstring expertProduct;
};

// The repository holds version 2.0.0 of the agent package.
const MachineCase kMachines[] = {
    {"NothingInstalled", {}, {{L"Agent", L"", L"", L""}, {L"AgentForSql", L"", L"", L""}}, Run::NewInstallation, L""},
    // The older agent is what version 2 upgrades, feature by feature (any state).
    {"OlderAgent",
     {{"client_v1", 1}},
     {{L"Agent", L"", kAgentV1, kAgentV1}, {L"AgentForSql", L"", kAgentV1, kAgentV1}},
     Run::Upgrade,
     kAgentV1},
    // A newer agent is only detected by the package, never upgraded: the
    // downgrade inspector is what stops such a run.
    {"NewerAgent",
     {{"client_v3", 1}},
     {{L"Agent", L"", L"", L""}, {L"TrayMonitor", L"", L"", L""}},
     Run::NewInstallation,
     L""},
    {"RestrictedProduct", {{"restricted", 1}}, {{L"Agent", L"", L"", L""}, {L"Legacy", L"", L"", L""}},
     Run::NewInstallation, L""},
    // The same version with a feature left out: its own product stands for
    // every feature of the package.
    {"PartialInstallation",
     {{"client_v2", 1}},
     {{L"Agent", kAgentV2, L"", kAgentV2}, {L"AgentForSql", kAgentV2, L"", kAgentV2}},
     Run::Modification,
     kAgentV2},
    // Both versions recorded: the installed product of the package wins.
    {"BothVersions",
     {{"client_v1", 1}, {"client_v2", 2}},
     {{L"Agent", kAgentV2, kAgentV1, kAgentV2}},
     Run::Modification,
     kAgentV2},
};

// GoogleTest builds a new fixture for each row, and with it a new machine_, so a row does not
// build on the products of the row before.
class Mappings : public testing::TestWithParam<MachineCase> {
protected:
    testsupport::ScopedMachine machine_;
};

TEST_P(Mappings, AnswerPerFeatureAndTheRunsKind)
{
    for (const auto& [package, level] : GetParam().installs)
        Install(package, level);
    const auto repository = Repository();
    // The mappings share one caching machine. The installs come before it, because a product added
    // after an answer was cached might not be seen.
    const MachinePtr machine = std::make_shared<CachedMachine>(EnterpriseInstaller::System::CreateMachine());
    FeatureToInstalledProductMapping installed(repository, machine);
    FeatureToUpgradableProductMapping upgradable(repository, machine);
    const auto combined = EnterpriseInstaller::CreateLocalFeatureToProductMapping(repository, machine);
    for (const auto& answer : GetParam().answers) {
        SCOPED_TRACE(testing::Message() << answer.feature);
        EXPECT_EQ(CodeOf(installed, answer.feature), answer.installed);
        EXPECT_EQ(CodeOf(upgradable, answer.feature), answer.upgradable);
        EXPECT_EQ(CodeOf(*combined, answer.feature), answer.combined);
    }
    // The expert questions the mapping while it is being constructed, so the verdict is settled
    // here and the calls below only read it.
    const ProductExpertImpl expert(combined, AgentSpecification(), repository);
    EXPECT_EQ(RunOf(expert), GetParam().run);
    const auto product = expert.GetInstalledProduct();
    EXPECT_EQ(product ? product->GetProductCode() : L"", GetParam().expertProduct);
}

// The row names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Machines, Mappings, testing::ValuesIn(kMachines),
                         [](const auto& info) { return std::string(info.param.name); });

class MappingRules : public testsupport::MachineTest {};

TEST_F(MappingRules, RequireTheirArguments)
{
    const auto repository = Repository();
    const MachinePtr machine = EnterpriseInstaller::System::CreateMachine();
    std::wstring text;
    // Only a temporary is constructed and no feature is asked for: the null is refused by the
    // constructor itself, not at the first question.
    EXPECT_EQ(ThrownCode([&] { FeatureToInstalledProductMapping(nullptr, machine); }, &text),
              EnterpriseInstaller::ErrorCode::Internal);
    EXPECT_EQ(text, L"An internal error.");
    EXPECT_EQ(ThrownCode([&] { FeatureToInstalledProductMapping(repository, nullptr); }),
              EnterpriseInstaller::ErrorCode::Internal);
    EXPECT_EQ(ThrownCode([&] { FeatureToUpgradableProductMapping(nullptr, nullptr); }),
              EnterpriseInstaller::ErrorCode::Internal);
    EXPECT_EQ(ThrownCode([&] { FeatureToUpgradableProductMapping(repository, nullptr); }),
              EnterpriseInstaller::ErrorCode::Internal);
}

TEST_F(MappingRules, AFeatureNoPackageHoldsHasNoProduct)
{
    Install("client_v1");
    Install("client_v2");
    const auto repository = Repository();
    const MachinePtr machine = EnterpriseInstaller::System::CreateMachine();
    const auto combined = EnterpriseInstaller::CreateLocalFeatureToProductMapping(repository, machine);
    FeatureToInstalledProductMapping installed(repository, machine);
    FeatureToUpgradableProductMapping upgradable(repository, machine);
    EnterpriseInstaller::EmptyFeatureToProductMapping empty;
    for (FeatureToProductMapping* mapping : std::initializer_list<FeatureToProductMapping*>{
             combined.get(), &installed, &upgradable, &empty}) {
        EXPECT_EQ(CodeOf(*mapping, L"Legacy"), L"");
        // Feature names are compared with their case: "Agent" is installed in both versions, yet
        // "agent" finds nothing.
        EXPECT_EQ(CodeOf(*mapping, L"agent"), L"");
    }
    EXPECT_EQ(CodeOf(empty, L"Agent"), L"");
    // The counterpart to the loop: the machine does hold a product for Agent, so the empty answers
    // above come from the feature names and not from an empty machine.
    EXPECT_EQ(CodeOf(*combined, L"Agent"), kAgentV2);
}

// A product that the Upgrade table would upgrade but that lacks the feature
// is not the feature's product.
TEST_F(MappingRules, AnUpgradableProductMustHaveTheFeature)
{
    // Written straight into the product store instead of being installed from a package. It shares
    // the agent's upgrade code and its 0.9.0 lies below the repository's 2.0.0, so it counts as
    // upgradable, but Agent is the only feature recorded for it.
    winsim::InstalledProduct old;
    old.productCode = L"{5A1E0C3B-DDDD-4E61-9B0A-000000000001}";
    old.upgradeCode = kAgentUpgradeCode;
    old.version = L"0.9.0";
    old.language = L"1033";
    old.name = L"Quillora Agent";
    old.features = {{L"Agent", L"", INSTALLSTATE_LOCAL}};
    winsim::PutInstalledProduct(old);
    FeatureToUpgradableProductMapping upgradable(Repository(), EnterpriseInstaller::System::CreateMachine());
    EXPECT_EQ(CodeOf(upgradable, L"Agent"), old.productCode);
    EXPECT_EQ(CodeOf(upgradable, L"TrayMonitor"), L"");
}

// Units A and B in this order: A's product is installed at the package's
// version, B's feature leads to no product. The run is a modification, and
// B's empty answer is the expert's product.
TEST_F(MappingRules, TheLastUnitsAnswerStandsUnlessAnUpgradeDecided)
{
    Install("client_v2");
    // The unit in the middle has no msi.feature, so there is nothing to ask the mapping for; it
    // must not disturb the answers of its neighbours.
    auto specification = domain_test::MakeSpecification({
        {{"id", L"a"}, {"msi.feature", L"Agent"}},
        {{"id", L"noFeature"}},
        {{"id", L"b"}, {"msi.feature", L"Legacy"}},
    });
    const auto repository = Repository();
    const auto mapping =
        EnterpriseInstaller::CreateLocalFeatureToProductMapping(repository, EnterpriseInstaller::System::CreateMachine());
    const ProductExpertImpl modification(mapping, specification, repository);
    EXPECT_EQ(RunOf(modification), Run::Modification);
    // Agent yields kAgentV2 and makes the run a modification; Legacy then yields nothing and
    // replaces the product, while the kind of run stays. A modification is therefore no proof that
    // GetInstalledProduct returns something.
    EXPECT_EQ(modification.GetInstalledProduct(), nullptr);

    // No unit names a feature here, so the run counts as a new installation although client_v2 is
    // on the machine.
    const ProductExpertImpl none(mapping, domain_test::MakeSpecification({{{"id", L"x"}}}), repository);
    EXPECT_EQ(RunOf(none), Run::NewInstallation);
    EXPECT_EQ(none.GetInstalledProduct(), nullptr);
}

TEST_F(MappingRules, TheFirstNewerPackageDecidesAnUpgrade)
{
    Install("client_v1");
    // The same two features as in the test before, but now Agent leads to an older product. That
    // settles the upgrade, and the empty answer for Legacy no longer replaces kAgentV1.
    auto specification = domain_test::MakeSpecification({
        {{"id", L"a"}, {"msi.feature", L"Agent"}},
        {{"id", L"b"}, {"msi.feature", L"Legacy"}},
    });
    const auto repository = Repository();
    const ProductExpertImpl expert(
        EnterpriseInstaller::CreateLocalFeatureToProductMapping(repository, EnterpriseInstaller::System::CreateMachine()),
        specification, repository);
    EXPECT_EQ(RunOf(expert), Run::Upgrade);
    // Fatal on purpose: the next line dereferences the product.
    ASSERT_NE(expert.GetInstalledProduct(), nullptr);
    EXPECT_EQ(expert.GetInstalledProduct()->GetProductCode(), kAgentV1);
}

// The Windows Installer cannot answer: the combined mapping reports it, so
// an upgrade of an installed agent is never taken for a new installation.
TEST(MappingFailure, IsReportedNotTakenForANewInstallation)
{
    testsupport::ScopedMachine machine;
    Install("client_v1");
    // Damaged only after the install, so an agent really is there and the failure is one of
    // reading.
    DamageProductStore(machine);
    const auto repository = Repository();
    // Creating the mapping does not fail yet: the damaged store shows only when a feature is asked
    // for.
    const auto combined = EnterpriseInstaller::CreateLocalFeatureToProductMapping(
        repository, std::make_shared<CachedMachine>(EnterpriseInstaller::System::CreateMachine()));
    std::wstring text;
    EXPECT_EQ(ThrownCode([&] { combined->GetProductByFeature(L"Agent"); }, &text),
              MsiApi::ErrorCode::EnumRelatedProducts);
    // Index 0 is the first step of the enumeration, so the error came before a single product was
    // read.
    EXPECT_EQ(text, L"Failed to enumerate related products of '" + kAgentUpgradeCode + L"' on index '0'.");
    // The error leaves the constructor with its code unchanged, so no expert comes into being that
    // could answer "new installation".
    EXPECT_EQ(ThrownCode([&] { ProductExpertImpl(combined, AgentSpecification(), repository); }),
              MsiApi::ErrorCode::EnumRelatedProducts);
}

}  // namespace
