/*
 * Tests winnt_dir through its public calls: the native "\\?\" names it builds, the errors it
 * stores, and what its calls leave on disk. Most tests make files below the fixture's "work"
 * folder, act through a directory object, then check the result by another route, such as
 * std::filesystem or a direct Windows call. A failed call is read back with Describe as a code, a
 * function name, a path and a cause. Tests that need faults, made-up drives or made-up users run
 * only where the simulated machine is built in.
 */
#include "files/winnt_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "native_dir_test_support.h"
#include "testsupport/file_owner.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#include <sddl.h>

#ifndef _WIN32
#include "winsim/drives_control.h"
#include "winsim/thread_control.h"
#endif

namespace {

namespace fs = std::filesystem;

using files_testing::Describe;
using files_testing::kWindowsCause;
using files_testing::Stored;

class WinntDirTest : public files_testing::NativeDirTest {
protected:
    // The tests look for their results below Host("work"), so the folder has to exist before a
    // directory object makes its first call there.
    void SetUp() override { fs::create_directories(Host("work")); }
};

// The number of names of a file, 0 when it cannot be read.
DWORD LinkCount(const std::wstring& path)
{
    // An access mask of 0 is enough to query metadata, and sharing everything lets the open
    // succeed beside other handles to the file.
    HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    // An existing file has at least one name, so 0 cannot be mistaken for a real count.
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    // The count is copied out of this structure, so the handle can be closed before the result is
    // looked at.
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL read = ::GetFileInformationByHandle(handle, &information);
    ::CloseHandle(handle);
    return read ? information.nNumberOfLinks : 0;
}

// A token for a directory to run under: a made-up user of the simulated
// machine, or a copy of this process's own token on Windows.
HANDLE OtherToken()
{
#ifdef _WIN32
    // Both handles start as null, so a failure of either call makes the function return null,
    // which the caller asserts against. The process token itself is closed here and only the
    // duplicate goes to the caller.
    HANDLE own = nullptr;
    HANDLE copy = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &own)) {
        ::DuplicateTokenEx(own, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation, &copy);
        ::CloseHandle(own);
    }
    return copy;
#else
    return winsim::CreateTestToken(L"someone");
#endif
}

