// The machine object's identity, settings, power, moves, snapshots and
// screenshots against the loopback vSphere peer, on an ESX host and on a
// vCenter server: what each change sends, when the record is read again,
// the retry rules of snapshots, and the errors of failed calls, failed tasks
// and bad answers.
#include "vm_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/strings.h"
#include "foundation/trace.h"
#include "inventory_peer_fixture.h"
#include "machine_peer_fixture.h"
#include "testpeers/vsphere_peer.h"
#include "vsphere/conversions.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"
#include "vsphere/vix_snapshot.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vix_virtual_machine.h"

#include "soapH.h"

namespace {

using namespace VirtualWareRaw;
using inventorytest::Thrown;

// The tests expect this code when a call's own fault reaches the caller without being replaced by
// a machine error, as with SetInstanceUuid and UpgradeHardware. The licence message for snapshots
// keeps it too.
constexpr uint32_t kFaultCode = 0x530128;

// Errors handed to the trace while it lives.
class TraceRecorder : public Common::TraceSink {
public:
    // Copies the installed hooks and replaces only the sink, so the other hook settings stay in
    // force while a test records. The destructor puts the saved copy back, so nested recorders
    // must be destroyed in reverse order of creation.
    TraceRecorder() : saved_(Common::GetTraceHooks())
    {
        Common::TraceHooks hooks = saved_;
        hooks.sink = this;
        Common::SetTraceHooks(hooks);
    }
    ~TraceRecorder() override { Common::SetTraceHooks(saved_); }
    void TraceError(int, const Common::Error& error) override { errors.push_back(error); }
    // Puts the module number in front of the text so that a test can match both with one string:
    // module 73 with text "abc" is stored as "73 abc". A null text is stored as an empty one,
    // because building a wstring from null is undefined.
    void Trace(int, int module, int, const wchar_t* text) override
    {
        texts.push_back(std::to_wstring(module) + L" " + (text != nullptr ? text : L""));
    }
    // Messages traced with arguments are dropped, so a test can't find them in texts.
    void TraceWithArgs(int, int, int, const wchar_t*, const Common::TraceArgument*, int) override {}

    std::vector<Common::Error> errors;
    std::vector<std::wstring> texts;

private:
    Common::TraceHooks saved_;
};

// Declared ahead of its definition because ChangeMembers calls it first.
size_t StartTag(const std::string& body, const std::string& name, size_t from);

// The local names of the elements directly inside the configuration change of a
// request body, in order.
std::vector<std::string> ChangeMembers(const std::string& body)
{
    std::vector<std::string> members;
    const auto start = StartTag(body, "spec", 0);
    if (start == std::string::npos)
        return members;
    // Depth counts the open elements from the spec tag on. The spec tag itself is met at depth 0
    // and raises it to 1, so a name is recorded at depth 1 only. For <spec><a/><b><c/></b></spec>
    // the result is a, b: c is met at depth 2, and the closing spec tag brings the depth back to 0
    // and ends the scan.
    int depth = 0;
    for (auto at = body.find('<', start); at != std::string::npos; at = body.find('<', at + 1)) {
        const bool closing = body.compare(at, 2, "</") == 0;
        const auto end = body.find('>', at);
        if (end == std::string::npos)
            break;
        // A self-closing tag has its slash right before the bracket, even after attributes. It has
        // no closing tag to lower the depth again, so it must not raise it below.
        const bool empty = body[end - 1] == '/';
        std::string name = body.substr(at + (closing ? 2 : 1), end - at - (closing ? 2 : 1));
        name = name.substr(0, name.find_first_of(" /"));
        // Drops a namespace prefix, so "ns1:memoryMB" becomes "memoryMB". Without a colon, find
        // returns npos, and npos + 1 wraps round to 0, which keeps the whole name.
        name = name.substr(name.find(':') + 1);
        if (closing) {
            // The tag that closes spec ends the scan, so elements after the configuration change
            // are not taken for members of it.
            if (--depth == 0)
                break;
            continue;
        }
        if (depth == 1)
            members.push_back(name);
        if (!empty)
            ++depth;
    }
    return members;
}

// The position of the first start tag of `name` (with or without a
// namespace prefix) in a request body, npos when none.
size_t StartTag(const std::string& body, const std::string& name, size_t from)
{
    for (size_t at = body.find('<', from); at != std::string::npos; at = body.find('<', at + 1)) {
        // In a closing tag the slash directly follows the bracket, so the name cut out below is
        // empty and can't match. That is how closing tags are passed over without a test of their
        // own.
        size_t end = body.find_first_of(" />", at);
        if (end == std::string::npos)
            break;
        std::string tag = body.substr(at + 1, end - at - 1);
        tag = tag.substr(tag.find(':') + 1);
        if (tag == name)
            return at;
    }
    return std::string::npos;
}

// The text of the first element `name` in a request body ("<absent>" when
// none).
std::string Element(const std::string& body, const std::string& name)
{
    const auto open = StartTag(body, name, 0);
    if (open == std::string::npos)
        return std::string("<absent>");
    // The text runs from the end of the start tag to the next closing tag of whatever name, so
    // this suits elements that hold plain text. With child elements the result would contain their
    // markup.
    const auto from = body.find('>', open) + 1;
    return body.substr(from, body.find("</", from) - from);
}

// Wraps a body in a SOAP 1.1 envelope, for answers that a test hands to the peer through ReplyNext
// in place of the peer's own.
std::string Envelope(const std::string& content)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<soapenv:Body>" +
           content + "</soapenv:Body></soapenv:Envelope>";
}

