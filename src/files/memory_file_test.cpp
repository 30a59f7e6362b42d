/*
 * Checks the in-memory file through its public interface: gaps, overwriting, truncation, the size
 * limit, stored errors and locks. Each case starts from a new empty file, and SeekRel(0) serves to
 * read the position without moving it. Counts are often preset to 99, so that a 0 afterwards shows
 * the call itself wrote it.
 */
#include "files/memory_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using MemoryFilePtr = file_ptr<Common::MemoryFile>;

MemoryFilePtr NewMemoryFile()
{
    MemoryFilePtr file(make_memory_file());
    EXPECT_NE(file, nullptr);
    return file;
}

// Copies the bytes out, so a result stays valid when the file changes later. An empty file has
// null data and gives an empty vector.
std::vector<uint8_t> Contents(Common::MemoryFile& file)
{
    const uint8_t* data = file.GetData();
    return data == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(data, data + file.Size());
}

TEST(MemoryFile, StartsEmpty)
{
    auto file = NewMemoryFile();
    EXPECT_EQ(file->Size(), 0u);
    EXPECT_EQ(file->GetData(), nullptr);
    uint8_t byte = 0;
    uint32_t got = 99;
    file->Read(&byte, 1, &got);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(file->has_error());
}

TEST(MemoryFile, WritePastTheEndFillsTheGapWithZeros)
{
    auto file = NewMemoryFile();
    file->Seek(20);
    const char text[] = "0123456789";
    uint32_t written = 0;
    // The literal holds 11 bytes with its terminator; only the 10 digits are written, so 20 + 10
    // gives size 30.
    file->Write(text, 10, &written);
    EXPECT_EQ(written, 10u);
    ASSERT_EQ(file->Size(), 30u);
    const auto contents = Contents(*file);
    EXPECT_EQ(std::vector<uint8_t>(contents.begin(), contents.begin() + 20), std::vector<uint8_t>(20, 0));
    EXPECT_EQ(std::memcmp(contents.data() + 20, text, 10), 0);

    uint8_t buffer[4];
    uint32_t got = 99;
    file->Read(buffer, sizeof buffer, &got);  // the position is 30, the end
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(file->has_error());
}

TEST(MemoryFile, ReadsFromThePositionAndOverwritesInPlace)
{
    auto file = NewMemoryFile();
    file->Write("abcdefgh", 8);
    EXPECT_EQ(file->Seek(2), 2u);
    file->Write("XY", 2);
    EXPECT_EQ(file->SeekRel(0), 4u);
    EXPECT_EQ(file->SeekRel(-3), 1u);
    char buffer[16] = {};
    uint32_t got = 0;
    file->Read(buffer, sizeof buffer, &got);
    // Sixteen bytes are asked for, but from position 1 only 8 - 1 = 7 remain. The zeroed buffer
    // terminates the text for the string comparison.
    EXPECT_EQ(got, 7u);
    EXPECT_STREQ(buffer, "bXYefgh");
    EXPECT_EQ(file->SeekEnd(-1), 7u);
    EXPECT_EQ(file->SeekEnd(0), 8u);
    file->Rewind();
    EXPECT_EQ(file->SeekRel(0), 0u);
    EXPECT_EQ(file->Size(), 8u);
}

TEST(MemoryFile, TruncateCutsAndGrowsWithoutMovingThePosition)
{
    auto file = NewMemoryFile();
    file->Write("abcdefgh", 8);
    file->Truncate(3);
    EXPECT_EQ(Contents(*file), (std::vector<uint8_t>{'a', 'b', 'c'}));
    // The position stays at 8 although only 3 bytes are left.
    EXPECT_EQ(file->SeekRel(0), 8u);
    file->Truncate(5);
    // The regrown bytes are zeros, not the old 'd' and 'e'.
    EXPECT_EQ(Contents(*file), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0}));
    EXPECT_FALSE(file->has_error());
}

struct LimitCase {
    const char* name;
    uint64_t position;
};

// Positions where nothing can be written: the contents' limit, and positions
// beyond 32 bits.
const LimitCase kNoWriteCases[] = {
    {"AtTheLimit", kMemoryFileLimit},
    {"Beyond32Bits", 0x100000000ull},
    {"WrappedNegative", static_cast<uint64_t>(-1)},
};

TEST(MemoryFile, WritesNothingAtOrBeyondTheLimit)
{
    for (const auto& c : kNoWriteCases) {
        SCOPED_TRACE(c.name);
        auto file = NewMemoryFile();
        // The cast and the one inside Seek cancel out, so the wrapped case arrives as the largest
        // 64-bit position.
        file->Seek(static_cast<int64_t>(c.position));
        uint32_t written = 99;
        file->Write("abcd", 4, &written);
        EXPECT_EQ(written, 0u);
        EXPECT_FALSE(file->has_error());
        EXPECT_EQ(file->Size(), 0u);
        // The exact write turns a medium that takes nothing into a full disk.
        file->Write("abcd", 4);
        EXPECT_EQ(file->TakeError().GetCode(), kFileErrorDiskFull);
        uint8_t byte;
        uint32_t got = 99;
        file->Read(&byte, 1, &got);
        EXPECT_EQ(got, 0u);
    }
}

TEST(MemoryFile, TruncateBeyondTheLimitIsAWriteError)
{
    // The first size is the smallest one over the limit; a size equal to the limit is not refused.
    for (const uint64_t size : {kMemoryFileLimit + 1, uint64_t{0x100000000ull}}) {
        auto file = NewMemoryFile();
        file->Truncate(size);
        EXPECT_EQ(file->TakeError().GetCode(), kFileErrorWrite);
        EXPECT_EQ(file->Size(), 0u);
    }
}

TEST(MemoryFile, PendingErrorStopsReadsWritesAndTruncation)
{
    auto file = NewMemoryFile();
    file->Write("abcd", 4);
    // Back at 0, four bytes could be read, so the count of 0 below comes from the stored error
    // alone.
    file->Rewind();
    file->SetError(make_file_error(COMMON_LOCATION, kFileErrorRead));
    uint8_t buffer[4];
    uint32_t count = 99;
    file->Read(buffer, 4, &count);
    EXPECT_EQ(count, 0u);
    count = 99;
    file->Write("xy", 2, &count);
    EXPECT_EQ(count, 0u);
    file->Truncate(1);
    EXPECT_EQ(file->Size(), 4u);
    // The first error is still the one stored: the refused calls did not replace it.
    EXPECT_EQ(file->TakeError().GetCode(), kFileErrorRead);
    // The seeks do not look at the error.
    EXPECT_EQ(Contents(*file), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
}

TEST(MemoryFile, LocksAreNotSupported)
{
    auto file = NewMemoryFile();
    file->LockShared(0, 1, false);
    // Taking the error before the second lock lets each call prove that it stores its own.
    EXPECT_EQ(file->TakeError().GetCode(), kFileErrorNotSupported);
    file->LockExclusive(0, 1, false);
    EXPECT_EQ(file->TakeError().GetCode(), kFileErrorNotSupported);
}

}  // namespace
