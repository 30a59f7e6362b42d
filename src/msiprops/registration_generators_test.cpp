/*
 * Checks which MSI properties three generators derive from the "registration" record: the
 * registration settings, the post-install script and the data center address. Table rows hold a
 * record, an agent unit and a package name; a parameterised test builds a specification from the
 * two units, runs a generator over it and compares both the error code and the property list. The
 * plain tests at the end cover what the tables cannot: many packages on one generator, a record
 * changed between calls, and settings marked hidden. Expected lists are compared as a whole, so
 * the order of the properties and their hidden flags matter as much as names and values.
 */
#include <gtest/gtest.h>

#include "foundation/installer_error_codes.h"
#include "generators.h"
#include "msiprops_test_util.h"

namespace {

using msiprops_test::P;
using msiprops_test::kPackage;
using EnterpriseInstaller::MsiProperties;
using EnterpriseInstaller::MsiProperty;
using msiprops_test::MakeSpecification;
using msiprops_test::Unit;
using msiprops_test::With;
namespace ErrorCode = EnterpriseInstaller::ErrorCode;


// The default agent is selected and belongs to kPackage, so a row that leaves the agent and
// package alone tests the record only. It has to be defined above the tables, because objects at
// namespace scope are initialised in the order they appear in the file and the rows copy it.
const Unit kAgent = {{"id", L"agent"}, {"selection.state", L"1"}, {"registration", L""}, {"msi.package", kPackage}};

// Everything present and empty, as the shipped record has it.
const Unit kRecord = {
    {"id", L"registration"},       {"settings.mode", L""},        {"settings.address", L""},
    {"settings.dcAddress", L""},   {"settings.login", L""},       {"settings.password", L""},
    {"settings.accessToken", L""}, {"settings.regToken", L""},    {"settings.script", L""},
    {"settings.scriptParams", L""}, {"settings.scriptBinary", L"reg_script"},
};

// The fields are filled by position. The last three have defaults for the common row: no error, a
// selected agent and its own package. A row that changes the agent must therefore write out the 0
// for the error first, as "AgentDeselected" does.
struct Case {
    const char* name;
    // The complete registration record given to the generator, with the overrides of the row
    // already applied.
    Unit record;
    // An empty list means that nothing is written; it is also what a failing row expects.
    MsiProperties expected;
    // Zero stands for success. A failing row names the code that Run is expected to report.
    uint32_t error = 0;
    Unit agent = kAgent;
    std::wstring package = kPackage;
};

// Overrides to lay over kRecord, not a record of its own: it has no id. The colon in the password
// shows that it is encoded as it stands: the bytes of "pa:ss" are 70 61 3A 73 73, which give
// "cGE6c3M=" in Base64.
const Unit kCredentials = {{"settings.mode", L"by-credentials"},
                           {"settings.address", L"https://srv"},
                           {"settings.login", L"user"},
                           {"settings.password", L"pa:ss"}};

// A name with a leading minus removes that setting, which differs from setting it to empty: an
// empty login writes nothing, a removed one fails with PropertyNotFound. The address comes from
// settings.dcAddress for by-token and by-refresh-token, and from settings.address for
// by-credentials and no-auth. A registration token wins over both a login with password and a
// refresh token. Modes and transports match by exact case, while the package name does not:
// "AGENT.msi" still gets its properties. "FullOrder" fixes the sequence: address, sign-in data,
// then the optional settings.
const Case kRegistrationCases[] = {
    {"ModeOutsideTheFourWritesNothing", With(kRecord, {{"settings.mode", L"device-flow"}, {"settings.address", L"a"}}),
     {}},
    {"SkipMode", With(kRecord, {{"settings.mode", L"skip"}, {"settings.address", L"a"}}), {}},
    {"ScriptMode", With(kRecord, {{"settings.mode", L"script"}, {"settings.address", L"a"}}), {}},
    {"ModeInOtherCase", With(kRecord, {{"settings.mode", L"By-Token"}, {"settings.regToken", L"t"}}), {}},
    {"OtherModeReadsNothingElse", {{"id", L"registration"}, {"settings.mode", L"skip"}}, {}},
    {"ByTokenNeedsTheDataCenterAddress",
     With(kRecord, {{"settings.mode", L"by-token"}, {"settings.address", L"https://srv"}, {"settings.regToken", L"t"}}),
     {}},
    {"ByTokenRegistrationTokenIsHidden",
     With(kRecord, {{"settings.mode", L"by-token"}, {"settings.dcAddress", L"https://dc"}, {"settings.regToken", L"t0k"}}),
     {P(L"REGISTRATION_ADDRESS", L"https://dc"), P(L"REGISTRATION_TOKEN", L"t0k", true)}},
    {"ByCredentialsWithoutPasswordWritesNothing",
     With(kRecord, {{"settings.mode", L"by-credentials"}, {"settings.address", L"a"}, {"settings.login", L"u"}}), {}},
    {"ByCredentialsLoginAndEncodedPassword", With(kRecord, kCredentials),
     {P(L"REGISTRATION_ADDRESS", L"https://srv"), P(L"REGISTRATION_LOGIN", L"user"),
      P(L"REGISTRATION_PASSWORD_ENCODED", L"cGE6c3M=", true)}},
    {"RegistrationTokenWinsOverCredentials", With(With(kRecord, kCredentials), {{"settings.regToken", L"rt"}}),
     {P(L"REGISTRATION_ADDRESS", L"https://srv"), P(L"REGISTRATION_TOKEN", L"rt", true)}},
    {"AccessTokenAloneIsHidden",
     With(kRecord, {{"settings.mode", L"by-credentials"}, {"settings.address", L"a"}, {"settings.accessToken", L"at"}}),
     {P(L"REGISTRATION_ADDRESS", L"a"), P(L"REGISTRATION_TOKEN", L"at", true)}},
    {"ByRefreshTokenWithRegistrationToken",
     With(kRecord, {{"settings.mode", L"by-refresh-token"}, {"settings.dcAddress", L"dc"},
                    {"settings.refreshToken", L"r"}, {"settings.clientId", L"c"}, {"settings.regToken", L"rt"}}),
     {P(L"REGISTRATION_ADDRESS", L"dc"), P(L"REGISTRATION_TOKEN", L"rt", true)}},
    {"ByRefreshToken",
     With(kRecord, {{"settings.mode", L"by-refresh-token"}, {"settings.dcAddress", L"dc"},
                    {"settings.refreshToken", L"r"}, {"settings.clientId", L"c"}}),
     {P(L"REGISTRATION_ADDRESS", L"dc"), P(L"REGISTRATION_REFRESH_TOKEN", L"r", true),
      P(L"REGISTRATION_CLIENT_ID", L"c", true)}},
    {"ByRefreshTokenWithoutClientWritesNothing",
     With(kRecord, {{"settings.mode", L"by-refresh-token"}, {"settings.dcAddress", L"dc"},
                    {"settings.refreshToken", L"r"}}),
     {}},
    {"NoAuthAddressOnly", With(kRecord, {{"settings.mode", L"no-auth"}, {"settings.address", L"a"}}),
     {P(L"REGISTRATION_ADDRESS", L"a")}},
    {"NoAuthWithAnEmptyAddressWritesNothing", With(kRecord, {{"settings.mode", L"no-auth"}}), {}},
    {"BlankAddressCountsAsSet", With(kRecord, {{"settings.mode", L"no-auth"}, {"settings.address", L" "}}),
     {P(L"REGISTRATION_ADDRESS", L" ")}},
    {"FullOrder",
     With(With(kRecord, kCredentials), {{"settings.tenant", L"ten"}, {"settings.alternativeAddresses", L""},
                                        {"settings.transport", L"https-ca-system"},
                                        {"settings.deploymentTag", L"tag"}}),
     {P(L"REGISTRATION_ADDRESS", L"https://srv"), P(L"REGISTRATION_LOGIN", L"user"),
      P(L"REGISTRATION_PASSWORD_ENCODED", L"cGE6c3M=", true), P(L"REGISTRATION_TENANT", L"ten"),
      P(L"REGISTRATION_REQUIRED", L"1"), P(L"REGISTRATION_CA_SYSTEM", L"1"),
      P(L"REGISTRATION_DEPLOYMENT_TAG", L"tag")}},
    {"CaBundle", With(kRecord, {{"settings.mode", L"no-auth"}, {"settings.address", L"a"},
                                {"settings.transport", L"https-ca-bundle"}}),
     {P(L"REGISTRATION_ADDRESS", L"a"), P(L"REGISTRATION_CA_BUNDLE", L"1")}},
    {"PinnedKeyMayBeEmpty",
     With(kRecord, {{"settings.mode", L"no-auth"}, {"settings.address", L"a"},
                    {"settings.transport", L"https-pinned-public-key"}, {"settings.transport.pinnedPublicKey", L""}}),
     {P(L"REGISTRATION_ADDRESS", L"a"), P(L"REGISTRATION_PINNED_PUBLIC_KEY", L"")}},
    {"PinnedKeyMissingFails",
     With(kRecord, {{"settings.mode", L"no-auth"}, {"settings.address", L"a"},
                    {"settings.transport", L"https-pinned-public-key"}}),
     {}, ErrorCode::PropertyNotFound},
    {"TransportInOtherCaseAddsNothing",
     With(kRecord, {{"settings.mode", L"no-auth"}, {"settings.address", L"a"}, {"settings.transport", L"HTTPS-CA-SYSTEM"}}),
     {P(L"REGISTRATION_ADDRESS", L"a")}},
    {"MissingLoginFails", With(With(kRecord, kCredentials), {{"-settings.login", L""}}),
     {}, ErrorCode::PropertyNotFound},
    {"MissingModeFails", With(kRecord, {{"-settings.mode", L""}}), {}, ErrorCode::PropertyNotFound},
    {"AgentDeselected", With(kRecord, kCredentials), {}, 0, With(kAgent, {{"selection.state", L"0"}})},
    {"OtherPackage", With(kRecord, kCredentials), {}, 0, kAgent, L"other.msi"},
    {"PackageInOtherCase", With(kRecord, kCredentials), {}, 0, kAgent, L"AGENT.msi"},
};

// The fixture has no state of its own; it only ties the rows of type Case to the test body.
class Registration : public ::testing::TestWithParam<Case> {};

// Runs one row. The agent goes into the specification beside the record because the outcome
// depends on it too: with selection.state "0", or with a package other than the agent's, the same
// credentials write nothing.
TEST_P(Registration, WritesItsTable)
{
    const Case& c = GetParam();
    auto specification = MakeSpecification({c.agent, c.record});
    EnterpriseInstaller::RegistrationMsiPropertiesGenerator generator(specification);
    // Run hands back an error code together with the properties, so rows that succeed and rows
    // that fail go through the same two comparisons below.
    const auto outcome = msiprops_test::Run(generator, c.package);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.properties, c.expected);
}

