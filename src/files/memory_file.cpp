/*
 * Keeps a file's contents in one byte vector, with a single position shared by reads, writes and
 * seeks. Read and Write advance that position by the bytes they transfer, while the seeks set it
 * unchecked, so whether a position is usable is decided at the next transfer. A stored error stops
 * Read, Write and Truncate but not the seeks, Size or GetData.
 */
#include "files/memory_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint64_t kPositionLimit = 0x100000000ull;  // positions are 32-bit in practice

class MemoryFileImpl final : public Common::MemoryFile {
public:
    using i_file::Read;
    using o_file::Write;

    void Read(void* buffer, uint32_t size, uint32_t* got) override;
    void Write(const void* buffer, uint32_t size, uint32_t* written) override;
    void Truncate(uint64_t size) override;
    uint64_t Seek(int64_t position) override;
    uint64_t SeekRel(int64_t distance) override;
    uint64_t SeekEnd(int64_t distance) override;
    void Rewind() override;
    uint64_t Size() override;
    uint8_t* GetData() override;

private:
    std::vector<uint8_t> contents_;
    uint64_t position_ = 0;
};

void MemoryFileImpl::Read(void* buffer, uint32_t size, uint32_t* got)
{
    if (got != nullptr)
        *got = 0;
    if (has_error())
        return;
    // At or past the end a read gives zero bytes and no error; this also keeps the subtraction
    // below from wrapping.
    if (size == 0 || position_ >= kPositionLimit || position_ >= contents_.size())
        return;
    const uint64_t available = contents_.size() - position_;
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(size, available));
    std::memcpy(buffer, contents_.data() + position_, count);
    position_ += count;
    if (got != nullptr)
        *got = count;
}

void MemoryFileImpl::Write(const void* buffer, uint32_t size, uint32_t* written)
{
    if (written != nullptr)
        *written = 0;
    if (has_error())
        return;
    if (size == 0 || position_ >= kPositionLimit || position_ >= kMemoryFileLimit)
        return;
    // A write reaching over the limit is cut, not refused: 10 bytes at three below the limit store
    // 3 and report 3.
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(size, kMemoryFileLimit - position_));
    const uint64_t end = position_ + count;
    try {
        if (contents_.size() < end)
            contents_.resize(end);  // a gap before the position is filled with zeros
    } catch (const std::bad_alloc&) {
        // The failed resize leaves contents and position as they were, and `written` is still 0.
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
        return;
    }
    std::memcpy(contents_.data() + position_, buffer, count);
    position_ = end;
    if (written != nullptr)
        *written = count;
}

void MemoryFileImpl::Truncate(uint64_t size)
{
    if (has_error())
        return;
    if (size == contents_.size())
        return;
    if (size >= kPositionLimit || size > kMemoryFileLimit) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorWrite));
        return;
    }
    try {
        contents_.resize(size);
    } catch (const std::bad_alloc&) {
        SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
    }
}

uint64_t MemoryFileImpl::Seek(int64_t position)
{
    position_ = static_cast<uint64_t>(position);
    return position_;
}

uint64_t MemoryFileImpl::SeekRel(int64_t distance)
{
    // A negative distance works through unsigned wraparound: -3 at position 4 gives 1. Going below
    // zero gives a huge position, where Read and Write transfer nothing.
    position_ += static_cast<uint64_t>(distance);
    return position_;
}

uint64_t MemoryFileImpl::SeekEnd(int64_t distance)
{
    position_ = contents_.size() + static_cast<uint64_t>(distance);
    return position_;
}

void MemoryFileImpl::Rewind()
{
    Seek(0);
}

uint64_t MemoryFileImpl::Size()
{
    return contents_.size();
}

// The pointer goes stale once a Write or Truncate makes the vector reallocate.
uint8_t* MemoryFileImpl::GetData()
{
    return contents_.empty() ? nullptr : contents_.data();
}

}  // namespace

Common::MemoryFile* make_memory_file()
{
    return new (std::nothrow) MemoryFileImpl();
}
