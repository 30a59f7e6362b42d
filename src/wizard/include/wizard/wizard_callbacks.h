// What the wizard's batches of the preparation and Windows Installer stages
// report at their end, turned into the wizard's next step. The wizard owns
// these objects and hands them to the stage executor; they are called on the
// UI thread by the batch's launcher window.
//
// Contract:
// - WizardPreparingCallback: completion posts its message (no parameters)
//   to the wizard's window, so that the next stage starts from the message
//   loop. A cancellation, or an error whose chain holds the cancel code
//   0x627539 or the file operation's cancel code 0x1760006 anywhere, shows
//   "Preparation has been canceled by user."; any other error is logged
//   and shown on the error page. The busy flag is left alone: preparation
//   runs before it is set.
// - MsiOperationWizardCallback: every end clears the busy flag first, so a
//   later close request quits. Completion shows the final page and a
//   cancellation the cancelled text. An error is logged, then by its
//   outermost code: 0x62753D (restart required) the final page marked for a
//   restart, 0x176001E (a file's signature failed) the trust-verification
//   page, anything else the error page.
// - Nothing here throws.
#pragma once

#include <windows.h>

#include "foundation/error.h"
#include "logic/operation.h"

namespace VexaInstaller {

class WizardBase;

// True when `error`'s chain holds the batch's or a file operation's cancel
// code.
bool IsPreparationCancelled(const Common::Error& error);

class WizardPreparingCallback : public OperationCallback {
public:
    // The wizard outlives the callback.
    WizardPreparingCallback(WizardBase* wizard, UINT message);

    void OnError(const Common::Error& error) override;
    void OnCancelled() override;
    void OnCompleted() override;

    UINT GetMessage() const { return message_; }

private:
    WizardBase* wizard_;
    UINT message_;
};

class MsiOperationWizardCallback : public OperationCallback {
public:
    // The wizard outlives the callback.
    explicit MsiOperationWizardCallback(WizardBase* wizard);

    void OnError(const Common::Error& error) override;
    void OnCancelled() override;
    void OnCompleted() override;

private:
    WizardBase* wizard_;
};

}  // namespace VexaInstaller
