// The machine object's network adapters, configuration reload and guest
// login against the loopback vSphere peer, on an ESX host and on a vCenter
// server: what a new, rebound or unbound adapter sends, the adapters that
// are skipped or refused, the reload and its faults, and a guest login over
// the machine's session whose password shows nowhere.
#include "vm_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/strings.h"
#include "foundation/trace.h"
#include "inventory_peer_fixture.h"
#include "testpeers/vsphere_peer.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_device_objects.h"
#include "vsphere/vix_guest.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vix_virtual_machine.h"

#include "soapH.h"
#include "vsphere_test_util.h"

namespace {

using vsphere_test::Full;
using vsphere_test::Utf8;
using namespace VirtualWareRaw;
using inventorytest::Thrown;

// Every text handed to the trace while it lives: plain traces as "<module>
// <text>", traced errors in full, and the arguments of traces with them.
class NetworkTraceTexts : public Common::TraceSink {
public:
    // Keeps the hooks it finds and installs a copy whose sink is this object. Objects that overlap
    // must end in reverse order, since each destructor puts back the hooks its own constructor
    // found.
    NetworkTraceTexts() : saved_(Common::GetTraceHooks())
    {
        // Starting from a copy replaces only the sink; the other hooks stay as they were.
        Common::TraceHooks hooks = saved_;
        hooks.sink = this;
        Common::SetTraceHooks(hooks);
    }
    // The installed hooks hold a plain pointer to this object, so they have to be replaced before
    // it is gone.
    ~NetworkTraceTexts() override { Common::SetTraceHooks(saved_); }
    // A traced error is stored without a module number in front, unlike the plain traces.
    void TraceError(int, const Common::Error& error) override { texts.push_back(Full(error)); }
    void Trace(int, int module, int, const wchar_t* text) override
    {
        // A null text counts as empty, so module 73 without a text is kept as "73 ".
        texts.push_back(std::to_string(module) + " " + Utf8(text != nullptr ? text : L""));
    }
    // One call adds the text first and then one "name=value" entry for each argument: a call with
    // two arguments adds three entries. A secret passed as an argument is therefore found by Holds
    // as well.
    void TraceWithArgs(int, int module, int, const wchar_t* text, const Common::TraceArgument* arguments,
                       int count) override
    {
        texts.push_back(std::to_string(module) + " " + Utf8(text != nullptr ? text : L""));
        for (int i = 0; i < count; ++i) {
            const char* value = arguments[i].value.GetString();
            texts.push_back(std::string(arguments[i].name) + "=" + (value != nullptr ? value : ""));
        }
    }
    // Looks for `part` inside each entry on its own; a text split over two entries is not found.
    bool Holds(const std::string& part) const
    {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& text) { return text.find(part) != std::string::npos; });
    }

    // In order of arrival, and public so that a test can compare the whole list and thereby rule
    // out extra traces.
    std::vector<std::string> texts;

private:
    Common::TraceHooks saved_;
};

// Runs against the peer model given by the test parameter and works on one machine of its host.
// Tests usually note a call count, run an operation and compare, so calls made earlier by the
// set-up do not matter.
class NetworkPeer : public inventorytest::InventoryPeer {
protected:
    void SetUp() override
    {
        InventoryPeer::SetUp();
        // A fatal failure in the base SetUp only returns from that function; without this check
        // the lines below would run on a half-prepared fixture.
        if (HasFatalFailure())
            return;
        // The host's first machine. at(0) throws when the host lists none, which fails the test at
        // once.
        vmId_ = Children(Ref("HostSystem", hostId_), "vm").at(0).GetValue();
    }

