/*
 * Turns requests for new virtual devices into "add" entries of a machine's configuration spec, and
 * looks up devices that are already attached. A factory function builds an adder whose constructor
 * reads the current device list, checks the position, picks a negative key and a controller key,
 * and fills in the SOAP objects. Apply then only appends a pointer to the finished entry, so an
 * adder has to outlive the use of the spec; the spec holder's AddDevice keeps it for that reason.
 * Devices refer to controllers added in the same request through key formulas that the controller
 * and disk adders share.
 */
#include "vsphere/vix_devices.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "vsphere/property_paths.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {
namespace {

// Thrown when a SCSI controller is wanted on a bus that already holds one of another type.
constexpr uint32_t kBusTypeDiffersError = 0x53007E;

// The positions a bus kind offers. The unit count is also the multiplier of
// the kind's disk keys, so a unit inside it keeps every key distinct.
struct BusLimits {
    const char* name;
    // Valid buses run from 0 to buses - 1 and valid units from 0 to units - 1.
    int buses;
    int units;
};
// With the bases used further down, SCSI disk keys span -2000 to -2063, IDE -3000 to -3003, SATA
// -6000 to -6119 and NVMe -12000 to -12059. A larger limit or a moved base must keep these ranges
// apart from each other and from the other devices' keys.
constexpr BusLimits kScsiLimits{"SCSI", 4, 16};
constexpr BusLimits kSataLimits{"SATA", 4, 30};
constexpr BusLimits kNvmeLimits{"NVME", 4, 15};
constexpr BusLimits kIdeLimits{"IDE", 2, 2};

// Shared by both checks so that they raise the same error code and text. It does not return, so
// code after a failed check can rely on the position.
[[noreturn]] void ThrowPositionError(const Common::ErrorLocation& location, const BusLimits& limits, int bus, int unit)
{
    throw Common::Error(location, kDevicePositionError,
                        Common::Format(Common::GetMessageText(Msg::kVsphereDevicePositionOutOfRange),
                                       {Common::FromUtf8(limits.name), std::to_wstring(bus), std::to_wstring(unit)}));
}

void CheckBus(const BusLimits& limits, int bus)
{
    // Controllers have no unit, so 0 is passed just to fill the message.
    if (bus < 0 || bus >= limits.buses)
        ThrowPositionError(COMMON_LOCATION, limits, bus, 0);
}

void CheckPosition(const BusLimits& limits, int bus, int unit)
{
    if (bus < 0 || bus >= limits.buses || unit < 0 || unit >= limits.units)
        ThrowPositionError(COMMON_LOCATION, limits, bus, unit);
}

// Compares the exact SOAP type and does not accept derived classes, so a set has to name each
// concrete class it means. A null device matches nothing.
bool IsOneOf(const ns1__VirtualDevice* device, const SoapTypeSet& types)
{
    return device != nullptr && std::find(types.begin(), types.end(), device->soap_type()) != types.end();
}

const SoapTypeSet& PciTypes()
{
    // A function-local static is built once, on first use, and the returned reference stays valid
    // for the rest of the program.
    static const SoapTypeSet types{SOAP_TYPE_ns1__VirtualPCIController};
    return types;
}

const SoapTypeSet& SioTypes()
{
    static const SoapTypeSet types{SOAP_TYPE_ns1__VirtualSIOController};
    return types;
}

// Owns one VirtualDeviceConfigSpec with "add" and every SOAP object it
// points to. The connect info is shared by all devices but the video card.
class BasicAddSpec : public VixAddDeviceSpec {
public:
    // Every adder starts with a device that is connected now and at power-on and that the guest
    // may not disconnect. Derived constructors may still change connectInfo_, because the device
    // points to it.
    BasicAddSpec()
    {
        spec_.operation = Keep<std::string>("add");
        connectInfo_.startConnected = true;
        connectInfo_.allowGuestControl = false;
        connectInfo_.connected = true;
    }
    // The spec, the device and its fields point into this object and into kept_, so a copy would
    // refer to the original's memory.
    BasicAddSpec(const BasicAddSpec&) = delete;
    BasicAddSpec& operator=(const BasicAddSpec&) = delete;

    // Hands over the address of a member, not a copy. The adder must stay alive until the spec has
    // been sent, and applying it twice would list the same device twice.
    void Apply(ns1__VirtualMachineConfigSpec& spec) override { spec.deviceChange.push_back(&spec_); }

protected:
    // A new object that lives as long as this adder.
    template <class T, class... Args>
    T* Keep(Args&&... args)
    {
        // The object has its own heap block, so the raw pointer stays valid when kept_ grows and
        // moves its shared pointers.
        auto object = std::make_shared<T>(std::forward<Args>(args)...);
        T* raw = object.get();
        kept_.push_back(std::move(object));
        return raw;
    }

    // To be called once per adder: the single spec_ points to one device, and a second call would
    // replace it.
    template <class Device>
    Device* MakeDevice(int key)
    {
        auto* device = Keep<Device>();
        device->key = key;
        device->connectable = &connectInfo_;
        spec_.device = device;
        return device;
    }

    // Asks the server to create the backing file along with the device. Without it the file named
    // in the backing is taken as existing.
    void CreateFile() { spec_.fileOperation = Keep<std::string>("create"); }

