/*
 * Gathers the datastores and storage clusters reachable from one host and offers folder and file
 * operations on each datastore. CollectStorages describes a walk over the inventory, sends it
 * through the property collector, and has a dispatcher pass each returned object by type to a
 * handler that turns it into a storage or cluster object. The listed properties are copies taken
 * at that moment, while folder creation, deletion and file search go back to the server through
 * the shared session. Deletion and search start a server task and block until it ends; folder
 * creation is a plain call.
 */
#include "vsphere/vix_storage.h"

#include <map>
#include <utility>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "vsphere/conversions.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_collector.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {
namespace {

constexpr uint32_t kCreateFolderError = 0x530079;
constexpr uint32_t kDestinationExistsError = 0x5300DF;
constexpr uint32_t kRemoveItemError = 0x5300A0;
constexpr uint32_t kNoBrowserError = 0x53002C;
constexpr uint32_t kSearchError = 0x530111;
// The largest int32_t. As milliseconds it is nearly 25 days, so in practice a wait ends with the
// task and not with the clock.
constexpr int32_t kDatastoreTaskTimeoutMs = 2147483647;

uint64_t ToMiB(LONG64 bytes)
{
    // Shifting by 20 divides by 1048576 and rounds down: 1572864 bytes give 1, and 1048575 bytes
    // give 0.
    return static_cast<uint64_t>(bytes) >> 20;
}

// Holds one datastore's properties as copied values that are not refreshed after construction.
// Clones copy those values but share the session, so operations on a clone reach the same server
// connection.
class VixStorageImpl final : public VixStorageEx, public Cloner<VixStorage> {
public:
    // Maintenance mode and uncommitted space are optional in the summary and arrive as pointers:
    // when absent they become Normal and 0. The summary and info are only read during
    // construction, so the caller may release them afterwards.
    VixStorageImpl(std::shared_ptr<VixSupp> session, std::string id, const ns1__DatastoreSummary& summary,
                   const ns1__DatastoreInfo& info, std::string datacenterId, const std::string& accessMode)
        : session_(std::move(session)), id_(std::move(id)), name_(summary.name), url_(summary.url),
          datacenterId_(std::move(datacenterId)), freeSpaceMB_(ToMiB(summary.freeSpace)),
          maxFileSize_(static_cast<uint64_t>(info.maxFileSize)),
          type_(static_cast<StorageType>(ToNativeStorageType(summary.type))),
          maintenanceMode_(summary.maintenanceMode != nullptr
                               ? static_cast<StorageMaintenanceMode>(ToNativeMaintenanceMode(*summary.maintenanceMode))
                               : StorageMaintenanceMode::Normal),
          accessMode_(static_cast<StorageAccessMode>(ToNativeStorageAccessMode(accessMode))),
          accessible_(summary.accessible), capacityMB_(ToMiB(summary.capacity)),
          uncommittedMB_(summary.uncommitted != nullptr ? ToMiB(*summary.uncommitted) : 0)
    {
        // Tests the field because the parameter has already been moved from.
        if (id_.empty())
            Common::AssertionFailed("!Id.empty()", __FILE__, __LINE__);
        // One datastore of a kind this library does not know must not hide
        // the others: it is listed as Unknown.
        if (type_ == StorageType::Unknown) {
            const std::wstring line =
                Common::Format(L"The storage type '{0}' of datastore '{1}' is unknown.",
                               {Common::FromUtf8String(summary.type), Common::FromUtf8String(name_)});
            Common::Trace(3, 0, 0, line.c_str());
        }
    }

    const std::string& GetId() const override { return id_; }
    std::string GetName() const override { return name_; }
    std::string GetUrl() const override { return url_; }
    std::string GetDatacenterId() const override { return datacenterId_; }
    StorageAccessMode GetAccessMode() const override { return accessMode_; }
    uint64_t GetFreeSpaceMB() const override { return freeSpaceMB_; }
    uint64_t GetMaxFileSize() const override { return maxFileSize_; }
    uint64_t GetCapacityMB() const override { return capacityMB_; }
    uint64_t GetUncommittedMB() const override { return uncommittedMB_; }
    StorageType GetType() const override { return type_; }
    StorageMaintenanceMode GetMaintenanceMode() const override { return maintenanceMode_; }
    bool IsAccessible() const override { return accessible_; }
    std::unique_ptr<VixStorage> Clone() override { return std::make_unique<VixStorageImpl>(*this); }

