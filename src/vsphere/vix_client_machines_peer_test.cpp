// The client's machines against the loopback vSphere peer, on an ESX host
// and on a vCenter server: machines found by their BIOS and instance UUIDs
// and from the cache, the machine this program runs in, machines taken out
// of the inventory, registered again and deleted, and the errors of failed
// calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/guid.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "inventory_peer_fixture.h"
#include "machine_peer_fixture.h"
#include "testsupport/assertion_capture.h"
#include "vix_client_impl.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/conversions.h"
#include "vsphere/host_cpu.h"
#include "vsphere/soap_errors.h"
#include "vsphere/system_uuid.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_virtual_machine.h"
#include "vsphere/vm_import_lease.h"
#include "vsphere/vm_template.h"
#ifndef _WIN32
#include "winsim/version_control.h"
#endif

namespace {

using inventorytest::TraceLines;
using namespace VirtualWareRaw;
using inventorytest::Thrown;

// Together with Lower this gives the tests both spellings of a UUID. The client's own Lower is in
// an unnamed namespace and cannot be reached from here.
std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The stand-in's firmware table holds `uuid` (16 bytes in table order) as
// the machine's System Information UUID. Windows runs keep their own.
void SetFirmwareUuid(const std::vector<BYTE>& uuid)
{
#ifndef _WIN32
    // Header (type 1, length 27, handle 1), four strings' numbers, the UUID,
    // the wake-up type, the last two string numbers and the end mark.
    std::vector<BYTE> structures(8 + uuid.size() + 5, 0);
    // For a 16-byte UUID the buffer has 8 + 16 + 5 = 29 bytes: the UUID at offsets 8 to 23, the
    // wake-up type at 24, two string numbers at 25 and 26, and the two zero bytes of the end mark.
    structures[0] = 1;
    // The length counts the 27 bytes of the structure itself and leaves out the two of the end
    // mark.
    structures[1] = 27;
    structures[2] = 1;
    std::copy(uuid.begin(), uuid.end(), structures.begin() + 8);
    structures[8 + uuid.size()] = 6;
    winsim::WriteFirmwareTable(winsim::MakeFirmwareRecord(structures));
#else
    (void)uuid;
#endif
}

// Two machines per host (ESX) or per pool (vCenter: a cluster of one host
// and a standalone host, so the vCenter holds machines of two hosts).
class ClientMachines : public machinetest::MachinePeerFixture {
protected:
    // GoogleTest runs this once for the suite, so these options have to suit all its tests. Two
    // machines are the least that works: vmId_ is left alone, and Second() gives the one that
    // tests change, unregister or delete.
    static void SetUpTestSuite()
    {
        testpeers::VspherePeerOptions esx;
        esx.machines = 2;
        UsePeers(esx, testpeers::OneDatacenter(esx, 1, 1));
    }
    void SetUp() override
    {
        MachinePeerFixture::SetUp();
        // A fatal failure in the base method returns from that method only, so without this check
        // the lines below would run on a fixture that is not set up.
        if (HasFatalFailure())
            return;
        provider_ = MakePurgeMemorySuppProvider(session_);
        // The host is asked of the first machine rather than written down, so the same tests fit
        // an ESX host and a vCenter.
        hostId_ = Reference(Ref("VirtualMachine", vmId_), "runtime.host").GetValue();
    }

