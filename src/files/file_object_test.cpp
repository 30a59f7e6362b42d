/*
 * Checks the shared behaviour of the file interfaces with three in-memory objects, then the error
 * texts and the Windows translation. TestReader and TestWriter implement only the counted calls,
 * so the two-argument Read and Write under test are the base-class loops built on them.
 * TestRandomFile leaves locks, IOCTL, Size and Rewind to their defaults. The thread through the
 * tests is the stored error: the first failure stays, later operations do nothing, and TakeError
 * must clear it before work can go on.
 */
#include "files/file_object.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Compared exactly with the texts from the message catalogue, so a change of wording there has to
// be repeated here and in kTexts.
const wchar_t* const kEndOfFileText = L"The end of the file has been reached.";
const wchar_t* const kDiskFullText = L"The disk is full.";
const wchar_t* const kNotSupportedText = L"The operation is not supported.";

// The text that the error's head record carries.
std::wstring TextOf(const Common::Error& error)
{
    return error.GetDescription();
}

// A sequential input over bytes in memory. It hands out at most `chunk` bytes
// per call (0: no limit), can fail on a chosen call, and can lie about the
// count it delivered.
class TestReader : public si_file {
public:
    using i_file::Read;

    explicit TestReader(std::vector<unsigned char> data, uint32_t chunk = 0) : data_(std::move(data)), chunk_(chunk) {}

    void Read(void* buffer, uint32_t size, uint32_t* got) override
    {
        // Counted before the error check, so a call made with an error pending would show too. The
        // pending-error test relies on this when it expects 0 calls.
        ++calls;
        *got = 0;
        if (has_error())
            return;
        // Calls are numbered from 1, because the counter has already moved; that is why 0 can mean
        // never.
        if (calls == failOnCall) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
            return;
        }
        // The minimum is taken in size_t, where the remaining length cannot be cut off. The result
        // is at most size, so it fits uint32_t again.
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, data_.size() - position_));
        if (chunk_ != 0)
            n = std::min(n, chunk_);
        if (n != 0)  // an empty vector's data() may be null
            std::memcpy(buffer, data_.data() + position_, n);
        // The position moves by the bytes really copied; extraCount falsifies only the reported
        // count.
        position_ += n;
        *got = n + extraCount;
    }
    // Moves the position only. A stored error stays and has to be taken out separately before
    // reading again.
    void Rewind() override { position_ = 0; }
    uint64_t Size() override { return data_.size(); }

    int calls = 0;
    int failOnCall = 0;       // 0: never
    uint32_t extraCount = 0;  // added to every reported count

private:
    std::vector<unsigned char> data_;
    uint32_t chunk_;
    size_t position_ = 0;
};

// An output with a fixed capacity that takes at most `chunk` bytes per call.
class TestWriter : public o_file {
public:
    using o_file::Write;

    // A chunk of 0 means no limit per call, as in TestReader; capacity limits the sum over the
    // calls.
    TestWriter(size_t capacity, uint32_t chunk = 0) : capacity_(capacity), chunk_(chunk) {}

    void Write(const void* buffer, uint32_t size, uint32_t* written) override
    {
        ++calls;
        *written = 0;
        if (has_error())
            return;
        if (calls == failOnCall) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorWrite));
            return;
        }
        // data never grows beyond capacity_, so the subtraction cannot wrap. With no room left n
        // is 0, which the exact Write takes as a full medium.
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, capacity_ - data.size()));
        if (chunk_ != 0)
            n = std::min(n, chunk_);
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        data.insert(data.end(), bytes, bytes + n);
        *written = n + extraCount;
    }

    std::vector<unsigned char> data;
    int calls = 0;
    // Number of the call that fails, counted from 1; 0 disables it.
    int failOnCall = 0;
    uint32_t extraCount = 0;

private:
    size_t capacity_;
    uint32_t chunk_;
};

