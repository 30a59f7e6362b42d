// The machines view holder against the loopback vSphere peer, as an ESX host
// and as a vCenter server: the first pass fills the view, renames and
// removals made on the server arrive as changes, a version the server no
// longer knows rebuilds the view, failed passes are thrown and keep the
// previous picture, waits end on a change or at their time-out and leave
// the session's own time-out in place, passes on one holder run one at a
// time, and a reset removes the server's filter (or, when the connection is
// lost, forgets it).
#include "vsphere/machines_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inventory_peer_fixture.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/host_view.h"
#include "vsphere/property_collector.h"
#include "vsphere/soap_errors.h"
#include "vsphere/vm_view.h"

#include "soapVimBindingProxy.h"

namespace {

using inventorytest::Thrown;
using VirtualWareRaw::MachinesView;
using VirtualWareRaw::MachinesViewUpdateHolder;

std::wstring Wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// What the server holds, read object by object without the view: each
// machine with the name of its host's compute resource and its datacenter.
struct Inventory {
    struct Machine {
        std::wstring computeResource;
        std::string datacenter;
    };
    std::map<std::string, Machine> machines;
    std::set<std::string> hosts;
    std::set<std::string> datacenters;
    std::set<std::string> vApps;
};

class MachinesViewPeer : public inventorytest::InventoryPeer {
protected:
    // The fixture's models with two machines per host (ESX) or pool
    // (vCenter): one test takes a machine away for good.
    static void SetUpTestSuite() { UsePeers(-1, 2); }

    void SetUp() override
    {
        InventoryPeer::SetUp();
        if (HasFatalFailure())
            return;
        const ns1__AboutInfo* about = session_->GetServiceContent().about;
        ASSERT_TRUE(about != nullptr && about->apiVersion != nullptr);
        holder_ = std::make_unique<MachinesViewUpdateHolder>(std::stoi(*about->apiVersion), 0);
        inventory_ = Walk();
        ASSERT_FALSE(inventory_.machines.empty());
    }

    Inventory Walk()
    {
        Inventory inventory;
        for (const auto& datacenter :
             Children(Ref("Folder", session_->GetServiceContent().rootFolder->__item), "childEntity")) {
            inventory.datacenters.insert(datacenter.GetValue());
            for (const auto& compute : Children(Reference(datacenter, "hostFolder"), "childEntity")) {
                const std::wstring name = Wide(Text(compute, "name"));
                for (const auto& host : Children(compute, "host")) {
                    inventory.hosts.insert(host.GetValue());
                    for (const auto& machine : Children(host, "vm"))
                        inventory.machines[machine.GetValue()] = {name, datacenter.GetValue()};
                }
                for (const auto& pool : Children(Reference(compute, "resourcePool"), "resourcePool")) {
                    if (pool.GetType() == "VirtualApp")
                        inventory.vApps.insert(pool.GetValue());
                }
            }
        }
        return inventory;
    }

    std::string Control(const std::string& pathAndQuery)
    {
        std::string answer;
        EXPECT_TRUE(Peer().DiskControl(pathAndQuery, answer)) << pathAndQuery << ": " << Peer().ControlFailure();
        return answer;
    }

