// The device changes of the machine object against the loopback vSphere
// peer, on an ESX host and on a vCenter server: hard disks on each bus
// (created, attached, resized, removed with and without their files),
// controllers, drives, ports and the video card, and what a failed call or
// task leaves behind.
#include "vsphere/vix_virtual_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/strings.h"
#include "foundation/trace.h"
#include "inventory_peer_fixture.h"
#include "machine_peer_fixture.h"
#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "vm_device_changes.h"
#include "vsphere/conversions.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_devices.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "vsphere_test_util.h"

namespace {

using vsphere_test::Plain;
using vsphere_test::Says;
using namespace VirtualWareRaw;
using inventorytest::Thrown;

// Every trace text while it lives.
class DeviceTraceTexts : public Common::TraceSink {
public:
    // The current hooks are copied before the sink is replaced, so whatever else they hold stays
    // in force. The constructor registers `this`, so the object must stay where it is until its
    // destructor has run.
    DeviceTraceTexts() : saved_(Common::GetTraceHooks())
    {
        Common::TraceHooks hooks = saved_;
        hooks.sink = this;
        Common::SetTraceHooks(hooks);
    }
    // The saved hooks go back as a whole. Without this the library would keep a pointer to a
    // destroyed sink, and the next trace would write through it.
    ~DeviceTraceTexts() override { Common::SetTraceHooks(saved_); }
    void TraceError(int, const Common::Error&) override {}
    void Trace(int, int codeHigh, int, const wchar_t* text) override
    {
        // Each text is stored behind its module number in decimal and a colon. A trace of module
        // 0x49 with the text "Creating CD" becomes "73:Creating CD"; a null text leaves just
        // "73:".
        texts.push_back(std::to_wstring(codeHigh) + L":" + (text != nullptr ? text : L""));
    }
    void TraceWithArgs(int, int codeHigh, int, const wchar_t* text, const Common::TraceArgument*, int) override
    {
        // The arguments are dropped and the text is kept as it was handed in. The two zeros fill
        // parameters that Trace ignores.
        Trace(0, codeHigh, 0, text);
    }
    // The module of the first trace holding `part`, or -1.
    int ModuleOf(const std::wstring& part) const
    {
        // The first colon ends the module number, because the number itself holds none; later
        // colons such as the one in "SCSI1:2" do no harm. "73:Creating a floppy" is cut at index
        // 2, and "73" is read back as 73, which equals 0x49.
        for (const std::wstring& text : texts) {
            if (text.find(part) != std::wstring::npos)
                return std::stoi(text.substr(0, text.find(L':')));
        }
        // No trace matched. Tests that care only whether a trace was written compare with this
        // value instead of naming a module.
        return -1;
    }

    // Texts in the order they arrived, which is why ModuleOf answers for the earliest match.
    std::vector<std::wstring> texts;

private:
    Common::TraceHooks saved_;
};

// A whole SOAP answer to ReconfigVM_Task that carries the given task id. The id is inserted
// without escaping, so it has to be plain text such as "task-424242".
std::string TaskReply(const std::string& taskId)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soapenv:Body><ReconfigVM_TaskResponse xmlns=\"urn:vim25\"><returnval type=\"Task\">" +
           taskId + "</returnval></ReconfigVM_TaskResponse></soapenv:Body></soapenv:Envelope>";
}

// Looks for `part` in a request after Plain has been applied. `part` itself does not go through
// Plain, so it must be written in the form Plain leaves behind.
bool Holds(const std::string& text, const std::string& part)
{
    return Plain(text).find(part) != std::string::npos;
}

// The fixture reads the machine's state straight from the server through the session, past the
// caches of the machine object, so a test can compare the two. It also scripts how the next
// reconfiguration ends: in an unknown task or in a failed one.
class DevicePeer : public machinetest::MachinePeerFixture {
protected:
    std::string Text(const std::string& path)
    {
        // A value that is missing or is no string makes the cast answer null and the result empty.
        // A wrong path therefore shows up in the test's own expectation and not as a crash here.
        const auto* value = dynamic_cast<xsd__string*>(
            session_->GetDynamicProperty(ManagedObjectReference("VirtualMachine", vmId_), path));
        return value != nullptr ? value->__item : std::string();
    }
    // The server's device list now.
    std::vector<ns1__VirtualDevice*> Devices()
    {
        // The vector is a copy, but the device objects it points to are not, and callers must not
        // delete them. An answer of another type gives an empty list.
        const auto* devices = dynamic_cast<ns1__ArrayOfVirtualDevice*>(
            session_->GetDynamicProperty(ManagedObjectReference("VirtualMachine", vmId_), "config.hardware.device"));
        return devices != nullptr ? devices->VirtualDevice : std::vector<ns1__VirtualDevice*>();
    }
    template <class T>
    std::vector<T*> DevicesOf()
    {
        // The match goes by dynamic_cast, so derived classes count too: asking for SATA
        // controllers also finds AHCI ones, which derive from them.
        std::vector<T*> found;
        for (ns1__VirtualDevice* device : Devices()) {
            if (auto* typed = dynamic_cast<T*>(device))
                found.push_back(typed);
        }
        return found;
    }
    // A reconfiguration answered by a task the server does not know: the wait
    // fails naming its label.
    void VanishTaskNext()
    {
        // The scripted answer takes the place of the peer's own, so the change is never carried
        // out on the machine. A failing assertion leaves only this helper; the test that called it
        // goes on.
        ASSERT_TRUE(Peer().ReplyNext("ReconfigVM_Task", 200, TaskReply("task-424242")));
    }
    // A reconfiguration answered by a task that ends with `fault`.
    void FailNextTask(const std::string& fault)
    {
        // The task has to exist before the answer is scripted, because its id goes into that
        // answer. An empty id means that the peer refused to make the task.
        const std::string task = Peer().HoldTask(100, "error", fault, "refused by the test");
        ASSERT_FALSE(task.empty()) << Peer().ControlFailure();
        ASSERT_TRUE(Peer().ReplyNext("ReconfigVM_Task", 200, TaskReply(task)));
    }
};

// --- hard disks -----------------------------------------------------------

