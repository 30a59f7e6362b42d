// What each installer question asks and how the user's button becomes the
// Windows Installer's answer.
#include "wizard/installation_messages_dialogs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/location.h"
#include "foundation/strings.h"

namespace {

using VexaInstaller::MessageButtons;
using VexaInstaller::MessageQuestion;

// Gives a button set a readable name for traces and for the comparison in ExpectQuestion. A new
// set needs its own case here: without one it reads "?", and two such sets would compare as equal.
const char* Name(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return "Ok";
    case MessageButtons::RetryCancel: return "RetryCancel";
    case MessageButtons::RetryContinueCancel: return "RetryContinueCancel";
    case MessageButtons::RetryIgnoreCancel: return "RetryIgnoreCancel";
    case MessageButtons::RetryIgnore: return "RetryIgnore";
    case MessageButtons::RestartRetryCancel: return "RestartRetryCancel";
    }
    return "?";
}

// Every button of every set, and the close of each: the close never reads
// as OK where the dialog offers CANCEL.
TEST(MessageAnswers, EveryButtonAndEveryCloseGiveTheInstallersCode)
{
    // `result` is the code the dialog ended with, `answer` the number handed back to the Windows
    // Installer. The answers are the usual Windows button ids: 1 OK, 2 Cancel, 4 Retry, 5 Ignore,
    // 11 Continue.
    struct Case {
        MessageButtons buttons;
        INT_PTR result;
        int answer;
    };
    // Result 0 is the close, and its answer depends on the set: 1 for Ok, 2 for each set that has
    // a Cancel, and 4 for RetryIgnore, which has neither OK nor Cancel, so closing it means trying
    // again.
    const Case cases[] = {
        {MessageButtons::Ok, 13, 1},
        {MessageButtons::Ok, 0, 1},
        {MessageButtons::RetryCancel, 20, 4},
        {MessageButtons::RetryCancel, 12, 2},
        {MessageButtons::RetryCancel, 0, 2},
        {MessageButtons::RetryContinueCancel, 20, 4},
        {MessageButtons::RetryContinueCancel, 21, 11},
        {MessageButtons::RetryContinueCancel, 12, 2},
        {MessageButtons::RetryContinueCancel, 0, 2},
        {MessageButtons::RetryIgnoreCancel, 20, 4},
        {MessageButtons::RetryIgnoreCancel, 178, 5},
        {MessageButtons::RetryIgnoreCancel, 12, 2},
        {MessageButtons::RetryIgnoreCancel, 0, 2},
        {MessageButtons::RetryIgnore, 20, 4},
        {MessageButtons::RetryIgnore, 178, 5},
        {MessageButtons::RetryIgnore, 0, 4},
        // RESTART of this set ends its dialog with 13, which is OK.
        {MessageButtons::RestartRetryCancel, 13, 1},
        {MessageButtons::RestartRetryCancel, 20, 4},
        {MessageButtons::RestartRetryCancel, 12, 2},
        {MessageButtons::RestartRetryCancel, 0, 2},
        // Codes no message dialog gives (RESTART of the two-button set,
        // QUIT, a failed window) answer OK as before.
        {MessageButtons::Ok, 149, 1},
        {MessageButtons::Ok, 170, 1},
        {MessageButtons::Ok, -1, 1},
    };
    for (const Case& c : cases) {
        // The cases share one expectation, so the trace tells which one failed, for example
        // "RetryIgnore 178".
        SCOPED_TRACE(std::string(Name(c.buttons)) + " " + std::to_string(c.result));
        EXPECT_EQ(VexaInstaller::AnswerOfDialogResult(c.buttons, c.result), c.answer);
    }
}

// Makes an error chain from records listed outermost first. For {A, B, C} it creates C, wraps it
// in B, then wraps that in A and returns A. An empty list gives an empty error.
Common::Error ChainOf(std::initializer_list<std::pair<uint32_t, const wchar_t*>> records)
{
    Common::Error head;
    // Built from the innermost record outwards.
    for (auto it = std::rbegin(records); it != std::rend(records); ++it) {
        Common::Error outer(COMMON_LOCATION, it->first, it->second);
        // On the first pass `head` is still empty, so the innermost record gets no cause at all
        // instead of an empty one.
        if (!head.IsEmpty())
            outer.SetCause(head);
        head = outer;
    }
    return head;
}

