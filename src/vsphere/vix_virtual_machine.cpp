// The virtual machine object: property reads, the record reader, the device
// cache with its lookups, the file list and the composite lease holder.
#include "vsphere/vix_virtual_machine.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "device_lists.h"
#include "foundation/message_keys.h"
#include "foundation/message_catalogue.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "record_setters.h"
#include "vm_network.h"
#include "vm_operations.h"
#include "vsphere/conversions.h"
#include "vsphere/disk_areas.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_accessor.h"
#include "vsphere/property_collector.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vm_device_changes.h"
#include "vsphere/vix_guest.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

namespace {

// Reports a broken assumption with its expression. Callers do not count on it to stop the program:
// ApplyContent and CurrentSnapshotId handle the failed case again right after the check.
void CheckMachine(bool condition, const char* expression)
{
    if (!condition)
        Common::AssertionFailed(expression, __FILE__, __LINE__);
}

// Thrown by ControllersWithType for a bus it does not handle.
Common::Error NotImplemented(const Common::ErrorLocation& location)
{
    return Common::Error(location, kMachineOperationNotImplemented,
                         Common::GetMessageText(Msg::kVsphereNotImplemented));
}

// Builds the error for an unknown device id. The code and the message differ per kind of device,
// and the id is put into the message's placeholder.
Common::Error NotFound(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                       const std::string& id)
{
    return Common::Error(location, code, Common::Format(Common::GetMessageText(key), {Common::FromUtf8String(id)}));
}

// True from 6.5 on: 6.4 fails the minor test, 6.5 passes it, and 7.0 passes through the major
// number although its minor number is 0.
bool AtLeast65(ApiVersion version)
{
    return version.Major > 6 || (version.Major == 6 && version.Minor > 4);
}

}  // namespace

// Takes disks from the iterator until bus type, controller number and unit number all match, and
// hands that disk to the caller, or null at the end. The iterator is used up to that point, so a
// second search on it starts behind the match and needs a fresh enumeration to see all disks.
std::unique_ptr<VixDisk> FindDiskAt(Iterator<VixDisk>& disks, DiskBusType bus, int controllerNumber, int unitNumber)
{
    std::unique_ptr<VixDisk> disk;
    while (disks.Next(disk)) {
        if (GetDiskBusType(*disk) == bus && disk->GetBusNumber() == controllerNumber &&
            disk->GetUnitNumber() == unitNumber)
            return disk;
    }
    return nullptr;
}

// --- the record reader ----------------------------------------------------

std::vector<std::string> MachineRecordPaths(const std::string& type, ApiVersion version, bool withDevices)
{
    // The property collector rejects a whole request that names a property which the type or the
    // API version lacks, so the list is built from both. Version 4, for example, adds the instance
    // UUID and change tracking but not the cores per socket, which need version 5.
    const bool machine = type == "VirtualMachine";
    std::vector<std::string> paths = {"config.name", "config.uuid"};
    if (version.Major > 3)
        paths.insert(paths.end(), {"config.instanceUuid", "config.changeTrackingEnabled"});
    paths.insert(paths.end(), {"config.hardware.memoryMB", "config.hardware.numCPU"});
    if (version.Major > 4)
        paths.push_back("config.hardware.numCoresPerSocket");
    paths.insert(paths.end(), {"config.guestFullName", "config.guestId", "config.files.vmPathName", "config.template"});
    // A snapshot object carries a configuration but no guest, runtime or storage summary, so these
    // paths are asked for on a machine only. Their record fields keep their initial values when a
    // snapshot is read.
    if (machine) {
        paths.insert(paths.end(),
                     {"guest.toolsStatus", "guest.hostName", "guest.net", "snapshot.currentSnapshot", "runtime.host"});
        if (version.Major > 3)
            paths.insert(paths.end(), {"summary.storage.committed", "summary.storage.uncommitted"});
    }
    paths.insert(paths.end(), {"config.datastoreUrl", "config.annotation"});
    // The device list is left out unless the caller wants device objects. Without this path
    // ApplyContent finds no list and leaves the caller's DeviceLists alone.
    if (withDevices)
        paths.push_back("config.hardware.device");
    paths.insert(paths.end(), {"config.version", "config.extraConfig"});
    if (AtLeast65(version))
        paths.push_back("config.bootOptions.efiSecureBootEnabled");
    return paths;
}

namespace {

// Turns the properties of one returned object into record fields and, on request, into device
// lists. It holds a reference to the caller's record and a plain pointer to the caller's lists, so
// it must not outlive either.
class MachineRecordReader {
public:
    // An empty snapshotId means that the record describes the machine itself, and null devices
    // mean that no device lists are wanted.
    MachineRecordReader(const std::shared_ptr<VixSupp>& session, const std::shared_ptr<VixLeaseKeeperProvider>& leaseKeeper,
                        const std::string& snapshotId, VirtualMachine& record, DeviceLists* devices)
        : session_(session), leaseKeeper_(leaseKeeper), snapshotId_(snapshotId), record_(record), devices_(devices)
    {
    }

