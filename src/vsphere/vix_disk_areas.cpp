// The disk areas of one snapshot (the device table, where each file of a
// disk's chain lies, the geometry) and the disk object's queries over its
// whole chain of backing files.
#include "vsphere/disk_areas.h"

#include <utility>

#include "device_lists.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "message_text.h"
#include "vsphere/host_inventory.h"
#include "vsphere/lease_composite_holder.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_paths.h"
#include "vsphere/vix_storage.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"

namespace {

// One code can cover several causes. kDiskUsedAreasFailed is raised for a missing snapshot, an
// undetected datastore, a datastore without hosts and an unsupported storage kind, so only the
// message tells these apart. An unknown key and an unknown backing have codes of their own, which
// callers can test for.
constexpr uint32_t kDiskChangedAreasFailed = 0x5300D4;
constexpr uint32_t kDiskNotFound = 0x53006D;
constexpr uint32_t kDiskUsedAreasFailed = 0x530148;
constexpr uint32_t kAreasHostNotFound = 0x530021;
constexpr uint32_t kBackingUnknown = 0x53014C;
constexpr char kAreasSnapshotType[] = "VirtualMachineSnapshot";
constexpr char kDevicesPath[] = "config.hardware.device";

void TraceAreas(const std::wstring& text)
{
    Common::Trace(1, 0, 0, text.c_str());
}

using VirtualWareRaw::MessageText::Message;
using VirtualWareRaw::MessageText::Wide;

// Marked noreturn so that functions with a result, such as FindDeviceByKey and GetDatastoreKey,
// may end in a call to it without a return statement.
[[noreturn]] void Throw(uint32_t code, const std::wstring& text)
{
    throw Common::Error(COMMON_LOCATION, code, text);
}

// The datastore named in "[datastore] path": empty when a bracket is missing
// or "]" comes first.
std::string DatastoreNameOf(const std::string& path)
{
    const size_t open = path.find('[');
    const size_t close = path.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::string();
    // For "[LocalDS_0] vm/a.vmdk" the brackets are at 0 and 10, so this takes 9 characters from
    // position 1: "LocalDS_0".
    return path.substr(open + 1, close - open - 1);
}

// The snapshot's devices; an answer of another type holds none.
const std::vector<ns1__VirtualDevice*>& SnapshotDevices(VirtualWareRaw::VixSupp& session,
                                                        const std::string& snapshotId)
{
    // Static because the function returns a reference: the empty list has to outlive the call,
    // just as the session's own answer does.
    static const std::vector<ns1__VirtualDevice*> none;
    const VirtualWareRaw::ManagedObjectReference snapshot(kAreasSnapshotType, snapshotId);
    const auto* devices = dynamic_cast<const ns1__ArrayOfVirtualDevice*>(
        session.GetDynamicProperty(snapshot, kDevicesPath));
    return devices != nullptr ? devices->VirtualDevice : none;
}

// A template because the parent pointer is declared in each concrete backing class, not in the
// common file backing base. The walk therefore needs the concrete type, while the collected
// pointers need only the base. A disk without parents yields one entry.
template <class Backing>
void AppendChain(const Backing& backing, std::vector<const ns1__VirtualDeviceFileBackingInfo*>& chain)
{
    for (const Backing* link = &backing; link != nullptr; link = link->parent)
        chain.push_back(link);
}

// The file backings of a disk, its own first, then each parent's.
std::vector<const ns1__VirtualDeviceFileBackingInfo*> BackingChain(const ns1__VirtualDeviceBackingInfo* backing)
{
    std::vector<const ns1__VirtualDeviceFileBackingInfo*> chain;
    if (backing == nullptr)
        return chain;
    // Each case casts to the class its type id names, so the static_cast holds only while label
    // and cast agree. A new backing class with parents needs a case here; otherwise it falls to
    // the default and only its top file is listed.
    switch (backing->soap_type()) {
    case SOAP_TYPE_ns1__VirtualDiskFlatVer1BackingInfo:
        AppendChain(static_cast<const ns1__VirtualDiskFlatVer1BackingInfo&>(*backing), chain);
        break;
    case SOAP_TYPE_ns1__VirtualDiskFlatVer2BackingInfo:
        AppendChain(static_cast<const ns1__VirtualDiskFlatVer2BackingInfo&>(*backing), chain);
        break;
    case SOAP_TYPE_ns1__VirtualDiskSparseVer1BackingInfo:
        AppendChain(static_cast<const ns1__VirtualDiskSparseVer1BackingInfo&>(*backing), chain);
        break;
    case SOAP_TYPE_ns1__VirtualDiskSparseVer2BackingInfo:
        AppendChain(static_cast<const ns1__VirtualDiskSparseVer2BackingInfo&>(*backing), chain);
        break;
    case SOAP_TYPE_ns1__VirtualDiskSeSparseBackingInfo:
        AppendChain(static_cast<const ns1__VirtualDiskSeSparseBackingInfo&>(*backing), chain);
        break;
    case SOAP_TYPE_ns1__VirtualDiskRawDiskMappingVer1BackingInfo:
        AppendChain(static_cast<const ns1__VirtualDiskRawDiskMappingVer1BackingInfo&>(*backing), chain);
        break;
    default:
        // Another file backing counts as a chain of one file. A backing that is no file leaves the
        // chain empty, which GetDatastoreKey checks before it uses the front entry.
        if (const auto* file = dynamic_cast<const ns1__VirtualDeviceFileBackingInfo*>(backing))
            chain.push_back(file);
        break;
    }
    return chain;
}

// The change id of the backing classes that carry one.
std::string ChangeIdOf(const ns1__VirtualDeviceBackingInfo& backing)
{
    const std::string* changeId = nullptr;
    switch (backing.soap_type()) {
    case SOAP_TYPE_ns1__VirtualDiskSeSparseBackingInfo:
        changeId = static_cast<const ns1__VirtualDiskSeSparseBackingInfo&>(backing).changeId;
        break;
    case SOAP_TYPE_ns1__VirtualDiskSparseVer2BackingInfo:
        changeId = static_cast<const ns1__VirtualDiskSparseVer2BackingInfo&>(backing).changeId;
        break;
    case SOAP_TYPE_ns1__VirtualDiskFlatVer2BackingInfo:
        changeId = static_cast<const ns1__VirtualDiskFlatVer2BackingInfo&>(backing).changeId;
        break;
    default:
        break;
    }
    // The id is an optional element, held by pointer: a null one, like a backing class without the
    // field, becomes an empty string.
    return changeId != nullptr ? *changeId : std::string();
}

// Ids come out in the set's sorted order with "/" between them, so "b" and "a" give "a/b". Used
// for trace text only.
std::string Joined(const std::set<std::string>& ids)
{
    std::string text;
    for (const std::string& id : ids)
        text += (text.empty() ? "" : "/") + id;
    return text;
}

}  // namespace

