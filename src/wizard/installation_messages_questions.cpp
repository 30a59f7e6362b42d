// What each question of an installation asks and how its answer is read.
#include "wizard/installation_messages_dialogs.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "wizard/interaction_dialog.h"

namespace {

using VexaInstaller::MessageButtons;
using VexaInstaller::MessageQuestion;

// Decides what each installer question shows (title, button set and text) and which answer code a
// dialog's result stands for. The question builders run before the dialog is requested and
// AnswerOfDialogResult after it has ended; no state is kept between the two. A builder that
// returns an optional leaves it empty when there is nothing to show, and the caller then has to
// supply the answer itself.
constexpr uint32_t kInteractionRetryIgnoreCancel = 0;
constexpr uint32_t kInteractionRetryIgnore = 8;
constexpr uint32_t kRetryCancelStyle = 5;  // MB_RETRYCANCEL

std::wstring QuestionText(Common::MessageKey key)
{
    return Common::GetMessageText(key);
}

// Decides whether a closed dialog can be read as CANCEL. A new button set has to be listed here,
// or it counts as having no CANCEL.
bool HasCancel(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::RetryCancel:
    case MessageButtons::RetryContinueCancel:
    case MessageButtons::RetryIgnoreCancel:
    case MessageButtons::RestartRetryCancel: return true;
    case MessageButtons::Ok:
    case MessageButtons::RetryIgnore: return false;
    }
    return false;
}

// Only ASCII letters fold: the name searched for is plain ASCII, and a
// locale's folding must not make other characters match it.
std::wstring AsciiLower(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

std::wstring TrimBlanks(const std::wstring& text)
{
    constexpr wchar_t kBlanks[] = L" \r\n\t";
    const size_t first = text.find_first_not_of(kBlanks);
    // Blank or empty text must leave here: substr throws when it is given npos as its start.
    if (first == std::wstring::npos)
        return std::wstring();
    // Both ends are inclusive, hence the + 1: for " ab " first is 1 and last is 2, which gives a
    // length of 2.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

int VexaInstaller::AnswerOfDialogResult(MessageButtons buttons, INT_PTR result)
{
    switch (result) {
    case DialogResult::Cancel: return kAnswerCancel;
    case DialogResult::Retry: return kAnswerRetry;
    case DialogResult::Continue: return kAnswerContinue;
    case DialogResult::Ignore: return kAnswerIgnore;
    case DialogResult::Closed:
        // The question was not answered by a button (no wizard window, or
        // its dialog could not be made): never read as a consent. CANCEL
        // where the set has it, OK where that is the only choice, and for
        // RETRY/IGNORE the answer that decides nothing: ask again.
        if (buttons == MessageButtons::RetryIgnore)
            return kAnswerRetry;
        // Closing the explorer question thus gives CANCEL (2) and not the restart, while closing a
        // plain error box gives OK (1).
        return HasCancel(buttons) ? kAnswerCancel : kAnswerOk;
    // The OK and RESTART buttons have no case of their own and end here, both answered as OK.
    default: return kAnswerOk;
    }
}

// Has to accept the same kinds as InteractionQuestion, which makes the dialogs for them.
bool VexaInstaller::IsKnownInteractionKind(uint32_t kind)
{
    return kind == kInteractionRetryIgnoreCancel || kind == kInteractionRetryIgnore;
}

// Shows the outermost description and, on a second line, that of the deepest cause: "Cannot
// install." caused by "The disk is full." gives both. Causes in between are left out.
std::wstring VexaInstaller::ErrorDisplayText(const Common::Error& error)
{
    const std::wstring outer = error.GetDescription();
    std::wstring inner;
    // The walk ends at the first cause that is empty or has code 0, and each step overwrites the
    // text of the one before.
    for (Common::Error cause = error.GetCause(); !cause.IsEmpty() && cause.GetCode() != 0; cause = cause.GetCause())
        inner = cause.GetDescription();
    // Without a cause, or with one that repeats the outer text, a second line would add nothing.
    if (inner.empty() || inner == outer)
        return outer;
    return outer + L"\n" + inner;
}

MessageQuestion VexaInstaller::OutOfDiskspaceQuestion(const std::wstring& text)
{
    return {QuestionText(Msg::kMessageDialogNoFreeSpace), MessageButtons::RetryIgnoreCancel, text};
}

std::optional<MessageQuestion> VexaInstaller::FilesInUseQuestion(const std::wstring& applications)
{
    // Tested before the blank check and on the whole list: if Explorer is in it, its own question
    // is asked and the other applications are not shown.
    if (AsciiLower(applications).find(L"explorer.exe") != std::wstring::npos) {
        // Each button's label is joined directly to its explanation, so any separator between them
        // has to come from the catalogue texts.
        const std::wstring text = QuestionText(Msg::kMessageDialogExplorerText) + L"\n\n" +
            QuestionText(Msg::kDialogButtonRestart) + QuestionText(Msg::kMessageDialogExplorerRestart) + L"\n\n" +
            QuestionText(Msg::kDialogButtonRetry) + QuestionText(Msg::kMessageDialogExplorerRetry) + L"\n\n" +
            QuestionText(Msg::kDialogButtonCancel) + QuestionText(Msg::kMessageDialogExplorerCancel);
        return MessageQuestion {QuestionText(Msg::kMessageDialogExplorerTitle), MessageButtons::RestartRetryCancel,
                                text};
    }
    const std::wstring list = TrimBlanks(applications);
    // A list such as " \r\n\t " names no application, so there is nothing to ask.
    if (list.empty())
        return std::nullopt;
    return MessageQuestion {QuestionText(Msg::kMessageDialogFilesInUseTitle), MessageButtons::RetryContinueCancel,
                            QuestionText(Msg::kMessageDialogFilesInUseText) + L"\n\n" + list};
}

// The style is compared as a whole: 5 gives RETRY and CANCEL, 0 gives OK alone.
MessageQuestion VexaInstaller::ErrorTextQuestion(const std::wstring& text, uint32_t style)
{
    return {QuestionText(Msg::kMessageDialogErrorTitle),
            style == kRetryCancelStyle ? MessageButtons::RetryCancel : MessageButtons::Ok, text};
}

MessageQuestion VexaInstaller::ErrorQuestion(const Common::Error& error)
{
    return {QuestionText(Msg::kMessageDialogErrorTitle), MessageButtons::Ok, ErrorDisplayText(error)};
}

MessageQuestion VexaInstaller::RequiredServicesQuestion(const std::wstring& text)
{
    return {QuestionText(Msg::kMessageDialogRequiredServices), MessageButtons::RetryCancel, text};
}

// Unlike ErrorQuestion, this shows the text GetFullText makes of the error instead of the two-line
// summary.
MessageQuestion VexaInstaller::FatalErrorQuestion(const Common::Error& error)
{
    return {QuestionText(Msg::kMessageDialogFatalError), MessageButtons::Ok, Common::Error::GetFullText(error)};
}

// Title and text come from the message itself, not from the catalogue. An unknown kind gives no
// question, so the caller can refuse it before the wizard is involved.
std::optional<MessageQuestion> VexaInstaller::InteractionQuestion(const std::wstring& title, const std::wstring& text,
                                                                  uint32_t kind)
{
    if (kind == kInteractionRetryIgnoreCancel)
        return MessageQuestion{title, MessageButtons::RetryIgnoreCancel, text};
    if (kind == kInteractionRetryIgnore)
        return MessageQuestion{title, MessageButtons::RetryIgnore, text};
    return std::nullopt;
}
