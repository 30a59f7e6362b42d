/*
 * Runs the launch-check operations on described machines and compares the messages, log lines and
 * stored settings they leave behind. In the table-driven tests a case changes a few default
 * machine facts, ApplyMachine writes them down, an operation is executed on a CheckLogic, and the
 * result is compared with the row. The machine must be written before Execute, and a log capture
 * must exist by then too. Process identity and process width outlive a single case, so the tests
 * that change them put them back. The WMI tests replace the user's answer with a scripted retry
 * object, and the last test drives the log handler directly.
 */
#include "logic/launch_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/location.h"
#include "foundation/strings.h"
#include "launch_test_util.h"
#include "logic/error_codes.h"
#include "logic_test_util.h"
#include "packages/web_installation_files.h"
#include "settings_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

using logic_test::ApplyMachine;
using logic_test::CheckLogic;
using logic_test::MachineFacts;
using logic_test::MessageList;
using logic_test::ServiceState;

// Takes expected texts from the same catalogue the inspectors read, so a changed wording does not
// break the cases.
std::wstring Text(Common::MessageKey key)
{
    return Common::GetMessageText(key);
}

// Builds the start of the message for a check that failed to run: the catalogue text up to its
// first placeholder, then the inspector's name. Callers append "*" so that ExpectTexts compares
// only this start, because the error description that follows is not fixed here.
std::wstring CouldNotCheck(const char* inspector)
{
    // The head of the text; the cause's description follows.
    std::wstring text = Text(Msg::kInspectorCouldNotCheck);
    // Were there no "{0}" in the text, find would give npos and substr would keep the whole text.
    text = text.substr(0, text.find(L"{0}")) + Common::FromUtf8String(inspector);
    return text;
}

class LaunchChecks : public testsupport::MachineTest {
protected:
    // Runs also when a test body ends early, so a non-administrator identity does not reach the
    // next test.
    void TearDown() override { logic_test::ResetMachineIdentity(); }

    // Made from three null pointers; the tests pass it to Execute and read their results from the
    // consumer, the log or the unit instead.
    EnterpriseInstaller::OperationHandlerImpl handler_{nullptr, nullptr, nullptr};
};

struct LaunchCase {
    const char* name;
    // Edits a default MachineFacts, so a row names only what differs from a Windows 10.0
    // workstation with an administrator and Windows Installer 5.0.19041.1.
    std::function<void(MachineFacts&)> machine;
    const wchar_t* commandLine;
    // Goes into the preset; the bitness check is expected only when this is false.
    bool webInstaller;
    // The expected texts in order; a text ending in "*" is a prefix.
    std::vector<std::wstring> expected;
};

