// The stage executor: each stage of an installation becomes one batch of
// operations, in a fixed order, run by a launcher of its own on a worker
// thread. The wizard starts one stage at a time; starting a stage while the
// previous one still runs cancels that batch and waits for it (its callback
// is not called). The executor also hands the wizard the running batch's
// pause, resume and cancel.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "foundation/progress_callback.h"
#include "logic/installer_logic.h"
#include "logic/launch_checks.h"
#include "logic/operation.h"
#include "logic/operation_launcher.h"
#include "logic/option_checks.h"
#include "packages/installation_control.h"
#include "packages/web_installation_files.h"

namespace VexaInstaller {

class InstallerLogic;

// Runs the wrapped operation inside the logic's transform context: it enters
// that context unless a transform context is already current and leaves it
// afterwards (also when the operation throws; the error passes unchanged).
// The wrapped operation gets the wrapper's own handler, not the batch's.
template <class Logic>
class MstOperation : public EnterpriseInstaller::Operation {
public:
    MstOperation(std::shared_ptr<Logic> logic, std::shared_ptr<EnterpriseInstaller::Operation> operation)
        : logic_(std::move(logic)), operation_(std::move(operation))
    {
    }
    std::string GetName() const override { return "Mst" + operation_->GetName(); }
    void Execute(EnterpriseInstaller::OperationHandler&) override
    {
        MstScope scope(logic_);
        operation_->Execute(handler_);
    }
    void Cancel() override { operation_->Cancel(); }

private:
    std::shared_ptr<Logic> logic_;
    std::shared_ptr<EnterpriseInstaller::Operation> operation_;
    EnterpriseInstaller::OperationHandlerImpl handler_{nullptr, nullptr, nullptr};
};

class InstallerLogicExecutorBase : public CancellableOperationHandler {
public:
    explicit InstallerLogicExecutorBase(std::shared_ptr<InstallerLogicBase> logic);
    // Cancels a running batch and waits for it.
    ~InstallerLogicExecutorBase() override;

    void Pause() override;
    void Resume() override;
    void Cancel() override;

    using IssuesConsumer = std::shared_ptr<EnterpriseInstaller::MessageConsumer>;
    using Progress = EnterpriseInstaller::ProgressCallback;

    void CheckLaunchConditions(OperationCallback* callback, IssuesConsumer consumer);
    void CheckWmiService(OperationCallback* callback, std::shared_ptr<EnterpriseInstaller::QueryRetry> retry);
    void InitializeBranding(OperationCallback* callback);
    void Initialize(OperationCallback* callback, Progress* progress,
                    std::shared_ptr<EnterpriseInstaller::QueryRetry> retry,
                    std::shared_ptr<EnterpriseInstaller::IssueConsumer> optionsIssues);
    void TuneMst(OperationCallback* callback);
    void Tune(OperationCallback* callback, IssuesConsumer consumer);
    void CheckInstallationOptionsAgain(OperationCallback* callback, IssuesConsumer consumer);
    void Prepare(Progress* progress, OperationCallback* callback);
    void GenerateMst(Progress* progress, OperationCallback* callback);
    void InstallPrerequisites(Progress* progress, OperationCallback* callback);
    void Install(Progress* progress, OperationCallback* callback,
                 std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
                 std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancel);
    void RebootToContinue(OperationCallback* callback);

protected:
    // The edition's additions to the transform route's and the local route's
    // tuning batches.
    virtual void AppendTuneMstOperations(OperationLauncher& launcher) = 0;
    virtual void AppendTuneOperations(OperationLauncher& launcher) = 0;

    const std::shared_ptr<InstallerLogicBase>& Logic() const { return logic_; }

private:
    // A new launcher for the callback; the previous one is deleted first
    // (cancelling and waiting for its batch).
    OperationLauncher& NewLauncher(OperationCallback* callback);

    std::shared_ptr<InstallerLogicBase> logic_;
    std::unique_ptr<OperationLauncher> launcher_;
};

// The cloud edition's executor: registration and branding join the tuning.
class InstallerLogicExecutor : public InstallerLogicExecutorBase {
public:
    explicit InstallerLogicExecutor(std::shared_ptr<InstallerLogic> logic);

protected:
    void AppendTuneMstOperations(OperationLauncher& launcher) override;
    void AppendTuneOperations(OperationLauncher& launcher) override;

private:
    std::shared_ptr<InstallerLogic> edition_;
};

}  // namespace VexaInstaller