// A random-access file over bytes in memory that implements only what every
// such file must; locks and IOCTL keep the interface defaults.
class TestRandomFile : public rio_file {
public:
    // The object keeps the pointer and writes through it in its destructor, so the flag must
    // outlive the object. The contents stay zero; only their length matters to the tests.
    explicit TestRandomFile(size_t size, bool* destroyed = nullptr) : data_(size), destroyed_(destroyed) {}
    ~TestRandomFile() override
    {
        if (destroyed_ != nullptr)
            *destroyed_ = true;
    }

    // Transfers are stubs that move no bytes, since the random-access tests look only at
    // positions, sizes and errors.
    void Read(void*, uint32_t, uint32_t* got) override { *got = 0; }
    void Write(const void*, uint32_t, uint32_t* written) override { *written = 0; }
    void Truncate(uint64_t size) override { data_.resize(size); }
    uint64_t Seek(int64_t position) override { return Move(position); }
    // Added as signed numbers, so a negative distance moves back, and one that passes the start
    // reaches Move as a negative target.
    uint64_t SeekRel(int64_t distance) override { return Move(static_cast<int64_t>(position) + distance); }
    uint64_t SeekEnd(int64_t distance) override
    {
        // Counted before the forced failure and the error check in Move, so 0 proves that Size did
        // not even try to find the end.
        ++seekEndCalls;
        if (failSeekEnd) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorSeek));
            return 0;
        }
        return Move(static_cast<int64_t>(data_.size()) + distance);
    }

    uint64_t position = 0;
    int seekEndCalls = 0;
    bool failSeekEnd = false;

private:
    // Shared end of the three seeks. On a pending error or a negative target it returns 0 and
    // leaves position alone. A target beyond the end is accepted, and data_ does not grow.
    uint64_t Move(int64_t target)
    {
        if (has_error())
            return 0;
        if (target < 0) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorSeek));
            return 0;
        }
        position = static_cast<uint64_t>(target);
        return position;
    }

    std::vector<unsigned char> data_;
    bool* destroyed_;
};

std::vector<unsigned char> Sequence(size_t count)
{
    std::vector<unsigned char> bytes(count);
    // Gives 1, 8, 15 and so on, and repeats only after 256 bytes. The filler 0xEE first appears at
    // index 107, beyond the longest sequence used here (100 bytes), so delivered bytes cannot be
    // mistaken for untouched ones.
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return bytes;
}

// ---- exact read ----

struct ExactReadCase {
    const char* name;
    size_t available;
    uint32_t requested;
    uint32_t chunk;
    // 0 stands for success; otherwise the code that the exact read must leave in the reader.
    uint32_t expectedCode;
};

// ShortReadsAddUp is served as 3, 3, 3 and 1 bytes. InputEndsFirstAfterShortReads gets 2, 2 and 1,
// and then a call that delivers 0 turns the missing 5 bytes into kFileErrorEndOfFile. NothingAsked
// never enters the loop, so even an empty input gives no error.
const ExactReadCase kExactReadCases[] = {
    {"WholeInOneCall", 10, 10, 0, 0},
    {"ShortReadsAddUp", 10, 10, 3, 0},
    {"LessThanAvailable", 10, 4, 3, 0},
    {"InputEndsFirst", 4, 10, 0, kFileErrorEndOfFile},
    {"InputEndsFirstAfterShortReads", 5, 10, 2, kFileErrorEndOfFile},
    {"AtTheEnd", 0, 1, 0, kFileErrorEndOfFile},
    {"NothingAsked", 0, 0, 0, 0},
};

class ExactRead : public ::testing::TestWithParam<ExactReadCase> {};

