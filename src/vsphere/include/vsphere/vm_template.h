// A virtual machine that does not exist yet: the description a caller gives
// for a new machine, and the template object made from it, which records
// the machine's settings and planned devices without asking the server
// anything until it creates the machine.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "vsphere/api_version.h"
#include "vsphere/vix_virtual_machine.h"
#include "vsphere/vm_import_lease.h"

namespace VirtualWareRaw {

class VixStorage;
class VixSuppProvider;

// What a new machine is to be: its settings and where it goes. Ids are
// managed-object ids and may be empty; the client fills the placement.
struct VMCreationDescription {
    std::wstring Name;
    std::wstring Annotation;
    int GuestOs = 0;          // the library's guest-OS number (ToNativeGuestOs)
    int64_t MemoryMB = 0;
    std::string HardwareVersion;
    bool ChangeTracking = false;
    std::string FolderId;
    std::string HostId;
    std::string ResourcePoolId;
    std::string DatastoreName;
    std::string DatastoreClusterName;
    std::shared_ptr<VixStorage> Storage;  // the chosen datastore or cluster object; may be absent
    std::string DatastoreClusterId;
};

// Where a machine imported from an OVF package goes.
struct VMImportDescription {
    std::string ResourcePoolId;
    std::string DatastoreId;
};

// A machine that does not exist yet. It answers the whole machine interface:
// setters record values, device operations plan devices, and operations that
// need a real machine throw kMachineOperationNotImplemented naming the
// operation. Nothing reaches the server until Create or CreateUploadable,
// and a template serves one of them once: a second throws
// kTemplateAlreadyUsed.
class VixVirtualMachineTemplate : public VixVirtualMachine {
public:
    // Creates the machine on the server (on the datastore cluster, through
    // the resource pool or in the folder) and answers its managed-object id.
    virtual std::string Create() = 0;
    // Imports an empty machine whose disks the caller uploads.
    virtual std::unique_ptr<VixVMUploadController> CreateUploadable() = 0;
    // The datastore cluster the machine is to be placed on; may be empty.
    virtual std::string GetStoragePodId() = 0;
    virtual ApiVersion GetApiVersion() = 0;
};

// 0x530224: Create or CreateUploadable on a template that already served one.
inline constexpr uint32_t kTemplateAlreadyUsed = 0x530224;

// Where a machine made from a ready configuration goes. Ids may be empty.
struct VMTemplateLocation {
    std::string FolderId;
    std::string HostId;
    std::string ResourcePoolId;
    std::string DatastoreName;
    std::string DatastoreClusterId;
};

// A template for a new machine on the server behind `provider`, made from
// `description`; the provider is kept for the creation and not used here.
std::unique_ptr<VixVirtualMachineTemplate> CreateVirtualMachineTemplate(std::shared_ptr<VixSuppProvider> provider,
                                                                        ApiVersion version,
                                                                        const VMCreationDescription& description);
// A template whose settings come from a ready configuration (an OVF import's,
// say: its name, annotation, guest, memory, processors, cores, change
// tracking, hardware version, files and extra configuration, each when
// present), placed at `location`. The template keeps that configuration.
std::unique_ptr<VixVirtualMachineTemplate> CreateVirtualMachineTemplate(std::shared_ptr<VixSuppProvider> provider,
                                                                        ApiVersion version,
                                                                        const VMTemplateLocation& location,
                                                                        std::unique_ptr<VixVMConfigSpec> spec);

}  // namespace VirtualWareRaw
