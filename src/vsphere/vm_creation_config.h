// What a template records for a new machine, the configuration one creation
// sends (vm_creation_config.cpp), and the three ways of creating the machine:
// in a folder, through a resource pool, and on a datastore cluster placed by
// Storage DRS (vm_create.cpp). Private to the library.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "vsphere/api_version.h"
#include "vsphere/enumerations.h"
#include "vsphere/vix_devices.h"

namespace VirtualWareRaw {

class ManagedObjectReference;
class VixSupp;

// 0x530013 "Failed to create virtual machine '{0}' ({1})."
inline constexpr uint32_t kCreateVmFailed = 0x530013;

// The settings and planned devices of a template; creation hands them to
// the server.
struct TemplateParameters {
    std::string HostId;
    std::string StorageName;
    std::wstring Name;
    std::wstring Annotation;
    GuestOsType GuestOsId = GuestOsType::Unknown;
    int64_t MemoryMB = 256;
    int Processors = 1;
    int ProcessorCores = 1;
    std::string HardwareVersion;
    bool ChangeBlockTracking = false;
    FirmwareType Firmware = FirmwareType::I440fxSeaBios;
    bool EfiSecureBoot = false;  // recorded and answered only; creation does not send it
    DiskBusType BootDiskBus = DiskBusType::BusUnknown;
    int BootDiskController = 0;
    int BootDiskUnit = 0;
    std::vector<VixAddDeviceSpec::VideoCard> VideoCards;
    // New disks per bus; a record's bus is the number of its controller.
    std::vector<VixAddDeviceSpec::HDD> ScsiDisks;
    std::vector<VixAddDeviceSpec::HDD> IdeDisks;
    std::vector<VixAddDeviceSpec::HDD> SataDisks;
    std::vector<VixAddDeviceSpec::HDD> NvmeDisks;
    std::vector<VixAddDeviceSpec::NIC> NetworkAdapters;
    std::vector<VixAddDeviceSpec::DvsNIC> DvsNetworkAdapters;
    std::vector<VixAddDeviceSpec::CDD> CDRoms;
    std::vector<VixAddDeviceSpec::Port> Floppies;
    std::vector<VixAddDeviceSpec::SerialPort> SerialPorts;
    std::vector<VixAddDeviceSpec::Port> ParallelPorts;
    std::vector<VixAddDeviceSpec::UsbController> UsbControllers;
    std::vector<VixAddDeviceSpec::SCSIController> SCSIControllers;
    std::vector<int> SATAControllers;
    std::vector<int> NVMEControllers;
    // Existing disk files to attach.
    std::vector<DiskAttachSpec> IdeAttachedDisks;
    std::vector<DiskAttachSpec> ScsiAttachedDisks;
};

using ExtraConfiguration = std::map<std::wstring, std::wstring>;

// 0x530013 "Failed to create virtual machine '{0}' ({1})." with `name` and
// `reason`; the caller sets the cause.
Common::Error CreateVMError(const Common::ErrorLocation& location, const std::wstring& name,
                            const std::wstring& reason);

// The configuration of one creation, written into `holder`'s configuration: the
// settings of `parameters` and `extra`, one device change per planned
// device (each made against the default devices of the compute resource
// that owns `pool`) and the boot disk. The values the configuration points to belong
// to the object returned; destroying it puts back the fields of the
// holder's configuration as they were before (the device changes stay with the
// holder, which keeps their adders). Throws 0x53007A when the pool's owner
// or its environment browser cannot be read, 0x530013 when the server
// refuses QueryConfigOption, and what QueryConfigOptionDescriptor and the
// adders throw.
std::unique_ptr<VixVMConfigSpec> MakeCreationSpec(VixSupp& session, ApiVersion version,
                                                  const ManagedObjectReference& pool,
                                                  const TemplateParameters& parameters,
                                                  const ExtraConfiguration& extra,
                                                  std::shared_ptr<VixVMConfigSpec> holder);

// The ids that say where a machine goes; any may be empty.
struct CreationPlace {
    std::string HostId;
    std::string FolderId;
    std::string ResourcePoolId;
    std::string StoragePodId;
};

// Each builds the configuration, starts its task, waits for it without bound
// and answers the new machine's id. A refused call throws 0x530013 with the
// server's fault text and the call's error as cause; a failed task throws
// the wait's error; a task without a machine throws 0x530013 "Failed to get
// the operation result.". A host is named only when its id is not empty.
std::string CreateVM(VixSupp& session, ApiVersion version, const CreationPlace& place,
                     const TemplateParameters& parameters, const ExtraConfiguration& extra,
                     std::shared_ptr<VixVMConfigSpec> holder);
std::string CreateChildVM(VixSupp& session, ApiVersion version, const CreationPlace& place,
                          const TemplateParameters& parameters, const ExtraConfiguration& extra,
                          std::shared_ptr<VixVMConfigSpec> holder);
// Storage DRS places the machine's disks: the best-rated recommendation (the
// server's first among equals) is applied. A DRS fault throws 0x530013 with
// its reason (the first per-machine fault as cause); no recommendation
// throws 0x530013 "Failed to get the recommended datastore.".
std::string CreateVmOnDatastoreCluster(VixSupp& session, ApiVersion version, const CreationPlace& place,
                                       const TemplateParameters& parameters, const ExtraConfiguration& extra,
                                       std::shared_ptr<VixVMConfigSpec> holder);

}  // namespace VirtualWareRaw
