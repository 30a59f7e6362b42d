/*
 * Checks the device adders by value: each test builds a list of existing devices, passes it to a
 * Create function and inspects the device change that comes out, without contacting a server.
 * Machine supplies the list, and Applied or a holder from CreateVixVMConfigSpec turns an adder
 * into entries of deviceChange. The expectations centre on keys: a new device gets a negative
 * temporary key computed from its position, and its controllerKey names either a controller
 * already in the list or the temporary key that a new controller on that bus would get. The last
 * two tests cover lookups instead, of an attached device and of an imported file item.
 */
#include "vsphere/vix_devices.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/error.h"

#include "soapH.h"

namespace {

using VirtualWareRaw::ControllerType;
using VirtualWareRaw::DeviceList;
using VirtualWareRaw::VixAddDeviceSpec;

// A machine's device list whose objects the fixture owns.
class Machine {
public:
    // Returns the machine itself so that calls can be chained, and the devices stay in call order.
    // Keys and buses are stored as given, with no check for duplicates, so a test can lay out any
    // arrangement.
    template <class Controller>
    Machine& Add(int key, int bus)
    {
        auto device = std::make_shared<Controller>();
        device->key = key;
        device->busNumber = bus;
        devices.push_back(device.get());
        owned_.push_back(device);
        return *this;
    }
    DeviceList devices;

private:
    // A shared_ptr made for the concrete controller remembers how to destroy that type, so one
    // vector of the base type can own every kind of controller.
    std::vector<std::shared_ptr<ns1__VirtualDevice>> owned_;
};

// Applies one adder to a fresh configuration and gives its only device change.
struct Applied {
    explicit Applied(std::shared_ptr<VixAddDeviceSpec> adder) : holder(VirtualWareRaw::CreateVixVMConfigSpec())
    {
        holder->AddDevice(std::move(adder));
    }
    ns1__VirtualDeviceConfigSpec& Change() const
    {
        // EXPECT only records a failure and goes on, so the next line uses at(0): with no change
        // at all it throws instead of reading past the end of the vector.
        EXPECT_EQ(holder->GetSpec().deviceChange.size(), 1u);
        return *holder->GetSpec().deviceChange.at(0);
    }
    ns1__VirtualDevice& Device() const { return *Change().device; }
    std::unique_ptr<VirtualWareRaw::VixVMConfigSpec> holder;
};

// A null controllerKey becomes the largest int, which no test expects. This keeps a key that was
// left out apart from a key that is present with the value -1, which some adders send when they
// find no controller.
int ControllerKeyOf(const ns1__VirtualDevice& device)
{
    return device.controllerKey != nullptr ? *device.controllerKey : 0x7fffffff;
}

// Gives a request whose position is the only thing that varies. Tests that depend on the capacity
// or the provisioning overwrite those fields afterwards.
VixAddDeviceSpec::HDD Disk(int bus, int unit)
{
    return VixAddDeviceSpec::HDD{1024, bus, unit, "[ds] vm/disk.vmdk", VirtualWareRaw::DiskProvisioning::Thin};
}

// One row of the key table. The machine and the adder are callbacks because each row needs a fresh
// Machine, and the adder can only be made once that machine's device list is filled.
struct KeyCase {
    const char* name;
    std::function<void(Machine&)> machine;
    std::function<std::shared_ptr<VixAddDeviceSpec>(const DeviceList&)> adder;
    int key;
    int controllerKey;
    int unit;
};

// The expected keys follow one pattern: a base for the kind of device, plus the bus times the
// units per bus, plus the unit, all negated. SCSI 1:3 gives -(2000 + 1*16 + 3) = -2019, SATA 1:29
// gives -(6000 + 1*30 + 29) = -6059, and NVMe 1:14 gives -(12000 + 1*15 + 14) = -12029.
TEST(DeviceAdders, NewDevicesGetTheTemporaryKeyOfTheirPositionAndTheirControllersKey)
{
    // The device's own key does not depend on the machine; only controllerKey does. SCSI disk 1:3
    // is -2019 in both of the first two rows, but names -1001 when only bus 0 has a controller and
    // 1001 when bus 1 has one. IDE differs from the others: without a controller on the bus the
    // disk names -1, not a key made from the bus.
    const KeyCase cases[] = {
        {"SCSI disk without a controller on its bus", [](Machine& m) { m.Add<ns1__VirtualLsiLogicController>(1000, 0); },
         [](const DeviceList& d) { return VirtualWareRaw::CreateScsiHDDAddSpec(d, Disk(1, 3)); }, -2019, -1001, 3},
        {"SCSI disk on an existing controller",
         [](Machine& m) { m.Add<ns1__VirtualLsiLogicController>(1001, 1); },
         [](const DeviceList& d) { return VirtualWareRaw::CreateScsiHDDAddSpec(d, Disk(1, 3)); }, -2019, 1001, 3},
        {"SATA disk on the AHCI controller servers report",
         [](Machine& m) { m.Add<ns1__VirtualAHCIController>(15000, 0); },
         [](const DeviceList& d) { return VirtualWareRaw::CreateSataHDDAddSpec(d, Disk(0, 2)); }, -6002, 15000, 2},
        {"SATA disk without a controller", [](Machine&) {},
         [](const DeviceList& d) { return VirtualWareRaw::CreateSataHDDAddSpec(d, Disk(1, 29)); }, -6059, -5001, 29},
        {"NVMe disk without a controller", [](Machine&) {},
         [](const DeviceList& d) { return VirtualWareRaw::CreateNvmeHDDAddSpec(d, Disk(1, 14)); }, -12029, -11001, 14},
        {"IDE disk without a controller", [](Machine& m) { m.Add<ns1__VirtualIDEController>(200, 0); },
         [](const DeviceList& d) { return VirtualWareRaw::CreateIdeHDDAddSpec(d, Disk(1, 1)); }, -3003, -1, 1},
        {"IDE disk on an existing controller", [](Machine& m) { m.Add<ns1__VirtualIDEController>(201, 1); },
         [](const DeviceList& d) { return VirtualWareRaw::CreateIdeHDDAddSpec(d, Disk(1, 0)); }, -3002, 201, 0},
        {"CD-ROM beside an IDE disk of the same position", [](Machine& m) { m.Add<ns1__VirtualIDEController>(201, 1); },
         [](const DeviceList& d) {
             // Position 1:0 gives a CD-ROM -3102 and an IDE disk -3002. The separate base keeps
             // the two keys apart when both kinds are added in one spec.
             return VirtualWareRaw::CreateCDAddSpec(d, {VirtualWareRaw::CDRomType::Iso, "[ds] a.iso", 1, 0});
         },
         -3102, 201, 0},
        {"disk attached on SCSI", [](Machine& m) { m.Add<ns1__ParaVirtualSCSIController>(1000, 0); },
         [](const DeviceList& d) {
             // An attached disk is numbered like a new one: SCSI 0:5 gives -(2000 + 0*16 + 5) =
             // -2005.
             return VirtualWareRaw::CreateSCSIDiskAttachSpec(
                 d, VirtualWareRaw::DiskAttachSpec(0, 2048, 0, 5, "[ds] vm/old.vmdk"));
         },
         -2005, 1000, 5},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        // The machine must be filled before the adder is made, because the adder looks for its
        // controller in the list it is handed.
        c.machine(machine);
        Applied applied(c.adder(machine.devices));
        EXPECT_EQ(applied.Device().key, c.key);
        EXPECT_EQ(ControllerKeyOf(applied.Device()), c.controllerKey);
        // ASSERT leaves the whole test when the pointer is null, so the dereference below is not
        // reached; the remaining rows are then not run either.
        ASSERT_NE(applied.Device().unitNumber, nullptr);
        EXPECT_EQ(*applied.Device().unitNumber, c.unit);
        ASSERT_NE(applied.Device().connectable, nullptr);
        EXPECT_TRUE(applied.Device().connectable->startConnected);
    }
}

// The disk adder sees only machine.devices, which does not contain the controller added just
// before it. The two still agree because each derives the same temporary key from the bus number:
// bus 1 gives -1001 on both sides. If one formula changed alone, the disk would name a controller
// that the spec does not contain.
TEST(DeviceAdders, AControllerAddedIfMissingIsTheOneTheDiskOfTheSameSpecNames)
{
    Machine machine;
    // The existing SCSI controller sits on bus 0, so bus 1 still counts as empty. The PCI
    // controller is there to be the parent of the new one.
    machine.Add<ns1__VirtualPCIController>(100, 0).Add<ns1__VirtualLsiLogicController>(1000, 0);
    auto holder = VirtualWareRaw::CreateVixVMConfigSpec();
    holder->AddDevice(VirtualWareRaw::CreateSCSIControllerIfMissingAddSpec(
        machine.devices, {ControllerType::Paravirtual, 1}));
    holder->AddDevice(VirtualWareRaw::CreateScsiHDDAddSpec(machine.devices, Disk(1, 3)));
    // Changes keep the order of the AddDevice calls: the controller is at index 0 and the disk
    // that refers to it at index 1.
    const auto& changes = holder->GetSpec().deviceChange;
    ASSERT_EQ(changes.size(), 2u);
    const ns1__VirtualDevice& controller = *changes[0]->device;
    EXPECT_EQ(controller.soap_type(), SOAP_TYPE_ns1__ParaVirtualSCSIController);
    EXPECT_EQ(controller.key, -1001);
    // The new controller hangs off the machine's PCI controller and takes that one's real key,
    // 100.
    EXPECT_EQ(ControllerKeyOf(controller), 100);
    EXPECT_EQ(static_cast<const ns1__VirtualSCSIController&>(controller).sharedBus, "noSharing");
    EXPECT_EQ(static_cast<const ns1__VirtualController&>(controller).busNumber, 1);
    EXPECT_EQ(ControllerKeyOf(*changes[1]->device), -1001);
    ASSERT_NE(changes[1]->fileOperation, nullptr);
    EXPECT_EQ(*changes[1]->fileOperation, "create");
    ASSERT_NE(changes[0]->operation, nullptr);
    EXPECT_EQ(*changes[0]->operation, "add");
    // Only the disk has a backing file to create, so the controller's change carries the operation
    // "add" and no file operation.
    EXPECT_EQ(changes[0]->fileOperation, nullptr);
}

// Covers the three outcomes of the if-missing adders: the bus already has a fitting controller and
// nothing is added, the bus has a controller of another SCSI type and the call throws, or the bus
// is empty and a controller is added.
TEST(DeviceAdders, AnIfMissingControllerAddsNothingWhenItsBusHasOneAndRefusesAnotherType)
{
    Machine machine;
    machine.Add<ns1__ParaVirtualSCSIController>(1001, 1).Add<ns1__VirtualAHCIController>(15000, 0).Add<
        ns1__VirtualNVMEController>(31000, 0);
    auto holder = VirtualWareRaw::CreateVixVMConfigSpec();
    // The result is still passed to AddDevice when there is nothing to add, so callers need no
    // special case; deviceChange simply stays empty.
    holder->AddDevice(VirtualWareRaw::CreateSCSIControllerIfMissingAddSpec(
        machine.devices, {ControllerType::Paravirtual, 1}));
    holder->AddDevice(VirtualWareRaw::CreateSATAControllerIfMissingAddSpec(machine.devices, {0}));
    holder->AddDevice(VirtualWareRaw::CreateNVMEControllerIfMissingAddSpec(machine.devices, {0}));
    EXPECT_TRUE(holder->GetSpec().deviceChange.empty());

    Machine lsi;
    lsi.Add<ns1__VirtualLsiLogicController>(1001, 1);
    try {
        // The refusal comes from the Create call itself, before any holder is involved, so a spec
        // under construction is not left half changed by it.
        VirtualWareRaw::CreateSCSIControllerIfMissingAddSpec(lsi.devices, {ControllerType::Paravirtual, 1});
        // FAIL records the failure and returns from the test, so the checks further down are
        // skipped if the mismatch is accepted.
        FAIL() << "a controller of another type was accepted";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 0x53007Eu);
        EXPECT_NE(Common::Error::GetFullText(error).find(L"The current bus type differs: '1'."), std::wstring::npos) << Common::Error::GetFullText(error);
    }

