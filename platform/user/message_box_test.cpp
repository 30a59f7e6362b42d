/*
 * Checks what the message box calls answer when no user is there, and what they leave behind.
 * Tests queue answers through ScriptMessageBoxAnswers or by appending lines to a file under the
 * fixture's machine_, call the Windows function, then compare its result with the list from
 * RecordedMessageBoxes. That list is in call order, so tests index it in step with their own case
 * tables. A box with no scripted answer left falls back to an unattended one that depends on its
 * button set. The window station tests query object information instead, and set the visible flag
 * through winsim.
 */
#include "winsim/user.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/errors.h"
#include "winsim/kernel.h"

namespace {

using MessageBoxTest = testsupport::MachineTest;

// Opens for appending, so a second call in one test adds after the lines already there. The stream
// closes on return, which puts the lines in the file before the next box is shown.
void WriteAnswerLines(const std::string& path, const std::string& lines)
{
    std::ofstream out(path, std::ios::app);
    out << lines;
}

struct UnattendedCase {
    const char* name;
    UINT style;
    int expected;
};
// The default-button flag does not decide the unattended answer: RetryCancel names its first
// button, Retry, as default and still expects IDCANCEL.
const UnattendedCase kUnattendedCases[] = {
    {"Ok", MB_OK, IDOK},
    {"OkCancel", MB_OKCANCEL, IDCANCEL},
    {"AbortRetryIgnore", MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_DEFBUTTON3, IDIGNORE},
    {"YesNoCancel", MB_YESNOCANCEL, IDCANCEL},
    {"YesNo", MB_YESNO, IDNO},
    {"RetryCancel", MB_RETRYCANCEL | MB_DEFBUTTON1, IDCANCEL},
};

TEST_F(MessageBoxTest, UnansweredBoxLeavesThingsAsTheyAre)
{
    for (const UnattendedCase& c : kUnattendedCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.style), c.expected);
    }
    const std::vector<winsim::MessageBoxRecord> boxes = winsim::RecordedMessageBoxes();
    // Must stop the test on a mismatch, because the loop below uses the same index for the records
    // and the case table.
    ASSERT_EQ(boxes.size(), std::size(kUnattendedCases));
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(kUnattendedCases[i].name);
        EXPECT_EQ(boxes[i].style, kUnattendedCases[i].style);
        EXPECT_EQ(boxes[i].answer, kUnattendedCases[i].expected);
    }
}

TEST_F(MessageBoxTest, RecordsCaptionTextAndStyleExactly)
{
    // Mixes real line feeds, a tab, a CR LF, a backslash followed by the letter n, and a two-byte
    // UTF-8 character, so that a record that escaped, normalised or re-encoded the text would
    // differ.
    const std::string text = "Assertion failed!\n\nProgram: C:\\a\\b.exe\tx\r\nLine: 7 \\n literal \xc3\xa9";
    winsim::ScriptMessageBoxAnswers({IDRETRY});
    EXPECT_EQ(MessageBoxA(nullptr, text.c_str(), "Varonel runtime check failure", 0x212), IDRETRY);
    // The script held one answer and the box above took it, so this one gets the unattended IDOK.
    EXPECT_EQ(MessageBoxA(nullptr, "plain", nullptr, MB_OK), IDOK);
    // The same character as one code point and as a UTF-16 surrogate pair.
    wchar_t wide[] = {L'w', 0xE9, 0x1F600, static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    // Neither array ends in a null, so the byte lengths passed below are what bounds the strings.
    // With a 4-byte wchar_t that is 4 bytes for the title and 20 for the five elements of the
    // message.
    wchar_t title[] = {L'T'};
    DWORD response = 0;
    ASSERT_TRUE(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, WTSGetActiveConsoleSessionId(), title, sizeof title, wide,
                                sizeof wide, MB_OK, 0, &response, TRUE));
    EXPECT_EQ(response, static_cast<DWORD>(IDOK));

    const std::vector<winsim::MessageBoxRecord> boxes = winsim::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].api, "MessageBoxA");
    EXPECT_EQ(boxes[0].session, 0u);
    EXPECT_EQ(boxes[0].caption, "Varonel runtime check failure");
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].style, 0x212u);
    EXPECT_EQ(boxes[0].answer, IDRETRY);
    EXPECT_EQ(boxes[1].api, "MessageBoxA");
    EXPECT_EQ(boxes[1].caption, "Error");  // a null caption shows Windows' default
    EXPECT_EQ(boxes[1].text, "plain");
    EXPECT_EQ(boxes[2].api, "WTSSendMessageW");
    EXPECT_EQ(boxes[2].caption, "T");
    // Both spellings of the last character become the same four UTF-8 bytes, so the surrogate pair
    // has to be joined before encoding and not turned into two three-byte sequences.
    EXPECT_EQ(boxes[2].text, "w\xc3\xa9\xf0\x9f\x98\x80\xf0\x9f\x98\x80");
}