    ns1__VirtualDeviceConfigSpec spec_;
    ns1__VirtualDeviceConnectInfo connectInfo_;

private:
    // Type-erased owners that still destroy each object as its real type.
    std::vector<std::shared_ptr<void>> kept_;
};

// The keys of the machine's controllers of one class set, by bus number.
class ControllersHolder : public BasicAddSpec {
protected:
    // Keeps only the keys, so the device list is not needed once the constructor has finished.
    ControllersHolder(const DeviceList& devices, const SoapTypeSet& types)
    {
        for (const ns1__VirtualDevice* device : devices) {
            if (!IsOneOf(device, types))
                continue;
            const auto* controller = dynamic_cast<const ns1__VirtualController*>(device);
            // The bus number becomes a vector index below, so a negative one has to be dropped
            // first.
            if (controller == nullptr || controller->busNumber < 0)
                continue;
            // Gaps are filled with -1 for "no controller": if the first one found is on bus 2 with
            // key 1002, keys_ becomes {-1, -1, 1002}.
            if (keys_.size() <= static_cast<size_t>(controller->busNumber))
                keys_.resize(static_cast<size_t>(controller->busNumber) + 1, -1);
            // If two controllers claim the same bus, the later one in the list wins.
            keys_[static_cast<size_t>(controller->busNumber)] = controller->key;
        }
    }

    // The key of the controller on `bus`, or `fallback` when there is none.
    int KeyOf(int bus, int fallback) const
    {
        // Accepts any bus value; negative, too large and unfilled ones all end in the fallback.
        if (bus >= 0 && static_cast<size_t>(bus) < keys_.size() && keys_[static_cast<size_t>(bus)] != -1)
            return keys_[static_cast<size_t>(bus)];
        return fallback;
    }

    bool Has(int bus) const { return KeyOf(bus, -1) != -1; }

    // Optional SOAP fields hold pointers, so each one gets its own stored copy of the key.
    int* KeepKey(int key) { return Keep<int>(key); }

private:
    std::vector<int> keys_;
};

// --- controllers ----------------------------------------------------------

class ControllerAdder : public ControllersHolder {
protected:
    // The lookup is for the parent of the new controller, so it collects PCI controllers and not
    // controllers of the kind being added.
    explicit ControllerAdder(const DeviceList& devices) : ControllersHolder(devices, PciTypes()) {}

    template <class Controller>
    Controller* MakeController(int key, int bus)
    {
        auto* controller = MakeDevice<Controller>(key);
        controller->busNumber = bus;
        // With PCI controller 100 on bus 0 the new controller is attached to key 100. If the
        // machine reports none, controllerKey is left unset instead of being sent as -1.
        if (Has(0))
            controller->controllerKey = KeepKey(KeyOf(0, -1));
        return controller;
    }
};

class SCSIAdder final : public ControllerAdder {
public:
    SCSIAdder(const DeviceList& devices, const SCSIController& request) : ControllerAdder(devices)
    {
        CheckBus(kScsiLimits, request.bus);
        // Must match controllerBase - bus in ScsiBus(): a controller for bus 2 gets -1002, and a
        // disk added for bus 2 in the same request names -1002 as its controller.
        const int key = -1000 - request.bus;
        ns1__VirtualSCSIController* controller = nullptr;
        switch (request.type) {
        case ControllerType::LSILogicSAS:
            controller = MakeController<ns1__VirtualLsiLogicSASController>(key, request.bus);
            break;
        case ControllerType::BusLogic:
            controller = MakeController<ns1__VirtualBusLogicController>(key, request.bus);
            break;
        case ControllerType::Paravirtual:
            controller = MakeController<ns1__ParaVirtualSCSIController>(key, request.bus);
            break;
        // LSILogic and any type that is not a SCSI type end here as a plain LSI Logic controller.
        default:
            controller = MakeController<ns1__VirtualLsiLogicController>(key, request.bus);
            break;
        }
        // Set after the switch because the field belongs to the common SCSI base class, and each
        // branch has produced a controller by then.
        controller->sharedBus = "noSharing";
    }
};

class SATAAdder final : public ControllerAdder {
public:
    SATAAdder(const DeviceList& devices, const BusController& request) : ControllerAdder(devices)
    {
        CheckBus(kSataLimits, request.bus);
        // The same -5000 base is the fallback in SataBus(), so that disks added together with this
        // controller find it.
        MakeController<ns1__VirtualAHCIController>(-5000 - request.bus, request.bus);
    }
};

class NVMEAdder final : public ControllerAdder {
public:
    NVMEAdder(const DeviceList& devices, const BusController& request) : ControllerAdder(devices)
    {
        CheckBus(kNvmeLimits, request.bus);
        // Paired with the -11000 fallback in NvmeBus(); the two numbers have to change together.
        MakeController<ns1__VirtualNVMEController>(-11000 - request.bus, request.bus);
    }
};

// Holds an inner controller adder, or nothing when the controller exists.
class OptionalAdder final : public VixAddDeviceSpec {
public:
    // Lets the "if missing" factories return a usable adder in both cases, so callers can apply
    // the result without asking whether anything is to be added.
    explicit OptionalAdder(std::unique_ptr<VixAddDeviceSpec> inner) : inner_(std::move(inner)) {}
    void Apply(ns1__VirtualMachineConfigSpec& spec) override
    {
        if (inner_)
            inner_->Apply(spec);
    }

private:
    std::unique_ptr<VixAddDeviceSpec> inner_;
};

// Maps the SOAP class back to the library's type. The plain VirtualSCSIController class counts as
// LSILogic, and Unknown tells the caller that the device is not a SCSI controller.
ControllerType ScsiControllerTypeOf(const ns1__VirtualDevice& device)
{
    switch (device.soap_type()) {
    case SOAP_TYPE_ns1__VirtualBusLogicController:
        return ControllerType::BusLogic;
    case SOAP_TYPE_ns1__ParaVirtualSCSIController:
        return ControllerType::Paravirtual;
    case SOAP_TYPE_ns1__VirtualLsiLogicSASController:
        return ControllerType::LSILogicSAS;
    case SOAP_TYPE_ns1__VirtualLsiLogicController:
    case SOAP_TYPE_ns1__VirtualSCSIController:
        return ControllerType::LSILogic;
    default:
        return ControllerType::Unknown;
    }
}

// Whether a controller of `types` sits on `bus`.
bool HasControllerOnBus(const DeviceList& devices, const SoapTypeSet& types, int bus)
{
    // A null entry makes the dynamic_cast yield null, so it is skipped before anything is read
    // from it.
    return std::any_of(devices.begin(), devices.end(), [&](const ns1__VirtualDevice* device) {
        const auto* controller = dynamic_cast<const ns1__VirtualController*>(device);
        return controller != nullptr && IsOneOf(device, types) && controller->busNumber == bus;
    });
}

// --- disks ----------------------------------------------------------------

struct DiskBus {
    // Both references must refer to objects that live as long as the program, which holds for the
    // namespace constants and the function-local sets used here.
    const BusLimits& limits;
    const SoapTypeSet& controllers;
    int keyBase;         // key = keyBase - units x bus - unit
    int controllerBase;  // the fallback controller key is controllerBase - bus
    // For the other kinds the fallback depends on the bus, so that it can name a controller added
    // alongside. No adder here makes IDE controllers, so there is no such key to name.
    bool fallbackIsFixed;  // IDE: the fallback is -1 itself
};

const DiskBus& ScsiBus()
{
    // Binding happens on first use, when ScsiControllerTypes() has already built its set, so the
    // order of static initialisation does not matter.
    static const DiskBus bus{kScsiLimits, ScsiControllerTypes(), -2000, -1000, false};
    return bus;
}
const DiskBus& SataBus()
{
    static const DiskBus bus{kSataLimits, SataControllerTypes(), -6000, -5000, false};
    return bus;
}
const DiskBus& NvmeBus()
{
    static const DiskBus bus{kNvmeLimits, NvmeControllerTypes(), -12000, -11000, false};
    return bus;
}
const DiskBus& IdeBus()
{
    // With fallbackIsFixed set, controllerBase is not subtracted from: both IDE buses fall back to
    // -1.
    static const DiskBus bus{kIdeLimits, IdeControllerTypes(), -3000, -1, true};
    return bus;
}

// A device at (bus, unit) of one bus kind.
class BusDeviceAdder : public ControllersHolder {
protected:
    // keyBase is passed beside the bus kind because CD-ROMs use the IDE limits and controllers but
    // a key range of their own.
    BusDeviceAdder(const DeviceList& devices, const DiskBus& kind, int keyBase, int bus, int unit)
        : ControllersHolder(devices, kind.controllers)
    {
        // The range check has to pass before the key is computed, since a unit beyond the limit
        // would produce the key of a position on the next bus.
        CheckPosition(kind.limits, bus, unit);
        // SCSI bus 1, unit 3 gives -2000 - 16 - 3 = -2019. Unit 15 on bus 0 gives -2015 and unit 0
        // on bus 1 gives -2016, so neighbouring buses do not overlap.
        key_ = keyBase - kind.limits.units * bus - unit;
        // An existing controller is used by its real key, for example 1001. With none on SCSI bus
        // 1 the result is -1001, the key SCSIAdder assigns there, so that controller has to be
        // part of the same request.
        controllerKey_ = KeyOf(bus, kind.fallbackIsFixed ? -1 : kind.controllerBase - bus);
        unit_ = unit;
    }

