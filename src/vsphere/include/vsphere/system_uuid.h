// The BIOS UUID of the machine this program runs on, by which the client
// finds the virtual machine it runs in.
#pragma once

#include <cstdint>

#include <windows.h>

#include "foundation/error.h"

namespace VirtualWareRaw {

namespace ErrorCode {
inline constexpr uint32_t BiosUuidFromFirmware = 0x530179;
inline constexpr uint32_t BiosUuidFromWmi = 0x53017A;
}  // namespace ErrorCode

// The UUID with the byte order of the firmware table: its GUID text shows
// the first three groups byte-reversed against the canonical text Windows
// reports. From the SMBIOS table, else from WMI; all zeros when both fail
// (their errors go to the trace at level 4 only). Never throws.
GUID GetSystemUuid();

// The UUID of the first System Information structure of the SMBIOS table.
// 0x530179 with the cause on failure; `uuid` is then left alone.
Common::Error GetBiosUuidFromFirmwareTable(GUID& uuid);
// The "UUID" of the first Win32_ComputerSystemProduct instance. No instance,
// or a text that is no GUID, leaves `uuid` alone and is no error. 0x53017A
// with the cause when WMI cannot be reached or read.
Common::Error GetBiosUuidFromWmi(GUID& uuid);

}  // namespace VirtualWareRaw
