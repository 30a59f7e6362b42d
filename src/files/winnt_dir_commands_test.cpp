/*
 * Tests the commands a winnt_dir answers through IOCTL, together with its volume queries and the
 * flat form of a security descriptor set. A test fills a request record, sets its command and
 * hands it to the directory; answers come back in the record's own fields, while a failure stays
 * on the directory as an error with a code, a function name and a Windows cause. Many results are
 * then checked by a second route, such as a fresh entry, a direct Windows call, the registry or
 * the change journal. Tests that cannot run on Wine or would disturb a real machine skip
 * themselves first, and journal tests must start a journal before they ask for a reader.
 */
#include "files/winnt_dir_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "files/memory_file.h"
#include "files/winnt_dir.h"
#include "native_dir_test_support.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#include <sddl.h>

#ifndef _WIN32
#include "winsim/drives_control.h"
#include "winsim/thread_control.h"
#endif

namespace {

namespace fs = std::filesystem;

using files_testing::DaclOf;
using files_testing::Describe;
using files_testing::kWindowsCause;
using files_testing::MemorySource;
using files_testing::MemoryTarget;
using files_testing::Stored;

// Gives the tests a directory "work" with two files of different content and an empty
// subdirectory, so a command aimed at one name can be seen not to touch the others.
class WinntDirCommands : public files_testing::NativeDirTest {
protected:
    void SetUp() override
    {
        // Creating the nested path makes "work" as well, so this has to come before the two files
        // are written into it.
        fs::create_directories(Host("work/sub"));
        Write("work/a.txt", "alpha");
        Write("work/b.txt", "bravo");
    }

