#include "logic/option_checks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "domain/installer_database.h"
#include "domain/specification.h"
#include "files/memory_file.h"
#include "foundation/strings.h"
#include "logic/error_codes.h"
#include "logic/installer_options.h"
#include "logic/options_processor.h"
#include "logic/settings_options_provider.h"
#include "logic_test_util.h"
#include "options_test_util.h"
#include "settings_test_util.h"

namespace {

using logic_test::ShippedDatabase;
using VexaInstaller::OptionDescription;
using Texts = std::vector<std::wstring>;

// Every option that some check reads, so that each case's command line
// parses; the switches are the ones the checks treat as switches.
std::shared_ptr<options_test::ListProvider> AllOptions()
{
    const std::set<std::string> switches = {"quiet", "continue", "register-only", "status", "scan-agent", "help"};
    const char* const names[] = {
        "quiet", "continue", "register-only", "status", "report-file", "language", "add-components",
        "remove-components", "install-dir", "registration", "reg-address", "reg-login", "reg-password", "reg-token",
        "reg-tenant", "reg-script", "reg-script-params", "reg-transport", "reg-transport-pinned-public-key",
        "agent-account", "agent-account-login", "agent-account-password", "management-server-account",
        "management-server-account-login", "management-server-account-password", "storage-node-account",
        "storage-node-account-login", "storage-node-account-password", "http-proxy", "http-proxy-address",
        "http-proxy-login", "http-proxy-password", "esxi-address", "esxi-login", "esxi-password", "scan-agent",
        "scan-agent-login", "scan-agent-password", "management-server-db", "management-server-db-instance",
        "management-server-db-auth", "scan-service-db", "scan-service-db-instance", "scan-service-db-auth",
        "web-server-port", "zmq-port", "catalog-data-migration", "catalog-data-migration-path"};
    std::vector<OptionDescription> records;
    for (const char* name : names) {
        OptionDescription record;
        record.name = name;
        record.takesValue = switches.count(name) == 0 ? 1 : 0;
        record.group = "#";
        records.push_back(record);
    }
    return std::make_shared<options_test::ListProvider>(records);
}

class Collector : public EnterpriseInstaller::IssueConsumer {
public:
    void Consume(const EnterpriseInstaller::Issue& issue) override
    {
        EXPECT_EQ(issue.severity, 2);
        texts.push_back(issue.text);
    }
    Texts texts;
};

Texts RunCheck(const char* check, const std::wstring& line,
               const EnterpriseInstaller::SpecificationPtr& specification = nullptr)
{
    auto processor = std::make_shared<VexaInstaller::OptionsProcessor>(line);
    processor->Add(AllOptions());
    VexaInstaller::OptionsChecksFactory factory(processor, specification);
    const auto made = factory.Create(check);
    EXPECT_NE(made, nullptr) << check;
    Collector collector;
    if (made != nullptr)
        made->Execute(collector);
    return collector.texts;
}

struct OptionCheckCase {
    const char* name;
    const char* check;
    const wchar_t* line;
    Texts issues;
};

// The message texts, filled.
std::wstring Excludes(const std::wstring& a, const std::wstring& b)
{
    return L"Parameter '" + a + L"' cannot be specified along with parameter '" + b + L"'.";
}
std::wstring ExcludedByValue(const std::wstring& a, const std::wstring& b, const std::wstring& v)
{
    return L"Parameter '" + a + L"' cannot be specified if the value of parameter '" + b + L"' is '" + v + L"'.";
}
std::wstring Invalid(const std::wstring& a, const std::wstring& v)
{
    return L"'" + v + L"' is an invalid value for parameter '" + a + L"'.";
}
std::wstring NotOneOf(const std::wstring& a, const std::wstring& v, const std::wstring& list)
{
    return L"'" + v + L"' is an invalid value for parameter '" + a + L"'. The value can be one of the following: '" +
           list + L"'.";
}
std::wstring NoPassword(const std::wstring& user, const std::wstring& a)
{
    return L"A password is not specified for user '" + user + L"' in parameter '" + a + L"'.";
}
std::wstring RequiredByValue(const std::wstring& a, const std::wstring& b, const std::wstring& v)
{
    return L"Parameter '" + a + L"' must be specified if the value of parameter '" + b + L"' is '" + v + L"'.";
}
std::wstring Required(const std::wstring& a, const std::wstring& b)
{
    return L"Parameter '" + a + L"' must be specified if parameter '" + b + L"' is specified.";
}
std::wstring Unknown(const std::wstring& a, const std::wstring& piece)
{
    return L"An unknown component or a group of components ('" + piece + L"') is specified in parameter '" + a + L"'.";
}
std::wstring Unrecognized(const std::wstring& token)
{
    return L"Unrecognized command-line parameter '" + token + L"'.";
}

const OptionCheckCase kOptionCheckCases[] = {
    // Unrecognised tokens, each reported, the value of an unknown option
    // (a mistyped secret one, perhaps) masked.
    {"NoToken", "UNRECOGNIZED_OPTIONS", L"--quiet", {}},
    {"StrayWordsAndOptions", "UNRECOGNIZED_OPTIONS", L"one --foo=bar two one",
     {Unrecognized(L"one"), Unrecognized(L"--foo=*****"), Unrecognized(L"two"), Unrecognized(L"one")}},
    {"MistypedSecretEqualsForm", "UNRECOGNIZED_OPTIONS", L"--http-proxy-passwords=s3cret --reg-tokn=t0ken",
     {Unrecognized(L"--http-proxy-passwords=*****"), Unrecognized(L"--reg-tokn=*****")}},
    {"MistypedSecretNextForm", "UNRECOGNIZED_OPTIONS", L"--esxi-passwrd-x x --my-password s3cret stray",
     {Unrecognized(L"--esxi-passwrd-x"), Unrecognized(L"*****"), Unrecognized(L"--my-password"), Unrecognized(L"*****"),
      Unrecognized(L"stray")}},
    {"OtherLetterCaseAndShortenedNames", "UNRECOGNIZED_OPTIONS", L"--Reg-Token=t0k --reg-pass p4ss --quiet",
     {Unrecognized(L"--Reg-Token=*****"), Unrecognized(L"--reg-pass"), Unrecognized(L"*****")}},
    {"CredentialsInAStrayWord", "UNRECOGNIZED_OPTIONS", L"--quiet https://u:pw@host",
     {Unrecognized(L"https://u:*****@host")}},
    // The front end's own options.
    {"QuietWithReportFile", "BOOTSTRAPPER_OPTIONS", L"--quiet --report-file=r", {}},
    {"ReportFileWithoutQuiet", "BOOTSTRAPPER_OPTIONS", L"--report-file=r", {Required(L"quiet", L"report-file")}},
    {"StatusWithoutQuiet", "BOOTSTRAPPER_OPTIONS", L"--status", {Required(L"quiet", L"status")}},
    {"RegisterOnlyAndContinueWithQuiet", "BOOTSTRAPPER_OPTIONS", L"--continue --quiet --register-only",
     {Excludes(L"register-only", L"quiet"), Excludes(L"continue", L"quiet")}},
    // Service accounts, the three instances.
    {"SystemWithLogin", "AGENT_ACCOUNT", L"--agent-account=system --agent-account-login=u",
     {ExcludedByValue(L"agent-account-login", L"agent-account", L"system")}},
    {"NewWithBoth", "AGENT_ACCOUNT", L"--agent-account=new --agent-account-password=p --agent-account-login=u",
     {ExcludedByValue(L"agent-account-login", L"agent-account", L"new"),
      ExcludedByValue(L"agent-account-password", L"agent-account", L"new")}},
    {"CustomAlone", "AGENT_ACCOUNT", L"--agent-account=custom",
     {RequiredByValue(L"agent-account-login", L"agent-account", L"custom"),
      RequiredByValue(L"agent-account-password", L"agent-account", L"custom")}},
    {"CustomComplete", "AGENT_ACCOUNT", L"--agent-account=custom --agent-account-login=u --agent-account-password=p", {}},
    {"ModeInCapitals", "AGENT_ACCOUNT", L"--agent-account=SYSTEM --agent-account-login=u",
     {Invalid(L"agent-account", L"SYSTEM")}},
    {"EmptyMode", "AGENT_ACCOUNT", L"--agent-account \"\"", {Invalid(L"agent-account", L"")}},
    {"PasswordOnly", "AGENT_ACCOUNT", L"--agent-account-password=p",
     {Required(L"agent-account-login", L"agent-account-password")}},
    {"LoginOnly", "AGENT_ACCOUNT", L"--agent-account-login=u",
     {Required(L"agent-account-password", L"agent-account-login")}},
    {"ExistingAccount", "AGENT_ACCOUNT", L"--agent-account-login=u --agent-account-password=p", {}},
    {"ManagementServerCustom", "ORVAN_ACCOUNT", L"--management-server-account=custom --management-server-account-login=u",
     {RequiredByValue(L"management-server-account-password", L"management-server-account", L"custom")}},
    {"StorageNodePasswordOnly", "KELVOR_ACCOUNT", L"--storage-node-account-password=p",
     {Required(L"storage-node-account-login", L"storage-node-account-password")}},
    // Registration.
    {"CredentialsWithLoginOnly", "REGISTRATION", L"--registration=by-credentials --reg-login=u",
     {RequiredByValue(L"reg-password", L"registration", L"by-credentials")}},
    {"CredentialsAlone", "REGISTRATION", L"--registration=by-credentials",
     {RequiredByValue(L"reg-login", L"registration", L"by-credentials"),
      RequiredByValue(L"reg-password", L"registration", L"by-credentials")}},
    {"TokenModeAlone", "REGISTRATION", L"--registration=by-token", {RequiredByValue(L"reg-token", L"registration", L"by-token")}},
    {"TokenModeWithLogin", "REGISTRATION", L"--registration=by-token --reg-login=u --reg-token=t", {}},
    {"UnknownMode", "REGISTRATION", L"--registration=by-refresh-token", {Invalid(L"registration", L"by-refresh-token")}},
    {"ScriptMode", "REGISTRATION", L"--registration=script --reg-script=s", {}},
    {"ScriptModeWithoutScript", "REGISTRATION", L"--registration=script", {RequiredByValue(L"reg-script", L"registration", L"script")}},
    {"DeviceFlowWithAnything", "REGISTRATION", L"--registration=device-flow --reg-login=u --reg-token=t --reg-script-params=x", {}},
    {"SkipWithAnything", "REGISTRATION", L"--registration=skip --reg-password=p", {}},
    {"LoginPasswordAndToken", "REGISTRATION", L"--reg-token=t --reg-password=p --reg-login=u",
     {Excludes(L"reg-login", L"reg-token")}},
    {"ScriptLoginAndToken", "REGISTRATION", L"--reg-script=s --reg-login=u --reg-token=t",
     {Excludes(L"reg-login", L"reg-token"), Excludes(L"reg-script", L"reg-login"), Excludes(L"reg-script", L"reg-token"),
      Required(L"reg-password", L"reg-login")}},
    {"PasswordWithoutLogin", "REGISTRATION", L"--reg-password=p", {Required(L"reg-login", L"reg-password")}},
    {"ScriptParamsAlone", "REGISTRATION", L"--reg-script-params=x", {Required(L"reg-script", L"reg-script-params")}},
    {"AddressAlone", "REGISTRATION", L"--reg-address=https://x", {}},
    // HTTP proxy.
    {"CustomWithoutAddress", "HTTP_PROXY", L"--http-proxy=custom --http-proxy-login=u",
     {RequiredByValue(L"http-proxy-address", L"http-proxy", L"custom")}},
    {"CustomWithAddressAndLogin", "HTTP_PROXY", L"--http-proxy=custom --http-proxy-address=h:1 --http-proxy-login=u", {}},
    {"SystemWithPassword", "HTTP_PROXY", L"--http-proxy=system --http-proxy-password=p", {}},
    {"UnknownProxyMode", "HTTP_PROXY", L"--http-proxy=auto", {Invalid(L"http-proxy", L"auto")}},
    {"ProxyPasswordAlone", "HTTP_PROXY", L"--http-proxy-password=p",
     {Required(L"http-proxy-address", L"http-proxy-password"), Required(L"http-proxy-login", L"http-proxy-password")}},
    {"ProxyLoginAndPassword", "HTTP_PROXY", L"--http-proxy-password=p --http-proxy-login=u",
     {Required(L"http-proxy-address", L"http-proxy-login")}},
    {"ProxyAddressAlone", "HTTP_PROXY", L"--http-proxy-address=h:1", {}},
    // ESXi and the scan agent.
    {"EsxiPasswordAlone", "ESXI", L"--esxi-password=p",
     {Required(L"esxi-address", L"esxi-password"), Required(L"esxi-login", L"esxi-password")}},
    {"EsxiWithoutPassword", "ESXI", L"--esxi-login=u --esxi-address=h", {Required(L"esxi-password", L"esxi-address")}},
    {"EsxiLoginAlone", "ESXI", L"--esxi-login=u",
     {Required(L"esxi-address", L"esxi-login"), Required(L"esxi-password", L"esxi-login")}},
    {"EsxiComplete", "ESXI", L"--esxi-login=u --esxi-address=h --esxi-password=p", {}},
    {"ScanLoginAlone", "SCAN_AGENT", L"--scan-agent-login=u",
     {Required(L"scan-agent", L"scan-agent-login"), Required(L"scan-agent-password", L"scan-agent-login")}},
    {"ScanPasswordWithSwitch", "SCAN_AGENT", L"--scan-agent --scan-agent-password=p",
     {Required(L"scan-agent-login", L"scan-agent-password")}},
    {"ScanSwitchAlone", "SCAN_AGENT", L"--scan-agent", {}},
    // The management server's database.
    {"BuiltInWithInstance", "ORVAN_DB", L"--management-server-db=built-in --management-server-db-instance=i",
     {ExcludedByValue(L"management-server-db-instance", L"management-server-db", L"built-in")}},
    {"BuiltInWithAuth", "ORVAN_DB", L"--management-server-db=built-in --management-server-db-auth=u",
     {ExcludedByValue(L"management-server-db-auth", L"management-server-db", L"built-in"),
      NoPassword(L"u", L"management-server-db-auth")}},
    {"MssqlWithoutInstance", "ORVAN_DB", L"--management-server-db=mssql",
     {RequiredByValue(L"management-server-db-instance", L"management-server-db", L"mssql")}},
    {"MssqlWithInstance", "ORVAN_DB", L"--management-server-db=mssql --management-server-db-instance=i", {}},
    {"PostgresqlForTheManagementServer", "ORVAN_DB", L"--management-server-db=postgresql",
     {Invalid(L"management-server-db", L"postgresql")}},
    {"ServiceAccountAuth", "ORVAN_DB",
     L"--management-server-db=mssql --management-server-db-instance=i --management-server-db-auth=service-account", {}},
    {"UserAndPassword", "ORVAN_DB", L"--management-server-db-instance=i --management-server-db-auth=sa:pw", {}},
    {"EmptyUserAccepted", "ORVAN_DB", L"--management-server-db-instance=i --management-server-db-auth=:pw", {}},
    {"AuthWithoutColon", "ORVAN_DB", L"--management-server-db-instance=i --management-server-db-auth=sa",
     {NoPassword(L"sa", L"management-server-db-auth")}},
    {"AuthEndingWithItsColon", "ORVAN_DB", L"--management-server-db-instance=i --management-server-db-auth=sa:",
     {NoPassword(L"sa", L"management-server-db-auth")}},
    {"AuthAlone", "ORVAN_DB", L"--management-server-db-auth=sa",
     {NoPassword(L"sa", L"management-server-db-auth"),
      Required(L"management-server-db-instance", L"management-server-db-auth")}},
    // The scan service's database.
    {"PostgresqlAlone", "SCAN_SERVICE_DB", L"--scan-service-db=postgresql",
     {RequiredByValue(L"scan-service-db-instance", L"scan-service-db", L"postgresql"),
      RequiredByValue(L"scan-service-db-auth", L"scan-service-db", L"postgresql")}},
    {"ManagementServerDbWithBoth", "SCAN_SERVICE_DB",
     L"--scan-service-db=management-server-db --scan-service-db-instance=i --scan-service-db-auth=u",
     {ExcludedByValue(L"scan-service-db-instance", L"scan-service-db", L"management-server-db"),
      ExcludedByValue(L"scan-service-db-auth", L"scan-service-db", L"management-server-db"),
      NoPassword(L"u", L"scan-service-db-auth")}},
    {"NoServiceAccountKeyword", "SCAN_SERVICE_DB",
     L"--scan-service-db=postgresql --scan-service-db-instance=i --scan-service-db-auth=service-account",
     {NoPassword(L"service-account", L"scan-service-db-auth")}},
    {"ScanInstanceAlone", "SCAN_SERVICE_DB", L"--scan-service-db-instance=i",
     {Required(L"scan-service-db-auth", L"scan-service-db-instance")}},
    {"ScanAuthAlone", "SCAN_SERVICE_DB", L"--scan-service-db-auth=u:p",
     {Required(L"scan-service-db-instance", L"scan-service-db-auth")}},
    {"UnknownScanDb", "SCAN_SERVICE_DB", L"--scan-service-db=mssql", {Invalid(L"scan-service-db", L"mssql")}},
    // Ports: digits only, 1 to 65535.
    {"Port8080", "WEB_SERVER_PORT", L"--web-server-port=8080", {}},
    {"PortLowest", "WEB_SERVER_PORT", L"--web-server-port=1", {}},
    {"PortHighest", "WEB_SERVER_PORT", L"--web-server-port=65535", {}},
    {"PortLeadingZeros", "WEB_SERVER_PORT", L"--web-server-port=0000000000000000000000080", {}},
    {"PortZero", "WEB_SERVER_PORT", L"--web-server-port=0", {Invalid(L"web-server-port", L"0")}},
    {"PortAboveRange", "WEB_SERVER_PORT", L"--web-server-port=65536", {Invalid(L"web-server-port", L"65536")}},
    {"Port99999", "WEB_SERVER_PORT", L"--web-server-port=99999", {Invalid(L"web-server-port", L"99999")}},
    {"PortManyDigits", "WEB_SERVER_PORT", L"--web-server-port=18446744073709551617",
     {Invalid(L"web-server-port", L"18446744073709551617")}},
    {"PortEmpty", "WEB_SERVER_PORT", L"--web-server-port \"\"", {Invalid(L"web-server-port", L"")}},
    {"PortMinus", "WEB_SERVER_PORT", L"--web-server-port=-80", {Invalid(L"web-server-port", L"-80")}},
    {"PortBlank", "WEB_SERVER_PORT", L"--web-server-port=\" 80\"", {Invalid(L"web-server-port", L" 80")}},
    {"PortLetter", "ZMQ_PORT", L"--zmq-port=80a", {Invalid(L"zmq-port", L"80a")}},
    {"PortNotGiven", "ZMQ_PORT", L"--web-server-port=x", {}},
    // Catalog data migration.
    {"SkipWithPath", "CATALOG_DATA_MIGRATION", L"--catalog-data-migration=skip --catalog-data-migration-path=p",
     {ExcludedByValue(L"catalog-data-migration-path", L"catalog-data-migration", L"skip")}},
    {"SkipInCapitals", "CATALOG_DATA_MIGRATION", L"--catalog-data-migration=SKIP --catalog-data-migration-path=p",
     {NotOneOf(L"catalog-data-migration", L"SKIP", L"skip")}},
    {"PathAlone", "CATALOG_DATA_MIGRATION", L"--catalog-data-migration-path=p", {}},
    {"SkipAlone", "CATALOG_DATA_MIGRATION", L"--catalog-data-migration=skip", {}},
};

class Rules : public ::testing::TestWithParam<OptionCheckCase> {};
TEST_P(Rules, ReportExactlyTheseIssues)
{
    EXPECT_EQ(RunCheck(GetParam().check, GetParam().line), GetParam().issues);
}
INSTANTIATE_TEST_SUITE_P(All, Rules, ::testing::ValuesIn(kOptionCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

const OptionCheckCase kComponentCases[] = {
    {"TwoComponents", "COMPONENTS", L"--add-components=agentForWindows,agentForSql", {}},
    {"EveryKnownName", "COMPONENTS",
     L"--add-components=agentForWindows,agentForHyperV,agentForExchange,agentForSql,agentForAd,agentForOffice365,"
     L"agentForOracle,agentForAmp,agentForDlp,agentForSas,agentForEsx,mediaBuilder,commandLine,trayMonitor,allAgents,all",
     {}},
    {"GroupName", "COMPONENTS", L"--remove-components=all", {}},
    {"SupportiveUnit", "COMPONENTS", L"--add-components=agentCore", {Unknown(L"add-components", L"agentCore")}},
    {"EmptyList", "COMPONENTS", L"--add-components \"\"", {Invalid(L"add-components", L"")}},
    {"EmptyPiece", "COMPONENTS", L"--add-components=agentForWindows,,trayMonitor", {Unknown(L"add-components", L"")}},
    {"TrailingComma", "COMPONENTS", L"--add-components=agentForWindows,", {Unknown(L"add-components", L"")}},
    {"BlankAfterComma", "COMPONENTS", L"--add-components=\"agentForWindows, agentForSql\"",
     {Unknown(L"add-components", L" agentForSql")}},
    {"OtherCase", "COMPONENTS", L"--add-components=AgentForWindows", {Unknown(L"add-components", L"AgentForWindows")}},
    {"AddBeforeRemove", "COMPONENTS", L"--remove-components=x,agentForSql,y --add-components=z",
     {Unknown(L"add-components", L"z"), Unknown(L"remove-components", L"x"), Unknown(L"remove-components", L"y")}},
    {"NeitherList", "COMPONENTS", L"--quiet", {}},
};

class ComponentRules : public ::testing::TestWithParam<OptionCheckCase> {};
TEST_P(ComponentRules, AgainstTheShippedDatabase)
{
    EXPECT_EQ(RunCheck(GetParam().check, GetParam().line, ShippedDatabase()), GetParam().issues);
}
INSTANTIATE_TEST_SUITE_P(All, ComponentRules, ::testing::ValuesIn(kComponentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Secret options that the parser does not know (this build's database
// lacks some of them, and a mistyped name is unknown as well) are reported
// with their values masked, in both forms.
TEST(UnrecognizedOptionsCheck, MasksTheValuesOfSecretOptionsInBothForms)
{
    for (const char* option :
         {"anti-tamper-password", "reg-password", "reg-token", "agent-account-password", "http-proxy-password",
          "esxi-password", "scan-agent-password", "management-server-account-password", "storage-node-account-password",
          "management-server-db-auth", "scan-service-db-auth"}) {
        SCOPED_TRACE(option);
        const std::wstring name = L"--" + Common::FromUtf8String(option);
        auto processor = std::make_shared<VexaInstaller::OptionsProcessor>(name + L"=s3cret " + name + L" \"s3 cret\" stray");
        processor->Add(std::make_shared<options_test::ListProvider>(std::vector<OptionDescription>{}));
        VexaInstaller::OptionsChecksFactory factory(processor, nullptr);
        Collector collector;
        factory.Create("UNRECOGNIZED_OPTIONS")->Execute(collector);
        EXPECT_EQ(collector.texts, (Texts{Unrecognized(name + L"=*****"), Unrecognized(name), Unrecognized(L"*****"),
                                          Unrecognized(L"stray")}));
    }
}

const char kLocales[] = "en,bn,bg,cs,da,de,es,fr,ko,id,it,hi,hu,ms,nl,ja,nb,pl,pt,pt_BR,ru,fi,sr,sv,th,tr,vi,zh,zh_TW";

TEST(LanguageOptionsCheck, ValueMustBeOneOfTheArchivesLanguages)
{
    options_test::ArchiveWithLanguages archive(kLocales);
    EXPECT_EQ(RunCheck("LANGUAGE", L"--quiet"), Texts{});
    EXPECT_EQ(RunCheck("LANGUAGE", L"--language=pt_BR"), Texts{});
    EXPECT_EQ(RunCheck("LANGUAGE", L"--language=pt_br"),
              Texts{NotOneOf(L"language", L"pt_br",
                             L"en', 'bn', 'bg', 'cs', 'da', 'de', 'es', 'fr', 'ko', 'id', 'it', 'hi', 'hu', 'ms', 'nl', "
                             L"'ja', 'nb', 'pl', 'pt', 'pt_BR', 'ru', 'fi', 'sr', 'sv', 'th', 'tr', 'vi', 'zh', 'zh_TW")});
}

TEST(OptionsChecksFactory, MakesSixteenChecksByExactName)
{
    auto processor = std::make_shared<VexaInstaller::OptionsProcessor>(L"");
    VexaInstaller::OptionsChecksFactory factory(processor, nullptr);
    for (const char* name : {"UNRECOGNIZED_OPTIONS", "BOOTSTRAPPER_OPTIONS", "COMPONENTS", "LANGUAGE", "REGISTRATION",
                             "AGENT_ACCOUNT", "ORVAN_ACCOUNT", "KELVOR_ACCOUNT", "HTTP_PROXY", "ESXI", "SCAN_AGENT",
                             "WEB_SERVER_PORT", "ZMQ_PORT", "ORVAN_DB", "SCAN_SERVICE_DB", "CATALOG_DATA_MIGRATION"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(factory.Create(name), nullptr);
    }
    for (const char* name : {"registration", "INSTALL_DIR", "", "ESXI "})
        EXPECT_EQ(factory.Create(name), nullptr) << name;
    EXPECT_NE(factory.Create("ESXI"), factory.Create("ESXI"));
}

TEST(OptionsChecksFactory, TheShippedDatabaseNamesNoCheckItLacksButInstallDir)
{
    std::vector<OptionDescription> options;
    VexaInstaller::SettingsOptionsProvider(ShippedDatabase()).GetOptions(options);
    std::vector<OptionDescription> builtIn;
    VexaInstaller::InstallerOptionsProvider().GetOptions(builtIn);
    options.insert(options.end(), builtIn.begin(), builtIn.end());
    VexaInstaller::OptionsChecksFactory factory(std::make_shared<VexaInstaller::OptionsProcessor>(L""), ShippedDatabase());
    std::set<std::string> missing;
    std::set<std::string> named;
    for (const OptionDescription& option : options) {
        if (option.check.empty())
            continue;
        named.insert(option.check);
        if (factory.Create(option.check) == nullptr)
            missing.insert(option.check);
    }
    EXPECT_EQ(missing, std::set<std::string>{"INSTALL_DIR"});
    EXPECT_EQ(named, (std::set<std::string>{"AGENT_ACCOUNT", "BOOTSTRAPPER_OPTIONS", "COMPONENTS", "ESXI", "HTTP_PROXY",
                                            "INSTALL_DIR", "REGISTRATION", "SCAN_AGENT"}));
}

// The verification: the unrecognised-option check first, then each named
// check once, in byte order of the names; "INSTALL_DIR" is skipped.
Texts Verify(const std::wstring& line)
{
    auto processor = std::make_shared<VexaInstaller::OptionsProcessor>(line);
    processor->Add(std::make_shared<VexaInstaller::InstallerOptionsProvider>());
    const auto specification = ShippedDatabase();
    processor->Add(std::make_shared<VexaInstaller::SettingsOptionsProvider>(specification));
    Collector collector;
    VexaInstaller::VerifyCommandLine(processor, specification, collector);
    return collector.texts;
}

TEST(VerifyCommandLine, RunsTheNamedChecksOnceInByteOrder)
{
    EXPECT_EQ(Verify(L""), Texts{});
    EXPECT_EQ(Verify(L"--install-dir=C:\\x"), Texts{});
    EXPECT_EQ(Verify(L"--reg-login=u --reg-password=p"), Texts{});
    EXPECT_EQ(Verify(L"--reg-token=t --reg-login=u --agent-account=bad --report-file=r stray --esxi-login=e"),
              (Texts{Unrecognized(L"stray"), Invalid(L"agent-account", L"bad"), Required(L"quiet", L"report-file"),
                     Required(L"esxi-address", L"esxi-login"), Required(L"esxi-password", L"esxi-login"),
                     Excludes(L"reg-login", L"reg-token"), Required(L"reg-password", L"reg-login")}));
}

TEST(OptionsIssuesConsumer, KeepsLogsAndClears)
{
    testsupport::ScopedMachine machine;
    logic_test::LogCapture log(machine);
    VexaInstaller::OptionsIssuesConsumer consumer;
    EXPECT_FALSE(consumer.HasIssues());
    for (const wchar_t* text : {L"first \u00e9", L"second", L"third"})
        consumer.Consume(EnterpriseInstaller::Issue{2, text});
    ASSERT_TRUE(consumer.HasIssues());
    const auto issues = consumer.GetIssues();
    ASSERT_EQ(issues.size(), 3u);
    EXPECT_EQ(issues[0].text, L"first \u00e9");
    EXPECT_EQ(issues[2].text, L"third");
    const std::string text = log.Text();
    const size_t first = text.find("The command-line options issue: first \xC3\xA9");
    const size_t second = text.find("The command-line options issue: second");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    consumer.Clear();
    EXPECT_FALSE(consumer.HasIssues());
    EXPECT_TRUE(consumer.GetIssues().empty());
}

TEST(LogOptionsIssuesConsumer, CountsAndFailsTheConsoleStep)
{
    testsupport::ScopedMachine machine;
    logic_test::LogCapture log(machine);
    VexaInstaller::LogOptionsIssuesConsumer consumer;
    EXPECT_FALSE(VexaInstaller::CommandLineIssuesError(consumer));
    const Texts issues = RunCheck("UNRECOGNIZED_OPTIONS", L"--my-password=s3cret");
    ASSERT_EQ(issues.size(), 1u);
    consumer.Consume(EnterpriseInstaller::Issue{2, issues[0]});
    EXPECT_EQ(consumer.count, 1u);
    const Common::Error error = VexaInstaller::CommandLineIssuesError(consumer);
    EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::InvalidCommandLineParameters);
    EXPECT_EQ(error.GetDescription(), L"Invalid parameters in the command-line.");
    EXPECT_TRUE(log.Contains("The command-line options issue: Unrecognized command-line parameter '--my-password=*****'."));
    EXPECT_FALSE(log.Contains("s3cret"));
}

TEST(Split, KeepsEmptyPiecesAndAppends)
{
    struct SplitCase {
        const char* name;
        std::wstring text;
        std::vector<std::wstring> pieces;
    };
    const SplitCase cases[] = {
        {"Empty", L"", {}},
        {"NoSeparator", L"a", {L"a"}},
        {"TwoPieces", L"a,b", {L"a", L"b"}},
        {"TrailingComma", L"a,", {L"a", L""}},
        {"LeadingComma", L",a", {L"", L"a"}},
        {"OneComma", L",", {L"", L""}},
        {"NoTrimming", L" a , b", {L" a ", L" b"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> pieces = {L"before"};
        Core::Split(c.text, L",", pieces);
        std::vector<std::wstring> expected = {L"before"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(pieces, expected);
    }
    std::vector<std::wstring> pieces;
    Core::SplitBySet(L"a;b::c", {L";", L":", L"::"}, pieces);
    EXPECT_EQ(pieces, (std::vector<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_THROW(Core::SplitBySet(L"a", {}, pieces), Common::Error);
    EXPECT_THROW(Core::SplitBySet(L"", {L""}, pieces), Common::Error);
}

TEST(JoinQuoted, QuotesEachItem)
{
    EXPECT_EQ(JoinQuoted({"a", "b\xC3\xA9"}, L", ", L"'"), L"'a', 'b\u00e9'");
    EXPECT_EQ(JoinQuoted({"a"}, L", ", L""), L"a");
    EXPECT_EQ(JoinQuoted({}, L", ", L"'"), L"");
}

}  // namespace