    // Sends a path built from the datastore's name, together with the datacenter. A failure is
    // thrown as a chain whose outermost error is always kCreateFolderError.
    void CreateFolder(const std::string& path, bool createParentDirectories) override
    {
        ManagedObjectReference datacenter("Datacenter", datacenterId_);
        ns1__MakeDirectoryRequestType request;
        request._USCOREthis = FileManager();
        request.name = MakeDatastorePath(name_, path);
        request.datacenter = &datacenter;
        // An optional field, so the request takes an address. It points at the parameter itself,
        // which lives until the call has returned.
        request.createParentDirectories = &createParentDirectories;
        _ns1__MakeDirectoryResponse response;
        const Common::Error error =
            session_->Call(&VimBinding::MakeDirectory, request, response, MakeSoapFaultControl(0, 1));
        if (!error)
            return;
        // The session's error text is read right after the failed call, before another call could
        // replace it.
        Common::Error failure(COMMON_LOCATION, kCreateFolderError, session_->GetLastSoapErrorText());
        // The call's own error stays in the chain: it tells the caller why.
        if (IsFaultWithTypeId(error, SOAP_TYPE_ns1__FileAlreadyExists)) {
            // An existing target gets an extra link, so that callers can recognise it by code:
            // kCreateFolderError, then kDestinationExistsError naming the caller's path, then the
            // server's fault. Other failures have just the first and last of these.
            Common::Error exists(
                COMMON_LOCATION, kDestinationExistsError,
                Common::Format(Common::GetMessageText(Msg::kVsphereDestinationExists), {Common::FromUtf8String(path)}));
            exists.SetCause(error);
            failure.SetCause(exists);
        } else {
            failure.SetCause(error);
        }
        throw failure;
    }

    // Works in two stages: the call only starts a deletion task, and the wait at the end holds the
    // caller until that task is over.
    void RemoveItem(const std::string& path) override
    {
        ManagedObjectReference datacenter("Datacenter", datacenterId_);
        ns1__DeleteDatastoreFileRequestType request;
        request._USCOREthis = FileManager();
        request.name = MakeDatastorePath(name_, path);
        request.datacenter = &datacenter;
        _ns1__DeleteDatastoreFile_USCORETaskResponse response;
        const Common::Error error =
            session_->Call(&VimBinding::DeleteDatastoreFile_USCORETask, request, response, MakeSoapFaultControl(0, 1));
        // A reply without a task reference counts as a failure too, since the wait below
        // dereferences it.
        if (error || response.returnval == nullptr) {
            Common::Error failure(COMMON_LOCATION, kRemoveItemError, session_->GetLastSoapErrorText());
            failure.SetCause(error);
            throw failure;
        }
        session_->WaitForTaskResult("DeleteFolder", response.returnval->__item, kDatastoreTaskTimeoutMs);
    }

