/*
 * Exercises the Win32 file calls, from opening and locking to streams, sparse files and final
 * paths, against drives and network shares set up by the fixture and the winsim controls. A
 * typical test writes a file through WriteText, opens one or more handles with Open, wraps them in
 * Handle, then checks both the result and the exact GetLastError code. Tables of cases feed the
 * parameterised suites for share modes, dispositions and path forms. Much depends on which handles
 * are still open at a given moment, so inner scopes and explicit closes are part of the tests. The
 * last error has to be read straight after the call it belongs to.
 */
#include <windows.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/host_path.h"
#include "testsupport/machine_fixture.h"
#include "win32_test_util.h"
#include "winsim/drives_control.h"

namespace {

using win32_test::kBound;

// Refuses nothing by itself, so a test that passes it knows a refusal comes from the other handle,
// the access asked for or the file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Returns a raw handle that the caller must close, mostly by giving it to Handle.
// FILE_ATTRIBUTE_NORMAL is added to every call, so tests that need another attribute or none call
// CreateFileW directly.
HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0)
{
    return ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags | FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Sole owner of a handle, closing it at the end of the scope. Neither the constructor nor Valid
// calls the system, so GetLastError still holds the code of the open that was wrapped.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle()
    {
        // CreateFileW reports failure with INVALID_HANDLE_VALUE while other calls use null, so
        // both count as nothing to close.
        if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr)
            ::CloseHandle(h_);
    }
    // A copy would close the same handle value twice, and the second close could hit a handle
    // opened in between.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return h_; }
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

private:
    HANDLE h_;
};

// Uses EXPECT because ASSERT needs a function returning void. The size starts at -1, so a failed
// query cannot pass for a real length, not even for an empty file.
LONGLONG SizeOf(HANDLE file)
{
    LARGE_INTEGER size;
    size.QuadPart = -1;
    EXPECT_TRUE(::GetFileSizeEx(file, &size)) << ::GetLastError();
    return size.QuadPart;
}

// An exclusive lock that fails at once when another handle holds part of the range.
BOOL LockRange(HANDLE file, DWORD offset, DWORD length)
{
    // The OVERLAPPED only carries the start of the range. Its high half and the high length stay
    // zero, so the helper covers offsets and lengths that fit in 32 bits.
    OVERLAPPED at{};
    at.Offset = offset;
    return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &at);
}

// Takes the same offset and length as the LockRange it undoes. A range that is not locked gives
// FALSE and ERROR_NOT_LOCKED, which the lock test relies on.
BOOL UnlockRange(HANDLE file, DWORD offset, DWORD length)
{
    OVERLAPPED at{};
    at.Offset = offset;
    return ::UnlockFileEx(file, 0, length, 0, &at);
}

// Replaces whatever the path held, and also serves for named streams and share paths. It shares
// nothing while writing and closes the file on return, so callers can reopen it at once with any
// share mode. A failed ASSERT leaves only this helper, and the calling test goes on.
void WriteText(const std::wstring& path, const std::string& text)
{
    Handle file(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS));
    ASSERT_TRUE(file.Valid()) << ::GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    ASSERT_EQ(written, text.size());
}

// Reads from the current file pointer and leaves it at the end, so a handle that has already moved
// yields only the rest.
std::string ReadText(HANDLE file)
{
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // A file ends with a successful read of zero bytes, a pipe whose writer is gone ends with a
    // failed read. Both stop the loop, and other failures look the same to the caller.
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

// Opens its own handle, so it is refused while another handle denies reading. The "<missing>" text
// keeps a failed open apart from an empty file, which gives "".
std::string ReadText(const std::wstring& path)
{
    Handle file(Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING));
    EXPECT_TRUE(file.Valid()) << ::GetLastError();
    return file.Valid() ? ReadText(file.Get()) : std::string("<missing>");
}

// Asks for attributes instead of opening a handle, so there is no share mode to choose and nothing
// to close. Any failure of the query counts as absent.
bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

using FileHandles = testsupport::MachineTest;

// --- share modes ---

struct ShareCase {
    // Becomes part of the test name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    DWORD firstAccess;
    DWORD firstShare;
    DWORD secondAccess;
    DWORD secondShare;
    // Expected outcome of the second open; the first must succeed in every row.
    bool opens;
};