    // Adds the controller key and unit to what MakeDevice sets, using the values already checked
    // and computed by the constructor.
    template <class Device>
    Device* MakePlacedDevice()
    {
        auto* device = MakeDevice<Device>(key_);
        device->controllerKey = KeepKey(controllerKey_);
        device->unitNumber = KeepKey(unit_);
        return device;
    }

private:
    int key_ = 0;
    int controllerKey_ = -1;
    int unit_ = 0;
};

class HDDAdder final : public BusDeviceAdder {
public:
    // Creates a new disk together with its file. The bus kind decides the keys and limits; the
    // rest is the same for SCSI, SATA, NVMe and IDE.
    HDDAdder(const DeviceList& devices, const DiskBus& kind, const HDD& request)
        : BusDeviceAdder(devices, kind, kind.keyBase, request.bus, request.unit)
    {
        auto* disk = MakePlacedDevice<ns1__VirtualDisk>();
        disk->capacityInKB = request.capacityInKB;
        auto* backing = Keep<ns1__VirtualDiskFlatVer2BackingInfo>();
        backing->fileName = request.fileName;
        backing->diskMode = DiskModes::kPersistent;
        // Both flags are sent even when false. Thin gives true/false, ThickEagerZeroed gives
        // false/true, and any other provisioning gives false/false, which reads back as plain
        // thick.
        backing->thinProvisioned = Keep<bool>(request.provisioning == DiskProvisioning::Thin);
        backing->eagerlyScrub = Keep<bool>(request.provisioning == DiskProvisioning::ThickEagerZeroed);
        disk->backing = backing;
        // The disk is new, so its file has to be created; DiskAttacher does this only for clones.
        CreateFile();
    }
};

// Independent is the default: no flags give independent persistent, Dependent alone gives
// persistent, NonPersistent alone gives independent nonpersistent, and both together give
// nonpersistent.
const char* AttachDiskMode(uint32_t flags)
{
    const bool nonPersistent = (flags & DiskAttachFlags::NonPersistent) != 0;
    const bool dependent = (flags & DiskAttachFlags::Dependent) != 0;
    if (nonPersistent)
        return dependent ? DiskModes::kNonpersistent : DiskModes::kIndependentNonpersistent;
    return dependent ? DiskModes::kPersistent : DiskModes::kIndependentPersistent;
}

// Attaches a disk whose file exists, or creates a delta file on top of a parent when ATTACH_CLONE
// is set.
class DiskAttacher final : public BusDeviceAdder {
public:
    DiskAttacher(const DeviceList& devices, const DiskBus& kind, const DiskAttachSpec& request)
        : BusDeviceAdder(devices, kind, kind.keyBase, request.bus, request.unit)
    {
        auto* disk = MakePlacedDevice<ns1__VirtualDisk>();
        disk->capacityInKB = request.capacityInKB;
        const std::string mode = AttachDiskMode(request.flags);
        const bool clone = (request.flags & DiskAttachFlags::ATTACH_CLONE) != 0;
        // Parent and child are made with the same backing class, because each backing's parent
        // field points to its own class.
        if ((request.flags & DiskAttachFlags::RawDiskMapping) != 0) {
            auto* backing = MakeRdm(request.fileName, mode);
            // The child names the new file and the parent names the existing one, both with the
            // same mode. DiskAttachSpec's constructors check that a clone request has a parent
            // name.
            if (clone)
                backing->parent = MakeRdm(request.ParentFilename, mode);
            disk->backing = backing;
        } else {
            auto* backing = MakeFlat(request.fileName, mode);
            if (clone)
                backing->parent = MakeFlat(request.ParentFilename, mode);
            disk->backing = backing;
        }
        // A plain attach must leave fileOperation unset, otherwise the server would be asked to
        // create a file that is already there.
        if (clone)
            CreateFile();
    }

private:
    ns1__VirtualDiskRawDiskMappingVer1BackingInfo* MakeRdm(const std::string& fileName, const std::string& mode)
    {
        auto* backing = Keep<ns1__VirtualDiskRawDiskMappingVer1BackingInfo>();
        backing->fileName = fileName;
        // The mode is an optional pointer in the raw mapping backing but a plain string in the
        // flat one, which is why the two helpers differ here.
        backing->diskMode = Keep<std::string>(mode);
        return backing;
    }
    ns1__VirtualDiskFlatVer2BackingInfo* MakeFlat(const std::string& fileName, const std::string& mode)
    {
        auto* backing = Keep<ns1__VirtualDiskFlatVer2BackingInfo>();
        backing->fileName = fileName;
        backing->diskMode = mode;
        return backing;
    }
};

// CD-ROMs take a key range of their own beside the IDE disks, so a CD-ROM
// and a disk at the same IDE position never share a key.
constexpr int kIdeCdromKeyBase = -3100;

// Uses the IDE limits and controllers, so bus and unit are each 0 or 1 and the keys run from -3100
// to -3103.
class CDAdder final : public BusDeviceAdder {
public:
    CDAdder(const DeviceList& devices, const CDD& request)
        : BusDeviceAdder(devices, IdeBus(), kIdeCdromKeyBase, request.bus, request.unit)
    {
        auto* cdrom = MakePlacedDevice<ns1__VirtualCdrom>();
        switch (request.type) {
        case CDRomType::Iso: {
            auto* backing = Keep<ns1__VirtualCdromIsoBackingInfo>();
            backing->fileName = request.name;
            cdrom->backing = backing;
            break;
        }
        case CDRomType::Atapi: {
            auto* backing = Keep<ns1__VirtualCdromAtapiBackingInfo>();
            backing->deviceName = request.name;
            cdrom->backing = backing;
            break;
        }
        // This backing is sent without a device name; request.name plays no part here.
        case CDRomType::RemoteAtapi:
            cdrom->backing = Keep<ns1__VirtualCdromRemoteAtapiBackingInfo>();
            break;
        // Covers both passthrough kinds, which share a backing class and differ only in the
        // exclusive flag. Any other type value is also treated as shared passthrough.
        default: {
            auto* backing = Keep<ns1__VirtualCdromRemotePassthroughBackingInfo>();
            backing->exclusive = request.type == CDRomType::RemotePassthroughExclusive;
            cdrom->backing = backing;
            break;
        }
        }
    }
};

// --- devices on the PCI and SIO controllers -------------------------------

class SioDeviceAdder : public ControllersHolder {
protected:
    // Floppy, serial and parallel adders share this lookup of the SIO controller.
    explicit SioDeviceAdder(const DeviceList& devices) : ControllersHolder(devices, SioTypes()) {}