    // Nothing on the bus: new controllers with the keys their disks fall back to.
    Applied sata(VirtualWareRaw::CreateSATAControllerIfMissingAddSpec(lsi.devices, {2}));
    EXPECT_EQ(sata.Device().soap_type(), SOAP_TYPE_ns1__VirtualAHCIController);
    EXPECT_EQ(sata.Device().key, -5002);
    EXPECT_EQ(sata.Device().controllerKey, nullptr);  // the machine has no PCI controller
    Applied nvme(VirtualWareRaw::CreateNVMEControllerIfMissingAddSpec(lsi.devices, {1}));
    EXPECT_EQ(nvme.Device().soap_type(), SOAP_TYPE_ns1__VirtualNVMEController);
    EXPECT_EQ(nvme.Device().key, -11001);
}

// Walks every position of each kind to show that keys do not collide, then tries the positions
// just outside each edge. Temporary keys have to be unique within a spec, since other devices in
// it refer to them.
TEST(DeviceAdders, PositionsOutsideABusAreRefusedAndEveryOtherKeyIsDistinct)
{
    using Make = std::function<std::shared_ptr<VixAddDeviceSpec>(const DeviceList&, int bus, int unit)>;
    // The valid range is 0 to buses - 1 and 0 to units - 1. These limits belong to the key
    // arithmetic: raising a number of units also moves the keys of the later buses, and could run
    // into the range of another kind.
    struct Kind {
        const char* name;
        Make make;
        int buses;
        int units;
    };
    const Kind kinds[] = {
        {"SCSI", [](const DeviceList& d, int b, int u) { return VirtualWareRaw::CreateScsiHDDAddSpec(d, Disk(b, u)); },
         4, 16},
        {"SATA", [](const DeviceList& d, int b, int u) { return VirtualWareRaw::CreateSataHDDAddSpec(d, Disk(b, u)); },
         4, 30},
        {"NVMe", [](const DeviceList& d, int b, int u) { return VirtualWareRaw::CreateNvmeHDDAddSpec(d, Disk(b, u)); },
         4, 15},
        {"IDE", [](const DeviceList& d, int b, int u) { return VirtualWareRaw::CreateIdeHDDAddSpec(d, Disk(b, u)); },
         2, 2},
        {"CD-ROM",
         [](const DeviceList& d, int b, int u) {
             return VirtualWareRaw::CreateCDAddSpec(d, {VirtualWareRaw::CDRomType::Atapi, "/dev/cdrom", b, u});
         },
         2, 2},
        {"attached IDE disk",
         [](const DeviceList& d, int b, int u) {
             return VirtualWareRaw::CreateIDEDiskAttachSpec(d, VirtualWareRaw::DiskAttachSpec(8, 1, b, u, "[ds] a"));
         },
         2, 2},
    };
    const DeviceList none;
    // Collects keys across kinds, while kindKeys below covers a single kind. A key shared by two
    // kinds shows up only here.
    std::set<int> newDiskAndDriveKeys;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::set<int> kindKeys;
        for (int bus = 0; bus < kind.buses; ++bus) {
            for (int unit = 0; unit < kind.units; ++unit) {
                Applied applied(kind.make(none, bus, unit));
                kindKeys.insert(applied.Device().key);
            }
        }
        // The attached IDE disk shares its positions' keys with the new IDE disks.
        if (std::string(kind.name) != "attached IDE disk") {
            // A set drops duplicates, so a full count proves that all positions differ: SATA must
            // yield 4 * 30 = 120 keys.
            EXPECT_EQ(kindKeys.size(), static_cast<size_t>(kind.buses * kind.units));
            for (int key : kindKeys)
                EXPECT_TRUE(newDiskAndDriveKeys.insert(key).second) << key;
        }
        // One step past each end of both ranges. An unchecked unit would not only be invalid but
        // ambiguous: SATA 0:30 would compute -(6000 + 30) = -6030, the key that belongs to 1:0.
        const int refused[][2] = {{0, kind.units}, {0, -1}, {kind.buses, 0}, {-1, 0}};
        for (const auto& position : refused) {
            try {
                kind.make(none, position[0], position[1]);
                // ADD_FAILURE does not return, so one accepted position does not hide the results
                // for the others.
                ADD_FAILURE() << "position " << position[0] << ":" << position[1] << " was accepted";
            } catch (const Common::Error& error) {
                EXPECT_EQ(error.GetCode(), VirtualWareRaw::kDevicePositionError);
            }
        }
    }
    // Controllers have a bus but no unit, so only the two bus edges are tried, -1 and the first
    // number after 3.
    for (int bus : {-1, 4}) {
        EXPECT_THROW(VirtualWareRaw::CreateSCSIControllerAddSpec(none, {ControllerType::LSILogic, bus}), Common::Error);
        EXPECT_THROW(VirtualWareRaw::CreateSATAControllerAddSpec(none, {bus}), Common::Error);
        EXPECT_THROW(VirtualWareRaw::CreateNVMEControllerAddSpec(none, {bus}), Common::Error);
    }
}

