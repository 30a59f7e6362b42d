// The datastores and datastore clusters a host sees, the NFS datastores
// mounted and removed through its datastore system, and datastore files
// moved through the file manager.
#include "client_family.h"

#include "vix_client_impl.h"

#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_paths.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

namespace {

// Reads a host's datastores and clusters into a cache, hands out copies from it, and sends the
// requests that mount or remove an NFS datastore or move a datastore file. Free functions do the
// work on a session or a cache passed to them; the client's methods supply the session, the host
// id and the cached data. Enumerating always reads the server again, while lookups by id or name
// use what was last read. Mounting and removing drop the cached data after the server has agreed,
// so the next lookup sees the change.
constexpr char kDatastoreSystemPath[] = "configManager.datastoreSystem";
// The largest int32_t, 2147483647, which in milliseconds is nearly 25 days: moving a large file
// may take hours, so the wait is in effect unlimited.
constexpr int32_t kStorageTaskTimeoutMs = 0x7FFFFFFF;

// Each host has its own datastore system, so it is looked up through the host's properties for
// every mount or removal. An absent property, or one that is not a reference, throws with the host
// id and the path.
ManagedObjectReference DatastoreSystem(VixSupp& session, const std::string& hostId)
{
    const ManagedObjectReference host(TypeNames::kHostSystem, hostId);
    auto* system = dynamic_cast<ns1__ManagedObjectReference*>(session.GetDynamicProperty(host, kDatastoreSystemPath));
    if (system == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, hostId, kDatastoreSystemPath);
    // The type is optional in the reply; the fallback is the type this property has in the vSphere
    // API.
    return ManagedObjectReference(system->type != nullptr ? *system->type : "HostDatastoreSystem", system->__item);
}

// The arguments fill the placeholders of the localized text. The cause is attached only when it
// holds an error, because MoveDatastoreFile also reports a call that succeeded but returned no
// task.
Common::Error Failure(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey text,
                      std::initializer_list<std::wstring> arguments, const Common::Error& cause)
{
    Common::Error failure(location, code, Common::Format(Common::GetMessageText(text), arguments));
    if (cause)
        failure.SetCause(cause);
    return failure;
}

// The first object of `objects` whose `key` is `value`, copied; null when
// none is.
template <typename Interface, typename Object>
std::unique_ptr<Interface> CloneFirst(const std::vector<std::shared_ptr<Object>>& objects,
                                      std::string (*key)(const Object&), const std::string& value)
{
    for (const std::shared_ptr<Object>& object : objects) {
        if (object == nullptr || key(*object) != value)
            continue;
        auto* cloner = dynamic_cast<Cloner<Interface>*>(object.get());
        if (cloner != nullptr)
            return cloner->Clone();
    }
    return nullptr;
}

template <typename Object>
std::string IdOf(const Object& object)
{
    return object.GetId();
}

template <typename Object>
std::string NameOf(const Object& object)
{
    return object.GetName();
}

}  // namespace

// One call fills both lists, so datastores and clusters in a cache come from the same collection.
std::unique_ptr<StorageCache> CollectStorageCache(const std::shared_ptr<VixSupp>& session, const ApiVersion& apiVersion,
                                                  const std::string& hostId, const std::string& datacenterId)
{
    auto cache = std::make_unique<StorageCache>();
    CollectStorages(session, apiVersion, hostId, datacenterId, cache->Storages, cache->Clusters);
    return cache;
}

// An unknown id throws, so the result is never null.
std::unique_ptr<VixStorage> CloneStorageById(const StorageCache& cache, const std::string& id)
{
    auto storage = CloneFirst<VixStorage>(cache.Storages, &IdOf<VixStorageEx>, id);
    if (storage == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, id, EntityPaths::kName);
    return storage;
}

std::unique_ptr<VixStorageCluster> CloneStorageClusterById(const StorageCache& cache, const std::string& id)
{
    auto cluster = CloneFirst<VixStorageCluster>(cache.Clusters, &IdOf<VixStorageClusterEx>, id);
    if (cluster == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, id, EntityPaths::kName);
    return cluster;
}

std::unique_ptr<VixStorage> CloneStorageByName(const StorageCache& cache, const std::string& name)
{
    auto storage = CloneFirst<VixStorage>(cache.Storages, &NameOf<VixStorageEx>, name);
    if (storage == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, name, EntityPaths::kName);
    return storage;
}

