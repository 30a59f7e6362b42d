// The machine object against the loopback vSphere peer, on an ESX host and
// on a vCenter server whose about information reports API version 6.0: the
// record read at each API version, the device lists and their lookups, the
// files of the machine, and answers of the wrong type.
#include "vsphere/vix_virtual_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/strings.h"
#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "device_lists.h"
#include "inventory_peer_fixture.h"
#include "machine_peer_fixture.h"
#include "vsphere/conversions.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_devices.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace {

using namespace VirtualWareRaw;
using inventorytest::Thrown;

// Gives the tests a view of the server that bypasses the machine object: properties are read and
// changes are sent straight through session_, so expected values and changes made elsewhere do not
// touch the lists a VixVirtualMachine object has cached.
class MachinePeer : public machinetest::MachinePeerFixture {
protected:
    // Reads one property of the test machine by its path. The cast yields null when the value that
    // came back is not a T, so T has to match the type the server sends for that path, such as
    // xsd__string for a name or ns1__ArrayOfVirtualDevice for the device list.
    template <class T>
    T* Property(const std::string& path)
    {
        return dynamic_cast<T*>(session_->GetDynamicProperty(ManagedObjectReference("VirtualMachine", vmId_), path));
    }
    // One configuration change sent straight through the session, as another
    // client would.
    void Reconfigure(ns1__VirtualMachineConfigSpec& spec)
    {
        // The request keeps only the addresses of this reference and of the caller's spec, so both
        // have to live until the call has returned.
        ManagedObjectReference machine("VirtualMachine", vmId_);
        ns1__ReconfigVMRequestType request;
        request._USCOREthis = &machine;
        request.spec = &spec;
        _ns1__ReconfigVM_USCORETaskResponse response;
        const Common::Error error =
            session_->Call(&VimBinding::ReconfigVM_USCORETask, request, response, MakeSoapFaultControl(0, 1));
        // A failed ASSERT leaves this helper but not the test that called it, so the test carries
        // on with the machine unchanged.
        ASSERT_FALSE(error) << Common::Error::GetFullText(error);
        ASSERT_NE(response.returnval, nullptr);
        // The call returns only a task. Waiting for its result here means that a read made after
        // Reconfigure sees the machine with the change applied.
        session_->WaitForTaskResultId("Reconfigure", response.returnval->__item, 60000);
    }
    // Adds one device behind the back of any existing machine object. The callback gets the device
    // list as it stands on the server now, so the spec it builds can take account of what is
    // already there.
    void AddDevice(const std::function<std::shared_ptr<VixAddDeviceSpec>(const DeviceList&)>& make)
    {
        auto* devices = Property<ns1__ArrayOfVirtualDevice>("config.hardware.device");
        ASSERT_NE(devices, nullptr);
        // The holder stays in scope until Reconfigure is done, because GetSpec is passed on by
        // reference.
        auto holder = CreateVixVMConfigSpec();
        holder->AddDevice(make(devices->VirtualDevice));
        Reconfigure(holder->GetSpec());
    }
};

// Tells whether a request asked for exactly this property path. The angle brackets tie the match
// to the whole text of an element: looking for "name" finds ">name<" but not ">config.name<", and
// "config.hardware.device" is not matched by a longer path that begins with it.
bool Asked(const std::string& request, const std::string& path)
{
    return request.find(">" + path + "<") != std::string::npos;
}

