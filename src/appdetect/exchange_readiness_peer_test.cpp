// The Exchange agent's inspector and readiness check against the directory
// peer: this machine is EXMBX1 of EXAMPLE.TEST, whose server object there is
// an Exchange 2016 mailbox server (testpeers/samba_fixtures.py), with the
// Administrator logged on. Run by testpeers/samba_launcher.sh.
#include "appdetect/exchange_inspectors.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appdetect/component_inspectors.h"
#include "domain/installer_database.h"
#include "domain/machine.h"
#include "domain/selection.h"
#include "files/memory_file.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/cloud_installer_logic.h"
#include "logic/component_disabling.h"
#include "logic/component_selection.h"
#include "logic/installation_option_inspectors.h"
#include "logic/operation.h"
#include "testpeers/directory_peer.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/registry_fixture.h"
#include "winsim/accounts_control.h"
#include "winsim/cert_store_control.h"
#include "winsim/directory_control.h"
#include "winsim/iphelper.h"
#include "inspection_test_util.h"

namespace {

using namespace appdetect_test;

using EnterpriseInstaller::Message;
using EnterpriseInstaller::MessageSeverity;

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// The mailbox role at `version` in C:\Ex.
std::string V15(const std::string& version)
{
    return "[HKLM\\SOFTWARE\\Microsoft\\ExchangeServer\\v15\\MailboxRole]\n\"ConfiguredVersion\"=\"" + version +
           "\"\n[HKLM\\SOFTWARE\\Microsoft\\ExchangeServer\\v15\\Setup]\n\"Services\"=\"C:\\\\Ex\"\n";
}

constexpr char kDotNet4[] = "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4]\n\"Install\"=dword:00000001\n";
// What the remote backup of mailboxes needs.
constexpr char kRemoteBackup[] = "[HKLM\\SOFTWARE\\Microsoft\\PowerShell\\1]\n\"Install\"=dword:00000001\n"
                                 "[HKLM\\SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine]\n"
                                 "\"PowerShellVersion\"=\"2.0\"\n"
                                 "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5]\n"
                                 "\"Install\"=dword:00000001\n";
constexpr char kWriterDisabled[] = "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS\\ParametersSystem]\n"
                                   "\"Disable Exchange Writer\"=dword:00000001\n";

// The Exchange agent of the shipped database checked by "EXCHANGE": its
// disabled reason (kEnabled when it stays available).
std::wstring DisableAgentForExchange()
{
    auto specification = ShippedDatabase();
    specification->Get(L"agentForExchange")->SetProperty("selection.disabled.checks", L"EXCHANGE");
    auto logic = std::make_shared<ShippedLogic>(specification);
    EnterpriseInstaller::OperationHandlerImpl handler{nullptr, nullptr, nullptr};
    VexaInstaller::DisableInaccessibleComponentsOperation(logic).Execute(handler);
    auto selection = EnterpriseInstaller::CreateSelection(specification);
    std::wstring reason;
    if (!selection->IsDisabled(specification->Find(L"agentForExchange"), &reason))
        return kEnabled;
    return reason;
}

// The answer of the Exchange agent's default-selection condition, with the
// readiness check the program registers at start.
bool DefaultSelection()
{
    EnterpriseInstaller::SetExchangeReadinessCheck(&EnterpriseInstaller::CheckExchangeReady);
    const bool selected =
        EnterpriseInstaller::DefaultSelectionConditionsFactory().Create("AGENT_FOR_EXCHANGE")->Check();
    EnterpriseInstaller::SetExchangeReadinessCheck(nullptr);
    return selected;
}

// The test never initialises COM itself: the examination must.
class ExchangeReadinessPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!peer_.Available())
            GTEST_SKIP() << peer_.Missing();
        ASSERT_TRUE(winsim::AddStoreCertificate("ROOT", "directory-ca.pem", peer_.CaPem()));
        winsim::SetDnsServer(peer_.Host());
        winsim::ForgetLocatedControllers();
        winsim::MachineAccounts accounts = winsim::DefaultAccounts();
        accounts.productType = 3;  // VER_NT_SERVER
        accounts.role = winsim::DomainRole::Member;
        accounts.computerName = L"EXMBX1";
        accounts.domainName = L"EXAMPLE";
        accounts.dnsDomainName = L"example.test";
        winsim::WriteMachineAccounts(accounts);
        winsim::SetDomainLogon(peer_.AdminUser(), Widen(peer_.AdminPassword()));
        winsim::NetworkAdapterFacts lan;
        lan.adapterName = "lan";
        lan.ifIndex = 3;
        lan.unicast = {{"192.0.2.7", 24}};
        winsim::SetNetworkAdapters({lan});
        VexaInstaller::RegisterLogicInspectorMakers();
        VexaInstaller::RegisterComponentInspectorMakers();
    }
    void TearDown() override { winsim::UseHostNetworkAdapters(); }

    // No name resolves: the locator finds no controller and the binding
    // cannot reach one.
    static void LoseTheController()
    {
        winsim::SetDnsServer("");
        winsim::ForgetLocatedControllers();
    }

    testsupport::ScopedMachine machine_;
    testsupport::ScopedTestRegistry registry_;
    testpeers::DirectoryPeer peer_;
};