    // The current entry of one name, read afresh.
    file_ptr<i_dir::iterator> Entry(const wchar_t* name)
    {
        // The raw pointer from GetIterator goes straight into a file_ptr, which owns it from then
        // on. Callers check the result for null before using it.
        auto dir = Work();
        return file_ptr<i_dir::iterator>(dir->GetIterator(name));
    }
};

// Turns a privilege of the process on or off for the rest of the scope.
class ScopedPrivilege {
public:
    // A failed switch does not throw; it is only kept in ok_, so the user of the class has to ask
    // ok() before relying on the privilege.
    explicit ScopedPrivilege(const wchar_t* name) : name_(name) { ok_ = Set(true); }
    // The end of the scope disables the privilege whatever its state was before the scope began.
    ~ScopedPrivilege() { Set(false); }
    bool ok() const { return ok_; }

private:
    // Serves both directions: the token is opened, the name is turned into a LUID, and the
    // attribute is set to enabled or to 0, which disables the privilege without removing it from
    // the token.
    bool Set(bool on)
    {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
            return false;
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
        // AdjustTokenPrivileges also returns success when the token does not hold the privilege,
        // and only the last error tells. It must therefore be read right after the call, before
        // CloseHandle can change it.
        bool done = ::LookupPrivilegeValueW(nullptr, name_, &privileges.Privileges[0].Luid) &&
                    ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                    ::GetLastError() == ERROR_SUCCESS;
        ::CloseHandle(token);
        return done;
    }
    // Only the pointer is kept, and the destructor uses it again, so the string must outlive the
    // object. The tests pass a literal.
    const wchar_t* name_;
    bool ok_ = false;
};

// Reads the byte count of one part of a flat list, where every part is a 4-byte little-endian
// count followed by that many bytes. For 3,0,0,0,A,B,C,0,0,0,0,1,0,0,0,D,0,0,0,0 the counts stand
// at offsets 0, 7, 11 and 16, so part 2 gives 1. There is no bounds check: the list must be whole
// and part must be 0 to 3.
uint32_t Count(const uint8_t* flat, size_t part)
{
    size_t at = 0;
    for (size_t i = 0; i < part; ++i)
        at += 4 + (flat[at] | flat[at + 1] << 8 | flat[at + 2] << 16 | static_cast<uint32_t>(flat[at + 3]) << 24);
    // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted
    // by 24 does not fit a signed int.
    return flat[at] | flat[at + 1] << 8 | flat[at + 2] << 16 | static_cast<uint32_t>(flat[at + 3]) << 24;
}

// Checks the flat form by itself, without a file: the order of the parts, the round trip, and the
// refusal of blocks whose counts do not add up to their size.
TEST(SecurityDescriptorSet, FlatFormChecksItsCounts)
{
    security_descriptor_set empty;
    // An empty set still writes its four counts of 4 bytes, hence 16 zero bytes rather than none.
    EXPECT_EQ(empty.Flatten(), std::vector<uint8_t>(16, 0));
    // The flat form carries no marker for the kind of a part, so the position alone says which it
    // is. Changing this order would make stored lists be read as the wrong kind.
    const uint32_t order[] = {DACL_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION, OWNER_SECURITY_INFORMATION,
                              SACL_SECURITY_INFORMATION};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(empty.entries()[i].information, order[i]);

    // Counts 3, 0, 1, 0 with their bytes: a whole list.
    const std::vector<uint8_t> whole = {3, 0, 0, 0, 0xA, 0xB, 0xC, 0, 0, 0, 0, 1, 0, 0, 0, 0xD, 0, 0, 0, 0};
    security_descriptor_set set;
    ASSERT_TRUE(set.Unflatten(whole.data(), whole.size()));
    EXPECT_EQ(set.entries()[0].descriptor, (std::vector<uint8_t>{0xA, 0xB, 0xC}));
    EXPECT_TRUE(set.entries()[1].descriptor.empty());
    EXPECT_EQ(set.Flatten(), whole);

    struct Case {
        const char* name;
        std::vector<uint8_t> block;
    };
    // The counts must use up the block exactly. 0xFFFF asks for 65535 bytes where 3 follow;
    // 0xFFFFFFFF plus the 4 bytes of the count wraps to 3 in 32-bit arithmetic, so it catches a
    // check that adds first; 8 bytes hold only two of the four counts; 17 bytes leave one over
    // after four zero counts.
    const Case damaged[] = {
        {"CountBeyondTheData", {0xFF, 0xFF, 0, 0, 1, 2, 3}},
        {"HugeCount", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"MissingCounts", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"TrailingBytes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}},
        {"Empty", {}},
    };
    for (const Case& c : damaged) {
        SCOPED_TRACE(c.name);
        // The set is filled first, so a refusal that emptied it or overwrote part of it would
        // show.
        security_descriptor_set kept;
        ASSERT_TRUE(kept.Unflatten(whole.data(), whole.size()));
        EXPECT_FALSE(kept.Unflatten(c.block.data(), c.block.size()));
        EXPECT_EQ(kept.Flatten(), whole);  // a refused block changes nothing
    }
}

// Reads the descriptors of a.txt through its iterator and sets them on b.txt through the
// directory, then sends a list with a wrong size and a name that does not exist.
TEST_F(WinntDirCommands, SecurityTravelsFromOneEntryToAnother)
{
    auto it = Entry(L"a.txt");
    ASSERT_NE(it, nullptr);
    winnt_iter_grsq_request get{};
    get.command = kWinntIterIoctlGetSecurity;
    it->IOCTL(&get);
    ASSERT_FALSE(it->has_error());
    ASSERT_NE(get.list, nullptr);
    // Without SeSecurityPrivilege the SACL cannot be read: its count is 0.
    EXPECT_GT(Count(get.list.get(), 0), 0u);
    EXPECT_EQ(Count(get.list.get(), 3), 0u);
    // The 16 bytes are the four counts. The SACL's own bytes are left out of the sum because its
    // count was just found to be 0.
    EXPECT_EQ(get.size, 16 + Count(get.list.get(), 0) + Count(get.list.get(), 1) + Count(get.list.get(), 2));

    // b.txt gets a DACL of its own first, then a.txt's.
    PSECURITY_DESCRIPTOR other = nullptr;
    // The string describes a protected DACL with a single entry, full access for the
    // administrators group. Being protected, it takes in no inherited entries. The call allocates
    // the descriptor, which has to be released with LocalFree.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;BA)", SDDL_REVISION_1, &other,
                                                                      nullptr));
    ASSERT_TRUE(::SetFileSecurityW(Drive("work/b.txt").c_str(), DACL_SECURITY_INFORMATION, other));
    ::LocalFree(other);
    // Without this difference the later comparison would pass even if the command did nothing.
    ASSERT_NE(DaclOf(Drive("work/b.txt")), DaclOf(Drive("work/a.txt")));

    auto dir = Work();
    winnt_dir_srsq_request set{};
    set.command = kWinntDirIoctlSetSecurity;
    set.name = L"b.txt";
    // The request only borrows the buffer that get.list owns, so get has to stay alive until the
    // last IOCTL with this record.
    set.list = get.list.get();
    set.size = get.size;
    dir->IOCTL(&set);
    EXPECT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    EXPECT_EQ(DaclOf(Drive("work/b.txt")), DaclOf(Drive("work/a.txt")));

    // A list whose counts do not fit its size is refused before anything is set.
    const std::wstring before = DaclOf(Drive("work/sub"));
    set.name = L"sub";
    // One byte less cuts into the SACL's count, which forms the last 4 bytes of the list.
    set.size = get.size - 1;
    dir->IOCTL(&set);
    EXPECT_EQ(dir->GetError().GetCode(), kFileErrorCorrupted);
    EXPECT_EQ(DaclOf(Drive("work/sub")), before);