    // Runs once for each object content that the dispatcher passes on. Plain fields are copied
    // first and the devices last, because building the disks needs the snapshot id, which for a
    // machine comes from the same answer.
    void ApplyContent(ns1__ObjectContent* content)
    {
        CheckMachine(content != nullptr, "content");
        if (content == nullptr)
            return;
        const auto properties = CreateStaticVixAccessor(*content);
        // A setter runs only when its property came back. One that was not asked for, or that the
        // server left out, keeps the value already in the record, so the full list below can serve
        // machines, snapshots and all API versions.
        auto apply = [&](const char* path, const ValueSetter& setter) {
            if (xsd__anyType* value = properties->Get(path))
                setter(value);
        };
        VirtualMachine& r = record_;
        apply("config.guestFullName", Setters::Text(r.Guest.GuestFullName));
        apply("config.guestId", Setters::GuestOs(r.Guest.GuestOs));
        apply("config.name", Setters::EntityName(r.Name));
        apply("config.hardware.memoryMB", Setters::Int64(r.MemoryMB));
        apply("config.hardware.numCPU", Setters::Int(r.CpuCount));
        apply("config.hardware.numCoresPerSocket", Setters::Int(r.CoresPerSocket));
        apply("config.files.vmPathName", Setters::Text(r.VmPathName));
        apply("config.template", Setters::Boolean(r.IsTemplate));
        apply("guest.toolsStatus", Setters::ToolsStatus(r.Guest));
        apply("guest.hostName", Setters::LenientWideText(r.Guest.HostName));
        apply("guest.net", Setters::GuestAddresses(r.Guest.IpAddresses));
        apply("runtime.host", Setters::Reference(r.HostId));
        apply("config.uuid", Setters::Text(r.Uuid));
        apply("config.instanceUuid", Setters::Text(r.InstanceUuid));
        apply("config.annotation", Setters::LenientWideText(r.Annotation));
        apply("config.bootOptions.efiSecureBootEnabled", Setters::Boolean(r.EfiSecureBoot));
        // Cleared even when no datastore list came back, so the names always belong to this
        // reading and do not pile up.
        r.DatastoreNames.clear();
        if (const auto* urls = Setters::As<ns1__ArrayOfVirtualMachineConfigInfoDatastoreUrlPair>(
                properties->Get("config.datastoreUrl"))) {
            for (const auto* pair : urls->VirtualMachineConfigInfoDatastoreUrlPair) {
                // Null entries are skipped; only the names are kept, not the URLs.
                if (pair != nullptr)
                    r.DatastoreNames.push_back(pair->name);
            }
        }
        xsd__anyType* version = properties->Get("config.version");
        // MachineRecordPaths asks for this path for both types and in every version, so its
        // absence points to a broken answer and not to an old server.
        CheckMachine(version != nullptr, "version && \"Version expected allway present\"");
        apply("config.version", Setters::Text(r.Version));
        apply("summary.storage.committed", Setters::Int64(r.CommittedBytes));
        apply("summary.storage.uncommitted", Setters::Int64(r.UncommittedBytes));
        apply("config.changeTrackingEnabled", Setters::Boolean(r.ChangeTracking));
        apply("config.extraConfig", Setters::ExtraConfig(r.ExtraConfig));

        const auto* devices = Setters::As<ns1__ArrayOfVirtualDevice>(properties->Get("config.hardware.device"));
        // Leaves the caller's lists untouched, both when no devices are wanted and when the answer
        // holds none.
        if (devices_ == nullptr || devices == nullptr)
            return;
        // A snapshot's own id was given to the constructor and must stay. For a machine the
        // current snapshot is used, and one without snapshots leaves the id empty.
        if (snapshotId_.empty()) {
            if (xsd__anyType* current = properties->Get("snapshot.currentSnapshot")) {
                const auto* reference = Setters::As<ns1__ManagedObjectReference>(current);
                const bool snapshot = reference != nullptr && reference->type != nullptr &&
                                      *reference->type == "VirtualMachineSnapshot";
                CheckMachine(snapshot, "!\"Invalid current snapshot type\"");
                if (reference != nullptr)
                    snapshotId_ = reference->__item;
            }
        }
        // The disks share the areas of the snapshot the record describes.
        *devices_ = BuildDeviceLists(devices->VirtualDevice,
                                     CreateVixDiskAreas(record_.Id, snapshotId_, session_, leaseKeeper_));
    }

private:
    std::shared_ptr<VixSupp> session_;
    std::shared_ptr<VixLeaseKeeperProvider> leaseKeeper_;
    // Starts with the constructor's value; for a machine it is filled in while the content is
    // applied.
    std::string snapshotId_;
    VirtualMachine& record_;
    // Null when the caller wants the record only.
    DeviceLists* devices_;
};

}  // namespace

void ReadVirtualMachineRecord(const std::shared_ptr<VixSupp>& session,
                              const std::shared_ptr<VixLeaseKeeperProvider>& leaseKeeper, ApiVersion version,
                              const ns1__ManagedObjectReference& object, VirtualMachine& record, DeviceLists* devices)
{
    // A reference may come without a type, which is then treated as an empty one. Such an object
    // matches neither known type, and no property paths are requested for it.
    const std::string type = object.type != nullptr ? *object.type : std::string();
    // For anything but a machine the object's own id serves as the snapshot id, so the disks of a
    // snapshot record share the areas of that snapshot and not of the current one.
    const std::string snapshotId = type != "VirtualMachine" ? object.__item : std::string();
    if (type == "VirtualMachineSnapshot")
        CheckMachine(!snapshotId.empty(), "!SnapId.empty()");
    std::vector<std::string> paths;
    if (type == "VirtualMachine" || type == "VirtualMachineSnapshot")
        paths = MachineRecordPaths(type, version, devices != nullptr);
    const ManagedObjectReference start(type, object.__item);
    // The empty lambda adds no selection specs, so the collector reads this one object and does
    // not walk on to others.
    const CombinedPropertySpec<ns1__ObjectSpec> objects{
        MakeObjectSpecProvider(start, false, [](std::vector<ns1__SelectionSpec*>&) {})};
    const CombinedPropertySpec<ns1__PropertySpec> properties{MakePropertySpecProvider(type, false, paths)};
    // The record is changed only through this reader. Its Id is not among the fields the reader
    // fills, so the caller has to set it first if the disks are to know their machine.
    MachineRecordReader reader(session, leaseKeeper, snapshotId, record, devices);
    ObjectTypeDispatcher<ns1__ObjectContent> dispatcher;
    // The handler holds the reader by reference. That works because RetrieveProperties is called
    // before this function returns.
    dispatcher.Add(type, [&reader](ns1__ObjectContent* content) { reader.ApplyContent(content); });
    PropertyCollector collector(*session);
    collector.RetrieveProperties(objects, properties, MakeContentsHandler(dispatcher));
}

