// The inventory view without a server: the properties asked for by API
// version, the traversal graphs of both views, the records that update sets
// and results make, change and remove (with the two fields derived from the
// host), and the pruning of unavailable hosts and machines.
#include "vsphere/vm_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "vsphere/host_view.h"
#include "vsphere/machines_view.h"

#include "soapH.h"

namespace {

using namespace VirtualWareRaw;

// Builds update sets and results in a gSOAP context of its own, as a
// reply's memory holds them.
class Replies {
public:
    // The context owns all objects made through it, so the raw pointers handed out below stay
    // valid until the Replies object is destroyed and must not be deleted by a test.
    Replies() : soap_(soap_new()) {}
    ~Replies()
    {
        // The order matters: soap_destroy deletes the managed C++ objects, soap_end releases the
        // remaining managed data, and soap_free then frees the context that both calls need.
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
    }
    Replies(const Replies&) = delete;
    Replies& operator=(const Replies&) = delete;

    // Wraps the text in gSOAP's typed string, since a property value is passed as a pointer to the
    // common base xsd__anyType and its real type is found at run time.
    xsd__anyType* Str(const std::string& text)
    {
        auto* value = soap_new_xsd__string(soap_);
        value->__item = text;
        return value;
    }
    ns1__ManagedObjectReference* Ref(const std::string& type, const std::string& id)
    {
        auto* value = soap_new_ns1__ManagedObjectReference(soap_);
        value->__item = id;
        // The type is an optional attribute, held by pointer, so the string needs an allocation of
        // its own from the same context.
        value->type = soap_new_std__string(soap_);
        *value->type = type;
        return value;
    }
    // Makes an array value in which all references share one type, the form used for properties
    // such as a compute resource's host list.
    xsd__anyType* Refs(const std::string& type, const std::vector<std::string>& ids)
    {
        auto* value = soap_new_ns1__ArrayOfManagedObjectReference(soap_);
        for (const std::string& id : ids)
            value->ManagedObjectReference.push_back(Ref(type, id));
        return value;
    }
    // The connection state has its own wrapper type on the wire, so a plain Str value would not
    // stand in for it.
    xsd__anyType* HostState(const std::string& state)
    {
        auto* value = soap_new_ns1__HostSystemConnectionState(soap_);
        value->__item = state;
        return value;
    }

    using Properties = std::vector<std::pair<std::string, xsd__anyType*>>;

