// The configuration that one creation of a machine sends.
#include "vm_creation_config.h"

#include <string>
#include <utility>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "vm_operations.h"
#include "vsphere/conversions.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

// Builds the configuration for creating one virtual machine by lending the holder's shared spec
// pointers to values owned by a temporary object. MakeCreationSpec constructs that object, which
// saves the holder's fields, asks the server for the default devices of the pool's environment,
// fills the spec, and then adds devices and disks through the holder. The spec points into the
// object, so the result must stay alive until the request has been sent. Destruction, or a failure
// during construction, puts the saved fields back. Failures of the main query are wrapped here
// with the machine's name and a reason.
Common::Error CreateVMError(const Common::ErrorLocation& location, const std::wstring& name,
                            const std::wstring& reason)
{
    return Common::Error(location, kCreateVmFailed,
                         Common::Format(Common::GetMessageText(Msg::kVsphereCreateVmFailed), {name, reason}));
}

namespace {

// The file and line reported are those of this helper, whichever check fails, so the expression
// text is what tells the checks apart. Callers type that text by hand and must keep it in step
// with the condition.
void CheckCreation(bool condition, const char* expression)
{
    if (!condition)
        Common::AssertionFailed(expression, __FILE__, __LINE__);
}

// The reference the object's property holds; 0x53007A naming the property
// and the object when it holds none.
ManagedObjectReference ReadReference(VixSupp& session, const ManagedObjectReference& object, const std::string& path)
{
    // The cast gives null both for a missing property and for one of another type, so the two
    // cases end in the same error. The type is a pointer of its own and is tested before it is
    // dereferenced below.
    const auto* value = dynamic_cast<const ns1__ManagedObjectReference*>(session.GetDynamicProperty(object, path));
    if (value == nullptr || value->type == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, object.GetValue(), path);
    return ManagedObjectReference(*value->type, value->__item);
}

// The fields of a configuration that one creation writes, as they stood
// before.
struct ConfigFields {
    std::string* name = nullptr;
    std::string* annotation = nullptr;
    std::string* guestId = nullptr;
    ns1__VirtualMachineFileInfo* files = nullptr;
    LONG64* memoryMB = nullptr;
    int* numCPUs = nullptr;
    int* numCoresPerSocket = nullptr;
    std::string* version = nullptr;
    bool* changeTrackingEnabled = nullptr;
    std::string* firmware = nullptr;
    std::vector<ns1__OptionValue*> extraConfig;
    ns1__VirtualMachineBootOptions* bootOptions = nullptr;

