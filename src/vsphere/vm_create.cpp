// Creating a machine on the server: in a folder, through a resource pool,
// or on a datastore cluster where Storage DRS chooses the datastore.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "vm_creation_config.h"
#include "vm_operations.h"
#include "vsphere/conversions.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {
namespace {

// Task waits of a creation have no bound.
constexpr int32_t kNoTaskTimeout = 0x7fffffff;

// A refused call: the server's fault text, the call's error as cause.
Common::Error Refused(const Common::ErrorLocation& location, VixSupp& session, const TemplateParameters& parameters,
                      const Common::Error& cause)
{
    // The text is that of the session's latest fault, so build this error before the session makes
    // another call. The outer error names the machine and the cause keeps the code of the failed
    // call.
    Common::Error error = CreateVMError(location, parameters.Name, LastSoapFaultText(session));
    error.SetCause(cause);
    return error;
}

// For a task that ended without an error but gave no machine. There is no underlying error to
// attach, so no cause is set.
Common::Error NoMachine(const Common::ErrorLocation& location, const TemplateParameters& parameters)
{
    return CreateVMError(location, parameters.Name, Common::GetMessageText(Msg::kVsphereNoOperationResult));
}

// Sends the call that starts the creation task and waits for the task: the
// new machine's id.
template <class Request, class Response>
std::string StartAndWait(VixSupp& session, int (VimBinding::*method)(Request*, Response&), Request& request,
                         const TemplateParameters& parameters, const std::string& label)
{
    Response response;
    Common::Error failure = session.Call(method, request, response, MakeSoapFaultControl(0, 1));
    // A call can succeed and still bring no task. Turning that into an error here lets both cases
    // leave through the same throw, and it keeps the null pointer from being read below.
    if (!failure && response.returnval == nullptr)
        failure = MakeNoTaskError(COMMON_LOCATION);
    if (failure)
        throw Refused(COMMON_LOCATION, session, parameters, failure);
    // An error thrown by the wait passes through as it is and is not wrapped in a creation error,
    // so a caller can tell a refused call from a failed task.
    std::string id = session.WaitForTaskResultId(label, response.returnval->__item, kNoTaskTimeout);
    // A task that ended well but names no machine has not made one the
    // caller could use.
    if (id.empty())
        throw NoMachine(COMMON_LOCATION, parameters);
    return id;
}

}  // namespace

// Creates the machine in a folder, with the pool as a field of the request. The request holds
// plain pointers to the local references and to the configuration, so these must live until the
// call has been sent; they do, because the wait ends before this function returns.
std::string CreateVM(VixSupp& session, ApiVersion version, const CreationPlace& place,
                     const TemplateParameters& parameters, const ExtraConfiguration& extra,
                     std::shared_ptr<VixVMConfigSpec> holder)
{
    ManagedObjectReference host("HostSystem", place.HostId);
    ManagedObjectReference folder("Folder", place.FolderId);
    ManagedObjectReference pool("ResourcePool", place.ResourcePoolId);
    // This object owns the values that the configuration points at, so it is kept in a local for
    // the whole call and not dropped after the pointer is taken.
    const std::unique_ptr<VixVMConfigSpec> spec =
        MakeCreationSpec(session, version, pool, parameters, extra, std::move(holder));
    ns1__CreateVMRequestType request;
    request._USCOREthis = &folder;
    request.config = &spec->GetSpec();
    request.pool = &pool;
    // An empty id means that no host was chosen. The field is then left out instead of sending a
    // reference with an empty id.
    request.host = place.HostId.empty() ? nullptr : &host;
    // Naming both types fixes the type of the method pointer, which selects the matching overload
    // if the proxy has several of that name.
    return StartAndWait<ns1__CreateVMRequestType, _ns1__CreateVM_USCORETaskResponse>(
        session, &VimBinding::CreateVM_USCORETask, request, parameters, "CreateVirtualMachine");
}