// Checks both sides of the version rule: which paths the request holds at a given API version, and
// what the record contains when a path was left out. The version is passed in by hand, so one peer
// reporting 6.0 serves for all four.
TEST_P(MachinePeer, RecordAtEachApiVersion)
{
    ASSERT_NE(session_->GetServiceContent().about, nullptr);
    ASSERT_NE(session_->GetServiceContent().about->apiVersion, nullptr);
    EXPECT_EQ(*session_->GetServiceContent().about->apiVersion, "6.0") << "the peer reports the version it was given";

    // The server is given two cores per socket so that a value really read can be told from the 1
    // the record holds when the property is not asked for.
    ns1__VirtualMachineConfigSpec cores;
    // The spec's optional field is a pointer, so this variable has to outlive the Reconfigure
    // call.
    int two = 2;
    cores.numCoresPerSocket = &two;
    Reconfigure(cores);

    // The expected values are read directly and before the loop. Inside it, the last
    // RetrieveProperties request must be the one made by the record read, and another property
    // read in between could take its place.
    const std::string name = Property<xsd__string>("name")->__item;
    const int memory = Property<xsd__int>("config.hardware.memoryMB")->__item;
    const std::string host = Property<ns1__ManagedObjectReference>("runtime.host")->__item;
    const std::string version = Property<xsd__string>("config.version")->__item;
    const std::string uuid = Property<xsd__string>("config.uuid")->__item;
    const std::string instanceUuid = Property<xsd__string>("config.instanceUuid")->__item;

    // Chosen around the two limits: 4.1 lies below both, 5.5 and 6.0 are past the one for cores
    // per socket only, and 6.5 is past both.
    const ApiVersion versions[] = {{4, 1}, {5, 5}, {6, 0}, {6, 5}};
    for (const ApiVersion& api : versions) {
        SCOPED_TRACE(std::to_string(api.Major) + "." + std::to_string(api.Minor));
        VirtualMachine record;
        record.Id = vmId_;
        ReadVirtualMachineRecord(session_, nullptr, api, ManagedObjectReference("VirtualMachine", vmId_), record);
        const std::string request = Peer().LastRequest("RetrieveProperties");
        // True from 6.5 on: 6.0 fails because its minor number is not above 4, 6.5 passes by the
        // second half, and a 7.0 would pass by the first half whatever its minor number.
        const bool from65 = api.Major > 6 || (api.Major == 6 && api.Minor > 4);
        EXPECT_EQ(Asked(request, "config.hardware.numCoresPerSocket"), api.Major > 4);
        EXPECT_EQ(Asked(request, "config.bootOptions.efiSecureBootEnabled"), from65);
        EXPECT_TRUE(Asked(request, "config.instanceUuid"));
        EXPECT_TRUE(Asked(request, "summary.storage.committed"));
        // The device list is not part of the record read; it is fetched when something is
        // enumerated.
        EXPECT_FALSE(Asked(request, "config.hardware.device"));

        EXPECT_EQ(record.Id, vmId_);
        EXPECT_EQ(WideToNarrowString(record.Name), name);
        EXPECT_EQ(record.MemoryMB, memory);
        // At 4.1 the property is not requested, so the record says 1 although the server holds 2.
        EXPECT_EQ(record.CoresPerSocket, api.Major > 4 ? 2 : 1);
        EXPECT_EQ(record.HostId, host);
        EXPECT_EQ(record.Version, version);
        EXPECT_EQ(record.Uuid, uuid);
        EXPECT_EQ(record.InstanceUuid, instanceUuid);
        EXPECT_FALSE(record.DatastoreNames.empty());
        EXPECT_FALSE(record.VmPathName.empty());
    }
}

// Uses a scripted answer to check two conversions: percent escapes in the name are undone, and a
// guest id that is not known ends up as the value for otherGuest.
TEST_P(MachinePeer, EscapedNameAndUnknownGuestComeBackDecoded)
{
    // Despite its name, this string is the content of the reply. It carries three properties only,
    // so the read also has to cope with the others being absent.
    const std::string request = R"(<returnval><obj type="VirtualMachine">)" + vmId_ +
                                R"(</obj><propSet><name>config.name</name><val xsi:type="xsd:string">a%2fb%25</val></propSet>)"
                                R"(<propSet><name>config.guestId</name><val xsi:type="xsd:string">noSuchGuest</val></propSet>)"
                                R"(<propSet><name>config.version</name><val xsi:type="xsd:string">vmx-13</val></propSet>)"
                                "</returnval>";
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200, inventorytest::ContentsReply(request)));
    VirtualMachine record;
    // The field is filled beforehand, and the read has to replace this with the value for
    // otherGuest.
    record.Guest.GuestOs = 59;
    ReadVirtualMachineRecord(session_, nullptr, {6, 5}, ManagedObjectReference("VirtualMachine", vmId_), record);
    // %2f becomes the slash and %25 the percent sign, so a%2fb%25 reads a/b%.
    EXPECT_EQ(record.Name, L"a/b%");
    EXPECT_EQ(record.Guest.GuestOs, ToNativeGuestOs("otherGuest"));
    EXPECT_EQ(record.Version, "vmx-13");
}