TEST_F(MessageBoxTest, ScriptedAnswersAreUsedOnePerBoxInOrder)
{
    // Three answers in three spellings: a lower-case word without the ID prefix, a full name with
    // blanks round it, and a number with a CR before the line feed. The empty line must not use up
    // a box, or the second call would not get IDABORT.
    WriteAnswerLines(machine_.Path("message-box-answers.txt"), "ignore\n\n  IDABORT \n4\r\n");
    EXPECT_EQ(MessageBoxA(nullptr, "1", "c", MB_ABORTRETRYIGNORE), IDIGNORE);
    EXPECT_EQ(MessageBoxA(nullptr, "2", "c", MB_ABORTRETRYIGNORE), IDABORT);
    EXPECT_EQ(MessageBoxA(nullptr, "3", "c", MB_ABORTRETRYIGNORE), IDRETRY);
    // The list is used up: the unattended answer again.
    EXPECT_EQ(MessageBoxA(nullptr, "4", "c", MB_ABORTRETRYIGNORE), IDIGNORE);
}

// One line added to the answer file, the style of the box then shown, and the last error expected
// of the failed call.
struct BadAnswerCase {
    const char* name;
    const char* line;
    UINT style;
    DWORD error;
};
// IDABORT is a known answer, but not a button of an MB_YESNO box, so it fails like an unknown
// word. The last case adds no line: there the style alone makes the call fail, with a different
// error.
const BadAnswerCase kBadAnswerCases[] = {
    {"UnknownWord", "maybe\n", MB_OK, ERROR_INVALID_DATA},
    {"NegativeNumber", "-3\n", MB_OK, ERROR_INVALID_DATA},
    {"NotOneOfTheButtons", "IDABORT\n", MB_YESNO, ERROR_INVALID_DATA},
    {"ButtonSetNotServed", "", 0x6, ERROR_INVALID_PARAMETER},
};

TEST_F(MessageBoxTest, UnusableAnswerOrStyleFailsTheCall)
{
    for (const BadAnswerCase& c : kBadAnswerCases) {
        SCOPED_TRACE(c.name);
        WriteAnswerLines(machine_.Path("message-box-answers.txt"), c.line);
        // Three cases in a row expect the same code, so without this reset a call that set no
        // error could pass on the code left by the case before.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(MessageBoxA(nullptr, "t", "c", c.style), 0);
        EXPECT_EQ(GetLastError(), c.error);
        const std::vector<winsim::MessageBoxRecord> boxes = winsim::RecordedMessageBoxes();
        ASSERT_FALSE(boxes.empty());
        // A box that fails is still recorded, with 0 as its answer, the same value the call
        // returns.
        EXPECT_EQ(boxes.back().answer, 0);
    }
}

TEST_F(MessageBoxTest, WindowStationIsVisibleUnlessTheMachineSaysOtherwise)
{
    // One handle serves all three queries, which shows that the visible flag is looked up at the
    // time of the query and not fixed when the handle is obtained.
    HWINSTA station = GetProcessWindowStation();
    ASSERT_NE(station, nullptr);
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    ASSERT_TRUE(GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed));
    EXPECT_EQ(needed, sizeof flags);
    EXPECT_EQ(flags.dwFlags & WSF_VISIBLE, static_cast<DWORD>(WSF_VISIBLE));

    winsim::SetWindowStationVisible(false);
    ASSERT_TRUE(GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed));
    EXPECT_EQ(flags.dwFlags & WSF_VISIBLE, 0u);

    winsim::SetWindowStationVisible(true);
    ASSERT_TRUE(GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed));
    EXPECT_EQ(flags.dwFlags & WSF_VISIBLE, static_cast<DWORD>(WSF_VISIBLE));
}

// With ownStation false the test passes the address of a local variable in place of the process's
// window station.
struct ObjectInfoFailure {
    const char* name;
    bool ownStation;
    int index;
    DWORD length;
    DWORD error;
};
// The first buffer is one byte too short, the second asks for an index other than UOI_FLAGS, and
// the third has a valid index and length but an object that is no window station.
const ObjectInfoFailure kObjectInfoFailures[] = {
    {"ShortBuffer", true, UOI_FLAGS, sizeof(USEROBJECTFLAGS) - 1, ERROR_INSUFFICIENT_BUFFER},
    {"OtherInformation", true, 2, sizeof(USEROBJECTFLAGS), ERROR_INVALID_PARAMETER},
    {"NotAWindowStation", false, UOI_FLAGS, sizeof(USEROBJECTFLAGS), ERROR_INVALID_HANDLE},
};

TEST_F(MessageBoxTest, ObjectInformationFailuresSetTheLastError)
{
    for (const ObjectInfoFailure& c : kObjectInfoFailures) {
        SCOPED_TRACE(c.name);
        int other = 0;
        HANDLE object = c.ownStation ? GetProcessWindowStation() : static_cast<HANDLE>(&other);
        USEROBJECTFLAGS flags{};
        DWORD needed = 0;
        EXPECT_FALSE(GetUserObjectInformationA(object, c.index, &flags, c.length, &needed));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Asking with no buffer and length 0 fails but still reports the size, which lets a caller
    // allocate and ask again.
    DWORD needed = 0;
    EXPECT_FALSE(GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, nullptr, 0, &needed));
    EXPECT_EQ(needed, sizeof(USEROBJECTFLAGS));
}

