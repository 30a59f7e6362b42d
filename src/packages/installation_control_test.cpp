/*
 * Tests the external UI handler and the installation control that runs it, first with messages
 * sent by hand, then with whole installations of a test package. The fakes stand in for the four
 * collaborators (errors, progress, messages, cancel) and log their calls, so a test compares both
 * the answer given to the installer and what each collaborator was told. In the first group one
 * handler and its cancel event live as long as the test, so flags and signals carry over from one
 * message to the next. In the second group the handler works inside an installation control, and
 * the result code, the product state, the log and the files on the simulated machine are checked
 * as well.
 */
#include "packages/installation_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <msiquery.h>

#include "foundation/base64.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/strings.h"
#include "msi_record_handler_test_util.h"
#include "packages_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/host_path.h"
#ifndef _WIN32
#include "winsim/export_control.h"
#endif

namespace {

using packagestest::ErrorPacket;
using packagestest::Wide;
using namespace EnterpriseInstaller::Msi;

// Keeps errors of the session apart from errors that came with a Cancel, since the tests check
// that each kind arrives through its own method.
struct FakeErrors : ErrorHandler {
    std::vector<Common::Error> errors, cancelErrors;
    void OnError(const Common::Error& error) override { errors.push_back(error); }
    void OnCancelError(const Common::Error& error) override { cancelErrors.push_back(error); }
};

// Writes each call with its arguments as one line of text, so a single comparison checks the kind,
// the values and the order of the calls.
struct FakeProgress : ProgressHandler {
    std::vector<std::wstring> calls;
    void Reset(uint32_t total, bool forward) override
    {
        calls.push_back(L"Reset " + std::to_wstring(total) + (forward ? L" forward" : L" backward"));
    }
    void Report(uint32_t ticks) override { calls.push_back(L"Report " + std::to_wstring(ticks)); }
    void SetStep(uint32_t ticks) override { calls.push_back(L"SetStep " + std::to_wstring(ticks)); }
    void Step() override { calls.push_back(L"Step"); }
    void ActionStart(const std::wstring& name) override { calls.push_back(L"ActionStart " + name); }
    void ActionData(const std::wstring& text) override { calls.push_back(L"ActionData " + text); }
};

// Answers in place of a user. Apart from the disk space and plain message calls, the methods go
// through Record, which logs the call and returns the preset answer.
struct FakeMessages : MessagesCallback {
    std::vector<std::wstring> calls;
    // 4 differs from the answers the tests expect from the handler itself (-1, 0, 1, 2 and 3), so
    // a 4 coming back shows that the callback's answer was passed on unchanged.
    int answer = 4;
    Common::Error diskError;
    bool throwOnShow = false;
    int OutOfDiskspace(const std::wstring& text, Common::Error& error) override
    {
        calls.push_back(L"OutOfDiskspace " + text);
        error = diskError;
        // A preset error means Cancel (2) whatever the answer is. With an empty one the answer
        // decides, which lets a test return 2 without any error.
        return diskError.IsEmpty() ? answer : 2;
    }
    int ShowMessage(const std::wstring& text, uint32_t flags) override
    {
        // Throws before the call is logged, so a failed dialog leaves no entry in calls.
        if (throwOnShow)
            throw Common::Error(COMMON_LOCATION, 0x627530, L"the dialog failed");
        calls.push_back(L"ShowMessage " + text + L" " + std::to_wstring(flags));
        return answer;
    }
    int FilesInUse(const std::wstring& text) override { return Record(L"FilesInUse " + text); }
    int ShowErrorText(const std::wstring& text, uint32_t number) override
    {
        return Record(L"ShowErrorText " + text + L" " + std::to_wstring(number));
    }
    int ShowError(const Common::Error& error) override
    {
        return Record(L"ShowError " + std::to_wstring(error.GetCode()) + L" " + error.GetDescription());
    }
    int RequiredServices(const std::wstring& text) override { return Record(L"RequiredServices " + text); }
    int ShowFatalError(const Common::Error&) override { return Record(L"ShowFatalError"); }
    int NeedInteraction(const std::wstring& first, const std::wstring& second, uint32_t number) override
    {
        return Record(L"NeedInteraction " + first + L"|" + second + L"|" + std::to_wstring(number));
    }
    int Record(const std::wstring& call)
    {
        calls.push_back(call);
        return answer;
    }
};

struct FakeCancel : CancelHandler {
    std::vector<bool> calls;
    void EnableCancel(bool enable) override { calls.push_back(enable); }
};

// Builds a custom action message: the prefix stays plain text, as it selects the receiver, and
// only the packet after it is Base64.
std::wstring Payload(const std::wstring& prefix, const std::string& packet)
{
    return prefix + Wide(Common::EncodeBase64(packet));
}

// Writes the items into the XML as they are, without escaping, so an item must not contain
// characters such as < or &.
std::string ListPacket(const std::vector<std::string>& items)
{
    std::string packet = "<R><SerializedObject><vector>";
    for (const auto& item : items)
        packet += "<item>" + item + "</item>";
    return packet + "</vector></SerializedObject></R>";
}

class Handler : public ::testing::Test {
protected:
    // Calls the handler directly and not through msi.dll, so the return value is the handler's own
    // answer. The text is never null here; the null case has to call HandleString itself.
    int Send(UINT type, const std::wstring& text) { return handler_.HandleString(type, text.c_str()); }