// The machine fixture's peers with five machines in the folder (and a vApp
// beside them on the vCenter), one for each group of tests.
class MachineOpsPeer : public machinetest::MachinePeerFixture {
protected:
    static void SetUpTestSuite()
    {
        testpeers::VspherePeerOptions esx;
        esx.machines = 5;
        testpeers::VspherePeerOptions vcenter = testpeers::OneDatacenter(esx, 1, 0);
        // Set after the vCenter options were derived from the ESX ones, so the ESX host gets no
        // vApp.
        vcenter.vapps = 1;
        UsePeers(esx, vcenter);
    }
    void SetUp() override
    {
        MachinePeerFixture::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so its failure has to be
        // asked for here. Otherwise the code below would work with peers or ids that were not set
        // up.
        if (HasFatalFailure())
            return;
        // The tests use indexes 0 to 4, so a shorter list is reported here, before at() in Machine
        // could throw.
        ASSERT_GE(machines_.size(), 5u);
        for (const auto& child : Children(Ref("ResourcePool", rootPoolId_), "resourcePool")) {
            if (child.GetType() == "VirtualApp")
                vAppId_ = child.GetValue();
        }
    }

    // Machine `index` of the folder: each test works on its own one.
    std::unique_ptr<VixVirtualMachineEx> Machine(size_t index, ApiVersion version = {6, 7})
    {
        // Index 0 serves the settings, 1 the repeats and failed changes, 2 power and upgrade, 3
        // moves, screenshots and answers without a task, and 4 the snapshots. Two calls with one
        // index give separate objects for the same machine on the server, so tests that share an
        // index must leave it usable for each other.
        return CreateVixVirtualMachine(machines_.at(index), session_, nullptr, VirtualMachine(), version);
    }
    template <class T>
    T* Property(const std::string& vmId, const std::string& path)
    {
        // Reads through the session and not through the machine object, which gives the tests a
        // second source to compare the object's answers with. The result is null when the property
        // is absent or of another type than T.
        return dynamic_cast<T*>(session_->GetDynamicProperty(ManagedObjectReference("VirtualMachine", vmId), path));
    }
    int Calls(const std::string& method) { return Peer().Calls(method); }
    // Makes the task of a method fail, while Peer().FailNext makes the call itself fail. The tests
    // need both, because the two often end in different errors. Returns false when the peer does
    // not confirm the order with "ok", so callers assert on it.
    bool FailTask(const std::string& method, const std::string& fault, int count = 1)
    {
        std::string answer;
        return Peer().DiskControl("/taskfail?method=" + method + "&fault=" + fault + "&count=" + std::to_string(count),
                                  answer) &&
               answer == "ok";
    }

    // Stays empty when the root pool has no vApp among its children. The move test insists on a
    // value on vCenter only.
    std::string vAppId_;
};

// --- settings ------------------------------------------------------------------

struct SetterCase {
    const char* name;
    std::function<void(VixVirtualMachine&)> change;
    const char* member;  // the one member of the configuration change sent
    const char* sent;    // its text
    // Called on the same object right after the change, so it holds only if the object no longer
    // answers from the record it had cached.
    std::function<bool(VixVirtualMachine&)> readsBack;
};