    template <class Device>
    Device* MakeSioDevice(int key)
    {
        auto* device = MakeDevice<Device>(key);
        // Bus 0 is the only one asked for. Without an SIO controller there the field is still
        // sent, with -1, unlike in MakeController.
        device->controllerKey = KeepKey(KeyOf(0, -1));
        return device;
    }
};

class FDDAdder final : public SioDeviceAdder {
public:
    FDDAdder(const DeviceList& devices, const Port& request) : SioDeviceAdder(devices)
    {
        // The index counts devices of one kind, so floppy 1 gets -8001. No range check is made on
        // it here, and the caller has to keep indexes distinct within a request.
        auto* floppy = MakeSioDevice<ns1__VirtualFloppy>(-8000 - request.index);
        // Port carries a plain number because floppy and parallel adders read it as different type
        // sets.
        switch (static_cast<FloppyType>(request.type)) {
        case FloppyType::Image: {
            auto* backing = Keep<ns1__VirtualFloppyImageBackingInfo>();
            backing->fileName = request.name;
            floppy->backing = backing;
            break;
        }
        case FloppyType::Device: {
            auto* backing = Keep<ns1__VirtualFloppyDeviceBackingInfo>();
            backing->deviceName = request.name;
            floppy->backing = backing;
            break;
        }
        // Type values other than Image and Device become a remote device.
        default: {
            auto* backing = Keep<ns1__VirtualFloppyRemoteDeviceBackingInfo>();
            backing->deviceName = request.name;
            floppy->backing = backing;
            break;
        }
        }
    }
};

class SCIAdder final : public SioDeviceAdder {
public:
    SCIAdder(const DeviceList& devices, const SerialPort& request) : SioDeviceAdder(devices)
    {
        auto* port = MakeSioDevice<ns1__VirtualSerialPort>(-9000 - request.index);
        port->yieldOnPoll = request.yieldOnPoll;
        const auto type = static_cast<int32_t>(request.type);
        // Types 0 and 1 are both sent as a host device, 2 as a file and the rest as a pipe.
        if (type == 0 || type == 1) {
            auto* backing = Keep<ns1__VirtualSerialPortDeviceBackingInfo>();
            backing->deviceName = request.name;
            port->backing = backing;
        } else if (type == 2) {
            auto* backing = Keep<ns1__VirtualSerialPortFileBackingInfo>();
            backing->fileName = request.name;
            port->backing = backing;
        } else {
            auto* backing = Keep<ns1__VirtualSerialPortPipeBackingInfo>();
            backing->pipeName = request.name;
            // Types 3 and 4 are the server end, all others the client end. With noRxLoss below, 3
            // is server/true, 4 server/false, 5 client/true and 6 client/false, the same numbers
            // the reading side reports.
            backing->endpoint = (type == 3 || type == 4) ? "server" : "client";
            backing->noRxLoss = Keep<bool>(type == 3 || type == 5);
            port->backing = backing;
        }
    }
};

class LPTAdder final : public SioDeviceAdder {
public:
    LPTAdder(const DeviceList& devices, const Port& request) : SioDeviceAdder(devices)
    {
        auto* port = MakeSioDevice<ns1__VirtualParallelPort>(-10000 - request.index);
        // Types 0 and 1 both mean a host device. A value other than 0, 1 or 2 leaves the port
        // without a backing.
        if (request.type == 0 || request.type == 1) {
            auto* backing = Keep<ns1__VirtualParallelPortDeviceBackingInfo>();
            backing->deviceName = request.name;
            port->backing = backing;
        } else if (request.type == 2) {
            auto* backing = Keep<ns1__VirtualParallelPortFileBackingInfo>();
            backing->fileName = request.name;
            port->backing = backing;
        }
    }
};

class PciDeviceAdder : public ControllersHolder {
protected:
    explicit PciDeviceAdder(const DeviceList& devices) : ControllersHolder(devices, PciTypes()) {}