    // An empty id stands for vmId_. Every call builds a new machine object on the fixture's
    // session, so a test that wants to see one object's behaviour over several operations keeps
    // the result.
    std::unique_ptr<VixVirtualMachineEx> Machine(const std::string& vmId = std::string())
    {
        return CreateVixVirtualMachine(vmId.empty() ? vmId_ : vmId, session_, nullptr, VirtualMachine(), {6, 7});
    }
    int Calls(const std::string& method) { return Peer().Calls(method); }
    // The machine's devices now, as the server lists them.
    std::vector<ns1__VirtualDevice*> Devices()
    {
        // A missing property or a value of another type makes the cast null, and the caller gets
        // an empty list.
        auto* devices = dynamic_cast<ns1__ArrayOfVirtualDevice*>(
            session_->GetDynamicProperty(Ref("VirtualMachine", vmId_), "config.hardware.device"));
        return devices != nullptr ? devices->VirtualDevice : std::vector<ns1__VirtualDevice*>();
    }
    // The first device in server order that is a T and passes `accept`, or null. The cast also
    // matches derived types, so asking for ns1__VirtualEthernetCard finds an adapter of whatever
    // kind. Without `accept` the first T is taken.
    template <class T>
    T* FirstDevice(const std::function<bool(T&)>& accept = nullptr)
    {
        for (ns1__VirtualDevice* device : Devices()) {
            auto* typed = dynamic_cast<T*>(device);
            if (typed != nullptr && (!accept || accept(*typed)))
                return typed;
        }
        return nullptr;
    }
    // The first distributed switch and port group of the first datacenter
    // (a vCenter's); false when there is none.
    bool DistributedPortGroup(std::string& switchUuid, std::string& portgroupKey)
    {
        const auto datacenter =
            Children(Ref("Folder", session_->GetServiceContent().rootFolder->__item), "childEntity").at(0);
        // Switches and port groups are siblings in the network folder, so one pass collects both,
        // in whichever order they come; the empty() checks keep the first of each.
        for (const auto& network : Children(Reference(datacenter, "networkFolder"), "childEntity")) {
            const bool isSwitch =
                network.GetType() == "VmwareDistributedVirtualSwitch" || network.GetType() == "DistributedVirtualSwitch";
            if (isSwitch && switchUuid.empty())
                switchUuid = Text(network, "uuid");
            if (network.GetType() == "DistributedVirtualPortgroup" && portgroupKey.empty())
                portgroupKey = Text(network, "key");
        }
        return !switchUuid.empty() && switchUuid != "<none>" && !portgroupKey.empty() && portgroupKey != "<none>";
    }

    // The machine that Machine() uses by default and whose devices Devices() reads.
    std::string vmId_;
};

// For an adapter with a standard network backing, both operations must return normally, leave
// exactly one trace and send no change.
TEST_P(NetworkPeer, AnAdapterOnAStandardNetworkIsSkippedByRebindAndUnbind)
{
    // The backing's type tells the two kinds of network apart; the adapter's own type does not.
    const auto standard = [](ns1__VirtualEthernetCard& c) {
        return dynamic_cast<ns1__VirtualEthernetCardNetworkBackingInfo*>(c.backing) != nullptr;
    };
    // A vCenter's machines sit on a distributed port group: one more
    // adapter joins the standard network.
    if (FirstDevice<ns1__VirtualEthernetCard>(standard) == nullptr)
        Machine()->CreateNetworkAdapter(NetworkAdapterType::E1000, "VM Network", "", true);
    // Searched again because the adapter may have been added just above.
    auto* card = FirstDevice<ns1__VirtualEthernetCard>(standard);
    ASSERT_NE(card, nullptr);
    const std::string id = MakeDeviceId(card->key);
    struct Case {
        const char* name;
        void (VixVirtualMachine::*operation)(const std::string&);
        const char* trace;
    };
    const Case cases[] = {
        {"Rebind", &VixVirtualMachine::RebindNetworkAdapterToDvs,
         "73 Rebinding of network adapter '{}' to dvs skipped: current backing device not bound to dvs"},
        {"Unbind", &VixVirtualMachine::UnbindNetworkAdapterFromDvs,
         "73 Unbinding of network adapter '{}' from dvs skipped: current backing device not bound to dvs"},
    };
    auto machine = Machine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = c.trace;
        // The 2 is the length of the placeholder "{}", so only that is replaced and the quotes
        // around the id remain.
        expected.replace(expected.find("{}"), 2, id);
        const int changes = Calls("ReconfigVM_Task");
        NetworkTraceTexts traces;
        // Thrown gives back an error that tests false when the call threw nothing.
        const Common::Error error = Thrown([&] { ((*machine).*c.operation)(id); });
        EXPECT_FALSE(error) << Full(error);
        // Comparing the whole list also fails on a second, unexpected trace.
        EXPECT_EQ(traces.texts, std::vector<std::string>{expected});
        EXPECT_EQ(Calls("ReconfigVM_Task"), changes) << "nothing is sent";
    }
}