// --- the machine object ---------------------------------------------------

namespace {

// Reads single properties of one machine, never cached.
class VMPropertyAccessor : public VixPropertyAccessor {
public:
    VMPropertyAccessor(std::string objectId, std::shared_ptr<VixSupp> session)
        : objectId_(std::move(objectId)), session_(std::move(session))
    {
    }
    // The interface's name for the same read, so that code which knows only VixPropertyAccessor
    // gets current values as well.
    xsd__anyType* Get(const std::string& path) const override { return GetProperty(path); }
    virtual std::string GetObjectId() const { return objectId_; }
    virtual VixSupp& GetSupp() const { return *session_; }

    // The property's current value on the server, or null.
    xsd__anyType* GetProperty(const std::string& path) const
    {
        CheckMachine(session_ != nullptr, "Supp");
        const ManagedObjectReference machine("VirtualMachine", objectId_);
        return session_->GetDynamicProperty(machine, path);
    }
    // The value when present and of class T; otherwise 0x53007A naming the
    // path and the machine.
    template <class T>
    T& GetDynamicPropertyThrow(const std::string& path) const
    {
        // The cast of a null pointer gives null, so a missing property and one of another class
        // both end in the error below.
        if (auto* value = dynamic_cast<T*>(GetProperty(path)))
            return *value;
        throw MakeServerObjectError(COMMON_LOCATION, objectId_, path);
    }

protected:
    std::string objectId_;
    std::shared_ptr<VixSupp> session_;
};

// Gives the caller a copy of the first item with this id, or null. Being a copy, it stays valid
// when the cached list is later refilled.
template <class Impl, class Interface>
std::unique_ptr<Interface> FindById(const std::vector<Impl>& list, const std::string& id)
{
    for (const Impl& item : list) {
        if (item.GetId() == id)
            return std::make_unique<Impl>(item);
    }
    return nullptr;
}

// Replaces the caller's list and keeps the order of the devices.
template <class Impl>
void ListIds(const std::vector<Impl>& list, std::list<std::string>& ids)
{
    ids.clear();
    for (const Impl& item : list)
        ids.push_back(item.GetId());
}

// Works with three kinds of kept state: the record, read once and used until a helper drops it;
// the device lists, read again when marked stale; and the two UUIDs. Getters answer from these
// where they can. Changes go to helper classes, which reach the machine through Access() or
// DeviceAccess() and report back through the callbacks in them.
class VixVirtualMachineImpl final : public VixVirtualMachineEx, public VMPropertyAccessor {
public:
    // Only the two UUIDs are taken from the client's record, and either may be empty. Nothing is
    // read from the server here; each piece of state is loaded on first use.
    VixVirtualMachineImpl(const std::string& objectId, const VirtualMachine& clientRecord, ApiVersion version,
                          std::shared_ptr<VixSupp> session, std::shared_ptr<VixLeaseKeeperProvider> leaseKeeper)
        : VMPropertyAccessor(objectId, std::move(session)),
          uuid_(clientRecord.Uuid),
          instanceUuid_(clientRecord.InstanceUuid),
          version_(version),
          leaseKeeper_(std::move(leaseKeeper))
    {
    }
    // A copy shares the record but has its own device lists and stale flags. Sharing does no harm,
    // because a loaded record is never changed in place: dropping it resets only the pointer of
    // one object, and the other keeps its reading.
    VixVirtualMachineImpl(const VixVirtualMachineImpl&) = default;

    std::unique_ptr<VixVirtualMachine> Clone() override { return std::make_unique<VixVirtualMachineImpl>(*this); }