    std::shared_ptr<FakeErrors> errors_ = std::make_shared<FakeErrors>();
    std::shared_ptr<FakeProgress> progress_ = std::make_shared<FakeProgress>();
    std::shared_ptr<FakeMessages> messages_ = std::make_shared<FakeMessages>();
    std::shared_ptr<FakeCancel> cancel_ = std::make_shared<FakeCancel>();
    // Starts unset. The tests rely on one Set giving one Cancel answer: the check that sees the
    // signal also uses it up.
    Common::Event cancelEvent_{false, false};
    // Must stay the last member: it is built from the fakes and the event above it, and being
    // destroyed first it never outlives the event it points to.
    ExternalUIHandler handler_{errors_, progress_, messages_, cancel_, &cancelEvent_};
};

// Field 1 selects the kind of message. For a reset (0), field 2 is the total and field 3 the
// direction, so "1: 0 2: 5000 3: 1 4: 0 " becomes Reset(5000, false). A report cut off after its
// type counts as 0 ticks, while an unknown field number or a type that is no digit drops the
// message with answer 1. Added ticks (type 3) reach no collaborator and are answered 0.
TEST_F(Handler, ProgressMessagesAreParsedByTheirFields)
{
    struct Case {
        const char* name;
        std::wstring text;
        int answer;
        std::vector<std::wstring> calls;
    };
    const Case cases[] = {
        {"BackwardReset", L"1: 0 2: 5000 3: 1 4: 0 ", 1, {L"Reset 5000 backward"}},
        {"ForwardScriptReset", L"1: 0 2: 18 3: 0 4: 1 ", 1, {L"Reset 18 forward"}},
        {"Report", L"1: 2 2: 25 3: 99 ", 1, {L"Report 25"}},
        {"AddTicks", L"1: 3 2: 7 ", 0, {}},
        {"FieldFive", L"1: 2 5: 3 ", 1, {}},
        {"TypeNotADigit", L"1: x 2: 3 ", 1, {}},
        {"Empty", L"", 1, {}},
        {"EndsAfterType", L"1: 2", 1, {L"Report 0"}},
        {"UnknownType", L"1: 7 2: 3 ", 1, {}},
        {"ActionInfoWithoutSteps", L"1: 1 2: 10 3: 0 ", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler and its fake are shared by all the cases, so calls left from the case before
        // would spoil the comparison.
        progress_->calls.clear();
        EXPECT_EQ(Send(INSTALLMESSAGE_PROGRESS, c.text), c.answer);
        EXPECT_EQ(progress_->calls, c.calls);
    }
}

// Action info with field 3 set to 1 gives a step of 10 ticks and turns the flag on. While it is
// on, action data moves the bar by Step and its text is not passed on. The next action start
// clears the flag, so "File: b" arrives as ActionData text again.
TEST_F(Handler, ActionDataStepsWhileTheFlagIsSet)
{
    EXPECT_EQ(Send(INSTALLMESSAGE_PROGRESS, L"1: 1 2: 10 3: 1 "), 1);
    EXPECT_TRUE(handler_.ActionDataSteps());
    EXPECT_EQ(Send(INSTALLMESSAGE_ACTIONDATA, L"File: a"), 1);
    EXPECT_EQ(Send(INSTALLMESSAGE_ACTIONSTART, L"Action 10:00:00: Next. "), 1);
    EXPECT_FALSE(handler_.ActionDataSteps());
    EXPECT_EQ(Send(INSTALLMESSAGE_ACTIONDATA, L"File: b"), 1);
    EXPECT_EQ(progress_->calls, (std::vector<std::wstring>{L"SetStep 10", L"Step", L"ActionStart Action 10:00:00: Next. ",
                                                           L"ActionData File: b"}));
}

// What the Windows Installer told one installation stays with its handler:
// the handler of the next installation starts from nothing, and its
// messages change nothing in another handler.
TEST_F(Handler, ActionDataStepsBelongToTheirInstallation)
{
    EXPECT_EQ(Send(INSTALLMESSAGE_PROGRESS, L"1: 1 2: 10 3: 1 "), 1);
    ASSERT_TRUE(handler_.ActionDataSteps());
    auto progress = std::make_shared<FakeProgress>();
    {
        // Shares the messages, the cancel handler and the event with the fixture's handler but has
        // its own progress fake, so a step that went to the wrong handler would show in one of the
        // two lists.
        ExternalUIHandler next{errors_, progress, messages_, cancel_, &cancelEvent_};
        EXPECT_FALSE(next.ActionDataSteps());
        EXPECT_EQ(next.HandleString(INSTALLMESSAGE_ACTIONDATA, L"File: a"), 1);
        EXPECT_EQ(next.HandleString(INSTALLMESSAGE_ACTIONSTART, L"Action 10:00:00: Next. "), 1);
        EXPECT_EQ(progress->calls,
                  (std::vector<std::wstring>{L"ActionData File: a", L"ActionStart Action 10:00:00: Next. "}));
    }
    // The action start sent to the other handler must not have cleared this flag; the data message
    // that follows therefore still steps.
    EXPECT_TRUE(handler_.ActionDataSteps());
    EXPECT_EQ(Send(INSTALLMESSAGE_ACTIONDATA, L"File: b"), 1);
    EXPECT_EQ(progress_->calls, (std::vector<std::wstring>{L"SetStep 10", L"Step"}));
}

TEST_F(Handler, CancelEventAnswersCancelOnce)
{
    cancelEvent_.Set();
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, L"Action ended: X."), 1);  // no check here: the event stays set
    // The message that finds the event set is answered with Cancel (2) and goes no further: no
    // ActionStart is logged.
    EXPECT_EQ(Send(INSTALLMESSAGE_ACTIONSTART, L"Action: InstallFiles."), 2);
    EXPECT_TRUE(progress_->calls.empty());
    // The signal was used up by the answer before, so the same run goes on normally until the
    // event is set again.
    EXPECT_EQ(Send(INSTALLMESSAGE_PROGRESS, L"1: 2 2: 5 "), 1);
    EXPECT_EQ(progress_->calls, std::vector<std::wstring>{L"Report 5"});
    cancelEvent_.Set();
    EXPECT_EQ(Send(INSTALLMESSAGE_ACTIONDATA, L"x"), 2);
    cancelEvent_.Set();
    EXPECT_EQ(Send(INSTALLMESSAGE_PROGRESS, L"1: 0 2: 5 3: 0 4: 0 "), 2);
}

