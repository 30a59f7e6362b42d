/*
 * Checks the simulated machine's drives from the outside: the tests set up drives and shares
 * through the winsim functions and read the result back through Win32 calls. The fixture's
 * machine_ gives the host paths, so a test can also check which folders were or weren't made.
 * Expected drive masks and missing letters rely on starting with no added drives, so each test
 * sets up the letters it needs. Free-space figures are exact for drives with a budget, while for
 * host-backed ones only their relation is checked.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/drives_control.h"

namespace {

using Drives = testsupport::MachineTest;

TEST_F(Drives, AFreshMachineHasOnlyC)
{
    // Bit 2 is C:, counting from A: as bit 0.
    EXPECT_EQ(::GetLogicalDrives(), 1u << 2);
    EXPECT_EQ(::GetDriveTypeW(L"C:\\"), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_EQ(::GetDriveTypeW(L"D:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    // A path below the root gets the same answer as a missing drive, whether or not the folder
    // exists.
    EXPECT_EQ(::GetDriveTypeW(L"C:\\Windows\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

// A letter the machine has no drive for names no folder: every call on a
// path of it finds no path, and none makes the drive appear.
TEST_F(Drives, AMissingDriveLetterNamesNoFolder)
{
    std::filesystem::create_directories(machine_.Path("drive_c"));
    // The source of the MoveFileExW case has to exist, so that the missing target drive is what
    // makes the move fail.
    std::ofstream(machine_.Path("drive_c/a.txt")) << "a";
    struct Case {
        const char* name;
        // The calls report failure in different ways, by FALSE, INVALID_HANDLE_VALUE or
        // INVALID_FILE_ATTRIBUTES; each lambda reduces its own to a bool so one loop can check
        // them all.
        std::function<bool()> call;  // true when it succeeded
    };
    const Case cases[] = {
        {"CreateDirectoryW", [] { return ::CreateDirectoryW(L"Q:\\new", nullptr) != FALSE; }},
        {"GetFileAttributesW", [] { return ::GetFileAttributesW(L"Q:\\a.txt") != INVALID_FILE_ATTRIBUTES; }},
        {"CreateFileW",
         [] {
             // CREATE_ALWAYS doesn't need the file to exist, so the failure can't be put down to a
             // missing a.txt.
             const HANDLE file = ::CreateFileW(L"Q:\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
             if (file == INVALID_HANDLE_VALUE)
                 return false;
             ::CloseHandle(file);
             return true;
         }},
        {"FindFirstFileW",
         [] {
             WIN32_FIND_DATAW data{};
             const HANDLE find = ::FindFirstFileW(L"Q:\\*", &data);
             if (find == INVALID_HANDLE_VALUE)
                 return false;
             ::FindClose(find);
             return true;
         }},
        {"DeleteFileW", [] { return ::DeleteFileW(L"Q:\\a.txt") != FALSE; }},
        {"MoveFileExW", [] { return ::MoveFileExW(L"C:\\a.txt", L"Q:\\a.txt", MOVEFILE_COPY_ALLOWED) != FALSE; }},
        {"SetCurrentDirectoryW", [] { return ::SetCurrentDirectoryW(L"Q:\\") != FALSE; }},
        {"CreateProcessW",
         [] {
             // CreateProcessW takes a writable command line, so a string literal won't do.
             std::wstring line = L"Q:\\tool.exe";
             STARTUPINFOW startup{};
             startup.cb = sizeof startup;
             PROCESS_INFORMATION process{};
             return ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                     &process) != FALSE;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetLastError(0);
        EXPECT_FALSE(c.call());
        // The error is reset before each call, so a code left by the previous case can't satisfy
        // this check.
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        // Looks on the host, where a call that failed might still have made the drive's folder.
        EXPECT_FALSE(std::filesystem::exists(machine_.Path("drive_q")));
    }
    // Once the machine has the drive, its root exists.
    winsim::DriveSetup setup;
    // The default setup is enough: SetDrive makes the folder, and CreateDirectoryW then works on
    // the letter that failed above.
    ASSERT_TRUE(winsim::SetDrive(L'Q', setup));
    EXPECT_TRUE(::CreateDirectoryW(L"Q:\\new", nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(machine_.Path("drive_q/new")));
}

TEST_F(Drives, AddedDrivesShowWithTheirKinds)
{
    struct Case {
        const char* name;
        wchar_t letter;
        winsim::DriveKind kind;
        UINT type;
    };
    const Case cases[] = {
        {"Removable", L'E', winsim::DriveKind::Removable, DRIVE_REMOVABLE},
        {"CdRom", L'F', winsim::DriveKind::CdRom, DRIVE_CDROM},
        {"Remote", L'N', winsim::DriveKind::Remote, DRIVE_REMOTE},
        {"RamDisk", L'R', winsim::DriveKind::RamDisk, DRIVE_RAMDISK},
        {"Fixed", L'D', winsim::DriveKind::Fixed, DRIVE_FIXED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::DriveSetup setup;
        setup.kind = c.kind;
        ASSERT_TRUE(winsim::SetDrive(c.letter, setup));
        const std::wstring root = std::wstring(1, c.letter) + L":\\";
        EXPECT_EQ(::GetDriveTypeW(root.c_str()), c.type);
        // The long-path prefix is stripped before the drive is looked up, so the answer must not
        // change.
        EXPECT_EQ(::GetDriveTypeW((L"\\\\?\\" + root).c_str()), c.type);
    }
    // C, D, E, F, N and R are bits 2, 3, 4, 5, 13 and 17, together 0x2203C. The drives add up over
    // the loop, so this has to come before E: is removed.
    EXPECT_EQ(::GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 13) | (1u << 17));
    ASSERT_TRUE(winsim::RemoveDrive(L'E'));
    EXPECT_EQ(::GetDriveTypeW(L"E:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    EXPECT_FALSE(winsim::RemoveDrive(L'C'));
}

TEST_F(Drives, BudgetedDriveReportsItsSpace)
{
    winsim::DriveSetup setup;
    // The total is far larger than the free space although the drive is empty, which shows that
    // the two are set independently.
    setup.totalBytes = 64ull << 30;
    setup.freeBytes = 1 << 20;
    setup.sectorSize = 4096;
    ASSERT_TRUE(winsim::SetDrive(L'G', setup));
    ULARGE_INTEGER callerFree;
    ULARGE_INTEGER total;
    ULARGE_INTEGER totalFree;
    ASSERT_TRUE(::GetDiskFreeSpaceExW(L"G:\\", &callerFree, &total, &totalFree));
    EXPECT_EQ(total.QuadPart, 64ull << 30);
    EXPECT_EQ(callerFree.QuadPart, 1u << 20);
    EXPECT_EQ(totalFree.QuadPart, 1u << 20);

    // Writing uses the budget up.
    HANDLE file = ::CreateFileW(L"G:\\f.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string data(1000, 'x');
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file, data.data(), 1000, &written, nullptr));
    ::CloseHandle(file);
    ASSERT_TRUE(::CreateDirectoryW(L"G:\\sub", nullptr));
    // Unlike GetDiskFreeSpaceW below, this call accepts a folder under the root and reports the
    // figures of the whole drive.
    ASSERT_TRUE(::GetDiskFreeSpaceExW(L"G:\\sub", &callerFree, nullptr, nullptr));
    // 1048576 - 1000 = 1047576: the file counts by its length in bytes, and the new folder counts
    // for nothing.
    EXPECT_EQ(callerFree.QuadPart, (1u << 20) - 1000);
    EXPECT_FALSE(::GetDiskFreeSpaceExW(L"G:\\missing", &callerFree, nullptr, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD totalClusters = 0;
    ASSERT_TRUE(::GetDiskFreeSpaceW(L"G:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters));
    EXPECT_EQ(bytesPerSector, 4096u);
    // The sector is as large as the 4096-byte cluster, so one fills it.
    EXPECT_EQ(sectorsPerCluster, 1u);
    // 2^36 bytes in clusters of 2^12 make 2^24, or 16777216.
    EXPECT_EQ(totalClusters, static_cast<DWORD>((64ull << 30) / 4096));
    // 1047576 / 4096 is rounded down to 255, since a partly used cluster isn't free.
    EXPECT_EQ(freeClusters, ((1u << 20) - 1000) / 4096);
    // The folder exists, so the refusal comes from the root check alone.
    EXPECT_FALSE(::GetDiskFreeSpaceW(L"G:\\sub\\", &sectorsPerCluster, &bytesPerSector, &freeClusters,
                                     &totalClusters));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_ROOT));
}

TEST_F(Drives, HostBackedDriveReportsHostFigures)
{
    ULARGE_INTEGER callerFree;
    ULARGE_INTEGER total;
    ASSERT_TRUE(::GetDiskFreeSpaceExW(L"C:\\", &callerFree, &total, nullptr));
    EXPECT_GT(total.QuadPart, 0u);
    // The host's figures vary from run to run, so the test can rely on no more than free space
    // staying within the total.
    EXPECT_LE(callerFree.QuadPart, total.QuadPart);
}

TEST_F(Drives, VolumeInformationOfRoots)
{
    winsim::DriveSetup setup;
    setup.label = L"Backup Disk";
    setup.serialNumber = 0x1234ABCD;
    ASSERT_TRUE(winsim::SetDrive(L'H', setup));
    wchar_t label[32];
    wchar_t fileSystem[16];
    DWORD serial = 0;
    DWORD maxComponent = 0;
    DWORD flags = 0;
    ASSERT_TRUE(::GetVolumeInformationW(L"H:\\", label, 32, &serial, &maxComponent, &flags, fileSystem, 16));
    EXPECT_EQ(std::wstring(label), L"Backup Disk");
    EXPECT_EQ(serial, 0x1234ABCDu);
    EXPECT_EQ(maxComponent, 255u);
    EXPECT_EQ(std::wstring(fileSystem), L"NTFS");
    EXPECT_NE(flags & FILE_NAMED_STREAMS, 0u);
    EXPECT_NE(flags & FILE_SUPPORTS_REPARSE_POINTS, 0u);

    // The folder was never made, yet the error is about the root: the check looks at the path's
    // text, not at the disk.
    EXPECT_FALSE(::GetVolumeInformationW(L"H:\\data\\", label, 32, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_ROOT));
    // "Backup Disk" needs 12 characters with its terminator and the buffer is declared as 4.
    EXPECT_FALSE(::GetVolumeInformationW(L"H:\\", label, 4, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(::GetVolumeInformationW(L"K:\\", label, 32, nullptr, nullptr, nullptr, nullptr, 0));

    // By handle: the drive of the open file.
    HANDLE file = ::CreateFileW(L"H:\\x.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(::GetFileInformationByHandle(file, &info));
    // The handle must lead to the same serial as the root path did, so programs can match a file
    // to its volume.
    EXPECT_EQ(info.dwVolumeSerialNumber, 0x1234ABCDu);
    ::CloseHandle(file);
}

TEST_F(Drives, VolumePathNames)
{
    // The path names below would come out the same without it, as they are split by text; the
    // drive type checks at the end need the share to exist.
    ASSERT_TRUE(winsim::AddNetworkShare(L"srv", L"share"));
    struct Case {
        const char* name;
        const wchar_t* path;
        const wchar_t* root;
    };
    const Case cases[] = {
        {"DrivePath", L"C:\\a\\b\\c.txt", L"C:\\"},
        {"DriveRoot", L"c:\\", L"C:\\"},
        {"LongPrefix", L"\\\\?\\C:\\a\\b", L"\\\\?\\C:\\"},
        {"Share", L"\\\\srv\\share\\dir\\f", L"\\\\srv\\share\\"},
        {"LongShare", L"\\\\?\\UNC\\srv\\share\\dir", L"\\\\?\\UNC\\srv\\share\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t root[MAX_PATH] = {};
        ASSERT_TRUE(::GetVolumePathNameW(c.path, root, MAX_PATH));
        EXPECT_EQ(std::wstring(root), c.root);
    }
    // "C:\" takes 4 characters with its terminator, so this buffer is one short.
    wchar_t small[3];
    EXPECT_FALSE(::GetVolumePathNameW(L"C:\\a", small, 3));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(::GetDriveTypeW(L"\\\\srv\\share\\"), static_cast<UINT>(DRIVE_REMOTE));
    // The server is known and the share isn't, which gives the same type as a missing drive.
    EXPECT_EQ(::GetDriveTypeW(L"\\\\srv\\other\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

TEST_F(Drives, SetupIsSharedByTheMachineNotTheProcess)
{
    winsim::DriveSetup setup;
    setup.kind = winsim::DriveKind::Removable;
    ASSERT_TRUE(winsim::SetDrive(L'J', setup));
    {
        // While it lives, drive calls go to its own setup file, so the table read for the first
        // machine must not be reused.
        testsupport::ScopedMachine other;  // another machine knows nothing of J:
        EXPECT_EQ(::GetDriveTypeW(L"J:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    }
    // With the inner machine gone, the first one's setup is read again and J: is back.
    EXPECT_EQ(::GetDriveTypeW(L"J:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
    EXPECT_FALSE(winsim::SetDrive(L'Z', setup));
    // Within the allowed range of 512 to 4096 but not a power of two, so that rule alone refuses
    // it.
    setup.sectorSize = 1000;
    EXPECT_FALSE(winsim::SetDrive(L'K', setup));
}

}  // namespace