// New disks express provisioning through two flags in the backing, and attached disks get their
// mode, backing class and file operation from the flag bits and from whether a parent is given.
TEST(DeviceAdders, NewDiskFilesCarryTheirProvisioningAndAttachedDisksTheirModeFromTheFlags)
{
    struct ProvisioningCase {
        VirtualWareRaw::DiskProvisioning provisioning;
        bool thin;
        bool eager;
    };
    // Thick without eager zeroing has no flag of its own; it is the combination of both being
    // false. Both flags must still be present, which is why the pointers are asserted before their
    // values.
    for (const ProvisioningCase& c : {ProvisioningCase{VirtualWareRaw::DiskProvisioning::Thin, true, false},
                                      ProvisioningCase{VirtualWareRaw::DiskProvisioning::ThickEagerZeroed, false, true},
                                      ProvisioningCase{VirtualWareRaw::DiskProvisioning::Thick, false, false}}) {
        VixAddDeviceSpec::HDD request = Disk(0, 0);
        request.provisioning = c.provisioning;
        request.capacityInKB = 1048576;
        Applied applied(VirtualWareRaw::CreateScsiHDDAddSpec({}, request));
        const auto& disk = static_cast<const ns1__VirtualDisk&>(applied.Device());
        EXPECT_EQ(disk.capacityInKB, 1048576);
        // The cast yields null for any other backing class, so it checks the type as well as
        // giving access to the fields.
        const auto* backing = dynamic_cast<const ns1__VirtualDiskFlatVer2BackingInfo*>(disk.backing);
        ASSERT_NE(backing, nullptr);
        EXPECT_EQ(backing->fileName, "[ds] vm/disk.vmdk");
        EXPECT_EQ(backing->diskMode, "persistent");
        ASSERT_TRUE(backing->thinProvisioned != nullptr && backing->eagerlyScrub != nullptr);
        EXPECT_EQ(*backing->thinProvisioned, c.thin);
        EXPECT_EQ(*backing->eagerlyScrub, c.eager);
    }

    // Here rdm selects the expected backing class, and clone says whether the request gets a
    // parent path.
    struct AttachCase {
        uint32_t flags;
        const char* mode;
        bool rdm;
        bool clone;
    };
    // Across these rows bit 2 goes with the raw mapping backing, bit 1 with a nonpersistent mode,
    // and the absence of bit 8 with the "independent_" prefix. So 2 | 1 | 8 is a raw mapping with
    // mode "nonpersistent", while 1 alone is a flat disk with "independent_nonpersistent". The
    // parent does not depend on the flags.
    const AttachCase attachCases[] = {
        {4, "independent_persistent", false, true},
        {2 | 1 | 8, "nonpersistent", true, false},
        {1, "independent_nonpersistent", false, false},
        {8, "persistent", false, false},
        {2 | 4 | 8, "persistent", true, true},
    };
    for (const AttachCase& c : attachCases) {
        SCOPED_TRACE(c.flags);
        const auto request = c.clone ? VirtualWareRaw::DiskAttachSpec(c.flags, 10, 0, 1, "[ds] vm/child.vmdk",
                                                                      "[ds] base/parent.vmdk")
                                     : VirtualWareRaw::DiskAttachSpec(c.flags, 10, 0, 1, "[ds] vm/child.vmdk");
        Applied applied(VirtualWareRaw::CreateSCSIDiskAttachSpec({}, request));
        const ns1__VirtualDeviceBackingInfo* backing = applied.Device().backing;
        if (c.rdm) {
            const auto* rdm = dynamic_cast<const ns1__VirtualDiskRawDiskMappingVer1BackingInfo*>(backing);
            ASSERT_NE(rdm, nullptr);
            // The cast above would also accept a derived class; comparing soap_type pins the exact
            // class.
            EXPECT_EQ(rdm->soap_type(), SOAP_TYPE_ns1__VirtualDiskRawDiskMappingVer1BackingInfo);
            ASSERT_NE(rdm->diskMode, nullptr);
            EXPECT_EQ(*rdm->diskMode, c.mode);
            // These two fields are left out of the request entirely, not sent with a default.
            EXPECT_EQ(rdm->compatibilityMode, nullptr);
            EXPECT_EQ(rdm->deviceName, nullptr);
            EXPECT_EQ(rdm->parent != nullptr, c.clone);
            if (rdm->parent != nullptr) {
                EXPECT_EQ(rdm->parent->fileName, "[ds] base/parent.vmdk");
            }
        } else {
            const auto* flat = dynamic_cast<const ns1__VirtualDiskFlatVer2BackingInfo*>(backing);
            ASSERT_NE(flat, nullptr);
            EXPECT_EQ(flat->diskMode, c.mode);
            EXPECT_EQ(flat->thinProvisioned, nullptr);
            ASSERT_EQ(flat->parent != nullptr, c.clone);
            if (flat->parent != nullptr) {
                EXPECT_EQ(flat->parent->fileName, "[ds] base/parent.vmdk");
                // A flat parent repeats the mode of its child, whereas for a raw mapping only the
                // parent's file name is checked.
                EXPECT_EQ(flat->parent->diskMode, c.mode);
            }
        }
        // A disk with a parent needs a new child file, so its change carries a file operation.
        // Without a parent the file already exists and is only attached, so the field must stay
        // null.
        EXPECT_EQ(applied.Change().fileOperation != nullptr, c.clone);
    }
}

