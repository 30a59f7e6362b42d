// The PropertyCollector against the loopback vSphere peer, as an ESX host and
// as a vCenter server: inventory reads through traversals, property filters
// and their updates (a held task changes when the test says so), and the
// fault control of every call. Replies the simulator never writes (update
// sets with missing properties, versions that move) come from the peer's
// reply control.
#include "vsphere/property_collector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testpeers/vsphere_peer.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/trusted_certificate.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"
#include "vsphere_test_util.h"

namespace {

using vsphere_test::Thrown;
using VirtualWareRaw::ManagedObjectReference;

// Both the peers and the sessions are given this login, so the two sides agree as long as they
// share these constants.
constexpr char kCollectorUser[] = "administrator";
constexpr char kCollectorPassword[] = "collector";

// One row of the test matrix. The vcenter flag picks the peer a test talks to, the middle fields
// shape its inventory, and the last two are the counts a full walk must find. Those counts are
// written by hand, so a change to the inventory fields needs them worked out again.
struct CollectorModel {
    const char* name;
    bool vcenter;
    // The inventory the peer is started with.
    int machinesPerPool;
    // Read from the vCenter row alone; the ESX row holds -1 here and in clusterHosts because
    // SetUpTestSuite does not use them.
    int standaloneHosts;
    int clusterHosts;
    // What a walk of the whole inventory finds.
    size_t machines;
    // For vCenter, 1 standalone host and 2 in the cluster make 3 hosts, and 2 pools of 2 machines
    // make 4 machines.
    size_t hosts;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of CollectorModel. Without it a failure would show the struct's raw bytes.
void PrintTo(const CollectorModel& model, std::ostream* out)
{
    *out << model.name;
}

// ESX: one host with its machines. vCenter: one datacenter with a
// standalone host and a cluster of two, each compute resource's pool
// holding the machines.
const CollectorModel kCollectorModels[] = {
    {"Esx", false, 3, -1, -1, 3, 1},
    {"VCenter", true, 2, 1, 2, 4, 3},
};

// Every machine and host below the root folder: through folders, the
// datacenters' machine and host folders and the compute resources' hosts.
class InventorySelection {
public:
    // The four rules refer to each other through selection specs, which in vSphere name a
    // traversal instead of repeating it; that is what makes a recursive walk possible. A machine
    // is reached as root folder, childEntity, Datacenter, vmFolder, Folder, childEntity,
    // VirtualMachine. The host rule selects nothing further, since the walk ends at a host.
    InventorySelection()
        : folders_(VirtualWareRaw::MakeTraversalSpec("FolderRule", "Folder", "childEntity", false)),
          machineFolders_(VirtualWareRaw::MakeTraversalSpec("VMsOfDCRule", "Datacenter", "vmFolder", false)),
          hostFolders_(VirtualWareRaw::MakeTraversalSpec("ResourcesOfDCRule", "Datacenter", "hostFolder", false)),
          hosts_(VirtualWareRaw::MakeTraversalSpec("HostsOfResourceRule", "ComputeResource", "host", false))
    {
        // The folder rule selects itself, so folders nested to any depth are followed.
        folders_->AddSelectSpec(folders_->GetSelectionSpec());
        folders_->AddSelectSpec(machineFolders_->GetSelectionSpec());
        folders_->AddSelectSpec(hostFolders_->GetSelectionSpec());
        folders_->AddSelectSpec(hosts_->GetSelectionSpec());
        // Both datacenter rules lead back to the folder rule, because vmFolder and hostFolder are
        // folders themselves. The compute resources found under hostFolder are then taken up by
        // the host rule, clusters included, since a cluster is a kind of ComputeResource.
        machineFolders_->AddSelectSpec(folders_->GetSelectionSpec());
        hostFolders_->AddSelectSpec(folders_->GetSelectionSpec());
    }

