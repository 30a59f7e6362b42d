// Stand-in only: test controls of the C run time's file I/O. Module code never
// includes this.
#pragma once

#include <cstdint>

namespace winsim {

// From now on each _write call writes at most `bytes` bytes and answers that
// count, as a write to a pipe, a network share or a nearly full disk may;
// 0 restores whole writes. Process-wide.
void SetMaxBytesPerWrite(uint32_t bytes);

}  // namespace winsim
