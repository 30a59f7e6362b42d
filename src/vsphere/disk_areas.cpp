/*
 * Asks vSphere which parts of a virtual disk have changed since a change id, which parts are used
 * in a snapshot, and what geometry the disk has. Changed areas come from a query repeated window
 * by window up to the capacity. For used areas QueryUsedAreasOfFile takes a lease, has a keeper
 * hold it, then reads the block map through RequestMapDiskRegion and assigns storage ids with
 * ChooseExternalStorageId. The lease has to exist before the map is read, and its holder goes to
 * the caller together with the layout. Failed calls and answers without a value become a
 * Common::Error with the code of the operation.
 */
#include "vsphere/disk_areas.h"

#include <algorithm>
#include <cwctype>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "message_text.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_paths.h"
#include "vsphere/soap_errors.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

// One code per operation. Taking the lease and reading the map share kUsedAreasFailed, as both are
// steps of the used-areas query.
constexpr uint32_t kChangedAreasFailed = 0x5300D4;
constexpr uint32_t kUsedAreasFailed = 0x530148;
constexpr uint32_t kDiskGeometryFailed = 0x530159;

void TraceLine(const std::wstring& text)
{
    Common::Trace(1, 0, 0, text.c_str());
}

using VirtualWareRaw::MessageText::Wide;

[[noreturn]] void ThrowCallFailure(VirtualWareRaw::VixSupp& session, uint32_t code, Common::MessageKey key,
                                   const Common::Error& cause)
{
    // An answer that lacks its value is no failed call: it has no fault text.
    const std::wstring faultText = cause ? session.GetLastSoapErrorText() : std::wstring();
    // Without a cause the message is formatted with an empty fault text, and the error carries no
    // cause either.
    Common::Error error(COMMON_LOCATION, code, Common::Format(Common::GetMessageText(key), {faultText}));
    if (cause)
        error.SetCause(cause);
    throw error;
}

// For failures that do not come from a server call, so there is no cause or fault text to attach.
[[noreturn]] void ThrowUsedAreas(const std::wstring& text)
{
    throw Common::Error(COMMON_LOCATION, kUsedAreasFailed, text);
}

// The SOAP numbers are signed. Converted directly, -1 would become 18446744073709551615 and look
// like a huge offset or length; here it becomes 0.
uint64_t Unsigned(LONG64 value)
{
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// What follows the first '.' or ':' (empty when there is none).
std::string Stripped(const std::string& id)
{
    // Cuts at whichever separator comes first and keeps later ones: "naa.60:1" gives "60:1". An id
    // without a separator gives an empty string, which callers have to treat as no match.
    const size_t separator = id.find_first_of(".:");
    return separator == std::string::npos ? std::string() : id.substr(separator + 1);
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    // The form with both end iterators compares lengths too, so a prefix is not equal. The cast to
    // unsigned char keeps bytes above 127 from turning into negative values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::towlower(static_cast<unsigned char>(x)) == std::towlower(static_cast<unsigned char>(y));
    });
}

// The loop form makes the macro a single statement, usable in an unbraced if. Code after a check
// still handles the failed condition, so it does not depend on the check ending the call.
#define AREA_CHECK(condition)                                           \
    do {                                                                \
        if (!(condition))                                               \
            Common::AssertionFailed(#condition, __FILE__, __LINE__);   \
    } while (false)

}  // namespace