struct BusCase {
    DiskBusType bus;
    int controller;
    int unit;
    // Without a value no controller type is asked for, and the check of the disk's controller type
    // is skipped for that case.
    std::optional<ControllerType> scsiType;
    // The bus as the trace writes it. Joined with the controller and the unit it gives the
    // position, for example "SCSI1:2" for the second case.
    const char* busText;
};

// Each case works through a new machine object, but on the same machine of the server, so the
// disks of earlier cases are still there. That is what lets the controller counts at the end cover
// the whole run.
TEST_P(DevicePeer, DisksAreCreatedOnEachBusAndFoundWhereTheyWereAsked)
{
    const BusCase cases[] = {
        {DiskBusType::BusIDE, 1, 1, std::nullopt, "IDE"},
        {DiskBusType::BusSCSI, 1, 2, ControllerType::LSILogicSAS, "SCSI"},
        {DiskBusType::BusSATA, 0, 3, std::nullopt, "SATA"},
        {DiskBusType::BusNVME, 0, 4, std::nullopt, "NVME"},
    };
    const std::string datastores = Text("config.datastoreUrl");
    for (const BusCase& c : cases) {
        SCOPED_TRACE(c.busText);
        auto machine = Machine();
        DeviceTraceTexts traces;
        // The peer's counters run on across calls, so the number is taken beforehand and only the
        // difference is checked.
        const int refreshes = Peer().Calls("RefreshStorageInfo");
        const std::string path =
            machine->CreateHardDisk(c.bus, 2048, c.controller, c.unit, "data disk", "", DiskProvisioning::Thin, c.scsiType);
        // on the machine's first datastore, named by the server
        EXPECT_EQ(path.rfind("[LocalDS_0] ", 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 5), ".vmdk");
        EXPECT_EQ(Peer().Calls("RefreshStorageInfo"), refreshes + 1);
        const std::string request = Peer().LastRequest("ReconfigVM_Task");
        // The "<" after the bracket is the start of the closing tag. It shows that the file name
        // element ends right behind the datastore, which leaves the naming of the file to the
        // server.
        EXPECT_TRUE(Holds(request, "[LocalDS_0]<")) << "only the datastore prefix is sent: " << request;
        EXPECT_FALSE(Holds(request, "data disk")) << "the disk name is only traced";
        // For the SCSI case the text ends with "on position (SCSI1:2).". Only the presence of the
        // trace matters here, not its module.
        EXPECT_NE(traces.ModuleOf(L"Creating 2048-Kbyte hard disk with name 'data disk' on position (" +
                                  Common::FromUtf8String(c.busText) + std::to_wstring(c.controller) + L":" +
                                  std::to_wstring(c.unit) + L")."),
                  -1);

        auto disks = machine->EnumerateHardDisks();
        // The disk is looked up by the bus, controller and unit that were asked for, so a disk
        // placed anywhere else gives null and ends the test.
        auto disk = FindDiskAt(*disks, c.bus, c.controller, c.unit);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(disk->GetFileName(), path);
        EXPECT_EQ(disk->GetCapacityInKB(), 2048);
        if (c.scsiType) {
            EXPECT_EQ(disk->GetController()->GetType(), *c.scsiType);
        }
        // The three callbacks are left empty. Calling an empty std::function throws, so this also
        // holds GetKey to a pure lookup that needs neither the cached record nor a notice of
        // change.
        const int key = MachineDisks::GetKey(
            MachineDeviceAccess{session_, vmId_, {6, 0}, *machine, nullptr, nullptr, nullptr}, c.bus, c.controller,
            c.unit);
        // The key comes from a device list read anew and the id from the machine's enumeration;
        // both must name the same device.
        EXPECT_EQ(MakeDeviceId(key), disk->GetId());
    }
    // a SATA disk needs a SATA controller, which the first SATA disk added once
    EXPECT_EQ(DevicesOf<ns1__VirtualSATAController>().size(), 1u);
    EXPECT_EQ(DevicesOf<ns1__VirtualNVMEController>().size(), 1u);
}

TEST_P(DevicePeer, AddOnAnOldApiRefreshesNothingAndUnknownBusesAreRefused)
{
    // API 3.5 lies below version 4, from which the storage refresh exists, so the disk must be
    // added without one.
    auto old = Machine({3, 5});
    const int refreshes = Peer().Calls("RefreshStorageInfo");
    const int reconfigurations = Peer().Calls("ReconfigVM_Task");
    const Common::Error added = Thrown(
        [&] { old->AddHardDisk(DiskBusType::BusSCSI, 1024, 0, 5, "[LocalDS_0]", DiskProvisioning::Thick, std::nullopt); });
    // Thrown answers an empty error when the call completes, so this asserts success and prints
    // the error if there was one.
    ASSERT_FALSE(added) << Common::ErrorToUtf8(added);
    EXPECT_EQ(Peer().Calls("RefreshStorageInfo"), refreshes);
    EXPECT_EQ(Peer().Calls("ReconfigVM_Task"), reconfigurations + 1);
    const std::string request = Peer().LastRequest("ReconfigVM_Task");
    // The disk has to land on the controller that bus 0 already has; the lookup at 0:5 below
    // confirms it.
    EXPECT_FALSE(Holds(request, "VirtualLsiLogicController")) << "no controller adder without a SCSI type";
    auto disks = old->EnumerateHardDisks();
    auto disk = FindDiskAt(*disks, DiskBusType::BusSCSI, 0, 5);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->GetFileName().rfind("[LocalDS_0] ", 0), 0u) << disk->GetFileName();

    // Four requests that no device class can serve: an unknown bus for create and attach, a bus
    // value outside the known ones for add, and a SCSI attach with an unknown controller type. All
    // must end in the same code.
    for (auto call : std::vector<std::function<void()>>{
             [&] { old->CreateHardDisk(DiskBusType::BusUnknown, 1, 0, 0, "x", "", DiskProvisioning::Thin, {}); },
             [&] { old->AddHardDisk(static_cast<DiskBusType>(9), 1, 0, 0, "[x]", DiskProvisioning::Thin, {}); },
             [&] { old->AttachHardDisk(DiskBusType::BusUnknown, "[x] a.vmdk", 1, 0, 0, 0, {}); },
             // a controller type without a controller class
             [&] {
                 old->AttachHardDisk(DiskBusType::BusSCSI, "[x] a.vmdk", 1, 0, 0, 0, ControllerType::Unknown);
             }}) {
        EXPECT_EQ(Thrown(call).GetCode(), kMachineOperationNotImplemented);
    }
    // The count still stands at the one successful add, so the four refusals happened before
    // anything reached the server.
    EXPECT_EQ(Peer().Calls("ReconfigVM_Task"), reconfigurations + 1);

    // the server's refusal of the refresh is the cause of the machine's error
    ASSERT_TRUE(Peer().FailNext("RefreshStorageInfo", "NoPermission"));
    // Only the refresh is made to fail, not the reconfiguration before it. The error therefore
    // speaks of the refresh and does not mean that the disk was not added. Unit 6 is used because
    // 5 is taken.
    const Common::Error refused = Thrown([&] {
        Machine()->AddHardDisk(DiskBusType::BusSCSI, 1024, 0, 6, "[LocalDS_0]", DiskProvisioning::Thick, std::nullopt);
    });
    EXPECT_EQ(refused.GetCode(), kRefreshStorageFailed);
    EXPECT_TRUE(IsFault(refused, "NoPermission"));
}

