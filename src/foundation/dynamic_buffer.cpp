/*
 * Keeps output bytes in one contiguous heap block that grows on demand. Append picks a doubled
 * capacity and leaves the allocation to Reserve, which swaps blocks only once the new one exists,
 * so a failed growth loses nothing. Take passes ownership of the block to the caller.
 */
#include "dynamic_buffer.h"

#include <cstring>
#include <new>
#include <utility>

#include "error_impl.h"

namespace {

constexpr uint32_t kMinimumCapacity = 64;

}  // namespace

Common::DynamicBuffer::~DynamicBuffer()
{
    delete[] data_;
}

bool Common::DynamicBuffer::Reserve(uint32_t capacity)
{
    if (capacity <= capacity_)
        return true;
    if (!ErrorImpl::AllocationAllowed())
        return false;
    auto* grown = new (std::nothrow) uint8_t[capacity];
    if (grown == nullptr)
        return false;
    if (size_ != 0)
        std::memcpy(grown, data_, size_);
    delete[] data_;
    data_ = grown;
    capacity_ = capacity;
    return true;
}

bool Common::DynamicBuffer::Append(const void* source, uint32_t count)
{
    if (count > UINT32_MAX - size_)
        return false;
    const uint32_t needed = size_ + count;
    if (needed > capacity_) {
        // Double, so that a long run of small appends copies the block only
        // a logarithmic number of times.
        uint32_t capacity = capacity_ < kMinimumCapacity ? kMinimumCapacity : capacity_;
        // From 64 with 200 bytes needed, this gives 128, then 256. Above UINT32_MAX / 2 doubling
        // would wrap, so the capacity jumps to the maximum.
        while (capacity < needed)
            capacity = capacity > UINT32_MAX / 2 ? UINT32_MAX : capacity * 2;
        if (!Reserve(capacity))
            return false;
    }
    if (count != 0) {
        if (source != nullptr)
            std::memcpy(data_ + size_, source, count);
        else
            std::memset(data_ + size_, 0, count);
    }
    size_ = needed;
    return true;
}

bool Common::DynamicBuffer::WriteAt(uint32_t offset, const void* source, uint32_t count)
{
    // Checking offset first keeps size_ - offset from wrapping.
    if (source == nullptr || offset > size_ || count > size_ - offset)
        return false;
    if (count != 0)
        std::memcpy(data_ + offset, source, count);
    return true;
}

void Common::DynamicBuffer::Truncate(uint32_t size)
{
    if (size < size_)
        size_ = size;
}

uint8_t* Common::DynamicBuffer::Take(uint32_t& size)
{
    size = size_;
    size_ = 0;
    // With capacity_ at 0 the next non-empty Append allocates instead of writing through null.
    capacity_ = 0;
    return std::exchange(data_, nullptr);
}
