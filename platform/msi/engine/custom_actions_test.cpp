// A package's own DLL custom actions run by the installation engine: their
// messages reach the external UI handler through MsiProcessMessage, the
// handler's answers come back to them (they keep each one in a property
// and a file), and their result decides how the installation ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <msiquery.h>
#include <windows.h>

#include "msi/msi_test_util.h"
#include "testsupport/host_path.h"
#include "testsupport/machine_fixture.h"

namespace {

using msitest::Package;
using msitest::Wide;

const wchar_t kProduct[] = L"{E0000000-0000-4000-8000-000000000004}";
const wchar_t kBrokenProduct[] = L"{E0000000-0000-4000-8000-000000000005}";

// Answers the custom actions' messages (information messages that start
// with a brace) from a list, in order, and keeps their texts; keeps the
// error numbers of the error messages.
struct Answerer {
    std::vector<int> answers;
    size_t next = 0;
    std::vector<std::wstring> asked;
    std::vector<int> errors;
};

int WINAPI ActionStringHandler(LPVOID context, UINT type, LPCWSTR text)
{
    auto* answerer = static_cast<Answerer*>(context);
    if ((type & 0xFF000000u) != INSTALLMESSAGE_INFO || text == nullptr || text[0] != L'{')
        return 0;
    answerer->asked.push_back(text);
    return answerer->next < answerer->answers.size() ? answerer->answers[answerer->next++] : 0;
}

int WINAPI ActionRecordHandler(LPVOID context, UINT, MSIHANDLE record)
{
    static_cast<Answerer*>(context)->errors.push_back(MsiRecordGetInteger(record, 1));
    return 0;
}

class CustomActions : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        MsiSetExternalUIW(ActionStringHandler, INSTALLLOGMODE_INFO, &answerer_);
        MsiSetExternalUIRecord(ActionRecordHandler, INSTALLLOGMODE_ERROR, &answerer_, nullptr);
        // Every run of a test adds to the one log.
        MsiEnableLogW(INSTALLLOGMODE_VERBOSE | INSTALLLOGMODE_INFO | INSTALLLOGMODE_ERROR,
                      machine_.DrivePathW("install.log").c_str(), INSTALLLOGATTRIBUTES_APPEND);
    }
    void TearDown() override
    {
        MsiSetExternalUIW(nullptr, 0, nullptr);
        MsiSetExternalUIRecord(nullptr, 0, nullptr, nullptr);
        MsiEnableLogW(0, nullptr, 0);
    }

    UINT Install(const std::string& package, std::vector<int> answers, const std::wstring& more = L"")
    {
        answerer_ = Answerer{};
        answerer_.answers = std::move(answers);
        const std::wstring commandLine =
            L"MESSAGE_ANSWERS_FILE=\"" + machine_.DrivePathW("answers.txt") + L"\" " + more;
        return MsiInstallProductW(testsupport::HostPathW(Package(package)).c_str(), commandLine.c_str());
    }
    // What the custom actions kept of the answers they got.
    std::string Kept() const { return msitest::FileBytes(machine_.Path("drive_c/answers.txt")); }
    std::string Log() const { return msitest::FileBytes(machine_.Path("drive_c/install.log")); }

    Answerer answerer_;
};

// The messages the package's custom actions send, in their order (the
// interaction requests' packets follow their prefix).
const std::vector<std::wstring> kSent = {
    L"{217F68A8-0F2D-4a96-885C-61033103000C} require services W32Time",
    L"{1440320D-F198-4bd3-AAF3-5775CA3DBEDA} files in use Windows Explorer (C:\\Windows\\Explorer.EXE)",
    L"{1440320D-F198-4bd3-AAF3-5775CA3DBEDA} files in use Notepad (notepad.exe)",
    L"{046DFE71-CFD3-42ae-8747-FC244DDF8B50} The agent could not be stopped.",
    L"{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction ",
    L"{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction ",
};

