// The server's virtual-disk manager: starts server-side copies of virtual
// disk files and hands back their tasks to be watched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vsphere/task_status.h"

namespace VirtualWareRaw {

class VixSupp;

class VixDiskManager {
public:
    virtual ~VixDiskManager() = default;
    // Starts copying the disk at datastore path `source` to `destination`
    // as `diskType` (0 thin, 1 thick, 2 eager-zeroed thick) on an LSI Logic
    // (`scsiAdapter`) or IDE adapter, and returns the copy's task status
    // without waiting. Throws 0x53012C for another disk type, before asking
    // the server, and 0x53012D (the call's error as cause) when the request
    // fails.
    virtual std::unique_ptr<VixTaskStatus> CopyVirtualDisk(const std::wstring& source, const std::wstring& destination,
                                                           int32_t diskType, bool scsiAdapter) = 0;
};

// A manager for the datacenter with this id (the value of its reference).
std::unique_ptr<VixDiskManager> CreateVixDiskManager(std::shared_ptr<VixSupp> session, const char* datacenterId);

}  // namespace VirtualWareRaw