TEST_P(ExactRead, DeliversAllOrReportsTheEnd)
{
    const ExactReadCase& c = GetParam();
    const std::vector<unsigned char> source = Sequence(c.available);
    TestReader reader(source, c.chunk);
    // Four bytes more than requested serve as a guard against overrun, and they also keep the
    // buffer from being empty when nothing is asked.
    std::vector<unsigned char> buffer(c.requested + 4, 0xEE);

    reader.Read(buffer.data(), c.requested);

    EXPECT_EQ(reader.GetError().GetCode(), c.expectedCode);
    if (c.expectedCode != 0) {
        EXPECT_EQ(TextOf(reader.GetError()), kEndOfFileText);
    }
    // A read that fails at the end still leaves the bytes it got in the buffer. With 5 available
    // and 10 requested, bytes 0 to 4 match the source and the rest keep the filler.
    const size_t delivered = std::min<size_t>(c.available, c.requested);
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + delivered, buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + delivered, buffer.end(), [](unsigned char b) { return b == 0xEE; }));
}

// The lambda makes the case name part of the test name, so each name in the table must be unique
// and made of letters, digits or underscores. The other parameterized suites follow the same rule.
INSTANTIATE_TEST_SUITE_P(All, ExactRead, ::testing::ValuesIn(kExactReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlainRead, AtTheEndReportsZeroAndStoresNothing)
{
    TestReader reader(Sequence(3));
    char buffer[8];
    uint32_t got = 99;
    reader.Read(buffer, 3, &got);
    ASSERT_EQ(got, 3u);
    // At this level the end is a count of 0 and no error. Only the exact read, which promises the
    // full size, turns it into kFileErrorEndOfFile.
    reader.Read(buffer, sizeof buffer, &got);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(reader.has_error());
}

TEST(ExactReadFailure, KeepsTheReadersOwnError)
{
    TestReader reader(Sequence(10), 4);
    reader.failOnCall = 2;
    char buffer[10];
    // The first call delivers 4 bytes and the second fails. The loop must return at once; falling
    // through to its final size check would report the end of the file instead.
    reader.Read(buffer, sizeof buffer);
    EXPECT_EQ(reader.GetError().GetCode(), kFileErrorRead);
    EXPECT_EQ(reader.calls, 2);
}

TEST(ExactReadFailure, CountBeyondTheRequestStopsWithoutOverrun)
{
    TestReader reader(Sequence(100), 4);
    reader.extraCount = 8;  // claims 12 bytes for every 4 delivered
    std::vector<unsigned char> buffer(16 + 8, 0xEE);
    // The first call copies 4 bytes but claims 12, which 16 requested bytes still allow. The
    // second is asked for the last 4 and claims 12 again; that exceeds the request and ends the
    // loop with the guard bytes untouched.
    reader.Read(buffer.data(), 16);
    EXPECT_EQ(reader.GetError().GetCode(), kFileErrorRead);
    EXPECT_TRUE(std::all_of(buffer.begin() + 16, buffer.end(), [](unsigned char b) { return b == 0xEE; }));
}

TEST(ExactReadPendingError, DoesNotReadAndKeepsTheFirstError)
{
    TestReader reader(Sequence(10));
    reader.SetError(make_file_error(COMMON_LOCATION, kFileErrorCorrupted));
    // Comparing record pointers shows that the very same error is still stored. Comparing codes
    // would miss a replacement with an equal code.
    const Common::ErrorRecord* first = reader.GetError().GetRecord();
    char buffer[4];
    reader.Read(buffer, sizeof buffer);
    EXPECT_EQ(reader.calls, 0);
    EXPECT_EQ(reader.GetError().GetRecord(), first);
}

// ---- exact write ----

struct ExactWriteCase {
    const char* name;
    size_t capacity;
    uint32_t size;
    uint32_t chunk;
    uint32_t expectedCode;
};

// PartialWritesAddUp goes out as 3, 3, 3 and 1 bytes. MediumFullAfterPartialWrites takes 2, 2, 2
// and 1, then 0, which leaves 7 of 10 bytes written and kFileErrorDiskFull. NothingToWrite
// succeeds even without capacity, because no call is made.
const ExactWriteCase kExactWriteCases[] = {
    {"FitsInOneCall", 64, 10, 0, 0},
    {"PartialWritesAddUp", 64, 10, 3, 0},
    {"MediumFull", 6, 10, 0, kFileErrorDiskFull},
    {"MediumFullAfterPartialWrites", 7, 10, 2, kFileErrorDiskFull},
    {"NothingToWrite", 0, 0, 0, 0},
};

class ExactWrite : public ::testing::TestWithParam<ExactWriteCase> {};

TEST_P(ExactWrite, WritesAllOrReportsAFullDisk)
{
    const ExactWriteCase& c = GetParam();
    const std::vector<unsigned char> source = Sequence(c.size);
    TestWriter writer(c.capacity, c.chunk);

    writer.Write(source.data(), c.size);

    EXPECT_EQ(writer.GetError().GetCode(), c.expectedCode);
    if (c.expectedCode != 0) {
        EXPECT_EQ(TextOf(writer.GetError()), kDiskFullText);
    }
    const size_t taken = std::min<size_t>(c.capacity, c.size);
    // Must stop the test on a mismatch: the comparison below walks the source for the length of
    // writer.data, which may not exceed the source.
    ASSERT_EQ(writer.data.size(), taken);
    EXPECT_TRUE(std::equal(writer.data.begin(), writer.data.end(), source.begin()));
}

INSTANTIATE_TEST_SUITE_P(All, ExactWrite, ::testing::ValuesIn(kExactWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExactWriteFailure, KeepsTheWritersOwnError)
{
    TestWriter writer(64, 4);
    writer.failOnCall = 2;
    const std::vector<unsigned char> source = Sequence(10);
    // 4 bytes are taken before the second call fails. The writer's own code must come back, not
    // the kFileErrorDiskFull that a short total would give.
    writer.Write(source.data(), 10);
    EXPECT_EQ(writer.GetError().GetCode(), kFileErrorWrite);
}

TEST(ExactWriteFailure, CountBeyondTheRequestIsAWriteError)
{
    TestWriter writer(64, 4);
    writer.extraCount = 8;
    const std::vector<unsigned char> source = Sequence(10);
    writer.Write(source.data(), 10);
    EXPECT_EQ(writer.GetError().GetCode(), kFileErrorWrite);
    // The first call already claims 12 of 10 bytes, so there is no second one. In the matching
    // read test 16 bytes are requested, and the false count is caught one call later.
    EXPECT_EQ(writer.calls, 1);
}

TEST(ExactWritePendingError, DoesNotWrite)
{
    TestWriter writer(64);
    writer.SetError(make_file_error(COMMON_LOCATION, kFileErrorAccessDenied));
    const std::vector<unsigned char> source = Sequence(4);
    writer.Write(source.data(), 4);
    // The exact Write returns before reaching the counted call, so the writer sees nothing at all.
    EXPECT_EQ(writer.calls, 0);
    EXPECT_EQ(writer.GetError().GetCode(), kFileErrorAccessDenied);
}

TEST(Flush, DefaultLeavesNoError)
{
    TestWriter writer(8);
    writer.Flush();
    EXPECT_FALSE(writer.has_error());
}

// ---- stored error ----

TEST(StoredError, HasErrorOnlyForANonzeroCode)
{
    TestReader reader({});
    EXPECT_FALSE(reader.has_error());
    // An error object with code 0 counts as no error: has_error looks at the code, not at whether
    // an error was stored.
    reader.SetError(Common::Error(COMMON_LOCATION, 0));
    EXPECT_FALSE(reader.has_error());
    reader.SetError(Common::NoError());
    EXPECT_FALSE(reader.has_error());
    reader.SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
    EXPECT_TRUE(reader.has_error());
}

TEST(StoredError, TakeErrorHandsItOverAndTheNextOperationRunsAgain)
{
    TestReader reader(Sequence(6));
    char buffer[8];
    // Gets 6 of the 8 bytes, then a count of 0, and so stores kFileErrorEndOfFile.
    reader.Read(buffer, 8);  // past the end
    ASSERT_TRUE(reader.has_error());

    const Common::Error taken = reader.TakeError();
    EXPECT_EQ(taken.GetCode(), kFileErrorEndOfFile);
    EXPECT_FALSE(reader.has_error());
    EXPECT_TRUE(reader.GetError().IsEmpty());
    // Taking leaves an empty error behind, so a second take yields an empty one rather than the
    // same error again.
    EXPECT_TRUE(reader.TakeError().IsEmpty());

    // Both steps are needed before reading again. With the error still stored the read would
    // return at once, and without the rewind it would start at position 6 and hit the end again.
    reader.Rewind();
    reader.Read(buffer, 6);
    EXPECT_FALSE(reader.has_error());
    const std::vector<unsigned char> expected = Sequence(6);
    EXPECT_EQ(std::memcmp(buffer, expected.data(), 6), 0);
}

TEST(StoredError, SecondFailureLeavesTheFirst)
{
    TestRandomFile file(4);
    file.Seek(-1);
    ASSERT_EQ(file.GetError().GetCode(), kFileErrorSeek);
    // Null is fine for the default IOCTL, which does not look at the request. Neither this call
    // nor the lock may replace the seek error with kFileErrorNotSupported.
    file.IOCTL(nullptr);
    file.LockShared(0, 1, false);
    EXPECT_EQ(file.GetError().GetCode(), kFileErrorSeek);
}

TEST(StoredError, EveryInterfaceViewSharesIt)
{
    TestRandomFile file(4);
    i_file* input = &file;
    o_file* output = &file;
    raccess_file* random = &file;
    // Stored through one interface, seen through a second, taken through a third and gone in a
    // fourth. This holds only while the interfaces share a single stored error instead of each
    // having its own.
    random->Unlock(0, 1);
    EXPECT_TRUE(input->has_error());
    EXPECT_EQ(output->TakeError().GetCode(), kFileErrorNotSupported);
    EXPECT_FALSE(static_cast<sized_file*>(&file)->has_error());
}

// ---- defaults of optional operations ----

struct DefaultCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*call)(TestRandomFile& file);
};

