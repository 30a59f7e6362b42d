// Building the device changes of a machine: a holder that owns the
// VirtualMachineConfigSpec under construction, and one adder per new device
// that turns a request into one VirtualDeviceConfigSpec. New devices get
// temporary negative keys so that a disk can name a controller added in the
// same configuration change.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vsphere/enumerations.h"

class ns1__VirtualDevice;
class ns1__VirtualMachineConfigSpec;
class ns1__OvfFileItem;

namespace VirtualWareRaw {

class VixSupp;

enum class CDRomType : int32_t {
    Iso = 1,
    Atapi = 2,
    RemotePassthrough = 3,
    RemotePassthroughExclusive = 4,
    RemoteAtapi = 5,
};
enum class FloppyType : int32_t { Image = 1, Device = 2, RemoteDevice = 3 };
enum class SerialPortType : int32_t {
    Device = 1,
    File = 2,
    PipeServerNoRxLoss = 3,
    PipeServer = 4,
    PipeClientNoRxLoss = 5,
    PipeClient = 6,
};
enum class ParallelPortType : int32_t { None = 0, Device = 1, File = 2 };
enum class UsbControllerType : int32_t { Usb2 = 1, Xhci = 2 };
enum class DiskMode : int32_t {
    NonPersistent = 0,
    Persistent = 1,
    IndependentPersistent = 2,
    IndependentNonPersistent = 3,
};
enum class DiskProvisioning : int32_t { Unknown = 0, Thick = 1, ThickEagerZeroed = 2, Thin = 3 };

// The bits of DiskAttachSpec::flags.
namespace DiskAttachFlags {
inline constexpr uint32_t NonPersistent = 1;
inline constexpr uint32_t RawDiskMapping = 2;
// A new delta file over ParentFilename.
inline constexpr uint32_t ATTACH_CLONE = 4;
// The disk takes part in snapshots.
inline constexpr uint32_t Dependent = 8;
}  // namespace DiskAttachFlags

// The devices of a machine, as its "config.hardware.device" lists them.
using DeviceList = std::vector<ns1__VirtualDevice*>;

class VixAddDeviceSpec {
public:
    struct HDD {
        int64_t capacityInKB = 0;
        int bus = 0;
        int unit = 0;
        std::string fileName;  // datastore path
        DiskProvisioning provisioning = DiskProvisioning::Unknown;
    };
    struct CDD {
        CDRomType type = CDRomType::Iso;
        std::string name;  // ISO path or host device
        int bus = 0;
        int unit = 0;
    };
    // A floppy drive (FloppyType) or a parallel port (ParallelPortType).
    struct Port {
        int32_t type = 0;
        std::string name;
        int index = 0;
    };
    struct SerialPort {
        SerialPortType type = SerialPortType::Device;
        std::string name;
        bool yieldOnPoll = false;
        int index = 0;
    };
    struct NIC {
        NetworkAdapterType type = NetworkAdapterType::E1000;
        std::string networkName;
        std::string macAddress;
        int index = 0;
        bool startConnected = true;
    };
    struct DvsNIC {
        NetworkAdapterType type = NetworkAdapterType::E1000;
        std::string switchUuid;
        std::string portgroupKey;
        std::string macAddress;
        int index = 0;
    };
    struct VideoCard {
        std::optional<int> numDisplays;
        std::optional<int64_t> videoRamSizeInKB;
        int index = 0;
    };
    struct UsbController {
        UsbControllerType type = UsbControllerType::Usb2;
        int index = 0;
    };
    struct SCSIController {
        ControllerType type = ControllerType::LSILogic;  // 1 to 4
        int bus = 0;
    };
    // A SATA or NVMe controller.
    struct BusController {
        int bus = 0;
    };

    virtual ~VixAddDeviceSpec() = default;
    // Appends this adder's device change to the configuration's deviceChange (an
    // optional adder that found its controller present appends nothing).
    virtual void Apply(ns1__VirtualMachineConfigSpec& spec) = 0;
};

// An existing disk file attached to a machine, or a new delta file over a
// parent (flags with ATTACH_CLONE).
struct DiskAttachSpec {
    // Without a parent: flags must not hold ATTACH_CLONE.
    DiskAttachSpec(uint32_t flags, int64_t capacityInKB, int bus, int unit, std::string fileName);
    // With a parent: flags must hold ATTACH_CLONE and the parent be named.
    DiskAttachSpec(uint32_t flags, int64_t capacityInKB, int bus, int unit, std::string fileName,
                   std::string parentFilename);

