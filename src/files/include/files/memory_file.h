// A growable file held in memory, and copying one file into another.
#pragma once

#include <cstdint>

#include "files/file_object.h"
#include "foundation/error.h"

namespace Common {

// A readable and writable file whose contents live in memory. The contents
// never grow beyond 0x40000000 bytes (1 GiB): a write that reaches the limit
// writes less than asked (the exact write then stores 0x40004 "The disk is
// full."), and a truncation beyond it stores 0x40003. Allocation failures
// store 0x40006. The seeks check no bounds: a position past the end makes the
// next write grow the contents with zero bytes, and reads there give 0 bytes.
class MemoryFile : public rio_file {
public:
    // The first byte of the contents, or null when the file is empty. Valid
    // until the next write or truncation.
    virtual uint8_t* GetData() = 0;
};

}  // namespace Common

// The largest size of a memory file's contents.
inline constexpr uint64_t kMemoryFileLimit = 0x40000000;

// A new empty memory file, owned by the caller; null only when memory runs out.
Common::MemoryFile* make_memory_file();