    // The provider captures this and hands out pointers to specs owned here, so the selection must
    // live until the call that uses the provider has returned.
    VirtualWareRaw::SelectionSetProvider Provider()
    {
        return [this](std::vector<ns1__SelectionSpec*>& specs) {
            // All four go into the one set: a rule that is only referred to by name must also be
            // defined there for the server to resolve it.
            for (auto* traversal : {folders_.get(), machineFolders_.get(), hostFolders_.get(), hosts_.get()})
                specs.push_back(traversal->GetTraversalSpec());
        };
    }

private:
    std::unique_ptr<VirtualWareRaw::TraversalSpec> folders_;
    std::unique_ptr<VirtualWareRaw::TraversalSpec> machineFolders_;
    std::unique_ptr<VirtualWareRaw::TraversalSpec> hostFolders_;
    std::unique_ptr<VirtualWareRaw::TraversalSpec> hosts_;
};

// A selection of one object and nothing below it.
VirtualWareRaw::CombinedPropertySpec<ns1__ObjectSpec> Only(const ns1__ManagedObjectReference& object)
{
    return {VirtualWareRaw::MakeObjectSpecProvider(object, false, [](std::vector<ns1__SelectionSpec*>&) {})};
}

// The same two paths are the keys of the table in TaskView::Handler, so a path added here needs an
// entry there before a test can see its value.
VirtualWareRaw::CombinedPropertySpec<ns1__PropertySpec> TaskProgress()
{
    return {VirtualWareRaw::MakePropertySpecProvider("Task", false, {"info.progress", "info.state"})};
}

// There is no default label, so a compiler that warns about unhandled enumerators can point out a
// new one. A value outside the four listed falls through to the question mark.
std::string StateName(ns1__TaskInfoState state)
{
    switch (state) {
    case ns1__TaskInfoState__queued:
        return "queued";
    case ns1__TaskInfoState__running:
        return "running";
    case ns1__TaskInfoState__success:
        return "success";
    case ns1__TaskInfoState__error:
        return "error";
    }
    return "?";
}

// A held task's progress and state as the updates tell them.
struct TaskView {
    // Starts at -1, so a task reported at 0 percent can be told from one not reported at all.
    int progress = -1;
    std::string state;
    std::vector<std::string> kinds;
    int finishes = 0;