// The cases run one after another on one machine, so each starts from the settings its
// predecessors left: secure boot, for instance, is switched on when the firmware is already EFI.
TEST_P(MachineOpsPeer, EachSetterSendsItsOneFieldAndTheRecordIsReadAgain)
{
    // The table below keeps a pointer into this string and lambdas that refer to it, so it has to
    // outlive the table and stay unchanged.
    const std::string newUuid = "5029a1b2-0000-4000-8000-00000000abcd";
    // The names and notes with non-ASCII letters show that wide text arrives as UTF-8 in the
    // request and comes back intact. Secure boot is nested inside bootOptions, so its expected
    // text carries a piece of markup to tie the value to the inner element.
    const SetterCase cases[] = {
        {"SetMemoryMB", [](VixVirtualMachine& m) { m.SetMemoryMB(4096); }, "memoryMB", "4096",
         [](VixVirtualMachine& m) { return m.GetMemoryMB() == 4096; }},
        {"SetName", [](VixVirtualMachine& m) { m.SetName(L"Mäschine 7"); }, "name", "Mäschine 7",
         [](VixVirtualMachine& m) { return m.GetName() == L"Mäschine 7"; }},
        {"SetAnnotation", [](VixVirtualMachine& m) { m.SetAnnotation(L"nightly ✓"); }, "annotation", "nightly ✓",
         [](VixVirtualMachine& m) { return m.GetAnnotation() == L"nightly ✓"; }},
        {"SetProcessorsCount", [](VixVirtualMachine& m) { m.SetProcessorsCount(4); }, "numCPUs", "4",
         [](VixVirtualMachine& m) { return m.GetProcessorsCount() == 4; }},
        {"SetProcessorCoresCount", [](VixVirtualMachine& m) { m.SetProcessorCoresCount(2); }, "numCoresPerSocket",
         "2", [](VixVirtualMachine& m) { return m.GetProcessorCoresCount() == 2; }},
        {"SetGuestOsId", [](VixVirtualMachine& m) { m.SetGuestOsId(GuestOsType::Linux64bit); }, "guestId",
         ToSoapGuestOsId(static_cast<int>(GuestOsType::Linux64bit)),
         [](VixVirtualMachine& m) { return m.GetGuestOsId() == GuestOsType::Linux64bit; }},
        {"SetFirmwareType", [](VixVirtualMachine& m) { m.SetFirmwareType(FirmwareType::Q35Ovmf); }, "firmware",
         "efi", [](VixVirtualMachine& m) { return m.GetFirmwareType() == FirmwareType::Q35Ovmf; }},
        {"SetEfiSecureBoot", [](VixVirtualMachine& m) { m.SetEfiSecureBoot(true); }, "bootOptions",
         "efiSecureBootEnabled>true<",
         [](VixVirtualMachine& m) { return m.GetEfiSecureBoot(); }},
        // These three left the record as it was before the change.
        {"SetChangeBlockTracking", [](VixVirtualMachine& m) { m.SetChangeBlockTracking(true); },
         "changeTrackingEnabled", "true", [](VixVirtualMachine& m) { return m.GetChangeBlockTracking(); }},
        {"SetInstanceUuid", [&](VixVirtualMachine& m) { m.SetInstanceUuid(newUuid); }, "instanceUuid",
         newUuid.c_str(), [&](VixVirtualMachine& m) { return m.GetInstanceUuid() == newUuid; }},
    };
    auto machine = Machine(0);
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // the record is cached before the change
        machine->GetName();
        // Counted after GetName has filled the cache. If the count still stands after GetMemoryMB,
        // that getter was answered from the cache, and the rise checked after the change then
        // means something.
        const int reads = Calls("RetrieveProperties");
        machine->GetMemoryMB();
        ASSERT_EQ(Calls("RetrieveProperties"), reads) << "the record is cached";

        c.change(*machine);
        const std::string body = Peer().LastRequest("ReconfigVM_Task");
        // Comparing the whole list also catches a setter that sends further fields along and would
        // overwrite settings the caller did not touch.
        EXPECT_EQ(ChangeMembers(body), std::vector<std::string>{c.member}) << body;
        const std::string member = c.member;
        // The search for the value starts at the member's own tag, so the same text earlier in the
        // body, a "4" in an id for example, can't satisfy the check.
        const auto open = StartTag(body, member, 0);
        ASSERT_NE(open, std::string::npos);
        EXPECT_NE(body.find(c.sent, open), std::string::npos) << body;

        // Counted anew after the change, so that reads made while the change was running don't
        // count. None of the cases sets the hardware version, so a read here comes from the
        // emptied cache.
        const int before = Calls("RetrieveProperties");
        machine->GetHardwareVersion();
        EXPECT_GT(Calls("RetrieveProperties"), before) << "the change emptied the record cache";
        EXPECT_TRUE(c.readsBack(*machine));
    }
}

TEST_P(MachineOpsPeer, OlderApiVersionsSendAndReadNothing)
{
    struct Case {
        const char* name;
        ApiVersion version;
        std::function<void(VixVirtualMachine&)> act;
    };
    // The first four cases use a version too old for the setting: setters do nothing and getters
    // give a fixed default. The last one has a current version but an unknown path kind, which is
    // refused before the server is asked.
    const Case cases[] = {
        {"SetFirmwareType at 4", {4, 1}, [](VixVirtualMachine& m) { m.SetFirmwareType(FirmwareType::Q35Ovmf); }},
        {"GetFirmwareType at 4", {4, 1},
         [](VixVirtualMachine& m) { EXPECT_EQ(m.GetFirmwareType(), FirmwareType::I440fxSeaBios); }},
        {"SetChangeBlockTracking at 3", {3, 5}, [](VixVirtualMachine& m) { m.SetChangeBlockTracking(true); }},
        {"GetChangeBlockTracking at 3", {3, 5}, [](VixVirtualMachine& m) { EXPECT_FALSE(m.GetChangeBlockTracking()); }},
        {"GetDirectory of kind 3", {6, 7},
         [](VixVirtualMachine& m) {
             const Common::Error error = Thrown([&] { m.GetDirectory(3); });
             EXPECT_EQ(error.GetCode(), kUnknownPathType);
             EXPECT_EQ(error.GetDescription(), L"An unknown path type of virtual machine '3'.");
             EXPECT_FALSE(error.GetCause());
         }},
    };
    // the record is read once so a later read would show
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, with the counters taken after it was made. A read or
        // change sent by the call under test itself would therefore raise them.
        auto machine = Machine(0, c.version);
        const int reads = Calls("RetrieveProperties");
        const int changes = Calls("ReconfigVM_Task");
        c.act(*machine);
        EXPECT_EQ(Calls("RetrieveProperties"), reads);
        EXPECT_EQ(Calls("ReconfigVM_Task"), changes);
    }
}

TEST_P(MachineOpsPeer, SinglePropertiesAreReadAnewAndAbsentOnesAreClearErrors)
{
    auto machine = Machine(0);
    const std::string vmId = machines_[0];
    // Path kind 0 is compared with the log directory read through the session. When the server has
    // no such property, an empty string is expected and no error.
    EXPECT_EQ(machine->GetDirectory(0), Property<xsd__string>(vmId, "config.files.logDirectory") != nullptr
                                            ? Property<xsd__string>(vmId, "config.files.logDirectory")->__item
                                            : std::string());
    EXPECT_TRUE(machine->CanUpgradeHardware());
    // An unknown key gives an empty value, so a caller can't tell a missing key from one with an
    // empty value.
    EXPECT_EQ(machine->GetExtraConfigurationValue("no.such.key"), "");
    auto* pool = Property<ns1__ManagedObjectReference>(vmId, "resourcePool");
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(machine->GetResourcePoolId(), pool->__item);

    // a reply without the value is the server-object error naming the path
    for (const std::string path : {"runtime.powerState", "guest.ipAddress"}) {
        SCOPED_TRACE(path);
        // The answer is a valid one with status 200 that names the machine but holds no
        // properties. It tests the handling of a missing value, not of a failed call.
        ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200,
                                     inventorytest::ContentsReply(inventorytest::Object("VirtualMachine", vmId, ""))));
        const Common::Error error = Thrown([&] {
            if (path == "runtime.powerState")
                machine->GetPowerState();
            else
                machine->GetIpAddress();
        });
        EXPECT_EQ(error.GetCode(), ErrorCode::ServerObject);
        EXPECT_NE(error.GetDescription().find(Common::FromUtf8String(path)), std::wstring::npos);
    }
}