    // Turns each name and value pair into an assign change. The properties default to none, which
    // suits a leave, where the id is enough.
    ns1__ObjectUpdate* Update(ns1__ObjectUpdateKind kind, const std::string& type, const std::string& id,
                              const Properties& properties = {})
    {
        auto* update = soap_new_ns1__ObjectUpdate(soap_);
        update->kind = kind;
        update->obj = Ref(type, id);
        for (const auto& [name, value] : properties) {
            auto* change = soap_new_ns1__PropertyChange(soap_);
            change->name = name;
            change->op = ns1__PropertyChangeOp__assign;
            change->val = value;
            update->changeSet.push_back(change);
        }
        return update;
    }
    // Nests the updates as the server does: a set holds filter updates, and those hold the object
    // updates. The version and the filter reference are fixed fillers that no test reads.
    ns1__UpdateSet* Set(const std::vector<ns1__ObjectUpdate*>& updates)
    {
        auto* filter = soap_new_ns1__PropertyFilterUpdate(soap_);
        filter->filter = Ref("PropertyFilter", "filter-1");
        filter->objectSet = updates;
        auto* set = soap_new_ns1__UpdateSet(soap_);
        set->version = "1";
        set->filterSet.push_back(filter);
        return set;
    }
    // Query results carry DynamicProperty entries in propSet, where updates carry PropertyChange
    // entries in changeSet. The two forms reach the records by separate routes, FromContent and
    // FromUpdate, so both need test data.
    ns1__ObjectContent* Content(const std::string& type, const std::string& id, const Properties& properties)
    {
        auto* content = soap_new_ns1__ObjectContent(soap_);
        content->obj = Ref(type, id);
        for (const auto& [name, value] : properties) {
            auto* property = soap_new_ns1__DynamicProperty(soap_);
            property->name = name;
            property->val = value;
            content->propSet.push_back(property);
        }
        return content;
    }

private:
    struct soap* soap_;
};

constexpr auto kEnter = ns1__ObjectUpdateKind__enter;
constexpr auto kModify = ns1__ObjectUpdateKind__modify;
constexpr auto kLeave = ns1__ObjectUpdateKind__leave;

// Returns a copy of the paths asked for on one object type, or an empty list when that type is not
// asked about, as with VirtualApp in version 3. The copy matters, because the specs go away with
// the provider at the end of the function.
std::vector<std::string> Paths(int apiMajorVersion, const std::string& type)
{
    // The provider owns the PropertySpecs it hands out.
    const PropertySpecsProvider provider = MakeInventoryPropertySpec(apiMajorVersion);
    std::vector<ns1__PropertySpec*> specs;
    provider(specs);
    for (const ns1__PropertySpec* spec : specs) {
        if (spec->type == type)
            return spec->pathSet;
    }
    return {};
}

// Keeps the list's order, so comparing the result checks the order of the records as well as their
// ids.
template <class Record>
std::vector<std::string> Ids(const std::list<Record>& records)
{
    std::vector<std::string> ids;
    for (const Record& record : records)
        ids.push_back(record.Id);
    return ids;
}

// Checks for five versions which gated paths appear, that the ungated ones are the same
// throughout, and that vApps are asked about from version 4.
TEST(InventoryPropertySpec, MachinePropertiesFollowTheApiVersion)
{
    // The position is the gate: group 0 needs version 4, group 1 version 5 and group 2 version 6.
    const std::vector<std::string> gated[] = {
        {"config.instanceUuid", "config.ftInfo", "summary.storage.committed", "summary.storage.uncommitted",
         "config.changeTrackingEnabled"},
        {"config.hardware.numCoresPerSocket"},
        {"config.flags.faultToleranceType"},
    };
    struct Case {
        int version;
        size_t groupsAsked;  // how many of the gated groups (above 3, above 4, above 5)
        bool vApps;
    };
    // Versions 3 to 6 stand on either side of each gate, and 8 shows that a later version loses
    // nothing.
    const Case cases[] = {{3, 0, false}, {4, 1, true}, {5, 2, true}, {6, 3, true}, {8, 3, true}};
    // Version 3 passes no gate, so its list is exactly the set of paths that all versions share.
    const std::vector<std::string> oldest = Paths(3, "VirtualMachine");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const std::vector<std::string> paths = Paths(c.version, "VirtualMachine");
        for (size_t group = 0; group < 3; ++group) {
            for (const std::string& path : gated[group]) {
                const bool asked = std::find(paths.begin(), paths.end(), path) != paths.end();
                // For version 5 groupsAsked is 2, so paths of groups 0 and 1 must be present and
                // the path of group 2 must be absent.
                EXPECT_EQ(asked, group < c.groupsAsked) << path;
            }
        }
        // The paths every version asks for keep their order.
        std::vector<std::string> common;
        // Dropping the gated paths must leave the version 3 list exactly, so a lost, repeated or
        // reordered path fails the comparison.
        for (const std::string& path : paths) {
            if (std::find(oldest.begin(), oldest.end(), path) != oldest.end())
                common.push_back(path);
        }
        EXPECT_EQ(common, oldest);
        EXPECT_EQ(Paths(c.version, "VirtualApp").empty(), !c.vApps);
        EXPECT_EQ(Paths(c.version, "HostSystem").size(), 5u);
    }
}

