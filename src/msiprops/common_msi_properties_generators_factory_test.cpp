/*
 * Checks the generators factory: which names it knows, which type each one makes, and how the
 * target and the current context shape the result. MakeLogic supplies one logic whose local and
 * transform experts disagree about the same unit, so the generated properties reveal which expert
 * a generator was given. Most tests build the factory directly; the last one goes through the
 * maker, which is process-wide state and is cleared again at the end.
 */
#include "msiprops/common_msi_properties_generators_factory.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeindex>

#include "generators.h"
#include "logic/preset.h"
#include "msiprops_test_util.h"
#include "scripted_expert.h"
#include "test_logic.h"

namespace {

using EnterpriseInstaller::CommonMsiPropertiesGeneratorsFactory;
using EnterpriseInstaller::MsiProperties;
using EnterpriseInstaller::MsiProperty;
using msiprops_test::MakeSpecification;
using msiprops_test::ScriptedExpert;
using msiprops_test::TestLogic;

// Pairs a name with the exact type expected for it. A type_index is used because a type_info
// cannot be copied into a table.
struct Entry {
    const char* name;
    std::type_index type;
};

// The rows stand in the order GetNames is expected to give, which is alphabetical. A new generator
// needs its row in the right place, not just at the end.
const Entry kTable[] = {
    {"ANTI_TAMPER_PASSWORD", typeid(EnterpriseInstaller::AntiTamperPasswordMsiPropertiesGenerator)},
    {"ATP_SCAN_SERVICE", typeid(EnterpriseInstaller::ScanServiceMsiPropertiesGenerator)},
    {"BRANDING", typeid(EnterpriseInstaller::BrandingMsiPropertiesGenerator)},
    {"CATALOG_DATA_MIGRATION", typeid(EnterpriseInstaller::CatalogDataMigrationMsiPropertiesGenerator)},
    {"DATACENTER_ADDRESS", typeid(EnterpriseInstaller::DataCenterAddressMsiPropertiesGenerator)},
    {"DELETE_ALL_SETTINGS", typeid(EnterpriseInstaller::DeleteAllSettingsMsiPropertiesGenerator)},
    {"ESX", typeid(EnterpriseInstaller::EsxMsiPropertiesGenerator)},
    {"EXTERNAL_UI", typeid(EnterpriseInstaller::ExternalUIMsiPropertiesGenerator)},
    {"FEATURES", typeid(EnterpriseInstaller::FeaturesMsiPropertiesGenerator)},
    {"FILE_SYNC_SHARE", typeid(EnterpriseInstaller::FileSyncShareMsiPropertiesGenerator)},
    {"HTTP_PROXY", typeid(EnterpriseInstaller::HttpProxyMsiPropertiesGenerator)},
    {"LANGUAGE", typeid(EnterpriseInstaller::LanguageMsiPropertiesGenerator)},
    {"ORVAN", typeid(EnterpriseInstaller::OrvanMsiPropertiesGenerator)},
    {"PRODUCT_TYPE", typeid(EnterpriseInstaller::ProductTypeMsiPropertiesGenerator)},
    {"REGISTRATION", typeid(EnterpriseInstaller::RegistrationMsiPropertiesGenerator)},
    {"REMOTE_INSTALLATION", typeid(EnterpriseInstaller::RemoteInstallationMsiPropertiesGenerator)},
    {"SCAN_AGENT", typeid(EnterpriseInstaller::ScanAgentMsiPropertiesGenerator)},
    {"SCRIPT_REGISTRATION", typeid(EnterpriseInstaller::ScriptRegistrationMsiPropertiesGenerator)},
    {"SHA2_SUPPORT", typeid(EnterpriseInstaller::Sha2SupportMsiPropertiesGenerator)},
    {"SUPPRESS_REBOOT", typeid(EnterpriseInstaller::SuppressRebootMsiPropertiesGenerator)},
    {"TARGET_DIR", typeid(EnterpriseInstaller::TargetDirMsiPropertiesGenerator)},
    {"WEB_SERVER", typeid(EnterpriseInstaller::WebServerMsiPropertiesGenerator)},
    {"WIN_SERVICE", typeid(EnterpriseInstaller::WinServiceMsiPropertiesGenerator)},
};

// Used both as the unit's package and as the argument of Generate, so the feature A belongs to the
// package asked about.
constexpr wchar_t kFactoryPackage[] = L"p.msi";

std::shared_ptr<TestLogic> MakeLogic()
{
    auto specification = MakeSpecification({
        {{"id", L"a"}, {"selection.state", L"1"}, {"msi.feature", L"A"}, {"msi.package", kFactoryPackage}},
        {{"id", L"intermediateSettings"}, {"silentMode", L""}},
    });
    auto local = std::make_shared<ScriptedExpert>();
    // Unit a is already installed for the local expert and not installed for the transform expert.
    // The FEATURES generator answers REINSTALL for the first and ADDLOCAL for the second.
    local->states = {{L"a", msiprops_test::Kept()}};
    auto mst = std::make_shared<ScriptedExpert>();
    mst->states = {{L"a", msiprops_test::Fresh()}};
    auto logic = std::make_shared<TestLogic>();
    logic->SetServices(specification, local, mst);
    logic->SetPreset(VexaInstaller::CreatePreset());
    return logic;
}

TEST(CommonMsiPropertiesGeneratorsFactory, KnowsTheTwentyThreeNamesEachMakingItsOwnGenerator)
{
    CommonMsiPropertiesGeneratorsFactory factory(0, MakeLogic());
    std::vector<std::string> names;
    for (const Entry& entry : kTable)
        names.push_back(entry.name);
    // Compares whole vectors, so a missing name, an extra name and a wrong order all fail.
    EXPECT_EQ(factory.GetNames(), names);
    ASSERT_EQ(names.size(), 23u);

    for (const Entry& entry : kTable) {
        SCOPED_TRACE(entry.name);
        const auto first = factory.Create(entry.name);
        const auto second = factory.Create(entry.name);
        // Fatal, because the pointer is dereferenced below to learn the type of the object.
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // Through a reference to the base class, typeid gives the type of the object actually
        // made. A row wired to the wrong generator therefore fails even though its name is found.
        const auto& made = *first;
        EXPECT_EQ(std::type_index(typeid(made)), entry.type);
        // A new instance per call: nothing is cached.
        EXPECT_NE(first.get(), second.get());
    }
}

TEST(CommonMsiPropertiesGeneratorsFactory, NamesAreExactAndCaseSensitive)
{
    // Near misses: other letter case, a blank or a line break at the ends, the empty name, and
    // names that are not in the table. None is trimmed or folded to a known name, and each gives
    // null.
    CommonMsiPropertiesGeneratorsFactory factory(0, MakeLogic());
    for (const char* name : {"features", "Features", "FEATURES ", " FEATURES", "", "ORVAN\n", "SCAN_SERVICE",
                             "MANAGEMENT_SERVER"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(factory.Create(name), nullptr);
    }
}

TEST(CommonMsiPropertiesGeneratorsFactory, TheExternalUserInterfaceIsSilentForTransforms)
{
    auto logic = MakeLogic();
    // Both factories share one logic, so a difference between their results can come only from the
    // target.
    CommonMsiPropertiesGeneratorsFactory installation(EnterpriseInstaller::kMsiPropertiesForInstallation, logic);
    CommonMsiPropertiesGeneratorsFactory transform(EnterpriseInstaller::kMsiPropertiesForTransform, logic);
    EXPECT_EQ(installation.Create("EXTERNAL_UI")->Generate(kFactoryPackage),
              (MsiProperties{MsiProperty(L"ENABLE_COMMON_ERRORS", L"1", false)}));
    EXPECT_TRUE(transform.Create("EXTERNAL_UI")->Generate(kFactoryPackage).empty());
    // Only that generator looks at the target.
    EXPECT_EQ(transform.Create("SUPPRESS_REBOOT")->Generate(kFactoryPackage),
              (MsiProperties{MsiProperty(L"REBOOT", L"ReallySuppress", false)}));
}

TEST(CommonMsiPropertiesGeneratorsFactory, GeneratorsTakeTheServicesOfTheContextCurrentWhenMade)
{
    auto logic = MakeLogic();
    CommonMsiPropertiesGeneratorsFactory factory(0, logic);
    // Made outside any scope, these two take the local expert and the local mode service.
    const auto local = factory.Create("FEATURES");
    const auto localModes = factory.Create("TARGET_DIR");
    std::shared_ptr<EnterpriseInstaller::MsiPropertiesGenerator> mst;
    {
        // Inside this block the logic answers with the transform services. The scope ends before
        // Generate is called, so the results below also show that a generator keeps the services
        // it was made with.
        VexaInstaller::MstScope scope(logic);
        mst = factory.Create("FEATURES");
    }
    // Installed and kept on this machine: a repair; in the transform context
    // nothing is installed: an installation.
    EXPECT_EQ(local->Generate(kFactoryPackage), (MsiProperties{MsiProperty(L"REINSTALL", L"A", false)}));
    // The same name and the same specification as the local generator, and yet a different
    // property: only the expert differs.
    EXPECT_EQ(mst->Generate(kFactoryPackage), (MsiProperties{MsiProperty(L"ADDLOCAL", L"A", false)}));
    // The local mode service says "repair": no target folder (and no read of it).
    EXPECT_TRUE(localModes->Generate(kFactoryPackage).empty());
}

TEST(CommonMsiPropertiesGeneratorsFactory, IsTheMakerHandedToTheLogic)
{
    EnterpriseInstaller::RegisterCommonMsiPropertiesGeneratorsFactory();
    // The target 1 has to reach the factory through the maker. The empty EXTERNAL_UI result below
    // proves it, since an installation target would give ENABLE_COMMON_ERRORS.
    auto factory = EnterpriseInstaller::CreateMsiPropertiesGeneratorsFactory(1, MakeLogic());
    // Fatal, because the factory is used next. The cast shows that the registered maker built it.
    ASSERT_NE(dynamic_cast<CommonMsiPropertiesGeneratorsFactory*>(factory.get()), nullptr);
    EXPECT_TRUE(factory->Create("EXTERNAL_UI")->Generate(kFactoryPackage).empty());
    // Clears the maker so that tests which run later in this process do not inherit it.
    EnterpriseInstaller::SetMsiPropertiesGeneratorsFactoryMaker(nullptr);
}

}  // namespace
