/*
 * Exercises how the log folder is chosen, made and then used for the log. The folder set last is
 * state of the whole process: SetLogDirectory stores it, and GetLogFilePath and SetUpLogging work
 * from it, so the cases that write a log set the folder first. Cases that take a folder on the
 * fixture's drive belong to LogFolderMaking, while those that need C:\ProgramData or a second user
 * belong to LogDirectory and are skipped on real Windows. The check of a relative path is split
 * over two tests, one starting the other as a child process.
 */
#include "app/log_directory.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "app/app_error_codes.h"
#include "app_test_util.h"
#include "files/winnt_dir.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "testsupport/file_owner.h"
#include "testsupport/child_process.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include "winsim/accounts_control.h"
#include "winsim/machine_security.h"
#endif

namespace {

constexpr wchar_t kMakerFolder[] = L"C:\\ProgramData\\Varonel";

std::string Utf8(const std::wstring& text)
{
    std::string narrow;
    Common::WideToUtf8(narrow, text.c_str());
    return narrow;
}

// True for files and folders alike; a query that fails for another reason than absence also reads
// as false.
bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A folder owned by a standard user of the machine, made as that user.
void MakeUserFolder(const std::wstring& path)
{
#ifdef _WIN32
    (void)path;
#else
    const winsim::TokenIdentity user = winsim::MachineUser(1001);
    winsim::SetProcessIdentity(user);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The text names an owner only, "O:" and the user's SID. The call allocates the descriptor,
    // hence the LocalFree below.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW((L"O:" + user.user).c_str(), SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const BOOL made = ::CreateDirectoryW(path.c_str(), &attributes);
    ::LocalFree(descriptor);
    // The result is asserted only after this, because a failing ASSERT_TRUE returns at once and
    // would leave the process running as the user.
    winsim::ResetIdentities();
    ASSERT_TRUE(made);
#endif
}

// The stand-in's machine: its C:\ProgramData and users (a real machine's are
// the system's own). The LogFolderMaking cases run on both.
class LogDirectory : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        SKIP_ON_REAL_WINDOWS("the cases make C:\\ProgramData and folders of other users on its machine");
        ASSERT_TRUE(::CreateDirectoryW(L"C:\\ProgramData", nullptr));
    }
#ifndef _WIN32
    // Covers a case that stopped while it still had another user's identity, as when an assertion
    // in MakeUserFolder returns early.
    void TearDown() override { winsim::ResetIdentities(); }
#endif
};

class LogFolderMaking : public testsupport::MachineTest {};