// Here the pool itself is the object the call is made on, so the request has no separate pool
// field and the folder of the place is not used.
std::string CreateChildVM(VixSupp& session, ApiVersion version, const CreationPlace& place,
                          const TemplateParameters& parameters, const ExtraConfiguration& extra,
                          std::shared_ptr<VixVMConfigSpec> holder)
{
    ManagedObjectReference host("HostSystem", place.HostId);
    ManagedObjectReference pool("ResourcePool", place.ResourcePoolId);
    const std::unique_ptr<VixVMConfigSpec> spec =
        MakeCreationSpec(session, version, pool, parameters, extra, std::move(holder));
    ns1__CreateChildVMRequestType request;
    request._USCOREthis = &pool;
    request.config = &spec->GetSpec();
    request.host = place.HostId.empty() ? nullptr : &host;
    return StartAndWait<ns1__CreateChildVMRequestType, _ns1__CreateChildVM_USCORETaskResponse>(
        session, &VimBinding::CreateChildVM_USCORETask, request, parameters, "CreateChildVirtualMachine");
}

// Works in two steps: it asks for recommendations for the whole configuration, then applies the
// best one. Applying it is what makes the machine, so no separate creation call follows and the id
// comes from the result of that task.
std::string CreateVmOnDatastoreCluster(VixSupp& session, ApiVersion version, const CreationPlace& place,
                                       const TemplateParameters& parameters, const ExtraConfiguration& extra,
                                       std::shared_ptr<VixVMConfigSpec> holder)
{
    const ns1__ServiceContent& content = session.GetServiceContent();
    // Checked before the configuration is built, so a server without this manager is reported
    // before any creation request is sent.
    if (content.storageResourceManager == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, "ServiceInstance", "storageResourceManager");
    ns1__ManagedObjectReference* manager = content.storageResourceManager;

    ManagedObjectReference host("HostSystem", place.HostId);
    ManagedObjectReference folder("Folder", place.FolderId);
    ManagedObjectReference pool("ResourcePool", place.ResourcePoolId);
    ManagedObjectReference pod("StoragePod", place.StoragePodId);
    const std::unique_ptr<VixVMConfigSpec> spec =
        MakeCreationSpec(session, version, pool, parameters, extra, std::move(holder));

    // Storage DRS places each new disk of the configuration.
    std::vector<ns1__PodDiskLocator> locators;
    for (const ns1__VirtualDeviceConfigSpec* change : spec->GetSpec().deviceChange) {
        // Controllers and other devices fail the cast and are skipped, as are null changes and
        // changes without a device.
        const auto* disk = change != nullptr ? dynamic_cast<const ns1__VirtualDisk*>(change->device) : nullptr;
        if (disk == nullptr)
            continue;
        ns1__PodDiskLocator locator;
        // The disk does not exist yet, so this is its key inside the configuration, for instance
        // -2000. It ties the locator to the disk described there.
        locator.diskId = disk->key;
        locator.diskBackingInfo = disk->backing;
        locators.push_back(locator);
    }
    ns1__VmPodConfigForPlacement placement;
    placement.storagePod = &pod;
    // Addresses are taken in a second loop, once the vector is complete. Taken while it was still
    // growing, they could be left dangling when it moves its elements.
    for (ns1__PodDiskLocator& locator : locators)
        placement.disk.push_back(&locator);
    ns1__StorageDrsPodSelectionSpec selection;
    selection.storagePod = &pod;
    // A machine without disks sends no placement at all instead of an empty one.
    if (!locators.empty())
        selection.initialVmConfig.push_back(&placement);
    ns1__StoragePlacementSpec storageSpec;
    storageSpec.type = "create";
    storageSpec.podSelectionSpec = &selection;
    storageSpec.configSpec = &spec->GetSpec();
    storageSpec.resourcePool = &pool;
    storageSpec.host = place.HostId.empty() ? nullptr : &host;
    storageSpec.folder = &folder;

    ns1__RecommendDatastoresRequestType recommend;
    recommend._USCOREthis = manager;
    recommend.storageSpec = &storageSpec;
    _ns1__RecommendDatastoresResponse recommended;
    const Common::Error failure =
        session.Call(&VimBinding::RecommendDatastores, recommend, recommended, MakeSoapFaultControl(0, 1));
    if (failure)
        throw Refused(COMMON_LOCATION, session, parameters, failure);
    const ns1__StoragePlacementResult* result = recommended.returnval;
    // The call went through but brought no result. There is no fault to quote, so the catalogue
    // text stands alone and no cause is set.
    if (result == nullptr)
        throw CreateVMError(COMMON_LOCATION, parameters.Name,
                            Common::GetMessageText(Msg::kVsphereRecommendedDatastoreFailed));
    // Looked at before the recommendations, so an answer that has both ends here and nothing is
    // applied.
    if (const ns1__ClusterDrsFaults* fault = result->drsFault) {
        Common::Error error = CreateVMError(COMMON_LOCATION, parameters.Name, NarrowToWideString(fault->reason));
        // The cause is the first fault of the first machine. Each level may be empty or null; the
        // error is then thrown with the reason alone.
        if (!fault->faultsByVm.empty() && fault->faultsByVm.front() != nullptr &&
            !fault->faultsByVm.front()->fault.empty() && fault->faultsByVm.front()->fault.front() != nullptr)
            error.SetCause(MakeTaskError(COMMON_LOCATION, *fault->faultsByVm.front()->fault.front()));
        throw error;
    }
    std::vector<const ns1__ClusterRecommendation*> recommendations;
    for (const ns1__ClusterRecommendation* recommendation : result->recommendations) {
        if (recommendation != nullptr)
            recommendations.push_back(recommendation);
    }
    // A list holding nothing but null entries counts as empty, which also keeps the front element
    // below valid.
    if (recommendations.empty())
        throw CreateVMError(COMMON_LOCATION, parameters.Name,
                            Common::GetMessageText(Msg::kVsphereRecommendedDatastoreFailed));
    // Among equal ratings the server's order stands.
    std::stable_sort(recommendations.begin(), recommendations.end(),
                     [](const ns1__ClusterRecommendation* a, const ns1__ClusterRecommendation* b) {
                         // Highest rating first: ratings 3, 5, 5 for keys 1, 2, 3 give the order
                         // 2, 3, 1. The comparison has to be strict, since sorting needs equal
                         // elements to compare false both ways.
                         return a->rating > b->rating;
                     });

    ns1__ApplyStorageDrsRecommendationRequestType apply;
    apply._USCOREthis = manager;
    apply.key.push_back(recommendations.front()->key);
    _ns1__ApplyStorageDrsRecommendation_USCORETaskResponse applied;
    Common::Error applyFailure =
        session.Call(&VimBinding::ApplyStorageDrsRecommendation_USCORETask, apply, applied, MakeSoapFaultControl(0, 1));
    // The same check as in StartAndWait, repeated because this path needs the task's result object
    // and not just an id.
    if (!applyFailure && applied.returnval == nullptr)
        applyFailure = MakeNoTaskError(COMMON_LOCATION);
    if (applyFailure)
        throw Refused(COMMON_LOCATION, session, parameters, applyFailure);
    const auto* outcome = dynamic_cast<const ns1__ApplyStorageRecommendationResult*>(
        session.WaitForTaskResult("CreateVirtualMachine", applied.returnval->__item, kNoTaskTimeout));
    // The cast gives null for a missing result and for one of another type, so both end as a
    // creation without a machine.
    if (outcome == nullptr || outcome->vm == nullptr || outcome->vm->__item.empty())
        throw NoMachine(COMMON_LOCATION, parameters);
    return outcome->vm->__item;
}

}  // namespace VirtualWareRaw