TEST_F(ExchangeReadinessPeer, AReadyServerIsSelectedAndReportsNothing)
{
    testsupport::AddRegistry(V15("15.1.2507.6") + kDotNet4);
    EnterpriseInstaller::ErrorTrigger trigger;
    EXPECT_TRUE(EnterpriseInstaller::ExamineExchange(trigger));
    EXPECT_TRUE(trigger.GetMessages().empty());
    EXPECT_TRUE(EnterpriseInstaller::CheckExchangeReady());
    EXPECT_TRUE(DefaultSelection());
    // The remote backup's environment is missing, but the local server
    // answers for the agent.
    Collected collected;
    EnterpriseInstaller::ExchangeInspector().Examine(collected);
    EXPECT_TRUE(collected.seen.empty());
    EXPECT_EQ(DisableAgentForExchange(), kEnabled);
}

// The stand-in's directory refuses a thread without COM: the query holds it
// for its duration, and gives it back.
TEST_F(ExchangeReadinessPeer, TheQueryHoldsComOnAThreadWithoutIt)
{
    testsupport::AddRegistry(V15("15.1.2507.6") + kDotNet4);
    bool ready = false;
    HRESULT afterwards = E_FAIL;
    std::thread worker([&] {
        ready = EnterpriseInstaller::CheckExchangeReady();
        // S_OK: the thread's first initialisation, so none was left behind.
        afterwards = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(afterwards))
            ::CoUninitialize();
    });
    worker.join();
    EXPECT_TRUE(ready);
    EXPECT_EQ(afterwards, S_OK);
}

// A warning of the prerequisites does not make the server less ready, and
// the inspector drops what the examination collected.
TEST_F(ExchangeReadinessPeer, ADisabledVssWriterIsOnlyCollected)
{
    testsupport::AddRegistry(V15("15.1.2507.6") + kDotNet4 + kWriterDisabled);
    EnterpriseInstaller::ErrorTrigger trigger;
    EXPECT_TRUE(EnterpriseInstaller::ExamineExchange(trigger));
    EXPECT_EQ(Messages(trigger), (std::vector<Seen>{Warning(Msg::kExchangeVssWriterDisabled)}));
    Collected collected;
    EnterpriseInstaller::ExchangeInspector().Examine(collected);
    EXPECT_TRUE(collected.seen.empty());
    EXPECT_TRUE(DefaultSelection());
}

