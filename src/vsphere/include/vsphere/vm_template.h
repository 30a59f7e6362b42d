// A virtual machine that does not exist yet: the description a caller gives
// for a new machine, and the template object made from it, which records
// the machine's settings without asking the server anything.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace VirtualWareRaw {

class VixStorage;
class VixSuppProvider;

// The vSphere API version of the server a template is made for.
struct ApiVersion {
    uint32_t Major = 0;
    uint32_t Minor = 0;
};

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

// The template's recorded settings. Nothing here reaches the server.
class VixVirtualMachineTemplate {
public:
    virtual ~VixVirtualMachineTemplate() = default;
    virtual const std::string& GetHostId() const = 0;
    virtual const std::string& GetFolderId() const = 0;
    virtual const std::string& GetResourcePoolId() const = 0;
    virtual const std::string& GetStoragePodId() const = 0;  // the datastore cluster's id
    virtual const std::wstring& GetName() const = 0;
    virtual const std::wstring& GetAnnotation() const = 0;
    virtual int GetGuestOsId() const = 0;
    virtual int64_t GetMemoryMB() const = 0;
    virtual int GetProcessorsCount() const = 0;       // 1 until set
    virtual int GetProcessorCoresCount() const = 0;   // 1 until set
    virtual const std::string& GetHardwareVersion() const = 0;
    virtual bool GetChangeTracking() const = 0;
    // "[" + datastore + "]": the machine's files go to the datastore's top.
    virtual const std::string& GetConfigFilePath() const = 0;
    // The one datastore that receives the machine.
    virtual std::list<std::string> GetDatastores() const = 0;
    virtual ApiVersion GetApiVersion() const = 0;
};

// A template for a new machine on the server behind `provider`, made from
// `description`; the provider is kept for the creation and not used here.
std::unique_ptr<VixVirtualMachineTemplate> CreateVirtualMachineTemplate(std::shared_ptr<VixSuppProvider> provider,
                                                                        ApiVersion version,
                                                                        const VMCreationDescription& description);

}  // namespace VirtualWareRaw