    // The client of the first machine's host: direct on ESX, through the
    // vCenter otherwise.
    std::unique_ptr<VixClientImpl> HostClient()
    {
        // Through a vCenter the host has to be named, as the server holds several. The direct
        // client is given no host id.
        if (GetParam().vcenter)
            return std::make_unique<VixClientImpl>(provider_, hostId_, nullptr);
        return CreateDirectHostClient(provider_);
    }
    // The value is read through the session, past the client and its cache, so it can serve as the
    // independent answer to compare with. A property that is missing or is no string gives an
    // empty text. Tests that count reads call this before they take the count.
    std::string Text(const std::string& vmId, const std::string& path)
    {
        auto* value = dynamic_cast<xsd__string*>(session_->GetDynamicProperty(Ref("VirtualMachine", vmId), path));
        return value != nullptr ? value->__item : std::string();
    }
    // Every machine the server holds, by its own hosts' lists.
    std::vector<std::string> ServerMachines()
    {
        std::vector<std::string> ids;
        // Only direct children of the machine folder are looked at: a child of another type is
        // skipped, and nothing is searched below it.
        for (const auto& folderChild : Children(Ref("Folder", machineFolder_), "childEntity")) {
            if (folderChild.GetType() == "VirtualMachine")
                ids.push_back(folderChild.GetValue());
        }
        // The ids are sorted so that tests can compare whole lists with ==, whatever order the
        // server gives.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Both UUIDs are sent each time, so a test that wants to change one has to pass the other
    // along. An empty text makes the machine report none. The result is false if the control call
    // fails or answers anything but "ok".
    bool SetUuids(const std::string& vmId, const std::string& bios, const std::string& instance)
    {
        std::string answer;
        return Peer().DiskControl("/machines/uuid?vm=" + vmId + "&bios=" + bios + "&instance=" + instance, answer) &&
               answer == "ok";
    }
    // The state is checked first, so a test may call this without knowing whether the machine
    // runs. The machine object is made here from the session and not taken from a client, so no
    // client's cache is touched.
    void PowerOff(const std::string& vmId)
    {
        auto machine = CreateVixVirtualMachine(vmId, session_, nullptr, VirtualMachine(), {6, 0});
        if (machine->GetPowerState() != PowerState::Stopped)
            machine->PowerOff();
    }
    void PowerOn(const std::string& vmId)
    {
        auto machine = CreateVixVirtualMachine(vmId, session_, nullptr, VirtualMachine(), {6, 0});
        if (machine->GetPowerState() != PowerState::Running)
            machine->PowerOn();
    }
    // This is how the tests tell a cached answer from a fetched one: if the count is the same
    // before and after a lookup, the server was not read.
    int Reads() { return Peer().Calls("RetrieveProperties"); }
    // The server is asked anew at each call, so the answer does not depend on what a client has
    // cached.
    bool Listed(const std::string& vmId)
    {
        const std::vector<std::string> ids = ServerMachines();
        return std::find(ids.begin(), ids.end(), vmId) != ids.end();
    }
    // The server's machines on the client's host.
    std::vector<std::string> HostMachines()
    {
        // The host of each machine is read one by one. The result keeps the sorted order of
        // ServerMachines, so it can be compared with another sorted list.
        std::vector<std::string> ids;
        for (const std::string& id : ServerMachines()) {
            if (Reference(Ref("VirtualMachine", id), "runtime.host").GetValue() == hostId_)
                ids.push_back(id);
        }
        return ids;
    }
    // A machine of the client's host other than the first one.
    std::string Second()
    {
        for (const std::string& id : HostMachines()) {
            if (id != vmId_)
                return id;
        }
        // A function that returns a value cannot use the fatal assertions, so the failure is only
        // recorded. The first machine's id is returned to let the test go on with an id that
        // exists.
        ADD_FAILURE() << "the host has one machine only";
        return vmId_;
    }

    // The clients that a test makes share this provider, yet each has a cache of its own. A second
    // client therefore starts without the machines that the first has found.
    std::shared_ptr<VixSuppProvider> provider_;
    std::string hostId_;
};

TEST_P(ClientMachines, HostClientsListTheirHostsMachinesAndAVCenterClientListsAll)
{
    auto client = HostClient();
    // The entry put in beforehand shows that the method replaces the list's contents and does not
    // append to them.
    std::list<std::string> ids = {"stale"};
    client->EnumVirtualMachines(ids);
    std::list<VirtualMachine> records;
    client->EnumVirtualMachineRecords(records);
    ASSERT_EQ(ids.size(), records.size());
    // The client gives the ids in the server's order, so they are sorted before they are compared
    // with the sorted list of the host.
    std::vector<std::string> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, HostMachines());
    for (const VirtualMachine& record : records) {
        EXPECT_EQ(record.HostId, client->GetHostId());
        EXPECT_EQ(record.Uuid, Text(record.Id, "config.uuid"));
        EXPECT_NE(std::find(ids.begin(), ids.end(), record.Id), ids.end());
    }
    // A machine of the list comes from the cache, with the UUIDs of its record.
    const std::string uuid = Text(ids.front(), "config.uuid");
    // The count is taken after the UUID has been read for comparison, since that read goes to the
    // server too.
    const int reads = Reads();
    auto machine = client->GetVirtualMachineById(ids.front());
    EXPECT_EQ(machine->GetId(), ids.front());
    EXPECT_EQ(machine->GetUuid(), uuid);
    // Neither the lookup nor GetUuid has read the server: the cached machine was made with its
    // record, and the clone still answers from it.
    EXPECT_EQ(Reads(), reads);
    // An id the cache does not hold still gives a machine object.
    EXPECT_EQ(client->GetVirtualMachineById("vm-none")->GetId(), "vm-none");

    if (GetParam().vcenter) {
        auto center = CreateVirtualCenterClient(provider_);
        std::list<std::string> all;
        center->EnumVirtualMachines(all);
        all.sort();
        // The peer's vCenter holds machines on two hosts, so its own client has to list more than
        // the client of one host does. An equal count would mean that the host filter was applied
        // to it.
        EXPECT_GT(all.size(), ids.size()) << "the machines of both hosts";
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.end()), ServerMachines());
    }
}