    // Finds the datastore's browser, starts a search task on it, waits, and returns the path of
    // each file entry in the order of the reply. The search covers the one folder given, not its
    // subfolders.
    std::vector<std::string> FindFiles(const std::string& path, const std::vector<std::string>& patterns) override
    {
        const ManagedObjectReference datastore("Datastore", id_);
        auto* browser = dynamic_cast<ns1__ManagedObjectReference*>(session_->GetDynamicProperty(datastore, "browser"));
        if (browser == nullptr) {
            throw Common::Error(COMMON_LOCATION, kNoBrowserError,
                                Common::Format(Common::GetMessageText(Msg::kVsphereServerObjectFailed),
                                               {L"browser", Common::FromUtf8String(id_)}));
        }
        // Copied into a local reference whose address the request can hold; the type name is
        // filled in when the reply leaves it out.
        ManagedObjectReference browserReference(browser->type != nullptr ? *browser->type : "HostDatastoreBrowser",
                                                browser->__item);
        ns1__HostDatastoreBrowserSearchSpec spec;
        // Passed on unchanged, so the server does the matching and no name is filtered here.
        spec.matchPattern = patterns;
        ns1__SearchDatastoreRequestType request;
        request._USCOREthis = &browserReference;
        // An empty path searches the top of the datastore, which is addressed by the prefix alone.
        // For a datastore named ds1, "logs" gives the path of that folder within ds1.
        request.datastorePath = path.empty() ? MakeDatastorePathPrefix(name_) : MakeDatastorePath(name_, path);
        request.searchSpec = &spec;
        _ns1__SearchDatastore_USCORETaskResponse response;
        const Common::Error error =
            session_->Call(&VimBinding::SearchDatastore_USCORETask, request, response, MakeSoapFaultControl(0, 1));
        if (error || response.returnval == nullptr) {
            Common::Error failure(COMMON_LOCATION, kSearchError, session_->GetLastSoapErrorText());
            failure.SetCause(error);
            throw failure;
        }
        // The wait returns a general value. A task that ends without a result and one with a
        // result of another type both yield null here and are reported as having no operation
        // result.
        auto* results = dynamic_cast<ns1__HostDatastoreBrowserSearchResults*>(
            session_->WaitForTaskResult("SearchDatastore", response.returnval->__item, kDatastoreTaskTimeoutMs));
        if (results == nullptr)
            throw Common::Error(COMMON_LOCATION, kSearchError, Common::GetMessageText(Msg::kVsphereNoOperationResult));
        std::vector<std::string> names;
        for (const ns1__FileInfo* file : results->file) {
            if (file != nullptr)
                names.push_back(file->path);
        }
        return names;
    }

private:
    // Returns the pointer held in the session's service content, so callers must not free it. Both
    // callers use it while filling in the request, so a server without a file manager is reported
    // before anything is sent.
    ns1__ManagedObjectReference* FileManager()
    {
        ns1__ManagedObjectReference* fileManager = session_->GetServiceContent().fileManager;
        if (fileManager == nullptr)
            throw MakeServerObjectError(COMMON_LOCATION, "ServiceInstance", "content.fileManager");
        return fileManager;
    }

    std::shared_ptr<VixSupp> session_;
    std::string id_;
    std::string name_;
    std::string url_;
    std::string datacenterId_;
    uint64_t freeSpaceMB_;
    uint64_t maxFileSize_;
    StorageType type_;
    StorageMaintenanceMode maintenanceMode_;
    StorageAccessMode accessMode_;
    bool accessible_;
    uint64_t capacityMB_;
    uint64_t uncommittedMB_;
};

// Starts with an id alone; Fill supplies the rest from the server's reply. Until then the sizes
// are 0, Storage DRS counts as disabled, and the name and datastore list are empty.
class VixStorageClusterImpl final : public VixStorageClusterEx, public Cloner<VixStorageCluster> {
public:
    explicit VixStorageClusterImpl(std::string id) : id_(std::move(id)) {}
    const std::string& GetId() const override { return id_; }
    std::string GetName() const override { return name_; }
    uint64_t GetFreeSpaceMB() const override { return freeSpaceMB_; }
    uint64_t GetCapacityMB() const override { return capacityMB_; }
    bool IsStorageDrsEnabled() const override { return storageDrsEnabled_; }
    // Replaces whatever the caller's vector held instead of appending to it.
    void GetDatastoreIds(std::vector<std::string>& ids) const override { ids = datastoreIds_; }
    std::unique_ptr<VixStorageCluster> Clone() override { return std::make_unique<VixStorageClusterImpl>(*this); }