    // A failure to set is reported, not passed over.
    set.name = L"missing.txt";
    // The full size is put back so that the list is valid again and the failure comes from the
    // missing name alone.
    set.size = get.size;
    dir->IOCTL(&set);
    const Stored stored = Describe(*dir);
    EXPECT_EQ(stored.function, "SetFileSecurityW");
    EXPECT_EQ(stored.cause, kWindowsCause | ERROR_FILE_NOT_FOUND);
}

// A time of 0 in the request means that this time stays as it is; other values are milliseconds
// since 1970 in UTC.
TEST_F(WinntDirCommands, TimesAreSetOnlyWhereGiven)
{
    auto before = Entry(L"a.txt");
    ASSERT_NE(before, nullptr);
    // The times from before the first command are the expected values wherever a case gives 0.
    const int64_t creation = before->GetCreationTime();
    const int64_t access = before->GetAccessTime();
    struct Case {
        const char* name;
        int64_t modification, creation, access;
    };
    // 2020-01-02 03:04:05.678 UTC and a day later.
    const int64_t t1 = 1577934245678;
    const int64_t t2 = t1 + 86400000;
    // The order matters: the first case compares creation and access time with those the file had
    // at the start, and the second case overwrites both.
    const Case cases[] = {
        {"ModificationOnly", t1, 0, 0},
        {"AllThree", t2, t1, t2},
    };
    auto dir = Work();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winnt_dir_stme_request request{};
        request.command = kWinntDirIoctlSetTimes;
        request.name = L"a.txt";
        request.modification_time = c.modification;
        request.creation_time = c.creation;
        request.access_time = c.access;
        dir->IOCTL(&request);
        ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
        // The entry is fetched again because the iterator taken earlier describes the file before
        // the change.
        auto it = Entry(L"a.txt");
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->GetModificationTime(), c.modification);
        if (!testsupport::UnderWine()) {
            EXPECT_EQ(it->GetCreationTime(), c.creation != 0 ? c.creation : creation);
        }
        if (c.access != 0) {
            EXPECT_EQ(it->GetAccessTime(), c.access);
        } else {
            EXPECT_EQ(it->GetAccessTime(), access);
        }
    }
    // With no such entry, the error names the step of opening the file, which comes before any
    // time can be set.
    winnt_dir_stme_request missing{};
    missing.command = kWinntDirIoctlSetTimes;
    missing.name = L"missing.txt";
    missing.modification_time = t1;
    dir->IOCTL(&missing);
    const Stored stored = Describe(*dir);
    EXPECT_EQ(stored.function, "OpenFileW");
    EXPECT_EQ(stored.cause, kWindowsCause | ERROR_FILE_NOT_FOUND);
    if (testsupport::UnderWine())
        GTEST_SKIP() << "Wine differs from Windows: it keeps no creation times (the other times were checked)";
}