// Sharing is checked both ways: each open's access must be allowed by the other's share mode. In
// ReaderDeniesExistingWriter the first handle shares everything, yet the second shares only
// reading while the first holds write access, so the second is refused. An open for attributes
// alone takes no part in the check, which is why the last two rows succeed with a share mode of 0.
const ShareCase kShareCases[] = {
    {"ReadersSharingRead", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
    {"WriterNotSharedByReader", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareAll, false},
    {"ReaderDeniesExistingWriter", GENERIC_WRITE, kShareAll, GENERIC_READ, FILE_SHARE_READ, false},
    {"ReaderAndWriterShareBoth", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ,
     FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    {"ExclusiveOpen", GENERIC_READ, 0, GENERIC_READ, kShareAll, false},
    {"DeleteNotShared", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, DELETE, kShareAll, false},
    {"DeleteShared", GENERIC_READ, kShareAll, DELETE, kShareAll, true},
    {"NewOpenDeniesDeleteOfExisting", DELETE, kShareAll, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
    {"AttributesOnlyIgnoresExclusive", GENERIC_READ | GENERIC_WRITE, 0, FILE_READ_ATTRIBUTES, 0, true},
    {"ExclusiveAfterAttributesOnly", FILE_READ_ATTRIBUTES, 0, GENERIC_READ | GENERIC_WRITE, 0, true},
};

class ShareModes : public testsupport::MachineTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareModes, DecideAsWindows)
{
    const ShareCase& c = GetParam();
    WriteText(L"C:\\shared.txt", "data");
    // Stays open until the test ends, because the second open is judged against it. OPEN_EXISTING
    // keeps creation and truncation out of the question.
    Handle first(Open(L"C:\\shared.txt", c.firstAccess, c.firstShare, OPEN_EXISTING));
    ASSERT_TRUE(first.Valid()) << ::GetLastError();
    Handle second(Open(L"C:\\shared.txt", c.secondAccess, c.secondShare, OPEN_EXISTING));
    EXPECT_EQ(second.Valid(), c.opens);
    if (!c.opens) {
        // A sharing conflict has its own code; ERROR_ACCESS_DENIED here would mean that the rights
        // or attributes of the file were blamed instead.
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
}

// Names each test after its row instead of its index, so a failure shows which case broke.
INSTANTIATE_TEST_SUITE_P(All, ShareModes, ::testing::ValuesIn(kShareCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileHandles, RefusedTruncationLeavesTheOtherWritersData)
{
    WriteText(L"C:\\keep.txt", "precious");
    Handle holder(Open(L"C:\\keep.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    ASSERT_TRUE(holder.Valid());
    // CREATE_ALWAYS empties an existing file, so the share check has to come before the
    // truncation. If the order were reversed, the open would still fail but the data would be
    // gone.
    Handle again(Open(L"C:\\keep.txt", GENERIC_WRITE, kShareAll, CREATE_ALWAYS));
    EXPECT_FALSE(again.Valid());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Read through the handle that caused the refusal, whose pointer is still at 0, so all eight
    // bytes must come back.
    EXPECT_EQ(ReadText(holder.Get()), "precious");
}

// Holds the file open in a child process and steers it through two pipes: its output tells when
// the file is open, and closing its input tells it to finish.
TEST_F(FileHandles, ShareModesHoldBetweenProcesses)
{
    WriteText(L"C:\\cross.txt", "x");
    // Access and share mode travel as decimal numbers, so GENERIC_READ is passed as 2147483648 and
    // FILE_SHARE_READ as 1.
    std::wstring command = testsupport::HostPathW(WINSIM_TEST_CHILD) + L" hold C:\\cross.txt " +
                           std::to_wstring(GENERIC_READ) + L" " + std::to_wstring(FILE_SHARE_READ);
    // TRUE makes both ends of each pipe inheritable, which the child's ends need.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr;
    HANDLE inWrite = nullptr;
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    ASSERT_TRUE(::CreatePipe(&inRead, &inWrite, &sa, 0));
    // The ends the test keeps are then made non-inheritable. If the child inherited inWrite, its
    // own copy would hold its input open and closing ours would not end it.
    ASSERT_TRUE(::CreatePipe(&outRead, &outWrite, &sa, 0));
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = outWrite;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer, not a
    // constant. Handle inheritance must be TRUE for the standard handles in si to reach the child.
    // The child's ends are closed here afterwards, so reading outRead fails if the child dies
    // instead of waiting forever.
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
    std::string line;
    char c = 0;
    DWORD got = 0;
    // Reads one byte at a time to stop exactly at the newline. The child stays alive after it, so
    // asking for more could block. A failed read also ends the loop, and the next check then shows
    // what did arrive.
    while (line.find('\n') == std::string::npos && ::ReadFile(outRead, &c, 1, &got, nullptr) && got == 1)
        line += c;
    ASSERT_EQ(line, "ready\n");

    // The child reads and shares only reading: a writer is refused, a reader is not.
    Handle writer(Open(L"C:\\cross.txt", GENERIC_WRITE, kShareAll, OPEN_EXISTING));
    EXPECT_FALSE(writer.Valid());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    {
        // Closed at the end of this scope; left open, it would share only reading and refuse the
        // writer opened at the end.
        Handle reader(Open(L"C:\\cross.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        EXPECT_TRUE(reader.Valid());
    }

    ::CloseHandle(inWrite);  // the child closes its file and ends
    // The child's handle counts until it is closed, so the last open must come after the process
    // has ended. The bounded wait turns a stuck child into a failure.
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, kBound), WAIT_OBJECT_0);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(outRead);
    // The same write access that was refused before now succeeds, so the child's share mode went
    // away with its handle.
    Handle later(Open(L"C:\\cross.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_TRUE(later.Valid()) << ::GetLastError();
}

// --- dispositions ---

struct DispositionCase {
    const char* name;
    // Whether a file holding "old" is put in place before the call.
    bool exists;
    DWORD disposition;
    bool opens;
    DWORD lastError;      // after the call
    const char* content;  // of the file afterwards ("" empty, null: no file)
};

// The last error also matters on success. CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing
// file but leave ERROR_ALREADY_EXISTS, while a refused CREATE_NEW gives ERROR_FILE_EXISTS. The
// content column tells apart the modes that empty the file from those that keep "old".
const DispositionCase kDispositions[] = {
    {"CreateNewMissing", false, CREATE_NEW, true, NO_ERROR, ""},
    {"CreateNewExisting", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
    {"CreateAlwaysMissing", false, CREATE_ALWAYS, true, NO_ERROR, ""},
    {"CreateAlwaysExisting", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
    {"OpenExistingMissing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
    {"OpenExistingExisting", true, OPEN_EXISTING, true, NO_ERROR, "old"},
    {"OpenAlwaysMissing", false, OPEN_ALWAYS, true, NO_ERROR, ""},
    {"OpenAlwaysExisting", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
    {"TruncateExistingMissing", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
    {"TruncateExistingExisting", true, TRUNCATE_EXISTING, true, NO_ERROR, ""},
};

class Dispositions : public testsupport::MachineTest, public ::testing::WithParamInterface<DispositionCase> {};

TEST_P(Dispositions, BehaveAsWindows)
{
    const DispositionCase& c = GetParam();
    if (c.exists)
        WriteText(L"C:\\d.txt", "old");
    ::SetLastError(12345);
    {
        // The marker value set before this call shows that a plain success resets the last error
        // to NO_ERROR and does not leave it untouched. The handle shares nothing, so it must be
        // closed before the content is read below.
        Handle file(Open(L"C:\\d.txt", GENERIC_READ | GENERIC_WRITE, 0, c.disposition));
        EXPECT_EQ(::GetLastError(), c.lastError);
        EXPECT_EQ(file.Valid(), c.opens);
    }
    // A null content means that the failed open must not have left an empty file behind.
    if (c.content == nullptr) {
        EXPECT_FALSE(Exists(L"C:\\d.txt"));
    } else {
        EXPECT_EQ(ReadText(L"C:\\d.txt"), c.content);
    }
}

INSTANTIATE_TEST_SUITE_P(All, Dispositions, ::testing::ValuesIn(kDispositions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileHandles, MissingFolderGivesPathNotFound)
{
    // CREATE_ALWAYS makes the file but not its folders. A missing folder gives
    // ERROR_PATH_NOT_FOUND, a missing last component ERROR_FILE_NOT_FOUND.
    Handle file(Open(L"C:\\no\\such\\file.txt", GENERIC_WRITE, 0, CREATE_ALWAYS));
    EXPECT_FALSE(file.Valid());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileHandles, FoldersOpenOnlyWithBackupSemantics)
{
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\folder", nullptr));
    // Access and sharing are the same as in the later successful open, so the missing flag alone
    // causes the refusal.
    Handle plain(Open(L"C:\\folder", GENERIC_READ, kShareAll, OPEN_EXISTING));
    EXPECT_FALSE(plain.Valid());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    Handle backup(Open(L"C:\\folder", GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    ASSERT_TRUE(backup.Valid()) << ::GetLastError();
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(::GetFileInformationByHandle(backup.Get(), &info));
    EXPECT_NE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    char byte = 0;
    DWORD got = 0;
    // The handle serves for queries such as the one above; a folder has no data to read even with
    // GENERIC_READ.
    EXPECT_FALSE(::ReadFile(backup.Get(), &byte, 1, &got, nullptr));
}

TEST_F(FileHandles, ReadOnlyFileRefusesWriters)
{
    // Calls CreateFileW directly because Open would mix FILE_ATTRIBUTE_NORMAL into the attributes.
    Handle created(::CreateFileW(L"C:\\ro.txt", GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY,
                                 nullptr));
    ASSERT_TRUE(created.Valid());
    DWORD written = 0;
    // The creating handle may still write, as on Windows.
    EXPECT_TRUE(::WriteFile(created.Get(), "abc", 3, &written, nullptr));
    EXPECT_NE(::GetFileAttributesW(L"C:\\ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
    // The first handle shares everything, so the refusal comes from the read-only attribute and is
    // ERROR_ACCESS_DENIED, not a sharing violation. The attribute is tested when a handle is
    // opened, not at each write.
    Handle writer(Open(L"C:\\ro.txt", GENERIC_WRITE, kShareAll, OPEN_EXISTING));
    EXPECT_FALSE(writer.Valid());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    Handle reader(Open(L"C:\\ro.txt", GENERIC_READ, kShareAll, OPEN_EXISTING));
    EXPECT_TRUE(reader.Valid());
}

// --- positions and sizes ---

TEST_F(FileHandles, OffsetsPastFourGigabytes)
{
    Handle file(Open(L"C:\\big.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
    ASSERT_TRUE(file.Valid());
    // 5368709127, which is 1 in the high half and 1073741831 in the low half. Code that drops the
    // high half would land at the smaller offset, so the checks below would notice.
    const LONGLONG far = 5LL * 1024 * 1024 * 1024 + 7;
    LARGE_INTEGER to;
    to.QuadPart = far;
    LARGE_INTEGER now;
    ASSERT_TRUE(::SetFilePointerEx(file.Get(), to, &now, FILE_BEGIN));
    EXPECT_EQ(now.QuadPart, far);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.Get(), "tail", 4, &written, nullptr));
    LARGE_INTEGER size;
    ASSERT_TRUE(::GetFileSizeEx(file.Get(), &size));
    // Writing past the end extends the file to the end of the written bytes: 5368709131.
    EXPECT_EQ(size.QuadPart, far + 4);

    // A positional read at that offset, leaving the file pointer alone.
    OVERLAPPED at{};
    // OVERLAPPED holds the offset as two 32-bit halves; the cast keeps the low one and the shift
    // yields the high one.
    at.Offset = static_cast<DWORD>(far);
    at.OffsetHigh = static_cast<DWORD>(far >> 32);
    char back[4] = {};
    DWORD got = 0;
    ASSERT_TRUE(::ReadFile(file.Get(), back, 4, &got, &at));
    EXPECT_EQ(std::string(back, got), "tail");
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // Moving by zero from the current position changes nothing and reports where the pointer is.
    ASSERT_TRUE(::SetFilePointerEx(file.Get(), zero, &now, FILE_CURRENT));
    EXPECT_EQ(now.QuadPart, far + 4);

    // SetFilePointer with the high half.
    LONG hi = static_cast<LONG>(far >> 32);
    // The call returns only the low half of the new position and writes the high half back to hi.
    // A valid low half can equal INVALID_SET_FILE_POINTER, so NO_ERROR from GetLastError is what
    // proves success.
    EXPECT_EQ(::SetFilePointer(file.Get(), static_cast<LONG>(far & 0xFFFFFFFF), &hi, FILE_BEGIN),
              static_cast<DWORD>(far));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(NO_ERROR));
    ASSERT_TRUE(::ReadFile(file.Get(), back, 4, &got, nullptr));
    EXPECT_EQ(std::string(back, got), "tail");
    // Before the start is refused and moves nothing.
    EXPECT_EQ(::SetFilePointer(file.Get(), -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    // Without a high half the distance is a signed 32-bit number, so -1 means one byte before the
    // start and not offset 4294967295.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
}

TEST_F(FileHandles, SetEndOfFileKeepsThePosition)
{
    WriteText(L"C:\\t.txt", "0123456789");
    Handle file(Open(L"C:\\t.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
    // SetEndOfFile cuts at the file pointer, so moving to 4 first shortens the ten bytes to
    // "0123". The pointer then stands at the new end.
    ASSERT_EQ(::SetFilePointer(file.Get(), 4, nullptr, FILE_BEGIN), 4u);
    ASSERT_TRUE(::SetEndOfFile(file.Get()));
    EXPECT_EQ(SizeOf(file.Get()), 4);
    EXPECT_EQ(::SetFilePointer(file.Get(), 0, nullptr, FILE_CURRENT), 4u);
    Handle reader(Open(L"C:\\t.txt", GENERIC_READ, kShareAll, OPEN_EXISTING));
    EXPECT_FALSE(reader.Valid());  // the first open shares nothing
}

TEST_F(FileHandles, OverlappedReadAtTheEndReportsEof)
{
    WriteText(L"C:\\e.txt", "ab");
    Handle file(Open(L"C:\\e.txt", GENERIC_READ, kShareAll, OPEN_EXISTING));
    OVERLAPPED at{};
    // Offset 2 is exactly the size of "ab", the first position with nothing to read.
    at.Offset = 2;
    char byte = 0;
    // Starts at a value the call cannot produce here, so the zero checked below must have been
    // written by the failing read.
    DWORD got = 7;
    EXPECT_FALSE(::ReadFile(file.Get(), &byte, 1, &got, &at));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    EXPECT_EQ(got, 0u);
    // A synchronous read at the end succeeds with nothing.
    ASSERT_EQ(::SetFilePointer(file.Get(), 0, nullptr, FILE_END), 2u);
    // The same position without an OVERLAPPED is a success with zero bytes, the ending that
    // ReadText looks for in files.
    EXPECT_TRUE(::ReadFile(file.Get(), &byte, 1, &got, nullptr));
    EXPECT_EQ(got, 0u);
}

TEST_F(FileHandles, AccessRightsAreEnforced)
{
    WriteText(L"C:\\a.txt", "abc");
    // Both handles share everything, so the refusals below come from the access each was opened
    // with.
    Handle reader(Open(L"C:\\a.txt", GENERIC_READ, kShareAll, OPEN_EXISTING));
    DWORD done = 0;
    EXPECT_FALSE(::WriteFile(reader.Get(), "x", 1, &done, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // FILE_APPEND_DATA without FILE_WRITE_DATA or read access gives a handle that can only add.
    // Its pointer was never moved, so an ordinary write would have turned "abc" into "dec".
    Handle appender(Open(L"C:\\a.txt", FILE_APPEND_DATA, kShareAll, OPEN_EXISTING));
    char byte = 0;
    EXPECT_FALSE(::ReadFile(appender.Get(), &byte, 1, &done, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Append-only data always goes to the end.
    EXPECT_TRUE(::WriteFile(appender.Get(), "de", 2, &done, nullptr));
    // The refused write did not move this handle's pointer, so reading starts at 0 and sees the
    // bytes appended through the other handle.
    EXPECT_EQ(ReadText(reader.Get()), "abcde");
}

// --- locks ---

TEST_F(FileHandles, ExclusiveLockKeepsOtherHandlesOut)
{
    WriteText(L"C:\\l.bin", std::string(100, 'x'));
    Handle a(Open(L"C:\\l.bin", GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING));
    Handle b(Open(L"C:\\l.bin", GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING));
    // Locks bytes 10 to 29. A lock belongs to the handle that took it, so b is kept out although
    // it is in the same process.
    ASSERT_TRUE(LockRange(a.Get(), 10, 20));
    char buffer[8];
    DWORD done = 0;
    OVERLAPPED inside{};
    // A four-byte read from here covers bytes 15 to 18, wholly within the lock.
    inside.Offset = 15;
    EXPECT_FALSE(::ReadFile(b.Get(), buffer, 4, &done, &inside));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    EXPECT_FALSE(::WriteFile(b.Get(), "y", 1, &done, &inside));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    OVERLAPPED outside{};
    // Byte 30 is the first one after the lock, so this checks that the end of the range is
    // exclusive.
    outside.Offset = 30;
    EXPECT_TRUE(::ReadFile(b.Get(), buffer, 4, &done, &outside));
    EXPECT_TRUE(::ReadFile(a.Get(), buffer, 4, &done, &inside));  // the owner is not kept out
    EXPECT_TRUE(::WriteFile(a.Get(), "z", 1, &done, &inside));
    // Bytes 25 to 34 overlap the lock in 25 to 29, and a partial overlap is enough to refuse the
    // new lock.
    EXPECT_FALSE(LockRange(b.Get(), 25, 10));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));

    // Names the same range as the lock. The write that failed before then succeeds, and unlocking
    // a second time finds nothing to release.
    ASSERT_TRUE(UnlockRange(a.Get(), 10, 20));
    EXPECT_TRUE(::WriteFile(b.Get(), "y", 1, &done, &inside));
    EXPECT_FALSE(UnlockRange(a.Get(), 10, 20));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
}

TEST_F(FileHandles, SharedLocksBlockWritesEvenOfTheOwner)
{
    WriteText(L"C:\\s.bin", std::string(64, 'x'));
    Handle a(Open(L"C:\\s.bin", GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING));
    Handle b(Open(L"C:\\s.bin", GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING));
    OVERLAPPED at{};
    // Without LOCKFILE_EXCLUSIVE_LOCK the lock is shared. Handle a holds bytes 0 to 31 and b then
    // takes 0 to 15 beside it.
    ASSERT_TRUE(::LockFileEx(a.Get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 32, 0, &at));
    ASSERT_TRUE(::LockFileEx(b.Get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 16, 0, &at));  // shared with shared
    // Bytes 0 to 7 are covered by a's shared lock, which rules out an exclusive one.
    EXPECT_FALSE(::LockFileEx(b.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 8, 0, &at));
    char buffer[4];
    DWORD done = 0;
    EXPECT_TRUE(::ReadFile(b.Get(), buffer, 4, &done, &at));
    // Unlike an exclusive lock, a shared one lets every handle read but lets none write, including
    // the one that holds it.
    EXPECT_FALSE(::WriteFile(a.Get(), "w", 1, &done, &at));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));

    // Two overlapping shared locks of one handle: releasing one keeps the other.
    OVERLAPPED eight{};
    eight.Offset = 8;
    // Handle a now holds 0 to 31 and 8 to 47. After the two unlocks only 8 to 47 is left, so byte
    // 20 is still locked and byte 0 is not.
    ASSERT_TRUE(::LockFileEx(a.Get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 40, 0, &eight));
    ASSERT_TRUE(::UnlockFileEx(a.Get(), 0, 32, 0, &at));
    ASSERT_TRUE(::UnlockFileEx(b.Get(), 0, 16, 0, &at));
    OVERLAPPED twenty{};
    twenty.Offset = 20;
    // Byte 20 lay in both of a's locks. Releasing the first must not clear bytes the second still
    // covers.
    EXPECT_FALSE(::WriteFile(b.Get(), "w", 1, &done, &twenty));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    EXPECT_TRUE(::WriteFile(b.Get(), "w", 1, &done, &at));  // byte 0 is free again
}

// --- disk space ---

TEST_F(FileHandles, FullDriveRefusesGrowthOnly)
{
    // Gives E: one MiB in total with 4096 bytes free, just enough for the first block. This has to
    // be set before the file is made there.
    winsim::DriveSetup setup;
    setup.totalBytes = 1 << 20;
    setup.freeBytes = 4096;
    ASSERT_TRUE(winsim::SetDrive(L'E', setup));
    Handle file(Open(L"E:\\fill.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
    ASSERT_TRUE(file.Valid()) << ::GetLastError();
    const std::string block(4096, 'f');
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.Get(), block.data(), 4096, &written, nullptr));
    EXPECT_EQ(written, 4096u);
    // The first write took all the free space, and this one starts at offset 4096, so even a
    // single byte needs room that is gone.
    EXPECT_FALSE(::WriteFile(file.Get(), "!", 1, &written, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    // The count held 4096 from the write before, so a failed write must reset it.
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(SizeOf(file.Get()), 4096);  // nothing half-written
    // Overwriting what is there needs no space.
    OVERLAPPED start{};
    EXPECT_TRUE(::WriteFile(file.Get(), "again", 5, &written, &start));
    LARGE_INTEGER bigger;
    bigger.QuadPart = 8192;
    // Moving the end of file to 8192 writes no data but grows the file by 4096 bytes, so it is
    // refused like a write.
    FILE_END_OF_FILE_INFO end{bigger};
    EXPECT_FALSE(::SetFileInformationByHandle(file.Get(), FileEndOfFileInfo, &end, sizeof end));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    // Freeing space lets it grow again.
    ASSERT_TRUE(winsim::SetDriveFreeBytes(L'E', 10));
    EXPECT_TRUE(::WriteFile(file.Get(), "!", 1, &written, nullptr));
}

TEST_F(FileHandles, OrdinaryDriveNeverReportsFull)
{
    Handle file(Open(L"C:\\large.bin", GENERIC_WRITE, 0, CREATE_NEW));
    const std::string block(1 << 20, 'b');
    // Each write continues where the last one ended, so eight blocks of 1 MiB make 8388608 bytes.
    // No limit is set on C: here.
    for (int i = 0; i < 8; ++i) {
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.Get(), block.data(), static_cast<DWORD>(block.size()), &written, nullptr))
            << ::GetLastError();
        ASSERT_EQ(written, block.size());
    }
    EXPECT_EQ(SizeOf(file.Get()), 8LL << 20);
}

// --- path forms ---

struct PathCase {
    const char* name;
    const wchar_t* path;
    // When not zero, the open must fail with exactly this code and the content is not looked at.
    DWORD error;  // 0: opens, naming C:\dir\file.txt unless `other`
    // These files do not exist beforehand, so the test creates them and expects them empty.
    bool other;   // opens another file than C:\dir\file.txt
};

// Plain paths are normalised before the lookup: separators, case, dot segments and trailing dots
// or spaces do not matter, and "sub" in DotSegments need not exist because ".." removes it first.
// The "\\?\" prefix turns this off, so the same name with a trailing dot is another file. For
// network paths an unknown server and an unknown share on a known server have different codes.
const PathCase kPathCases[] = {
    {"Plain", L"C:\\dir\\file.txt", 0, false},
    {"ForwardSlashes", L"C:/dir/file.txt", 0, false},
    {"OtherCase", L"c:\\DIR\\FILE.TXT", 0, false},
    {"DotSegments", L"C:\\dir\\.\\sub\\..\\file.txt", 0, false},
    {"TrailingDotsAndSpaces", L"C:\\dir\\file.txt. . ", 0, false},
    {"LongPrefix", L"\\\\?\\C:\\dir\\file.txt", 0, false},
    {"LongPrefixKeepsTrailingDot", L"\\\\?\\C:\\dir\\file.txt.", 0, true},
    {"UnknownServer", L"\\\\nosuch\\share\\file.txt", ERROR_BAD_NETPATH, false},
    {"UnknownServerLongForm", L"\\\\?\\UNC\\nosuch\\share\\file.txt", ERROR_BAD_NETPATH, false},
    {"UnknownShare", L"\\\\server\\other\\file.txt", ERROR_BAD_NET_NAME, false},
    {"KnownShare", L"\\\\SERVER\\Data\\file.txt", 0, true},
    {"Wildcard", L"C:\\dir\\f*.txt", ERROR_INVALID_NAME, false},
    {"Question", L"C:\\dir\\f?.txt", ERROR_INVALID_NAME, false},
    {"AngleBracket", L"C:\\dir\\<f>.txt", ERROR_INVALID_NAME, false},
    {"Pipe", L"C:\\dir\\f|g.txt", ERROR_INVALID_NAME, false},
    {"Quote", L"C:\\dir\\\"f\".txt", ERROR_INVALID_NAME, false},
    {"ColonInFolder", L"C:\\di:r\\file.txt", ERROR_INVALID_NAME, false},
    {"StreamOfOtherType", L"C:\\dir\\file.txt:s:$BITMAP", ERROR_INVALID_NAME, false},
    {"MissingDrive", L"Q:\\file.txt", ERROR_PATH_NOT_FOUND, false},
    // A final separator asks for a folder: a file then is a bad name, while
    // nothing there is simply not found.
    {"FileWithSeparator", L"C:\\dir\\file.txt\\", ERROR_INVALID_NAME, false},
    {"MissingWithSeparator", L"C:\\dir\\missing\\", ERROR_FILE_NOT_FOUND, false},
    {"MissingWithSeparatorLongForm", L"\\\\?\\C:\\dir\\missing\\", ERROR_FILE_NOT_FOUND, false},
    {"MissingParentWithSeparator", L"C:\\nodir\\missing\\", ERROR_PATH_NOT_FOUND, false},
};

class PathForms : public testsupport::MachineTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathForms, ResolveAsWindows)
{
    const PathCase& c = GetParam();
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\dir", nullptr));
    WriteText(L"C:\\dir\\file.txt", "main");
    // Makes the server known, which UnknownShare needs to get past the server name. KnownShare
    // reaches it in different case.
    ASSERT_TRUE(winsim::AddNetworkShare(L"server", L"data"));
    // OPEN_ALWAYS creates the file for rows naming another one, while OPEN_EXISTING makes the rest
    // prove that they find the file written above.
    Handle file(Open(c.path, GENERIC_READ | GENERIC_WRITE, kShareAll, c.other ? OPEN_ALWAYS : OPEN_EXISTING));
    if (c.error != 0) {
        EXPECT_FALSE(file.Valid());
        EXPECT_EQ(::GetLastError(), c.error);
        return;
    }
    ASSERT_TRUE(file.Valid()) << ::GetLastError();
    // Empty content proves that the path did not lead to C:\dir\file.txt, which holds "main".
    EXPECT_EQ(ReadText(file.Get()), c.other ? "" : "main");
}

INSTANTIATE_TEST_SUITE_P(All, PathForms, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileHandles, ComponentsUpTo255Characters)
{
    // The limit applies to a single component. With "C:\" the two paths are 258 and 259 characters
    // long, both within MAX_PATH counting the terminator, so the second is refused for its name
    // and not for the total length.
    const std::wstring longest(255, L'n');
    Handle ok(Open(L"C:\\" + longest, GENERIC_WRITE, 0, CREATE_NEW));
    EXPECT_TRUE(ok.Valid()) << ::GetLastError();
    Handle tooLong(Open(L"C:\\" + longest + L"n", GENERIC_WRITE, 0, CREATE_NEW));
    EXPECT_FALSE(tooLong.Valid());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    // A long path in "\\?\" form with many folders.
    std::wstring path = L"\\\\?\\C:";
    // CreateDirectoryW makes only the last folder of a path, so each level is created in turn.
    // Thirty levels of 21 characters after the six-character prefix come to 636, far beyond
    // MAX_PATH.
    for (int i = 0; i < 30; ++i) {
        path += L"\\" + std::wstring(20, static_cast<wchar_t>(L'a' + i % 26));
        ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
    }
    Handle deep(Open(path + L"\\f.txt", GENERIC_WRITE, 0, CREATE_NEW));
    EXPECT_TRUE(deep.Valid()) << ::GetLastError();
}

TEST_F(FileHandles, NamedStreamsLiveBesideTheData)
{
    WriteText(L"C:\\s.txt", "main data");
    WriteText(L"C:\\s.txt:extra", "stream one");
    // Spelling out the $DATA type names the same kind of stream as leaving it out, so the listing
    // below shows both streams alike.
    WriteText(L"C:\\s.txt:second:$DATA", "two");
    // WriteText opened the streams with CREATE_ALWAYS; that must empty the named stream and not
    // the main data.
    EXPECT_EQ(ReadText(L"C:\\s.txt"), "main data");
    EXPECT_EQ(ReadText(L"C:\\S.TXT:EXTRA"), "stream one");
    // An empty stream name with the $DATA type is the main data itself.
    EXPECT_EQ(ReadText(L"C:\\s.txt::$DATA"), "main data");
    // The file exists but the stream does not, and that is reported as a missing file.
    Handle missing(Open(L"C:\\s.txt:none", GENERIC_READ, kShareAll, OPEN_EXISTING));
    EXPECT_FALSE(missing.Valid());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    Handle file(Open(L"C:\\s.txt", GENERIC_READ, kShareAll, OPEN_EXISTING));
    // The records hold 64-bit sizes and are read in place, so the buffer needs eight-byte
    // alignment.
    alignas(8) BYTE buffer[1024];
    ASSERT_TRUE(::GetFileInformationByHandleEx(file.Get(), FileStreamInfo, buffer, sizeof buffer));
    std::vector<std::pair<std::wstring, LONGLONG>> streams;
    for (size_t at = 0;;) {
        const auto* record = reinterpret_cast<const FILE_STREAM_INFO*>(buffer + at);
        // The name length is in bytes and the name need not be terminated, so it is converted to
        // characters and passed explicitly.
        streams.emplace_back(std::wstring(record->StreamName, record->StreamNameLength / sizeof(WCHAR)),
                             record->StreamSize.QuadPart);
        if (record->NextEntryOffset == 0)
            break;
        // The offset counts from the start of the current record, not of the buffer; zero marks
        // the last one.
        at += record->NextEntryOffset;
    }
    // The main data comes first under its empty name, then the named streams, with sizes from the
    // texts written above: 9, 10 and 3.
    const std::vector<std::pair<std::wstring, LONGLONG>> expected = {
        {L"::$DATA", 9}, {L":extra:$DATA", 10}, {L":second:$DATA", 3}};
    EXPECT_EQ(streams, expected);
    // Too small a buffer says so.
    EXPECT_FALSE(::GetFileInformationByHandleEx(file.Get(), FileStreamInfo, buffer, 40));
    // The first record needs 24 bytes plus 14 for "::$DATA", so it fits into 40 bytes but the
    // others do not. The code says that data was left out, not that the call was wrong.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
}

TEST_F(FileHandles, NullDeviceAndPipesStillWork)
{
    Handle null(Open(L"NUL", GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING));
    ASSERT_TRUE(null.Valid());
    EXPECT_EQ(::GetFileType(null.Get()), static_cast<DWORD>(FILE_TYPE_CHAR));
    DWORD done = 0;
    EXPECT_TRUE(::WriteFile(null.Get(), "gone", 4, &done, nullptr));
    EXPECT_EQ(done, 4u);
    // The device name is reserved in any folder and with any extension, so this opens the device
    // although C:\any is not created here.
    Handle nulInFolder(Open(L"C:\\any\\nul.txt", GENERIC_WRITE, kShareAll, OPEN_EXISTING));
    EXPECT_EQ(::GetFileType(nulInFolder.Get()), static_cast<DWORD>(FILE_TYPE_CHAR));

    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
    EXPECT_EQ(::GetFileType(read), static_cast<DWORD>(FILE_TYPE_PIPE));
    EXPECT_TRUE(::WriteFile(write, "pipe", 4, &done, nullptr));
    ::CloseHandle(write);
    // With the write end closed, ReadText gets the buffered bytes and then a failing read. If that
    // end were open, the loop would wait for more.
    EXPECT_EQ(ReadText(read), "pipe");
    char byte = 0;
    EXPECT_FALSE(::ReadFile(read, &byte, 1, &done, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    ::CloseHandle(read);
}

// --- unbuffered I/O ---

TEST_F(FileHandles, NoBufferingNeedsSectorAlignment)
{
    winsim::DriveSetup setup;
    // Gives F: larger sectors than the C: rows rely on, so one request size can be right on one
    // drive and wrong on the other.
    setup.sectorSize = 4096;
    ASSERT_TRUE(winsim::SetDrive(L'F', setup));
    struct Case {
        const char* name;
        const wchar_t* path;
        DWORD offset;
        DWORD size;
        bool ok;
    };
    // Offset and size must both be multiples of the drive's sector size. 512 bytes at offset 0
    // pass on C: but fail on F:, where the sector is 4096, and a whole sector at offset 100 fails
    // for its offset alone.
    const Case cases[] = {
        {"WholeSector", L"C:\\nb.bin", 0, 512, true},        {"PartialSector", L"C:\\nb.bin", 0, 100, false},
        {"MisalignedOffset", L"C:\\nb.bin", 100, 512, false}, {"TwoSectors", L"C:\\nb.bin", 512, 1024, true},
        {"SmallForBigSectors", L"F:\\nb.bin", 0, 512, false}, {"BigSector", L"F:\\nb.bin", 4096, 4096, true},
    };
    std::vector<char> data(8192, 'u');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows reuse their drive's file, so OPEN_ALWAYS creates it the first time and opens it
        // later. The attributes hold only the flag under test.
        Handle file(::CreateFileW(c.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_FLAG_NO_BUFFERING, nullptr));
        ASSERT_TRUE(file.Valid());
        OVERLAPPED at{};
        at.Offset = c.offset;
        DWORD done = 0;
        EXPECT_EQ(::WriteFile(file.Get(), data.data(), c.size, &done, &at) != FALSE, c.ok);
        if (!c.ok) {
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
        // Reads follow the same rule. In the good rows the write has just filled this range, so
        // the read cannot fail by being at the end of the file.
        EXPECT_EQ(::ReadFile(file.Get(), data.data(), c.size, &done, &at) != FALSE, c.ok);
    }
}

// --- deletion ---

TEST_F(FileHandles, DeleteOnCloseWaitsForTheLastHandle)
{
    // Kept as a raw handle because the test closes it by hand, between checks. FILE_SHARE_DELETE
    // goes with the flag, which makes the open ask for delete access.
    HANDLE file = Open(L"C:\\tmp.bin", GENERIC_WRITE, FILE_SHARE_DELETE | FILE_SHARE_READ, CREATE_NEW,
                       FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE copy = nullptr;
    // The duplicate refers to the same open file, so closing the original is not the last close
    // and the file has to survive it.
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), file, ::GetCurrentProcess(), &copy, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS));
    ::CloseHandle(file);
    EXPECT_TRUE(Exists(L"C:\\tmp.bin"));
    ::CloseHandle(copy);
    EXPECT_FALSE(Exists(L"C:\\tmp.bin"));
}

TEST_F(FileHandles, DispositionAndRenameByHandle)
{
    WriteText(L"C:\\old.txt", "content");
    {
        // Renaming and marking for deletion by handle both need DELETE access, as the last part of
        // the test shows.
        Handle file(Open(L"C:\\old.txt", GENERIC_READ | DELETE, kShareAll, OPEN_EXISTING));
        // The name is stored inline at the end of the structure, so the block has room for 16 more
        // characters. Zero filling also leaves the replace option off and the root folder null.
        std::vector<BYTE> block(sizeof(FILE_RENAME_INFO) + 16 * sizeof(WCHAR), 0);
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
        // A bare name without a folder renames within the file's own folder.
        const std::wstring name = L"new.txt";
        // Counted in bytes without a terminator, 14 for the seven characters.
        rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
        std::memcpy(rename->FileName, name.data(), rename->FileNameLength);
        ASSERT_TRUE(::SetFileInformationByHandle(file.Get(), FileRenameInfo, rename,
                                                 static_cast<DWORD>(block.size())));
        EXPECT_FALSE(Exists(L"C:\\old.txt"));
        EXPECT_TRUE(Exists(L"C:\\new.txt"));
        // Only marks the file: it stays usable through this handle, with DeletePending set, and
        // disappears when the handle closes at the end of the scope.
        FILE_DISPOSITION_INFO remove{TRUE};
        ASSERT_TRUE(::SetFileInformationByHandle(file.Get(), FileDispositionInfo, &remove, sizeof remove));
        FILE_STANDARD_INFO standard{};
        ASSERT_TRUE(::GetFileInformationByHandleEx(file.Get(), FileStandardInfo, &standard, sizeof standard));
        EXPECT_TRUE(standard.DeletePending);
        EXPECT_EQ(standard.EndOfFile.QuadPart, 7);
    }
    EXPECT_FALSE(Exists(L"C:\\new.txt"));  // went with the handle, under its new name

    WriteText(L"C:\\keep.txt", "k");
    // The share mode allows deletion, but this handle was not opened with DELETE, and its own
    // access is what counts.
    Handle noDelete(Open(L"C:\\keep.txt", GENERIC_READ, kShareAll, OPEN_EXISTING));
    FILE_DISPOSITION_INFO remove{TRUE};
    EXPECT_FALSE(::SetFileInformationByHandle(noDelete.Get(), FileDispositionInfo, &remove, sizeof remove));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// --- information and controls ---

TEST_F(FileHandles, HandlesOfOneFileShareItsIdentity)
{
    WriteText(L"C:\\id.txt", "12345");
    Handle a(Open(L"C:\\id.txt", GENERIC_READ, kShareAll, OPEN_EXISTING));
    // Opens the same file under another case. Asking for attributes alone means that the share
    // mode of 0 does not clash with the reader already open.
    Handle b(Open(L"c:\\ID.txt", FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING));
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    ASSERT_TRUE(::GetFileInformationByHandle(a.Get(), &ia));
    ASSERT_TRUE(::GetFileInformationByHandle(b.Get(), &ib));
    // The two index halves and the volume serial number together identify a file, so equal values
    // mean both handles reached the same one.
    EXPECT_EQ(ia.nFileIndexLow, ib.nFileIndexLow);
    EXPECT_EQ(ia.nFileIndexHigh, ib.nFileIndexHigh);
    EXPECT_EQ(ia.dwVolumeSerialNumber, ib.dwVolumeSerialNumber);
    EXPECT_EQ(ia.nFileSizeLow, 5u);
    EXPECT_EQ(ia.nNumberOfLinks, 1u);
    EXPECT_EQ(ia.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    alignas(8) BYTE buffer[256];
    ASSERT_TRUE(::GetFileInformationByHandleEx(a.Get(), FileNameInfo, buffer, sizeof buffer));
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer);
    // The name comes without the drive and starts at the root; its length is in bytes.
    EXPECT_EQ(std::wstring(name->FileName, name->FileNameLength / sizeof(WCHAR)), L"\\id.txt");
}

TEST_F(FileHandles, SparseIsAMarkNotTheAllocation)
{
    // A file with unallocated blocks (as a host may leave one for a while)
    // is an ordinary file until it is marked sparse.
    {
        Handle file(Open(L"C:\\holes.bin", GENERIC_WRITE, 0, CREATE_NEW));
        ASSERT_TRUE(file.Valid());
    }
    // The drive's file as the host sees it. The handle above is closed first, so nothing in this
    // process holds the file while it is changed from outside.
    const std::string host = machine_.Path("drive_c/holes.bin");
    // Extends the empty file to 1 MiB without writing data, which leaves a length with no blocks
    // behind it on hosts that support holes.
    ASSERT_EQ(::truncate(host.c_str(), 1 << 20), 0);
    EXPECT_EQ(::GetFileAttributesW(L"C:\\holes.bin"), DWORD{FILE_ATTRIBUTE_ARCHIVE});
    // A directory search reports attributes too, and it has to agree with the direct query.
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(L"C:\\holes.bin", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    ::FindClose(search);
    EXPECT_EQ(found.dwFileAttributes, DWORD{FILE_ATTRIBUTE_ARCHIVE});

    Handle file(Open(L"C:\\holes.bin", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
    DWORD returned = 0;
    // With no input buffer the control sets the mark. The attribute changes although the file's
    // data and length do not.
    ASSERT_TRUE(::DeviceIoControl(file.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(::GetFileAttributesW(L"C:\\holes.bin"), DWORD{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SPARSE_FILE});
}

TEST_F(FileHandles, SparseRangesAndZeroData)
{
    Handle file(Open(L"C:\\sparse.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
    DWORD returned = 0;
    ASSERT_TRUE(::DeviceIoControl(file.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(::GetFileInformationByHandle(file.Get(), &info));
    EXPECT_NE(info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE, 0u);
    // Two blocks of 64 KiB are written, at 0 and at 16 MiB, with nothing between them.
    const std::string block(1 << 16, 'd');
    DWORD done = 0;
    OVERLAPPED first{};
    ASSERT_TRUE(::WriteFile(file.Get(), block.data(), static_cast<DWORD>(block.size()), &done, &first));
    OVERLAPPED later{};
    later.Offset = 1 << 24;
    ASSERT_TRUE(::WriteFile(file.Get(), block.data(), static_cast<DWORD>(block.size()), &done, &later));

    FILE_ALLOCATED_RANGE_BUFFER query{};
    // The query starts at 0 and spans 32 MiB, which is more than the file's length, so both blocks
    // fall within it.
    query.Length.QuadPart = 1 << 25;
    FILE_ALLOCATED_RANGE_BUFFER ranges[4] = {};
    ASSERT_TRUE(::DeviceIoControl(file.Get(), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, ranges,
                                  sizeof ranges, &returned, nullptr));
    ASSERT_EQ(returned, 2 * sizeof(FILE_ALLOCATED_RANGE_BUFFER));
    EXPECT_EQ(ranges[0].FileOffset.QuadPart, 0);
    // The limits are inequalities because storage may be allocated in larger units than the data;
    // each range only has to cover its block.
    EXPECT_GE(ranges[0].Length.QuadPart, 1 << 16);
    EXPECT_LE(ranges[1].FileOffset.QuadPart, 1 << 24);
    EXPECT_GE(ranges[1].FileOffset.QuadPart + ranges[1].Length.QuadPart, (1 << 24) + (1 << 16));
    // One range of room for two: the first and ERROR_MORE_DATA.
    EXPECT_FALSE(::DeviceIoControl(file.Get(), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, ranges,
                                   sizeof ranges[0], &returned, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    // The failing call still delivers one complete entry and counts its bytes.
    EXPECT_EQ(returned, sizeof(FILE_ALLOCATED_RANGE_BUFFER));

    // A hole inside the data reads as zeros and shows as an unallocated extent.
    FILE_ZERO_DATA_INFORMATION zero{};
    zero.FileOffset.QuadPart = 0;
    // The end is exclusive, so bytes 0 to 65535 are cleared, exactly the first block.
    zero.BeyondFinalZero.QuadPart = 1 << 16;
    ASSERT_TRUE(::DeviceIoControl(file.Get(), FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &returned,
                                  nullptr));
    // Starts as something other than zero, so the zero checked below must come from the read.
    char byte = 'x';
    OVERLAPPED at{};
    at.Offset = 100;
    ASSERT_TRUE(::ReadFile(file.Get(), &byte, 1, &done, &at));
    EXPECT_EQ(byte, 0);
    STARTING_VCN_INPUT_BUFFER start{};
    // Room for the 16-byte header and one 16-byte extent. The file has a further extent for its
    // second block, so the call fills in the first and reports ERROR_MORE_DATA.
    alignas(8) BYTE pointers[32];
    EXPECT_FALSE(::DeviceIoControl(file.Get(), FSCTL_GET_RETRIEVAL_POINTERS, &start, sizeof start, pointers,
                                   sizeof pointers, &returned, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    const auto* extents = reinterpret_cast<const RETRIEVAL_POINTERS_BUFFER*>(pointers);
    ASSERT_EQ(extents->ExtentCount, 1u);
    EXPECT_EQ(extents->StartingVcn.QuadPart, 0);
    // A cluster address of -1 marks an extent with no storage. The cleared block joins the gap
    // after it, so one hole runs from 0 to 16 MiB, and the next extent starts at cluster 16777216
    // / 4096 = 4096.
    EXPECT_EQ(extents->Extents[0].Lcn.QuadPart, -1);
    EXPECT_EQ(extents->Extents[0].NextVcn.QuadPart, (1 << 24) / 4096);
}

TEST_F(FileHandles, CompressionIsKeptPerFile)
{
    Handle file(Open(L"C:\\c.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
    // The default format switches compression on and COMPRESSION_FORMAT_NONE switches it off; the
    // attribute has to follow both ways.
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    DWORD returned = 0;
    ASSERT_TRUE(::DeviceIoControl(file.Get(), FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned,
                                  nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(::GetFileInformationByHandle(file.Get(), &info));
    EXPECT_NE(info.dwFileAttributes & FILE_ATTRIBUTE_COMPRESSED, 0u);
    format = COMPRESSION_FORMAT_NONE;
    ASSERT_TRUE(::DeviceIoControl(file.Get(), FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned,
                                  nullptr));
    ASSERT_TRUE(::GetFileInformationByHandle(file.Get(), &info));
    EXPECT_EQ(info.dwFileAttributes & FILE_ATTRIBUTE_COMPRESSED, 0u);
    // A control code that is not known fails with ERROR_INVALID_FUNCTION, even on a good handle.
    EXPECT_FALSE(::DeviceIoControl(file.Get(), 0x12345678, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

}  // namespace

namespace {

// --- final paths ---

std::wstring FinalPath(HANDLE file, DWORD flags)
{
    wchar_t buffer[512];
    const DWORD length = ::GetFinalPathNameByHandleW(file, buffer, 512, flags);
    // On success the length leaves out the terminator, so it is below 512. A larger value is the
    // size needed, and 0 is an error. The text returned in these cases matches no expected path
    // and shows the code in the failure message.
    if (length == 0 || length >= 512)
        return L"<failed " + std::to_wstring(::GetLastError()) + L">";
    EXPECT_EQ(buffer[length], L'\0');
    return std::wstring(buffer, length);
}

TEST_F(FileHandles, FinalPathsFollowLinksAndKeepTheCaseOnDisk)
{
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\Data", nullptr));
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\Data\\Inner", nullptr));
    WriteText(L"C:\\Data\\Inner\\Report.TXT", "r");
    // A folder link, so paths below it have to be followed to C:\Data\Inner.
    ASSERT_TRUE(::CreateSymbolicLinkW(L"C:\\shortcut", L"C:\\Data\\Inner", SYMBOLIC_LINK_FLAG_DIRECTORY));
    ASSERT_TRUE(winsim::AddNetworkShare(L"server", L"data"));
    WriteText(L"\\\\server\\data\\n.txt", "n");
    struct Case {
        const char* name;
        const wchar_t* path;
        DWORD flags;
        const wchar_t* expected;
    };
    // The result describes the file reached, not the path used: "c:\data\INNER\report.txt" and the
    // path through the link both give the name as it was created. VOLUME_NAME_NONE drops the
    // drive, or the server and share together. A drive root keeps its final backslash while other
    // folders have none.
    const Case cases[] = {
        {"OtherCase", L"c:\\data\\INNER\\report.txt", VOLUME_NAME_DOS, L"\\\\?\\C:\\Data\\Inner\\Report.TXT"},
        {"ThroughLink", L"C:\\shortcut\\report.txt", VOLUME_NAME_DOS, L"\\\\?\\C:\\Data\\Inner\\Report.TXT"},
        {"LinkedFolder", L"C:\\shortcut", VOLUME_NAME_DOS, L"\\\\?\\C:\\Data\\Inner"},
        {"DriveRoot", L"C:\\", VOLUME_NAME_DOS, L"\\\\?\\C:\\"},
        {"Share", L"\\\\SERVER\\data\\N.txt", VOLUME_NAME_DOS, L"\\\\?\\UNC\\server\\data\\n.txt"},
        {"NoVolume", L"C:\\Data\\Inner\\report.txt", VOLUME_NAME_NONE, L"\\Data\\Inner\\Report.TXT"},
        {"NoVolumeOnShare", L"\\\\server\\data\\n.txt", VOLUME_NAME_NONE, L"\\n.txt"},
        {"OpenedName", L"C:\\DATA\\inner\\report.txt", FILE_NAME_OPENED, L"\\\\?\\C:\\Data\\Inner\\Report.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No access rights are needed to ask for the path. Backup semantics are required because
        // some rows open folders.
        Handle file(Open(c.path, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
        ASSERT_TRUE(file.Valid()) << ::GetLastError();
        EXPECT_EQ(FinalPath(file.Get(), c.flags), c.expected);
    }
}

TEST_F(FileHandles, FinalPathBufferSizesAndBadRequests)
{
    WriteText(L"C:\\file.txt", "f");
    Handle file(Open(L"C:\\file.txt", GENERIC_READ, kShareAll, OPEN_EXISTING));
    ASSERT_TRUE(file.Valid());
    const std::wstring expected = L"\\\\?\\C:\\file.txt";
    // Too small: the size needed, terminator included; exactly enough fits.
    wchar_t buffer[64];
    // The expected path has 15 characters. A buffer of 15 leaves no room for the terminator, so
    // the call returns 16; with 16 it succeeds and returns 15.
    EXPECT_EQ(::GetFinalPathNameByHandleW(file.Get(), buffer, static_cast<DWORD>(expected.size()), 0),
              expected.size() + 1);
    // A null buffer of size zero is the way to ask for the needed size first.
    EXPECT_EQ(::GetFinalPathNameByHandleW(file.Get(), nullptr, 0, 0), expected.size() + 1);
    EXPECT_EQ(::GetFinalPathNameByHandleW(file.Get(), buffer, static_cast<DWORD>(expected.size() + 1), 0),
              expected.size());
    EXPECT_EQ(std::wstring(buffer), expected);

    struct Case {
        const char* name;
        HANDLE handle;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {"ClosedHandle", reinterpret_cast<HANDLE>(0x7ff0), 0, ERROR_INVALID_HANDLE},
        {"UnknownFlag", file.Get(), 0x10, ERROR_INVALID_PARAMETER},
        {"GuidVolume", file.Get(), VOLUME_NAME_GUID, ERROR_NOT_SUPPORTED},
        {"NtVolume", file.Get(), VOLUME_NAME_NT, ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is large enough for the path, so the zero comes from the handle or the flags.
        // A zero result is what sets failure apart from a needed size.
        EXPECT_EQ(::GetFinalPathNameByHandleW(c.handle, buffer, 64, c.flags), 0u);
        EXPECT_EQ(::GetLastError(), c.error);
    }

    // Found at run time as in kernel32.
    using Proc = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    // The cast goes through a plain function pointer type because compilers may warn about a
    // direct cast between unlike function types.
    const auto found = reinterpret_cast<Proc>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
    ASSERT_NE(found, nullptr);
    // Calling through the pointer shows that the lookup gave a working function with this
    // signature, not just an address.
    EXPECT_EQ(found(file.Get(), buffer, 64, 0), expected.size());
}

}  // namespace