    // Binds each property path to a setter and lets ApplyProperties match them with the reply. A
    // value of an unexpected type leaves the field at its default. Call it once per object: the
    // child ids are appended, so a second call would list them twice.
    void Fill(const ns1__ObjectContent& content)
    {
        ContentPropertyTable table{
            {"summary", BindPropertyValue([this](xsd__anyType* value) {
                 if (const auto* summary = dynamic_cast<const ns1__StoragePodSummary*>(value)) {
                     name_ = summary->name;
                     capacityMB_ = ToMiB(summary->capacity);
                     freeSpaceMB_ = ToMiB(summary->freeSpace);
                 }
             })},
            {"podStorageDrsEntry.storageDrsConfig.podConfig.enabled", BindPropertyValue([this](xsd__anyType* value) {
                 // A bare boolean arrives boxed in a wrapper object, so the flag is read from its
                 // __item.
                 if (const auto* flag = dynamic_cast<const xsd__boolean*>(value))
                     storageDrsEnabled_ = flag->__item;
             })},
            {"childEntity", BindPropertyValue([this](xsd__anyType* value) {
                 if (const auto* list = dynamic_cast<const ns1__ArrayOfManagedObjectReference*>(value))
                     for (const ns1__ManagedObjectReference* child : list->ManagedObjectReference)
                         if (child != nullptr)
                             datastoreIds_.push_back(child->__item);
             })},
        };
        ApplyProperties(table, content);
    }

private:
    std::string id_;
    std::string name_;
    uint64_t capacityMB_ = 0;
    uint64_t freeSpaceMB_ = 0;
    bool storageDrsEnabled_ = false;
    std::vector<std::string> datastoreIds_;
};

// From the host along "datastore", and from API 4 on from each datastore
// along "parent" to its cluster.
class HostStorageBuilder {
public:
    explicit HostStorageBuilder(const ApiVersion& version)
        : toStorage_(MakeTraversalSpec("TraverseToStorage", "HostSystem", "datastore", false)),
          toCluster_(MakeTraversalSpec("TraverseToStorageCluster", "Datastore", "parent", false)),
          withClusters_(version.Major >= 4)
    {
        // Chains the two steps: every datastore reached is itself expanded along its parent.
        // Without this link the walk would stop at the datastores and never arrive at a cluster.
        if (withClusters_)
            toStorage_->AddSelectSpec(toCluster_->GetSelectionSpec());
    }

    // Adds the traversal steps to the caller's list. The second has to go along whenever the first
    // refers to it, so both places test the same flag: major version 3 sends one step, version 4
    // sends two.
    void operator()(std::vector<ns1__SelectionSpec*>& specs) const
    {
        specs.push_back(toStorage_->GetTraversalSpec());
        if (withClusters_)
            specs.push_back(toCluster_->GetTraversalSpec());
    }

private:
    std::shared_ptr<TraversalSpec> toStorage_;
    std::shared_ptr<TraversalSpec> toCluster_;
    bool withClusters_;
};

// Turns returned objects into storages and clusters and accumulates them in its two public vectors
// until CollectStorages takes them. The host and datacenter ids are the same for all datastores of
// one collection.
class StorageContentHandler {
public:
    StorageContentHandler(std::shared_ptr<VixSupp> session, std::string hostId, std::string datacenterId)
        : session_(std::move(session)), hostId_(std::move(hostId)), datacenterId_(std::move(datacenterId))
    {
    }