// Every continuation of a traversal names a traversal of the same view, and
// no two traversals share a name: a server refuses a filter otherwise.
TEST(InventoryViewSelection, ContinuationsNameTraversalsOfTheSameView)
{
    // Declared before the views and kept to the end of the test, because the specs point at it
    // instead of copying it; the check on obj below relies on that.
    ns1__ManagedObjectReference root;
    root.__item = "group-d1";
    struct View {
        const char* name;
        ObjectSpecsProvider objects;
        size_t traversals;
    };
    // The numbers are the rows in each view's traversal table. Adding or removing a rule in
    // VMViewSelectionBuilder means changing the 8 here.
    const View views[] = {{"host view", MakeHostViewObjectSpec(root), 6}, {"machine view", MakeVMViewObjectSpec(root), 8}};
    for (const View& view : views) {
        SCOPED_TRACE(view.name);
        std::vector<ns1__ObjectSpec*> objects;
        view.objects(objects);
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_EQ(objects[0]->obj, &root);
        ASSERT_EQ(objects[0]->selectSet.size(), view.traversals);
        std::set<std::string> names;
        for (ns1__SelectionSpec* selection : objects[0]->selectSet) {
            // The checks in this loop stop the test on a null, since the lines after them follow
            // the pointers. They also establish the type that the static_cast in the second loop
            // depends on.
            auto* traversal = dynamic_cast<ns1__TraversalSpec*>(selection);
            ASSERT_NE(traversal, nullptr);
            ASSERT_NE(traversal->name, nullptr);
            // The second member of the result is false when the name is already in the set, which
            // is how a duplicate shows.
            EXPECT_TRUE(names.insert(*traversal->name).second) << *traversal->name;
            ASSERT_NE(traversal->skip, nullptr);
            EXPECT_FALSE(*traversal->skip);
        }
        // Needs a pass of its own after all names are collected, because a rule may continue with
        // one listed later: FolderRule comes first and names ResourcesOfDCRule.
        for (ns1__SelectionSpec* selection : objects[0]->selectSet) {
            for (ns1__SelectionSpec* next : static_cast<ns1__TraversalSpec*>(selection)->selectSet) {
                ASSERT_NE(next->name, nullptr);
                EXPECT_EQ(names.count(*next->name), 1u) << *next->name;
            }
        }
    }
}

// A small vCenter: datacenter-1 holds host folder group-h1, in it folder
// group-h2 and in that the cluster domain-c1 with host host-1; a vApp and
// three machines, one on host-1, one on a host the view lacks, one without
// a host.
class InventoryUpdates : public ::testing::Test {
protected:
    // Sends the whole inventory as one set. The vm-2 machine names host-9, which is not entered,
    // and network-1 is of a type the handler has no row for, so it must leave no trace.
    void Enter()
    {
        handler_(replies_.Set({
            replies_.Update(kEnter, "Datacenter", "datacenter-1", {{"name", replies_.Str("DC")}}),
            replies_.Update(kEnter, "Folder", "group-h1", {{"parent", replies_.Ref("Datacenter", "datacenter-1")}}),
            replies_.Update(kEnter, "Folder", "group-h2", {{"parent", replies_.Ref("Folder", "group-h1")}}),
            replies_.Update(kEnter, "ClusterComputeResource", "domain-c1",
                            {{"name", replies_.Str("Cluster")},
                             {"parent", replies_.Ref("Folder", "group-h2")},
                             {"host", replies_.Refs("HostSystem", {"host-1"})}}),
            replies_.Update(kEnter, "HostSystem", "host-1",
                            {{"name", replies_.Str("esx1")},
                             {"parent", replies_.Ref("ClusterComputeResource", "domain-c1")},
                             {"runtime.connectionState", replies_.HostState("connected")}}),
            replies_.Update(kEnter, "ResourcePool", "resgroup-1", {{"name", replies_.Str("Resources")}}),
            replies_.Update(kEnter, "VirtualApp", "resgroup-v2",
                            {{"name", replies_.Str("App")},
                             {"parentFolder", replies_.Ref("Folder", "group-v1")}}),
            replies_.Update(kEnter, "VirtualMachine", "vm-1",
                            {{"name", replies_.Str("one")}, {"runtime.host", replies_.Ref("HostSystem", "host-1")}}),
            replies_.Update(kEnter, "VirtualMachine", "vm-2",
                            {{"name", replies_.Str("two")}, {"runtime.host", replies_.Ref("HostSystem", "host-9")}}),
            replies_.Update(kEnter, "VirtualMachine", "vm-3", {{"name", replies_.Str("three")}}),
            replies_.Update(kEnter, "Network", "network-1", {{"name", replies_.Str("VM Network")}}),
        }));
    }
    // Throws when the id is missing, since a function returning a reference has nothing to hand
    // back; the test then fails with the id in the message. The reference stays valid while that
    // machine remains in the list.
    const VirtualMachine& Machine(const std::string& id)
    {
        for (const VirtualMachine& machine : view_.VirtualMachines) {
            if (machine.Id == id)
                return machine;
        }
        throw std::runtime_error("no machine " + id);
    }

    // The order of these three members counts. The handler is built from view_ and keeps its
    // address, so the view must be constructed first, and it is destroyed after the handler
    // because members go in reverse order.
    Replies replies_;
    InventoryView view_;
    UpdatesHandler handler_ = MakeInventoryUpdatesHandler(view_);
};