    template <class Device>
    Device* MakePciDevice(int key)
    {
        auto* device = MakeDevice<Device>(key);
        // Falls back to -1 when bus 0 has no PCI controller, so the field is present in each case.
        device->controllerKey = KeepKey(KeyOf(0, -1));
        return device;
    }
};

class UsbAdder final : public PciDeviceAdder {
public:
    UsbAdder(const DeviceList& devices, const UsbController& request) : PciDeviceAdder(devices)
    {
        // xHCI has its own device class and key range, from -14000 down, and needs no further
        // fields.
        if (request.type == UsbControllerType::Xhci) {
            MakePciDevice<ns1__VirtualUSBXHCIController>(-14000 - request.index);
            return;
        }
        // Where the assertion lets execution go on, an unknown type is added as a USB 2
        // controller.
        if (request.type != UsbControllerType::Usb2)
            Common::AssertionFailed("!\"Unknown USB controller type\"", __FILE__, __LINE__);
        auto* controller = MakePciDevice<ns1__VirtualUSBController>(-7000 - request.index);
        // The same class also describes USB 1.1 controllers; this flag is what makes it a USB 2
        // one.
        controller->ehciEnabled = Keep<bool>(true);
    }
};

class VMVideoCardAdder final : public PciDeviceAdder {
public:
    VMVideoCardAdder(const DeviceList& devices, const VideoCard& request) : PciDeviceAdder(devices)
    {
        auto* card = MakePciDevice<ns1__VirtualMachineVideoCard>(-500 - request.index);
        // MakeDevice has just set the shared connect info. It is cleared because a video card is
        // not a device that can be connected or disconnected.
        card->connectable = nullptr;
        // A value that was not requested stays unset, which leaves the choice to the server.
        if (request.numDisplays)
            card->numDisplays = Keep<int>(*request.numDisplays);
        // Zero counts as not requested, so it is not sent as a memory size.
        if (request.videoRamSizeInKB && *request.videoRamSizeInKB != 0)
            card->videoRamSizeInKB = Keep<LONG64>(*request.videoRamSizeInKB);
    }
};

class NICAdderBase : public PciDeviceAdder {
protected:
    // Builds the card and its address but no backing; the two derived adders attach the network.
    NICAdderBase(const DeviceList& devices, NetworkAdapterType type, const std::string& macAddress, int index)
        : PciDeviceAdder(devices)
    {
        const int key = -4000 - index;
        switch (type) {
        case NetworkAdapterType::VMXNet:
            card_ = MakePciDevice<ns1__VirtualVmxnet>(key);
            break;
        case NetworkAdapterType::VMXNet2:
            card_ = MakePciDevice<ns1__VirtualVmxnet2>(key);
            break;
        case NetworkAdapterType::VMXNet3:
            card_ = MakePciDevice<ns1__VirtualVmxnet3>(key);
            break;
        case NetworkAdapterType::PCNet32:
            card_ = MakePciDevice<ns1__VirtualPCNet32>(key);
            break;
        case NetworkAdapterType::E1000E:
            card_ = MakePciDevice<ns1__VirtualE1000e>(key);
            break;
        case NetworkAdapterType::VRDMA:
            card_ = MakePciDevice<ns1__VirtualVmxnet3Vrdma>(key);
            break;
        // E1000 and any unlisted type become an E1000 card, so card_ is set on every path and can
        // be used without a null check.
        default:
            card_ = MakePciDevice<ns1__VirtualE1000>(key);
            break;
        }
        card_->macAddress = Keep<std::string>(macAddress);
        // An empty address asks the server to generate one. Only "manual" makes the server use the
        // given address, and only then does the reading side report it.
        card_->addressType = Keep<std::string>(macAddress.empty() ? "generated" : "manual");
    }

