/*
 * Tests the backup and restore of single file system entries by taking an entry apart into typed
 * chunks in memory, building a new entry from them and comparing the two through the Windows
 * calls. The fixture prepares a source and a destination folder and wraps both requests, with a
 * chunk list as the link between them. On other systems a simulated machine stands in for Windows,
 * which lets tests plan read faults, change the process identity, limit drive space and add a
 * share. Such settings belong to the whole process, so they are reset around each fixture test.
 * Table-driven cases put their name into the failure trace.
 */
#include "files/nt_backup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sddl.h>

#include "files/memory_file.h"
#include "files/winnt_dir.h"
#include "native_dir_test_support.h"
#include "nt_backup_support.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include "winsim/backup_control.h"
#include "winsim/drives_control.h"
#include "winsim/machine_security.h"
#endif

namespace {

namespace fs = std::filesystem;
using files_testing::Bytes;
using files_testing::Chunk;
using files_testing::DaclOf;
using files_testing::kWindowsCause;
using files_testing::MemorySource;
using files_testing::MemoryTarget;

// Answers questions from a script and counts them.
class ScriptedCallback : public file_backup_callback {
public:
    void OnProgress(uint64_t total) override { last = total; }
    bool IsCanceled() override { return cancel; }
    int32_t Ask(Common::Error error, const wchar_t*) override
    {
        // The question is stored before the script runs, so it is counted even when the script
        // itself records a test failure.
        questions.push_back(error);
        // With no script set the answer is AnswerAbort, so an unexpected question ends the
        // operation instead of repeating it.
        return answer ? answer(error) : AnswerAbort;
    }

    // Gets the error of the question, so a script can check its cause or change the machine before
    // it answers.
    std::function<int32_t(const Common::Error&)> answer;
    std::vector<Common::Error> questions;
    // Holds the latest total reported and not a sum, because each report replaces the one before.
    uint64_t last = 0;
    bool cancel = false;
};

// ---- the machine ----

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Fixture for the tests that touch files. It gives paths below src and dst, plain Win32 helpers
// that work apart from the code under test, and Backup and Restore, which run one request against
// chunks in memory.
class NtBackupTest : public files_testing::NativeDirTest {
protected:
    void SetUp() override
    {
        fs::create_directories(Host("src"));
        fs::create_directories(Host("dst"));
#ifndef _WIN32
        // The simulated drive D: needs both its setup and a host folder behind it. Dst builds its
        // paths there, so without this step restores on the simulated machine would have no target
        // folder.
        winsim::DriveSetup drive;
        winsim::SetDrive(L'D', drive);
        fs::create_directories(machine_.Path("drive_d/dst"));
        // Identities are process-wide, so a test starts from the default one whatever ran before
        // it.
        winsim::ResetIdentities();
#endif
    }
    void TearDown() override
    {
#ifndef _WIN32
        // A planned read fault that was not reached would otherwise strike the first backup of a
        // later test.
        winsim::ResetBackupFaults();
        winsim::ResetIdentities();
#endif
    }

    std::wstring Src(const std::string& name) const { return Drive("src/" + name); }
    // The restore goes to another drive where there is one.
    std::wstring Dst(const std::string& name) const
    {
        return testsupport::kRealWindows ? Drive("dst/" + name) : Widen("D:\\dst\\" + name);
    }
    static std::wstring Native(const std::wstring& path) { return L"\\\\?\\" + path; }

    // Replaces the whole file. The ASSERT macros return from this function only, so after a
    // failure the calling test is marked as failed but still runs on. A path ending in ":name"
    // writes an alternate stream.
    static void WriteFile(const std::wstring& path, const Bytes& bytes)
    {
        // Share mode 0 asks for sole use: the open fails while another handle to the file exists.
        // Scripts that rewrite a file during a backup depend on the backup having closed its own
        // handle by then.
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        if (!bytes.empty()) {
            ASSERT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
        }
        ::CloseHandle(file);
    }
    // Gives an empty result both for an empty file and for one that cannot be opened. Tests use
    // the second meaning to show that an account has no access to the content.
    static Bytes ReadFile(const std::wstring& path)
    {
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        Bytes bytes;
        if (file == INVALID_HANDLE_VALUE)
            return bytes;
        uint8_t block[65536];
        DWORD got = 0;
        while (::ReadFile(file, block, sizeof block, &got, nullptr) && got != 0)
            bytes.insert(bytes.end(), block, block + got);
        ::CloseHandle(file);
        return bytes;
    }
    // Makes repeatable content. The product alone repeats after 256 bytes, so the shifted index is
    // mixed in to tell blocks apart: with seed 1, byte 0 is 1 and byte 512 is 1 ^ 1 = 0. A lost,
    // doubled or moved block therefore shows up in a comparison. A shorter pattern with the same
    // seed is a prefix of a longer one.
    static Bytes Pattern(size_t size, uint8_t seed)
    {
        Bytes bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 9));
        return bytes;
    }
    // The whole BackupRead stream of an entry, as Windows hands it out.
    static Bytes BackupStreamOf(const std::wstring& path, bool security)
    {
        // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder, and FILE_FLAG_OPEN_REPARSE_POINT
        // opens a junction itself and not the folder it leads to.
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        Bytes stream;
        if (file == INVALID_HANDLE_VALUE)
            return stream;
        // BackupRead keeps its position in this context. It has to be null at the first call and
        // be passed unchanged to the later ones.
        LPVOID context = nullptr;
        uint8_t block[4096];
        DWORD got = 0;
        while (::BackupRead(file, block, sizeof block, &got, FALSE, security, &context) && got != 0)
            stream.insert(stream.end(), block, block + got);
        ::BackupRead(file, nullptr, 0, nullptr, TRUE, FALSE, &context);
        ::CloseHandle(file);
        return stream;
    }
    // Skips where the system has no backup interface to test against.
    bool BackupApiMissing()
    {
        // Writes three bytes and looks whether BackupRead hands out anything for them. Even an
        // empty file would give a stream header, so an empty result means that the call does not
        // work here.
        const std::wstring probe = Src("probe");
        WriteFile(probe, {1, 2, 3});
        const bool missing = BackupStreamOf(probe, false).empty();
        ::DeleteFileW(probe.c_str());
        return missing;
    }

    // Runs one backup into the given target. Without a callback nobody can be asked, so a failure
    // comes back as the returned error.
    Common::Error Backup(const std::wstring& path, MemoryTarget& target, uint32_t flags = 0,
                         file_backup_callback* callback = nullptr)
    {
        winnt_dir_bkup_request record;
        record.command = kWinntDirIoctlBackup;
        record.target = &target;
        record.callback = callback;
        record.flags = flags;
        return BackupFile(Native(path).c_str(), record, nullptr);
    }
    Common::Error Restore(const std::wstring& path, std::vector<Chunk> chunks, uint32_t flags = 0,
                          file_backup_callback* callback = nullptr)
    {
        // The request holds just a pointer to the source, so the source has to live until
        // RestoreFile returns.
        MemorySource source(std::move(chunks));
        winnt_dir_rstr_request record;
        record.command = kWinntDirIoctlRestore;
        record.source = &source;
        record.callback = callback;
        record.flags = flags;
        return RestoreFile(Native(path).c_str(), record, nullptr);
    }
};

