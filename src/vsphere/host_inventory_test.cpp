// The host-resources and distributed-switch handlers over results built
// here: the walk's records, paths and order, which hosts are dropped, and the
// answers that cannot be used.
#include "vsphere/host_inventory.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/assertion_capture.h"
#include "vsphere/managed_object_reference.h"

#include "soapH.h"
#include "vsphere_test_util.h"

namespace {

using vsphere_test::Thrown;
using VirtualWareRaw::ManagedObjectReference;

// The objects of one result, kept alive together; values are made by the
// helpers below.
class Result {
public:
    // Each call makes a new object, even for an id that is already present; the looping-parent
    // answer below relies on that. The returned reference stays valid while more objects are
    // added, because the vectors own the objects through pointers and only the pointers move.
    ns1__ObjectContent& Add(const std::string& type, const std::string& id)
    {
        auto content = std::make_unique<ns1__ObjectContent>();
        content->obj = Keep(std::make_unique<ManagedObjectReference>(type, id));
        contents_.push_back(std::move(content));
        // The handlers get this list, so the order of the Add calls is the order in which the
        // objects seem to arrive from the server.
        list_.push_back(contents_.back().get());
        return *contents_.back();
    }
    // Appends a property without looking for an earlier one of the same name, so setting a name
    // twice leaves both in the object. The value is held only as a raw pointer: it must come from
    // this Result's own helpers, which keep it alive.
    void Set(ns1__ObjectContent& content, const std::string& name, xsd__anyType* value)
    {
        auto property = std::make_unique<ns1__DynamicProperty>();
        property->name = name;
        property->val = value;
        // The raw pointer has to be taken before the move on the next line empties `property`.
        content.propSet.push_back(property.get());
        properties_.push_back(std::move(property));
    }
    xsd__anyType* Ref(const std::string& type, const std::string& id)
    {
        return Keep(std::make_unique<ManagedObjectReference>(type, id));
    }
    xsd__anyType* Text(const std::string& text)
    {
        auto value = std::make_unique<xsd__string>();
        value->__item = text;
        return Keep(std::move(value));
    }
    xsd__anyType* Flag(bool flag)
    {
        auto value = std::make_unique<xsd__boolean>();
        value->__item = flag;
        return Keep(std::move(value));
    }
    xsd__anyType* Number(int number)
    {
        auto value = std::make_unique<xsd__int>();
        value->__item = number;
        return Keep(std::move(value));
    }
    xsd__anyType* State(const std::string& state)
    {
        auto value = std::make_unique<ns1__HostSystemConnectionState>();
        value->__item = state;
        return Keep(std::move(value));
    }
    // The elements are always typed as distributed portgroups, so this list suits only properties
    // such as the uplink portgroups. Each element is kept on its own, next to the array that
    // points to it.
    xsd__anyType* Refs(const std::vector<std::string>& ids)
    {
        auto list = std::make_unique<ns1__ArrayOfManagedObjectReference>();
        for (const std::string& id : ids)
            list->ManagedObjectReference.push_back(
                Keep(std::make_unique<ManagedObjectReference>("DistributedVirtualPortgroup", id)));
        return Keep(std::move(list));
    }

