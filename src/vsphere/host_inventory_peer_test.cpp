// Host resources, distributed switches and parent chains against the
// loopback vSphere peer, as an ESX host and as a vCenter server with a
// datacenter under the root folder and one inside a folder. Hosts are taken
// out of service through the peer's host control; answers the simulator
// never writes (hosts without a maintenance flag, unknown states, orphan port
// groups, vApps) come from its reply control.
#include "vsphere/host_inventory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "inventory_peer_fixture.h"
#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "vsphere_test_util.h"

namespace {

using vsphere_test::Thrown;
using VirtualWareRaw::ManagedObjectReference;

// One account for both simulators and for the session that SetUp opens, so the two sides cannot
// drift apart.
constexpr char kInventoryUser[] = "administrator";
constexpr char kInventoryPassword[] = "inventory";

// Converts character by character, which is right only for ASCII; the names in these tests keep to
// that.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// A RetrieveProperties reply holding `objects` (objectContent elements).
using inventorytest::ContentsReply;
using inventorytest::Object;
using inventorytest::Value;

std::string Text(const std::string& name, const std::string& value)
{
    return Value(name, "xsd:string", value);
}

// Builds a reference property: the id is the element's text and the type goes into an attribute,
// as in type="Folder".
std::string Ref(const std::string& name, const std::string& type, const std::string& id)
{
    return Value(name, "ManagedObjectReference", id, " type=\"" + type + "\"");
}

// The host's name is the same as its id, so expected places can be written from ids. A null
// maintenance leaves the property out altogether, which differs from sending "false". The parent's
// type is fixed, which does no harm because the content handler reads only the parent's id.
std::string Host(const std::string& id, const std::string& parent, const std::string& state, const char* maintenance)
{
    std::string properties = Text("name", id) + Ref("parent", "ComputeResource", parent) +
                             Value("runtime.connectionState", "HostSystemConnectionState", state);
    if (maintenance != nullptr)
        properties += Value("runtime.inMaintenanceMode", "xsd:boolean", maintenance);
    return Object("HostSystem", id, properties);
}

using inventorytest::kModels;
using inventorytest::Model;

// Runs each test once per model, against an ESX host and against a vCenter server. The two
// simulators are shared by the whole suite and reset before each test, while the certificate and
// the session are made anew every time.
class HostInventory : public ::testing::TestWithParam<Model> {
protected:
    static void SetUpTestSuite()
    {
        testpeers::VspherePeerOptions esx;
        esx.user = kInventoryUser;
        esx.password = kInventoryPassword;
        esx.machines = 1;
        // Copied from the ESX options, so both servers take the same account. Each datacenter gets
        // one cluster of two hosts and one stand-alone host, which makes 2 * (2 + 1) = 6 hosts.
        testpeers::VspherePeerOptions vcenter = esx;
        // DC0 under the root folder, DC1 inside the folder F0.
        vcenter.datacenters = 2;
        vcenter.folders = 1;
        vcenter.clusters = 1;
        vcenter.clusterHosts = 2;
        vcenter.hosts = 1;
        peers_ = std::make_unique<testpeers::VspherePeerPair>(esx, vcenter);
    }
    static void TearDownTestSuite() { peers_.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(Peer().Started()) << Peer().Failure();
        ASSERT_TRUE(Peer().Reset()) << Peer().ControlFailure();
        // The simulator's CA goes into the store before the session is created, so that its
        // certificate can be verified when a connection is made.
        trust_ = std::make_unique<testsupport::ScopedStoreCertificate>(
            "ROOT", "vsphere-peer-ca.pem", testsupport::ReadFileText(Peer().CaFile()));
        ASSERT_TRUE(trust_->Added());
        VirtualWareRaw::SessionOptions options;
        // Replaces waiting with nothing, so a pause in the session code does not slow the tests
        // down.
        options.sleep = [](uint32_t) {};
        session_ = VirtualWareRaw::CreateVixSupp(Peer().Host(), kInventoryUser, kInventoryPassword, 30, options);
    }

