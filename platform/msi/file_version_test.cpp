/*
 * Checks the version query for the system msi.dll and for files that cannot answer it. The first
 * test reads the default version, then replaces it through the control call and reads again; the
 * second expects a distinct error for each bad request.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <msi.h>

#include "testsupport/machine_fixture.h"
#include "winsim/msi_control.h"

namespace {

class FileVersion : public testsupport::MachineTest {};

TEST_F(FileVersion, OfTheWindowsInstallerLibrary)
{
    wchar_t version[32];
    DWORD size = 32;
    wchar_t language[8];
    DWORD languageSize = 8;
    ASSERT_EQ(MsiGetFileVersionW(L"C:\\Windows\\System32\\MSI.DLL", version, &size, language, &languageSize),
              ERROR_SUCCESS);
    EXPECT_STREQ(version, L"5.0.19041.1");
    EXPECT_EQ(size, 11u);
    EXPECT_STREQ(language, L"1033");

    winsim::SetWindowsInstallerVersion(L"3.0.3790.2180");
    // The size is both input and output: the first call left 11 here, too small for the 13
    // characters of the next version.
    size = 32;
    ASSERT_EQ(MsiGetFileVersionW(L"c:\\windows\\system32\\msi.dll", version, &size, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(version, L"3.0.3790.2180");
    size = 4;
    // Four places cannot hold 13 characters and a terminator, so the call reports the length
    // needed, without the terminator.
    EXPECT_EQ(MsiGetFileVersionW(L"C:\\Windows\\System32\\msi.dll", version, &size, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(size, 13u);
}

TEST_F(FileVersion, OtherFiles)
{
    std::filesystem::create_directories(machine_.Path("drive_c"));
    std::ofstream(machine_.Path("drive_c/plain.txt")) << "text";
    wchar_t version[32];
    DWORD size = 32;
    struct Case {
        const char* name;
        const wchar_t* path;
        UINT status;
    };
    const Case cases[] = {
        {"NoVersionResource", L"C:\\plain.txt", ERROR_FILE_INVALID},
        {"Missing", L"C:\\missing.dll", ERROR_FILE_NOT_FOUND},
        {"NullPath", nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MsiGetFileVersionW(c.path, version, &size, nullptr, nullptr), c.status);
    }
    // A buffer without its size is refused, while leaving out both is accepted, as for the
    // language above.
    EXPECT_EQ(MsiGetFileVersionW(L"C:\\Windows\\System32\\msi.dll", version, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
}

}  // namespace
