// Where new machines, vApps and pools go, folder paths, and what the host
// offers new machines.
#include "vix_client_impl.h"

#include <algorithm>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "vsphere/conversions.h"
#include "vsphere/host_inventory.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_collector.h"
#include "vsphere/record_readers.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vix_vapp.h"

#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

namespace {

// Works out the folder and resource pool a new object goes into, turns a folder path into a folder
// id, and reads the datastores, networks and port groups a host offers. Placement rests on
// GetDefaultHostAttributes, which looks up the host's folder, pool and datacenter once and keeps
// them; ResolvePlacement fills the caller's gaps from these, and CreateVApp passes the result on.
// The config target is likewise read on first use and kept. Both cached objects are stored only
// after their read has succeeded, so a call that throws leaves nothing half filled behind.
inline constexpr uint32_t kHostNotFound = 0x530021;
inline constexpr uint32_t kCreateFolderFailed = 0x530079;

// The components of a folder path; empty ones ("a//b/") are skipped.
std::vector<std::string> SplitFolderPath(const std::string& path)
{
    std::vector<std::string> components;
    size_t start = 0;
    // The bound is inclusive because a trailing slash moves start to path.size(). For "a//b/",
    // start goes 0, 2, 3, 5: "a" is taken at 0, nothing at 2, "b" at 3, and at 5 the search finds
    // no slash and the loop ends. An empty path gives no components.
    while (start <= path.size()) {
        const size_t end = path.find('/', start);
        const size_t stop = end == std::string::npos ? path.size() : end;
        if (stop > start)
            components.push_back(path.substr(start, stop - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return components;
}

// A failed folder call: the server's text, the call's error as cause.
Common::Error FolderFailure(const Common::ErrorLocation& location, uint32_t code, VixSupp& session,
                            const Common::Error& cause)
{
    Common::Error error(location, code, session.GetLastSoapErrorText());
    error.SetCause(cause);
    return error;
}

// Reads a property that has to be a reference. The cast gives null both for an absent value and
// for one of another type, and the type is checked because it is dereferenced below; each case
// throws with the object's id and the property path.
ManagedObjectReference RequireReference(VixSupp& session, const ManagedObjectReference& object,
                                        const std::string& path)
{
    const auto* value = dynamic_cast<const ns1__ManagedObjectReference*>(session.GetDynamicProperty(object, path));
    if (!value || !value->type)
        throw MakeServerObjectError(COMMON_LOCATION, object.GetValue(), path);
    return ManagedObjectReference(*value->type, value->__item);
}

}  // namespace

// The result is kept for the life of the client object or until the member is reset, so later
// calls make no server request. If the lookup throws, the member stays empty and the next call
// tries again.
const DefaultHostAttributes& VixClientImpl::GetDefaultHostAttributes()
{
    if (defaultHostAttributes_)
        return *defaultHostAttributes_;
    auto attributes = std::make_unique<DefaultHostAttributes>();
    if (provider_->GetSupp()->IsVirtualCenter()) {
        // A vCenter manages many hosts, so the records of all those found are read and the one
        // whose id equals hostId_ is picked.
        std::vector<HostResources> hosts;
        EnumHostResources(hosts);
        const auto found = std::find_if(hosts.begin(), hosts.end(),
                                        [&](const HostResources& host) { return host.HostId == hostId_; });
        if (found == hosts.end())
            throw Common::Error(COMMON_LOCATION, kHostNotFound, Common::GetMessageText(Msg::kVsphereHostNotFound));
        attributes->VmFolderId = found->VmFolderId;
        attributes->ResourcePoolId = found->ResourcePoolId;
        attributes->DatacenterId = found->DatacenterId;
    } else {
        // A host addressed directly has fixed ids for its single VM folder, root pool and
        // datacenter, so no request is needed.
        attributes->VmFolderId = "ha-folder-vm";
        attributes->ResourcePoolId = "ha-root-pool";
        attributes->DatacenterId = "ha-datacenter";
    }
    defaultHostAttributes_ = std::move(attributes);
    return *defaultHostAttributes_;
}

Placement VixClientImpl::GetDefaultPlacement()
{
    const DefaultHostAttributes& attributes = GetDefaultHostAttributes();
    return Placement{attributes.VmFolderId, attributes.ResourcePoolId};
}

// Empty ids mean "use the host's default", each on its own: with a folder given and an empty pool,
// the folder is kept and only the pool is filled in. The vApp test has to come last, since it
// looks at the final pool, which may be the default one; inside a vApp even a folder the caller
// named is dropped.
Placement VixClientImpl::ResolvePlacement(const std::string& folderId, const std::string& poolId)
{
    Placement placement{folderId, poolId};
    // The defaults are fetched only when an id is missing, which spares a vCenter the host
    // enumeration when the caller names both.
    if (placement.FolderId.empty() || placement.ResourcePoolId.empty()) {
        const Placement defaults = GetDefaultPlacement();
        if (placement.FolderId.empty())
            placement.FolderId = defaults.FolderId;
        if (placement.ResourcePoolId.empty())
            placement.ResourcePoolId = defaults.ResourcePoolId;
    }
    // A vApp keeps its machines in its own folder: none may be named.
    if (IsInsideVirtualApp(*provider_->GetSupp(), placement.ResourcePoolId))
        placement.FolderId.clear();
    return placement;
}

// Walks down the part of the path that exists, then creates the rest, and returns the id of the
// last folder. With "a/b/c" where only "a" exists, the first loop stops at next == 1 with current
// at "a"; the second creates "b" in "a" and "c" in "b". An empty path returns parentFolderId.
// Folders created before a later step throws are left in place.
std::string VixClientImpl::EnsureFolderExists(const std::string& parentFolderId, const std::string& path)
{
    const std::vector<std::string> components = SplitFolderPath(path);
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    ManagedObjectReference current("Folder", parentFolderId);
    // Shared by both loops: the second starts at the component where the first stopped, and does
    // nothing if the first reached the end.
    size_t next = 0;
    for (; next < components.size(); ++next) {
        const ns1__ServiceContent& content = supp->GetServiceContent();
        if (!content.searchIndex)
            throw MakeServerObjectError(COMMON_LOCATION, "ServiceInstance", "searchIndex");
        ns1__FindChildRequestType request;
        request._USCOREthis = content.searchIndex;
        request.entity = &current;
        request.name = components[next];
        _ns1__FindChildResponse response;
        const Common::Error failure = supp->Call(&VimBinding::FindChild, request, response, MakeSoapFaultControl(0, 1));
        if (failure)
            throw FolderFailure(COMMON_LOCATION, ErrorCode::ServerObject, *supp, failure);
        // No child of that name is a normal answer, not an error. A child that is not a plain
        // folder, such as a virtual machine, also ends the walk, because nothing can be looked up
        // or created beneath it as a folder.
        const ns1__ManagedObjectReference* child = response.returnval;
        if (!child || !child->type || *child->type != "Folder")
            break;
        current = ManagedObjectReference("Folder", child->__item);
    }
    for (; next < components.size(); ++next) {
        ns1__CreateFolderRequestType request;
        request._USCOREthis = &current;
        request.name = components[next];
        _ns1__CreateFolderResponse response;
        const Common::Error failure =
            supp->Call(&VimBinding::CreateFolder, request, response, MakeSoapFaultControl(0, 1));
        if (failure)
            throw FolderFailure(COMMON_LOCATION, kCreateFolderFailed, *supp, failure);
        // Without the new folder's reference there is no parent for the next component and no id
        // to return.
        if (!response.returnval)
            throw MakeServerObjectError(COMMON_LOCATION, current.GetValue(), components[next]);
        current = ManagedObjectReference("Folder", response.returnval->__item);
    }
    return current.GetValue();
}

// Fills a fresh object before storing it, so an exception from the query leaves configTarget_
// empty. The three lists in target are replaced, not added to.
void VixClientImpl::GetConfigTarget(ConfigTargetInfo& target)
{
    if (!configTarget_) {
        auto read = std::make_unique<ConfigTargetInfo>();
        QueryConfigTarget(*read);
        configTarget_ = std::move(read);
    }
    target.Datastores = configTarget_->Datastores;
    target.Networks = configTarget_->Networks;
    target.DistributedPortgroups = configTarget_->DistributedPortgroups;
}

// Goes from the host to its parent compute resource and on to that one's environment browser,
// which answers the query; naming the host in the request narrows the answer to it. Entries are
// appended to target, which GetConfigTarget therefore passes in empty.
void VixClientImpl::QueryConfigTarget(ConfigTargetInfo& target)
{
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    ManagedObjectReference host("HostSystem", hostId_);
    const ManagedObjectReference parent = RequireReference(*supp, host, "parent");
    ManagedObjectReference browser = RequireReference(*supp, parent, "environmentBrowser");
    ns1__QueryConfigTargetRequestType request;
    request._USCOREthis = &browser;
    request.host = &host;
    _ns1__QueryConfigTargetResponse response;
    const Common::Error failure =
        supp->Call(&VimBinding::QueryConfigTarget, request, response, MakeSoapFaultControl(0, 1));
    if (failure)
        throw failure;
    // A reply without a result counts as nothing offered: target stays as it was and no error is
    // raised.
    const ns1__ConfigTarget* result = response.returnval;
    if (!result)
        return;
    // An entry is usable only with its summary and the reference inside it, since the id comes
    // from there; others are passed over.
    for (const ns1__VirtualMachineDatastoreInfo* entry : result->datastore) {
        if (!entry || !entry->datastore || !entry->datastore->datastore)
            continue;
        DatastoreInfo info;
        info.Id = entry->datastore->datastore->__item;
        ReadDatastoreSummary(*entry->datastore, info);
        target.Datastores.push_back(std::move(info));
    }
    for (const ns1__VirtualMachineNetworkInfo* entry : result->network) {
        if (!entry || !entry->network || !entry->network->network)
            continue;
        target.Networks.push_back(NetworkInfo{entry->network->network->__item, entry->network->name});
    }
    // Distributed port groups exist only under a vCenter.
    if (!supp->IsVirtualCenter())
        return;
    for (const ns1__DistributedVirtualPortgroupInfo* entry : result->distributedVirtualPortgroup) {
        if (!entry || !entry->portgroup)
            continue;
        DistributedPortgroupInfo info;
        info.Id = entry->portgroup->__item;
        info.Key = entry->portgroupKey;
        info.Name = entry->portgroupName;
        info.SwitchUuid = entry->switchUuid;
        info.SwitchName = entry->switchName;
        info.Uplink = entry->uplinkPortgroup;
        target.DistributedPortgroups.push_back(std::move(info));
    }
}

// The read starts at the server's root folder and does not use hostId_, so callers have to search
// the records for their host.
void VixClientImpl::EnumHostResources(std::vector<HostResources>& records)
{
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    const ns1__ServiceContent& content = supp->GetServiceContent();
    if (!content.rootFolder)
        throw MakeServerObjectError(COMMON_LOCATION, "ServiceInstance", "rootFolder");
    PropertyCollector(*supp).RetrieveProperties(MakeHostResourcesObjectSpec(*content.rootFolder),
                                                MakeHostResourcesPropertySpec(),
                                                MakeHostResourcesContentsHandler(records));
}

// An empty folder or pool id takes the host's default. The folder handed on is empty when the pool
// lies inside a vApp.
std::unique_ptr<VixVApp> VixClientImpl::CreateVApp(const std::wstring& name, const std::string& folderId,
                                                   const std::string& poolId, const VAppConfig& config)
{
    const Placement placement = ResolvePlacement(folderId, poolId);
    return CreateVixVApp(provider_->GetSupp(), WideToNarrowString(name), placement.FolderId,
                         placement.ResourcePoolId, config);
}

std::unique_ptr<VixVApp> VixClientImpl::GetVApp(const std::string& id)
{
    return GetVixVApp(provider_->GetSupp(), id);
}

// The parent pool id is passed on as given: unlike CreateVApp, no default is put in for an empty
// one.
std::unique_ptr<VixResourcePool> VixClientImpl::CreateResourcePool(const std::wstring& name,
                                                                   const std::string& parentPoolId,
                                                                   const ResourceConfig& config)
{
    return CreateVixResourcePool(provider_->GetSupp(), WideToNarrowString(name), parentPoolId, config);
}

std::unique_ptr<VixResourcePool> VixClientImpl::GetResourcePool(const std::string& id)
{
    return GetVixResourcePool(provider_->GetSupp(), id);
}

}  // namespace VirtualWareRaw