TEST_P(DevicePeer, RemovalDestroysTheFilesUnlessTheyAreKept)
{
    auto machine = Machine();
    // CreateHardDisk takes the bare datastore name "LocalDS_0", while AddHardDisk is given the
    // bracketed form "[LocalDS_0]".
    const std::string path =
        machine->CreateHardDisk(DiskBusType::BusSCSI, 1024, 0, 8, "kept", "LocalDS_0", DiskProvisioning::Thin, {});
    DeviceTraceTexts traces;
    machine->RemoveHardDisk(DiskBusType::BusSCSI, 0, 8, true);
    std::string request = Peer().LastRequest("ReconfigVM_Task");
    EXPECT_TRUE(Holds(request, "<operation>remove</operation>")) << request;
    // Keeping the files is expressed by leaving the file operation out; the server then only takes
    // the device off the machine. The backing is left out as well.
    EXPECT_FALSE(Holds(request, "fileOperation")) << request;
    EXPECT_FALSE(Holds(request, "backing")) << request;
    EXPECT_NE(traces.ModuleOf(L"Detaching hard disk 'SCSI0:8'."), -1);
    {
        auto disks = machine->EnumerateHardDisks();
        // The position must be free again, since the attach below uses the same one.
        EXPECT_EQ(FindDiskAt(*disks, DiskBusType::BusSCSI, 0, 8), nullptr);
    }

    // the kept file can be attached again, then removed with its files
    machine->AttachHardDisk(DiskBusType::BusSCSI, path, 1024, 0, 8, DiskAttachFlags::Dependent,
                            ControllerType::Paravirtual);
    {
        auto disks = machine->EnumerateHardDisks();
        auto disk = FindDiskAt(*disks, DiskBusType::BusSCSI, 0, 8);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(disk->GetFileName(), path);
        // The Dependent flag comes out as the persistent disk mode.
        EXPECT_EQ(disk->GetDiskMode(), DiskMode::Persistent);
    }
    machine->RemoveHardDisk(DiskBusType::BusSCSI, 0, 8, false);
    request = Peer().LastRequest("ReconfigVM_Task");
    // The same position and the same file as before, but now the request carries the file
    // operation that deletes the disk's files.
    EXPECT_TRUE(Holds(request, "<fileOperation>destroy</fileOperation>")) << request;

    // now the file is gone: attaching it again fails in the server's task
    const Common::Error gone = Thrown([&] {
        // Position, file and controller type are those of the attach that worked above. The
        // deleted file is the only difference, so the failure can be put down to it.
        machine->AttachHardDisk(DiskBusType::BusSCSI, path, 1024, 0, 8, DiskAttachFlags::Dependent,
                                ControllerType::Paravirtual);
    });
    EXPECT_TRUE(IsFault(gone, "FileFault") && Says(gone, L"FileNotFound")) << Common::ErrorToUtf8(gone);
    // The server accepted the call and answered a task, so the error prepared for a refused call
    // is not used and the error of the wait comes through as it is.
    EXPECT_NE(gone.GetCode(), kCreateHardDiskFailed) << "a failed task is not wrapped";

    // Nothing is attached at SATA 3:29. The lookup fails, and the message names the place that was
    // asked for.
    const Common::Error none = Thrown([&] { machine->RemoveHardDisk(DiskBusType::BusSATA, 3, 29, false); });
    EXPECT_EQ(none.GetCode(), kRemoveHardDiskFailed);
    EXPECT_TRUE(Says(none, L"Failed to remove the hard disk: No disk has been found in the "
                                                    L"specified location 'SATA3:29'."))
        << Common::ErrorToUtf8(none);
}

// Three stages can fail: the call, the task it started, and the wait for a task nobody knows. The
// disk at 0:9 survives each of them, so the same removal can be tried again and again.
TEST_P(DevicePeer, AFailedRemovalCallIsWrappedAndAFailedTaskIsNot)
{
    auto machine = Machine();
    machine->CreateHardDisk(DiskBusType::BusSCSI, 1024, 0, 9, "victim", "", DiskProvisioning::Thin, {});
    ASSERT_TRUE(Peer().FailNext("ReconfigVM_Task", "NoPermission"));
    const Common::Error call = Thrown([&] { machine->RemoveHardDisk(DiskBusType::BusSCSI, 0, 9, false); });
    EXPECT_EQ(call.GetCode(), kRemoveHardDiskFailed);
    EXPECT_TRUE(Says(call, L"Failed to remove the hard disk."));
    // The wrapper supplies the code and the text, while the server's fault stays reachable as the
    // cause.
    EXPECT_TRUE(IsFault(call, "NoPermission"));

    FailNextTask("NoPermission");
    const Common::Error task = Thrown([&] { machine->RemoveHardDisk(DiskBusType::BusSCSI, 0, 9, false); });
    // An empty error would also differ from the removal code, so the check against zero makes sure
    // that something was thrown at all.
    EXPECT_NE(task.GetCode(), 0u);
    EXPECT_NE(task.GetCode(), kRemoveHardDiskFailed);
    EXPECT_TRUE(IsFault(task, "NoPermission")) << Common::ErrorToUtf8(task);
    // the labels name what happens: files destroyed is a removal, files
    // kept a detach
    VanishTaskNext();
    const Common::Error removed = Thrown([&] { machine->RemoveHardDisk(DiskBusType::BusSCSI, 0, 9, false); });
    EXPECT_TRUE(Says(removed, L"Awaiting task 'RemoveSCSIHardDisk' has failed")) << Common::ErrorToUtf8(removed);
    VanishTaskNext();
    const Common::Error kept = Thrown([&] { machine->RemoveHardDisk(DiskBusType::BusSCSI, 0, 9, true); });
    EXPECT_TRUE(Says(kept, L"Awaiting task 'DetachSCSIHardDisk' has failed")) << Common::ErrorToUtf8(kept);
    // The scripted answers replaced the peer's own handling, and the list is read again here, so
    // this looks at the machine as the server still has it.
    auto disks = machine->EnumerateHardDisks();
    EXPECT_NE(FindDiskAt(*disks, DiskBusType::BusSCSI, 0, 9), nullptr) << "nothing was removed";
}