// Operations that TestRandomFile does not override. Both suites below run each entry, once on a
// clean file and once with an error pending, so a new optional operation needs just one line here.
const DefaultCase kNotSupportedDefaults[] = {
    {"IOCTL", [](TestRandomFile& f) {
         file_ioctl_request request{make_ioctl_command("CMPR")};
         f.IOCTL(&request);
     }},
    {"LockShared", [](TestRandomFile& f) { f.LockShared(0, 10, true); }},
    {"LockExclusive", [](TestRandomFile& f) { f.LockExclusive(0, 10, false); }},
    {"Unlock", [](TestRandomFile& f) { f.Unlock(0, 10); }},
};

class NotSupportedDefault : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(NotSupportedDefault, StoresNotSupported)
{
    TestRandomFile file(4);
    GetParam().call(file);
    ASSERT_EQ(file.GetError().GetCode(), kFileErrorNotSupported);
    EXPECT_EQ(TextOf(file.GetError()), kNotSupportedText);
}

TEST_P(NotSupportedDefault, ChangesNothingWhileAnErrorIsPending)
{
    TestRandomFile file(4);
    file.SetError(make_file_error(COMMON_LOCATION, kFileErrorLock));
    // As in the read test, the same record pointer proves that the earlier error was not replaced.
    const Common::ErrorRecord* first = file.GetError().GetRecord();
    GetParam().call(file);
    EXPECT_EQ(file.GetError().GetRecord(), first);
}