TEST_P(MachineOpsPeer, ExtraConfigurationIsSentInKeyOrderAndRepeatedAfterFaults)
{
    auto machine = Machine(1);
    // The map sorts its keys, so alpha.key is sent before zeta.key although it is listed second
    // here.
    const std::map<std::wstring, std::wstring> values = {{L"zeta.key", L"last"}, {L"alpha.key", L"ä first"}};
    // two faults of the call and one of its task are each met by a new call
    ASSERT_TRUE(Peer().FailNext("ReconfigVM_Task", "ConcurrentAccess", 2));
    ASSERT_TRUE(FailTask("ReconfigVM_Task", "ConcurrentAccess"));
    const int calls = Calls("ReconfigVM_Task");
    machine->GetName();
    machine->SetExtraConfiguration(values);
    // Two refused calls, one call whose task fails and one that succeeds make four.
    EXPECT_EQ(Calls("ReconfigVM_Task"), calls + 4);
    const std::string body = Peer().LastRequest("ReconfigVM_Task");
    EXPECT_EQ(ChangeMembers(body), (std::vector<std::string>{"extraConfig", "extraConfig"})) << body;
    EXPECT_LT(body.find("alpha.key"), body.find("zeta.key"));
    // The vSphere schema leaves the type of an option's value open, so the request has to state it
    // on the element.
    EXPECT_NE(body.find("xsd:string"), std::string::npos) << body;
    EXPECT_EQ(machine->GetExtraConfigurationValue("alpha.key"), "ä first");
    EXPECT_EQ(machine->GetExtraConfigurationValue("zeta.key"), "last");

    // six faults of the call or of its task spend the five repeats: the
    // caller gets the fault itself, not a word about processors
    struct Case {
        const char* name;
        std::function<bool()> fail;
    };
    // Six faults are one first attempt and five repeats, so no attempt is left that could succeed,
    // and none of the faults is left over for the next case.
    const Case cases[] = {
        {"Call", [&] { return Peer().FailNext("ReconfigVM_Task", "ConcurrentAccess", 6); }},
        {"Task", [&] { return FailTask("ReconfigVM_Task", "ConcurrentAccess", 6); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.fail());
        const int before = Calls("ReconfigVM_Task");
        const Common::Error error = Thrown([&] { machine->SetExtraConfiguration(values); });
        EXPECT_EQ(Calls("ReconfigVM_Task"), before + 6);
        ASSERT_TRUE(error);
        // Once the repeats are spent, the fault is not wrapped in the general error for a failed
        // change, so callers can still recognise concurrent access.
        EXPECT_NE(error.GetCode(), kMachineChangeFailed) << Common::Error::GetFullText(error);
        EXPECT_EQ(Common::Error::GetFullText(error).find(L"processors"), std::wstring::npos)
            << Common::Error::GetFullText(error);
        EXPECT_TRUE(IsFault(error, "ConcurrentAccess"));
    }
}

TEST_P(MachineOpsPeer, FailedChangesNameTheMachineOrPassTheCallsErrorOn)
{
    auto machine = Machine(1);
    const std::wstring name = machine->GetName();
    struct Case {
        const char* name;
        std::function<void()> act;
        uint32_t code;
        std::wstring text;  // empty: the call's own error
    };
    // Three setters wrap a refused call in an error with their own text and keep the fault as its
    // cause. SetInstanceUuid lets the call's error through, which the empty text marks, so the
    // checks on text and cause are skipped for it.
    const Case cases[] = {
        {"SetMemoryMB", [&] { machine->SetMemoryMB(1024); }, kMachineChangeFailed, L"Failed to set the memory size."},
        {"SetAnnotation", [&] { machine->SetAnnotation(L"x"); }, kMachineChangeFailed,
         L"Failed to set annotation for virtual machine '" + name + L"'."},
        {"SetChangeBlockTracking", [&] { machine->SetChangeBlockTracking(false); }, kMachineChangeFailed,
         L"Failed to configure Changed Block Tracking (CBT)."},
        {"SetInstanceUuid", [&] { machine->SetInstanceUuid("5029a1b2-0000-4000-8000-000000000001"); }, kFaultCode,
         L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One fault is enough, because this kind is not repeated. If it were, the second call
        // would succeed and nothing would be thrown.
        ASSERT_TRUE(Peer().FailNext("ReconfigVM_Task", "InvalidState"));
        const Common::Error error = Thrown(c.act);
        EXPECT_EQ(error.GetCode(), c.code);
        EXPECT_TRUE(IsFault(error, "InvalidState"));
        if (!c.text.empty()) {
            EXPECT_EQ(error.GetDescription(), c.text);
            EXPECT_TRUE(IsFault(error.GetCause(), "InvalidState"));
        }
    }
    // a failed task is the wait's error, unwrapped
    ASSERT_TRUE(FailTask("ReconfigVM_Task", "InvalidState"));
    // The same setter as in the first case above, but here the call is accepted and its task
    // fails. Whether the error is wrapped depends on which of the two steps failed.
    const Common::Error error = Thrown([&] { machine->SetMemoryMB(2048); });
    EXPECT_NE(error.GetCode(), kMachineChangeFailed);
    EXPECT_TRUE(IsFault(error, "InvalidState"));
}

// --- power and moves -------------------------------------------------------------

TEST_P(MachineOpsPeer, PowerOffOnAndTheFailures)
{
    auto machine = Machine(2);
    const std::wstring name = machine->GetName();
    // The state the machine is in at the start is not taken for granted, and a machine that is
    // already off is not switched off again.
    if (machine->GetPowerState() != PowerState::Stopped)
        machine->PowerOff();
    EXPECT_EQ(machine->GetPowerState(), PowerState::Stopped);
    machine->PowerOn();
    EXPECT_EQ(machine->GetPowerState(), PowerState::Running);
    // No host is named in the request, so the choice is left to the server.
    EXPECT_EQ(Element(Peer().LastRequest("PowerOnVM_Task"), "host"), "<absent>");

    // the server refuses the call: the error names the machine
    ASSERT_TRUE(Peer().FailNext("PowerOnVM_Task", "InvalidState"));
    Common::Error error = Thrown([&] { machine->PowerOn(); });
    EXPECT_EQ(error.GetCode(), kMachinePowerOnFailed);
    EXPECT_EQ(error.GetDescription(), L"Failed to power on virtual machine '" + name + L"'.");
    EXPECT_TRUE(IsFault(error.GetCause(), "InvalidState"));
    // the task fails (it is on already): the wait's own error
    error = Thrown([&] { machine->PowerOn(); });
    EXPECT_NE(error.GetCode(), kMachinePowerOnFailed);
    // (a task's fault goes by its nearest listed class)
    EXPECT_TRUE(IsFault(error, "InvalidState")) << Common::Error::GetFullText(error);

    machine->ShutdownGuest();
    EXPECT_EQ(machine->GetPowerState(), PowerState::Stopped);
    // The machine is already off after the first shutdown, so the second one is refused.
    error = Thrown([&] { machine->ShutdownGuest(); });
    EXPECT_EQ(error.GetCode(), kShutdownGuestFailed);
    EXPECT_EQ(error.GetDescription(), L"Failed to shut down the guest system of virtual machine '" + name + L"'.");
    ASSERT_TRUE(Peer().FailNext("PowerOffVM_Task", "InvalidState"));
    error = Thrown([&] { machine->PowerOff(); });
    EXPECT_EQ(error.GetCode(), kMachinePowerOffFailed);
    EXPECT_EQ(error.GetDescription(), L"Failed to power off virtual machine '" + name + L"'.");
    // The refused power-off changed nothing and the machine is still off from ShutdownGuest, so it
    // is started again before the test ends.
    machine->PowerOn();
}

TEST_P(MachineOpsPeer, UpgradeSendsTheVersionOnlyWhenGivenAndRereadsTheRecord)
{
    auto machine = Machine(2);
    // Puts the old version into the cache. Without this read, the comparison after the upgrade
    // would pass even if UpgradeHardware left the cache alone.
    machine->GetHardwareVersion();
    machine->UpgradeHardware("");
    EXPECT_EQ(Element(Peer().LastRequest("UpgradeVM_Task"), "version"), "<absent>");
    // Read through the session, past the machine object's cache, so it is the version the server
    // has after the upgrade.
    const std::string upgraded = Property<xsd__string>(machines_[2], "config.version")->__item;
    EXPECT_EQ(machine->GetHardwareVersion(), upgraded) << "the record is read again";
    machine->UpgradeHardware("vmx-19");
    EXPECT_EQ(Element(Peer().LastRequest("UpgradeVM_Task"), "version"), "vmx-19");
    ASSERT_TRUE(Peer().FailNext("UpgradeVM_Task", "AlreadyUpgraded"));
    const Common::Error error = Thrown([&] { machine->UpgradeHardware("vmx-19"); });
    EXPECT_EQ(error.GetCode(), kFaultCode) << "the call's error, unwrapped";
    EXPECT_TRUE(IsFault(error, "AlreadyUpgraded"));
}

TEST_P(MachineOpsPeer, MovesIntoFoldersAndPools)
{
    auto machine = Machine(3);
    // Kept so that the machine can be returned to its own pool, which later tests with the same
    // index may rely on.
    const std::string pool = machine->GetResourcePoolId();
    int calls = Calls("MoveIntoFolder_Task");
    machine->MoveToFolder(machineFolder_);
    EXPECT_EQ(Calls("MoveIntoFolder_Task"), calls + 1);
    const std::string body = Peer().LastRequest("MoveIntoFolder_Task");
    // The brackets on both sides make the whole id match: ">vm-1<" is not found in ">vm-10<".
    EXPECT_NE(body.find(">" + machineFolder_ + "<"), std::string::npos);
    EXPECT_NE(body.find(">" + machines_[3] + "<"), std::string::npos);

    Common::Error error = Thrown([&] { machine->MoveToFolder("group-none"); });
    EXPECT_EQ(error.GetCode(), kMoveToFolderFailed);
    EXPECT_EQ(error.GetDescription(), session_->GetLastSoapErrorText());
    EXPECT_TRUE(IsFault(error, "ManagedObjectNotFound"));
    error = Thrown([&] { machine->MoveToResourcePool("resgroup-none"); });
    EXPECT_EQ(error.GetCode(), kMoveToResourcePoolFailed);
    EXPECT_TRUE(IsFault(error, "ManagedObjectNotFound"));

    machine->MoveToResourcePool(pool);
    EXPECT_EQ(machine->GetResourcePoolId(), pool);
    // The ESX host was set up without a vApp, so its run ends here.
    if (!GetParam().vcenter)
        return;
    // into the vApp: from there it is not moved to a folder
    ASSERT_FALSE(vAppId_.empty());
    machine->MoveToResourcePool(vAppId_);
    EXPECT_EQ(machine->GetResourcePoolId(), vAppId_);
    // For a machine inside a vApp, MoveToFolder returns without an error and without a call. A
    // caller can't tell from its return that nothing was moved.
    calls = Calls("MoveIntoFolder_Task");
    machine->MoveToFolder(machineFolder_);
    EXPECT_EQ(Calls("MoveIntoFolder_Task"), calls);
    machine->MoveToResourcePool(pool);
    EXPECT_EQ(machine->GetResourcePoolId(), pool);
}

// --- snapshots and screenshots -----------------------------------------------------

std::vector<std::string> Names(const std::vector<std::unique_ptr<VixSnapshot>>& snapshots)
{
    std::vector<std::string> names;
    for (const auto& snapshot : snapshots)
        names.push_back(snapshot->GetSnapshotName());
    return names;
}

TEST_P(MachineOpsPeer, SnapshotTreeInPreOrderAndThePathFromTheCurrentOne)
{
    auto machine = Machine(4);
    std::list<std::string> ids;
    machine->GetAllSnapshotIDs(ids);
    // The snapshot tests share this machine and start from an empty tree, so each of them has to
    // remove what it creates.
    ASSERT_TRUE(ids.empty());
    EXPECT_FALSE(machine->GetCurrentSnapshot());
    EXPECT_TRUE(machine->GetSnapshotPathFromCurrent().empty());

    const std::string a = machine->CreateSnapshot(L"A", L"first", false);
    EXPECT_EQ(Element(Peer().LastRequest("CreateSnapshot_Task"), "memory"), "false");
    EXPECT_EQ(Element(Peer().LastRequest("CreateSnapshot_Task"), "quiesce"), "false");
    const std::string b = machine->CreateSnapshot(L"B", L"", false);
    const std::string d = machine->CreateSnapshot(L"D", L"", false);
    // Going back to A before creating C makes C a second child of A beside B, while D stays below
    // B. In pre-order the tree is A, B, D, C, which differs from the order of creation: A, B, D, C
    // is also the order in time, but the nesting is what the path check below tells apart.
    machine->RevertToSnapshot(a);
    const std::string c = machine->CreateSnapshot(L"C", L"", false);
    machine->RevertToSnapshot(d);

    machine->GetAllSnapshotIDs(ids);
    EXPECT_EQ(ids, (std::list<std::string>{a, b, d, c}));
    EXPECT_EQ(machine->GetCurrentSnapshot(), d);
    // The path runs from the current snapshot up to the root: D, its parent B, then A. C is on
    // another branch and does not appear.
    const auto path = machine->GetSnapshotPathFromCurrent();
    EXPECT_EQ(Names(path), (std::vector<std::string>{"D", "B", "A"}));
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[2]->GetSnapshotId(), a);
    EXPECT_EQ(path[2]->GetSnapshotDescription(), "first");
    EXPECT_EQ(path[2]->GetMachineRecord().Id, machines_[4]);
    EXPECT_EQ(path[2]->GetMachineRecord().Name, machine->GetName());
    EXPECT_GT(path[2]->GetCreateTime(), 1600000000);
    // every enumeration starts at the first disk
    std::unique_ptr<VixDisk> disk;
    auto disks = path[2]->EnumerateDisks();
    int count = 0;
    while (disks->Next(disk))
        ++count;
    EXPECT_GT(count, 0);
    // The first enumeration was run to its end. A second one from the same snapshot must deliver a
    // disk again, so the position belongs to the enumeration and not to the snapshot.
    auto again = path[2]->EnumerateDisks();
    ASSERT_TRUE(again->Next(disk));
    EXPECT_NE(disk->GetController(), nullptr);

    machine->RevertCurrentSnapshot();
    // Children go before their parents: C and D have none, B has none once D is gone, and A is
    // last.
    for (const std::string& id : {c, d, b, a})
        machine->RemoveSnapshot(id);
    // The list still holds the four ids from before, so finding it empty also shows that
    // GetAllSnapshotIDs clears what it is given.
    machine->GetAllSnapshotIDs(ids);
    EXPECT_TRUE(ids.empty());
}

TEST_P(MachineOpsPeer, DefaultNameAndQuiescedSnapshot)
{
    auto machine = Machine(4);
    // Installed before the snapshot is created, because the message is traced during the call.
    TraceRecorder trace;
    const std::string id = machine->CreateSnapshot(L"", L"", true);
    const std::string body = Peer().LastRequest("CreateSnapshot_Task");
    const std::string name = Element(body, "name");
    // The fixed prefix takes 8 of the 32 characters, which leaves 24 for the part that follows.
    EXPECT_EQ(name.size(), 32u) << name;
    EXPECT_EQ(name.rfind("Varonel_", 0), 0u) << name;
    EXPECT_EQ(name.find('\n'), std::string::npos);
    EXPECT_EQ(Element(body, "quiesce"), "true");
    EXPECT_EQ(Element(body, "memory"), "false");
    // Written in the form TraceRecorder stores: the module number, a space, then the text.
    const std::wstring expected = L"73 Creating application-consistent snapshot '" + Common::FromUtf8String(name) + L"'...";
    EXPECT_NE(std::find(trace.texts.begin(), trace.texts.end(), expected), trace.texts.end());
    machine->RemoveSnapshot(id);
}

TEST_P(MachineOpsPeer, SnapshotFaultsAndTheirRepeats)
{
    auto machine = Machine(4);
    // a quiesce fault of the task ends it at once
    ASSERT_TRUE(FailTask("CreateSnapshot_Task", "ApplicationQuiesceFault"));
    int calls = Calls("CreateSnapshot_Task");
    Common::Error error = Thrown([&] { machine->CreateSnapshot(L"Q", L"", true); });
    EXPECT_EQ(Calls("CreateSnapshot_Task"), calls + 1);
    EXPECT_EQ(error.GetDescription(), L"Failed to create a snapshot.");
    // The outer error takes over the code of its cause, so a caller that looks at the code alone
    // still sees the original failure.
    EXPECT_EQ(error.GetCode(), error.GetCause().GetCode());
    EXPECT_TRUE(IsFault(error, "ApplicationQuiesceFault"));

    // other faults are repeated; a task in progress is waited for first
    const std::string held = Peer().HoldTask(100, "success");
    ASSERT_FALSE(held.empty());
    // The fault carries the id of the held task, which tells the client what to wait for before it
    // tries again.
    ASSERT_TRUE(Peer().FailNext("CreateSnapshot_Task", "TaskInProgress", 1, held));
    ASSERT_TRUE(FailTask("CreateSnapshot_Task", "InvalidState", 2));
    calls = Calls("CreateSnapshot_Task");
    const std::string id = machine->CreateSnapshot(L"R", L"", false);
    // One call refused for the task in progress, two whose tasks fail and one that succeeds make
    // four.
    EXPECT_EQ(Calls("CreateSnapshot_Task"), calls + 4);
    EXPECT_FALSE(id.empty());

    // the host's licence: its own message, the fault's code
    ASSERT_TRUE(Peer().FailNext("CreateSnapshot_Task", "RestrictedVersion", 6));
    error = Thrown([&] { machine->CreateSnapshot(L"L", L"", false); });
    EXPECT_EQ(error.GetCode(), kFaultCode);
    EXPECT_EQ(error.GetDescription(),
              L"Failed to create a snapshot for the backup due to license restrictions of the VMware ESX(i) server. "
              L"For more information, click 'Support'.");

    // a removal that keeps failing
    ASSERT_TRUE(Peer().FailNext("RemoveSnapshot_Task", "InvalidState", 6));
    error = Thrown([&] { machine->RemoveSnapshot(id); });
    EXPECT_EQ(error.GetCode(), kSnapshotChangeFailed);
    EXPECT_EQ(error.GetDescription(), L"Failed to remove snapshot (" + session_->GetLastSoapErrorText() + L").");
    // The refused calls left the snapshot in place, so the same id can be removed now. This also
    // leaves no current snapshot, which the revert below needs in order to be refused.
    machine->RemoveSnapshot(id);

    // a revert the server refuses (no snapshot is current now)
    error = Thrown([&] { machine->RevertCurrentSnapshot(); });
    EXPECT_EQ(error.GetCode(), kSnapshotChangeFailed);
    EXPECT_EQ(error.GetDescription(), L"Failed to revert to snapshot (" + session_->GetLastSoapErrorText() + L").");
}

TEST_P(MachineOpsPeer, ASnapshotAlreadyGoneEndsTheRemovalAtOnceWithATrace)
{
    auto machine = Machine(4);
    const std::string id = machine->CreateSnapshot(L"gone", L"", false);
    struct Case {
        const char* name;
        std::function<bool()> arrange;
        std::string id;
        const char* fault;        // as the error records it
        std::wstring faultText;  // the session's last SOAP fault
    };
    // A task's fault is recorded by its nearest listed class, and leaves the
    // session without a SOAP fault.
    const Case cases[] = {
        {"fault of the task", [&] { return FailTask("RemoveSnapshot_Task", "ManagedObjectNotFound"); }, id,
         "RuntimeFault", L""},
        {"fault of the call", [] { return true; }, "snapshot-none", "ManagedObjectNotFound", L"<call>"},
    };
    // Taken by copy because the expected text of the second case is filled in during the loop, and
    // the table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.arrange());
        // A new recorder for each case, so the count of one error below covers this removal alone.
        TraceRecorder trace;
        const int calls = Calls("RemoveSnapshot_Task");
        // A snapshot that no longer exists counts as removed: the caller gets no error, and the
        // trace is the one place where it shows.
        EXPECT_FALSE(Thrown([&] { machine->RemoveSnapshot(c.id); }));
        // The marker stands for the text of the refused call, which the session knows only once
        // the removal has run.
        if (c.faultText == L"<call>")
            c.faultText = session_->GetLastSoapErrorText();
        EXPECT_EQ(Calls("RemoveSnapshot_Task"), calls + 1) << "no repeat";
        ASSERT_EQ(trace.errors.size(), 1u);
        EXPECT_EQ(trace.errors[0].GetCode(), kSnapshotAlreadyGone);
        EXPECT_EQ(trace.errors[0].GetDescription(), L"Failed to remove snapshot (" + c.faultText + L").");
        EXPECT_TRUE(IsFault(trace.errors[0], c.fault));
    }
    // The failed task left the snapshot on the machine, so it is removed for real here.
    machine->RemoveSnapshot(id);
}