// Common data of type 2 switches the Cancel button: value 0 gives EnableCancel(false), 1 gives
// EnableCancel(true). Types 0 and 1 are answered 1 and change nothing, which is why eight messages
// leave only four entries.
TEST_F(Handler, CommonDataAndPlainKinds)
{
    EXPECT_EQ(Send(INSTALLMESSAGE_COMMONDATA, L"1: 1 2: Engine Agent "), 1);
    EXPECT_EQ(Send(INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 0 "), 1);
    EXPECT_EQ(Send(INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 1 "), 1);
    // The labels themselves do not matter, only the order of the values: "a2,b0" reads as type 2
    // with value 0, and "x: 2, y: 1" as type 2 with value 1. They give the last two entries, false
    // and true.
    EXPECT_EQ(Send(INSTALLMESSAGE_COMMONDATA, L"a2,b0,c5,d9"), 1);
    EXPECT_EQ(Send(INSTALLMESSAGE_COMMONDATA, L"x: 2, y: 1"), 1);
    EXPECT_EQ(Send(INSTALLMESSAGE_COMMONDATA, L"a2,b"), 1);        // one character: not read
    EXPECT_EQ(Send(INSTALLMESSAGE_COMMONDATA, L"x: 2,y: "), 1);    // ends with its colon and blank
    EXPECT_EQ(Send(INSTALLMESSAGE_COMMONDATA, L"1: 0 2: 1033 3: 1252 "), 1);
    EXPECT_EQ(cancel_->calls, (std::vector<bool>{false, true, false, true}));

    EXPECT_EQ(Send(INSTALLMESSAGE_ERROR, L"Error 1603."), 0);  // errors come as records only
    EXPECT_EQ(Send(INSTALLMESSAGE_RESOLVESOURCE, L"x"), 0);
    EXPECT_EQ(Send(INSTALLMESSAGE_FILESINUSE, L"x"), 0);
    EXPECT_EQ(Send(INSTALLMESSAGE_USER, L"x"), 0);
    EXPECT_EQ(Send(INSTALLMESSAGE_INITIALIZE, L""), 1);
    EXPECT_EQ(Send(INSTALLMESSAGE_TERMINATE, L""), 1);
    EXPECT_EQ(Send(INSTALLMESSAGE_SHOWDIALOG, L""), 1);
    // A kind the handler does not know, and a null text below, are answered 0, which tells the
    // installer that the message was not handled.
    EXPECT_EQ(Send(0x0F000000, L"x"), 0);
    EXPECT_EQ(handler_.HandleString(INSTALLMESSAGE_ACTIONSTART, nullptr), 0);
    // The kind sits in the high byte and the button and icon bits below it. Only the low part is
    // passed on, so 0x30 arrives as 48.
    EXPECT_EQ(Send(INSTALLMESSAGE_WARNING | 0x30, L"careful"), 4);
    EXPECT_EQ(messages_->calls, std::vector<std::wstring>{L"ShowMessage careful 48"});
}

// Field 0 of the record is the template and [1] and [2] are filled from the other fields, which
// gives the description. The error's number is taken from field 1.
TEST_F(Handler, ErrorRecordsBecomeSessionErrors)
{
    const MSIHANDLE record = MsiCreateRecord(2);
    MsiRecordSetStringW(record, 0, L"Error [1]. Disk [2] is full.");
    MsiRecordSetInteger(record, 1, 1711);
    MsiRecordSetStringW(record, 2, L"C:");
    EXPECT_EQ(ExternalUIHandler::RecordEntry(&handler_, INSTALLMESSAGE_ERROR | 0x10, record), 1);
    // Only errors are taken from records. With 0 the installer goes on to offer the message to the
    // string handler, which deals with warnings.
    EXPECT_EQ(ExternalUIHandler::RecordEntry(&handler_, INSTALLMESSAGE_WARNING, record), 0);
    MsiCloseHandle(record);
    ASSERT_EQ(errors_->errors.size(), 1u);
    // The installer's number is added to a fixed base: 1711 is 0x6AF, so 0x2FD0000 becomes
    // 0x2FD06AF.
    EXPECT_EQ(errors_->errors[0].GetCode(), 0x2FD06AFu);
    EXPECT_EQ(errors_->errors[0].GetDescription(), L"Error 1711. Disk C: is full.");
}

// The string handler's errors (where the record handler is missing) carry
// their number in their text only, after the first word.
TEST_F(Handler, ErrorTextsBecomeSessionErrorsWithoutTheRecordHandler)
{
#ifdef _WIN32
    GTEST_SKIP() << "hiding an export of msi.dll needs the stand-in's test controls";
#else
    // Restores the exports even when an ASSERT leaves the test early. Declared before the handler,
    // it is destroyed after it, so the handler still goes while the export is hidden.
    struct ShownAgain {
        ~ShownAgain() { winsim::ShowAllExports(); }
    } shownAgain;
    winsim::HideExport("msi.dll", "MsiSetExternalUIRecord");
    // Has to be created after the export is hidden. The fixture's own handler was built while the
    // export was there and answers error texts with 0.
    ExternalUIHandler textOnly{errors_, progress_, messages_, cancel_, &cancelEvent_};
    struct Case {
        const wchar_t* text;
        uint32_t code;
    };
    // The number counts only when it follows the first word and ends with a full stop; the word
    // itself is free, so "Fehler 1603." gives 0x2FD0000 + 0x643. Where there is no usable number,
    // or it is too large, the code is the bare base 0x2FD0000. The full text is kept as the
    // description in either case.
    const Case cases[] = {
        {L"Error 1711. Disk C: is full.", 0x2FD06AFu},
        {L"Fehler 1603. Schwerer Fehler.", 0x2FD0643u},
        {L"Error 1711 has no full stop", 0x2FD0000u},
        {L"Error. No number", 0x2FD0000u},
        {L"1711. No word before it", 0x2FD0000u},
        {L"Error 99999999999. Too large", 0x2FD0000u},
        {L"", 0x2FD0000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Core::ConvertToUtf8(c.text));
        errors_->errors.clear();
        EXPECT_EQ(textOnly.HandleString(INSTALLMESSAGE_ERROR | 0x10, c.text), 1);
        ASSERT_EQ(errors_->errors.size(), 1u);
        EXPECT_EQ(errors_->errors[0].GetCode(), c.code);
        EXPECT_EQ(errors_->errors[0].GetDescription(), c.text);
    }
#endif
}

// A handler that takes errors as text keeps doing so when the handler of
// another installation comes and goes.
TEST_F(Handler, ErrorsAsTextBelongToTheirHandler)
{
#ifdef _WIN32
    GTEST_SKIP() << "hiding an export of msi.dll needs the stand-in's test controls";
#else
    struct ShownAgain {
        ~ShownAgain() { winsim::ShowAllExports(); }
    } shownAgain;
    winsim::HideExport("msi.dll", "MsiSetExternalUIRecord");
    ExternalUIHandler textOnly{errors_, progress_, messages_, cancel_, &cancelEvent_};
    {
        ExternalUIHandler other{std::make_shared<FakeErrors>(), progress_, messages_, cancel_, &cancelEvent_};
    }
    EXPECT_EQ(textOnly.HandleString(INSTALLMESSAGE_ERROR | 0x10, L"Error 1711. Disk C: is full."), 1);
    ASSERT_EQ(errors_->errors.size(), 1u);
    EXPECT_EQ(errors_->errors[0].GetCode(), 0x2FD06AFu);
#endif
}

// A Cancel at the disk space question is stored with the callback's error through OnCancelError,
// not among the session's errors.
TEST_F(Handler, OutOfDiskSpaceCancelKeepsTheCallbacksError)
{
    messages_->diskError = Common::Error(COMMON_LOCATION, 0x627585, L"Out of disk space");
    EXPECT_EQ(Send(INSTALLMESSAGE_OUTOFDISKSPACE, L"Out of disk space -- Volume: 'C:'"), 2);
    ASSERT_EQ(errors_->cancelErrors.size(), 1u);
    EXPECT_EQ(errors_->cancelErrors[0].GetCode(), 0x627585u);
    messages_->diskError = Common::Error();
    messages_->answer = 2;
    EXPECT_EQ(Send(INSTALLMESSAGE_OUTOFDISKSPACE, L"again"), 2);
    EXPECT_EQ(errors_->cancelErrors.size(), 1u);  // a Cancel without an error adds nothing
}

// The identifier and the words after it choose the receiver. The first two kinds are stored as
// session errors and answered 1; the others ask the messages callback and return its answer, 4. An
// identifier that is not known is treated like any other info text: answer 1 and no call.
TEST_F(Handler, CustomActionMessagesReachTheirCollaborators)
{
    const Common::Error runError(COMMON_LOCATION, 0x22F000F, L"The account is locked.");
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, Payload(L"{A91863BB-BC88-4A22-B6C6-6A0CAEC50EEF} error ", ErrorPacket(runError))),
              1);
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO,
                   Payload(L"{94CE7DF3-91C5-4ce0-9675-A8B341A91D8B} fatal error ", ErrorPacket(runError))),
              1);
    ASSERT_EQ(errors_->errors.size(), 2u);
    EXPECT_EQ(errors_->errors[1].GetDescription(), L"The account is locked.");
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, Payload(L"{09FC4C04-FD7F-4f4c-967A-62597EBA9218} Common::Error (Base64) = ",
                                                ErrorPacket(runError))),
              4);
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, L"{046DFE71-CFD3-42ae-8747-FC244DDF8B50} disk is slow"), 4);
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, L"{1440320D-F198-4bd3-AAF3-5775CA3DBEDA} files in use agent.exe"), 4);
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, L"{217F68A8-0F2D-4a96-885C-61033103000C} require services W32Time"), 4);
    // The first three items become the two texts and the number, so "8" arrives as 8. The fourth
    // is ignored.
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, Payload(L"{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction ",
                                                ListPacket({"Title", "Retry?", "8", "more"}))),
              4);
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, L"{00000000-0000-0000-0000-000000000000} nothing"), 1);
    EXPECT_EQ(messages_->calls,
              (std::vector<std::wstring>{L"ShowError " + std::to_wstring(0x22F000F) + L" The account is locked.",
                                         L"ShowErrorText disk is slow 0", L"FilesInUse agent.exe",
                                         L"RequiredServices W32Time", L"NeedInteraction Title|Retry?|8"}));
}