INSTANTIATE_TEST_SUITE_P(All, NotSupportedDefault, ::testing::ValuesIn(kNotSupportedDefaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IoctlCommand, SpellsItsLettersInMemoryOrder)
{
    constexpr uint32_t command = make_ioctl_command("CMPR");
    // The first letter sits in the lowest byte: C is 0x43, M 0x4D, P 0x50 and R 0x52. Being a
    // static_assert, this also requires the command to be computable at compile time.
    static_assert(command == 0x52504D43);
    char letters[4];
    std::memcpy(letters, &command, 4);
    // The stand-in and Windows both run little-endian.
    EXPECT_EQ(std::string(letters, 4), "CMPR");
}

// ---- random access ----

TEST(RandomAccessSize, LeavesThePositionWhereItWas)
{
    TestRandomFile file(100);
    file.Seek(37);
    // The default Size asks for the position (37), seeks to the end (100) and seeks back to 37, so
    // leaving out the last step would show in the next check.
    EXPECT_EQ(file.Size(), 100u);
    EXPECT_EQ(file.position, 37u);
    EXPECT_FALSE(file.has_error());
}

TEST(RandomAccessSize, IsZeroWhenTheEndCannotBeFound)
{
    TestRandomFile file(100);
    file.failSeekEnd = true;
    // The failed SeekEnd stores its error, the seek back then does nothing, and Size reports 0. A
    // result of 0 therefore means an empty file only if has_error is false.
    EXPECT_EQ(file.Size(), 0u);
    EXPECT_EQ(file.GetError().GetCode(), kFileErrorSeek);
}

TEST(RandomAccessSize, DoesNothingWhileAnErrorIsPending)
{
    TestRandomFile file(100);
    file.SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
    EXPECT_EQ(file.Size(), 0u);
    // The 0 above could also come from a failed attempt; the counter shows that no seek to the end
    // was made.
    EXPECT_EQ(file.seekEndCalls, 0);
}

TEST(RandomAccessRewind, GoesBackToTheStart)
{
    TestRandomFile file(100);
    file.Seek(60);
    // Called through sized_file on purpose: the call has to reach the default in raccess_file,
    // which seeks to 0.
    sized_file& sized = file;
    sized.Rewind();
    EXPECT_EQ(file.position, 0u);
}

// ---- deletion ----

TEST(FileObjectDelete, AcceptsNull)
{
    // Deleting null does nothing, both directly and through a file_ptr that owns no object.
    file_object_delete(nullptr);
    file_ptr<i_file> empty;
    empty.reset();
    SUCCEED();
}

TEST(FileObjectDelete, DestroysTheWholeObjectFromAnyInterface)
{
    bool destroyed = false;
    // Only the destructor of TestRandomFile sets the flag, so deletion through a base interface
    // must run the most derived destructor.
    sized_file* sized = new TestRandomFile(4, &destroyed);
    file_object_delete(sized);
    EXPECT_TRUE(destroyed);

    // Cleared again, or the second check would pass on the result of the first.
    destroyed = false;
    {
        file_ptr<o_file> owner(new TestRandomFile(4, &destroyed));
    }
    EXPECT_TRUE(destroyed);
}

// ---- codes, texts and translation ----

struct TextCase {
    uint32_t code;
    const wchar_t* text;
};

// Codes are written as numbers rather than by their constants, so a constant whose value changes
// is caught as well. Such a change would otherwise go unnoticed by the tests that compare constant
// with constant.
const TextCase kTexts[] = {
    {0x40001, L"Error occurred while reading the file."},
    {0x40002, L"The end of the file has been reached."},
    {0x40003, L"Error occurred while writing to the file."},
    {0x40004, L"The disk is full."},
    {0x40005, L"Error occurred while searching in the file."},
    {0x40006, L"Not enough memory to complete the operation."},
    {0x40007, L"Error occurred while opening the file."},
    {0x40008, L"Error occurred while deleting the file."},
    {0x40009, L"Error occurred while renaming the file."},
    {0x4000a, L"Error occurred while creating the file."},
    {0x4000b, L"The drive is not ready."},
    {0x4000c, L"The file is read-only."},
    {0x4000d, L"The file is corrupted."},
    {0x4000e, L"The operation is not supported."},
    {0x4000f, L"Canceled."},
    {0x40011, L"The specified file does not exist."},
    {0x40013, L"The file (folder) already exists."},
    {0x40014, L"Access to the file is denied."},
    {0x40015, L"Network disconnected."},
    {0x40017, L"Failed to lock the file."},
    {0x4001a, L"Error occurred while recovering."},
    {0x40023, L"Security error occurred while opening the file for writing."},
    {0x40024, L"The alternative data stream is not supported."},
    {0x40025, L"Invalid file handle."},
    {0x40026, L"The file has changed."},
    {0x40027, L"The reading end of a pipe is closed."},
    {0x4002a, L"The requested USN journal entry is not found."},
    {0x4002b, L"The USN journal does not have the requested data."},
    {0x4002d, L"The specified file path does not exist."},
};

TEST(FileErrorText, EveryCodeHasItsText)
{
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(c.code);
        const wchar_t* text = file_error_text(c.code);
        // Has to end the test on null, since the code below compares the text itself.
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        const Common::Error error = make_file_error(COMMON_LOCATION, c.code);
        EXPECT_EQ(error.GetCode(), c.code);
        EXPECT_EQ(error.GetDescription(), c.text);
    }
}