    uint32_t flags;
    int64_t capacityInKB;
    int bus;
    int unit;
    std::string fileName;
    std::string ParentFilename;
};

// The configuration under construction and the adders whose objects it points to.
class VixVMConfigSpec {
public:
    virtual ~VixVMConfigSpec() = default;
    virtual ns1__VirtualMachineConfigSpec& GetSpec() = 0;
    // The first file item of an import whose path contains `text`; null when
    // there is none.
    virtual ns1__OvfFileItem* FindFileItem(const std::string& text) = 0;
    // Keeps the adder as long as the configuration lives and applies it.
    virtual void AddDevice(std::shared_ptr<VixAddDeviceSpec> adder) = 0;
};

std::unique_ptr<VixVMConfigSpec> CreateVixVMConfigSpec();
// A holder over a deep copy of an import's configuration and its file items:
// it keeps them after the session has freed the import's reply.
std::unique_ptr<VixVMConfigSpec> CreateVixVMConfigSpec(std::shared_ptr<VixSupp> session,
                                                       const ns1__VirtualMachineConfigSpec& spec,
                                                       std::vector<ns1__OvfFileItem*> fileItems);

// The units a bus kind offers (SCSI 16, SATA 30, NVMe 15, IDE 2) and the
// buses a machine may have of each kind (IDE 2, the others 4). A disk,
// CD-ROM or controller outside them is refused with kDevicePositionError, so
// no two temporary keys coincide.
inline constexpr uint32_t kDevicePositionError = 0x530218;

// Each factory reads the machine's device list (not kept) and one request.
std::shared_ptr<VixAddDeviceSpec> CreateVideoCardAddSpec(const DeviceList& devices,
                                                         const VixAddDeviceSpec::VideoCard& request);
std::shared_ptr<VixAddDeviceSpec> CreateNICAddSpec(const DeviceList& devices, const VixAddDeviceSpec::NIC& request);
std::shared_ptr<VixAddDeviceSpec> CreateDvsNICAddSpec(const DeviceList& devices,
                                                      const VixAddDeviceSpec::DvsNIC& request);
std::shared_ptr<VixAddDeviceSpec> CreateCDAddSpec(const DeviceList& devices, const VixAddDeviceSpec::CDD& request);
std::shared_ptr<VixAddDeviceSpec> CreateFloppyAddSpec(const DeviceList& devices, const VixAddDeviceSpec::Port& request);
std::shared_ptr<VixAddDeviceSpec> CreateSerialPortAddSpec(const DeviceList& devices,
                                                          const VixAddDeviceSpec::SerialPort& request);
std::shared_ptr<VixAddDeviceSpec> CreateParallelPortAddSpec(const DeviceList& devices,
                                                            const VixAddDeviceSpec::Port& request);
std::shared_ptr<VixAddDeviceSpec> CreateUsbControllerAddSpec(const DeviceList& devices,
                                                             const VixAddDeviceSpec::UsbController& request);
std::shared_ptr<VixAddDeviceSpec> CreateSCSIControllerAddSpec(const DeviceList& devices,
                                                              const VixAddDeviceSpec::SCSIController& request);
// Adds nothing when a SCSI controller of the requested type is on the bus;
// throws 0x53007E "The current bus type differs: '{0}'." when one of another
// type is.
std::shared_ptr<VixAddDeviceSpec> CreateSCSIControllerIfMissingAddSpec(
    const DeviceList& devices, const VixAddDeviceSpec::SCSIController& request);
std::shared_ptr<VixAddDeviceSpec> CreateSATAControllerAddSpec(const DeviceList& devices,
                                                              const VixAddDeviceSpec::BusController& request);
std::shared_ptr<VixAddDeviceSpec> CreateSATAControllerIfMissingAddSpec(const DeviceList& devices,
                                                                       const VixAddDeviceSpec::BusController& request);
std::shared_ptr<VixAddDeviceSpec> CreateNVMEControllerAddSpec(const DeviceList& devices,
                                                              const VixAddDeviceSpec::BusController& request);
std::shared_ptr<VixAddDeviceSpec> CreateNVMEControllerIfMissingAddSpec(const DeviceList& devices,
                                                                       const VixAddDeviceSpec::BusController& request);
std::shared_ptr<VixAddDeviceSpec> CreateScsiHDDAddSpec(const DeviceList& devices, const VixAddDeviceSpec::HDD& request);
std::shared_ptr<VixAddDeviceSpec> CreateSataHDDAddSpec(const DeviceList& devices, const VixAddDeviceSpec::HDD& request);
std::shared_ptr<VixAddDeviceSpec> CreateNvmeHDDAddSpec(const DeviceList& devices, const VixAddDeviceSpec::HDD& request);
std::shared_ptr<VixAddDeviceSpec> CreateIdeHDDAddSpec(const DeviceList& devices, const VixAddDeviceSpec::HDD& request);
std::shared_ptr<VixAddDeviceSpec> CreateSCSIDiskAttachSpec(const DeviceList& devices, const DiskAttachSpec& request);
std::shared_ptr<VixAddDeviceSpec> CreateIDEDiskAttachSpec(const DeviceList& devices, const DiskAttachSpec& request);

// The class sets of FindAttachedDevice: gSOAP type ids (SOAP_TYPE_ns1__...),
// matched exactly.
using SoapTypeSet = std::vector<int>;
const SoapTypeSet& ScsiControllerTypes();
const SoapTypeSet& IdeControllerTypes();
const SoapTypeSet& SataControllerTypes();  // VirtualSATAController and VirtualAHCIController
const SoapTypeSet& NvmeControllerTypes();

// The first device of one of `deviceTypes` at `unit` on the controller of one
// of `controllerTypes` with bus number `bus`; null when there is none.
ns1__VirtualDevice* FindAttachedDevice(const DeviceList& devices, int bus, int unit, const SoapTypeSet& controllerTypes,
                                       const SoapTypeSet& deviceTypes);

}  // namespace VirtualWareRaw