// Follows one set from the updates to the lists: each object lands in the list of its type, with
// its kind flag set and, for machines on a known host, the two derived fields filled.
TEST_F(InventoryUpdates, EnteringObjectsBecomeRecordsOfTheirKind)
{
    Enter();
    // The ids are in order of arrival, since entering objects are appended.
    EXPECT_EQ(Ids(view_.Folders), (std::vector<std::string>{"group-h1", "group-h2"}));
    EXPECT_EQ(Ids(view_.Datacenters), (std::vector<std::string>{"datacenter-1"}));
    EXPECT_EQ(Ids(view_.VirtualMachines), (std::vector<std::string>{"vm-1", "vm-2", "vm-3"}));
    ASSERT_EQ(view_.ComputeResources.size(), 1u);
    EXPECT_TRUE(view_.ComputeResources.front().Cluster);
    // The array of references becomes a plain list of host ids, which the pruning tests further
    // down build by hand.
    EXPECT_EQ(view_.ComputeResources.front().HostIds, (std::list<std::string>{"host-1"}));
    EXPECT_EQ(Ids(view_.Hosts), (std::vector<std::string>{"host-1"}));
    // Pools and vApps share one list, told apart by the flag.
    ASSERT_EQ(Ids(view_.ResourcePools), (std::vector<std::string>{"resgroup-1", "resgroup-v2"}));
    EXPECT_FALSE(view_.ResourcePools.front().VApp);
    EXPECT_TRUE(view_.ResourcePools.back().VApp);
    // The vApp's folder comes from parentFolder, the one property asked for on the VirtualApp
    // type.
    EXPECT_EQ(view_.ResourcePools.back().ParentFolderId, "group-v1");

    // The compute resource's name, and the datacenter above its folders.
    EXPECT_EQ(Machine("vm-1").Name, L"one");
    EXPECT_EQ(Machine("vm-1").ComputeResourceName, L"Cluster");
    EXPECT_EQ(Machine("vm-1").DatacenterId, "datacenter-1");
    // The two machines have no host for different reasons: vm-2 names one the view lacks, and vm-3
    // names none at all. Both end with empty derived fields.
    for (const char* id : {"vm-2", "vm-3"}) {
        EXPECT_TRUE(Machine(id).ComputeResourceName.empty()) << id;
        EXPECT_TRUE(Machine(id).DatacenterId.empty()) << id;
    }
}

// Sends updates that must miss first, then ones that must hit, so a lookup that ignored the id or
// the type would be caught by the first half.
TEST_F(InventoryUpdates, ModifyAndLeaveTouchOnlyTheRecordOfTheirId)
{
    Enter();
    // Updates of ids the view does not hold (or of another kind's id)
    // change nothing.
    const InventoryView before = view_;
    handler_(replies_.Set({
        replies_.Update(kModify, "VirtualMachine", "vm-7", {{"name", replies_.Str("ghost")}}),
        replies_.Update(kLeave, "VirtualMachine", "vm-8"),
        replies_.Update(kLeave, "Folder", "vm-1"),
        replies_.Update(kModify, "HostSystem", "vm-2", {{"name", replies_.Str("wrong kind")}}),
    }));
    // The leave for a Folder with id vm-1 must not remove the machine vm-1: the type picks the
    // list before the id is looked up. The modify sent as HostSystem with id vm-2 is dropped for
    // the same reason.
    EXPECT_EQ(Ids(view_.VirtualMachines), Ids(before.VirtualMachines));
    EXPECT_EQ(Ids(view_.Folders), Ids(before.Folders));
    EXPECT_EQ(Machine("vm-2").Name, L"two");
    EXPECT_EQ(view_.Hosts.front().Name, L"esx1");

    // A rename changes that record in place; a leave removes it.
    handler_(replies_.Set({
        replies_.Update(kModify, "VirtualMachine", "vm-2", {{"name", replies_.Str("renamed%2fhere")}}),
        replies_.Update(kLeave, "VirtualMachine", "vm-1"),
        replies_.Update(kLeave, "VirtualApp", "resgroup-v2"),
    }));
    EXPECT_EQ(Ids(view_.VirtualMachines), (std::vector<std::string>{"vm-2", "vm-3"}));
    // The server escapes a slash in names as %2f, and the record holds the decoded form, so
    // renamed%2fhere is stored as renamed/here.
    EXPECT_EQ(Machine("vm-2").Name, L"renamed/here");
    // A leave sent as VirtualApp removes its record from the list shared with pools and leaves
    // resgroup-1 alone.
    EXPECT_EQ(Ids(view_.ResourcePools), (std::vector<std::string>{"resgroup-1"}));
}