// Returns pairs of start and length in the order the server sends them. With capacity 100 and a
// first answer covering 0 to 60, the second request starts at 60 and an answer of length 40 ends
// the walk. A capacity of 0 makes no call and returns an empty list.
std::vector<std::pair<uint64_t, uint64_t>> VirtualWareRaw::GetChangedAreas(VixSupp& session,
                                                                         const std::string& machineId,
                                                                         const std::string& snapshotId,
                                                                         int32_t deviceKey,
                                                                         const std::string& changeId,
                                                                         uint64_t capacity)
{
    // The request keeps raw pointers to these two objects, so they have to outlive the whole loop.
    ManagedObjectReference machine("VirtualMachine", machineId);
    ManagedObjectReference snapshot("VirtualMachineSnapshot", snapshotId);
    ns1__QueryChangedDiskAreasRequestType request;
    request._USCOREthis = &machine;
    request.snapshot = &snapshot;
    request.deviceKey = deviceKey;
    request.startOffset = 0;
    // An empty id is sent as "*", which asks for the allocated areas of the disk instead of the
    // difference from an earlier state.
    request.changeId = changeId.empty() ? "*" : changeId;
    TraceLine(L"Get changed areas for id=" + Wide(changeId) + L" for device " + std::to_wstring(deviceKey));

    std::vector<std::pair<uint64_t, uint64_t>> areas;
    while (Unsigned(request.startOffset) < capacity) {
        // A new response per round, so nothing from the previous window can be taken for part of
        // this answer.
        _ns1__QueryChangedDiskAreasResponse response;
        Common::Error error = session.Call(&VimBinding::QueryChangedDiskAreas, request, response,
                                           MakeSoapFaultControl(0, 1));
        // A call can succeed and still bring no value; both cases end here, and `error` tells them
        // apart.
        if (error || response.returnval == nullptr)
            ThrowCallFailure(session, kChangedAreasFailed, Msg::kVsphereChangedAreasFailed, error);
        const ns1__DiskChangeInfo& info = *response.returnval;
        // A window without changes says nothing of the windows after it:
        // only the capacity ends the walk, or blocks changed further on
        // would be missing from an incremental backup.
        for (const ns1__DiskChangeExtent* area : info.changedArea) {
            if (area != nullptr)
                areas.emplace_back(Unsigned(area->start), Unsigned(area->length));
        }
        // The step follows the window the server says it covered, not the areas found in it, so a
        // window without changes still moves the walk on.
        const LONG64 next = info.startOffset + info.length;
        if (next <= request.startOffset) {
            // An answer that does not move on would be asked for again and
            // again: what came so far is all there is to have.
            break;
        }
        request.startOffset = next;
    }
    TraceLine(L"Got " + std::to_wstring(areas.size()) + L" changed areas");
    return areas;
}

// Takes a lease on the disk file in the snapshot and returns its id and timeout. Nothing here
// renews it; the caller passes the descriptor to a keeper.
VirtualWareRaw::VixLeaseDescriptor VirtualWareRaw::AcquireLease(VixSupp& session, const std::string& snapshotId,
                                                                const std::string& diskPath)
{
    // The disk manager is addressed by a fixed id that differs between vCenter and a single host.
    ManagedObjectReference manager("HostDiskManager",
                                   session.IsVirtualCenter() ? "DiskManager" : "ha-blklist-service");
    ManagedObjectReference snapshot("VirtualMachineSnapshot", snapshotId);
    ns1__AcquireLeaseRequestType request;
    request._USCOREthis = &manager;
    request.snapshot = &snapshot;
    request.diskPath = diskPath;
    _ns1__AcquireLeaseResponse response;
    Common::Error error = session.Call(&VimBinding::AcquireLease, request, response, MakeSoapFaultControl(0, 1));
    if (error || response.returnval == nullptr || response.returnval->lease == nullptr)
        ThrowCallFailure(session, kUsedAreasFailed, Msg::kVsphereUsedAreasFailed, error);
    VixLeaseDescriptor lease;
    // The id text is enough to keep: RequestMapDiskRegion builds a new reference from it after
    // this response is gone.
    lease.LeaseID = response.returnval->lease->__item;
    // The timeout is optional. A missing, zero or negative value becomes 60 seconds, which also
    // keeps a negative number from turning into a huge unsigned one.
    lease.LeaseTimeoutSeconds =
        response.returnval->leaseTimeout != nullptr && *response.returnval->leaseTimeout > 0
            ? static_cast<uint32_t>(*response.returnval->leaseTimeout)
            : 60u;
    TraceLine(L"VixLeaseDescriptor::LeaseID " + Wide(lease.LeaseID));
    TraceLine(L"VixLeaseDescriptor::LeaseTimeoutSeconds " + std::to_wstring(lease.LeaseTimeoutSeconds));
    return lease;
}

