// The SMBIOS structure table from the firmware and the BIOS UUID in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <windows.h>

#include "foundation/error.h"

namespace SMBIOS {

inline constexpr uint32_t kFirmwareCallFailed = 0x2cb0002;    // field "LastError"
inline constexpr uint32_t kFirmwareCallMissing = 0x2cb0003;
inline constexpr uint32_t kNoSystemInformation = 0x2cb0008;

struct Table {
    uint16_t count = 0;          // structures to look at; 0: all up to the end of the data
    std::vector<uint8_t> data;   // the structure table as the firmware gives it
};

// Reads the raw SMBIOS table. On failure the table is left unchanged.
Common::Error LoadTable(Table& table);

// The UUID of the first System Information structure (type 1). A structure
// too short to hold the UUID (before SMBIOS 2.1) counts as none. On failure
// the GUID is left unchanged.
Common::Error GetBiosGuid(const Table& table, GUID& guid);

// The first structure of the type among the first `count` structures (all when
// 0), or null. Never reads outside [data, data + size): a structure whose
// formatted area or string set runs past the end ends the search.
const uint8_t* FindStructure(const uint8_t* data, std::size_t size, uint16_t count, uint8_t type);

}  // namespace SMBIOS
