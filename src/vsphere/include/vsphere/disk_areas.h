// The areas of a snapshot's virtual disk: which ranges changed since an
// earlier state (Changed Block Tracking), and which ranges hold data and
// where they lie physically, read from the host's block map under a disk
// lease that the lease keeper renews; the disk's geometry.
//
// Failures are thrown as Common::Error with the call's error as cause:
// 0x5300D4 changed areas, 0x530148 used areas (lease, block map, where a
// file lies), 0x530159 geometry, 0x53006D a device key the snapshot does not
// have, 0x530021 a machine whose host is not usable.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vsphere/disk_extents.h"
#include "vsphere/lease_keeper.h"

namespace VirtualWareRaw {

class VixSupp;

// Where a backing file lies; the value goes into DiskExtent::Storage.Type.
enum StorageKind : int32_t {
    kNetworkShareStorage = 1,  // one id: "remoteHost:remotePath"
    kIscsiStorage = 2,         // the LUNs' canonical names
    kLocalVmfsStorage = 3,     // no id
};

struct StorageDesc {
    int32_t Type = 0;
    std::set<std::string> ExternalStorageIDs;
    // The backing file's "[datastore] path".
    std::string Path;
};

struct DiskBlockExtent {
    uint64_t logicalStart = 0;
    uint64_t physicalStart = 0;
    uint64_t length = 0;
    bool lazyZero = false;
};

struct DiskBlockMapping {
    std::string element;
    std::vector<DiskBlockExtent> extent;
};

// One answer of the host's block map.
struct DiskBlockInfo {
    uint64_t size = 0;
    uint64_t granularity = 0;
    uint64_t minBlockSize = 0;
    uint64_t mapStart = 0;
    uint64_t mapLength = 0;
    std::vector<DiskBlockMapping> map;
};

struct DiskGeometry {
    uint64_t cylinders = 0;
    int32_t heads = 0;
    int32_t sectors = 0;
};

// The changed {start, length} areas of device `deviceKey` in the snapshot,
// since `changeId` ("*", everything in use, when empty), asked for from
// offset 0 until `capacity` bytes are covered (an answer without changes
// ends nothing: later windows may hold some), or until an answer does not
// move on. Nothing is asked for a capacity of 0.
std::vector<std::pair<uint64_t, uint64_t>> GetChangedAreas(VixSupp& session, const std::string& machineId,
                                                           const std::string& snapshotId, int32_t deviceKey,
                                                           const std::string& changeId, uint64_t capacity);

// A lease on the snapshot's disk file (the host disk manager "DiskManager"
// on a vCenter, "ha-blklist-service" on an ESX host); a lease without a
// time-out lasts 60 seconds.
VixLeaseDescriptor AcquireLease(VixSupp& session, const std::string& snapshotId, const std::string& diskPath);

// One block-map answer from `mapStart` on.
DiskBlockInfo RequestMapDiskRegion(VixSupp& session, const VixLeaseDescriptor& lease, uint64_t mapStart);

// The storage id a mapping element names: the network share's one id, none
// for local VMFS, for iSCSI the LUN whose name after its first '.' or ':'
// equals the element's (case ignored). Empty when nothing matches.
std::string ChooseExternalStorageId(int32_t type, const std::set<std::string>& ids, const std::string& element);

// The geometry of the disk file in the datacenter (a reference value).
DiskGeometry GetDiskGeometry(VixSupp& session, const std::string& datacenterId, const std::string& path);

// The used areas of one backing file of a snapshot's disk into `layout`:
// the header from `capacity` and `geometry`, the extents sorted. A network
// share holds the whole disk in one extent, without a lease (nor a keeper);
// iSCSI and local VMFS read the block map under a new lease, handed to the
// provider's keeper, which `holder` then keeps alive (the holder it had is
// destroyed). Throws 0x530148 without snapshot, for another storage kind and
// when the block map stops short of its end; `layout` and `holder` are then
// as they were.
void QueryUsedAreasOfFile(VixSupp& session, VixLeaseKeeperProvider& keepers, const std::string& snapshotId,
                          const StorageDesc& storage, uint64_t capacity, const DiskGeometry& geometry,
                          DiskLayout& layout, std::unique_ptr<VixLeaseHolder>& holder);

// The disk areas of one snapshot of one machine, shared by the disk objects
// of one device inventory. The snapshot's device table is read once, on first
// need; where a file lies is read anew on every call. Not synchronised: one
// thread at a time.
class VixDiskAreas {
public:
    struct DeviceEntry {
        int32_t key = 0;
        std::string changeId;
        uint64_t capacity = 0;  // bytes
    };

    VixDiskAreas(std::string machineId, std::string snapshotId, std::shared_ptr<VixSupp> session,
                 std::shared_ptr<VixLeaseKeeperProvider> keepers);

    const std::string& GetMachineId() const { return machineId_; }
    const std::string& GetSnapshotId() const { return snapshotId_; }
    VixSupp& GetSupp() const { return *session_; }

    // The disk's changed areas in the snapshot since `changeId` ("*" when
    // empty), replacing what `areas` held.
    void GetChangedAreas(int32_t key, const std::string& changeId,
                         std::vector<std::pair<uint64_t, uint64_t>>& areas);
    // The disk's change id in the snapshot; empty without a snapshot.
    std::string GetChangeId(int32_t key);
    // The used areas of one file of the disk's chain (see
    // QueryUsedAreasOfFile), the header from the snapshot's capacity and the
    // file's geometry.
    void QueryUsedAreas(int32_t key, const std::string& path, DiskLayout& layout,
                        std::unique_ptr<VixLeaseHolder>& holder);

    // The snapshot's entry of the disk; 0x53006D when it has none.
    const DeviceEntry& FindDeviceByKey(int32_t key);
    // The datastore (its reference value) that holds file `path` of the
    // disk's chain: the datastore of the backing of that file, or, when the
    // server names none there, that of the disk's own file when both lie in
    // the same "[datastore]". 0x530148 when neither names one.
    std::string GetDatastoreKey(int32_t key, const std::string& path);
    // Where file `path` lies: on a network share, iSCSI LUNs or local VMFS,
    // as the first host that mounts its datastore sees it.
    StorageDesc GetStorageDesc(int32_t key, const std::string& path);
    // In "ha-datacenter" on an ESX host; on a vCenter in the datacenter of
    // the machine's host ("runtime.host"), 0x530021 when that host is none
    // of the usable ones.
    DiskGeometry GetDiskGeometry(const std::string& path);

private:
    std::string machineId_;
    std::string snapshotId_;
    std::shared_ptr<VixSupp> session_;
    std::shared_ptr<VixLeaseKeeperProvider> keepers_;
    bool tableLoaded_ = false;
    std::vector<DeviceEntry> table_;
};

std::shared_ptr<VixDiskAreas> CreateVixDiskAreas(const std::string& machineId, const std::string& snapshotId,
                                                 std::shared_ptr<VixSupp> session,
                                                 std::shared_ptr<VixLeaseKeeperProvider> keepers);

}  // namespace VirtualWareRaw
