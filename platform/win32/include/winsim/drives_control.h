// Stand-in only: the drives and network shares of the simulated machine, for
// tests. Module code never includes this.
//
// Drive X: lives in "<root>/drive_x". C: always exists; Z: shows, read-only,
// the host folders the program may read (its own, and those named in
// WINSIM_HOST_FOLDERS) under their host paths, and is not listed. A drive with a size has a free-space budget: its
// files (the sum of their sizes) may grow only by what is free, and a write
// that would need more fails with ERROR_DISK_FULL. Without a size a drive
// reports the host file system's figures and never runs out.
#pragma once

#include <cstdint>
#include <string>

#include "winsim/types.h"

namespace winsim {

enum class DriveKind { Fixed, Removable, CdRom, Remote, RamDisk };

struct DriveSetup {
    DriveKind kind = DriveKind::Fixed;
    uint64_t totalBytes = 0;  // 0: the host's figures, no budget
    uint64_t freeBytes = 0;   // free now (with totalBytes set)
    std::wstring label;
    DWORD serialNumber = 0;    // 0: one derived from the letter
    uint32_t sectorSize = 512;  // bytes per sector (a power of two, 512 to 4096)
};

// Adds or replaces drive `letter` ('A'..'Y'); false for another letter.
bool SetDrive(wchar_t letter, const DriveSetup& setup);
// Removes an added drive (its folder stays); C: cannot be removed.
bool RemoveDrive(wchar_t letter);
// Sets what is free now on a drive with a size (0 makes it full).
bool SetDriveFreeBytes(wchar_t letter, uint64_t freeBytes);

// Serves "\\server\share" from "<root>/unc/<server>/<share>" (made here).
bool AddNetworkShare(const std::wstring& server, const std::wstring& share);

}  // namespace winsim