    // Builds a handler that sorts each update by kind, then by object type, then by property path,
    // and writes the values into this view. It captures this, so the view must outlive the
    // handler. Every call makes a new handler over the same fields: kinds and finishes add up over
    // several update calls unless the test clears them, while progress and state hold the last
    // value told.
    VirtualWareRaw::UpdatesHandler Handler()
    {
        VirtualWareRaw::ChangePropertyTable table = {
            {"info.progress", VirtualWareRaw::AssignOnly([this](xsd__anyType* value) {
                 // A null value or one of another type fails the cast and leaves the earlier
                 // progress in place.
                 if (auto* number = dynamic_cast<xsd__int*>(value))
                     progress = number->__item;
             })},
            {"info.state", VirtualWareRaw::AssignOnly([this](xsd__anyType* value) {
                 if (auto* taskState = dynamic_cast<ns1__TaskInfoState_*>(value))
                     state = StateName(taskState->__item);
             })},
        };
        // The table is captured by copy because the dispatcher is used after Handler has returned
        // and its local table is gone. Keeping only the pointer for kind is enough, since the
        // callers pass string literals.
        auto apply = [this, table](const char* kind) {
            VirtualWareRaw::ObjectTypeDispatcher<ns1__ObjectUpdate> byType;
            byType.Add("Task", [this, table, kind](ns1__ObjectUpdate* update) {
                kinds.push_back(kind);
                VirtualWareRaw::ApplyChanges(table, *update);
            });
            return byType;
        };
        VirtualWareRaw::UpdateKindDispatcher byKind;
        // Only enter and modify have handlers here; an object leaving a filter adds nothing to
        // kinds.
        byKind.Add(ns1__ObjectUpdateKind__enter, apply("enter")).Add(ns1__ObjectUpdateKind__modify, apply("modify"));
        return VirtualWareRaw::MakeUpdatesHandler(byKind, [this] { ++finishes; });
    }
};

// An update set as a server writes it, one filter with `objects`.
std::string UpdateReply(const std::string& version, const std::string& objects)
{
    // The arguments are joined in without escaping, so they must already be valid XML. The version
    // is the one a caller should hold after handling the set, and objects may be several objectSet
    // elements in a row, handled in that order.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<soapenv:Body><CheckForUpdatesResponse xmlns=\"urn:vim25\"><returnval><version>" +
           version + "</version><filterSet><filter type=\"PropertyFilter\">session[1]52</filter>" + objects +
           "</filterSet></returnval></CheckForUpdatesResponse></soapenv:Body></soapenv:Envelope>";
}

std::string NameChange(const std::string& machine, const std::string& name)
{
    return "<objectSet><kind>modify</kind><obj type=\"VirtualMachine\">" + machine +
           "</obj><changeSet><name>name</name><op>assign</op><val xsi:type=\"xsd:string\">" + name +
           "</val></changeSet></objectSet>";
}

// Runs each test against both models. The two peers are started once for the suite and shared,
// while the reset, the certificate, the session and the root reference are made anew for each
// test.
class Collector : public ::testing::TestWithParam<CollectorModel> {
protected:
    static void SetUpTestSuite()
    {
        // Rows are picked by position, so the ESX row has to stay first and the vCenter row second
        // in kCollectorModels.
        const CollectorModel& esx = kCollectorModels[0];
        const CollectorModel& vcenter = kCollectorModels[1];
        testpeers::VspherePeerOptions options;
        options.user = kCollectorUser;
        options.password = kCollectorPassword;
        options.machines = esx.machinesPerPool;
        // Takes the cluster's hosts before the standalone ones, the reverse of their order in
        // CollectorModel; both are plain integers, so the compiler would not notice a swap.
        testpeers::VspherePeerOptions vcenterOptions =
            testpeers::OneDatacenter(options, vcenter.clusterHosts, vcenter.standaloneHosts);
        // Set after the options are derived, so that vCenter's 2 machines per pool replace the 3
        // already put in for ESX.
        vcenterOptions.machines = vcenter.machinesPerPool;
        peers_ = std::make_unique<testpeers::VspherePeerPair>(options, vcenterOptions);
    }
    static void TearDownTestSuite() { peers_.reset(); }
    void SetUp() override
    {
        // The steps depend on each other. The shared peer is reset first, so changes made by an
        // earlier test do not show. Its CA certificate then goes into the root store before the
        // session connects, and the root folder's id can be read only from a session that exists.
        ASSERT_TRUE(Peer().Started()) << Peer().Failure();
        ASSERT_TRUE(Peer().Reset()) << Peer().ControlFailure();
        trust_ = std::make_unique<testsupport::ScopedStoreCertificate>(
            "ROOT", "vsphere-peer-ca.pem", testsupport::ReadFileText(Peer().CaFile()));
        ASSERT_TRUE(trust_->Added());
        VirtualWareRaw::SessionOptions options;
        // Returns at once, so pauses the session takes through this option cost the tests no time.
        options.sleep = [](uint32_t) {};
        session_ = VirtualWareRaw::CreateVixSupp(Peer().Host(), kCollectorUser, kCollectorPassword, 30, options);
        root_ = std::make_unique<ManagedObjectReference>("Folder", session_->GetServiceContent().rootFolder->__item);
    }

    testpeers::VspherePeer& Peer() const { return peers_->Get(GetParam().vcenter); }

    // A task of the peer that stays at `progress` until the test moves it.
    std::unique_ptr<ManagedObjectReference> HoldTask(int progress)
    {
        const std::string id = Peer().HoldTask(progress, "running");
        // An EXPECT and not an ASSERT, because a fatal assertion can only be used in a function
        // returning void. After a failure the caller still gets a reference, with an empty id.
        EXPECT_FALSE(id.empty()) << Peer().ControlFailure();
        return std::make_unique<ManagedObjectReference>("Task", id);
    }

