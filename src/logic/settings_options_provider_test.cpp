/*
 * Tests the translation of specification units into command-line options, first on small hand-made
 * specifications and then on the shipped database. OptionsOf runs the provider alone, and Row
 * flattens a record into one line so that whole lists can be compared at once. Other tests add the
 * provider to an OptionsProcessor to see its records at work in the help text, in masking and in
 * parsing. The expected lists and texts mirror the shipped database, so a change to its options
 * has to be repeated here.
 */
#include "logic/settings_options_provider.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "domain/installer_database.h"
#include "domain/specification.h"
#include "files/memory_file.h"
#include "foundation/strings.h"
#include "logic/options_processor.h"
#include "settings_test_util.h"

namespace {

using logic_test::ShippedDatabase;
using logic_test::SpecificationOf;
using VexaInstaller::OptionDescription;

// The provider is a temporary that is gone before the caller looks at the records, which works
// because their text functions own what they return.
std::vector<OptionDescription> OptionsOf(const EnterpriseInstaller::SpecificationPtr& specification)
{
    std::vector<OptionDescription> options;
    VexaInstaller::SettingsOptionsProvider(specification).GetOptions(options);
    return options;
}

// The columns are name, value or switch, value description, property, group, check and hidden. An
// empty column stays visible, so "b|switch||unit.key|9|CHECK_9|" has no value description and is
// not hidden. Description, heading and secrecy are left out and tested separately.
std::string Row(const OptionDescription& o)
{
    std::string value;
    // The pointer comes from a temporary string, which lives until the end of this statement and
    // no longer.
    Common::WideToUtf8(value, o.valueDescription().c_str());
    return o.name + "|" + (o.takesValue != 0 ? "value" : "switch") + "|" + value + "|" + o.property + "|" + o.group +
           "|" + o.check + "|" + (o.hidden ? "hidden" : "");
}

TEST(SettingsOptionsProvider, FieldRulesOfOneUnit)
{
    // Each unit holds near misses. "plain" has a description but no group, and "empty" has a group
    // but no description, so neither yields an option. In "rules", the value "yes" does not hide
    // b, and "c.descriptionx" does not end in the suffix. In "hiddenUnit", "None" with a capital
    // does not make z a switch, while z is hidden through its unit alone.
    const auto specification = SpecificationOf({
        {{"id", L"plain"}, {"name.description", L"not an option record"}},
        {{"id", L"empty"}, {"options.group", L"3"}, {"options.check", L"NONE"}},
        {{"id", L"rules"},
         {"options.group", L"9"},
         {"options.check", L"CHECK_9"},
         {"x.y.description", L"Dotted."},
         {"x.y.valueType", L"string"},
         {"b.description", L"B."},
         {"b.valueType", L"none"},
         {"b.hidden", L"yes"},
         {"b.property", L"unit.key"},
         {"a.description", L"A."},
         {"a.valueDescription", L"<a>"},
         {"a.hidden", L"1"},
         {"c.descriptionx", L"not one"}},
        {{"id", L"hiddenUnit"},
         {"options.group", L"8"},
         {"options.groupDescription", L"Eight"},
         {"options.hidden", L"1"},
         {"z.description", L"Z."},
         {"z.valueType", L"None"}},
    });
    const std::vector<OptionDescription> options = OptionsOf(specification);
    std::vector<std::string> rows;
    for (const OptionDescription& o : options)
        rows.push_back(Row(o));
    // Units keep their given order, but the fields within one come out sorted: a, b, x.y, although
    // they were written as x.y, b, a.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "a|value|<a>||9|CHECK_9|hidden",
                        "b|switch||unit.key|9|CHECK_9|",
                        "x.y|value|||9|CHECK_9|",
                        "z|value|||8||hidden",
                    }));
    // Guards the indexing below, which would read past the end of a shorter list.
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[0].description(), L"A.");
    EXPECT_EQ(options[2].description(), L"Dotted.");
    // Without a heading the group key is the heading.
    EXPECT_EQ(options[0].groupDescription(), L"9");
    EXPECT_EQ(options[3].groupDescription(), L"Eight");
}

