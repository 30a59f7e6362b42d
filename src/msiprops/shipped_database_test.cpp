// The generators over the build's own installer database.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "domain/selection.h"
#include "foundation/strings.h"
#include "foundation/token_replace.h"
#include "logic/msi_properties_generators_factory.h"
#include "logic/preset.h"
#include "msiprops/common_msi_properties_generators_factory.h"
#include "msiprops_test_util.h"
#include "scripted_expert.h"
#include "test_logic.h"

namespace {

using EnterpriseInstaller::CommonMsiPropertiesGeneratorsFactory;
using EnterpriseInstaller::MsiProperties;
using EnterpriseInstaller::SpecificationPtr;
using msiprops_test::ScriptedExpert;
using msiprops_test::TestLogic;

// Both tables are built from the same resource, so each test below walks this list or, for
// ShippedGeneration, takes its parameter from it. An expectation that holds for one architecture
// alone does not fit here.
const char* const kArchitectures[] = {"x86", "x64"};

// Hands the same expert to the local and the transform context, so a state scripted by a test
// answers alike in both. The specification is shared with the caller, not rebuilt: a setting
// changed in it afterwards is seen through the logic as well.
std::shared_ptr<TestLogic> LogicOver(const SpecificationPtr& specification, std::shared_ptr<ScriptedExpert> expert)
{
    auto logic = std::make_shared<TestLogic>();
    logic->SetServices(specification, expert, expert);
    logic->SetPreset(VexaInstaller::CreatePreset());
    return logic;
}

// The list is one escaped string in the property "generators" of a unit of its own. Splitting it
// keeps the order in which the names are written, which the first test depends on.
std::vector<std::wstring> ListedGenerators(const SpecificationPtr& specification)
{
    return Core::SplitEscapedList(specification->Get(L"msiPropertiesGenerators")->GetProperty("generators"));
}

// Collects into a set, so several units that name the same package count once. ShippedGeneration
// relies on that when it expects exactly one package.
std::set<std::wstring> Packages(const SpecificationPtr& specification)
{
    std::set<std::wstring> packages;
    for (const auto& unit : specification->Filter(nullptr)) {
        if (unit->HasProperty("msi.package"))
            packages.insert(unit->GetProperty("msi.package"));
    }
    return packages;
}

// Checks two things: the list equals the expected one, order and repeats included, and each name
// on it is one that the factory offers. The second check catches a name that was changed in the
// database and in the expectation but has no generator.
TEST(ShippedDatabase, ListsOnlyKnownGeneratorsInTheBuildsOrder)
{
    // The logic gets no specification and no expert here, because the factory is only asked for
    // its names and no generator is run.
    CommonMsiPropertiesGeneratorsFactory factory(0, std::make_shared<TestLogic>());
    const std::vector<std::string> known = factory.GetNames();
    // Comparing vectors makes the order part of the contract. A generator that is added, dropped
    // or moved in the database needs the same change here and in the log lines that
    // ShippedGeneration expects.
    const std::vector<std::wstring> expected = {
        L"ANTI_TAMPER_PASSWORD", L"BRANDING",     L"DATACENTER_ADDRESS", L"DELETE_ALL_SETTINGS",
        L"ESX",                  L"EXTERNAL_UI",  L"FEATURES",           L"FILE_SYNC_SHARE",
        L"HTTP_PROXY",           L"LANGUAGE",     L"PRODUCT_TYPE",       L"REGISTRATION",
        L"SCAN_AGENT",           L"SCRIPT_REGISTRATION", L"SHA2_SUPPORT", L"SUPPRESS_REBOOT",
        L"TARGET_DIR",           L"WIN_SERVICE"};
    for (const char* architecture : kArchitectures) {
        SCOPED_TRACE(architecture);
        const auto names = ListedGenerators(msiprops_test::BuildDatabase(architecture));
        EXPECT_EQ(names, expected);
        // The factory's names are narrow and the database's are wide, so each one is converted
        // before the search.
        for (const std::wstring& name : names)
            EXPECT_NE(std::find(known.begin(), known.end(), Core::ConvertToUtf8(name)), known.end())
                << Core::ConvertToUtf8(name);
    }
}

// Every setting the database marks hidden, filled with a text of its own
// that holds a quote, '=' and non-ASCII text.
struct Secret {
    // The id and the setting only name the culprit in a failure message; the search in the
    // generated properties goes by the value.
    std::wstring id;
    std::string setting;
    std::wstring value;
};

// Writes into the specification it is given and returns what it wrote, in the order of the walk.
// The texts depend on nothing but that order, so two databases built alike get the same texts,
// which the hidden-settings test uses to name the secrets it missed.
std::vector<Secret> FillSecrets(const SpecificationPtr& specification)
{
    std::vector<Secret> secrets;
    for (const auto& unit : specification->Filter(nullptr)) {
        for (const std::string& name : unit->GetPropertyNames()) {
            const auto attributes = unit->GetPropertyAttributes(name);
            if (std::find(attributes.begin(), attributes.end(), EnterpriseInstaller::kHiddenAttribute) ==
                attributes.end())
                continue;
            // The count of secrets so far makes each text unique: the first is S3cret0"k=é0! and
            // the eleventh S3cret10"k=é10!. The quote after the number and the closing mark keep
            // one text from being found inside another, so a search for number 1 does not hit
            // number 10.
            const std::wstring value =
                L"S3cret" + std::to_wstring(secrets.size()) + L"\"k=\u00e9" + std::to_wstring(secrets.size()) + L"!";
            unit->SetProperty(name, value);
            secrets.push_back({unit->GetProperty("id"), name, value});
        }
    }
    return secrets;
}

// Whether the property carries the secret in any of the forms a generator
// may give it: as it is, quote-doubled, or as base64 of its UTF-8 form.
bool Carries(const EnterpriseInstaller::MsiProperty& property, const std::wstring& secret)
{
    // The first two forms are searched for anywhere in the value, since a generator may embed the
    // secret in a longer text. The base64 form has to be the whole value: encoded as part of a
    // longer text, the same bytes can give other characters. The secret must not be empty, as an
    // empty text is found in every value.
    return property.value.find(secret) != std::wstring::npos ||
           property.value.find(EnterpriseInstaller::EscapeMsiPropertyValue(secret)) != std::wstring::npos ||
           property.value == EnterpriseInstaller::EncodeBase64Utf8(secret);
}

// Writes one setting of the unit with this id. FillSettings asks Find first for a unit that a
// database may lack.
void Set(const SpecificationPtr& specification, const wchar_t* id, const char* name, const wchar_t* value)
{
    specification->Get(id)->SetProperty(name, value);
}

// Settings that make every generator of the database speak: the options and
// wizard pages would fill them.
void FillSettings(const SpecificationPtr& specification, const wchar_t* mode)
{
    // Has to run after FillSecrets: the blanks written below would otherwise be filled again, as
    // settings.regToken is itself a hidden setting.
    Set(specification, L"agent", "selection.state", L"1");
    Set(specification, L"registration", "settings.mode", mode);
    Set(specification, L"registration", "settings.address", L"https://srv");
    Set(specification, L"registration", "settings.dcAddress", L"https://dc");
    Set(specification, L"registration", "settings.login", L"user");
    // The first credentials set wins (access token, refresh token, password):
    // each variant leaves one of them to pass.
    if (std::wstring(mode) == L"by-credentials-password") {
        // This mode name exists only in the test. It is replaced here by the real mode, and both
        // tokens are blanked so that the password is the credential left to pass.
        Set(specification, L"registration", "settings.mode", L"by-credentials");
        Set(specification, L"registration", "settings.accessToken", L"");
        Set(specification, L"registration", "settings.refreshToken", L"");
    }
    // Blanks just the first credential in the order of precedence, so the refresh token is the
    // next one to be taken.
    if (std::wstring(mode) == L"by-refresh-token")
        Set(specification, L"registration", "settings.accessToken", L"");
    if (std::wstring(mode) == L"script")
        Set(specification, L"registration", "settings.script", L"C:\\scripts\\register.ps1");
    // A registration token wins over every credential: only its own mode keeps it.
    if (std::wstring(mode) != L"by-token")
        Set(specification, L"registration", "settings.regToken", L"");
    Set(specification, L"httpProxy", "selection.state", L"1");
    Set(specification, L"httpProxy", "settings.mode", L"custom");
    Set(specification, L"httpProxy", "settings.address", L"[::1]:3128");
    Set(specification, L"httpProxy", "settings.login", L"proxyuser");
    Set(specification, L"agentCore", "settings.serviceUser.account", L"custom");
    Set(specification, L"agentCore", "settings.serviceUser.login", L"svc");
    Set(specification, L"morvath", "settings.scanAgent", L"1");
    Set(specification, L"morvath", "settings.scanAgent.login", L"scan");
    // Not every database need hold this unit, so it is looked up before its settings are written.
    if (specification->Find(L"agentForEsx")) {
        Set(specification, L"agentForEsx", "settings.esxServer.host", L"vc");
        Set(specification, L"agentForEsx", "settings.esxServer.user", L"root");
    }
}

// Runs every generator for each architecture, mode, package and target, and looks for each secret
// in each property that comes out. One run cannot show all secrets, since the modes shut each
// other out: settings.regToken, for example, is blanked in every mode but by-token. So the secrets
// seen are gathered over all modes, and only then compared with the full number.
TEST(ShippedDatabase, EveryPropertyTakenFromAHiddenSettingIsHidden)
{
    // Takes the names from the factory and not from the database's list, so a generator is tested
    // even if the database does not list it.
    auto factoryNames = CommonMsiPropertiesGeneratorsFactory(0, std::make_shared<TestLogic>()).GetNames();
    for (const char* architecture : kArchitectures) {
        // Lives across the modes but starts afresh for each architecture, so a secret reached on
        // x86 cannot hide that x64 misses it.
        std::set<std::wstring> reached;
        std::size_t secretCount = 0;
        for (const wchar_t* mode :
             {L"by-credentials-password", L"by-credentials", L"by-refresh-token", L"by-token", L"script"}) {
            SCOPED_TRACE(std::string(architecture) + " " + Core::ConvertToUtf8(mode));
            // Each mode needs a database of its own, because FillSettings blanks credentials in it
            // and the next mode may need them.
            const SpecificationPtr specification = msiprops_test::BuildDatabase(architecture);
            const std::vector<Secret> secrets = FillSecrets(specification);
            secretCount = secrets.size();
            // Without a lower bound the test could pass on nothing: with no hidden setting found,
            // the loops would check no property and the final comparison would be 0 against 0.
            ASSERT_GE(secrets.size(), 8u);
            for (const std::wstring& package : Packages(specification)) {
                FillSettings(specification, mode);
                // The components of the settings are newly installed.
                auto expert = std::make_shared<ScriptedExpert>();
                for (const wchar_t* id : {L"agentCore", L"agentForEsx", L"agentForSas"})
                    expert->states[id] = msiprops_test::Fresh();
                for (int32_t target : {0, 1}) {
                    // A new factory and logic for each target, over the same filled specification
                    // and the same expert.
                    CommonMsiPropertiesGeneratorsFactory factory(target, LogicOver(specification, expert));
                    for (const std::string& name : factoryNames) {
                        const MsiProperties properties = factory.Create(name)->Generate(package);
                        for (const auto& property : properties) {
                            for (const Secret& secret : secrets) {
                                if (!Carries(property, secret.value))
                                    continue;
                                // Noted before the flag is checked, so a secret that comes out
                                // unmasked is reported as unmasked and not also as unreached.
                                reached.insert(secret.value);
                                EXPECT_TRUE(property.hidden)
                                    << name << " " << Core::ConvertToUtf8(property.name) << " carries "
                                    << Core::ConvertToUtf8(secret.id) << "." << secret.setting;
                            }
                        }
                    }
                }
            }
        }
        // Every secret of the database reached some property, so none went untested.
        EXPECT_EQ(reached.size(), secretCount) << architecture;
        // Filling a fresh database gives the same texts again, so this loop can name each secret
        // that was missed, where the count above only tells that some were.
        for (const Secret& secret : FillSecrets(msiprops_test::BuildDatabase(architecture)))
            EXPECT_TRUE(reached.count(secret.value)) << Core::ConvertToUtf8(secret.id) << "." << secret.setting;
    }
}

// The script's parameters may name a password: masked wherever the
// properties are logged, and still in the transform that runs the script.
TEST(ShippedDatabase, TheScriptsParametersAreASecretTheTransformKeeps)
{
    for (const char* architecture : kArchitectures) {
        SCOPED_TRACE(architecture);
        const SpecificationPtr specification = msiprops_test::BuildDatabase(architecture);
        // Sets just what the script registration needs. The parameters get a known plain text
        // here, so that the value can be compared in full.
        Set(specification, L"agent", "selection.state", L"1");
        Set(specification, L"registration", "settings.mode", L"script");
        Set(specification, L"registration", "settings.script", L"C:\\scripts\\register.ps1");
        Set(specification, L"registration", "settings.scriptParams", L"-Password S3cret");
        // The expert is given no component states: the script's properties are expected without
        // them.
        const auto logic = LogicOver(specification, std::make_shared<ScriptedExpert>());
        const std::wstring package = specification->Get(L"agent")->GetProperty("msi.package");
        CommonMsiPropertiesGeneratorsFactory factory(1, logic);
        const MsiProperties properties = factory.Create("SCRIPT_REGISTRATION")->Generate(package);
        const auto found = std::find_if(properties.begin(), properties.end(), [](const auto& property) {
            return property.name == L"POST_INSTALL_SCRIPT_PARAMS";
        });
        // Stops the test here if the property is missing, since the lines below read through the
        // iterator.
        ASSERT_NE(found, properties.end());
        // The value has to be complete although the property is hidden: the flag asks for masking
        // in the log and does not change the text that is passed on.
        EXPECT_EQ(found->value, L"-Password S3cret");
        EXPECT_TRUE(found->hidden);
        EXPECT_TRUE(found->inTransform);
    }
}

// A property without the attribute gives false. FillSecrets picks the secrets by the same
// condition.
bool IsHidden(const EnterpriseInstaller::SpecificationUnitPtr& unit, const char* name)
{
    const auto attributes = unit->GetPropertyAttributes(name);
    return std::find(attributes.begin(), attributes.end(), EnterpriseInstaller::kHiddenAttribute) != attributes.end();
}

// What the database of the build itself must say, read as the program
// carries it, with nothing added by the test.
TEST(ShippedDatabase, CarriesTheDataOfItsUnits)
{
    for (const char* architecture : kArchitectures) {
        SCOPED_TRACE(architecture);
        const SpecificationPtr specification = msiprops_test::BuildDatabase(architecture);
        // The agent core's service account reaches the package under these names.
        const auto core = specification->Get(L"agentCore");
        // Pairs a property of the unit with the name that the package knows the value by.
        const std::pair<const char*, const wchar_t*> accountNames[] = {
            {"msi.property.useSystemAccount", L"MMS_USE_SYSTEM_ACCOUNT"},
            {"msi.property.createNewAccount", L"MMS_CREATE_NEW_ACCOUNT"},
            {"msi.property.serviceUserName", L"MMS_SERVICE_USERNAME"},
            {"msi.property.servicePassword", L"MMS_SERVICE_PASSWORD"}};
        for (const auto& [name, value] : accountNames) {
            // An absent name ends the test before it is read, so the failure tells a missing entry
            // from a wrong one.
            ASSERT_TRUE(core->HasProperty(name)) << name;
            EXPECT_EQ(core->GetProperty(name), value) << name;
        }
        // The proxy settings reach the agent's package.
        const auto proxy = specification->Get(L"httpProxy");
        ASSERT_TRUE(proxy->HasProperty("msi.package"));
        // Compared with the product's own entry and not with a fixed name, so renaming the package
        // needs no change here as long as both units agree.
        EXPECT_EQ(proxy->GetProperty("msi.package"), specification->Get(L"product")->GetProperty("mainPackage"));
        // A token is a secret: it is blanked wherever the database is written.
        EXPECT_TRUE(IsHidden(specification->Get(L"registration"), "settings.regToken"));
        // Every component that a package installs names its feature there;
        // only the proxy names a package just to carry its settings into it.
        for (const auto& unit : specification->Filter(nullptr)) {
            // The proxy is left out here and held to the opposite after the loop, where it must
            // name no feature.
            if (!unit->HasProperty("msi.package") || unit->GetProperty("id") == L"httpProxy")
                continue;
            EXPECT_TRUE(unit->HasProperty("msi.feature")) << Core::ConvertToUtf8(unit->GetProperty("id"));
            // The expectation above does not stop the test, so the property is read only where it
            // exists; the remaining units are still checked.
            if (unit->HasProperty("msi.feature")) {
                EXPECT_FALSE(unit->GetProperty("msi.feature").empty()) << Core::ConvertToUtf8(unit->GetProperty("id"));
            }
        }
        EXPECT_FALSE(proxy->HasProperty("msi.feature"));
    }
    // The file names no library that the program no longer carries, and
    // gives the download address of the release.
    const std::string bytes = msiprops_test::FileBytes(BUILD_RESOURCE_XML);
    for (const char* gone : {"msvcr-name", "libcrypto-name", "libssl-name"})
        EXPECT_EQ(bytes.find(gone), std::string::npos) << gone;
    // The address is checked in two pieces, its beginning and its end, which leaves the host
    // between them open. The placeholders in braces must still stand in the file unreplaced.
    EXPECT_NE(bytes.find("<string name=\"WebInstallationFiles\">https://"), std::string::npos);
    EXPECT_NE(bytes.find("/u/vexa/4.0/{version}/multi/{bitness}/windows</string>"), std::string::npos);
}

// The parameter is the architecture's name, passed as a pointer into kArchitectures, which lives
// as long as the program.
class ShippedGeneration : public testsupport::MachineTest, public ::testing::WithParamInterface<const char*> {};

// Runs the whole way from settings to command line through GenerateMsiProperties, and checks the
// command line and the log of the same run. Both follow the order of the generator list in the
// database.
TEST_P(ShippedGeneration, LogsEachGeneratorAndPropertyAndFormsTheCommandLine)
{
    {
        const char* architecture = GetParam();
        msiprops_test::LogCapture log(machine_);
        const SpecificationPtr specification = msiprops_test::BuildDatabase(architecture);
        // What an unattended run registering by token would have set.
        Set(specification, L"agent", "selection.state", L"1");
        // The token mode is set together with one address only. That address is expected twice, as
        // DATACENTER_ADDRESS and as REGISTRATION_ADDRESS.
        Set(specification, L"registration", "settings.mode", L"by-token");
        Set(specification, L"registration", "settings.dcAddress", L"https://dc.example");
        // The quote shows the escaping: tok"en has to stand as "tok""en" on the command line. The
        // '=' in the password below needs no escaping and stays as it is.
        Set(specification, L"registration", "settings.regToken", L"tok\"en");
        Set(specification, L"product", "settings.language", L"de");
        Set(specification, L"product", "settings.antiTamperPassword", L"a=b");
        Set(specification, L"intermediateSettings", "silentMode", L"1");
        // The build's database names no MSI feature: no component has a state.
        auto logic = LogicOver(specification, std::make_shared<ScriptedExpert>());

        const auto packages = Packages(specification);
        // Has to stop the test on failure, because the first element of the set is read below.
        ASSERT_EQ(packages.size(), 1u);
        CommonMsiPropertiesGeneratorsFactory factory(0, logic);
        const MsiProperties properties =
            EnterpriseInstaller::GenerateMsiProperties(factory, *specification, *packages.begin());

        // Hidden values stand here in full, since this text is what the installer is given;
        // masking belongs to the log. A property with an empty value is still written, as
        // SKIP_SHA2_KB_CHECK="" shows.
        EXPECT_EQ(EnterpriseInstaller::FormatMsiCommandLine(properties),
                  L"ANTI_TAMPER_PASSWORD=\"a=b\" DATACENTER_ADDRESS=\"https://dc.example\" CURRENT_LANGUAGE=\"de\" "
                  L"REGISTRATION_ADDRESS=\"https://dc.example\" REGISTRATION_TOKEN=\"tok\"\"en\" "
                  L"REGISTRATION_REQUIRED=\"1\" SKIP_SHA2_KB_CHECK=\"\" REBOOT=\"ReallySuppress\"");
        // A generator that yields no property leaves just its own line, as BRANDING does.
        // Otherwise its properties follow it directly, with the value replaced by asterisks if the
        // property is hidden.
        const std::vector<std::string> expected = {
            "generator: 'ANTI_TAMPER_PASSWORD'.",
            "name: 'ANTI_TAMPER_PASSWORD', value: '*****'.",
            "generator: 'BRANDING'.",
            "generator: 'DATACENTER_ADDRESS'.",
            "name: 'DATACENTER_ADDRESS', value: 'https://dc.example'.",
            "generator: 'DELETE_ALL_SETTINGS'.",
            "generator: 'ESX'.",
            "generator: 'EXTERNAL_UI'.",
            "generator: 'FEATURES'.",
            "generator: 'FILE_SYNC_SHARE'.",
            "generator: 'HTTP_PROXY'.",
            "generator: 'LANGUAGE'.",
            "name: 'CURRENT_LANGUAGE', value: 'de'.",
            "generator: 'PRODUCT_TYPE'.",
            "generator: 'REGISTRATION'.",
            "name: 'REGISTRATION_ADDRESS', value: 'https://dc.example'.",
            "name: 'REGISTRATION_TOKEN', value: '*****'.",
            "name: 'REGISTRATION_REQUIRED', value: '1'.",
            "generator: 'SCAN_AGENT'.",
            "generator: 'SCRIPT_REGISTRATION'.",
            "generator: 'SHA2_SUPPORT'.",
            "name: 'SKIP_SHA2_KB_CHECK', value: ''.",
            "generator: 'SUPPRESS_REBOOT'.",
            "name: 'REBOOT', value: 'ReallySuppress'.",
            "generator: 'TARGET_DIR'.",
            "generator: 'WIN_SERVICE'.",
        };
        // The capitalised form is picked out too, though no expected line has it: a message that
        // begins that way would make the comparison fail.
        EXPECT_EQ(log.Lines({"generator: '", "Generator '", "name: '"}), expected);
        // The lines above are a selection, so the secrets are searched for in the whole log as
        // well.
        const std::string text = log.Text();
        EXPECT_EQ(text.find("a=b"), std::string::npos);
        EXPECT_EQ(text.find("tok\"en"), std::string::npos);
    }
}

// Makes one test per architecture, so a failure on one leaves the other running.
INSTANTIATE_TEST_SUITE_P(Architectures, ShippedGeneration, ::testing::ValuesIn(kArchitectures));

}  // namespace
