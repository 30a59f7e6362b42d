/*
 * Reads a vSphere server's inventory through the property collector and turns the flat list of
 * returned objects into records: usable hosts with their place in the tree, distributed switches
 * with their port groups, and the chain of parents of one object. Each read pairs an object spec,
 * which tells the server how to walk from a starting object, with a property spec, which tells it
 * what to send per type. The host and switch reads gather objects in a handler and join them in
 * its Finish, because a child may arrive before its parent. A host answer that is empty, has no
 * root or carries a malformed state or parent ends in an InventoryAnswer error.
 */
#include "vsphere/host_inventory.h"

#include <map>
#include <memory>
#include <set>

#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "vsphere/conversions.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"

namespace {

using VirtualWareRaw::HostResources;

// The location comes from the caller, so the error points at the check that failed and not at this
// helper. The reason is UTF-8 without a final stop: "it holds no objects" becomes "The server's
// inventory answer cannot be used: it holds no objects." As it never returns, callers may use a
// pointer right after testing it for null.
[[noreturn]] void ThrowBadAnswer(const Common::ErrorLocation& location, const std::string& reason)
{
    const std::wstring text = L"The server's inventory answer cannot be used: " + Common::FromUtf8String(reason) + L".";
    throw Common::Error(location, VirtualWareRaw::ErrorCode::InventoryAnswer, text);
}

// Gives an empty id for content without an object, so building an error text in Usable does not
// trip over a null reference.
std::string Id(const ns1__ObjectContent& content)
{
    return content.obj != nullptr ? content.obj->__item : std::string();
}

// Returns the first property of that name, or null if there is none. The pointer belongs to the
// content and is good only as long as the content is. A property that is found may still hold a
// null value, which callers have to test separately.
const ns1__DynamicProperty* FindProperty(const ns1__ObjectContent& content, const std::string& name)
{
    for (const ns1__DynamicProperty* property : content.propSet)
        if (property != nullptr && property->name == name)
            return property;
    return nullptr;
}

// The four traversals of the walk, built once and kept for the program's
// life: the object selections of every read point at their data objects.
class HostResourcesSelectionBuilder {
public:
    HostResourcesSelectionBuilder()
        : toFolder_(VirtualWareRaw::MakeTraversalSpec("TraverseToFolder", "Folder", "childEntity", false)),
          datacenterToHost_(VirtualWareRaw::MakeTraversalSpec("DatacenterToHost", "Datacenter", "hostFolder", false)),
          toResource_(VirtualWareRaw::MakeTraversalSpec("Folder2Resource", "ComputeResource", "host", false)),
          toCluster_(VirtualWareRaw::MakeTraversalSpec("Folder2ClusterResource", "ClusterComputeResource", "host",
                                                       false))
    {
        // A folder may hold further folders, datacenters and both kinds of compute resource, so
        // its traversal goes on with all four. Including itself is what lets the walk reach
        // folders at any depth.
        for (auto* next : {toFolder_.get(), datacenterToHost_.get(), toResource_.get(), toCluster_.get()})
            toFolder_->AddSelectSpec(next->GetSelectionSpec());
        // A datacenter's hostFolder is itself a folder, so the folder traversal takes over from
        // there. The two host traversals get no follow-up, as hosts are the leaves of this walk.
        datacenterToHost_->AddSelectSpec(toFolder_->GetSelectionSpec());
    }

    // Hands out raw pointers to specs the builder owns, so the builder has to outlive the request
    // that uses them.
    void operator()(std::vector<ns1__SelectionSpec*>& specs) const
    {
        for (auto* traversal : {toFolder_.get(), datacenterToHost_.get(), toResource_.get(), toCluster_.get()})
            specs.push_back(traversal->GetTraversalSpec());
    }