TEST_P(MachineOpsPeer, ScreenshotIsTheTasksDatastorePath)
{
    auto machine = Machine(3);
    if (machine->GetPowerState() != PowerState::Running)
        machine->PowerOn();
    const std::string config = machine->GetConfigFilePath();
    const std::string first = machine->CreateScreenshot();
    const auto slash = config.rfind('/');
    ASSERT_NE(slash, std::string::npos) << config;
    // The configuration file's path without its extension. For "[store] vm/vm.vmx" the stem is
    // "[store] vm/vm", and the screenshot is expected to start with "[store] vm/vm-" and end with
    // ".png", which places it in the machine's folder.
    const std::string stem = config.substr(0, config.rfind('.'));
    EXPECT_EQ(first.rfind(stem + "-", 0), 0u) << first << " beside " << config;
    EXPECT_EQ(first.substr(first.size() - 4), ".png");
    // A second screenshot gets another path, so it does not replace the first.
    EXPECT_NE(machine->CreateScreenshot(), first);

    // the call fails: wrapped; the task fails: its own error
    ASSERT_TRUE(Peer().FailNext("CreateScreenshot_Task", "InvalidState"));
    Common::Error error = Thrown([&] { machine->CreateScreenshot(); });
    EXPECT_EQ(error.GetCode(), kScreenshotFailed);
    EXPECT_EQ(error.GetDescription(), L"Failed to create a screenshot (" + session_->GetLastSoapErrorText() + L").");
    // With the machine off, the call is still accepted and its task fails, which gives the
    // unwrapped error.
    machine->PowerOff();
    error = Thrown([&] { machine->CreateScreenshot(); });
    EXPECT_NE(error.GetCode(), kScreenshotFailed);
    EXPECT_TRUE(IsFault(error, "InvalidState")) << Common::Error::GetFullText(error);
    machine->PowerOn();

    // a task without a result
    const std::string held = Peer().HoldTask(100, "success");
    // The answer names a real task that ends in success but carries no path. Success of the task
    // alone must not be taken for a screenshot, and since no fault is involved, the error has no
    // cause.
    ASSERT_TRUE(Peer().ReplyNext("CreateScreenshot_Task", 200,
                                 Envelope("<CreateScreenshot_TaskResponse xmlns=\"urn:vim25\"><returnval "
                                          "type=\"Task\">" +
                                          held + "</returnval></CreateScreenshot_TaskResponse>")));
    error = Thrown([&] { machine->CreateScreenshot(); });
    EXPECT_EQ(error.GetCode(), kScreenshotFailed);
    EXPECT_EQ(error.GetDescription(), L"Failed to create a screenshot (Failed to get the operation result.).");
    EXPECT_FALSE(error.GetCause());
}

