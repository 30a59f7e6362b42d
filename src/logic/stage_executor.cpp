/*
 * Runs the installer's work as stages, each a batch of operations given to its own launcher. A
 * stage method takes a new launcher from NewLauncher, adds operations in the order they are to run
 * and then starts it. The operations share one logic object, so a stage builds on what the stages
 * before it left there. The usual path is the launch checks, Initialize, Tune, Prepare,
 * InstallPrerequisites and Install; the transform route takes TuneMst and GenerateMst instead of
 * Tune and the installing stages. The edition's executor adds its own operations through two hooks
 * that the tuning stages call.
 */
#include "logic/stage_executor.h"

#include "logic/branding_operations.h"
#include "logic/cloud_installer_logic.h"
#include "logic/edition_makers.h"
#include "logic/cmd_operations.h"
#include "logic/component_disabling.h"
#include "logic/component_selection.h"
#include "logic/http_proxy_settings.h"
#include "logic/inspection_issues.h"
#include "logic/installation_settings.h"
#include "logic/account_management.h"
#include "logic/registration_resolution.h"
// Operations of the installation files, the checks, installing, transforms
// and the restart.
#include "logic/installation_files_operations.h"
#include "logic/installation_option_checks.h"
#include "logic/msi_installation.h"
#include "logic/prerequisites.h"
#include "logic/mst_generation.h"
#include "logic/reboot_to_continue.h"

using VexaInstaller::InstallerLogicExecutorBase;

VexaInstaller::InstallerLogicExecutorBase::InstallerLogicExecutorBase(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic))
{
}

VexaInstaller::InstallerLogicExecutorBase::~InstallerLogicExecutorBase() = default;

void VexaInstaller::InstallerLogicExecutorBase::Pause()
{
    // launcher_ is null until the first stage. Nothing here locks it, and NewLauncher destroys the
    // object it points to, so this must not run at the same time as a stage method.
    if (launcher_)
        launcher_->Pause();
}

void VexaInstaller::InstallerLogicExecutorBase::Resume()
{
    if (launcher_)
        launcher_->Resume();
}

void VexaInstaller::InstallerLogicExecutorBase::Cancel()
{
    if (launcher_)
        launcher_->Cancel();
}

VexaInstaller::OperationLauncher& VexaInstaller::InstallerLogicExecutorBase::NewLauncher(OperationCallback* callback)
{
    auto launcher = std::make_unique<OperationLauncher>(callback);
    // The previous batch is cancelled and waited for before the new one can start.
    launcher_.reset();
    // With a plain assignment in place of the separate reset, launcher_ would already point to the
    // new launcher while the old one was still being destroyed.
    launcher_ = std::move(launcher);
    // The reference holds only until the next stage replaces the launcher.
    return *launcher_;
}

void InstallerLogicExecutorBase::CheckLaunchConditions(OperationCallback* callback, IssuesConsumer consumer)
{
    OperationLauncher& launcher = NewLauncher(callback);
    launcher.Add(new CheckLaunchConditionsOperation(logic_, std::move(consumer)));
    launcher.Start();
}

void InstallerLogicExecutorBase::CheckWmiService(OperationCallback* callback,
                                                 std::shared_ptr<EnterpriseInstaller::QueryRetry> retry)
{
    OperationLauncher& launcher = NewLauncher(callback);
    launcher.Add(new CheckWmiServiceOperation(logic_, std::move(retry)));
    launcher.Start();
}

void InstallerLogicExecutorBase::InitializeBranding(OperationCallback* callback)
{
    OperationLauncher& launcher = NewLauncher(callback);
    launcher.Add(new InitializeBrandingOperation(logic_));
    launcher.Start();
}

void InstallerLogicExecutorBase::Initialize(OperationCallback* callback, Progress* progress,
                                            std::shared_ptr<EnterpriseInstaller::QueryRetry> retry,
                                            std::shared_ptr<EnterpriseInstaller::IssueConsumer> optionsIssues)
{
    OperationLauncher& launcher = NewLauncher(callback);
    launcher.Add(new ResolveInstallationFilesOperation(logic_, progress, std::move(retry)));
    launcher.Add(new InitializeExtraMstOperation(logic_));
    launcher.Add(new CheckEmbeddedComponentsOperation(logic_));
    launcher.Add(new RefineCmdHelpOperation(logic_));
    launcher.Add(new InitializeCmdOperation(logic_));
    // The only operation of this batch that is given optionsIssues; progress and retry go to the
    // first one alone.
    launcher.Add(new VerifyCmdOperation(logic_, std::move(optionsIssues)));
    launcher.Start();
}

void InstallerLogicExecutorBase::TuneMst(OperationCallback* callback)
{
    using Wrapped = MstOperation<InstallerLogicBase>;
    OperationLauncher& launcher = NewLauncher(callback);
    launcher.Add(new SetUpMstOperation(logic_));
    // The wrapped operations are the same classes that Tune adds bare; the wrapper ties them to
    // the transform context. Unlike Tune, this batch selects no components and checks no options,
    // hence no issues consumer.
    launcher.Add(new Wrapped(logic_, std::make_shared<ApplyCmdOperation>(logic_)));
    launcher.Add(new MstResolveHttpProxyOperation(logic_));
    launcher.Add(new MstResolveCacheDirectoryOperation(logic_));
    launcher.Add(new Wrapped(logic_, std::make_shared<ResolveServiceAccountOperation>(logic_)));
    AppendTuneMstOperations(launcher);
    launcher.Start();
}