// The file layer takes the current folder once per process: the check runs
// in a child process of its own, whose first use is this test's.
TEST_F(LogFolderMaking, ARelativeFolderIsStoredWithItsFullPathAndTheLogGoesThere)
{
    // Both the test name and the variable must match the test below: a skipped child also exits
    // with 0, so a mismatch in the variable would pass without checking anything.
    testsupport::ChildProcess child("LogFolderMaking.RelativeFolderInAChild", {{"APP_TESTS_CHILD", "1"}});
    ASSERT_TRUE(child.Started()) << child.StartError();
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(LogFolderMaking, RelativeFolderInAChild)
{
    if (std::getenv("APP_TESTS_CHILD") == nullptr)
        GTEST_SKIP() << "runs as the child of ARelativeFolderIsStoredWithItsFullPathAndTheLogGoesThere";
    const std::wstring work = machine_.DrivePathW("work");
    ASSERT_TRUE(::CreateDirectoryW(work.c_str(), nullptr));
    // Has to come before SetLogDirectory, whose open_current_dir call is the first to take the
    // current folder.
    ASSERT_TRUE(::SetCurrentDirectoryW(work.c_str()));
    VexaInstaller::SetLogDirectory(L"run\\logs");
    // With a start position of 0, rfind can match only at the beginning, so this tests a prefix
    // and tolerates a trailing separator.
    EXPECT_EQ(VexaInstaller::GetLogDirectory().rfind(work + L"\\run\\logs", 0), 0u)
        << Utf8(VexaInstaller::GetLogDirectory());
    EXPECT_TRUE(Exists(work + L"\\run\\logs"));
    VexaInstaller::SetUpLogging();
    Common::LogInfoText(nullptr, "first run");
    // A second run into the same folder appends.
    VexaInstaller::SetUpLogging();
    Common::LogInfoText(nullptr, "second run");
    const std::string text = app_test::ReadHostFile(machine_.Path("drive_c/work/run/logs/bootstrapper.log"));
    // A missing text gives npos, the largest value. Had the second set-up emptied the file, "first
    // run" would give npos and this would fail; a missing "second run" would slip through, hence
    // the next check.
    EXPECT_LT(text.find("first run"), text.find("second run")) << text;
    EXPECT_NE(text.find("second run"), std::string::npos) << text;
    ::SetCurrentDirectoryW(machine_.DrivePathW("").c_str());
}

TEST_F(LogFolderMaking, AFolderThatCannotBeMadeEndsTheRunAndKeepsThePreviousOne)
{
    VexaInstaller::SetLogDirectory(machine_.DrivePathW("good"));
    const std::wstring before = VexaInstaller::GetLogDirectory();
    // A file stands where a parent folder would have to be made.
    HANDLE file = ::CreateFileW(machine_.DrivePathW("blocked").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                                nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
    const std::wstring blocked = machine_.DrivePathW("blocked\\logs");
    try {
        VexaInstaller::SetLogDirectory(blocked);
        FAIL() << "the folder was taken";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::LogDirectoryFailed);
        EXPECT_EQ(error.GetDescription(), L"Failed to create directory '" + blocked + L"' for the log.");
        EXPECT_FALSE(error.GetCause().IsEmpty()) << "the file layer's error is the cause";
    }
    // SetLogDirectory stores the path only after the folder has been made, so the throw leaves the
    // earlier value.
    EXPECT_EQ(VexaInstaller::GetLogDirectory(), before);
}

TEST_F(LogDirectory, TheDefaultFolderIsATimeStampInTheProtectedLogsFolder)
{
    const std::wstring folder = VexaInstaller::GetDefaultLogDirectory();
    // Four backslashes in the literal are two in the expression, which match one in the path.
    const std::wregex shape(L"C:\\\\ProgramData\\\\Varonel\\\\InstallationLogs\\\\"
                            L"\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2}");
    EXPECT_TRUE(std::regex_match(folder, shape)) << Utf8(folder);
    // The maker's folder was made for Administrators before anything went in.
    EXPECT_TRUE(Exists(kMakerFolder));
    EXPECT_EQ(testsupport::FileOwnerSid(kMakerFolder), L"S-1-5-32-544");
}

TEST_F(LogDirectory, AnUntrustedProgramDataFolderIsNeitherUsedNorTakenOver)
{
    struct Case {
        const char* name;
        bool link;
    };
    for (const Case c : {Case{"ForeignOwner", false}, Case{"Link", true}}) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh machine, so the first case's folder does not stand where the
        // second makes its link. C:\ProgramData must therefore be made again.
        testsupport::ScopedMachine machine;
        ASSERT_TRUE(::CreateDirectoryW(L"C:\\ProgramData", nullptr));
        std::wstring planted = kMakerFolder;
        if (c.link) {
            MakeUserFolder(L"C:\\Shared");
            file_ptr<winnt_dir> current(open_current_dir());
            current->CreateSymLink(kMakerFolder, L"C:\\Shared", 0, 0);
            ASSERT_FALSE(current->GetError());
            // For the link, the owner and content checks look at its target, where files written
            // through it would land.
            planted = L"C:\\Shared";
        } else {
            MakeUserFolder(kMakerFolder);
        }
        const std::wstring owner = testsupport::FileOwnerSid(planted);
        const std::wstring folder = VexaInstaller::GetDefaultLogDirectory();
        EXPECT_EQ(folder.rfind(kMakerFolder, 0), std::wstring::npos) << Utf8(folder);
        VexaInstaller::SetLogDirectory(folder);
        VexaInstaller::SetUpLogging();
        Common::LogInfoText(nullptr, "private log");
        EXPECT_TRUE(Exists(VexaInstaller::GetLogFilePath()));
        // Nothing was written into the planted folder, and it kept its owner.
        EXPECT_FALSE(Exists(planted + L"\\InstallationLogs"));
        EXPECT_EQ(testsupport::FileOwnerSid(planted), owner);
    }
}

}  // namespace