    static ConfigFields Of(const ns1__VirtualMachineConfigSpec& spec)
    {
        // The initialisers are matched to the members by position. Several members share a type,
        // such as name, annotation and guestId, so a swapped order would still compile and restore
        // the wrong fields.
        return ConfigFields{spec.name,     spec.annotation, spec.guestId,           spec.files,
                          spec.memoryMB, spec.numCPUs,    spec.numCoresPerSocket, spec.version,
                          spec.changeTrackingEnabled,     spec.firmware,          spec.extraConfig,
                          spec.bootOptions};
    }
    void To(ns1__VirtualMachineConfigSpec& spec) const
    {
        spec.name = name;
        spec.annotation = annotation;
        spec.guestId = guestId;
        spec.files = files;
        spec.memoryMB = memoryMB;
        spec.numCPUs = numCPUs;
        spec.numCoresPerSocket = numCoresPerSocket;
        spec.version = version;
        spec.changeTrackingEnabled = changeTrackingEnabled;
        spec.firmware = firmware;
        spec.extraConfig = extraConfig;
        spec.bootOptions = bootOptions;
    }
};

// One descriptor of a hardware version that applies to the host: whether a
// machine of that version can be created there, and its key.
struct DescriptorPair {
    bool createSupported;
    std::string key;
};

// Flattens the server's descriptors into one pair per match with the host. For example, a
// descriptor listing host-1 and host-2 yields one pair when hostId is host-2 and none when it is
// host-3. A failed call is thrown as it came, without the wrapping that the main query in Build
// gets.
std::vector<DescriptorPair> HostDescriptors(VixSupp& session, ns1__ManagedObjectReference* browser,
                                            const std::string& hostId)
{
    CheckCreation(browser != nullptr, "environmentBrowser != nullptr");
    ns1__QueryConfigOptionDescriptorRequestType request;
    request._USCOREthis = browser;
    _ns1__QueryConfigOptionDescriptorResponse response;
    const Common::Error failure =
        session.Call(&VimBinding::QueryConfigOptionDescriptor, request, response, MakeSoapFaultControl(0, 1));
    if (failure)
        throw failure;
    std::vector<DescriptorPair> pairs;
    for (const ns1__VirtualMachineConfigOptionDescriptor* descriptor : response.returnval) {
        CheckCreation(descriptor != nullptr, "descriptor != nullptr");
        if (descriptor == nullptr)
            continue;
        // A version the host only runs or upgrades to says so with false; one
        // that says nothing is not offered for creation either.
        const bool createSupported = descriptor->createSupported != nullptr && *descriptor->createSupported;
        // An empty host list means the descriptor is not limited to particular hosts, so it counts
        // for whichever host was asked about, even when hostId is empty.
        if (descriptor->host.empty()) {
            pairs.push_back({createSupported, descriptor->key});
            continue;
        }
        for (const ns1__ManagedObjectReference* host : descriptor->host) {
            CheckCreation(host != nullptr, "host != nullptr");
            if (host != nullptr && host->__item == hostId)
                pairs.push_back({createSupported, descriptor->key});
        }
    }
    return pairs;
}

class CachedVMConfigSpec final : public VixVMConfigSpec {
public:
    // The holder must not be null, since its spec is read in the initialiser list. The fields are
    // saved there, before Build can change them.
    CachedVMConfigSpec(VixSupp& session, ApiVersion version, const ManagedObjectReference& pool,
                       const TemplateParameters& params, const ExtraConfiguration& extra,
                       std::shared_ptr<VixVMConfigSpec> holder)
        : holder_(std::move(holder)), saved_(ConfigFields::Of(holder_->GetSpec()))
    {
        // A constructor that throws never gets its destructor run, so the restore has to be done
        // here as well. The members still exist inside this handler.
        try {
            Build(session, version, pool, params, extra);
        } catch (...) {
            // The holder must not point into this object once it is gone.
            saved_.To(holder_->GetSpec());
            throw;
        }
    }
    // The body runs before the members are destroyed, so the holder stops pointing at them while
    // they are still valid.
    ~CachedVMConfigSpec() override { saved_.To(holder_->GetSpec()); }
    CachedVMConfigSpec(const CachedVMConfigSpec&) = delete;
    CachedVMConfigSpec& operator=(const CachedVMConfigSpec&) = delete;

