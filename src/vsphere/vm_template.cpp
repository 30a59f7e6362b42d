// The template of a machine that does not exist yet, the disk and controller
// templates it hands out for its planned devices, and the choice of how
// Create makes the machine.
#include "vsphere/vm_template.h"

#include <algorithm>
#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "vm_creation_config.h"
#include "vsphere/conversions.h"
#include "vsphere/disk_file_name.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"

namespace VirtualWareRaw {
namespace {

// Callers that go on after a failed check handle the failed case themselves, so they don't rely on
// whether AssertionFailed returns. The file and line reported are those of this helper, which
// leaves the expression text to tell one check from another.
void CheckTemplate(bool condition, const char* expression)
{
    if (!condition)
        Common::AssertionFailed(expression, __FILE__, __LINE__);
}

// Returns the error instead of throwing it, so that the throw stands at the call site and a
// function that returns a value can end there without a return statement. The location comes from
// the caller for the same reason: it names the refused operation and not this helper.
Common::Error NotImplementedIn(const Common::ErrorLocation& location)
{
    return Common::Error(location, kMachineOperationNotImplemented,
                         Common::GetMessageText(Msg::kVsphereNotImplemented));
}

// The location of a template operation, named as the operation itself
// ("VirtualMachineTemplate::PowerOn").
#define TEMPLATE_LOCATION(cls, op) \
    (::Common::ErrorLocation{::Common::LocationId(__FILE__, __LINE__), __FILE__, cls "::" op, __LINE__})
// An operation that needs a real machine.
#define NOT_ON_TEMPLATE(op) throw NotImplementedIn(TEMPLATE_LOCATION("VirtualMachineTemplate", op))

// --- planned controllers and disks -----------------------------------------

class ControllerTemplate final : public VixDiskController {
public:
    // The id is the number of the type in decimal and leaves the bus out, so two controllers of
    // one type on buses 0 and 1 share an id and are told apart by GetBusNumber. All three values
    // are fixed at construction.
    ControllerTemplate(ControllerType type, int bus)
        : type_(type), bus_(bus), id_(std::to_string(static_cast<int>(type)))
    {
    }
    std::string GetId() const override { return id_; }
    ControllerType GetType() const override { return type_; }
    int GetBusNumber() const override { return bus_; }

private:
    ControllerType type_;
    int bus_;
    std::string id_;
};

// Copies the type and bus out of the record, so the result stays valid when the vector that holds
// the record grows and moves its elements.
std::shared_ptr<ControllerTemplate> ScsiControllerTemplate(const VixAddDeviceSpec::SCSIController& record)
{
    return std::make_shared<ControllerTemplate>(record.type, record.bus);
}
// A SATA controller has one possible type, so its bus number is enough to build it. The signature
// must stay the same as that of NvmeControllerTemplate, because AddBusDisks takes either of them
// as a plain function pointer.
std::shared_ptr<ControllerTemplate> SataControllerTemplate(int bus)
{
    return std::make_shared<ControllerTemplate>(ControllerType::SATA, bus);
}
std::shared_ptr<ControllerTemplate> NvmeControllerTemplate(int bus)
{
    return std::make_shared<ControllerTemplate>(ControllerType::NVME, bus);
}

// Joins the bus name, the bus number and the unit, with a colon between the two numbers: bus 1 and
// unit 3 give the bus name followed by "1:3". Disks planned on different units of a bus therefore
// get different ids.
std::string DiskTemplateId(DiskBusType bus, int busNumber, int unit)
{
    return WideToNarrowString(DiskBusTypeToName(bus)) + std::to_string(busNumber) + ":" + std::to_string(unit);
}

// A planned disk as seen through the interface of a real one. It owns a copy of its record, so a
// list handed out earlier doesn't change when more devices are planned, and it stays usable after
// the template is gone.
class VixDiskTemplate final : public VixDisk, public Cloner<VixDisk> {
public:
    // The controller may be null, which is how an IDE disk, or a disk whose controller was not
    // planned, is described. The id is built from the constructor's arguments and not from the
    // members, so it doesn't depend on the order in which they are initialised.
    VixDiskTemplate(const VixAddDeviceSpec::HDD& record, std::shared_ptr<ControllerTemplate> controller,
                    DiskBusType bus)
        : record_(record), controller_(std::move(controller)), id_(DiskTemplateId(bus, record.bus, record.unit))
    {
    }

    // The copy has its own record and id but shares the controller object. ControllerTemplate has
    // no setters, so neither disk can change what the other sees.
    std::unique_ptr<VixDisk> Clone() override { return std::make_unique<VixDiskTemplate>(*this); }