TEST_F(MessageBoxTest, SessionMessageIsRecordedAndAnswered)
{
    std::wstring title = L"Varonel runtime check failure";
    std::wstring message = L"Assertion failed!\n\nLine: 7";
    const DWORD session = WTSGetActiveConsoleSessionId();
    winsim::ScriptMessageBoxAnswers({IDABORT});
    DWORD response = 0;
    // Lengths in bytes, the terminator counted as callers often do.
    ASSERT_TRUE(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, session, title.data(),
                                static_cast<DWORD>((title.size() + 1) * sizeof(wchar_t)), message.data(),
                                static_cast<DWORD>(message.size() * sizeof(wchar_t)), 0x212, 0, &response, TRUE));
    EXPECT_EQ(response, static_cast<DWORD>(IDABORT));

    const std::vector<winsim::MessageBoxRecord> boxes = winsim::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].api, "WTSSendMessageW");
    EXPECT_EQ(boxes[0].session, session);
    // The title's byte length covered 29 characters and the terminator, the message's only its
    // characters. Both must be recorded without a trailing null, which std::string comparison
    // would notice.
    EXPECT_EQ(boxes[0].caption, "Varonel runtime check failure");
    EXPECT_EQ(boxes[0].text, "Assertion failed!\n\nLine: 7");
    EXPECT_EQ(boxes[0].style, 0x212u);
}

struct SessionCase {
    const char* name;
    DWORD timeout;
    BOOL wait;
    DWORD expected;
};
// An unlimited wait gets the unattended answer of the button set. A time limit counts as run out,
// and a call that does not wait is told so; neither gets a button.
const SessionCase kSessionCases[] = {
    {"NoTimeLimit", 0, TRUE, IDIGNORE},
    {"TimeLimit", 30, TRUE, IDTIMEOUT},
    {"NotWaiting", 0, FALSE, IDASYNC},
};

TEST_F(MessageBoxTest, UnansweredSessionMessage)
{
    for (const SessionCase& c : kSessionCases) {
        SCOPED_TRACE(c.name);
        std::wstring text = L"t";
        DWORD response = 0;
        ASSERT_TRUE(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, WTSGetActiveConsoleSessionId(), text.data(),
                                    sizeof(wchar_t), text.data(), sizeof(wchar_t), MB_ABORTRETRYIGNORE, c.timeout,
                                    &response, c.wait));
        EXPECT_EQ(response, c.expected);
    }
}

// The call is refused before a box exists: unlike an unusable answer, which leaves a record with
// answer 0, this leaves none.
TEST_F(MessageBoxTest, SessionMessageToAnotherSessionFails)
{
    std::wstring text = L"t";
    DWORD response = 0;
    EXPECT_FALSE(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, WTSGetActiveConsoleSessionId() + 1, text.data(),
                                 sizeof(wchar_t), text.data(), sizeof(wchar_t), MB_OK, 0, &response, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(winsim::RecordedMessageBoxes().empty());
}

}  // namespace

namespace {

// Workers ask the user through MessageBoxExW while the first thread waits:
// every box is recorded once and each takes the next scripted answer.
TEST_F(MessageBoxTest, WorkersShowWideBoxesAnsweredFromTheScript)
{
    struct Case {
        const wchar_t* caption;
        const wchar_t* text;
        UINT style;
        int scripted;
        std::string expectedCaption;
        std::string expectedText;
    };
    // Covers a null caption, shown as "Error", and a null text, recorded as an empty string. The
    // accented character must arrive as two UTF-8 bytes.
    const Case cases[] = {
        {L"Setup", L"Disk full \u00e9", MB_RETRYCANCEL, IDRETRY, "Setup", "Disk full \xc3\xa9"},
        {nullptr, L"two\nlines", MB_YESNO, IDYES, "Error", "two\nlines"},
        {L"Last", nullptr, MB_OK, IDOK, "Last", ""},
    };
    std::vector<int> scripted;
    for (const Case& c : cases)
        scripted.push_back(c.scripted);
    // The whole script is in place before the first worker starts, so answers set on one thread
    // are seen by boxes shown on others.
    winsim::ScriptMessageBoxAnswers(scripted);
    std::vector<int> answers;
    for (const Case& c : cases) {
        // One worker at a time, so the order of the script is the order of the boxes.
        std::thread worker([&] { answers.push_back(MessageBoxExW(nullptr, c.text, c.caption, c.style, 0)); });
        // Joining here also keeps `answers` free of a lock: one thread at a time touches it, and
        // the push is complete before the next worker or the checks below.
        worker.join();
    }
    const std::vector<winsim::MessageBoxRecord> boxes = winsim::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i], cases[i].scripted);
        EXPECT_EQ(boxes[i].api, "MessageBoxExW");
        EXPECT_EQ(boxes[i].caption, cases[i].expectedCaption);
        EXPECT_EQ(boxes[i].text, cases[i].expectedText);
        EXPECT_EQ(boxes[i].style, cases[i].style);
        EXPECT_EQ(boxes[i].answer, cases[i].scripted);
    }
}

}  // namespace