TEST_P(DevicePeer, AttachCloneAddsAChildOverTheFileAndANewController)
{
    // The file name carries the model's name, so the runs for the different peer models do not
    // share a file.
    const std::string base = Peer().MakeDatastoreFile("LocalDS_0", "attach/base-" + std::string(GetParam().name) + ".vmdk");
    ASSERT_FALSE(base.empty()) << Peer().ControlFailure();
    auto machine = Machine();
    std::vector<std::unique_ptr<VixDiskController>> before;
    // Reading the list here also fills the object's cache. The count taken after the attach can
    // grow only if the attach made the object drop that cache.
    machine->GetControllersWithType(DiskBusType::BusSCSI, before);

    machine->AttachHardDisk(DiskBusType::BusSCSI, base, 4096, 2, 0,
                            DiskAttachFlags::ATTACH_CLONE | DiskAttachFlags::NonPersistent,
                            ControllerType::Paravirtual);
    const std::string request = Peer().LastRequest("ReconfigVM_Task");
    // The new disk and the new controller travel in one request under negative keys. These are
    // temporary: they let one new device refer to another before the server assigns real keys.
    EXPECT_TRUE(Holds(request, "<key>-200</key>")) << request;
    EXPECT_TRUE(Holds(request, "<key>-100</key>")) << request;
    EXPECT_TRUE(Holds(request, "ParaVirtualSCSIController")) << request;
    EXPECT_TRUE(Holds(request, "<fileOperation>create</fileOperation>")) << request;
    // The 4096 passed to the attach is not sent. The child disk takes its size from the file it is
    // built on.
    EXPECT_TRUE(Holds(request, "<capacityInKB>0</capacityInKB>")) << request;
    // The NonPersistent flag decides the mode, independently of the clone flag it is combined
    // with.
    EXPECT_TRUE(Holds(request, "independent_nonpersistent")) << request;

    // the controller list is read again without a disk enumeration
    std::vector<std::unique_ptr<VixDiskController>> after;
    machine->GetControllersWithType(DiskBusType::BusSCSI, after);
    EXPECT_EQ(after.size(), before.size() + 1);

    auto disks = machine->EnumerateHardDisks();
    auto disk = FindDiskAt(*disks, DiskBusType::BusSCSI, 2, 0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->GetParentFileName(), base);
    const std::string directory = Text("config.files.snapshotDirectory");
    // The slash makes this a test for the directory itself; a directory whose name merely starts
    // with the same text would not pass.
    EXPECT_EQ(disk->GetFileName().rfind(directory + "/", 0), 0u) << disk->GetFileName();
    EXPECT_NE(disk->GetFileName(), base);
    EXPECT_EQ(disk->GetController()->GetType(), ControllerType::Paravirtual);

    // on IDE the builder makes the child the same way (over another file: the
    // child's name comes from its parent's)
    const std::string ideBase =
        Peer().MakeDatastoreFile("LocalDS_0", "attach/ide-" + std::string(GetParam().name) + ".vmdk");
    ASSERT_FALSE(ideBase.empty()) << Peer().ControlFailure();
    const Common::Error ide = Thrown([&] {
        machine->AttachHardDisk(DiskBusType::BusIDE, ideBase, 4096, 0, 1,
                                DiskAttachFlags::ATTACH_CLONE | DiskAttachFlags::Dependent, std::nullopt);
    });
    ASSERT_FALSE(ide) << Common::ErrorToUtf8(ide);
    {
        auto ide = machine->EnumerateHardDisks();
        auto child = FindDiskAt(*ide, DiskBusType::BusIDE, 0, 1);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->GetParentFileName(), ideBase);
        EXPECT_EQ(child->GetFileName().rfind(directory + "/", 0), 0u) << child->GetFileName();
        // Without NonPersistent the clone gets the persistent mode, just as a plain attach with
        // Dependent does.
        EXPECT_EQ(child->GetDiskMode(), DiskMode::Persistent);
    }

    // the same bus with another controller type is refused before anything is sent
    const int calls = Peer().Calls("ReconfigVM_Task");
    // Bus 2 now has the paravirtual controller that the first attach brought along, so asking for
    // an LSI Logic one on the same bus contradicts it.
    const Common::Error differs = Thrown([&] {
        machine->AttachHardDisk(DiskBusType::BusSCSI, base, 4096, 2, 1, 0, ControllerType::LSILogic);
    });
    EXPECT_EQ(differs.GetCode(), kCreateHardDiskFailed);
    EXPECT_TRUE(Says(differs, L"The current bus type differs: '4'."));
    // a file name that is not UTF-8 is refused too
    EXPECT_NE(Thrown([&] {
                  // The byte 0xFF never occurs in UTF-8. The controller type matches the one on
                  // bus 2 this time, so the file name is what gets refused.
                  machine->AttachHardDisk(DiskBusType::BusSCSI, "[LocalDS_0] \xff.vmdk", 1, 2, 1, 0,
                                          ControllerType::Paravirtual);
              }).GetCode(),
              0u);
    EXPECT_EQ(Peer().Calls("ReconfigVM_Task"), calls);
}