// Returns null when no cluster has the name, unlike the lookups by id, which throw; callers have
// to test the result.
std::unique_ptr<VixStorageCluster> FindStorageClusterByName(const StorageCache& cache, const std::string& name)
{
    return CloneFirst<VixStorageCluster>(cache.Clusters, &NameOf<VixStorageClusterEx>, name);
}

// Mounts the export on the host under the given name and returns the new datastore's id, or an
// empty string if the reply carries no reference. AddNFSDatastore relies on that empty string to
// fall back to a search by name.
std::string CreateNfsDatastore(VixSupp& session, const std::string& hostId, const std::string& name,
                        const std::string& remoteHost, const std::string& remotePath, bool readWrite)
{
    ManagedObjectReference system = DatastoreSystem(session, hostId);
    ns1__HostNasVolumeSpec spec;
    spec.remoteHost = remoteHost;
    spec.remotePath = remotePath;
    spec.localPath = name;
    // These are the literal access modes the vSphere API defines for NAS volumes.
    spec.accessMode = readWrite ? "readWrite" : "readOnly";
    ns1__CreateNasDatastoreRequestType request;
    // The request holds pointers to system and spec, so both have to outlive the call.
    request._USCOREthis = &system;
    request.spec = &spec;
    _ns1__CreateNasDatastoreResponse response;
    const Common::Error error =
        session.Call(&VimBinding::CreateNasDatastore, request, response, MakeSoapFaultControl(0, 1));
    if (error) {
        throw Failure(COMMON_LOCATION, ErrorCode::CreateNfsDatastoreFailed, Msg::kVsphereCreateNfsDatastoreFailed,
                      {Common::FromUtf8String(name), session.GetLastSoapErrorText()}, error);
    }
    return response.returnval != nullptr ? response.returnval->__item : std::string();
}

void RemoveNfsDatastore(VixSupp& session, const std::string& hostId, const std::string& datastoreId)
{
    ManagedObjectReference system = DatastoreSystem(session, hostId);
    ManagedObjectReference datastore(TypeNames::kDatastore, datastoreId);
    ns1__RemoveDatastoreRequestType request;
    request._USCOREthis = &system;
    request.datastore = &datastore;
    _ns1__RemoveDatastoreResponse response;
    const Common::Error error =
        session.Call(&VimBinding::RemoveDatastore, request, response, MakeSoapFaultControl(0, 1));
    if (error) {
        throw Failure(COMMON_LOCATION, ErrorCode::RemoveNfsDatastoreFailed, Msg::kVsphereRemoveNfsDatastoreFailed,
                      {Common::FromUtf8String(datastoreId), session.GetLastSoapErrorText()}, error);
    }
}

// Starts the move on the server and blocks until its task ends. The file manager belongs to the
// whole service, not to a host, hence no host id among the parameters.
void MoveDatastoreFile(VixSupp& session, const std::string& sourceDatacenterId, const std::string& sourceName,
                       const std::string& destinationDatacenterId, const std::string& destinationName, bool force)
{
    ns1__ManagedObjectReference* fileManager = session.GetServiceContent().fileManager;
    if (fileManager == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, "ServiceInstance", "content.fileManager");
    // The paths are resolved in datacenters: the references say so.
    ManagedObjectReference sourceDatacenter(TypeNames::kDatacenter, sourceDatacenterId);
    ManagedObjectReference destinationDatacenter(TypeNames::kDatacenter, destinationDatacenterId);
    ns1__MoveDatastoreFileRequestType request;
    request._USCOREthis = fileManager;
    request.sourceName = sourceName;
    // An empty id leaves the field out of the request instead of sending a reference that names
    // nothing; source and destination are decided separately.
    request.sourceDatacenter = sourceDatacenterId.empty() ? nullptr : &sourceDatacenter;
    request.destinationName = destinationName;
    request.destinationDatacenter = destinationDatacenterId.empty() ? nullptr : &destinationDatacenter;
    // The field is optional and so a pointer; it is set here for false as well, which sends the
    // caller's choice explicitly.
    request.force = &force;
    _ns1__MoveDatastoreFile_USCORETaskResponse response;
    const Common::Error error =
        session.Call(&VimBinding::MoveDatastoreFile_USCORETask, request, response, MakeSoapFaultControl(0, 1));
    // A reply without a task counts as a failure too, since there would be nothing to wait for.
    if (error || response.returnval == nullptr) {
        throw Failure(COMMON_LOCATION, ErrorCode::MoveDatastoreFileFailed, Msg::kVsphereMoveDatastoreFileFailed,
                      {Common::FromUtf8String(sourceName), Common::FromUtf8String(destinationName),
                       session.GetLastSoapErrorText()},
                      error);
    }
    // The successful call means only that the task was accepted; the file is moved while this
    // waits.
    session.WaitForTaskResultId("MoveDatastoreFile", response.returnval->__item, kStorageTaskTimeoutMs);
}