    inline static std::unique_ptr<testpeers::VspherePeerPair> peers_;
    // Members are destroyed in reverse order, so the session goes before the certificate it relied
    // on, and machine_ goes last.
    testsupport::ScopedMachine machine_;
    std::unique_ptr<testsupport::ScopedStoreCertificate> trust_;
    std::unique_ptr<VirtualWareRaw::VixSupp> session_;
    std::unique_ptr<ManagedObjectReference> root_;
};

TEST_P(Collector, RetrievesTheInventoryDispatchedByType)
{
    InventorySelection selection;
    VirtualWareRaw::CombinedPropertySpec<ns1__ObjectSpec> objects{
        VirtualWareRaw::MakeObjectSpecProvider(*root_, false, selection.Provider())};
    VirtualWareRaw::CombinedPropertySpec<ns1__PropertySpec> properties{
        VirtualWareRaw::MakePropertySpecProvider(
            "VirtualMachine", false, {"name", "runtime.powerState", "runtime.host", "config.hardware.numCPU"}),
        VirtualWareRaw::MakePropertySpecProvider("HostSystem", false, {"name"}),
    };

    struct Machine {
        std::string name, powerState, host;
        int cpus = 0;
    };
    std::map<std::string, Machine> machines;
    std::map<std::string, std::string> hosts;
    int finishes = 0;
    VirtualWareRaw::ObjectTypeDispatcher<ns1__ObjectContent> byType;
    byType.Add("VirtualMachine", [&](ns1__ObjectContent* content) {
        // Indexing creates the entry as soon as a machine is delivered, so the count below
        // includes machines whose properties did not arrive. The reference stays good while others
        // are added, since a std::map does not move its elements.
        Machine& machine = machines[content->obj->__item];
        VirtualWareRaw::ApplyProperties(
            {
                {"name", VirtualWareRaw::BindPropertyValue([&](xsd__anyType* value) {
                     if (auto* text = dynamic_cast<xsd__string*>(value))
                         machine.name = text->__item;
                 })},
                {"runtime.powerState", VirtualWareRaw::BindPropertyValue([&](xsd__anyType* value) {
                     // This type carries the state as text, whereas the task state in TaskView
                     // carries an enumerator that needs StateName.
                     if (auto* state = dynamic_cast<ns1__VirtualMachinePowerState*>(value))
                         machine.powerState = state->__item;
                 })},
                {"runtime.host", VirtualWareRaw::BindPropertyValue([&](xsd__anyType* value) {
                     if (auto* reference = dynamic_cast<ns1__ManagedObjectReference*>(value))
                         machine.host = reference->__item;
                 })},
                {"config.hardware.numCPU", VirtualWareRaw::BindPropertyValue([&](xsd__anyType* value) {
                     if (auto* number = dynamic_cast<xsd__int*>(value))
                         machine.cpus = number->__item;
                 })},
            },
            *content);
    });
    byType.Add("HostSystem", [&](ns1__ObjectContent* content) {
        VirtualWareRaw::ApplyProperties({{"name", VirtualWareRaw::BindPropertyValue([&](xsd__anyType* value) {
                                              // Unlike a machine, a host is entered only once its
                                              // name has arrived, so the host count also proves
                                              // that each was given a name property.
                                              if (auto* text = dynamic_cast<xsd__string*>(value))
                                                  hosts[content->obj->__item] = text->__item;
                                          })}},
                                        *content);
    });

    // The peer is shared and counts calls, so the test looks at the difference. Two object types
    // and a walk of several levels must still cost one request.
    const int before = Peer().Calls("RetrieveProperties");
    VirtualWareRaw::PropertyCollector collector(*session_);
    collector.RetrieveProperties(objects, properties, VirtualWareRaw::MakeContentsHandler(byType, [&] { ++finishes; }));
    EXPECT_EQ(Peer().Calls("RetrieveProperties") - before, 1);
    EXPECT_EQ(finishes, 1);

    EXPECT_EQ(machines.size(), GetParam().machines);
    EXPECT_EQ(hosts.size(), GetParam().hosts);
    std::set<std::string> names;
    for (const auto& [id, machine] : machines) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(machine.name.empty());
        names.insert(machine.name);
        EXPECT_EQ(machine.powerState, "poweredOn");
        EXPECT_GT(machine.cpus, 0);
        // Ties the two halves of the result together: the host a machine names must be among those
        // the same read delivered.
        EXPECT_EQ(hosts.count(machine.host), 1u) << machine.host;
    }
    // The set drops duplicates, so equal sizes mean that no two machines share a name.
    EXPECT_EQ(names.size(), machines.size());
    for (const auto& [id, name] : hosts)
        EXPECT_FALSE(name.empty()) << id;
}

TEST_P(Collector, AnEmptyResultIsHandedOverOnce)
{
    VirtualWareRaw::PropertyCollector collector(*session_);
    // The root folder is no datastore: nothing matches.
    int calls = 0;
    // Starts at a size the read cannot give, so the 0 below must have been written by the handler.
    size_t size = 99;
    collector.RetrieveProperties(Only(*root_),
                                 VirtualWareRaw::CombinedPropertySpec<ns1__PropertySpec>{
                                     VirtualWareRaw::MakePropertySpecProvider("Datastore", false, {"name"})},
                                 [&](const std::vector<ns1__ObjectContent*>& contents) {
                                     ++calls;
                                     size = contents.size();
                                 });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(size, 0u);
}

// A property the objects do not have comes back as missing, with the
// server's InvalidProperty fault: the read fails naming the path and object.
TEST_P(Collector, AMissingPropertyFailsTheRead)
{
    InventorySelection selection;
    int handled = 0;
    int finishes = 0;
    VirtualWareRaw::PropertyCollector collector(*session_);
    // Thrown runs the call and returns the error it raised, or an empty error when there was none.
    const Common::Error error = Thrown([&] {
        collector.RetrieveProperties(
            VirtualWareRaw::CombinedPropertySpec<ns1__ObjectSpec>{
                VirtualWareRaw::MakeObjectSpecProvider(*root_, false, selection.Provider())},
            VirtualWareRaw::CombinedPropertySpec<ns1__PropertySpec>{
                VirtualWareRaw::MakePropertySpecProvider("VirtualMachine", false, {"name", "config.noSuchSetting"})},
            VirtualWareRaw::MakeContentsHandler([&](ns1__ObjectContent*) { ++handled; }, [&] { ++finishes; }));
    });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::ServerObject) << Common::ErrorToUtf8(error);
    // Only the start of the machine's id is compared, because which machine is named first is up
    // to the server.
    EXPECT_NE(error.GetDescription().find(L"'config.noSuchSetting' (vm-"), std::wstring::npos)
        << Common::ErrorToUtf8(error);
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "InvalidProperty")) << Common::ErrorToUtf8(error);
    // The machines do have a name, yet nothing is handed over: one missing property holds back the
    // whole result, and the finish step with it.
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(finishes, 0);
}

