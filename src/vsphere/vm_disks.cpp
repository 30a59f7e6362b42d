// The hard disks of a machine: create, add, attach, modify and remove
// through one configuration change each, the disk's key at a position, the
// boot disk and the storage refresh; and the reconfiguration pattern that
// the controller and drive changes share.
#include <string>
#include <vector>

#include "device_lists.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "logging/log.h"
#include "vm_device_changes.h"
#include "vsphere/conversions.h"
#include "vsphere/disk_file_name.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_devices.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

namespace {

// Task waits of a machine's changes have no bound.
constexpr int32_t kNoDiskTaskTimeout = 0x7fffffff;
// Temporary keys of a controller and a disk attached in one change.
constexpr int kNewControllerKey = -200;
// Negative, and different from the controller's key, because both name devices that don't exist
// yet. The disk's controllerKey can then point at the controller added in the same change, and the
// server gives both their real keys.
constexpr int kNewDiskKey = -100;

// Returned, not thrown, so that each caller writes the throw itself and passes the COMMON_LOCATION
// of its own line.
Common::Error DiskNotImplemented(const Common::ErrorLocation& location)
{
    return Common::Error(location, kMachineOperationNotImplemented,
                         Common::GetMessageText(Msg::kVsphereNotImplemented));
}

// Only builds the error. Some callers throw it at once, others hand it to ReconfigureWithError,
// which throws it if the call fails. The arguments fill the numbered placeholders of the message
// in order.
Common::Error DiskFailure(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                      const std::vector<std::wstring>& arguments = {})
{
    return Common::Error(location, code, Common::Format(Common::GetMessageText(key), arguments));
}

std::wstring Number(int64_t value)
{
    return std::to_wstring(value);
}

// The bus text of the create operations, which also names their labels.
const wchar_t* CreateBusText(DiskBusType bus)
{
    // A null result doubles as the test for an unsupported bus: Create and Add both throw on it
    // before they send anything. A bus added here also needs its own case in Add, whose default
    // branch treats whatever is left as IDE, and in AddLabel, whose default is NVMe.
    switch (bus) {
    case DiskBusType::BusIDE:
        return L"IDE";
    case DiskBusType::BusSCSI:
        return L"SCSI";
    case DiskBusType::BusSATA:
        return L"SATA";
    case DiskBusType::BusNVME:
        return L"NVME";
    default:
        return nullptr;
    }
}

const char* AddLabel(DiskBusType bus)
{
    // The default stands for NVMe alone, since Add has already turned away the buses that
    // CreateBusText doesn't know.
    switch (bus) {
    case DiskBusType::BusIDE:
        return "CreateIdeHardDisk";
    case DiskBusType::BusSCSI:
        return "CreateScsiHardDisk";
    case DiskBusType::BusSATA:
        return "CreateSataHardDisk";
    default:
        return "CreateNvmeHardDisk";
    }
}

// A label made of a verb, the bus's name and "HardDisk" (RemoveSCSIHardDisk).
std::string DiskLabel(const char* verb, DiskBusType bus)
{
    return verb + WideToNarrowString(DiskBusTypeToName(bus)) + "HardDisk";
}

const char* DiskModeText(uint32_t flags)
{
    // The two flags are independent and give four modes. A clear Dependent bit means an
    // independent disk, so a mode of 0 gives "independent_persistent", Dependent alone gives
    // "persistent", and both bits together give "nonpersistent".
    const bool dependent = (flags & DiskAttachFlags::Dependent) != 0;
    const bool nonPersistent = (flags & DiskAttachFlags::NonPersistent) != 0;
    if (dependent)
        return nonPersistent ? "nonpersistent" : "persistent";
    return nonPersistent ? "independent_nonpersistent" : "independent_persistent";
}

// "[" + datastore + "]" of the new disk: the given datastore, else the
// machine's first one.
std::string NewDiskDatastorePrefix(const MachineDeviceAccess& access, const std::string& datastoreName)
{
    // A datastore named by the caller wins. Without one, the first name in the machine's record is
    // used, and a record that lists none yields the prefix of an empty name instead of an error.
    if (!datastoreName.empty())
        return MakeDatastorePathPrefix(datastoreName);
    const auto& names = access.record().DatastoreNames;
    return MakeDatastorePathPrefix(names.empty() ? std::string() : names.front());
}

// The machine's snapshot directory + "/" + a disk file name made of `fileName`.
std::string MakeChildDiskPath(const MachineDeviceAccess& access, const std::string& fileName)
{
    const ManagedObjectReference machine("VirtualMachine", access.objectId);
    // The cast gives null both for a property that is absent and for one of another type. The path
    // then starts at "/" with no directory in front.
    const auto* directory =
        dynamic_cast<xsd__string*>(access.session->GetDynamicProperty(machine, "config.files.snapshotDirectory"));
    return (directory != nullptr ? directory->__item : std::string()) + "/" + MakeDiskFileName(fileName);
}

// The new controller of an attach: SCSI types 1 to 4, SATA (AHCI) or NVMe.
std::unique_ptr<ns1__VirtualController> NewAttachController(ControllerType type, int busNumber, bool& hotAddRemove)
{
    // Builds a controller for a bus number that has none yet. The result carries only the
    // temporary key and the bus number, plus the hot-add and sharing settings for SCSI; the caller
    // puts it into the change and keeps it alive until the call is made.
    std::unique_ptr<ns1__VirtualController> controller;
    switch (type) {
    case ControllerType::LSILogic:
    case ControllerType::LSILogicSAS:
    case ControllerType::BusLogic:
    case ControllerType::Paravirtual: {
        // Only the four SCSI types reach this call, so the LSI Logic default of NewScsiController
        // is taken here for LSILogic and nothing else.
        auto scsi = NewScsiController(type);
        hotAddRemove = true;
        // The SOAP member holds an address, not a value. The flag is therefore the caller's
        // variable, passed by reference; a local of this function would be gone before the request
        // is sent.
        scsi->hotAddRemove = &hotAddRemove;
        scsi->sharedBus = "noSharing";
        controller = std::move(scsi);
        break;
    }
    case ControllerType::SATA:
        controller = std::make_unique<ns1__VirtualAHCIController>();
        break;
    case ControllerType::NVME:
        controller = std::make_unique<ns1__VirtualNVMEController>();
        break;
    default:
        // Types without a case, Unknown among them, end here before any change is sent.
        throw DiskNotImplemented(COMMON_LOCATION);
    }
    // Must be the same key that AttachScsiSataNvme puts into the disk's controllerKey, or the disk
    // would refer to a controller that isn't in the change.
    controller->key = kNewControllerKey;
    controller->busNumber = busNumber;
    return controller;
}

// Unlike the other buses, IDE adds no controller of its own here: the request and the machine's
// present device list go to CreateIDEDiskAttachSpec, which makes the single device change.
void AttachIde(const MachineDeviceAccess& access, const std::string& fileName, uint64_t capacityInKB, int busNumber,
               int unitNumber, uint32_t mode)
{
    const auto& devices = ReadMachineDevices(access);
    auto holder = CreateVixVMConfigSpec();
    const auto size = static_cast<int64_t>(capacityInKB);
    // A clone passes two files, the new child's path first and the given file after it. A plain
    // attach passes the given file alone. The child path is worked out only for a clone, as it
    // costs a property read.
    const DiskAttachSpec request =
        (mode & DiskAttachFlags::ATTACH_CLONE) != 0
            ? DiskAttachSpec(mode, size, busNumber, unitNumber, MakeChildDiskPath(access, fileName), fileName)
            : DiskAttachSpec(mode, size, busNumber, unitNumber, fileName);
    holder->AddDevice(CreateIDEDiskAttachSpec(devices.VirtualDevice, request));
    // The error is built before the call, so it carries this line as its location even though it
    // is thrown inside ReconfigureInline.
    const std::string task = ReconfigureWithError(
        access, holder->GetSpec(), DiskFailure(COMMON_LOCATION, kCreateHardDiskFailed, Msg::kVsphereCreateHardDiskFailed));
    WaitForChange(access, "AttachIdeHardDisk", task);
}

// The two backing classes declare diskMode differently, as a string here and as a pointer to a
// string in the raw mapping one. The overloads hide that, so AttachBackings can be one template
// for both.
void SetDiskMode(ns1__VirtualDiskFlatVer2BackingInfo& backing, std::string& mode)
{
    backing.diskMode = mode;
}
void SetDiskMode(ns1__VirtualDiskRawDiskMappingVer1BackingInfo& backing, std::string& mode)
{
    // Keeps the address of the caller's string, which must therefore live until the request has
    // been sent.
    backing.diskMode = &mode;
}

// The disk of an attach over `fileName`: the file itself, or with
// ATTACH_CLONE a new child over it in the machine's directory. The backings
// live in `backings`.
template <class Backing>
void AttachBackings(const MachineDeviceAccess& access, const std::string& fileName, uint32_t mode,
                    ns1__VirtualDisk& disk, std::vector<std::unique_ptr<ns1__VirtualDeviceBackingInfo>>& backings,
                    std::string& modeText)
{
    // Written into the caller's string because a raw mapping backing keeps a pointer to it. Parent
    // and child share the same text.
    modeText = DiskModeText(mode);
    auto parent = std::make_unique<Backing>();
    parent->fileName = fileName;
    SetDiskMode(*parent, modeText);
    if ((mode & DiskAttachFlags::ATTACH_CLONE) == 0) {
        // The raw pointer is taken before the move. Moving a unique_ptr, or growing the vector
        // that holds it, leaves the backing itself at the same address, so disk.backing stays
        // valid as long as `backings` lives.
        disk.backing = parent.get();
        backings.push_back(std::move(parent));
        return;
    }
    auto child = std::make_unique<Backing>();
    child->fileName = MakeChildDiskPath(access, fileName);
    SetDiskMode(*child, modeText);
    // The disk points at the child and the child at the parent, both by plain pointer. Both owners
    // go into `backings`, since losing either one would leave the chain pointing at freed memory
    // when the request is written.
    child->parent = parent.get();
    disk.backing = child.get();
    backings.push_back(std::move(parent));
    backings.push_back(std::move(child));
}

// Finds the controller on the given bus number or adds one, then adds the disk, all in one
// reconfiguration. The spec holds plain pointers to the locals below, so each of them has to stay
// in this scope until ReconfigureWithError returns; moving one into an inner block would break the
// request.
void AttachScsiSataNvme(const MachineDeviceAccess& access, const std::string& fileName, uint64_t capacityInKB,
                        int busNumber, int unitNumber, ControllerType type, uint32_t mode)
{
    CheckDeviceChange(access.session != nullptr, "Supp");
    const std::wstring trace = Common::Format(L"Adding virtual hard disk '{0}' to '{1}:{2}'.",
                                              {Core::ConvertFromUtf8(fileName), Number(busNumber), Number(unitNumber)});
    Common::Trace(2, 0x49, 0, trace.c_str());

    std::vector<std::unique_ptr<VixDiskController>> controllers;
    access.machine.GetControllersWithType(ControllerTypeToBusType(type), controllers);
    // Points into `controllers`, which owns the objects, so that vector must outlive each use of
    // this pointer.
    const VixDiskController* found = nullptr;
    for (const auto& controller : controllers) {
        if (controller->GetBusNumber() == busNumber) {
            found = controller.get();
            break;
        }
    }

    ns1__VirtualMachineConfigSpec spec;
    std::unique_ptr<ns1__VirtualController> newController;
    bool hotAddRemove = true;
    ns1__VirtualDeviceConfigSpec controllerChange;
    std::string add = "add";
    // Starts as the temporary key and is replaced when the controller already exists. Bus 1 with
    // no controller sends a new controller with key -200 and a disk whose controllerKey is -200;
    // with one present, the disk carries that controller's real key and no controller change is
    // sent.
    int controllerKey = kNewControllerKey;
    if (found != nullptr) {
        // An existing controller can't change its type through an attach. Asking for Paravirtual
        // on a bus number held by an LSILogic controller fails here, with the type found given as
        // a number in the message.
        if (type != ControllerType::Unknown && type != found->GetType())
            throw DiskFailure(COMMON_LOCATION, kCreateHardDiskFailed, Msg::kVsphereBusTypeDiffers,
                          {Number(static_cast<int>(found->GetType()))});
        const auto* impl = dynamic_cast<const VixDiskControllerImpl*>(found);
        controllerKey = impl != nullptr ? impl->GetKey() : 0;
    } else {
        newController = NewAttachController(type, busNumber, hotAddRemove);
        controllerChange.operation = &add;
        controllerChange.device = newController.get();
        // Pushed before the disk's change, so the controller comes first in the list and the
        // disk's temporary controller key refers to an entry already seen.
        spec.deviceChange.push_back(&controllerChange);
    }

    ns1__VirtualDisk disk;
    std::vector<std::unique_ptr<ns1__VirtualDeviceBackingInfo>> backings;
    std::string modeText;
    if ((mode & DiskAttachFlags::RawDiskMapping) != 0)
        AttachBackings<ns1__VirtualDiskRawDiskMappingVer1BackingInfo>(access, fileName, mode, disk, backings, modeText);
    else
        AttachBackings<ns1__VirtualDiskFlatVer2BackingInfo>(access, fileName, mode, disk, backings, modeText);
    // Read again from the same bit that AttachBackings tested; the size and the file operation
    // below must agree with the backing chosen there.
    const bool clone = (mode & DiskAttachFlags::ATTACH_CLONE) != 0;
    disk.key = kNewDiskKey;
    disk.controllerKey = &controllerKey;
    int unit = unitNumber;
    disk.unitNumber = &unit;
    // The caller's capacity counts only for a plain attach; a clone sends 0 whatever was passed
    // in.
    disk.capacityInKB = clone ? 0 : static_cast<int64_t>(capacityInKB);
    ns1__VirtualDeviceConnectInfo connect;
    // The disk is connected now and at each power-on, and the guest may not disconnect it.
    connect.startConnected = true;
    connect.allowGuestControl = false;
    connect.connected = true;
    disk.connectable = &connect;
    ns1__VirtualDeviceConfigSpec diskChange;
    std::string create = "create";
    diskChange.operation = &add;
    // A clone's child file doesn't exist yet, so the server has to create it. A plain attach
    // leaves the operation unset, which makes the server use the existing file as it is.
    diskChange.fileOperation = clone ? &create : nullptr;
    diskChange.device = &disk;
    spec.deviceChange.push_back(&diskChange);

    const std::string task = ReconfigureWithError(
        access, spec, DiskFailure(COMMON_LOCATION, kCreateHardDiskFailed, Msg::kVsphereCreateHardDiskFailed));
    // Follows the controller type, so the four SCSI types share the last label.
    const char* label = type == ControllerType::SATA   ? "AttachSataHardDisk"
                        : type == ControllerType::NVME ? "AttachNvmeHardDisk"
                                                       : "AttachScsiHardDisk";
    WaitForChange(access, label, task);
}

const SoapTypeSet& ControllerClasses(DiskBusType bus)
{
    // Static because the function returns a reference; an empty local set would be gone on return.
    static const SoapTypeSet none;
    switch (bus) {
    case DiskBusType::BusIDE:
        return IdeControllerTypes();
    case DiskBusType::BusSCSI:
        return ScsiControllerTypes();
    case DiskBusType::BusSATA:
        // Both SATA classes: a machine's SATA controller is usually an AHCI one.
        return SataControllerTypes();
    case DiskBusType::BusNVME:
        return NvmeControllerTypes();
    default:
        return none;
    }
}

}  // namespace

