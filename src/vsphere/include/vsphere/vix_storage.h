// The datastores a host sees and the datastore clusters (StoragePod) above
// them, from one inventory walk; and where a datastore's data physically
// lives: the hosts that mount it, and for a host's NAS volumes the remote
// server and path, for its VMFS volumes the iSCSI and Fibre Channel
// adapters, targets and LUNs that reach their extents.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vsphere/cloner.h"
#include "vsphere/vm_template.h"

namespace VirtualWareRaw {

class VixSupp;

class VixStorage {
public:
    // The kind of a datastore, from its summary type (exact texts): VMFS 1;
    // NFS, NFS41, NAS 2; local 3; vsan 4; VVOL 5; PMEM 6; anything else 0.
    enum class StorageType : int32_t { Unknown = 0, Vmfs = 1, Nfs = 2, Local = 3, Vsan = 4, Vvol = 5, Pmem = 6 };
    enum class StorageAccessMode : int32_t { Unknown = 0, ReadWrite = 1, ReadOnly = 2 };
    enum class StorageMaintenanceMode : int32_t { Normal = 0, EnteringMaintenance = 1, InMaintenance = 2 };

    virtual ~VixStorage() = default;
    virtual const std::string& GetId() const = 0;
    virtual std::string GetName() const = 0;
    virtual std::string GetUrl() const = 0;
    virtual std::string GetDatacenterId() const = 0;
    // How the walk's host mounts it; Unknown when it does not.
    virtual StorageAccessMode GetAccessMode() const = 0;
    virtual uint64_t GetFreeSpaceMB() const = 0;
    virtual uint64_t GetMaxFileSize() const = 0;  // bytes
    virtual uint64_t GetCapacityMB() const = 0;
    virtual uint64_t GetUncommittedMB() const = 0;
    virtual StorageType GetType() const = 0;
    virtual StorageMaintenanceMode GetMaintenanceMode() const = 0;
    virtual bool IsAccessible() const = 0;
    // Makes the folder `path` (relative to the datastore's root). Throws
    // 0x530079 with the server's fault text; when the folder exists, its
    // cause is 0x5300DF naming `path`, else the call's error.
    virtual void CreateFolder(const std::string& path, bool createParentDirectories) = 0;
    // Deletes a file or folder and waits until the server has. Throws
    // 0x5300A0 (cause: the call's error) or the task's error.
    virtual void RemoveItem(const std::string& path) = 0;
    // The names of the files of one folder (the root for an empty path)
    // that match one of `patterns`, in the server's order. Throws 0x53002C
    // when the datastore names no browser, 0x530111 when the search fails.
    virtual std::vector<std::string> FindFiles(const std::string& path, const std::vector<std::string>& patterns) = 0;
};

class VixStorageEx : public VixStorage {};

class VixStorageCluster {
public:
    virtual ~VixStorageCluster() = default;
    virtual const std::string& GetId() const = 0;
    virtual std::string GetName() const = 0;
    virtual uint64_t GetFreeSpaceMB() const = 0;
    virtual uint64_t GetCapacityMB() const = 0;
    virtual bool IsStorageDrsEnabled() const = 0;
    // The member datastores' ids, in the server's order.
    virtual void GetDatastoreIds(std::vector<std::string>& ids) const = 0;
};

class VixStorageClusterEx : public VixStorageCluster {};

// The datastores of host `hostId` and, from API major version 5, the
// clusters above them, in the server's order; each datastore carries
// `datacenterId`. A datastore of a kind this library does not know is
// listed with StorageType::Unknown (and traced), so the others still are.
// Replaces what the two vectors held.
void CollectStorages(const std::shared_ptr<VixSupp>& session, const ApiVersion& apiVersion, const std::string& hostId,
                     const std::string& datacenterId, std::vector<std::shared_ptr<VixStorageEx>>& storages,
                     std::vector<std::shared_ptr<VixStorageClusterEx>>& clusters);

struct StorageLun {
    std::string CanonicalName;
    int32_t Number = 0;
    std::string DisplayName;
};

struct IScsiTarget {
    std::string Address;
    std::string IScsiName;
    std::vector<StorageLun> Luns;
};

struct IScsiAdapter {
    std::string IScsiName;
    std::vector<IScsiTarget> Targets;
};

// World-wide names: node first, then port.
struct FcTarget {
    uint64_t NodeWorldWideName = 0;
    uint64_t PortWorldWideName = 0;
    std::vector<StorageLun> Luns;
};

struct FcAdapter {
    uint64_t NodeWorldWideName = 0;
    uint64_t PortWorldWideName = 0;
    std::vector<FcTarget> Targets;
};

struct NasBacking {
    std::string Name;
    std::string RemoteHost;
    std::string RemotePath;
};

// An adapter is listed once for every extent that reaches it.
struct VmfsBacking {
    std::string Name;
    std::vector<IScsiAdapter> IScsiAdapters;
    std::vector<FcAdapter> FcAdapters;
};

class StorageBacking {
public:
    virtual ~StorageBacking() = default;
    // True, and the record copied out, when the volume is known; false and
    // `backing` untouched otherwise.
    virtual bool GetNasBacking(const std::string& volumeName, NasBacking& backing) const = 0;
    virtual bool GetVmfsBacking(const std::string& volumeName, VmfsBacking& backing) const = 0;
};

class StorageBackingEx : public StorageBacking, public Cloner<StorageBacking> {};

// The volumes of host `hostId` as its storage system reports them now.
// Throws 0x530040 when the host sends no file-system volume information.
std::unique_ptr<StorageBackingEx> CreateDatastoreBacking(VixSupp& session, const std::string& hostId);

// The ids of the hosts that mount the datastore, in the server's order.
// Throws 0x530040 when the server sends no host list.
std::vector<std::wstring> CollectDatastoreHosts(VixSupp& session, const std::string& datastoreId);

}  // namespace VirtualWareRaw
