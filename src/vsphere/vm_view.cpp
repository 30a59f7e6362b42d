// The virtual-machine view's traversals, the properties the inventory reads and
// the handler that keeps an InventoryView from results and update sets.
#include "vsphere/vm_view.h"

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "view_selection.h"
#include "vsphere/inventory_mapping.h"

#include "soapH.h"

namespace {

using namespace VirtualWareRaw;

// Built on first use and kept for the program's life: every filter made from
// the view points at its traversals.
class VMViewSelectionBuilder : public ViewSelectionBuilder {
public:
    // Each row gives a traversal's name, the type it starts from, the property it follows and the
    // traversals to continue with from there. A rule that names itself, as FolderRule does,
    // recurses to any depth. Continuations are plain names, so renaming a row means changing each
    // list that mentions it. Machines in folders are reached through VMsOfDCRule and FolderRule;
    // the branch from a compute resource through PoolsOfResourceRule collects pools alone.
    VMViewSelectionBuilder()
        : ViewSelectionBuilder({
              {"FolderRule", "Folder", "childEntity",
               {"FolderRule", "ResourcesOfDCRule", "HostsOfResourceRule", "PoolsOfResourcePool",
                "VMsOfResourcePool", "VMsOfDCRule", "PoolsOfResourceRule"}},
              {"ResourcesOfDCRule", "Datacenter", "hostFolder", {"FolderRule"}},
              {"HostsOfResourceRule", "ComputeResource", "host", {}},
              {"PoolsOfResourcePool", "ResourcePool", "resourcePool", {"PoolsOfResourcePool", "VMsOfResourcePool"}},
              {"VMsOfResourcePool", "ResourcePool", "vm", {}},
              {"VMsOfDCRule", "Datacenter", "vmFolder", {"FolderRule"}},
              {"PoolsOfResourceRule", "ComputeResource", "resourcePool", {"PoolsOfPoolRule"}},
              {"PoolsOfPoolRule", "ResourcePool", "resourcePool", {"PoolsOfPoolRule"}},
          })
    {
    }

    static const VMViewSelectionBuilder& Instance()
    {
        // A function-local static is built once, on the first call, even when several threads
        // arrive together, and its address does not change afterwards.
        static const VMViewSelectionBuilder builder;
        return builder;
    }
};

// Lists the machine properties to ask for, leaving out those that the given API version does not
// have, since a server rejects a request naming a property path it does not know. Version 5, for
// example, gets config.instanceUuid and config.hardware.numCoresPerSocket but not
// config.flags.faultToleranceType. A path added for a newer version needs its own gate here.
std::vector<std::string> MachinePaths(int apiMajorVersion)
{
    const bool v4 = apiMajorVersion > 3;
    const bool v5 = apiMajorVersion > 4;
    const bool v6 = apiMajorVersion > 5;
    std::vector<std::string> paths{"name", "parent", "effectiveRole", "runtime.host", "config.uuid"};
    if (v4)
        paths.push_back("config.instanceUuid");
    paths.insert(paths.end(), {"runtime.powerState", "config.hardware.memoryMB", "config.hardware.numCPU"});
    if (v5)
        paths.push_back("config.hardware.numCoresPerSocket");
    paths.insert(paths.end(), {"config.guestFullName", "config.guestId", "config.annotation",
                               "config.files.vmPathName", "guest.toolsStatus", "guest.hostName", "guest.net",
                               "summary.runtime.connectionState"});
    if (v4)
        paths.push_back("config.ftInfo");
    if (v6)
        paths.push_back("config.flags.faultToleranceType");
    paths.insert(paths.end(), {"config.template", "config.hardware.device", "resourcePool", "config.version",
                               "config.extraConfig"});
    if (v4)
        paths.insert(paths.end(), {"summary.storage.committed", "summary.storage.uncommitted",
                                   "config.changeTrackingEnabled"});
    paths.push_back("datastore");
    return paths;
}

// Searches by id alone and returns end() when the id is absent, which callers must check before
// using the result. The kind of object is settled by which list is passed. The update must carry
// an object reference, as it is read without a check.
template <class Record>
typename std::list<Record>::iterator FindRecord(std::list<Record>& records, const ns1__ObjectUpdate& update)
{
    const std::string& id = update.obj->__item;
    auto record = records.begin();
    while (record != records.end() && record->Id != id)
        ++record;
    return record;
}

// Turns results and update sets into records of one view. The handlers it
// hands out hold it by shared ownership; it never owns the view.
class VMViewUpdateHandler {
public:
    // Fills the dispatch tables with one row per object type, then builds the two handlers from
    // them. The view is kept by address, so it must outlive this object. Types with no row here,
    // such as Network, leave the view unchanged.
    explicit VMViewUpdateHandler(InventoryView& view) : view_(&view)
    {
        Add<FolderRecord>("Folder", &InventoryView::Folders, {});
        Add<DatacenterRecord>("Datacenter", &InventoryView::Datacenters, {});
        // Pools and vApps go into the same list. The flag set by the mark is what tells them apart
        // later; ComputeResource and ClusterComputeResource work the same way through Cluster.
        Add<ResourcePoolRecord>("ResourcePool", &InventoryView::ResourcePools,
                                [](ResourcePoolRecord& pool) { pool.VApp = false; });
        Add<ResourcePoolRecord>("VirtualApp", &InventoryView::ResourcePools,
                                [](ResourcePoolRecord& pool) { pool.VApp = true; });
        Add<VirtualMachine>("VirtualMachine", &InventoryView::VirtualMachines, {});
        Add<ComputeResourceRecord>("ComputeResource", &InventoryView::ComputeResources,
                                   [](ComputeResourceRecord& compute) { compute.Cluster = false; });
        Add<ComputeResourceRecord>("ClusterComputeResource", &InventoryView::ComputeResources,
                                   [](ComputeResourceRecord& compute) { compute.Cluster = true; });
        Add<HostRecord>("HostSystem", &InventoryView::Hosts, {});
        UpdateKindDispatcher kinds;
        kinds.Add(ns1__ObjectUpdateKind__enter, enter_)
            .Add(ns1__ObjectUpdateKind__modify, modify_)
            .Add(ns1__ObjectUpdateKind__leave, leave_);
        // Finish goes to both handlers, so query results and update sets alike refresh the fields
        // derived from the host.
        contents_ = MakeContentsHandler(contentTypes_, [this] { Finish(); });
        updates_ = MakeUpdatesHandler(kinds, [this] { Finish(); });
    }
    // The lambdas in the tables capture this, so a copy would carry handlers that still work
    // through the original object.
    VMViewUpdateHandler(const VMViewUpdateHandler&) = delete;
    VMViewUpdateHandler& operator=(const VMViewUpdateHandler&) = delete;