    static const HostResourcesSelectionBuilder& Instance()
    {
        // Built on first use, and only once even if several threads arrive together; after that
        // only const access is given out.
        static const HostResourcesSelectionBuilder builder;
        return builder;
    }

private:
    std::unique_ptr<VirtualWareRaw::TraversalSpec> toFolder_;
    std::unique_ptr<VirtualWareRaw::TraversalSpec> datacenterToHost_;
    std::unique_ptr<VirtualWareRaw::TraversalSpec> toResource_;
    std::unique_ptr<VirtualWareRaw::TraversalSpec> toCluster_;
};

// Whether a host may take new machines: connected and known not to be in
// maintenance. A host without either property is not usable; a state or
// flag of the wrong type, or a state this code does not know, is a bad
// answer.
bool Usable(const ns1__ObjectContent& host)
{
    const ns1__DynamicProperty* state = FindProperty(host, "runtime.connectionState");
    if (state == nullptr || state->val == nullptr)
        return false;
    const auto* connection = dynamic_cast<const ns1__HostSystemConnectionState*>(state->val);
    if (connection == nullptr)
        ThrowBadAnswer(COMMON_LOCATION, "the connection state of host '" + Id(host) + "' is not a connection state");
    // Unknown states are reported before the state is judged, so they are not quietly taken for a
    // host that is down: "asleep" throws here, while "notResponding" passes and gives false at the
    // next test.
    if (connection->__item != "connected" && connection->__item != "disconnected" &&
        connection->__item != "notResponding")
        ThrowBadAnswer(COMMON_LOCATION,
                       "host '" + Id(host) + "' has the unknown connection state '" + connection->__item + "'");
    // Settles the matter without a look at the maintenance flag, so a disconnected host whose flag
    // has the wrong type gives false and not an error.
    if (connection->__item != "connected")
        return false;
    const ns1__DynamicProperty* maintenance = FindProperty(host, "runtime.inMaintenanceMode");
    if (maintenance == nullptr || maintenance->val == nullptr)
        return false;
    const auto* flag = dynamic_cast<const xsd__boolean*>(maintenance->val);
    if (flag == nullptr)
        ThrowBadAnswer(COMMON_LOCATION, "the maintenance flag of host '" + Id(host) + "' is not a boolean");
    return !flag->__item;
}

// Joins the objects of the host read in two stages: Add files each object under its id and notes
// it as a child of its parent, then Finish walks down from the object without a parent. Finish
// must follow the last Add, since only then are all the links known.
class HostResourcesContentHandler {
public:
    explicit HostResourcesContentHandler(std::vector<HostResources>& hosts) : hosts_(&hosts) {}

    void Add(ns1__ObjectContent* content)
    {
        if (content == nullptr || content->obj == nullptr)
            return;
        // Counted before the host filter, so an answer holding nothing but unusable hosts is not
        // reported as one without objects.
        ++objects_;
        const std::string type = content->obj->type != nullptr ? *content->obj->type : std::string();
        // Unusable hosts get neither a cache entry nor a place among their parent's children, so
        // the walk needs no test for them.
        if (type == "HostSystem" && !Usable(*content))
            return;
        const std::string id = content->obj->__item;
        // The entry may already exist as a placeholder, made when a child named this object as its
        // parent; its children are kept and the type is filled in now. The reference stays good
        // while parents are inserted below, because std::map does not move its elements.
        Entry& entry = cache_[id];
        entry.type = type;
        bool hasParent = false;
        for (const ns1__DynamicProperty* property : content->propSet) {
            if (property == nullptr)
                continue;
            xsd__anyType* value = property->val;
            // Comes ahead of the null test below, so a parent property without a value is a bad
            // answer and does not pass the object off as a root.
            if (property->name == "parent") {
                const auto* parent = dynamic_cast<const ns1__ManagedObjectReference*>(value);
                if (parent == nullptr)
                    ThrowBadAnswer(COMMON_LOCATION, "the parent of '" + id + "' is not a reference");
                // Makes the parent's entry if the parent has not arrived yet. Should it never
                // arrive, the placeholder hangs below nothing, and its children are not reached
                // from the root.
                cache_[parent->__item].children.insert(id);
                hasParent = true;
            } else if (value == nullptr || dynamic_cast<const ns1__HostSystemConnectionState*>(value) != nullptr) {
                // Usable has already judged the connection state and the walk does not read it. A
                // null value counts as not sent.
                continue;
            } else if (const auto* reference = dynamic_cast<const ns1__ManagedObjectReference*>(value)) {
                entry.properties[property->name] = reference->__item;
            } else if (const auto* text = dynamic_cast<const xsd__string*>(value)) {
                entry.properties[property->name] = text->__item;
            } else if (const auto* flag = dynamic_cast<const xsd__boolean*>(value)) {
                // The map holds text, so a flag becomes a string of length one with the byte 1 or
                // 0. The count-and-character constructor matters: the literal "\0" would give an
                // empty string for false.
                entry.properties[property->name] = std::string(1, flag->__item ? '\1' : '\0');
            } else {
                Common::AssertionFailed("!\"Unexpected property has come\"", __FILE__, __LINE__);
            }
        }
        // The root is known by its missing parent alone, not by its type or position, so it may
        // arrive at any point. A second object without a parent would contradict the single tree
        // that Finish walks.
        if (!hasParent) {
            if (!rootId_.empty())
                Common::AssertionFailed("RootId.empty()", __FILE__, __LINE__);
            rootId_ = id;
        }
    }