    // Inventory objects with the properties the host walk asks for.
    ns1__ObjectContent& Folder(const std::string& id, const std::string& name, const std::string& parent)
    {
        ns1__ObjectContent& folder = Add("Folder", id);
        Set(folder, "name", Text(name));
        // An empty parent leaves the property out altogether instead of setting an empty
        // reference; that is how a test makes the root folder.
        if (!parent.empty())
            Set(folder, "parent", Ref("Folder", parent));
        return folder;
    }
    void Datacenter(const std::string& id, const std::string& name, const std::string& parent)
    {
        ns1__ObjectContent& datacenter = Add("Datacenter", id);
        Set(datacenter, "name", Text(name));
        Set(datacenter, "parent", Ref("Folder", parent));
        // The id is derived from the datacenter's, so "datacenter-2" gets "datacenter-2-vm". No
        // folder object with that id is added; the tests expect just the id in the host's record.
        Set(datacenter, "vmFolder", Ref("Folder", id + "-vm"));
    }
    // The caller picks the type because the walk's result depends on it: the expected records
    // carry a cluster for "ClusterComputeResource" and none for "ComputeResource".
    void Compute(const std::string& type, const std::string& id, const std::string& name, const std::string& parent)
    {
        ns1__ObjectContent& compute = Add(type, id);
        Set(compute, "parent", Ref("Folder", parent));
        Set(compute, "resourcePool", Ref("ResourcePool", id + "-pool"));
        Set(compute, "name", Text(name));
    }
    // `state` empty: no connection state; `maintenance` -1: no flag.
    ns1__ObjectContent& Host(const std::string& id, const std::string& parent, const std::string& state = "connected",
                             int maintenance = 0)
    {
        ns1__ObjectContent& host = Add("HostSystem", id);
        Set(host, "name", Text(id + ".example"));
        // The reference says "ComputeResource" even when the parent is a cluster or, in the bad
        // answers, a folder. The walk test still expects the cluster of such a host to be found.
        Set(host, "parent", Ref("ComputeResource", parent));
        if (!state.empty())
            Set(host, "runtime.connectionState", State(state));
        if (maintenance >= 0)
            Set(host, "runtime.inMaintenanceMode", Flag(maintenance != 0));
        return host;
    }

    const std::vector<ns1__ObjectContent*>& List() const { return list_; }

private:
    template <typename T>
    T* Keep(std::unique_ptr<T> value)
    {
        // The caller gets the pointer in its own type, while ownership goes to a list of the base
        // type, so T must derive from xsd__anyType.
        T* raw = value.get();
        values_.push_back(std::move(value));
        return raw;
    }