TEST_P(DevicePeer, ModifyResizesOnAnAhciControllerAndSetsSharesWithoutALimit)
{
    auto machine = Machine();
    // the SATA adder makes an AHCI controller
    machine->AddHardDisk(DiskBusType::BusSATA, 1024, 1, 0, "[LocalDS_0]", DiskProvisioning::Thin, {});
    // Makes sure of the premise: the controller really is of the AHCI class, so the edits below
    // have to find a disk on a class derived from the SATA one.
    ASSERT_FALSE(DevicesOf<ns1__VirtualAHCIController>().empty());

    // The three optional values are capacity, I/O limit and shares. Here only the capacity is
    // given, and the disk grows from 1024 to 8192 KB.
    machine->ModifyHardDisk(DiskBusType::BusSATA, 1, 0, 8192, std::nullopt, std::nullopt);
    {
        auto disks = machine->EnumerateHardDisks();
        auto disk = FindDiskAt(*disks, DiskBusType::BusSATA, 1, 0);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(disk->GetCapacityInKB(), 8192);
    }
    std::string request = Peer().LastRequest("ReconfigVM_Task");
    EXPECT_TRUE(Holds(request, "<operation>edit</operation>")) << request;

    // The pair holds the number of shares and the level; 3 goes out as "custom", the level at
    // which the number itself applies.
    machine->ModifyHardDisk(DiskBusType::BusSATA, 1, 0, std::nullopt, std::nullopt, std::make_pair(1500, 3));
    request = Peer().LastRequest("ReconfigVM_Task");
    EXPECT_TRUE(Holds(request, "<shares>1500</shares>")) << request;
    EXPECT_TRUE(Holds(request, "<level>custom</level>")) << request;
    EXPECT_FALSE(Holds(request, "<limit>")) << request;
    // An edit sends the disk as it was read with the changes written into it, so the current
    // capacity goes along even when only the shares change.
    EXPECT_TRUE(Holds(request, "<capacityInKB>8192</capacityInKB>")) << "the size stays";

    machine->ModifyHardDisk(DiskBusType::BusSATA, 1, 0, std::nullopt, 300, std::nullopt);
    request = Peer().LastRequest("ReconfigVM_Task");
    EXPECT_TRUE(Holds(request, "<limit>300</limit>")) << request;

    const int calls = Peer().Calls("ReconfigVM_Task");
    // An unknown bus ends here in the same error as an empty position, while creating or attaching
    // on such a bus is answered as not implemented.
    for (DiskBusType bus : {DiskBusType::BusSATA, DiskBusType::BusNVME, DiskBusType::BusUnknown}) {
        const Common::Error none = Thrown([&] { machine->ModifyHardDisk(bus, 1, 29, 1, std::nullopt, std::nullopt); });
        EXPECT_EQ(none.GetCode(), kModifyHardDiskNoDisk);
    }
    EXPECT_EQ(Peer().Calls("ReconfigVM_Task"), calls);

    // the wait of a resize names the bus; a change of the I/O settings alone
    // is no resize
    VanishTaskNext();
    // A capacity in the call picks the "Resize" label for the wait; without one, as in the next
    // call, the label is "Modify".
    const Common::Error resize =
        Thrown([&] { machine->ModifyHardDisk(DiskBusType::BusSATA, 1, 0, 9000, std::nullopt, std::nullopt); });
    EXPECT_TRUE(Says(resize, L"Awaiting task 'ResizeSATAHardDisk' has failed")) << Common::ErrorToUtf8(resize);
    VanishTaskNext();
    const Common::Error limit =
        Thrown([&] { machine->ModifyHardDisk(DiskBusType::BusSATA, 1, 0, std::nullopt, 10, std::nullopt); });
    EXPECT_TRUE(Says(limit, L"Awaiting task 'ModifySATAHardDisk' has failed")) << Common::ErrorToUtf8(limit);
}

TEST_P(DevicePeer, AModifiedDiskGoesBackWithoutTheMembersTheLibraryDoesNotRead)
{
    // A server's disk may carry members the library does not read (its
    // slot, an I/O filter): they must not come back with the edit.
    struct Case {
        const char* name;
        std::string members;  // between the backing and the disk's place
        std::string tail;     // after the capacity
        // The element that must not appear in the edit.
        const char* unread;
    };
    // The two snippets go in at different places because the schema fixes the order of the
    // elements: the slot comes before the controller key, the I/O filter after the capacity.
    const Case cases[] = {
        {"Slot", "<slotInfo xsi:type=\"VirtualDevicePciBusSlotInfo\"><pciSlotNumber>33</pciSlotNumber></slotInfo>", "",
         "slotInfo"},
        {"IoFilter", "", "<iofilter>vmwarevmcrypt</iofilter>", "iofilter"},
    };
    auto machine = Machine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list holds a controller with key 1000 on bus 0 and a disk with key 2000. The disk's
        // controller key 1000 and unit 0 lead to that controller, which puts the disk at SCSI 0:0,
        // the position modified below.
        const std::string devices =
            "<VirtualDevice xsi:type=\"VirtualLsiLogicController\"><key>1000</key><busNumber>0</busNumber>"
            "<device>2000</device><sharedBus>noSharing</sharedBus></VirtualDevice>"
            "<VirtualDevice xsi:type=\"VirtualDisk\"><key>2000</key><backing xsi:type=\"VirtualDiskFlatVer2BackingInfo\">"
            "<fileName>[LocalDS_0] m/disk1.vmdk</fileName><diskMode>persistent</diskMode></backing>" +
            c.members + "<controllerKey>1000</controllerKey><unitNumber>0</unitNumber><capacityInKB>1024</capacityInKB>" +
            c.tail + "</VirtualDevice>";
        // The script covers just the next property read, which has to be the one ModifyHardDisk
        // makes for the device list. Another read in between would use it up.
        ASSERT_TRUE(Peer().ReplyNext(
            "RetrieveProperties", 200,
            inventorytest::ContentsReply(inventorytest::Object(
                "VirtualMachine", vmId_, inventorytest::Value("config.hardware.device", "ArrayOfVirtualDevice", devices)))))
            << Peer().ControlFailure();
        const int calls = Peer().Calls("ReconfigVM_Task");
        // The peer's machine has no such disk: only what was sent counts.
        Thrown([&] { machine->ModifyHardDisk(DiskBusType::BusSCSI, 0, 0, 2048, std::nullopt, std::nullopt); });
        // Has to hold before the last request is looked at, since otherwise that would be the edit
        // of an earlier case.
        ASSERT_EQ(Peer().Calls("ReconfigVM_Task"), calls + 1);
        const std::string sent = Peer().LastRequest("ReconfigVM_Task");
        // Capacity and key show that the scripted disk was found and edited, so the missing
        // element is not simply due to an empty request.
        EXPECT_TRUE(Holds(sent, "<capacityInKB>2048</capacityInKB>")) << sent;
        EXPECT_TRUE(Holds(sent, "<key>2000</key>")) << sent;
        EXPECT_FALSE(Holds(sent, c.unread)) << sent;
    }
}