TEST_P(ClientMachines, MachinesAreFoundByEitherUuidInAnyCaseAndThenFromTheCache)
{
    // Each case pairs a kind of UUID with a spelling. The spelling is a pointer to Upper or Lower,
    // applied to the text the server reports.
    struct Case {
        const char* name;
        bool instance;
        std::string (*transform)(std::string);
    };
    const Case cases[] = {{"bios upper", false, Upper},
                          {"bios lower", false, Lower},
                          {"instance upper", true, Upper},
                          {"instance lower", true, Lower}};
    const std::string second = Second();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case starts with an empty cache, so the first lookup has to go the
        // long way through the inventory. With a shared client the later cases would find the
        // machine already cached.
        auto client = HostClient();
        const std::string uuid = Text(second, c.instance ? "config.instanceUuid" : "config.uuid");
        ASSERT_FALSE(uuid.empty());
        // The lambda picks the public method by the kind of UUID, so that one body can test both.
        auto find = [&](const std::string& text) {
            return c.instance ? client->FindVirtualMachineByInstanceUuid(text) : client->FindVirtualMachineByUuid(text);
        };
        auto found = find(c.transform(uuid));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->GetId(), second);
        // The second lookup is answered by the cache alone.
        const int reads = Reads();
        auto again = find(c.transform(uuid));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->GetId(), second);
        EXPECT_EQ(Reads(), reads);
        // Nobody has this one; an empty text never reads the server.
        EXPECT_EQ(find("00000000-0000-4000-8000-0000000000ff"), nullptr);
        // A new count is needed here because the lookup of the unknown UUID above has read the
        // inventory.
        const int beforeEmpty = Reads();
        EXPECT_EQ(find(""), nullptr);
        EXPECT_EQ(Reads(), beforeEmpty);
    }
}

TEST_P(ClientMachines, AnEmptyUuidFindsNoMachineNotEvenOneWhoseUuidIsUnknown)
{
    // A machine whose UUIDs the server does not report (as for a machine
    // whose configuration cannot be read) sits in the cache beside the others.
    const std::string second = Second();
    // Both UUIDs are kept so that they can be put back at the end of the test.
    const std::string bios = Text(second, "config.uuid");
    const std::string instance = Text(second, "config.instanceUuid");
    ASSERT_FALSE(bios.empty());
    // The UUIDs are cleared before the client lists the machines, so that the cached record is the
    // one without them.
    ASSERT_TRUE(SetUuids(second, "", "")) << Peer().ControlFailure();
    auto client = HostClient();
    std::list<std::string> ids;
    client->EnumVirtualMachines(ids);
    EXPECT_NE(std::find(ids.begin(), ids.end(), second), ids.end());
    // This is the dangerous state: the cached machine reports an empty text, which would equal an
    // empty wanted text if the lookup got as far as comparing the two.
    EXPECT_EQ(client->GetVirtualMachineById(second)->GetUuid(), "");
    EXPECT_EQ(client->GetVirtualMachineById(second)->GetInstanceUuid(), "");

    const int reads = Reads();
    EXPECT_EQ(client->FindVirtualMachineByUuid(""), nullptr);
    EXPECT_EQ(client->FindVirtualMachineByInstanceUuid(""), nullptr);
    EXPECT_EQ(Reads(), reads) << "an empty text asks the server nothing";
    // The peer may serve the program's later tests (one process under Wine).
    EXPECT_TRUE(SetUuids(second, bios, instance)) << Peer().ControlFailure();
}

// The client reads the firmware UUID once per process, so the table has to be written before the
// first search for this machine. The bytes are the same for every peer model, so the models can
// also run in one process.
TEST_P(ClientMachines, ThisMachineIsTheOneWithTheFirmwareUuid)
{
    // Bytes in table order; the client writes them as GUID text in lower case.
    SetFirmwareUuid({0x42, 0x1f, 0x6a, 0x50, 0x11, 0x22, 0x33, 0x44, 0x8a, 0xbc, 0xde, 0xf0, 0x12, 0x34, 0x56, 0x78});
    // The UUID is read back rather than written as a constant, because on Windows the computer
    // keeps its own and the rest of the test has to work with that one.
    const std::string self = Lower(Common::GuidToString(GetSystemUuid()));
#ifndef _WIN32
    // The text follows the table byte by byte: 42 1f 6a 50 becomes 421f6a50. Copied unchanged into
    // a GUID on a little-endian machine, the same bytes would read 506a1f42.
    EXPECT_EQ(self, "421f6a50-1122-3344-8abc-def012345678");
#endif
    const std::string second = Second();
    // The instance UUID gets a different value, so the machine can be found by its BIOS UUID only.
    ASSERT_TRUE(SetUuids(second, self, "00000000-0000-4000-8000-00000000abcd")) << Peer().ControlFailure();
    auto client = HostClient();
    // The capture has to exist before the search, whose trace line is looked for below.
    TraceLines traces;
    auto found = client->FindSelfVirtualMachine();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetId(), second);
    EXPECT_NE(std::find(traces.lines.begin(), traces.lines.end(),
                        L"Searching for self VM with UUID=" + Common::FromUtf8String(self)),
              traces.lines.end());
}

