// Facts of the client's host: memory, CPUs, management address, connection
// state, the server's time, licensed features and role privileges.
#include "vix_client_impl.h"

#include "foundation/date_time.h"
#include "foundation/locale_format.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "vsphere/conversions.h"
#include "vsphere/host_cpu.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/record_readers.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

namespace {

// Reads facts about the client's host, its licences, its roles and the server's clock. Getters
// that need a host run RequireHost first, take the session from provider_, and read one property
// through ReadHostProperty, or through RequireHostProperty where a missing value must be an error.
// The time, the licensed features and the role privileges go through server-wide objects and make
// no such check. CheckFact only reports a broken expectation; where a pointer is at stake, the
// code after it tests again. Licensed features are kept in licensedFeatures_ between calls, while
// the other public getters ask the session each time.
void CheckFact(bool condition, const char* expression)
{
    if (!condition)
        Common::AssertionFailed(expression, __FILE__, __LINE__);
}

// One property of the host as the vim25 class `T`: null when the server
// sends none or a value of another class.
template <typename T>
T* ReadHostProperty(VixSupp& session, const std::string& hostId, const std::string& path)
{
    // dynamic_cast of a null pointer gives null, so one test by the caller covers both an absent
    // value and one of another class. No caller frees the pointer; each getter holds the session's
    // shared_ptr while it reads through it.
    return dynamic_cast<T*>(session.GetDynamicProperty(ManagedObjectReference("HostSystem", hostId), path));
}

// The same, where a missing value is the host's failure.
template <typename T>
T& RequireHostProperty(VixSupp& session, const std::string& hostId, const std::string& path)
{
    T* value = ReadHostProperty<T>(session, hostId, path);
    if (!value)
        throw MakeServerObjectError(COMMON_LOCATION, hostId, path);
    return *value;
}

// The keys of a licence's "feature" properties, in order. A "feature" whose
// value is no KeyValue is reported and gives no key.
void CollectLicensedFeatures(const ns1__LicenseManagerLicenseInfo& licence, std::vector<std::string>& features)
{
    // Appends without clearing, so the features of several licences add up in one vector and
    // duplicates stay.
    for (const ns1__KeyAnyValue* property : licence.properties) {
        if (!property || property->key != "feature")
            continue;
        const auto* feature = dynamic_cast<const ns1__KeyValue*>(property->value);
        CheckFact(feature != nullptr, "feature");
        if (feature)
            features.push_back(feature->key);
    }
}

}  // namespace

int64_t VixClientImpl::GetMemoryMB()
{
    RequireHost(COMMON_LOCATION);
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    const auto& bytes = RequireHostProperty<xsd__long>(*supp, hostId_, "hardware.memorySize");
    // Integer division drops the rest: 8589934592 bytes give 8192, and 1048575 bytes give 0.
    return static_cast<int64_t>(bytes.__item) / 1048576;
}

int VixClientImpl::GetCpusSocketsCount()
{
    RequireHost(COMMON_LOCATION);
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    // The class must match the type the server sends: a value sent as another integer type would
    // fail the cast and be reported as missing.
    return RequireHostProperty<xsd__short>(*supp, hostId_, "hardware.cpuInfo.numCpuPackages").__item;
}

int VixClientImpl::GetCpusThreadsCount()
{
    RequireHost(COMMON_LOCATION);
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    return RequireHostProperty<xsd__short>(*supp, hostId_, "hardware.cpuInfo.numCpuThreads").__item;
}

CpuInfo VixClientImpl::GetCpuInfo()
{
    RequireHost(COMMON_LOCATION);
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    // Array properties arrive in an ArrayOf wrapper object, so the cast names the wrapper and the
    // vector inside it is passed on.
    const auto& leaves = RequireHostProperty<ns1__ArrayOfHostCpuIdInfo>(*supp, hostId_, "hardware.cpuFeature");
    return MakeCpuInfo(leaves.HostCpuIdInfo);
}

std::string VixClientImpl::GetManagementServerIp()
{
    RequireHost(COMMON_LOCATION);
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    // A host that no vCenter manages has no such address, so a missing value gives an empty string
    // and no error.
    const auto* address = ReadHostProperty<xsd__string>(*supp, hostId_, "summary.managementServerIp");
    return address ? address->__item : std::string();
}

int VixClientImpl::GetConnectionState()
{
    RequireHost(COMMON_LOCATION);
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    const auto* state = ReadHostProperty<ns1__HostSystemConnectionState>(*supp, hostId_, "runtime.connectionState");
    // A missing state is treated as an unreachable host: it gets the Connect code and a message
    // with the host id, not the server object error that RequireHostProperty would throw.
    if (!state)
        throw Common::Error(COMMON_LOCATION, ErrorCode::Connect,
                            Common::Format(Common::GetMessageText(Msg::kVsphereHostProbablyDown),
                                           {Common::FromUtf8String(hostId_)}));
    return ToNativeHostConnectionState(state->__item);
}

// Despite the name, the result is the server's current time as formatted date and time text, not a
// counter. It needs no host, so a vCenter client can call it too.
std::wstring VixClientImpl::GetTickCount()
{
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    ManagedObjectReference instance("ServiceInstance", "ServiceInstance");
    ns1__CurrentTimeRequestType request;
    // The request keeps a bare pointer, so the reference must live until Call returns.
    request._USCOREthis = &instance;
    _ns1__CurrentTimeResponse response;
    const Common::Error failure =
        supp->Call(&VimBinding::CurrentTime, request, response, MakeSoapFaultControl(0, 1));
    if (failure) {
        // The caller sees a server time error; the SOAP failure stays attached as its cause.
        Common::Error error = MakeServerTimeError(COMMON_LOCATION);
        error.SetCause(failure);
        throw error;
    }
    const Common::DateTime time(Common::DateTime::Utc, static_cast<int64_t>(response.returnval), 0);
    std::wstring text;
    Common::CreateTimeFormat(0, Common::kTimeFormatDateTime)->Format(time, text);
    return text;
}

