// Stand-in only: the machine profile of the Windows version and of the
// firmware table. Module code never includes this.
#pragma once

#include <vector>

#include "winsim/types.h"

namespace winsim {

// The running Windows as GetVersionExW and VerifyVersionInfoW report it.
// Major, minor, build and product type are the accounts profile's (one truth
// for every caller); service pack and suite are kept beside it.
struct MachineVersion {
    DWORD majorVersion = 10;
    DWORD minorVersion = 0;
    DWORD buildNumber = 19045;
    BYTE productType = 1;  // VER_NT_WORKSTATION, VER_NT_DOMAIN_CONTROLLER, VER_NT_SERVER
    WORD servicePackMajor = 0;
    WORD servicePackMinor = 0;
    WORD suiteMask = 0;
};

// Writes the version into the machine root (replacing the earlier one).
void WriteMachineVersion(const MachineVersion& version);
// The machine's version; defaults where nothing was written. Throws
// std::runtime_error for a damaged profile file.
MachineVersion ReadMachineVersion();

// The next VerifyVersionInfoW or VerifyVersionInfoA call of this process
// fails with `error` as its last error (one shot), as a broken version
// service would, so callers can show they tell it from a mismatch.
void FailNextVersionCheck(DWORD error);

// Stores the record that GetSystemFirmwareTable('RSMB', 0) hands out: the
// 8-byte header and the structure table, byte for byte as given (a test may
// write a damaged one).
void WriteFirmwareTable(const std::vector<BYTE>& record);
// Removes it: the firmware call then fails with ERROR_NOT_FOUND.
void RemoveFirmwareTable();

// A well-formed 'RSMB' record around a structure table (SMBIOS 3.0, length
// field = structures.size()).
std::vector<BYTE> MakeFirmwareRecord(const std::vector<BYTE>& structures);

}  // namespace winsim