    testpeers::VspherePeer& Peer() const { return peers_->Get(GetParam().vcenter); }

    // The name of an object as the server has it.
    std::string NameOf(const std::string& type, const std::string& id)
    {
        const ManagedObjectReference object(type, id);
        xsd__anyType* value = nullptr;
        const Common::Error error = Thrown([&] { value = session_->GetDynamicProperty(object, "name"); });
        if (error)
            return "(" + Common::ErrorToUtf8(error) + ")";
        auto* text = dynamic_cast<xsd__string*>(value);
        return text != nullptr ? text->__item : std::string("(no text)");
    }

    // Static because SetUpTestSuite fills it once for all tests.
    inline static std::unique_ptr<testpeers::VspherePeerPair> peers_;
    testsupport::ScopedMachine machine_;
    // Declared before the session, so it is destroyed after it: the certificate stays in the store
    // until the session is gone.
    std::unique_ptr<testsupport::ScopedStoreCertificate> trust_;
    std::unique_ptr<VirtualWareRaw::VixSupp> session_;
};

// host name, cluster name and path of each record, in the walk's order.
std::vector<std::string> Places(const std::vector<VirtualWareRaw::HostResources>& hosts)
{
    std::vector<std::string> places;
    for (const auto& host : hosts)
        places.push_back(Narrow(host.HostName) + " [" + Narrow(host.ClusterName) + "] " + host.Path);
    return places;
}

// On ESX the single host is checked field by field against fixed ids. On vCenter the expected
// names are fixed, while the ids are checked by asking the server for the names behind them.
TEST_P(HostInventory, ListsEveryUsableHostWithItsPlace)
{
    const std::vector<VirtualWareRaw::HostResources> hosts = VirtualWareRaw::ListHostResources(*session_);
    if (!GetParam().vcenter) {
        ASSERT_EQ(hosts.size(), 1u);
        const auto& host = hosts.front();
        EXPECT_EQ(host.HostId, "ha-host");
        EXPECT_EQ(Narrow(host.HostName), NameOf("HostSystem", "ha-host"));
        EXPECT_EQ(host.ResourcePoolId, "ha-root-pool");
        EXPECT_EQ(host.ClusterId, "");
        EXPECT_EQ(host.ClusterName, L"");
        EXPECT_EQ(host.DatacenterId, "ha-datacenter");
        EXPECT_EQ(host.VmFolderId, "ha-folder-vm");
        EXPECT_EQ(host.Path, NameOf("Datacenter", "ha-datacenter"));
        return;
    }
    // Six hosts; within a datacenter, the cluster's hosts (in id order)
    // and the stand-alone host without cluster fields.
    std::multiset<std::string> places;
    // Compared without regard to order, since the walk sorts by id and not by name. A multiset
    // still shows a host that is listed twice.
    for (const std::string& place : Places(hosts))
        places.insert(place);
    EXPECT_EQ(places, (std::multiset<std::string>{"DC0_C0_H0 [DC0_C0] DC0", "DC0_C0_H1 [DC0_C0] DC0",
                                                  "DC0_H0 [] DC0", "DC1_C0_H0 [DC1_C0] F0/DC1",
                                                  "DC1_C0_H1 [DC1_C0] F0/DC1", "DC1_H0 [] F0/DC1"}));
    // Holds the last host id seen for each pool. A new pool starts with an empty string, which
    // sorts before every real id, so the first host passes and a repeated or descending id fails.
    std::map<std::string, std::string> lastHostOfPool;
    for (const auto& host : hosts) {
        EXPECT_EQ(Narrow(host.HostName), NameOf("HostSystem", host.HostId));
        // Takes the part after the last slash: "F0/DC1" gives "DC1". Without a slash rfind returns
        // npos, npos + 1 wraps to 0, and the whole path is compared.
        EXPECT_EQ(NameOf("Datacenter", host.DatacenterId), host.Path.substr(host.Path.rfind('/') + 1));
        EXPECT_EQ(NameOf("Folder", host.VmFolderId), "vm");
        EXPECT_EQ(NameOf("ResourcePool", host.ResourcePoolId), "Resources");
        // The cluster's id and name are set together or cleared together; one without the other
        // would mean a leftover from another compute resource.
        EXPECT_EQ(host.ClusterId.empty(), host.ClusterName.empty());
        if (!host.ClusterId.empty()) {
            EXPECT_EQ(NameOf("ClusterComputeResource", host.ClusterId), Narrow(host.ClusterName));
        }
        // Siblings come in ascending id order.
        std::string& last = lastHostOfPool[host.ResourcePoolId];
        EXPECT_LT(last, host.HostId);
        last = host.HostId;
    }
    // Depth first: the records of one datacenter are together.
    std::vector<std::string> datacenters;
    // Notes a datacenter only when it differs from the one before, so records that switch back and
    // forth between the two would give more than 2 entries.
    for (const auto& host : hosts)
        if (datacenters.empty() || datacenters.back() != host.DatacenterId)
            datacenters.push_back(host.DatacenterId);
    EXPECT_EQ(datacenters.size(), 2u);
}

// Takes hosts out of service one after another and expects the list to shrink by exactly those,
// then puts them back and expects the full list again.
TEST_P(HostInventory, HostsOutOfServiceAreLeftOut)
{
    std::vector<VirtualWareRaw::HostResources> all = VirtualWareRaw::ListHostResources(*session_);
    ASSERT_FALSE(all.empty());
    // Every way out of service, each on a host of its own where there are
    // enough, and back again.
    const struct {
        const char* connection;
        int maintenance;
    } changes[] = {{"disconnected", -1}, {"", 1}, {"notResponding", -1}};
    std::set<std::string> changed;
    for (size_t i = 0; i < std::size(changes); ++i) {
        // With six hosts the three changes fall on hosts 0, 1 and 2; with a single host the index
        // stays at 0 and each change falls on that one.
        const std::string& id = all[std::min(i, all.size() - 1)].HostId;
        ASSERT_TRUE(Peer().SetHostRuntime(id, changes[i].connection, changes[i].maintenance))
            << Peer().ControlFailure();
        changed.insert(id);
        std::vector<VirtualWareRaw::HostResources> left = VirtualWareRaw::ListHostResources(*session_);
        for (const auto& host : left)
            EXPECT_EQ(changed.count(host.HostId), 0u) << host.HostId << " after " << i;
        // The changes add up on vCenter, so 5, 4 and 3 hosts are left. On ESX none is left each
        // time.
        EXPECT_EQ(left.size(), all.size() - changed.size());
        // A lone host has to be back in service before the next change, or it would be missing
        // because of the earlier change and the new one would prove nothing.
        if (all.size() == 1) {
            ASSERT_TRUE(Peer().SetHostRuntime(id, "connected", 0)) << Peer().ControlFailure();
            changed.clear();
        }
    }
    // Restores the hosts still out of service; on ESX the set is already empty here.
    for (const std::string& id : changed)
        ASSERT_TRUE(Peer().SetHostRuntime(id, "connected", 0)) << Peer().ControlFailure();
    EXPECT_EQ(VirtualWareRaw::ListHostResources(*session_).size(), all.size());
}

// Covers the placeholder entries made for parents that have not arrived yet, and a host left out
// for want of a maintenance flag.
TEST_P(HostInventory, ChildrenBeforeParentsAndHostsWithoutAFlag)
{
    // As a server may order them: hosts first, the root folder last; one host
    // without a maintenance flag.
    const std::string reply = ContentsReply(
        Host("host-2", "domain-s1", "connected", "false") + Host("host-3", "domain-s1", "connected", nullptr) +
        Host("host-1", "domain-s1", "connected", "0") +
        Object("ComputeResource", "domain-s1",
               Ref("parent", "Folder", "group-h1") + Ref("resourcePool", "ResourcePool", "resgroup-1") +
                   Text("name", "lone")) +
        Object("Folder", "group-h1", Text("name", "host") + Ref("parent", "Datacenter", "datacenter-1")) +
        Object("Datacenter", "datacenter-1",
               Text("name", "D1") + Ref("parent", "Folder", "group-a") + Ref("vmFolder", "Folder", "group-v1")) +
        Object("Folder", "group-a", Text("name", "A") + Ref("parent", "Folder", "group-d1")) +
        Object("Folder", "group-d1", Text("name", "Datacenters")));
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200, reply)) << Peer().ControlFailure();
    const std::vector<VirtualWareRaw::HostResources> hosts = VirtualWareRaw::ListHostResources(*session_);
    // host-3 is missing because it has no flag, and host-1 comes first although it was sent after
    // host-2. The path has neither the root's name "Datacenters" nor the folder "host" inside the
    // datacenter. The flag "0" counts as false just like the word.
    EXPECT_EQ(Places(hosts), (std::vector<std::string>{"host-1 [] A/D1", "host-2 [] A/D1"}));
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].ResourcePoolId, "resgroup-1");
    EXPECT_EQ(hosts[0].VmFolderId, "group-v1");
}

