// The one client class behind VixClient, VixCentralizedClient and
// VixLeaseKeeperProvider. Its operations are defined by family, each family
// in its own source file (vix_client*.cpp); this header is what they share.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "vsphere/lease_keeper.h"
#include "vsphere/records.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vm_template.h"

class ns1__AboutInfo;

namespace VirtualWareRaw {

class MachinesViewUpdateHolder;
class VixVirtualMachineEx;
class VixStorageEx;
class VixStorageClusterEx;
class StorageBackingEx;

// The datastores and datastore clusters of the client's host, in the order
// the inventory walk delivered them.
struct StorageCache {
    std::vector<std::shared_ptr<VixStorageEx>> Storages;
    std::vector<std::shared_ptr<VixStorageClusterEx>> Clusters;
};

// 0x530062: an operation of the client that is not built yet.
inline constexpr uint32_t kClientOperationNotImplemented = 0x530062;

namespace ErrorCode {
// The machine family's calls that failed.
inline constexpr uint32_t DeleteMachineFailed = 0x53002E;
inline constexpr uint32_t RegisterMachineFailed = 0x530022;
inline constexpr uint32_t UnregisterMachineFailed = 0x53002B;
}  // namespace ErrorCode

// What a server's AboutInfo tells the client about its product.
struct AboutFacts {
    std::string FullName;
    std::string Name;
    std::string Vendor;
    std::string Version;  // version + " build-" + build
    // The first two numbers of apiVersion; a number that is not a
    // non-negative 32-bit value stays 0.
    ApiVersion Api;
    bool HasLicenseProduct = false;
    // The instanceUuid in upper case when it is GUID text, else empty.
    std::string InstanceUuid;
};
AboutFacts ReadAboutFacts(const ns1__AboutInfo& about);

// Where a new machine goes: its folder and its resource pool.
struct Placement {
    std::string FolderId;
    std::string ResourcePoolId;
};

// Makes the lease keeper of `provider` on first use and keeps it.
std::shared_ptr<VixLeaseKeeperProvider> MakeSharedLeaseKeeperProvider(std::shared_ptr<VixSuppProvider> provider);

class VixClientImpl final : public VixClient, public VixCentralizedClient, public VixLeaseKeeperProvider {
public:
    // The client of a vCenter server.
    explicit VixClientImpl(std::shared_ptr<VixSuppProvider> provider);
    // The client of the host `hostId`, direct or through a vCenter; an empty
    // `viewHolder` makes the client one of its own.
    VixClientImpl(std::shared_ptr<VixSuppProvider> provider, const std::string& hostId,
                  std::shared_ptr<MachinesViewUpdateHolder> viewHolder);
    ~VixClientImpl() override;
    VixClientImpl(const VixClientImpl&) = delete;
    VixClientImpl& operator=(const VixClientImpl&) = delete;

    // The product facts of `about`: names, "version build-N", the API
    // version's first two numbers, whether it names a licence product, and
    // its instance UUID when that is GUID text.
    void ApplyAboutInfo(const ns1__AboutInfo& about);

    // --- the client itself (vix_client.cpp)
    bool IsVirtualCenter() override;
    std::string GetServerThumbprint() override;
    const std::string& GetProductFullName() override;
    const std::string& GetProductName() override;
    const std::string& GetProductVendor() override;
    const std::string& GetProductVersion() override;
    const ApiVersion& GetApiVersion() override;
    const std::string& GetHostUuid() override;
    std::string GetRootFolderId() override;
    void GetMachinesView(InventoryView& view) override;
    void WaitForMachinesView(InventoryView& view, unsigned timeoutMs) override;
    void ResetMachinesView() override;
    const std::string& GetHostId() override;
    const std::string& GetResourceName() override;
    std::unique_ptr<VixClient> CreateHostClient(const std::string& hostId) override;
    std::shared_ptr<VixLeaseKeeper> GetLeaseKeeper() override;
    void ReleaseLease(const std::string& leaseId) override;
    std::unique_ptr<StorageBacking> GetDatastoreBacking() override;
    std::unique_ptr<VixDiskManager> CreateDiskManager() override;
    std::unique_ptr<VixServiceSystem> CreateServiceSystem() override;