TEST_P(Collector, FilterUpdatesFollowAHeldTask)
{
    auto task = HoldTask(40);
    VirtualWareRaw::PropertyCollector collector(*session_);
    std::string filter;
    // The id of the new filter comes back through the last argument and is needed later to destroy
    // it.
    collector.CreateFilter(Only(*task), TaskProgress(), false, filter);
    EXPECT_FALSE(filter.empty());

    // The whole present state first.
    TaskView view;
    std::string version;
    // An empty version asks for the full state, which is why the task arrives as enter and not
    // modify. The call then fills in the version that the next one starts from.
    collector.CheckForUpdates(view.Handler(), version);
    EXPECT_EQ(view.kinds, std::vector<std::string>{"enter"});
    EXPECT_EQ(view.progress, 40);
    EXPECT_EQ(view.state, "running");
    EXPECT_EQ(view.finishes, 1);
    ASSERT_FALSE(version.empty());

    // Nothing new: a null set, finished all the same, the version kept.
    const std::string current = version;
    // Only kinds is cleared. The finish count runs on through the test, from 1 to 2 to 3.
    view.kinds.clear();
    collector.CheckForUpdates(view.Handler(), version);
    EXPECT_TRUE(view.kinds.empty());
    EXPECT_EQ(view.finishes, 2);
    EXPECT_EQ(version, current);

    // A change.
    ASSERT_TRUE(Peer().SetTask(task->GetValue(), 70, "running"));
    collector.CheckForUpdates(view.Handler(), version);
    EXPECT_EQ(view.kinds, std::vector<std::string>{"modify"});
    EXPECT_EQ(view.progress, 70);
    EXPECT_EQ(view.finishes, 3);

    // WaitForUpdates answers when the task has moved on.
    ASSERT_TRUE(Peer().SetTask(task->GetValue(), 100, "success"));
    view.kinds.clear();
    // The task was changed before this call, so the version passed in is already out of date and
    // the server can answer without blocking the test.
    collector.WaitForUpdates(view.Handler(), version);
    EXPECT_EQ(view.kinds, std::vector<std::string>{"modify"});
    EXPECT_EQ(view.progress, 100);
    EXPECT_EQ(view.state, "success");

    collector.DestroyPropertyFilter(filter);
}

