/*
 * Turns the way a batch of operations ended into the wizard's next step. A completed preparation
 * batch posts its own message to the host window, while its failure or cancellation is shown as
 * text or as an error. An installation batch clears the wizard's busy state first and then shows
 * the page that fits its end.
 */
#include "wizard/wizard_callbacks.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "packages/installation_files_error_codes.h"
#include "wizard/wizard_base.h"

// Searches by code rather than comparing the outermost one, so a cancelled download wrapped in a
// general failure still counts as cancelled.
bool VexaInstaller::IsPreparationCancelled(const Common::Error& error)
{
    return !error.FindByCode(ErrorCode::Cancelled).IsEmpty() ||
           !error.FindByCode(EnterpriseInstaller::InstallationFilesErrorCode::Canceled).IsEmpty();
}

VexaInstaller::WizardPreparingCallback::WizardPreparingCallback(WizardBase* wizard, UINT message)
    : wizard_(wizard), message_(message)
{
}

void VexaInstaller::WizardPreparingCallback::OnError(const Common::Error& error)
{
    // Leaves before the logging below: a cancellation is the user's choice and adds no error line
    // here.
    if (IsPreparationCancelled(error)) {
        wizard_->ShowErrorText(Common::GetMessageText(Msg::kWizardPreparationCanceled));
        return;
    }
    Common::LogInfoError(nullptr, error);
    wizard_->ShowError(error);
}

void VexaInstaller::WizardPreparingCallback::OnCancelled()
{
    wizard_->ShowErrorText(Common::GetMessageText(Msg::kWizardPreparationCanceled));
}

void VexaInstaller::WizardPreparingCallback::OnCompleted()
{
    ::PostMessageW(wizard_->GetHostWindow(), message_, 0, 0);
}

VexaInstaller::MsiOperationWizardCallback::MsiOperationWizardCallback(WizardBase* wizard) : wizard_(wizard) {}

void VexaInstaller::MsiOperationWizardCallback::OnError(const Common::Error& error)
{
    wizard_->SetBusy(false);
    Common::LogInfoError(nullptr, error);
    // Only the outermost code is compared, so a RebootRequired wrapped in another error is shown
    // as an ordinary error.
    switch (error.GetCode()) {
    case ErrorCode::RebootRequired:
        wizard_->ShowRestartRequired();
        return;
    case EnterpriseInstaller::InstallationFilesErrorCode::FileTrustFailed:
        wizard_->ShowTrustVerificationFailed(error);
        return;
    default:
        wizard_->ShowError(error);
        return;
    }
}

void VexaInstaller::MsiOperationWizardCallback::OnCancelled()
{
    wizard_->SetBusy(false);
    wizard_->ShowCancelled();
}

void VexaInstaller::MsiOperationWizardCallback::OnCompleted()
{
    wizard_->SetBusy(false);
    wizard_->ShowFinalPage();
}