// Exchange 2013 without its first cumulative update, and no PowerShell for
// the remote backup: the local server's failure, then the environment's.
TEST_F(ExchangeReadinessPeer, BothExaminationsFailedReportTheServersListThenTheEnvironments)
{
    testsupport::AddRegistry(V15("15.0.516.32"));
    EnterpriseInstaller::ErrorTrigger local;
    EXPECT_FALSE(EnterpriseInstaller::ExamineExchange(local));
    EXPECT_EQ(Messages(local), (std::vector<Seen>{Blocking(Msg::kExchange2013Cu1Required)}));
    EnterpriseInstaller::ErrorTrigger environment;
    ASSERT_FALSE(EnterpriseInstaller::CheckExchangeEnvironment(environment));
    const std::vector<Seen> environmentSaid = Messages(environment);
    ASSERT_EQ(environmentSaid.size(), 1u);

    std::vector<Seen> expected{Blocking(Msg::kExchangeServerRequired), Blocking(Msg::kExchange2013Cu1Required),
                               environmentSaid[0]};
    Collected collected;
    EnterpriseInstaller::ExchangeInspector().Examine(collected);
    EXPECT_EQ(collected.seen, expected);
    EXPECT_FALSE(EnterpriseInstaller::CheckExchangeReady());
    EXPECT_FALSE(DefaultSelection());

    testsupport::LogCapture log(machine_);
    EXPECT_EQ(DisableAgentForExchange(), expected[0].text);
    // The issues logged while the agent was checked (the database's own
    // units are checked too).
    std::vector<std::string> issues;
    bool current = false;
    for (const std::string& line : log.Lines({"component: '", "disabled issue: "})) {
        if (line.rfind("component: '", 0) == 0)
            current = line.rfind("component: 'agentForExchange'", 0) == 0;
        else if (current)
            issues.push_back(line);
    }
    std::vector<std::string> expectedIssues;
    for (const Seen& seen : expected) {
        // A text of several lines is logged as several lines.
        const std::string issue = "disabled issue: '" + Core::ConvertToUtf8(seen.text) + "'.";
        expectedIssues.push_back(issue.substr(0, issue.find('\n')));
    }
    EXPECT_EQ(issues, expectedIssues);
}

// No controller can be reached: the examination says so (collected, shown
// only when the remote backup fails too) and leaves the error in the log.
TEST_F(ExchangeReadinessPeer, AnUnreachableControllerIsCollectedAndLogged)
{
    testsupport::AddRegistry(V15("15.1.2507.6") + kDotNet4);
    LoseTheController();
    testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
    EnterpriseInstaller::ErrorTrigger local;
    EXPECT_FALSE(EnterpriseInstaller::ExamineExchange(local));
    EXPECT_EQ(Messages(local), (std::vector<Seen>{Blocking(Msg::kExchangeDomainControllerUnavailable)}));
    // The examination's warning, then the binding error that caused it.
    const std::vector<testsupport::LogRecordLine> records = log.Records();
    bool warned = false;
    for (size_t i = 0; i + 1 < records.size(); ++i)
        warned = warned || (records[i].level == 'W' &&
                            records[i].text.find("could not be examined") != std::string::npos &&
                            records[i + 1].level == 'W' &&
                            records[i + 1].text.find("LDAP binding error") != std::string::npos);
    EXPECT_TRUE(warned) << log.Text();
    EXPECT_FALSE(EnterpriseInstaller::CheckExchangeReady());
    EXPECT_FALSE(DefaultSelection());

    // Without the remote backup's environment: the no-server message, the
    // controller's, then the environment's.
    EnterpriseInstaller::ErrorTrigger environment;
    ASSERT_FALSE(EnterpriseInstaller::CheckExchangeEnvironment(environment));
    ASSERT_EQ(environment.GetMessages().size(), 1u);
    Collected collected;
    EnterpriseInstaller::ExchangeInspector().Examine(collected);
    EXPECT_EQ(collected.seen, (std::vector<Seen>{Blocking(Msg::kExchangeServerRequired),
                                                 Blocking(Msg::kExchangeDomainControllerUnavailable),
                                                 Messages(environment)[0]}));
    EXPECT_EQ(DisableAgentForExchange(), Common::GetMessageText(Msg::kExchangeServerRequired));

    // With it: only the remote backup's warning, and the agent stays.
    testsupport::AddRegistry(kRemoteBackup);
    Collected remote;
    EnterpriseInstaller::ExchangeInspector().Examine(remote);
    EXPECT_EQ(remote.seen, (std::vector<Seen>{Warning(Msg::kExchangeRemoteBackupOnly)}));
    EXPECT_EQ(DisableAgentForExchange(), kEnabled);
}

}  // namespace