TEST_P(NetworkPeer, RebindAndUnbindRefuseIdsThatNameNoAdapter)
{
    auto* disk = FirstDevice<ns1__VirtualDisk>();
    ASSERT_NE(disk, nullptr);
    struct Case {
        const char* name;
        std::string id;
        uint32_t code;
        std::string text;
    };
    const std::string diskId = MakeDeviceId(disk->key);
    // The disk exists but is the wrong kind of device, which has its own code. The key 987654 has
    // the form of a device id but matches no device, and "ethernet-0" lacks that form; these two
    // share the not-found code.
    const Case cases[] = {
        {"ADisk", diskId, kDeviceNotNetworkAdapter, "The device with ID '" + diskId + "' is not a network adapter."},
        {"Unknown", "config.hardware.device[987654]", kNetworkAdapterIdNotFound,
         "Failed to find the network adapter by the specified ID 'config.hardware.device[987654]'."},
        {"NoDeviceId", "ethernet-0", kNetworkAdapterIdNotFound,
         "Failed to find the network adapter by the specified ID 'ethernet-0'."},
    };
    auto machine = Machine();
    // Taken once before both loops: none of the six calls, three ids by two operations, may send a
    // change.
    const int changes = Calls("ReconfigVM_Task");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto operation : {&VixVirtualMachine::RebindNetworkAdapterToDvs,
                               &VixVirtualMachine::UnbindNetworkAdapterFromDvs}) {
            const Common::Error error = Thrown([&] { ((*machine).*operation)(c.id); });
            EXPECT_EQ(error.GetCode(), c.code) << Full(error);
            EXPECT_EQ(Utf8(error.GetDescription()), c.text);
        }
    }
    EXPECT_EQ(Calls("ReconfigVM_Task"), changes);
}

// The peer is told to refuse the call, so the switch and port group need not exist and the test
// runs on a host without distributed switches too.
TEST_P(NetworkPeer, ARefusedDistributedAdapterNamesItsPortGroupAndAddress)
{
    auto machine = Machine();
    // Arms the refusal for the next reconfiguration call, so nothing else may send one before the
    // call under test.
    ASSERT_TRUE(Peer().FailNext("ReconfigVM_Task", "NoPermission"));
    const Common::Error error = Thrown([&] {
        machine->CreateDvsNetworkAdapter(NetworkAdapterType::VMXNet3, "50 1a 2b", "dvportgroup-77", "00:50:56:00:00:0a");
    });
    EXPECT_EQ(error.GetCode(), kCreateNetworkAdapterFailed) << Full(error);
    EXPECT_EQ(Utf8(error.GetDescription()),
              "Failed to create a network adapter on network 'dvportgroup-77' at address '00:50:56:00:00:0a'.");
    // The server's own fault must still be found in the error although the code and text above are
    // the operation's.
    EXPECT_TRUE(IsFault(error, "NoPermission")) << Full(error);
    const std::string sent = Peer().LastRequest("ReconfigVM_Task");
    EXPECT_NE(sent.find("VirtualEthernetCardDistributedVirtualPortBackingInfo"), std::string::npos) << sent;
    // The surrounding ">" and "<" make the match cover an element's complete text, not just a part
    // of it.
    EXPECT_NE(sent.find(">50 1a 2b<"), std::string::npos) << sent;
    EXPECT_NE(sent.find(">dvportgroup-77<"), std::string::npos) << sent;
}