    const std::string& GetId() override { return objectId_; }
    std::string GetHostId() override { return GetVirtualMachineRecord().HostId; }
    std::wstring GetName() override { return GetVirtualMachineRecord().Name; }
    void SetName(const std::wstring& name) override { VmSettings(Access()).SetName(name); }
    std::string GetGuestOsName() override { return GetVirtualMachineRecord().Guest.GuestFullName; }
    GuestOsType GetGuestOsId() override { return static_cast<GuestOsType>(GetVirtualMachineRecord().Guest.GuestOs); }
    void SetGuestOsId(GuestOsType guest) override { VmSettings(Access()).SetGuestOsId(guest); }
    int64_t GetMemoryMB() override { return GetVirtualMachineRecord().MemoryMB; }
    void SetMemoryMB(int64_t memory) override { VmSettings(Access()).SetMemoryMB(memory); }
    int GetProcessorsCount() override { return GetVirtualMachineRecord().CpuCount; }
    void SetProcessorsCount(int count) override { VmSettings(Access()).SetProcessorsCount(count); }
    int GetProcessorCoresCount() override { return GetVirtualMachineRecord().CoresPerSocket; }
    void SetProcessorCoresCount(int count) override { VmSettings(Access()).SetProcessorCoresCount(count); }
    std::string GetConfigFilePath() override { return GetVirtualMachineRecord().VmPathName; }
    std::string GetDirectory(int kind) override { return VmSettings(Access()).GetDirectory(kind); }
    std::list<std::string> GetDatastores() override { return GetVirtualMachineRecord().DatastoreNames; }
    std::wstring GetAnnotation() override { return GetVirtualMachineRecord().Annotation; }
    void SetAnnotation(const std::wstring& text) override { VmSettings(Access()).SetAnnotation(text); }
    // The address is first translated into the device key, and the boot order is then set by that
    // key. Both steps use the same access object.
    void SetBootableDisk(DiskBusType bus, int busNumber, int unitNumber) override
    {
        const MachineDeviceAccess access = DeviceAccess();
        MachineDisks::SetBootable(access, MachineDisks::GetKey(access, bus, busNumber, unitNumber));
    }
    PowerState GetPowerState() override { return VmSettings(Access()).GetPowerState(); }
    std::string GetIpAddress() override { return VmSettings(Access()).GetIpAddress(); }
    void PowerOn() override { VmSettings(Access()).PowerOn(); }
    void PowerOff() override { VmSettings(Access()).PowerOff(); }
    void ShutdownGuest() override { VmSettings(Access()).ShutdownGuest(); }
    bool IsToolsOk() override { return GetVirtualMachineRecord().Guest.ToolsOk; }
    bool IsToolsOld() override { return GetVirtualMachineRecord().Guest.ToolsOld; }
    std::wstring GetGuestHostName() override { return GetVirtualMachineRecord().Guest.HostName; }
    std::list<std::string> GetGuestIpAddresses() override { return GetVirtualMachineRecord().Guest.IpAddresses; }
    std::string GetUuid() override { return Kept(uuid_, &VirtualMachine::Uuid); }
    std::string GetInstanceUuid() override { return Kept(instanceUuid_, &VirtualMachine::InstanceUuid); }
    void SetInstanceUuid(const std::string& uuid) override
    {
        // The kept UUID follows the change, so the object never answers the
        // one the machine no longer has.
        VmSettings(Access()).SetInstanceUuid(uuid);
        // Stored only after the server call has returned, so a refused change leaves the old UUID
        // in place.
        instanceUuid_ = uuid;
    }
    FirmwareType GetFirmwareType() override { return VmSettings(Access()).GetFirmwareType(); }
    void SetFirmwareType(FirmwareType firmware) override { VmSettings(Access()).SetFirmwareType(firmware); }
    void SetExtraConfiguration(const std::map<std::wstring, std::wstring>& values) override
    {
        VmSettings(Access()).SetExtraConfiguration(values);
    }
    bool CanUpgradeHardware() override { return VmSettings(Access()).CanUpgradeHardware(); }
    void UpgradeHardware(const std::string& version) override { VmSettings(Access()).UpgradeHardware(version); }
    bool IsTemplate() override { return GetVirtualMachineRecord().IsTemplate; }
    int64_t GetCommittedStorage() override { return GetVirtualMachineRecord().CommittedBytes; }
    int64_t GetUncommittedStorage() override { return GetVirtualMachineRecord().UncommittedBytes; }
    std::string GetHardwareVersion() override { return GetVirtualMachineRecord().Version; }
    std::map<std::wstring, std::wstring> GetExtraConfiguration() override { return GetVirtualMachineRecord().ExtraConfig; }
    std::string GetExtraConfigurationValue(const std::string& key) override
    {
        return VmSettings(Access()).GetExtraConfigurationValue(key);
    }
    std::string GetParentFolderId() override { return GetVirtualMachineRecord().ParentId; }
    void MoveToFolder(const std::string& folderId) override { VmSettings(Access()).MoveToFolder(folderId); }
    std::string GetResourcePoolId() override { return VmSettings(Access()).GetResourcePoolId(); }
    void MoveToResourcePool(const std::string& poolId) override { VmSettings(Access()).MoveToResourcePool(poolId); }
    bool GetChangeBlockTracking() override { return VmSettings(Access()).GetChangeBlockTracking(); }
    void SetChangeBlockTracking(bool enabled) override { VmSettings(Access()).SetChangeBlockTracking(enabled); }
    bool GetEfiSecureBoot() override { return GetVirtualMachineRecord().EfiSecureBoot; }
    void SetEfiSecureBoot(bool enabled) override { VmSettings(Access()).SetEfiSecureBoot(enabled); }
    std::string CreateSnapshot(const std::wstring& name, const std::wstring& description, bool quiesce) override
    {
        return VmSnapshots(Access()).CreateSnapshot(name, description, quiesce);
    }
    void RemoveSnapshot(const std::string& id) override { VmSnapshots(Access()).RemoveSnapshot(id); }
    void RevertCurrentSnapshot() override { VmSnapshots(Access()).RevertCurrentSnapshot(); }
    void GetAllSnapshotIDs(std::list<std::string>& ids) override { VmSnapshots(Access()).GetAllSnapshotIDs(ids); }
    std::unique_ptr<VixSnapshot> GetSnapshot(const std::string& id) override { return VmSnapshots(Access()).GetSnapshot(id); }
    std::optional<std::string> GetCurrentSnapshot() override { return VmSnapshots(Access()).GetCurrentSnapshot(); }
    std::vector<std::unique_ptr<VixSnapshot>> GetSnapshotPathFromCurrent() override
    {
        return VmSnapshots(Access()).GetSnapshotPathFromCurrent();
    }
    void RevertToSnapshot(const std::string& id) override { VmSnapshots(Access()).RevertToSnapshot(id); }
    std::string CreateScreenshot() override { return VmSnapshots(Access()).CreateScreenshot(); }
    std::string CreateHardDisk(DiskBusType bus, uint64_t capacityInKB, int busNumber, int unitNumber,
                               const std::string& diskName, const std::string& datastoreName,
                               DiskProvisioning provisioning, std::optional<ControllerType> scsiType) override
    {
        return MachineDisks::Create(DeviceAccess(), bus, capacityInKB, busNumber, unitNumber, diskName, datastoreName,
                                    provisioning, scsiType);
    }
    std::string AddHardDisk(DiskBusType bus, uint64_t capacityInKB, int busNumber, int unitNumber,
                            const std::string& fileName, DiskProvisioning provisioning,
                            std::optional<ControllerType> scsiType) override
    {
        MachineDisks::Add(DeviceAccess(), bus, capacityInKB, busNumber, unitNumber, fileName, provisioning, scsiType);
        // There is no name to report: unlike in CreateHardDisk, the caller chose the file name
        // itself.
        return std::string();
    }
    void RemoveHardDisk(DiskBusType bus, int busNumber, int unitNumber, bool keepFiles) override
    {
        MachineDisks::Remove(DeviceAccess(), bus, busNumber, unitNumber, keepFiles);
    }
    std::unique_ptr<Iterator<VixDisk>> EnumerateHardDisks() override;
    void CreateVMVideoCard(std::optional<int> numDisplays, std::optional<int64_t> videoRamSizeInKB) override
    {
        MachineDrives::CreateVideoCard(DeviceAccess(), numDisplays, videoRamSizeInKB);
    }
    void EnumerateVMVideoCards(std::list<std::string>& ids) override
    {
        // Costs a request only when the lists are stale. One refresh fills six kinds of device, so
        // enumerating floppies after video cards needs no further read.
        RefreshDeviceCache();
        ListIds(cache_.videoCards, ids);
    }
    std::unique_ptr<VixVMVideoCard> GetVMVideoCardById(const std::string& id) override
    {
        // Searches the cached list as it is and reads nothing from the server. The id must come
        // from an earlier enumeration on this object; on a new one the list is empty and the
        // lookup throws. The other lookups by id work in the same way.
        return Found<VixVMVideoCard>(cache_.videoCards, id, kVideoCardNotFound, Msg::kVsphereVideoCardNotFound);
    }
    void CreateNetworkAdapter(NetworkAdapterType type, const std::string& networkName, const std::string& macAddress,
                              bool startConnected) override
    {
        MachineNetwork::Create(DeviceAccess(), type, networkName, macAddress, startConnected);
    }
    void CreateDvsNetworkAdapter(NetworkAdapterType type, const std::string& switchUuid,
                                 const std::string& portgroupKey, const std::string& macAddress) override
    {
        MachineNetwork::CreateDvs(DeviceAccess(), type, switchUuid, portgroupKey, macAddress);
    }
    void EnumerateNetworkAdapters(std::list<std::string>& ids) override
    {
        RefreshDeviceCache();
        ListIds(cache_.netAdapters, ids);
    }
    std::unique_ptr<VixNetAdapter> GetNetAdapterById(const std::string& id) override
    {
        return Found<VixNetAdapter>(cache_.netAdapters, id, kNetworkAdapterNotFound,
                                    Msg::kVsphereNetworkAdapterNotFound);
    }
    void EnumerateCDRoms(std::list<std::string>& ids) override;
    std::unique_ptr<VixCDRom> GetCDRomById(const std::string& id) override
    {
        // These drives are put into the cache by EnumerateCDRoms alone, so that call has to come
        // first.
        return Found<VixCDRom>(cache_.cdRoms, id, kCDRomNotFound, Msg::kVsphereCDRomNotFound);
    }
    void CreateCDRom(CDRomType type, const std::string& name, int busNumber, int unitNumber) override
    {
        MachineDrives::CreateCDRom(DeviceAccess(), type, name, busNumber, unitNumber);
    }
    void EnumerateFloppies(std::list<std::string>& ids) override
    {
        RefreshDeviceCache();
        ListIds(cache_.floppies, ids);
    }
    std::unique_ptr<VixFloppy> GetFloppyById(const std::string& id) override
    {
        return Found<VixFloppy>(cache_.floppies, id, kFloppyNotFound, Msg::kVsphereFloppyNotFound);
    }
    void CreateFloppy(FloppyType type, const std::string& name) override
    {
        MachineDrives::CreateFloppy(DeviceAccess(), type, name);
    }
    void EnumerateSerialPorts(std::list<std::string>& ids) override
    {
        RefreshDeviceCache();
        ListIds(cache_.serialPorts, ids);
    }
    std::unique_ptr<VixSerialPort> GetSerialPortById(const std::string& id) override
    {
        return Found<VixSerialPort>(cache_.serialPorts, id, kSerialPortNotFound, Msg::kVsphereSerialPortNotFound);
    }
    void CreateSerialPort(SerialPortType type, const std::string& name, bool yieldOnPoll) override
    {
        MachineDrives::CreateSerialPort(DeviceAccess(), type, name, yieldOnPoll);
    }
    void EnumerateParallelPorts(std::list<std::string>& ids) override
    {
        RefreshDeviceCache();
        ListIds(cache_.parallelPorts, ids);
    }
    std::unique_ptr<VixParallelPort> GetParallelPortById(const std::string& id) override
    {
        return Found<VixParallelPort>(cache_.parallelPorts, id, kParallelPortNotFound,
                                      Msg::kVsphereParallelPortNotFound);
    }
    void CreateParallelPort(ParallelPortType type, const std::string& name) override
    {
        MachineDrives::CreateParallelPort(DeviceAccess(), type, name);
    }
    void EnumerateSCSIControllers(std::list<std::string>& ids) override
    {
        ids.clear();
        // Loads the controllers of every bus into the cache, although only the SCSI ones are
        // listed here.
        for (const auto& controller : ControllersWithType(DiskBusType::BusSCSI))
            ids.push_back(controller.GetId());
    }
    std::unique_ptr<VixDiskController> GetDiskControllerById(const std::string& id) override
    {
        // The list holds all disk controllers and not just SCSI ones, so after any controller
        // enumeration an id of another bus is found too.
        return Found<VixDiskController>(cache_.diskControllers, id, kDiskControllerNotFound,
                                        Msg::kVsphereScsiAdapterNotFound);
    }
    void GetControllersWithType(DiskBusType bus, std::vector<std::unique_ptr<VixDiskController>>& out) override
    {
        // Emptied before the read, so an error leaves the caller with no controllers instead of
        // outdated ones.
        out.clear();
        for (const auto& controller : ControllersWithType(bus))
            out.push_back(std::make_unique<VixDiskControllerImpl>(controller));
    }
    void CreateSCSIController(ControllerType type, int busNumber) override
    {
        MachineControllers::CreateScsi(DeviceAccess(), type, busNumber);
    }
    void RemoveSCSIControllerById(const std::string& id) override { MachineControllers::RemoveById(DeviceAccess(), id); }
    void ChangeSCSIControllerType(const std::string& id, ControllerType type) override
    {
        MachineControllers::ChangeScsiType(DeviceAccess(), id, type);
    }
    void EnumerateUsbControllers(std::list<std::string>& ids) override
    {
        RefreshDeviceCache();
        ListIds(cache_.usbControllers, ids);
    }
    std::unique_ptr<VixUsbController> GetUsbControllerById(const std::string& id) override
    {
        return Found<VixUsbController>(cache_.usbControllers, id, kUsbControllerNotFound,
                                       Msg::kVsphereUsbControllerNotFound);
    }
    void CreateUsbController(UsbControllerType type) override { MachineControllers::CreateUsb(DeviceAccess(), type); }
    std::unique_ptr<Iterator<VixFile>> GetFiles() override;
    void AttachHardDisk(DiskBusType bus, const std::string& fileName, uint64_t capacityInKB, int busNumber,
                        int unitNumber, uint32_t mode, std::optional<ControllerType> controllerType) override
    {
        MachineDisks::Attach(DeviceAccess(), bus, fileName, capacityInKB, busNumber, unitNumber, mode, controllerType);
    }
    void ModifyHardDisk(DiskBusType bus, int busNumber, int unitNumber, std::optional<int64_t> capacityInKB,
                        std::optional<int64_t> ioLimit, std::optional<std::pair<int, int>> shares) override
    {
        MachineDisks::Modify(DeviceAccess(), bus, busNumber, unitNumber, capacityInKB, ioLimit, shares);
    }
    void Reload() override { ReloadMachine(Access()); }
    std::unique_ptr<VixGuestOS> LoginToGuest(const std::wstring& user, const std::wstring& password) override
    {
        // The namespace has to be written out: within the class the plain name means this method,
        // which hides the free function.
        return VirtualWareRaw::LoginToGuest(Access(), user, password);
    }
    void RebindNetworkAdapterToDvs(const std::string& id) override { MachineNetwork::RebindToDvs(DeviceAccess(), id); }
    void UnbindNetworkAdapterFromDvs(const std::string& id) override
    {
        MachineNetwork::UnbindFromDvs(DeviceAccess(), id);
    }

