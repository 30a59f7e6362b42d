/*
 * Builds SOAP device objects by hand, passes them to BuildDeviceLists or CreateVixNetAdapter, and
 * compares the library's view of them with literal expectations. DeviceObjects makes and owns the
 * heap objects, so tests can link them through raw pointers as the generated binding does; it has
 * to stay in scope as long as the devices are read. The tests cover sorting by class, disk
 * backings, network adapters, ports and drives, and the mapping from controller type to bus kind.
 * Tables of cases hold the variations of one field, and failing rows print the value that
 * identifies them.
 */
#include "vsphere/vix_device_objects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device_lists.h"

#include "soapH.h"

namespace {

using VirtualWareRaw::BuildDeviceLists;
using VirtualWareRaw::DeviceList;

// Owns the SOAP objects of a device list made by a test.
class DeviceObjects {
public:
    // Works for devices and for plain data objects such as backings. The returned pointer is
    // borrowed and stays valid until the DeviceObjects is destroyed, so callers must not delete
    // it.
    template <class T>
    T* Make(int key = 0)
    {
        // The base-class test is made at compile time because backings and info objects have no
        // key member; for those types the argument is ignored.
        auto object = std::make_shared<T>();
        if constexpr (std::is_base_of_v<ns1__VirtualDevice, T>)
            object->key = key;
        // A shared_ptr<void> made from shared_ptr<T> still runs the destructor of T, which lets
        // one vector own objects of unrelated types.
        owned_.push_back(object);
        return object.get();
    }
    // Optional SOAP fields are pointers where null means absent, so a plain number or string needs
    // a heap copy that can be pointed to.
    template <class T>
    T* Value(T value)
    {
        auto object = std::make_shared<T>(value);
        owned_.push_back(object);
        return object.get();
    }
    // A device placed on a controller at a unit.
    template <class T>
    T* Placed(int key, int controllerKey, int unit)
    {
        // The controller is named by key only. No controller object with that key has to exist,
        // and several tests place disks on controller 1000 without making one.
        T* device = Make<T>(key);
        device->controllerKey = Value(controllerKey);
        device->unitNumber = Value(unit);
        return device;
    }

private:
    std::vector<std::shared_ptr<void>> owned_;
};

// Sorting goes by class and keeps the input order within each list, which the index-based checks
// below depend on. Classes without a list, and the null entry, must be dropped without disturbing
// their neighbours.
TEST(BuildDeviceLists, EachKnownClassLandsInItsListAndOtherClassesMakeNoObject)
{
    DeviceObjects o;
    // Drives and ports come with a backing: one without is a broken invariant.
    auto* cdrom = o.Placed<ns1__VirtualCdrom>(3002, 200, 0);
    cdrom->backing = o.Make<ns1__VirtualCdromIsoBackingInfo>();
    auto* floppy = o.Make<ns1__VirtualFloppy>(8000);
    floppy->backing = o.Make<ns1__VirtualFloppyImageBackingInfo>();
    auto* serial = o.Make<ns1__VirtualSerialPort>(9000);
    serial->backing = o.Make<ns1__VirtualSerialPortFileBackingInfo>();
    // Controllers of several kinds are mixed on purpose, and the null entry sits between real
    // devices to show that the devices after it are still read.
    DeviceList devices{
        o.Make<ns1__VirtualPCIController>(100),
        o.Make<ns1__VirtualSIOController>(400),
        o.Make<ns1__VirtualDevice>(600),  // a class the binding reads as its base
        o.Make<ns1__VirtualIDEController>(200),
        o.Make<ns1__VirtualAHCIController>(15000),
        o.Make<ns1__VirtualSATAController>(15001),
        o.Make<ns1__ParaVirtualSCSIController>(1000),
        o.Make<ns1__VirtualNVMEController>(31000),
        o.Make<ns1__VirtualVmxnet3>(4000),
        o.Make<ns1__VirtualE1000>(4001),
        o.Make<ns1__VirtualSriovEthernetCard>(4002),  // not among the adapters the library reports
        o.Make<ns1__VirtualMachineVideoCard>(500),
        o.Placed<ns1__VirtualDisk>(2000, 1000, 0),
        nullptr,
        cdrom,
        floppy,
        serial,
        o.Make<ns1__VirtualParallelPort>(10000),
        o.Make<ns1__VirtualUSBXHCIController>(14000),
    };
    const VirtualWareRaw::DeviceLists lists = BuildDeviceLists(devices, nullptr);
    EXPECT_EQ(lists.videoCards.size(), 1u);
    // ASSERT is used for lists that are indexed further down: a wrong size ends the test here
    // instead of reading past the end of a vector.
    ASSERT_EQ(lists.disks.size(), 1u);
    // Three network cards go in and two come out: keys 4000 and 4001 are kept, the SR-IOV card
    // 4002 is not.
    ASSERT_EQ(lists.netAdapters.size(), 2u);
    EXPECT_EQ(lists.cdRoms.size(), 1u);
    EXPECT_EQ(lists.floppies.size(), 1u);
    EXPECT_EQ(lists.serialPorts.size(), 1u);
    EXPECT_EQ(lists.parallelPorts.size(), 1u);
    ASSERT_EQ(lists.usbControllers.size(), 1u);
    // The five are the IDE, AHCI, SATA, paravirtual SCSI and NVMe controllers. The PCI, SIO and
    // base-class devices are left out, and the USB controller goes to its own list.
    ASSERT_EQ(lists.diskControllers.size(), 5u);

    // The id is built from the device key, not from the position: the disk is entry 0 of its list
    // but is named by key 2000.
    EXPECT_EQ(lists.disks[0].GetId(), "config.hardware.device[2000]");
    EXPECT_EQ(lists.netAdapters[1].GetId(), "config.hardware.device[4001]");
    EXPECT_EQ(lists.diskControllers[0].GetId(), "config.hardware.device[200]");
    EXPECT_EQ(lists.usbControllers[0].GetType(), VirtualWareRaw::UsbControllerType::Xhci);
    // Types expected in input order. Both the AHCI and the plain SATA controller class have to
    // come out as SATA, hence the repeated entry.
    const VirtualWareRaw::ControllerType types[] = {
        VirtualWareRaw::ControllerType::IDE, VirtualWareRaw::ControllerType::SATA, VirtualWareRaw::ControllerType::SATA,
        VirtualWareRaw::ControllerType::Paravirtual, VirtualWareRaw::ControllerType::NVME};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(lists.diskControllers[i].GetType(), types[i]) << i;

    // A copied inventory is independent of the first.
    VirtualWareRaw::DeviceLists copy = lists;
    // Entry 3 is the paravirtual SCSI controller, so the copied disk becomes a SCSI disk while the
    // disk in the first inventory keeps its null controller.
    copy.disks[0].SetController(copy.diskControllers[3]);
    EXPECT_EQ(lists.disks[0].GetController(), nullptr);
    ASSERT_NE(copy.disks[0].GetController(), nullptr);
    EXPECT_TRUE(VirtualWareRaw::IsScsiDisk(copy.disks[0]));
    // A disk with no controller assigned is expected to report the IDE bus, even though its
    // controllerKey is 1000. The key alone does not decide the bus.
    EXPECT_EQ(VirtualWareRaw::GetDiskBusType(lists.disks[0]), VirtualWareRaw::DiskBusType::BusIDE);
}

// Each disk has a different backing class or none, and its place in the argument list is its index
// in lists.disks: 0 linked clone, 1 raw mapping, 2 sparse, 3 ISO backing, 4 no backing.
TEST(BuildDeviceLists, DisksReadTheirBackingChainProvisioningAndModes)
{
    DeviceObjects o;
    // The flat backings form a chain of three through parent: the newest delta 000002, then
    // 000001, then the base disk in another datastore.
    auto* flat = o.Make<ns1__VirtualDiskFlatVer2BackingInfo>();
    flat->fileName = "[ds] vm/vm-000002.vmdk";
    flat->diskMode = "independent_nonpersistent";
    flat->uuid = o.Value<std::string>("6000C29a");
    flat->parent = o.Make<ns1__VirtualDiskFlatVer2BackingInfo>();
    flat->parent->fileName = "[ds] vm/vm-000001.vmdk";
    flat->parent->parent = o.Make<ns1__VirtualDiskFlatVer2BackingInfo>();
    flat->parent->parent->fileName = "[base] vm/vm.vmdk";
    auto* linkedClone = o.Placed<ns1__VirtualDisk>(2001, 1000, 1);
    linkedClone->backing = flat;
    linkedClone->capacityInKB = 4194304;
    linkedClone->storageIOAllocation = o.Make<ns1__StorageIOAllocationInfo>();
    linkedClone->storageIOAllocation->limit = o.Value<LONG64>(500);
    linkedClone->storageIOAllocation->shares = o.Make<ns1__SharesInfo>();
    linkedClone->storageIOAllocation->shares->shares = 2000;
    linkedClone->storageIOAllocation->shares->level = "high";

    // This backing leaves diskMode unset, which the checks on disk 1 use to pin down the mode
    // reported for a missing value.
    auto* rdmBacking = o.Make<ns1__VirtualDiskRawDiskMappingVer1BackingInfo>();
    rdmBacking->fileName = "[ds] vm/rdm.vmdk";
    rdmBacking->uuid = o.Value<std::string>("rdm-uuid");
    auto* rdm = o.Placed<ns1__VirtualDisk>(2002, 1000, 2);
    rdm->backing = rdmBacking;

    auto* sparse = o.Make<ns1__VirtualDiskSparseVer1BackingInfo>();
    sparse->fileName = "[ds] vm/old.vmdk";
    sparse->diskMode = "persistent";
    auto* sparseDisk = o.Placed<ns1__VirtualDisk>(2003, 1000, 3);
    sparseDisk->backing = sparse;

    auto* iso = o.Make<ns1__VirtualCdromIsoBackingInfo>();  // a file backing no disk has
    iso->fileName = "[ds] odd.iso";
    auto* odd = o.Placed<ns1__VirtualDisk>(2004, 1000, 4);
    odd->backing = iso;
    auto* bare = o.Placed<ns1__VirtualDisk>(2005, 1000, 5);

    const auto lists = BuildDeviceLists({linkedClone, rdm, sparseDisk, odd, bare}, nullptr);
    ASSERT_EQ(lists.disks.size(), 5u);

    const VirtualWareRaw::VixDisk& clone = lists.disks[0];
    // Files are listed from the disk's own backing down to the base, so the first entry is the
    // file name and the second is the parent's.
    EXPECT_EQ(clone.GetBackingFiles(),
              (std::vector<std::string>{"[ds] vm/vm-000002.vmdk", "[ds] vm/vm-000001.vmdk", "[base] vm/vm.vmdk"}));
    EXPECT_EQ(clone.GetFileName(), "[ds] vm/vm-000002.vmdk");
    EXPECT_EQ(clone.GetParentFileName(), "[ds] vm/vm-000001.vmdk");
    EXPECT_EQ(clone.GetUuid(), "6000C29a");
    EXPECT_EQ(clone.GetDiskMode(), VirtualWareRaw::DiskMode::IndependentNonPersistent);
    EXPECT_TRUE(clone.IsNonPersistent());
    // Neither thinProvisioned nor eagerlyScrub was set on this backing, so nothing can be said
    // about its provisioning.
    EXPECT_EQ(clone.GetProvisioning(), VirtualWareRaw::DiskProvisioning::Unknown);
    EXPECT_EQ(clone.GetCapacityInKB(), 4194304);
    EXPECT_EQ(clone.GetUnitNumber(), 1);
    ASSERT_NE(clone.GetStorageIOAllocation(), nullptr);
    ASSERT_NE(clone.GetStorageIOAllocation()->GetLimit(), nullptr);
    EXPECT_EQ(*clone.GetStorageIOAllocation()->GetLimit(), 500);
    ASSERT_NE(clone.GetStorageIOAllocation()->GetShares(), nullptr);
    EXPECT_EQ(clone.GetStorageIOAllocation()->GetShares()->value, 2000);
    EXPECT_EQ(clone.GetStorageIOAllocation()->GetShares()->level, VirtualWareRaw::SharesLevel::High);

    EXPECT_TRUE(lists.disks[1].IsRdm());
    EXPECT_EQ(lists.disks[1].GetUuid(), "rdm-uuid");
    // With no mode in the backing the disk reads as NonPersistent; the next line expects bus 0 as
    // long as no controller is assigned.
    EXPECT_EQ(lists.disks[1].GetDiskMode(), VirtualWareRaw::DiskMode::NonPersistent);
    EXPECT_EQ(lists.disks[1].GetBusNumber(), 0);
    EXPECT_EQ(lists.disks[1].GetParentFileName(), "");
    EXPECT_EQ(lists.disks[1].GetStorageIOAllocation(), nullptr);

    EXPECT_EQ(lists.disks[2].GetDiskMode(), VirtualWareRaw::DiskMode::Persistent);
    EXPECT_FALSE(lists.disks[2].IsNonPersistent());
    EXPECT_EQ(lists.disks[2].GetUuid(), "");
    EXPECT_FALSE(lists.disks[2].HasUnknownBacking());

    EXPECT_TRUE(lists.disks[3].HasUnknownBacking());
    // An unknown backing that still carries a file name keeps that name in the list, whereas the
    // disk without a backing gives an empty list and an empty name.
    EXPECT_EQ(lists.disks[3].GetBackingFiles(), std::vector<std::string>{"[ds] odd.iso"});
    EXPECT_TRUE(lists.disks[4].HasUnknownBacking());
    EXPECT_TRUE(lists.disks[4].GetBackingFiles().empty());
    EXPECT_EQ(lists.disks[4].GetFileName(), "");

    // The flags are pointers so that a row can tell an absent flag from a false one.
    struct ProvisioningCase {
        bool* thin;
        bool* eager;
        VirtualWareRaw::DiskProvisioning expected;
    };
    bool yes = true;
    bool no = false;
    // thinProvisioned decides first: absent gives Unknown even when eager is true, and true gives
    // Thin even when eager is true. Only when it is false does eager separate ThickEagerZeroed
    // from Thick, with an absent eager flag counting as false.
    const ProvisioningCase cases[] = {
        {nullptr, &yes, VirtualWareRaw::DiskProvisioning::Unknown},
        {&no, nullptr, VirtualWareRaw::DiskProvisioning::Thick},
        {&no, &no, VirtualWareRaw::DiskProvisioning::Thick},
        {&no, &yes, VirtualWareRaw::DiskProvisioning::ThickEagerZeroed},
        {&yes, &yes, VirtualWareRaw::DiskProvisioning::Thin},
    };
    for (const ProvisioningCase& c : cases) {
        // The backing lives on the stack for one round. The disk pointing to it stays in o
        // afterwards, so it must not be read again once the round ends.
        ns1__VirtualDiskFlatVer2BackingInfo backing;
        backing.fileName = "[ds] a.vmdk";
        backing.thinProvisioned = c.thin;
        backing.eagerlyScrub = c.eager;
        auto* disk = o.Placed<ns1__VirtualDisk>(2000, 1000, 0);
        disk->backing = &backing;
        EXPECT_EQ(BuildDeviceLists({disk}, nullptr).disks.at(0).GetProvisioning(), c.expected);
    }
}

// A MAC address is reported only if it was set by hand; one chosen by the server reads as empty.
TEST(BuildDeviceLists, NetworkAdaptersReportOnlyAManualMacAndTheirNetwork)
{
    struct Case {
        const char* addressType;
        const char* mac;
        std::string expected;
    };
    // The address type is compared with case, so "Manual" does not count as "manual". A missing
    // type or a missing address also gives an empty result.
    const Case cases[] = {
        {"manual", "00:50:56:aa:bb:cc", "00:50:56:aa:bb:cc"},
        {"generated", "00:50:56:aa:bb:cc", ""},
        {"assigned", "00:50:56:aa:bb:cc", ""},
        {"Manual", "00:50:56:aa:bb:cc", ""},
        {"manual", nullptr, ""},
        {nullptr, "00:50:56:aa:bb:cc", ""},
    };
    for (const Case& c : cases) {
        DeviceObjects o;
        auto* card = o.Make<ns1__VirtualVmxnet2>(4000);
        // A null in the table leaves the optional field untouched, which stands for a server reply
        // without that element.
        if (c.addressType != nullptr)
            card->addressType = o.Value<std::string>(c.addressType);
        if (c.mac != nullptr)
            card->macAddress = o.Value<std::string>(c.mac);
        const auto adapter = VirtualWareRaw::CreateVixNetAdapter(*card);
        EXPECT_EQ(adapter->GetMacAddress(), c.expected) << (c.addressType ? c.addressType : "(none)");
        EXPECT_EQ(adapter->GetType(), VirtualWareRaw::NetworkAdapterType::VMXNet2);
        // No connectable and no deviceInfo were set, so the defaults are not connected at start
        // and an empty label.
        EXPECT_FALSE(adapter->IsStartConnected());
        EXPECT_EQ(adapter->GetLabel(), "");
    }

    DeviceObjects o;
    auto* standard = o.Make<ns1__VirtualE1000e>(4001);
    auto* network = o.Make<ns1__VirtualEthernetCardNetworkBackingInfo>();
    // The bytes c3 a4 are the UTF-8 form of U+00E4; the wide string expected below proves that the
    // name is decoded and not widened byte by byte.
    network->deviceName = "Netz \xc3\xa4";
    standard->backing = network;
    standard->deviceInfo = o.Make<ns1__Description>();
    standard->deviceInfo->label = "Network adapter 1";
    standard->connectable = o.Make<ns1__VirtualDeviceConnectInfo>();
    standard->connectable->startConnected = true;
    auto* distributed = o.Make<ns1__VirtualVmxnet3Vrdma>(4002);
    auto* port = o.Make<ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo>();
    port->port = o.Make<ns1__DistributedVirtualSwitchPortConnection>();
    port->port->switchUuid = "50 1a 2b";
    port->port->portgroupKey = o.Value<std::string>("dvportgroup-7");
    distributed->backing = port;
    const auto lists = BuildDeviceLists({standard, distributed}, nullptr);
    ASSERT_EQ(lists.netAdapters.size(), 2u);
    EXPECT_EQ(lists.netAdapters[0].GetNetworkName(), L"Netz \u00e4");
    EXPECT_EQ(lists.netAdapters[0].GetLabel(), "Network adapter 1");
    EXPECT_TRUE(lists.netAdapters[0].IsStartConnected());
    EXPECT_EQ(lists.netAdapters[0].GetType(), VirtualWareRaw::NetworkAdapterType::E1000E);
    EXPECT_EQ(lists.netAdapters[1].GetDvsSwitchUuid(), "50 1a 2b");
    EXPECT_EQ(lists.netAdapters[1].GetDvsPortgroupKey(), "dvportgroup-7");
    // A card on a distributed switch is identified by switch UUID and port group key, so its
    // network name stays empty.
    EXPECT_EQ(lists.netAdapters[1].GetNetworkName(), L"");
    EXPECT_EQ(lists.netAdapters[1].GetType(), VirtualWareRaw::NetworkAdapterType::VRDMA);
}

// Reads back the backing classes that describe where a port or drive is connected, together with a
// few optional device fields.
TEST(BuildDeviceLists, PortsAndDrivesTakeTheirTypeFromTheBacking)
{
    struct SerialCase {
        const char* endpoint;
        bool* noRxLoss;
        int expected;
    };
    bool yes = true;
    bool no = false;
    // Pipe types are numbered by endpoint and noRxLoss: server 3 with it and 4 without, client 5
    // with it and 6 without. An absent flag counts as false, and an endpoint in the wrong case
    // gives 0.
    const SerialCase serialCases[] = {
        {"server", &no, 4}, {"server", nullptr, 4}, {"server", &yes, 3},
        {"client", &no, 6}, {"client", &yes, 5},    {"Server", &yes, 0},
    };
    for (const SerialCase& c : serialCases) {
        DeviceObjects o;
        auto* port = o.Make<ns1__VirtualSerialPort>(9000);
        auto* pipe = o.Make<ns1__VirtualSerialPortPipeBackingInfo>();
        pipe->pipeName = "\\\\.\\pipe\\com1";
        pipe->endpoint = c.endpoint;
        pipe->noRxLoss = c.noRxLoss;
        port->backing = pipe;
        port->yieldOnPoll = true;
        const auto lists = BuildDeviceLists({port}, nullptr);
        ASSERT_EQ(lists.serialPorts.size(), 1u);
        EXPECT_EQ(static_cast<int>(lists.serialPorts[0].GetType()), c.expected) << c.endpoint;
        EXPECT_EQ(lists.serialPorts[0].GetPath(), "\\\\.\\pipe\\com1");
        EXPECT_TRUE(lists.serialPorts[0].GetYieldOnPoll());
    }

    DeviceObjects o;
    auto* exclusive = o.Make<ns1__VirtualCdromRemotePassthroughBackingInfo>();
    exclusive->exclusive = true;
    exclusive->deviceName = "remote";
    auto* cdrom = o.Placed<ns1__VirtualCdrom>(3000, 200, 1);
    cdrom->backing = exclusive;
    auto* image = o.Make<ns1__VirtualFloppyImageBackingInfo>();
    image->fileName = "[ds] boot.flp";
    auto* floppy = o.Make<ns1__VirtualFloppy>(8000);
    floppy->backing = image;
    auto* lpt = o.Make<ns1__VirtualParallelPort>(10000);  // no backing
    auto* usb = o.Make<ns1__VirtualUSBController>(7000);
    usb->ehciEnabled = o.Value(true);
    auto* video = o.Make<ns1__VirtualMachineVideoCard>(500);
    video->videoRamSizeInKB = o.Value<LONG64>(16384);

    auto lists = BuildDeviceLists({cdrom, floppy, lpt, usb, video}, nullptr);
    ASSERT_EQ(lists.cdRoms.size(), 1u);
    EXPECT_EQ(lists.cdRoms[0].GetType(), VirtualWareRaw::CDRomType::RemotePassthroughExclusive);
    EXPECT_EQ(lists.cdRoms[0].GetPath(), "remote");
    EXPECT_EQ(lists.cdRoms[0].GetUnitNumber(), 1);
    EXPECT_EQ(lists.cdRoms[0].GetControllerKey(), 200);
    // The device itself only names its controller by key, so the bus number is stored separately
    // through this setter.
    lists.cdRoms[0].SetBusNumber(1);
    EXPECT_EQ(lists.cdRoms[0].GetBusNumber(), 1);
    // at() throws on an empty list, which fails the test without a separate size check.
    EXPECT_EQ(lists.floppies.at(0).GetType(), VirtualWareRaw::FloppyType::Image);
    EXPECT_EQ(lists.floppies.at(0).GetPath(), "[ds] boot.flp");
    EXPECT_EQ(lists.parallelPorts.at(0).GetType(), VirtualWareRaw::ParallelPortType::None);
    EXPECT_EQ(lists.usbControllers.at(0).GetType(), VirtualWareRaw::UsbControllerType::Usb2);
    EXPECT_EQ(lists.videoCards.at(0).GetVideoRamSizeInKB(), 16384);
    EXPECT_EQ(lists.videoCards.at(0).GetNumDisplays(), std::nullopt);
}

// Checks the two predicates together, since a controller type is SCSI exactly when its bus is
// BusSCSI in these rows.
TEST(ControllerPredicates, BusKindsFollowTheControllerType)
{
    using VirtualWareRaw::ControllerType;
    using VirtualWareRaw::DiskBusType;
    // The type is kept as a plain int so that the table can hold values such as -1 and 12, which
    // are expected to map to BusUnknown.
    struct Case {
        int type;
        DiskBusType bus;
        bool scsi;
    };
    const Case cases[] = {
        {0, DiskBusType::BusUnknown, false}, {1, DiskBusType::BusSCSI, true},    {4, DiskBusType::BusSCSI, true},
        {5, DiskBusType::BusIDE, false},     {6, DiskBusType::BusSATA, false},   {7, DiskBusType::BusNVME, false},
        {8, DiskBusType::BusSCSI, true},     {11, DiskBusType::BusSCSI, true},   {12, DiskBusType::BusUnknown, false},
        {-1, DiskBusType::BusUnknown, false},
    };
    for (const Case& c : cases) {
        const auto type = static_cast<ControllerType>(c.type);
        EXPECT_EQ(VirtualWareRaw::ControllerTypeToBusType(type), c.bus) << c.type;
        EXPECT_EQ(VirtualWareRaw::IsScsiControllerType(type), c.scsi) << c.type;
    }
}

}  // namespace
