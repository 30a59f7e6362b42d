/*
 * Reads a host's storage description from vSphere, turns it into per-volume backing records, and
 * lists the hosts that mount a datastore. CreateDatastoreBacking asks the property collector for
 * two properties of the host's storage system and passes the answer to Init, which joins the
 * mounted volumes with the SCSI LUNs, the topology and the host adapters. The records are stored
 * in two maps by volume name, so later lookups make no server call. CollectDatastoreHosts uses the
 * same collector pattern for one property of the datastore itself.
 */
#include <map>
#include <utility>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_storage.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"

namespace VirtualWareRaw {
namespace {

// Shared by both queries here; the message text tells which of them failed.
constexpr uint32_t kBackingInfoError = 0x530040;

// Holds the backings by value in two maps, so the implicit copy constructor behind Clone gives a
// copy with its own maps.
class DatastoreBackingImpl final : public StorageBackingEx {
public:
    bool GetNasBacking(const std::string& volumeName, NasBacking& backing) const override
    {
        // A lookup with find adds no entry for an unknown name. On a miss `backing` keeps its
        // former content, so the caller has to look at the result first.
        const auto found = nas_.find(volumeName);
        if (found == nas_.end())
            return false;
        backing = found->second;
        return true;
    }
    bool GetVmfsBacking(const std::string& volumeName, VmfsBacking& backing) const override
    {
        // Same contract as the NAS lookup. Init sorts volumes by class, so a name known just as a
        // NAS volume misses here.
        const auto found = vmfs_.find(volumeName);
        if (found == vmfs_.end())
            return false;
        backing = found->second;
        return true;
    }
    std::unique_ptr<StorageBacking> Clone() override { return std::make_unique<DatastoreBackingImpl>(*this); }

    // Fills the maps from the first object of a storage-system read.
    void Init(const std::vector<ns1__ObjectContent*>& contents)
    {
        // An answer without an object is not an error: both maps stay empty and the lookups return
        // false.
        if (contents.empty() || contents.front() == nullptr)
            return;
        // Both pointers are set by the binders below and point into `contents`, so they are good
        // for this call alone. They stay null when the property is absent or its value has another
        // class.
        const ns1__HostStorageDeviceInfo* devices = nullptr;
        const ns1__HostFileSystemVolumeInfo* volumes = nullptr;
        ContentPropertyTable table{
            {"storageDeviceInfo", BindPropertyValue([&devices](xsd__anyType* value) {
                 devices = dynamic_cast<const ns1__HostStorageDeviceInfo*>(value);
             })},
            {"fileSystemVolumeInfo", BindPropertyValue([&volumes](xsd__anyType* value) {
                 volumes = dynamic_cast<const ns1__HostFileSystemVolumeInfo*>(value);
             })},
        };
        ApplyProperties(table, *contents.front());
        // The volume list is required, the device list is not: without devices a VMFS backing
        // carries just its name, while NAS backings are still complete.
        if (volumes == nullptr)
            throw Common::Error(COMMON_LOCATION, kBackingInfoError,
                                Common::GetMessageText(Msg::kVsphereDatastoreLocationFailed));
        for (const ns1__HostFileSystemMountInfo* mount : volumes->mountInfo) {
            if (mount == nullptr || mount->volume == nullptr)
                continue;
            // The runtime class of the volume picks the map, and other file systems are passed
            // over. When two volumes of one class share a name, the later one replaces the
            // earlier.
            if (const auto* vmfs = dynamic_cast<const ns1__HostVmfsVolume*>(mount->volume))
                vmfs_[vmfs->name] = ReadVmfs(*vmfs, devices);
            else if (const auto* nas = dynamic_cast<const ns1__HostNasVolume*>(mount->volume))
                nas_[nas->name] = NasBacking{nas->name, nas->remoteHost, nas->remotePath};
        }
    }

private:
    // Starts from the name and lets AddExtent append the paths of each disk partition. A volume
    // that spans two disks behind one adapter gets two entries for that adapter, one per disk.
    static VmfsBacking ReadVmfs(const ns1__HostVmfsVolume& volume, const ns1__HostStorageDeviceInfo* devices)
    {
        VmfsBacking backing;
        backing.Name = volume.name;
        if (devices == nullptr)
            return backing;
        for (const ns1__HostScsiDiskPartition* extent : volume.extent) {
            if (extent != nullptr)
                AddExtent(*extent, *devices, backing);
        }
        return backing;
    }