// The text shown is the outer message and, on a new line, the message of the innermost cause.
// Records between them are skipped: "Copy failed." of the three-record case does not appear.
TEST(MessageErrorText, TheInnermostCauseWithACodeFollowsWhenItSaysSomethingElse)
{
    struct Case {
        const char* name;
        Common::Error error;
        std::wstring text;
    };
    // The last two cases give the outer message alone, without a trailing line break: a cause that
    // repeats the message or has no text adds nothing for the user.
    const Case cases[] = {
        {"NoCause", ChainOf({{0x627530, L"Cannot install."}}), L"Cannot install."},
        {"OneCause", ChainOf({{0x627530, L"Cannot install."}, {0x624E20, L"The disk is full."}}),
         L"Cannot install.\nThe disk is full."},
        {"InnermostOfThree",
         ChainOf({{0x627530, L"Cannot install."}, {0x624E20, L"Copy failed."}, {0x2FD0001, L"Access is denied."}}),
         L"Cannot install.\nAccess is denied."},
        {"RepeatedOnce", ChainOf({{0x627530, L"Cannot install."}, {0x624E20, L"Cannot install."}}), L"Cannot install."},
        {"EmptyInnermostIsLeftOut", ChainOf({{0x627530, L"Cannot install."}, {0x624E20, L""}}), L"Cannot install."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VexaInstaller::ErrorDisplayText(c.error), c.text);
    }
}

// Compares all three parts of a question. The checks don't stop the test, so one run reports every
// part that differs. Failures point into this helper, which is why callers set a trace first.
void ExpectQuestion(const MessageQuestion& question, const std::wstring& title, MessageButtons buttons,
                    const std::wstring& text)
{
    EXPECT_EQ(question.title, title);
    // Names are compared so that a failure prints words. One side is a std::string, because two
    // plain char pointers would be compared by address.
    EXPECT_EQ(Name(question.buttons), std::string(Name(buttons)));
    EXPECT_EQ(question.text, text);
}

TEST(MessageQuestions, EachOperationHasItsTitleButtonsAndText)
{
    // Two records, so that the text built for the plain error can be seen to include the cause.
    const Common::Error error = ChainOf({{0x627530, L"Cannot install."}, {0x624E20, L"The disk is full."}});
    {
        SCOPED_TRACE("OutOfDiskspace");
        ExpectQuestion(VexaInstaller::OutOfDiskspaceQuestion(L"C: needs 2 GB"), L"Not enough free space.",
                       MessageButtons::RetryIgnoreCancel, L"C: needs 2 GB");
    }
    {
        SCOPED_TRACE("ErrorText with retry and cancel");
        // Style 5 is the Windows message box style for Retry and Cancel, and it decides the
        // buttons here.
        ExpectQuestion(VexaInstaller::ErrorTextQuestion(L"Stop it", 5), L"An error occurred",
                       MessageButtons::RetryCancel, L"Stop it");
    }
    // These styles all give a lone OK. 0x15 has the same low four bits as 5 and still gets OK, so
    // the whole value counts, not just its button bits.
    for (const uint32_t style : {0u, 1u, 2u, 4u, 0x15u}) {
        SCOPED_TRACE("ErrorText with style " + std::to_string(style));
        ExpectQuestion(VexaInstaller::ErrorTextQuestion(L"Stop it", style), L"An error occurred", MessageButtons::Ok,
                       L"Stop it");
    }
    {
        SCOPED_TRACE("Error");
        ExpectQuestion(VexaInstaller::ErrorQuestion(error), L"An error occurred", MessageButtons::Ok,
                       L"Cannot install.\nThe disk is full.");
    }
    {
        SCOPED_TRACE("RequiredServices");
        ExpectQuestion(VexaInstaller::RequiredServicesQuestion(L"W32Time"), L"Required Services",
                       MessageButtons::RetryCancel, L"W32Time");
    }
    {
        SCOPED_TRACE("FatalError");
        ExpectQuestion(VexaInstaller::FatalErrorQuestion(error), L"A fatal error has occurred", MessageButtons::Ok,
                       Common::Error::GetFullText(error));
        // The expectation above takes its text from GetFullText itself, so this one checks
        // separately that the cause's message is in it.
        EXPECT_NE(Common::Error::GetFullText(error).find(L"The disk is full."), std::wstring::npos);
    }
    // No buttons means that the kind is unknown and no question may be made for it.
    struct Kind {
        uint32_t kind;
        std::optional<MessageButtons> buttons;
    };
    // 1 and 7 lie right beside the known kinds 0 and 8, which shows that single values are
    // accepted and not a range; the last is the largest value the type holds.
    const Kind kinds[] = {{0, MessageButtons::RetryIgnoreCancel},
                          {8, MessageButtons::RetryIgnore},
                          {1, std::nullopt},
                          {7, std::nullopt},
                          {0xFFFFFFFFu, std::nullopt}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE("Interaction kind " + std::to_string(k.kind));
        EXPECT_EQ(VexaInstaller::IsKnownInteractionKind(k.kind), k.buttons.has_value());
        const auto question = VexaInstaller::InteractionQuestion(L"Backup service", L"Stop the service?", k.kind);
        // Must stop the test on a mismatch: below, `k.buttons` is read whenever there is a
        // question, and reading an empty optional is undefined.
        ASSERT_EQ(question.has_value(), k.buttons.has_value());
        if (question)
            ExpectQuestion(*question, L"Backup service", *k.buttons, L"Stop the service?");
    }
}