TEST_P(NetworkPeer, ADistributedAdapterIsAddedRebornOnANewPortAndUnbound)
{
    std::string switchUuid;
    std::string portgroupKey;
    if (!DistributedPortGroup(switchUuid, portgroupKey))
        GTEST_SKIP() << "the model has no distributed switch (an ESX host)";
    auto machine = Machine();
    // The ids before the change; the new adapter is later recognised as the one id missing from
    // this list.
    std::list<std::string> before;
    machine->EnumerateNetworkAdapters(before);
    {
        NetworkTraceTexts traces;
        machine->CreateDvsNetworkAdapter(NetworkAdapterType::VMXNet3, switchUuid, portgroupKey, "");
        // The trace shows the adapter type as its enumeration number and the port group key in the
        // place of the network name.
        EXPECT_TRUE(traces.Holds("83 Creating a network adapter: Type '" +
                                 std::to_string(static_cast<int>(NetworkAdapterType::VMXNet3)) + "'; Network '" +
                                 portgroupKey + "'; Address ''."));
    }
    EXPECT_NE(Peer().LastRequest("ReconfigVM_Task").find(">generated<"), std::string::npos)
        << "no address given: the server makes one";
    std::list<std::string> after;
    machine->EnumerateNetworkAdapters(after);
    ASSERT_EQ(after.size(), before.size() + 1) << "the lists are read again after a change";
    std::string id;
    for (const std::string& candidate : after) {
        if (std::find(before.begin(), before.end(), candidate) == before.end())
            id = candidate;
    }

    machine->RebindNetworkAdapterToDvs(id);
    std::string sent = Peer().LastRequest("ReconfigVM_Task");
    EXPECT_NE(sent.find(">edit<"), std::string::npos) << sent;
    EXPECT_NE(sent.find(">" + switchUuid + "<"), std::string::npos) << sent;
    EXPECT_NE(sent.find(">" + portgroupKey + "<"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("portKey"), std::string::npos) << "the server picks the port: " << sent;
    EXPECT_EQ(sent.find("connectionCookie"), std::string::npos) << sent;
    // An edit keeps the device's key, so the id taken before the rebind still finds the adapter in
    // a fresh read.
    auto* rebound = FirstDevice<ns1__VirtualEthernetCard>(
        [&](ns1__VirtualEthernetCard& card) { return MakeDeviceId(card.key) == id; });
    ASSERT_NE(rebound, nullptr);
    auto* backing = dynamic_cast<ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo*>(rebound->backing);
    ASSERT_TRUE(backing != nullptr && backing->port != nullptr);
    EXPECT_EQ(backing->port->switchUuid, switchUuid);

    // The empty port connection is sent with startConnected false; the
    // peer's switch check fails the task, and that task's error is thrown.
    const Common::Error error = Thrown([&] { machine->UnbindNetworkAdapterFromDvs(id); });
    sent = Peer().LastRequest("ReconfigVM_Task");
    EXPECT_NE(sent.find(">edit<"), std::string::npos) << sent;
    EXPECT_EQ(sent.find(">" + switchUuid + "<"), std::string::npos) << sent;
    // Searched without the element brackets, so the key may not appear anywhere in the request.
    EXPECT_EQ(sent.find(portgroupKey), std::string::npos) << sent;
    const auto connectable = sent.find("connectable>");
    ASSERT_NE(connectable, std::string::npos) << sent;
    // The search starts at the connectable element, so a startConnected that came earlier in the
    // request would not satisfy it.
    EXPECT_NE(sent.find("startConnected>false<", connectable), std::string::npos) << sent;
    EXPECT_TRUE(IsFault(error, "NotFound")) << Full(error);
    // A refused call would carry 0x5301E9. Here the call was accepted and the wait failed, so the
    // task's error comes through without that code.
    EXPECT_NE(error.GetCode(), kUnbindNetworkAdapterFailed) << "the server took the change; its task failed";
}

TEST_P(NetworkPeer, RebindAndUnbindSendTheAdapterWithoutItsSlot)
{
    std::string switchUuid;
    std::string portgroupKey;
    if (!DistributedPortGroup(switchUuid, portgroupKey))
        GTEST_SKIP() << "the model has no distributed switch (an ESX host)";
    // The machine's own adapter on the distributed port group, which the
    // server lists in its PCI slot (a member the binding keeps as raw XML).
    const auto slotted = [](ns1__VirtualEthernetCard& card) {
        // The member is read explicitly from the xsd__anyType base, and it can be null, which the
        // next condition checks before a string is built from it.
        const char* raw = card.xsd__anyType::__item;
        return dynamic_cast<ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo*>(card.backing) != nullptr &&
               raw != nullptr && std::string(raw).find("slotInfo") != std::string::npos;
    };
    struct Case {
        const char* name;
        void (VixVirtualMachine::*operation)(const std::string&);
    };
    // The rebind leaves the adapter in its slot, as an edit that does not
    // name the slot does, for the unbind.
    const Case cases[] = {
        {"Rebind", &VixVirtualMachine::RebindNetworkAdapterToDvs},
        {"Unbind", &VixVirtualMachine::UnbindNetworkAdapterFromDvs},
    };
    auto machine = Machine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each case: the unbind has to start from an adapter that still shows its
        // slot after the rebind, or it would prove nothing.
        auto* card = FirstDevice<ns1__VirtualEthernetCard>(slotted);
        ASSERT_NE(card, nullptr) << "the server lists the adapter with its slot";
        const int key = card->key;
        const std::string id = MakeDeviceId(key);
        const int changes = Calls("ReconfigVM_Task");
        // The result is dropped on purpose. The unbind's task fails on this peer, and only the
        // request that was sent matters here.
        Thrown([&] { ((*machine).*c.operation)(id); });
        // Exactly one change must have gone out; otherwise LastRequest below would show an older
        // request.
        ASSERT_EQ(Calls("ReconfigVM_Task"), changes + 1);
        const std::string sent = Peer().LastRequest("ReconfigVM_Task");
        EXPECT_NE(sent.find(">edit<"), std::string::npos) << sent;
        EXPECT_EQ(sent.find("slotInfo"), std::string::npos) << sent;
        EXPECT_NE(sent.find(">" + std::to_string(key) + "<"), std::string::npos) << "the same adapter: " << sent;
    }
}