// A macro and not a function because GTEST_SKIP returns from the function it stands in, which has
// to be the test body. The do-while makes it a single statement that takes a semicolon.
#define SKIP_WITHOUT_BACKUP_API()                                                          \
    do {                                                                                   \
        if (BackupApiMissing())                                                            \
            GTEST_SKIP() << "BackupRead does not work on the system under test (under Wine it is a stub)";             \
    } while (false)

// Replaces the access list of an entry with the one written in SDDL. In "D:P(A;;FA;;;BA)" the P
// protects the list from inheritance, and the entry grants administrators full access.
void SetDacl(const std::wstring& path, const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
    // The protected flag goes with the list, so that entries inherited from the parent folder are
    // not mixed into it.
    ASSERT_TRUE(::SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   descriptor));
    ::LocalFree(descriptor);
}

// Gives the last write time in milliseconds since 1601. A FILETIME counts units of 100 ns, so the
// division by 10000 drops what is finer than a millisecond. Two times that differ by less can
// compare as equal.
uint64_t WriteTimeOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A missing entry gives 0, so comparing two missing entries would succeed. Tests that compare
    // times check the entries by other means as well.
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime) /
           10000;
}

// ---- round trips ----

// Helpers the table uses (outside the fixture so lambdas can call them).
void NtBackupTest_Write(const std::wstring& path, size_t size, uint8_t seed)
{
    // Uses the same formula as the fixture's Pattern, which is protected and so out of reach for
    // the lambdas of the table.
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 9));
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    if (!bytes.empty())
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    ::CloseHandle(file);
}

Bytes NtBackupTest_Pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 9));
    return bytes;
}


// One row of the round trip table: how to create an entry, where the row can run and how to
// restore it.
struct RoundTripCase {
    // Becomes part of the test name, so it has to be unique in the table and made of letters and
    // digits.
    const char* name;
    // Makes the entry "src/item" and returns what to compare besides the
    // backup streams.
    std::function<void(NtBackupTest&, const std::wstring&)> make;
    // True for entries that need alternate streams, security, sparse ranges or reparse data. Such
    // rows are skipped when the tests run on a real Windows API, and the plain rows run in both
    // places.
    bool standInOnly;
    // The stand-in keeps no creation time on a link (the host's links take
    // no attributes of ours): a junction is restored without its times.
    uint32_t restoreFlags = 0;
};

// Makes the two path helpers public, since the fixture declares them as protected.
class NtBackupRoundTrip : public NtBackupTest, public ::testing::WithParamInterface<RoundTripCase> {
public:
    using NtBackupTest::Dst;
    using NtBackupTest::Src;
};

const RoundTripCase kRoundTrips[] = {
    {"PlainFile", [](NtBackupTest&, const std::wstring& path) { NtBackupTest_Write(path, 200000, 1); }, false},
    {"EmptyFile", [](NtBackupTest&, const std::wstring& path) { NtBackupTest_Write(path, 0, 0); }, false},
    {"AlternateStreams",
     [](NtBackupTest&, const std::wstring& path) {
         NtBackupTest_Write(path, 5000, 2);
         NtBackupTest_Write(path + L":first", 150000, 3);
         NtBackupTest_Write(path + L":second", 7, 4);
     },
     true},
    {"ProtectedDaclAndAttributes",
     [](NtBackupTest&, const std::wstring& path) {
         NtBackupTest_Write(path, 1234, 5);
         SetDacl(path, L"D:P(A;;FA;;;BA)(A;;FR;;;WD)");
         ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
     },
     true},
    {"SparseFile",
     [](NtBackupTest&, const std::wstring& path) {
         HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                     nullptr);
         DWORD returned = 0;
         ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
         // The file gets three parts: 70000 bytes at the start, 4096 bytes at 3 MiB, and an end at
         // 5 MiB with nothing written before it. This covers a hole between data and a hole that
         // reaches the end of the file.
         const Bytes head = NtBackupTest_Pattern(70000, 6);
         DWORD put = 0;
         ::WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &put, nullptr);
         // On a handle opened without FILE_FLAG_OVERLAPPED the structure just supplies the offset,
         // and the write still completes before the call returns.
         OVERLAPPED distant{};
         distant.Offset = 3 * 1024 * 1024;
         ::WriteFile(file, head.data(), 4096, &put, &distant);
         LARGE_INTEGER end{};
         // SetEndOfFile cuts or extends at the file pointer, so the pointer is moved to 5 MiB
         // first. Without this step the file would end after the distant block.
         end.QuadPart = 5 * 1024 * 1024;
         ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
         ::SetEndOfFile(file);
         ::CloseHandle(file);
     },
     true},
    {"FolderWithStream",
     [](NtBackupTest&, const std::wstring& path) {
         ::CreateDirectoryW(path.c_str(), nullptr);
         // A folder has no unnamed data stream but can carry named ones, so this tests a stream on
         // an entry that is not a file.
         NtBackupTest_Write(path + L":notes", 300, 7);
     },
     true},
    {"Junction",
     [](NtBackupTest&, const std::wstring& path) {
         ::CreateDirectoryW(path.c_str(), nullptr);
         // The flag for reparse points makes the handle refer to the folder itself, which is where
         // the mount point data is to be set.
         HANDLE dir = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
         // A mount point to C:\src: "\??\C:\src" and its print name.
         const std::wstring substitute = L"\\??\\C:\\src";
         const std::wstring print = L"C:\\src";
         // The buffer has a 16-byte head and two names in UTF-16, each with a terminating zero.
         // With 10 and 6 characters this makes 16 + 2 * (10 + 6 + 2) = 52 bytes. The vector starts
         // zeroed, so the terminators need no writes of their own.
         Bytes data(16 + 2 * (substitute.size() + print.size() + 2));
         // Stores a 16-bit number with its low byte first, as the reparse structure expects.
         auto put16 = [&](size_t at, size_t v) { data[at] = v & 0xFF; data[at + 1] = (v >> 8) & 0xFF; };
         // The tag 0xA0000003 for a mount point, low byte first.
         data[0] = 0x03; data[1] = 0x00; data[2] = 0x00; data[3] = 0xA0;
         // The length leaves out the first 8 bytes, which hold the tag, this length and a reserved
         // field: 52 - 8 = 44.
         put16(4, data.size() - 8);
         // Offsets count from the start of the name area at byte 16, and lengths leave out the
         // terminator. The substitute name is at 0 with 20 bytes, so the print name is at 22 with
         // 12 bytes.
         put16(8, 0);
         put16(10, 2 * substitute.size());
         put16(12, 2 * substitute.size() + 2);
         put16(14, 2 * print.size());
         for (size_t i = 0; i < substitute.size(); ++i)
             put16(16 + 2 * i, substitute[i]);
         // The print name begins after the terminator of the first name, here at byte 16 + 20 + 2
         // = 38. It ends at 50, which leaves the last two bytes as its own terminator.
         for (size_t i = 0; i < print.size(); ++i)
             put16(16 + 2 * substitute.size() + 2 + 2 * i, print[i]);
         DWORD returned = 0;
         ::DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr, 0,
                           &returned, nullptr);
         ::CloseHandle(dir);
     },
     true, kRestoreNoTimes},
};