    ns1__VirtualMachineConfigSpec& GetSpec() override { return holder_->GetSpec(); }
    ns1__OvfFileItem* FindFileItem(const std::string& text) override { return holder_->FindFileItem(text); }
    // Build adds its devices by calling the holder directly and so does not pass through this
    // assertion. If the assertion returns, the device is still handed on.
    void AddDevice(std::shared_ptr<VixAddDeviceSpec> adder) override
    {
        Common::AssertionFailed("!\"Never call here\"", __FILE__, __LINE__);
        holder_->AddDevice(std::move(adder));
    }

private:
    void Build(VixSupp& session, ApiVersion version, const ManagedObjectReference& pool,
               const TemplateParameters& params, const ExtraConfiguration& extra)
    {
        // These values are converted into members rather than locals because the spec takes their
        // addresses and is read after Build has returned.
        name_ = WideToNarrowString(params.Name);
        annotation_ = WideToNarrowString(params.Annotation);
        guestId_ = ToSoapGuestOsId(static_cast<int>(params.GuestOsId));
        datastorePrefix_ = MakeDatastorePathPrefix(params.StorageName);
        memoryMB_ = params.MemoryMB;
        numCPUs_ = params.Processors;
        numCoresPerSocket_ = params.ProcessorCores;
        hardwareVersion_ = params.HardwareVersion;
        changeTracking_ = params.ChangeBlockTracking;
        firmware_ = ToSoapFirmwareType(static_cast<int>(params.Firmware));
        // Only the datastore prefix is given as the path, not a full path to a configuration file.
        files_.vmPathName = &datastorePrefix_;

        CheckCreation(!params.Name.empty() && !params.StorageName.empty(),
              "!params.Name.empty() && !params.StorageName.empty()");
        // A zero in memory, processors or cores fails the check just as an empty name does above.
        // Both checks come before the first call to the server.
        CheckCreation(params.MemoryMB && params.Processors && params.ProcessorCores,
              "params.MemoryMB && params.Processors && params.ProcessorCores");

        // The browser is reached in two steps: the pool's owner is the compute resource, and that
        // resource holds the environment browser. Either step throws if its reference is missing.
        const ManagedObjectReference owner = ReadReference(session, pool, "owner");
        ManagedObjectReference browser = ReadReference(session, owner, "environmentBrowser");

        // A host is named only when there is one: an empty reference is no
        // host at all.
        ManagedObjectReference host("HostSystem", params.HostId);
        ns1__QueryConfigOptionRequestType request;
        // The request stores bare pointers to the local browser and host, so both must live until
        // the call has finished.
        request._USCOREthis = &browser;
        request.host = params.HostId.empty() ? nullptr : &host;
        _ns1__QueryConfigOptionResponse response;
        const Common::Error failure =
            session.Call(&VimBinding::QueryConfigOption, request, response, MakeSoapFaultControl(0, 1));
        if (failure) {
            // The fault text becomes the readable reason, while the original failure is kept as
            // the cause so that its details are not lost.
            Common::Error error = CreateVMError(COMMON_LOCATION, params.Name, LastSoapFaultText(session));
            error.SetCause(failure);
            throw error;
        }
        if (response.returnval == nullptr)
            throw CreateVMError(COMMON_LOCATION, params.Name, Common::GetMessageText(Msg::kVsphereNoOperationResult));
        // The adders read the default devices while they are made; nothing
        // keeps pointers into the answer.
        const DeviceList& defaults = response.returnval->defaultDevice;

        // From here on the holder's spec is changed in place. An exception in any later step is
        // caught by the constructor, which undoes the field changes.
        ns1__VirtualMachineConfigSpec& spec = holder_->GetSpec();
        spec.name = &name_;
        spec.annotation = &annotation_;
        spec.guestId = &guestId_;
        spec.files = &files_;
        spec.memoryMB = &memoryMB_;
        spec.numCPUs = &numCPUs_;
        // Cores per socket, and the firmware further down, are sent only from major version 5 on.
        // With major version 4 both pointers stay null and the elements are left out.
        spec.numCoresPerSocket = version.Major >= 5 ? &numCoresPerSocket_ : nullptr;
        // The version stays unset unless the host confirms it. Asked for vmx-19, a host answering
        // vmx-13 with true and vmx-19 with false leaves this null, so the request names no version
        // instead of failing here.
        spec.version = nullptr;
        if (!hardwareVersion_.empty()) {
            for (const DescriptorPair& pair : HostDescriptors(session, &browser, params.HostId)) {
                if (pair.createSupported && pair.key == hardwareVersion_)
                    spec.version = &hardwareVersion_;
            }
        }
        spec.changeTrackingEnabled = &changeTracking_;
        spec.firmware = version.Major >= 5 ? &firmware_ : nullptr;

        // Both vectors get their full size before any address is taken. Growing them inside the
        // loop could move the elements and leave the spec with dangling pointers.
        options_.resize(extra.size());
        values_.resize(extra.size());
        // Clearing drops only the pointers. The earlier list was copied into saved_ and comes back
        // on restore.
        spec.extraConfig.clear();
        size_t i = 0;
        for (const auto& [key, value] : extra) {
            options_[i].key = WideToNarrowString(key);
            values_[i].__item = WideToNarrowString(value);
            // The option refers to its value by pointer, so each value needs storage of its own,
            // at the same index as its option.
            options_[i].value = &values_[i];
            spec.extraConfig.push_back(&options_[i]);
            ++i;
        }
        // Cleared so that boot options left in the holder do not carry over. AddDisks sets it
        // again only when it finds the boot disk.
        spec.bootOptions = nullptr;

        AddDevices(defaults, params);
        AddDisks(defaults, params, spec);
        // Attached disks are added after AddDisks has finished, so they neither count towards the
        // number of buses in use nor can be chosen as the boot disk.
        for (const DiskAttachSpec& disk : params.IdeAttachedDisks)
            holder_->AddDevice(CreateIDEDiskAttachSpec(defaults, disk));
        for (const DiskAttachSpec& disk : params.ScsiAttachedDisks)
            holder_->AddDevice(CreateSCSIDiskAttachSpec(defaults, disk));
    }