// Looking up a floppy by id searches only the lists already filled and does not read them on
// demand. The same id therefore fails before the enumeration and succeeds after it.
TEST_P(MachinePeer, FloppyLookupNeedsItsEnumerationFirst)
{
    const std::string image = Peer().MakeDatastoreFile("LocalDS_0", "boot.flp");
    ASSERT_FALSE(image.empty()) << Peer().ControlFailure();
    AddDevice([&image](const DeviceList& devices) {
        return CreateFloppyAddSpec(devices, {static_cast<int32_t>(FloppyType::Image), image, 0});
    });
    // Created after the floppy was added, so the first lookup fails for want of an enumeration and
    // not because of an outdated list.
    auto machine = Machine();
    // the id of the first floppy, as a fresh read lists it
    std::string floppyId;
    {
        // The id is taken through a second object. Enumerating on machine itself would fill its
        // lists and spoil the check that follows.
        std::list<std::string> ids;
        Machine()->EnumerateFloppies(ids);
        ASSERT_FALSE(ids.empty());
        floppyId = ids.front();
    }
    const Common::Error before = Thrown([&] { machine->GetFloppyById(floppyId); });
    EXPECT_EQ(before.GetCode(), kFloppyNotFound);
    // The id is widened character by character, which is enough here because device ids are plain
    // ASCII. The error has to name the id that was asked for.
    EXPECT_NE(Common::Error::GetFullText(before).find(std::wstring(floppyId.begin(), floppyId.end())),
              std::wstring::npos);

    std::list<std::string> ids;
    machine->EnumerateFloppies(ids);
    ASSERT_NE(std::find(ids.begin(), ids.end(), floppyId), ids.end());
    auto floppy = machine->GetFloppyById(floppyId);
    ASSERT_NE(floppy, nullptr);
    EXPECT_EQ(floppy->GetId(), floppyId);
    // With the lists filled, an id that is not among them gives the same error code as a lookup
    // without lists.
    EXPECT_EQ(Thrown([&] { machine->GetFloppyById("config.hardware.device[99999]"); }).GetCode(), kFloppyNotFound);
}

// Two objects for the same machine each keep lists of their own. A change made through one
// refreshes that one alone, and the other goes on answering from what it read first.
TEST_P(MachinePeer, AdapterAddedElsewhereIsListedOnlyAfterARefresh)
{
    auto watcher = Machine();
    std::list<std::string> before;
    // This has to come before the change: it fills the watcher's lists while the new adapter does
    // not yet exist.
    watcher->EnumerateNetworkAdapters(before);

    auto changer = Machine();
    std::list<std::string> changerBefore;
    changer->EnumerateNetworkAdapters(changerBefore);
    changer->CreateNetworkAdapter(NetworkAdapterType::VMXNet3, "VM Network", "", true);

    // Counted after the change, so requests made by the changer are already included and only the
    // watcher's enumeration could raise the number.
    const int calls = Peer().Calls("RetrieveProperties");
    std::list<std::string> watcherAfter;
    watcher->EnumerateNetworkAdapters(watcherAfter);
    EXPECT_EQ(watcherAfter, before) << "the other object's lists are filled once";
    EXPECT_EQ(Peer().Calls("RetrieveProperties"), calls) << "answered from the cache";

    std::list<std::string> changerAfter;
    changer->EnumerateNetworkAdapters(changerAfter);
    EXPECT_EQ(changerAfter.size(), changerBefore.size() + 1) << "a change made through the object refreshes it";

    std::list<std::string> fresh;
    Machine()->EnumerateNetworkAdapters(fresh);
    EXPECT_EQ(fresh, changerAfter);
    for (const std::string& id : fresh) {
        // Picks out the adapter that was added, as the one id missing from the earlier list. The
        // watcher cannot find it by id either, while the changer can.
        if (std::find(before.begin(), before.end(), id) == before.end()) {
            EXPECT_EQ(Thrown([&] { watcher->GetNetAdapterById(id); }).GetCode(), kNetworkAdapterNotFound);
            EXPECT_EQ(changer->GetNetAdapterById(id)->GetType(), NetworkAdapterType::VMXNet3);
        }
    }
}