// Being a function, it looks up the catalogue texts when the test runs and not during static
// initialisation.
std::vector<LaunchCase> LaunchCases()
{
    auto none = [](MachineFacts&) {};
    return {
        {"CleanMachine", none, L"", true, {}},
        {"NotAdministrator", [](MachineFacts& m) { m.administrator = false; }, L"", true,
         {Text(Msg::kAdminPermissionsRequired)}},
        {"ThirtyTwoBitOnSixtyFourNotWeb", none, L"", false, {Text(Msg::kSetupBitnessMismatch)}},
        {"ThirtyTwoBitOnSixtyFourWebInstaller", none, L"", true, {}},
        {"OldWindowsInstaller", [](MachineFacts& m) { m.msiVersion = L"3.0.3790.2180"; }, L"", true,
         {Text(Msg::kMsiVersionTooOld)}},
        {"WindowsInstaller31", [](MachineFacts& m) { m.msiVersion = L"3.1.4000.2435"; }, L"", true, {}},
        {"PendingReboot", [](MachineFacts& m) { m.rebootMarker = true; }, L"", true,
         {Text(Msg::kRebootPendingFromPreviousInstallation)}},
        {"PendingRebootQuiet", [](MachineFacts& m) { m.rebootMarker = true; }, L"--quiet", true, {}},
        {"MsiserverBusy", [](MachineFacts& m) { m.msiserver = ServiceState::RunningBusy; }, L"", true,
         {Text(Msg::kConcurrentInstallationInProgress)}},
        {"MsiserverBusyQuiet", [](MachineFacts& m) { m.msiserver = ServiceState::RunningBusy; }, L"--quiet", true, {}},
        {"MsiserverRunningIdle", [](MachineFacts& m) { m.msiserver = ServiceState::RunningStoppable; }, L"", true, {}},
        // Busy and a reboot pending: the run stops after the first blocking inspector.
        {"BusyAndRebootStopsAtBusy",
         [](MachineFacts& m) {
             // Both facts would block alone; the single expected text shows that the concurrent
             // installation check comes before the reboot check.
             m.msiserver = ServiceState::RunningBusy;
             m.rebootMarker = true;
         },
         L"", true, {Text(Msg::kConcurrentInstallationInProgress)}},
        {"WindowsXpSp2StopsTheRun",
         [](MachineFacts& m) {
             // Version 5.1 with service pack 2 blocks in the first inspector. The missing
             // administrator rights and the reboot marker are there to show that nothing after it
             // reports.
             m.major = 5;
             m.minor = 1;
             m.servicePack = 2;
             m.administrator = false;
             m.rebootMarker = true;
         },
         L"", true, {Text(Msg::kUnsupportedWindowsVersion)}},
        {"WindowsXpSp3", [](MachineFacts& m) { m.major = 5, m.minor = 1, m.servicePack = 3; }, L"", true, {}},
        {"VistaWorkstation", [](MachineFacts& m) { m.major = 6, m.minor = 0, m.servicePack = 2; }, L"", true,
         {Text(Msg::kWindowsVistaNotSupported)}},
        {"Server2008", [](MachineFacts& m) { m.major = 6, m.minor = 0, m.productType = 3; }, L"", true, {}},
        // A check that cannot be made blocks instead of passing: without the
        // Windows Installer service its state cannot be asked.
        {"MsiserverMissingBlocks",
         [](MachineFacts& m) {
             // ApplyMachine writes no record for a missing service. The reboot marker is set as
             // well, so the single expected message proves that a check that could not be made
             // also ends the run.
             m.msiserver = ServiceState::Missing;
             m.rebootMarker = true;
         },
         L"", true, {CouldNotCheck("ConcurrentInstallationInspector") + L"*"}},
        // A version text that is no version never passes as new enough.
        {"UnparsableWindowsInstallerVersionBlocks", [](MachineFacts& m) { m.msiVersion = L"unknown"; }, L"", true,
         {Text(Msg::kMsiVersionTooOld)}},
    };
}

// Compares number, order, severity and text of the messages. An expected "abc*" accepts "abc" and
// "abcdef" but not "xabc"; without the star the texts must be equal.
void ExpectTexts(const std::vector<std::wstring>& expected, const MessageList& list)
{
    // ASSERT leaves only this function, which keeps the loop from indexing past the shorter list;
    // the calling test goes on with its next case.
    ASSERT_EQ(expected.size(), list.messages.size()) << testing::PrintToString(list.Texts());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list.messages[i].severity, EnterpriseInstaller::MessageSeverity::Blocking);
        const std::wstring& want = expected[i];
        if (!want.empty() && want.back() == L'*') {
            // Searching backwards from position 0 can match only at the start, so 0 means the
            // prefix is there and npos means it is not.
            EXPECT_EQ(list.messages[i].text.rfind(want.substr(0, want.size() - 1), 0), 0u)
                << testing::PrintToString(list.messages[i].text);
        } else {
            EXPECT_EQ(list.messages[i].text, want);
        }
    }
}