    void AddDevices(const DeviceList& defaults, const TemplateParameters& params)
    {
        for (const auto& card : params.VideoCards)
            holder_->AddDevice(CreateVideoCardAddSpec(defaults, card));
        for (const auto& nic : params.NetworkAdapters)
            holder_->AddDevice(CreateNICAddSpec(defaults, nic));
        for (const auto& nic : params.DvsNetworkAdapters)
            holder_->AddDevice(CreateDvsNICAddSpec(defaults, nic));
        for (const auto& cdrom : params.CDRoms)
            holder_->AddDevice(CreateCDAddSpec(defaults, cdrom));
        for (const auto& floppy : params.Floppies)
            holder_->AddDevice(CreateFloppyAddSpec(defaults, floppy));
        for (const auto& port : params.SerialPorts)
            holder_->AddDevice(CreateSerialPortAddSpec(defaults, port));
        for (const auto& port : params.ParallelPorts)
            holder_->AddDevice(CreateParallelPortAddSpec(defaults, port));
        for (const auto& usb : params.UsbControllers)
            holder_->AddDevice(CreateUsbControllerAddSpec(defaults, usb));
        for (const auto& controller : params.SCSIControllers)
            holder_->AddDevice(CreateSCSIControllerAddSpec(defaults, controller));
        for (int bus : params.SATAControllers)
            holder_->AddDevice(CreateSATAControllerAddSpec(defaults, VixAddDeviceSpec::BusController{bus}));
        for (int bus : params.NVMEControllers)
            holder_->AddDevice(CreateNVMEControllerAddSpec(defaults, VixAddDeviceSpec::BusController{bus}));
    }