// The whole expected text. It names 'explorer.exe' in lower case however the list spells it, and
// the list itself is not shown.
const std::wstring kExplorerText =
    L"The process 'explorer.exe' is using files that are required for the current operation to complete. To unlock "
    L"these files and continue, select one of the options below.\n\n"
    L"RESTART - Restart 'explorer.exe' automatically, so that the current operation can use the required files and "
    L"continue.\n\n"
    L"RETRY - Select this option after you have stopped 'explorer.exe' manually.\n\n"
    L"CANCEL - Cancel the operation in progress.";

// Ends with a blank line, after which the list of applications follows.
const std::wstring kInUseText =
    L"The following applications are using files that the installer needs to remove. You can either close these "
    L"applications and click Retry, or click Continue for the installer to close them automatically and continue "
    L"the installation. In the latter case, some application data might be lost. To quit the installation, click "
    L"Cancel.\n\n";

// Explorer anywhere in the list decides the question, even among other applications, which then go
// unmentioned.
TEST(MessageQuestions, FilesInUseAsksAboutExplorerAloneInAnyCaseAndSkipsABlankList)
{
    struct Case {
        const char* name;
        std::wstring list;
        std::optional<MessageQuestion> question;
    };
    const MessageQuestion explorer{L"Required files are locked by process", MessageButtons::RestartRetryCancel,
                                   kExplorerText};
    // In "Others" the blanks before Notepad and after Paint are dropped, while the line break
    // between the two stays. A list of nothing but blanks is treated like an empty one and asks
    // nothing.
    const Case cases[] = {
        {"ExplorerAlone", L"explorer.exe", explorer},
        {"ExplorerInCapitals", L"EXPLORER.EXE", explorer},
        {"ExplorerMixedAmongOthers", L"Notepad (notepad.exe)\r\nWindows Explorer (C:\\Windows\\Explorer.Exe)\r\n",
         explorer},
        {"Others", L"  \tNotepad (notepad.exe)\r\nPaint (mspaint.exe)\r\n\t ",
         MessageQuestion{L"Files in Use", MessageButtons::RetryContinueCancel,
                         kInUseText + L"Notepad (notepad.exe)\r\nPaint (mspaint.exe)"}},
        {"Empty", L"", std::nullopt},
        {"OnlyBlanks", L" \r\n\t \n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto question = VexaInstaller::FilesInUseQuestion(c.list);
        // Stops before the expected question is read where there is none.
        ASSERT_EQ(question.has_value(), c.question.has_value());
        if (question)
            ExpectQuestion(*question, c.question->title, c.question->buttons, c.question->text);
    }
}

}  // namespace