// The keys here are a base per kind plus the number in the request, negated: serial port 2 gives
// -(9000 + 2) = -9002 and parallel port 1 gives -(10000 + 1) = -10001. Ports look for the SIO
// controller, key 400, while the xHCI controller and the video card look for the PCI controller,
// key 100.
TEST(DeviceAdders, PortsDrivesCardsAndUsbControllersTakeTheirClassesAndControllers)
{
    Machine machine;
    machine.Add<ns1__VirtualPCIController>(100, 0).Add<ns1__VirtualSIOController>(400, 0);

    // The columns endpoint and noRxLoss matter only for the pipe types; for other rows the check
    // below skips them.
    struct SerialCase {
        VirtualWareRaw::SerialPortType type;
        int backingType;
        const char* endpoint;
        bool noRxLoss;
    };
    const SerialCase serialCases[] = {
        {static_cast<VirtualWareRaw::SerialPortType>(0), SOAP_TYPE_ns1__VirtualSerialPortDeviceBackingInfo, "", false},
        {VirtualWareRaw::SerialPortType::File, SOAP_TYPE_ns1__VirtualSerialPortFileBackingInfo, "", false},
        {VirtualWareRaw::SerialPortType::PipeServerNoRxLoss, SOAP_TYPE_ns1__VirtualSerialPortPipeBackingInfo, "server",
         true},
        {VirtualWareRaw::SerialPortType::PipeServer, SOAP_TYPE_ns1__VirtualSerialPortPipeBackingInfo, "server", false},
        {VirtualWareRaw::SerialPortType::PipeClientNoRxLoss, SOAP_TYPE_ns1__VirtualSerialPortPipeBackingInfo, "client",
         true},
        {VirtualWareRaw::SerialPortType::PipeClient, SOAP_TYPE_ns1__VirtualSerialPortPipeBackingInfo, "client", false},
    };
    for (const SerialCase& c : serialCases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // The last two request values show up as yieldOnPoll and as the 2 in the key -9002.
        Applied applied(VirtualWareRaw::CreateSerialPortAddSpec(machine.devices, {c.type, "com", true, 2}));
        EXPECT_EQ(applied.Device().key, -9002);
        EXPECT_EQ(ControllerKeyOf(applied.Device()), 400);
        EXPECT_TRUE(static_cast<const ns1__VirtualSerialPort&>(applied.Device()).yieldOnPoll);
        ASSERT_NE(applied.Device().backing, nullptr);
        EXPECT_EQ(applied.Device().backing->soap_type(), c.backingType);
        // Null for device and file backings, so the pipe checks run only for the four pipe types.
        if (const auto* pipe = dynamic_cast<const ns1__VirtualSerialPortPipeBackingInfo*>(applied.Device().backing)) {
            EXPECT_EQ(pipe->endpoint, c.endpoint);
            EXPECT_EQ(pipe->pipeName, "com");
            ASSERT_NE(pipe->noRxLoss, nullptr);
            EXPECT_EQ(*pipe->noRxLoss, c.noRxLoss);
        }
    }

    // A parallel port of an unknown type has no backing; a floppy falls to a remote device.
    Applied lpt(VirtualWareRaw::CreateParallelPortAddSpec(machine.devices, {7, "lpt", 1}));
    EXPECT_EQ(lpt.Device().key, -10001);
    EXPECT_EQ(lpt.Device().backing, nullptr);
    Applied fdd(VirtualWareRaw::CreateFloppyAddSpec(machine.devices, {9, "/dev/fd0", 0}));
    // Number 0 leaves just the base of the floppy range, -8000.
    EXPECT_EQ(fdd.Device().key, -8000);
    EXPECT_EQ(fdd.Device().backing->soap_type(), SOAP_TYPE_ns1__VirtualFloppyRemoteDeviceBackingInfo);

    // Without a SIO controller the port names none.
    Applied orphan(VirtualWareRaw::CreateSerialPortAddSpec({}, {VirtualWareRaw::SerialPortType::File, "f", false, 0}));
    // The key is present with the value -1. A null pointer would have come back from
    // ControllerKeyOf as 0x7fffffff.
    EXPECT_EQ(ControllerKeyOf(orphan.Device()), -1);

    Applied usb2(VirtualWareRaw::CreateUsbControllerAddSpec(machine.devices, {VirtualWareRaw::UsbControllerType::Usb2, 1}));
    EXPECT_EQ(usb2.Device().soap_type(), SOAP_TYPE_ns1__VirtualUSBController);
    EXPECT_EQ(usb2.Device().key, -7001);
    ASSERT_NE(static_cast<const ns1__VirtualUSBController&>(usb2.Device()).ehciEnabled, nullptr);
    // Both USB controllers are requested with the same number, 1, yet get -7001 and -14001. The
    // class differs and so does the key base, so the two can stand in one spec.
    Applied xhci(VirtualWareRaw::CreateUsbControllerAddSpec(machine.devices, {VirtualWareRaw::UsbControllerType::Xhci, 1}));
    EXPECT_EQ(xhci.Device().soap_type(), SOAP_TYPE_ns1__VirtualUSBXHCIController);
    EXPECT_EQ(xhci.Device().key, -14001);
    EXPECT_EQ(ControllerKeyOf(xhci.Device()), 100);

    // A video memory size of 0 is left out; the card has no connect info.
    Applied video(VirtualWareRaw::CreateVideoCardAddSpec(machine.devices, {2, 0, 3}));
    const auto& card = static_cast<const ns1__VirtualMachineVideoCard&>(video.Device());
    EXPECT_EQ(card.key, -503);
    EXPECT_EQ(ControllerKeyOf(card), 100);
    EXPECT_EQ(card.videoRamSizeInKB, nullptr);
    ASSERT_NE(card.numDisplays, nullptr);
    EXPECT_EQ(*card.numDisplays, 2);
    EXPECT_EQ(card.connectable, nullptr);
    // The reverse of the card above: an absent display count leaves numDisplays null, while a
    // memory size other than 0 is sent as given.
    Applied sized(VirtualWareRaw::CreateVideoCardAddSpec(machine.devices, {std::nullopt, 8192, 0}));
    const auto& sizedCard = static_cast<const ns1__VirtualMachineVideoCard&>(sized.Device());
    ASSERT_NE(sizedCard.videoRamSizeInKB, nullptr);
    EXPECT_EQ(*sizedCard.videoRamSizeInKB, 8192);
    EXPECT_EQ(sizedCard.numDisplays, nullptr);
}

