/*
 * Runs the component and installation-mode generators against a table of cases. A row holds the
 * units of a specification, the scripted answers of the expert or of the mode service, and the
 * properties or error code expected back. One parameterized test builds the specification and both
 * scripted services from the row, makes the generator through the row's factory and compares the
 * outcome. A separate test at the end looks at which questions the features generator puts to the
 * expert, and in what order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "foundation/installer_error_codes.h"
#include "generators.h"
#include "msiprops_test_util.h"
#include "scripted_expert.h"

namespace {

using msiprops_test::P;
using EnterpriseInstaller::MsiProperties;
using EnterpriseInstaller::MsiProperty;
using EnterpriseInstaller::MsiPropertiesGeneratorPtr;
using EnterpriseInstaller::SpecificationPtr;
using msiprops_test::MakeSpecification;
using msiprops_test::ScriptedExpert;
using msiprops_test::ScriptedModes;
using msiprops_test::States;
using msiprops_test::Unit;
using msiprops_test::With;
using namespace msiprops_test;  // the state shorthands
namespace ErrorCode = EnterpriseInstaller::ErrorCode;

// Serves both as the package of the sample units and as the package a row asks about by default.
// Rows that need a mismatch, such as "P.msi" or "q.msi", override it in their last field.
constexpr wchar_t kLocalPackage[] = L"p.msi";

using Make = std::function<MsiPropertiesGeneratorPtr(const SpecificationPtr&, const std::shared_ptr<ScriptedExpert>&,
                                                     const std::shared_ptr<ScriptedModes>&)>;

// Gives generators that take an expert the common factory signature, so that one test body can
// build them all. The mode service is accepted and dropped.
template <class Generator>
Make WithExpert()
{
    return [](const SpecificationPtr& s, const std::shared_ptr<ScriptedExpert>& e, const std::shared_ptr<ScriptedModes>&) {
        return std::make_shared<Generator>(s, e);
    };
}

// The counterpart for generators that ask for the installation mode; here the expert is dropped,
// so rows using it leave their states empty.
template <class Generator>
Make WithModes()
{
    return [](const SpecificationPtr& s, const std::shared_ptr<ScriptedExpert>&, const std::shared_ptr<ScriptedModes>& m) {
        return std::make_shared<Generator>(s, m);
    };
}

// One row of the table. The fields with defaults come last, so that most rows can stop after the
// expected properties.
struct ComponentCase {
    // Becomes part of the test's name, so it must be unique in the table and use only characters
    // that GoogleTest accepts there, such as letters and digits.
    const char* name;
    Make make;
    std::vector<Unit> units;
    // What the scripted expert answers, keyed by unit id rather than by feature name.
    std::map<std::wstring, States> states;
    // The order counts as well as the content. It stays empty in rows that expect an error,
    // because a generator that throws returns nothing.
    MsiProperties expected;
    // Zero means that the generator must succeed.
    uint32_t error = 0;
    // Mode codes keyed by package name, given as plain numbers. The generators compare them with
    // InstallationMode values.
    std::map<std::wstring, int32_t> modes = {};
    std::wstring package = kLocalPackage;
};

// A unit with just enough properties for the features generator. It is marked as selected, though
// that generator looks up units without regard to selection.
Unit Feature(const wchar_t* id, const wchar_t* feature, const wchar_t* package = kLocalPackage)
{
    return {{"id", id}, {"selection.state", L"1"}, {"msi.feature", feature}, {"msi.package", package}};
}

using Features = EnterpriseInstaller::FeaturesMsiPropertiesGenerator;
using WinService = EnterpriseInstaller::WinServiceMsiPropertiesGenerator;
using Esx = EnterpriseInstaller::EsxMsiPropertiesGenerator;
using ScanService = EnterpriseInstaller::ScanServiceMsiPropertiesGenerator;
using WebServer = EnterpriseInstaller::WebServerMsiPropertiesGenerator;
using Orvan = EnterpriseInstaller::OrvanMsiPropertiesGenerator;
using FileSync = EnterpriseInstaller::FileSyncShareMsiPropertiesGenerator;
using DeleteAll = EnterpriseInstaller::DeleteAllSettingsMsiPropertiesGenerator;
using TargetDir = EnterpriseInstaller::TargetDirMsiPropertiesGenerator;

// The third unit has no "msi.feature" and the fourth belongs to q.msi, so neither S nor Q may ever
// show up in an expected list. The rows give no states for them either.
const std::vector<Unit> kAB = {Feature(L"a", L"A"), Feature(L"b", L"B"),
                               // Not a feature, and a feature of another package.
                               {{"id", L"settings"}, {"msi.package", kLocalPackage}}, Feature(L"q", L"Q", L"q.msi")};

// The complete form with a named account; rows change single properties through With. The password
// contains quotes, so a generator that doubled or stripped them would fail. The four
// "msi.property" entries hold the names under which the generator must write its values.
const Unit kService = {{"id", L"agentCore"},
                       {"msi.feature", L"Core"},
                       {"msi.package", kLocalPackage},
                       {"settings.serviceUser.account", L"custom"},
                       {"settings.serviceUser.login", L"DOM\\svc"},
                       {"settings.serviceUser.password", L"p\"w\"d"},
                       {"msi.property.useSystemAccount", L"MMS_USE_SYSTEM_ACCOUNT"},
                       {"msi.property.createNewAccount", L"MMS_CREATE_NEW_ACCOUNT"},
                       {"msi.property.serviceUserName", L"MMS_SERVICE_USERNAME"},
                       {"msi.property.servicePassword", L"MMS_SERVICE_PASSWORD"}};

// All three server settings are filled, which is what SET_ESX_SERVER=1 requires. Rows empty or
// drop one of them to reach the other outcomes.
const Unit kEsx = {{"id", L"agentForEsx"},          {"msi.feature", L"Esx"},
                   {"msi.package", kLocalPackage},       {"settings.esxServer.host", L"vc.local"},
                   {"settings.esxServer.user", L"root"}, {"settings.esxServer.password", L"a\"b"}};

// The credentials hold two colons on purpose: only a split at the first one gives the user "user"
// and the password "pa:ss".
const Unit kScanService = {{"id", L"scanService"},        {"msi.feature", L"Scan"},
                           {"msi.package", kLocalPackage},     {"settings.db", L"postgresql"},
                           {"settings.db.instance", L"pg:5432"}, {"settings.db.auth", L"user:pa:ss"}};

const Unit kWeb = {{"id", L"web"}, {"msi.feature", L"Web"}, {"msi.package", kLocalPackage},
                   {"settings.webServer.port", L"9877"}};

// The password part of "sa:x:y" is "x:y", which the expected row shows in Base64 as "eDp5".
const Unit kOrvan = {{"id", L"managementServer"},     {"msi.feature", L"Ms"},
                     {"msi.package", kLocalPackage},       {"settings.db", L"mssql"},
                     {"settings.db.driver", L"ODBC 17"}, {"settings.db.instance", L"SQL\\I"},
                     {"settings.db.auth", L"sa:x:y"},  {"settings.zmqPort", L"7780"}};

// It names a package, but the file sync generator must not look at it; the FileSyncAnyPackage row
// asks about other.msi and expects the same property.
const Unit kSas = {{"id", L"agentForSas"}, {"msi.feature", L"Sas"}, {"msi.package", kLocalPackage},
                   {"settings.onboardingAutoStart", L"1"}};

// Has no "msi.package", since the generators that read it find it by id alone. The quotes in the
// folder must come through unchanged.
const Unit kProductUnit = {{"id", L"product"}, {"settings.targetDir", L"C:\\Program Files\\X \"Y\""},
                       {"settings.deleteAllSettings", L"1"}};

// The table copies the sample units above while it is being initialized, so it must stay below
// them in this file. A property name with a leading minus in With takes that property out of the
// unit; an empty value keeps it. The difference matters: a missing required setting expects
// PropertyNotFound, while an empty one is either passed on or leaves a property out. In the mode
// rows, code 5 is the one that triggers DELETE_ALL_SETTINGS and code 1 the one that triggers
// TARGETDIR.
const ComponentCase kComponentCases[] = {
    // Features.
    {"FeaturesFirstInstall", WithExpert<Features>(), kAB, {{L"a", Fresh()}, {L"b", Fresh()}},
     {P(L"ADDLOCAL", L"A,B")}},
    {"FeaturesUpgradeAndRemoval", WithExpert<Features>(), kAB, {{L"a", Upgraded()}, {L"b", Removed()}},
     {P(L"ADDLOCAL", L"A"), P(L"REMOVE", L"B")}},
    {"FeaturesFullRemoval", WithExpert<Features>(), kAB, {{L"a", Removed()}, {L"b", Removed()}},
     {P(L"REMOVE", L"ALL")}},
    {"FeaturesPartialRemoval", WithExpert<Features>(), kAB, {{L"a", Removed()}, {L"b", Kept()}},
     {P(L"REMOVE", L"A")}},
    {"FeaturesRepair", WithExpert<Features>(), kAB, {{L"a", Kept()}, {L"b", Kept()}}, {P(L"REINSTALL", L"A,B")}},
    {"FeaturesAddWithKept", WithExpert<Features>(), kAB, {{L"a", Kept()}, {L"b", Fresh()}}, {P(L"ADDLOCAL", L"B")}},
    // A transform's expert finds nothing installed.
    {"FeaturesTransform", WithExpert<Features>(), kAB, {{L"a", Fresh()}, {L"b", Absent()}}, {P(L"ADDLOCAL", L"A")}},
    {"FeaturesNothing", WithExpert<Features>(), kAB, {{L"a", Absent()}, {L"b", Absent()}}, {}},
    {"FeaturesSameNameTwice", WithExpert<Features>(), {Feature(L"a", L"A"), Feature(L"a2", L"A")},
     {{L"a", Fresh()}, {L"a2", Fresh()}}, {P(L"ADDLOCAL", L"A,A")}},
    {"FeaturesPackageInOtherCase", WithExpert<Features>(), kAB, {{L"a", Fresh()}}, {}, 0, {}, L"P.msi"},
    // Service account.
    {"ServiceSystem", WithExpert<WinService>(), {With(kService, {{"settings.serviceUser.account", L"system"}})},
     {{L"agentCore", Fresh()}}, {P(L"MMS_USE_SYSTEM_ACCOUNT", L"1")}},
    {"ServiceNew", WithExpert<WinService>(), {With(kService, {{"settings.serviceUser.account", L"new"}})},
     {{L"agentCore", Kept()}}, {P(L"MMS_CREATE_NEW_ACCOUNT", L"1")}},
    // The real password: quotes are doubled once, in the command-line form.
    {"ServiceNamedAccount", WithExpert<WinService>(), {kService}, {{L"agentCore", Upgraded()}},
     {P(L"MMS_SERVICE_USERNAME", L"DOM\\svc"), P(L"MMS_SERVICE_PASSWORD", L"p\"w\"d", true)}},
    {"ServiceSystemInOtherCase", WithExpert<WinService>(), {With(kService, {{"settings.serviceUser.account", L"System"}})},
     {{L"agentCore", Fresh()}},
     {P(L"MMS_SERVICE_USERNAME", L"DOM\\svc"), P(L"MMS_SERVICE_PASSWORD", L"p\"w\"d", true)}},
    {"ServiceEmptyCredentials", WithExpert<WinService>(),
     {With(kService, {{"settings.serviceUser.login", L""}, {"settings.serviceUser.password", L""}})},
     {{L"agentCore", Fresh()}}, {P(L"MMS_SERVICE_USERNAME", L""), P(L"MMS_SERVICE_PASSWORD", L"", true)}},
    {"ServiceRemoved", WithExpert<WinService>(), {kService}, {{L"agentCore", Removed()}}, {}},
    {"ServiceMissingPropertyName", WithExpert<WinService>(),
     {With(kService, {{"settings.serviceUser.account", L"new"}, {"-msi.property.createNewAccount", L""}})},
     {{L"agentCore", Fresh()}}, {}, ErrorCode::PropertyNotFound},
    {"ServiceSeveralUnitsInOrder", WithExpert<WinService>(),
     {kService,
      With(kService, {{"id", L"second"}, {"settings.serviceUser.account", L"system"},
                      {"msi.property.useSystemAccount", L"SECOND_SYSTEM"}})},
     {{L"agentCore", Fresh()}, {L"second", Kept()}},
     {P(L"MMS_SERVICE_USERNAME", L"DOM\\svc"), P(L"MMS_SERVICE_PASSWORD", L"p\"w\"d", true),
      P(L"SECOND_SYSTEM", L"1")}},
    {"ServiceOtherPackage", WithExpert<WinService>(), {kService}, {{L"agentCore", Fresh()}}, {}, 0, {}, L"q.msi"},
    // ESX.
    {"EsxFresh", WithExpert<Esx>(), {kEsx}, {{L"agentForEsx", Fresh()}},
     {P(L"SET_ESX_SERVER", L"1"), P(L"ESX_HOST", L"vc.local"), P(L"ESX_USER", L"root"),
      P(L"ESX_PASSWORD", L"a\"b", true)}},
    {"EsxEmptyPassword", WithExpert<Esx>(), {With(kEsx, {{"settings.esxServer.password", L""}})},
     {{L"agentForEsx", Fresh()}}, {P(L"SET_ESX_SERVER", L"0")}},
    {"EsxUpgraded", WithExpert<Esx>(), {kEsx}, {{L"agentForEsx", Upgraded()}}, {}},
    {"EsxKept", WithExpert<Esx>(), {kEsx}, {{L"agentForEsx", Kept()}}, {}},
    {"EsxMissingUser", WithExpert<Esx>(), {With(kEsx, {{"-settings.esxServer.user", L""}})},
     {{L"agentForEsx", Fresh()}}, {}, ErrorCode::PropertyNotFound},
    // Scan service.
    {"ScanService", WithExpert<ScanService>(), {kScanService}, {{L"scanService", Fresh()}},
     {P(L"POSTGRESQL_INSTANCE", L"pg:5432"), P(L"POSTGRESQL_USERNAME", L"user"),
      P(L"POSTGRESQL_PASSWORD_ENCODED", L"cGE6c3M=", true)}},
    {"ScanServiceNoColon", WithExpert<ScanService>(), {With(kScanService, {{"settings.db.auth", L"user"}})},
     {{L"scanService", Fresh()}}, {P(L"POSTGRESQL_INSTANCE", L"pg:5432")}},
    {"ScanServiceColonFirst", WithExpert<ScanService>(), {With(kScanService, {{"settings.db.auth", L":pw"}})},
     {{L"scanService", Fresh()}},
     {P(L"POSTGRESQL_INSTANCE", L"pg:5432"), P(L"POSTGRESQL_USERNAME", L""),
      P(L"POSTGRESQL_PASSWORD_ENCODED", L"cHc=", true)}},
    {"ScanServiceOtherDatabase", WithExpert<ScanService>(), {With(kScanService, {{"settings.db", L"PostgreSQL"}})},
     {{L"scanService", Fresh()}}, {}},
    {"ScanServiceUpgraded", WithExpert<ScanService>(), {kScanService}, {{L"scanService", Upgraded()}}, {}},
    // Web server.
    {"WebFresh", WithExpert<WebServer>(), {kWeb}, {{L"web", Fresh()}}, {P(L"WEB_SERVER_PORT", L"9877")}},
    {"WebUpgradedEmpty", WithExpert<WebServer>(), {With(kWeb, {{"settings.webServer.port", L""}})},
     {{L"web", Upgraded()}}, {P(L"WEB_SERVER_PORT", L"")}},
    {"WebKept", WithExpert<WebServer>(), {kWeb}, {{L"web", Kept()}}, {}},
    // Management-server database.
    {"Orvan", WithExpert<Orvan>(), {kOrvan}, {{L"managementServer", Kept()}},
     {P(L"SQL_DRIVER", L"ODBC 17"), P(L"SQL_INSTANCE", L"SQL\\I"), P(L"SQL_USER_NAME", L"sa"),
      P(L"SQL_PASSWORD_ENCODED", L"eDp5", true), P(L"ORVAN_ZMQ_PORT", L"7780")}},
    {"OrvanServiceAccount", WithExpert<Orvan>(), {With(kOrvan, {{"settings.db.auth", L"service-account"}})},
     {{L"managementServer", Fresh()}},
     {P(L"SQL_DRIVER", L"ODBC 17"), P(L"SQL_INSTANCE", L"SQL\\I"), P(L"ORVAN_ZMQ_PORT", L"7780")}},
    {"OrvanNoColon", WithExpert<Orvan>(), {With(kOrvan, {{"settings.db.auth", L"sa"}})},
     {{L"managementServer", Fresh()}},
     {P(L"SQL_DRIVER", L"ODBC 17"), P(L"SQL_INSTANCE", L"SQL\\I"), P(L"ORVAN_ZMQ_PORT", L"7780")}},
    {"OrvanOtherCase", WithExpert<Orvan>(), {With(kOrvan, {{"settings.db", L"MSSQL"}})},
     {{L"managementServer", Fresh()}}, {}},
    {"OrvanRemoved", WithExpert<Orvan>(), {kOrvan}, {{L"managementServer", Removed()}}, {}},
    {"OrvanMissingPort", WithExpert<Orvan>(), {With(kOrvan, {{"-settings.zmqPort", L""}})},
     {{L"managementServer", Fresh()}}, {}, ErrorCode::PropertyNotFound},
    // File sync onboarding.
    {"FileSyncFresh", WithExpert<FileSync>(), {kSas}, {{L"agentForSas", Fresh()}},
     {P(L"FSS_ONBOARDING_AUTO_START", L"1")}},
    {"FileSyncUpgraded", WithExpert<FileSync>(), {kSas}, {{L"agentForSas", Upgraded()}},
     {P(L"FSS_ONBOARDING_AUTO_START", L"1")}},
    {"FileSyncKept", WithExpert<FileSync>(), {kSas}, {{L"agentForSas", Kept()}}, {}},
    {"FileSyncRemoved", WithExpert<FileSync>(), {kSas}, {{L"agentForSas", Removed()}}, {}},
    {"FileSyncEmpty", WithExpert<FileSync>(), {With(kSas, {{"settings.onboardingAutoStart", L""}})},
     {{L"agentForSas", Fresh()}}, {}},
    {"FileSyncAnyPackage", WithExpert<FileSync>(), {kSas}, {{L"agentForSas", Fresh()}},
     {P(L"FSS_ONBOARDING_AUTO_START", L"1")}, 0, {}, L"other.msi"},
    // Delete all settings: only a package removed entirely.
    {"DeleteAllUninstall", WithModes<DeleteAll>(), {kProductUnit}, {}, {P(L"DELETE_ALL_SETTINGS", L"1")}, 0,
     {{kLocalPackage, 5}}},
    {"DeleteAllPartial", WithModes<DeleteAll>(), {kProductUnit}, {}, {}, 0, {{kLocalPackage, 3}}},
    {"DeleteAllNotExactlyOne", WithModes<DeleteAll>(), {With(kProductUnit, {{"settings.deleteAllSettings", L"true"}})},
     {}, {}, 0, {{kLocalPackage, 5}}},
    {"DeleteAllAbsent", WithModes<DeleteAll>(), {With(kProductUnit, {{"-settings.deleteAllSettings", L""}})}, {}, {}, 0,
     {{kLocalPackage, 5}}},
    // Target folder: only a new installation of the package.
    {"TargetDirInstall", WithModes<TargetDir>(), {kProductUnit}, {},
     {P(L"TARGETDIR", L"C:\\Program Files\\X \"Y\"")}, 0, {{kLocalPackage, 1}}},
    {"TargetDirModify", WithModes<TargetDir>(), {kProductUnit}, {}, {}, 0, {{kLocalPackage, 3}}},
    {"TargetDirRepair", WithModes<TargetDir>(), {kProductUnit}, {}, {}, 0, {{kLocalPackage, 2}}},
    {"TargetDirUpdate", WithModes<TargetDir>(), {kProductUnit}, {}, {}, 0, {{kLocalPackage, 4}}},
    {"TargetDirEmpty", WithModes<TargetDir>(), {With(kProductUnit, {{"settings.targetDir", L""}})}, {}, {}, 0,
     {{kLocalPackage, 1}}},
    {"TargetDirMissing", WithModes<TargetDir>(), {With(kProductUnit, {{"-settings.targetDir", L""}})}, {}, {},
     ErrorCode::PropertyNotFound, {{kLocalPackage, 1}}},
};

// Carries only the row type. Each test builds its own specification and services, so rows can't
// influence one another.
class ComponentGenerators : public ::testing::TestWithParam<ComponentCase> {};

// Checks one row: the error code first, then the full list of properties, and then a second call
// on the same generator.
TEST_P(ComponentGenerators, WriteTheirTables)
{
    const ComponentCase& c = GetParam();
    auto specification = MakeSpecification(c.units);
    auto expert = std::make_shared<ScriptedExpert>();
    // Filled before the generator is made, though the generator shares the same object and would
    // see later changes too.
    expert->states = c.states;
    auto modes = std::make_shared<ScriptedModes>();
    modes->modes = c.modes;
    // Both services are always passed; the factory picks the one that its generator takes.
    const MsiPropertiesGeneratorPtr generator = c.make(specification, expert, modes);
    // Run reports a failure as an error code beside the properties, so rows that fail and rows
    // that succeed are checked by the same lines.
    const auto outcome = msiprops_test::Run(*generator, c.package);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.properties, c.expected);
    // Nothing is kept between calls.
    EXPECT_EQ(msiprops_test::Run(*generator, c.package).properties, outcome.properties);
}

// Uses the row's own name instead of a running index, so a failure names its case and adding a row
// in the middle renames no other test.
INSTANTIATE_TEST_SUITE_P(All, ComponentGenerators, ::testing::ValuesIn(kComponentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table sees only results and can't tell whether a needless question was asked. This test
// reads the expert's log instead.
TEST(Features, TheInstalledStateIsAskedOnlyWhenNothingHappensToTheFeature)
{
    auto specification = MakeSpecification(kAB);
    auto expert = std::make_shared<ScriptedExpert>();
    // The new feature is settled by its upgrade state alone. The kept one falls through to the
    // default branch and needs the second question.
    expert->states = {{L"a", Fresh()}, {L"b", Kept()}};
    Features generator(specification, expert);
    // The returned properties are ignored on purpose; the call is made for the log it leaves in
    // the expert.
    generator.Generate(kLocalPackage);
    // The log must match exactly, so asking for "installed:a" or asking about the units "settings"
    // and "q" would fail here.
    EXPECT_EQ(expert->asked, (std::vector<std::string>{"upgrade:a", "upgrade:b", "installed:b"}));
}

}  // namespace
