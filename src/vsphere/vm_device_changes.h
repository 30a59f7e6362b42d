// The changes of a machine's hard disks, controllers, drives, ports and
// video card. Each is one ReconfigVM_Task on the machine whose task is
// awaited without bound; the machine object lends what they need through a
// MachineDeviceAccess. Private to the library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "foundation/error.h"
#include "vsphere/records.h"
#include "vsphere/vix_virtual_machine.h"

class ns1__VirtualMachineConfigSpec;
class ns1__ArrayOfVirtualDevice;
class ns1__VirtualSCSIController;

namespace VirtualWareRaw {

class VixSupp;

// The codes of the device changes.
inline constexpr uint32_t kDiskNotAtPosition = 0x530064;
inline constexpr uint32_t kCreateHardDiskFailed = 0x53007E;  // also: a controller of another type on the bus
inline constexpr uint32_t kModifyHardDiskNoDisk = 0x530091;
inline constexpr uint32_t kRemoveHardDiskFailed = 0x5300C9;
inline constexpr uint32_t kHardDiskSettingFailed = 0x53006E;  // the disk key, the boot disk
inline constexpr uint32_t kRefreshStorageFailed = 0x5300FE;
inline constexpr uint32_t kCreateScsiControllerFailed = 0x530084;
inline constexpr uint32_t kRemoveScsiControllerFailed = 0x5300DC;
inline constexpr uint32_t kChangeScsiControllerFailed = 0x5300B2;
inline constexpr uint32_t kCreateUsbControllerFailed = 0x5301B0;
inline constexpr uint32_t kCreateCDRomFailed = 0x53007F;
inline constexpr uint32_t kCreateFloppyFailed = 0x530081;
inline constexpr uint32_t kCreateSerialPortFailed = 0x530082;
inline constexpr uint32_t kCreateParallelPortFailed = 0x530083;
inline constexpr uint32_t kCreateVideoCardFailed = 0x5301AC;

// What a machine object lends to the changes of its devices.
struct MachineDeviceAccess {
    std::shared_ptr<VixSupp> session;
    std::string objectId;
    ApiVersion version;
    // The device lookups (disk enumeration, controllers by bus kind and id).
    VixVirtualMachine& machine;
    // The cached record: the machine's name and datastores.
    std::function<const VirtualMachine&()> record;
    // Once the server took a change: every device list is read again.
    std::function<void()> devicesChanged;
    // A removed controller leaves the cached controller list.
    std::function<void(const std::string& id)> forgetController;
};

// --- the reconfiguration pattern ------------------------------------------

// Sends the configuration change to the machine (no reattempt, one
// re-login). A failed call is thrown as `prepared` with the call's error as
// its cause. Returns the task's id; the device lists are stale from then on.
std::string ReconfigureWithError(const MachineDeviceAccess& access, ns1__VirtualMachineConfigSpec& change,
                                 Common::Error prepared);
// The same with the error made after a failed call by `failure`, which
// may read the session's last fault text.
std::string ReconfigureInline(const MachineDeviceAccess& access, ns1__VirtualMachineConfigSpec& change,
                              const std::function<Common::Error()>& failure);
// Waits for the change's task without bound; a failed task throws its error.
void WaitForChange(const MachineDeviceAccess& access, const std::string& label, const std::string& taskId);
// The assertion of these operations (reported; execution goes on).
void CheckDeviceChange(bool condition, const char* expression);
// The machine's "config.hardware.device" now; 0x53007A when the answer is
// not a device list.
ns1__ArrayOfVirtualDevice& ReadMachineDevices(const MachineDeviceAccess& access);
// A new SCSI controller object of the class of `type` (LSI Logic for a
// type that is no SCSI one).
std::unique_ptr<ns1__VirtualSCSIController> NewScsiController(ControllerType type);

// --- hard disks -----------------------------------------------------------

namespace MachineDisks {

std::string Create(const MachineDeviceAccess& access, DiskBusType bus, uint64_t capacityInKB, int busNumber,
                   int unitNumber, const std::string& diskName, const std::string& datastoreName,
                   DiskProvisioning provisioning, std::optional<ControllerType> scsiType);
void Add(const MachineDeviceAccess& access, DiskBusType bus, uint64_t capacityInKB, int busNumber, int unitNumber,
         const std::string& fileName, DiskProvisioning provisioning, std::optional<ControllerType> scsiType);
void Attach(const MachineDeviceAccess& access, DiskBusType bus, const std::string& fileName, uint64_t capacityInKB,
            int busNumber, int unitNumber, uint32_t mode, std::optional<ControllerType> controllerType);
void Modify(const MachineDeviceAccess& access, DiskBusType bus, int busNumber, int unitNumber,
            std::optional<int64_t> capacityInKB, std::optional<int64_t> ioLimit,
            std::optional<std::pair<int, int>> shares);
void Remove(const MachineDeviceAccess& access, DiskBusType bus, int busNumber, int unitNumber, bool keepFiles);
// The device key of the disk at the position, from a fresh device list.
int GetKey(const MachineDeviceAccess& access, DiskBusType bus, int busNumber, int unitNumber);
// Makes the disk with `deviceKey` the only entry of the boot order.
void SetBootable(const MachineDeviceAccess& access, int deviceKey);
// Asks the server to recount the machine's storage (API 4 and later).
void RefreshStorageInfo(const MachineDeviceAccess& access);

}  // namespace MachineDisks

// --- controllers ------------------------------------------------------------

namespace MachineControllers {

void CreateScsi(const MachineDeviceAccess& access, ControllerType type, int busNumber);
void RemoveById(const MachineDeviceAccess& access, const std::string& id);
void ChangeScsiType(const MachineDeviceAccess& access, const std::string& id, ControllerType type);
void CreateUsb(const MachineDeviceAccess& access, UsbControllerType type);

}  // namespace MachineControllers

// --- drives, ports and the video card -------------------------------------

namespace MachineDrives {

void CreateCDRom(const MachineDeviceAccess& access, CDRomType type, const std::string& name, int busNumber,
                 int unitNumber);
void CreateFloppy(const MachineDeviceAccess& access, FloppyType type, const std::string& name);
void CreateSerialPort(const MachineDeviceAccess& access, SerialPortType type, const std::string& name,
                      bool yieldOnPoll);
void CreateParallelPort(const MachineDeviceAccess& access, ParallelPortType type, const std::string& name);
void CreateVideoCard(const MachineDeviceAccess& access, std::optional<int> numDisplays,
                     std::optional<int64_t> videoRamSizeInKB);

}  // namespace MachineDrives

}  // namespace VirtualWareRaw