// A refused change must surface as the adapter error with the server's fault still recognisable
// inside it, and must leave the cached lists in use.
TEST_P(MachinePeer, AFailedAdapterChangeNamesTheNetworkAndKeepsTheLists)
{
    auto machine = Machine();
    std::list<std::string> before;
    machine->EnumerateNetworkAdapters(before);
    ASSERT_TRUE(Peer().FailNext("ReconfigVM_Task", "NoPermission"));
    const Common::Error error =
        Thrown([&] { machine->CreateNetworkAdapter(NetworkAdapterType::E1000, "VM Network", "00:50:56:00:00:01", true); });
    EXPECT_EQ(error.GetCode(), kCreateNetworkAdapterFailed);
    const std::wstring text = Common::Error::GetFullText(error);
    // The network name and the address are both in the text, so the message shows which adapter
    // could not be created.
    EXPECT_NE(text.find(L"'VM Network' at address '00:50:56:00:00:01'"), std::wstring::npos) << text;
    // The outer code is kCreateNetworkAdapterFailed, yet the original fault can still be found in
    // the error, so callers can test for it.
    EXPECT_TRUE(IsFault(error, "NoPermission")) << text;
    const int calls = Peer().Calls("RetrieveProperties");
    std::list<std::string> after;
    machine->EnumerateNetworkAdapters(after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(Peer().Calls("RetrieveProperties"), calls) << "nothing changed on the server: the lists stand";
}

// Compares the disk enumeration with the raw device list, then checks lookups by bus position and
// by controller id, including the differing treatment of IDE controllers.
TEST_P(MachinePeer, DisksControllersAndTheirBusKinds)
{
    auto machine = Machine();
    EXPECT_EQ(Thrown([&] { machine->GetDiskControllerById("config.hardware.device[200]"); }).GetCode(),
              kDiskControllerNotFound)
        << "nothing is cached before an enumeration";
    auto disks = machine->EnumerateHardDisks();
    std::unique_ptr<VixDisk> disk;
    int count = 0;
    // Each successful Next replaces the disk held in the pointer; the loop ends when Next returns
    // false.
    while (disks->Next(disk)) {
        ++count;
        ASSERT_NE(disk->GetController(), nullptr) << disk->GetId();
        EXPECT_EQ(disk->GetBusNumber(), disk->GetController()->GetBusNumber());
        EXPECT_EQ(machine->GetDiskControllerById(disk->GetController()->GetId())->GetId(),
                  disk->GetController()->GetId());
    }
    // The devices are read again past the machine object, so the number of disks is checked
    // against an independent source.
    auto* devices = Property<ns1__ArrayOfVirtualDevice>("config.hardware.device");
    ASSERT_NE(devices, nullptr);
    int expectedDisks = 0;
    std::string ideId;
    for (const auto* device : devices->VirtualDevice) {
        if (dynamic_cast<const ns1__VirtualDisk*>(device) != nullptr)
            ++expectedDisks;
        if (dynamic_cast<const ns1__VirtualIDEController*>(device) != nullptr && ideId.empty())
            ideId = MakeDeviceId(device->key);
    }
    EXPECT_EQ(count, expectedDisks);
    // The counting loop has run the enumerator to its end, so without this the next loop would see
    // no disks.
    disks->Reset();
    while (disks->Next(disk)) {
        // The search runs on a clone, since walking disks itself would move the position this loop
        // depends on.
        auto all = disks->Clone();
        const DiskBusType bus = GetDiskBusType(*disk);
        auto found = FindDiskAt(*all, bus, disk->GetBusNumber(), disk->GetUnitNumber());
        ASSERT_NE(found, nullptr) << disk->GetId();
        EXPECT_EQ(found->GetId(), disk->GetId());
        // The search before may have moved the clone, so it is rewound; otherwise a null result
        // could merely mean that the remaining disks did not match.
        all->Reset();
        // The same bus with a unit number 64 higher, so unit 0 becomes 64, a place where no disk
        // is expected.
        EXPECT_EQ(FindDiskAt(*all, bus, disk->GetBusNumber(), disk->GetUnitNumber() + 64), nullptr);
    }
    ASSERT_FALSE(ideId.empty());
    // an IDE controller is found by id after the disk enumeration, though the
    // SCSI list leaves it out
    EXPECT_EQ(machine->GetDiskControllerById(ideId)->GetType(), ControllerType::IDE);
    std::list<std::string> scsi;
    machine->EnumerateSCSIControllers(scsi);
    EXPECT_EQ(std::find(scsi.begin(), scsi.end(), ideId), scsi.end());
    std::vector<std::unique_ptr<VixDiskController>> ide;
    // Asking for controllers by the IDE bus kind is refused with an error, and does not come back
    // as an empty list.
    EXPECT_EQ(Thrown([&] { machine->GetControllersWithType(DiskBusType::BusIDE, ide); }).GetCode(),
              kMachineOperationNotImplemented);

    std::list<std::string> cdroms;
    // The loop also passes when the machine has no CD drive; it only requires that whatever is
    // listed can be looked up.
    machine->EnumerateCDRoms(cdroms);
    for (const std::string& id : cdroms)
        EXPECT_EQ(machine->GetCDRomById(id)->GetId(), id);
}

// A disk enumeration reads the devices and the current snapshot in one
// request, and that read fills the lists that are read once: the adapters
// listed next come without a request of their own, as a fresh object lists
// them.
TEST_P(MachinePeer, ADiskEnumerationIsOneReadThatAlsoFillsTheLists)
{
    auto machine = Machine();
    const int calls = Peer().Calls("RetrieveProperties");
    auto disks = machine->EnumerateHardDisks();
    std::unique_ptr<VixDisk> disk;
    // A first disk is fetched before the requests are counted, so a read made by the enumeration
    // or by its first step is included in the one that is allowed.
    ASSERT_TRUE(disks->Next(disk));
    EXPECT_EQ(Peer().Calls("RetrieveProperties"), calls + 1);
    std::list<std::string> adapters;
    machine->EnumerateNetworkAdapters(adapters);
    std::list<std::string> floppies;
    machine->EnumerateFloppies(floppies);
    EXPECT_EQ(Peer().Calls("RetrieveProperties"), calls + 1);

    // A new object is used only after the last count, because its own enumeration has to ask the
    // server.
    std::list<std::string> fresh;
    Machine()->EnumerateNetworkAdapters(fresh);
    EXPECT_FALSE(fresh.empty());
    EXPECT_EQ(adapters, fresh);
}

// A clone takes over the filled lists, so it can look up and list devices without a request. The
// file list is checked for a config entry whose name contains .vmx.
TEST_P(MachinePeer, CloneKeepsTheListsAndFilesComeFromTheLayout)
{
    auto machine = Machine();
    std::list<std::string> cards;
    machine->EnumerateVMVideoCards(cards);
    ASSERT_FALSE(cards.empty());
    // Taken once the original has its lists, so the count stays level only if the clone reads
    // nothing.
    const int calls = Peer().Calls("RetrieveProperties");
    auto clone = machine->Clone();
    EXPECT_EQ(clone->GetVMVideoCardById(cards.front())->GetId(), cards.front());
    std::list<std::string> again;
    clone->EnumerateVMVideoCards(again);
    EXPECT_EQ(again, cards);
    EXPECT_EQ(Peer().Calls("RetrieveProperties"), calls);

    auto files = machine->GetFiles();
    std::unique_ptr<VixFile> file;
    bool config = false;
    while (files->Next(file)) {
        if (file->GetType() == "config") {
            config = true;
            EXPECT_NE(file->GetName().find(".vmx"), std::string::npos) << file->GetName();
        }
    }
    EXPECT_TRUE(config);
}

// A property of an unexpected type must give a ServerObject error that names the path, and must
// not be mistaken for an empty list that is then kept.
TEST_P(MachinePeer, AnswersOfTheWrongTypeAreClearErrorsAndLeaveTheCache)
{
    auto machine = Machine();
    const std::string wrong = inventorytest::ContentsReply(inventorytest::Object(
        "VirtualMachine", vmId_, inventorytest::Value("config.hardware.device", "xsd:string", "none")));
    // The scripted answer serves one request only, so the enumeration after the failure reaches
    // the peer's real device list.
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200, wrong));
    std::list<std::string> ids;
    const Common::Error error = Thrown([&] { machine->EnumerateFloppies(ids); });
    EXPECT_EQ(error.GetCode(), ErrorCode::ServerObject);
    EXPECT_NE(Common::Error::GetFullText(error).find(L"config.hardware.device"), std::wstring::npos);
    // the lists are still to be read: the next enumeration reads them
    machine->EnumerateVMVideoCards(ids);
    EXPECT_FALSE(ids.empty());

    // The same check for the file layout: a number arrives where a list of files belongs.
    const std::string noLayout = inventorytest::ContentsReply(inventorytest::Object(
        "VirtualMachine", vmId_, inventorytest::Value("layoutEx.file", "xsd:int", "3")));
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200, noLayout));
    EXPECT_EQ(Thrown([&] { machine->GetFiles(); }).GetCode(), ErrorCode::ServerObject);

    // the record is read as ever after the wrong answers
    EXPECT_EQ(machine->GetName(), Common::FromUtf8String(Property<xsd__string>("name")->__item));
    EXPECT_EQ(machine->GetId(), vmId_);
}