// Sends the same request without and with the privilege, then names the system refuses. The
// account must hold the privilege in its token, or switching it on fails.
TEST_F(WinntDirCommands, ShortNamesNeedTheRestorePrivilege)
{
    SKIP_UNDER_WINE("SetFileShortNameW is not implemented");
    auto dir = Work();
    winnt_dir_ssfn_request request{};
    request.command = kWinntDirIoctlSetShortName;
    request.name = L"a.txt";
    request.short_name = L"ALPHA~1.TXT";
    dir->IOCTL(&request);
    Stored stored = Describe(*dir);
    EXPECT_EQ(stored.code, kFileErrorRename);
    EXPECT_EQ(stored.function, "SetFileShortNameW");
    EXPECT_EQ(stored.cause, kWindowsCause | ERROR_PRIVILEGE_NOT_HELD);

    // This stays in scope to the end of the test, so the refused cases below meet their own errors
    // and not the missing privilege.
    ScopedPrivilege restore(L"SeRestorePrivilege");
    ASSERT_TRUE(restore.ok());
    dir->IOCTL(&request);
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    auto it = Entry(L"a.txt");
    ASSERT_NE(it, nullptr);
    EXPECT_STREQ(it->GetShortName(), L"ALPHA~1.TXT");

    struct Case {
        const char* name;
        const wchar_t* entry;
        const wchar_t* shortName;
        uint32_t code;
        uint32_t cause;
    };
    // MUCH-TOO-LONG has 13 characters before the dot where a short name allows 8. The second name
    // differs from the one a.txt just received only in case, which does not make it a different
    // name. Name clashes and missing entries get error codes of their own, while the invalid name
    // is reported as a general rename error.
    const Case refused[] = {
        {"NotEightDotThree", L"b.txt", L"MUCH-TOO-LONG.TXT", kFileErrorRename, kWindowsCause | ERROR_INVALID_PARAMETER},
        {"TakenByAnother", L"b.txt", L"alpha~1.txt", kFileErrorAlreadyExists, kWindowsCause | ERROR_ALREADY_EXISTS},
        {"MissingEntry", L"none.txt", L"NONE.TXT", kFileErrorNotFound, kWindowsCause | ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        request.name = c.entry;
        request.short_name = c.shortName;
        dir->IOCTL(&request);
        stored = Describe(*dir);
        EXPECT_EQ(stored.code, c.code);
        EXPECT_EQ(stored.cause, c.cause);
    }
}

// The machine's renames for the next restart: pairs of NT names.
std::vector<std::wstring> PendingRenames()
{
    // A missing key, a missing value or a value of another type all give an empty list, so callers
    // cannot tell these apart from no pending renames.
    HKEY key = nullptr;
    std::vector<std::wstring> names;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return names;
    // A value larger than these 8192 bytes makes the query fail and so also gives an empty list.
    std::vector<BYTE> data(8192);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (::RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, data.data(), &size) ==
            ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
        std::wstring current;
        // Units are put together from two bytes each, low byte first, so the width of wchar_t
        // plays no part. Testing i + 1 keeps an odd last byte from being read past the end.
        for (DWORD i = 0; i + 1 < size; i += 2) {
            const auto unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
            if (unit != 0) {
                current += unit;
                continue;
            }
            // Empty strings are kept and do not end the loop, because an empty second name marks a
            // deletion.
            names.push_back(current);
            current.clear();
        }
    }
    ::RegCloseKey(key);
    // The zero that closes a REG_MULTI_SZ shows up as one more empty name. A rename from A to B
    // and a deletion of C read as A, B, C, empty, empty: five names, so the last is dropped and
    // two whole pairs remain. An even count is left alone, as its last empty name belongs to a
    // deletion.
    if (names.size() % 2 == 1 && names.back().empty())
        names.pop_back();
    return names;
}

