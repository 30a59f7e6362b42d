/*
 * Checks that the unattended chain runs its operations in order, stops where it must, and tells
 * the same outcome in the exit code, the log and the report file. Most tests set up a machine,
 * build a logic from a command line, run a wizard in an inner scope and read the files after it is
 * gone. ChainOnly filters out operations that need a real installation, and ScriptedTuneWizard
 * builds on it to put chosen operations in the middle of the chain. The machine's identity
 * outlasts a wizard, so it is reset after each test.
 */
#include "app/installation_console_wizard.h"

#include <gtest/gtest.h>

#include <set>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_error_codes.h"
#include "app_test_util.h"
#include "launch_test_util.h"
#include "logic/error_codes.h"
#include "testsupport/file_owner.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

using app_test::MachineLog;
using app_test::ReadHostFile;
using app_test::ScriptedOperation;
using logic_test::MachineFacts;
using logic_test::ServiceState;
using Kind = ScriptedOperation::Kind;

// Keeps the order of the operations, so comparing the result with a list checks sequence as well
// as content.
std::vector<std::string> Names(const VexaInstaller::OperationVector& operations)
{
    std::vector<std::string> names;
    for (const auto& operation : operations)
        names.push_back(operation->GetName());
    return names;
}

class ConsoleWizard : public testsupport::MachineTest {
protected:
    // The facts that a test applied to the machine must not reach the next test.
    void TearDown() override { logic_test::ResetMachineIdentity(); }

    // The report file's last line, without its line end.
    std::string LastReportLine() const
    {
        // The same file that ReportOption names as a path on the installer's drive, here read
        // through its host path.
        std::string text = ReadHostFile(machine_.Path("drive_c/report.txt"));
        // Line ends at the end of the file go first, otherwise the search below would find the
        // last of them and return an empty line.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // With "a\r\nb" the line feed is at 2 and the result is "b". Without a line feed, npos + 1
        // wraps to 0 and the whole text is returned.
        return text.substr(text.rfind('\n') + 1);
    }
    std::wstring ReportOption() const { return L"--report-file=" + machine_.DrivePathW("report.txt"); }
};

// The wizard without the operations that need a real installation behind
// the logic (installation files, the cache, the cloud, the disk and the
// packages): the chain's order, stops and reports are what these tests
// look at; the demonstration's test runs the whole chain.
template <class Wizard>
class ChainOnly : public Wizard {
public:
    using Wizard::Wizard;

protected:
    // RunOperations passes every step's list through here, so the filter also covers both lists of
    // the edition's tune step. Of the eleven common tune operations nine stay, of the four in the
    // installation-opportunity step only UpdateDiskUsageOperation.
    VexaInstaller::OperationVector Select(VexaInstaller::OperationVector operations) override
    {
        // Matching is by the name an operation reports: after a rename the entry here no longer
        // applies and the operation runs in these tests.
        static const std::set<std::string> needInstallation = {
            "ResolveInstallationFilesOperation", "RestoreCachedPackagesOperation", "CheckHttpProxyOperation",
            "CheckUserGroupsOnRodcOperation", "CheckCloudRegistrationOperation", "CheckDiskUsageOperation",
            "CheckInstallationOptionsOperation", "CheckInstallationOptionsAgainOperation",
            "PrepareInstallationFilesOperation"};
        VexaInstaller::OperationVector kept;
        for (auto& operation : operations) {
            if (needInstallation.count(operation->GetName()) == 0)
                kept.push_back(std::move(operation));
        }
        return kept;
    }
};