// The filter's id names it on the server: destroying it twice fails the
// second time, since it is gone.
TEST_P(Collector, AFilterIsCreatedAndDestroyedByItsId)
{
    auto task = HoldTask(10);
    VirtualWareRaw::PropertyCollector collector(*session_);
    std::string first, second;
    collector.CreateFilter(Only(*task), TaskProgress(), false, first);
    collector.CreateFilter(Only(*task), TaskProgress(), false, second);
    EXPECT_FALSE(first.empty());
    // Two filters with the same selection and properties are still separate objects on the server,
    // each with its own id.
    EXPECT_NE(first, second);
    collector.DestroyPropertyFilter(first);
    const Common::Error error = Thrown([&] { collector.DestroyPropertyFilter(first); });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::Fault) << Common::ErrorToUtf8(error);
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "ManagedObjectNotFound")) << Common::ErrorToUtf8(error);
    // The other filter still reports its task.
    TaskView view;
    std::string version;
    collector.CheckForUpdates(view.Handler(), version);
    // With an empty version the remaining filter reports its whole state, so the held progress of
    // 10 shows that it outlived the first.
    EXPECT_EQ(view.progress, 10);
    collector.DestroyPropertyFilter(second);
}

// Only a handled update set moves the version on; a handler's error passes
// through unchanged.
TEST_P(Collector, AThrowingUpdateHandlerKeepsTheVersion)
{
    const std::string reply = UpdateReply("7", NameChange("vm-1", "db01"));
    // The reply is queued twice: once for the call whose handler throws and once for the repeat
    // that succeeds.
    ASSERT_TRUE(Peer().ReplyNext("CheckForUpdates", 200, reply, 2)) << Peer().ControlFailure();
    VirtualWareRaw::PropertyCollector collector(*session_);
    std::string version = "6";
    std::vector<std::string> seen;
    // A code and text made up for this test, so finding both again below shows that the collector
    // did not wrap or replace the error.
    const Common::Error own(COMMON_LOCATION, 0x12345678, L"the handler's own");
    const Common::Error error = Thrown([&] {
        collector.CheckForUpdates(
            VirtualWareRaw::MakeUpdatesHandler([&](ns1__ObjectUpdate* update) {
                seen.push_back(update->obj->__item);
                throw own;
            }),
            version);
    });
    EXPECT_EQ(error.GetCode(), 0x12345678u);
    EXPECT_EQ(error.GetDescription(), L"the handler's own");
    EXPECT_EQ(seen, std::vector<std::string>{"vm-1"});
    EXPECT_EQ(version, "6");

    std::string name;
    // Starts again from version 6 and is given the same set, so the change that the throwing
    // handler did not finish is not lost. This time the version moves on to 7.
    collector.CheckForUpdates(VirtualWareRaw::MakeUpdatesHandler([&](ns1__ObjectUpdate* update) {
                                  VirtualWareRaw::ApplyChanges(
                                      {{"name", VirtualWareRaw::AssignOnly([&](xsd__anyType* value) {
                                            if (auto* text = dynamic_cast<xsd__string*>(value))
                                                name = text->__item;
                                        })}},
                                      *update);
                              }),
                              version);
    EXPECT_EQ(name, "db01");
    EXPECT_EQ(version, "7");
}

