/*
 * Turns the end of the file preparation and of the prerequisites into the wizard's next step.
 * Errors and cancels clear the busy state first and then show a page or offer a restart. Success
 * leaves the wizard busy, because the next stage follows at once. Both callbacks keep a plain
 * pointer to the wizard, which must outlive them.
 */
#include "wizard/installation_stage_callbacks.h"

#include "logging/log.h"
#include "logic/error_codes.h"
#include "packages/installation_files_error_codes.h"
#include "wizard/installation_wizard_base.h"

namespace FilesError = EnterpriseInstaller::InstallationFilesErrorCode;

VexaInstaller::PrepareInstallationFilesOperationWizardCallback::PrepareInstallationFilesOperationWizardCallback(
    InstallationWizardBase* wizard)
    : wizard_(wizard)
{
}

void VexaInstaller::PrepareInstallationFilesOperationWizardCallback::OnError(const Common::Error& error)
{
    wizard_->SetBusy(false);
    // A cancel can arrive as an error wrapped in others, so the chain is searched, and before the
    // trust check: a cancelled run shows the cancelled text.
    if (!error.FindByCode(FilesError::Canceled).IsEmpty()) {
        wizard_->ShowCancelled();
        return;
    }
    // The page explains the failed file from the record of the check and
    // the system's reason below it, so it gets that record, not the
    // wrapping one.
    if (const Common::Error trust = error.FindByCode(FilesError::FileTrustFailed); !trust.IsEmpty()) {
        wizard_->ShowTrustVerificationFailed(trust);
        return;
    }
    wizard_->ShowError(error);
}

void VexaInstaller::PrepareInstallationFilesOperationWizardCallback::OnCancelled()
{
    wizard_->SetBusy(false);
    wizard_->ShowCancelled();
}

void VexaInstaller::PrepareInstallationFilesOperationWizardCallback::OnCompleted()
{
    wizard_->OnInstallationFilesPrepared();
}

VexaInstaller::PrerequisitesOperationWizardCallback::PrerequisitesOperationWizardCallback(
    InstallationWizardBase* wizard)
    : wizard_(wizard)
{
}

void VexaInstaller::PrerequisitesOperationWizardCallback::OnError(const Common::Error& error)
{
    wizard_->SetBusy(false);
    Common::LogInfoError(nullptr, error);
    // Only the outermost code counts here: a restart request wrapped in another error goes to the
    // error page.
    if (error.GetCode() == ErrorCode::RebootRequired) {
        wizard_->OfferRebootToContinue();
        return;
    }
    wizard_->ShowError(error);
}

void VexaInstaller::PrerequisitesOperationWizardCallback::OnCancelled()
{
    wizard_->SetBusy(false);
    wizard_->ShowCancelled();
}

void VexaInstaller::PrerequisitesOperationWizardCallback::OnCompleted()
{
    wizard_->RunInstall();
}