// Calls the step builders directly and runs nothing, so the full lists are compared, including the
// operations that ChainOnly would drop. A new or moved operation has to be entered here too.
TEST_F(ConsoleWizard, EachStepListsItsOperationsInOrder)
{
    auto logic = app_test::MakeLogic(L"--quiet");
    auto progress = std::make_shared<EnterpriseInstaller::NullProgressCallback>();
    auto collector = std::make_shared<VexaInstaller::LogIssuesConsumer>();
    auto options = std::make_shared<VexaInstaller::LogOptionsIssuesConsumer>();
    using List = std::vector<std::string>;
    struct Case {
        const char* step;
        VexaInstaller::OperationVector operations;
        List expected;
    };
    const Case cases[] = {
        {"Initialize", VexaInstaller::InitializeOperations(logic, progress),
         {"InitializeBrandingOperation", "ResolveInstallationFilesOperation", "CheckEmbeddedComponentsOperation",
          "RefineCmdHelpOperation", "InitializeCmdOperation"}},
        {"CheckLaunchConditions", VexaInstaller::CheckLaunchConditionsOperations(logic, collector),
         {"CheckLaunchConditionsOperation"}},
        {"CheckConcurrentInstallation", VexaInstaller::CheckConcurrentInstallationOperations(logic, collector),
         {"CheckConcurrentInstallationOperation"}},
        {"CheckRebootPending", VexaInstaller::CheckRebootPendingOperations(collector), {"CheckRebootPendingOperation"}},
        {"Prepare", VexaInstaller::PrepareOperations(logic), {"SetUpOperation", "RestoreCachedPackagesOperation"}},
        {"CheckCommandLineOptions", VexaInstaller::CheckCommandLineOptionsOperations(logic, options),
         {"VerifyCmdOperation"}},
        {"Tune", VexaInstaller::TuneOperations(logic),
         {"ApplyCmdOperation", "DisableInaccessibleComponentsOperation", "SelectInstalledComponentsOperation",
          "SelectComponentsOperation", "ResolveHttpProxyOperation", "CheckHttpProxyOperation",
          "ResolveRegistrationOperation", "ResolveCacheDirectoryOperation", "ResolveServiceAccountOperation",
          "ResolveProductLanguageOperation", "CheckUserGroupsOnRodcOperation"}},
        {"VexaTune", VexaInstaller::VexaTuneOperations(logic),
         {"ResolveBrandingOperation", "ResolveRegistrationAddressOperation", "ResolveFssOnbordingAutoStartOperation",
          "CheckCloudRegistrationOperation", "CheckAntiTamperProtectionOperation"}},
        {"CheckInstallationOpportunity", VexaInstaller::CheckInstallationOpportunityOperations(logic, collector),
         {"UpdateDiskUsageOperation", "CheckDiskUsageOperation", "CheckInstallationOptionsOperation",
          "CheckInstallationOptionsAgainOperation"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(Names(c.operations), c.expected);
    }
    // The install step lists one operation per package of the repository: a
    // logic without one cannot make it (the demonstration's test runs it).
    EXPECT_THROW(VexaInstaller::InstallOperations(logic, progress), Common::Error);
}

TEST_F(ConsoleWizard, HelpRunsOnlyTheInitialisationAndReportsSuccess)
{
    MachineLog log(machine_);
    auto logic = app_test::MakeLogic(L"--quiet --help " + ReportOption());
    // Starts at a value the test does not expect, so the 0 below can come only from Run.
    int32_t result = -1;
    {
        ChainOnly<VexaInstaller::VexaConsoleWizard> wizard(logic);
        result = wizard.Run();
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(log.Contains("InstallationConsoleWizard::Initialize")) << log.Text();
    EXPECT_TRUE(log.Contains("Operation 'InitializeCmdOperation' has been successfully completed."));
    EXPECT_TRUE(log.Contains("--report-file") || log.Contains("--log-dir")) << "the help text is in the log";
    // This one text covers both the step's own log line and the name of its operation.
    EXPECT_FALSE(log.Contains("CheckLaunchConditions"));
    // A success has an empty description, so the line ends with the blank after the last bracket.
    EXPECT_EQ(LastReportLine(), "[Result] Success [Code] 0 [Description] ");
}

// Uses the wizard without the ChainOnly filter, because the operation that is to fail is one the
// filter would remove. The --help option is given as well, which shows that a failed
// initialisation is not hidden by the help's exit code 0.
TEST_F(ConsoleWizard, WithoutInstallationFilesTheRunEndsWithTheirError)
{
    // No source is given and no download server is configured here.
    MachineLog log(machine_);
    auto logic = app_test::MakeLogic(L"--quiet --help " + ReportOption(), false);
    // The expected result is a failure, so here the start value is 0.
    int32_t result = 0;
    {
        VexaInstaller::InstallationConsoleWizard wizard(logic);
        result = wizard.Run();
    }
    EXPECT_NE(result, 0);
    EXPECT_TRUE(log.Contains("Operation 'ResolveInstallationFilesOperation' failed.")) << log.Text();
    // This operation comes directly after the failing one in the same step, so its absence shows
    // that the runner stops at once.
    EXPECT_FALSE(log.Contains("Operation 'CheckEmbeddedComponentsOperation' has started.")) << log.Text();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the description after the code is left open.
    EXPECT_EQ(LastReportLine().rfind("[Result] Failed [Code] " + std::to_string(static_cast<uint32_t>(result)), 0), 0u)
        << LastReportLine();
}

// Each check that stops the run is the run's result, in the exit code and in
// the report file, and nothing after its step runs.
TEST_F(ConsoleWizard, EachCheckStopIsTheResultOfTheRun)
{
    SKIP_ON_REAL_WINDOWS("the machines of the cases are written through its controls");
    struct Case {
        const char* name;
        // Changes one fact of an otherwise default machine, so that fact alone is the reason for
        // the stop.
        std::function<void(MachineFacts&)> machine;
        // Appended directly to the command line, hence the leading blank in the case that uses it.
        std::wstring extra;
        uint32_t code;
        const char* logged;
        // The first operation of the step after the one that stops. For a pending restart this is
        // SetUpOperation, with which Prepare begins.
        const char* notRun;
    };
    const Case cases[] = {
        {"NotAdministrator", [](MachineFacts& m) { m.administrator = false; }, L"",
         VexaInstaller::ErrorCode::CriticalIssuesFound,
         "One or several critical issues were found. The installation has been interrupted.",
         "CheckConcurrentInstallationOperation"},
        {"BusyInstaller", [](MachineFacts& m) { m.msiserver = ServiceState::RunningBusy; }, L"",
         VexaInstaller::ErrorCode::AnotherInstallationInProgress, "Another installation is already in progress.",
         "CheckRebootPendingOperation"},
        {"RebootPending", [](MachineFacts& m) { m.rebootMarker = true; }, L"", VexaInstaller::ErrorCode::RebootPending,
         "A previous installation or update requires a system restart.", "SetUpOperation"},
        {"UnknownOption", [](MachineFacts&) {}, L" --no-such-option", VexaInstaller::ErrorCode::InvalidCommandLineParameters,
         "--no-such-option", "ApplyCmdOperation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own machine, so the report and log of an earlier case cannot satisfy
        // a later one.
        testsupport::ScopedMachine machine;
        MachineFacts facts;
        c.machine(facts);
        MachineLog log(machine);
        logic_test::ApplyMachine(facts);
        const std::wstring report = L"--report-file=" + machine.DrivePathW("report.txt");
        auto logic = app_test::MakeLogic(L"--quiet " + report + c.extra);
        int32_t result = -1;
        {
            ChainOnly<VexaInstaller::VexaConsoleWizard> wizard(logic);
            result = wizard.Run();
        }
        // TearDown runs once for the whole test, so the loop has to reset the identity after each
        // case itself.
        logic_test::ResetMachineIdentity();
        EXPECT_EQ(static_cast<uint32_t>(result), c.code);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        EXPECT_FALSE(log.Contains(c.notRun)) << log.Text();
        std::string text = ReadHostFile(machine.Path("drive_c/report.txt"));
        EXPECT_NE(text.find("[Result] Failed [Code] " + std::to_string(c.code) + " [Description] "), std::string::npos)
            << text;
        // A failure line alone is not enough: the report must not also claim success for the
        // stopped run.
        EXPECT_EQ(text.find("[Result] Success"), std::string::npos) << text;
    }
}

// A wizard whose tune step runs the test's operations instead.
class ScriptedTuneWizard : public ChainOnly<VexaInstaller::InstallationConsoleWizard> {
public:
    ScriptedTuneWizard(std::shared_ptr<VexaInstaller::InstallerLogicBase> logic, VexaInstaller::OperationVector tune)
        : ChainOnly(std::move(logic)), tune_(std::move(tune))
    {
    }
    // Set by the step that follows Tune in the chain, so it tells whether the run got past the
    // scripted operations.
    bool opportunityChecked = false;

protected:
    // Going through RunOperations keeps the real runner and result sink in play; only the list of
    // operations is the test's.
    void Tune() override { RunOperations(tune_); }
    void CheckInstallationOpportunity() override { opportunityChecked = true; }
    // Left empty because the real step needs a repository with packages; a run that gets this far
    // returns 0.
    void Install() override {}

private:
    VexaInstaller::OperationVector tune_;
};

// On Windows the launch checks look at the machine itself. Under Wine a
// program-data folder left by an earlier run stops them: Wine keeps no owner
// of files, so the folder the installer made for Administrators reads as the
// user's, which the permissions check rightly refuses.
bool WineLostTheProgramDataOwner()
{
    const wchar_t folder[] = L"C:\\ProgramData\\Varonel";
    // S-1-5-32-544 is the Administrators group. The tests run short-circuit: on Windows the folder
    // is not looked at, and under Wine a missing folder gives false, so a first run is not
    // skipped.
    return testsupport::UnderWine() && ::GetFileAttributesW(folder) != INVALID_FILE_ATTRIBUTES &&
           testsupport::FileOwnerSid(folder) != L"S-1-5-32-544";
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would go on.
#define SKIP_IF_WINE_LOST_THE_PROGRAM_DATA_OWNER()                                                         \
    do {                                                                                                   \
        if (WineLostTheProgramDataOwner())                                                                 \
            GTEST_SKIP() << "Wine differs from Windows: it keeps no owner of files, and C:\\ProgramData\\Varonel " \
                            "left by an earlier run reads as made by a non-administrator";                 \
    } while (false)

TEST_F(ConsoleWizard, TheReportTellsSuccessFailureAndCancellation)
{
    SKIP_IF_WINE_LOST_THE_PROGRAM_DATA_OWNER();
    struct Case {
        const char* name;
        std::shared_ptr<ScriptedOperation> operation;
        int32_t code;
        std::string result;
    };
    // The failed and the cancelled case both use Kind::Fail and differ only in the error, so the
    // second one checks that the runner recognises a cancellation by its code. The report writes
    // codes in decimal: 0x627584 appears as 6452612 and 0x627539 as 6452537.
    const Case cases[] = {
        {"Completed", std::make_shared<ScriptedOperation>("TuneOperation", Kind::Complete), 0,
         "[Result] Success [Code] 0 [Description] "},
        {"Failed",
         std::make_shared<ScriptedOperation>("TuneOperation", Kind::Fail,
                                             Common::Error(COMMON_LOCATION, 0x627584, L"The package broke.")),
         0x627584, "[Result] Failed [Code] " + std::to_string(0x627584) + " [Description] The package broke."},
        {"Cancelled",
         std::make_shared<ScriptedOperation>("TuneOperation", Kind::Fail,
                                             VexaInstaller::MakeCancelledError(COMMON_LOCATION)),
         0x627539, "[Result] Canceled [Code] " + std::to_string(0x627539) + " [Description] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedMachine machine;
        // ChainOnly keeps the launch, concurrency and restart checks, so the machine has to pass
        // them before the scripted step is reached.
        logic_test::ApplyMachine(MachineFacts{});
        MachineLog log(machine);
        auto logic = app_test::MakeLogic(L"--quiet --report-file=" + machine.DrivePathW("report.txt"));
        int32_t result = -1;
        bool checked = false;
        {
            ScriptedTuneWizard wizard(logic, {c.operation});
            result = wizard.Run();
            // Copied out here because the wizard is gone when the expectations are checked.
            checked = wizard.opportunityChecked;
        }
        EXPECT_EQ(result, c.code);
        EXPECT_EQ(checked, c.code == 0) << "a stopped run goes no further";
        std::string text = ReadHostFile(machine.Path("drive_c/report.txt"));
        EXPECT_NE(text.find(c.result), std::string::npos) << text;
        if (c.code != 0) {
            // The log writes "cancelled." while the report writes "Canceled", so the two texts
            // cannot share one search string.
            EXPECT_TRUE(log.Contains("Operation 'TuneOperation' " +
                                     std::string(c.code == 0x627539 ? "cancelled." : "failed.")))
                << log.Text();
        }
    }
}

// Run catches Common::Error only, so a std::runtime_error leaves it and there is no exit code to
// compare. The report can still name the failure because the runner tells the result sink before
// it throws the exception again.
TEST_F(ConsoleWizard, AStandardExceptionPassesButTheReportNamesTheFailure)
{
    SKIP_IF_WINE_LOST_THE_PROGRAM_DATA_OWNER();
    logic_test::ApplyMachine(MachineFacts{});
    MachineLog log(machine_);
    auto logic = app_test::MakeLogic(L"--quiet " + ReportOption());
    {
        ScriptedTuneWizard wizard(logic, {std::make_shared<ScriptedOperation>("TuneOperation", Kind::Throw)});
        EXPECT_THROW(wizard.Run(), std::runtime_error);
    }
    std::string text = ReadHostFile(machine_.Path("drive_c/report.txt"));
    // The runner's internal-error code stands in for the foreign exception, in decimal 6452528.
    EXPECT_NE(text.find("[Result] Failed [Code] " + std::to_string(0x627530)), std::string::npos) << text;
}

}  // namespace
