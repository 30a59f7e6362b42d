// One snapshot of a virtual machine as the machine object describes it
// (VixVirtualMachine::GetSnapshot): its names, creation time, the machine's
// record as the snapshot's configuration holds it, and its disks.
//
// The object holds copies and its own disk iterator, so it outlives the
// machine object that made it; its disks still need the session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vsphere/iterator.h"
#include "vsphere/records.h"
#include "vsphere/vix_device_objects.h"

namespace VirtualWareRaw {

class VixSnapshot {
public:
    virtual ~VixSnapshot() = default;
    virtual std::string GetSnapshotId() const = 0;
    virtual std::string GetSnapshotName() const = 0;
    // The annotation of the snapshot's configuration, as UTF-8.
    virtual std::string GetSnapshotAnnotation() const = 0;
    virtual std::string GetSnapshotDescription() const = 0;
    // Empty when the snapshot has none.
    virtual std::string GetBackupManifest() const = 0;
    // Seconds since 1970 (UTC).
    virtual int64_t GetCreateTime() const = 0;
    // Valid while this object lives.
    virtual const VirtualMachine& GetMachineRecord() const = 0;
    // A new iterator at the first disk at every call.
    virtual std::unique_ptr<Iterator<VixDisk>> EnumerateDisks() const = 0;
};

}  // namespace VirtualWareRaw