// The network adapter type picks the class of the card, and the address type tells whether the
// request brought its own MAC.
TEST(DeviceAdders, EthernetCardsSendTheirMacAsManualOrLeaveItGenerated)
{
    struct NicCase {
        VirtualWareRaw::NetworkAdapterType type;
        int soapType;
        std::string mac;
        const char* addressType;
    };
    const NicCase cases[] = {
        {VirtualWareRaw::NetworkAdapterType::VMXNet3, SOAP_TYPE_ns1__VirtualVmxnet3, "", "generated"},
        {VirtualWareRaw::NetworkAdapterType::E1000E, SOAP_TYPE_ns1__VirtualE1000e, "00:50:56:01:02:03", "manual"},
        {VirtualWareRaw::NetworkAdapterType::VRDMA, SOAP_TYPE_ns1__VirtualVmxnet3Vrdma, "", "generated"},
        {VirtualWareRaw::NetworkAdapterType::Unknown, SOAP_TYPE_ns1__VirtualE1000, "x", "manual"},
    };
    for (const NicCase& c : cases) {
        SCOPED_TRACE(c.soapType);
        // The device list is empty, so the card names controller -1, and the number 1 gives the
        // key -(4000 + 1) = -4001.
        Applied applied(VirtualWareRaw::CreateNICAddSpec({}, {c.type, "VM Network", c.mac, 1, false}));
        const auto& nic = static_cast<const ns1__VirtualEthernetCard&>(applied.Device());
        EXPECT_EQ(nic.soap_type(), c.soapType);
        EXPECT_EQ(nic.key, -4001);
        EXPECT_EQ(ControllerKeyOf(nic), -1);
        ASSERT_TRUE(nic.macAddress != nullptr && nic.addressType != nullptr);
        EXPECT_EQ(*nic.macAddress, c.mac);
        EXPECT_EQ(*nic.addressType, c.addressType);
        EXPECT_FALSE(nic.connectable->startConnected);
        const auto* backing = dynamic_cast<const ns1__VirtualEthernetCardNetworkBackingInfo*>(nic.backing);
        ASSERT_NE(backing, nullptr);
        EXPECT_EQ(backing->deviceName, "VM Network");
    }
    // On a distributed switch the backing names the switch and the port group instead of a network
    // name. The port key stays null, so the request is tied to the group and not to one particular
    // port.
    Applied dvs(VirtualWareRaw::CreateDvsNICAddSpec(
        {}, {VirtualWareRaw::NetworkAdapterType::VMXNet3, "50 1a", "dvportgroup-9", "", 0}));
    const auto* port =
        dynamic_cast<const ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo*>(dvs.Device().backing);
    ASSERT_TRUE(port != nullptr && port->port != nullptr && port->port->portgroupKey != nullptr);
    EXPECT_EQ(port->port->switchUuid, "50 1a");
    EXPECT_EQ(*port->port->portgroupKey, "dvportgroup-9");
    EXPECT_EQ(port->port->portKey, nullptr);
}