TEST(SettingsOptionsProvider, TheShippedDatabasesTwentyEightOptions)
{
    std::vector<std::string> rows;
    for (const OptionDescription& o : OptionsOf(ShippedDatabase()))
        rows.push_back(Row(o));
    // Within a group the rows follow the order of the full field names, suffix included. That is
    // why "agent-account-login" precedes "agent-account": after the common part, '-' sorts before
    // the '.' of ".description". The same goes for "reg-script-params" and "reg-script". An empty
    // fourth column, as for "reg-address", means that no setting is tied to the option.
    EXPECT_EQ(rows, (std::vector<std::string>{
        "anti-tamper-password|value|<password>|product.settings.antiTamperPassword|#||",
        "attempts-number|value|<number>|installationFiles.settings.attemptsNumber|#0||",
        "cache-directory|value|<path>|installationFiles.settings.cacheDirectory|#0||",
        "add-components|value|<component1,component2,...,componentN>|intermediateSettings.components.add|0|COMPONENTS|",
        "remove-components|value|<component1,component2,...,componentN>|intermediateSettings.components.remove|0|COMPONENTS|",
        "install-dir|value|<path>|product.settings.targetDir|1|INSTALL_DIR|",
        "reg-address|value|<url>||2|REGISTRATION|",
        "reg-deployment-tag|value|<tag>|registration.settings.deploymentTag|2|REGISTRATION|hidden",
        "reg-login|value|<login>|registration.settings.login|2|REGISTRATION|",
        "reg-password|value|<password>|registration.settings.password|2|REGISTRATION|",
        "reg-script-params|value|<parameters for registration script>|registration.settings.scriptParams|2|REGISTRATION|hidden",
        "reg-script|value|<path to registration script>|registration.settings.script|2|REGISTRATION|hidden",
        "reg-token|value|<token>|registration.settings.regToken|2|REGISTRATION|",
        "registration|value|[skip | by-credentials | by-token | device-flow]|registration.settings.mode|2|REGISTRATION|",
        "agent-account-login|value|<login>|agentCore.settings.serviceUser.login|3|AGENT_ACCOUNT|",
        "agent-account-password|value|<password>|agentCore.settings.serviceUser.password|3|AGENT_ACCOUNT|",
        "agent-account|value|[system | new | custom]|agentCore.settings.serviceUser.account|3|AGENT_ACCOUNT|",
        "http-proxy-address|value|<host>:<port>|httpProxy.settings.address|4|HTTP_PROXY|",
        "http-proxy-login|value|<login>|httpProxy.settings.login|4|HTTP_PROXY|",
        "http-proxy-password|value|<password>|httpProxy.settings.password|4|HTTP_PROXY|",
        "http-proxy|value|[none | system | custom]|httpProxy.settings.mode|4|HTTP_PROXY|",
        "esxi-address|value|<host>|agentForEsx.settings.esxServer.host|5|ESXI|",
        "esxi-login|value|<login>|agentForEsx.settings.esxServer.user|5|ESXI|",
        "esxi-password|value|<password>|agentForEsx.settings.esxServer.password|5|ESXI|",
        "scan-agent-login|value|<login>|morvath.settings.scanAgent.login|6|SCAN_AGENT|hidden",
        "scan-agent-password|value|<password>|morvath.settings.scanAgent.password|6|SCAN_AGENT|hidden",
        "scan-agent|switch||morvath.settings.scanAgent|6|SCAN_AGENT|hidden",
        "fss-onboarding-auto-start|switch||agentForSas.settings.onboardingAutoStart|7||",
    }));
}

TEST(SettingsOptionsProvider, HeadingsOfTheShippedGroups)
{
    VexaInstaller::OptionsProcessor processor(L"");
    // The only provider added, so the help text holds nothing but the options of the database.
    processor.Add(std::make_shared<VexaInstaller::SettingsOptionsProvider>(ShippedDatabase()));
    const std::wstring help = processor.GetHelpText();
    // Each search begins after the previous hit, so the loop checks the order of the headings as
    // well as their presence.
    size_t at = 0;
    for (const wchar_t* heading : {L"Setup program parameters", L"Installation files", L"Components",
                                   L"Installation path", L"Registration", L"Logon account for the agent service",
                                   L"HTTP proxy server", L"vCenter/ESXi", L"Scan Agent", L"File Sync and Share"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(heading)));
        const size_t found = help.find(L"\n        ---" + std::wstring(heading) + L"---\n", at);
        // Must stop the test: npos + 1 wraps round to 0, and the next search would start again
        // from the beginning.
        ASSERT_NE(found, std::wstring::npos);
        at = found + 1;
    }
}