// Changes the host, the compute resource and the machine in turn and checks after each set that
// the derived fields follow, although most of these sets do not mention the machine itself.
TEST_F(InventoryUpdates, DerivedFieldsFollowTheHostAfterEveryResult)
{
    Enter();
    // vm-2's host arrives later in a set of its own; a null set (nothing
    // changed) still derives.
    handler_(replies_.Set({
        replies_.Update(kEnter, "ComputeResource", "domain-s2",
                        {{"name", replies_.Str("Standalone")}, {"parent", replies_.Ref("Folder", "group-h1")}}),
        replies_.Update(kEnter, "HostSystem", "host-9",
                        {{"parent", replies_.Ref("ComputeResource", "domain-s2")}}),
    }));
    // The link is complete once host-9 exists: vm-2 to host-9, to domain-s2, whose parent group-h1
    // leads to datacenter-1.
    EXPECT_EQ(Machine("vm-2").ComputeResourceName, L"Standalone");
    EXPECT_EQ(Machine("vm-2").DatacenterId, "datacenter-1");

    // The machine moves to host-1; its compute resource is renamed.
    handler_(replies_.Set({
        replies_.Update(kModify, "VirtualMachine", "vm-2", {{"runtime.host", replies_.Ref("HostSystem", "host-1")}}),
    }));
    EXPECT_EQ(Machine("vm-2").ComputeResourceName, L"Cluster");
    // The front record is still domain-c1, the cluster entered first, as domain-s2 was appended
    // behind it. The name is changed directly in the view, so only the derivation run by the null
    // set can carry it to the machine.
    view_.ComputeResources.front().Name = L"Renamed";
    handler_(nullptr);
    EXPECT_EQ(Machine("vm-2").ComputeResourceName, L"Renamed");

    // Once the host is gone the machine keeps what it had.
    handler_(replies_.Set({replies_.Update(kLeave, "HostSystem", "host-1")}));
    // The null set had already given vm-1 the new name. With host-1 gone the machine is passed
    // over, so its last values stay in place.
    EXPECT_EQ(Machine("vm-1").ComputeResourceName, L"Renamed");
    EXPECT_EQ(Machine("vm-1").DatacenterId, "datacenter-1");
}

// Two folders name each other as parent, so a walk without a limit would never return and the test
// would hang instead of failing.
TEST_F(InventoryUpdates, FolderChainsThatLoopEnd)
{
    handler_(replies_.Set({
        replies_.Update(kEnter, "Folder", "group-a", {{"parent", replies_.Ref("Folder", "group-b")}}),
        replies_.Update(kEnter, "Folder", "group-b", {{"parent", replies_.Ref("Folder", "group-a")}}),
        replies_.Update(kEnter, "ComputeResource", "domain-s1",
                        {{"name", replies_.Str("Looping")}, {"parent", replies_.Ref("Folder", "group-a")}}),
        replies_.Update(kEnter, "HostSystem", "host-1", {{"parent", replies_.Ref("ComputeResource", "domain-s1")}}),
        replies_.Update(kEnter, "VirtualMachine", "vm-1", {{"runtime.host", replies_.Ref("HostSystem", "host-1")}}),
    }));
    // The name is set before the folders are followed, so a looping chain does not affect it.
    EXPECT_EQ(Machine("vm-1").ComputeResourceName, L"Looping");
    // Starting at group-a, three passes go to group-b, back to group-a and to group-b again.
    // Either folder is accepted, so the test does not depend on the exact number of passes.
    EXPECT_TRUE(Machine("vm-1").DatacenterId == "group-a" || Machine("vm-1").DatacenterId == "group-b");
}