    // These lists own what the SOAP objects only point to: references and values here, then the
    // properties, then the contents that `list_` points into. Moving a Result, as returning it
    // from a function may do, leaves the pointed-to objects where they are.
    std::vector<std::unique_ptr<xsd__anyType>> values_;
    std::vector<std::unique_ptr<ns1__DynamicProperty>> properties_;
    std::vector<std::unique_ptr<ns1__ObjectContent>> contents_;
    std::vector<ns1__ObjectContent*> list_;
};

// The handler writes into the vector it was made with, so it is made and called while `hosts` is
// alive, and the records are returned afterwards.
std::vector<VirtualWareRaw::HostResources> Walk(const Result& result)
{
    std::vector<VirtualWareRaw::HostResources> hosts;
    VirtualWareRaw::MakeHostResourcesContentsHandler(hosts)(result.List());
    return hosts;
}

std::string Describe(const VirtualWareRaw::HostResources& host)
{
    // Cuts each character down to a char, which is right only for ASCII; the names in these tests
    // are all ASCII.
    auto narrow = [](const std::wstring& text) { return std::string(text.begin(), text.end()); };
    // The separators are written even around empty fields, so a host without a cluster shows
    // "cluster=/" and one without a VM folder ends in "vm=".
    return host.HostId + " " + narrow(host.HostName) + " pool=" + host.ResourcePoolId + " cluster=" + host.ClusterId +
           "/" + narrow(host.ClusterName) + " dc=" + host.DatacenterId + " path=" + host.Path +
           " vm=" + host.VmFolderId;
}

// One line for each host in the order of the walk, so a single comparison checks both the contents
// and the order.
std::vector<std::string> Describe(const std::vector<VirtualWareRaw::HostResources>& hosts)
{
    std::vector<std::string> lines;
    for (const auto& host : hosts)
        lines.push_back(Describe(host));
    return lines;
}

// Two top-level folders A and B with a datacenter each and a datacenter
// right under the root; hosts of every kind, sent children first.
Result Inventory()
{
    Result result;
    // Hosts before their compute resources, those before their folders.
    result.Host("host-10", "domain-c1");
    // Connected but in maintenance mode, which is enough for the walk to drop it. The next hosts
    // that are dropped differ in one point each: two other connection states, a missing
    // maintenance flag and a missing state.
    result.Host("host-11", "domain-c1", "connected", 1);
    result.Host("host-12", "domain-s2");
    result.Host("host-13", "domain-c1", "disconnected");
    result.Host("host-14", "domain-c1", "notResponding");
    result.Host("host-15", "domain-c1", "connected", -1);
    result.Host("host-16", "domain-c1", "");
    // Sent after host-10 but expected before it: siblings are ordered by id, not by arrival.
    result.Host("host-09", "domain-c1");
    result.Compute("ClusterComputeResource", "domain-c1", "Cluster One", "group-h2");
    result.Compute("ComputeResource", "domain-s2", "host-12.example", "group-h2");
    result.Datacenter("datacenter-2", "D1", "group-f1");
    result.Folder("group-h2", "host", "datacenter-2");
    result.Folder("group-f1", "A", "group-d1");
    result.Folder("group-f2", "B", "group-d1");
    result.Datacenter("datacenter-3", "D2", "group-f2");
    result.Folder("group-h3", "host", "datacenter-3");
    // A second folder level between datacenter and compute resource. The walk must go through it
    // to reach host-30, whose path stays "B/D2".
    result.Folder("group-f3", "nested", "group-h3");
    result.Compute("ComputeResource", "domain-s3", "lone", "group-f3");
    result.Host("host-30", "domain-s3");
    // Directly under the root, so the path is "Top" alone; the root's own name never shows up in a
    // path.
    result.Datacenter("datacenter-9", "Top", "group-d1");
    result.Folder("group-h9", "host", "datacenter-9");
    result.Compute("ClusterComputeResource", "domain-c9", "Cluster Nine", "group-h9");
    result.Host("host-90", "domain-c9");
    // The root comes last, so a walk that needed parents to arrive before their children would
    // fail here.
    result.Folder("group-d1", "Datacenters", "");
    return result;
}

// Ten hosts go in and five come out: host-11 and host-13 to host-16 are dropped without an error.
TEST(HostResources, WalksDepthFirstWithPathsAndDropsUnusableHosts)
{
    const Result result = Inventory();
    EXPECT_EQ(Describe(Walk(result)),
              (std::vector<std::string>{
                  // Siblings in byte order: "datacenter-9" before "group-f1".
                  "host-90 host-90.example pool=domain-c9-pool cluster=domain-c9/Cluster Nine dc=datacenter-9 "
                  "path=Top vm=datacenter-9-vm",
                  "host-09 host-09.example pool=domain-c1-pool cluster=domain-c1/Cluster One dc=datacenter-2 "
                  "path=A/D1 vm=datacenter-2-vm",
                  "host-10 host-10.example pool=domain-c1-pool cluster=domain-c1/Cluster One dc=datacenter-2 "
                  "path=A/D1 vm=datacenter-2-vm",
                  // A stand-alone host after a cluster's: no cluster.
                  "host-12 host-12.example pool=domain-s2-pool cluster=/ dc=datacenter-2 path=A/D1 "
                  "vm=datacenter-2-vm",
                  // Folders inside a datacenter add nothing to the path.
                  "host-30 host-30.example pool=domain-s3-pool cluster=/ dc=datacenter-3 path=B/D2 "
                  "vm=datacenter-3-vm",
              }));
}

// The ids here have no number at the end, and the compute resource is not a cluster. The path is
// the datacenter's name alone, since the root folder adds nothing.
TEST(HostResources, EsxHostUnderItsDatacenter)
{
    Result result;
    result.Folder("ha-folder-root", "Datacenters", "");
    result.Datacenter("ha-datacenter", "ha-datacenter", "ha-folder-root");
    result.Folder("ha-folder-host", "host", "ha-datacenter");
    result.Compute("ComputeResource", "ha-compute-res", "localhost", "ha-folder-host");
    result.Host("ha-host", "ha-compute-res");
    EXPECT_EQ(Describe(Walk(result)),
              (std::vector<std::string>{"ha-host ha-host.example pool=ha-compute-res-pool cluster=/ "
                                        "dc=ha-datacenter path=ha-datacenter vm=ha-datacenter-vm"}));
}

TEST(HostResources, InconsistentResultsAreReportedAndWalked)
{
    // Set up before the walk, so that the assertions raised during it are captured.
    testsupport::AssertionCapture assertions;
    Result result;
    result.Folder("group-d1", "Datacenters", "");
    // Built by hand because the Datacenter helper always sets a vmFolder, the property that has to
    // be missing here.
    ns1__ObjectContent& datacenter = result.Add("Datacenter", "datacenter-2");
    result.Set(datacenter, "name", result.Text("D1"));
    result.Set(datacenter, "parent", result.Ref("Folder", "group-d1"));
    result.Set(datacenter, "odd", result.Number(3));  // no vmFolder, an odd value
    result.Folder("group-h2", "host", "datacenter-2");
    result.Compute("ComputeResource", "domain-s2", "lone", "group-h2");
    result.Host("host-12", "domain-s2");
    // Both faults are only reported: the host still comes out with its path, and just the VM
    // folder id is empty.
    EXPECT_EQ(Describe(Walk(result)),
              (std::vector<std::string>{"host-12 host-12.example pool=domain-s2-pool cluster=/ dc=datacenter-2 "
                                        "path=D1 vm="}));
    EXPECT_TRUE(assertions.Reported("prop != obj.Properties.end()"));
    EXPECT_TRUE(assertions.Reported("!\"Unexpected property has come\""));
}

// One unusable answer: `make` fills an empty Result, and `name` becomes part of the test's name,
// so it must be unique and hold only letters, digits or underscores.
struct BadAnswer {
    const char* name;
    std::function<void(Result&)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadAnswer; without it a failure would print the parameter as raw bytes.
void PrintTo(const BadAnswer& answer, std::ostream* out)
{
    *out << answer.name;
}

class HostResourcesBadAnswer : public ::testing::TestWithParam<BadAnswer> {};

TEST_P(HostResourcesBadAnswer, IsAClearError)
{
    Result result;
    GetParam().make(result);
    std::vector<VirtualWareRaw::HostResources> hosts;
    const Common::Error error = Thrown([&] { VirtualWareRaw::MakeHostResourcesContentsHandler(hosts)(result.List()); });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::InventoryAnswer) << Common::ErrorToUtf8(error);
    // An answer that fails must leave no records behind, not even those of hosts read before the
    // error.
    EXPECT_TRUE(hosts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostResourcesBadAnswer,
    ::testing::Values(
        BadAnswer{"NoObjects", [](Result&) {}},
        BadAnswer{"UnknownHostState",
                  [](Result& r) {
                      r.Folder("group-d1", "Datacenters", "");
                      // A state outside the known names is an error, unlike "disconnected" or
                      // "notResponding" above, which merely drop the host.
                      r.Host("host-1", "group-d1", "asleep");
                  }},
        BadAnswer{"StateOfWrongType",
                  [](Result& r) {
                      r.Folder("group-d1", "Datacenters", "");
                      // The empty state keeps the helper from setting the property, so the wrongly
                      // typed one below is the only one.
                      ns1__ObjectContent& host = r.Host("host-1", "group-d1", "");
                      // The text would be a usable state; what is wrong is that it comes as a
                      // plain string and not as a connection state.
                      r.Set(host, "runtime.connectionState", r.Text("connected"));
                  }},
        BadAnswer{"MaintenanceOfWrongType",
                  [](Result& r) {
                      r.Folder("group-d1", "Datacenters", "");
                      ns1__ObjectContent& host = r.Host("host-1", "group-d1", "connected", -1);
                      // Zero could pass for false, but an integer is not accepted in place of a
                      // boolean.
                      r.Set(host, "runtime.inMaintenanceMode", r.Number(0));
                  }},
        BadAnswer{"ParentOfWrongType",
                  [](Result& r) {
                      r.Folder("group-d1", "Datacenters", "");
                      ns1__ObjectContent& folder = r.Add("Folder", "group-f1");
                      r.Set(folder, "parent", r.Text("group-d1"));
                  }},
        BadAnswer{"EveryObjectHasAParent", [](Result& r) { r.Folder("group-f1", "A", "group-d1"); }},
        BadAnswer{"ParentChainLoops",
                  [](Result& r) {
                      r.Folder("group-d1", "Datacenters", "");
                      r.Folder("group-f1", "A", "group-d1");
                      r.Folder("group-f2", "B", "group-f1");
                      // Adds group-f1 a second time, now under group-f2, which closes the ring f1,
                      // f2, f1. The proper root is still there, so this is not the case of an
                      // answer without a root.
                      r.Folder("group-f1", "A", "group-f2");
                  }}),
    [](const ::testing::TestParamInfo<BadAnswer>& info) { return std::string(info.param.name); });

TEST(DistributedSwitches, SwitchesOfBothTypesGetTheirPortgroupsInServerOrder)
{
    Result result;
    ns1__ObjectContent& first = result.Add("VmwareDistributedVirtualSwitch", "dvs-2");
    result.Set(first, "name", result.Text("DSwitch"));
    result.Set(first, "uuid", result.Text("50 2a"));
    result.Set(first, "config.uplinkPortgroup", result.Refs({"dvportgroup-9", "dvportgroup-3"}));
    // A portgroup names its switch by reference; the switch itself lists only its uplink
    // portgroups.
    auto portgroup = [&](const std::string& id, const std::string& name, const std::string& switchId) {
        ns1__ObjectContent& content = result.Add("DistributedVirtualPortgroup", id);
        result.Set(content, "name", result.Text(name));
        result.Set(content, "config.distributedVirtualSwitch",
                   result.Ref("VmwareDistributedVirtualSwitch", switchId));
    };
    portgroup("dvportgroup-9", "uplinks", "dvs-2");
    // No switch dvs-404 is in the result, so this portgroup must appear under neither switch.
    portgroup("dvportgroup-7", "orphan", "dvs-404");
    // Arrives before its switch dvs-5, so portgroups cannot be attached in a single pass that
    // expects the switch first.
    portgroup("dvportgroup-8", "second", "dvs-5");
    ns1__ObjectContent& plain = result.Add("DistributedVirtualSwitch", "dvs-5");
    result.Set(plain, "name", result.Number(5));  // wrong type: ignored
    result.Set(plain, "uuid", result.Text("51"));
    portgroup("dvportgroup-3", "after", "dvs-2");
    portgroup("dvportgroup-1", "last", "dvs-2");
    // An object of another type, which must not become a third record.
    result.Add("Network", "network-1");

    std::list<VirtualWareRaw::NetworkRecord> switches;
    VirtualWareRaw::MakeDvsContentsHandler(switches)(result.List());
    // A fatal check, because front() and back() below are undefined on an empty list.
    ASSERT_EQ(switches.size(), 2u);
    const auto& dvs = switches.front();
    EXPECT_EQ(dvs.Key, "dvs-2");
    EXPECT_EQ(dvs.Name, "DSwitch");
    EXPECT_EQ(dvs.Uuid, "50 2a");
    EXPECT_EQ(dvs.Distributed, 1);
    EXPECT_EQ(dvs.UplinkPortgroupIds, (std::list<std::string>{"dvportgroup-9", "dvportgroup-3"}));
    std::vector<std::string> names;
    for (const auto& group : dvs.PortGroups)
        names.push_back(group.Key + ":" + group.Name);
    // Arrival order 9, 3, 1 is kept, not sorted by id as the host walk does, and the portgroups of
    // others sent in between leave no gap.
    EXPECT_EQ(names, (std::vector<std::string>{"dvportgroup-9:uplinks", "dvportgroup-3:after", "dvportgroup-1:last"}));
    const auto& other = switches.back();
    EXPECT_EQ(other.Key, "dvs-5");
    EXPECT_EQ(other.Name, "");
    EXPECT_EQ(other.Uuid, "51");
    ASSERT_EQ(other.PortGroups.size(), 1u);
    EXPECT_EQ(other.PortGroups.front().Name, "second");
}

}  // namespace