    // Adds the new disks and, where several buses are in use, names the boot disk by its device
    // key. That key is known only once the disk's adder has run, so the search is done while
    // adding.
    void AddDisks(const DeviceList& defaults, const TemplateParameters& params, ns1__VirtualMachineConfigSpec& spec)
    {
        DiskBusType bootBus = params.BootDiskBus;
        int bootController = params.BootDiskController;
        int bootUnit = params.BootDiskUnit;
        // Counts the buses that have disks, not the disks. Three SCSI disks alone give 1 and drop
        // the boot setting, while one IDE and two SCSI disks give 2 and keep it.
        const int lists = !params.IdeDisks.empty() + !params.ScsiDisks.empty() + !params.SataDisks.empty() +
                          !params.NvmeDisks.empty();
        // With disks on one bus only the server's own order decides.
        if (lists == 1) {
            Common::LogInfoText(nullptr, "Forcibly skip bootable disk setting");
            LOG_DEBUG(nullptr, "Skip bootable disk setting for disk busType:'%d', devNumber:'%d', controllerNum:'%d'",
                      static_cast<int>(bootBus), bootUnit, bootController);
            // No entry in the table below uses BusUnknown, so no disk can match, bootKey stays 0
            // and no boot order is sent.
            bootBus = DiskBusType::BusUnknown;
            bootController = 0;
            bootUnit = 0;
        }
        int bootKey = 0;
        using Maker = std::shared_ptr<VixAddDeviceSpec> (*)(const DeviceList&, const VixAddDeviceSpec::HDD&);
        // The table holds references to the caller's lists, and its order is the order in which
        // disks are added: IDE, SCSI, SATA, then NVMe.
        const struct {
            const std::vector<VixAddDeviceSpec::HDD>& disks;
            Maker make;
            DiskBusType bus;
        } kinds[] = {
            {params.IdeDisks, &CreateIdeHDDAddSpec, DiskBusType::BusIDE},
            {params.ScsiDisks, &CreateScsiHDDAddSpec, DiskBusType::BusSCSI},
            {params.SataDisks, &CreateSataHDDAddSpec, DiskBusType::BusSATA},
            {params.NvmeDisks, &CreateNvmeHDDAddSpec, DiskBusType::BusNVME},
        };
        for (const auto& kind : kinds) {
            for (const VixAddDeviceSpec::HDD& disk : kind.disks) {
                holder_->AddDevice(kind.make(defaults, disk));
                // All three parts must agree. Here disk.bus is the controller number and kind.bus
                // the bus type: for a boot disk on SCSI controller 0, unit 1, a SATA disk at 0 and
                // 1 is passed over because only its bus type differs.
                if (kind.bus != bootBus || disk.bus != bootController || disk.unit != bootUnit)
                    continue;
                LOG_DEBUG(nullptr,
                          "Add to spec the bootable disk with params busType:'%d', devNumber:'%d', controllerNum:'%d'",
                          static_cast<int>(bootBus), bootUnit, bootController);
                // The disk just added is taken to be the last entry of the holder's deviceChange,
                // so this must directly follow AddDevice. If several disks match, the last one
                // with an entry wins.
                if (!spec.deviceChange.empty() && spec.deviceChange.back() != nullptr &&
                    spec.deviceChange.back()->device != nullptr)
                    bootKey = spec.deviceChange.back()->device->key;
            }
        }
        // Zero means that no key was found, and the boot options then stay null. The test is for
        // zero and not for a positive number, so negative keys are accepted.
        if (bootKey == 0)
            return;
        bootDisk_.deviceKey = bootKey;
        // The boot order stores a pointer, so both the disk entry and the options are members that
        // live as long as this object.
        bootOptions_.bootOrder.push_back(&bootDisk_);
        spec.bootOptions = &bootOptions_;
    }

    // Must stay declared before saved_, because members are initialised in declaration order and
    // saved_ is read through it. The shared ownership keeps the spec alive until the destructor
    // has restored it.
    std::shared_ptr<VixVMConfigSpec> holder_;
    ConfigFields saved_;
    std::string name_;
    std::string annotation_;
    std::string guestId_;
    std::string datastorePrefix_;
    LONG64 memoryMB_ = 0;
    int numCPUs_ = 0;
    int numCoresPerSocket_ = 0;
    ns1__VirtualMachineFileInfo files_;
    ns1__VirtualMachineBootOptionsBootableDiskDevice bootDisk_;
    ns1__VirtualMachineBootOptions bootOptions_;
    std::string hardwareVersion_;
    std::vector<ns1__OptionValue> options_;
    std::vector<xsd__string> values_;
    bool changeTracking_ = false;
    std::string firmware_;
};

}  // namespace

// While the result lives, the holder's spec points into it. If two results share a holder, the
// later one must be destroyed first, since it saved pointers into the earlier one and puts them
// back when it goes.
std::unique_ptr<VixVMConfigSpec> MakeCreationSpec(VixSupp& session, ApiVersion version,
                                                  const ManagedObjectReference& pool,
                                                  const TemplateParameters& parameters,
                                                  const ExtraConfiguration& extra,
                                                  std::shared_ptr<VixVMConfigSpec> holder)
{
    return std::make_unique<CachedVMConfigSpec>(session, version, pool, parameters, extra, std::move(holder));
}

}  // namespace VirtualWareRaw