TEST(FileErrorText, BackupWrapperAndForeignCodesHaveNone)
{
    EXPECT_EQ(file_error_text(kFileErrorBackup), nullptr);
    EXPECT_EQ(file_error_text(0x40010), nullptr);
    EXPECT_EQ(file_error_text(0x50001), nullptr);
    // make_file_error accepts a code without text: the code is kept and the description is empty.
    const Common::Error wrapper = make_file_error(COMMON_LOCATION, kFileErrorBackup);
    EXPECT_EQ(wrapper.GetCode(), kFileErrorBackup);
    EXPECT_EQ(wrapper.GetDescription(), L"");
}

struct TranslationCase {
    const char* name;
    int32_t windowsError;
    uint32_t expected;  // 0: not translated
};

// The HRESULT rows cover the unwrapping. 0x80070070 has the low word 0x70, which is 112, a full
// disk. 0x80040005 has another facility and is refused despite its low word 5. 0x80070006 is
// unwrapped to 6, which has no mapping.
const TranslationCase kTranslations[] = {
    {"InvalidFunction", 1, kFileErrorNotSupported},
    {"NotSupported", 50, kFileErrorNotSupported},
    {"UnrecognizedVolume", 1005, kFileErrorNotSupported},
    {"FileNotFound", 2, kFileErrorNotFound},
    {"PathNotFound", 3, kFileErrorPathNotFound},
    {"AccessDenied", 5, kFileErrorAccessDenied},
    {"InvalidParameter", 86, kFileErrorAccessDenied},
    {"SessionCredentialConflict", 1219, kFileErrorAccessDenied},
    {"LogonFailure", 1326, kFileErrorAccessDenied},
    {"PasswordExpired", 1330, kFileErrorAccessDenied},
    {"AccountDisabled", 1331, kFileErrorAccessDenied},
    {"NotEnoughMemory", 8, kFileErrorNoMemory},
    {"NoMoreFiles", 18, kFileErrorEndOfFile},
    {"HandleEof", 38, kFileErrorEndOfFile},
    {"WriteProtect", 19, kFileErrorReadOnly},
    {"NotReady", 21, kFileErrorDriveNotReady},
    {"SharingViolation", 32, kFileErrorLock},
    {"LockViolation", 33, kFileErrorLock},
    {"HandleDiskFull", 39, kFileErrorDiskFull},
    {"DiskFull", 112, kFileErrorDiskFull},
    {"BadNetPath", 53, kFileErrorNetworkDisconnected},
    {"BadNetName", 67, kFileErrorNetworkDisconnected},
    {"NoNetOrBadPath", 1203, kFileErrorNetworkDisconnected},
    {"NetworkUnreachable", 1231, kFileErrorNetworkDisconnected},
    {"HostUnreachable", 1232, kFileErrorNetworkDisconnected},
    {"InvalidName", 123, kFileErrorRename},
    {"AlreadyExists", 183, kFileErrorAlreadyExists},
    {"Cancelled", 1223, kFileErrorCanceled},
    {"HresultAccessDenied", static_cast<int32_t>(0x80070005), kFileErrorAccessDenied},
    {"HresultDiskFull", static_cast<int32_t>(0x80070070), kFileErrorDiskFull},
    {"HresultOtherFacility", static_cast<int32_t>(0x80040005), 0},
    {"HresultUnknownWin32", static_cast<int32_t>(0x80070006), 0},
    {"InvalidHandle", 6, 0},
    {"Success", 0, 0},
    {"FileExists", 80, 0},
};