TEST_F(LaunchChecks, ReportTheFirstBlockingInspectorOfEachMachine)
{
    // On real Windows ApplyMachine does nothing, so the expected messages would not follow from
    // the facts.
    SKIP_ON_REAL_WINDOWS("the machines are written through the stand-in's controls");
    for (const LaunchCase& c : LaunchCases()) {
        SCOPED_TRACE(c.name);
        // ApplyMachine adds a reboot marker or a service record but never removes one, so each
        // case needs a machine of its own.
        testsupport::ScopedMachine machine;
        logic_test::LogCapture log(machine);
        MachineFacts facts;
        c.machine(facts);
        ApplyMachine(facts);
        auto logic = std::make_shared<CheckLogic>(logic_test::MakeSpecification({}), c.commandLine);
        // Replaces the web preset that the CheckLogic constructor has set, and must do so before
        // Execute.
        logic->SetPreset(std::make_shared<logic_test::TestPreset>(c.webInstaller));
        auto consumer = std::make_shared<MessageList>();
        VexaInstaller::CheckLaunchConditionsOperation operation(logic, consumer);
        EXPECT_EQ(operation.GetName(), "CheckLaunchConditionsOperation");
        operation.Execute(handler_);
        ExpectTexts(c.expected, *consumer);
        // The version inspector comes first, so its line is expected even when the run is blocked
        // at once.
        EXPECT_TRUE(log.Contains("inspector: 'SystemVersionInspector'."));
        // ApplyMachine sets an identity only for a non-administrator and does not restore it.
        // Without this line the cases after "NotAdministrator" would still run as that user.
        logic_test::ResetMachineIdentity();
    }
}