    // The object count is tested first, so an empty answer gets its own message and not the one
    // about the missing root. One record and one set of ancestors serve the whole walk.
    void Finish()
    {
        if (objects_ == 0)
            ThrowBadAnswer(COMMON_LOCATION, "it holds no objects");
        if (rootId_.empty())
            ThrowBadAnswer(COMMON_LOCATION, "no object is without a parent");
        HostResources record;
        std::set<std::string> onPath;
        Visit(rootId_, record, onPath);
    }

private:
    struct Entry {
        std::string type;
        std::map<std::string, std::string> properties;
        // Being a set, it keeps an object that is sent twice from being visited twice under one
        // parent. Ids compare as text, so host-10 comes before host-2.
        std::set<std::string> children;  // ascending byte order
    };

    static std::string Property(const Entry& entry, const std::string& name)
    {
        const auto found = entry.properties.find(name);
        if (found == entry.properties.end()) {
            Common::AssertionFailed("prop != obj.Properties.end()", __FILE__, __LINE__);
            return std::string();
        }
        return found->second;
    }

    // Puts a slash only between names: F0 added to an empty path gives "F0", and DC1 after it
    // gives "F0/DC1".
    static void AppendToPath(std::string& path, const std::string& name)
    {
        if (!path.empty())
            path += '/';
        path += name;
    }

    // Walks depth first with one shared record that carries what the ancestors have set; each host
    // adds a copy of it. Path and DatacenterId are put back on leaving an object. The pool and
    // cluster fields are not, because the next compute resource sets them all anew. For example,
    // root folder Datacenters, folder A, datacenter D1, folder host, compute resource lone and
    // host-1 give a record with the path "A/D1".
    void Visit(const std::string& id, HostResources& record, std::set<std::string>& onPath)
    {
        const auto found = cache_.find(id);
        if (found == cache_.end()) {
            Common::AssertionFailed("pos != ObjectCache.end()", __FILE__, __LINE__);
            return;
        }
        // Parents name their children, so an object met again below itself
        // would send the walk round for ever.
        if (!onPath.insert(id).second)
            ThrowBadAnswer(COMMON_LOCATION, "'" + id + "' lies below itself");
        const Entry& entry = found->second;
        // Copied before a name is appended, so that leaving this object restores exactly what its
        // siblings should start from.
        const std::string path = record.Path;
        bool extendedPath = false;
        bool enteredDatacenter = false;
        if (entry.type == "Datacenter") {
            record.DatacenterId = id;
            enteredDatacenter = true;
            record.VmFolderId = Property(entry, "vmFolder");
            AppendToPath(record.Path, Property(entry, "name"));
            extendedPath = true;
        } else if (entry.type == "ComputeResource" || entry.type == "ClusterComputeResource") {
            record.ResourcePoolId = Property(entry, "resourcePool");
            if (entry.type == "ClusterComputeResource") {
                record.ClusterId = id;
                record.ClusterName = VirtualWareRaw::NarrowToWideString(Property(entry, "name"));
            } else {
                // Clears what a cluster visited earlier left in the shared record; otherwise a
                // stand-alone host would be listed as a member of that cluster.
                record.ClusterId.clear();
                record.ClusterName.clear();
            }
        } else if (entry.type == "HostSystem") {
            record.HostId = id;
            record.HostName = VirtualWareRaw::NarrowToWideString(Property(entry, "name"));
            if (!entry.children.empty())
                Common::AssertionFailed("pos->second.ImmediateChildes.empty()", __FILE__, __LINE__);
            hosts_->push_back(record);
        } else if (entry.type == "Folder") {
            // An empty DatacenterId means the walk is still above the datacenters. Only folders
            // there add to the path; the root's own name and the folders inside a datacenter stay
            // out of it.
            if (record.DatacenterId.empty() && id != rootId_) {
                AppendToPath(record.Path, Property(entry, "name"));
                extendedPath = true;
            }
        }
        for (const std::string& child : entry.children)
            Visit(child, record, onPath);
        if (extendedPath)
            record.Path = path;
        // Without this, a folder visited after the datacenter would pass for one inside it, and
        // its name would be missing from the path.
        if (enteredDatacenter)
            record.DatacenterId.clear();
        // Keeps only the current chain of ancestors in the set, so the loop test does not trip
        // over an object met again in another branch.
        onPath.erase(id);
    }

