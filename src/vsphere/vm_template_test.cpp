/*
 * Checks that a machine template records what it is told and leaves the server alone until the
 * machine is created. Two fake session providers count the requests made to them, one handing back
 * null and the other throwing, so a session fetched too early shows up as a count or an error. The
 * tests build a template from a creation description, read it back through the machine interface,
 * change it with setters, and plan disks and controllers on it. A table of calls then proves that
 * operations needing a real machine fail under their own names. The last test lets one creation
 * reach the provider and checks that later attempts are turned away before they get that far.
 */
#include "vsphere/vm_template.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "foundation/error.h"
#include "vsphere/vix_guest.h"
#include "vsphere/vix_snapshot.h"

#include "vsphere/vix_connection.h"
#include "vsphere/vix_supp.h"
#include "vsphere_test_util.h"

namespace {

using vsphere_test::Thrown;

// Counts the requests for a session: a template must make none.
class CountingProvider final : public VirtualWareRaw::VixSuppProvider {
public:
    // Returns null on purpose: a template that used the session would have nothing to work with,
    // and the count would show the request even if the result were ignored.
    std::shared_ptr<VirtualWareRaw::VixSupp> GetSupp() override
    {
        ++calls;
        return nullptr;
    }
    int calls = 0;
};

// Fills the description with distinct values and reads each back through its getter, so two fields
// swapped on the way in would be noticed. The count at the end shows that neither the construction
// nor the getters asked for a session.
TEST(CreateVirtualMachineTemplate, RecordsTheDescriptionWithoutAskingTheServer)
{
    auto provider = std::make_shared<CountingProvider>();
    VirtualWareRaw::VMCreationDescription description;
    // Accented letters show that the wide name comes back unchanged, with no loss through a narrow
    // conversion.
    description.Name = L"web \u00e9t\u00e9 01";
    description.Annotation = L"made by the test";
    description.GuestOs = 61;
    description.MemoryMB = 4096;
    description.HardwareVersion = "vmx-19";
    description.ChangeTracking = true;
    description.FolderId = "group-v3";
    description.HostId = "host-21";
    description.ResourcePoolId = "resgroup-8";
    description.DatastoreName = "LocalDS_1";
    // The cluster has both a name and an id. GetStoragePodId is expected to give the id, group-p5,
    // and not this name.
    description.DatastoreClusterName = "pod";
    description.DatastoreClusterId = "group-p5";

    // The braces are the API version, major 6 and minor 7, which the template reports again
    // through GetApiVersion.
    const auto machine = VirtualWareRaw::CreateVirtualMachineTemplate(provider, {6, 7}, description);
    EXPECT_EQ(machine->GetHostId(), "host-21");
    EXPECT_EQ(machine->GetParentFolderId(), "group-v3");
    EXPECT_EQ(machine->GetResourcePoolId(), "resgroup-8");
    EXPECT_EQ(machine->GetStoragePodId(), "group-p5");
    EXPECT_EQ(machine->GetName(), L"web \u00e9t\u00e9 01");
    EXPECT_EQ(machine->GetAnnotation(), L"made by the test");
    EXPECT_EQ(static_cast<int>(machine->GetGuestOsId()), 61);
    EXPECT_EQ(machine->GetMemoryMB(), 4096);
    EXPECT_EQ(machine->GetHardwareVersion(), "vmx-19");
    EXPECT_TRUE(machine->GetChangeBlockTracking());
    // Before creation there is no configuration file, so the path is just the datastore name in
    // brackets: LocalDS_1 gives [LocalDS_1], with no folder or file after it.
    EXPECT_EQ(machine->GetConfigFilePath(), "[LocalDS_1]");
    EXPECT_EQ(machine->GetDatastores(), std::list<std::string>{"LocalDS_1"});
    EXPECT_EQ(machine->GetApiVersion().Major, 6u);
    EXPECT_EQ(machine->GetApiVersion().Minor, 7u);
    // Settings the description does not carry start at one processor of one core.
    EXPECT_EQ(machine->GetProcessorsCount(), 1);
    EXPECT_EQ(machine->GetProcessorCoresCount(), 1);
    EXPECT_EQ(provider->calls, 0);
}

// A description left at its defaults must give a usable template whose getters answer with empty
// values instead of failing.
TEST(CreateVirtualMachineTemplate, AnEmptyPlacementStaysEmpty)
{
    const auto machine = VirtualWareRaw::CreateVirtualMachineTemplate(std::make_shared<CountingProvider>(), {},
                                                                      VirtualWareRaw::VMCreationDescription());
    EXPECT_EQ(machine->GetHostId(), "");
    EXPECT_EQ(machine->GetStoragePodId(), "");
    // The brackets are put round the datastore name even when it is empty, so a caller can't test
    // this path for emptiness to learn that no datastore was chosen.
    EXPECT_EQ(machine->GetConfigFilePath(), "[]");
    // The list holds one empty name; it is not an empty list. Code that counts datastores sees one
    // here.
    EXPECT_EQ(machine->GetDatastores(), std::list<std::string>{""});
    EXPECT_EQ(machine->GetMemoryMB(), 0);
}

}  // namespace

