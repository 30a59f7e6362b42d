// Per-machine overrides of a cluster's high availability (DAS) restart
// priority and DRS automation, added in one ReconfigureCluster_Task.
#include "client_family.h"

#include "vix_client_impl.h"

#include <deque>
#include <memory>

#include "vsphere/managed_object_reference.h"
#include "vsphere/property_paths.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

namespace {

constexpr int32_t kClusterTaskTimeoutMs = 0x7FFFFFFF;
constexpr char kAdd[] = "add";

// Owns every object the request points to, for as long as the operation
// runs: the request may be sent twice (a new log-in repeats it), and all of
// it is freed on every way out.
class RequestObjects {
public:
    template <typename T, typename... Args>
    T* New(Args&&... args)
    {
        auto object = std::make_shared<T>(std::forward<Args>(args)...);
        T* pointer = object.get();
        objects_.push_back(std::move(object));
        return pointer;
    }

private:
    std::deque<std::shared_ptr<void>> objects_;
};

// The vim25 DasVmPriority of a priority; any value not named is disabled.
const char* DasPriorityText(DasVmPriority priority)
{
    switch (static_cast<int>(priority)) {
    case 1:
        return "low";
    case 2:
        return "medium";
    case 3:
        return "high";
    default:
        return "disabled";
    }
}

// The vim25 DrsBehavior of an enabled behaviour; any value not named is
// manual.
const char* DrsBehaviorText(DrsVmBehavior behavior)
{
    switch (static_cast<int>(behavior)) {
    case 2:
        return "partiallyAutomated";
    case 3:
        return "fullyAutomated";
    default:
        return "manual";
    }
}

}  // namespace

void ReconfigureCluster(VixSupp& session, const std::string& clusterId, const ClusterVmOverrides& overrides)
{
    if (overrides.DasOverrides.empty() && overrides.DrsOverrides.empty())
        return;
    RequestObjects objects;
    auto* spec = objects.New<ns1__ClusterConfigSpec>();
    for (const auto& [machineId, priority] : overrides.DasOverrides) {
        auto* info = objects.New<ns1__ClusterDasVmConfigInfo>();
        info->key = objects.New<ManagedObjectReference>(TypeNames::kVirtualMachine, machineId);
        if (priority != DasVmPriority::ClusterDefault)
            info->restartPriority = objects.New<std::string>(DasPriorityText(priority));
        auto* change = objects.New<ns1__ClusterDasVmConfigSpec>();
        change->operation = kAdd;
        change->info = info;
        spec->dasVmConfigSpec.push_back(change);
    }
    for (const auto& [machineId, behavior] : overrides.DrsOverrides) {
        auto* info = objects.New<ns1__ClusterDrsVmConfigInfo>();
        info->key = objects.New<ManagedObjectReference>(TypeNames::kVirtualMachine, machineId);
        if (behavior != DrsVmBehavior::ClusterDefault) {
            info->enabled = objects.New<bool>(behavior != DrsVmBehavior::Disabled);
            if (behavior != DrsVmBehavior::Disabled)
                info->behavior = objects.New<std::string>(DrsBehaviorText(behavior));
        }
        auto* change = objects.New<ns1__ClusterDrsVmConfigSpec>();
        change->operation = kAdd;
        change->info = info;
        spec->drsVmConfigSpec.push_back(change);
    }
    ManagedObjectReference cluster(TypeNames::kClusterComputeResource, clusterId);
    ns1__ReconfigureClusterRequestType request;
    request._USCOREthis = &cluster;
    request.spec = spec;
    request.modify = true;
    _ns1__ReconfigureCluster_USCORETaskResponse response;
    const Common::Error error =
        session.Call(&VimBinding::ReconfigureCluster_USCORETask, request, response, MakeSoapFaultControl(0, 1));
    if (error)
        throw error;
    if (response.returnval == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, clusterId, "ReconfigureCluster_Task");
    session.WaitForTaskResultId("ReconfigureCluster", response.returnval->__item, kClusterTaskTimeoutMs);
}


// --- the client's operation ------------------------------------------------------

void VixClientImpl::ReconfigureCluster(const std::string& clusterId, const ClusterVmOverrides& overrides)
{
    VirtualWareRaw::ReconfigureCluster(*provider_->GetSupp(), clusterId, overrides);
}

}  // namespace VirtualWareRaw