// Both controllers are on bus 1 and both attached devices use unit 3, so bus and unit alone cannot
// tell them apart. The set of controller types and the set of device types have to decide.
TEST(DeviceAdders, FindAttachedDeviceMatchesTheUnitOnAControllerOfTheBus)
{
    Machine machine;
    machine.Add<ns1__VirtualAHCIController>(15000, 1).Add<ns1__VirtualIDEController>(200, 1);
    ns1__VirtualDisk onSata;
    onSata.key = 16000;
    // Key and unit fields are pointers, so they need variables that live as long as the lookups
    // do. All three devices point to the same unit.
    int sataKey = 15000;
    int ideKey = 200;
    int unit = 3;
    onSata.controllerKey = &sataKey;
    onSata.unitNumber = &unit;
    ns1__VirtualCdrom onIde;
    onIde.key = 3002;
    onIde.controllerKey = &ideKey;
    onIde.unitNumber = &unit;
    ns1__VirtualDisk loose;  // no controller key: skipped
    loose.unitNumber = &unit;
    // The devices go in front of their controllers, so the lookup must not rely on having passed
    // the controller first. The loose disk comes first of all and would be met before the real
    // match.
    machine.devices.insert(machine.devices.begin(), {&loose, &onIde, &onSata});

    const VirtualWareRaw::SoapTypeSet disks{SOAP_TYPE_ns1__VirtualDisk};
    EXPECT_EQ(VirtualWareRaw::FindAttachedDevice(machine.devices, 1, 3, VirtualWareRaw::SataControllerTypes(), disks),
              &onSata);
    // The next three lookups each change one thing from the match above: the bus, the unit, and
    // then the controller types. In the last one a CD-ROM does sit at IDE 1:3, but it is not in
    // the set of wanted device types.
    EXPECT_EQ(VirtualWareRaw::FindAttachedDevice(machine.devices, 0, 3, VirtualWareRaw::SataControllerTypes(), disks),
              nullptr);
    EXPECT_EQ(VirtualWareRaw::FindAttachedDevice(machine.devices, 1, 2, VirtualWareRaw::SataControllerTypes(), disks),
              nullptr);
    EXPECT_EQ(VirtualWareRaw::FindAttachedDevice(machine.devices, 1, 3, VirtualWareRaw::IdeControllerTypes(), disks),
              nullptr);
    EXPECT_EQ(VirtualWareRaw::FindAttachedDevice(machine.devices, 1, 3, VirtualWareRaw::IdeControllerTypes(),
                                                 {SOAP_TYPE_ns1__VirtualCdrom}),
              &onIde);
}