    // The cached record, read on first use.
    const VirtualMachine& GetVirtualMachineRecord()
    {
        // One read serves all getters that use the record, until the drop callback of Access()
        // resets it. Values changed on the server in the meantime are not seen before that.
        if (!record_) {
            auto record = std::make_shared<VirtualMachine>();
            // Has to be set before the read, as the reader uses the record's Id when it builds
            // disks and never fills it in.
            record->Id = objectId_;
            const ManagedObjectReference machine("VirtualMachine", objectId_);
            ReadVirtualMachineRecord(session_, leaseKeeper_, version_, machine, *record);
            // Stored only when the read has succeeded. If it throws, record_ stays empty and the
            // next getter tries again.
            record_ = std::move(record);
        }
        // The reference is good only as long as the record is kept, so it should not be held
        // across a call that may drop the record.
        return *record_;
    }

private:
    template <class Interface, class Impl>
    std::unique_ptr<Interface> Found(const std::vector<Impl>& list, const std::string& id, uint32_t code,
                                     Common::MessageKey key)
    {
        // Turns the null of FindById into an error that names the id, with the code and text of
        // the device kind.
        if (auto found = FindById<Impl, Interface>(list, id))
            return found;
        throw NotFound(COMMON_LOCATION, code, key, id);
    }