    const std::string& GetId() const override { return id_; }
    std::string GetUuid() const override { return {}; }
    // For a disk planned through CreateHardDisk this is just the datastore prefix, not a full
    // path, because no file name exists before the machine does.
    std::string GetFileName() const override { return record_.fileName; }
    int GetBusNumber() const override { return record_.bus; }
    int GetUnitNumber() const override { return record_.unit; }
    int64_t GetCapacityInKB() const override { return record_.capacityInKB; }
    DiskProvisioning GetProvisioning() const override { return record_.provisioning; }
    // A planned disk is created persistent; both answers say so.
    bool IsNonPersistent() const override { return false; }
    // The pointer is borrowed: it lives as long as this disk or a clone of it. It can be null, so
    // callers must test it before use.
    const VixDiskController* GetController() const override { return controller_.get(); }
    DiskMode GetDiskMode() const override { return DiskMode::Persistent; }
    bool IsRdm() const override { return false; }
    std::string GetParentFileName() const override { return {}; }
    std::vector<std::string> GetBackingFiles() const override { return {}; }
    void QueryChangedAreas(const std::string&, std::vector<std::pair<uint64_t, uint64_t>>&) override
    {
        // Changed and used areas and the change id describe stored data, which a planned disk
        // doesn't have yet. These calls throw, so that a caller can't take an empty answer for a
        // disk without changes.
        throw NotImplementedIn(TEMPLATE_LOCATION("VixDiskTemplate", "QueryChangedAreas"));
    }
    void QueryUsedAreas(DiskLayout&, std::unique_ptr<VixLeaseHolder>&) override
    {
        throw NotImplementedIn(TEMPLATE_LOCATION("VixDiskTemplate", "QueryUsedAreas"));
    }
    std::string GetChangeId() override { throw NotImplementedIn(TEMPLATE_LOCATION("VixDiskTemplate", "GetChangeId")); }
    // Null stands for no allocation settings: the plan doesn't record any.
    const StorageIOAllocation* GetStorageIOAllocation() const override { return nullptr; }

private:
    VixAddDeviceSpec::HDD record_;
    std::shared_ptr<ControllerTemplate> controller_;
    std::string id_;
};

// --- the template ------------------------------------------------------------

class VirtualMachineTemplate final : public VixVirtualMachineTemplate {
public:
    // Starts a plan from a description, with a new configuration holder. Folder, pool and
    // datastore cluster are kept outside parameters_ because they say where the machine goes, not
    // what it is. Processor counts are not in the part copied here, so they keep the defaults of
    // TemplateParameters until they are set.
    VirtualMachineTemplate(std::shared_ptr<VixSuppProvider> provider, ApiVersion version,
                           const VMCreationDescription& description)
        : provider_(std::move(provider)),
          version_(version),
          folderId_(description.FolderId),
          resourcePoolId_(description.ResourcePoolId),
          storagePodId_(description.DatastoreClusterId),
          configFilePath_(MakeDatastorePathPrefix(description.DatastoreName)),
          configSpec_(CreateVixVMConfigSpec())
    {
        parameters_.HostId = description.HostId;
        parameters_.StorageName = description.DatastoreName;
        parameters_.Name = description.Name;
        parameters_.Annotation = description.Annotation;
        // The description already carries the guest system as a number, so a cast is enough; the
        // other constructor starts from text and has to translate it.
        parameters_.GuestOsId = static_cast<GuestOsType>(description.GuestOs);
        parameters_.MemoryMB = description.MemoryMB;
        parameters_.HardwareVersion = description.HardwareVersion;
        parameters_.ChangeBlockTracking = description.ChangeTracking;
    }

    // Starts a plan from a configuration that is already filled in. The spec must not be null,
    // since it is read at once. Its set fields are copied into parameters_, so that the getters
    // and setters work the same way whichever constructor was used.
    VirtualMachineTemplate(std::shared_ptr<VixSuppProvider> provider, ApiVersion version,
                           const VMTemplateLocation& location, std::unique_ptr<VixVMConfigSpec> spec)
        : provider_(std::move(provider)),
          version_(version),
          folderId_(location.FolderId),
          resourcePoolId_(location.ResourcePoolId),
          storagePodId_(location.DatastoreClusterId),
          configSpec_(std::move(spec))
    {
        parameters_.HostId = location.HostId;
        parameters_.StorageName = location.DatastoreName;
        // Read through configSpec_ and not through the argument, which is null once it has been
        // moved into the member.
        const ns1__VirtualMachineConfigSpec& ready = configSpec_->GetSpec();
        // Optional fields of the SOAP structure are pointers, and null means the field was not
        // given. Each is tested before it is read, and an absent one leaves the default in
        // parameters_ as it is.
        if (ready.name)
            parameters_.Name = NarrowToWideString(*ready.name);
        if (ready.annotation)
            parameters_.Annotation = NarrowToWideString(*ready.annotation);
        // The configuration names the guest system by a string, which is translated to the native
        // number before the cast.
        if (ready.guestId)
            parameters_.GuestOsId = static_cast<GuestOsType>(ToNativeGuestOs(*ready.guestId));
        if (ready.memoryMB)
            parameters_.MemoryMB = *ready.memoryMB;
        if (ready.numCPUs)
            parameters_.Processors = *ready.numCPUs;
        if (ready.numCoresPerSocket)
            parameters_.ProcessorCores = *ready.numCoresPerSocket;
        if (ready.changeTrackingEnabled)
            parameters_.ChangeBlockTracking = *ready.changeTrackingEnabled;
        if (ready.version)
            parameters_.HardwareVersion = *ready.version;
        // Both the files section and the path in it are optional. Without them the path stays
        // empty, while a template made from a description starts with its datastore prefix.
        if (ready.files && ready.files->vmPathName)
            configFilePath_ = *ready.files->vmPathName;
        for (const ns1__OptionValue* option : ready.extraConfig) {
            // The array holds pointers, so an empty slot is passed over before its key is read.
            if (option == nullptr)
                continue;
            // An option value can be of any SOAP type. When it is missing or is not a string the
            // cast gives null, and the key is still kept, with an empty value.
            const auto* text = dynamic_cast<const xsd__string*>(option->value);
            // The first value of a repeated key stands.
            extra_.emplace(NarrowToWideString(option->key),
                           text != nullptr ? NarrowToWideString(text->__item) : std::wstring());
        }
    }