TEST_P(ClientMachines, UnregisteredAndRegisteredMachinesLeaveAndEnterTheInventory)
{
    const std::string second = Second();
    // The path and the UUID are read now because the server cannot report them once the machine
    // has left the inventory.
    const std::string path = Text(second, "config.files.vmPathName");
    const std::string uuid = Text(second, "config.uuid");
    auto client = HostClient();
    // This lookup puts the machine into the cache. Without it the later check that the cache let
    // it go would prove nothing.
    ASSERT_NE(client->FindVirtualMachineByUuid(uuid), nullptr);

    // A machine that runs cannot leave.
    PowerOn(second);
    Common::Error error = Thrown([&] { client->UnregisterVirtualMachine(second); });
    EXPECT_EQ(error.GetCode(), ErrorCode::UnregisterMachineFailed);
    // The expected text is built from the session's last fault text, so it has to be compared
    // before another call on the session can change that text.
    EXPECT_EQ(error.GetDescription(), L"Failed to unregister virtual machine '" + Common::FromUtf8String(second) +
                                          L"' '" + session_->GetLastSoapErrorText() + L"'.");
    EXPECT_TRUE(IsFaultWithTypeId(error, SOAP_TYPE_ns1__InvalidPowerState)) << Common::Error::GetFullText(error);

    PowerOff(second);
    client->UnregisterVirtualMachine(second);
    EXPECT_FALSE(Listed(second));
    // A leftover cache entry would be returned here. Since it was erased, the lookup goes on to
    // the inventory, which no longer holds the machine.
    EXPECT_EQ(client->FindVirtualMachineByUuid(uuid), nullptr) << "the cache let it go";

    // Back under its own name, in the host's default folder and pool.
    const std::string id = client->RegisterVirtualMachine("", path, "", "");
    EXPECT_FALSE(id.empty());
    const std::string request = Peer().LastRequest("RegisterVM_Task");
    // The search is for the end of a tag, so it covers the name element with or without a
    // namespace prefix.
    EXPECT_EQ(request.find("name>"), std::string::npos) << request;
    EXPECT_NE(request.find(">" + machineFolder_ + "<"), std::string::npos) << request;
    EXPECT_TRUE(Listed(id));
    // Registering does not cache the machine, so this object is made from the id alone and its
    // path has to come from the server.
    auto registered = client->GetVirtualMachineById(id);
    EXPECT_EQ(registered->GetConfigFilePath(), path);

    // A named registration the server refuses names the machine; a file
    // that is no machine fails the task, whose error comes as it is.
    ASSERT_TRUE(Peer().FailNext("RegisterVM_Task", "AlreadyExists")) << Peer().ControlFailure();
    // The request itself is refused here, so the client wraps the fault in its own error, which
    // names the machine.
    error = Thrown([&] { client->RegisterVirtualMachine("", path, "", "ghost"); });
    EXPECT_EQ(error.GetCode(), ErrorCode::RegisterMachineFailed);
    EXPECT_EQ(error.GetDescription(),
              L"Failed to register virtual machine 'ghost' '" + session_->GetLastSoapErrorText() + L"'.");
    EXPECT_TRUE(IsFault(error, "AlreadyExists")) << Common::Error::GetFullText(error);
    EXPECT_NE(Peer().LastRequest("RegisterVM_Task").find(">ghost</"), std::string::npos);
    // This time the request is accepted and the task fails. The error comes from the wait for the
    // task, so it must not carry the registration code.
    error = Thrown([&] { client->RegisterVirtualMachine("", "[LocalDS_0] ghost/ghost.vmx", "", "ghost"); });
    EXPECT_NE(error.GetCode(), 0u);
    EXPECT_NE(error.GetCode(), ErrorCode::RegisterMachineFailed) << Common::Error::GetFullText(error);
}