    // One fresh read of the device list. With `diskAreas` its disks share
    // the areas of the machine's current snapshot (none without one), whose
    // id is asked for only when the list holds a disk; the callers that drop
    // the disks ask for no snapshot.
    DeviceLists LoadHardware(bool diskAreas = false)
    {
        if (!diskAreas) {
            const auto& devices = GetDynamicPropertyThrow<ns1__ArrayOfVirtualDevice>("config.hardware.device");
            // Built without disk areas, which is why the callers of this variant must not hand out
            // its disks.
            return BuildDeviceLists(devices.VirtualDevice, nullptr);
        }
        // The devices and the current snapshot in one request: a request of
        // its own for the snapshot doubled the calls of a disk enumeration.
        ns1__ArrayOfVirtualDevice* devices = nullptr;
        xsd__anyType* current = nullptr;
        const ManagedObjectReference machine("VirtualMachine", objectId_);
        const CombinedPropertySpec<ns1__ObjectSpec> objects{
            MakeObjectSpecProvider(machine, false, [](std::vector<ns1__SelectionSpec*>&) {})};
        // Both paths travel in one request. The snapshot is missing from the answer when the
        // machine has none, and that is no error.
        const CombinedPropertySpec<ns1__PropertySpec> properties{
            MakePropertySpecProvider("VirtualMachine", false, {"config.hardware.device", "snapshot.currentSnapshot"})};
        try {
            CheckMachine(session_ != nullptr, "Supp");
            PropertyCollector collector(*session_);
            collector.RetrieveProperties(objects, properties, MakeContentsHandler([&](ns1__ObjectContent* content) {
                // The first content with a device list wins; later ones would otherwise overwrite
                // both pointers.
                if (content == nullptr || devices != nullptr)
                    return;
                const auto values = CreateStaticVixAccessor(*content);
                devices = dynamic_cast<ns1__ArrayOfVirtualDevice*>(values->Get("config.hardware.device"));
                current = values->Get("snapshot.currentSnapshot");
            }));
        } catch (const Common::Error& error) {
            // A failed request is reported as the device list that could not be obtained, the same
            // error as for a missing list below, with the server's error kept as the cause.
            Common::Error failure = MakeServerObjectError(COMMON_LOCATION, objectId_, "config.hardware.device");
            failure.SetCause(error);
            throw failure;
        }
        // Reached when no content came, or when the property was absent or of another class.
        if (devices == nullptr)
            throw MakeServerObjectError(COMMON_LOCATION, objectId_, "config.hardware.device");
        // A null device fails the cast and simply does not count as a disk.
        const bool disks = std::any_of(devices->VirtualDevice.begin(), devices->VirtualDevice.end(),
                                       [](ns1__VirtualDevice* device) { return dynamic_cast<ns1__VirtualDisk*>(device); });
        std::shared_ptr<VixDiskAreas> areas;
        // One areas object serves all disks of this reading. Without a disk it stays null and
        // CreateVixDiskAreas is not called.
        if (disks)
            areas = CreateVixDiskAreas(objectId_, CurrentSnapshotId(current), session_, leaseKeeper_);
        return BuildDeviceLists(devices->VirtualDevice, std::move(areas));
    }
    // The id of the current snapshot a machine's "snapshot.currentSnapshot"
    // names; empty without one (or, after the assertion, of another type).
    static std::string CurrentSnapshotId(xsd__anyType* value)
    {
        const auto* reference = dynamic_cast<ns1__ManagedObjectReference*>(value);
        // The normal case of a machine without a snapshot: a null value passes through the cast as
        // null.
        if (reference == nullptr)
            return std::string();
        if (reference->type == nullptr || *reference->type != "VirtualMachineSnapshot") {
            CheckMachine(false, "!\"Invalid snapshot type\"");
            return std::string();
        }
        return reference->__item;
    }
    // Fills the six lists that share devicesStale_. Disks, disk controllers and CD drives are left
    // out, because other methods load them by their own rules.
    void RefreshDeviceCache()
    {
        if (!devicesStale_)
            return;
        // Read into a local first. If the read throws, the old lists and the stale flag remain,
        // and the next enumeration tries again.
        DeviceLists fresh = LoadHardware();
        cache_.videoCards = std::move(fresh.videoCards);
        cache_.serialPorts = std::move(fresh.serialPorts);
        cache_.parallelPorts = std::move(fresh.parallelPorts);
        cache_.floppies = std::move(fresh.floppies);
        cache_.netAdapters = std::move(fresh.netAdapters);
        cache_.usbControllers = std::move(fresh.usbControllers);
        devicesStale_ = false;
    }
    // Gives copies of the cached controllers on one bus. The whole list is loaded when stale, so
    // asking for SCSI and then for SATA takes a single read.
    std::vector<VixDiskControllerImpl> ControllersWithType(DiskBusType bus)
    {
        if (controllersStale_) {
            cache_.diskControllers = LoadHardware().diskControllers;
            controllersStale_ = false;
        }
        // Any other bus ends in an error and not in an empty list, so the caller can tell "not
        // handled" from "none present".
        if (bus != DiskBusType::BusSCSI && bus != DiskBusType::BusSATA && bus != DiskBusType::BusNVME)
            throw NotImplemented(COMMON_LOCATION);
        std::vector<VixDiskControllerImpl> matching;
        for (const auto& controller : cache_.diskControllers) {
            if (GetControllerBusType(controller) == bus)
                matching.push_back(controller);
        }
        return matching;
    }
    // A change of the machine's devices: every list is read again next time.
    void DevicesChanged()
    {
        // Only the flags change. The lists keep their contents until the next enumeration, so
        // lookups by id still answer from the earlier reading. CD drives need no flag, since each
        // enumeration of them reads afresh.
        devicesStale_ = true;
        controllersStale_ = true;
    }

