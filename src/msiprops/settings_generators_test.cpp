/*
 * Checks the generators that copy product-wide settings, mostly through one table. A row carries a
 * factory instead of a generator, because the generator can be built only once the row's units
 * have become a specification. The test then runs that generator for two package names and expects
 * the same error code and property list from both. Two generators stand outside the table since
 * they do not read a specification: the one for restarts takes nothing, and the one for the
 * product type takes a preset, which a small stub supplies.
 */
#include <gtest/gtest.h>

#include <functional>

#include "foundation/installer_error_codes.h"
#include "generators.h"
#include "logic/preset.h"
#include "msiprops_test_util.h"

namespace {

using msiprops_test::P;
using EnterpriseInstaller::MsiProperties;
using EnterpriseInstaller::MsiProperty;
using EnterpriseInstaller::MsiPropertiesGeneratorPtr;
using EnterpriseInstaller::SpecificationPtr;
using msiprops_test::MakeSpecification;
using msiprops_test::Unit;
using msiprops_test::With;
namespace ErrorCode = EnterpriseInstaller::ErrorCode;

using MakeSettingsGenerator = std::function<MsiPropertiesGeneratorPtr(const SpecificationPtr&)>;

// Gives a factory for a generator whose constructor takes just the specification. The lambda's
// shared pointer to the concrete type is converted to the common pointer type by std::function, so
// generators of different types fit in one table.
template <class Generator>
MakeSettingsGenerator Over()
{
    return [](const SpecificationPtr& specification) { return std::make_shared<Generator>(specification); };
}

// Needed beside Over because this constructor takes a second argument. The flag is captured by
// value, as the factory is called long after this function has returned.
MakeSettingsGenerator ExternalUI(bool forTransform)
{
    return [forTransform](const SpecificationPtr& specification) {
        return std::make_shared<EnterpriseInstaller::ExternalUIMsiPropertiesGenerator>(specification, forTransform);
    };
}

// One row: how to build the generator, what the specification contains and what must come out.
struct SettingsCase {
    const char* name;
    MakeSettingsGenerator make;
    // The whole content of the specification. An empty list tests a generator whose record does
    // not exist.
    std::vector<Unit> units;
    MsiProperties expected;
    // Zero means success. A row that expects a code also expects no properties, even where some
    // had been collected before the failure.
    uint32_t error = 0;
};

// The language and password are present but empty, which writes nothing. The branding settings are
// left out on purpose of the "BrandingNone" row: that generator accepts their absence, while a
// missing language or password is an error.
const Unit kProduct = {{"id", L"product"},
                       {"selection.state", L"1"},
                       {"settings.targetDir", L""},
                       {"settings.language", L""},
                       {"settings.antiTamperPassword", L""}};
// An empty silentMode is not silent, so this unit as it stands lets the external UI generator
// write its property.
const Unit kIntermediate = {{"id", L"intermediateSettings"}, {"silentMode", L""}, {"skipSha2KbCheck", L""}};
// The password is a single letter outside ASCII. It shows that UTF-8 is encoded and not the wide
// characters: U+00E9 is C3 A9 in UTF-8, which gives "w6k=".
const Unit kMorvath = {{"id", L"morvath"},
                       {"settings.scanAgent", L"1"},
                       {"settings.scanAgent.login", L"scan"},
                       {"settings.scanAgent.password", L"\u00e9"}};
const Unit kCatalog = {{"id", L"catalogService"}, {"settings.migration", L"enabled"},
                       {"settings.migration.path", L"D:\\catalog"}};
// Selectable and selected. Rows take away one condition at a time: the state "0", no state at all,
// or no exe.files.
const Unit kRemote = {{"id", L"remoteInstallation"}, {"selection.state", L"1"}, {"exe.files", L"setup32.exe"}};

using AntiTamper = EnterpriseInstaller::AntiTamperPasswordMsiPropertiesGenerator;
using Branding = EnterpriseInstaller::BrandingMsiPropertiesGenerator;
using Catalog = EnterpriseInstaller::CatalogDataMigrationMsiPropertiesGenerator;
using Language = EnterpriseInstaller::LanguageMsiPropertiesGenerator;
using Remote = EnterpriseInstaller::RemoteInstallationMsiPropertiesGenerator;
using ScanAgent = EnterpriseInstaller::ScanAgentMsiPropertiesGenerator;
using Sha2 = EnterpriseInstaller::Sha2SupportMsiPropertiesGenerator;

// The rows tell apart three states of a setting: set, empty and missing, the last written with a
// leading minus in the name. What a missing one means depends on the generator: silentMode,
// skipSha2KbCheck, exe.files and the branding switches may be absent, while the language, the
// anti-tamper password and the scan agent's login may not. "BrandWithoutProductName" and
// "MigrationWithoutPath" fail because a second setting is required once the first one is in use.
const SettingsCase kSettingsCases[] = {
    // External user interface: speaks unless a transform or a silent run.
    {"ExternalUIByDefault", ExternalUI(false), {kIntermediate}, {P(L"ENABLE_COMMON_ERRORS", L"1")}},
    {"ExternalUIWithoutRecord", ExternalUI(false), {}, {P(L"ENABLE_COMMON_ERRORS", L"1")}},
    {"ExternalUIWithoutSilentMode", ExternalUI(false), {With(kIntermediate, {{"-silentMode", L""}})},
     {P(L"ENABLE_COMMON_ERRORS", L"1")}},
    {"ExternalUISilentZero", ExternalUI(false), {With(kIntermediate, {{"silentMode", L"0"}})},
     {P(L"ENABLE_COMMON_ERRORS", L"1")}},
    {"ExternalUISilent", ExternalUI(false), {With(kIntermediate, {{"silentMode", L"1"}})}, {}},
    {"ExternalUITransform", ExternalUI(true), {kIntermediate}, {}},
    // Language: the record must have the setting.
    {"Language", Over<Language>(), {With(kProduct, {{"settings.language", L"de"}})},
     {P(L"CURRENT_LANGUAGE", L"de")}},
    {"LanguageEmpty", Over<Language>(), {kProduct}, {}},
    {"LanguageNoRecord", Over<Language>(), {}, {}},
    {"LanguageMissing", Over<Language>(), {With(kProduct, {{"-settings.language", L""}})}, {},
     ErrorCode::PropertyNotFound},
    // Remote installation: only a selected record.
    {"Remote", Over<Remote>(), {kRemote}, {P(L"INSTALLER32", L"setup32.exe")}},
    {"RemoteNotSelected", Over<Remote>(), {With(kRemote, {{"selection.state", L"0"}})}, {}},
    {"RemoteNotSelectable", Over<Remote>(), {With(kRemote, {{"-selection.state", L""}})}, {}},
    {"RemoteWithoutFiles", Over<Remote>(), {With(kRemote, {{"-exe.files", L""}})}, {}},
    // SHA-2 support: the value as it is, even empty.
    {"Sha2Empty", Over<Sha2>(), {kIntermediate}, {P(L"SKIP_SHA2_KB_CHECK", L"")}},
    {"Sha2Set", Over<Sha2>(), {With(kIntermediate, {{"skipSha2KbCheck", L"1"}})}, {P(L"SKIP_SHA2_KB_CHECK", L"1")}},
    {"Sha2Absent", Over<Sha2>(), {With(kIntermediate, {{"-skipSha2KbCheck", L""}})}, {}},
    // Scan agent.
    {"ScanAgent", Over<ScanAgent>(), {kMorvath},
     {P(L"SCAN_AGENT", L"1"), P(L"SCAN_AGENT_LOGIN", L"scan"), P(L"SCAN_AGENT_PASSWORD_ENCODED", L"w6k=", true)}},
    {"ScanAgentWithoutPassword", Over<ScanAgent>(), {With(kMorvath, {{"settings.scanAgent.password", L""}})},
     {P(L"SCAN_AGENT", L"1")}},
    {"ScanAgentOff", Over<ScanAgent>(), {With(kMorvath, {{"settings.scanAgent", L"true"}})}, {}},
    {"ScanAgentMissingLogin", Over<ScanAgent>(), {With(kMorvath, {{"-settings.scanAgent.login", L""}})}, {},
     ErrorCode::PropertyNotFound},
    // Anti-tamper password: a secret.
    {"AntiTamper", Over<AntiTamper>(), {With(kProduct, {{"settings.antiTamperPassword", L"at\"pw"}})},
     {P(L"ANTI_TAMPER_PASSWORD", L"at\"pw", true)}},
    {"AntiTamperEmpty", Over<AntiTamper>(), {kProduct}, {}},
    {"AntiTamperMissing", Over<AntiTamper>(), {With(kProduct, {{"-settings.antiTamperPassword", L""}})}, {},
     ErrorCode::PropertyNotFound},
    // Branding.
    {"BrandingNone", Over<Branding>(), {kProduct}, {}},
    {"WhiteLabeling", Over<Branding>(), {With(kProduct, {{"settings.whiteLabeling", L"1"}})},
     {P(L"WHITE_LABELING", L"1")}},
    {"WhiteLabelingTrue", Over<Branding>(), {With(kProduct, {{"settings.whiteLabeling", L"true"}})},
     {P(L"WHITE_LABELING", L"0")}},
    {"Brand", Over<Branding>(),
     {With(kProduct, {{"settings.whiteLabeling", L"0"}, {"settings.brandId", L"42"}, {"settings.productName", L"X \"Pro\""}})},
     {P(L"WHITE_LABELING", L"0"), P(L"BRAND_ID", L"42"), P(L"PRODUCT_NAME", L"X \"Pro\"")}},
    {"BrandEmpty", Over<Branding>(), {With(kProduct, {{"settings.brandId", L""}})}, {}},
    {"BrandWithoutProductName", Over<Branding>(), {With(kProduct, {{"settings.brandId", L"42"}})}, {},
     ErrorCode::PropertyNotFound},
    // Catalog data migration.
    {"Migration", Over<Catalog>(), {kCatalog}, {P(L"CATALOG_DATA_MIGRATION_PATH", L"D:\\catalog")}},
    {"MigrationDisabled", Over<Catalog>(), {With(kCatalog, {{"settings.migration", L"disabled"}})},
     {P(L"SKIP_CATALOG_DATA_MIGRATION", L"1")}},
    {"MigrationEmpty", Over<Catalog>(), {With(kCatalog, {{"settings.migration", L""}})},
     {P(L"SKIP_CATALOG_DATA_MIGRATION", L"1")}},
    {"MigrationOtherCase", Over<Catalog>(), {With(kCatalog, {{"settings.migration", L"Enabled"}})},
     {P(L"SKIP_CATALOG_DATA_MIGRATION", L"1")}},
    {"MigrationWithoutPath", Over<Catalog>(), {With(kCatalog, {{"-settings.migration.path", L""}})}, {},
     ErrorCode::PropertyNotFound},
    {"MigrationNoRecord", Over<Catalog>(), {kProduct}, {}},
};

// An empty fixture that binds the test body to rows of type SettingsCase.
class SettingsGenerators : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsGenerators, WriteTheirTables)
{
    // Each row gets a specification and a generator of its own, so no state passes from one row to
    // the next. Within a row, the same generator serves both packages, which also shows that a
    // second call repeats the result of the first, errors included.
    const SettingsCase& c = GetParam();
    auto specification = MakeSpecification(c.units);
    const MsiPropertiesGeneratorPtr generator = c.make(specification);
    // These generators answer the same for every package.
    for (const wchar_t* package : {L"a.msi", L"other.msi"}) {
        // Names the package in a failure message; without it, the two rounds of the loop could not
        // be told apart.
        SCOPED_TRACE(Core::ConvertToUtf8(package));
        const auto outcome = msiprops_test::Run(*generator, package);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.properties, c.expected);
    }
}