    std::vector<HostResources>* hosts_;
    std::map<std::string, Entry> cache_;
    std::string rootId_;
    size_t objects_ = 0;
};

// The two rules of the network walk: through folders and the datacenters'
// network folders. A new pair per read.
class NetworkSelectionBuilder {
public:
    NetworkSelectionBuilder()
        : folders_(VirtualWareRaw::MakeTraversalSpec("FolderRule", "Folder", "childEntity", false)),
          networks_(VirtualWareRaw::MakeTraversalSpec("NetworksOfDCRule", "Datacenter", "networkFolder", false))
    {
        // The folder rule selects itself and the datacenter rule, and the datacenter rule leads
        // back to folders, so nested folders are followed on both sides of a datacenter.
        folders_->AddSelectSpec(folders_->GetSelectionSpec());
        folders_->AddSelectSpec(networks_->GetSelectionSpec());
        networks_->AddSelectSpec(folders_->GetSelectionSpec());
    }

    void operator()(std::vector<ns1__SelectionSpec*>& specs) const
    {
        specs.push_back(folders_->GetTraversalSpec());
        specs.push_back(networks_->GetTraversalSpec());
    }

private:
    // Shared pointers make the builder copyable as a callable; its copies hand out pointers to the
    // same two specs and keep them alive.
    std::shared_ptr<VirtualWareRaw::TraversalSpec> folders_;
    std::shared_ptr<VirtualWareRaw::TraversalSpec> networks_;
};

// Collects switches and port groups apart and joins them in Finish by the switch's id, so either
// may arrive first.
class DvsContentHandler {
public:
    explicit DvsContentHandler(std::list<VirtualWareRaw::NetworkRecord>& switches) : switches_(&switches) {}

    void Add(ns1__ObjectContent* content)
    {
        if (content == nullptr || content->obj == nullptr || content->obj->type == nullptr)
            return;
        const std::string& type = *content->obj->type;
        // Types are compared by exact name, so the VMware subclass has to be listed beside its
        // base type. Types not named here are ignored.
        if (type == "DistributedVirtualSwitch" || type == "VmwareDistributedVirtualSwitch")
            AddSwitch(*content);
        else if (type == "DistributedVirtualPortgroup")
            AddPortgroup(*content);
    }

    // Must run once, after the last Add, as a second run would append the port groups again. A
    // port group whose switch id matches no record is never looked up and so is left out.
    void Finish()
    {
        for (VirtualWareRaw::NetworkRecord& record : *switches_) {
            const auto range = portgroups_.equal_range(record.Key);
            for (auto portgroup = range.first; portgroup != range.second; ++portgroup)
                record.PortGroups.push_back(portgroup->second);
        }
    }

private:
    // The callbacks write into the local record, so the table has to be applied before the record
    // is copied into the list. A value of an unexpected type leaves its field untouched and raises
    // no error.
    void AddSwitch(const ns1__ObjectContent& content)
    {
        VirtualWareRaw::NetworkRecord record;
        record.Key = content.obj->__item;
        record.Distributed = 1;
        VirtualWareRaw::ContentPropertyTable table{
            {"name", VirtualWareRaw::BindPropertyValue([&](xsd__anyType* value) {
                 if (const auto* text = dynamic_cast<const xsd__string*>(value))
                     record.Name = text->__item;
             })},
            {"uuid", VirtualWareRaw::BindPropertyValue([&](xsd__anyType* value) {
                 if (const auto* text = dynamic_cast<const xsd__string*>(value))
                     record.Uuid = text->__item;
             })},
            {"config.uplinkPortgroup", VirtualWareRaw::BindPropertyValue([&](xsd__anyType* value) {
                 if (const auto* list = dynamic_cast<const ns1__ArrayOfManagedObjectReference*>(value))
                     for (const ns1__ManagedObjectReference* uplink : list->ManagedObjectReference)
                         if (uplink != nullptr)
                             record.UplinkPortgroupIds.push_back(uplink->__item);
             })},
        };
        VirtualWareRaw::ApplyProperties(table, content);
        switches_->push_back(record);
    }

