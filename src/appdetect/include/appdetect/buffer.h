// Byte buffers handed out by the Win32 call executor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "appdetect/core.h"

namespace AppBackup {

class Buffer {
public:
    // The first byte; null when empty.
    virtual uint8_t* GetData() = 0;
    virtual uint64_t GetDataSize() = 0;
    virtual ~Buffer() = default;
};

using BufferPtr = std::unique_ptr<Buffer>;

class EmptyBuffer : public Buffer {
public:
    uint8_t* GetData() override { return nullptr; }
    uint64_t GetDataSize() override { return 0; }
};

// `size` bytes of undefined content; 2^32 bytes or more throws 0x15D0034.
class UninitializedBuffer : public Buffer {
public:
    explicit UninitializedBuffer(uint64_t size);
    uint8_t* GetData() override { return data_.get(); }
    uint64_t GetDataSize() override { return size_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    uint64_t size_;
};

// [start, start + size) of another buffer, which it holds. The region must
// lie inside it (expression-test errors otherwise).
class BufferRegion : public Buffer {
public:
    BufferRegion(ObjectHolder<Buffer> source, uint64_t start, uint64_t size);
    uint8_t* GetData() override { return Size == 0 ? nullptr : Source->GetData() + StartPosition; }
    uint64_t GetDataSize() override { return Size; }

private:
    ObjectHolder<Buffer> Source;
    uint64_t StartPosition;
    uint64_t Size;
};

// The bytes as a wide string of size / sizeof(wchar_t) characters; a size
// that is not a whole number of them fails the check
// "!(size % sizeof(ValueType))".
std::wstring BytesAsWideString(Buffer& buffer);

}  // namespace AppBackup