// --- the reconfiguration pattern ------------------------------------------

ns1__ArrayOfVirtualDevice& ReadMachineDevices(const MachineDeviceAccess& access)
{
    // The result is a reference to the object the session returned, not a copy. Callers don't free
    // it, and Modify edits a disk inside it directly.
    CheckDeviceChange(access.session != nullptr, "Supp");
    const ManagedObjectReference machine("VirtualMachine", access.objectId);
    // A missing property and one of another type both come out as null here and are reported as
    // the same server object error, so callers never see a null list.
    auto* devices =
        dynamic_cast<ns1__ArrayOfVirtualDevice*>(access.session->GetDynamicProperty(machine, "config.hardware.device"));
    if (devices == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, access.objectId, "config.hardware.device");
    return *devices;
}

// Types without a case get the plain LSI Logic controller and no error. A caller that must refuse
// a type has to do so first, as NewAttachController does with its own switch.
std::unique_ptr<ns1__VirtualSCSIController> NewScsiController(ControllerType type)
{
    switch (type) {
    case ControllerType::LSILogicSAS:
        return std::make_unique<ns1__VirtualLsiLogicSASController>();
    case ControllerType::BusLogic:
        return std::make_unique<ns1__VirtualBusLogicController>();
    case ControllerType::Paravirtual:
        return std::make_unique<ns1__ParaVirtualSCSIController>();
    default:
        return std::make_unique<ns1__VirtualLsiLogicController>();
    }
}