    // --- the two ways to the server and what they are told -------------------

    std::string Create() override
    {
        // Comes before the session is fetched, so an attempt that fails later has also used up the
        // template, and the caller needs a new one to try again.
        Claim();
        const std::shared_ptr<VixSupp> session = provider_->GetSupp();
        // The place is put together at this moment, so MoveToFolder and MoveToResourcePool have an
        // effect only when they are called before Create.
        const CreationPlace place{parameters_.HostId, folderId_, resourcePoolId_, storagePodId_};
        // The three ways are tried from the most specific to the plainest. A datastore cluster
        // needs a major version above 4, a vCenter session and a cluster id. With version 5 on
        // vCenter and an id set, this branch is taken; with version 4 the same id is passed over
        // and the next test decides.
        if (version_.Major > 4 && session->IsVirtualCenter() && !storagePodId_.empty())
            return CreateVmOnDatastoreCluster(*session, version_, place, parameters_, extra_, configSpec_);
        // The version is tested first, so that the pool's property is not asked for on a server
        // below version 4.
        if (version_.Major >= 4 && PoolAllowsChildCreation(*session))
            return CreateChildVM(*session, version_, place, parameters_, extra_, configSpec_);
        // The fallback for servers below version 4 and for pools that don't show that they accept
        // child machines.
        return CreateVM(*session, version_, place, parameters_, extra_, configSpec_);
    }

    std::unique_ptr<VixVMUploadController> CreateUploadable() override
    {
        // Shares its flag with Create, so one template serves either a creation or an upload, not
        // both.
        Claim();
        const std::shared_ptr<VixSupp> session = provider_->GetSupp();
        // The specification is made against the resource pool, whatever the version, and the
        // cluster id has no part in this way of creating.
        const ManagedObjectReference pool("ResourcePool", resourcePoolId_);
        // The upload controller keeps the configuration for the life of the
        // upload: the import's values point into it.
        std::unique_ptr<VixVMConfigSpec> spec =
            MakeCreationSpec(*session, version_, pool, parameters_, extra_, configSpec_);
        // The provider is passed on, not the session fetched above, and ownership of the
        // specification moves to the upload controller.
        return CreateUploadableVM(provider_, parameters_.HostId, folderId_, resourcePoolId_, parameters_.Name,
                                  std::move(spec));
    }

    std::string GetStoragePodId() override { return storagePodId_; }
    ApiVersion GetApiVersion() override { return version_; }

    // --- stored values -------------------------------------------------------