// Schedules one rename and one deletion, checks them in the registry, and then checks that
// requests which fail add nothing to the list.
TEST_F(WinntDirCommands, RenamesAndDeletionsWaitForTheRestart)
{
    SKIP_ON_REAL_WINDOWS("scheduling renames at restart on the real machine needs an administrator and changes it");
    auto dir = Work();
    winnt_dir_pdrn_request request{};
    request.command = kWinntDirIoctlRenameAtRestart;
    request.name = L"a.txt";
    request.new_name = L"sub\\moved.txt";
    dir->IOCTL(&request);
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    request.name = L"sub";
    // Without a new name the entry is to be deleted at the restart.
    request.new_name = nullptr;
    dir->IOCTL(&request);
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    // The registry holds NT names, which are the full drive path behind this prefix, although the
    // request gave names relative to the directory.
    const std::wstring work = L"\\??\\" + Drive("work\\");
    const std::vector<std::wstring> expected = {work + L"a.txt", work + L"sub\\moved.txt", work + L"sub", L""};
    EXPECT_EQ(PendingRenames(), expected);
    // The rename is only scheduled, so the file is still in its old place.
    EXPECT_TRUE(fs::exists(Host("work/a.txt")));

    // A share cannot be reached at the restart: refused before the system is asked.
#ifndef _WIN32
    ASSERT_TRUE(winsim::AddNetworkShare(L"srv", L"s"));
#endif
    // On the simulated machine the share exists, so the refusal cannot come from a missing share.
    winnt_dir share(L"\\\\srv\\s\\");
    request.name = L"x.txt";
    share.IOCTL(&request);
    EXPECT_EQ(share.GetError().GetCode(), kFileErrorRename);
    // A cause of 0 shows that no Windows call failed here; the directory refused the request
    // itself.
    EXPECT_EQ(share.GetError().GetCause().GetCode(), 0u);
    request.name = L"missing.txt";
    dir->IOCTL(&request);
    const Stored stored = Describe(*dir);
    EXPECT_EQ(stored.function, "MoveFileExW");
    EXPECT_EQ(stored.cause, kWindowsCause | ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(PendingRenames(), expected);
}

TEST_F(WinntDirCommands, EncryptionAndCompressionMarks)
{
    SKIP_UNDER_WINE("the file system under Wine has no encryption or compression");
    auto dir = Work();
    winnt_dir_crpt_request encrypt{};
    encrypt.command = kWinntDirIoctlEncrypt;
    encrypt.name = L"a.txt";
    encrypt.encrypt = true;
    dir->IOCTL(&encrypt);
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    EXPECT_NE(::GetFileAttributesW(Drive("work/a.txt").c_str()) & FILE_ATTRIBUTE_ENCRYPTED, 0u);
    encrypt.encrypt = false;
    dir->IOCTL(&encrypt);
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    EXPECT_EQ(::GetFileAttributesW(Drive("work/a.txt").c_str()) & FILE_ATTRIBUTE_ENCRYPTED, 0u);
    // The encrypt flag is still false from the step before, which is why the error names
    // DecryptFileW.
    encrypt.name = L"missing.txt";
    dir->IOCTL(&encrypt);
    EXPECT_EQ(Describe(*dir).function, "DecryptFileW");
    EXPECT_EQ(Describe(*dir).cause, kWindowsCause | ERROR_FILE_NOT_FOUND);

    // The compression request has no name: it acts on the directory that receives it, so a
    // directory object for "sub" itself is needed.
    auto sub = file_ptr<winnt_dir>(new winnt_dir(Drive("work/sub/")));
    winnt_dir_cmpr_request compress{};
    compress.command = kWinntDirIoctlCompress;
    compress.compress = true;
    sub->IOCTL(&compress);
    ASSERT_FALSE(sub->has_error()) << Common::ErrorToUtf8(sub->GetError());
    EXPECT_NE(::GetFileAttributesW(Drive("work/sub").c_str()) & FILE_ATTRIBUTE_COMPRESSED, 0u);
    compress.compress = false;
    sub->IOCTL(&compress);
    EXPECT_EQ(::GetFileAttributesW(Drive("work/sub").c_str()) & FILE_ATTRIBUTE_COMPRESSED, 0u);
}

// Compares two directories on one volume: size and file system can be asked from any depth, while
// the label is given only at the volume root.
TEST_F(WinntDirCommands, VolumeFactsOfTheDirectorysVolume)
{
    SKIP_ON_REAL_WINDOWS("the test gives a drive of the simulated machine its size and label");
#ifndef _WIN32
    winsim::DriveSetup setup;
    setup.totalBytes = 64ull << 20;
    setup.freeBytes = 40ull << 20;
    setup.label = L"BACKUPS";
    ASSERT_TRUE(winsim::SetDrive(L'D', setup));
#endif
    fs::create_directories(machine_.Path("drive_d/data/deep"));
    winnt_dir deep(L"D:\\data\\deep\\");
    // The values start at 1 so that an output left unwritten would not look like a result.
    uint64_t total = 1, totalFree = 1, callerFree = 1;
    deep.GetDriveSize(&total, &totalFree, &callerFree);
    ASSERT_FALSE(deep.has_error()) << Common::ErrorToUtf8(deep.GetError());
    EXPECT_EQ(total, 64ull << 20);
    EXPECT_EQ(totalFree, 40ull << 20);
    EXPECT_EQ(callerFree, 40ull << 20);

    wchar_t label[32] = L"old";
    winnt_dir root(L"D:\\");
    root.GetVolumeLabel(label, 32);
    ASSERT_FALSE(root.has_error());
    EXPECT_STREQ(label, L"BACKUPS");
    // This directory is not a volume root, so the Windows call fails. The label still held
    // BACKUPS, and the empty string found afterwards shows that a failure clears the buffer.
    deep.GetVolumeLabel(label, 32);
    EXPECT_EQ(deep.GetError().GetCode(), kFileErrorRead);
    EXPECT_STREQ(deep.GetError().GetNarrowField("function"), "GetVolumeInformationW");
    EXPECT_STREQ(label, L"");

    // The file system is asked of the volume root when the directory is not one.
    winnt_dir_gfst_request fileSystem{};
    fileSystem.command = kWinntDirIoctlFileSystem;
    // The same directory that failed to give a label succeeds here, and the success also clears
    // the error left by that call.
    deep.IOCTL(&fileSystem);
    ASSERT_FALSE(deep.has_error()) << Common::ErrorToUtf8(deep.GetError());
    EXPECT_STREQ(fileSystem.file_system, L"NTFS");

    winnt_dir missing(L"Q:\\x\\");
    missing.GetDriveSize(&total, &totalFree, &callerFree);
    EXPECT_EQ(missing.GetError().GetCode() != 0, true);
    // The total still held 64 MiB from the first call, so 0 means that the failed query reset it.
    EXPECT_EQ(total, 0u);
}

TEST_F(WinntDirCommands, TokenOfTheDirectory)
{
    auto dir = Work();
    winnt_dir_gwst_request request{};
    request.command = kWinntDirIoctlToken;
    dir->IOCTL(&request);
    EXPECT_EQ(request.token, nullptr);
    // The token object exists although it is built from nullptr, so the answer can be told from
    // the null pointer that a directory without a token gives.
    auto token = std::make_shared<SubstToken>(nullptr);
    winnt_dir substituted(Drive("work/"), token);
    substituted.IOCTL(&request);
    EXPECT_EQ(request.token, token);
    // An unknown command stays unsupported.
    file_ioctl_request unknown{make_ioctl_command("ZZZZ")};
    dir->IOCTL(&unknown);
    EXPECT_EQ(dir->GetError().GetCode(), kFileErrorNotSupported);
}

// Commands the native-path directory does not answer itself are the Windows
// directory's, a null record among them.
TEST_F(WinntDirCommands, OtherCommandsGoToTheWindowsDirectory)
{
    auto dir = Work();
    win32_dir_gsyp_request path{};
    path.command = kWin32DirIoctlGetPath;
    dir->IOCTL(&path);
    EXPECT_FALSE(dir->has_error());
    ASSERT_NE(path.path, nullptr);
    EXPECT_STREQ(path.path, dir->GetPath());
    win32_dir_ncdr_request nocache{};
    nocache.command = kWin32DirIoctlNoCacheDir;
    dir->IOCTL(&nocache);
    // The cast gives the address of the nocache_dir part of the object, which is the pointer the
    // request hands out and need not equal the address of the whole.
    EXPECT_EQ(nocache.dir, static_cast<nocache_dir*>(dir.get()));
    // A null record must end in a stored error and not be dereferenced.
    dir->IOCTL(nullptr);
    EXPECT_EQ(dir->GetError().GetCode(), kFileErrorNotSupported);
}

// Turns on the change journal of the test's system drive.
bool StartJournal()
{
    wchar_t name[64] = {};
    if (!::GetVolumeNameForVolumeMountPointW(L"C:\\", name, 64))
        return false;
    std::wstring device(name);
    // The volume name comes with a trailing backslash. With it CreateFileW would open the root
    // directory, and the journal control codes need the volume itself.
    device.pop_back();
    HANDLE volume = ::CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE)
        return false;
    // The journal may grow to 1 MiB and is extended in steps of 64 KiB.
    CREATE_USN_JOURNAL_DATA create{1 << 20, 1 << 16};
    DWORD returned = 0;
    const BOOL made =
        ::DeviceIoControl(volume, FSCTL_CREATE_USN_JOURNAL, &create, sizeof create, nullptr, 0, &returned, nullptr);
    ::CloseHandle(volume);
    return made != FALSE;
}

