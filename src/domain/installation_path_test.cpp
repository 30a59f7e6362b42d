/*
 * Checks IsValidInstallationPath against a table of paths, each paired with the expected answer.
 * The test first makes the folders, the file and the second drive that the table relies on,
 * because the function looks at the disk as well as at the spelling. Drive D: comes from the
 * simulator's controls, so on real Windows a single skipped test takes the place of the table.
 */
#include "domain/installation_path.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "testsupport/machine_fixture.h"
#ifndef _WIN32
#include "winsim/drives_control.h"

namespace {

using InstallationPath = testsupport::MachineTest;

TEST_F(InstallationPath, OnlyPlainFoldersOnExistingDrivesAreTaken)
{
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\Program Files", nullptr));
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\Temp", nullptr));
    // ExistingFile needs a real file here: with nothing at that path it would be just another name
    // not yet in use, like NewFolder.
    HANDLE file = ::CreateFileW(L"C:\\Temp\\notes.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
    ASSERT_TRUE(winsim::SetDrive(L'D', {}));

    struct Case {
        const char* name;
        std::wstring path;
        bool valid;
    };
    // C:\a\..\b has the full form C:\b, which differs from the typed text, so it is refused.
    // TooLong has 3 + 260 characters, where the length must stay below MAX_PATH (260).
    const Case cases[] = {
        {"NewFolder", L"C:\\Program Files\\Varonel", true},
        {"ExistingFolder", L"C:\\Program Files", true},
        {"FolderWithTrailingSeparator", L"C:\\Temp\\", true},
        {"OtherDrive", L"D:\\Agent", true},
        {"DriveRoot", L"C:\\", true},
        {"Wildcard", L"C:\\Temp\\*", false},
        {"QuestionMark", L"C:\\Temp\\a?", false},
        {"Quote", L"C:\\Temp\\\"a\"", false},
        {"Pipe", L"C:\\Temp\\a|b", false},
        {"ControlCharacter", L"C:\\Temp\\a\tb", false},
        {"Relative", L"Program Files", false},
        {"DriveRelative", L"C:Program Files", false},
        {"DriveOnly", L"C:", false},
        {"DotDot", L"C:\\a\\..\\b", false},
        {"Dot", L"C:\\.\\b", false},
        {"ForwardSlashes", L"C:/Program Files", false},
        {"ExistingFile", L"C:\\Temp\\notes.txt", false},
        {"MissingDrive", L"Q:\\Agent", false},
        {"Unc", L"\\\\server\\share\\Agent", false},
        {"Empty", L"", false},
        {"TooLong", L"C:\\" + std::wstring(MAX_PATH, L'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EnterpriseInstaller::IsValidInstallationPath(c.path), c.valid);
    }
}

}  // namespace
#else

TEST(InstallationPathOnWindows, NeedsTheStandIn)
{
    GTEST_SKIP() << "the drives of the case are made through the stand-in's drive controls";
}

#endif
