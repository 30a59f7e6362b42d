/*
 * Exercises the Win32 file calls against a simulated machine and checks the outcome from both
 * sides. A test sets up files directly on the host, acts on them through Windows paths, and then
 * compares return values and last errors, often also looking at the host files again. The fixture
 * lays out the same small tree before each test, so tests may delete and move its entries freely.
 * The current folder and the environment variables outlive a test, so the tests that change them
 * also put them back.
 */
#include <windows.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/drives_control.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a drive C with a folder "dir" that holds "a.txt" with "alpha", "b.txt" with
// "bravo" and an empty folder "sub". Tests rely on exactly these entries, down to counting what is
// left in the folder.
class FileNames : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        fs::create_directories(Drive("dir/sub"));
        WriteHost(Drive("dir/a.txt"), "alpha");
        WriteHost(Drive("dir/b.txt"), "bravo");
    }
    // Gives the host path behind a drive's file: "dir/a.txt" becomes "drive_c/dir/a.txt" inside
    // the machine's folder. Letters are passed in lower case, as the host folders are named.
    std::string Drive(const std::string& relative, char letter = 'c') const
    {
        return machine_.Path(std::string("drive_") + letter + "/" + relative);
    }
    static void WriteHost(const std::string& path, const std::string& bytes)
    {
        // The stream is a temporary, so it is closed at the end of the statement and the bytes are
        // in the file before the next call looks at it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string ReadHost(const std::string& path)
    {
        // A missing file reads as an empty string, so comparing with known content fails for a
        // lost file as well as for a changed one.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Changes the process's current folder for one test and restores it.
class CurrentFolder {
public:
    // The destructor also runs when a failed ASSERT returns from the test early, so the folder is
    // put back on that path too.
    CurrentFolder() : saved_(fs::current_path()) {}
    ~CurrentFolder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

TEST_F(FileNames, AttributesAreKeptAndReadOnlyRefusesChanges)
{
    // FILE_ATTRIBUTE_DIRECTORY is passed for a plain file on purpose: the call succeeds, and the
    // bit must be missing when the attributes are read back. Reading through "A.TXT" also shows
    // that names are found without case.
    ASSERT_TRUE(::SetFileAttributesW(L"C:\\dir\\a.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                           FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(::GetFileAttributesW(L"C:\\dir\\A.TXT"), DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});

    // The read-only attribute has to stop a delete, an open for writing and being replaced by a
    // move, each with the same error. The content check afterwards shows that none of them touched
    // the file.
    EXPECT_FALSE(::DeleteFileW(L"C:\\dir\\a.txt"));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(::CreateFileW(L"C:\\dir\\a.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_FALSE(::MoveFileExW(L"C:\\dir\\b.txt", L"C:\\dir\\a.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(ReadHost(Drive("dir/a.txt")), "alpha");

    // FILE_ATTRIBUTE_NORMAL clears the attributes set before, after which the same delete goes
    // through.
    ASSERT_TRUE(::SetFileAttributesW(L"C:\\dir\\a.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(::GetFileAttributesW(L"C:\\dir\\a.txt"), DWORD{FILE_ATTRIBUTE_NORMAL});
    EXPECT_TRUE(::DeleteFileW(L"C:\\dir\\a.txt"));
    EXPECT_FALSE(fs::exists(Drive("dir/a.txt")));
}

// On a folder the read-only attribute guards the folder itself and not what is in it: an entry can
// be made and removed inside, while removing the folder is refused until the attribute is cleared.
TEST_F(FileNames, ReadOnlyFolderTakesEntriesButIsNotRemoved)
{
    ASSERT_TRUE(::SetFileAttributesW(L"C:\\dir\\sub", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(::GetFileAttributesW(L"C:\\dir\\sub"),
              DWORD{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM});
    EXPECT_TRUE(::CreateDirectoryW(L"C:\\dir\\sub\\inner", nullptr));
    EXPECT_TRUE(::RemoveDirectoryW(L"C:\\dir\\sub\\inner"));
    EXPECT_FALSE(::RemoveDirectoryW(L"C:\\dir\\sub"));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    ASSERT_TRUE(::SetFileAttributesW(L"C:\\dir\\sub", 0));
    EXPECT_TRUE(::RemoveDirectoryW(L"C:\\dir\\sub"));
}

TEST_F(FileNames, DeleteAndRemoveErrors)
{
    // Both calls have the same signature, so a function pointer lets one table cover them. A
    // missing last name gives ERROR_FILE_NOT_FOUND, while a missing folder on the way gives
    // ERROR_PATH_NOT_FOUND.
    struct Case {
        const char* name;
        BOOL (*call)(LPCWSTR);
        const wchar_t* path;
        DWORD error;
    } cases[] = {
        {"DeleteMissingFile", &::DeleteFileW, L"C:\\dir\\none.txt", ERROR_FILE_NOT_FOUND},
        {"DeleteInMissingFolder", &::DeleteFileW, L"C:\\none\\a.txt", ERROR_PATH_NOT_FOUND},
        {"DeleteFolder", &::DeleteFileW, L"C:\\dir\\sub", ERROR_ACCESS_DENIED},
        {"DeleteBadName", &::DeleteFileW, L"C:\\dir\\a?.txt", ERROR_INVALID_NAME},
        {"RemoveNotEmpty", &::RemoveDirectoryW, L"C:\\dir", ERROR_DIR_NOT_EMPTY},
        {"RemoveFile", &::RemoveDirectoryW, L"C:\\dir\\a.txt", ERROR_DIRECTORY},
        {"RemoveMissing", &::RemoveDirectoryW, L"C:\\dir\\gone", ERROR_FILE_NOT_FOUND},
        {"RemoveDriveRoot", &::RemoveDirectoryW, L"C:\\", ERROR_ACCESS_DENIED},
    };
    // The last error is reset before each call, so a code left by the case before can't make this
    // one pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetLastError(0);
        EXPECT_FALSE(c.call(c.path));
        EXPECT_EQ(::GetLastError(), c.error);
    }
    // The refused calls must have left the file and the folder in place.
    EXPECT_TRUE(fs::exists(Drive("dir/a.txt")));
    EXPECT_TRUE(fs::exists(Drive("dir/sub")));
}

TEST_F(FileNames, SharesOfKnownServersAreReached)
{
    // The server and share have to be registered first; their files then lie under "unc/srv/data"
    // on the host. The server is found without case and through the long "\\?\UNC\" form as well.
    ASSERT_TRUE(winsim::AddNetworkShare(L"srv", L"data"));
    fs::create_directories(machine_.Path("unc/srv/data/docs"));
    WriteHost(machine_.Path("unc/srv/data/docs/n.txt"), "net");
    EXPECT_EQ(::GetFileAttributesW(L"\\\\SRV\\data\\docs\\n.txt"), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_EQ(::GetFileAttributesW(L"\\\\?\\UNC\\srv\\data\\docs"), DWORD{FILE_ATTRIBUTE_DIRECTORY});
    EXPECT_TRUE(::DeleteFileW(L"\\\\srv\\data\\docs\\n.txt"));
    EXPECT_FALSE(fs::exists(machine_.Path("unc/srv/data/docs/n.txt")));
    // A server that was not registered gives ERROR_BAD_NETPATH, not one of the errors for a
    // missing file or folder.
    EXPECT_EQ(::GetFileAttributesW(L"\\\\other\\data\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_BAD_NETPATH});
}

TEST_F(FileNames, DeleteRespectsOpenHandlesShareModes)
{
    // The handle shares reading but not deletion, so both the delete and the rename of the file
    // must fail while it is open.
    HANDLE held = ::CreateFileW(L"C:\\dir\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(::DeleteFileW(L"C:\\dir\\a.txt"));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_FALSE(::MoveFileExW(L"C:\\dir\\a.txt", L"C:\\dir\\c.txt", 0));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    ::CloseHandle(held);

    // With FILE_SHARE_DELETE the delete succeeds even though the handle is still open; it is
    // closed only afterwards.
    held = ::CreateFileW(L"C:\\dir\\a.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(::DeleteFileW(L"C:\\dir\\a.txt"));
    ::CloseHandle(held);
}

TEST_F(FileNames, MoveReplacesOnlyWhenAllowed)
{
    // The first group holds the refusals: an existing target without the replace flag, a folder as
    // target even with it, a missing source, and a missing target folder. The last two give
    // different errors, which tells the caller which side is wrong.
    EXPECT_FALSE(::MoveFileExW(L"C:\\dir\\a.txt", L"C:\\dir\\b.txt", 0));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
    EXPECT_FALSE(::MoveFileExW(L"C:\\dir\\a.txt", L"C:\\dir\\sub", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_FALSE(::MoveFileExW(L"C:\\dir\\none", L"C:\\dir\\x", 0));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_FALSE(::MoveFileExW(L"C:\\dir\\a.txt", L"C:\\none\\x", 0));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_PATH_NOT_FOUND});
    // Delaying a move and allowing a copy are refused together as an invalid parameter, although
    // each flag is known by itself.
    EXPECT_FALSE(::MoveFileExW(L"C:\\dir\\a.txt", L"C:\\dir\\x", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_EQ(ReadHost(Drive("dir/b.txt")), "bravo");

    // The target is spelled "B.TXT" but must replace the existing "b.txt", whose host name is then
    // still the one that holds the new content.
    ASSERT_TRUE(::MoveFileExW(L"C:\\dir\\a.txt", L"C:\\dir\\B.TXT", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(ReadHost(Drive("dir/b.txt")), "alpha");
    EXPECT_FALSE(fs::exists(Drive("dir/a.txt")));

    // A folder moves with its contents; only the case of a name may change.
    ASSERT_TRUE(::MoveFileExW(L"C:\\dir\\sub", L"C:\\moved", 0));
    EXPECT_TRUE(fs::is_directory(Drive("moved")));
    // The first rename gives a different name. In the second, source and target are the same entry
    // in another case, so it must work without the replace flag.
    ASSERT_TRUE(::MoveFileExW(L"C:\\dir\\b.txt", L"C:\\dir\\Bee.TXT", 0));
    ASSERT_TRUE(::MoveFileExW(L"C:\\dir\\bee.txt", L"C:\\dir\\BEE.txt", 0));
    EXPECT_EQ(ReadHost(Drive("dir/BEE.txt")), "alpha");
    // One entry is left: "a.txt" replaced "b.txt", "sub" moved to the root, and the file was
    // renamed twice. A second entry would mean that a change of case had made a copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(Drive("dir")), fs::directory_iterator()), 1);
}

TEST_F(FileNames, MoveAcrossDrivesCopiesFilesOnlyWhenAllowed)
{
    // D has to be set up before a path on it can be used. Its files lie under "drive_d", which is
    // why the host check below passes 'd'.
    ASSERT_TRUE(winsim::SetDrive(L'D', winsim::DriveSetup{}));
    EXPECT_FALSE(::MoveFileExW(L"C:\\dir\\a.txt", L"D:\\a.txt", 0));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_NOT_SAME_DEVICE});
    // MOVEFILE_COPY_ALLOWED helps files only; a folder is still refused between drives.
    EXPECT_FALSE(::MoveFileExW(L"C:\\dir\\sub", L"D:\\sub", MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_NOT_SAME_DEVICE});
    // The attribute is set so that the last check can show it moved along with the content.
    ASSERT_TRUE(::SetFileAttributesW(L"C:\\dir\\a.txt", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::MoveFileExW(L"C:\\dir\\a.txt", L"D:\\a.txt", MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(ReadHost(Drive("a.txt", 'd')), "alpha");
    EXPECT_FALSE(fs::exists(Drive("dir/a.txt")));
    EXPECT_EQ(::GetFileAttributesW(L"D:\\a.txt"), DWORD{FILE_ATTRIBUTE_HIDDEN});
}

TEST_F(FileNames, TimesSetOnAHandleAreReadBack)
{
    HANDLE file = ::CreateFileW(L"C:\\dir\\a.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // 2001-02-03 and 2002-03-04, in 100 ns units since 1601.
    const uint64_t created = 126257184000000000ULL, written = 126594720000000000ULL;
    // A FILETIME holds the 64-bit count as two halves: the cast keeps the low 32 bits, and the
    // shift brings down the high ones.
    const FILETIME creation{static_cast<DWORD>(created), static_cast<DWORD>(created >> 32)};
    const FILETIME write{static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)};
    // Two zero halves ask SetFileTime to leave that time unchanged, so the access time isn't
    // compared below.
    const FILETIME none{0, 0};
    ASSERT_TRUE(::SetFileTime(file, &creation, &none, &write));
    FILETIME c{}, a{}, w{};
    ASSERT_TRUE(::GetFileTime(file, &c, &a, &w));
    ::CloseHandle(file);
    // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    EXPECT_EQ((uint64_t{c.dwHighDateTime} << 32) | c.dwLowDateTime, created);
    EXPECT_EQ((uint64_t{w.dwHighDateTime} << 32) | w.dwLowDateTime, written);
    WIN32_FILE_ATTRIBUTE_DATA data;
    // The times are read a second time by path, after the handle is closed, so they must have been
    // kept with the file and not just with the handle. The size of 5 is the length of "alpha".
    ASSERT_TRUE(::GetFileAttributesExW(L"C:\\dir\\a.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ((uint64_t{data.ftCreationTime.dwHighDateTime} << 32) | data.ftCreationTime.dwLowDateTime, created);
    EXPECT_EQ((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime, written);
    EXPECT_EQ(data.nFileSizeLow, 5u);

    // Setting times needs write access, so a handle opened for reading alone is refused.
    HANDLE readOnly = ::CreateFileW(L"C:\\dir\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(::SetFileTime(readOnly, &creation, nullptr, nullptr));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    ::CloseHandle(readOnly);
    EXPECT_FALSE(::GetFileTime(nullptr, &c, &a, &w));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INVALID_HANDLE});
}

TEST_F(FileNames, FullPathNamesResolveByText)
{
    CurrentFolder restore;
    // The folder is given in the wrong case and must come back as the drive spells it. The answer
    // of 6 counts "C:\dir" without its terminator.
    ASSERT_TRUE(::SetCurrentDirectoryW(L"c:\\DIR"));
    wchar_t current[MAX_PATH];
    ASSERT_EQ(::GetCurrentDirectoryW(MAX_PATH, current), 6u);
    EXPECT_EQ(std::wstring(current), L"C:\\dir");

    // The expected values depend on "C:\dir" being current. Most of the named paths don't exist,
    // which is fine because the call works on the text alone.
    struct Case {
        const char* name;
        const wchar_t* input;
        const wchar_t* expected;
    } cases[] = {
        {"Relative", L"a\\b", L"C:\\dir\\a\\b"},
        {"Parent", L"..\\x", L"C:\\x"},
        {"AboveRoot", L"..\\..\\..\\x", L"C:\\x"},
        {"Rooted", L"\\x/y", L"C:\\x\\y"},
        {"OtherDriveRelative", L"d:y", L"D:\\y"},
        {"SameDriveRelative", L"C:y", L"C:\\dir\\y"},
        {"Dots", L"C:\\a\\.\\b\\..\\c", L"C:\\a\\c"},
        {"TrailingSeparatorKept", L"C:\\a\\", L"C:\\a\\"},
        {"Unc", L"\\\\srv\\share\\a\\..\\b", L"\\\\srv\\share\\b"},
        {"LongFormAsIs", L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t buffer[MAX_PATH];
        LPWSTR part = nullptr;
        const DWORD length = ::GetFullPathNameW(c.input, MAX_PATH, buffer, &part);
        // Building the string from the returned length also checks that length, since a wrong one
        // would give a shorter or longer text.
        EXPECT_EQ(std::wstring(buffer, length), c.expected);
        const std::wstring expected(c.expected);
        // A path that ends in a backslash has no file part, so the pointer must be null; otherwise
        // it points at the last name inside the buffer.
        if (expected.back() == L'\\')
            EXPECT_EQ(part, nullptr);
        else
            EXPECT_EQ(std::wstring(part), expected.substr(expected.find_last_of(L'\\') + 1));
    }
    wchar_t small[4];
    // The full path has 10 characters, so with a buffer of 4 the call answers the size needed, 11.
    EXPECT_EQ(::GetFullPathNameW(L"abc", 4, small, nullptr), 11u);  // "C:\dir\abc" and its terminator
    EXPECT_EQ(::GetFullPathNameW(L"", MAX_PATH, small, nullptr), 0u);
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_INVALID_NAME});

    // Relative names of the other calls follow the current folder.
    EXPECT_EQ(::GetFileAttributesW(L"a.txt"), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    // A file gives ERROR_DIRECTORY because it exists but isn't a folder. "C:\nothing" gives
    // ERROR_FILE_NOT_FOUND, as the folder above it exists.
    EXPECT_FALSE(::SetCurrentDirectoryW(L"C:\\dir\\a.txt"));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_DIRECTORY});
    EXPECT_FALSE(::SetCurrentDirectoryW(L"C:\\nothing"));
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST_F(FileNames, LongNamesAreTheNamesThemselves)
{
    wchar_t buffer[MAX_PATH];
    // The path has 12 characters. With room for 5 the answer is 13, which counts the terminator,
    // and a missing file gives 0.
    EXPECT_EQ(::GetLongPathNameW(L"C:\\dir\\a.txt", buffer, MAX_PATH), 12u);
    EXPECT_EQ(std::wstring(buffer), L"C:\\dir\\a.txt");
    EXPECT_EQ(::GetLongPathNameW(L"C:\\dir\\a.txt", buffer, 5), 13u);
    EXPECT_EQ(::GetLongPathNameW(L"C:\\dir\\none.txt", buffer, MAX_PATH), 0u);
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST_F(FileNames, TemporaryFolderFollowsTmp)
{
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", L"C:\\dir\\sub"));
    wchar_t folder[MAX_PATH];
    // TMP is cleared again before the result is compared. The value was set without a trailing
    // backslash, and the call must add one.
    const DWORD length = ::GetTempPathW(MAX_PATH, folder);
    ::SetEnvironmentVariableW(L"TMP", nullptr);
    EXPECT_EQ(std::wstring(folder, length), L"C:\\dir\\sub\\");
}

TEST_F(FileNames, TemporaryFolderOfAnyLength)
{
    // Values longer than the first guess of a buffer come out whole, with the
    // size needed (terminator included) when the caller's buffer is short.
    struct Case {
        const char* name;
        const wchar_t* variable;
        std::wstring value;
    };
    // The lengths sit around the first buffer of 261 characters: 3 + 257 = 260 just fits with its
    // terminator, while 3 + 300 = 303 needs a second call. TMP is looked at before TEMP, so the
    // TEMP case depends on the case before it having cleared TMP.
    const Case cases[] = {
        {"short TMP", L"TMP", L"C:\\t"},
        {"TEMP when TMP is unset", L"TEMP", L"C:\\temp\\x"},
        {"TMP longer than MAX_PATH", L"TMP", L"C:\\" + std::wstring(300, L'x')},
        {"TMP of exactly MAX_PATH", L"TMP", L"C:\\" + std::wstring(MAX_PATH - 3, L'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(::SetEnvironmentVariableW(c.variable, c.value.c_str()));
        const std::wstring expected = c.value + L"\\";
        // 1000 characters hold the longest result, 304 with the added backslash, so the first call
        // must succeed; the buffer of 4 is too small for each case.
        std::vector<wchar_t> folder(1000);
        const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
        wchar_t small[4];
        const DWORD needed = ::GetTempPathW(4, small);
        ::SetEnvironmentVariableW(c.variable, nullptr);
        EXPECT_EQ(std::wstring(folder.data(), length), expected);
        EXPECT_EQ(needed, expected.size() + 1);
    }
}

}  // namespace