// The row's name becomes the last part of the test name, as in
// "All/Registration.WritesItsTable/SkipMode". GoogleTest accepts only letters, digits and
// underscores there, and the names must be unique within the table.
INSTANTIATE_TEST_SUITE_P(All, Registration, ::testing::ValuesIn(kRegistrationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A complete script registration. The binary name "reg_script" comes from kRecord, and the quotes
// within the parameters check that they reach the expected property unharmed.
const Unit kScript = With(kRecord, {{"settings.mode", L"script"},
                                    {"settings.script", L"C:\\scripts\\reg.cmd"},
                                    {"settings.scriptParams", L"-a \"b c\""}});

// The file name is the last part of the path after trailing separators of either kind are dropped:
// "C:\scripts\tools\\/" loses its two backslashes and the slash and leaves "tools". An empty
// script writes nothing, while empty parameters and an empty binary name are still written. A
// missing binary setting silently yields nothing, but a missing mode is an error.
const Case kScriptCases[] = {
    {"ScriptMode", kScript,
     {P(L"POST_INSTALL_SCRIPT_BINARY", L"reg_script"), P(L"POST_INSTALL_SCRIPT_FILE_NAME", L"reg.cmd"),
      msiprops_test::ScriptParameters(L"-a \"b c\"")}},
    {"PathEndingInSeparatorNamesTheFolder", With(kScript, {{"settings.script", L"C:\\scripts\\tools\\\\/"}}),
     {P(L"POST_INSTALL_SCRIPT_BINARY", L"reg_script"), P(L"POST_INSTALL_SCRIPT_FILE_NAME", L"tools"),
      msiprops_test::ScriptParameters(L"-a \"b c\"")}},
    {"EmptyParametersAndBinaryStillWritten",
     With(kScript, {{"settings.scriptParams", L""}, {"settings.scriptBinary", L""}, {"settings.script", L"r.ps1"}}),
     {P(L"POST_INSTALL_SCRIPT_BINARY", L""), P(L"POST_INSTALL_SCRIPT_FILE_NAME", L"r.ps1"),
      msiprops_test::ScriptParameters(L"")}},
    {"OtherMode", With(kScript, {{"settings.mode", L"by-credentials"}}), {}},
    {"EmptyScript", With(kScript, {{"settings.script", L""}}), {}},
    {"MissingScriptSettingIsNoError", With(kScript, {{"-settings.scriptBinary", L""}}), {}},
    {"MissingModeFails", With(kScript, {{"-settings.mode", L""}}), {}, ErrorCode::PropertyNotFound},
    {"AgentDeselected", kScript, {}, 0, With(kAgent, {{"selection.state", L"0"}})},
};

// A separate fixture type, although the rows have the same type, so that the script table is
// instantiated and reported apart from the registration table.
class ScriptRegistration : public ::testing::TestWithParam<Case> {};

// The same steps as for the registration table, with the script generator. The two tables
// complement each other: script mode writes nothing in the first one, and by-credentials writes
// nothing here.
TEST_P(ScriptRegistration, WritesItsTable)
{
    const Case& c = GetParam();
    auto specification = MakeSpecification({c.agent, c.record});
    EnterpriseInstaller::ScriptRegistrationMsiPropertiesGenerator generator(specification);
    const auto outcome = msiprops_test::Run(generator, c.package);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.properties, c.expected);
}

// Names repeat between the two tables, such as "ScriptMode"; they do not clash because the suite
// name is part of the full test name.
INSTANTIATE_TEST_SUITE_P(All, ScriptRegistration, ::testing::ValuesIn(kScriptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike the two generators above, this one ignores the mode, the selection and the package. Only
// the address itself decides.
TEST(DataCenterAddress, WrittenForEveryPackageWhateverTheModeAndSelection)
{
    // Both conditions that silence the registration generator are set here, a deselected agent and
    // the mode "skip", and the address must still be written.
    auto specification = MakeSpecification(
        {With(kAgent, {{"selection.state", L"0"}}), With(kRecord, {{"settings.mode", L"skip"}, {"settings.dcAddress", L"dc"}})});
    EnterpriseInstaller::DataCenterAddressMsiPropertiesGenerator generator(specification);
    for (const wchar_t* package : {kPackage, L"other.msi", L""}) {
        SCOPED_TRACE(Core::ConvertToUtf8(package));
        EXPECT_EQ(generator.Generate(package), (MsiProperties{P(L"DATACENTER_ADDRESS", L"dc")}));
    }

    // The generator reads the record on each call and keeps no copy from its construction:
    // emptying the setting now changes what the same generator returns.
    specification->Find(L"registration")->SetProperty("settings.dcAddress", L"");
    EXPECT_TRUE(generator.Generate(kPackage).empty());

    // A specification without the record is no error and gives an empty list. A record that lacks
    // the setting, as in the block below, fails with PropertyNotFound.
    auto noRecord = MakeSpecification({kAgent});
    EnterpriseInstaller::DataCenterAddressMsiPropertiesGenerator none(noRecord);
    EXPECT_TRUE(none.Generate(kPackage).empty());

    auto noField = MakeSpecification({With(kRecord, {{"-settings.dcAddress", L""}})});
    EnterpriseInstaller::DataCenterAddressMsiPropertiesGenerator failing(noField);
    EXPECT_EQ(msiprops_test::Run(failing, kPackage).error, ErrorCode::PropertyNotFound);
}

// The plain test shares its suite name with the table, but runs as
// "Registration.EveryValueFromASecretSettingOfTheDatabaseIsHidden", without the "All/" prefix. A
// filter for one does not select the other.
TEST(Registration, EveryValueFromASecretSettingOfTheDatabaseIsHidden)
{
    // The login and tenant are no secrets by default; a database that marks
    // them hidden keeps them out of the log too.
    auto specification = MakeSpecification(
        {kAgent, With(With(kRecord, kCredentials), {{"settings.tenant", L"ten"}})});
    // The marks are set on the specification before the generator runs. In the expected list the
    // login and tenant now carry the hidden flag, which they lack in "FullOrder", while the
    // unmarked address stays visible.
    msiprops_test::MarkHidden(*specification, L"registration", "settings.login");
    msiprops_test::MarkHidden(*specification, L"registration", "settings.tenant");
    EnterpriseInstaller::RegistrationMsiPropertiesGenerator generator(specification);
    EXPECT_EQ(generator.Generate(kPackage),
              (MsiProperties{P(L"REGISTRATION_ADDRESS", L"https://srv"), P(L"REGISTRATION_LOGIN", L"user", true),
                             P(L"REGISTRATION_PASSWORD_ENCODED", L"cGE6c3M=", true),
                             P(L"REGISTRATION_TENANT", L"ten", true)}));
}

}  // namespace