TEST_P(DevicePeer, DiskKeyOfAnEmptyPositionNamesIt)
{
    auto machine = Machine();
    const Common::Error error = Thrown([&] {
        // The empty callbacks do no harm on the failing path either: the lookup throws before any
        // of them could be needed.
        MachineDisks::GetKey(MachineDeviceAccess{session_, vmId_, {6, 0}, *machine, nullptr, nullptr, nullptr},
                             DiskBusType::BusNVME, 3, 14);
    });
    EXPECT_EQ(error.GetCode(), kHardDiskSettingFailed);
    EXPECT_TRUE(Says(error, L"Hard disk NVME (3:14) cannot be found."));
}

TEST_P(DevicePeer, TheBootDiskIsTheOnlyEntryOfTheBootOrder)
{
    auto machine = Machine();
    machine->CreateHardDisk(DiskBusType::BusSCSI, 1024, 0, 11, "boot", "", DiskProvisioning::Thin, {});
    auto disks = machine->EnumerateHardDisks();
    auto disk = FindDiskAt(*disks, DiskBusType::BusSCSI, 0, 11);
    ASSERT_NE(disk, nullptr);

    machine->SetBootableDisk(DiskBusType::BusSCSI, 0, 11);
    const std::string request = Plain(Peer().LastRequest("ReconfigVM_Task"));
    // The boot order is a setting of the machine, so no device may be touched by it.
    EXPECT_FALSE(Holds(request, "deviceChange")) << request;
    // The entry needs its concrete type in the request, because the schema declares the boot order
    // with a base type that has no device key.
    EXPECT_TRUE(Holds(request, "<bootOptions><bootOrder xsi:type=\"VirtualMachineBootOptionsBootableDiskDevice\">"))
        << request;
    const auto* boot = dynamic_cast<ns1__VirtualMachineBootOptions*>(
        session_->GetDynamicProperty(ManagedObjectReference("VirtualMachine", vmId_), "config.bootOptions"));
    ASSERT_NE(boot, nullptr);
    ASSERT_EQ(boot->bootOrder.size(), 1u);
    const auto* entry = dynamic_cast<ns1__VirtualMachineBootOptionsBootableDiskDevice*>(boot->bootOrder[0]);
    ASSERT_NE(entry, nullptr);
    // The entry read back from the server must carry the key of the disk found at 0:11 before the
    // change.
    EXPECT_EQ(MakeDeviceId(entry->deviceKey), disk->GetId());

    // an empty position is named, and nothing is sent
    const int calls = Peer().Calls("ReconfigVM_Task");
    const Common::Error none = Thrown([&] { machine->SetBootableDisk(DiskBusType::BusSCSI, 0, 15); });
    EXPECT_EQ(none.GetCode(), kHardDiskSettingFailed);
    EXPECT_TRUE(Says(none, L"Hard disk SCSI (0:15) cannot be found.")) << Common::ErrorToUtf8(none);
    EXPECT_EQ(Peer().Calls("ReconfigVM_Task"), calls);

    // a refused change names the machine
    const std::wstring name = Common::FromUtf8String(Text("name"));
    ASSERT_TRUE(Peer().FailNext("ReconfigVM_Task", "NoPermission"));
    // The disk at 0:11 exists, so the lookup succeeds and the failure comes from the refused call.
    // It has the same code as the empty position but another text.
    const Common::Error refused = Thrown([&] { machine->SetBootableDisk(DiskBusType::BusSCSI, 0, 11); });
    EXPECT_EQ(refused.GetCode(), kHardDiskSettingFailed);
    EXPECT_TRUE(Says(refused, L"Failed to set boot options for virtual machine '" + name + L"'."))
        << Common::ErrorToUtf8(refused);
    EXPECT_TRUE(IsFault(refused, "NoPermission"));
}

// --- controllers ------------------------------------------------------------