    // --- machines (vix_client_machines.cpp)
    std::unique_ptr<VixVirtualMachine> GetVirtualMachineById(const std::string& id) override;
    std::unique_ptr<VixVirtualMachine> FindVirtualMachineByUuid(const std::string& uuid) override;
    std::unique_ptr<VixVirtualMachine> FindVirtualMachineByInstanceUuid(const std::string& uuid) override;
    std::unique_ptr<VixVirtualMachine> FindSelfVirtualMachine() override;
    void EnumVirtualMachineRecords(std::list<VirtualMachine>& records) override;
    void EnumVirtualMachines(std::list<std::string>& ids) override;
    std::unique_ptr<VixVirtualMachine> CreateVirtualMachine(const VMCreationDescription& description) override;
    void DeleteVirtualMachine(const std::string& id) override;
    std::string RegisterVirtualMachine(const std::string& folderId, const std::string& configPath,
                                       const std::string& poolId, const std::string& name) override;
    void UnregisterVirtualMachine(const std::string& id) override;
    std::unique_ptr<VixVirtualMachineTemplate> CreateVirtualMachineTemplate(
        const VMCreationDescription& description) override;
    std::unique_ptr<VixVirtualMachineTemplate> CreateOvfVirtualMachineTemplate(
        const std::string& ovfDescriptor, const VMImportDescription& description) override;

    // --- networks and switches (vix_client_networks.cpp)
    void AddVirtualSwitch(const std::string& name) override;
    void RemoveVirtualSwitch(const std::string& name) override;
    void EnumVirtualNetworks(std::list<std::string>& ids) override;
    std::unique_ptr<VixNetwork> GetVirtualNetworkById(const std::string& id) override;
    void EnumVirtualSwitches(std::list<VirtualSwitchInfo>& switches) override;
    void EnumVirtualNics(std::list<VirtualNicInfo>& nics) override;
    void EnumPhysicalNics(std::list<PhysicalNicInfo>& nics) override;

    // --- datastores and datastore files (vix_client_storage.cpp)
    std::unique_ptr<VixStorage> AddNFSDatastore(const std::string& name, const std::string& remoteHost,
                                                const std::string& remotePath, bool readWrite) override;
    void RemoveNFSDatastore(const std::string& datastoreId) override;
    void EnumStorages(std::list<std::string>& ids) override;
    std::unique_ptr<VixStorage> GetStorageById(const std::string& id) override;
    void EnumStorageClusters(std::list<std::string>& ids) override;
    std::unique_ptr<VixStorageCluster> GetStorageClusterById(const std::string& id) override;
    void MoveDatastoreFile(const std::string& sourceId, const std::string& sourceName,
                           const std::string& destinationId, const std::string& destinationName,
                           bool force) override;

    // --- custom fields (vix_client_fields.cpp)
    void CreateCustomField(const std::string& name) override;
    void RemoveCustomFields(const std::list<std::string>& names) override;
    void EnumCustomFields(std::list<std::string>& names) override;
    void SetCustomFieldValue(const std::string& machineId, const std::string& fieldName,
                             const std::string& value) override;

    // --- cluster overrides (vix_client_cluster.cpp)
    void ReconfigureCluster(const std::string& clusterId, const ClusterVmOverrides& overrides) override;

    // --- host facts (vix_client_facts.cpp)
    int64_t GetMemoryMB() override;
    int GetCpusSocketsCount() override;
    int GetCpusThreadsCount() override;
    CpuInfo GetCpuInfo() override;
    std::string GetManagementServerIp() override;
    int GetConnectionState() override;
    std::wstring GetTickCount() override;
    void GetLicensedFeatures(std::vector<std::string>& features) override;
    void GetRolePrivileges(RolePrivileges& privileges) override;

    // --- placement, folders, configuration target (vix_client_placement.cpp)
    std::unique_ptr<VixResourcePool> CreateResourcePool(const std::wstring& name, const std::string& parentPoolId,
                                                        const ResourceConfig& config) override;
    std::unique_ptr<VixResourcePool> GetResourcePool(const std::string& id) override;
    std::unique_ptr<VixVApp> CreateVApp(const std::wstring& name, const std::string& folderId,
                                        const std::string& poolId, const VAppConfig& config) override;
    std::unique_ptr<VixVApp> GetVApp(const std::string& id) override;
    void EnumHostResources(std::vector<HostResources>& records) override;
    std::string EnsureFolderExists(const std::string& parentFolderId, const std::string& path) override;
    void GetConfigTarget(ConfigTargetInfo& target) override;

