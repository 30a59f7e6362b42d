/*
 * Turns a failed WMI check into a retry, ignore or cancel question and maps the answer to the
 * caller's control flow. RetryOnError logs the error's description, shows it in a dialog over the
 * wizard's window, then returns true to check again, returns false to go on, or throws to cancel.
 */
#include "wizard/no_wmi_service_dialog.h"

#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "wizard/base_dialog.h"
#include "wizard/dialog_request.h"
#include "wizard/interaction_dialog.h"

VexaInstaller::NoWmiServiceDialog::NoWmiServiceDialog(BaseDialogRoot& wizard) : wizard_(wizard) {}

VexaInstaller::NoWmiServiceDialog::~NoWmiServiceDialog() = default;

bool VexaInstaller::NoWmiServiceDialog::RetryOnError(const std::string&, const Common::Error& error)
{
    const std::wstring description = error.GetDescription();
    if (!description.empty())
        Common::LogInfoText(nullptr, Core::ConvertToUtf8(description).c_str());
    HWND window = wizard_.GetHostWindow();
    // The description is captured by reference, so the dialog must be built before this call
    // returns.
    const INT_PTR result = RequestDialog(window, kInteractionDialogRequest, [window, &description] {
        InteractionDialogPtr dialog = CreateRetryIgnoreCancelDialog(
            window, Common::GetMessageText(Msg::kWizardWmiIssueTitle), description);
        // Closing the question is not a request to stop the installation:
        // it goes on without the service, as IGNORE does.
        dialog->SetCloseAnswer(DialogResult::Closed);
        return dialog;
    });
    if (result == DialogResult::Cancel)
        throw MakeCancelledError(COMMON_LOCATION);
    // Ignore and Closed both end here as false.
    return result == DialogResult::Retry;
}