// The search is for a part of the path, so a bare file name finds an item stored under a folder:
// "disk-1.vmdk" matches "folder/disk-1.vmdk".
TEST(DeviceAdders, FindFileItemLooksForTheTextAnywhereInAnItemsPath)
{
    ns1__OvfFileItem first;
    first.path = "disk-0.vmdk";
    ns1__OvfFileItem second;
    second.path = "folder/disk-1.vmdk";
    ns1__VirtualMachineConfigSpec imported;
    std::string name = "imported";
    imported.name = &name;
    const auto holder = VirtualWareRaw::CreateVixVMConfigSpec(nullptr, imported, {&first, &second});
    // The holder keeps copies of its own: what the import's reply held may
    // be freed or changed afterwards.
    first.path = "changed.vmdk";
    second.path = "changed.vmdk";
    name = "changed";
    const ns1__OvfFileItem* found = holder->FindFileItem("disk-1.vmdk");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path, "folder/disk-1.vmdk");
    // A different address shows that the item returned is the holder's own and not the caller's
    // object.
    EXPECT_NE(found, &second);
    ASSERT_NE(holder->FindFileItem(""), nullptr);
    EXPECT_EQ(holder->FindFileItem("")->path, "disk-0.vmdk");
    EXPECT_EQ(holder->FindFileItem("disk-2.vmdk"), nullptr);
    ASSERT_NE(holder->GetSpec().name, nullptr);
    // The name is a pointer in the spec, so copying the struct alone would still point at the
    // local string and read "changed". The text it points to has to be copied too.
    EXPECT_EQ(*holder->GetSpec().name, "imported");
    EXPECT_EQ(VirtualWareRaw::CreateVixVMConfigSpec()->FindFileItem(""), nullptr);
}

}  // namespace