    // Placement helpers, used by the machine and storage families too.
    const DefaultHostAttributes& GetDefaultHostAttributes();
    Placement GetDefaultPlacement();
    // Empty folder or pool → the host's default; a pool inside a vApp
    // takes no folder.
    Placement ResolvePlacement(const std::string& folderId, const std::string& poolId);
    // A change of the host's datastores or networks made through the
    // client: the next GetConfigTarget reads the host again.
    void ForgetConfigTarget() { configTarget_.reset(); }

private:
    // The vCenter form, also used for the basic client of either kind of
    // server (then without expecting a vCenter).
    VixClientImpl(std::shared_ptr<VixSuppProvider> provider, bool expectVirtualCenter);
    friend std::unique_ptr<VixClientImpl> CreateBasicClient(std::shared_ptr<VixSuppProvider> provider);

    // The operations of a host's client, asked of a client that serves no
    // host (a vCenter's, or one made for an empty host id), report the
    // assertion and throw ErrorCode::ClientUnavailable instead of asking
    // the server about no host.
    void RequireHost(const Common::ErrorLocation& location) const;
    // The configuration an OVF descriptor gives a new machine on the
    // datastore, through the pool, with the files its import uploads
    // (vix_client_machines.cpp). Throws ErrorCode::OvfDescriptor.
    std::unique_ptr<VixVMConfigSpec> CreateImportSpec(const std::string& descriptor, const std::string& datastoreId,
                                                      const std::string& poolId);
    // vix_client_facts.cpp
    std::string ReadResourceName();
    std::string ComputeHostUuid();
    // vix_client_placement.cpp
    void QueryConfigTarget(ConfigTargetInfo& target);

    std::shared_ptr<VixSuppProvider> provider_;
    std::string hostId_;  // empty for a vCenter client
    std::string productFullName_;
    std::string productName_;
    std::string productVendor_;
    std::string productVersion_;
    ApiVersion apiVersion_;
    bool hasLicenseProduct_ = false;
    std::string hostUuid_;
    std::string resourceName_;
    std::unique_ptr<DefaultHostAttributes> defaultHostAttributes_;
    std::map<std::string, std::shared_ptr<VixVirtualMachineEx>> machineCache_;
    std::shared_ptr<MachinesViewUpdateHolder> viewHolder_;
    std::unique_ptr<StorageCache> storageCache_;
    std::vector<std::string> licensedFeatures_;
    std::unique_ptr<ConfigTargetInfo> configTarget_;
    std::unique_ptr<StorageBackingEx> datastoreBacking_;
    // The lease keeper, made on first use and shared with the machine
    // objects the client hands out, which may outlive the client.
    std::shared_ptr<VixLeaseKeeperProvider> keeperProvider_ = MakeSharedLeaseKeeperProvider(provider_);

    // --- datastores (vix_client_storage.cpp)
    // The storage cache, read anew when there is none or `refresh`.
    StorageCache& GetStorages(bool refresh);
    // A copy of the first datastore cluster named `name` in the cache, or null.
    std::unique_ptr<VixStorageCluster> FindStorageClusterByName(const std::string& name);
    // Forgets what a change of the host's datastores made stale: the storage
    // cache, the datastore backing and the configuration target.
    void ForgetStorage();

    // --- machines (vix_client_machines.cpp)
    // A machine object of `id` on the client's session, API version and
    // lease keeper; `record` gives its UUIDs when it has them.
    std::unique_ptr<VixVirtualMachineEx> MakeMachine(const std::string& id, const VirtualMachine& record);
    // The first cached machine whose BIOS (instance) UUID is `uuid` in
    // lower case, as a copy; null when none.
    std::unique_ptr<VixVirtualMachine> FindCachedVirtualMachine(const std::string& uuid, bool instance);
    // The client's machine whose record has that UUID, read from the
    // server; null for an empty uuid or when none has it.
    std::unique_ptr<VixVirtualMachineEx> FetchVirtualMachineByUuid(const std::string& uuid, bool instance);
    // Puts the fetched machine into the cache under its id.
    void CacheVirtualMachineByUuid(const std::string& uuid, bool instance);
    std::unique_ptr<VixVirtualMachine> FindByUuid(const std::string& uuid, bool instance);
};

// The client of the host an ESX connection reaches ("ha-host").
std::unique_ptr<VixClientImpl> CreateDirectHostClient(std::shared_ptr<VixSuppProvider> provider);
// The client of a vCenter server.
std::unique_ptr<VixClientImpl> CreateVirtualCenterClient(std::shared_ptr<VixSuppProvider> provider);
// The client every server offers (host facts aside): the vCenter form,
// on either kind of server.
std::unique_ptr<VixClientImpl> CreateBasicClient(std::shared_ptr<VixSuppProvider> provider);

}  // namespace VirtualWareRaw