// The file and line reported are those of this helper, so the expression text is what tells one
// failed check from another. Keep it close to the condition it stands for.
void CheckDeviceChange(bool condition, const char* expression)
{
    if (!condition)
        Common::AssertionFailed(expression, __FILE__, __LINE__);
}

// Sends the change and returns the task's id without waiting for the task. Success here means only
// that the server accepted the request, so callers pass the id on to WaitForChange.
std::string ReconfigureInline(const MachineDeviceAccess& access, ns1__VirtualMachineConfigSpec& spec,
                              const std::function<Common::Error()>& failure)
{
    CheckDeviceChange(access.session != nullptr, "Supp");
    ManagedObjectReference machine("VirtualMachine", access.objectId);
    ns1__ReconfigVMRequestType request;
    request._USCOREthis = &machine;
    request.spec = &spec;
    _ns1__ReconfigVM_USCORETaskResponse response;
    const Common::Error error =
        access.session->Call(&VimBinding::ReconfigVM_USCORETask, request, response, MakeSoapFaultControl(0, 1));
    if (error) {
        // The callback runs only on failure, so its message is composed only when needed. The SOAP
        // error becomes the cause, which keeps the server's own reason behind the operation's
        // message.
        Common::Error thrown = failure();
        thrown.SetCause(error);
        throw thrown;
    }
    // The server took the change: whatever its task ends with, the lists
    // are read again.
    if (access.devicesChanged)
        access.devicesChanged();
    // A response without a task reference gives an empty id, not an error.
    return response.returnval != nullptr ? response.returnval->__item : std::string();
}