TEST_F(CustomActions, TheirMessagesReachTheHandlerAndTheAnswersReachThem)
{
    struct Case {
        const char* name;
        std::vector<int> answers;
        UINT result;
        size_t asked;      // messages sent before the run ended
        std::string kept;  // the answers the custom actions got
    };
    const Case cases[] = {
        {"every answer goes on", {4, 1, 11, 1, 5, 4}, ERROR_SUCCESS, 6, "4 1 11 1 5 4"},
        // An answer of 0 (nobody answered) goes on as well.
        {"unanswered", {}, ERROR_SUCCESS, 6, "0 0 0 0 0 0"},
        // CANCEL at Explorer: the custom action ends the run as the user's;
        // the next message and actions never come.
        {"cancelled", {4, IDCANCEL}, ERROR_INSTALL_USEREXIT, 2, "4 2"},
        {"aborted", {4, 1, 11, IDABORT}, ERROR_INSTALL_FAILURE, 4, "4 1 11 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(machine_.Path("drive_c/answers.txt"));
        EXPECT_EQ(Install("messages.msi", c.answers), c.result);
        ASSERT_EQ(answerer_.asked.size(), c.asked);
        for (size_t i = 0; i < c.asked; ++i)
            EXPECT_EQ(answerer_.asked[i].rfind(kSent[i], 0), 0u) << i;
        EXPECT_EQ(Kept(), c.kept);
        EXPECT_TRUE(answerer_.errors.empty());
        const INSTALLSTATE state = MsiQueryProductStateW(kProduct);
        EXPECT_EQ(state, c.result == ERROR_SUCCESS ? INSTALLSTATE_DEFAULT : INSTALLSTATE_UNKNOWN);
        if (state == INSTALLSTATE_DEFAULT) {
            EXPECT_EQ(Install("messages.msi", {}, L"REMOVE=ALL"), static_cast<UINT>(ERROR_SUCCESS));
        }
    }
    const std::string log = Log();
    EXPECT_NE(log.find("CustomAction AskInteractions returned actual error code 0"), std::string::npos) << log;
    EXPECT_NE(log.find("CustomAction AskFilesInUse returned actual error code 1602"), std::string::npos) << log;
    EXPECT_NE(log.find("CustomAction ReportError returned actual error code 1603"), std::string::npos) << log;
}

// A custom action that cannot be run (a library that does not load, a
// deferred DLL action, which the stand-in does not run) fails the run with
// error 1723 naming the action, its entry point and its Binary row, before
// anything is asked.
TEST_F(CustomActions, ACustomActionThatCannotBeRunFailsTheRunWith1723)
{
    struct Case {
        const char* package;
        const wchar_t* product;
        const char* why;
    };
    const Case cases[] = {
        {"messages_broken.msi", kBrokenProduct, "/library: "},
        {"messages_deferred.msi", kProduct, "only immediate, synchronous DLL custom actions are run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        EXPECT_EQ(Install(c.package, {}), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        EXPECT_EQ(answerer_.errors, std::vector<int>{1723});
        EXPECT_TRUE(answerer_.asked.empty());
        EXPECT_FALSE(std::filesystem::exists(machine_.Path("drive_c/answers.txt")));
        EXPECT_EQ(MsiQueryProductStateW(c.product), INSTALLSTATE_UNKNOWN);
    }
    const std::string log = Log();
    EXPECT_NE(log.find("Action AskRequiredServices, entry: AskRequiredServices, library: MessagesLibrary"),
              std::string::npos)
        << log;
    // The loader's own reason, naming the library's private copy; the
    // stand-in's for the deferred action.
    for (const Case& c : cases)
        EXPECT_NE(log.find(c.why), std::string::npos) << c.package << "\n" << log;
    EXPECT_NE(log.find("CustomAction AskRequiredServices could not be run: "), std::string::npos) << log;
}

// The session calls on a handle that is no running session.
TEST(CustomActionSession, CallsOutsideARunningActionAreRefused)
{
    msitest::Handle record(MsiCreateRecord(1));
    EXPECT_EQ(MsiProcessMessage(0, INSTALLMESSAGE_INFO, record.Get()), -1);
    EXPECT_EQ(MsiProcessMessage(record.Get(), INSTALLMESSAGE_INFO, record.Get()), -1);
    wchar_t value[8];
    DWORD size = 8;
    EXPECT_EQ(MsiGetPropertyW(record.Get(), L"ProductName", value, &size), static_cast<UINT>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(MsiGetPropertyW(record.Get(), nullptr, value, &size), static_cast<UINT>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsiSetPropertyW(record.Get(), L"A", L"b"), static_cast<UINT>(ERROR_INVALID_HANDLE));
}

}  // namespace