// The row names become test names, so they must be unique in the table and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, SettingsGenerators, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The generator is built without a specification, and even an empty package name gets the
// property.
TEST(SuppressReboot, OnePropertyForEveryPackage)
{
    EnterpriseInstaller::SuppressRebootMsiPropertiesGenerator generator;
    for (const wchar_t* package : {L"a.msi", L""})
        EXPECT_EQ(generator.Generate(package), (MsiProperties{P(L"REBOOT", L"ReallySuppress")}));
}

// A preset whose product type the test chooses. The other overrides return fixed or empty values
// and are there only so that the class can be instantiated.
class TypedPreset : public VexaInstaller::Preset {
public:
    // Explicit, so that a bare number does not silently turn into a preset.
    explicit TypedPreset(int32_t type) : type_(type) {}
    bool IsWebInstaller() const override { return true; }
    int32_t GetProductType() const override { return type_; }
    std::wstring GetDescription() const override { return {}; }
    std::wstring GetTitle() const override { return {}; }
    std::vector<std::wstring> GetComponents() const override { return {}; }
    std::wstring GetMainComponent() const override { return {}; }
    std::vector<VexaInstaller::DefaultComponent> GetDefaultComponents() const override { return {}; }
    std::wstring GetTitleSuffix() const override { return {}; }

private:
    int32_t type_;
};