// Each case joins an entry name to a directory path and compares the native form. No file is
// touched, so the drives and shares named here need not exist.
TEST(WinntDirPaths, NativeFormsOfNames)
{
    struct Case {
        const char* name;
        const wchar_t* dir;
        const wchar_t* entry;
        const wchar_t* native;  // null: refused
    };
    // The cases cover three results. A relative name is joined and resolved, so "C:\data\" with
    // "..\x" gives "\\?\C:\x". An absolute or already long name replaces the directory. A name
    // with a forbidden character, or one that climbs above the drive root as "C:\.." does, is
    // refused.
    const Case cases[] = {
        {"DrivePath", L"C:\\data\\", L"f.txt", L"\\\\?\\C:\\data\\f.txt"},
        {"Share", L"\\\\srv\\s\\", L"a", L"\\\\?\\UNC\\srv\\s\\a"},
        {"AlreadyLong", L"C:\\data\\", L"\\\\?\\D:\\x\\y", L"\\\\?\\D:\\x\\y"},
        {"LongUncName", L"C:\\data\\", L"\\\\?\\UNC\\srv\\s\\f", L"\\\\?\\UNC\\srv\\s\\f"},
        {"Parent", L"C:\\data\\", L"..\\x", L"\\\\?\\C:\\x"},
        {"Absolute", L"C:\\data\\", L"D:\\y", L"\\\\?\\D:\\y"},
        {"VolumeRoot", L"C:\\data\\", L"\\\\?\\Volume{1}\\z", L"\\\\?\\Volume{1}\\z"},
        {"InvalidCharacter", L"C:\\data\\", L"a|b", nullptr},
        {"StreamRefused", L"C:\\data\\", L"file:s", nullptr},
        {"RootOfAllDrives", L"C:\\data\\", L"C:\\..", nullptr},
        {"NothingBelowTheRootOfAllDrives", L"", L"x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winnt_dir dir(c.dir);
        std::wstring native;
        const bool made = dir.NativePath(c.entry, false, native);
        // An assertion, because comparing the text below makes sense only when the call and the
        // table agree on whether a name is made.
        ASSERT_EQ(made, c.native != nullptr);
        if (made) {
            EXPECT_EQ(native, c.native);
        }
    }
    std::wstring self;
    // The directory's own native path keeps its trailing backslash, which the listing relies on
    // when it appends "*" to it.
    ASSERT_TRUE(winnt_dir(L"C:\\data\\").NativeSelfPath(self));
    EXPECT_EQ(self, L"\\\\?\\C:\\data\\");
    ASSERT_TRUE(winnt_dir(L"\\\\srv\\s\\").NativeSelfPath(self));
    EXPECT_EQ(self, L"\\\\?\\UNC\\srv\\s\\");
    std::wstring stream;
    // This is the same entry name as in StreamRefused above. Only the second argument differs, and
    // it alone decides whether a colon inside a name is accepted.
    ASSERT_TRUE(winnt_dir(L"C:\\data\\").NativePath(L"file:s", true, stream));
    EXPECT_EQ(stream, L"\\\\?\\C:\\data\\file:s");
}

TEST_F(WinntDirTest, OpenFileFailuresNameTheCallAndTheNativePath)
{
    auto dir = Work();
    struct Case {
        const char* name;
        const wchar_t* entry;
        DWORD creation;
        DWORD flags;
        const char* function;
        uint32_t code;
        // A std::wstring rather than a pointer, because Native builds its result at run time and
        // the table has to own that text.
        std::wstring path;
        // The cause joins a marker for Windows errors with the system's own code: a missing file
        // is kWindowsCause | 2 and a missing folder kWindowsCause | 3. A plain 0 means that no
        // system error is attached.
        uint32_t cause;
    };
    // The stored function name follows the arguments: OPEN_EXISTING gives "OpenFileW",
    // CREATE_ALWAYS gives "CreateFileW", and FILE_FLAG_NO_BUFFERING added to that gives
    // "CreateFileNoCacheW". The two invalid names store no function, path or cause, only a code
    // that tells opening from creating.
    const Case cases[] = {
        {"MissingFile", L"missing.txt", OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, "OpenFileW", kFileErrorNotFound,
         Native("work/missing.txt"), kWindowsCause | ERROR_FILE_NOT_FOUND},
        {"CreateInMissingFolder", L"nofolder\\new.txt", CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, "CreateFileW",
         kFileErrorPathNotFound, Native("work/nofolder/new.txt"), kWindowsCause | ERROR_PATH_NOT_FOUND},
        {"CreateUnbufferedInMissingFolder", L"nofolder\\new.txt", CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING,
         "CreateFileNoCacheW", kFileErrorPathNotFound, Native("work/nofolder/new.txt"),
         kWindowsCause | ERROR_PATH_NOT_FOUND},
        {"InvalidNameOpening", L"a<b", OPEN_EXISTING, 0, "", kFileErrorOpen, L"", 0},
        {"InvalidNameCreating", L"a<b", CREATE_ALWAYS, 0, "", kFileErrorCreate, L"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Failure is a null handle here, not the INVALID_HANDLE_VALUE that CreateFileW itself
        // returns.
        EXPECT_EQ(dir->OpenFile(c.entry, nullptr, GENERIC_READ, FILE_SHARE_READ, c.creation, c.flags), nullptr);
        const Stored stored = Describe(*dir);
        EXPECT_EQ(stored.code, c.code);
        EXPECT_EQ(stored.function, c.function);
        EXPECT_EQ(stored.path, c.path);
        EXPECT_EQ(stored.cause, c.cause);
    }
}

TEST_F(WinntDirTest, OpenFileSucceedsAndClearsThePreviousError)
{
    auto dir = Work();
    // An error is planted first, so that has_error() being false below shows that the successful
    // open cleared it.
    dir->SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
    // The share mode is 0, so the file cannot be opened a second time while this handle is open.
    HANDLE handle = dir->OpenFile(L"new.txt", nullptr, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(dir->has_error());
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(handle, "hello", 5, &written, nullptr));
    ::CloseHandle(handle);
    // Read comes after CloseHandle because the handle shares nothing, and a read before that would
    // be refused on Windows.
    EXPECT_EQ(Read("work/new.txt"), "hello");
}

// A provider that counts its calls and answers with preset results.
class CountingProvider : public security_provider {
public:
    // `makes` decides whether Create gives attributes at all, and `check` is the Windows code that
    // Check answers, with 0 for acceptance. The descriptor is initialized empty, without an owner
    // or a DACL.
    CountingProvider(bool makes, DWORD check) : makes_(makes), check_(check)
    {
        ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
    }
    // Pairs with the `new` in Create. Counting the calls lets a test tell a leak (0) from a double
    // release (2).
    void Free(SECURITY_ATTRIBUTES* attributes) override
    {
        ++freed;
        delete attributes;
    }
    SECURITY_ATTRIBUTES* Create() override
    {
        // Counted before the result is chosen, so a refused creation counts as a call too.
        ++created;
        if (!makes_)
            return nullptr;
        // The attributes point at the provider's own descriptor_, so the provider has to outlive
        // them.
        return new SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    }
    DWORD Check(SECURITY_ATTRIBUTES*) override { return check_; }

    int created = 0;
    int freed = 0;

private:
    bool makes_;
    DWORD check_;
    SECURITY_DESCRIPTOR descriptor_{};
};

// Both failures have to stop the operation before anything appears on disk, for directories and
// for files alike.
TEST_F(WinntDirTest, SecurityProviderFailures)
{
    auto dir = Work();
    struct Case {
        const char* name;
        bool makes;
        DWORD check;
        uint32_t code;
        const char* function;
        uint32_t cause;
    };
    // In the first case Create answers null, which counts as lack of memory and names no function.
    // In the second the attributes are made but Check returns ERROR_ACCESS_DENIED, which becomes
    // the cause.
    const Case cases[] = {
        {"NoMemory", false, 0, kFileErrorNoMemory, "", 0},
        {"CheckRefuses", true, ERROR_ACCESS_DENIED, kFileErrorAccessDenied, "GetSecurityAttributes",
         kWindowsCause | ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingProvider provider(c.makes, c.check);
        dir->CreateDir(L"made", &provider);
        const Stored stored = Describe(*dir);
        EXPECT_EQ(stored.code, c.code);
        EXPECT_EQ(stored.function, c.function);
        EXPECT_EQ(stored.cause, c.cause);
        EXPECT_FALSE(fs::exists(Host("work/made")));
        // Attributes that were made are given back exactly once even though Check refused them.
        // When Create answered null there is nothing to give back, so Free must not be called.
        EXPECT_EQ(provider.freed, c.makes ? 1 : 0);

        // A second provider starts its counters at 0, so the release made by CreateDir above does
        // not blur the count for OpenFile.
        CountingProvider opening(c.makes, c.check);
        EXPECT_EQ(dir->OpenFile(L"f.txt", &opening, GENERIC_WRITE, 0, CREATE_ALWAYS, 0), nullptr);
        EXPECT_EQ(dir->GetError().GetCode(), c.code);
        EXPECT_FALSE(fs::exists(Host("work/f.txt")));
        EXPECT_EQ(opening.freed, c.makes ? 1 : 0);
    }
    // The same folder name works now, which also shows that the failed attempts left nothing
    // behind. Success releases the attributes once, just as refusal does.
    CountingProvider fine(true, 0);
    dir->CreateDir(L"made", &fine);
    EXPECT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    EXPECT_TRUE(fs::is_directory(Host("work/made")));
    EXPECT_EQ(fine.created, 1);
    EXPECT_EQ(fine.freed, 1);
}

// The steps build on each other: the folder made first is the one that collides, then refuses
// removal, and is removed at the end. Moving a step changes what the later ones find.
TEST_F(WinntDirTest, CreateAndRemoveDirectoriesAndFiles)
{
    auto dir = Work();
    dir->CreateDir(L"sub", nullptr);
    ASSERT_FALSE(dir->has_error());
    EXPECT_TRUE(fs::is_directory(Host("work/sub")));

    // Creating the folder again is an error, not a silent success, and the cause keeps the
    // system's ERROR_ALREADY_EXISTS.
    dir->CreateDir(L"sub", nullptr);
    Stored stored = Describe(*dir);
    EXPECT_EQ(stored.code, kFileErrorAlreadyExists);
    EXPECT_EQ(stored.function, "CreateDirectoryW");
    EXPECT_EQ(stored.path, Native("work/sub"));
    EXPECT_EQ(stored.cause, kWindowsCause | ERROR_ALREADY_EXISTS);

    // One file inside is enough to make RemoveDir fail. The check for f.txt afterwards shows that
    // removal is not recursive.
    Write("work/sub/f.txt", "x");
    dir->RemoveDir(L"sub");
    stored = Describe(*dir);
    EXPECT_EQ(stored.function, "RemoveDirectoryW");
    EXPECT_EQ(stored.cause, kWindowsCause | ERROR_DIR_NOT_EMPTY);
    EXPECT_TRUE(fs::exists(Host("work/sub/f.txt")));

    dir->Remove(L"sub\\f.txt");
    EXPECT_FALSE(dir->has_error());
    EXPECT_FALSE(fs::exists(Host("work/sub/f.txt")));
    // The same call that failed above succeeds once the folder is empty, and has_error() being
    // false shows that the old error is gone.
    dir->RemoveDir(L"sub");
    EXPECT_FALSE(dir->has_error());
    EXPECT_FALSE(fs::exists(Host("work/sub")));

    dir->Remove(L"gone.txt");
    stored = Describe(*dir);
    EXPECT_EQ(stored.code, kFileErrorNotFound);
    EXPECT_EQ(stored.function, "DeleteFileW");
    EXPECT_EQ(stored.path, Native("work/gone.txt"));

    // A refused name gets the general code of the operation asked for: kFileErrorCreate from
    // CreateDir and kFileErrorDelete from Remove.
    dir->CreateDir(L"bad?name", nullptr);
    EXPECT_EQ(dir->GetError().GetCode(), kFileErrorCreate);
    dir->Remove(L"bad?name");
    EXPECT_EQ(dir->GetError().GetCode(), kFileErrorDelete);
}

TEST_F(WinntDirTest, HardLinksShareTheData)
{
    auto dir = Work();
    Write("work/original.txt", "shared");
    // The folder "other" does not exist, so the link cannot be made. The path stored is that of
    // the new link, not of the existing file.
    dir->CreateHardLink(L"other\\missing.txt", L"original.txt");
    const Stored failed = Describe(*dir);
    // The exact code is left open here, and only the presence of an error is required.
    EXPECT_NE(failed.code, 0u);
    EXPECT_EQ(failed.function, "CreateHardLinkW");
    EXPECT_EQ(failed.path, Native("work/other/missing.txt"));

    dir->CreateHardLink(L"link.txt", L"original.txt");
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    // Two names on one file show a real hard link. A copy would have the same content but a count
    // of 1.
    EXPECT_EQ(LinkCount(Drive("work/original.txt")), 2u);
    EXPECT_EQ(Read("work/link.txt"), "shared");
}

TEST_F(WinntDirTest, RenameReplacesAndRefusesInvalidNames)
{
    auto dir = Work();
    Write("work/a.txt", "new");
    Write("work/b.txt", "old");
    // The target already exists, and Rename replaces it instead of failing: b.txt ends with the
    // text of a.txt.
    dir->Rename(L"a.txt", L"b.txt");
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    EXPECT_FALSE(fs::exists(Host("work/a.txt")));
    EXPECT_EQ(Read("work/b.txt"), "new");

    // Unlike the invalid names in the OpenFile test, this refusal carries a cause,
    // ERROR_INVALID_NAME. The source file has to stay where it was.
    dir->Rename(L"b.txt", L"c*.txt");
    const Stored stored = Describe(*dir);
    EXPECT_EQ(stored.code, kFileErrorRename);
    EXPECT_EQ(stored.cause, kWindowsCause | ERROR_INVALID_NAME);
    EXPECT_TRUE(fs::exists(Host("work/b.txt")));

    dir->Rename(L"missing.txt", L"d.txt");
    EXPECT_EQ(Describe(*dir).function, "MoveFileExW");
}

// UTF-16 units of wide text, whatever the width of wchar_t.
std::u16string Utf16(const std::wstring& text)
{
    // Where wchar_t has 32 bits, a character above 0xFFFF has to be split: U+1F600 becomes 0xD83D
    // 0xDE00. Where it has 16 bits, the text already holds such pairs and each unit is copied as
    // it is.
    std::u16string units;
    for (const wchar_t c : text) {
        const auto point = static_cast<uint32_t>(c);
        if (point >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(point);
        }
    }
    return units;
}

// The mount-point reparse data of a junction, built from the documented
// layout: tag, data length, two name offsets and lengths, then both names
// in UTF-16 each followed by a 16-bit 0.
std::vector<unsigned char> ExpectedJunction(const std::wstring& substituteText, const std::wstring& printText)
{
    const std::u16string substitute = Utf16(substituteText);
    const std::u16string print = Utf16(printText);
    const size_t subBytes = 2 * substitute.size();
    const size_t printBytes = 2 * print.size();
    // The fixed 20 bytes are 8 for tag and data length, 8 for the name offsets and lengths, and 4
    // for the two terminators. For the target C:\t the names take 16 and 8 bytes, which gives 44
    // in all. Filling with 0 supplies the terminators.
    std::vector<unsigned char> data(20 + subBytes + printBytes, 0);
    // Stores the low byte first, as the reparse data is little-endian whatever the host is.
    auto put16 = [&](size_t at, size_t v) {
        data[at] = static_cast<unsigned char>(v);
        data[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    // Bytes 0 and 3 of the little-endian tag 0xA0000003. The two between them stay 0.
    data[0] = 0x03;
    data[3] = 0xA0;
    // The data length leaves out the 8 bytes of tag, length and reserved field: 36 in the 44-byte
    // example.
    put16(4, data.size() - 8);
    put16(8, 0);
    put16(10, subBytes);
    // The print name starts after the substitute name and its terminator, so its offset is 18 when
    // the substitute name takes 16 bytes. The lengths themselves do not count the terminators.
    put16(12, subBytes + 2);
    put16(14, printBytes);
    for (size_t i = 0; i < substitute.size(); ++i)
        put16(16 + 2 * i, substitute[i]);
    for (size_t i = 0; i < print.size(); ++i)
        put16(16 + subBytes + 2 + 2 * i, print[i]);
    return data;
}

// Answers an empty vector when the path cannot be opened or carries no reparse data, so an
// ordinary folder and a missing one look the same to the caller.
std::vector<unsigned char> ReadReparseData(const wchar_t* path)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens the junction itself instead of its target, and
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at all.
    HANDLE handle = ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD returned = 0;
    const BOOL read = ::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                        static_cast<DWORD>(data.size()), &returned, nullptr);
    ::CloseHandle(handle);
    // Cut to the bytes received, because the caller compares whole vectors and a tail of zeros
    // would make them differ.
    data.resize(read ? returned : 0);
    return data;
}

TEST_F(WinntDirTest, JunctionsCarryTheDocumentedReparseData)
{
    SKIP_UNDER_WINE("FSCTL_SET_REPARSE_POINT is not supported, so there are no junctions");
    fs::create_directories(Host("target"));
    auto dir = Work();
    struct Case {
        const char* name;
        const wchar_t* link;
        std::wstring target;
        std::wstring substitute;
        std::wstring print;
    };
    const std::wstring target = Drive("target");
    // A trailing separator is dropped from a folder but kept for a drive root, where "C:" alone
    // would mean something else. The relative target is resolved against the work folder, so
    // "..\target" gives the same data as the full path.
    const Case cases[] = {
        {"Folder", L"link", target, L"\\??\\" + target, target},
        {"FolderWithSeparator", L"link2", target + L"\\", L"\\??\\" + target, target},
        // Only a link is made, nothing is written through it.
        {"DriveRoot", L"rootlink", L"C:\\", L"\\??\\C:\\", L"C:\\"},
        {"RelativeTarget", L"rel", L"..\\target", L"\\??\\" + target, target},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir->CreateSymLink(c.link, c.target.c_str(), 0, 0);
        ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
        const std::wstring linkPath = Drive("work/") + c.link;
        // Comparing all bytes covers the offsets and lengths as well as both names.
        EXPECT_EQ(ReadReparseData(linkPath.c_str()), ExpectedJunction(c.substitute, c.print));
    }
    // Through the junction the target's entries are seen.
    Write("target/inside.txt", "seen");
    // The file is written into the target after the junctions were made, so reading it below
    // "link" shows that the link is followed.
    EXPECT_EQ(Read("work/link/inside.txt"), "seen");
}

TEST_F(WinntDirTest, JunctionOntoExistingFolders)
{
    SKIP_UNDER_WINE("FSCTL_SET_REPARSE_POINT is not supported, so there are no junctions");
    fs::create_directories(Host("target"));
    fs::create_directories(Host("work/empty"));
    fs::create_directories(Host("work/full"));
    Write("work/full/keep.txt", "kept");
    auto dir = Work();

    // An existing empty folder becomes the junction.
    dir->CreateSymLink(L"empty", Drive("target").c_str(), 0, 0);
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    // Reparse data is present only if the folder itself was turned into a junction, so a result
    // that is not empty proves the change.
    EXPECT_FALSE(ReadReparseData(Drive("work/empty").c_str()).empty());

    // One with entries cannot be: the failure leaves it and its entries.
    dir->CreateSymLink(L"full", Drive("target").c_str(), 0, 0);
    // The path stored is that of the folder which could not be turned into a junction, not that of
    // the target.
    EXPECT_TRUE(dir->has_error());
    EXPECT_EQ(Describe(*dir).path, Native("work/full"));
    EXPECT_TRUE(fs::is_directory(Host("work/full")));
    EXPECT_EQ(Read("work/full/keep.txt"), "kept");

    // A target too long for the reparse buffer creates nothing.
    const std::wstring longTarget = Drive(std::string(8200, 'x'));
    dir->CreateSymLink(L"toolong", longTarget.c_str(), 0, 0);
    EXPECT_EQ(dir->GetError().GetCode(), kFileErrorCreate);
    EXPECT_FALSE(fs::exists(Host("work/toolong")));
}

TEST_F(WinntDirTest, DosAttributesAndAccessRights)
{
    auto dir = Work();
    Write("work/f.txt", "x");
    dir->SetDOSAttributes(L"f.txt", FILE_ATTRIBUTE_HIDDEN);
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    EXPECT_NE(::GetFileAttributesW(Drive("work/f.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);

    dir->SetDOSAttributes(L"missing.txt", FILE_ATTRIBUTE_HIDDEN);
    Stored stored = Describe(*dir);
    EXPECT_EQ(stored.function, "SetFileAttributesW");
    EXPECT_EQ(stored.cause, kWindowsCause | ERROR_FILE_NOT_FOUND);
    // An invalid name gives kFileErrorCreate here as well, the code that CreateDir uses for one.
    dir->SetDOSAttributes(L"a>b", 0);
    EXPECT_EQ(dir->GetError().GetCode(), kFileErrorCreate);

    // Without a provider there is no DACL to apply: refused, nothing changed.
    const std::wstring daclBefore = files_testing::DaclOf(Drive("work/f.txt"));
    dir->SetAccessRights(L"f.txt", nullptr);
    stored = Describe(*dir);
    EXPECT_EQ(stored.code, kFileErrorWrite);
    EXPECT_EQ(stored.function, "SetFileSecurityW");
    EXPECT_EQ(stored.path, Native("work/f.txt"));
    // The system's answer to a missing descriptor is not documented (Wine
    // gives ERROR_NOACCESS); the stand-in calls it a bad parameter.
    if (testsupport::kRealWindows) {
        // The upper half of the cause marks it as a Windows error and the lower half holds the
        // system's code. Only the marker and a code other than 0 are required here.
        EXPECT_EQ(stored.cause & 0xFFFF0000u, kWindowsCause);
        EXPECT_NE(stored.cause & 0xFFFFu, 0u);
    } else {
        EXPECT_EQ(stored.cause, kWindowsCause | ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(files_testing::DaclOf(Drive("work/f.txt")), daclBefore);
#ifndef _WIN32
    EXPECT_EQ(winsim::ReadFileDacl(L"C:\\work\\f.txt"), L"");
#endif
}

// Attributes whose descriptor carries a DACL given as SDDL.
class DaclProvider : public security_provider {
public:
    // The conversion allocates the descriptor, and descriptor_ stays null if it fails. The
    // destructor returns it with LocalFree, as the conversion function requires.
    explicit DaclProvider(const wchar_t* sddl)
    {
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor_, nullptr);
    }
    ~DaclProvider() { ::LocalFree(descriptor_); }
    void Free(SECURITY_ATTRIBUTES* attributes) override { delete attributes; }
    SECURITY_ATTRIBUTES* Create() override
    {
        // The attributes borrow descriptor_ and do not own it. Free therefore deletes only the
        // structure, and one provider can serve several calls.
        return new SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
    }
    DWORD Check(SECURITY_ATTRIBUTES*) override { return 0; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

TEST_F(WinntDirTest, AccessRightsFromTheProvidersDacl)
{
    auto dir = Work();
    Write("work/f.txt", "x");
    // Only the DACL is taken from the descriptor, not the owner it names.
    const std::wstring path = Drive("work/f.txt");
    const std::wstring ownerBefore = testsupport::FileOwnerSid(path);
    // Without this check, two failed lookups would compare as equal below and prove nothing about
    // the owner.
    ASSERT_FALSE(ownerBefore.empty());
    // The text names SYSTEM as owner and a protected DACL with one entry that grants
    // Administrators full access. Owner and DACL differ in kind, so it shows which part was
    // applied.
    DaclProvider provider(L"O:SYD:P(A;;FA;;;BA)");
    dir->SetAccessRights(L"f.txt", &provider);
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    // Wine keeps a file's security only where the host file system stores
    // extended attributes.
    if (!testsupport::UnderWine()) {
        EXPECT_EQ(files_testing::DaclOf(path), L"D:P(A;;FA;;;BA)");
    }
    EXPECT_EQ(testsupport::FileOwnerSid(path), ownerBefore);
    // S-1-5-18 is SYSTEM, the owner named in the descriptor, which must not reach the file.
    EXPECT_NE(testsupport::FileOwnerSid(path), L"S-1-5-18");
#ifndef _WIN32
    EXPECT_EQ(winsim::ReadFileDacl(path.c_str()), L"D:P(A;;FA;;;BA)");
    EXPECT_EQ(ownerBefore, L"S-1-5-32-544");
#endif

    // A failing call names itself and the entry.
    dir->SetAccessRights(L"gone.txt", &provider);
    const Stored stored = Describe(*dir);
    EXPECT_EQ(stored.function, "SetFileSecurityW");
    EXPECT_EQ(stored.cause, kWindowsCause | ERROR_FILE_NOT_FOUND);
}

TEST_F(WinntDirTest, DriveTypesOfTheSystemDrive)
{
    auto dir = Work();
    EXPECT_EQ(dir->GetDriveType(), kTypeDriveFixed);
    winnt_dir root(L"C:\\");
    EXPECT_EQ(root.GetDriveType(), kTypeDriveFixed);
    // An empty path is the root above all drives, which has no single type, so the answer is
    // unknown.
    winnt_dir all(L"");
    EXPECT_EQ(all.GetDriveType(), kTypeDriveUnknown);
}

TEST_F(WinntDirTest, DriveTypeWhenImpersonationFails)
{
    SKIP_ON_REAL_WINDOWS("a made-up user and a failing impersonation are test controls of the simulated machine");
#ifndef _WIN32
    HANDLE token = winsim::CreateTestToken(L"someone");
    winnt_dir asUser(L"C:\\work\\", std::make_shared<SubstToken>(token));
    // The fault is armed just before GetDriveType, so that this call is the one to meet it.
    winsim::FailNextTokenCall(winsim::TokenCall::ImpersonateLoggedOnUser, ERROR_ACCESS_DENIED);
    // Not guessed to be a network drive: unknown, with the failure stored.
    EXPECT_EQ(asUser.GetDriveType(), kTypeDriveUnknown);
    EXPECT_EQ(asUser.GetError().GetCode(), kFileErrorAccessDenied);
    // With the fault gone the same object gives the right type, so the earlier failure was not
    // remembered as the answer.
    winsim::ClearInjectedFaults();
    EXPECT_EQ(asUser.GetDriveType(), kTypeDriveFixed);
    // The thread must be back under its own user after both the failed and the successful call.
    EXPECT_TRUE(winsim::ImpersonatedUser().empty());
#endif
}

TEST_F(WinntDirTest, DriveTypeCodesOfEachKind)
{
    SKIP_ON_REAL_WINDOWS("drives of each kind are made by the simulated machine");
#ifndef _WIN32
    struct Case {
        const char* name;
        wchar_t letter;
        winsim::DriveKind kind;
        uint32_t code;
        uint32_t sectorSize;
    };
    // Several sector sizes differ from the usual 512, so a fixed answer could not pass all the
    // cases.
    const Case cases[] = {
        {"Removable", L'E', winsim::DriveKind::Removable, kTypeDriveRemovable, 512},
        {"Fixed", L'F', winsim::DriveKind::Fixed, kTypeDriveFixed, 4096},
        {"CdRom", L'G', winsim::DriveKind::CdRom, kTypeDriveCdrom, 2048},
        {"Remote", L'H', winsim::DriveKind::Remote, kTypeDriveRemote, 512},
        {"RamDisk", L'I', winsim::DriveKind::RamDisk, kTypeDriveRamDisk, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::DriveSetup setup;
        setup.kind = c.kind;
        setup.sectorSize = c.sectorSize;
        ASSERT_TRUE(winsim::SetDrive(c.letter, setup));
        // The simulated drive's folder carries the lower-case letter: 'E' is found at "drive_e",
        // so the path is "drive_e/deep/er".
        const std::string folder = std::string("drive_") + static_cast<char>(std::tolower(c.letter)) + "/deep/er";
        fs::create_directories(machine_.Path(folder));
        // A folder below the root is answered through its volume's root.
        const std::wstring path = std::wstring(1, c.letter) + L":\\deep\\er\\";
        winnt_dir dir(path);
        EXPECT_EQ(dir.GetDriveType(), c.code);
        EXPECT_EQ(dir.GetSectorSize(), c.sectorSize);
    }
#endif
}

TEST_F(WinntDirTest, SpecialTemporaryFolder)
{
    auto dir = Work();
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
    file_ptr<i_dir> opened(dir->OpenSpecialDir(kSpecialDirTemp));
    ASSERT_NE(opened, nullptr) << Common::ErrorToUtf8(dir->GetError());
    EXPECT_NE(dynamic_cast<winnt_dir*>(opened.get()), nullptr);
    // GetTempPathW ends its answer with a backslash, as the directory's own path does, so the two
    // texts can be compared directly.
    EXPECT_EQ(std::wstring(opened->GetPath()), std::wstring(temp));

    EXPECT_EQ(dir->OpenSpecialDir(147), nullptr);  // documents: the shell's, not answered here
    EXPECT_NE(dir->GetError().GetCode(), 0u);
}

TEST_F(WinntDirTest, OpenWin32DirSharesTheToken)
{
    HANDLE token = OtherToken();
    ASSERT_NE(token, nullptr);
    auto shared = std::make_shared<SubstToken>(token);
    winnt_dir dir(Drive("work/").c_str(), shared);
    file_ptr<win32_dir> child(dir.OpenWin32Dir(L"sub\\..\\child"));
    ASSERT_NE(child, nullptr);
    // The ".." is resolved in the text alone: "sub" was not created and is gone from the child's
    // path.
    EXPECT_EQ(std::wstring(child->GetPath()), Drive("work/child/"));
    // Compares the shared pointers, so the child has to hold the very same token object and not an
    // equal copy.
    EXPECT_EQ(child->GetToken(), shared);
    EXPECT_EQ(dir.OpenWin32Dir(L"a\"b"), nullptr);
    EXPECT_EQ(dir.GetError().GetCode(), kFileErrorOpen);
}

TEST_F(WinntDirTest, CurrentDirectoryIsCapturedOnce)
{
    // A later change of the process's current directory must not show in the second object, which
    // has to repeat the path taken for the first.
    file_ptr<winnt_dir> first(open_current_dir());
    ASSERT_NE(first, nullptr);
    const std::wstring captured = first->GetPath();
    fs::create_directories(Host("elsewhere"));
    wchar_t before[MAX_PATH + 1] = {};
    ::GetCurrentDirectoryW(MAX_PATH + 1, before);
    ASSERT_TRUE(::SetCurrentDirectoryW(Drive("elsewhere").c_str()));
    // The old directory is restored before the next assertion, so a failure there does not leave
    // the process in the test's own folder.
    file_ptr<winnt_dir> second(open_current_dir());
    ::SetCurrentDirectoryW(before);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::wstring(second->GetPath()), captured);
    // Only the path is shared. Each call gives an object of its own, which its file_ptr releases.
    EXPECT_NE(first.get(), second.get());
    if (!captured.empty()) {
        EXPECT_EQ(captured.back(), L'\\');
    }

    file_ptr<winnt_dir> root(open_root_dir());
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetPath(), L"");
}

TEST_F(WinntDirTest, SectorSizeOfTheVolume)
{
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    // The first three characters of the full path are the drive root, such as "C:\", which is the
    // form GetDiskFreeSpaceW takes.
    ASSERT_TRUE(::GetDiskFreeSpaceW(Drive("").substr(0, 3).c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters));
    auto dir = Work();
    // The directory reports at least 512, even if the volume names a smaller sector.
    EXPECT_EQ(dir->GetSectorSize(), std::max<DWORD>(bytesPerSector, 512));
}

TEST(WinntDirText, ComparesIgnoringCase)
{
    winnt_dir dir(L"C:\\");
    struct Case {
        const char* name;
        const wchar_t* a;
        const wchar_t* b;
        int32_t order;
    };
    // The order is exactly -1, 0 or 1. Where one name is a prefix of the other the shorter comes
    // first, and letters outside ASCII ignore case too.
    const Case cases[] = {
        {"Same", L"File.TXT", L"file.txt", 0},
        {"Before", L"alpha", L"Beta", -1},
        {"After", L"gamma", L"Beta", 1},
        {"Prefix", L"abc", L"ABCD", -1},
        {"NonAscii", L"\u00e9t\u00e9", L"\u00c9T\u00c9", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        the_identifier a(c.a, nullptr, 0);
        the_identifier b(c.b, nullptr, 0);
        EXPECT_EQ(dir.CompareEntries(&a, &b), c.order);
        // Swapping the arguments has to negate the result, or sorting with it would depend on the
        // order of the input.
        EXPECT_EQ(dir.CompareEntries(&b, &a), -c.order);
        const uint32_t common = static_cast<uint32_t>(std::min(std::wcslen(c.a), std::wcslen(c.b)));
        // Only the common length is compared, so "abc" and "ABCD" count as the same text over 3
        // characters although their order is -1. Converting to std::string compares the case name
        // by its letters, not its address.
        EXPECT_EQ(dir.IsSameText(c.a, c.b, common), c.order == 0 || c.name == std::string("Prefix"));
    }
}

}  // namespace
