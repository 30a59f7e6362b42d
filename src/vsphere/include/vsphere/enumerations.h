// The library's own enumerations of virtual-machine settings, with their
// numbers and names.
//
// The numbers are what the rest of the library exchanges (device records,
// the vSphere value mappers of conversions.h); they never change. Each
// enumeration has a name table: one entry per member, in a fixed order that
// need not follow the numbers, and a default entry answered for a number
// that has no entry. The tables are constant data (no start-up code builds
// them), so they can be read from any thread and from the static
// initialisation of any other unit.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace VirtualWareRaw {

enum class DiskBusType : int32_t { BusIDE = 0, BusSCSI = 1, BusSATA = 2, BusNVME = 3, BusUnknown = 4 };

enum class ControllerType : int32_t {
    Unknown = 0,
    LSILogic = 1,
    LSILogicSAS = 2,
    BusLogic = 3,
    Paravirtual = 4,
    IDE = 5,
    SATA = 6,
    NVME = 7,
    AutoScsi = 8,
    IbmVScsi = 9,
    LsiSas1078 = 10,
    VirtioScsi = 11,
};

enum class NetworkAdapterType : int32_t {
    Unknown = 0,
    E1000 = 1,
    VMXNet = 2,
    VMXNet2 = 3,
    VMXNet3 = 4,
    PCNet32 = 5,
    E1000E = 6,
    VRDMA = 7,
};

enum class PowerState : int32_t { Running = 1, Stopped = 2, Suspended = 3, WaitInput = 4, Unknown = 5 };

enum class FirmwareType : int32_t { I440fxSeaBios = 0, Q35Ovmf = 1, Q35SeaBios = 2, Q35SecureBoot = 3 };

enum class SharesLevel : int32_t { Low = 0, Normal = 1, High = 2, Custom = 3 };

// 3 has no member: ToNativeStorageType (conversions.h) numbers the server's
// datastore kinds on a scale of its own.
enum class StorageType : int32_t { Local = 0, Nas = 1, Vmfs = 2, Vsan = 4 };

enum class DiskType : int32_t { DiskDynamic = 0, DiskFixed = 1, DiskFixedEagerZeroed = 2, DiskUnknown = 3 };

enum class FaultToleranceRole : int32_t { None = 0, Primary = 1, Secondary = 2 };

enum class FaultToleranceType : int32_t { Unset = 0, Checkpointing = 1, RecordReplay = 2 };

enum class DriveType : int32_t { CDRom = 0, HD = 1, Network = 2 };

// The guest operating system is a number from 0 to 196 (GetGuestOsTypeNames
// names each); the members here are the ones the mappers treat specially.
enum class GuestOsType : int32_t { Unknown = 0, Windows = 1, Windows64bit = 2, Linux = 3, Linux64bit = 59 };
inline constexpr int32_t kGuestOsTypeCount = 197;

// One member of a name table.
struct EnumName {
    int32_t value;
    const wchar_t* name;
};

struct EnumNameTable {
    std::span<const EnumName> entries;
    EnumName fallback;
};

// The name of the first entry with `value`, else the default entry's name;
// always a new copy.
std::wstring EnumToName(const EnumNameTable& table, int32_t value);

// The display name of a disk bus, used where a disk's position is written
// ("SCSI" in SCSI0:1): "IDE", "SCSI", "SATA", "NVME", and "Unknown" for
// BusUnknown and for any number outside the enumeration.
std::wstring DiskBusTypeToName(DiskBusType type);

// The member names of each enumeration ("BusSCSI", "LSILogic", ...).
const EnumNameTable& GetDiskBusTypeDisplayNames();
const EnumNameTable& GetDiskBusTypeNames();
const EnumNameTable& GetControllerTypeNames();
const EnumNameTable& GetNetworkAdapterTypeNames();
const EnumNameTable& GetPowerStateNames();
const EnumNameTable& GetFirmwareTypeNames();
const EnumNameTable& GetSharesLevelNames();
const EnumNameTable& GetStorageTypeNames();
const EnumNameTable& GetDiskTypeNames();
const EnumNameTable& GetFaultToleranceRoleNames();
const EnumNameTable& GetFaultToleranceTypeNames();
const EnumNameTable& GetDriveTypeNames();
const EnumNameTable& GetGuestOsTypeNames();

}  // namespace VirtualWareRaw