    // Every machine of the server exactly once, each with the fields derived
    // from its host; the hosts, datacenters and vApps of the server.
    void ExpectWholeView(const MachinesView& view, const Inventory& inventory)
    {
        std::map<std::string, int> seen;
        for (const auto& machine : view.VirtualMachines) {
            ++seen[machine.Id];
            const auto expected = inventory.machines.find(machine.Id);
            if (expected == inventory.machines.end()) {
                ADD_FAILURE() << "unexpected machine " << machine.Id;
                continue;
            }
            EXPECT_EQ(machine.ComputeResourceName, expected->second.computeResource) << machine.Id;
            EXPECT_EQ(machine.DatacenterId, expected->second.datacenter) << machine.Id;
            EXPECT_FALSE(machine.Name.empty()) << machine.Id;
        }
        EXPECT_EQ(seen.size(), inventory.machines.size());
        for (const auto& [id, count] : seen)
            EXPECT_EQ(count, 1) << id;
        std::set<std::string> hosts;
        for (const auto& host : view.Hosts)
            hosts.insert(host.Id);
        EXPECT_EQ(hosts, inventory.hosts);
        EXPECT_EQ(view.Hosts.size(), inventory.hosts.size());
        std::set<std::string> datacenters;
        for (const auto& datacenter : view.Datacenters)
            datacenters.insert(datacenter.Id);
        EXPECT_EQ(datacenters, inventory.datacenters);
        std::set<std::string> vApps;
        for (const auto& pool : view.ResourcePools) {
            if (pool.VApp)
                vApps.insert(pool.Id);
        }
        EXPECT_EQ(vApps, inventory.vApps);
    }

    static const VirtualWareRaw::VirtualMachine* Find(const MachinesView& view, const std::string& id)
    {
        for (const auto& machine : view.VirtualMachines) {
            if (machine.Id == id)
                return &machine;
        }
        return nullptr;
    }

    std::string FirstMachine() const { return inventory_.machines.begin()->first; }

    int ReceiveTimeout() { return session_->GetBinding().soap->recv_timeout; }

