/*
 * Runs an unattended installation as a fixed chain of steps: each step builds a vector of
 * operations, and RunOperations executes it through a runner of its own. A step stops the run
 * either through a Common::Error that the runner throws again, or through issues that a check
 * gathered and the step inspects afterwards. Both ways tell the result sink before the error
 * travels on to Run, which turns it into the exit code.
 */
#include "app/installation_console_wizard.h"

#include <string>

#include "app/app_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/file_report.h"
#include "logic/installer_logic.h"
#include "logic/options_processor.h"
#include "utf8_text.h"

namespace {

void LogStep(const char* name)
{
    LOG_DEBUG(nullptr, "%s", name);
}

using AppText::Utf8;

}  // namespace

// The base is initialised before logic_, so it takes its copy of the pointer before the parameter
// is moved from.
VexaInstaller::InstallationConsoleWizard::InstallationConsoleWizard(std::shared_ptr<InstallerLogicBase> logic)
    : ConsoleWizardBase(logic), logic_(std::move(logic))
{
    const std::shared_ptr<OptionsProcessor> options = logic_->GetOptionsProcessor();
    if (options != nullptr && options->HasOption("report-file")) {
        auto report = std::make_shared<FileReport>(options->GetOption("report-file"));
        // Both sinks share one FileReport, so progress and result go to the same file.
        results_ = report;
        progress_ = report;
    } else {
        results_ = std::make_shared<NullOperationCallback>();
        progress_ = std::make_shared<EnterpriseInstaller::NullProgressCallback>();
    }
}

int32_t VexaInstaller::InstallationConsoleWizard::Run()
{
    LogStep("InstallationConsoleWizard::Run");
    try {
        Initialize();
        const std::shared_ptr<OptionsProcessor> options = logic_->GetOptionsProcessor();
        // The option is asked for after Initialize, so a failure there wins even over --help,
        // while the help itself does not depend on the launch checks.
        if (options->HasOption("help")) {
            Common::LogInfoText(nullptr, Utf8(options->GetHelpText()).c_str());
            return 0;
        }
        CheckLaunchConditions();
        CheckConcurrentInstallation();
        CheckRebootPending();
        Prepare();
        CheckCommandLineOptions();
        Tune();
        CheckInstallationOpportunity();
        Install();
        return 0;
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
        // The code keeps its number: a cancellation, 0x627539, leaves as exit code 6452537.
        return static_cast<int32_t>(error.GetCode());
    }
}

// The runner gets a bare pointer to the sink, which is enough because the runner is local to this
// call and results_ outlives it. A failing operation's error has already reached the sink when it
// leaves here, so Run only logs it.
void VexaInstaller::InstallationConsoleWizard::RunOperations(const OperationVector& operations)
{
    ConsoleOperationRunner runner(results_.get());
    runner.Add(Select(operations));
    runner.Run();
}

// An operation that merely hands issues to its collector completes normally for the runner, so the
// stop has to be made here.
void VexaInstaller::InstallationConsoleWizard::ThrowOnBlockingIssues(const Common::ErrorLocation& location,
                                                                    const LogIssuesConsumer& collector, uint32_t code)
{
    if (collector.GetIssueCount() == 0)
        return;
    std::wstring text;
    switch (code) {
    case ErrorCode::CriticalIssuesFound:
        // Only this text carries the collected issues; the other cases have fixed messages.
        text = InstSupp::Format1(Common::GetMessageText(Msg::kCriticalIssuesInterrupted), collector.FormatIssues());
        break;
    case ErrorCode::AnotherInstallationInProgress:
        text = Common::GetMessageText(Msg::kAnotherInstallationInProgress);
        break;
    case ErrorCode::RebootPending:
        text = Common::GetMessageText(Msg::kRebootPendingFromPreviousInstallation);
        break;
    default:
        text = Common::GetMessageText(Msg::kInternalError);
        break;
    }
    Common::Error error(location, code, text);
    // A check that stops the run is the run's result: without this the
    // report would end in success although nothing was installed.
    results_->OnError(error);
    throw error;
}

void VexaInstaller::InstallationConsoleWizard::Initialize()
{
    LogStep("InstallationConsoleWizard::Initialize");
    RunOperations(InitializeOperations(logic_, progress_));
}

void VexaInstaller::InstallationConsoleWizard::CheckLaunchConditions()
{
    LogStep("InstallationConsoleWizard::CheckLaunchConditions");
    // A new collector for each check keeps one step's issues from stopping a later one.
    auto collector = std::make_shared<LogIssuesConsumer>();
    RunOperations(CheckLaunchConditionsOperations(logic_, collector));
    ThrowOnBlockingIssues(COMMON_LOCATION, *collector, ErrorCode::CriticalIssuesFound);
}

void VexaInstaller::InstallationConsoleWizard::CheckConcurrentInstallation()
{
    LogStep("InstallationConsoleWizard::CheckConcurrentInstallation");
    auto collector = std::make_shared<LogIssuesConsumer>();
    RunOperations(CheckConcurrentInstallationOperations(logic_, collector));
    ThrowOnBlockingIssues(COMMON_LOCATION, *collector, ErrorCode::AnotherInstallationInProgress);
}

void VexaInstaller::InstallationConsoleWizard::CheckRebootPending()
{
    LogStep("InstallationConsoleWizard::CheckRebootPending");
    auto collector = std::make_shared<LogIssuesConsumer>();
    RunOperations(CheckRebootPendingOperations(collector));
    ThrowOnBlockingIssues(COMMON_LOCATION, *collector, ErrorCode::RebootPending);
}

void VexaInstaller::InstallationConsoleWizard::Prepare()
{
    LogStep("InstallationConsoleWizard::Prepare");
    RunOperations(PrepareOperations(logic_));
}

void VexaInstaller::InstallationConsoleWizard::CheckCommandLineOptions()
{
    LogStep("InstallationConsoleWizard::CheckCommandLineOptions");
    auto consumer = std::make_shared<LogOptionsIssuesConsumer>();
    RunOperations(CheckCommandLineOptionsOperations(logic_, consumer));
    // The error is made from the consumer and tests false when nothing stops the run. The
    // operation itself ended normally, so the sink has to be told here.
    const Common::Error error = CommandLineIssuesError(*consumer);
    if (error) {
        results_->OnError(error);
        throw error;
    }
}

void VexaInstaller::InstallationConsoleWizard::Tune()
{
    LogStep("InstallationConsoleWizard::Tune");
    RunOperations(TuneOperations(logic_));
}

void VexaInstaller::InstallationConsoleWizard::CheckInstallationOpportunity()
{
    LogStep("InstallationConsoleWizard::CheckInstallationOpportunity");
    auto collector = std::make_shared<LogIssuesConsumer>();
    RunOperations(CheckInstallationOpportunityOperations(logic_, collector));
    // The launch conditions end with the same code, so the exit code alone does not tell the two
    // steps apart.
    ThrowOnBlockingIssues(COMMON_LOCATION, *collector, ErrorCode::CriticalIssuesFound);
}

void VexaInstaller::InstallationConsoleWizard::Install()
{
    LogStep("InstallationConsoleWizard::Install");
    RunOperations(InstallOperations(logic_, progress_));
}

void VexaInstaller::VexaConsoleWizard::Tune()
{
    LogStep("VexaConsoleWizard::Tune");
    // The common operations run first; if one of them throws, the edition's list is not even
    // built.
    InstallationConsoleWizard::Tune();
    RunOperations(VexaTuneOperations(GetLogic()));
}
