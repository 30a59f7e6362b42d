// The Exchange agent's inspector and the examination of the local Exchange
// server, on machines without a directory: the Windows gate, the remote
// backup fallback, the prerequisites of a found server and the errors of the
// query. The paths through a real directory are in
// exchange_readiness_peer_test.cpp.
#include "appdetect/exchange_inspectors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appdetect/exchange_validators.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "appdetect_test_util.h"
#include "foundation/strings.h"
#include "inspection_test_util.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"
#ifndef _WIN32
#include "winsim/version_control.h"
#endif

namespace {

using namespace appdetect_test;

using EnterpriseInstaller::Message;
using EnterpriseInstaller::MessageSeverity;
using MsExchangeBackup::ExchangeServerConfiguration;

std::vector<Seen> Inspect(EnterpriseInstaller::Inspector& inspector)
{
    Collected collected;
    inspector.Examine(collected);
    return collected.seen;
}

constexpr char kDotNet4[] = "[HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4]\n\"Install\"=dword:00000001\n";
constexpr char kWriterKey[] = "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS\\ParametersSystem]\n";

std::string Writer(const std::string& value)
{
    return std::string(kWriterKey) + "\"Disable Exchange Writer\"=" + value + "\n";
}

// The mailbox role of Exchange 2013 to 2019 at `version`, in C:\Ex.
std::string V15(const std::string& version)
{
    return "[HKLM\\SOFTWARE\\Microsoft\\ExchangeServer\\v15\\MailboxRole]\n\"ConfiguredVersion\"=\"" + version +
           "\"\n[HKLM\\SOFTWARE\\Microsoft\\ExchangeServer\\v15\\Setup]\n\"Services\"=\"C:\\\\Ex\"\n";
}

// The record the query fills for a found server with its mailbox role.
std::shared_ptr<ExchangeServerConfiguration> Found(MsExchangeBackup::ExchangeVersion version,
                                                   bool mailboxRole = true)
{
    auto configuration = std::make_shared<ExchangeServerConfiguration>();
    configuration->version = version;
    configuration->mailboxRoleInstalled = mailboxRole;
    configuration->serverInfo = std::make_shared<MsExchangeBackup::ServerInfo>();
    configuration->serverInfo->version = version;
    configuration->installPath = L"C:\\Ex";
    configuration->binPath = L"C:\\Ex\\Bin";
    return configuration;
}

class ExchangeReadiness : public testsupport::MachineTest {
protected:
    testsupport::ScopedTestRegistry registry_;
};

// The agent's prerequisites on a found server: the first check whose
// failure a strategy reports ends the examination, so at most one of
// installation and PowerShell is reported, and the VSS writer only when
// both passed.
TEST_F(ExchangeReadiness, PrerequisitesOfAFoundServerEndAtTheFirstReportedFailure)
{
    struct Case {
        const char* name;
        std::shared_ptr<ExchangeServerConfiguration> configuration;
        std::string registry;
        std::vector<Seen> messages;
    };
    const std::string ready = V15("15.1.2507.6") + kDotNet4;
    const std::vector<Case> cases = {
        {"2016 with .NET 4", Found(MsExchangeBackup::Exchange2016), ready, {}},
        {"the VSS writer disabled", Found(MsExchangeBackup::Exchange2016), ready + Writer("dword:00000001"),
         {Warning(Msg::kExchangeVssWriterDisabled)}},
        {"the VSS writer enabled", Found(MsExchangeBackup::Exchange2016), ready + Writer("dword:00000000"), {}},
        {"the switch as text is no switch", Found(MsExchangeBackup::Exchange2016), ready + Writer("\"1\""), {}},
        // Neither PowerShell nor the writer is looked at after the update.
        {"2013 without its first update", Found(MsExchangeBackup::Exchange2013),
         V15("15.0.516.32") + Writer("dword:00000001"), {Blocking(Msg::kExchange2013Cu1Required)}},
        {"2013 with its first update", Found(MsExchangeBackup::Exchange2013), V15("15.0.620.29") + kDotNet4, {}},
        {"no mailbox role", Found(MsExchangeBackup::Exchange2016, false), kDotNet4 + Writer("dword:00000001"),
         {Warning(Msg::kExchangeInstallationCheckFailed)}},
        {"2016 without .NET 4", Found(MsExchangeBackup::Exchange2016),
         V15("15.1.2507.6") + kDotNet35 + Writer("dword:00000001"), {Blocking(Msg::kPowerShellBroken)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::AddRegistry(
            "[-HKLM\\SOFTWARE\\Microsoft]\n[-HKLM\\SYSTEM\\CurrentControlSet\\Services\\MSExchangeIS]\n");
        testsupport::AddRegistry(c.registry);
        EnterpriseInstaller::TroskPrerequisitesInspector inspector(c.configuration);
        EXPECT_EQ(inspector.GetName(), "TroskPrerequisitesInspector");
        EXPECT_EQ(Inspect(inspector), c.messages);
    }
}

// Without a local server the examination answers false with nothing to
// say, and the inspector falls back on the remote backup's environment.
TEST_F(ExchangeReadiness, WithoutALocalServerTheRemoteBackupDecides)
{
    struct Case {
        const char* name;
        std::string registry;
        bool environment;
    };
    const Case cases[] = {
        {"PowerShell 2.0 and .NET 3.5", std::string(kPowerShell2) + kDotNet35, true},
        {"no PowerShell", kDotNet35, false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::AddRegistry("[-HKLM\\SOFTWARE\\Microsoft]\n");
        testsupport::AddRegistry(c.registry);
        EnterpriseInstaller::ErrorTrigger local;
        EXPECT_FALSE(EnterpriseInstaller::ExamineExchange(local));
        EXPECT_TRUE(local.GetMessages().empty());
        EXPECT_FALSE(EnterpriseInstaller::CheckExchangeReady());

        EnterpriseInstaller::ErrorTrigger environment;
        ASSERT_EQ(EnterpriseInstaller::CheckExchangeEnvironment(environment), c.environment);
        EnterpriseInstaller::ExchangeInspector inspector;
        EXPECT_EQ(inspector.GetName(), "ExchangeInspector");
        if (c.environment) {
            EXPECT_EQ(Inspect(inspector), (std::vector<Seen>{Warning(Msg::kExchangeRemoteBackupOnly)}));
        } else {
            // The server's examination collected nothing: only the
            // environment's blocking message follows.
            std::vector<Seen> expected{Blocking(Msg::kExchangeServerRequired)};
            for (const Seen& seen : Messages(environment))
                expected.push_back(seen);
            ASSERT_EQ(expected.size(), 2u);
            EXPECT_EQ(Inspect(inspector), expected);
        }
    }
}

// A server in the registry on a computer of no domain: binding the
// directory fails. The failure is logged, not only turned into an answer,
// and the directory's failure is collected as the domain controller's.
TEST_F(ExchangeReadiness, AQueryFailureIsLoggedAsAWarning)
{
    SKIP_ON_REAL_WINDOWS("the computer's domain membership belongs to the machine the tests run on");
    testsupport::AddRegistry(V15("15.1.2507.6") + kDotNet4);
    testsupport::LogCapture log(machine_, testsupport::LogDetail::DebugWithLevels);
    // The examination's own warnings, each with the head record of the
    // error that follows it.
    const auto examined = [&log] {
        std::vector<std::string> errors;
        const std::vector<testsupport::LogRecordLine> records = log.Records();
        for (size_t i = 0; i + 1 < records.size(); ++i)
            if (records[i].level == 'W' && records[i].text.find("could not be examined") != std::string::npos &&
                records[i + 1].level == 'W')
                errors.push_back(records[i + 1].text.substr(0, records[i + 1].text.find('\n')));
        return errors;
    };
    EnterpriseInstaller::ErrorTrigger trigger;
    EXPECT_FALSE(EnterpriseInstaller::ExamineExchange(trigger));
    EXPECT_EQ(Messages(trigger), (std::vector<Seen>{Blocking(Msg::kExchangeDomainControllerUnavailable)}));
    const std::vector<std::string> first = examined();
    ASSERT_EQ(first.size(), 1u) << log.Text();
    EXPECT_NE(first[0].find("Error 0x15d0067"), std::string::npos) << first[0];

    EXPECT_FALSE(EnterpriseInstaller::CheckExchangeReady());
    EXPECT_EQ(examined().size(), 2u) << log.Text();
}

#ifndef _WIN32
// The gate is 5.1 SP2: XP SP2 passes, XP SP1 and Windows 2000 are refused
// before anything else is examined.
TEST_F(ExchangeReadiness, WindowsBelowXpSp2IsRefusedAlone)
{
    struct Case {
        const char* name;
        DWORD major;
        DWORD minor;
        WORD servicePack;
        bool refused;
    };
    const Case cases[] = {
        {"2000 SP4", 5, 0, 4, true},
        {"XP SP1", 5, 1, 1, true},
        {"XP SP2", 5, 1, 2, false},
        {"2003", 5, 2, 0, false},
        {"10", 10, 0, 0, false},
    };
    // The remote backup's environment holds, so a passed gate gives its
    // warning.
    testsupport::AddRegistry(std::string(kPowerShell2) + kDotNet35);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::MachineVersion version;
        version.majorVersion = c.major;
        version.minorVersion = c.minor;
        version.servicePackMajor = c.servicePack;
        winsim::WriteMachineVersion(version);
        EnterpriseInstaller::ExchangeInspector inspector;
        EXPECT_EQ(Inspect(inspector), (std::vector<Seen>{c.refused ? Blocking(Msg::kExchangeWindowsTooOld)
                                                                    : Warning(Msg::kExchangeRemoteBackupOnly)}));
    }
}
#endif

}  // namespace