TEST_P(MachineOpsPeer, AnswersWithoutATaskAreClearErrors)
{
    auto machine = Machine(3);
    const std::wstring name = machine->GetName();
    struct Case {
        const char* method;
        std::function<void()> act;
        uint32_t code;  // 0: whatever the wait says, as long as it fails
    };
    // Upgrade passes the missing task on as its own error, while power-off, reconfiguration and
    // screenshot wrap it as the cause. For the snapshot only the failure itself is checked.
    const Case cases[] = {
        {"PowerOffVM_Task", [&] { machine->PowerOff(); }, kMachinePowerOffFailed},
        {"ReconfigVM_Task", [&] { machine->SetMemoryMB(512); }, kMachineChangeFailed},
        {"CreateScreenshot_Task", [&] { machine->CreateScreenshot(); }, kScreenshotFailed},
        {"UpgradeVM_Task", [&] { machine->UpgradeHardware(""); }, kNoOperationResult},
        {"CreateSnapshot_Task", [&] { machine->CreateSnapshot(L"x", L"", false); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const std::string method = c.method;
        // Six copies of the empty answer, so that a method that repeats its call, as snapshot
        // creation does, keeps getting it until it gives up.
        ASSERT_TRUE(Peer().ReplyNext(c.method, 200,
                                     Envelope("<" + method + "Response xmlns=\"urn:vim25\"></" + method + "Response>"),
                                     6));
        const Common::Error error = Thrown(c.act);
        ASSERT_TRUE(error) << "no task is no success";
        if (c.code != 0) {
            EXPECT_EQ(error.GetCode(), c.code);
            // Picks the error that should report the missing result: the thrown one when nothing
            // wraps it, otherwise its cause.
            const Common::Error reason = c.code == kNoOperationResult ? error : error.GetCause();
            EXPECT_EQ(reason.GetCode(), kNoOperationResult);
            EXPECT_EQ(reason.GetDescription(), L"Failed to get the operation result.");
        }
        EXPECT_FALSE(error.GetDescription().empty());
        // A method that does not repeat uses fewer than the six prepared answers, so the peer is
        // reset before the next case.
        ASSERT_TRUE(Peer().Reset());
    }
}

// Runs the tests above once for each peer model. The model's name becomes part of the test name,
// so googletest needs it to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Models, MachineOpsPeer, ::testing::ValuesIn(testpeers::kVspherePeerModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