    const ContentsHandler& Contents() const { return contents_; }
    const UpdatesHandler& Updates() const { return updates_; }

private:
    // One row of the dispatch: objects of `type` are records of `list`, made
    // with the kind flag `mark` sets (none when empty).
    template <class Record>
    void Add(const std::string& type, std::list<Record> InventoryView::*list, std::function<void(Record&)> mark)
    {
        // The list is captured as a pointer to member and applied to view_ on each call, which
        // lets one template serve all the record types.
        contentTypes_.Add(type, [this, list, mark](ns1__ObjectContent* content) {
            Record record;
            // An empty std::function throws when called, so types without a flag must skip this
            // step.
            if (mark)
                mark(record);
            // The wrapper fills the local record, which is complete before it joins the list.
            RecordWrapper<Record>(record).FromContent(*content);
            (view_->*list).push_back(std::move(record));
        });
        // An entering object is appended without a lookup, so records keep the order in which they
        // arrived.
        enter_.Add(type, [this, list, mark](ns1__ObjectUpdate* update) {
            Record record;
            if (mark)
                mark(record);
            RecordWrapper<Record>(record).FromUpdate(*update);
            (view_->*list).push_back(std::move(record));
        });
        // No mark is needed here: the type that chose the flag on entering does not change, and
        // the record keeps it. The record is updated in place, so its position in the list stays
        // the same.
        modify_.Add(type, [this, list](ns1__ObjectUpdate* update) {
            auto& records = view_->*list;
            const auto record = FindRecord(records, *update);
            // An update for an id the view does not hold is dropped; dereferencing end() would be
            // undefined.
            if (record != records.end())
                RecordWrapper<Record>(*record).FromUpdate(*update);
        });
        leave_.Add(type, [this, list](ns1__ObjectUpdate* update) {
            auto& records = view_->*list;
            const auto record = FindRecord(records, *update);
            // The check is required, as erasing end() is undefined.
            if (record != records.end())
                records.erase(record);
        });
    }