// Four answers, each caught by a different check: no objects at all, an unknown connection state,
// a connection state sent as plain text, and a parent sent as plain text and not as a reference.
TEST_P(HostInventory, AnswersThatCannotBeUsedAreClearErrors)
{
    const std::string replies[] = {
        ContentsReply(""),
        ContentsReply(Object("Folder", "group-d1", Text("name", "Datacenters")) +
                      Host("host-1", "group-d1", "asleep", "false")),
        ContentsReply(Object("Folder", "group-d1", Text("name", "Datacenters")) +
                      Object("HostSystem", "host-1",
                             Text("runtime.connectionState", "connected") +
                                 Value("runtime.inMaintenanceMode", "xsd:boolean", "false"))),
        ContentsReply(Object("Folder", "group-d1", Text("name", "Datacenters")) +
                      Object("Folder", "group-f1", Text("parent", "group-d1"))),
    };
    // Each prepared reply serves one call, so it is queued again right before the read that is to
    // meet it.
    for (const std::string& reply : replies) {
        ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200, reply)) << Peer().ControlFailure();
        const Common::Error error = Thrown([&] { VirtualWareRaw::ListHostResources(*session_); });
        EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::InventoryAnswer)
            << Common::ErrorToUtf8(error) << "\n" << reply;
    }
    // The session goes on.
    EXPECT_FALSE(VirtualWareRaw::ListHostResources(*session_).empty());
}