    // Typed as the common card class so that derived constructors can set the backing whatever
    // card was made. It is owned through Keep.
    ns1__VirtualEthernetCard* card_ = nullptr;
};

class NICAdder final : public NICAdderBase {
public:
    NICAdder(const DeviceList& devices, const NIC& request)
        : NICAdderBase(devices, request.type, request.macAddress, request.index)
    {
        auto* backing = Keep<ns1__VirtualEthernetCardNetworkBackingInfo>();
        backing->deviceName = request.networkName;
        // Tells the server to use the network named above instead of choosing one by itself.
        backing->useAutoDetect = Keep<bool>(false);
        card_->backing = backing;
        // The card already points to connectInfo_, so the change reaches it although the card was
        // made earlier.
        connectInfo_.startConnected = request.startConnected;
    }
};

// Connects the card to a port group by switch UUID and group key. The request's connection state
// is not consulted, so the card keeps the default of starting connected.
class DvsNICAdder final : public NICAdderBase {
public:
    DvsNICAdder(const DeviceList& devices, const DvsNIC& request)
        : NICAdderBase(devices, request.type, request.macAddress, request.index)
    {
        auto* port = Keep<ns1__DistributedVirtualSwitchPortConnection>();
        port->switchUuid = request.switchUuid;
        port->portgroupKey = Keep<std::string>(request.portgroupKey);
        auto* backing = Keep<ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo>();
        backing->port = port;
        card_->backing = backing;
    }
};

// --- the configuration holder ---------------------------------------------

// Writes `source` out and reads it back into `target` in `soap`: a deep
// copy whose every part the context owns. False when either step failed.
template <class T>
bool CopyInto(struct soap* soap, const T& source, T& target, int (*write)(struct soap*, const T*),
              int (*read)(struct soap*, T*))
{
    // The stream is local, so the context's os and is pointers are reset right after each step;
    // otherwise they would dangle once the function returns.
    std::stringstream text;
    soap->os = &text;
    const int written = write(soap, &source);
    soap->os = nullptr;
    if (written != SOAP_OK)
        return false;
    // Reading continues from the same stream, which at this point holds exactly the text just
    // written.
    soap->is = &text;
    const int readBack = read(soap, &target);
    soap->is = nullptr;
    return readBack == SOAP_OK;
}

// Owns the spec under construction together with whatever it points to: copies in the SOAP context
// for an imported spec, and adders for devices added later.
class VixVMConfigSpecImpl final : public VixVMConfigSpec {
public:
    // For a new machine: the spec starts empty, and neither a session nor a SOAP context is
    // needed, because adders own their own objects.
    VixVMConfigSpecImpl() = default;
    // The import's reply lives in the session's memory, which the session
    // frees before the next operation: the holder keeps copies of its own,
    // for as long as it lives, in a context of its own.
    VixVMConfigSpecImpl(std::shared_ptr<VixSupp> session, const ns1__VirtualMachineConfigSpec& spec,
                        const std::vector<ns1__OvfFileItem*>& fileItems)
        : session_(std::move(session)), copies_(std::make_unique<VimBindingProxy>(SOAP_C_UTFSTRING, SOAP_C_UTFSTRING))
    {
        // Parts read back are allocated in this context and freed with it, so it has to live as
        // long as spec_ and fileItems_.
        struct soap* soap = copies_->soap;
        if (!CopyInto(soap, spec, spec_, &soap_write_ns1__VirtualMachineConfigSpec,
                      &soap_read_ns1__VirtualMachineConfigSpec)) {
            Common::AssertionFailed("!\"the import's configuration could not be copied\"", __FILE__, __LINE__);
            // A failed read may have filled some fields, so the half-copied spec is replaced with
            // an empty one.
            spec_ = ns1__VirtualMachineConfigSpec();
        }
        for (const ns1__OvfFileItem* item : fileItems) {
            if (item == nullptr)
                continue;
            // Allocated by the context, so fileItems_ stores plain pointers and nothing here
            // deletes them. A failed copy is reported and left out, and the loop goes on with the
            // next item.
            auto* copy = soap_new_ns1__OvfFileItem(soap);
            if (copy != nullptr && CopyInto(soap, *item, *copy, &soap_write_ns1__OvfFileItem, &soap_read_ns1__OvfFileItem))
                fileItems_.push_back(copy);
            else
                Common::AssertionFailed("!\"an import's file item could not be copied\"", __FILE__, __LINE__);
        }
    }

    ns1__VirtualMachineConfigSpec& GetSpec() override { return spec_; }

    // Matches any part of the path and returns the first hit in import order, or null. The item
    // belongs to the holder and must not be used after the holder is gone.
    ns1__OvfFileItem* FindFileItem(const std::string& text) override
    {
        for (ns1__OvfFileItem* item : fileItems_) {
            if (item != nullptr && item->path.find(text) != std::string::npos)
                return item;
        }
        return nullptr;
    }

    void AddDevice(std::shared_ptr<VixAddDeviceSpec> adder) override
    {
        // Stored before it is applied, because Apply leaves pointers into the adder inside spec_.
        // If storing throws, the spec has not been touched. The adder must not be null.
        adders_.push_back(adder);
        adder->Apply(spec_);
    }

private:
    std::shared_ptr<VixSupp> session_;
    std::unique_ptr<VimBindingProxy> copies_;  // owns what spec_ and fileItems_ point to, when copied
    // Declared after copies_ so that it is destroyed first, while the objects it points to still
    // exist.
    ns1__VirtualMachineConfigSpec spec_;
    std::vector<ns1__OvfFileItem*> fileItems_;
    // Keeps each added device's entry alive; removing one here would leave a dangling pointer in
    // spec_.deviceChange.
    std::vector<std::shared_ptr<VixAddDeviceSpec>> adders_;
};

}  // namespace

// For a plain attach. Setting the clone flag without naming a parent file is a mistake in the
// calling code and raises an assertion.
DiskAttachSpec::DiskAttachSpec(uint32_t flags, int64_t capacityInKB, int bus, int unit, std::string fileName)
    : flags(flags), capacityInKB(capacityInKB), bus(bus), unit(unit), fileName(std::move(fileName))
{
    if (0 != (flags & DiskAttachFlags::ATTACH_CLONE))
        Common::AssertionFailed("0 == (mode & VixVirtualMachine::ATTACH_CLONE)", __FILE__, __LINE__);
}