TEST(SettingsOptionsProvider, TheShippedHelpEndsByteForByte)
{
    VexaInstaller::OptionsProcessor processor(L"");
    processor.Add(std::make_shared<VexaInstaller::SettingsOptionsProvider>(ShippedDatabase()));
    const std::wstring help = processor.GetHelpText();
    // Shows both forms of an entry: an option with a value is printed with its value description
    // after an equals sign, a switch by its name alone. The Scan Agent options are marked hidden
    // in their records and still appear in this text.
    const std::wstring tail =
        L"\n        ---vCenter/ESXi---\n"
        L"\n--esxi-address=<host>\n  Host name or IP address of the vCenter Server or ESXi.\n"
        L"\n--esxi-login=<login>\n  Login for the vCenter Server or ESXi.\n"
        L"\n--esxi-password=<password>\n  Password for the vCenter Server or ESXi.\n"
        L"\n        ---Scan Agent---\n"
        L"\n--scan-agent-login=<login>\n  Login of the account used by the services in the antimalware scanning of"
        L" backups mode.\n"
        L"\n--scan-agent-password=<password>\n  Password of the account used by the services in the antimalware"
        L" scanning of backups mode.\n"
        L"\n--scan-agent\n  Switch to the antimalware scanning of backups mode.\n"
        L"\n        ---File Sync and Share---\n"
        L"\n--fss-onboarding-auto-start\n  Automatically start the onboarding flow after installing the 'agentForSas'"
        L" component. Use this parameter with the '--quiet' argument.\n";
    // Without this check a help text shorter than the tail would make the subtraction wrap round,
    // and substr would throw.
    ASSERT_GE(help.size(), tail.size());
    EXPECT_EQ(help.substr(help.size() - tail.size()), tail);
    // rfind with position 0 can only match at the very start, so this tests a prefix without
    // scanning the text. The prefix stops after the first line of "attempts-number", whose
    // description is not compared.
    EXPECT_EQ(help.rfind(L"\n        ---Setup program parameters---\n"
                         L"\n--anti-tamper-password=<password>\n  Anti-tamper password. It might be required to modify"
                         L" some of the installed components.\n"
                         L"\n        ---Installation files---\n"
                         L"\n--attempts-number=<number>\n",
                         0),
              0u);
}

TEST(SettingsOptionsProvider, AnOptionOfAHiddenSettingIsSecret)
{
    // Only "a" names a setting that exists and is marked. The others each fail differently: b's
    // setting is not marked, c's unit is missing, d's unit lacks the key, and e's property has no
    // dot to split at.
    const auto specification = SpecificationOf({
        {{"id", L"unit"}, {"settings.plain", L""}, {"settings.pass", L""}},
        {{"id", L"opts"},
         {"options.group", L"1"},
         {"a.description", L"A."},
         {"a.property", L"unit.settings.pass"},
         {"b.description", L"B."},
         {"b.property", L"unit.settings.plain"},
         {"c.description", L"C."},
         {"c.property", L"missing.settings.pass"},
         {"d.description", L"D."},
         {"d.property", L"unit.settings.absent"},
         {"e.description", L"E."},
         {"e.property", L"nodot"}},
    });
    // Has to happen before OptionsOf, which reads the attributes while it builds the records. The
    // extra "x" shows that the hidden mark is found among other attributes.
    specification->Get(L"unit")->SetPropertyAttributes("settings.pass", {L"x", EnterpriseInstaller::kHiddenAttribute});
    std::vector<std::string> secret;
    for (const OptionDescription& o : OptionsOf(specification)) {
        if (o.secret)
            secret.push_back(o.name);
    }
    EXPECT_EQ(secret, std::vector<std::string>{"a"});
}

// Which of the shipped options the command line shows masked: those whose
// setting is hidden, and "reg-token" by its name (its setting is not hidden).
TEST(SettingsOptionsProvider, TheShippedSecretOptionsAreMasked)
{
    VexaInstaller::OptionsProcessor processor(L"");
    processor.Add(std::make_shared<VexaInstaller::SettingsOptionsProvider>(ShippedDatabase()));
    std::vector<std::string> masked;
    for (const OptionDescription& o : processor.GetOptionDescriptions()) {
        const std::wstring argument = L"--" + Common::FromUtf8String(o.name) + L"=v";
        // An option counts as masked when its argument comes back changed, whatever the mask looks
        // like. Switches are passed over, as they have no value to mask.
        if (o.takesValue != 0 && processor.MaskArguments({argument}) != std::vector<std::wstring>{argument})
            masked.push_back(o.name);
    }
    // The script's parameters may name a password ("-Password ...").
    EXPECT_EQ(masked, (std::vector<std::string>{"anti-tamper-password", "reg-password", "reg-script-params",
                                                "reg-token", "agent-account-password", "http-proxy-password",
                                                "esxi-password", "scan-agent-password"}));
}

TEST(SettingsOptionsProvider, DatabaseOptionsAreRecognisedOnceAdded)
{
    auto processor = std::make_shared<VexaInstaller::OptionsProcessor>(L"--esxi-address host --scan-agent");
    // A provider over an empty specification adds no options, so all three tokens stay unknown:
    // "--esxi-address", "host" and "--scan-agent".
    processor->Add(std::make_shared<VexaInstaller::SettingsOptionsProvider>(SpecificationOf({})));
    EXPECT_EQ(processor->GetUnrecognizedTokens().size(), 3u);
    // The command line was given before these options existed, so the tokens have to be judged
    // anew after Add. Now "host" is taken as the value of "esxi-address", and "scan-agent" stands
    // alone as a switch.
    processor->Add(std::make_shared<VexaInstaller::SettingsOptionsProvider>(ShippedDatabase()));
    EXPECT_TRUE(processor->GetUnrecognizedTokens().empty());
    EXPECT_EQ(processor->GetOption("esxi-address"), L"host");
    EXPECT_TRUE(processor->HasOption("scan-agent"));
}

}  // namespace