// Reads the order of the inspectors from the log. The quiet run lacks the concurrent installation
// and reboot checks, and the run that is not a web installer gains the bitness check in second
// place.
TEST_F(LaunchChecks, InspectorsRunInTheirOrderAndQuietLeavesTwoOut)
{
    SKIP_ON_REAL_WINDOWS("the machines are written through the stand-in's controls");
    struct OrderCase {
        const char* name;
        const wchar_t* commandLine;
        bool web;
        std::vector<std::string> inspectors;
    };
    const OrderCase cases[] = {
        {"Web", L"", true,
         {"SystemVersionInspector", "AdminPermissionsInspector", "MsiVersionInspector",
          "ConcurrentInstallationInspector", "RebootPendingInspector", "ProgramDataPermissionsInspector"}},
        {"WebQuiet", L"--quiet", true,
         {"SystemVersionInspector", "AdminPermissionsInspector", "MsiVersionInspector",
          "ProgramDataPermissionsInspector"}},
        {"NotWeb64BitProcess", L"", false,
         {"SystemVersionInspector", "CheckBitnessInspector", "AdminPermissionsInspector", "MsiVersionInspector",
          "ConcurrentInstallationInspector", "RebootPendingInspector", "ProgramDataPermissionsInspector"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        logic_test::LogCapture log(machine);
        ApplyMachine(MachineFacts{});
#ifndef _WIN32
        // A 32-bit process that is not a web installer would be blocked by the bitness check, and
        // the inspectors after it would leave no log line to compare.
        winsim::SetProcessBits(c.web ? 32 : 64);
#endif
        auto logic = std::make_shared<CheckLogic>(logic_test::MakeSpecification({}), c.commandLine);
        logic->SetPreset(std::make_shared<logic_test::TestPreset>(c.web));
        auto consumer = std::make_shared<MessageList>();
        VexaInstaller::CheckLaunchConditionsOperation(logic, consumer).Execute(handler_);
        // A blocking message ends the run early, so the list must be empty for the full order to
        // show in the log.
        EXPECT_TRUE(consumer->messages.empty()) << testing::PrintToString(consumer->Texts());
        const std::string text = log.Text();
        size_t at = 0;
        std::string seen;
        for (const std::string& inspector : c.inspectors) {
            // The search starts at the previous hit, so an inspector logged too early is not
            // found. The names in a row differ, so the previous line cannot match again.
            const size_t found = text.find("inspector: '" + inspector + "'.", at);
            EXPECT_NE(found, std::string::npos) << inspector << " not after " << seen;
            // Keeps the old position after a miss; otherwise npos would make the remaining names
            // fail as well.
            if (found != std::string::npos)
                at = found;
            seen = inspector;
        }
        // Counts the inspector lines in the whole log, which catches additional ones that the
        // ordered search would pass over. "WebQuiet", for example, must give exactly 4.
        size_t count = 0;
        for (size_t p = text.find("inspector: '"); p != std::string::npos; p = text.find("inspector: '", p + 1))
            ++count;
        EXPECT_EQ(count, c.inspectors.size());
#ifndef _WIN32
        // Goes back to the 32 bits that the case "ThirtyTwoBitOnSixtyFourNotWeb" relies on without
        // setting them itself.
        winsim::SetProcessBits(32);
#endif
    }
}

// Runs the two checks that also exist as operations of their own. They must give the same texts as
// in the full run, including the could-not-check message for a missing service.
TEST_F(LaunchChecks, SingleInspectorOperations)
{
    SKIP_ON_REAL_WINDOWS("the machines are written through the stand-in's controls");
    struct SingleCase {
        const char* name;
        bool reboot;  // else concurrent installation
        std::function<void(MachineFacts&)> machine;
        std::vector<std::wstring> expected;
    };
    const SingleCase cases[] = {
        {"BusyInstaller", false, [](MachineFacts& m) { m.msiserver = ServiceState::RunningBusy; },
         {Text(Msg::kConcurrentInstallationInProgress)}},
        {"StoppedInstaller", false, [](MachineFacts&) {}, {}},
        {"IdleInstaller", false, [](MachineFacts& m) { m.msiserver = ServiceState::RunningStoppable; }, {}},
        {"MissingInstallerServiceBlocks", false, [](MachineFacts& m) { m.msiserver = ServiceState::Missing; },
         {CouldNotCheck("ConcurrentInstallationInspector") + L"*"}},
        {"RebootMarker", true, [](MachineFacts& m) { m.rebootMarker = true; },
         {Text(Msg::kRebootPendingFromPreviousInstallation)}},
        {"NoRebootMarker", true, [](MachineFacts&) {}, {}},
    };
    for (const SingleCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        MachineFacts facts;
        c.machine(facts);
        ApplyMachine(facts);
        auto consumer = std::make_shared<MessageList>();
        if (c.reboot) {
            VexaInstaller::CheckRebootPendingOperation operation(consumer);
            EXPECT_EQ(operation.GetName(), "CheckRebootPendingOperation");
            operation.Execute(handler_);
        } else {
            // The concurrent installation operation needs a logic, unlike the reboot operation,
            // which takes just the consumer.
            auto logic = std::make_shared<CheckLogic>(logic_test::MakeSpecification({}));
            VexaInstaller::CheckConcurrentInstallationOperation operation(logic, consumer);
            EXPECT_EQ(operation.GetName(), "CheckConcurrentInstallationOperation");
            operation.Execute(handler_);
        }
        ExpectTexts(c.expected, *consumer);
    }
}

// Answers as scripted; each call may change the machine first.
class ScriptedRetry : public EnterpriseInstaller::QueryRetry {
public:
    explicit ScriptedRetry(std::function<bool(int, const Common::Error&)> answer) : answer_(std::move(answer)) {}
    // Records the error code before asking the script, so the code is kept even when the script
    // throws, as the cancel test does.
    bool RetryOnError(const std::string& url, const Common::Error& error) override
    {
        EXPECT_TRUE(url.empty());
        codes.push_back(error.GetCode());
        // The counter is raised first, so the script sees 1 on the first question.
        return answer_(++calls, error);
    }
    int calls = 0;
    std::vector<uint32_t> codes;

private:
    std::function<bool(int, const Common::Error&)> answer_;
};

// Covers the question asked about a bad WMI service and the text stored when the user declines. A
// stopped service with start type 3 raises no question, while one with start type 4 does.
TEST_F(LaunchChecks, WmiServiceProblemsAreAskedAboutThenStored)
{
    SKIP_ON_REAL_WINDOWS("the machines are written through the stand-in's controls");
    struct WmiCase {
        const char* name;
        ServiceState state;
        DWORD startType;
        bool withUnit;
        int retries;  // answers true this many times, fixing the service before the last
        std::wstring stored;
        // Expected number of questions. Without a unit the question is still asked once, but there
        // is nowhere to store the text.
        int calls;
    };
    const WmiCase cases[] = {
        {"Missing", ServiceState::Missing, 2, true, 0, Text(Msg::kWmiServiceNotFound), 1},
        {"Disabled", ServiceState::Stopped, 4, true, 0, Text(Msg::kWmiServiceDisabled), 1},
        {"ManualAndStopped", ServiceState::Stopped, 3, true, 0, L"", 0},
        {"DisabledWithoutUnit", ServiceState::Stopped, 4, false, 0, L"", 1},
        {"DisabledThenFixedOnRetry", ServiceState::Stopped, 4, true, 3, L"", 3},
    };
    for (const WmiCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        MachineFacts facts;
        facts.winmgmt = c.state;
        facts.winmgmtStartType = c.startType;
        ApplyMachine(facts);
        auto unit = logic_test::MakeUnit(L"intermediateSettings", {});
        auto logic = std::make_shared<CheckLogic>(
            logic_test::MakeSpecification(c.withUnit ? std::vector<EnterpriseInstaller::SpecificationUnitPtr>{unit}
                                                     : std::vector<EnterpriseInstaller::SpecificationUnitPtr>{}));
        // With retries 0 the first call gives 1 <= 0, a refusal. With retries 3, calls 1 and 2
        // return true while the service is still disabled, call 3 repairs it and returns true, and
        // the next look finds no problem, so 3 calls are counted.
        auto retry = std::make_shared<ScriptedRetry>([&c](int call, const Common::Error&) {
            if (call == c.retries) {
                // Default facts describe a running Winmgmt with start type 2, which replaces the
                // disabled record.
                MachineFacts fixed;
                ApplyMachine(fixed);
            }
            return call <= c.retries;
        });
        VexaInstaller::CheckWmiServiceOperation(logic, retry).Execute(handler_);
        EXPECT_EQ(retry->calls, c.calls);
        if (c.withUnit) {
            // An absent property counts as empty, so both ways of saying "no problem" satisfy an
            // empty expected text.
            EXPECT_EQ(unit->HasProperty("wmiServiceState") ? unit->GetProperty("wmiServiceState") : L"", c.stored);
        }
    }
}

// A cancel thrown from the retry question must pass out of Execute unchanged and leave the unit
// without a state.
TEST_F(LaunchChecks, WmiRetryCancelEndsTheOperation)
{
    SKIP_ON_REAL_WINDOWS("the machines are written through the stand-in's controls");
    MachineFacts facts;
    facts.winmgmt = ServiceState::Missing;
    ApplyMachine(facts);
    auto unit = logic_test::MakeUnit(L"intermediateSettings", {});
    auto logic = std::make_shared<CheckLogic>(logic_test::MakeSpecification({unit}));
    auto retry = std::make_shared<ScriptedRetry>([](int, const Common::Error&) -> bool {
        throw VexaInstaller::MakeCancelledError(COMMON_LOCATION);
    });
    try {
        VexaInstaller::CheckWmiServiceOperation(logic, retry).Execute(handler_);
        // Reached only when Execute returns normally, which would mean the cancel was swallowed.
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_TRUE(VexaInstaller::IsCancelled(error));
    }
    EXPECT_FALSE(unit->HasProperty("wmiServiceState"));
    // One code in the list shows that the question was asked once, and about the missing service.
    EXPECT_EQ(retry->codes, std::vector<uint32_t>{VexaInstaller::ErrorCode::WmiServiceNotFound});
}

// Needs no machine facts and therefore no skip on real Windows. OnStart and OnError must write to
// the log, while OnFinish must not repeat the inspector's line.
TEST(LogInspectionHandler, LogsStartsAndWholeErrorsOnly)
{
    testsupport::ScopedMachine machine;
    logic_test::LogCapture log(machine);
    VexaInstaller::LogInspectionHandler handler;
    handler.OnStart("MsiVersionInspector");
    handler.OnFinish("MsiVersionInspector");
    handler.OnError("MsiVersionInspector",
                    Common::Error(COMMON_LOCATION, VexaInstaller::ErrorCode::FileVersionUnavailable,
                                  Text(Msg::kMsiVersionUnavailable)));
    const std::string text = log.Text();
    EXPECT_NE(text.find("inspector: 'MsiVersionInspector'."), std::string::npos);
    EXPECT_NE(text.find("Failed to get the Windows Installer version."), std::string::npos);
    // Searches again from one character past the first hit; npos proves that the line was logged
    // just once.
    EXPECT_EQ(text.find("inspector: 'MsiVersionInspector'.", text.find("inspector: 'MsiVersionInspector'.") + 1),
              std::string::npos);
}

}  // namespace