// --- the client's operations -----------------------------------------------------

StorageCache& VixClientImpl::GetStorages(bool refresh)
{
    if (!storageCache_ || refresh) {
        // The first use may itself ask a vCenter for its hosts, and throws if this client's host
        // is not among them.
        const std::string datacenterId = GetDefaultHostAttributes().DatacenterId;
        storageCache_ = CollectStorageCache(provider_->GetSupp(), apiVersion_, hostId_, datacenterId);
    }
    return *storageCache_;
}

// The config target lists datastores as well, so it has to go together with the storage data.
void VixClientImpl::ForgetStorage()
{
    storageCache_.reset();
    datastoreBacking_.reset();
    ForgetConfigTarget();
}

// The ids are gathered in a local list and swapped in at the end, so an exception leaves the
// caller's list untouched.
void VixClientImpl::EnumStorages(std::list<std::string>& ids)
{
    std::list<std::string> result;
    for (const auto& storage : GetStorages(true).Storages)
        result.push_back(storage->GetId());
    ids.swap(result);
}

// Looks in the cache without a refresh: a datastore that appeared since the last read is found
// only after EnumStorages or another refresh.
std::unique_ptr<VixStorage> VixClientImpl::GetStorageById(const std::string& id)
{
    return CloneStorageById(GetStorages(false), id);
}

void VixClientImpl::EnumStorageClusters(std::list<std::string>& ids)
{
    std::list<std::string> result;
    for (const auto& cluster : GetStorages(true).Clusters)
        result.push_back(cluster->GetId());
    ids.swap(result);
}

std::unique_ptr<VixStorageCluster> VixClientImpl::GetStorageClusterById(const std::string& id)
{
    return CloneStorageClusterById(GetStorages(false), id);
}

std::unique_ptr<VixStorageCluster> VixClientImpl::FindStorageClusterByName(const std::string& name)
{
    // The qualifier is needed: inside the class the plain name finds this method, which hides the
    // free function.
    return VirtualWareRaw::FindStorageClusterByName(GetStorages(false), name);
}

// Mounts first, then drops the cached data and reads the host again, because the new datastore
// cannot be in the old cache.
std::unique_ptr<VixStorage> VixClientImpl::AddNFSDatastore(const std::string& name, const std::string& remoteHost,
                                                           const std::string& remotePath, bool readWrite)
{
    const std::string id = CreateNfsDatastore(*provider_->GetSupp(), hostId_, name, remoteHost, remotePath, readWrite);
    ForgetStorage();
    // The server names the datastore it made: its entity name may differ
    // from the local path given (a "%" comes back as "%25"), and a search by
    // that path would report a mounted datastore as a failure.
    if (!id.empty())
        return CloneStorageById(GetStorages(true), id);
    return CloneStorageByName(GetStorages(true), name);
}

// If the server refuses, the exception skips ForgetStorage and the cached data stays.
void VixClientImpl::RemoveNFSDatastore(const std::string& datastoreId)
{
    RemoveNfsDatastore(*provider_->GetSupp(), hostId_, datastoreId);
    // What the client read of the host's datastores no longer holds.
    ForgetStorage();
}

// Both ids are those of datacenters, not datastores; the names say which files are meant. The
// cached storage data is kept.
void VixClientImpl::MoveDatastoreFile(const std::string& sourceId, const std::string& sourceName,
                                      const std::string& destinationId, const std::string& destinationName, bool force)
{
    VirtualWareRaw::MoveDatastoreFile(*provider_->GetSupp(), sourceId, sourceName, destinationId, destinationName,
                                      force);
}

}  // namespace VirtualWareRaw
