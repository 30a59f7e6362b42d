// A machine's devices as typed, read-only objects: disks, disk controllers,
// network adapters, CD-ROM and floppy drives, serial and parallel ports, USB
// controllers and video cards. Each is a snapshot of one entry of
// "config.hardware.device"; its id is that entry's property path,
// "config.hardware.device[<key>]".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vsphere/disk_extents.h"
#include "vsphere/enumerations.h"
#include "vsphere/lease_keeper.h"
#include "vsphere/vix_devices.h"

class ns1__VirtualEthernetCard;

namespace VirtualWareRaw {

// "config.hardware.device[" + key + "]".
std::string MakeDeviceId(int key);

class StorageIOAllocation {
public:
    struct Shares {
        int value = 0;
        SharesLevel level = SharesLevel::Normal;
    };
    virtual ~StorageIOAllocation() = default;
    // Null when the server sent none.
    virtual const int64_t* GetLimit() const = 0;
    virtual const Shares* GetShares() const = 0;
};

class VixDiskController {
public:
    virtual ~VixDiskController() = default;
    virtual std::string GetId() const = 0;
    virtual ControllerType GetType() const = 0;
    virtual int GetBusNumber() const = 0;
};

class VixDisk {
public:
    virtual ~VixDisk() = default;
    virtual const std::string& GetId() const = 0;
    virtual std::string GetUuid() const = 0;
    // The disk's own file (the first backing file); empty without one.
    virtual std::string GetFileName() const = 0;
    // 0 and no controller until the machine fills them in.
    virtual int GetBusNumber() const = 0;
    virtual int GetUnitNumber() const = 0;
    virtual int64_t GetCapacityInKB() const = 0;
    virtual DiskProvisioning GetProvisioning() const = 0;
    // Disk modes 0 (nonpersistent) and 3 (independent nonpersistent).
    virtual bool IsNonPersistent() const = 0;
    virtual const VixDiskController* GetController() const = 0;
    virtual DiskMode GetDiskMode() const = 0;
    virtual bool IsRdm() const = 0;
    // The second backing file, empty when the chain has fewer.
    virtual std::string GetParentFileName() const = 0;
    // The disk's own file, then each parent's, in order.
    virtual std::vector<std::string> GetBackingFiles() const = 0;
    // The {start, length} areas that changed in the machine's snapshot since
    // `changeId` ("*": every area in use), replacing what `areas` held.
    virtual void QueryChangedAreas(const std::string& changeId,
                                   std::vector<std::pair<uint64_t, uint64_t>>& areas) = 0;
    // The used areas of the whole chain of backing files, each file's own
    // extents lying under those of the files above it. `holder` then keeps
    // the lease of every file that needed one alive until it is destroyed.
    // On a failure both are left as they were. 0x53014C for a disk whose
    // backing is unknown or names no file.
    virtual void QueryUsedAreas(DiskLayout& layout, std::unique_ptr<VixLeaseHolder>& holder) = 0;
    // The disk's change id in the snapshot; empty without a snapshot.
    virtual std::string GetChangeId() = 0;
    virtual const StorageIOAllocation* GetStorageIOAllocation() const = 0;
};

class VixNetAdapter {
public:
    virtual ~VixNetAdapter() = default;
    virtual const std::string& GetId() const = 0;
    // Only an address the user set ("manual"); empty otherwise.
    virtual std::string GetMacAddress() const = 0;
    virtual std::string GetLabel() const = 0;
    virtual std::wstring GetNetworkName() const = 0;
    virtual std::string GetDvsSwitchUuid() const = 0;
    virtual std::string GetDvsPortgroupKey() const = 0;
    virtual NetworkAdapterType GetType() const = 0;
    virtual bool IsStartConnected() const = 0;
};

class VixCDRom {
public:
    virtual ~VixCDRom() = default;
    virtual const std::string& GetId() const = 0;
    virtual CDRomType GetType() const = 0;
    virtual std::string GetPath() const = 0;
    virtual int GetBusNumber() const = 0;
    virtual int GetUnitNumber() const = 0;
};

class VixFloppy {
public:
    virtual ~VixFloppy() = default;
    virtual const std::string& GetId() const = 0;
    virtual std::string GetPath() const = 0;
    virtual FloppyType GetType() const = 0;
};

class VixSerialPort {
public:
    virtual ~VixSerialPort() = default;
    virtual const std::string& GetId() const = 0;
    // 0 for a pipe whose endpoint is neither "client" nor "server".
    virtual SerialPortType GetType() const = 0;
    virtual std::string GetPath() const = 0;
    virtual bool GetYieldOnPoll() const = 0;
};

class VixParallelPort {
public:
    virtual ~VixParallelPort() = default;
    virtual const std::string& GetId() const = 0;
    virtual ParallelPortType GetType() const = 0;
    virtual std::string GetPath() const = 0;
};

class VixUsbController {
public:
    virtual ~VixUsbController() = default;
    virtual const std::string& GetId() const = 0;
    virtual UsbControllerType GetType() const = 0;
};

class VixVMVideoCard {
public:
    virtual ~VixVMVideoCard() = default;
    virtual const std::string& GetId() const = 0;
    virtual std::optional<int> GetNumDisplays() const = 0;
    virtual std::optional<int64_t> GetVideoRamSizeInKB() const = 0;
};

// A network adapter object of an Ethernet card device.
std::unique_ptr<VixNetAdapter> CreateVixNetAdapter(const ns1__VirtualEthernetCard& card);

// IDE 5 -> IDE, SATA 6 -> SATA, NVME 7 -> NVME, the other kinds 1 to 11 ->
// SCSI, anything else Unknown.
DiskBusType ControllerTypeToBusType(ControllerType type);
DiskBusType GetControllerBusType(const VixDiskController& controller);
// That of the disk's controller; a disk without one counts as IDE.
DiskBusType GetDiskBusType(const VixDisk& disk);
bool IsScsiControllerType(ControllerType type);
bool IsScsiController(const VixDiskController& controller);
bool IsSataController(const VixDiskController& controller);
bool IsNvmeController(const VixDiskController& controller);
bool IsScsiDisk(const VixDisk& disk);

}  // namespace VirtualWareRaw
