// The unattended installation (option "quiet"): one fixed chain of steps,
// each a list of the installer logic's operations run on the main thread.
// No console output and no questions: the run leaves the log, the report
// file (option "report-file") and the exit code.
#pragma once

#include <cstdint>
#include <memory>

#include "app/console_steps.h"
#include "app/console_wizard_base.h"
#include "foundation/location.h"
#include "foundation/progress_callback.h"
#include "logic/operation.h"

namespace VexaInstaller {

class InstallationConsoleWizard : public ConsoleWizardBase {
public:
    // Makes the hidden window and the two sinks: one FileReport over the
    // value of "report-file" for both when given (its errors are thrown),
    // else callbacks that ignore everything.
    explicit InstallationConsoleWizard(std::shared_ptr<InstallerLogicBase> logic);

    std::shared_ptr<InstallerLogicBase> GetLogic() override { return logic_; }

    // 0 when the chain (or the help) completed; otherwise the head code of
    // the Common::Error that stopped it, after its full text was logged and
    // the result sink was told. Other exceptions pass.
    int32_t Run() override;

    std::shared_ptr<OperationCallback> GetResultSink() const { return results_; }
    std::shared_ptr<EnterpriseInstaller::ProgressCallback> GetProgressSink() const { return progress_; }

protected:
    virtual void Initialize();
    virtual void CheckLaunchConditions();
    virtual void CheckConcurrentInstallation();
    virtual void CheckRebootPending();
    virtual void Prepare();
    virtual void CheckCommandLineOptions();
    virtual void Tune();
    virtual void CheckInstallationOpportunity();
    virtual void Install();

    // Runs the operations (as Select leaves them) with one runner over the
    // result sink.
    void RunOperations(const OperationVector& operations);
    // The operations of a step that run: all of them. Tests of the chain
    // leave out those that need a real installation behind the logic.
    virtual OperationVector Select(OperationVector operations) { return operations; }
    // Throws the step's error (raised at the step's location) when the
    // collector kept a blocking issue, after telling the result sink.
    void ThrowOnBlockingIssues(const Common::ErrorLocation& location, const LogIssuesConsumer& collector,
                               uint32_t code);

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::shared_ptr<OperationCallback> results_;
    std::shared_ptr<EnterpriseInstaller::ProgressCallback> progress_;
};

// The edition's console wizard: the tune step adds the cloud registration's
// operations and the anti-tamper protection's check.
class VexaConsoleWizard : public InstallationConsoleWizard {
public:
    using InstallationConsoleWizard::InstallationConsoleWizard;

protected:
    void Tune() override;
};

}  // namespace VexaInstaller
