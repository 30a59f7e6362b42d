// A growable byte block for building flat byte forms (the serialised error).
#pragma once

#include <cstdint>

namespace Common {

// Byte sink interface, in slot order: append, write-at, size.
class Buffer {
public:
    // Appends `count` bytes from `source`, or `count` zero bytes when `source`
    // is null. False when the block cannot grow; the bytes already held stay.
    virtual bool Append(const void* source, uint32_t count) = 0;
    // Overwrites bytes inside the used part; false (nothing written) when the
    // range does not lie inside it.
    virtual bool WriteAt(uint32_t offset, const void* source, uint32_t count) = 0;
    virtual uint32_t Size() const = 0;

protected:
    ~Buffer() = default;
};

// Sizes are 32-bit: a block never grows beyond 4 GiB - 1.
class DynamicBuffer final : public Buffer {
public:
    DynamicBuffer() = default;
    ~DynamicBuffer();
    DynamicBuffer(const DynamicBuffer&) = delete;
    DynamicBuffer& operator=(const DynamicBuffer&) = delete;

    bool Append(const void* source, uint32_t count) override;
    bool WriteAt(uint32_t offset, const void* source, uint32_t count) override;
    uint32_t Size() const override { return size_; }

    // Makes room for at least `capacity` bytes in all; false without memory.
    bool Reserve(uint32_t capacity);
    // Drops the bytes from `size` on (no effect when `size` is not smaller).
    void Truncate(uint32_t size);
    const uint8_t* Data() const { return data_; }
    // Hands the block over (free with delete[]) and leaves the buffer empty;
    // null when nothing was ever allocated.
    uint8_t* Take(uint32_t& size);

private:
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
};

}  // namespace Common