// An update that reports a missing property fails the call after the
// updates before it, naming path and object, with the fault as the cause.
TEST_P(Collector, AMissingPropertyInAnUpdateFailsTheCall)
{
    const std::string missing =
        "<objectSet><kind>modify</kind><obj type=\"VirtualMachine\">vm-2</obj><missingSet>"
        "<path>config.hardware.numCPU</path><fault><fault xsi:type=\"NoPermission\"><object type=\"VirtualMachine\">"
        "vm-2</object><privilegeId>System.Read</privilegeId></fault><localizedMessage>Permission to perform this "
        "operation was denied.</localizedMessage></fault></missingSet></objectSet>";
    // The missing property sits between two ordinary changes. The one for vm-1 must reach the
    // handler and the one for vm-3 must not, which shows that handling stops at that point in the
    // set.
    ASSERT_TRUE(Peer().ReplyNext("CheckForUpdates", 200,
                                 UpdateReply("9", NameChange("vm-1", "db01") + missing + NameChange("vm-3", "db03"))))
        << Peer().ControlFailure();
    VirtualWareRaw::PropertyCollector collector(*session_);
    std::string version = "8";
    std::vector<std::string> seen;
    int finishes = 0;
    const Common::Error error = Thrown([&] {
        collector.CheckForUpdates(
            VirtualWareRaw::MakeUpdatesHandler([&](ns1__ObjectUpdate* update) { seen.push_back(update->obj->__item); },
                                               [&] { ++finishes; }),
            version);
    });
    EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::ServerObject) << Common::ErrorToUtf8(error);
    EXPECT_EQ(error.GetDescription(), L"Failed to obtain server object 'config.hardware.numCPU' (vm-2).");
    EXPECT_TRUE(VirtualWareRaw::IsFault(error, "NoPermission")) << Common::ErrorToUtf8(error);
    EXPECT_EQ(seen, std::vector<std::string>{"vm-1"});
    // Although vm-1 was handled, the set as a whole was not: no finish step runs, and the version
    // stays at 8 instead of taking the reply's 9. A repeated call would be told of vm-1 again.
    EXPECT_EQ(finishes, 0);
    EXPECT_EQ(version, "8");
}