    // Follows a chain of keys: disk name to LUN by canonical name, LUN key to the topology targets
    // that present it, topology interface to its host adapter. A broken link adds nothing for that
    // path. For example, if disk "naa.1" has LUN key "k1" and a target lists "k1" as number 3, the
    // adapter gets a target holding LUN number 3.
    static void AddExtent(const ns1__HostScsiDiskPartition& extent, const ns1__HostStorageDeviceInfo& devices,
                          VmfsBacking& backing)
    {
        const ns1__ScsiLun* lun = nullptr;
        for (const ns1__ScsiLun* candidate : devices.scsiLun) {
            if (candidate != nullptr && candidate->canonicalName != nullptr &&
                *candidate->canonicalName == extent.diskName) {
                lun = candidate;
                break;
            }
        }
        // The topology refers to LUNs by key, so a LUN without one cannot be followed further.
        if (lun == nullptr || lun->key == nullptr)
            return;
        // The display name is optional in the answer; the LUN's uuid takes its place.
        const std::string displayName = lun->displayName != nullptr ? *lun->displayName : lun->uuid;
        if (devices.scsiTopology == nullptr)
            return;
        // A LUN reached through several adapters yields one adapter entry per interface, which
        // keeps the separate paths apart.
        for (const ns1__HostScsiTopologyInterface* topologyInterface : devices.scsiTopology->adapter) {
            if (topologyInterface == nullptr)
                continue;
            // Each target with the number it gives the LUN: two targets may
            // present one LUN under different numbers.
            std::vector<std::pair<const ns1__HostScsiTopologyTarget*, int>> targets;
            for (const ns1__HostScsiTopologyTarget* target : topologyInterface->target) {
                if (target == nullptr)
                    continue;
                for (const ns1__HostScsiTopologyLun* entry : target->lun) {
                    // The first match is enough: a target contributes one number for this LUN.
                    if (entry != nullptr && entry->scsiLun == *lun->key) {
                        targets.emplace_back(target, entry->lun);
                        break;
                    }
                }
            }
            // Interfaces that do not reach the LUN are dropped before the adapter lookup, so
            // unrelated adapters stay out of the backing.
            if (targets.empty())
                continue;
            const ns1__HostHostBusAdapter* adapter = nullptr;
            for (const ns1__HostHostBusAdapter* candidate : devices.hostBusAdapter) {
                if (candidate != nullptr && candidate->key != nullptr &&
                    *candidate->key == topologyInterface->adapter) {
                    adapter = candidate;
                    break;
                }
            }
            if (adapter == nullptr)
                continue;
            // The adapter class decides which list is filled; an adapter that is neither iSCSI nor
            // Fibre Channel adds nothing.
            if (const auto* iscsi = dynamic_cast<const ns1__HostInternetScsiHba*>(adapter)) {
                IScsiAdapter entry{iscsi->iScsiName, {}};
                for (const auto& [target, number] : targets) {
                    // The transport holds the target's iSCSI name and addresses. A target with
                    // another kind of transport is left out, but the adapter entry is still added.
                    const auto* transport = dynamic_cast<const ns1__HostInternetScsiTargetTransport*>(target->transport);
                    if (transport == nullptr)
                        continue;
                    // Of several addresses the first is kept; a target without one gets an empty
                    // string.
                    entry.Targets.push_back(IScsiTarget{
                        transport->address.empty() ? std::string() : transport->address.front(), transport->iScsiName,
                        {StorageLun{extent.diskName, number, displayName}}});
                }
                backing.IScsiAdapters.push_back(std::move(entry));
            } else if (const auto* fc = dynamic_cast<const ns1__HostFibreChannelHba*>(adapter)) {
                // The casts keep the bit pattern of the world wide names, so a name with its top
                // bit set reads as a large number and not as a negative one.
                FcAdapter entry{static_cast<uint64_t>(fc->nodeWorldWideName),
                                static_cast<uint64_t>(fc->portWorldWideName),
                                {}};
                for (const auto& [target, number] : targets) {
                    const auto* transport =
                        dynamic_cast<const ns1__HostFibreChannelTargetTransport*>(target->transport);
                    if (transport == nullptr)
                        continue;
                    entry.Targets.push_back(FcTarget{static_cast<uint64_t>(transport->nodeWorldWideName),
                                                     static_cast<uint64_t>(transport->portWorldWideName),
                                                     {StorageLun{extent.diskName, number, displayName}}});
                }
                backing.FcAdapters.push_back(std::move(entry));
            }
        }
    }