TEST_P(ClientMachines, DeletedMachinesLeaveServerAndCache)
{
    const std::string second = Second();
    const std::string uuid = Text(second, "config.uuid");
    auto client = HostClient();
    std::list<std::string> ids;
    // The listing fills the cache, so the checks below also show what the cache does when a
    // removal fails and when it succeeds.
    client->EnumVirtualMachines(ids);
    ASSERT_NE(client->FindVirtualMachineByUuid(uuid), nullptr);

    // A running machine is refused by the task.
    PowerOn(second);
    Common::Error error = Thrown([&] { client->DeleteVirtualMachine(second); });
    EXPECT_EQ(error.GetCode(), ErrorCode::DeleteMachineFailed);
    EXPECT_EQ(error.GetDescription(), L"Failed to remove virtual machine '" + Common::FromUtf8String(second) + L"'.");
    // The fault is looked for through the client's error, which carries the task's error as its
    // cause.
    EXPECT_TRUE(IsFault(error, "InvalidState")) << Common::Error::GetFullText(error);
    ASSERT_NE(client->FindVirtualMachineByUuid(uuid), nullptr) << "a failed removal keeps it";

    // A busy server is asked again.
    ASSERT_TRUE(Peer().FailNext("Destroy_Task", "TaskInProgress", 2)) << Peer().ControlFailure();
    PowerOff(second);
    // The count is taken after the planned faults are set up, and before the removal that has to
    // meet them.
    const int calls = Peer().Calls("Destroy_Task");
    client->DeleteVirtualMachine(second);
    // Two requests are answered with TaskInProgress and the third is accepted, which makes three
    // calls for one removal.
    EXPECT_EQ(Peer().Calls("Destroy_Task"), calls + 3);
    EXPECT_FALSE(Listed(second));
    const int reads = Reads();
    EXPECT_EQ(client->FindVirtualMachineByUuid(uuid), nullptr);
    // A lookup that ends in the cache adds no reads. The higher count shows that the entry was
    // gone and the inventory was searched as well.
    EXPECT_GT(Reads(), reads) << "not answered from the cache";
}

// The removal is one request followed by reads of its task. If a lapsed login during those reads
// restarted the whole operation, the removal would be sent a second time for a machine that is
// already going.
TEST_P(ClientMachines, ARemovalWhoseLoginLapsesWhileItsTaskRunsIsNotSentAgain)
{
    // A machine of its own, so that the suite's machines stay.
    auto client = HostClient();
    VMCreationDescription description;
    description.Name = L"removed while the login lapses";
    description.MemoryMB = 256;
    description.DatastoreName = "LocalDS_0";
    const std::string id = client->CreateVirtualMachine(description)->GetId();
    // This check comes before the fault is set up, because it reads the server too and could use
    // the fault up.
    ASSERT_TRUE(Listed(id));
    // The first read of the removal's task meets a lapsed login.
    ASSERT_TRUE(Peer().FailNext("RetrieveProperties", "NotAuthenticated", 1)) << Peer().ControlFailure();
    const int calls = Peer().Calls("Destroy_Task");
    const Common::Error error = Thrown([&] { client->DeleteVirtualMachine(id); });
    // Thrown gives an empty error when nothing was thrown, so this line says that the removal
    // recovered and finished.
    EXPECT_FALSE(error) << Common::Error::GetFullText(error);
    // One request only was sent, so the login was renewed for the task's read and the removal was
    // not repeated.
    EXPECT_EQ(Peer().Calls("Destroy_Task"), calls + 1);
    EXPECT_FALSE(Listed(id));
}

TEST_P(ClientMachines, NewMachinesAreMadeOnTheClientsHostThroughTemplatesAndCached)
{
    auto client = HostClient();
    VMCreationDescription description;
    description.Name = L"made by the client";
    description.MemoryMB = 256;
    description.GuestOs = 61;
    description.DatastoreName = "LocalDS_0";
    // No folder or pool: the host's own.
    const int plain = Peer().Calls("CreateVM_Task");
    auto machine = client->CreateVirtualMachine(description);
    ASSERT_NE(machine, nullptr);
    const std::string id = machine->GetId();
    EXPECT_TRUE(Listed(id));
    EXPECT_EQ(Text(id, "name"), "made by the client");
    EXPECT_EQ(Reference(Ref("VirtualMachine", id), "runtime.host").GetValue(), hostId_);
    // In the host's folder, or as a child of its pool where the pool allows it.
    const bool inFolder = Peer().Calls("CreateVM_Task") > plain;
    const std::string sent = Peer().LastRequest(inFolder ? "CreateVM_Task" : "CreateChildVM_Task");
    const std::string pool = Reference(Ref("VirtualMachine", id), "resourcePool").GetValue();
    // The request is sent to the object it works on, so that object's id has to appear as a whole
    // element value in what was sent.
    EXPECT_NE(sent.find(">" + (inFolder ? machineFolder_ : pool) + "<"), std::string::npos) << sent;
    // Guest 61 reaches the server as windows7_64Guest, which shows that the number was not
    // replaced for this server's API version.
    EXPECT_NE(sent.find("windows7_64Guest"), std::string::npos) << sent;
    // The cache holds it: a lookup by id asks nothing.
    const int reads = Reads();
    EXPECT_EQ(client->GetVirtualMachineById(id)->GetId(), id);
    EXPECT_EQ(Reads(), reads);

    // Servers before API version 4 know Windows 7 only by the Longhorn names.
    struct Case {
        const char* api;
        int guest;
        int planned;
    };
    // Version 3.5 turns 61 into 33 and 60 into 32, while 59 lies outside the replaced numbers and
    // stays. From 4.0 on, 61 and 60 are kept.
    const Case cases[] = {{"3.5", 61, 33}, {"3.5", 60, 32}, {"3.5", 59, 59}, {"4.0", 61, 61}, {"4.0", 60, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.api) + " guest " + std::to_string(c.guest));
        std::string version = c.api;
        ns1__AboutInfo about;
        about.apiVersion = &version;
        // This changes the version that the client itself holds, so it comes after the checks that
        // need the server's real one. The structure points to the local string, which outlives the
        // call.
        client->ApplyAboutInfo(about);
        description.GuestOs = c.guest;
        // The template is only planned and never created, so the loop leaves no machines on the
        // server.
        const auto planned = client->CreateVirtualMachineTemplate(description);
        EXPECT_EQ(static_cast<int>(planned->GetGuestOsId()), c.planned);
        // The major version is the first character of the text: '3' - '0' gives 3. This works for
        // versions with a single leading digit only.
        EXPECT_EQ(planned->GetApiVersion().Major, static_cast<uint32_t>(c.api[0] - '0'));
        EXPECT_EQ(planned->GetHostId(), client->GetHostId());
    }
}