    // Waits (polling the peer) until `method` was called more than `calls`
    // times; false after a minute.
    bool WaitForCall(const std::string& method, int calls)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (Peer().Calls(method) <= calls) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::unique_ptr<MachinesViewUpdateHolder> holder_;
    Inventory inventory_;
};

TEST_P(MachinesViewPeer, FirstRefreshFillsTheViewAndLaterOnesKeepIt)
{
    const int filters = Peer().Calls("CreateFilter");
    holder_->Refresh(*session_);
    EXPECT_EQ(Peer().Calls("CreateFilter"), filters + 1);
    EXPECT_FALSE(holder_->GetFilterId().empty());
    EXPECT_FALSE(holder_->GetVersion().empty());
    const MachinesView first = holder_->GetView();
    ExpectWholeView(first, inventory_);
    EXPECT_EQ(inventory_.vApps.empty(), !GetParam().vcenter);

    // Nothing changed: the same filter, the same view.
    holder_->Refresh(*session_);
    EXPECT_EQ(Peer().Calls("CreateFilter"), filters + 1);
    ExpectWholeView(holder_->GetView(), inventory_);
}

TEST_P(MachinesViewPeer, RenameArrivesAsAChangeAndRemovalAsALeave)
{
    holder_->Refresh(*session_);
    const std::string machine = FirstMachine();
    Control("/view/rename?id=" + machine + "&name=Renamed%20machine");
    holder_->Refresh(*session_);
    MachinesView view = holder_->GetView();
    ExpectWholeView(view, inventory_);
    ASSERT_NE(Find(view, machine), nullptr);
    EXPECT_EQ(Find(view, machine)->Name, L"Renamed machine");

    Control("/view/remove?id=" + machine);
    holder_->Refresh(*session_);
    view = holder_->GetView();
    EXPECT_EQ(Find(view, machine), nullptr);
    Inventory remaining = inventory_;
    remaining.machines.erase(machine);
    ExpectWholeView(view, remaining);
}

TEST_P(MachinesViewPeer, ChangesOfUnknownObjectsChangeNothing)
{
    holder_->Refresh(*session_);
    const MachinesView before = holder_->GetView();
    const std::string known = FirstMachine();
    const std::string reply =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<soapenv:Body><CheckForUpdatesResponse xmlns=\"urn:vim25\"><returnval><version>42</version>"
        "<filterSet><filter type=\"PropertyFilter\">" +
        holder_->GetFilterId() +
        "</filter>"
        "<objectSet><kind>modify</kind><obj type=\"VirtualMachine\">vm-unknown</obj>"
        "<changeSet><name>name</name><op>assign</op><val xsi:type=\"xsd:string\">ghost</val></changeSet>"
        "</objectSet>"
        "<objectSet><kind>leave</kind><obj type=\"VirtualMachine\">vm-gone</obj></objectSet>"
        "<objectSet><kind>leave</kind><obj type=\"HostSystem\">" +
        known +
        "</obj></objectSet>"
        "<objectSet><kind>modify</kind><obj type=\"Datacenter\">" +
        known +
        "</obj><changeSet><name>name</name><op>assign</op><val xsi:type=\"xsd:string\">ghost</val></changeSet>"
        "</objectSet>"
        "</filterSet></returnval></CheckForUpdatesResponse></soapenv:Body></soapenv:Envelope>";
    ASSERT_TRUE(Peer().ReplyNext("CheckForUpdates", 200, reply)) << Peer().ControlFailure();
    holder_->Refresh(*session_);
    // The set was applied (its version taken), and nothing it named was there.
    EXPECT_EQ(holder_->GetVersion(), "42");
    const MachinesView after = holder_->GetView();
    ExpectWholeView(after, inventory_);
    ASSERT_EQ(after.VirtualMachines.size(), before.VirtualMachines.size());
    auto machine = before.VirtualMachines.begin();
    for (const auto& changed : after.VirtualMachines) {
        EXPECT_EQ(changed.Id, machine->Id);
        EXPECT_EQ(changed.Name, machine->Name);
        ++machine;
    }
}

TEST_P(MachinesViewPeer, UnknownVersionRebuildsTheViewFromANewFilter)
{
    holder_->Refresh(*session_);
    const std::string oldFilter = holder_->GetFilterId();
    const std::string renamed = FirstMachine();
    Control("/view/rename?id=" + renamed + "&name=After%20rebuild");
    const int filters = Peer().Calls("CreateFilter");
    const int destroyed = Peer().Calls("DestroyPropertyFilter");
    ASSERT_TRUE(Peer().FailNext("CheckForUpdates", "InvalidCollectorVersion")) << Peer().ControlFailure();
    holder_->Refresh(*session_);
    EXPECT_EQ(Peer().Calls("CreateFilter"), filters + 1);
    // The old filter goes, or it would report beside the new one.
    EXPECT_EQ(Peer().Calls("DestroyPropertyFilter"), destroyed + 1);
    EXPECT_NE(holder_->GetFilterId(), oldFilter);
    MachinesView view = holder_->GetView();
    ExpectWholeView(view, inventory_);
    ASSERT_NE(Find(view, renamed), nullptr);
    EXPECT_EQ(Find(view, renamed)->Name, L"After rebuild");

    // A rebuild that fails too is thrown; the next pass makes the whole view
    // again from the filter the failed rebuild made.
    ASSERT_TRUE(Peer().FailNext("CheckForUpdates", "InvalidCollectorVersion", 2)) << Peer().ControlFailure();
    const Common::Error error = Thrown([&] { holder_->Refresh(*session_); });
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "InvalidCollectorVersion")) << error.GetCode();
    const int filtersBefore = Peer().Calls("CreateFilter");
    holder_->Refresh(*session_);
    EXPECT_EQ(Peer().Calls("CreateFilter"), filtersBefore);
    ExpectWholeView(holder_->GetView(), inventory_);
}