// Runs the same derivation from query results instead of update sets, with ids as a single host
// without a vCenter gives them. The closing null entry must be skipped without disturbing the
// rest.
TEST(InventoryContents, ResultsFillTheViewAndDerive)
{
    Replies replies;
    InventoryView view;
    // The handler is a temporary that is used once and lives to the end of this statement. What it
    // filled in stays, because the view belongs to the test.
    MakeInventoryContentsHandler(view)({
        replies.Content("Datacenter", "ha-datacenter", {{"name", replies.Str("ha-datacenter")}}),
        replies.Content("Folder", "ha-folder-host", {{"parent", replies.Ref("Datacenter", "ha-datacenter")}}),
        replies.Content("ComputeResource", "ha-compute-res",
                        {{"name", replies.Str("localhost")}, {"parent", replies.Ref("Folder", "ha-folder-host")}}),
        replies.Content("HostSystem", "ha-host", {{"parent", replies.Ref("ComputeResource", "ha-compute-res")}}),
        replies.Content("VirtualApp", "vapp-1", {}),
        replies.Content("VirtualMachine", "1", {{"runtime.host", replies.Ref("HostSystem", "ha-host")}}),
        nullptr,
    });
    ASSERT_EQ(view.VirtualMachines.size(), 1u);
    EXPECT_EQ(view.VirtualMachines.front().ComputeResourceName, L"localhost");
    EXPECT_EQ(view.VirtualMachines.front().DatacenterId, "ha-datacenter");
    ASSERT_EQ(view.ComputeResources.size(), 1u);
    EXPECT_FALSE(view.ComputeResources.front().Cluster);
    ASSERT_EQ(view.ResourcePools.size(), 1u);
    // The vApp came with no properties, so its flag can only have come from the object's type.
    EXPECT_TRUE(view.ResourcePools.front().VApp);
}

// Puts host-1 into one state per case and checks three effects: whether the host stays, whether a
// compute resource holding just that host stays, and how the host list of a shared one shrinks.
TEST(MachinesViewPruning, UnavailableHostsLeaveTheirComputeResources)
{
    struct Case {
        const char* name;
        int connection;
        bool maintenance;
        bool cluster;
        bool hostKept;
        bool computeKept;
    };
    const Case cases[] = {
        {"connected", 0, false, false, true, true},
        {"in maintenance", 0, true, false, false, false},
        {"not responding", 1, false, false, false, false},
        {"disconnected in a cluster", 2, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachinesView view;
        HostRecord host;
        host.Id = "host-1";
        host.ConnectionState = c.connection;
        host.InMaintenanceMode = c.maintenance;
        // Left at its default state, this host counts as available and must survive in all four
        // cases.
        HostRecord other;
        other.Id = "host-2";
        view.Hosts = {host, other};
        ComputeResourceRecord compute;
        compute.Id = "domain-1";
        // This flag decides what happens when the last host goes: a standalone compute resource is
        // removed with it, while a cluster is kept even though it is empty.
        compute.Cluster = c.cluster;
        compute.HostIds = {"host-1"};
        // Holds both hosts, so it always has host-2 left and must never be removed, though it is
        // not a cluster.
        ComputeResourceRecord shared;
        shared.Id = "domain-2";
        shared.HostIds = {"host-1", "host-2"};
        view.ComputeResources = {compute, shared};
        PruneUnavailableHosts(view);
        EXPECT_EQ(Ids(view.Hosts), c.hostKept ? (std::vector<std::string>{"host-1", "host-2"})
                                              : (std::vector<std::string>{"host-2"}));
        EXPECT_EQ(Ids(view.ComputeResources), c.computeKept ? (std::vector<std::string>{"domain-1", "domain-2"})
                                                            : (std::vector<std::string>{"domain-2"}));
        // The last record is domain-2 in all cases. Its list must lose host-1 exactly when the
        // host itself was dropped, so that no id points to a host the view no longer has.
        EXPECT_EQ(view.ComputeResources.back().HostIds,
                  c.hostKept ? (std::list<std::string>{"host-1", "host-2"}) : (std::list<std::string>{"host-2"}));
    }
}

// Makes one machine for each state from 0 to 4, with the state in its id, so the ids that remain
// show which states are kept.
TEST(MachinesViewPruning, OnlyConnectedMachinesAreHandedOut)
{
    MachinesView view;
    for (int state = 0; state <= 4; ++state) {
        VirtualMachine machine;
        machine.Id = "vm-" + std::to_string(state);
        machine.ConnectionState = state;
        view.VirtualMachines.push_back(machine);
    }
    PruneMachinesView(view);
    // State 0 alone passes. Adjacent machines have to go one after another here, so a loop that
    // skipped a record after erasing one would leave some behind.
    EXPECT_EQ(Ids(view.VirtualMachines), (std::vector<std::string>{"vm-0"}));
}

}  // namespace