// A machine of two processors and 1 GB with a SCSI controller and one disk
// whose file the import uploads; `extra` goes into its hardware.
std::string OvfDescriptor(const std::string& extra = "")
{
    // The text is split after the last hardware item, where `extra` goes in. Instance ids 1 to 4
    // are taken, so an added item needs another. The disk names the SCSI controller by its id, 3,
    // as its parent. Its capacity is 2 * 2^30 bytes, or 2 GB, while the file to upload is declared
    // with 4096 bytes.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Envelope xmlns="http://schemas.dmtf.org/ovf/envelope/1" xmlns:ovf="http://schemas.dmtf.org/ovf/envelope/1"
    xmlns:rasd="http://schemas.dmtf.org/wbem/wscim/1/cim-schema/2/CIM_ResourceAllocationSettingData"
    xmlns:vssd="http://schemas.dmtf.org/wbem/wscim/1/cim-schema/2/CIM_VirtualSystemSettingData"
    xmlns:vmw="http://www.vmware.com/schema/ovf">
  <References><File ovf:id="file1" ovf:href="agent-disk1.vmdk" ovf:size="4096"/></References>
  <DiskSection><Info>Disks</Info>
    <Disk ovf:diskId="vmdisk1" ovf:fileRef="file1" ovf:capacity="2" ovf:capacityAllocationUnits="byte * 2^30"/>
  </DiskSection>
  <VirtualSystem ovf:id="agent">
    <Info>The agent's machine</Info>
    <OperatingSystemSection ovf:id="103" vmw:osType="windows7Server64Guest"><Info>Guest</Info></OperatingSystemSection>
    <VirtualHardwareSection>
      <Info>Hardware</Info>
      <System><vssd:ElementName>Virtual Hardware Family</vssd:ElementName><vssd:InstanceID>0</vssd:InstanceID>
        <vssd:VirtualSystemType>vmx-13</vssd:VirtualSystemType></System>
      <Item><rasd:ElementName>2 CPUs</rasd:ElementName><rasd:InstanceID>1</rasd:InstanceID>
        <rasd:ResourceType>3</rasd:ResourceType><rasd:VirtualQuantity>2</rasd:VirtualQuantity></Item>
      <Item><rasd:ElementName>1024 MB</rasd:ElementName><rasd:InstanceID>2</rasd:InstanceID>
        <rasd:ResourceType>4</rasd:ResourceType><rasd:VirtualQuantity>1024</rasd:VirtualQuantity></Item>
      <Item><rasd:ElementName>SCSI Controller 0</rasd:ElementName><rasd:InstanceID>3</rasd:InstanceID>
        <rasd:ResourceSubType>lsilogic</rasd:ResourceSubType><rasd:ResourceType>6</rasd:ResourceType></Item>
      <Item><rasd:ElementName>Hard disk 1</rasd:ElementName><rasd:InstanceID>4</rasd:InstanceID>
        <rasd:AddressOnParent>0</rasd:AddressOnParent><rasd:HostResource>ovf:/disk/vmdisk1</rasd:HostResource>
        <rasd:Parent>3</rasd:Parent><rasd:ResourceType>17</rasd:ResourceType></Item>)" +
           extra + R"(
    </VirtualHardwareSection>
  </VirtualSystem>