    // Collects the three properties into locals first, because they may come in any order and the
    // storage object needs them together. The summary and info pointers refer into the content and
    // are not kept beyond this call.
    void AddDatastore(ns1__ObjectContent* content)
    {
        const ns1__DatastoreSummary* summary = nullptr;
        const ns1__DatastoreInfo* info = nullptr;
        std::map<std::string, std::string> accessModes;
        ContentPropertyTable table{
            {"summary", BindPropertyValue([&summary](xsd__anyType* value) {
                 summary = dynamic_cast<const ns1__DatastoreSummary*>(value);
             })},
            {"info", BindPropertyValue([&info](xsd__anyType* value) {
                 info = dynamic_cast<const ns1__DatastoreInfo*>(value);
             })},
            {"host", BindPropertyValue([&accessModes](xsd__anyType* value) {
                 const auto* mounts = dynamic_cast<const ns1__ArrayOfDatastoreHostMount*>(value);
                 if (mounts == nullptr)
                     return;
                 // Records the access mode under each mounting host's id. Incomplete mounts are
                 // skipped, and for a repeated host the first entry stands, as emplace doesn't
                 // overwrite.
                 for (const ns1__DatastoreHostMount* mount : mounts->DatastoreHostMount) {
                     if (mount != nullptr && mount->key != nullptr && mount->mountInfo != nullptr)
                         accessModes.emplace(mount->key->__item, mount->mountInfo->accessMode);
                 }
             })},
        };
        ApplyProperties(table, *content);
        // A datastore missing either part is left out of the result without an error.
        if (summary == nullptr || info == nullptr)
            return;
        // Picks the mode of the host being listed: with host-10 as readWrite and host-12 as
        // readOnly, a handler for host-12 gets readOnly. If the host isn't among the mounts, an
        // empty mode goes to the conversion.
        const auto mode = accessModes.find(hostId_);
        storages.push_back(std::make_shared<VixStorageImpl>(session_, content->obj->__item, *summary, *info,
                                                            datacenterId_,
                                                            mode != accessModes.end() ? mode->second : std::string()));
    }

    void AddCluster(ns1__ObjectContent* content)
    {
        auto cluster = std::make_shared<VixStorageClusterImpl>(content->obj->__item);
        cluster->Fill(*content);
        clusters.push_back(cluster);
    }

    std::vector<std::shared_ptr<VixStorageEx>> storages;
    std::vector<std::shared_ptr<VixStorageClusterEx>> clusters;

private:
    std::shared_ptr<VixSupp> session_;
    std::string hostId_;
    std::string datacenterId_;
};

}  // namespace

// Starts at the host, asks for properties by object type, and fills both output vectors, replacing
// their earlier contents.
void CollectStorages(const std::shared_ptr<VixSupp>& session, const ApiVersion& apiVersion, const std::string& hostId,
                     const std::string& datacenterId, std::vector<std::shared_ptr<VixStorageEx>>& storages,
                     std::vector<std::shared_ptr<VixStorageClusterEx>>& clusters)
{
    const ManagedObjectReference host("HostSystem", hostId);
    const CombinedPropertySpec<ns1__ObjectSpec> objects{
        MakeObjectSpecProvider(host, false, HostStorageBuilder(apiVersion))};
    CombinedPropertySpec<ns1__PropertySpec> properties{
        MakePropertySpecProvider("Datastore", false, {"summary", "info", "host"})};
    // StoragePod exists in the API from version 5, so an older server must not be asked about it.
    // On version 4 the walk still follows the parent step, but no cluster properties are
    // requested.
    if (apiVersion.Major >= 5) {
        properties.Add(MakePropertySpecProvider(
            "StoragePod", false,
            {"summary", "podStorageDrsEntry.storageDrsConfig.podConfig.enabled", "childEntity"}));
    }
    // Shared ownership lets both callbacks feed one handler and keeps it alive as long as either
    // of them exists.
    auto handler = std::make_shared<StorageContentHandler>(session, hostId, datacenterId);
    ObjectTypeDispatcher<ns1__ObjectContent> dispatcher;
    dispatcher.Add("Datastore", [handler](ns1__ObjectContent* content) { handler->AddDatastore(content); });
    dispatcher.Add("StoragePod", [handler](ns1__ObjectContent* content) { handler->AddCluster(content); });
    PropertyCollector collector(*session);
    collector.RetrieveProperties(objects, properties, MakeContentsHandler(dispatcher));
    // Swapped only once retrieval has returned, so an exception during it leaves the caller's
    // vectors as they were.
    storages.swap(handler->storages);
    clusters.swap(handler->clusters);
}

}  // namespace VirtualWareRaw
