// Stand-in only: test controls of the C run time's file I/O. Module code never
// includes this.
#pragma once

#include <cstdint>

namespace winsim {

// From now on each _write call writes at most `bytes` bytes and answers that
// count, as a write to a pipe, a network share or a nearly full disk may;
// 0 restores whole writes. Process-wide.
void SetMaxBytesPerWrite(uint32_t bytes);

// From now on each _write call fails with errno `error` (ENOSPC: a full
// disk) and writes nothing; 0 restores writing. Process-wide.
void SetWriteFailure(int error);

}  // namespace winsim