</Envelope>
)";
}

TEST_P(ClientMachines, AnOvfDescriptorMakesATemplateThatImportsItsConfigurationAndFiles)
{
    auto client = HostClient();
    VMImportDescription description;
    // The datastore and the pool are those of the first machine, which makes them a pair that the
    // client's host can use.
    description.DatastoreId = Children(Ref("VirtualMachine", vmId_), "datastore").at(0).GetValue();
    description.ResourcePoolId = Reference(Ref("VirtualMachine", vmId_), "resourcePool").GetValue();
    auto planned = client->CreateOvfVirtualMachineTemplate(OvfDescriptor(), description);
    ASSERT_NE(planned, nullptr);
    const std::string asked = Peer().LastRequest("CreateImportSpec");
    EXPECT_NE(asked.find(">" + description.DatastoreId + "<"), std::string::npos) << asked;
    EXPECT_NE(asked.find(">" + description.ResourcePoolId + "<"), std::string::npos) << asked;
    // These values come back from the server's reading of the descriptor: 1024 from the memory
    // item and 2 from the processor item.
    EXPECT_EQ(planned->GetMemoryMB(), 1024);
    EXPECT_EQ(planned->GetProcessorsCount(), 2);
    EXPECT_EQ(static_cast<int>(planned->GetGuestOsId()), ToNativeGuestOs("windows7Server64Guest"));
    EXPECT_EQ(planned->GetHostId(), client->GetHostId());
    // A search backwards from position 0 can match at the start only, so this tests that the path
    // begins with the bracket of a datastore name.
    EXPECT_EQ(planned->GetConfigFilePath().rfind("[", 0), 0u) << planned->GetConfigFilePath();

    // Operations between the descriptor's reading and the import free the
    // session's replies: the template imports from its own copy.
    for (int i = 0; i < 3; ++i) {
        // The session that is returned is not used. The call is made for its effect on the replies
        // of earlier operations.
        provider_->GetSupp();
        EXPECT_FALSE(ServerMachines().empty());
    }
    // The name is changed after the descriptor was read, and the check at the end shows that the
    // import uses the new one.
    planned->SetName(L"imported from a descriptor");
    std::unique_ptr<VixVMUploadController> upload = planned->CreateUploadable();
    ASSERT_NE(upload, nullptr);
    // The import request must carry the processors, memory and disk of the descriptor, although
    // the reply they came from is gone by now.
    const std::string imported = Peer().LastRequest("ImportVApp");
    EXPECT_NE(imported.find("memoryMB>1024</"), std::string::npos) << imported;
    EXPECT_NE(imported.find("numCPUs>2</"), std::string::npos) << imported;
    EXPECT_NE(imported.find("disk-0.vmdk"), std::string::npos) << imported;
    EXPECT_NE(upload->GetDiskUploadUrl(0, 0).find("/nfc/"), std::string::npos);
    // The commit ends the import. The id is asked for afterwards and then used to find the machine
    // on the server.
    upload->Commit();
    const std::string id = upload->GetVMId();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Text(id, "name"), "imported from a descriptor");
    EXPECT_TRUE(Listed(id));
}

TEST_P(ClientMachines, ADescriptorTheServerCannotReadOrImportIsAValidationError)
{
    auto client = HostClient();
    VMImportDescription description;
    description.DatastoreId = Children(Ref("VirtualMachine", vmId_), "datastore").at(0).GetValue();
    description.ResourcePoolId = Reference(Ref("VirtualMachine", vmId_), "resourcePool").GetValue();
    // All three failures carry this same text and code. What tells them apart is the cause, so
    // each step below checks the cause as well.
    const std::wstring text = Common::GetMessageText(Msg::kVsphereOvfValidationFailed);

    // Not XML: the server's fault is the cause.
    Common::Error error = Thrown([&] { client->CreateOvfVirtualMachineTemplate("<Envelope", description); });
    EXPECT_EQ(error.GetCode(), ErrorCode::OvfDescriptor);
    EXPECT_EQ(error.GetDescription(), text);
    EXPECT_TRUE(IsFaultWithTypeId(error.GetCause(), SOAP_TYPE_ns1__InvalidArgument))
        << Common::Error::GetFullText(error);

    // A device the server does not know: its first error is the cause.
    const std::string unknown = R"(
      <Item><rasd:ElementName>Sound card</rasd:ElementName><rasd:InstanceID>9</rasd:InstanceID>
        <rasd:ResourceType>35</rasd:ResourceType></Item>)";
    error = Thrown([&] { client->CreateOvfVirtualMachineTemplate(OvfDescriptor(unknown), description); });
    EXPECT_EQ(error.GetCode(), ErrorCode::OvfDescriptor);
    // The call succeeds here and the error is inside its result, so this goes through a different
    // branch from the steps before and after it.
    ASSERT_FALSE(error.GetCause().IsEmpty());
    // The unknown resource type, 35, has to appear in the cause, which shows that the server's own
    // message is kept.
    EXPECT_NE(Common::Error::GetFullText(error.GetCause()).find(L"35"), std::wstring::npos)
        << Common::Error::GetFullText(error);

    // The call fails: its error is the cause.
    ASSERT_TRUE(Peer().FailNext("CreateImportSpec", "InvalidState"));
    // The descriptor is the valid one, so the planned fault is the only reason for the failure.
    error = Thrown([&] { client->CreateOvfVirtualMachineTemplate(OvfDescriptor(), description); });
    EXPECT_EQ(error.GetCode(), ErrorCode::OvfDescriptor);
    EXPECT_TRUE(IsFault(error.GetCause(), "InvalidState"));
}