// Makes one file pass through creation, writing, renaming and deletion, and expects the journal to
// tell the same story in order, with the same file and parent ids throughout.
TEST_F(WinntDirCommands, JournalShowsTheChangesMadeThroughTheDirectory)
{
    SKIP_ON_REAL_WINDOWS("the change journal of a real volume records every program's changes");
    auto dir = Work();
    winnt_dir_usnj_request usnj{};
    usnj.command = kWinntDirIoctlUsnJournal;
    dir->IOCTL(&usnj);
    EXPECT_EQ(dir->GetError().GetCode(), kFileErrorRead);  // no journal yet
    EXPECT_STREQ(dir->GetError().GetNarrowField("function"), "DeviceIoControl(FSCTL_QUERY_USN_JOURNAL)");
    EXPECT_EQ(usnj.journal, nullptr);
    ASSERT_TRUE(StartJournal());

    {
        // The inner scope lets go of the file before the rename, which an open handle could
        // prevent.
        file_ptr<rio_file> file(dir->CreateIO(L"new.txt", false, nullptr));
        ASSERT_NE(file, nullptr);
        file->Write("data", 4);
        ASSERT_FALSE(file->has_error());
    }
    dir->Rename(L"new.txt", L"renamed.txt");
    ASSERT_FALSE(dir->has_error());
    auto entry = Entry(L"renamed.txt");
    ASSERT_NE(entry, nullptr);
    // The id is taken after the rename and before the removal, while the entry can still be looked
    // up. It must also match the records written under the old name.
    const uint64_t fileId = entry->InodeId();
    auto self = file_ptr<i_dir::iterator>(dir->GetSelfIterator());
    ASSERT_NE(self, nullptr);
    const uint64_t dirId = self->InodeId();
    dir->Remove(L"renamed.txt");
    ASSERT_FALSE(dir->has_error());

    dir->IOCTL(&usnj);
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    ASSERT_NE(usnj.journal, nullptr);
    std::unique_ptr<UsnJournalReader> reader;
    ASSERT_EQ(usnj.journal->CreateReader(0, reader).GetCode(), 0u);
    struct Expected {
        DWORD reason;
        const wchar_t* name;
    };
    // Reasons are compared for equality, so a record has to carry exactly one. The rename accounts
    // for two records, one with the old name and one with the new.
    const Expected expected[] = {
        {USN_REASON_FILE_CREATE, L"new.txt"},       {USN_REASON_DATA_OVERWRITE, L"new.txt"},
        {USN_REASON_RENAME_OLD_NAME, L"new.txt"},   {USN_REASON_RENAME_NEW_NAME, L"renamed.txt"},
        {USN_REASON_FILE_DELETE, L"renamed.txt"},
    };
    std::vector<int64_t> usns;
    for (const Expected& e : expected) {
        const usn_record* record = reader->Read();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->Reason, e.reason);
        EXPECT_EQ(usn_record_name(record), e.name);
        EXPECT_EQ(record->FileReferenceNumber, fileId);
        EXPECT_EQ(record->ParentFileReferenceNumber, dirId);
        usns.push_back(record->Usn);
    }
    // Null means that there is nothing more at present; the reader keeps its place and can be
    // asked again.
    EXPECT_EQ(reader->Read(), nullptr);
    // A later change is found by the same reader.
    dir->CreateDir(L"later", nullptr);
    const usn_record* later = reader->Read();
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(usn_record_name(later), L"later");

    // A start that is not where a record begins: the answer does not continue
    // there, and the reader says so instead of skipping.
    std::unique_ptr<UsnJournalReader> inside;
    // A USN is a byte position in the journal, so 8 more than the start of the second record lies
    // within it. Creating the reader still succeeds, and the error is thrown by the first Read.
    ASSERT_EQ(usnj.journal->CreateReader(usns[1] + 8, inside).GetCode(), 0u);
    try {
        inside->Read();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), kFileErrorUsnEntryNotFound);
    }
}