// Checks the join between switches and port groups on the simulator's own data: each uplink a
// switch names must also be among the port groups attached to it.
TEST_P(HostInventory, DistributedSwitchesWithTheirPortgroups)
{
    std::list<VirtualWareRaw::NetworkRecord> switches(1);  // replaced, not appended to
    const Common::Error error = Thrown([&] { VirtualWareRaw::ListDistributedSwitches(*session_, switches); });
    ASSERT_FALSE(error) << Common::ErrorToUtf8(error);
    if (!GetParam().vcenter) {
        // An ESX host has no distributed switches, so the record put in beforehand must be gone.
        EXPECT_TRUE(switches.empty());
        return;
    }
    ASSERT_FALSE(switches.empty());
    for (const auto& record : switches) {
        EXPECT_EQ(record.Distributed, 1);
        EXPECT_EQ(record.Name, NameOf("DistributedVirtualSwitch", record.Key));
        EXPECT_FALSE(record.Uuid.empty());
        ASSERT_FALSE(record.UplinkPortgroupIds.empty());
        // A set of the keys attached to this switch, against which the uplink ids are checked
        // below.
        std::set<std::string> portgroups;
        for (const auto& portgroup : record.PortGroups) {
            EXPECT_EQ(portgroup.Name, NameOf("DistributedVirtualPortgroup", portgroup.Key));
            portgroups.insert(portgroup.Key);
        }
        for (const std::string& uplink : record.UplinkPortgroupIds)
            EXPECT_EQ(portgroups.count(uplink), 1u) << uplink;
        EXPECT_GE(record.PortGroups.size(), 2u);  // the uplinks and a port group
    }
}

