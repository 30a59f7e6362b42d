// The wizard's answerer of the questions that come up while the Windows
// Installer runs a package: lack of disk space, files in use, services to
// stop, errors and the prompts of the suite's custom actions. Each question
// is an interaction dialog that the wizard makes and runs on its own thread
// while the installation's worker waits; the user's button becomes the
// answer code the Windows Installer expects (1 OK, 2 Cancel, 4 Retry,
// 5 Ignore, 11 Continue).
//
// Contract:
// - The operations run on the installation's worker, which waits while the
//   wizard's thread shows the dialog (called on the wizard's thread, the
//   dialog runs as a nested modal loop). The wizard's window is read each
//   time a question is asked.
// - A closed dialog (Alt+F4, the close command) answers as its CANCEL (2)
//   where it has one, and 1 where OK is its only button; the RETRY/IGNORE
//   box cannot be closed. A question that got no button (no wizard window,
//   a dialog that could not be made) answers the same way, and RETRY for
//   the RETRY/IGNORE box: it is never taken for a consent.
// - A blank list of applications in use is answered 11 (continue) without a
//   dialog; a list that names explorer.exe in any letter case asks only
//   about Explorer.
// - An interaction kind other than 0 (RETRY, IGNORE, CANCEL) or 8 (RETRY,
//   IGNORE) is refused on the worker: "An internal error." with the kind is
//   logged and answered 2, and nothing is sent to the wizard.
// - ShowMessage shows a system message box owned by the wizard's window
//   from the calling thread and answers what it returns.
// - The object keeps no state between questions.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/error.h"
#include "foundation/non_copyable.h"
#include "packages/installation_control.h"
#include "wizard/base_dialog.h"

namespace VexaInstaller {

// The button sets of the message dialogs, each the maker of the same name.
enum class MessageButtons {
    Ok,
    RetryCancel,
    RetryContinueCancel,
    RetryIgnoreCancel,
    RetryIgnore,
    RestartRetryCancel,
};

// One question: the dialog's title, its buttons and its text.
struct MessageQuestion {
    std::wstring title;
    MessageButtons buttons = MessageButtons::Ok;
    std::wstring text;
};

// The Windows Installer's answer codes.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerCancel = 2;
inline constexpr int kAnswerRetry = 4;
inline constexpr int kAnswerIgnore = 5;
inline constexpr int kAnswerContinue = 11;

// The answer for the dialog result `result` of a dialog with `buttons`
// (0 is a closed dialog).
int AnswerOfDialogResult(MessageButtons buttons, INT_PTR result);

// True for the interaction kinds a dialog exists for (0 and 8).
bool IsKnownInteractionKind(uint32_t kind);

// The text an error is shown with: its description, and on a line of its
// own the description of its innermost cause with a non-zero code when that
// says something else.
std::wstring ErrorDisplayText(const Common::Error& error);

// The questions of the operations below, in the current language.
MessageQuestion OutOfDiskspaceQuestion(const std::wstring& text);
// Nothing for a list that is blank once spaces, tabs and line ends are
// trimmed (and that does not name explorer.exe).
std::optional<MessageQuestion> FilesInUseQuestion(const std::wstring& applications);
// `style` is a message-box style: 5 (retry, cancel) offers RETRY and
// CANCEL, anything else OK.
MessageQuestion ErrorTextQuestion(const std::wstring& text, uint32_t style);
MessageQuestion ErrorQuestion(const Common::Error& error);
MessageQuestion RequiredServicesQuestion(const std::wstring& text);
MessageQuestion FatalErrorQuestion(const Common::Error& error);
// Nothing for an unknown kind.
std::optional<MessageQuestion> InteractionQuestion(const std::wstring& title, const std::wstring& text,
                                                   uint32_t kind);

class InstallationMessagesDialogs : public EnterpriseInstaller::Msi::MessagesCallback, public Common::NonCopyable {
public:
    // `wizard` is the wizard's root; it outlives this object.
    explicit InstallationMessagesDialogs(BaseDialogRoot& wizard);

    // Leaves `error` empty: the lack of space is the user's to solve, and a
    // CANCEL answer ends the installation as the user's choice.
    int OutOfDiskspace(const std::wstring& text, Common::Error& error) override;
    int ShowMessage(const std::wstring& text, uint32_t flags) override;
    int FilesInUse(const std::wstring& text) override;
    int ShowErrorText(const std::wstring& text, uint32_t number) override;
    int ShowError(const Common::Error& error) override;
    int RequiredServices(const std::wstring& text) override;
    int ShowFatalError(const Common::Error& error) override;
    int NeedInteraction(const std::wstring& first, const std::wstring& second, uint32_t number) override;

    // Asks `question` through the wizard and answers the user's choice.
    int Ask(const MessageQuestion& question);

private:
    BaseDialogRoot& wizard_;
};

}  // namespace VexaInstaller