void VixClientImpl::GetLicensedFeatures(std::vector<std::string>& features)
{
    // hasLicenseProduct_ is false until the server's product facts say otherwise, so without them
    // this throws before anything is asked.
    if (!hasLicenseProduct_)
        throw Common::Error(COMMON_LOCATION, kClientOperationNotImplemented, std::wstring());
    if (!licensedFeatures_.empty()) {
        features = licensedFeatures_;
        return;
    }
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    std::vector<std::string> collected;
    // A vCenter holds licences for many hosts, so it is asked for the one assigned to this host
    // id. A direct host lists its own licences in its licence manager.
    if (supp->IsVirtualCenter()) {
        ManagedObjectReference manager("LicenseAssignmentManager", "LicenseAssignmentManager");
        ns1__QueryAssignedLicensesRequestType request;
        request._USCOREthis = &manager;
        std::string entity = hostId_;
        request.entityId = &entity;
        _ns1__QueryAssignedLicensesResponse response;
        const Common::Error failure =
            supp->Call(&VimBinding::QueryAssignedLicenses, request, response, MakeSoapFaultControl(0, 1));
        if (failure)
            throw failure;
        // One assignment is expected for one entity. Another count is reported, yet the loop still
        // collects from whatever came, and an empty reply gives no features.
        CheckFact(response.returnval.size() == 1, "resp.returnval.size() == 1");
        for (const ns1__LicenseAssignmentManagerLicenseAssignment* assignment : response.returnval) {
            const bool assigned = assignment && assignment->assignedLicense;
            CheckFact(assigned, "licInfo->assignedLicense");
            if (assigned)
                CollectLicensedFeatures(*assignment->assignedLicense, collected);
        }
    } else {
        const ns1__ServiceContent& content = supp->GetServiceContent();
        const ns1__ArrayOfLicenseManagerLicenseInfo* licences = nullptr;
        if (content.licenseManager)
            licences = dynamic_cast<const ns1__ArrayOfLicenseManagerLicenseInfo*>(
                supp->GetDynamicProperty(*content.licenseManager, "licenses"));
        // A missing licence manager or list is no error here; the result is just empty.
        if (licences) {
            for (const ns1__LicenseManagerLicenseInfo* licence : licences->LicenseManagerLicenseInfo) {
                if (licence)
                    CollectLicensedFeatures(*licence, collected);
            }
        }
    }
    // An empty answer is not kept: the next call asks the server again.
    licensedFeatures_ = std::move(collected);
    // The caller's vector and the kept copy change only once the reading is through, so a throw
    // above leaves both as they were.
    features = licensedFeatures_;
}

// Without an authorization manager or a readable role list, the caller's map keeps its old
// content; otherwise it is replaced as a whole.
void VixClientImpl::GetRolePrivileges(RolePrivileges& privileges)
{
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    const ns1__ServiceContent& content = supp->GetServiceContent();
    if (!content.authorizationManager)
        return;
    const auto* roles = dynamic_cast<const ns1__ArrayOfAuthorizationRole*>(
        supp->GetDynamicProperty(*content.authorizationManager, "roleList"));
    if (!roles)
        return;
    RolePrivileges read;
    for (const ns1__AuthorizationRole* role : roles->AuthorizationRole) {
        if (!role)
            continue;
        // The subscript makes the entry even when the role has no privileges, so such a role
        // appears with an empty set. Entries with the same role id would be merged.
        std::set<std::string>& set = read[role->roleId];
        set.insert(role->privilege.begin(), role->privilege.end());
    }
    privileges.swap(read);
}

// Returns the name without storing it; the check below expects resourceName_ to be still empty, so
// this is meant for the first read only.
std::string VixClientImpl::ReadResourceName()
{
    RequireHost(COMMON_LOCATION);
    CheckFact(resourceName_.empty(), "ResourceName.empty()");
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    const auto* name = ReadHostProperty<xsd__string>(*supp, hostId_, "name");
    // Unlike RequireHostProperty, a missing name is reported and gives an empty string, so the
    // caller must be ready for one.
    if (!name) {
        CheckFact(false, "!\"Failed to get host resource name\"");
        return std::string();
    }
    return name->__item;
}

// The value is derived from the host's physical network adapters, not from a UUID the host
// reports, so it rests on what the server lists under config.network.pnic. Like ReadResourceName,
// it leaves storing the result to its caller and gives an empty string when the list is missing.
std::string VixClientImpl::ComputeHostUuid()
{
    RequireHost(COMMON_LOCATION);
    CheckFact(hostUuid_.empty(), "HostUuid.empty()");
    const std::shared_ptr<VixSupp> supp = provider_->GetSupp();
    const auto* nics = ReadHostProperty<ns1__ArrayOfPhysicalNic>(*supp, hostId_, "config.network.pnic");
    if (!nics) {
        CheckFact(false, "!\"Failed to get host uuid\"");
        return std::string();
    }
    return MakePhysicalNicFingerprint(nics->PhysicalNic);
}

}  // namespace VirtualWareRaw