// A payload that cannot be read is reported as an Internal error instead of being dropped, and the
// installer still gets an answer: 1 for the two error kinds, 3 for an interaction with fewer than
// three items. The kind that shows its error shows the Internal one and returns the callback's 4.
TEST_F(Handler, UndecodablePayloadsStillGetAnAnswer)
{
    const uint32_t internal = EnterpriseInstaller::ErrorCode::Internal;
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, L"{A91863BB-BC88-4A22-B6C6-6A0CAEC50EEF} error not base64!"), 1);
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, Payload(L"{94CE7DF3-91C5-4ce0-9675-A8B341A91D8B} fatal error ", "<R/>")), 1);
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, Payload(L"{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction ",
                                                ListPacket({"Title", "Only two"}))),
              3);
    ASSERT_EQ(errors_->errors.size(), 3u);
    for (const auto& error : errors_->errors)
        EXPECT_EQ(error.GetCode(), internal);
    // The bad Base64 text keeps the decoding failure as the cause of the Internal error.
    EXPECT_FALSE(errors_->errors[0].GetCause().IsEmpty());
    EXPECT_EQ(Send(INSTALLMESSAGE_INFO, L"{09FC4C04-FD7F-4f4c-967A-62597EBA9218} Common::Error (Base64) = ="), 4);
    EXPECT_EQ(messages_->calls, std::vector<std::wstring>{L"ShowError " + std::to_wstring(internal) + L" " +
                                                          L"An internal error."});
}