// A WaitForUpdates blocked on the server ends when another connection of
// the same login cancels it: the wait fails with RequestCanceled, the
// version stays.
TEST_P(Collector, CancelWaitForUpdatesEndsABlockedWait)
{
    auto task = HoldTask(20);
    VirtualWareRaw::PropertyCollector collector(*session_);
    std::string filter;
    collector.CreateFilter(Only(*task), TaskProgress(), false, filter);
    TaskView view;
    std::string version;
    // Brings the version up to date first. With an empty one the wait would be answered at once
    // with the present state, and there would be nothing to cancel.
    collector.CheckForUpdates(view.Handler(), version);
    ASSERT_FALSE(version.empty());
    const std::string current = version;

    // The waiter thread occupies the first session for as long as it is blocked, so the cancel has
    // to travel over a session of its own.
    auto clone = session_->Clone();
    const int waitsBefore = Peer().Calls("WaitForUpdates");
    // The waiter thread writes waitError and may write version and view; this thread reads them
    // only after the join. The atomic done is the one variable both use while the wait is running.
    Common::Error waitError;
    std::atomic<bool> done = false;
    std::thread waiter([&] {
        // Thrown also keeps the error inside the thread, where an escaping exception would end the
        // whole test program.
        waitError = Thrown([&] { collector.WaitForUpdates(view.Handler(), version); });
        done = true;
    });
    VirtualWareRaw::PropertyCollector canceller(*clone);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int cancels = 0;
    while (std::chrono::steady_clock::now() < deadline && !done) {
        // Only a wait that has begun can be cancelled: cancel until it ends.
        if (Peer().Calls("WaitForUpdates") > waitsBefore) {
            canceller.CancelWaitForUpdates();
            ++cancels;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    waiter.join();
    EXPECT_GE(cancels, 1);
    EXPECT_EQ(waitError.GetCode(), VirtualWareRaw::ErrorCode::Fault) << Common::ErrorToUtf8(waitError);
    EXPECT_TRUE(VirtualWareRaw::IsFaultWithTypeId(waitError, SOAP_TYPE_ns1__RequestCanceled)) << Common::ErrorToUtf8(waitError);
    EXPECT_EQ(version, current);
    collector.DestroyPropertyFilter(filter);
}

// Every collector call logs in once more when its login has expired, and
// gives up when the fault comes again.
TEST_P(Collector, AnExpiredLoginIsRenewedOncePerCall)
{
    auto task = HoldTask(30);
    // The method text is used both to inject the fault and to count the calls, so it must be the
    // operation's name as the peer knows it, and call must issue that operation.
    struct Case {
        const char* method;
        std::function<void(VirtualWareRaw::PropertyCollector&)> call;
    };
    const Case cases[] = {
        {"RetrieveProperties",
         [&](VirtualWareRaw::PropertyCollector& collector) {
             collector.RetrieveProperties(Only(*task), TaskProgress(), [](const std::vector<ns1__ObjectContent*>&) {});
         }},
        {"CreateFilter",
         [&](VirtualWareRaw::PropertyCollector& collector) {
             std::string filter;
             collector.CreateFilter(Only(*task), TaskProgress(), false, filter);
             EXPECT_FALSE(filter.empty());
         }},
        {"CheckForUpdates",
         [](VirtualWareRaw::PropertyCollector& collector) {
             std::string version;
             collector.CheckForUpdates([](ns1__UpdateSet*) {}, version);
         }},
        {"WaitForUpdates",
         [](VirtualWareRaw::PropertyCollector& collector) {
             std::string version;  // the present state: answered at once
             collector.WaitForUpdates([](ns1__UpdateSet*) {}, version);
         }},
        {"CancelWaitForUpdates", [](VirtualWareRaw::PropertyCollector& collector) { collector.CancelWaitForUpdates(); }},
    };
    VirtualWareRaw::PropertyCollector collector(*session_);
    for (const Case& c : cases) {
        // With one fault the call fails, logs in and succeeds on the repeat. With two the repeat
        // fails as well and the error reaches the caller.
        for (int faults : {1, 2}) {
            SCOPED_TRACE(std::string(c.method) + " x" + std::to_string(faults));
            ASSERT_TRUE(Peer().Reset());
            // Read after the reset, so the differences below cover this case alone.
            const int logins = Peer().Calls("Login");
            const int calls = Peer().Calls(c.method);
            ASSERT_TRUE(Peer().FailNext(c.method, "NotAuthenticated", faults)) << Peer().ControlFailure();
            const Common::Error error = Thrown([&] { c.call(collector); });
            // The same numbers hold for both fault counts: one login and two attempts. A third
            // attempt in the two-fault case would show up here as 3 calls.
            EXPECT_EQ(Peer().Calls("Login") - logins, 1);
            EXPECT_EQ(Peer().Calls(c.method) - calls, 2);
            if (faults == 1) {
                EXPECT_TRUE(error.IsEmpty()) << Common::ErrorToUtf8(error);
            } else {
                EXPECT_EQ(error.GetCode(), VirtualWareRaw::ErrorCode::Fault) << Common::ErrorToUtf8(error);
                EXPECT_TRUE(VirtualWareRaw::IsFault(error, "NotAuthenticated")) << Common::ErrorToUtf8(error);
                // The session logs in again for the next case.
                session_->Relogon();
            }
        }
    }
}

// The model's name becomes the last part of the test name, as in
// Models/Collector.AnEmptyResultIsHandedOverOnce/Esx. GoogleTest wants these names unique and made
// of letters, digits and underscores, so a new row needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Models, Collector, ::testing::ValuesIn(kCollectorModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