TEST_P(DevicePeer, ScsiControllersAreCreatedRetypedAndRemovedByCachedId)
{
    auto machine = Machine();
    machine->CreateSCSIController(ControllerType::BusLogic, 3);
    std::vector<std::unique_ptr<VixDiskController>> scsi;
    machine->GetControllersWithType(DiskBusType::BusSCSI, scsi);
    // Bus 3 identifies the new controller, because its key is chosen by the server and not known
    // beforehand.
    auto created = std::find_if(scsi.begin(), scsi.end(), [](const auto& c) { return c->GetBusNumber() == 3; });
    ASSERT_NE(created, scsi.end()) << "listed without a disk enumeration";
    EXPECT_EQ((*created)->GetType(), ControllerType::BusLogic);
    // The id outlives the change of type below, as the new controller takes over the key, and it
    // serves for the rest of the test.
    const std::string id = (*created)->GetId();

    // retyped with its key and devices kept
    machine->ChangeSCSIControllerType(id, ControllerType::Paravirtual);
    std::string request = Plain(Peer().LastRequest("ReconfigVM_Task"));
    const size_t remove = request.find("<operation>remove</operation>");
    const size_t add = request.find("<operation>add</operation>");
    ASSERT_NE(remove, std::string::npos) << request;
    ASSERT_NE(add, std::string::npos) << request;
    // Both changes travel in one request. The removal has to stand first, since the new controller
    // takes the same key and bus number.
    EXPECT_LT(remove, add);
    EXPECT_TRUE(Holds(request, "ParaVirtualSCSIController")) << request;
    std::vector<std::unique_ptr<VixDiskController>> retyped;
    // A new machine object has nothing cached, so this list shows the type the server now has.
    Machine()->GetControllersWithType(DiskBusType::BusSCSI, retyped);
    auto found = std::find_if(retyped.begin(), retyped.end(), [&](const auto& c) { return c->GetId() == id; });
    ASSERT_NE(found, retyped.end());
    EXPECT_EQ((*found)->GetType(), ControllerType::Paravirtual);
    EXPECT_EQ((*found)->GetBusNumber(), 3);

    // a type that is not a SCSI one makes an LSI Logic controller
    machine->ChangeSCSIControllerType(id, ControllerType::NVME);
    EXPECT_TRUE(Holds(Peer().LastRequest("ReconfigVM_Task"), "VirtualLsiLogicController"));

    // an IDE controller cannot be retyped, and nothing is sent
    std::string ideId;
    // Any IDE controller will do; the loop leaves the id of the last one.
    for (const auto* ide : DevicesOf<ns1__VirtualIDEController>())
        ideId = MakeDeviceId(ide->key);
    const int calls = Peer().Calls("ReconfigVM_Task");
    // One id belongs to a device of the wrong class, the other to no device. Both give the same
    // code, and the message repeats the id.
    for (const std::string& wrong : {ideId, std::string("config.hardware.device[424242]")}) {
        const Common::Error error = Thrown([&] { machine->ChangeSCSIControllerType(wrong, ControllerType::LSILogic); });
        EXPECT_EQ(error.GetCode(), kDiskControllerNotFound);
        EXPECT_NE(Common::Error::GetFullText(error).find(Common::FromUtf8String(wrong)), std::wstring::npos);
    }
    EXPECT_EQ(Peer().Calls("ReconfigVM_Task"), calls);

    // removal goes by the cached list: a fresh object knows no controller yet
    auto fresh = Machine();
    EXPECT_EQ(Thrown([&] { fresh->RemoveSCSIControllerById(id); }).GetCode(), kDiskControllerNotFound);
    EXPECT_EQ(Peer().Calls("ReconfigVM_Task"), calls);
    // Enumerating the disks fills the cached controller list as well, and after that the removal
    // by id succeeds.
    fresh->EnumerateHardDisks();
    fresh->RemoveSCSIControllerById(id);
    request = Peer().LastRequest("ReconfigVM_Task");
    EXPECT_TRUE(Holds(request, "<busNumber>3</busNumber>")) << request;
    EXPECT_FALSE(Holds(request, "<unitNumber>")) << request;
    // The removed controller is gone from this object's cache too, without another enumeration.
    EXPECT_EQ(Thrown([&] { fresh->GetDiskControllerById(id); }).GetCode(), kDiskControllerNotFound);
    std::vector<std::unique_ptr<VixDiskController>> left;
    Machine()->GetControllersWithType(DiskBusType::BusSCSI, left);
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [&](const auto& c) { return c->GetId() == id; }), 0);
}

TEST_P(DevicePeer, FailedControllerCallsAreWrappedWithTheirTexts)
{
    auto machine = Machine();
    // Fills the controller cache that the removal by id depends on; without it the removal would
    // fail before sending anything.
    machine->EnumerateHardDisks();
    std::list<std::string> scsi;
    machine->EnumerateSCSIControllers(scsi);
    ASSERT_FALSE(scsi.empty());

    // Four failures for the four calls below. Each call has to send exactly one reconfiguration,
    // or the failures would no longer line up with them.
    ASSERT_TRUE(Peer().FailNext("ReconfigVM_Task", "NoPermission", 4));
    const Common::Error create = Thrown([&] { machine->CreateSCSIController(ControllerType::LSILogic, 2); });
    EXPECT_EQ(create.GetCode(), kCreateScsiControllerFailed);
    EXPECT_TRUE(Says(create, L"Failed to create SCSI adapter."));
    const Common::Error remove = Thrown([&] { machine->RemoveSCSIControllerById(scsi.front()); });
    EXPECT_EQ(remove.GetCode(), kRemoveScsiControllerFailed);
    // This text goes on with the server's fault, which starts with "SOAP".
    EXPECT_TRUE(Says(remove, L"Failed to remove the SCSI controller: SOAP")) << Common::ErrorToUtf8(remove);
    const Common::Error change = Thrown([&] { machine->ChangeSCSIControllerType(scsi.front(), ControllerType::BusLogic); });
    EXPECT_EQ(change.GetCode(), kChangeScsiControllerFailed);
    const Common::Error usb = Thrown([&] { machine->CreateUsbController(UsbControllerType::Xhci); });
    EXPECT_EQ(usb.GetCode(), kCreateUsbControllerFailed);
    for (const Common::Error* error : {&create, &remove, &change, &usb})
        EXPECT_TRUE(IsFault(*error, "NoPermission"));
    // the failed removal left the controller cached
    EXPECT_EQ(machine->GetDiskControllerById(scsi.front())->GetId(), scsi.front());
}

TEST_P(DevicePeer, UsbControllerIsAdded)
{
    auto machine = Machine();
    std::list<std::string> before;
    // The first listing fills the cache, so the second one through the same object grows only if
    // the change marked the lists as stale.
    machine->EnumerateUsbControllers(before);
    machine->CreateUsbController(UsbControllerType::Xhci);
    EXPECT_TRUE(Holds(Peer().LastRequest("ReconfigVM_Task"), "VirtualUSBXHCIController"));
    std::list<std::string> after;
    machine->EnumerateUsbControllers(after);
    EXPECT_EQ(after.size(), before.size() + 1) << "a change made through the object refreshes its lists";
}

// --- drives, ports and the video card -------------------------------------