// For a clone, where the flag and a parent file name are both required.
DiskAttachSpec::DiskAttachSpec(uint32_t flags, int64_t capacityInKB, int bus, int unit, std::string fileName,
                               std::string parentFilename)
    : flags(flags), capacityInKB(capacityInKB), bus(bus), unit(unit), fileName(std::move(fileName)),
      ParentFilename(std::move(parentFilename))
{
    if (0 == (flags & DiskAttachFlags::ATTACH_CLONE))
        Common::AssertionFailed("0 != (mode & VixVirtualMachine::ATTACH_CLONE)", __FILE__, __LINE__);
    // Tests the member and not the parameter, which was moved from in the initialiser list and no
    // longer holds the name.
    if (ParentFilename.empty())
        Common::AssertionFailed("!ParentFilename.empty()", __FILE__, __LINE__);
}

const SoapTypeSet& ScsiControllerTypes()
{
    // Matching is exact, so the four concrete classes are listed as well as their common base.
    static const SoapTypeSet types{SOAP_TYPE_ns1__VirtualBusLogicController, SOAP_TYPE_ns1__VirtualLsiLogicController,
                                   SOAP_TYPE_ns1__VirtualLsiLogicSASController,
                                   SOAP_TYPE_ns1__ParaVirtualSCSIController, SOAP_TYPE_ns1__VirtualSCSIController};
    return types;
}

const SoapTypeSet& IdeControllerTypes()
{
    static const SoapTypeSet types{SOAP_TYPE_ns1__VirtualIDEController};
    return types;
}

// Servers report SATA controllers as VirtualAHCIController, the class the
// library itself adds; the plain class is kept for older servers.
const SoapTypeSet& SataControllerTypes()
{
    static const SoapTypeSet types{SOAP_TYPE_ns1__VirtualSATAController, SOAP_TYPE_ns1__VirtualAHCIController};
    return types;
}

const SoapTypeSet& NvmeControllerTypes()
{
    static const SoapTypeSet types{SOAP_TYPE_ns1__VirtualNVMEController};
    return types;
}

// Finds the device of the given types at a bus and unit, or returns null. Devices store only their
// controller's key, so the bus has to be found through the controller object in the same list.
ns1__VirtualDevice* FindAttachedDevice(const DeviceList& devices, int bus, int unit, const SoapTypeSet& controllerTypes,
                                       const SoapTypeSet& deviceTypes)
{
    for (ns1__VirtualDevice* device : devices) {
        // A device without a controller key or unit has no position to compare, and both pointers
        // are dereferenced below.
        if (!IsOneOf(device, deviceTypes) || device->controllerKey == nullptr || device->unitNumber == nullptr)
            continue;
        if (*device->unitNumber != unit)
            continue;
        // The search is by key among all devices; whether the match is a controller of the wanted
        // kind is checked afterwards.
        const auto controllerIter = std::find_if(devices.begin(), devices.end(), [&](const ns1__VirtualDevice* other) {
            return other != nullptr && other->key == *device->controllerKey;
        });
        if (controllerIter == devices.end()) {
            Common::AssertionFailed("controllerIter != devices.end()", __FILE__, __LINE__);
            // A device whose controller is missing from the list is reported and skipped, so the
            // search can still find another one.
            continue;
        }
        const auto* controller = dynamic_cast<const ns1__VirtualController*>(*controllerIter);
        // The same unit occurs on several controllers: with disks at unit 0 on SCSI buses 0 and 1,
        // a search for bus 1 passes over the first because its controller's busNumber is 0.
        if (controller != nullptr && IsOneOf(controller, controllerTypes) && controller->busNumber == bus)
            return device;
    }
    return nullptr;
}

std::unique_ptr<VixVMConfigSpec> CreateVixVMConfigSpec()
{
    return std::make_unique<VixVMConfigSpecImpl>();
}

// The spec and the file items are deep-copied during this call, so the caller's objects need to
// live only until it returns.
std::unique_ptr<VixVMConfigSpec> CreateVixVMConfigSpec(std::shared_ptr<VixSupp> session,
                                                       const ns1__VirtualMachineConfigSpec& spec,
                                                       std::vector<ns1__OvfFileItem*> fileItems)
{
    return std::make_unique<VixVMConfigSpecImpl>(std::move(session), spec, fileItems);
}

// As with the other factories, the adder copies what it needs from the devices and the request
// while it is built. Both may be gone by the time it is applied.
std::shared_ptr<VixAddDeviceSpec> CreateVideoCardAddSpec(const DeviceList& devices,
                                                         const VixAddDeviceSpec::VideoCard& request)
{
    return std::make_shared<VMVideoCardAdder>(devices, request);
}

std::shared_ptr<VixAddDeviceSpec> CreateNICAddSpec(const DeviceList& devices, const VixAddDeviceSpec::NIC& request)
{
    return std::make_shared<NICAdder>(devices, request);
}

std::shared_ptr<VixAddDeviceSpec> CreateDvsNICAddSpec(const DeviceList& devices,
                                                      const VixAddDeviceSpec::DvsNIC& request)
{
    return std::make_shared<DvsNICAdder>(devices, request);
}

// CD-ROMs can be placed on IDE only; a position outside two buses of two units throws.
std::shared_ptr<VixAddDeviceSpec> CreateCDAddSpec(const DeviceList& devices, const VixAddDeviceSpec::CDD& request)
{
    return std::make_shared<CDAdder>(devices, request);
}

std::shared_ptr<VixAddDeviceSpec> CreateFloppyAddSpec(const DeviceList& devices, const VixAddDeviceSpec::Port& request)
{
    return std::make_shared<FDDAdder>(devices, request);
}

std::shared_ptr<VixAddDeviceSpec> CreateSerialPortAddSpec(const DeviceList& devices,
                                                          const VixAddDeviceSpec::SerialPort& request)
{
    return std::make_shared<SCIAdder>(devices, request);
}