TEST_P(MachinesViewPeer, FailedPassesAreThrownAndKeepThePictureAndTheirFilter)
{
    // A first pass that fails after making the filter: thrown, the view
    // stays empty, and the next pass uses that filter (a second one beside
    // it would make every object enter twice).
    const int filters = Peer().Calls("CreateFilter");
    ASSERT_TRUE(Peer().FailNext("CheckForUpdates", "RuntimeFault")) << Peer().ControlFailure();
    const Common::Error first = Thrown([&] { holder_->Refresh(*session_); });
    EXPECT_TRUE(VirtualWareRaw::IsFault(first, "RuntimeFault")) << first.GetCode();
    EXPECT_TRUE(holder_->GetView().VirtualMachines.empty());
    EXPECT_FALSE(holder_->GetFilterId().empty());
    holder_->Refresh(*session_);
    EXPECT_EQ(Peer().Calls("CreateFilter"), filters + 1);
    ExpectWholeView(holder_->GetView(), inventory_);

    // A later pass that fails, refused by the server or cut off under the
    // call, is thrown and keeps the picture; the change arrives with the
    // next pass.
    struct Case {
        const char* name;
        std::function<bool()> fail;
        std::function<bool(const Common::Error&)> expected;
    } cases[] = {
        {"refused", [&] { return Peer().FailNext("CheckForUpdates", "RuntimeFault"); },
         [](const Common::Error& e) { return VirtualWareRaw::IsFault(e, "RuntimeFault"); }},
        {"cut", [&] { return Peer().CutNext("CheckForUpdates"); },
         [](const Common::Error& e) {
             return VirtualWareRaw::IsSoapError(e, SOAP_EOF) || VirtualWareRaw::IsSoapError(e, SOAP_TCP_ERROR);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string renamed = FirstMachine();
        const std::wstring name = Wide(std::string("Late ") + c.name);
        Control("/view/rename?id=" + renamed + "&name=Late%20" + c.name);
        ASSERT_TRUE(c.fail()) << Peer().ControlFailure();
        const std::string version = holder_->GetVersion();
        const Common::Error error = Thrown([&] { holder_->Refresh(*session_); });
        EXPECT_TRUE(error);
        EXPECT_TRUE(c.expected(error)) << testing::PrintToString(Common::Error::GetFullText(error));
        EXPECT_EQ(holder_->GetVersion(), version);
        EXPECT_NE(Find(holder_->GetView(), renamed)->Name, name);
        holder_->Refresh(*session_);
        EXPECT_EQ(Find(holder_->GetView(), renamed)->Name, name);
        EXPECT_EQ(Peer().Calls("CreateFilter"), filters + 1);
    }
}

TEST_P(MachinesViewPeer, FailedFirstWaitKeepsItsFilter)
{
    const int filters = Peer().Calls("CreateFilter");
    ASSERT_TRUE(Peer().FailNext("WaitForUpdates", "RuntimeFault")) << Peer().ControlFailure();
    const Common::Error error = Thrown([&] { holder_->WaitForChanges(*session_, 20000); });
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "RuntimeFault")) << error.GetCode();
    EXPECT_EQ(ReceiveTimeout(), 30);
    holder_->Refresh(*session_);
    EXPECT_EQ(Peer().Calls("CreateFilter"), filters + 1);
    ExpectWholeView(holder_->GetView(), inventory_);
}

TEST_P(MachinesViewPeer, WaitEndsOnAChangeAndPutsTheTimeoutBack)
{
    holder_->Refresh(*session_);
    ASSERT_EQ(ReceiveTimeout(), 30);
    const int waits = Peer().Calls("WaitForUpdates");
    const std::string renamed = FirstMachine();
    Common::Error error;
    std::thread waiter([&] { error = Thrown([&] { holder_->WaitForChanges(*session_, 120000); }); });
    const bool waiting = WaitForCall("WaitForUpdates", waits);
    Control("/view/rename?id=" + renamed + "&name=While%20waiting");
    waiter.join();
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(error) << Common::Error::GetFullText(error).size();
    EXPECT_EQ(ReceiveTimeout(), 30);
    ASSERT_NE(Find(holder_->GetView(), renamed), nullptr);
    EXPECT_EQ(Find(holder_->GetView(), renamed)->Name, L"While waiting");
    ExpectWholeView(holder_->GetView(), inventory_);
}