    void AddPortgroup(const ns1__ObjectContent& content)
    {
        VirtualWareRaw::PortgroupRecord portgroup;
        portgroup.Key = content.obj->__item;
        std::string switchId;
        VirtualWareRaw::ContentPropertyTable table{
            {"name", VirtualWareRaw::BindPropertyValue([&](xsd__anyType* value) {
                 if (const auto* text = dynamic_cast<const xsd__string*>(value))
                     portgroup.Name = text->__item;
             })},
            {"config.distributedVirtualSwitch", VirtualWareRaw::BindPropertyValue([&](xsd__anyType* value) {
                 if (const auto* reference = dynamic_cast<const ns1__ManagedObjectReference*>(value))
                     switchId = reference->__item;
             })},
        };
        VirtualWareRaw::ApplyProperties(table, content);
        // multimap keeps equal keys in insertion order
        portgroups_.emplace(switchId, portgroup);
    }

    std::list<VirtualWareRaw::NetworkRecord>* switches_;
    std::multimap<std::string, VirtualWareRaw::PortgroupRecord> portgroups_;
};

// The parent rule: from an object of `type` along "parent", again from every
// parent of that type.
class ParentSelectionBuilder {
public:
    explicit ParentSelectionBuilder(const std::string& type)
        : parents_(VirtualWareRaw::MakeTraversalSpec("ParentSelectionRule", type, "parent", false))
    {
        // Selecting itself lets the rule climb more than one step; the climb ends at a parent of a
        // type the rule does not cover.
        parents_->AddSelectSpec(parents_->GetSelectionSpec());
    }

    void operator()(std::vector<ns1__SelectionSpec*>& specs) const { specs.push_back(parents_->GetTraversalSpec()); }

private:
    std::shared_ptr<VirtualWareRaw::TraversalSpec> parents_;
};

}  // namespace

// The lambda captures nothing and uses the builder kept for the program's life, so the traversal
// pointers it passes on do not dangle. The root folder must itself be in the answer, as the
// handler looks for an object without a parent.
VirtualWareRaw::ObjectSpecsProvider VirtualWareRaw::MakeHostResourcesObjectSpec(
    const ns1__ManagedObjectReference& rootFolder)
{
    return CombinedPropertySpec<ns1__ObjectSpec>{MakeObjectSpecProvider(
        rootFolder, false,
        [](std::vector<ns1__SelectionSpec*>& specs) { HostResourcesSelectionBuilder::Instance()(specs); })};
}

// Each type asks for its parent, which ties the tree together, and for what Visit reads; a needed
// name left out here ends in the assertion in Property. The ComputeResource entry serves clusters
// too, since ClusterComputeResource derives from it in the vSphere API. A property added here
// needs a value type that Add accepts.
VirtualWareRaw::PropertySpecsProvider VirtualWareRaw::MakeHostResourcesPropertySpec()
{
    return CombinedPropertySpec<ns1__PropertySpec>{
        MakePropertySpecProvider("HostSystem", false,
                                 {"name", "parent", "runtime.connectionState", "runtime.inMaintenanceMode"}),
        MakePropertySpecProvider("Datacenter", false, {"name", "parent", "vmFolder"}),
        MakePropertySpecProvider("ComputeResource", false, {"parent", "resourcePool", "name"}),
        MakePropertySpecProvider("Folder", false, {"name", "parent"}),
    };
}

