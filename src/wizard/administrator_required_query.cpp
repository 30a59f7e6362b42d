/*
 * Asks whether to go on with an account that has no administrator rights, in a yes/no dialog
 * requested through the wizard's host window; any result other than Yes counts as refusal.
 */
#include "wizard/administrator_required_query.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "wizard/base_dialog.h"
#include "wizard/dialog_request.h"
#include "wizard/interaction_dialog.h"

VexaInstaller::AdministratorRequiredQuery::AdministratorRequiredQuery(BaseDialogRoot& wizard) : wizard_(wizard) {}

bool VexaInstaller::AdministratorRequiredQuery::ConfirmNonAdministrator()
{
    HWND window = wizard_.GetHostWindow();
    // The callback copies the handle, so it needs nothing from this object.
    const INT_PTR result = RequestDialog(window, kInteractionDialogRequest, [window] {
        return CreateYesNoDialog(window, Common::GetMessageText(Msg::kWizardWarning),
                                 Common::GetMessageText(Msg::kWizardNotAdministrator));
    });
    return result == DialogResult::Yes;
}