    // The two fields of a machine that are no properties of it: the name of
    // its host's compute resource and the datacenter above that one, the
    // first id up the compute resource's parent chain that is no folder of
    // the view.
    void Finish()
    {
        // All machines are worked out afresh each time, because a change to a host, a compute
        // resource or a folder can alter them without an update of the machine itself. Each lookup
        // is a linear search of a list.
        for (VirtualMachine& machine : view_->VirtualMachines) {
            const HostRecord* host = nullptr;
            for (const HostRecord& candidate : view_->Hosts) {
                if (candidate.Id == machine.HostId) {
                    host = &candidate;
                    break;
                }
            }
            // A machine without a host, or with one the view lacks, is skipped and not cleared, so
            // it keeps the values derived earlier.
            if (host == nullptr)
                continue;
            const ComputeResourceRecord* compute = nullptr;
            for (const ComputeResourceRecord& candidate : view_->ComputeResources) {
                if (candidate.Id == host->ParentId) {
                    compute = &candidate;
                    break;
                }
            }
            if (compute == nullptr)
                continue;
            machine.ComputeResourceName = compute->Name;
            // The walk starts at the compute resource's parent. With parent group-h2 inside
            // group-h1 inside datacenter-1, it steps through both folders and stops at
            // datacenter-1, as no folder has that id.
            std::string datacenter = compute->ParentId;
            // Folders name their parents, so a chain that loops would be
            // followed for ever: it ends where it meets itself.
            size_t steps = 0;
            // A chain without a loop passes each folder at most once, so Folders.size() + 1 passes
            // are enough, the last one finding nothing. With two folders naming each other the
            // loop makes three passes and stops on one of the two, which then stands as the
            // datacenter id.
            for (bool found = true; found && steps <= view_->Folders.size(); ++steps) {
                found = false;
                for (const FolderRecord& folder : view_->Folders) {
                    if (folder.Id == datacenter) {
                        datacenter = folder.ParentId;
                        found = true;
                        break;
                    }
                }
            }
            machine.DatacenterId = datacenter;
        }
    }

    InventoryView* view_;
    ObjectTypeDispatcher<ns1__ObjectContent> contentTypes_;
    ObjectTypeDispatcher<ns1__ObjectUpdate> enter_;
    ObjectTypeDispatcher<ns1__ObjectUpdate> modify_;
    ObjectTypeDispatcher<ns1__ObjectUpdate> leave_;
    ContentsHandler contents_;
    UpdatesHandler updates_;
};

}  // namespace

// The spec refers to rootFolder by address, so the reference must stay alive as long as the
// provider is in use. The lambda adds the shared traversals to the object's selection.
VirtualWareRaw::ObjectSpecsProvider VirtualWareRaw::MakeVMViewObjectSpec(const ns1__ManagedObjectReference& rootFolder)
{
    return CombinedPropertySpec<ns1__ObjectSpec>{MakeObjectSpecProvider(
        rootFolder, false, [](std::vector<ns1__SelectionSpec*>& specs) { VMViewSelectionBuilder::Instance()(specs); })};
}

// Combines one property list per object type. The types match the rows in VMViewUpdateHandler: a
// type asked for here without a row there would be fetched and then ignored.
VirtualWareRaw::PropertySpecsProvider VirtualWareRaw::MakeInventoryPropertySpec(int apiMajorVersion)
{
    CombinedPropertySpec<ns1__PropertySpec> specs{
        MakePropertySpecProvider("VirtualMachine", false, MachinePaths(apiMajorVersion)),
        MakePropertySpecProvider("Folder", false, {"name", "parent", "effectiveRole", "childType"}),
        MakePropertySpecProvider("Datacenter", false, {"name", "parent", "effectiveRole"}),
        MakePropertySpecProvider("ComputeResource", false, {"name", "parent", "host"}),
        MakePropertySpecProvider("ClusterComputeResource", false, {"name", "parent", "host"}),
        MakePropertySpecProvider("HostSystem", false,
                                 {"name", "config.network.pnic", "runtime.connectionState",
                                  "runtime.inMaintenanceMode", "parent"}),
        MakePropertySpecProvider("ResourcePool", false, {"name", "parent", "effectiveRole", "owner"}),
    };
    // Uses the same threshold as the first gate in MachinePaths: version 3 is not asked about
    // vApps, version 4 is.
    if (apiMajorVersion > 3)
        specs.Add(MakePropertySpecProvider("VirtualApp", false, {"parentFolder"}));
    return specs;
}

VirtualWareRaw::ContentsHandler VirtualWareRaw::MakeInventoryContentsHandler(InventoryView& view)
{
    // The returned function holds the handler by shared pointer, so copies of it work through the
    // same tables and keep them alive. The view is not kept alive and must outlast all copies.
    auto handler = std::make_shared<VMViewUpdateHandler>(view);
    return [handler](const std::vector<ns1__ObjectContent*>& objects) { handler->Contents()(objects); };
}

// Keeps the handler in the same way as MakeInventoryContentsHandler. The returned function may be
// called many times, each call applying its set to the state the earlier ones left in the view. A
// null set is allowed and still refreshes the derived fields.
VirtualWareRaw::UpdatesHandler VirtualWareRaw::MakeInventoryUpdatesHandler(InventoryView& view)
{
    auto handler = std::make_shared<VMViewUpdateHandler>(view);
    return [handler](ns1__UpdateSet* updates) { handler->Updates()(updates); };
}