TEST_P(MachinePeer, ABackingThatNamesItselfAsParentIsNoEndlessChain)
{
    // A reply may point an element at another by id and href: the vim25
    // replies never do, and followed, the disk's parent chain would run round
    // for ever.
    const std::string devices =
        "<VirtualDevice xsi:type=\"VirtualLsiLogicController\"><key>1000</key><busNumber>0</busNumber>"
        "<device>2000</device><sharedBus>noSharing</sharedBus></VirtualDevice>"
        "<VirtualDevice xsi:type=\"VirtualDisk\"><key>2000</key>"
        "<backing xsi:type=\"VirtualDiskFlatVer2BackingInfo\" id=\"b1\"><fileName>[LocalDS_0] m/child.vmdk</fileName>"
        "<diskMode>persistent</diskMode><parent href=\"#b1\"/></backing>"
        "<controllerKey>1000</controllerKey><unitNumber>0</unitNumber><capacityInKB>1024</capacityInKB>"
        "</VirtualDevice>";
    ASSERT_TRUE(Peer().ReplyNext(
        "RetrieveProperties", 200,
        inventorytest::ContentsReply(inventorytest::Object(
            "VirtualMachine", vmId_, inventorytest::Value("config.hardware.device", "ArrayOfVirtualDevice", devices)))))
        << Peer().ControlFailure();
    // This read takes the scripted reply, so the self-referring backing passes through the real
    // parsing before the lists are built.
    auto* read = Property<ns1__ArrayOfVirtualDevice>("config.hardware.device");
    ASSERT_NE(read, nullptr);
    const DeviceLists lists = BuildDeviceLists(read->VirtualDevice, nullptr);
    ASSERT_EQ(lists.disks.size(), 1u);
    const std::vector<std::string> files = lists.disks.front().GetBackingFiles();
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.front(), "[LocalDS_0] m/child.vmdk");
    // Either the child file alone or one repeat of it is accepted. What matters is that the walk
    // along the parents ends.
    EXPECT_LE(files.size(), 2u);
}

// Runs every test above once for each peer model and puts the model's name into the test name, so
// a failure shows which kind of server it belongs to.
INSTANTIATE_TEST_SUITE_P(Models, MachinePeer, ::testing::ValuesIn(testpeers::kVspherePeerModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