// Reads one window of the block map, starting at mapStart, and copies it into plain structures
// because the response ends with this call. The caller moves on by the mapStart and mapLength of
// the answer.
VirtualWareRaw::DiskBlockInfo VirtualWareRaw::RequestMapDiskRegion(VixSupp& session, const VixLeaseDescriptor& lease,
                                                                   uint64_t mapStart)
{
    ManagedObjectReference leaseObject("HostDiskManagerLease", lease.LeaseID);
    ns1__LeaseMapDiskRegionRequestType request;
    request._USCOREthis = &leaseObject;
    request.mapStart = static_cast<LONG64>(mapStart);
    // No length is requested; how far the window reaches is taken from the answer.
    request.mapLength = 0;
    _ns1__LeaseMapDiskRegionResponse response;
    Common::Error error =
        session.Call(&VimBinding::LeaseMapDiskRegion, request, response, MakeSoapFaultControl(0, 1));
    if (error || response.returnval == nullptr)
        ThrowCallFailure(session, kUsedAreasFailed, Msg::kVsphereUsedAreasFailed, error);
    const ns1__HostDiskBlockInfo& answer = *response.returnval;
    DiskBlockInfo info;
    info.size = Unsigned(answer.size);
    info.granularity = Unsigned(answer.granularity);
    info.minBlockSize = Unsigned(answer.minBlockSize);
    info.mapStart = Unsigned(answer.mapStart);
    info.mapLength = Unsigned(answer.mapLength);
    for (const ns1__HostDiskBlockInfoMapping* mapping : answer.map) {
        if (mapping == nullptr)
            continue;
        DiskBlockMapping copy;
        copy.element = mapping->element;
        for (const ns1__HostDiskBlockInfoExtent* extent : mapping->extent) {
            if (extent != nullptr) {
                // The lazyZero flag is optional, and a missing one counts as false.
                copy.extent.push_back({Unsigned(extent->logicalStart), Unsigned(extent->physicalStart),
                                       Unsigned(extent->length), extent->lazyZero != nullptr && *extent->lazyZero});
            }
        }
        info.map.push_back(std::move(copy));
    }
    TraceLine(L"HostDiskBlockInfo::size " + std::to_wstring(info.size));
    TraceLine(L"HostDiskBlockInfo::mapStart " + std::to_wstring(info.mapStart));
    TraceLine(L"HostDiskBlockInfo::mapLength " + std::to_wstring(info.mapLength));
    return info;
}

// Picks the id under which an extent's storage is known to the caller. The result is one of `ids`
// in its original spelling, or empty when the type has no external id or nothing fits.
std::string VirtualWareRaw::ChooseExternalStorageId(int32_t type, const std::set<std::string>& ids,
                                                    const std::string& element)
{
    switch (type) {
    case kLocalVmfsStorage:
        // Local storage has no external id, so the set is expected to be empty.
        AREA_CHECK(ids.empty());
        return std::string();
    case kNetworkShareStorage:
        // A share is identified by its single id, and the element plays no part in the choice.
        AREA_CHECK(ids.size() == 1);
        return ids.empty() ? std::string() : *ids.begin();
    case kIscsiStorage: {
        // The prefix is ignored on both sides, because the same device can be listed under
        // different ones. Element "naa.60A9" strips to "60A9" and so matches the id "x:60a9",
        // which is returned as "x:60a9".
        const std::string strippedLogicalID = Stripped(element);
        AREA_CHECK(strippedLogicalID.size());
        for (const std::string& id : ids) {
            const std::string strippedCurrentID = Stripped(id);
            AREA_CHECK(strippedCurrentID.size());
            // Two ids without a separator both strip to nothing and would compare equal, so an
            // empty element is kept from matching.
            if (!strippedLogicalID.empty() && EqualNoCase(strippedCurrentID, strippedLogicalID))
                return id;
        }
        AREA_CHECK(false);
        return std::string();
    }
    // QueryUsedAreasOfFile turns other types away before it gets here.
    default:
        AREA_CHECK(false);
        return std::string();
    }
}

// The path is resolved within a datacenter, so the request names both. The result is what
// QueryUsedAreasOfFile takes as its geometry.
VirtualWareRaw::DiskGeometry VirtualWareRaw::GetDiskGeometry(VixSupp& session, const std::string& datacenterId,
                                                             const std::string& path)
{
    TraceLine(L"Get disk geometry for '" + Wide(path) + L"'");
    ManagedObjectReference datacenter(TypeNames::kDatacenter, datacenterId);
    ns1__QueryVirtualDiskGeometryRequestType request;
    request._USCOREthis = session.GetServiceContent().virtualDiskManager;
    request.name = path;
    request.datacenter = &datacenter;
    _ns1__QueryVirtualDiskGeometryResponse response;
    Common::Error error =
        session.Call(&VimBinding::QueryVirtualDiskGeometry, request, response, MakeSoapFaultControl(0, 1));
    if (error || response.returnval == nullptr)
        ThrowCallFailure(session, kDiskGeometryFailed, Msg::kVsphereDiskGeometryFailed, error);
    return {Unsigned(response.returnval->cylinder), response.returnval->head, response.returnval->sector};
}