TEST_P(MachinesViewPeer, WaitEndsAtItsTimeoutAndPutsTheTimeoutBack)
{
    holder_->Refresh(*session_);
    const std::string filter = holder_->GetFilterId();
    const std::string version = holder_->GetVersion();
    // Below one second the bound is given in microseconds, from one second
    // on in whole seconds; 0 is no wait, not an endless one.
    for (const uint32_t timeoutMs : {0u, 600u, 2500u}) {
        SCOPED_TRACE(timeoutMs);
        const auto start = std::chrono::steady_clock::now();
        const Common::Error error = Thrown([&] { holder_->WaitForChanges(*session_, timeoutMs); });
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(error);
        const uint32_t bound = timeoutMs < 1000 ? timeoutMs : timeoutMs / 1000 * 1000;
        EXPECT_GE(elapsed, std::chrono::milliseconds(bound) - std::chrono::milliseconds(100));
        // Far below the session's own 30 s.
        EXPECT_LT(elapsed, std::chrono::seconds(20));
        EXPECT_EQ(ReceiveTimeout(), 30);
        EXPECT_EQ(holder_->GetFilterId(), filter);
        EXPECT_EQ(holder_->GetVersion(), version);
        ExpectWholeView(holder_->GetView(), inventory_);
        // The server still waits for the dropped call: it is ended, as a
        // reset would end it.
        auto other = session_->Clone();
        VirtualWareRaw::PropertyCollector(*other).CancelWaitForUpdates();
    }
}