namespace {

using namespace VirtualWareRaw;

// A provider whose session is gone: every request fails as a lost
// connection would.
class NoSessionProvider final : public VixSuppProvider {
public:
    std::shared_ptr<VixSupp> GetSupp() override
    {
        // Counted before the throw, so a request that fails is still seen by the tests.
        ++calls;
        throw Common::Error(COMMON_LOCATION, 0x530060, L"There is no connection to the virtualization server.");
    }
    int calls = 0;
};

// Builds the planned machine the tests below share: 1024 MB on LocalDS_0, API version 6.0. The
// provider pointer is passed by value and moved on, so a test that wants to read the count keeps
// its own shared pointer. The name and the datastore turn up again in later expectations.
std::unique_ptr<VixVirtualMachineTemplate> NewTemplate(std::shared_ptr<VixSuppProvider> provider)
{
    VMCreationDescription description;
    description.Name = L"planned";
    description.MemoryMB = 1024;
    description.DatastoreName = "LocalDS_0";
    return CreateVirtualMachineTemplate(std::move(provider), {6, 0}, description);
}

// Gives the name of the function that raised the error, or an empty string when there is none.
// Both the record and its function pointer are checked first, because building a std::string from
// a null pointer is undefined.
std::string FunctionOf(const Common::Error& error)
{
    return error.GetRecord() != nullptr && error.GetRecord()->function != nullptr ? error.GetRecord()->function : "";
}

// Covers the three things a template can do without a server: answer with fixed values for state
// that a machine gains only by running, record what setters are given, and merge extra
// configuration. The provider throws, so a hidden session request would end the test at once.
TEST(VirtualMachineTemplate, AnswersWhatAMachineNotYetMadeIs)
{
    auto provider = std::make_shared<NoSessionProvider>();
    const auto machine = NewTemplate(provider);
    EXPECT_EQ(machine->GetPowerState(), PowerState::Stopped);
    EXPECT_EQ(machine->GetIpAddress(), "");
    EXPECT_EQ(machine->GetUuid(), "");
    EXPECT_EQ(machine->GetInstanceUuid(), "");
    EXPECT_EQ(machine->GetGuestHostName(), L"");
    EXPECT_TRUE(machine->GetGuestIpAddresses().empty());
    EXPECT_FALSE(machine->IsToolsOk());
    EXPECT_FALSE(machine->IsToolsOld());
    EXPECT_TRUE(machine->CanUpgradeHardware());
    EXPECT_EQ(machine->GetCommittedStorage(), 0);
    EXPECT_EQ(machine->GetUncommittedStorage(), 0);

    // Setters only record.
    machine->SetName(L"renamed");
    machine->SetMemoryMB(4096);
    machine->SetProcessorsCount(4);
    machine->SetProcessorCoresCount(2);
    machine->SetGuestOsId(static_cast<GuestOsType>(61));
    machine->SetFirmwareType(FirmwareType::Q35Ovmf);
    machine->UpgradeHardware("vmx-13");
    // Moving the planned machine only replaces the recorded id: group-v9 takes the place of an
    // empty folder id, since NewTemplate sets none.
    machine->MoveToFolder("group-v9");
    machine->MoveToResourcePool("resgroup-9");
    machine->SetChangeBlockTracking(true);
    machine->SetEfiSecureBoot(true);
    EXPECT_EQ(machine->GetName(), L"renamed");
    EXPECT_EQ(machine->GetMemoryMB(), 4096);
    EXPECT_EQ(machine->GetProcessorsCount(), 4);
    EXPECT_EQ(machine->GetProcessorCoresCount(), 2);
    EXPECT_EQ(static_cast<int>(machine->GetGuestOsId()), 61);
    EXPECT_EQ(machine->GetFirmwareType(), FirmwareType::Q35Ovmf);
    EXPECT_EQ(machine->GetHardwareVersion(), "vmx-13");
    EXPECT_EQ(machine->GetParentFolderId(), "group-v9");
    EXPECT_EQ(machine->GetResourcePoolId(), "resgroup-9");
    EXPECT_TRUE(machine->GetChangeBlockTracking());
    EXPECT_TRUE(machine->GetEfiSecureBoot());

    // Extra configuration is merged key by key.
    machine->SetExtraConfiguration({{L"a", L"1"}});
    // The key a is in both calls, so its value goes from 1 to 2, while b is new and is added with
    // 3.
    machine->SetExtraConfiguration({{L"a", L"2"}, {L"b", L"3"}});
    EXPECT_EQ(machine->GetExtraConfiguration(), (std::map<std::wstring, std::wstring>{{L"a", L"2"}, {L"b", L"3"}}));
    // The single-value getter takes and returns narrow strings although the map holds wide ones,
    // and a key that is absent, such as c, gives an empty string and no error.
    EXPECT_EQ(machine->GetExtraConfigurationValue("a"), "2");
    EXPECT_EQ(machine->GetExtraConfigurationValue("c"), "");
    EXPECT_EQ(provider->calls, 0);
}

// Calls each listed operation on a template and expects the same error code from all of them, with
// the operation's own name in the error record. A new operation that a template can't serve
// belongs in this table.
TEST(VirtualMachineTemplate, OperationsOfARealMachineFailNamingThemselves)
{
    auto provider = std::make_shared<NoSessionProvider>();
    const auto m = NewTemplate(provider);
    // Shared by the enumerating lambdas, which capture it by reference, so it has to be declared
    // before the table and outlive it.
    std::list<std::string> ids;
    // The text of each row must be the exact method name, since the loop appends it to the class
    // name and compares the result with the function in the error record.
    const std::vector<std::pair<std::string, std::function<void()>>> operations = {
        {"GetId", [&] { m->GetId(); }},
        {"GetGuestOsName", [&] { m->GetGuestOsName(); }},
        {"GetDirectory", [&] { m->GetDirectory(0); }},
        {"PowerOn", [&] { m->PowerOn(); }},
        {"PowerOff", [&] { m->PowerOff(); }},
        {"ShutdownGuest", [&] { m->ShutdownGuest(); }},
        {"SetInstanceUuid", [&] { m->SetInstanceUuid("u"); }},
        {"IsTemplate", [&] { m->IsTemplate(); }},
        {"CreateSnapshot", [&] { m->CreateSnapshot(L"s", L"", false); }},
        {"RemoveSnapshot", [&] { m->RemoveSnapshot("s"); }},
        {"RevertCurrentSnapshot", [&] { m->RevertCurrentSnapshot(); }},
        {"GetAllSnapshotIDs", [&] { m->GetAllSnapshotIDs(ids); }},
        {"GetSnapshot", [&] { m->GetSnapshot("s"); }},
        {"GetCurrentSnapshot", [&] { m->GetCurrentSnapshot(); }},
        {"GetSnapshotPathFromCurrent", [&] { m->GetSnapshotPathFromCurrent(); }},
        {"RevertToSnapshot", [&] { m->RevertToSnapshot("s"); }},
        {"CreateScreenshot", [&] { m->CreateScreenshot(); }},
        {"RemoveHardDisk", [&] { m->RemoveHardDisk(DiskBusType::BusSCSI, 0, 0, false); }},
        {"EnumerateVMVideoCards", [&] { m->EnumerateVMVideoCards(ids); }},
        {"GetVMVideoCardById", [&] { m->GetVMVideoCardById("x"); }},
        {"EnumerateNetworkAdapters", [&] { m->EnumerateNetworkAdapters(ids); }},
        {"GetNetAdapterById", [&] { m->GetNetAdapterById("x"); }},
        {"EnumerateCDRoms", [&] { m->EnumerateCDRoms(ids); }},
        {"GetCDRomById", [&] { m->GetCDRomById("x"); }},
        {"EnumerateFloppies", [&] { m->EnumerateFloppies(ids); }},
        {"GetFloppyById", [&] { m->GetFloppyById("x"); }},
        {"EnumerateSerialPorts", [&] { m->EnumerateSerialPorts(ids); }},
        {"GetSerialPortById", [&] { m->GetSerialPortById("x"); }},
        {"EnumerateParallelPorts", [&] { m->EnumerateParallelPorts(ids); }},
        {"GetParallelPortById", [&] { m->GetParallelPortById("x"); }},
        {"EnumerateSCSIControllers", [&] { m->EnumerateSCSIControllers(ids); }},
        {"GetDiskControllerById", [&] { m->GetDiskControllerById("x"); }},
        {"RemoveSCSIControllerById", [&] { m->RemoveSCSIControllerById("x"); }},
        {"ChangeSCSIControllerType", [&] { m->ChangeSCSIControllerType("x", ControllerType::LSILogic); }},
        {"EnumerateUsbControllers", [&] { m->EnumerateUsbControllers(ids); }},
        {"GetUsbControllerById", [&] { m->GetUsbControllerById("x"); }},
        {"GetFiles", [&] { m->GetFiles(); }},
        {"ModifyHardDisk", [&] { m->ModifyHardDisk(DiskBusType::BusSCSI, 0, 0, 1024, {}, {}); }},
        {"Reload", [&] { m->Reload(); }},
        {"LoginToGuest", [&] { m->LoginToGuest(L"user", L"secret"); }},
        {"RebindNetworkAdapterToDvs", [&] { m->RebindNetworkAdapterToDvs("x"); }},
        {"UnbindNetworkAdapterFromDvs", [&] { m->UnbindNetworkAdapterFromDvs("x"); }},
        // Bus kinds a template cannot plan.
        {"AddHardDisk", [&] { m->AddHardDisk(DiskBusType::BusUnknown, 1, 0, 0, "[ds] a.vmdk", {}, {}); }},
        {"CreateHardDisk", [&] { m->CreateHardDisk(DiskBusType::BusUnknown, 1, 0, 0, "", "ds", {}, {}); }},
        {"AttachHardDisk", [&] { m->AttachHardDisk(DiskBusType::BusSATA, "[ds] a.vmdk", 1, 0, 0, 0, {}); }},
        {"GetControllersWithType",
         [&] {
             std::vector<std::unique_ptr<VixDiskController>> out;
             m->GetControllersWithType(DiskBusType::BusIDE, out);
         }},
    };
    for (const auto& [name, call] : operations) {
        // Thrown runs the call and hands back the error it raised, so one loop can examine the
        // code, the function and the cause together.
        const Common::Error error = Thrown(call);
        EXPECT_EQ(error.GetCode(), kMachineOperationNotImplemented) << name;
        EXPECT_EQ(FunctionOf(error), "VirtualMachineTemplate::" + name);
        // An empty cause means that the template raised the error itself and did not wrap a
        // failure from further down, such as the provider's.
        EXPECT_TRUE(error.GetCause().IsEmpty()) << name;
    }
    EXPECT_EQ(provider->calls, 0);
}

// Plans disks on four kinds of bus and checks which controllers come of it, how the disks are
// named and ordered, and that a conflicting controller is refused. The arguments after the
// capacity are the bus and the unit, so 1, 0 on SATA becomes SATA1:0.
TEST(VirtualMachineTemplate, PlansDisksAndTheirControllers)
{
    const auto machine = NewTemplate(std::make_shared<NoSessionProvider>());
    // For a created disk the file name is not taken over. With an empty datastore argument the
    // disk falls back to the machine's own datastore, which gives [LocalDS_0] in the expectations
    // below.
    machine->CreateHardDisk(DiskBusType::BusIDE, 1024, 0, 0, "ignored", "", DiskProvisioning::Thin, {});
    machine->AddHardDisk(DiskBusType::BusSATA, 2048, 1, 0, "[ds] s0.vmdk", DiskProvisioning::Thick, {});
    machine->AddHardDisk(DiskBusType::BusSATA, 4096, 1, 1, "[ds] s1.vmdk", DiskProvisioning::Thick, {});
    machine->AddHardDisk(DiskBusType::BusNVME, 512, 0, 0, "[ds] n.vmdk", DiskProvisioning::Thin, {});
    machine->CreateSCSIController(ControllerType::LSILogic, 0);
    // Asking again for the same type on the same bus is accepted and adds nothing: the SCSI list
    // below still has one entry.
    machine->CreateSCSIController(ControllerType::LSILogic, 0);
    // Bus 0 already has an LSILogic controller, so the disk joins that one and the Paravirtual
    // type given here has no effect; the expectations below show LSILogic for SCSI0:1.
    machine->AddHardDisk(DiskBusType::BusSCSI, 8192, 0, 1, "[ds] c.vmdk", DiskProvisioning::ThickEagerZeroed,
                         ControllerType::Paravirtual);

    // A second controller of another type on the same bus is refused and
    // names the type there; the lists stay as they were.
    const Common::Error differs = Thrown([&] { machine->CreateSCSIController(ControllerType::Paravirtual, 0); });
    EXPECT_EQ(differs.GetCode(), 0x53007Eu);
    EXPECT_NE(Common::Error::GetFullText(differs).find(L"'1'"), std::wstring::npos);

    std::vector<std::unique_ptr<VixDiskController>> controllers;
    machine->GetControllersWithType(DiskBusType::BusSCSI, controllers);
    ASSERT_EQ(controllers.size(), 1u);
    EXPECT_EQ(controllers[0]->GetType(), ControllerType::LSILogic);
    EXPECT_EQ(controllers[0]->GetId(), "1");
    // The vector still holds the SCSI controller from the call before. The size of one expected
    // next shows that the call replaces the contents and does not append to them.
    machine->GetControllersWithType(DiskBusType::BusSATA, controllers);
    ASSERT_EQ(controllers.size(), 1u);  // bus 1 once for its two disks
    EXPECT_EQ(controllers[0]->GetBusNumber(), 1);
    EXPECT_EQ(controllers[0]->GetType(), ControllerType::SATA);
    machine->GetControllersWithType(DiskBusType::BusNVME, controllers);
    ASSERT_EQ(controllers.size(), 1u);
    EXPECT_EQ(controllers[0]->GetId(), "7");

    struct Expected {
        std::string id;
        std::string file;
        int64_t capacity;
        // Empty for a disk that has no controller object, as with the IDE disk.
        std::optional<ControllerType> controller;
    };
    // The order is by bus kind and not by creation: the IDE disk was planned first and comes last,
    // and the SCSI disk was added last and comes first.
    const std::vector<Expected> expected = {
        {"SCSI0:1", "[ds] c.vmdk", 8192, ControllerType::LSILogic},
        {"SATA1:0", "[ds] s0.vmdk", 2048, ControllerType::SATA},
        {"SATA1:1", "[ds] s1.vmdk", 4096, ControllerType::SATA},
        {"NVME0:0", "[ds] n.vmdk", 512, ControllerType::NVME},
        {"IDE0:0", "[LocalDS_0]", 1024, std::nullopt},
    };
    const auto disks = machine->EnumerateHardDisks();
    std::unique_ptr<VixDisk> disk;
    for (const Expected& want : expected) {
        ASSERT_TRUE(disks->Next(disk)) << want.id;
        EXPECT_EQ(disk->GetId(), want.id);
        EXPECT_EQ(disk->GetFileName(), want.file);
        EXPECT_EQ(disk->GetCapacityInKB(), want.capacity);
        // Must stop the test on a mismatch, because the next check follows the controller pointer.
        ASSERT_EQ(disk->GetController() != nullptr, want.controller.has_value()) << want.id;
        if (want.controller) {
            EXPECT_EQ(disk->GetController()->GetType(), *want.controller);
        }
        // Mode and persistence agree: a planned disk is persistent.
        EXPECT_FALSE(disk->IsNonPersistent());
        EXPECT_EQ(disk->GetDiskMode(), DiskMode::Persistent);
        // A planned disk has no change id yet, and the error names the disk's class, not the
        // machine's.
        EXPECT_EQ(FunctionOf(Thrown([&] { disk->GetChangeId(); })), "VixDiskTemplate::GetChangeId");
    }
    EXPECT_FALSE(disks->Next(disk));
    // A clone of the enumeration starts again at the first disk.
    const auto again = disks->Clone();
    // The source has just run past its last disk, so a clone that copied its position would find
    // nothing here.
    ASSERT_TRUE(again->Next(disk));
    EXPECT_EQ(disk->GetId(), "SCSI0:1");
}

// A template is used up by its first creation attempt, even a failed one. Later attempts through
// either creation method get kTemplateAlreadyUsed.
TEST(VirtualMachineTemplate, ServesOneCreationOnly)
{
    auto provider = std::make_shared<NoSessionProvider>();
    const auto machine = NewTemplate(provider);
    // The first attempt reaches the server (here: finds no session).
    EXPECT_EQ(Thrown([&] { machine->Create(); }).GetCode(), 0x530060u);
    EXPECT_EQ(provider->calls, 1);
    // Both ways of creating share the one use: CreateUploadable is refused although only Create
    // was called before.
    for (const auto& call : std::vector<std::function<void()>>{[&] { machine->Create(); },
                                                               [&] { machine->CreateUploadable(); }}) {
        const Common::Error again = Thrown(call);
        EXPECT_EQ(again.GetCode(), kTemplateAlreadyUsed);
        // The message quotes the machine's name, planned, which comes from NewTemplate.
        EXPECT_NE(Common::Error::GetFullText(again).find(L"'planned'"), std::wstring::npos);
    }
    // Still one, so the refusal comes before the provider is asked for a session.
    EXPECT_EQ(provider->calls, 1);
}

}  // namespace