std::string ReconfigureWithError(const MachineDeviceAccess& access, ns1__VirtualMachineConfigSpec& spec,
                                 Common::Error prepared)
{
    // For callers whose error is ready beforehand. Capturing it by reference holds because
    // ReconfigureInline runs the callback before it returns and doesn't keep it.
    return ReconfigureInline(access, spec, [&prepared] { return prepared; });
}

void WaitForChange(const MachineDeviceAccess& access, const std::string& label, const std::string& taskId)
{
    access.session->WaitForTaskResultId(label, taskId, kNoDiskTaskTimeout);
}

// --- hard disks -----------------------------------------------------------

namespace MachineDisks {

// Adds the disk under a bare datastore prefix, then looks it up by its position, as this is how
// the file name the server chose becomes known. That name is the return value.
std::string Create(const MachineDeviceAccess& access, DiskBusType bus, uint64_t capacityInKB, int busNumber,
                   int unitNumber, const std::string& diskName, const std::string& datastoreName,
                   DiskProvisioning provisioning, std::optional<ControllerType> scsiType)
{
    const wchar_t* busText = CreateBusText(bus);
    if (busText == nullptr)
        throw DiskNotImplemented(COMMON_LOCATION);
    if (bus == DiskBusType::BusSCSI)
        CheckDeviceChange(access.session != nullptr && capacityInKB != 0, "Supp && size != 0");
    // Placeholders go by argument position, not by their order in the text: {4} is the disk name,
    // the fifth argument. With 1048576 KB, SCSI, bus 0, unit 1 and the name "data" it reads
    // "Creating 1048576-Kbyte hard disk with name 'data' on position (SCSI0:1)."
    const std::wstring trace =
        Common::Format(L"Creating {0}-Kbyte hard disk with name '{4}' on position ({1}{2}:{3}).",
                       {std::to_wstring(capacityInKB), busText, Number(busNumber), Number(unitNumber),
                        Common::FromUtf8String(diskName)});
    Common::Trace(2, 0x49, 0, trace.c_str());
    // The server names the file inside the datastore.
    const std::string prefix = NewDiskDatastorePrefix(access, datastoreName);
    // A controller type is passed on for SCSI alone; for the other buses it is dropped. Add
    // returns after its task has been waited for, so the lookup below must stay behind it.
    Add(access, bus, capacityInKB, busNumber, unitNumber, prefix, provisioning,
        bus == DiskBusType::BusSCSI ? scsiType : std::nullopt);
    auto disks = access.machine.EnumerateHardDisks();
    auto disk = FindDiskAt(*disks, bus, busNumber, unitNumber);
    // By now the change has been made, so this error doesn't undo it: it says that no disk was
    // found at the position, not that the server refused the request.
    if (disk == nullptr)
        throw DiskFailure(COMMON_LOCATION, kDiskNotAtPosition, Msg::kVsphereDiskNotAtPosition,
                      {busText, Number(busNumber), Number(unitNumber)});
    return disk->GetFileName();
}

void Add(const MachineDeviceAccess& access, DiskBusType bus, uint64_t capacityInKB, int busNumber, int unitNumber,
         const std::string& fileName, DiskProvisioning provisioning, std::optional<ControllerType> scsiType)
{
    // Besides refusing unknown buses, this makes the default branch of the switch below mean IDE
    // and nothing else.
    if (CreateBusText(bus) == nullptr)
        throw DiskNotImplemented(COMMON_LOCATION);
    auto holder = CreateVixVMConfigSpec();
    // One reading of the devices serves both the controller and the disk spec, so the two are
    // worked out from the same state of the machine.
    const DeviceList& devices = ReadMachineDevices(access).VirtualDevice;
    VixAddDeviceSpec::HDD disk;
    disk.capacityInKB = static_cast<int64_t>(capacityInKB);
    disk.bus = busNumber;
    disk.unit = unitNumber;
    disk.fileName = fileName;
    disk.provisioning = provisioning;
    VixAddDeviceSpec::BusController controller;
    controller.bus = busNumber;
    switch (bus) {
    case DiskBusType::BusSCSI:
        // Without a type no controller is added, and the SCSI disk relies on one that is already
        // there. SATA and NVMe have no such choice and go through their controller helper each
        // time.
        if (scsiType) {
            VixAddDeviceSpec::SCSIController scsi;
            scsi.type = *scsiType;
            scsi.bus = busNumber;
            holder->AddDevice(CreateSCSIControllerIfMissingAddSpec(devices, scsi));
        }
        holder->AddDevice(CreateScsiHDDAddSpec(devices, disk));
        break;
    case DiskBusType::BusSATA:
        // The controller goes in before the disk, the same order as in an attach.
        holder->AddDevice(CreateSATAControllerIfMissingAddSpec(devices, controller));
        holder->AddDevice(CreateSataHDDAddSpec(devices, disk));
        break;
    case DiskBusType::BusNVME:
        holder->AddDevice(CreateNVMEControllerIfMissingAddSpec(devices, controller));
        holder->AddDevice(CreateNvmeHDDAddSpec(devices, disk));
        break;
    default:
        holder->AddDevice(CreateIdeHDDAddSpec(devices, disk));
        break;
    }
    const std::string task = ReconfigureWithError(
        access, holder->GetSpec(), DiskFailure(COMMON_LOCATION, kCreateHardDiskFailed, Msg::kVsphereCreateHardDiskFailed));
    WaitForChange(access, AddLabel(bus), task);
    // Comes after the wait, so that the refresh sees the finished disk. If it fails, Add throws
    // although the disk has been created.
    RefreshStorageInfo(access);
}

void Attach(const MachineDeviceAccess& access, DiskBusType bus, const std::string& fileName, uint64_t capacityInKB,
            int busNumber, int unitNumber, uint32_t mode, std::optional<ControllerType> controllerType)
{
    switch (bus) {
    case DiskBusType::BusIDE:
        AttachIde(access, fileName, capacityInKB, busNumber, unitNumber, mode);
        return;
    case DiskBusType::BusSCSI:
    case DiskBusType::BusSATA:
    case DiskBusType::BusNVME:
        // A missing type and an explicit Unknown count as the same thing. IDE is handled above and
        // ignores the type.
        CheckDeviceChange(controllerType.value_or(ControllerType::Unknown) != ControllerType::Unknown,
                          "controllerType != 0");
        // The bus isn't passed on: from here the controller type alone decides which controllers
        // are searched, which kind is created and which label the wait gets.
        AttachScsiSataNvme(access, fileName, capacityInKB, busNumber, unitNumber,
                           controllerType.value_or(ControllerType::Unknown), mode);
        return;
    default:
        throw DiskNotImplemented(COMMON_LOCATION);
    }
}

// Edits the disk as the server last described it and sends it back whole, so an option left empty
// keeps its present value.
void Modify(const MachineDeviceAccess& access, DiskBusType bus, int busNumber, int unitNumber,
            std::optional<int64_t> capacityInKB, std::optional<int64_t> ioLimit,
            std::optional<std::pair<int, int>> shares)
{
    const DeviceList& devices = ReadMachineDevices(access).VirtualDevice;
    static const SoapTypeSet disks{SOAP_TYPE_ns1__VirtualDisk};
    // The controller classes narrow the search to the right bus, as bus and unit numbers repeat
    // between bus types: a SCSI and a SATA disk can both sit at 0:1.
    auto* disk = dynamic_cast<ns1__VirtualDisk*>(
        FindAttachedDevice(devices, busNumber, unitNumber, ControllerClasses(bus), disks));
    if (disk == nullptr)
        throw Common::Error(COMMON_LOCATION, kModifyHardDiskNoDisk, std::wstring());
    // The read kept the first member the binding does not declare (the
    // disk's slot, an I/O filter) as raw XML, which would go back outside
    // the vim25 namespace and out of its place; an edit that leaves a member
    // out leaves it as it is.
    disk->xsd__anyType::__item = nullptr;

    if (capacityInKB) {
        // The size is held twice, in kilobytes and, when the server sent it, in bytes, and the two
        // must agree. For 20971520 KB the second becomes 20971520 * 1024 = 21474836480.
        disk->capacityInKB = *capacityInKB;
        if (disk->capacityInBytes != nullptr)
            *disk->capacityInBytes = *capacityInKB * 1024;
    }
    ns1__StorageIOAllocationInfo newAllocation;
    ns1__SharesInfo newShares;
    LONG64 limit = ioLimit.value_or(0);
    if (ioLimit || shares) {
        if (disk->storageIOAllocation == nullptr)
            disk->storageIOAllocation = &newAllocation;
        ns1__StorageIOAllocationInfo& allocation = *disk->storageIOAllocation;
        if (ioLimit)
            allocation.limit = &limit;
        if (shares) {
            if (allocation.shares == nullptr)
                allocation.shares = &newShares;
            // The pair is the number of shares first and the level second. The level is converted
            // to its SOAP value; the number is passed as given.
            allocation.shares->shares = shares->first;
            allocation.shares->level = ToSoapSharesLevel(shares->second);
        }
    }
    ns1__VirtualDeviceConfigSpec change;
    std::string edit = "edit";
    change.operation = &edit;
    change.device = disk;
    ns1__VirtualMachineConfigSpec spec;
    spec.deviceChange.push_back(&change);
    const std::string task = ReconfigureInline(access, spec, [] {
        return DiskFailure(COMMON_LOCATION, kCreateHardDiskFailed, Msg::kVsphereCreateHardDiskFailed);
    });
    // The label says what changed: a new size, or only the I/O settings.
    WaitForChange(access, DiskLabel(capacityInKB ? "Resize" : "Modify", bus), task);
}

// Describes the disk by its key, controller key and unit in a fresh object instead of sending back
// the one the server listed. The disk must be found at the position first, since its keys come
// from there.
void Remove(const MachineDeviceAccess& access, DiskBusType bus, int busNumber, int unitNumber, bool keepFiles)
{
    CheckDeviceChange(access.session != nullptr, "Supp");
    const std::wstring busName = DiskBusTypeToName(bus);
    const std::wstring trace = Common::Format(L"Detaching hard disk '{0}{1}:{2}'.",
                                              {busName, Number(busNumber), Number(unitNumber)});
    Common::Trace(2, 0x49, 0, trace.c_str());
    auto disks = access.machine.EnumerateHardDisks();
    auto found = FindDiskAt(*disks, bus, busNumber, unitNumber);
    if (found == nullptr)
        throw DiskFailure(COMMON_LOCATION, kRemoveHardDiskFailed, Msg::kVsphereRemoveHardDiskNoDisk,
                      {busName, Number(busNumber), Number(unitNumber)});
    const auto* impl = dynamic_cast<const VixDiskImpl*>(found.get());
    ns1__VirtualDisk disk;
    disk.key = impl != nullptr ? impl->GetKey() : 0;
    int controllerKey = impl != nullptr ? impl->GetControllerKey() : 0;
    disk.controllerKey = &controllerKey;
    int unit = unitNumber;
    disk.unitNumber = &unit;
    // The capacity is a plain member of the SOAP type, not an optional pointer, so it is sent even
    // for a removal and is filled with the disk's real size.
    disk.capacityInKB = found->GetCapacityInKB();
    ns1__VirtualDeviceConfigSpec change;
    std::string remove = "remove";
    std::string destroy = "destroy";
    change.operation = &remove;
    // "destroy" has the server delete the disk's files along with the device. Left unset, only the
    // device goes and the files stay on the datastore.
    change.fileOperation = keepFiles ? nullptr : &destroy;
    change.device = &disk;
    ns1__VirtualMachineConfigSpec spec;
    spec.deviceChange.push_back(&change);
    const std::string task = ReconfigureWithError(
        access, spec, DiskFailure(COMMON_LOCATION, kRemoveHardDiskFailed, Msg::kVsphereRemoveHardDiskFailed));
    // Keeping the files detaches the disk; destroying them removes it.
    WaitForChange(access, DiskLabel(keepFiles ? "Detach" : "Remove", bus), task);
}

int GetKey(const MachineDeviceAccess& access, DiskBusType bus, int busNumber, int unitNumber)
{
    auto disks = access.machine.EnumerateHardDisks();
    auto found = FindDiskAt(*disks, bus, busNumber, unitNumber);
    // Casting a null pointer gives null, so one test covers both an empty position and a disk of
    // another class. Callers get a real key or an exception, never a placeholder.
    const auto* impl = dynamic_cast<const VixDiskImpl*>(found.get());
    if (impl == nullptr)
        throw DiskFailure(COMMON_LOCATION, kHardDiskSettingFailed, Msg::kVsphereHardDiskKeyNotFound,
                      {DiskBusTypeToName(bus), Number(busNumber), Number(unitNumber)});
    return impl->GetKey();
}

// The key isn't checked here against the machine's disks; it has to be a device key such as GetKey
// returns, not a unit number.
void SetBootable(const MachineDeviceAccess& access, int deviceKey)
{
    Common::LogInfoFormat1(nullptr, "Set bootable disk with device key:'{0}'", std::to_string(deviceKey));
    ns1__VirtualMachineBootOptionsBootableDiskDevice disk;
    disk.deviceKey = deviceKey;
    ns1__VirtualMachineBootOptions boot;
    // The order sent has this disk as its single entry.
    boot.bootOrder.push_back(&disk);
    ns1__VirtualMachineConfigSpec spec;
    spec.bootOptions = &boot;
    // Built by a callback so that the machine's record is read for its name only if the call
    // fails.
    const std::string task = ReconfigureInline(access, spec, [&access] {
        return DiskFailure(COMMON_LOCATION, kHardDiskSettingFailed, Msg::kVsphereSetBootOptionsFailed,
                       {access.record().Name});
    });
    WaitForChange(access, "SetBootableDisk", task);
}

void RefreshStorageInfo(const MachineDeviceAccess& access)
{
    // Below major version 4 this returns quietly, even before the session is checked, so Add needs
    // no version test of its own.
    if (access.version.Major < 4)
        return;
    CheckDeviceChange(access.session != nullptr, "Supp");
    ManagedObjectReference machine("VirtualMachine", access.objectId);
    ns1__RefreshStorageInfoRequestType request;
    request._USCOREthis = &machine;
    _ns1__RefreshStorageInfoResponse response;
    // This call answers directly and gives no task, so there is nothing to wait for, and
    // devicesChanged isn't called.
    const Common::Error error =
        access.session->Call(&VimBinding::RefreshStorageInfo, request, response, MakeSoapFaultControl(0, 1));
    if (error) {
        Common::Error thrown = DiskFailure(COMMON_LOCATION, kRefreshStorageFailed, Msg::kVsphereRefreshStorageFailed);
        thrown.SetCause(error);
        throw thrown;
    }
}

}  // namespace MachineDisks

}  // namespace VirtualWareRaw