// Type 3 is the one that writes the property. The preset is handed over at construction, so each
// type needs a new generator.
TEST(ProductType, OnlyTheHomeOfficeTypeIsPassed)
{
    EnterpriseInstaller::ProductTypeMsiPropertiesGenerator homeOffice(std::make_shared<TypedPreset>(3));
    EXPECT_EQ(homeOffice.Generate(L"a.msi"), (MsiProperties{P(L"PRODUCT_TYPE", L"home_office")}));
    // The neighbours 2 and 4 show that the test is for equality and not for a range; 0 covers a
    // preset without a particular type.
    for (int32_t type : {0, 2, 4}) {
        EnterpriseInstaller::ProductTypeMsiPropertiesGenerator other(std::make_shared<TypedPreset>(type));
        // The type is added to the message because the loop would otherwise not show which value
        // failed.
        EXPECT_TRUE(other.Generate(L"a.msi").empty()) << type;
    }
    // This build's preset.
    EnterpriseInstaller::ProductTypeMsiPropertiesGenerator build(VexaInstaller::CreatePreset());
    // Depends on the preset compiled into the build: it holds as long as CreatePreset returns a
    // product type other than 3, and must change together with that.
    EXPECT_TRUE(build.Generate(L"a.msi").empty());
}

}  // namespace