TEST_P(DevicePeer, DrivesPortsAndVideoCardAreAddedWithTheirTraces)
{
    const std::string iso = Peer().MakeDatastoreFile("LocalDS_0", "media/disc-" + std::string(GetParam().name) + ".iso");
    ASSERT_FALSE(iso.empty()) << Peer().ControlFailure();
    auto machine = Machine();
    std::list<std::string> floppies, serial, parallel, cards;
    // Listed once before the changes, both for the counts and to fill the caches that the changes
    // must make stale.
    machine->EnumerateFloppies(floppies);
    machine->EnumerateSerialPorts(serial);
    machine->EnumerateParallelPorts(parallel);
    machine->EnumerateVMVideoCards(cards);
    DeviceTraceTexts traces;

    machine->CreateCDRom(CDRomType::Iso, iso, 1, 1);
    std::string request = Peer().LastRequest("ReconfigVM_Task");
    EXPECT_TRUE(Holds(request, "VirtualCdromIsoBackingInfo")) << request;
    EXPECT_TRUE(Holds(request, "<fileName>" + iso + "</fileName>")) << request;
    EXPECT_EQ(traces.ModuleOf(L"Creating CD '1', connected to '" + Common::FromUtf8String(iso) + L"'."), 0x49);
    std::list<std::string> cdroms;
    machine->EnumerateCDRoms(cdroms);
    bool placed = false;
    for (const std::string& id : cdroms) {
        // Other CD drives may be present, so the search wants the path, bus and unit to match on
        // one and the same drive.
        auto cdrom = machine->GetCDRomById(id);
        placed = placed || (cdrom->GetPath() == iso && cdrom->GetBusNumber() == 1 && cdrom->GetUnitNumber() == 1);
    }
    EXPECT_TRUE(placed) << "on the IDE controller whose bus number was asked";

    machine->CreateFloppy(FloppyType::Image, "[LocalDS_0] boot.flp");
    machine->CreateSerialPort(SerialPortType::File, "[LocalDS_0] serial.log", true);
    machine->CreateParallelPort(ParallelPortType::File, "[LocalDS_0] parallel.log");
    EXPECT_EQ(traces.ModuleOf(L"Creating a floppy connected to '1'."), 0x49);
    EXPECT_EQ(traces.ModuleOf(L"Creating a serial port connected to '2'."), 0x49);
    EXPECT_EQ(traces.ModuleOf(L"Creating a parallel port connected to '2'."), 0x49);

    machine->CreateVMVideoCard(std::nullopt, std::nullopt);
    request = Peer().LastRequest("ReconfigVM_Task");
    EXPECT_TRUE(Holds(request, "VirtualMachineVideoCard")) << request;
    // A value that was not given is left out of the request altogether, not sent as zero. The
    // trace below shows it as 'unset'.
    EXPECT_FALSE(Holds(request, "numDisplays")) << request;
    EXPECT_FALSE(Holds(request, "videoRamSizeInKB")) << request;
    EXPECT_EQ(traces.ModuleOf(L"Creating a video card with the following parameters: Number of supported monitors: "
                              L"'unset'; Framebuffer size: 'unset'."),
              0x53);

    // each list is read again after the changes
    std::list<std::string> floppiesAfter, serialAfter, parallelAfter, cardsAfter;
    machine->EnumerateFloppies(floppiesAfter);
    machine->EnumerateSerialPorts(serialAfter);
    machine->EnumerateParallelPorts(parallelAfter);
    machine->EnumerateVMVideoCards(cardsAfter);
    EXPECT_EQ(floppiesAfter.size(), floppies.size() + 1);
    EXPECT_EQ(serialAfter.size(), serial.size() + 1);
    EXPECT_EQ(parallelAfter.size(), parallel.size() + 1);
    EXPECT_EQ(cardsAfter.size(), cards.size() + 1);
}

TEST_P(DevicePeer, FailedDriveCallsNameTheirArgumentsAndFailedTasksStayUnwrapped)
{
    auto machine = Machine();
    // One failure for each of the five cases; the sixth reconfiguration, at the end, is answered
    // by a scripted task instead.
    ASSERT_TRUE(Peer().FailNext("ReconfigVM_Task", "NoPermission", 5));
    struct Case {
        std::function<void()> call;
        uint32_t code;
        std::wstring start;
        // Whether the message continues with the server's fault text. In the CD drive and video
        // card cases it names the arguments instead.
        bool faultText;
    };
    const std::vector<Case> cases = {
        {[&] { machine->CreateCDRom(CDRomType::Iso, "[LocalDS_0] a.iso", 0, 1); }, kCreateCDRomFailed,
         L"Failed to create CD '1' connected to '[LocalDS_0] a.iso'.", false},
        {[&] { machine->CreateFloppy(FloppyType::Image, "[LocalDS_0] a.flp"); }, kCreateFloppyFailed,
         L"Failed to create the floppy. ", true},
        {[&] { machine->CreateSerialPort(SerialPortType::File, "[LocalDS_0] a.log", false); }, kCreateSerialPortFailed,
         L"Failed to create the serial port. ", true},
        {[&] { machine->CreateParallelPort(ParallelPortType::File, "[LocalDS_0] b.log"); }, kCreateParallelPortFailed,
         L"Failed to create the parallel port. ", true},
        {[&] { machine->CreateVMVideoCard(2, std::nullopt); }, kCreateVideoCardFailed,
         L"Failed to create a video card with the following parameters: Number of supported monitors: '2'; "
         L"Framebuffer size: 'unset'.",
         false},
    };
    for (const Case& c : cases) {
        const Common::Error error = Thrown(c.call);
        EXPECT_EQ(error.GetCode(), c.code);
        const std::wstring text = Common::Error::GetFullText(error);
        // the fault text of the failed call follows where the message has room for it
        EXPECT_TRUE(Says(error, c.faultText ? c.start + L"SOAP" : c.start)) << Common::ErrorToUtf8(error);
        EXPECT_TRUE(IsFault(error, "NoPermission"));
    }

    // The failures set up above are used up by now, so this call is accepted and only its task
    // fails.
    FailNextTask("NoPermission");
    const Common::Error task = Thrown([&] { machine->CreateFloppy(FloppyType::Image, "[LocalDS_0] c.flp"); });
    EXPECT_NE(task.GetCode(), 0u);
    EXPECT_NE(task.GetCode(), kCreateFloppyFailed);
    EXPECT_TRUE(IsFault(task, "NoPermission")) << Common::ErrorToUtf8(task);
}

// Every test runs once per peer model. The model's name becomes the suffix of the test name, so it
// must be unique and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Models, DevicePeer, ::testing::ValuesIn(testpeers::kVspherePeerModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
