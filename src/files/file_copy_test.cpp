/*
 * Drives SimpleCopyFile from in-memory sources to in-memory targets and checks the returned code,
 * the byte count and the bytes that arrived. ChunkedSource gives short reads and can fail at a
 * chosen position, SmallTarget runs out of room, and Common::MemoryFile serves where the target
 * should simply take the bytes. The bytes of CopyPattern depend only on their index, so a partial
 * copy can be compared with a shorter pattern.
 */
#include "files/file_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "files/memory_file.h"

namespace {

// A source that hands out at most `chunk` bytes per read, as a pipe does,
// and can fail after a number of bytes.
class ChunkedSource : public i_file {
public:
    ChunkedSource(std::string data, uint32_t chunk, size_t failAfter = std::string::npos)
        : data_(std::move(data)), chunk_(chunk), failAfter_(failAfter)
    {
    }
    void Read(void* buffer, uint32_t size, uint32_t* got) override
    {
        *got = 0;
        if (has_error())
            return;
        ++reads;
        // Checked before delivery, so with chunk 100 and limit 300 three reads deliver and the
        // fourth fails. A limit inside a chunk takes effect on the read after it.
        if (position_ >= failAfter_) {
            SetError(make_file_error(COMMON_LOCATION, kFileErrorNetworkDisconnected));
            return;
        }
        const size_t count = std::min({size_t{size}, size_t{chunk_}, data_.size() - position_});
        if (count != 0)
            std::memcpy(buffer, data_.data() + position_, count);
        position_ += count;
        *got = static_cast<uint32_t>(count);
    }
    int reads = 0;

private:
    std::string data_;
    uint32_t chunk_;
    size_t failAfter_;
    size_t position_ = 0;
};

// A target that takes `capacity` bytes in all and then nothing more.
class SmallTarget : public o_file {
public:
    explicit SmallTarget(size_t capacity) : capacity_(capacity) {}
    void Write(const void* buffer, uint32_t size, uint32_t* written) override
    {
        *written = 0;
        if (has_error())
            return;
        // Cannot wrap, because data grows only here and by no more than the room left. A full
        // target reports 0, which the two-argument Write of o_file turns into kFileErrorDiskFull.
        const size_t count = std::min(size_t{size}, capacity_ - data.size());
        data.append(static_cast<const char*>(buffer), count);
        *written = static_cast<uint32_t>(count);
    }
    std::string data;

private:
    size_t capacity_;
};

std::string CopyPattern(size_t size)
{
    std::string text(size, '\0');
    // The i / 7 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is
    // 36, so swapped blocks are noticed.
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return text;
}

std::string ContentText(Common::MemoryFile& file)
{
    const auto* data = reinterpret_cast<const char*>(file.GetData());
    return data == nullptr ? std::string() : std::string(data, file.Size());
}

struct CopyCase {
    const char* name;
    size_t size;
    uint32_t chunk;  // most bytes the source gives per read
    uint32_t bufferSize;
};

// ManyBuffers needs 24 full buffers and one of 1696 bytes. DefaultBuffer passes 0, which becomes
// 0x10000, so its 200000 bytes go as three full buffers and 3392 bytes.
const CopyCase kCopyCases[] = {
    {"Empty", 0, 4096, 4096},
    {"SmallerThanTheBuffer", 100, 4096, 4096},
    {"ManyBuffers", 100000, 4096, 4096},
    {"ShortReadsBeforeTheEnd", 10000, 7, 4096},
    {"ShortReadsOfOddSize", 65537, 1000, 3000},
    {"DefaultBuffer", 200000, 200000, 0},
};

TEST(SimpleCopyFile, CopiesEverythingTheSourceDelivers)
{
    for (const auto& c : kCopyCases) {
        SCOPED_TRACE(c.name);
        const std::string data = CopyPattern(c.size);
        ChunkedSource source(data, c.chunk);
        file_ptr<Common::MemoryFile> target(make_memory_file());
        uint64_t copied = 99;
        const Common::Error error = SimpleCopyFile(&source, target.get(), &copied, c.bufferSize);
        EXPECT_EQ(error.GetCode(), 0u);
        EXPECT_EQ(copied, c.size);
        EXPECT_EQ(ContentText(*target), data);
    }
}

TEST(SimpleCopyFile, SourceOfExactlyOneBufferTakesTwoReads)
{
    ChunkedSource source(CopyPattern(512), 512);
    file_ptr<Common::MemoryFile> target(make_memory_file());
    EXPECT_EQ(SimpleCopyFile(&source, target.get(), 512).GetCode(), 0u);
    EXPECT_EQ(source.reads, 2);
    EXPECT_EQ(target->Size(), 512u);
}

TEST(SimpleCopyFile, TargetThatRefusesReturnsItsErrorAndCountsWhatWentBefore)
{
    ChunkedSource source(CopyPattern(1000), 1000);
    SmallTarget target(250);
    uint64_t copied = 99;
    // The third block of 100 finds room for 50. The target keeps those, but the count grows only
    // after a complete Write, so it stays at 200 while the target holds 250.
    const Common::Error error = SimpleCopyFile(&source, &target, &copied, 100);
    EXPECT_EQ(error.GetCode(), kFileErrorDiskFull);
    EXPECT_EQ(copied, 200u);
    EXPECT_FALSE(target.has_error());  // taken out of the target
}

TEST(SimpleCopyFile, SourceFailureIsReturnedAndTakenOut)
{
    ChunkedSource source(CopyPattern(1000), 100, 300);
    file_ptr<Common::MemoryFile> target(make_memory_file());
    uint64_t copied = 0;
    const Common::Error error = SimpleCopyFile(&source, target.get(), &copied, 100);
    EXPECT_EQ(error.GetCode(), kFileErrorNetworkDisconnected);
    EXPECT_FALSE(source.has_error());
    EXPECT_EQ(copied, 300u);
    EXPECT_EQ(ContentText(*target), CopyPattern(300));
}

TEST(SimpleCopyFile, MissingObjectsAreErrors)
{
    ChunkedSource source("abc", 10);
    file_ptr<Common::MemoryFile> target(make_memory_file());
    uint64_t copied = 99;
    EXPECT_EQ(SimpleCopyFile(nullptr, target.get(), &copied, 10).GetCode(), kFileErrorRead);
    // The count is cleared before the pointers are checked, so the 99 does not survive a refused
    // call.
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(SimpleCopyFile(&source, nullptr, 10).GetCode(), kFileErrorWrite);
    EXPECT_EQ(source.reads, 0);
}

}  // namespace