    const std::string& GetId() override { NOT_ON_TEMPLATE("GetId"); }
    std::string GetHostId() override { return parameters_.HostId; }
    std::wstring GetName() override { return parameters_.Name; }
    // Changes the name in the plan alone. The configuration path and the paths of cloned disks
    // that were attached earlier keep what they were given before.
    void SetName(const std::wstring& name) override { parameters_.Name = name; }
    // The macro expands to a throw, which is why this function and others like it return nothing
    // although they declare a result.
    std::string GetGuestOsName() override { NOT_ON_TEMPLATE("GetGuestOsName"); }
    GuestOsType GetGuestOsId() override { return parameters_.GuestOsId; }
    void SetGuestOsId(GuestOsType guest) override { parameters_.GuestOsId = guest; }
    int64_t GetMemoryMB() override { return parameters_.MemoryMB; }
    void SetMemoryMB(int64_t memory) override { parameters_.MemoryMB = memory; }
    int GetProcessorsCount() override { return parameters_.Processors; }
    void SetProcessorsCount(int count) override { parameters_.Processors = count; }
    int GetProcessorCoresCount() override { return parameters_.ProcessorCores; }
    void SetProcessorCoresCount(int count) override { parameters_.ProcessorCores = count; }
    std::string GetConfigFilePath() override { return configFilePath_; }
    std::string GetDirectory(int) override { NOT_ON_TEMPLATE("GetDirectory"); }
    // Lists the template's own datastore and no other, even when CreateHardDisk has planned a disk
    // on a different one.
    std::list<std::string> GetDatastores() override { return {parameters_.StorageName}; }
    std::wstring GetAnnotation() override { return parameters_.Annotation; }
    void SetAnnotation(const std::wstring& annotation) override { parameters_.Annotation = annotation; }
    // Records the position without looking for a disk there, so the boot disk may be named before
    // or after it is planned.
    void SetBootableDisk(DiskBusType bus, int busNumber, int unitNumber) override
    {
        parameters_.BootDiskBus = bus;
        parameters_.BootDiskController = busNumber;
        parameters_.BootDiskUnit = unitNumber;
    }
    // A machine that doesn't exist yet can't be running, so the state is fixed; changing it
    // through PowerOn or PowerOff throws.
    PowerState GetPowerState() override { return PowerState::Stopped; }
    std::string GetIpAddress() override { return {}; }
    void PowerOn() override { NOT_ON_TEMPLATE("PowerOn"); }
    void PowerOff() override { NOT_ON_TEMPLATE("PowerOff"); }
    void ShutdownGuest() override { NOT_ON_TEMPLATE("ShutdownGuest"); }
    bool IsToolsOk() override { return false; }
    bool IsToolsOld() override { return false; }
    std::wstring GetGuestHostName() override { return {}; }
    std::list<std::string> GetGuestIpAddresses() override { return {}; }
    std::string GetUuid() override { return {}; }
    std::string GetInstanceUuid() override { return {}; }
    void SetInstanceUuid(const std::string&) override { NOT_ON_TEMPLATE("SetInstanceUuid"); }
    FirmwareType GetFirmwareType() override { return parameters_.Firmware; }
    void SetFirmwareType(FirmwareType firmware) override { parameters_.Firmware = firmware; }
    // Merges into the stored values: keys that are not named stay, and a named key takes the new
    // value. With a=1 stored, passing a=2 and b=3 leaves a=2 and b=3. The constructor does the
    // opposite for repeated keys and keeps the first.
    void SetExtraConfiguration(const std::map<std::wstring, std::wstring>& values) override
    {
        for (const auto& [key, value] : values)
            extra_[key] = value;
    }
    // Upgrading a plan means storing another version string, which needs no server and no power
    // state, so it is possible at any time before creation.
    bool CanUpgradeHardware() override { return true; }
    void UpgradeHardware(const std::string& version) override { parameters_.HardwareVersion = version; }
    bool IsTemplate() override { NOT_ON_TEMPLATE("IsTemplate"); }
    int64_t GetCommittedStorage() override { return 0; }
    int64_t GetUncommittedStorage() override { return 0; }
    std::string GetHardwareVersion() override { return parameters_.HardwareVersion; }
    std::map<std::wstring, std::wstring> GetExtraConfiguration() override { return extra_; }
    std::string GetExtraConfigurationValue(const std::string& key) override
    {
        // Looks the key up with find, because operator[] would add an empty entry for an unknown
        // key, and extra_ is passed on at creation. An unknown key and a key with an empty value
        // both give an empty string.
        const auto found = extra_.find(NarrowToWideString(key));
        return found == extra_.end() ? std::string() : WideToNarrowString(found->second);
    }
    std::string GetParentFolderId() override { return folderId_; }
    // Stores the new id without calling the server; the folder comes into play when the machine is
    // created.
    void MoveToFolder(const std::string& folderId) override { folderId_ = folderId; }
    std::string GetResourcePoolId() override { return resourcePoolId_; }
    void MoveToResourcePool(const std::string& poolId) override { resourcePoolId_ = poolId; }
    bool GetChangeBlockTracking() override { return parameters_.ChangeBlockTracking; }
    void SetChangeBlockTracking(bool enabled) override { parameters_.ChangeBlockTracking = enabled; }
    bool GetEfiSecureBoot() override { return parameters_.EfiSecureBoot; }
    void SetEfiSecureBoot(bool enabled) override { parameters_.EfiSecureBoot = enabled; }

    // --- what only a real machine has ----------------------------------------