    // Empty until known; Kept fills it from the record on the first request.
    std::string uuid_;
    std::string instanceUuid_;
    ApiVersion version_;
    std::shared_ptr<VixLeaseKeeperProvider> leaseKeeper_;
    // Its disk list stays empty: EnumerateHardDisks gives its disks to the caller and keeps none.
    DeviceLists cache_;
    // Covers the six lists of RefreshDeviceCache and starts as true, so the first enumeration
    // reads.
    bool devicesStale_ = true;
    // Covers the disk controllers only, and is cleared by ControllersWithType alone.
    bool controllersStale_ = true;
    // Null means not read yet or dropped. Clones may point to the same record, so it is replaced
    // and never edited.
    std::shared_ptr<VirtualMachine> record_;

    // Identity, settings, power, moves, snapshots and screenshots
    // (vm_settings.cpp, vm_snapshots.cpp) reach the machine through these.
    MachineAccess Access()
    {
        // The first callback loads the record on demand and the second drops it, so that the next
        // getter reads again. Both capture this object, so the access must not be used after the
        // object is gone.
        return {session_, leaseKeeper_, objectId_, version_,
                [this]() -> const VirtualMachine& { return GetVirtualMachineRecord(); }, [this] { record_.reset(); }};
    }
    // A UUID kept since construction, taken from the record while empty.
    std::string Kept(std::string& kept, std::string VirtualMachine::*field)
    {
        // With an empty uuid_ the first call takes the value from the record and stores it, and
        // later calls answer without the record. A kept value therefore outlives a dropped record,
        // which is why SetInstanceUuid updates its own copy by hand.
        if (kept.empty())
            kept = GetVirtualMachineRecord().*field;
        return kept;
    }
    // What the changes of the hard disks, controllers, drives and ports use.
    MachineDeviceAccess DeviceAccess()
    {
        // Gives the helpers this object as their property accessor, for uncached reads, and three
        // callbacks: one for the record, one that marks the device lists as stale, and one that
        // takes a single controller out of the cache.
        return MachineDeviceAccess{session_,
                                   objectId_,
                                   version_,
                                   *this,
                                   [this]() -> const VirtualMachine& { return GetVirtualMachineRecord(); },
                                   [this] { DevicesChanged(); },
                                   [this](const std::string& id) {
                                       // Removes the controller at once, so a lookup by its id
                                       // fails from then on without waiting for the next
                                       // enumeration. An unknown id changes nothing.
                                       auto& list = cache_.diskControllers;
                                       auto found = std::find_if(list.begin(), list.end(),
                                                                 [&id](const auto& c) { return c.GetId() == id; });
                                       if (found != list.end())
                                           list.erase(found);
                                   }};
    }
};

std::unique_ptr<Iterator<VixDisk>> VixVirtualMachineImpl::EnumerateHardDisks()
{
    // Reads afresh on every call, whatever the stale flags say, and asks for the disk areas,
    // because these disks do go to the caller.
    DeviceLists fresh = LoadHardware(true);
    // The same fresh read fills the lists that are read once, sparing their
    // first enumeration a read of its own.
    if (devicesStale_) {
        // Done only when the lists are stale; lists that are still current are left as they are.
        cache_.videoCards = fresh.videoCards;
        cache_.serialPorts = fresh.serialPorts;
        cache_.parallelPorts = fresh.parallelPorts;
        cache_.floppies = fresh.floppies;
        cache_.netAdapters = fresh.netAdapters;
        cache_.usbControllers = fresh.usbControllers;
        devicesStale_ = false;
    }
    std::vector<VixDiskImpl> disks = fresh.disks;
    for (VixDiskImpl& disk : disks) {
        // A disk names its controller only by key, so the matching controller from the same
        // reading is attached to it. A disk with controller key 1000, for example, gets the
        // controller whose key is 1000. If none matches, no controller is set.
        for (const VixDiskControllerImpl& controller : fresh.diskControllers) {
            if (controller.GetKey() == disk.GetControllerKey()) {
                disk.SetController(controller);
                break;
            }
        }
    }
    // Moved only now, because the loop above still searches this list.
    cache_.diskControllers = std::move(fresh.diskControllers);
    // The iterator owns the disks, so they stay usable when the cache is refilled or this object
    // goes away.
    return std::make_unique<ObjectsArrayIterator<VixDisk, VixDiskImpl>>(std::move(disks));
}

void VixVirtualMachineImpl::EnumerateCDRoms(std::list<std::string>& ids)
{
    // Always a fresh read, so the drives and the controllers they are matched with come from the
    // same moment.
    DeviceLists fresh = LoadHardware();
    // Drives are changed in place, so the copies that GetCDRomById later hands out carry the bus
    // number.
    for (VixCDRomImpl& drive : fresh.cdRoms) {
        for (const VixDiskControllerImpl& controller : fresh.diskControllers) {
            if (controller.GetKey() == drive.GetControllerKey()) {
                // Only bus numbers 0 and 1 are expected for a controller that holds a CD drive.
                CheckMachine(controller.GetBusNumber() < 2, "num < 2");
                drive.SetBusNumber(controller.GetBusNumber());
                break;
            }
        }
    }
    // The ids have to be listed before the drives are moved into the cache, as the local list may
    // not be relied on after the move.
    ListIds(fresh.cdRoms, ids);
    cache_.cdRoms = std::move(fresh.cdRoms);
    cache_.diskControllers = std::move(fresh.diskControllers);
}

std::unique_ptr<Iterator<VixFile>> VixVirtualMachineImpl::GetFiles()
{
    // Read from the server at each call and never cached; a missing file list throws the error
    // that names this path.
    const auto& layout = GetDynamicPropertyThrow<ns1__ArrayOfVirtualMachineFileLayoutExFileInfo>("layoutEx.file");
    std::vector<VixFileImpl> files;
    for (const auto* file : layout.VirtualMachineFileLayoutExFileInfo) {
        // Null entries are dropped, so the iterator yields real files only.
        if (file != nullptr)
            files.emplace_back(file->size, file->name, file->type);
    }
    // The files are copies of size, name and type, owned by the iterator and independent of the
    // server's answer.
    return std::make_unique<ObjectsArrayIterator<VixFile, VixFileImpl>>(std::move(files));
}

}  // namespace

std::unique_ptr<VixVirtualMachineEx> CreateVixVirtualMachine(const std::string& objectId,
                                                             std::shared_ptr<VixSupp> session,
                                                             std::shared_ptr<VixLeaseKeeperProvider> leaseKeeper,
                                                             const VirtualMachine& clientRecord, ApiVersion version)
{
    // Checked before the pointer is moved into the new object, since it would be empty afterwards.
    // Whether the machine exists is not checked here; a wrong id shows at the first read from the
    // server.
    CheckMachine(session != nullptr, "supp");
    return std::make_unique<VixVirtualMachineImpl>(objectId, clientRecord, version, std::move(session),
                                                   std::move(leaseKeeper));
}

}  // namespace VirtualWareRaw
