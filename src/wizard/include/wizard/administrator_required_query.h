// The question asked when the service account chosen for the agent is not
// an administrator of this machine: the logon-account pages' checks ask it
// through the wizard, from a worker or from the wizard's own thread.
//
// Contract:
// - Query sends the wizard's window the interaction request and waits for
//   the answer: from a worker the call blocks until the user has answered;
//   on the wizard's thread the dialog runs as a nested modal loop.
// - True exactly for YES; NO, a closed dialog (Alt+F4) and a request that
//   got no dialog (no wizard window) are false.
// - Errors raised while the dialog is made reach the wizard's request
//   handler, which keeps them for the wizard; the answer is then false.
// - No state besides the wizard, whose window is read at every question.
#pragma once

#include "logic/account_management.h"

namespace VexaInstaller {

class BaseDialogRoot;

class AdministratorRequiredQuery : public AdministratorRequiredCallback {
public:
    // The wizard outlives the query.
    explicit AdministratorRequiredQuery(BaseDialogRoot& wizard);

    bool Query() override { return ConfirmNonAdministrator(); }
    bool ConfirmNonAdministrator();

private:
    BaseDialogRoot& wizard_;
};

}  // namespace VexaInstaller
