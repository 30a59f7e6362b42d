// The entry to the vSphere library: a connection to an ESX host or a vCenter
// server, made from a host name, a user and a password, that hands out the
// clients of the server's inventory. Destroying the last holder of its
// session (the connection and the clients made from it) logs out.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vsphere/records.h"
#include "vsphere/session_options.h"
#include "vsphere/vm_template.h"

namespace VirtualWareRaw {

class VixSupp;

class VixVirtualMachine;
class VixVirtualMachineTemplate;
class VixStorage;
class VixStorageCluster;
class VixNetwork;
class VixResourcePool;
class VixVApp;
class StorageBacking;
class VixDiskManager;
class VixServiceSystem;
struct CpuInfo;
struct ResourceConfig;
struct VAppConfig;
struct VMCreationDescription;
struct VMImportDescription;

// What the high-availability service does for one machine of a cluster.
enum class DasVmPriority { Disabled = 0, Low = 1, Medium = 2, High = 3, ClusterDefault = 4 };
// How the resource scheduler treats one machine of a cluster.
enum class DrsVmBehavior { Disabled = 0, Manual = 1, PartiallyAutomated = 2, FullyAutomated = 3, ClusterDefault = 4 };

// Per-machine settings that override a cluster's defaults; ids are the
// machines' object ids.
struct ClusterVmOverrides {
    struct Das {
        std::string MachineId;
        DasVmPriority Priority = DasVmPriority::ClusterDefault;
    };
    struct Drs {
        std::string MachineId;
        DrsVmBehavior Behavior = DrsVmBehavior::ClusterDefault;
    };
    std::list<Das> DasOverrides;
    std::list<Drs> DrsOverrides;
};

// The privilege ids of each role of the server, by role id.
using RolePrivileges = std::map<int, std::set<std::string>>;

// The inventory clients: what every client of a host or a vCenter can do.
// Ids are managed-object ids, texts UTF-8 unless wide.
class VixBasicClient {
public:
    virtual ~VixBasicClient() = default;
    virtual bool IsVirtualCenter() = 0;
    // The SHA-1 thumbprint of the server's certificate.
    virtual std::string GetServerThumbprint() = 0;
    virtual const std::string& GetProductFullName() = 0;
    virtual const std::string& GetProductName() = 0;
    virtual const std::string& GetProductVendor() = 0;
    // The version and build, as "8.0.2 build-22380479".
    virtual const std::string& GetProductVersion() = 0;
    // {0, 0} when the server did not say.
    virtual const ApiVersion& GetApiVersion() = 0;
    // The host's UUID (upper case, no braces); a vCenter's own, or empty.
    virtual const std::string& GetHostUuid() = 0;
    virtual std::string GetRootFolderId() = 0;
    // The server's inventory brought up to date, without unavailable hosts
    // and without machines that are not connected.
    virtual void GetMachinesView(InventoryView& view) = 0;
    // The same, after waiting at most `timeoutMs` for the server's changes.
    virtual void WaitForMachinesView(InventoryView& view, unsigned timeoutMs) = 0;
    // Forgets the inventory; the next view reads it whole.
    virtual void ResetMachinesView() = 0;
    virtual std::unique_ptr<VixVirtualMachine> GetVirtualMachineById(const std::string& id) = 0;
    // Null when no machine has the UUID, and for an empty one.
    virtual std::unique_ptr<VixVirtualMachine> FindVirtualMachineByUuid(const std::string& uuid) = 0;
    virtual std::unique_ptr<VixVirtualMachine> FindVirtualMachineByInstanceUuid(const std::string& uuid) = 0;
    // The machine this program runs in, null when it runs in none.
    virtual std::unique_ptr<VixVirtualMachine> FindSelfVirtualMachine() = 0;
    virtual void GetRolePrivileges(RolePrivileges& privileges) = 0;
    virtual std::unique_ptr<VixResourcePool> CreateResourcePool(const std::wstring& name,
                                                                const std::string& parentPoolId,
                                                                const ResourceConfig& config) = 0;
    virtual std::unique_ptr<VixResourcePool> GetResourcePool(const std::string& id) = 0;
    // Empty folder or pool: the host's default.
    virtual std::unique_ptr<VixVApp> CreateVApp(const std::wstring& name, const std::string& folderId,
                                                const std::string& poolId, const VAppConfig& config) = 0;
    virtual std::unique_ptr<VixVApp> GetVApp(const std::string& id) = 0;
    // Appends one record per host of the inventory.
    virtual void EnumHostResources(std::vector<HostResources>& records) = 0;
    // The folder `path` ("a/b/c") under the folder `parentFolderId`, made
    // where missing; returns its id.
    virtual std::string EnsureFolderExists(const std::string& parentFolderId, const std::string& path) = 0;
};

// A client bound to one host (of an ESX connection, or of a vCenter).
class VixClient : public virtual VixBasicClient {
public:
    virtual const std::string& GetHostId() = 0;
    virtual const std::string& GetResourceName() = 0;
    virtual void EnumVirtualMachineRecords(std::list<VirtualMachine>& records) = 0;
    virtual void EnumVirtualMachines(std::list<std::string>& ids) = 0;
    virtual std::unique_ptr<VixVirtualMachine> CreateVirtualMachine(const VMCreationDescription& description) = 0;
    virtual void DeleteVirtualMachine(const std::string& id) = 0;
    virtual void AddVirtualSwitch(const std::string& name) = 0;
    virtual void RemoveVirtualSwitch(const std::string& name) = 0;
    virtual std::unique_ptr<VixStorage> AddNFSDatastore(const std::string& name, const std::string& remoteHost,
                                                        const std::string& remotePath, bool readWrite) = 0;
    virtual void RemoveNFSDatastore(const std::string& datastoreId) = 0;
    // Returns the registered machine's id.
    virtual std::string RegisterVirtualMachine(const std::string& folderId, const std::string& configPath,
                                               const std::string& poolId, const std::string& name) = 0;
    virtual void UnregisterVirtualMachine(const std::string& id) = 0;
    virtual void EnumStorages(std::list<std::string>& ids) = 0;
    virtual std::unique_ptr<VixStorage> GetStorageById(const std::string& id) = 0;
    virtual void EnumStorageClusters(std::list<std::string>& ids) = 0;
    virtual std::unique_ptr<VixStorageCluster> GetStorageClusterById(const std::string& id) = 0;
    virtual void EnumVirtualNetworks(std::list<std::string>& ids) = 0;
    virtual std::unique_ptr<VixNetwork> GetVirtualNetworkById(const std::string& id) = 0;
    virtual void EnumVirtualSwitches(std::list<VirtualSwitchInfo>& switches) = 0;
    virtual void EnumVirtualNics(std::list<VirtualNicInfo>& nics) = 0;
    virtual void EnumPhysicalNics(std::list<PhysicalNicInfo>& nics) = 0;
    virtual int64_t GetMemoryMB() = 0;
    virtual int GetCpusSocketsCount() = 0;
    virtual int GetCpusThreadsCount() = 0;
    virtual CpuInfo GetCpuInfo() = 0;
    // The address of the vCenter that manages the host, empty when none.
    virtual std::string GetManagementServerIp() = 0;
    virtual void MoveDatastoreFile(const std::string& sourceId, const std::string& sourceName,
                                   const std::string& destinationId, const std::string& destinationName,
                                   bool force) = 0;
    // 0 connected, 1 not responding, 2 disconnected.
    virtual int GetConnectionState() = 0;
    // The server's current time as text.
    virtual std::wstring GetTickCount() = 0;
    virtual void GetLicensedFeatures(std::vector<std::string>& features) = 0;
    virtual std::unique_ptr<VixVirtualMachineTemplate> CreateVirtualMachineTemplate(
        const VMCreationDescription& description) = 0;
    virtual std::unique_ptr<VixVirtualMachineTemplate> CreateOvfVirtualMachineTemplate(
        const std::string& ovfDescriptor, const VMImportDescription& description) = 0;
    virtual void GetConfigTarget(ConfigTargetInfo& target) = 0;
    virtual void ReconfigureCluster(const std::string& clusterId, const ClusterVmOverrides& overrides) = 0;
    virtual std::unique_ptr<StorageBacking> GetDatastoreBacking() = 0;
    virtual std::unique_ptr<VixDiskManager> CreateDiskManager() = 0;
    virtual std::unique_ptr<VixServiceSystem> CreateServiceSystem() = 0;
    virtual void ReleaseLease(const std::string& leaseId) = 0;
};

// Operations that need a vCenter.
class VixCentralizedClient : public virtual VixBasicClient {
public:
    virtual void CreateCustomField(const std::string& name) = 0;
    virtual void RemoveCustomFields(const std::list<std::string>& names) = 0;
    virtual void EnumCustomFields(std::list<std::string>& names) = 0;
    virtual void SetCustomFieldValue(const std::string& machineId, const std::string& fieldName,
                                     const std::string& value) = 0;
    // The client of one host of the vCenter, sharing this client's session
    // and machines view.
    virtual std::unique_ptr<VixClient> CreateHostClient(const std::string& hostId) = 0;
};

// Gives each client operation the session it works through.
class VixSuppProvider {
public:
    virtual ~VixSuppProvider() = default;
    virtual std::shared_ptr<VixSupp> GetSupp() = 0;
};

class VixConnection {
public:
    virtual ~VixConnection() = default;
    virtual bool IsVirtualCenter() = 0;
    // The client of an ESX host; throws 0x530040 on a vCenter.
    virtual std::unique_ptr<VixClient> GetEsxHost() = 0;
    // The client of a vCenter; throws 0x530040 on anything else.
    virtual std::unique_ptr<VixCentralizedClient> GetVirtualCenter() = 0;
    virtual std::unique_ptr<VixBasicClient> GetBasicClient() = 0;
};

// A network of the inventory: its object id and its name.
class VixNetwork {
public:
    virtual ~VixNetwork() = default;
    virtual const std::string& GetId() const = 0;
    virtual std::string GetName() const = 0;
};

// Connects and logs in (CreateVixSupp, vix_supp.h). `host` is UTF-8; user and
// password must be valid text: one that is not is refused with an error
// rather than sent as another credential. Throws the session's
// Common::Error unchanged.
std::unique_ptr<VixConnection> CreateVixConnection(const std::string& host, const std::wstring& user,
                                                   const std::wstring& password, int timeout,
                                                   const SessionOptions& options = {});

// The provider that frees the session's earlier replies (PurgeMemory) each
// time an operation asks for the session.
std::shared_ptr<VixSuppProvider> MakePurgeMemorySuppProvider(std::shared_ptr<VixSupp> session);

// Both texts must be non-empty (an assertion otherwise).
std::unique_ptr<VixNetwork> CreateVixNetwork(const std::string& id, const std::string& name);

}  // namespace VirtualWareRaw
