/*
 * Turns the virtual devices of a SOAP reply into the program's own disk, controller, adapter,
 * drive and port objects. BuildDeviceLists picks a handler by each device's exact SOAP class, and
 * the constructor it calls reads the fields and, for most kinds, derives a type from the class of
 * the device or its backing. Optional fields arrive as pointers, and a null one generally leaves
 * the member at its default. Disks come out knowing only their controller's key; SetController has
 * to be called afterwards to give them the bus number and the controller.
 */
#include "vsphere/vix_device_objects.h"

#include <functional>
#include <map>
#include <utility>

#include "device_lists.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "vsphere/conversions.h"

#include "soapH.h"

namespace VirtualWareRaw {
namespace {

// Reports a broken expectation through AssertionFailed. Execution can continue afterwards, which
// is why constructors that check a pointer here test it again before copying its value. The file
// and line passed on are those of this helper, so the text alone tells which check failed.
void Expect(bool condition, const char* text)
{
    if (!condition)
        Common::AssertionFailed(text, __FILE__, __LINE__);
}

std::string IdOf(const ns1__VirtualDevice& device)
{
    std::string id = MakeDeviceId(device.key);
    Expect(!id.empty(), "!Id.empty()");
    return id;
}

// Walks a backing's parent links, appending each parent's file name.
template <class Backing>
void AppendParents(const Backing& backing, std::vector<std::string>& files)
{
    // Starts at the first parent because the constructor has already stored the disk's own file.
    // The list therefore runs from the current file back to the root: a disk on snap2, whose
    // parent is snap1, itself based on base, gives snap2, snap1, base.
    for (const Backing* parent = backing.parent; parent != nullptr; parent = parent->parent)
        files.push_back(parent->fileName);
}

template <class Backing>
std::string UuidOf(const Backing& backing)
{
    return backing.uuid != nullptr ? *backing.uuid : std::string();
}

}  // namespace

std::string MakeDeviceId(int key)
{
    // Key 2000 gives config.hardware.device[2000], the property path form that picks an array
    // element by its key, not by its position.
    return "config.hardware.device[" + std::to_string(key) + "]";
}

// Limit and shares are independent: either may be missing, and then its member stays as the class
// initialised it. Shares are taken as a pair, the count together with its level.
StorageIOAllocationImpl::StorageIOAllocationImpl(const ns1__StorageIOAllocationInfo& info)
{
    if (info.limit != nullptr)
        limit_ = *info.limit;
    if (info.shares != nullptr)
        shares_ = Shares{info.shares->shares, static_cast<SharesLevel>(ToNativeSharesLevel(info.shares->level))};
}

VixDiskControllerImpl::VixDiskControllerImpl(const ns1__VirtualController& controller)
    : id_(IdOf(controller)), busNumber_(controller.busNumber), key_(controller.key)
{
    // soap_type() names the object's actual class, so a derived class does not fall back to its
    // base's case. A new controller class needs a case here and also an entry in the handler map
    // of BuildDeviceLists, without which that function never constructs it.
    switch (controller.soap_type()) {
    case SOAP_TYPE_ns1__ParaVirtualSCSIController:
        type_ = ControllerType::Paravirtual;
        break;
    case SOAP_TYPE_ns1__VirtualAHCIController:
    case SOAP_TYPE_ns1__VirtualSATAController:
        type_ = ControllerType::SATA;
        break;
    case SOAP_TYPE_ns1__VirtualBusLogicController:
        type_ = ControllerType::BusLogic;
        break;
    case SOAP_TYPE_ns1__VirtualIDEController:
        type_ = ControllerType::IDE;
        break;
    case SOAP_TYPE_ns1__VirtualLsiLogicController:
    case SOAP_TYPE_ns1__VirtualSCSIController:
        type_ = ControllerType::LSILogic;
        break;
    case SOAP_TYPE_ns1__VirtualLsiLogicSASController:
        type_ = ControllerType::LSILogicSAS;
        break;
    case SOAP_TYPE_ns1__VirtualNVMEController:
        type_ = ControllerType::NVME;
        break;
    default:
        Common::AssertionFailed("!\"Unknown disk controller class\"", __FILE__, __LINE__);
        break;
    }
}

// BuildDeviceLists gives the same areas object to each disk it builds. The bus number isn't read
// here; SetController supplies it.
VixDiskImpl::VixDiskImpl(const ns1__VirtualDisk& disk, std::shared_ptr<VixDiskAreas> areas)
    : id_(IdOf(disk)), key_(disk.key), capacityInKB_(disk.capacityInKB), areas_(std::move(areas))
{
    // A disk is placed by its controller and its unit on it, so a missing value is reported and
    // the member keeps its default.
    Expect(disk.controllerKey != nullptr, "disk->controllerKey");
    Expect(disk.unitNumber != nullptr, "disk->unitNumber");
    if (disk.controllerKey != nullptr)
        controllerKey_ = *disk.controllerKey;
    if (disk.unitNumber != nullptr)
        unitNumber_ = *disk.unitNumber;
    if (disk.storageIOAllocation != nullptr)
        ioAllocation_ = std::make_unique<StorageIOAllocationImpl>(*disk.storageIOAllocation);

    // The cast yields null both for a missing backing and for one that isn't a file, so one test
    // covers the two cases. The early return leaves the file list empty and the mode, UUID and
    // provisioning at their defaults.
    const auto* file = dynamic_cast<const ns1__VirtualDeviceFileBackingInfo*>(disk.backing);
    if (file == nullptr) {
        unknownBacking_ = true;
        return;
    }
    // Stored before the switch, so that the disk's own file comes ahead of its parents and the
    // default branch has a front() to read.
    backingFiles_.push_back(file->fileName);
    const ns1__VirtualDeviceBackingInfo* backing = disk.backing;
    // Classes are matched exactly, in this order.
    switch (backing->soap_type()) {
    case SOAP_TYPE_ns1__VirtualDiskSeSparseBackingInfo: {
        const auto& info = static_cast<const ns1__VirtualDiskSeSparseBackingInfo&>(*backing);
        AppendParents(info, backingFiles_);
        diskMode_ = static_cast<DiskMode>(ToNativeDiskMode(info.diskMode));
        uuid_ = UuidOf(info);
        break;
    }
    case SOAP_TYPE_ns1__VirtualDiskSparseVer1BackingInfo: {
        const auto& info = static_cast<const ns1__VirtualDiskSparseVer1BackingInfo&>(*backing);
        AppendParents(info, backingFiles_);
        diskMode_ = static_cast<DiskMode>(ToNativeDiskMode(info.diskMode));
        break;
    }
    case SOAP_TYPE_ns1__VirtualDiskSparseVer2BackingInfo: {
        const auto& info = static_cast<const ns1__VirtualDiskSparseVer2BackingInfo&>(*backing);
        AppendParents(info, backingFiles_);
        diskMode_ = static_cast<DiskMode>(ToNativeDiskMode(info.diskMode));
        uuid_ = UuidOf(info);
        break;
    }
    case SOAP_TYPE_ns1__VirtualDiskFlatVer1BackingInfo: {
        const auto& info = static_cast<const ns1__VirtualDiskFlatVer1BackingInfo&>(*backing);
        AppendParents(info, backingFiles_);
        diskMode_ = static_cast<DiskMode>(ToNativeDiskMode(info.diskMode));
        break;
    }
    case SOAP_TYPE_ns1__VirtualDiskFlatVer2BackingInfo: {
        const auto& info = static_cast<const ns1__VirtualDiskFlatVer2BackingInfo&>(*backing);
        AppendParents(info, backingFiles_);
        diskMode_ = static_cast<DiskMode>(ToNativeDiskMode(info.diskMode));
        uuid_ = UuidOf(info);
        // Provisioning is known only when the server states thinProvisioned. True gives Thin
        // whatever eagerlyScrub says; false with eagerlyScrub true gives ThickEagerZeroed; false
        // with eagerlyScrub false or missing gives Thick. When thinProvisioned itself is missing,
        // provisioning_ keeps its default even if eagerlyScrub is set.
        if (info.thinProvisioned != nullptr) {
            if (*info.thinProvisioned)
                provisioning_ = DiskProvisioning::Thin;
            else if (info.eagerlyScrub != nullptr && *info.eagerlyScrub)
                provisioning_ = DiskProvisioning::ThickEagerZeroed;
            else
                provisioning_ = DiskProvisioning::Thick;
        }
        break;
    }
    case SOAP_TYPE_ns1__VirtualDiskRawDiskMappingVer1BackingInfo: {
        const auto& info = static_cast<const ns1__VirtualDiskRawDiskMappingVer1BackingInfo&>(*backing);
        AppendParents(info, backingFiles_);
        // The mode is an optional pointer in this class, unlike in the other backings, so a
        // missing mode is passed on as empty text rather than dereferenced.
        diskMode_ = static_cast<DiskMode>(ToNativeDiskMode(info.diskMode != nullptr ? *info.diskMode : ""));
        uuid_ = UuidOf(info);
        isRdm_ = true;
        break;
    }
    // A file backing of another class keeps its file name but gets no parents, mode or UUID.
    // unknownBacking_ marks such a disk just as it marks one with no file backing, but only this
    // branch writes a trace line.
    default: {
        unknownBacking_ = true;
        const std::wstring line = Common::Format(L"Unknown type of backing file. BaseBackingFile: {0}",
                                                 {Common::FromUtf8String(backingFiles_.front())});
        Common::Trace(1, 0, 0, line.c_str());
        break;
    }
    }
}

// Written out because the controller and the I/O allocation are held through unique_ptr, which
// can't be copied. The copy gets objects of its own for both, or null where the source has none,
// while areas_ remains shared between the two disks. A new member has to be added here and in
// operator= alike, or copies silently lose it.
VixDiskImpl::VixDiskImpl(const VixDiskImpl& other)
    : id_(other.id_), uuid_(other.uuid_), busNumber_(other.busNumber_), unitNumber_(other.unitNumber_),
      key_(other.key_), controllerKey_(other.controllerKey_), capacityInKB_(other.capacityInKB_),
      controller_(other.controller_ ? std::make_unique<VixDiskControllerImpl>(*other.controller_) : nullptr),
      diskMode_(other.diskMode_), isRdm_(other.isRdm_), backingFiles_(other.backingFiles_),
      provisioning_(other.provisioning_),
      ioAllocation_(other.ioAllocation_ ? std::make_unique<StorageIOAllocationImpl>(*other.ioAllocation_) : nullptr),
      areas_(other.areas_), unknownBacking_(other.unknownBacking_)
{
}

// A null controller or allocation in the source clears the one held here, so the old one doesn't
// linger after the assignment.
VixDiskImpl& VixDiskImpl::operator=(const VixDiskImpl& other)
{
    if (this == &other)
        return *this;
    id_ = other.id_;
    uuid_ = other.uuid_;
    busNumber_ = other.busNumber_;
    unitNumber_ = other.unitNumber_;
    key_ = other.key_;
    controllerKey_ = other.controllerKey_;
    capacityInKB_ = other.capacityInKB_;
    controller_ = other.controller_ ? std::make_unique<VixDiskControllerImpl>(*other.controller_) : nullptr;
    diskMode_ = other.diskMode_;
    isRdm_ = other.isRdm_;
    backingFiles_ = other.backingFiles_;
    provisioning_ = other.provisioning_;
    ioAllocation_ = other.ioAllocation_ ? std::make_unique<StorageIOAllocationImpl>(*other.ioAllocation_) : nullptr;
    areas_ = other.areas_;
    unknownBacking_ = other.unknownBacking_;
    return *this;
}

// Takes a copy, so the disk doesn't depend on the life of the list the controller came from, and
// later changes to that controller don't reach it. The keys aren't compared: the caller has to
// pass the controller whose key equals the disk's controllerKey_.
void VixDiskImpl::SetController(const VixDiskControllerImpl& controller)
{
    busNumber_ = controller.GetBusNumber();
    controller_ = std::make_unique<VixDiskControllerImpl>(controller);
}

VixNetAdapterImpl::VixNetAdapterImpl(const ns1__VirtualEthernetCard& card) : id_(IdOf(card))
{
    switch (card.soap_type()) {
    case SOAP_TYPE_ns1__VirtualE1000:
        type_ = NetworkAdapterType::E1000;
        break;
    case SOAP_TYPE_ns1__VirtualE1000e:
        type_ = NetworkAdapterType::E1000E;
        break;
    case SOAP_TYPE_ns1__VirtualVmxnet:
        type_ = NetworkAdapterType::VMXNet;
        break;
    case SOAP_TYPE_ns1__VirtualVmxnet2:
        type_ = NetworkAdapterType::VMXNet2;
        break;
    case SOAP_TYPE_ns1__VirtualVmxnet3:
        type_ = NetworkAdapterType::VMXNet3;
        break;
    case SOAP_TYPE_ns1__VirtualVmxnet3Vrdma:
        type_ = NetworkAdapterType::VRDMA;
        break;
    case SOAP_TYPE_ns1__VirtualPCNet32:
        type_ = NetworkAdapterType::PCNet32;
        break;
    default:
        Common::AssertionFailed("!\"Unknown network adapter class\"", __FILE__, __LINE__);
        break;
    }
    if (card.deviceInfo != nullptr)
        label_ = card.deviceInfo->label;
    // A generated or assigned address is the server's, not the user's.
    if (card.macAddress != nullptr && card.addressType != nullptr && *card.addressType == "manual")
        macAddress_ = *card.macAddress;
    // A named network fills only networkName_; a distributed switch port fills only the switch
    // UUID and, if the port has one, the port group key. What is filled therefore tells which kind
    // applies. Another backing, or none, sets none of the three, since dynamic_cast turns null
    // into null.
    if (const auto* network = dynamic_cast<const ns1__VirtualEthernetCardNetworkBackingInfo*>(card.backing)) {
        networkName_ = NarrowToWideString(network->deviceName);
    } else if (const auto* dvs =
                   dynamic_cast<const ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo*>(card.backing)) {
        if (dvs->port != nullptr) {
            dvsSwitchUuid_ = dvs->port->switchUuid;
            if (dvs->port->portgroupKey != nullptr)
                dvsPortgroupKey_ = *dvs->port->portgroupKey;
        }
    }
    startConnected_ = card.connectable != nullptr && card.connectable->startConnected;
}

VixCDRomImpl::VixCDRomImpl(const ns1__VirtualCdrom& cdrom) : id_(IdOf(cdrom))
{
    Expect(cdrom.unitNumber != nullptr, "cdRom->unitNumber");
    Expect(cdrom.controllerKey != nullptr, "cdRom->controllerKey");
    if (cdrom.unitNumber != nullptr)
        unitNumber_ = *cdrom.unitNumber;
    if (cdrom.controllerKey != nullptr)
        controllerKey_ = *cdrom.controllerKey;
    const ns1__VirtualDeviceBackingInfo* backing = cdrom.backing;
    // A missing backing is mapped to 0, which matches none of the cases, so it ends in the default
    // branch and is reported like an unknown class. The floppy, serial and parallel constructors
    // use the same mapping, though the parallel one reports nothing.
    switch (backing != nullptr ? backing->soap_type() : 0) {
    case SOAP_TYPE_ns1__VirtualCdromIsoBackingInfo:
        type_ = CDRomType::Iso;
        path_ = static_cast<const ns1__VirtualCdromIsoBackingInfo*>(backing)->fileName;
        break;
    case SOAP_TYPE_ns1__VirtualCdromRemotePassthroughBackingInfo: {
        const auto* info = static_cast<const ns1__VirtualCdromRemotePassthroughBackingInfo*>(backing);
        type_ = info->exclusive ? CDRomType::RemotePassthroughExclusive : CDRomType::RemotePassthrough;
        path_ = info->deviceName;
        break;
    }
    case SOAP_TYPE_ns1__VirtualCdromRemoteAtapiBackingInfo:
        type_ = CDRomType::RemoteAtapi;
        path_ = static_cast<const ns1__VirtualCdromRemoteAtapiBackingInfo*>(backing)->deviceName;
        break;
    case SOAP_TYPE_ns1__VirtualCdromAtapiBackingInfo:
        type_ = CDRomType::Atapi;
        path_ = static_cast<const ns1__VirtualCdromAtapiBackingInfo*>(backing)->deviceName;
        break;
    default:
        Common::AssertionFailed("!\"Unknown CD-ROM backing\"", __FILE__, __LINE__);
        break;
    }
}

// Numbers 0 and 1 pass, while 2 is reported. The check doesn't alter the number, which is stored
// as given once Expect returns.
void VixCDRomImpl::SetBusNumber(int number)
{
    Expect(number < 2, "num < 2");
    busNumber_ = number;
}

VixFloppyImpl::VixFloppyImpl(const ns1__VirtualFloppy& floppy) : id_(IdOf(floppy))
{
    const ns1__VirtualDeviceBackingInfo* backing = floppy.backing;
    // Images are located by file name, the two device kinds by device name; path_ holds whichever
    // applies, so type_ has to be read along with it.
    switch (backing != nullptr ? backing->soap_type() : 0) {
    case SOAP_TYPE_ns1__VirtualFloppyDeviceBackingInfo:
        type_ = FloppyType::Device;
        path_ = static_cast<const ns1__VirtualFloppyDeviceBackingInfo*>(backing)->deviceName;
        break;
    case SOAP_TYPE_ns1__VirtualFloppyImageBackingInfo:
        type_ = FloppyType::Image;
        path_ = static_cast<const ns1__VirtualFloppyImageBackingInfo*>(backing)->fileName;
        break;
    case SOAP_TYPE_ns1__VirtualFloppyRemoteDeviceBackingInfo:
        type_ = FloppyType::RemoteDevice;
        path_ = static_cast<const ns1__VirtualFloppyRemoteDeviceBackingInfo*>(backing)->deviceName;
        break;
    default:
        Common::AssertionFailed("!\"Unknown floppy backing\"", __FILE__, __LINE__);
        break;
    }
}

VixSerialPortImpl::VixSerialPortImpl(const ns1__VirtualSerialPort& port)
    : id_(IdOf(port)), yieldOnPoll_(port.yieldOnPoll)
{
    const ns1__VirtualDeviceBackingInfo* backing = port.backing;
    switch (backing != nullptr ? backing->soap_type() : 0) {
    case SOAP_TYPE_ns1__VirtualSerialPortFileBackingInfo:
        type_ = SerialPortType::File;
        path_ = static_cast<const ns1__VirtualSerialPortFileBackingInfo*>(backing)->fileName;
        break;
    case SOAP_TYPE_ns1__VirtualSerialPortPipeBackingInfo: {
        const auto* pipe = static_cast<const ns1__VirtualSerialPortPipeBackingInfo*>(backing);
        // An absent noRxLoss counts as false, so the NoRxLoss variants need it present and true:
        // endpoint server with noRxLoss true gives PipeServerNoRxLoss. An endpoint that is neither
        // client nor server leaves type_ at its default, while the pipe name is still stored.
        const bool noRxLoss = pipe->noRxLoss != nullptr && *pipe->noRxLoss;
        if (pipe->endpoint == "client")
            type_ = noRxLoss ? SerialPortType::PipeClientNoRxLoss : SerialPortType::PipeClient;
        else if (pipe->endpoint == "server")
            type_ = noRxLoss ? SerialPortType::PipeServerNoRxLoss : SerialPortType::PipeServer;
        path_ = pipe->pipeName;
        break;
    }
    case SOAP_TYPE_ns1__VirtualSerialPortDeviceBackingInfo:
        type_ = SerialPortType::Device;
        path_ = static_cast<const ns1__VirtualSerialPortDeviceBackingInfo*>(backing)->deviceName;
        break;
    default:
        Common::AssertionFailed("!\"Unknown serial port backing\"", __FILE__, __LINE__);
        break;
    }
}

VixParallelPortImpl::VixParallelPortImpl(const ns1__VirtualParallelPort& port) : id_(IdOf(port))
{
    const ns1__VirtualDeviceBackingInfo* backing = port.backing;
    switch (backing != nullptr ? backing->soap_type() : 0) {
    case SOAP_TYPE_ns1__VirtualParallelPortFileBackingInfo:
        type_ = ParallelPortType::File;
        path_ = static_cast<const ns1__VirtualParallelPortFileBackingInfo*>(backing)->fileName;
        break;
    case SOAP_TYPE_ns1__VirtualParallelPortDeviceBackingInfo:
        type_ = ParallelPortType::Device;
        path_ = static_cast<const ns1__VirtualParallelPortDeviceBackingInfo*>(backing)->deviceName;
        break;
    // Unlike in the other port and drive constructors, an unknown or missing backing passes
    // without a report, and type_ and path_ keep their defaults.
    default:
        break;
    }
}

VixUsbControllerImpl::VixUsbControllerImpl(const ns1__VirtualController& controller) : id_(IdOf(controller))
{
    if (controller.soap_type() == SOAP_TYPE_ns1__VirtualUSBController) {
        const auto& usb = static_cast<const ns1__VirtualUSBController&>(controller);
        Expect(usb.ehciEnabled != nullptr && *usb.ehciEnabled, "!\"USB 1.0 controller\"");
        type_ = UsbControllerType::Usb2;
    } else if (controller.soap_type() == SOAP_TYPE_ns1__VirtualUSBXHCIController) {
        type_ = UsbControllerType::Xhci;
    } else {
        Common::AssertionFailed("!\"Unknown USB controller class\"", __FILE__, __LINE__);
    }
}

VixVMVideoCardImpl::VixVMVideoCardImpl(const ns1__VirtualMachineVideoCard& card) : id_(IdOf(card))
{
    // Either figure may be absent independently of the other, and then keeps its default.
    if (card.numDisplays != nullptr)
        numDisplays_ = *card.numDisplays;
    if (card.videoRamSizeInKB != nullptr)
        videoRamSizeInKB_ = *card.videoRamSizeInKB;
}

// Sorts the devices into typed lists, appending in the order in which they arrive. Null entries
// and devices of a class with no handler are left out without a report, so a new device class
// stays invisible until it is added to the map.
DeviceLists BuildDeviceLists(const DeviceList& devices, std::shared_ptr<VixDiskAreas> areas)
{
    using Handler = std::function<void(DeviceLists&, const ns1__VirtualDevice&)>;
    // The handlers downcast without checking. That holds because the map is keyed on the exact
    // class, so a handler may be registered only for classes that are, or derive from, the target
    // of its cast.
    const auto controller = [](DeviceLists& lists, const ns1__VirtualDevice& device) {
        lists.diskControllers.emplace_back(static_cast<const ns1__VirtualController&>(device));
    };
    const auto netAdapter = [](DeviceLists& lists, const ns1__VirtualDevice& device) {
        lists.netAdapters.emplace_back(static_cast<const ns1__VirtualEthernetCard&>(device));
    };
    const auto usb = [](DeviceLists& lists, const ns1__VirtualDevice& device) {
        lists.usbControllers.emplace_back(static_cast<const ns1__VirtualController&>(device));
    };
    const std::map<int, Handler> handlers{
        {SOAP_TYPE_ns1__VirtualBusLogicController, controller},
        {SOAP_TYPE_ns1__VirtualLsiLogicController, controller},
        {SOAP_TYPE_ns1__VirtualLsiLogicSASController, controller},
        {SOAP_TYPE_ns1__ParaVirtualSCSIController, controller},
        {SOAP_TYPE_ns1__VirtualSCSIController, controller},
        {SOAP_TYPE_ns1__VirtualIDEController, controller},
        {SOAP_TYPE_ns1__VirtualSATAController, controller},
        {SOAP_TYPE_ns1__VirtualAHCIController, controller},
        {SOAP_TYPE_ns1__VirtualNVMEController, controller},
        {SOAP_TYPE_ns1__VirtualE1000, netAdapter},
        {SOAP_TYPE_ns1__VirtualE1000e, netAdapter},
        {SOAP_TYPE_ns1__VirtualVmxnet, netAdapter},
        {SOAP_TYPE_ns1__VirtualVmxnet2, netAdapter},
        {SOAP_TYPE_ns1__VirtualVmxnet3, netAdapter},
        {SOAP_TYPE_ns1__VirtualPCNet32, netAdapter},
        {SOAP_TYPE_ns1__VirtualVmxnet3Vrdma, netAdapter},
        {SOAP_TYPE_ns1__VirtualMachineVideoCard,
         [](DeviceLists& lists, const ns1__VirtualDevice& device) {
             lists.videoCards.emplace_back(static_cast<const ns1__VirtualMachineVideoCard&>(device));
         }},
        {SOAP_TYPE_ns1__VirtualDisk,
         [&areas](DeviceLists& lists, const ns1__VirtualDevice& device) {
             // areas is captured by reference, which is valid because the map and its handlers end
             // with this call; each disk receives its own shared_ptr to the same object.
             lists.disks.emplace_back(static_cast<const ns1__VirtualDisk&>(device), areas);
         }},
        {SOAP_TYPE_ns1__VirtualCdrom,
         [](DeviceLists& lists, const ns1__VirtualDevice& device) {
             lists.cdRoms.emplace_back(static_cast<const ns1__VirtualCdrom&>(device));
         }},
        {SOAP_TYPE_ns1__VirtualFloppy,
         [](DeviceLists& lists, const ns1__VirtualDevice& device) {
             lists.floppies.emplace_back(static_cast<const ns1__VirtualFloppy&>(device));
         }},
        {SOAP_TYPE_ns1__VirtualSerialPort,
         [](DeviceLists& lists, const ns1__VirtualDevice& device) {
             lists.serialPorts.emplace_back(static_cast<const ns1__VirtualSerialPort&>(device));
         }},
        {SOAP_TYPE_ns1__VirtualParallelPort,
         [](DeviceLists& lists, const ns1__VirtualDevice& device) {
             lists.parallelPorts.emplace_back(static_cast<const ns1__VirtualParallelPort&>(device));
         }},
        {SOAP_TYPE_ns1__VirtualUSBController, usb},
        {SOAP_TYPE_ns1__VirtualUSBXHCIController, usb},
    };
    DeviceLists lists;
    for (const ns1__VirtualDevice* device : devices) {
        if (device == nullptr)
            continue;
        const auto handler = handlers.find(device->soap_type());
        if (handler != handlers.end())
            handler->second(lists, *device);
    }
    return lists;
}

// Builds a single adapter without the handler map, so a card class that BuildDeviceLists would
// skip reaches the constructor here and is reported.
std::unique_ptr<VixNetAdapter> CreateVixNetAdapter(const ns1__VirtualEthernetCard& card)
{
    return std::make_unique<VixNetAdapterImpl>(card);
}

DiskBusType ControllerTypeToBusType(ControllerType type)
{
    const auto value = static_cast<int32_t>(type);
    if (type == ControllerType::IDE)
        return DiskBusType::BusIDE;
    if (type == ControllerType::SATA)
        return DiskBusType::BusSATA;
    if (type == ControllerType::NVME)
        return DiskBusType::BusNVME;
    // The named types have to be tested first, because this range would claim any of them whose
    // number lies from 1 to 11. It is wider than the test in IsScsiControllerType, which leaves
    // out 5, 6 and 7.
    if (value >= 1 && value <= 11)
        return DiskBusType::BusSCSI;
    return DiskBusType::BusUnknown;
}

DiskBusType GetControllerBusType(const VixDiskController& controller)
{
    return ControllerTypeToBusType(controller.GetType());
}

DiskBusType GetDiskBusType(const VixDisk& disk)
{
    const VixDiskController* controller = disk.GetController();
    // A disk with no controller attached counts as IDE, so a SCSI, SATA or NVMe disk is told apart
    // only after SetController has run.
    return controller != nullptr ? GetControllerBusType(*controller) : DiskBusType::BusIDE;
}

bool IsScsiControllerType(ControllerType type)
{
    const auto value = static_cast<int32_t>(type);
    // Both ranges include their ends, so 4 and 8 count as SCSI while 5, 6 and 7 do not. The test
    // goes by number: a new enum value inside either range becomes SCSI without a change here.
    return (value >= 1 && value <= 4) || (value >= 8 && value <= 11);
}

bool IsScsiController(const VixDiskController& controller)
{
    return IsScsiControllerType(controller.GetType());
}

bool IsSataController(const VixDiskController& controller)
{
    return controller.GetType() == ControllerType::SATA;
}

bool IsNvmeController(const VixDiskController& controller)
{
    return controller.GetType() == ControllerType::NVME;
}

bool IsScsiDisk(const VixDisk& disk)
{
    const VixDiskController* controller = disk.GetController();
    // No controller means not SCSI, in line with the IDE answer GetDiskBusType gives for the same
    // disk; the null test has to come before the dereference.
    return controller != nullptr && IsScsiController(*controller);
}

}  // namespace VirtualWareRaw