// The installer calls the entry point through a C interface, which an exception must not cross.
// StringEntry turns it into -1 and hands the thrown error to the error handler, so its code is not
// lost.
TEST_F(Handler, NothingThrownByACollaboratorReachesTheInstaller)
{
    messages_->throwOnShow = true;
    EXPECT_EQ(ExternalUIHandler::StringEntry(&handler_, INSTALLMESSAGE_WARNING, L"careful"), -1);
    ASSERT_EQ(errors_->errors.size(), 1u);
    EXPECT_EQ(errors_->errors[0].GetCode(), 0x627530u);
}

// Setting a handler returns the one set before, and the test uses this to see what the constructor
// and the destructor registered.
TEST(ExternalUIHandlerRegistration, RegistersAndUnregistersBothHandlers)
{
    Common::Event event(false, false);
    {
        ExternalUIHandler handler(std::make_shared<FakeErrors>(), std::make_shared<FakeProgress>(),
                                  std::make_shared<FakeMessages>(), std::make_shared<FakeCancel>(), &event);
        INSTALLUI_HANDLER_RECORD previous = nullptr;
        // The two filters do not overlap: 2 is the one bit missing from 0x7FFD. The handler sets
        // itself again here, so the registration stays in place for its destructor to remove.
        packagestest::SetRecordHandler(&ExternalUIHandler::RecordEntry, 2, &handler, &previous);
        EXPECT_EQ(previous, &ExternalUIHandler::RecordEntry);
        EXPECT_EQ(MsiSetExternalUIW(&ExternalUIHandler::StringEntry, 0x7FFD, &handler), &ExternalUIHandler::StringEntry);
    }
    // Starts as a value that is not null, so the null found afterwards must have been written by
    // the call.
    INSTALLUI_HANDLER_RECORD previous = &ExternalUIHandler::RecordEntry;
    packagestest::SetRecordHandler(nullptr, 0, nullptr, &previous);
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(MsiSetExternalUIW(nullptr, 0, nullptr), nullptr);
}