    std::string CreateSnapshot(const std::wstring&, const std::wstring&, bool) override
    {
        NOT_ON_TEMPLATE("CreateSnapshot");
    }
    void RemoveSnapshot(const std::string&) override { NOT_ON_TEMPLATE("RemoveSnapshot"); }
    void RevertCurrentSnapshot() override { NOT_ON_TEMPLATE("RevertCurrentSnapshot"); }
    void GetAllSnapshotIDs(std::list<std::string>&) override { NOT_ON_TEMPLATE("GetAllSnapshotIDs"); }
    std::unique_ptr<VixSnapshot> GetSnapshot(const std::string&) override { NOT_ON_TEMPLATE("GetSnapshot"); }
    std::optional<std::string> GetCurrentSnapshot() override { NOT_ON_TEMPLATE("GetCurrentSnapshot"); }
    std::vector<std::unique_ptr<VixSnapshot>> GetSnapshotPathFromCurrent() override
    {
        NOT_ON_TEMPLATE("GetSnapshotPathFromCurrent");
    }
    void RevertToSnapshot(const std::string&) override { NOT_ON_TEMPLATE("RevertToSnapshot"); }
    std::string CreateScreenshot() override { NOT_ON_TEMPLATE("CreateScreenshot"); }
    void RemoveHardDisk(DiskBusType, int, int, bool) override { NOT_ON_TEMPLATE("RemoveHardDisk"); }
    void EnumerateVMVideoCards(std::list<std::string>&) override { NOT_ON_TEMPLATE("EnumerateVMVideoCards"); }
    std::unique_ptr<VixVMVideoCard> GetVMVideoCardById(const std::string&) override
    {
        NOT_ON_TEMPLATE("GetVMVideoCardById");
    }
    void EnumerateNetworkAdapters(std::list<std::string>&) override { NOT_ON_TEMPLATE("EnumerateNetworkAdapters"); }
    std::unique_ptr<VixNetAdapter> GetNetAdapterById(const std::string&) override
    {
        NOT_ON_TEMPLATE("GetNetAdapterById");
    }
    void EnumerateCDRoms(std::list<std::string>&) override { NOT_ON_TEMPLATE("EnumerateCDRoms"); }
    std::unique_ptr<VixCDRom> GetCDRomById(const std::string&) override { NOT_ON_TEMPLATE("GetCDRomById"); }
    void EnumerateFloppies(std::list<std::string>&) override { NOT_ON_TEMPLATE("EnumerateFloppies"); }
    std::unique_ptr<VixFloppy> GetFloppyById(const std::string&) override { NOT_ON_TEMPLATE("GetFloppyById"); }
    void EnumerateSerialPorts(std::list<std::string>&) override { NOT_ON_TEMPLATE("EnumerateSerialPorts"); }
    std::unique_ptr<VixSerialPort> GetSerialPortById(const std::string&) override
    {
        NOT_ON_TEMPLATE("GetSerialPortById");
    }
    void EnumerateParallelPorts(std::list<std::string>&) override { NOT_ON_TEMPLATE("EnumerateParallelPorts"); }
    std::unique_ptr<VixParallelPort> GetParallelPortById(const std::string&) override
    {
        NOT_ON_TEMPLATE("GetParallelPortById");
    }
    void EnumerateSCSIControllers(std::list<std::string>&) override { NOT_ON_TEMPLATE("EnumerateSCSIControllers"); }
    std::unique_ptr<VixDiskController> GetDiskControllerById(const std::string&) override
    {
        NOT_ON_TEMPLATE("GetDiskControllerById");
    }
    void RemoveSCSIControllerById(const std::string&) override { NOT_ON_TEMPLATE("RemoveSCSIControllerById"); }
    void ChangeSCSIControllerType(const std::string&, ControllerType) override
    {
        NOT_ON_TEMPLATE("ChangeSCSIControllerType");
    }
    void EnumerateUsbControllers(std::list<std::string>&) override { NOT_ON_TEMPLATE("EnumerateUsbControllers"); }
    std::unique_ptr<VixUsbController> GetUsbControllerById(const std::string&) override
    {
        NOT_ON_TEMPLATE("GetUsbControllerById");
    }
    std::unique_ptr<Iterator<VixFile>> GetFiles() override { NOT_ON_TEMPLATE("GetFiles"); }
    void ModifyHardDisk(DiskBusType, int, int, std::optional<int64_t>, std::optional<int64_t>,
                        std::optional<std::pair<int, int>>) override
    {
        NOT_ON_TEMPLATE("ModifyHardDisk");
    }
    void Reload() override { NOT_ON_TEMPLATE("Reload"); }
    std::unique_ptr<VixGuestOS> LoginToGuest(const std::wstring&, const std::wstring&) override
    {
        NOT_ON_TEMPLATE("LoginToGuest");
    }
    void RebindNetworkAdapterToDvs(const std::string&) override { NOT_ON_TEMPLATE("RebindNetworkAdapterToDvs"); }
    void UnbindNetworkAdapterFromDvs(const std::string&) override { NOT_ON_TEMPLATE("UnbindNetworkAdapterFromDvs"); }

    // --- planned devices -----------------------------------------------------