TEST_P(ClientMachines, AClientWithoutAHostRefusesTheHostsOperationsBeforeAskingTheServer)
{
    struct Case {
        const char* name;
        // The call takes the base class, so the same table serves both kinds of client made below.
        std::function<void(VixClient&)> call;
    };
    const Case cases[] = {
        {"GetMemoryMB", [](VixClient& c) { c.GetMemoryMB(); }},
        {"GetCpusSocketsCount", [](VixClient& c) { c.GetCpusSocketsCount(); }},
        {"GetCpusThreadsCount", [](VixClient& c) { c.GetCpusThreadsCount(); }},
        {"GetCpuInfo", [](VixClient& c) { c.GetCpuInfo(); }},
        {"GetManagementServerIp", [](VixClient& c) { c.GetManagementServerIp(); }},
        {"GetConnectionState", [](VixClient& c) { c.GetConnectionState(); }},
        {"GetResourceName", [](VixClient& c) { c.GetResourceName(); }},
        {"EnumVirtualNetworks", [](VixClient& c) { std::list<std::string> ids; c.EnumVirtualNetworks(ids); }},
        {"EnumVirtualSwitches",
         [](VixClient& c) { std::list<VirtualSwitchInfo> s; c.EnumVirtualSwitches(s); }},
        {"EnumVirtualNics",
         [](VixClient& c) { std::list<VirtualNicInfo> n; c.EnumVirtualNics(n); }},
        {"EnumPhysicalNics",
         [](VixClient& c) { std::list<PhysicalNicInfo> n; c.EnumPhysicalNics(n); }},
        {"AddVirtualSwitch", [](VixClient& c) { c.AddVirtualSwitch("vSwitchNone"); }},
        {"RemoveVirtualSwitch", [](VixClient& c) { c.RemoveVirtualSwitch("vSwitch0"); }},
        {"CreateVirtualMachine",
         [](VixClient& c) { c.CreateVirtualMachine(VMCreationDescription()); }},
    };
    // The client every server offers is the vCenter form, as is a
    // vCenter's own client.
    std::vector<std::unique_ptr<VixClient>> clients;
    clients.push_back(CreateBasicClient(provider_));
    if (GetParam().vcenter)
        clients.push_back(CreateVirtualCenterClient(provider_));
    // The sum covers the property reads and the changing calls that these operations could send.
    // If it stays the same, the client was refused before it asked the server anything.
    auto sent = [&] {
        return Peer().Calls("RetrieveProperties") + Peer().Calls("AddVirtualSwitch") +
               Peer().Calls("RemoveVirtualSwitch") + Peer().Calls("CreateVM_Task");
    };
    for (auto& client : clients) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The capture is made anew for each case, so the assertions of an earlier case cannot
            // be counted in a later one.
            testsupport::AssertionCapture assertions;
            const int before = sent();
            const Common::Error error = Thrown([&] { c.call(*client); });
            EXPECT_EQ(error.GetCode(), ErrorCode::ClientUnavailable) << Common::ErrorToUtf8(error);
            EXPECT_EQ(error.GetDescription(), Common::GetMessageText(Msg::kVsphereClientUnavailable));
            // The list holds exactly one expression, so the check for a host runs once per
            // operation and nothing after it asserts.
            EXPECT_EQ(assertions.Expressions(), std::vector<std::string>{"!HostId.empty()"});
            EXPECT_EQ(sent(), before);
        }
    }
    // The host's own client answers.
    EXPECT_GT(HostClient()->GetMemoryMB(), 0);
}

// Each test runs once for every peer model, and the model's name becomes the end of the test's
// name. Inside a test, GetParam().vcenter tells the two kinds of server apart.
INSTANTIATE_TEST_SUITE_P(Models, ClientMachines, ::testing::ValuesIn(testpeers::kVspherePeerModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
