/*
 * Exercises win32_file and win32_nocache_file through reads, writes, seeks, locks and IOCTL
 * records, and compares the outcome with what separate Win32 handles see. The fixture gives each
 * test a folder. Its helpers open a raw handle there and hand it to a file object, and ReadAll and
 * WriteAll work on the same file without that object. Errors stay pending in the object: after a
 * failure a seek still acts, while other operations wait until TakeError clears it, so tests take
 * an expected error before going on. Reads and writes come in two forms: with a count pointer a
 * short transfer is a result, without one it is an error.
 */
#include "files/win32_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "files/dir.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#if !defined(_WIN32)
#include "winsim/drives_control.h"
#endif

namespace {

// Handed to the skip macro as the reason shown when the full-drive tests do not run.
constexpr const char* kDriveBudget = "a drive whose free space the test sets is made by the simulated machine";
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// Keeps the low 16 bits of the cause's number, so a plain 5 and an HRESULT such as 0x80070005 both
// compare equal to ERROR_ACCESS_DENIED.
uint32_t WindowsCause(const Common::Error& error)
{
    return static_cast<uint32_t>(error.GetCause().GetNumberField("code") & 0xFFFF);
}

// The bytes count up from the seed and start over every 23 places, so seed 'a' gives "abc...w" and
// then 'a' again. Since 23 does not divide 512, data displaced by one sector is noticed: byte 512
// is seed + 6, not seed + 0.
std::string Pattern(size_t size, char seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return data;
}

// Each test works in a folder of its own on drive C of a fresh machine.
class Win32FileTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // Shared by the tests of one process, so each SetUp gets a new number. The process id in
        // the name keeps apart test processes that run at the same time.
        static std::atomic<int> counter{0};
        folder_ = machine_.DrivePathW("win32-file-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                      std::to_string(counter++) + "/");
        // CreateDirectoryW fails on a folder that already exists, so a test cannot start on
        // leftovers. A fatal failure in SetUp also keeps the test body from running.
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr)) << ::GetLastError();
    }

    // Plain concatenation, which is why folder_ has to end with a separator.
    std::wstring PathOf(const wchar_t* name) const { return folder_ + name; }

    // Returns the raw handle, or INVALID_HANDLE_VALUE with the reason in GetLastError. Nothing
    // here closes it: the caller does, or passes it to a file object.
    HANDLE OpenHandle(const wchar_t* name, DWORD access, DWORD share, DWORD disposition,
                      DWORD flags = FILE_ATTRIBUTE_NORMAL) const
    {
        return ::CreateFileW(PathOf(name).c_str(), access, share, nullptr, disposition, flags, nullptr);
    }

    // The default sharing lets ReadAll, or a second OpenFile, open the same file while this object
    // is alive. A failed open is recorded without ending the test, since ASSERT macros need a
    // function returning void, so callers check the pointer themselves.
    file_ptr<win32_file> OpenFile(const wchar_t* name, DWORD access = GENERIC_READ | GENERIC_WRITE,
                                  DWORD disposition = OPEN_ALWAYS, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE)
    {
        HANDLE handle = OpenHandle(name, access, share, disposition);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << ::GetLastError();
        if (handle == INVALID_HANDLE_VALUE)
            return nullptr;
        return file_ptr<win32_file>(new win32_file(handle));
    }

    // Shares writing as well as reading, because an open fails when it does not allow the access
    // another open handle already has. It still fails against a handle opened with share mode 0,
    // so such a file must be closed first.
    std::string ReadAll(const wchar_t* name) const
    {
        HANDLE handle = OpenHandle(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << ::GetLastError();
        std::string data;
        char buffer[4096];
        DWORD got = 0;
        // At the end of the file ReadFile succeeds with zero bytes, so the loop needs the count as
        // well as the result.
        while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
            data.append(buffer, got);
        ::CloseHandle(handle);
        return data;
    }

    // Replaces the whole contents, and empty data leaves an empty file. It shares nothing, so it
    // must run before the test opens its own handle. The ASSERT macros leave this helper but not
    // the calling test.
    void WriteAll(const wchar_t* name, const std::string& data) const
    {
        HANDLE handle = OpenHandle(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << ::GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
        ASSERT_EQ(written, data.size());
        ::CloseHandle(handle);
    }

    // Ends with a separator. A derived fixture may point it at another drive, and the helpers
    // follow.
    std::wstring folder_;
};

TEST_F(Win32FileTest, WritesAndReadsBackThroughOneHandle)
{
    auto file = OpenFile(L"data.bin");
    ASSERT_TRUE(file);
    const std::string data = Pattern(100000, 'a');
    file->Write(data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_FALSE(file->has_error()) << Common::ErrorToUtf8(file->GetError());
    EXPECT_EQ(file->Size(), data.size());
    // Seeking by zero from the current place moves nothing and returns the position; the tests use
    // it as their position query.
    EXPECT_EQ(file->SeekRel(0), data.size()) << "Size keeps the position";

    file->Rewind();
    std::string back(data.size(), '\0');
    file->Read(back.data(), static_cast<uint32_t>(back.size()));
    ASSERT_FALSE(file->has_error());
    EXPECT_EQ(back, data);
    // Reads through a second handle while the first is still open, so the bytes must have reached
    // the file and not just the object.
    EXPECT_EQ(ReadAll(L"data.bin"), data);
}

TEST_F(Win32FileTest, ReadAtTheEndIsNoErrorButAnExactReadIs)
{
    WriteAll(L"short.bin", "12345");
    auto file = OpenFile(L"short.bin", GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(file);
    char buffer[16] = {};
    // Starts with a value the read cannot produce, so a count that was not written would show.
    // Other tests preset their outputs for the same reason.
    uint32_t got = 99;
    file->Read(buffer, sizeof buffer, &got);
    EXPECT_EQ(got, 5u);
    EXPECT_FALSE(file->has_error());
    file->Read(buffer, sizeof buffer, &got);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(file->has_error());

    file->Seek(2);
    // Without a count pointer the request is exact. From offset 2 only three of the four bytes
    // exist, so the read ends in an error, yet the buffer still receives "345".
    file->Read(buffer, 4);
    EXPECT_EQ(file->GetError().GetCode(), kFileErrorEndOfFile);
    EXPECT_EQ(std::string(buffer, 3), "345");
}

TEST_F(Win32FileTest, PositionsBeyondFourGibibytes)
{
    auto file = OpenFile(L"big.bin");
    ASSERT_TRUE(file);
    // Equals 0x140000011: both 32-bit halves are non-zero, so losing either one gives a wrong
    // position.
    const uint64_t farOffset = 5 * kGiB + 17;
    EXPECT_EQ(file->Seek(static_cast<int64_t>(farOffset)), farOffset);
    file->Write("tail", 4);
    ASSERT_FALSE(file->has_error()) << Common::ErrorToUtf8(file->GetError());
    EXPECT_EQ(file->SeekEnd(0), farOffset + 4);
    EXPECT_EQ(file->SeekRel(-4), farOffset);
    // The end lies at farOffset + 4, so two bytes back is farOffset + 2.
    EXPECT_EQ(file->SeekEnd(-2), farOffset + 2);
    EXPECT_EQ(file->Size(), farOffset + 4);

    EXPECT_EQ(file->Seek(static_cast<int64_t>(farOffset)), farOffset);
    char back[4] = {};
    file->Read(back, 4);
    ASSERT_FALSE(file->has_error());
    EXPECT_EQ(std::string(back, 4), "tail");

    // A range just below the 4 GiB line, across the 32-bit halves.
    EXPECT_EQ(file->Seek(static_cast<int64_t>(4 * kGiB - 2)), 4 * kGiB - 2);
    // X and Y land on the last two bytes below 4 GiB, Z and W on the first two above, so the
    // position has to carry into its high half during the write.
    file->Write("XYZW", 4);
    EXPECT_EQ(file->SeekRel(0), 4 * kGiB + 2);
    file->Seek(static_cast<int64_t>(4 * kGiB - 2));
    file->Read(back, 4);
    EXPECT_EQ(std::string(back, 4), "XYZW");

    // The new size needs 33 bits. It keeps Z, at offset 4 GiB, and cuts off W behind it.
    file->Truncate(4 * kGiB + 1);
    ASSERT_FALSE(file->has_error());
    EXPECT_EQ(file->Size(), 4 * kGiB + 1);
}

TEST_F(Win32FileTest, FailedSeekStoresItsErrorAndSeeksStillActAfterIt)
{
    auto file = OpenFile(L"seek.bin");
    ASSERT_TRUE(file);
    file->Write("0123456789", 10);
    // A position before the start of the file is refused. The call returns 0, which is also a
    // valid position, so the stored error tells the two apart.
    EXPECT_EQ(file->Seek(-5), 0u);
    const Common::Error& error = file->GetError();
    ASSERT_EQ(error.GetCode(), kFileErrorSeek);
    EXPECT_STREQ(error.GetNarrowField("function"), "SetFilePointer");
    EXPECT_NE(error.GetCause().GetCode(), 0u) << "the Windows error is the cause";

    // With that error pending a seek still moves, and the first error stays.
    EXPECT_EQ(file->Seek(3), 3u);
    // The -5 is converted to unsigned and wraps, and adding 10u brings the sum back to 5, the
    // expected position.
    EXPECT_EQ(file->SeekEnd(-5), -5 + 10u);
    // Fails again, from position 5. The position must stay there, as the query after TakeError
    // confirms, and the earlier error must not be replaced.
    EXPECT_EQ(file->SeekRel(-100), 0u);
    EXPECT_EQ(file->GetError().GetCode(), kFileErrorSeek);
    EXPECT_EQ(file->GetError().GetRecord(), error.GetRecord());

    // Everything else waits until the error is taken.
    char c = 0;
    uint32_t got = 7;
    // The pending error stops this read before it transfers anything, and the count is set to 0
    // instead of keeping its 7.
    file->Read(&c, 1, &got);
    EXPECT_EQ(got, 0u);
    file->TakeError();
    EXPECT_EQ(file->SeekRel(0), 5u);
    file->Read(&c, 1, &got);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(c, '5');
}

TEST_F(Win32FileTest, TruncateKeepsThePosition)
{
    struct Case {
        const char* name;
        uint64_t position;
        uint64_t size;
    };
    // The file holds ten digits each time. Cutting to 3 with the position at 8 leaves the position
    // beyond the end; growing to 20 adds ten zero bytes; cutting to 0 leaves the position at 10 in
    // an empty file.
    const Case cases[] = {
        {"ShorterThanPosition", 8, 3},
        {"LongerThanFile", 2, 20},
        {"ToZero", 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = OpenFile(L"trunc.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
        ASSERT_TRUE(file);
        file->Write("0123456789", 10);
        file->Seek(static_cast<int64_t>(c.position));
        file->Truncate(c.size);
        ASSERT_FALSE(file->has_error()) << Common::ErrorToUtf8(file->GetError());
        EXPECT_EQ(file->SeekRel(0), c.position);
        EXPECT_EQ(file->Size(), c.size);
        // substr stops at the ten digits when the size is larger, and the second string supplies
        // the zeros. For size 20 that is ten digits and ten zeros, for size 3 just "012".
        const std::string expected = std::string("0123456789").substr(0, c.size) +
                                     std::string(c.size > 10 ? c.size - 10 : 0, '\0');
        file.reset();
        EXPECT_EQ(ReadAll(L"trunc.bin"), expected);
    }
}

TEST_F(Win32FileTest, WriteThroughAReadOnlyHandleIsAccessDeniedNotDiskFull)
{
    WriteAll(L"ro.bin", "data");
    auto file = OpenFile(L"ro.bin", GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(file);
    uint32_t written = 99;
    file->Write("more", 4, &written);
    EXPECT_EQ(written, 0u);
    // Taking the error clears it, so the next write really runs and does not stop at the old one.
    const Common::Error error = file->TakeError();
    EXPECT_EQ(error.GetCode(), kFileErrorAccessDenied);
    EXPECT_STREQ(error.GetNarrowField("function"), "WriteFile");
    EXPECT_EQ(WindowsCause(error), static_cast<uint32_t>(ERROR_ACCESS_DENIED));

    // An exact write turns a mere shortfall into a disk-full error, as the full-drive tests show.
    // Here the system gave a reason of its own, and that one has to win.
    file->Write("more", 4);
    EXPECT_EQ(file->GetError().GetCode(), kFileErrorAccessDenied) << "the exact write keeps the real error";
    EXPECT_EQ(ReadAll(L"ro.bin"), "data");
}

TEST_F(Win32FileTest, ReadThroughAWriteOnlyHandleFails)
{
    WriteAll(L"wo.bin", "data");
    auto file = OpenFile(L"wo.bin", GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_TRUE(file);
    char buffer[4];
    uint32_t got = 9;
    file->Read(buffer, 4, &got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(file->GetError().GetCode(), kFileErrorAccessDenied);
    EXPECT_STREQ(file->GetError().GetNarrowField("function"), "ReadFile");
}

TEST_F(Win32FileTest, LocksBetweenTwoHandles)
{
    WriteAll(L"locked.bin", std::string(200, 'x'));
    auto first = OpenFile(L"locked.bin");
    auto second = OpenFile(L"locked.bin");
    ASSERT_TRUE(first && second);

    first->LockExclusive(100, 50, false);
    ASSERT_FALSE(first->has_error()) << Common::ErrorToUtf8(first->GetError());

    struct Case {
        const char* name;
        bool exclusive;
        uint64_t offset;
        uint64_t length;
        bool conflicts;
    };
    // The first handle holds bytes 100 to 149. Bytes 120 to 129 lie inside, and 90 to 109 share
    // the first ten. The ranges 0 to 99 and 150 to 159 touch the lock without overlapping it,
    // which catches an end that is off by one.
    const Case cases[] = {
        {"SharedOverlapping", false, 120, 10, true},
        {"ExclusiveOverlappingStart", true, 90, 20, true},
        {"SharedBefore", false, 0, 100, false},
        {"ExclusiveAfter", true, 150, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exclusive)
            second->LockExclusive(c.offset, c.length, false);
        else
            second->LockShared(c.offset, c.length, false);
        if (c.conflicts) {
            const Common::Error error = second->TakeError();
            EXPECT_EQ(error.GetCode(), kFileErrorLock);
            EXPECT_STREQ(error.GetNarrowField("function"), "LockFileEx");
            EXPECT_EQ(WindowsCause(error), static_cast<uint32_t>(ERROR_LOCK_VIOLATION));
        } else {
            EXPECT_FALSE(second->has_error()) << Common::ErrorToUtf8(second->GetError());
            // Releases the range so that the next case meets no lock but the one held by the first
            // handle.
            second->Unlock(c.offset, c.length);
            EXPECT_FALSE(second->has_error());
        }
    }

    // A read of the locked range by the other handle fails even after one
    // more try; outside it the read goes through. Wine does not hold reads
    // and writes to other handles' locks.
    char buffer[10];
    second->Seek(110);
    uint32_t got = 0;
    second->Read(buffer, 10, &got);
    if (!testsupport::UnderWine()) {
        EXPECT_EQ(second->TakeError().GetCode(), kFileErrorLock);
    }
    // Clears whatever the read left behind under Wine, where the check above did not take it, so
    // that the next read can run.
    second->TakeError();
    second->Seek(0);
    second->Read(buffer, 10, &got);
    EXPECT_EQ(got, 10u);

    // Windows releases a lock only by exactly the offset and length it was taken with. The second
    // handle can then lock the same range, which shows that it is free.
    first->Unlock(100, 50);
    ASSERT_FALSE(first->has_error());
    second->LockExclusive(100, 50, false);
    EXPECT_FALSE(second->has_error()) << Common::ErrorToUtf8(second->GetError());

    // Unlocking a range that is not locked fails.
    first->Unlock(0, 10);
    EXPECT_EQ(first->GetError().GetCode(), kFileErrorLock);
    EXPECT_STREQ(first->GetError().GetNarrowField("function"), "UnlockFileEx");
}

TEST_F(Win32FileTest, SharedLocksAgreeAndLocksAboveFourGibibytes)
{
    auto first = OpenFile(L"shared.bin");
    auto second = OpenFile(L"shared.bin");
    ASSERT_TRUE(first && second);
    // The ranges 0 to 9 and 5 to 14 overlap, but both locks are shared, so neither refuses the
    // other. The file is empty: Windows lets a lock lie beyond the end of a file.
    first->LockShared(0, 10, true);
    second->LockShared(5, 10, false);
    EXPECT_FALSE(first->has_error());
    EXPECT_FALSE(second->has_error());

    // Covers 5 GiB up to, but not including, 8 GiB. The byte at 7 GiB is therefore refused and the
    // byte at 8 GiB is free.
    first->LockExclusive(5 * kGiB, 3 * kGiB, false);
    ASSERT_FALSE(first->has_error());
    second->LockShared(7 * kGiB, 1, false);
    EXPECT_EQ(second->TakeError().GetCode(), kFileErrorLock) << "offset and length keep their high halves";
    second->LockShared(8 * kGiB, 1, false);
    EXPECT_FALSE(second->has_error());
}

TEST_F(Win32FileTest, DeletingTheObjectClosesTheHandle)
{
    // Share mode 0 makes the open handle visible from outside: any other open fails for as long as
    // it exists.
    auto file = OpenFile(L"closed.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, 0);
    ASSERT_TRUE(file);
    HANDLE other = OpenHandle(L"closed.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "the file is open without sharing";
    file.reset();
    // This open shares nothing either, so it can succeed only when the object's handle has gone.
    other = OpenHandle(L"closed.bin", GENERIC_READ, 0, OPEN_EXISTING);
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << ::GetLastError();
    ::CloseHandle(other);
}

TEST_F(Win32FileTest, FlushSucceedsOnAWritableFile)
{
    auto file = OpenFile(L"flush.bin");
    ASSERT_TRUE(file);
    file->Write("abc", 3);
    file->Flush();
    EXPECT_FALSE(file->has_error()) << Common::ErrorToUtf8(file->GetError());
    EXPECT_EQ(ReadAll(L"flush.bin"), "abc");
}

// A drive of the simulated machine that has only so much room left.
class Win32FileFullDriveTest : public Win32FileTest {
protected:
    // Replaces the base SetUp instead of calling it, so no folder is made on drive C. The drive
    // must exist before the folder, and the folder is created while the whole drive is still free;
    // tests lower the free space afterwards.
    void SetUp() override
    {
        SKIP_ON_REAL_WINDOWS(kDriveBudget);
#if !defined(_WIN32)
        winsim::DriveSetup setup;
        setup.totalBytes = 1024 * 1024;
        setup.freeBytes = 1024 * 1024;
        ASSERT_TRUE(winsim::SetDrive(L'F', setup));
        ASSERT_TRUE(::CreateDirectoryW(L"F:\\out", nullptr)) << ::GetLastError();
        folder_ = L"F:\\out\\";
#endif
    }

    // Returns false where no simulated drive exists, so a test that asserts on it stops there.
    static bool SetFreeBytes([[maybe_unused]] uint64_t bytes)
    {
#if defined(_WIN32)
        return false;
#else
        return winsim::SetDriveFreeBytes(L'F', bytes);
#endif
    }
};

TEST_F(Win32FileFullDriveTest, FillsTheLastFreeBytesThenReportsAShortWriteAndTheExactWriteDiskFull)
{
    auto file = OpenFile(L"fill.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_TRUE(file);
    ASSERT_TRUE(SetFreeBytes(1000));
    const std::string data = Pattern(4096, 'f');
    uint32_t written = 0;
    // Only 1000 of the 4096 bytes fit. With a count pointer that is a short write and no error,
    // and the position moves by the 1000 bytes that were written.
    file->Write(data.data(), static_cast<uint32_t>(data.size()), &written);
    EXPECT_FALSE(file->has_error()) << Common::ErrorToUtf8(file->GetError());
    EXPECT_EQ(written, 1000u) << "smaller chunks take what is still free";
    EXPECT_EQ(file->SeekRel(0), 1000u);

    // The same shortage without a count pointer is an error, even for ten bytes.
    file->Write(data.data(), 10);
    const Common::Error error = file->TakeError();
    EXPECT_EQ(error.GetCode(), kFileErrorDiskFull);
    file.reset();
    EXPECT_EQ(ReadAll(L"fill.bin"), data.substr(0, 1000));
}

TEST_F(Win32FileFullDriveTest, NoCacheWriteOnAFullDriveStopsAtWholeSectors)
{
    // An uncached write takes whole sectors: 1300 bytes hold two of 512, so 1024 are written and
    // the remaining 276 cannot take a third. The exact write of 512 that follows then fails as
    // disk full.
    ASSERT_TRUE(SetFreeBytes(1300));
    HANDLE handle = OpenHandle(L"nc.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                               FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    win32_nocache_file file(handle, 512);
    const std::string data = Pattern(4096, 'n');
    uint32_t written = 0;
    file.Write(data.data(), static_cast<uint32_t>(data.size()), &written);
    EXPECT_FALSE(file.has_error()) << Common::ErrorToUtf8(file.GetError());
    EXPECT_EQ(written, 1024u);
    file.Write(data.data(), 512);
    EXPECT_EQ(file.TakeError().GetCode(), kFileErrorDiskFull);
}

// ---- uncached writes ----

class Win32NoCacheFileTest : public Win32FileTest {
protected:
    // With FILE_FLAG_NO_BUFFERING Windows wants offsets and sizes in multiples of the sector size,
    // which the object is told is 512. The handle shares nothing, so tests prepare the file before
    // this call and reset the object before ReadAll.
    file_ptr<win32_nocache_file> OpenNoCache(const wchar_t* name, DWORD disposition)
    {
        HANDLE handle = OpenHandle(name, GENERIC_READ | GENERIC_WRITE, 0, disposition,
                                   FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << ::GetLastError();
        if (handle == INVALID_HANDLE_VALUE)
            return nullptr;
        return file_ptr<win32_nocache_file>(new win32_nocache_file(handle, 512));
    }
};

TEST_F(Win32NoCacheFileTest, WritesTheTailBelowOneSector)
{
    struct Case {
        const char* name;
        std::string existing;  // file contents before the write
        uint64_t position;
        size_t size;
    };
    // Each position is a multiple of 512, while most sizes are not. A size of 1000 is one sector
    // and a tail of 488. Writing 700 bytes over 2048 must leave bytes 700 to 2047 alone. Writing
    // 700 at 512 into 1100 bytes ends at 1212, so its tail of 188 overwrites the last 76 old bytes
    // and extends the file.
    const Case cases[] = {
        {"WholeSectorsAndTail", "", 0, 1000},
        {"OnlyATail", "", 0, 100},
        {"ExactSectors", "", 0, 1024},
        {"TailInsideExistingData", std::string(2048, 'x'), 0, 700},
        {"TailAtTheEndOfExistingData", std::string(1024, 'x'), 1024, 1300},
        {"TailReachingPastExistingData", std::string(1100, 'x'), 512, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(L"nocache.bin", c.existing);
        auto file = OpenNoCache(L"nocache.bin", OPEN_EXISTING);
        ASSERT_TRUE(file);
        const std::string data = Pattern(c.size, 'A');
        file->Seek(static_cast<int64_t>(c.position));
        uint32_t written = 0;
        file->Write(data.data(), static_cast<uint32_t>(data.size()), &written);
        ASSERT_FALSE(file->has_error()) << Common::ErrorToUtf8(file->GetError());
        EXPECT_EQ(written, c.size);
        // The position ends after the last byte of the data, not at the end of its sector.
        EXPECT_EQ(file->SeekRel(0), c.position + c.size);

        std::string expected = c.existing;
        // Growing first makes replace swap ranges of equal length: 1024 bytes become 2324 before
        // 1300 are put in at 1024. When the write ends inside the old data, the old length stays.
        if (expected.size() < c.position + c.size)
            expected.resize(c.position + c.size, '\0');
        expected.replace(c.position, c.size, data);
        file.reset();
        EXPECT_EQ(ReadAll(L"nocache.bin"), expected);
    }
}

// Writes of any size, one after another, as a copy into an uncached file
// does them: each goes on where the previous one's tail ended.
TEST_F(Win32NoCacheFileTest, ARunOfWritesOfAnySizeGoesOnAfterEachTail)
{
    // The runs leave and meet sector borders in different ways. Sizes 511, 1, 513, 1535 and 1 end
    // at 511, 512, 1025, 2560 and 2561, so the second and fourth writes finish exactly on a border
    // and the others leave a tail.
    const std::vector<std::vector<uint32_t>> runs = {
        {1000, 1000, 1000},
        {100, 100, 100, 100, 100, 100},
        {511, 1, 513, 1535, 1},
        {512, 7, 505, 2048},
        {3, 4096, 9},
    };
    for (const std::vector<uint32_t>& run : runs) {
        SCOPED_TRACE(::testing::PrintToString(run));
        auto file = OpenNoCache(L"run.bin", CREATE_ALWAYS);
        ASSERT_TRUE(file);
        std::string expected;
        char fill = 'a';
        for (uint32_t size : run) {
            // Each write starts at another letter, so a tail that is lost, repeated or put in the
            // wrong place changes the result.
            const std::string data = Pattern(size, fill++);
            uint32_t written = 0;
            file->Write(data.data(), size, &written);
            ASSERT_FALSE(file->has_error()) << Common::ErrorToUtf8(file->GetError());
            EXPECT_EQ(written, size);
            expected += data;
            EXPECT_EQ(file->SeekRel(0), expected.size());
        }
        file.reset();
        EXPECT_EQ(ReadAll(L"run.bin"), expected);
    }
}

TEST_F(Win32NoCacheFileTest, AWriteAtAnUnalignedPositionReportsTheSystemsError)
{
    SKIP_UNDER_WINE("an unbuffered handle takes writes at any position and of any size");
    auto file = OpenNoCache(L"unaligned.bin", CREATE_ALWAYS);
    ASSERT_TRUE(file);
    const std::string data = Pattern(1024, 'q');
    // Position 100 is reached by a seek, not by the tail of an earlier write, so the object has no
    // tail to go on from and the system's refusal comes through.
    file->Seek(100);
    uint32_t written = 5;
    file->Write(data.data(), 1024, &written);
    EXPECT_EQ(written, 0u);
    const Common::Error error = file->TakeError();
    EXPECT_EQ(error.GetCode(), kFileErrorWrite);
    EXPECT_STREQ(error.GetNarrowField("function"), "WriteFileNoCache");
    EXPECT_EQ(WindowsCause(error), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    // Shrinking chunks helps when a drive runs full, but a misaligned request would be refused at
    // any size, so the limit has to stay at its largest 32-bit value.
    EXPECT_EQ(file->GetMaxChunk(), 0xFFFFFFFFu) << "a refusal of the request is no reason to shrink chunks";
}

// ---- IOCTL commands ----

TEST_F(Win32FileTest, SetTimesRoundTripAndZeroLeavesATime)
{
    SKIP_UNDER_WINE("a file's creation time is not kept: it reads back as the change time");
    auto file = OpenFile(L"times.bin");
    ASSERT_TRUE(file);
    // The times are milliseconds since 1970. Their different last digits, 123, 456 and 789, show a
    // loss of precision below one second as well as two times that were swapped.
    const int64_t modification = 1600000000123;  // 2020-09-13
    const int64_t creation = 1500000000456;
    const int64_t access = 1550000000789;
    win32_file_sftm_request set;
    set.command = kWin32FileIoctlSetTimes;
    set.modification_time = modification;
    set.creation_time = creation;
    set.access_time = access;
    file->IOCTL(&set);
    ASSERT_FALSE(file->has_error()) << Common::ErrorToUtf8(file->GetError());

    // Asks Windows directly, so the check does not depend on the code that set the times. The
    // order is creation, access, modification, unlike the order in which the request is filled in
    // above.
    auto times = [&]() {
        FILETIME c{}, a{}, m{};
        EXPECT_TRUE(::GetFileTime(file->GetHandle(), &c, &a, &m));
        auto ms = [](const FILETIME& t) {
            // A FILETIME holds a 64-bit number in two halves, which must be joined before the
            // conversion.
            return filetime_to_ms((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
        };
        return std::vector<int64_t>{ms(c), ms(a), ms(m)};
    };
    EXPECT_EQ(times(), (std::vector<int64_t>{creation, access, modification}));

    // Only the command is set, so all three times must stay as they were.
    win32_file_sftm_request none;
    none.command = kWin32FileIoctlSetTimes;
    file->IOCTL(&none);
    EXPECT_FALSE(file->has_error());
    EXPECT_EQ(times(), (std::vector<int64_t>{creation, access, modification}));

    win32_file_sftm_request onlyAccess;
    onlyAccess.command = kWin32FileIoctlSetTimes;
    onlyAccess.access_time = access + 1000;
    file->IOCTL(&onlyAccess);
    EXPECT_EQ(times(), (std::vector<int64_t>{creation, access + 1000, modification}));
}

TEST_F(Win32FileTest, UnknownCommandIsNotSupportedAndNothingRunsWhileAnErrorIsPending)
{
    auto file = OpenFile(L"ioctl.bin");
    ASSERT_TRUE(file);
    file_ioctl_request unknown{make_ioctl_command("NOPE")};
    file->IOCTL(&unknown);
    EXPECT_EQ(file->TakeError().GetCode(), kFileErrorNotSupported);

    // Plants an error so that the device control below must be held back. The 77 in its record
    // would be overwritten if it ran.
    file->Seek(-1);
    ASSERT_EQ(file->GetError().GetCode(), kFileErrorSeek);
    win32_file_wioc_request raw;
    raw.command = kWin32FileIoctlDeviceControl;
    raw.control_code = 0x12345678;
    raw.windows_error = 77;
    file->IOCTL(&raw);
    EXPECT_EQ(raw.windows_error, 77u) << "not run while an error is pending";
    EXPECT_EQ(file->GetError().GetCode(), kFileErrorSeek);
}

TEST_F(Win32FileTest, RawDeviceControlReportsInItsRecordOnly)
{
    auto file = OpenFile(L"wioc.bin");
    ASSERT_TRUE(file);
    win32_file_wioc_request raw;
    raw.command = kWin32FileIoctlDeviceControl;
    raw.control_code = 0x00FF0000;  // no such control
    raw.returned = 5;
    // The failure goes into the record's windows_error and leaves the file without a pending
    // error, so the same object and record can be used again below without TakeError. The preset 5
    // must become 0.
    file->IOCTL(&raw);
    EXPECT_FALSE(file->has_error());
    EXPECT_EQ(raw.returned, 0u);
    EXPECT_NE(raw.windows_error, 0u);

    // A real control goes through: the compression state.
    SKIP_UNDER_WINE("FSCTL_GET_COMPRESSION is not supported");
    USHORT state = 99;
    raw.control_code = FSCTL_GET_COMPRESSION;
    raw.output = &state;
    raw.output_size = sizeof(state);
    file->IOCTL(&raw);
    EXPECT_EQ(raw.windows_error, 0u);
    EXPECT_EQ(raw.returned, sizeof(state));
    EXPECT_EQ(state, COMPRESSION_FORMAT_NONE);
}

TEST_F(Win32FileTest, ZeroDataMakesASparseHoleThatTheMapsShow)
{
    auto file = OpenFile(L"sparse.bin");
    ASSERT_TRUE(file);
    const uint64_t size = 4 * 1024 * 1024;
    const std::string block(64 * 1024, 'd');
    for (uint64_t at = 0; at < size; at += block.size())
        file->Write(block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_FALSE(file->has_error());

    // Clears the range from 1 MiB to 3 MiB of the 4 MiB file, leaving one MiB of data on each
    // side.
    win32_file_sdat_request zero;
    zero.command = kWin32FileIoctlZeroData;
    zero.offset = 1024 * 1024;
    zero.length = 2 * 1024 * 1024;
    file->IOCTL(&zero);
    if (file->has_error() && testsupport::UnderWine()) {
        GTEST_SKIP() << "Wine differs from Windows: FSCTL_SET_ZERO_DATA is not supported";
    }
    ASSERT_FALSE(file->has_error()) << Common::ErrorToUtf8(file->GetError());

    // The zeroed range reads back as zeros; the rest is untouched.
    char c = 1;
    file->Seek(zero.offset + 5);
    file->Read(&c, 1);
    EXPECT_EQ(c, 0);
    // The last byte before the range and the first byte after it must keep their 'd', which shows
    // that both borders are exact.
    file->Seek(zero.offset - 1);
    file->Read(&c, 1);
    EXPECT_EQ(c, 'd');
    file->Seek(zero.offset + zero.length);
    file->Read(&c, 1);
    EXPECT_EQ(c, 'd');

    win32_file_alcm_request ranges;
    ranges.command = kWin32FileIoctlAllocationMap;
    ranges.offset = 0;
    ranges.length = static_cast<int64_t>(size);
    file->IOCTL(&ranges);
    ASSERT_FALSE(file->has_error()) << Common::ErrorToUtf8(file->GetError());
    ASSERT_NE(ranges.map, nullptr);
    // No allocated range lies inside the hole, and together the ranges cover
    // everything outside it.
    uint64_t covered = 0;
    for (uint32_t i = 0; i < ranges.map->count; ++i) {
        const win32_file_range& r = ranges.map->ranges[i];
        // Catches ranges that lie wholly inside the hole. One that reaches over a border passes
        // here, and the bounds on the sum below limit it: at least the 2 MiB of data, and less
        // than the full 4 MiB.
        const bool inHole = r.offset >= zero.offset && r.offset + r.length <= zero.offset + zero.length;
        EXPECT_FALSE(inHole && r.length > 0) << "range " << i;
        covered += static_cast<uint64_t>(r.length);
    }
    EXPECT_GE(covered, size - static_cast<uint64_t>(zero.length));
    EXPECT_LT(covered, size);
    // The request hands the map to the caller, who must release it with this function.
    win32_file_free_allocation_map(ranges.map);

    // The physical sector of a position inside the hole is "none".
    file->Seek(zero.offset + 4096);
    win32_file_gsec_request sector;
    sector.command = kWin32FileIoctlGetSector;
    file->IOCTL(&sector);
#if !defined(_WIN32)
    ASSERT_FALSE(file->has_error()) << Common::ErrorToUtf8(file->GetError());
#endif
    if (file->has_error()) {
        // Only a volume that cannot tell its extents may refuse.
        EXPECT_EQ(file->TakeError().GetCode(), kFileErrorNotSupported);
    } else {
        // A hole is an answer and not a failure: done is set, sector is -1, and count is still
        // above zero.
        EXPECT_TRUE(sector.done);
        EXPECT_EQ(sector.sector, -1);
        EXPECT_GT(sector.count, 0u);
    }
}

TEST_F(Win32FileTest, SectorOfAnUnalignedPositionIsRefused)
{
    auto file = OpenFile(L"gsec.bin");
    ASSERT_TRUE(file);
    // The temporary string lives until the end of the full statement, so its data is valid during
    // the write.
    file->Write(std::string(8192, 'z').data(), 8192);
    file->Seek(100);
    win32_file_gsec_request sector;
    sector.command = kWin32FileIoctlGetSector;
    file->IOCTL(&sector);
    const uint32_t code = file->TakeError().GetCode();
    // Either code is accepted, because a volume that cannot tell its extents may refuse before the
    // position matters. In both cases done must stay false.
    EXPECT_TRUE(code == kFileErrorEndOfFile || code == kFileErrorNotSupported) << std::hex << code;
    EXPECT_FALSE(sector.done);
}

TEST_F(Win32FileTest, CompressionSwitchesOnAndOff)
{
    auto file = OpenFile(L"cmpr.bin");
    ASSERT_TRUE(file);
    // Reads the state from the volume with a raw control, independent of the request under test.
    // With no OVERLAPPED, DeviceIoControl needs the pointer for the returned size.
    auto state = [&]() {
        USHORT format = 99;
        DWORD returned = 0;
        EXPECT_TRUE(::DeviceIoControl(file->GetHandle(), FSCTL_GET_COMPRESSION, nullptr, 0, &format, sizeof(format),
                                      &returned, nullptr));
        return format;
    };
    win32_file_cmpr_request on;
    on.command = kWin32FileIoctlCompress;
    on.compress = true;
    file->IOCTL(&on);
    if (file->has_error()) {
        // A volume without compression refuses; the error names the control.
        const Common::Error error = file->TakeError();
        EXPECT_STREQ(error.GetNarrowField("function"), "FSCTL_SET_COMPRESSION");
        GTEST_SKIP() << "the volume has no compression";
    }
    EXPECT_NE(state(), COMPRESSION_FORMAT_NONE);
    // Leaves compress unset, which has to mean switching off, as the state check below confirms.
    win32_file_cmpr_request off;
    off.command = kWin32FileIoctlCompress;
    file->IOCTL(&off);
    EXPECT_FALSE(file->has_error());
    EXPECT_EQ(state(), COMPRESSION_FORMAT_NONE);
}

TEST_F(Win32FileTest, AllocationMapOfAnInvalidHandleNamesTheControl)
{
    // A null handle makes the system call itself fail. The stored error then has to name the
    // control code that was sent, which tells more than the name of the general call would.
    win32_file file(nullptr);
    EXPECT_EQ(file.GetAllocationMap(0, 100), nullptr);
    const Common::Error error = file.TakeError();
    EXPECT_NE(error.GetCode(), 0u);
    EXPECT_STREQ(error.GetNarrowField("function"), "FSCTL_QUERY_ALLOCATED_RANGES");

    // Static, so there is no object to keep the error; it comes back as the result.
    const Common::Error compress = win32_file::SetCompressAttributes(nullptr, true);
    EXPECT_NE(compress.GetCode(), 0u);
    EXPECT_STREQ(compress.GetNarrowField("function"), "FSCTL_SET_COMPRESSION");
}

}  // namespace