    void CreateVMVideoCard(std::optional<int> numDisplays, std::optional<int64_t> videoRamSizeInKB) override
    {
        // The index is the size of the list before the new card is added, so cards are numbered 0,
        // 1, 2 in the order of the calls.
        parameters_.VideoCards.push_back(
            {numDisplays, videoRamSizeInKB, static_cast<int>(parameters_.VideoCards.size())});
    }
    void CreateNetworkAdapter(NetworkAdapterType type, const std::string& networkName, const std::string& macAddress,
                              bool startConnected) override
    {
        // The index counts both kinds of adapter. A standard adapter, a distributed one and
        // another standard one get 0, 1 and 2, so an index is not used twice across the two lists.
        parameters_.NetworkAdapters.push_back({type, networkName, macAddress, AdapterIndex(), startConnected});
    }
    void CreateDvsNetworkAdapter(NetworkAdapterType type, const std::string& switchUuid,
                                 const std::string& portgroupKey, const std::string& macAddress) override
    {
        parameters_.DvsNetworkAdapters.push_back({type, switchUuid, portgroupKey, macAddress, AdapterIndex()});
    }
    void CreateCDRom(CDRomType type, const std::string& name, int busNumber, int unitNumber) override
    {
        // A unit of -1 asks for one to be chosen, and the number of drives planned so far is used:
        // with two drives planned, the third gets unit 2. The count covers the drives of every
        // bus, not just the one given.
        if (unitNumber == -1)
            unitNumber = static_cast<int>(parameters_.CDRoms.size());
        parameters_.CDRoms.push_back({type, name, busNumber, unitNumber});
    }
    void CreateFloppy(FloppyType type, const std::string& name) override
    {
        parameters_.Floppies.push_back(
            {static_cast<int32_t>(type), name, static_cast<int>(parameters_.Floppies.size())});
    }
    void CreateSerialPort(SerialPortType type, const std::string& name, bool yieldOnPoll) override
    {
        parameters_.SerialPorts.push_back(
            {type, name, yieldOnPoll, static_cast<int>(parameters_.SerialPorts.size())});
    }
    void CreateParallelPort(ParallelPortType type, const std::string& name) override
    {
        parameters_.ParallelPorts.push_back(
            {static_cast<int32_t>(type), name, static_cast<int>(parameters_.ParallelPorts.size())});
    }
    void CreateUsbController(UsbControllerType type) override
    {
        parameters_.UsbControllers.push_back({type, static_cast<int>(parameters_.UsbControllers.size())});
    }
    void CreateSCSIController(ControllerType type, int busNumber) override
    {
        const auto found = FindScsiController(busNumber);
        // A bus can have one controller. A first call records it, and a repeated call with the
        // same type changes nothing, so callers needn't check beforehand.
        if (found == parameters_.SCSIControllers.end()) {
            parameters_.SCSIControllers.push_back({type, busNumber});
            return;
        }
        // A bus can't be two types at once, so a request for another type is refused, and the
        // message carries the number of the type already planned.
        if (found->type != type)
            throw Common::Error(COMMON_LOCATION, kBusTypeDiffers,
                                Common::Format(Common::GetMessageText(Msg::kVsphereBusTypeDiffers),
                                               {std::to_wstring(static_cast<int>(found->type))}));
    }
    std::string AddHardDisk(DiskBusType bus, uint64_t capacityInKB, int busNumber, int unitNumber,
                            const std::string& fileName, DiskProvisioning provisioning,
                            std::optional<ControllerType> scsiType) override
    {
        PlanDisk(TEMPLATE_LOCATION("VirtualMachineTemplate", "AddHardDisk"), bus, capacityInKB, busNumber, unitNumber,
                 fileName, provisioning, scsiType);
        // No disk exists yet, so there is no id to return. CreateHardDisk answers the same way.
        return {};
    }
    // The unnamed string argument is ignored. An empty datastore name means the template's own
    // datastore; any other name puts this disk elsewhere without changing the template.
    std::string CreateHardDisk(DiskBusType bus, uint64_t capacityInKB, int busNumber, int unitNumber,
                               const std::string&, const std::string& datastoreName, DiskProvisioning provisioning,
                               std::optional<ControllerType> scsiType) override
    {
        // The server names the file of a disk given only its datastore.
        const std::string fileName =
            MakeDatastorePathPrefix(datastoreName.empty() ? parameters_.StorageName : datastoreName);
        PlanDisk(TEMPLATE_LOCATION("VirtualMachineTemplate", "CreateHardDisk"), bus, capacityInKB, busNumber,
                 unitNumber, fileName, provisioning, scsiType);
        return {};
    }
    // Plans the use of an existing file instead of a new disk. These disks go into lists of their
    // own, which EnumerateHardDisks doesn't read, so they don't appear among the planned disks.
    void AttachHardDisk(DiskBusType bus, const std::string& fileName, uint64_t capacityInKB, int busNumber,
                        int unitNumber, uint32_t mode, std::optional<ControllerType> controllerType) override
    {
        // Stays null only until the bus is known: the two supported buses set it and any other
        // throws, so it always points to a list when it is used below.
        std::vector<DiskAttachSpec>* list = nullptr;
        if (bus == DiskBusType::BusIDE) {
            list = &parameters_.IdeAttachedDisks;
        } else if (bus == DiskBusType::BusSCSI) {
            CheckTemplate(controllerType.has_value(), "controllerType != 0");
            // The type is tested again so that nothing is read from an empty optional if execution
            // goes on after the failed check. A controller already planned on the bus is kept as
            // it is, and its type is not compared, unlike in CreateSCSIController.
            if (controllerType && FindScsiController(busNumber) == parameters_.SCSIControllers.end())
                parameters_.SCSIControllers.push_back({*controllerType, busNumber});
            list = &parameters_.ScsiAttachedDisks;
        } else {
            throw NotImplementedIn(TEMPLATE_LOCATION("VirtualMachineTemplate", "AttachHardDisk"));
        }
        const auto capacity = static_cast<int64_t>(capacityInKB);
        // Without the clone flag the given file itself becomes the machine's disk, and no second
        // file is named.
        if ((mode & DiskAttachFlags::ATTACH_CLONE) == 0) {
            list->emplace_back(mode, capacity, busNumber, unitNumber, fileName);
            return;
        }
        // A new child over the given file, beside the machine's own files.
        const std::string child = WideToNarrowString(Common::Format(
                                      L"{0} {1}", {NarrowToWideString(MakeDatastorePathPrefix(parameters_.StorageName)),
                                                   parameters_.Name})) +
                                  "/" + MakeDiskFileName(fileName);
        // The entry carries both paths, the child first and then the file it is based on. The
        // child's path uses the machine's name as it is now, so SetName should be called before
        // attaching if the two are to agree.
        list->emplace_back(mode, capacity, busNumber, unitNumber, child, fileName);
    }

