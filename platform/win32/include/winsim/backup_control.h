// Stand-in only: test controls of the backup interface. Module code never
// includes this.
#pragma once

#include <cstdint>

#include "winsim/types.h"

namespace winsim {

// The next BackupRead of this process whose read would pass `offset` bytes of
// its backup stream reads up to that byte and then fails with `error` (one
// shot), as a read error of the medium would.
void FailBackupReadAt(uint64_t offset, DWORD error);
// Forgets an armed failure.
void ResetBackupFaults();

}  // namespace winsim