// Port groups arrive on both sides of their switch: dvportgroup-9 before dvs-1 and dvportgroup-2
// after it. dvportgroup-5 names dvs-404, which is not in the answer, and so must not appear
// anywhere.
TEST_P(HostInventory, OrphanPortgroupsAreDroppedAndServerOrderKept)
{
    // The reference names the VMware subclass while the switch below is sent as the base type; the
    // join goes by id alone, so the two still meet.
    auto portgroup = [](const std::string& id, const std::string& switchId) {
        return Object("DistributedVirtualPortgroup", id,
                      Text("name", "pg " + id) +
                          Ref("config.distributedVirtualSwitch", "VmwareDistributedVirtualSwitch", switchId));
    };
    const std::string reply = ContentsReply(
        portgroup("dvportgroup-9", "dvs-1") + portgroup("dvportgroup-5", "dvs-404") +
        Object("DistributedVirtualSwitch", "dvs-1",
               Text("name", "plain") + Text("uuid", "u1") +
                   "<propSet><name>config.uplinkPortgroup</name><val xsi:type=\"ArrayOfManagedObjectReference\">"
                   "<ManagedObjectReference type=\"DistributedVirtualPortgroup\">dvportgroup-9</ManagedObjectReference>"
                   "</val></propSet>") +
        portgroup("dvportgroup-2", "dvs-1"));
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200, reply)) << Peer().ControlFailure();
    std::list<VirtualWareRaw::NetworkRecord> switches;
    VirtualWareRaw::ListDistributedSwitches(*session_, switches);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches.front().Name, "plain");
    EXPECT_EQ(switches.front().UplinkPortgroupIds, (std::list<std::string>{"dvportgroup-9"}));
    std::vector<std::string> keys;
    for (const auto& group : switches.front().PortGroups)
        keys.push_back(group.Key);
    // The order of arrival is kept; sorted by key, dvportgroup-2 would come first.
    EXPECT_EQ(keys, (std::vector<std::string>{"dvportgroup-9", "dvportgroup-2"}));
}

// Uses the simulator's own answer for a pool outside a vApp and a prepared one for a pool inside.
TEST_P(HostInventory, ParentChainOfAPool)
{
    const std::vector<VirtualWareRaw::HostResources> hosts = VirtualWareRaw::ListHostResources(*session_);
    ASSERT_FALSE(hosts.empty());
    // A compute resource's root pool: the walk stops at its compute resource.
    const std::string pool = hosts.front().ResourcePoolId;
    // The chain includes the starting pool itself. Its parent is a compute resource, which is not
    // a pool, so nothing else follows.
    EXPECT_EQ(VirtualWareRaw::GetParentObjects(*session_, "ResourcePool", pool),
              (std::vector<std::pair<std::string, std::string>>{{"ResourcePool", pool}}));
    EXPECT_FALSE(VirtualWareRaw::IsInsideVirtualApp(*session_, pool));
    // A pool inside a vApp, as a server answers for it.
    ASSERT_TRUE(Peer().ReplyNext("RetrieveProperties", 200,
                                 ContentsReply(Object("ResourcePool", "resgroup-7", "") +
                                               Object("VirtualApp", "resgroup-v5", "") +
                                               Object("ResourcePool", pool, ""))))
        << Peer().ControlFailure();
    // The vApp stands between two pools in the reply, so it has to be found by its type and not by
    // its place in the chain.
    EXPECT_TRUE(VirtualWareRaw::IsInsideVirtualApp(*session_, "resgroup-7"));
}

// Names each instance after its model, so a failing test shows which kind of server it ran
// against.
INSTANTIATE_TEST_SUITE_P(Models, HostInventory, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& info) { return std::string(info.param.name); });

}  // namespace