    std::unique_ptr<Iterator<VixDisk>> EnumerateHardDisks() override
    {
        // Built anew on each call, in the order SCSI, SATA, NVMe and IDE, not in the order in
        // which the disks were planned.
        std::vector<VixDiskTemplate> disks;
        for (const auto& disk : parameters_.ScsiDisks) {
            // SCSI is handled here and not in AddBusDisks because its controllers differ in type,
            // so the whole record has to be found, not just the bus number.
            const auto found = FindScsiController(disk.bus);
            CheckTemplate(found != parameters_.SCSIControllers.end(), "ctrlIt != Parameters.SCSIControllers.end()");
            // A disk whose controller was never planned is listed without one.
            disks.emplace_back(disk, found == parameters_.SCSIControllers.end() ? nullptr : ScsiControllerTemplate(*found),
                               DiskBusType::BusSCSI);
        }
        AddBusDisks(disks, parameters_.SataDisks, parameters_.SATAControllers, &SataControllerTemplate,
                    DiskBusType::BusSATA, "ctrlIt != Parameters.SATAControllers.end()");
        AddBusDisks(disks, parameters_.NvmeDisks, parameters_.NVMEControllers, &NvmeControllerTemplate,
                    DiskBusType::BusNVME, "ctrlIt != Parameters.NVMEControllers.end()");
        // The plan keeps no IDE controllers, so these disks are listed without one and no check is
        // made.
        for (const auto& disk : parameters_.IdeDisks)
            disks.emplace_back(disk, nullptr, DiskBusType::BusIDE);
        // The iterator takes over the vector, so it doesn't depend on the template afterwards.
        return std::make_unique<ObjectsArrayIterator<VixDisk, VixDiskTemplate>>(std::move(disks));
    }

    void GetControllersWithType(DiskBusType bus, std::vector<std::unique_ptr<VixDiskController>>& out) override
    {
        // Emptied before the bus is examined, so the caller's earlier contents are gone even when
        // the bus is not supported and the call throws.
        out.clear();
        switch (bus) {
        case DiskBusType::BusSCSI:
            // The caller gets new objects that it owns, made from copies of the records. When no
            // controller of the kind is planned, the result is empty and not an error.
            for (const auto& record : parameters_.SCSIControllers)
                out.push_back(std::make_unique<ControllerTemplate>(record.type, record.bus));
            return;
        case DiskBusType::BusSATA:
            for (int number : parameters_.SATAControllers)
                out.push_back(std::make_unique<ControllerTemplate>(ControllerType::SATA, number));
            return;
        case DiskBusType::BusNVME:
            for (int number : parameters_.NVMEControllers)
                out.push_back(std::make_unique<ControllerTemplate>(ControllerType::NVME, number));
            return;
        // IDE ends here too, because its controllers are not recorded and an empty list would
        // wrongly say that there are none.
        default:
            throw NotImplementedIn(TEMPLATE_LOCATION("VirtualMachineTemplate", "GetControllersWithType"));
        }
    }

private:
    static constexpr uint32_t kBusTypeDiffers = 0x53007E;

    // A template serves one creation: the configuration's holder keeps the device
    // changes of the first, which a second would send again.
    void Claim()
    {
        if (used_)
            throw Common::Error(COMMON_LOCATION, kTemplateAlreadyUsed,
                                Common::Format(Common::GetMessageText(Msg::kVsphereTemplateAlreadyUsed),
                                               {parameters_.Name}));
        // Set before any work is done and not cleared anywhere, so a second call is refused
        // whether or not the first succeeded.
        used_ = true;
    }

    // Whether the resource pool lists its disabled methods without
    // CreateChildVM_Task; a pool that lists none does not say it allows it.
    bool PoolAllowsChildCreation(VixSupp& session)
    {
        const ManagedObjectReference pool("ResourcePool", resourcePoolId_);
        // The cast gives null when the property is absent or of another type, and the answer is
        // then no, which sends Create to the plain way. An array that is present but has no
        // entries gives yes, as does one that names other methods only.
        const auto* disabled = dynamic_cast<const ns1__ArrayOfString*>(session.GetDynamicProperty(pool, "disabledMethod"));
        return disabled != nullptr &&
               std::find(disabled->string.begin(), disabled->string.end(), "CreateChildVM_Task") == disabled->string.end();
    }

    // Must be read before the new adapter is added. Both adapter functions do so while they build
    // the entry, which makes the first index 0.
    int AdapterIndex() const
    {
        return static_cast<int>(parameters_.NetworkAdapters.size() + parameters_.DvsNetworkAdapters.size());
    }