// Fills `layout` with the extents in use. For iSCSI and local VMFS it also hands over the lease
// holder; for a network share `holder` is left as it was.
void VirtualWareRaw::QueryUsedAreasOfFile(VixSupp& session, VixLeaseKeeperProvider& keepers,
                                          const std::string& snapshotId,
                                          const StorageDesc& storage, uint64_t capacity,
                                          const DiskGeometry& geometry, DiskLayout& layout,
                                          std::unique_ptr<VixLeaseHolder>& holder)
{
    // Both argument checks come before the first server call, so a refused request takes no lease.
    if (snapshotId.empty())
        ThrowUsedAreas(Common::GetMessageText(Msg::kVsphereUsedAreasNoSnapshot));
    TraceLine(L"Get used areas for device. Path: " + Wide(storage.Path) + L", snapshotID: " + Wide(snapshotId));
    if (storage.Type != kNetworkShareStorage && storage.Type != kIscsiStorage && storage.Type != kLocalVmfsStorage)
        ThrowUsedAreas(Common::GetMessageText(Msg::kVsphereUsedAreasNotImplemented));

    // The layout is built in a local and moved out at the end, so an exception on the way leaves
    // the caller's layout unchanged.
    DiskLayout result;
    result.Id = Wide(storage.Path);
    result.SectorSize = 512;
    result.Capacity = capacity;
    // The number of the last sector, counted from 0: a capacity of 1048576 has 2048 sectors and
    // gives 2047. Below 512 bytes the result is 0, as subtracting would wrap around.
    result.LastSector = capacity / 512 == 0 ? 0 : capacity / 512 - 1;
    result.SectorsPerTrack = static_cast<uint8_t>(geometry.sectors);
    result.Heads = static_cast<uint8_t>(geometry.heads);
    result.Cylinders = geometry.cylinders;

    // For a share no block map is read: the whole disk is reported as one used extent, without a
    // lease.
    if (storage.Type == kNetworkShareStorage) {
        AREA_CHECK(storage.ExternalStorageIDs.size() == 1);
        // An empty disk gets no extent, not one of length 0.
        if (capacity != 0) {
            DiskExtent whole;
            whole.Storage.Type = kNetworkShareStorage;
            whole.Storage.Id = storage.ExternalStorageIDs.empty() ? std::wstring()
                                                                   : Wide(*storage.ExternalStorageIDs.begin());
            whole.LogicalExtent.Length = capacity;
            result.Extents.push_back(whole);
        }
        layout = std::move(result);
        return;
    }

    // The keeper is looked up first, so that a missing one is noticed before a lease is taken that
    // nobody would hold.
    const std::shared_ptr<VixLeaseKeeper> keeper = keepers.GetLeaseKeeper();
    if (keeper == nullptr)
        ThrowUsedAreas(Common::GetMessageText(Msg::kInternalError));
    const VixLeaseDescriptor lease = AcquireLease(session, snapshotId, storage.Path);
    // The holder is created before the map is read, since many windows may take longer than the
    // lease timeout. If a later step throws, the unique_ptr destroys the holder.
    std::unique_ptr<VixLeaseHolder> leaseHolder = keeper->MakeAutoKeepLeaseHolder(lease);
    uint64_t mapStart = 0;
    for (;;) {
        const DiskBlockInfo info = RequestMapDiskRegion(session, lease, mapStart);
        for (const DiskBlockMapping& mapping : info.map) {
            // An element with '<' names no storage of the disk: skipped.
            if (mapping.element.find('<') != std::string::npos)
                continue;
            // Chosen once per mapping, because its extents share one element.
            const std::wstring storageId =
                Wide(ChooseExternalStorageId(storage.Type, storage.ExternalStorageIDs, mapping.element));
            for (const DiskBlockExtent& extent : mapping.extent) {
                if (extent.length == 0)
                    continue;
                DiskExtent part;
                part.Storage.Type = storage.Type;
                part.Storage.Id = storageId;
                part.LogicalExtent.Start = extent.logicalStart;
                part.LogicalExtent.Length = extent.length;
                part.PhysicalStart = extent.physicalStart;
                result.Extents.push_back(std::move(part));
            }
        }
        // With size 100 and a first window of 0 to 60, the next request starts at 60; a second
        // window of length 40 gives 100 and ends the loop.
        const uint64_t next = info.mapStart + info.mapLength;
        // Tested before the check for a stall, so an empty window at the end of the map, or a map
        // of size 0, counts as finished.
        if (next >= info.size)
            break;
        // Unlike GetChangedAreas, this does not settle for what came so far: a map cut short would
        // present used blocks as unused.
        if (info.mapLength == 0 || next <= mapStart) {
            // The same request would get the same answer for ever.
            ThrowUsedAreas(Common::Format(Common::GetMessageText(Msg::kVsphereBlockMapStalled),
                                          {Wide(storage.Path), std::to_wstring(next), std::to_wstring(info.size)}));
        }
        mapStart = next;
    }
    // Extents arrive grouped by mapping, so their order on the disk is established after the last
    // window.
    SortDiskExtents(result.Extents);
    layout = std::move(result);
    // The lease stays held for as long as the caller keeps the holder, while it works with the
    // extents. A holder already in `holder` is destroyed by this assignment.
    holder = std::move(leaseHolder);
}