void InstallerLogicExecutorBase::Tune(OperationCallback* callback, IssuesConsumer consumer)
{
    OperationLauncher& launcher = NewLauncher(callback);
    launcher.Add(new SetUpOperation(logic_));
    // In the upgrade scenario test the installed 15.0.30000.0 has lost its cached package; after
    // this stage the file is back, and the later installation can replace that version with
    // 15.0.35887.0.
    launcher.Add(new RestoreCachedPackagesOperation(logic_));
    launcher.Add(new ApplyCmdOperation(logic_));
    launcher.Add(new DisableInaccessibleComponentsOperation(logic_));
    launcher.Add(new SelectInstalledComponentsOperation(logic_));
    launcher.Add(new SelectComponentsOperation(logic_));
    launcher.Add(new ResolveHttpProxyOperation(logic_));
    launcher.Add(new CheckHttpProxyOperation(logic_, false));
    launcher.Add(new ResolveCacheDirectoryOperation(logic_));
    launcher.Add(new ResolveServiceAccountOperation(logic_));
    launcher.Add(new CheckMmsUserGroupsOnRodcOperation(logic_, false));
    // The edition's operations go in before the option check, so the check sees what they
    // resolved. The hook must only add: the batch starts below.
    AppendTuneOperations(launcher);
    launcher.Add(new UpdateDiskUsageOperation(logic_));
    launcher.Add(new CheckInstallationOptionsOperation(logic_, std::move(consumer)));
    launcher.Start();
}

void InstallerLogicExecutorBase::CheckInstallationOptionsAgain(OperationCallback* callback, IssuesConsumer consumer)
{
    OperationLauncher& launcher = NewLauncher(callback);
    // No set-up, command line or resolving step is added, so what was changed since Tune is
    // checked as it stands rather than worked out again.
    launcher.Add(new CheckInstallationOptionsAgainOperation(logic_, std::move(consumer)));
    launcher.Start();
}

void InstallerLogicExecutorBase::Prepare(Progress* progress, OperationCallback* callback)
{
    OperationLauncher& launcher = NewLauncher(callback);
    launcher.Add(new PrepareInstallationFilesOperation(logic_, progress));
    launcher.Start();
}

void InstallerLogicExecutorBase::GenerateMst(Progress* progress, OperationCallback* callback)
{
    OperationLauncher& launcher = NewLauncher(callback);
    // Not wrapped: the wizard starts this stage only while a transform
    // context is current.
    launcher.Add(new ResolveProductLanguageOperation(logic_));
    // Works on the packages that Prepare fetched: in the transform scenario test agent.msi gets
    // agent.msi.mst beside it, and the unchosen tools get none.
    launcher.Add(new GenerateMstOperation(logic_, progress));
    launcher.Start();
}

void InstallerLogicExecutorBase::InstallPrerequisites(Progress* progress, OperationCallback* callback)
{
    OperationLauncher& launcher = NewLauncher(callback);
    // Comes first, so the language is known even when a prerequisite ends the batch with
    // RebootRequired; the continued run is then started with it, as --language=en in the restart
    // scenario test.
    launcher.Add(new ResolveProductLanguageOperation(logic_));
    for (auto& operation : CreateInstallPrerequisiteOperations(logic_, progress))
        launcher.Add(std::move(operation));
    launcher.Start();
}

void InstallerLogicExecutorBase::Install(Progress* progress, OperationCallback* callback,
                                         std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
                                         std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancel)
{
    OperationLauncher& launcher = NewLauncher(callback);
    // The language is not resolved in this method, so InstallPrerequisites has to run first.
    for (auto& operation : CreateInstallMsiOperations(logic_, progress, std::move(messages), std::move(cancel)))
        launcher.Add(std::move(operation));
    launcher.Start();
}

// For the caller to start after InstallPrerequisites ends with RebootRequired. The continued run
// is a new process that goes through the stages again from the launch checks, with its settings
// read from the saved file.
void InstallerLogicExecutorBase::RebootToContinue(OperationCallback* callback)
{
    OperationLauncher& launcher = NewLauncher(callback);
    launcher.Add(new RebootToContinueOperation(logic_));
    launcher.Start();
}

// The base is initialised first and gets a copy; only then is the pointer moved into edition_.
// Moving it into the base would leave edition_ null. Both pointers share one object.
VexaInstaller::InstallerLogicExecutor::InstallerLogicExecutor(std::shared_ptr<InstallerLogic> logic)
    : InstallerLogicExecutorBase(logic), edition_(std::move(logic))
{
}

void VexaInstaller::InstallerLogicExecutor::AppendTuneMstOperations(OperationLauncher& launcher)
{
    using Wrapped = MstOperation<InstallerLogic>;
    launcher.Add(new Wrapped(edition_, std::make_shared<ResolveBrandingOperation>(edition_)));
    launcher.Add(new Wrapped(edition_, std::make_shared<ResolveRegistrationOperation>(edition_)));
    // The operation is made from its name, so a misspelt name still compiles.
    launcher.Add(new Wrapped(edition_, MakeOperation("ResolveRegistrationAddressOperation", edition_)));
}

void VexaInstaller::InstallerLogicExecutor::AppendTuneOperations(OperationLauncher& launcher)
{
    launcher.Add(new ResolveBrandingOperation(edition_));
    launcher.Add(new ResolveRegistrationOperation(edition_));
    // The registration layer makes its operations (it stands above the logic).
    launcher.Add(MakeOperation("ResolveRegistrationAddressOperation", edition_));
    // The spelling is part of the key: the installation test expects this exact name, between the
    // other two made by name.
    launcher.Add(MakeOperation("ResolveFssOnbordingAutoStartOperation", edition_));
    launcher.Add(MakeOperation("CheckCloudRegistrationOperation", edition_, false));
    launcher.Add(new CheckAntiTamperProtectionOperation(edition_, false));
}