    // Keys are the volume names as the host reports them, compared exactly, including case.
    std::map<std::string, NasBacking> nas_;
    std::map<std::string, VmfsBacking> vmfs_;
};

// Keeps the selection set alive as long as the object selection that uses it.
class StorageSystemBuilder {
public:
    // Leads the collector from the host to its storage system, the object that carries the two
    // requested properties.
    StorageSystemBuilder() : toStorageSystem_(MakeTraversalSpec("HToSS", "HostSystem", "configManager.storageSystem", false))
    {
    }
    void operator()(std::vector<ns1__SelectionSpec*>& specs) const
    {
        specs.push_back(toStorageSystem_->GetTraversalSpec());
    }

private:
    // Shared ownership lets copies of the builder refer to one traversal spec, so the spec lives
    // until the last copy is gone.
    std::shared_ptr<TraversalSpec> toStorageSystem_;
};

}  // namespace

std::unique_ptr<StorageBackingEx> CreateDatastoreBacking(VixSupp& session, const std::string& hostId)
{
    const ManagedObjectReference host("HostSystem", hostId);
    const CombinedPropertySpec<ns1__ObjectSpec> objects{MakeObjectSpecProvider(host, true, StorageSystemBuilder())};
    const CombinedPropertySpec<ns1__PropertySpec> properties{
        MakePropertySpecProvider("HostStorageSystem", false, {"fileSystemVolumeInfo", "storageDeviceInfo"})};
    auto backing = std::make_unique<DatastoreBackingImpl>();
    PropertyCollector collector(session);
    // The callback fills `backing` before it is returned. Init adds to the maps without clearing
    // them, so a second call would merge its volumes into the first.
    collector.RetrieveProperties(objects, properties,
                                 [&backing](const std::vector<ns1__ObjectContent*>& contents) { backing->Init(contents); });
    return backing;
}

std::vector<std::wstring> CollectDatastoreHosts(VixSupp& session, const std::string& datastoreId)
{
    const ManagedObjectReference datastore("Datastore", datastoreId);
    // The "host" property belongs to the datastore itself, so the selection callback adds no
    // traversal.
    const CombinedPropertySpec<ns1__ObjectSpec> objects{
        MakeObjectSpecProvider(datastore, false, [](std::vector<ns1__SelectionSpec*>&) {})};
    const CombinedPropertySpec<ns1__PropertySpec> properties{MakePropertySpecProvider("Datastore", false, {"host"})};
    std::vector<std::wstring> hosts;
    PropertyCollector collector(session);
    collector.RetrieveProperties(objects, properties, [&](const std::vector<ns1__ObjectContent*>& contents) {
        // No object in the answer gives an empty host list, not an error.
        if (contents.empty() || contents.front() == nullptr)
            return;
        const ns1__ArrayOfDatastoreHostMount* mounts = nullptr;
        ApplyProperties(ContentPropertyTable{{"host", BindPropertyValue([&mounts](xsd__anyType* value) {
                                                  mounts = dynamic_cast<const ns1__ArrayOfDatastoreHostMount*>(value);
                                              })}},
                        *contents.front());
        // Here the object came back but its mount list is absent or of another class, which is
        // reported with the datastore id.
        if (mounts == nullptr) {
            throw Common::Error(COMMON_LOCATION, kBackingInfoError,
                                Common::Format(Common::GetMessageText(Msg::kVsphereDatastoreHostsFailed),
                                               {Common::FromUtf8String(datastoreId)}));
        }
        // Hosts keep the order of the mount list. The key of a mount is the reference to its host,
        // and its text is the host id.
        for (const ns1__DatastoreHostMount* mount : mounts->DatastoreHostMount) {
            if (mount != nullptr && mount->key != nullptr)
                hosts.push_back(Common::FromUtf8String(mount->key->__item));
        }
    });
    return hosts;
}

}  // namespace VirtualWareRaw