namespace VirtualWareRaw {

// Sends no request: the device table is read on the first lookup by key. Disk objects that share
// one instance therefore share one read of the table.
VixDiskAreas::VixDiskAreas(std::string machineId, std::string snapshotId, std::shared_ptr<VixSupp> session,
                           std::shared_ptr<VixLeaseKeeperProvider> keepers)
    : machineId_(std::move(machineId)), snapshotId_(std::move(snapshotId)), session_(std::move(session)),
      keepers_(std::move(keepers))
{
}

std::shared_ptr<VixDiskAreas> CreateVixDiskAreas(const std::string& machineId, const std::string& snapshotId,
                                                 std::shared_ptr<VixSupp> session,
                                                 std::shared_ptr<VixLeaseKeeperProvider> keepers)
{
    return std::make_shared<VixDiskAreas>(machineId, snapshotId, std::move(session), std::move(keepers));
}

// Loads the table on first use, then searches it linearly. The reference returned points into
// table_, which is filled once and not changed afterwards, so it holds as long as this object
// does. A key that is not in the table throws kDiskNotFound.
const VixDiskAreas::DeviceEntry& VixDiskAreas::FindDeviceByKey(int32_t key)
{
    if (!tableLoaded_) {
        // Built in a local vector and moved over only when complete: if reading the devices
        // throws, tableLoaded_ stays false and the next call tries again.
        std::vector<DeviceEntry> table;
        for (const ns1__VirtualDevice* device : SnapshotDevices(*session_, snapshotId_)) {
            // Only disks with a backing are found by their key; another
            // device (or a disk without backing) would answer key 0.
            const auto* disk = dynamic_cast<const ns1__VirtualDisk*>(device);
            if (disk == nullptr || disk->backing == nullptr)
                continue;
            DeviceEntry entry;
            entry.key = disk->key;
            entry.changeId = ChangeIdOf(*disk->backing);
            // Kilobytes to bytes: 1024 KB becomes 1048576. A negative capacity is taken as 0,
            // since converting it to unsigned would give a huge size.
            entry.capacity = disk->capacityInKB < 0 ? 0 : static_cast<uint64_t>(disk->capacityInKB) * 1024;
            table.push_back(std::move(entry));
        }
        table_ = std::move(table);
        tableLoaded_ = true;
    }
    for (const DeviceEntry& entry : table_) {
        if (entry.key == key)
            return entry;
    }
    Throw(kDiskNotFound, Message(Msg::kVsphereDiskNotFoundById));
}

void VixDiskAreas::GetChangedAreas(int32_t key, const std::string& changeId,
                                   std::vector<std::pair<uint64_t, uint64_t>>& areas)
{
    const DeviceEntry& entry = FindDeviceByKey(key);
    TraceAreas(L"Device changeId=" + Wide(entry.changeId));
    // The qualified name is needed: inside this method the plain name would find the member
    // itself, not the free function. The capacity bounds the query, so a disk of 4096 KB is asked
    // about up to byte 4194304. An unknown key has already thrown by now.
    areas = VirtualWareRaw::GetChangedAreas(*session_, machineId_, snapshotId_, key, changeId, entry.capacity);
}

std::string VixDiskAreas::GetChangeId(int32_t key)
{
    // Returns before the table is touched, so a disk without a snapshot costs no request and gets
    // an empty id, not an error.
    if (snapshotId_.empty())
        return std::string();
    return FindDeviceByKey(key).changeId;
}

// Finds the datastore's object id for one file of the disk's chain. It reads the device list
// itself because the table of FindDeviceByKey keeps no backings. The path must equal the file name
// in the backing exactly.
std::string VixDiskAreas::GetDatastoreKey(int32_t key, const std::string& path)
{
    TraceAreas(L"Get datastore key for device " + std::to_wstring(key) + L". Path: " + Wide(path) +
              L", snapshotID: " + Wide(snapshotId_));
    for (const ns1__VirtualDevice* device : SnapshotDevices(*session_, snapshotId_)) {
        if (device == nullptr || device->key != key)
            continue;
        const auto chain = BackingChain(device->backing);
        // Each file of a chain may lie on a datastore of its own: the
        // backing of that very file names it.
        for (const ns1__VirtualDeviceFileBackingInfo* file : chain) {
            if (file->fileName == path && file->datastore != nullptr)
                return file->datastore->__item;
        }
        // A server that names no datastore for the file: the disk's own one
        // only when the file lies in a datastore of the same name.
        if (!chain.empty() && chain.front()->datastore != nullptr &&
            DatastoreNameOf(path) == DatastoreNameOf(chain.front()->fileName))
            return chain.front()->datastore->__item;
    }
    Throw(kDiskUsedAreasFailed, Message(Msg::kVsphereDatastoreNotDetected, {Wide(path)}));
}

// Goes from file to datastore, then to the hosts that mount it, then to the storage details as the
// first of those hosts reports them. The datastore is found by its object id, but its backing is
// looked up by the name in the path's brackets.
StorageDesc VixDiskAreas::GetStorageDesc(int32_t key, const std::string& path)
{
    const std::string datastoreKey = GetDatastoreKey(key, path);
    const std::vector<std::wstring> hosts = CollectDatastoreHosts(*session_, datastoreKey);
    if (hosts.empty())
        Throw(kDiskUsedAreasFailed, Message(Msg::kVsphereDatastoreHostsFailed, {Wide(datastoreKey)}));
    const std::string name = DatastoreNameOf(path);
    const std::unique_ptr<StorageBackingEx> backing =
        CreateDatastoreBacking(*session_, Core::ConvertToUtf8(hosts.front()));

    StorageDesc desc;
    desc.Path = path;
    NasBacking nas;
    VmfsBacking vmfs;
    // The order of the tests decides the kind: network share first, then VMFS with iSCSI adapters,
    // then VMFS with neither iSCSI nor Fibre Channel adapters, which counts as local. Whatever
    // remains, Fibre Channel included, is refused as unsupported.
    if (backing->GetNasBacking(name, nas)) {
        desc.Type = kNetworkShareStorage;
        desc.ExternalStorageIDs.insert(nas.RemoteHost + ":" + nas.RemotePath);
    } else if (backing->GetVmfsBacking(name, vmfs) && !vmfs.IScsiAdapters.empty()) {
        desc.Type = kIscsiStorage;
        // The ids are a set, so a LUN reached through several adapters or targets is listed once.
        for (const IScsiAdapter& adapter : vmfs.IScsiAdapters) {
            for (const IScsiTarget& target : adapter.Targets) {
                for (const StorageLun& lun : target.Luns)
                    desc.ExternalStorageIDs.insert(lun.CanonicalName);
            }
        }
        // Adapters without a single LUN would describe iSCSI storage that nothing identifies, so
        // this is an error and not an empty description.
        if (desc.ExternalStorageIDs.empty())
            Throw(kDiskUsedAreasFailed, Message(Msg::kInternalError));
    } else if (backing->GetVmfsBacking(name, vmfs) && vmfs.FcAdapters.empty()) {
        // Local storage leaves ExternalStorageIDs empty.
        desc.Type = kLocalVmfsStorage;
    } else {
        Throw(kDiskUsedAreasFailed, Message(Msg::kVsphereDatastoreTypeNotSupported, {Wide(name)}));
    }
    return desc;
}

DiskGeometry VixDiskAreas::GetDiskGeometry(const std::string& path)
{
    // A standalone ESX host has one datacenter with this fixed id. On a vCenter it has to be
    // looked up from the machine's current host.
    std::string datacenterId = "ha-datacenter";
    if (session_->IsVirtualCenter()) {
        const ManagedObjectReference machine(TypeNames::kVirtualMachine, machineId_);
        const auto* host = dynamic_cast<const ns1__ManagedObjectReference*>(
            session_->GetDynamicProperty(machine, "runtime.host"));
        const std::string hostId = host != nullptr ? host->__item : std::string();
        // The standalone default must not survive a failed lookup. Once cleared, a machine without
        // a host, a host without a record and a record without a datacenter all end in the same
        // check below.
        datacenterId.clear();
        if (!hostId.empty()) {
            for (const HostResources& record : ListHostResources(*session_)) {
                if (record.HostId == hostId) {
                    datacenterId = record.DatacenterId;
                    break;
                }
            }
        }
        if (datacenterId.empty())
            Throw(kAreasHostNotFound, Message(Msg::kVsphereHostNotFound));
    }
    return VirtualWareRaw::GetDiskGeometry(*session_, datacenterId, path);
}

// Handles a single file of the chain; VixDiskImpl::QueryUsedAreas calls it once for each file. The
// holder can stay null on success, as for a file on a network share, which is read without a
// lease.
void VixDiskAreas::QueryUsedAreas(int32_t key, const std::string& path, DiskLayout& layout,
                                  std::unique_ptr<VixLeaseHolder>& holder)
{
    if (snapshotId_.empty())
        Throw(kDiskUsedAreasFailed, Message(Msg::kVsphereUsedAreasNoSnapshot));
    TraceAreas(L"Get used areas for device " + std::to_wstring(key) + L". Path: " + Wide(path) +
              L", snapshotID: " + Wide(snapshotId_));
    // A key the snapshot does not hold is named as such, before any
    // question about where its files lie.
    const uint64_t capacity = FindDeviceByKey(key).capacity;
    const StorageDesc desc = GetStorageDesc(key, path);
    const std::wstring ids = desc.Type == kNetworkShareStorage
                                 ? L"externalStorageID: " + Wide(Joined(desc.ExternalStorageIDs))
                                 : L"externalStorageIDs: " + Wide(Joined(desc.ExternalStorageIDs));
    TraceAreas(L"Get disk logical extent fot disk: " + Wide(path) + L", snapshotID: " + Wide(snapshotId_) + L", " +
              ids);
    const DiskGeometry geometry = GetDiskGeometry(path);
    QueryUsedAreasOfFile(*session_, *keepers_, snapshotId_, desc, capacity, geometry, layout, holder);
}

void VixDiskImpl::QueryChangedAreas(const std::string& changeId, std::vector<std::pair<uint64_t, uint64_t>>& areas)
{
    // Without areas this throws, while GetChangeId answers an empty string in the same state.
    if (areas_ == nullptr)
        Throw(kDiskChangedAreasFailed, Message(Msg::kVsphereChangedAreasFailed, {std::wstring()}));
    areas_->GetChangedAreas(key_, changeId, areas);
}

std::string VixDiskImpl::GetChangeId()
{
    return areas_ != nullptr ? areas_->GetChangeId(key_) : std::string();
}

// Reads the files one after another, each under its own lease, and merges the results into one
// layout. The returned holder keeps all those leases, so the caller must hold on to it while using
// the extents.
void VixDiskImpl::QueryUsedAreas(DiskLayout& layout, std::unique_ptr<VixLeaseHolder>& holder)
{
    TraceAreas(L"Starded QueryUsedAreas for " + Wide(GetFileName()));
    if (unknownBacking_ || backingFiles_.empty())
        Throw(kBackingUnknown, Message(Msg::kVsphereBackingInfoUnknown));
    if (areas_ == nullptr)
        Throw(kDiskUsedAreasFailed, Message(Msg::kVsphereUsedAreasNoSnapshot));
    // Until every file is read, the leases already taken live in here: a
    // failure destroys it, and with it those leases.
    auto composite = std::make_unique<VixLeaseCompositeHolder>();
    std::vector<DiskLayout> layouts;
    layouts.reserve(backingFiles_.size());
    // Order matters: the disk's own file comes first and its parents follow, and in the combined
    // layout an upper file's extents cover those below. With 0-8192 mapped in the parent and
    // 8192-12288 in the child, both show; where they overlap, the child wins.
    for (const std::string& file : backingFiles_) {
        DiskLayout fileLayout;
        std::unique_ptr<VixLeaseHolder> fileHolder;
        areas_->QueryUsedAreas(key_, file, fileLayout, fileHolder);
        layouts.push_back(std::move(fileLayout));
        if (fileHolder != nullptr)
            composite->Add(std::move(fileHolder));
    }
    // The caller's layout and holder are assigned only here, after every file has succeeded, so a
    // failure on a later file leaves both as they were. The holder is set even if no file needed a
    // lease; the composite is then empty.
    layout = CombineDiskLayouts(layouts);
    holder = std::move(composite);
    TraceAreas(L"Ended QueryUsedAreas for " + Wide(GetFileName()));
}

}  // namespace VirtualWareRaw