class Win32Translation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(Win32Translation, MapsKnownCodesAndLeavesOthers)
{
    const TranslationCase& c = GetParam();
    // A value that no row expects, so an output written by mistake is noticed; the caller's text
    // plays the same part below.
    uint32_t code = 0x12345;
    const wchar_t* const callersText = L"caller";
    const wchar_t* text = callersText;
    const bool known = translate_win32_error(c.windowsError, code, text);
    if (c.expected == 0) {
        EXPECT_FALSE(known);
        EXPECT_EQ(code, 0x12345u);
        // Compares the pointers, not the characters: on failure the caller's own text must still
        // be in place.
        EXPECT_EQ(text, callersText);
    } else {
        EXPECT_TRUE(known);
        EXPECT_EQ(code, c.expected);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, file_error_text(c.expected));
    }
}

INSTANTIATE_TEST_SUITE_P(All, Win32Translation, ::testing::ValuesIn(kTranslations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Win32CallError, TranslatesTheLastErrorAndNamesTheCall)
{
    ::SetLastError(5);
    const Common::Error error =
        win32_call_error(COMMON_LOCATION, "ReadFile", kFileErrorRead, file_error_text(kFileErrorRead));
    // The default was kFileErrorRead, but 5 has a mapping, which wins over both the default code
    // and its text.
    EXPECT_EQ(error.GetCode(), kFileErrorAccessDenied);
    EXPECT_EQ(error.GetDescription(), L"Access to the file is denied.");
    ASSERT_NE(error.GetNarrowField("function"), nullptr);
    EXPECT_STREQ(error.GetNarrowField("function"), "ReadFile");
    EXPECT_STREQ(error.GetFieldNames(), "function,$module");
    const Common::Error cause = error.GetCause();
    EXPECT_EQ(cause.GetCode(), Common::kSystemErrorCode);
    // The cause holds the number in HRESULT form: 5 becomes 0x80070005.
    EXPECT_EQ(cause.GetNumberField("code"), 0x80070005u);
}

TEST(Win32CallError, UnknownWindowsErrorKeepsTheDefault)
{
    ::SetLastError(6);
    // 6 has no mapping, so the caller's code and text remain, and the number itself survives only
    // in the cause.
    const Common::Error error = win32_call_error(COMMON_LOCATION, "LockFileEx", kFileErrorLock, L"custom text");
    EXPECT_EQ(error.GetCode(), kFileErrorLock);
    EXPECT_EQ(error.GetDescription(), L"custom text");
    EXPECT_EQ(error.GetCause().GetNumberField("code"), 0x80070006u);
}

TEST(Win32CallError, ZeroCodeGivesTheEmptyError)
{
    ::SetLastError(6);
    // A default of 0 lets a caller treat unmapped numbers as no error. A mapped one, such as 5,
    // would still give an error here.
    EXPECT_TRUE(win32_call_error(COMMON_LOCATION, "SetFilePointer", 0, nullptr).IsEmpty());
}

}  // namespace
