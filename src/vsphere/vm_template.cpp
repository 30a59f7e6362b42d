#include "vsphere/vm_template.h"

#include "vsphere/conversions.h"
#include "vsphere/vix_connection.h"

#include <utility>

namespace {

// The settings a template records; creation hands them to the server.
struct TemplateParameters {
    std::string HostId;
    std::string StorageName;
    std::wstring Name;
    std::wstring Annotation;
    int GuestOsId = 0;
    int64_t MemoryMB = 256;
    int Processors = 1;
    int ProcessorCores = 1;
    std::string HardwareVersion;
    bool ChangeBlockTracking = false;
};

class VirtualMachineTemplate final : public VirtualWareRaw::VixVirtualMachineTemplate {
public:
    VirtualMachineTemplate(std::shared_ptr<VirtualWareRaw::VixSuppProvider> provider,
                           VirtualWareRaw::ApiVersion version, const VirtualWareRaw::VMCreationDescription& description)
        : provider_(std::move(provider)),
          version_(version),
          folderId_(description.FolderId),
          resourcePoolId_(description.ResourcePoolId),
          storagePodId_(description.DatastoreClusterId),
          configFilePath_(VirtualWareRaw::MakeDatastorePathPrefix(description.DatastoreName))
    {
        parameters_.HostId = description.HostId;
        parameters_.StorageName = description.DatastoreName;
        parameters_.Name = description.Name;
        parameters_.Annotation = description.Annotation;
        parameters_.GuestOsId = description.GuestOs;
        parameters_.MemoryMB = description.MemoryMB;
        parameters_.HardwareVersion = description.HardwareVersion;
        parameters_.ChangeBlockTracking = description.ChangeTracking;
    }

    const std::string& GetHostId() const override { return parameters_.HostId; }
    const std::string& GetFolderId() const override { return folderId_; }
    const std::string& GetResourcePoolId() const override { return resourcePoolId_; }
    const std::string& GetStoragePodId() const override { return storagePodId_; }
    const std::wstring& GetName() const override { return parameters_.Name; }
    const std::wstring& GetAnnotation() const override { return parameters_.Annotation; }
    int GetGuestOsId() const override { return parameters_.GuestOsId; }
    int64_t GetMemoryMB() const override { return parameters_.MemoryMB; }
    int GetProcessorsCount() const override { return parameters_.Processors; }
    int GetProcessorCoresCount() const override { return parameters_.ProcessorCores; }
    const std::string& GetHardwareVersion() const override { return parameters_.HardwareVersion; }
    bool GetChangeTracking() const override { return parameters_.ChangeBlockTracking; }
    const std::string& GetConfigFilePath() const override { return configFilePath_; }
    std::list<std::string> GetDatastores() const override { return {parameters_.StorageName}; }
    VirtualWareRaw::ApiVersion GetApiVersion() const override { return version_; }

private:
    std::shared_ptr<VirtualWareRaw::VixSuppProvider> provider_;
    VirtualWareRaw::ApiVersion version_;
    std::string folderId_;
    std::string resourcePoolId_;
    std::string storagePodId_;
    TemplateParameters parameters_;
    std::string configFilePath_;
};

}  // namespace

std::unique_ptr<VirtualWareRaw::VixVirtualMachineTemplate> VirtualWareRaw::CreateVirtualMachineTemplate(
    std::shared_ptr<VixSuppProvider> provider, ApiVersion version, const VMCreationDescription& description)
{
    return std::make_unique<VirtualMachineTemplate>(std::move(provider), version, description);
}