// Follows a reader through the deletion of its journal and then checks where readers of the new
// journal may start.
TEST_F(WinntDirCommands, JournalReaderAfterTheRecordsWereDropped)
{
    SKIP_ON_REAL_WINDOWS("the test replaces the volume's change journal");
    ASSERT_TRUE(StartJournal());
    auto dir = Work();
    dir->CreateDir(L"first", nullptr);
    winnt_dir_usnj_request usnj{};
    usnj.command = kWinntDirIoctlUsnJournal;
    dir->IOCTL(&usnj);
    ASSERT_NE(usnj.journal, nullptr);
    std::unique_ptr<UsnJournalReader> reader;
    ASSERT_EQ(usnj.journal->CreateReader(0, reader).GetCode(), 0u);
    ASSERT_NE(reader->Read(), nullptr);
    EXPECT_EQ(reader->Read(), nullptr);

    // The journal is replaced: the reader's place is gone.
    wchar_t name[64] = {};
    ASSERT_TRUE(::GetVolumeNameForVolumeMountPointW(L"C:\\", name, 64));
    std::wstring device(name);
    device.pop_back();
    HANDLE volume = ::CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    // The deletion names the journal by its id, so it applies to the one the reader is using.
    DELETE_USN_JOURNAL_DATA drop{usnj.journal->GetJournalData()->UsnJournalID, USN_DELETE_FLAG_DELETE};
    DWORD returned = 0;
    ASSERT_TRUE(::DeviceIoControl(volume, FSCTL_DELETE_USN_JOURNAL, &drop, sizeof drop, nullptr, 0, &returned,
                                  nullptr));
    ::CloseHandle(volume);
    try {
        reader->Read();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), kFileErrorRead);
        // The caught error wraps the Windows one, so the reason for the failure has to be read
        // from its cause.
        EXPECT_EQ(static_cast<uint32_t>(error.GetCause().GetNumberField("code")),
                  kWindowsCause | ERROR_JOURNAL_NOT_ACTIVE);
    }

    // The new journal starts after the old records: a reader cannot start
    // before its first record, and from 0 it starts at that record.
    ASSERT_TRUE(StartJournal());
    // A separate request gets the new journal, while usnj goes on holding the old one.
    winnt_dir_usnj_request renewed{};
    renewed.command = kWinntDirIoctlUsnJournal;
    dir->IOCTL(&renewed);
    ASSERT_NE(renewed.journal, nullptr);
    const USN_JOURNAL_DATA* data = renewed.journal->GetJournalData();
    // The next check needs a first USN above 0, or one less would be negative and not a position
    // in front of the journal's start.
    ASSERT_GT(data->FirstUsn, 0);
    std::unique_ptr<UsnJournalReader> early;
    // CreateReader reports failure through its return value and leaves the reader pointer null,
    // unlike Read, which throws.
    EXPECT_EQ(renewed.journal->CreateReader(data->FirstUsn - 1, early).GetCode(), kFileErrorUsnNoData);
    EXPECT_EQ(early, nullptr);
    std::unique_ptr<UsnJournalReader> fresh;
    // A start of 0 stands for the oldest record there is, so it is accepted although it lies
    // before FirstUsn.
    ASSERT_EQ(renewed.journal->CreateReader(0, fresh).GetCode(), 0u);
    dir->CreateDir(L"second", nullptr);
    const usn_record* record = fresh->Read();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Usn, data->FirstUsn);
    EXPECT_EQ(usn_record_name(record), L"second");
}