// Logs stages and percentages and can set the cancel event from inside a progress call, which
// places a Cancel at a chosen point of the run.
struct Stages : EnterpriseInstaller::ProgressCallback {
    std::vector<std::pair<int32_t, std::wstring>> stages;
    std::vector<uint32_t> values;
    Common::Event* cancelAt = nullptr;
    // Above a full bar of 100, so nothing is cancelled until a test lowers it.
    uint32_t cancelFrom = 101;
    void SetStage(int32_t stage, const std::wstring& text, bool) override { stages.emplace_back(stage, text); }
    void SetProgress(uint32_t percentage, const std::wstring&) override
    {
        values.push_back(percentage);
        if (cancelAt != nullptr && percentage >= cancelFrom) {
            cancelAt->Set();
            // Fires once only. Without this, progress reported during the rollback would set the
            // event again.
            cancelAt = nullptr;
        }
    }
};

// Installations of a real package on a simulated machine. The test
// controls of the stand-in (a forced failure, custom-action messages) do not
// exist in the Windows Installer, so these run on Linux only.
class Installation : public testsupport::MachineTest {
protected:
    // Runs after the constructors, so a derived fixture that clears needsStandIn_ in its
    // constructor is not skipped.
    void SetUp() override
    {
#ifdef _WIN32
        if (needsStandIn_)
            GTEST_SKIP() << "needs the Windows Installer stand-in's test controls";
#endif
    }
    void TearDown() override
    {
#ifdef _WIN32
        // The machine is the real one: what a test installed goes again.
        for (const wchar_t* product : {kEngineV1, kEngineV2})
            if (MsiQueryProductStateW(product) == INSTALLSTATE_DEFAULT)
                MsiConfigureProductW(product, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT);
#endif
    }
    // Uses a new control for each run, because Begin is refused a second time on the same one. The
    // handlers have to be set by Begin before Install is called. Returns the installer's result
    // code, 0 on success.
    uint32_t Install(const std::wstring& commandLine, const std::string& package = "engine_v1.msi")
    {
        InstallationControlImpl control;
        MsiInstallProgressAdapter adapter(&stages_, L"Installing", L"Rolling back");
        control.Begin(errors_, &adapter, messages_, cancel_, &cancelEvent_);
        control.EnableLog(machine_.DrivePathW("agent.log"));
        return control.Install(testsupport::HostPathW(std::string(MSI_TEST_PACKAGES) + "/" + package), commandLine);
    }
    // Reads the file that Install names as agent.log on the simulated drive. If it does not exist
    // the result is an empty string, so a search in it simply finds nothing.
    std::string Log() const
    {
        std::ifstream in(machine_.Path("drive_c/agent.log"), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static constexpr const wchar_t* kEngineV1 = L"{E0000000-0000-4000-8000-000000000001}";
    static constexpr const wchar_t* kEngineV2 = L"{E0000000-0000-4000-8000-000000000002}";
    INSTALLSTATE State(const wchar_t* product = kEngineV1) const { return MsiQueryProductStateW(product); }

    std::shared_ptr<FakeErrors> errors_ = std::make_shared<FakeErrors>();
    std::shared_ptr<FakeMessages> messages_ = std::make_shared<FakeMessages>();
    std::shared_ptr<FakeCancel> cancel_ = std::make_shared<FakeCancel>();
    Common::Event cancelEvent_{false, false};
    Stages stages_;
    bool needsStandIn_ = true;
};

// Installations that need nothing but the Windows Installer.
class PlainInstallation : public Installation {
protected:
    PlainInstallation() { needsStandIn_ = false; }
};

TEST_F(Installation, OneBarFromZeroToAHundred)
{
    EXPECT_EQ(Install(L""), 0u);
    EXPECT_EQ(State(), INSTALLSTATE_DEFAULT);
    ASSERT_FALSE(stages_.stages.empty());
    EXPECT_EQ(stages_.stages.front(), std::make_pair(3, std::wstring(L"Installing")));
    ASSERT_FALSE(stages_.values.empty());
    // The installer may reset its own count several times in a run, but the percentage shown must
    // not go back.
    EXPECT_TRUE(std::is_sorted(stages_.values.begin(), stages_.values.end()));
    EXPECT_EQ(stages_.values.back(), 100u);
    EXPECT_TRUE(errors_->errors.empty());
    EXPECT_EQ(cancel_->calls, std::vector<bool>{true});
    EXPECT_NE(Log().find("Property(S): ProductCode = {E0000000-0000-4000-8000-000000000001}"), std::string::npos);
}

// A major upgrade divides the bar into a group for the new product and one
// for each older product it removes; however far the removals' own messages
// fill theirs, a successful run ends with the whole bar.
TEST_F(PlainInstallation, AMajorUpgradeEndsWithTheWholeBar)
{
    // The older product has to be there, or the second run would be a plain installation with
    // nothing to remove.
    ASSERT_EQ(Install(L""), 0u);
    // Drops what the first run reported; its closing 100 would otherwise satisfy the checks below.
    stages_.stages.clear();
    stages_.values.clear();
    EXPECT_EQ(Install(L"", "engine_v2.msi"), 0u);
    EXPECT_EQ(State(kEngineV1), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(State(kEngineV2), INSTALLSTATE_DEFAULT);
    ASSERT_FALSE(stages_.values.empty());
    EXPECT_EQ(stages_.values.back(), 100u);
    EXPECT_TRUE(errors_->errors.empty());
}

// The first percentage of 40 or more sets the event, and the handler answers a following message
// with Cancel. The run then ends as a user exit, the last stage is the rollback (4), and the files
// already copied are gone.
TEST_F(Installation, CancelDuringTheRunRollsBack)
{
    stages_.cancelAt = &cancelEvent_;
    stages_.cancelFrom = 40;  // while the files are copied
    EXPECT_EQ(Install(L""), static_cast<uint32_t>(ERROR_INSTALL_USEREXIT));
    EXPECT_EQ(State(), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(stages_.stages.back(), std::make_pair(4, std::wstring(L"Rolling back")));
    EXPECT_FALSE(std::filesystem::exists(machine_.Path("drive_c/Program Files (x86)/Engine Agent/core.txt")));
}

// Where msi.dll lacks the record handler (Windows Installer before 3.1) the
// error reaches the string handler and keeps its number.
TEST_F(Installation, ForcedFailureLeavesTheSessionError)
{
#ifndef _WIN32
    struct ShownAgain {
        ~ShownAgain() { winsim::ShowAllExports(); }
    } shownAgain;
    // The run with the record handler comes first, because the export stays hidden until the end
    // of the test once it has been hidden. Both ways must give the same code and the same start of
    // the description.
    for (const bool recordHandler : {true, false}) {
        SCOPED_TRACE(recordHandler ? "record handler" : "string handler alone");
        if (!recordHandler)
            winsim::HideExport("msi.dll", "MsiSetExternalUIRecord");
        errors_->errors.clear();
        EXPECT_EQ(Install(L"WINSIMFAILACTION=InstallFiles WINSIMFAILERROR=1711"),
                  static_cast<uint32_t>(ERROR_INSTALL_FAILURE));
        ASSERT_EQ(errors_->errors.size(), 1u);
        EXPECT_EQ(errors_->errors[0].GetCode(), 0x2FD06AFu);
        // rfind from position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(errors_->errors[0].GetDescription().rfind(L"Error 1711. ", 0), 0u)
            << Core::ConvertToUtf8(errors_->errors[0].GetDescription());
        // Also matters for the loop: the second pass must start with the product not installed.
        EXPECT_EQ(State(), INSTALLSTATE_UNKNOWN);
    }
#endif
}

TEST_F(Installation, CustomActionMessagesAreAnswered)
{
    std::filesystem::create_directories(machine_.Path("drive_c"));
    // Each line names an action, then a tab and the message sent during it. The stream is a
    // temporary, so the file is written and closed before the installation reads it.
    std::ofstream(machine_.Path("drive_c/scenario.txt"))
        << "InstallFiles\t{217F68A8-0F2D-4a96-885C-61033103000C} require services W32Time\n"
        << "InstallFiles\t{A91863BB-BC88-4A22-B6C6-6A0CAEC50EEF} error @@@\n";
    // Differs from the default 4 and from the handler's own 1, so the two answers can be told
    // apart in the log: 5 from the callback, 1 for the payload "@@@" that cannot be decoded.
    messages_->answer = 5;
    EXPECT_EQ(Install(L"WINSIMSCENARIO=C:\\scenario.txt"), 0u);
    EXPECT_EQ(messages_->calls, std::vector<std::wstring>{L"RequiredServices W32Time"});
    ASSERT_EQ(errors_->errors.size(), 1u);
    EXPECT_EQ(errors_->errors[0].GetCode(), EnterpriseInstaller::ErrorCode::Internal);
    const std::string log = Log();
    EXPECT_NE(log.find("Info answer: 5"), std::string::npos);
    EXPECT_NE(log.find("Info answer: 1"), std::string::npos);
}

// The same Cancel as in the handler test, now through a whole run: the installer reports only a
// user exit, and the reason survives in the callback's error.
TEST_F(Installation, OutOfDiskSpaceCancelEndsWithTheCallbacksError)
{
    messages_->diskError = Common::Error(COMMON_LOCATION, 0x627585, L"There is not enough disk space.");
    EXPECT_EQ(Install(L"WINSIMOUTOFDISKSPACE=1"), static_cast<uint32_t>(ERROR_INSTALL_USEREXIT));
    ASSERT_EQ(errors_->cancelErrors.size(), 1u);
    EXPECT_EQ(errors_->cancelErrors[0].GetCode(), 0x627585u);
}

// The second call has complete and fresh arguments, so the refusal can come only from the control
// having begun already.
TEST(InstallationControl, BeginTwiceIsRefused)
{
    InstallationControlImpl control;
    Common::Event event(false, false);
    EnterpriseInstaller::NullProgressCallback progress;
    control.Begin(std::make_shared<FakeErrors>(), &progress, std::make_shared<FakeMessages>(),
                  std::make_shared<NullCancelHandler>(), &event);
    EXPECT_THROW(control.Begin(std::make_shared<FakeErrors>(), &progress, std::make_shared<FakeMessages>(),
                               std::make_shared<NullCancelHandler>(), &event),
                 Common::Error);
}

}  // namespace