// Takes a reference stream with BackupRead directly, then checks it twice: against the chunk the
// backup wrote and against the restored entry. A mistake in backup and an opposite one in restore
// can therefore not cancel each other out.
TEST_P(NtBackupRoundTrip, RestoredEntryHasTheSameBackupStreamOnAnotherDrive)
{
    if (GetParam().standInOnly)
        SKIP_ON_REAL_WINDOWS("Wine keeps no alternate streams, security or reparse data to back up");
    SKIP_WITHOUT_BACKUP_API();
    const std::wstring source = Src("item");
    GetParam().make(*this, source);
    const Bytes original = BackupStreamOf(source, true);
    // Two empty streams would compare as equal, so a source that cannot be read has to stop the
    // test here.
    ASSERT_FALSE(original.empty());

    MemoryTarget target;
    ASSERT_FALSE(Backup(source, target)) << "backup";
    // Find gives null when the chunk is absent, so this check has to come before the pointer is
    // used.
    ASSERT_NE(target.Find(BackupStreamChunk), nullptr);
    EXPECT_EQ(*target.Find(BackupStreamChunk), original);

    const std::wstring restored = Dst("item");
    const Common::Error error = Restore(restored, target.chunks, GetParam().restoreFlags);
    ASSERT_FALSE(error) << Common::Error::FormatText(error).c_str();
    EXPECT_EQ(BackupStreamOf(restored, true), original);
    EXPECT_EQ(::GetFileAttributesW(restored.c_str()), ::GetFileAttributesW(source.c_str()));
    // The junction row is restored with kRestoreNoTimes, so its write time is not expected to
    // match.
    if ((::GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        EXPECT_EQ(WriteTimeOf(restored), WriteTimeOf(source));
    }
    EXPECT_EQ(DaclOf(restored), DaclOf(source));
    // Folders and junctions have no content of their own to read, and ReadFile would follow a
    // junction to its target.
    if ((::GetFileAttributesW(source.c_str()) & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
        EXPECT_EQ(ReadFile(restored), ReadFile(source));
    }
}

// Names each test after its row, so a failure shows "Junction" and not an index.
INSTANTIATE_TEST_SUITE_P(Entries, NtBackupRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NtBackupTest, ChunksComeInTheirOrderWithAttributesAndTimes)
{
    SKIP_WITHOUT_BACKUP_API();
    const std::wstring path = Src("a.bin");
    WriteFile(path, Pattern(1000, 9));
    MemoryTarget target;
    ASSERT_FALSE(Backup(path, target));
    // The order matters to restore as well: it needs the attributes before it can create the
    // entry, and a source that starts with another chunk is refused as corrupted.
    EXPECT_EQ(target.Kinds(), (std::vector<uint8_t>{FileAttributesChunk, BackupStreamChunk, FileTimesChunk}));
    const Bytes& attributes = *target.Find(FileAttributesChunk);
    ASSERT_EQ(attributes.size(), 4u);
    // The four bytes are put together with the lowest first, so 0x20, 0, 0, 0 reads as 0x20.
    const DWORD value = attributes[0] | attributes[1] << 8 | attributes[2] << 16 | attributes[3] << 24;
    EXPECT_EQ(value, ::GetFileAttributesW(path.c_str()));
    const Bytes& times = *target.Find(FileTimesChunk);
    ASSERT_EQ(times.size(), 16u);
    // The first 8 of the 16 bytes hold the write time with the lowest byte first. The loop
    // therefore starts at byte 7 and shifts each lower byte in behind it.
    uint64_t write = 0;
    for (int i = 7; i >= 0; --i)
        write = write << 8 | times[i];
    // The chunk counts milliseconds from 1970 while WriteTimeOf counts from 1601. The constant is
    // the distance between the two: 11644473600 seconds.
    EXPECT_EQ(write, WriteTimeOf(path) - 11644473600000ULL);
}

// With only data streams wanted, a plain folder has nothing to save. Not even the attributes chunk
// is written, and this counts as success.
TEST_F(NtBackupTest, FolderWithOnlyDataStreamsGivesNoChunk)
{
    ::CreateDirectoryW(Src("folder").c_str(), nullptr);
    MemoryTarget target;
    EXPECT_FALSE(Backup(Src("folder"), target, kBackupOnlyDataStreams));
    EXPECT_TRUE(target.chunks.empty());
}

TEST_F(NtBackupTest, LargeStreamArrivesInBlocksOfTheSinkSize)
{
    SKIP_ON_REAL_WINDOWS("the alternate stream needs the stand-in's streams");
    const std::wstring path = Src("big");
    WriteFile(path, {});
    WriteFile(path + L":a", Pattern(150000, 3));  // name ":a:$DATA", 16 bytes
    MemoryTarget target;
    ASSERT_FALSE(Backup(path, target, kBackupNoSecurity));
    // Data stream: header only; alternate stream: header, then the name and
    // data in blocks of 65536.
    EXPECT_EQ(target.buffers, (std::vector<uint32_t>{4, 20, 20, 65536, 65536, 18944, 16}));
}


// ---- the file handle and the stream of an open file ----

TEST_F(NtBackupTest, FileHandleErrorsAndRemovalOnClose)
{
    struct Case {
        const char* name;
        std::wstring path;
        DWORD disposition;
        uint32_t code;
    };
    // The two rows tell a missing file from a missing parent folder. The second uses
    // CREATE_ALWAYS, since only then is the absent folder the one thing in the way.
    const Case cases[] = {
        {"MissingFile", Native(Src("missing")), OPEN_EXISTING, kFileErrorNotFound},
        {"MissingFolder", Native(Src("nofolder\\new")), CREATE_ALWAYS, kFileErrorPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileHandle handle(c.path.c_str(), GENERIC_READ, c.disposition, 0, 0, nullptr);
        EXPECT_FALSE(handle.IsValid());
        const Common::Error error = handle.TakeError();
        EXPECT_EQ(error.GetCode(), c.code);
        EXPECT_STREQ(error.GetNarrowField("function"), "CreateFileW");
        EXPECT_STREQ(error.GetWideField("path"), c.path.c_str());
    }
    const std::wstring folder = Native(Src("gone"));
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    {
        FileHandle handle(folder.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, FILE_SHARE_READ,
                          nullptr);
        ASSERT_TRUE(handle.IsValid());
        handle.delete_on_close = true;
    }
    EXPECT_EQ(::GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(NtBackupTest, StreamOfAnOpenFileMovesForwardOnly)
{
    SKIP_WITHOUT_BACKUP_API();
    const std::wstring path = Native(Src("s"));
    WriteFile(path, Pattern(100, 1));
    FileHandle handle(path.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, FILE_SHARE_READ, nullptr);
    ASSERT_TRUE(handle.IsValid());
    // No callback is given, so reading reports no progress and cannot be canceled from outside.
    BackupContext context(nullptr, path.c_str(), true);
    NTBackupStream stream(handle.Get(), false, &context, nullptr);
    // A backup stream can be read and skipped forward, but its length is unknown and it cannot go
    // back. Each of these calls has to leave an error, and TakeError clears it so that the next
    // call is judged alone.
    for (const auto& unsupported : std::vector<std::function<void()>>{
             [&] { stream.Seek(0); }, [&] { stream.SeekEnd(0); }, [&] { stream.Rewind(); }, [&] { stream.Size(); }}) {
        unsupported();
        EXPECT_EQ(stream.TakeError().GetCode(), kFileErrorNotSupported);
    }
    uint8_t header[20];
    stream.Read(header, sizeof header);
    ASSERT_FALSE(stream.has_error());
    // Past the end of the data stream: what could be skipped is, and the
    // failure is the backup's.
    EXPECT_EQ(stream.SeekRel(1000), 120u);
    const Common::Error error = stream.TakeError();
    EXPECT_EQ(error.GetCode(), kFileErrorBackup);
    EXPECT_EQ(error.GetNumberField("Hints"), 1u);
    // Starts at a value other than 0, so the check below proves that Read set it. A read at the
    // end gives 0 bytes and no error.
    uint32_t got = 7;
    stream.Read(header, sizeof header, &got);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(stream.has_error());
}

// ---- encrypted entries ----

#ifndef _WIN32
TEST_F(NtBackupTest, EncryptedEntriesGiveTheirContentOrRawForm)
{
    struct Case {
        const char* name;
        bool folder;
        uint32_t flags;
        bool otherUser;
        std::vector<uint8_t> kinds;
    };
    // The kinds are chunk numbers in the order of writing, with the attributes first and the times
    // last. A folder has no content chunk between them. The raw flag alone does not decide the
    // kind: the last two rows differ just in who encrypted the file.
    const Case cases[] = {
        {"FileWithoutRaw", false, 0, false, {1, 4, 5}},
        {"FolderWithoutRaw", true, 0, false, {1, 5}},
        {"FileRawOpenable", false, kBackupEncryptedRaw, false, {1, 2, 5}},
        {"FileRawOfAnotherUser", false, kBackupEncryptedRaw, true, {1, 3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row may have left another identity in force, which would change who creates
        // and encrypts this entry.
        winsim::ResetIdentities();
        const std::wstring path = Src(c.name);
        if (c.folder)
            ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
        else
            WriteFile(path, Pattern(3000, 4));
        // Set between creating and encrypting, so the file is encrypted for this user, who later
        // has to be able to read the restored copy.
        if (c.otherUser)
            winsim::SetProcessIdentity(winsim::MachineUser(1005));
        ASSERT_TRUE(::EncryptFileW(path.c_str()));
        // The backup operator: the administrator with the backup privilege
        // on (the command enables it once per process).
        winsim::TokenIdentity backupOperator = winsim::MachineAdministrator();
        backupOperator.enabledPrivileges.push_back(L"SeBackupPrivilege");
        winsim::SetProcessIdentity(backupOperator);
        MemoryTarget target;
        const Common::Error error = Backup(path, target, c.flags);
        ASSERT_FALSE(error) << Common::Error::FormatText(error).c_str();
        EXPECT_EQ(target.Kinds(), c.kinds);
        // When the content was readable, the chunk holds the decrypted bytes. The folder is
        // excluded because it has no content.
        if (!c.folder && c.kinds[1] == EncryptedDataChunk) {
            EXPECT_EQ(*target.Find(EncryptedDataChunk), Pattern(3000, 4));
        }
        if (c.kinds[1] != EncryptedRawChunk)
            continue;
        // The raw form is not the content, and it brings the file back
        // encrypted for its user.
        EXPECT_NE(*target.Find(EncryptedRawChunk), Pattern(3000, 4));
        const std::wstring restored = Dst(c.name);
        const Common::Error restoreError = Restore(restored, target.chunks);
        ASSERT_FALSE(restoreError) << Common::Error::FormatText(restoreError).c_str();
        EXPECT_NE(::GetFileAttributesW(restored.c_str()) & FILE_ATTRIBUTE_ENCRYPTED, 0u);
        // An empty result means refused here, since the file holds 3000 bytes. The same file is
        // then read again as the user it was encrypted for.
        EXPECT_TRUE(ReadFile(restored).empty()) << "closed to the administrator";
        winsim::SetProcessIdentity(winsim::MachineUser(1005));
        EXPECT_EQ(ReadFile(restored), Pattern(3000, 4));
        EXPECT_EQ(WriteTimeOf(restored), WriteTimeOf(path));
    }
}

TEST_F(NtBackupTest, DriveIsBackedUpAsItsRoot)
{
    // "\\?\D:" names the drive; its root folder is what is saved.
    winnt_dir_bkup_request record;
    MemoryTarget target;
    record.target = &target;
    ASSERT_FALSE(BackupFile(L"\\\\?\\D:", record, nullptr));
    ASSERT_FALSE(target.chunks.empty());
    // The directory bit is in the lowest byte, so testing the first of the four attribute bytes is
    // enough.
    const Bytes& attributes = *target.Find(FileAttributesChunk);
    EXPECT_NE(attributes[0] & FILE_ATTRIBUTE_DIRECTORY, 0);
    record.flags = kBackupOnlyDataStreams;
    // A new target keeps the chunks of the first backup out of the second check, while the rest of
    // the request is used again.
    MemoryTarget none;
    record.target = &none;
    EXPECT_FALSE(BackupFile(L"\\\\?\\D:", record, nullptr));
    EXPECT_TRUE(none.chunks.empty());
}

TEST_F(NtBackupTest, RawImportOfDamagedFormFailsAndLeavesNothing)
{
    const std::wstring restored = Dst("damaged");
    const Common::Error error =
        Restore(restored, {{FileAttributesChunk, {0x20, 0x40, 0, 0}}, {EncryptedRawChunk, Bytes(40, 0x55)}});
    EXPECT_EQ(error.GetCode(), kFileErrorRecover);
    EXPECT_TRUE(HasWindowsCause(error, ERROR_BAD_FORMAT));
    EXPECT_EQ(::GetFileAttributesW(restored.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Backups and restores may start on several threads at once, and each asks
// for the backup privilege and the raw-encryption preload, which the process
// remembers once done: the thread sanitizer finds an unguarded access.
TEST_F(NtBackupTest, PrivilegeAndPreloadAreAskedFromManyThreadsAtOnce)
{
    constexpr int kThreads = 8;
    // Sized before the threads start, so the vector does not move and each thread writes its own
    // element without a lock.
    std::vector<uint32_t> codes(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&codes, i] {
            codes[i] = EnableBackupPrivilege().GetCode();
            PreloadRawEncryption();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int i = 1; i < kThreads; ++i)
        EXPECT_EQ(codes[i], codes[0]) << i;
    // A further call after the threads have ended has to give the same remembered result.
    EXPECT_EQ(EnableBackupPrivilege().GetCode(), codes[0]);
}

// ---- repeated attempts ----

TEST_F(NtBackupTest, ResumedBackupLosesAndDoublesNothing)
{
    const std::wstring path = Src("resume");
    WriteFile(path, Pattern(100000, 8));
    WriteFile(path + L":stream", Pattern(70000, 9));
    MemoryTarget reference;
    ASSERT_FALSE(Backup(path, reference));
    // A backup without faults serves as the reference. It also gives the real sizes from which the
    // fault positions below are computed.
    const Bytes whole = *reference.Find(BackupStreamChunk);
    // Security header and descriptor come first, then the data stream's
    // header at `dataHeader`, then the alternate stream with its name.
    const uint64_t securitySize = whole[8] | whole[9] << 8;
    const uint64_t dataHeader = 20 + securitySize;
    const uint64_t streamHeader = dataHeader + 20 + 100000;
    struct Case {
        const char* name;
        uint64_t readFailure;  // 0: none
        uint32_t writeFailure;  // 0: none
    };
    // The read positions cover a header, a border between parts, data and a name. The stored name
    // ":stream:$DATA" takes 26 bytes, so 20 + 30 is already inside the data, and 20 + 9 splits a
    // character of the name. The last three rows let the target refuse a write instead of the
    // source failing a read.
    const Case cases[] = {
        {"InsideFirstHeader", 7, 0},
        {"AtHeaderEnd", 20, 0},
        {"InsideDataHeader", dataHeader + 11, 0},
        {"InsideData", dataHeader + 20 + 4000, 0},
        {"InsideStreamName", streamHeader + 20 + 9, 0},
        {"InsideStreamData", streamHeader + 20 + 30 + 65536, 0},
        {"SinkRefusesFirstHeader", 0, 2},
        {"SinkRefusesDataBlock", 0, 5},
        {"SinkRefusesLaterBlock", 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.readFailure != 0)
            winsim::FailBackupReadAt(c.readFailure, ERROR_READ_FAULT);
        MemoryTarget target;
        target.failWrite = c.writeFailure;
        ScriptedCallback callback;
        callback.answer = [](const Common::Error&) { return AnswerRetry; };
        const Common::Error error = Backup(path, target, 0, &callback);
        ASSERT_FALSE(error) << Common::Error::FormatText(error).c_str();
        // Exactly one question shows that the fault struck once and that the second attempt got
        // past it.
        ASSERT_EQ(callback.questions.size(), 1u);
        EXPECT_EQ(callback.questions[0].GetCode(), c.readFailure != 0 ? kFileErrorRead : kFileErrorRead);
        EXPECT_EQ(target.Kinds(), (std::vector<uint8_t>{FileAttributesChunk, BackupStreamChunk, FileTimesChunk}));
        // The retry has to go on after the last byte the target accepted. Starting over would
        // double data, and skipping the refused block would lose it.
        EXPECT_TRUE(*target.Find(BackupStreamChunk) == whole);
    }
}

TEST_F(NtBackupTest, ChangedFileBetweenAttemptsEndsTheBackup)
{
    struct Case {
        const char* name;
        size_t newSize;
        bool timesPutBack;
    };
    // A change of content with its times put back is caught by the size; one
    // of the same size with the same times cannot be told from no change.
    const Case cases[] = {{"ContentAndTimes", 50001, false}, {"SizeWithTimesPutBack", 40000, true}};
    // Each row changes the file while the backup waits for its answer, then asks for a retry.
    // Going on would join the start of the old content to the end of the new one, so the backup
    // has to stop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = Src(c.name);
        WriteFile(path, Pattern(50000, 1));
        // The times are taken before the backup starts, so that the script can put back just what
        // the backup saw.
        FILETIME creation{};
        FILETIME write{};
        {
            HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            ::GetFileTime(file, &creation, nullptr, &write);
            ::CloseHandle(file);
        }
        winsim::FailBackupReadAt(3000, ERROR_READ_FAULT);
        MemoryTarget target;
        ScriptedCallback callback;
        callback.answer = [&](const Common::Error&) {
            WriteFile(path, Pattern(c.newSize, 2));
            if (c.timesPutBack) {
                HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                ::SetFileTime(file, &creation, nullptr, &write);
                ::CloseHandle(file);
            }
            return AnswerRetry;
        };
        const Common::Error error = Backup(path, target, 0, &callback);
        EXPECT_EQ(error.GetCode(), kFileErrorChanged);
        EXPECT_EQ(callback.questions.size(), 1u) << "a changed file is not offered for another attempt";
    }
}

TEST_F(NtBackupTest, AnswersToAFailedAttempt)
{
    const std::wstring path = Src("answers");
    WriteFile(path, Pattern(50000, 1));
    struct Case {
        const char* name;
        int32_t answer;
        uint32_t head;
    };
    // Abort puts a canceled error on top, while Ignore keeps the read error on top. In both the
    // backup error and the Windows cause remain below, so the reason is not lost.
    const Case cases[] = {{"Abort", AnswerAbort, kFileErrorCanceled}, {"Ignore", AnswerIgnore, kFileErrorRead}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::FailBackupReadAt(100, ERROR_READ_FAULT);
        MemoryTarget target;
        ScriptedCallback callback;
        callback.answer = [&](const Common::Error&) { return c.answer; };
        const Common::Error error = Backup(path, target, 0, &callback);
        EXPECT_EQ(error.GetCode(), c.head);
        EXPECT_FALSE(error.FindByCode(kFileErrorBackup).IsEmpty());
        EXPECT_TRUE(HasWindowsCause(error, ERROR_READ_FAULT));
        const Common::Error wrapped = error.FindByCode(kFileErrorBackup);
        EXPECT_EQ(wrapped.GetNumberField("Hints"), 1u);
        EXPECT_STREQ(wrapped.GetWideField("Path"), Native(path).c_str());
    }
}

TEST_F(NtBackupTest, NotSupportedInTheMiddleOfTheStreamIsNoEnd)
{
    const std::wstring path = Src("cut");
    WriteFile(path, Pattern(90000, 1));
    // The same code could pass for a file system without backup streams. After 5000 bytes it has
    // to count as a failure, or a cut stream would be stored as a complete one.
    winsim::FailBackupReadAt(5000, ERROR_NOT_SUPPORTED);
    MemoryTarget target;
    const Common::Error error = Backup(path, target);
    EXPECT_EQ(error.GetCode(), kFileErrorRead);
    EXPECT_TRUE(HasWindowsCause(error, ERROR_NOT_SUPPORTED));
}

// ---- restore onto difficult targets ----

TEST_F(NtBackupTest, RestoreOntoLockedTargetAcceptsOnlyTheWholeSameStream)
{
    const std::wstring path = Src("locked");
    WriteFile(path, Pattern(80000, 3));
    MemoryTarget target;
    ASSERT_FALSE(Backup(path, target, kBackupNoSecurity));
    struct Case {
        const char* name;
        Bytes present;
        bool accepted;
    };
    const Case cases[] = {
        {"Same", Pattern(80000, 3), true},
        {"Prefix", Pattern(40000, 3), false},
        {"Different", Pattern(80000, 4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring restored = Dst(std::string("locked-") + c.name);
        WriteFile(restored, c.present);
        // Sharing for reading alone makes an attempt to open the file for writing fail with a
        // sharing violation, while its content can still be compared.
        HANDLE holder =
            ::CreateFileW(restored.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        // Security and times are left out, so that acceptance depends on the stream alone.
        const Common::Error error = Restore(restored, target.chunks, kRestoreNoSecurity | kRestoreNoTimes);
        ::CloseHandle(holder);
        EXPECT_EQ(error.IsEmpty() || !error, c.accepted) << Common::Error::FormatText(error).c_str();
        if (!c.accepted) {
            EXPECT_EQ(error.GetCode(), kFileErrorRecover);
            EXPECT_TRUE(HasWindowsCause(error, ERROR_SHARING_VIOLATION));
        }
        EXPECT_EQ(ReadFile(restored), c.present) << "a locked file keeps its content";
    }
}

TEST_F(NtBackupTest, RestoreOntoReadOnlyTargetReplacesIt)
{
    const std::wstring path = Src("ro");
    WriteFile(path, Pattern(5000, 3));
    MemoryTarget target;
    ASSERT_FALSE(Backup(path, target));
    const std::wstring restored = Dst("ro");
    // The present file is longer than the restored one, 9000 against 5000 bytes, so a tail left
    // over from it would show.
    WriteFile(restored, Pattern(9000, 1));
    ASSERT_TRUE(::SetFileAttributesW(restored.c_str(), FILE_ATTRIBUTE_READONLY));
    const Common::Error error = Restore(restored, target.chunks);
    ASSERT_FALSE(error) << Common::Error::FormatText(error).c_str();
    EXPECT_EQ(ReadFile(restored), Pattern(5000, 3));
}

TEST_F(NtBackupTest, RestoreOntoFullDriveFailsUnlessSpaceIsMade)
{
    const std::wstring path = Src("full");
    WriteFile(path, Pattern(300000, 3));
    MemoryTarget target;
    ASSERT_FALSE(Backup(path, target, kBackupNoSecurity));
    struct Case {
        const char* name;
        int32_t answer;
        bool callback;
        bool restored;
        uint32_t below;  // code under the 0x4001a head
    };
    // Having no callback ends in the same code as an abort. The answer of the first row and the
    // last code of the fourth are not used.
    const Case cases[] = {
        {"NoCallback", AnswerAbort, false, false, kFileErrorCanceled},
        {"Abort", AnswerAbort, true, false, kFileErrorCanceled},
        {"Ignore", AnswerIgnore, true, false, kFileErrorDiskFull},
        {"RetryAfterSpaceIsMade", AnswerRetry, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::DriveSetup drive;
        drive.totalBytes = 1u << 30;
        // Leaves room for 100000 of the 300000 bytes, so the drive fills in the middle of the
        // data. The setup is repeated for each row because the retry row changes the free space.
        drive.freeBytes = 100000;
        winsim::SetDrive(L'E', drive);
        std::filesystem::create_directories(machine_.Path("drive_e"));
        const std::wstring restored = std::wstring(L"E:\\") + Widen(c.name);
        ScriptedCallback callback;
        callback.answer = [&](const Common::Error& question) {
            EXPECT_TRUE(HasWindowsCause(question, ERROR_DISK_FULL));
            if (c.answer == AnswerRetry)
                winsim::SetDriveFreeBytes(L'E', 10u << 20);
            return c.answer;
        };
        const Common::Error error = Restore(restored, target.chunks, kRestoreNoSecurity, c.callback ? &callback : nullptr);
        if (c.restored) {
            ASSERT_FALSE(error) << Common::Error::FormatText(error).c_str();
            EXPECT_EQ(ReadFile(restored), Pattern(300000, 3));
        } else {
            EXPECT_EQ(error.GetCode(), kFileErrorRecover);
            // The head is the same for each failure, so the reason is looked up one level below
            // it.
            EXPECT_EQ(error.GetCause().GetCode(), c.below);
            EXPECT_TRUE(HasWindowsCause(error, ERROR_DISK_FULL));
        }
    }
}

// A source has to begin with a full attributes chunk of 4 bytes. A missing one is corruption,
// while a chunk that stops early, such as 3 bytes of attributes or 9 of the 16 bytes of times, is
// an unexpected end of data.
TEST_F(NtBackupTest, MalformedSourcesFail)
{
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        uint32_t cause;
    };
    const Case cases[] = {
        {"NoAttributesChunk", {{FileTimesChunk, Bytes(16, 0)}}, kFileErrorCorrupted},
        {"Empty", {}, kFileErrorCorrupted},
        {"ShortAttributes", {{FileAttributesChunk, {0x20, 0, 0}}}, kFileErrorEndOfFile},
        {"ShortTimes", {{FileAttributesChunk, {0x20, 0, 0, 0}}, {FileTimesChunk, Bytes(9, 1)}}, kFileErrorEndOfFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::Error error = Restore(Dst(c.name), c.chunks);
        EXPECT_EQ(error.GetCode(), kFileErrorRecover);
        EXPECT_FALSE(error.FindByCode(c.cause).IsEmpty()) << Common::Error::FormatText(error).c_str();
    }
}

// ---- privileges ----

TEST_F(NtBackupTest, OwnerThatCannotBeRestoredNamesTheMissingPrivilege)
{
    // A file owned by another user, backed up by the administrator.
    const std::wstring path = Src("owned");
    WriteFile(path, Pattern(2000, 1));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring owner = L"O:" + winsim::MachineUser(1009).user;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(owner.c_str(), SDDL_REVISION_1, &descriptor,
                                                                      nullptr));
    winsim::TokenIdentity admin = winsim::MachineAdministrator();
    // Windows lets a process give a file to another owner only with SeRestorePrivilege enabled, so
    // the test needs it to prepare the file.
    admin.enabledPrivileges.push_back(L"SeRestorePrivilege");
    winsim::SetProcessIdentity(admin);
    ASSERT_TRUE(::SetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, descriptor));
    ::LocalFree(descriptor);
    MemoryTarget target;
    ASSERT_FALSE(Backup(path, target));

    // An operator who may read the security but not restore files.
    winsim::TokenIdentity operatorIdentity = winsim::MachineAdministrator();
    // The first list holds what the account has, the second what is switched on.
    // SeRestorePrivilege is in neither, so restore cannot enable it on demand.
    operatorIdentity.privileges = {L"SeSecurityPrivilege", L"SeChangeNotifyPrivilege"};
    operatorIdentity.enabledPrivileges = {L"SeChangeNotifyPrivilege"};
    winsim::SetProcessIdentity(operatorIdentity);
    const Common::Error error = Restore(Dst("owned"), target.chunks);
    EXPECT_EQ(error.GetCode(), kFileErrorRecover);
    const Common::Error reason = error.GetCause();
    EXPECT_EQ(reason.GetCode(), kFileErrorAccessDenied);
    EXPECT_STREQ(reason.GetNarrowField("privilege"), "SeRestorePrivilege");
    // This is what Windows reports when a privilege is asked for that the account does not hold.
    // The error carries it beside the refusal of the owner itself, so a user learns both what
    // failed and what was missing.
    EXPECT_EQ(reason.GetNumberField("error"), static_cast<uint64_t>(ERROR_NOT_ALL_ASSIGNED));
    EXPECT_TRUE(HasWindowsCause(error, ERROR_INVALID_OWNER));
}

TEST_F(NtBackupTest, SecurityRefusedOnAShareIsAQuestion)
{
    const std::wstring path = Src("shared");
    WriteFile(path, Pattern(4000, 2));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring owner = L"O:" + winsim::MachineUser(1011).user;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(owner.c_str(), SDDL_REVISION_1, &descriptor,
                                                                      nullptr));
    winsim::TokenIdentity admin = winsim::MachineAdministrator();
    admin.enabledPrivileges.push_back(L"SeRestorePrivilege");
    winsim::SetProcessIdentity(admin);
    ASSERT_TRUE(::SetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, descriptor));
    ::LocalFree(descriptor);
    MemoryTarget target;
    ASSERT_FALSE(Backup(path, target));
    ASSERT_TRUE(winsim::AddNetworkShare(L"server", L"share"));

    // On a share the owner that cannot be set is the caller's question.
    winsim::TokenIdentity operatorIdentity = winsim::MachineAdministrator();
    operatorIdentity.privileges = {L"SeChangeNotifyPrivilege"};
    operatorIdentity.enabledPrivileges = {L"SeChangeNotifyPrivilege"};
    struct Case {
        const char* name;
        int32_t answer;
        bool restored;
    };
    const Case cases[] = {{"Ignore", AnswerIgnore, true}, {"Abort", AnswerAbort, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set inside the loop, before the restore, so that both rows run without the privilege
        // used to prepare the file.
        winsim::SetProcessIdentity(operatorIdentity);
        const std::wstring restored = std::wstring(L"\\\\?\\UNC\\server\\share\\") + Widen(c.name);
        MemorySource source(target.chunks);
        winnt_dir_rstr_request record;
        record.source = &source;
        ScriptedCallback callback;
        callback.answer = [&](const Common::Error& question) {
            EXPECT_EQ(question.GetCode(), kFileErrorSecurityOnWrite);
            return c.answer;
        };
        record.callback = &callback;
        const Common::Error error = RestoreFile(restored.c_str(), record, nullptr);
        EXPECT_EQ(callback.questions.size(), 1u);
        // Ignoring the question gives up the owner but keeps the content, and the restore counts
        // as a success. Aborting fails it with the cancellation below the head.
        if (c.restored) {
            EXPECT_FALSE(error) << Common::Error::FormatText(error).c_str();
            EXPECT_EQ(ReadFile(restored), Pattern(4000, 2));
        } else {
            EXPECT_EQ(error.GetCode(), kFileErrorRecover);
            EXPECT_FALSE(error.FindByCode(kFileErrorCanceled).IsEmpty());
        }
    }
}

TEST_F(NtBackupTest, SecurityDroppedWithoutCallbackIsReported)
{
    const std::wstring path = Src("secured");
    WriteFile(path, Pattern(2000, 1));
    SetDacl(path, L"D:P(A;;FA;;;BA)");
    MemoryTarget target;
    ASSERT_FALSE(Backup(path, target));
    // The switch comes after the backup, so the file is saved by an account with access and
    // restored by an ordinary user who lacks the privilege for its security.
    winsim::SetProcessIdentity(winsim::MachineUser(1010));
    const std::wstring restored = Dst("secured");
    // No one can be asked here, so the lost security must come back as an error and not pass in
    // silence.
    const Common::Error error = Restore(restored, target.chunks);
    EXPECT_EQ(error.GetCode(), kFileErrorRecover);
    EXPECT_FALSE(error.FindByCode(kFileErrorSecurityOnWrite).IsEmpty()) << Common::Error::FormatText(error).c_str();
    EXPECT_TRUE(HasWindowsCause(error, ERROR_PRIVILEGE_NOT_HELD));
    // The content is there; only the security is not.
    EXPECT_EQ(ReadFile(restored), Pattern(2000, 1));
    EXPECT_NE(DaclOf(restored), DaclOf(path));
}
#endif

// ---- the context ----

TEST(BackupContextTest, HalvedProgressAndWrappedErrors)
{
    ScriptedCallback callback;
    BackupContext context(&callback, L"\\\\?\\C:\\x", true);
    EXPECT_TRUE(context.ProgressHalved(7));
    // Of 7 units 3 are reported, the half rounded down, while the context's own total has moved by
    // the full 7.
    EXPECT_EQ(callback.last, 3u);
    EXPECT_EQ(context.total, 7u);
    callback.cancel = true;
    EXPECT_FALSE(context.ProgressHalved(7));
    // The canceled call moves the total by 4 and not by 7, so a canceled step is not counted as
    // complete.
    EXPECT_EQ(context.total, 11u);
    EXPECT_EQ(context.AskForSecurityWriting(Common::Error()), AnswerAbort);

#ifndef _WIN32
    winsim::ResetIdentities();  // the question enabled privileges of the process
#endif
    BackupContext restore(nullptr, L"p", false);
    // Without a callback the answer is to ignore, unlike the abort above, which comes from
    // ScriptedCallback having no script.
    EXPECT_EQ(restore.AskForSecurityWriting(Common::Error()), AnswerIgnore);
    const Common::Error inner = make_file_error(COMMON_LOCATION, kFileErrorNotFound);
    // Both directions wrap an error in the same way. Only the head code tells backup from restore,
    // and the original error stays below as the cause.
    for (const BackupContext* c : {&context, &restore}) {
        const Common::Error wrapped = c->MakeError(COMMON_LOCATION, inner, 3);
        EXPECT_EQ(wrapped.GetCode(), c->is_backup ? kFileErrorBackup : kFileErrorRecover);
        EXPECT_EQ(wrapped.GetNumberField("Hints"), 3u);
        EXPECT_STREQ(wrapped.GetFieldNames(), "Path,Hints,$module");
        EXPECT_EQ(wrapped.GetCause().GetCode(), kFileErrorNotFound);
    }
}

}  // namespace