// Looks up a file by its id alone and expects the name and the parent's id, the two facts from
// which a path can be built upwards.
TEST_F(WinntDirCommands, FileRecordsGiveNameAndParent)
{
    SKIP_ON_REAL_WINDOWS("file records of a real volume need an administrator");
    ASSERT_TRUE(StartJournal());
    auto dir = Work();
    winnt_dir_frei_request frei{};
    frei.command = kWinntDirIoctlFileRecords;
    dir->IOCTL(&frei);
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    ASSERT_NE(frei.reader, nullptr);
    auto entry = Entry(L"b.txt");
    auto self = file_ptr<i_dir::iterator>(dir->GetSelfIterator());
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(self, nullptr);
    FileRecordInfo info;
    ASSERT_EQ(frei.reader->GetFileRecordInfo(entry->InodeId(), info).GetCode(), 0u);
    EXPECT_EQ(info.name, L"b.txt");
    EXPECT_EQ(info.parent, self->InodeId());

    // The record starts with recognisable values, so a failed lookup that wrote into it would be
    // noticed.
    FileRecordInfo untouched{7, L"kept"};
    // This id, 0xFFFFFFFFFFFFFFFA, belongs to no file, and the lookup must say so and not answer
    // with another record.
    EXPECT_EQ(frei.reader->GetFileRecordInfo(~0ull - 5, untouched).GetCode(), kFileErrorUsnEntryNotFound);
    EXPECT_EQ(untouched.name, L"kept");
}

}  // namespace

namespace {

// Sends a file through the backup stream into memory and restores it under another name in another
// directory, so content, name and place are checked together.
TEST_F(WinntDirCommands, BackupAndRestoreByEntryName)
{
    SKIP_UNDER_WINE("BackupRead is not implemented");
    // The content is 70004 bytes, more than 64 KiB, and ends differently from the rest, so a lost
    // or repeated piece would show.
    Write("work/a.txt", std::string(70000, 'q') + "tail");
    auto dir = Work();
    MemoryTarget target;
    the_identifier entry(L"a.txt", nullptr, 0);
    winnt_dir_bkup_request backup;
    backup.command = kWinntDirIoctlBackup;
    backup.target = &target;
    backup.entry = &entry;
    dir->IOCTL(&backup);
    ASSERT_FALSE(dir->has_error()) << Common::ErrorToUtf8(dir->GetError());
    ASSERT_FALSE(target.chunks.empty());

    // The directory object is made before its path exists on disk; the path has to be there only
    // when the restore command runs.
    auto other = file_ptr<winnt_dir>(new winnt_dir(Drive("other/")));
    fs::create_directories(Host("other"));
    // The source hands back the chunks that the backup delivered to the target.
    MemorySource source(target.chunks);
    winnt_dir_rstr_request restore;
    restore.command = kWinntDirIoctlRestore;
    restore.source = &source;
    restore.name = L"copy.txt";
    other->IOCTL(&restore);
    ASSERT_FALSE(other->has_error()) << Common::ErrorToUtf8(other->GetError());
    std::ifstream copy(Host("other/copy.txt"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), std::string(70000, 'q') + "tail");

    // Names that cannot be joined to the directory fail before anything is read.
    the_identifier bad(L"a|b", nullptr, 0);
    // The character | is not allowed in Windows names. The request keeps only the address of the
    // identifier, so bad must live until the call is done. Backup reports such a name as an open
    // error, restore as a create error.
    backup.entry = &bad;
    dir->IOCTL(&backup);
    EXPECT_EQ(dir->GetError().GetCode(), kFileErrorOpen);
    restore.name = L"c|d";
    other->IOCTL(&restore);
    EXPECT_EQ(other->GetError().GetCode(), kFileErrorCreate);
}

}  // namespace
