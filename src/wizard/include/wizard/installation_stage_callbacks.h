// What the installation wizard's preparation and prerequisites batches
// report at their end, turned into the installation wizard's next step (the
// restart-to-continue batch's callback is the logic's
// RebootToContinueOperationCallback, which needs only the wizard's
// HideAndEnd and ShowError). The wizard owns these objects (shared
// pointers) and hands them to the stage executor; they are called on the UI
// thread by the batch's launcher window.
//
// Contract:
// - PrepareInstallationFilesOperationWizardCallback: completion goes on with
//   OnInstallationFilesPrepared. Every other end clears the busy flag first,
//   so that a later close request quits. A cancellation, or an error whose
//   chain holds the file operation's cancel code 0x1760006 anywhere, shows
//   the cancelled text. An error whose chain holds a file's failed
//   signature check (0x176001E) anywhere shows the trust-verification page
//   with that record and its causes (the files are fetched and checked in
//   this stage, so the failure usually arrives wrapped); any other error the
//   error page.
// - PrerequisitesOperationWizardCallback: completion runs the installation
//   (RunInstall). Otherwise busy is cleared; a cancellation shows the
//   cancelled text; an error is logged, then an outermost code 0x62753D (a
//   prerequisite asked for a restart) offers the restart to continue, any
//   other error shows the error page.
// - Nothing here throws.
#pragma once

#include "foundation/error.h"
#include "logic/operation.h"

namespace VexaInstaller {

class InstallationWizardBase;

class PrepareInstallationFilesOperationWizardCallback : public OperationCallback {
public:
    // The wizard outlives the callback.
    explicit PrepareInstallationFilesOperationWizardCallback(InstallationWizardBase* wizard);

    void OnError(const Common::Error& error) override;
    void OnCancelled() override;
    void OnCompleted() override;

private:
    InstallationWizardBase* wizard_;
};

class PrerequisitesOperationWizardCallback : public OperationCallback {
public:
    // The wizard outlives the callback.
    explicit PrerequisitesOperationWizardCallback(InstallationWizardBase* wizard);

    void OnError(const Common::Error& error) override;
    void OnCancelled() override;
    void OnCompleted() override;

private:
    InstallationWizardBase* wizard_;
};

}  // namespace VexaInstaller