TEST_P(NetworkPeer, ReloadAsksTheServerAndFaultsNameTheirText)
{
    auto machine = Machine();
    const int reloads = Calls("Reload");
    machine->Reload();
    EXPECT_EQ(Calls("Reload"), reloads + 1);
    EXPECT_NE(Peer().LastRequest("Reload").find(">" + vmId_ + "<"), std::string::npos);

    ASSERT_TRUE(Peer().FailNext("Reload", "InvalidState"));
    Common::Error error = Thrown([&] { machine->Reload(); });
    EXPECT_EQ(error.GetCode(), kReloadFailed) << Full(error);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // fault text in the parentheses open.
    EXPECT_EQ(Utf8(error.GetDescription()).rfind("Failed to reload configuration (", 0), 0u) << Full(error);
    EXPECT_TRUE(IsFault(error, "InvalidState")) << Full(error);

    // An id the server does not know gives the same code as a refused reload; only the fault
    // underneath differs.
    error = Thrown([&] { Machine("vm-does-not-exist")->Reload(); });
    EXPECT_EQ(error.GetCode(), kReloadFailed) << Full(error);
    EXPECT_TRUE(IsFault(error, "ManagedObjectNotFound")) << Full(error);
}

TEST_P(NetworkPeer, AGuestLoginUsesItsOwnCloneOfTheSessionAndOutlivesTheMachine)
{
    ASSERT_TRUE(Peer().SetGuest(vmId_, 1, "backup", "Guest-Pass-41")) << Peer().ControlFailure();
    const int logins = Calls("Login");
    // Declared outside the block so that the guest object lives on when the machine object is
    // destroyed at its end.
    std::unique_ptr<VixGuestOS> guest;
    {
        auto machine = Machine();
        const Common::Error error = Thrown([&] { guest = machine->LoginToGuest(L"backup", L"Guest-Pass-41"); });
        ASSERT_FALSE(error) << Full(error);
    }
    ASSERT_NE(guest, nullptr);
    // Compared with the count from before the machine object was made: neither creating it nor the
    // guest login may log in to the server again.
    EXPECT_EQ(Calls("Login"), logins) << "the clone shares the machine's login";
    const std::string sent = Peer().LastRequest("ValidateCredentialsInGuest");
    EXPECT_NE(sent.find(">backup<"), std::string::npos) << sent;
    EXPECT_NE(sent.find("interactiveSession>false<"), std::string::npos) << sent;
    // Runs after the machine object is gone, so the guest object must hold all it needs by itself.
    const auto variables = guest->ReadEnvVariables({});
    EXPECT_FALSE(variables.empty());
}

TEST_P(NetworkPeer, AFailedGuestLoginShowsThePasswordNowhere)
{
    ASSERT_TRUE(Peer().SetGuest(vmId_, 1, "backup", "Guest-Pass-41")) << Peer().ControlFailure();
    const std::string wrong = "Wrong-Secret-5521";
    auto machine = Machine();
    // Capturing starts before the login, so whatever is traced during the failed attempt is
    // searched as well.
    NetworkTraceTexts traces;
    const Common::Error error = Thrown([&] { machine->LoginToGuest(L"backup", Core::ConvertFromUtf8(wrong)); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(IsFaultWithTypeId(error, SOAP_TYPE_ns1__InvalidGuestLogin)) << Full(error);
    EXPECT_EQ(Full(error).find(wrong), std::string::npos) << Full(error);
    EXPECT_FALSE(traces.Holds(wrong));
    // The guest's real password was given only to the peer's set-up, and it may not turn up in the
    // traces either.
    EXPECT_FALSE(traces.Holds("Guest-Pass-41"));
    // The machine object goes on as before.
    const int reloads = Calls("Reload");
    machine->Reload();
    EXPECT_EQ(Calls("Reload"), reloads + 1);
}

// Runs every test above once for each entry of kModels, with the model's name as suffix. Tests
// that need a distributed switch skip themselves where the model has none.
INSTANTIATE_TEST_SUITE_P(Models, NetworkPeer, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
