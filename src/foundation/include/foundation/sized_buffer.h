// A byte block with shared ownership of its array and its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace Core {

struct SizedBuffer {
    std::shared_ptr<uint8_t[]> data;
    std::size_t size = 0;

    SizedBuffer() = default;
    SizedBuffer(std::shared_ptr<uint8_t[]> bytes, std::size_t length) : data(std::move(bytes)), size(length) {}

    // A new block holding a copy of `length` bytes.
    static SizedBuffer Copy(const void* bytes, std::size_t length)
    {
        SizedBuffer buffer(std::shared_ptr<uint8_t[]>(new uint8_t[length == 0 ? 1 : length]), length);
        if (length != 0)
            std::memcpy(buffer.data.get(), bytes, length);
        return buffer;
    }
};

}  // namespace Core
