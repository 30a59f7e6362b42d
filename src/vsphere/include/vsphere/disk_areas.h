// The areas of a snapshot's virtual disk: which ranges changed since an
// earlier state (Changed Block Tracking), and which ranges hold data and
// where they lie physically, read from the host's block map under a disk
// lease that the lease keeper renews; the disk's geometry.
//
// Failures are thrown as Common::Error with the call's error as cause:
// 0x5300D4 changed areas, 0x530148 used areas (lease, block map), 0x530159
// geometry.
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
// offset 0 until `capacity` bytes are covered or an answer holds none.
// Nothing is asked for a capacity of 0.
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
// share holds the whole disk in one extent, without a lease; iSCSI and local
// VMFS read the block map under a new lease, which `holder` then keeps
// alive (the holder it had is destroyed). Throws 0x530148 without snapshot,
// for another storage kind and when the block map stops short of its end.
void QueryUsedAreasOfFile(VixSupp& session, VixLeaseKeeper& keeper, const std::string& snapshotId,
                          const StorageDesc& storage, uint64_t capacity, const DiskGeometry& geometry,
                          DiskLayout& layout, std::unique_ptr<VixLeaseHolder>& holder);

}  // namespace VirtualWareRaw