TEST_P(MachinesViewPeer, PassesOnOneViewRunOneAtATime)
{
    holder_->Refresh(*session_);
    const std::string renamed = FirstMachine();
    const int waits = Peer().Calls("WaitForUpdates");
    std::thread waiter([&] { holder_->WaitForChanges(*session_, 120000); });
    ASSERT_TRUE(WaitForCall("WaitForUpdates", waits));

    // A pass of another thread (its own connection on the same login) waits
    // for the running one instead of starting from the same old state.
    auto other = session_->Clone();
    const int checks = Peer().Calls("CheckForUpdates");
    std::atomic<bool> refreshed{false};
    std::thread refresher([&] {
        holder_->Refresh(*other);
        refreshed = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(refreshed);
    EXPECT_EQ(Peer().Calls("CheckForUpdates"), checks);

    Control("/view/rename?id=" + renamed + "&name=Newest");
    waiter.join();
    refresher.join();
    EXPECT_EQ(Peer().Calls("CheckForUpdates"), checks + 1);
    ASSERT_NE(Find(holder_->GetView(), renamed), nullptr);
    EXPECT_EQ(Find(holder_->GetView(), renamed)->Name, L"Newest");
    ExpectWholeView(holder_->GetView(), inventory_);
}

TEST_P(MachinesViewPeer, ResetRemovesTheFilterAndEmptiesTheState)
{
    // Nothing to remove yet: nothing is sent.
    const int cancels = Peer().Calls("CancelWaitForUpdates");
    const int destroyed = Peer().Calls("DestroyPropertyFilter");
    holder_->Reset(*session_);
    EXPECT_EQ(Peer().Calls("CancelWaitForUpdates"), cancels);
    EXPECT_EQ(Peer().Calls("DestroyPropertyFilter"), destroyed);

    holder_->Refresh(*session_);
    holder_->Reset(*session_);
    EXPECT_EQ(Peer().Calls("CancelWaitForUpdates"), cancels + 1);
    EXPECT_EQ(Peer().Calls("DestroyPropertyFilter"), destroyed + 1);
    EXPECT_TRUE(holder_->GetFilterId().empty());
    EXPECT_TRUE(holder_->GetVersion().empty());
    const MachinesView empty = holder_->GetView();
    EXPECT_TRUE(empty.VirtualMachines.empty() && empty.Hosts.empty() && empty.Folders.empty() &&
                empty.Datacenters.empty() && empty.ComputeResources.empty() && empty.ResourcePools.empty());

    const int filters = Peer().Calls("CreateFilter");
    holder_->Refresh(*session_);
    EXPECT_EQ(Peer().Calls("CreateFilter"), filters + 1);
    ExpectWholeView(holder_->GetView(), inventory_);
}

TEST_P(MachinesViewPeer, ResetToleratesOnlyALostConnectionAndForgetsItsSession)
{
    holder_->Refresh(*session_);
    const std::string filter = holder_->GetFilterId();

    // Refused by the server: thrown, and the state stays.
    ASSERT_TRUE(Peer().FailNext("DestroyPropertyFilter", "RuntimeFault")) << Peer().ControlFailure();
    const Common::Error refused = Thrown([&] { holder_->Reset(*session_); });
    EXPECT_TRUE(VirtualWareRaw::IsFault(refused, "RuntimeFault")) << refused.GetCode();
    EXPECT_EQ(holder_->GetFilterId(), filter);
    EXPECT_FALSE(holder_->GetVersion().empty());

    // The connection ends under the call: not thrown, and what belonged to
    // the lost session is gone, so the first pass of a new session makes
    // its own filter and reads the whole view.
    ASSERT_TRUE(Peer().CutNext("DestroyPropertyFilter")) << Peer().ControlFailure();
    const Common::Error lost = Thrown([&] { holder_->Reset(*session_); });
    EXPECT_FALSE(lost) << testing::PrintToString(Common::Error::GetFullText(lost));
    EXPECT_TRUE(holder_->GetFilterId().empty());
    EXPECT_TRUE(holder_->GetVersion().empty());
    EXPECT_TRUE(holder_->GetView().VirtualMachines.empty());

    VirtualWareRaw::SessionOptions options;
    options.sleep = [](uint32_t) {};
    const auto fresh = VirtualWareRaw::CreateVixSupp(Peer().Host(), "user", "password", 30, options);
    const int filters = Peer().Calls("CreateFilter");
    holder_->Refresh(*fresh);
    EXPECT_EQ(Peer().Calls("CreateFilter"), filters + 1);
    EXPECT_FALSE(holder_->GetFilterId().empty());
    ExpectWholeView(holder_->GetView(), inventory_);

    // The old session works on after its connection was closed.
    holder_->Reset(*fresh);
    holder_->Refresh(*session_);
    ExpectWholeView(holder_->GetView(), inventory_);
}

// One read of each view: both reach every machine with its derived fields,
// but only the machine view walks the machine folders.
TEST_P(MachinesViewPeer, HostViewReachesMachinesThroughTheirHostsOnly)
{
    const ns1__ManagedObjectReference& root = *session_->GetServiceContent().rootFolder;
    const auto properties = VirtualWareRaw::MakeInventoryPropertySpec(holder_->GetApiMajorVersion());
    MachinesView hostView;
    VirtualWareRaw::PropertyCollector(*session_).RetrieveProperties(
        VirtualWareRaw::MakeHostViewObjectSpec(root), properties, VirtualWareRaw::MakeInventoryContentsHandler(hostView));
    MachinesView machineView;
    VirtualWareRaw::PropertyCollector(*session_).RetrieveProperties(
        VirtualWareRaw::MakeVMViewObjectSpec(root), properties,
        VirtualWareRaw::MakeInventoryContentsHandler(machineView));
    ExpectWholeView(machineView, inventory_);
    ExpectWholeView(hostView, inventory_);
    auto machineFolders = [](const MachinesView& view) {
        std::set<std::string> folders;
        for (const auto& folder : view.Folders) {
            for (const auto& type : folder.ChildTypes) {
                if (type == "VirtualMachine")
                    folders.insert(folder.Id);
            }
        }
        return folders;
    };
    EXPECT_TRUE(machineFolders(hostView).empty());
    EXPECT_EQ(machineFolders(machineView).size(), inventory_.datacenters.size());
}

INSTANTIATE_TEST_SUITE_P(Models, MachinesViewPeer, ::testing::ValuesIn(inventorytest::kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