// Both callbacks share one handler, since Finish needs what Add has stored. The handler keeps a
// pointer to the vector, which therefore has to live until the read is over.
VirtualWareRaw::ContentsHandler VirtualWareRaw::MakeHostResourcesContentsHandler(std::vector<HostResources>& hosts)
{
    auto handler = std::make_shared<HostResourcesContentHandler>(hosts);
    return MakeContentsHandler([handler](ns1__ObjectContent* content) { handler->Add(content); },
                               [handler] { handler->Finish(); });
}

std::vector<VirtualWareRaw::HostResources> VirtualWareRaw::ListHostResources(VixSupp& session)
{
    const ns1__ServiceContent& content = session.GetServiceContent();
    if (content.rootFolder == nullptr)
        ThrowBadAnswer(COMMON_LOCATION, "the service content names no root folder");
    // Gets its records only from the walk in Finish; if the read throws, no partial list reaches
    // the caller.
    std::vector<HostResources> hosts;
    PropertyCollector collector(session);
    collector.RetrieveProperties(MakeHostResourcesObjectSpec(*content.rootFolder), MakeHostResourcesPropertySpec(),
                                 MakeHostResourcesContentsHandler(hosts));
    return hosts;
}

VirtualWareRaw::ContentsHandler VirtualWareRaw::MakeDvsContentsHandler(std::list<NetworkRecord>& switches)
{
    auto handler = std::make_shared<DvsContentHandler>(switches);
    return MakeContentsHandler([handler](ns1__ObjectContent* content) { handler->Add(content); },
                               [handler] { handler->Finish(); });
}

void VirtualWareRaw::ListDistributedSwitches(VixSupp& session, std::list<NetworkRecord>& switches)
{
    const ns1__ServiceContent& content = session.GetServiceContent();
    if (content.rootFolder == nullptr)
        ThrowBadAnswer(COMMON_LOCATION, "the service content names no root folder");
    PropertyCollector collector(session);
    const CombinedPropertySpec<ns1__ObjectSpec> objects{
        MakeObjectSpecProvider(*content.rootFolder, false, NetworkSelectionBuilder())};
    const CombinedPropertySpec<ns1__PropertySpec> properties{
        MakePropertySpecProvider("DistributedVirtualSwitch", false, {"name", "uuid", "config.uplinkPortgroup"}),
        MakePropertySpecProvider("DistributedVirtualPortgroup", false, {"name", "config.distributedVirtualSwitch"}),
    };
    // Filled apart and swapped in at the end: an error on the way leaves the caller's list as it
    // was, and success replaces its old content.
    std::list<NetworkRecord> found;
    collector.RetrieveProperties(objects, properties, MakeDvsContentsHandler(found));
    switches.swap(found);
}

// Returns type and id pairs in the order the server sends them, without sorting them by distance.
// No properties are requested, since the object reference in each answer is all that is needed.
std::vector<std::pair<std::string, std::string>> VirtualWareRaw::GetParentObjects(VixSupp& session,
                                                                                    const std::string& type,
                                                                                    const std::string& id)
{
    const ManagedObjectReference start(type, id);
    const CombinedPropertySpec<ns1__ObjectSpec> objects{
        MakeObjectSpecProvider(start, false, ParentSelectionBuilder(type))};
    const CombinedPropertySpec<ns1__PropertySpec> properties{MakePropertySpecProvider(type, false, {})};
    std::vector<std::pair<std::string, std::string>> chain;
    PropertyCollector collector(session);
    collector.RetrieveProperties(objects, properties,
                                 MakeContentsHandler([&chain](ns1__ObjectContent* content) {
                                     if (content == nullptr || content->obj == nullptr)
                                         return;
                                     chain.emplace_back(content->obj->type != nullptr ? *content->obj->type
                                                                                      : std::string(),
                                                        content->obj->__item);
                                 }));
    return chain;
}

// Relies on VirtualApp deriving from ResourcePool in the vSphere API: the parent rule for pools
// climbs through vApps as well, and the server reports those under their own type name.
bool VirtualWareRaw::IsInsideVirtualApp(VixSupp& session, const std::string& resourcePoolId)
{
    for (const auto& object : GetParentObjects(session, "ResourcePool", resourcePoolId))
        if (object.first == "VirtualApp")
            return true;
    return false;
}