std::shared_ptr<VixAddDeviceSpec> CreateParallelPortAddSpec(const DeviceList& devices,
                                                            const VixAddDeviceSpec::Port& request)
{
    return std::make_shared<LPTAdder>(devices, request);
}

std::shared_ptr<VixAddDeviceSpec> CreateUsbControllerAddSpec(const DeviceList& devices,
                                                             const VixAddDeviceSpec::UsbController& request)
{
    return std::make_shared<UsbAdder>(devices, request);
}

std::shared_ptr<VixAddDeviceSpec> CreateSCSIControllerAddSpec(const DeviceList& devices,
                                                              const VixAddDeviceSpec::SCSIController& request)
{
    return std::make_shared<SCSIAdder>(devices, request);
}

// Gives one of three results for the requested bus: an empty adder if a controller of the same
// type is there, an error if the type differs, and a real adder if the bus is free.
std::shared_ptr<VixAddDeviceSpec> CreateSCSIControllerIfMissingAddSpec(const DeviceList& devices,
                                                                       const VixAddDeviceSpec::SCSIController& request)
{
    for (const ns1__VirtualDevice* device : devices) {
        if (device == nullptr)
            continue;
        const ControllerType type = ScsiControllerTypeOf(*device);
        const auto* controller = dynamic_cast<const ns1__VirtualController*>(device);
        // Devices that are not SCSI controllers and controllers on other buses do not affect the
        // decision.
        if (type == ControllerType::Unknown || controller == nullptr || controller->busNumber != request.bus)
            continue;
        // A controller reported as the plain SCSI class satisfies a request for LSILogic, because
        // ScsiControllerTypeOf maps it to that type.
        if (type == request.type)
            return std::make_shared<OptionalAdder>(nullptr);
        // The message carries the number of the type found on the bus, not the requested one.
        throw Common::Error(COMMON_LOCATION, kBusTypeDiffersError,
                            Common::Format(Common::GetMessageText(Msg::kVsphereBusTypeDiffers),
                                           {std::to_wstring(static_cast<int32_t>(type))}));
    }
    // The bus range is checked inside SCSIAdder, so an invalid bus throws here once no existing
    // controller has matched it.
    return std::make_shared<OptionalAdder>(std::make_unique<SCSIAdder>(devices, request));
}

// A SATA or NVMe controller that the machine already has on the bus counts,
// whatever its key: adding a second one on the same bus would be refused by
// the server.
std::shared_ptr<VixAddDeviceSpec> CreateSATAControllerIfMissingAddSpec(const DeviceList& devices,
                                                                       const VixAddDeviceSpec::BusController& request)
{
    // Either SATA class counts as present, and no type conflict is possible as it is with SCSI.
    if (HasControllerOnBus(devices, SataControllerTypes(), request.bus))
        return std::make_shared<OptionalAdder>(nullptr);
    return std::make_shared<OptionalAdder>(std::make_unique<SATAAdder>(devices, request));
}

std::shared_ptr<VixAddDeviceSpec> CreateSATAControllerAddSpec(const DeviceList& devices,
                                                              const VixAddDeviceSpec::BusController& request)
{
    return std::make_shared<SATAAdder>(devices, request);
}

std::shared_ptr<VixAddDeviceSpec> CreateNVMEControllerAddSpec(const DeviceList& devices,
                                                              const VixAddDeviceSpec::BusController& request)
{
    return std::make_shared<NVMEAdder>(devices, request);
}

std::shared_ptr<VixAddDeviceSpec> CreateNVMEControllerIfMissingAddSpec(const DeviceList& devices,
                                                                       const VixAddDeviceSpec::BusController& request)
{
    // An empty adder is returned here, so applying it leaves the spec unchanged and disks use the
    // existing controller's real key.
    if (HasControllerOnBus(devices, NvmeControllerTypes(), request.bus))
        return std::make_shared<OptionalAdder>(nullptr);
    return std::make_shared<OptionalAdder>(std::make_unique<NVMEAdder>(devices, request));
}

// The four disk factories differ only in the bus table they pass. For bus 0, unit 1 the key is
// -2001 here, -6001 for SATA, -12001 for NVMe and -3001 for IDE.
std::shared_ptr<VixAddDeviceSpec> CreateScsiHDDAddSpec(const DeviceList& devices, const VixAddDeviceSpec::HDD& request)
{
    return std::make_shared<HDDAdder>(devices, ScsiBus(), request);
}

std::shared_ptr<VixAddDeviceSpec> CreateSataHDDAddSpec(const DeviceList& devices, const VixAddDeviceSpec::HDD& request)
{
    return std::make_shared<HDDAdder>(devices, SataBus(), request);
}

std::shared_ptr<VixAddDeviceSpec> CreateNvmeHDDAddSpec(const DeviceList& devices, const VixAddDeviceSpec::HDD& request)
{
    return std::make_shared<HDDAdder>(devices, NvmeBus(), request);
}

std::shared_ptr<VixAddDeviceSpec> CreateIdeHDDAddSpec(const DeviceList& devices, const VixAddDeviceSpec::HDD& request)
{
    return std::make_shared<HDDAdder>(devices, IdeBus(), request);
}

// Shares its key range with CreateScsiHDDAddSpec, so a new and an attached disk in one request
// must not use the same position.
std::shared_ptr<VixAddDeviceSpec> CreateSCSIDiskAttachSpec(const DeviceList& devices, const DiskAttachSpec& request)
{
    return std::make_shared<DiskAttacher>(devices, ScsiBus(), request);
}

// Needs an IDE controller that the machine already has; otherwise the disk is sent with controller
// key -1.
std::shared_ptr<VixAddDeviceSpec> CreateIDEDiskAttachSpec(const DeviceList& devices, const DiskAttachSpec& request)
{
    return std::make_shared<DiskAttacher>(devices, IdeBus(), request);
}

}  // namespace VirtualWareRaw