    // Returns end() when the bus has no controller. Adding a controller can move the vector's
    // elements, so callers use the result at once and don't keep it across a push_back.
    std::vector<VixAddDeviceSpec::SCSIController>::iterator FindScsiController(int bus)
    {
        return std::find_if(parameters_.SCSIControllers.begin(), parameters_.SCSIControllers.end(),
                            [&](const VixAddDeviceSpec::SCSIController& record) { return record.bus == bus; });
    }

    // Shared by AddHardDisk and CreateHardDisk. The location is passed in so that an unsupported
    // bus is reported under the name of the operation the caller used.
    void PlanDisk(const Common::ErrorLocation& location, DiskBusType bus, uint64_t capacityInKB, int busNumber,
                  int unitNumber, const std::string& fileName, DiskProvisioning provisioning,
                  std::optional<ControllerType> scsiType)
    {
        // The capacity arrives unsigned and is stored signed; the cast is written out because
        // braces don't accept a narrowing conversion.
        const VixAddDeviceSpec::HDD record{static_cast<int64_t>(capacityInKB), busNumber, unitNumber, fileName,
                                           provisioning};
        switch (bus) {
        case DiskBusType::BusIDE:
            parameters_.IdeDisks.push_back(record);
            return;
        case DiskBusType::BusSCSI:
            // A type given here plans the controller along with the disk, unless the bus already
            // has one, which then stays. Without a type the disk is recorded alone, and
            // CreateSCSIController may come before or after it, as long as it comes before the
            // disks are enumerated.
            if (scsiType && FindScsiController(busNumber) == parameters_.SCSIControllers.end())
                parameters_.SCSIControllers.push_back({*scsiType, busNumber});
            parameters_.ScsiDisks.push_back(record);
            return;
        case DiskBusType::BusSATA:
            // Recording the bus together with the disk is what makes the controller check in
            // AddBusDisks hold: each SATA disk added here has its bus in the list. NVMe follows
            // the same rule.
            RecordBus(parameters_.SATAControllers, busNumber);
            parameters_.SataDisks.push_back(record);
            return;
        case DiskBusType::BusNVME:
            RecordBus(parameters_.NVMEControllers, busNumber);
            parameters_.NvmeDisks.push_back(record);
            return;
        default:
            throw NotImplementedIn(location);
        }
    }

    static void RecordBus(std::vector<int>& buses, int bus)
    {
        // Keeps each bus once, in the order of first use: disks on buses 0, 0 and 1 leave 0 and 1.
        if (std::find(buses.begin(), buses.end(), bus) == buses.end())
            buses.push_back(bus);
    }

    // Serves SATA and NVMe, whose controllers are known by bus number alone. The function pointer
    // supplies the right type of controller, and the text names the list in a failed check.
    static void AddBusDisks(std::vector<VixDiskTemplate>& out, const std::vector<VixAddDeviceSpec::HDD>& disks,
                            const std::vector<int>& buses, std::shared_ptr<ControllerTemplate> (*make)(int),
                            DiskBusType kind, const char* invariant)
    {
        for (const auto& disk : disks) {
            const bool planned = std::find(buses.begin(), buses.end(), disk.bus) != buses.end();
            CheckTemplate(planned, invariant);
            // Each disk gets a controller object of its own, even when several share a bus, so
            // controllers have to be compared by type and bus and not by address.
            out.emplace_back(disk, planned ? make(disk.bus) : nullptr, kind);
        }
    }

    // Kept in place of a session: one is fetched when the machine is created or uploaded, so
    // planning needs no connection from this class.
    std::shared_ptr<VixSuppProvider> provider_;
    ApiVersion version_;
    std::string folderId_;
    std::string resourcePoolId_;
    std::string storagePodId_;
    // The plan itself. Setters and planned devices write here and not into configSpec_, and the
    // creation functions are given both.
    TemplateParameters parameters_;
    // Set by the constructors alone, so it doesn't follow later changes of the name.
    std::string configFilePath_;
    ExtraConfiguration extra_;
    // Filled from a new holder or from the one handed in, and passed to whichever creation
    // function is chosen.
    std::shared_ptr<VixVMConfigSpec> configSpec_;
    bool used_ = false;
};

}  // namespace

std::unique_ptr<VixVirtualMachineTemplate> CreateVirtualMachineTemplate(std::shared_ptr<VixSuppProvider> provider,
                                                                        ApiVersion version,
                                                                        const VMCreationDescription& description)
{
    // The provider is shared with the caller, while the description is copied from during
    // construction and can be discarded afterwards.
    return std::make_unique<VirtualMachineTemplate>(std::move(provider), version, description);
}

std::unique_ptr<VixVirtualMachineTemplate> CreateVirtualMachineTemplate(std::shared_ptr<VixSuppProvider> provider,
                                                                        ApiVersion version,
                                                                        const VMTemplateLocation& location,
                                                                        std::unique_ptr<VixVMConfigSpec> spec)
{
    // The template takes ownership of the specification, which must not be null; the location is
    // only read during construction.
    return std::make_unique<VirtualMachineTemplate>(std::move(provider), version, location, std::move(spec));
}

}  // namespace VirtualWareRaw
