// Asking the installer's questions through the wizard's dialogs.
#include "wizard/installation_messages_dialogs.h"

#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "wizard/dialog_request.h"
#include "wizard/interaction_dialog.h"

namespace {

using VexaInstaller::MessageButtons;
using VexaInstaller::MessageQuestion;

// Puts an installation's questions to the user from a worker thread and returns the code of the
// answer. Most methods turn their arguments into a MessageQuestion and pass it to Ask, which sends
// a request to the wizard's window, waits for the dialog's result and translates it into an answer
// code. ShowMessage goes past this path and opens a system message box itself. A blank list of
// applications or an unknown interaction kind is answered at once, without a request.
constexpr Common::FieldSet kKindFields{"kind,$module", Common::Fields::kNumber, 1};

// Called through the function that Ask sends along with its request. A button set without a case
// here gives nullptr, not a dialog with other buttons.
std::shared_ptr<VexaInstaller::InteractionDialog> MakeDialog(HWND parent, const MessageQuestion& question)
{
    switch (question.buttons) {
    case MessageButtons::Ok: return VexaInstaller::CreateOkDialog(parent, question.title, question.text);
    case MessageButtons::RetryCancel:
        return VexaInstaller::CreateRetryCancelDialog(parent, question.title, question.text);
    case MessageButtons::RetryContinueCancel:
        return VexaInstaller::CreateRetryContinueCancelDialog(parent, question.title, question.text);
    case MessageButtons::RetryIgnoreCancel:
        return VexaInstaller::CreateRetryIgnoreCancelDialog(parent, question.title, question.text);
    case MessageButtons::RetryIgnore:
        return VexaInstaller::CreateRetryIgnoreDialog(parent, question.title, question.text);
    case MessageButtons::RestartRetryCancel:
        return VexaInstaller::CreateRestartRetryCancelDialog(parent, question.title, question.text);
    }
    return nullptr;
}

}  // namespace

VexaInstaller::InstallationMessagesDialogs::InstallationMessagesDialogs(BaseDialogRoot& wizard) : wizard_(wizard)
{
}

// The error is emptied before asking, so nothing left over in it reaches the caller; the answer
// travels only in the return value.
int VexaInstaller::InstallationMessagesDialogs::OutOfDiskspace(const std::wstring& text, Common::Error& error)
{
    error = Common::Error();
    return Ask(OutOfDiskspaceQuestion(text));
}

// The flags are the box's style and the box's own result is returned as it is, without
// AnswerOfDialogResult. The caption is an empty string because a null one would make Windows show
// its default title.
int VexaInstaller::InstallationMessagesDialogs::ShowMessage(const std::wstring& text, uint32_t flags)
{
    return ::MessageBoxExW(wizard_.GetHostWindow(), text.c_str(), L"", flags, 0);
}

int VexaInstaller::InstallationMessagesDialogs::FilesInUse(const std::wstring& text)
{
    // No question means the list was blank: the answer is then CONTINUE (11), so the installation
    // goes on undisturbed.
    const std::optional<MessageQuestion> question = FilesInUseQuestion(text);
    return question ? Ask(*question) : kAnswerContinue;
}

int VexaInstaller::InstallationMessagesDialogs::ShowErrorText(const std::wstring& text, uint32_t number)
{
    return Ask(ErrorTextQuestion(text, number));
}

int VexaInstaller::InstallationMessagesDialogs::ShowError(const Common::Error& error)
{
    return Ask(ErrorQuestion(error));
}

int VexaInstaller::InstallationMessagesDialogs::RequiredServices(const std::wstring& text)
{
    return Ask(RequiredServicesQuestion(text));
}

int VexaInstaller::InstallationMessagesDialogs::ShowFatalError(const Common::Error& error)
{
    return Ask(FatalErrorQuestion(error));
}

int VexaInstaller::InstallationMessagesDialogs::NeedInteraction(const std::wstring& first, const std::wstring& second,
                                                                uint32_t number)
{
    // The number selects the button set: 0 and 8 have a dialog, while 7, for example, is logged
    // and answered with CANCEL (2).
    const std::optional<MessageQuestion> question = InteractionQuestion(first, second, number);
    if (!question) {
        // Refused here, on the worker: a request that cannot be made into a
        // dialog must not fail on the wizard's thread while this one waits.
        Common::LogInfoError(nullptr, Common::MakeError(COMMON_LOCATION, VexaInstaller::ErrorCode::Internal,
                                                        Common::GetMessageText(Msg::kInternalError), kKindFields, number));
        return kAnswerCancel;
    }
    return Ask(*question);
}

int VexaInstaller::InstallationMessagesDialogs::Ask(const MessageQuestion& question)
{
    // The question and its texts stay on this thread's stack until the
    // wizard has answered: the send does not return before.
    HWND window = wizard_.GetHostWindow();
    const INT_PTR result = RequestDialog(window, kInteractionDialogRequest,
                                         [window, &question] { return MakeDialog(window, question); });
    // The button set is needed along with the result, because a dialog closed without a button is
    // read differently for each set.
    return AnswerOfDialogResult(question.buttons, result);
}
