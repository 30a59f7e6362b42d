// The client's virtual machines: lookups, the machine cache, creation,
// registration and removal.
#include "vix_client_impl.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "foundation/guid.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "vsphere/call_task.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_collector.h"
#include "vsphere/property_paths.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/system_uuid.h"
#include "vsphere/vix_storage.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vix_virtual_machine.h"
#include "vsphere/vm_view.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

namespace {

// This is the largest signed 32-bit number: 2147483647 ms is about 24.8 days, so a registration is
// in effect waited for until its task ends.
constexpr int32_t kRegisterTaskTimeoutMs = 0x7fffffff;
// The library's guest numbers of Windows 7 and the Longhorn ones that
// servers before API version 4 know instead.
constexpr int kWindows7Guest = 60;
constexpr int kWindows7x64Guest = 61;
constexpr int kLonghornGuest = 32;
constexpr int kLonghorn64Guest = 33;

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7f can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The failure of one of the client's machine calls: the catalogue text with
// the object and the session's last SOAP fault text, the call's error as
// its cause.
[[noreturn]] void ThrowCallFailure(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key,
                                   const std::string& subject, VixSupp& session, const Common::Error& cause)
{
    // The subject fills the text's first placeholder and the fault text the second. The fault text
    // is the session's latest, so this has to run before another call on the same session replaces
    // it.
    Common::Error failure(location, code,
                          Common::Format(Common::GetMessageText(key),
                                         {Common::FromUtf8String(subject), session.GetLastSoapErrorText()}));
    failure.SetCause(cause);
    throw failure;
}

// This computer's firmware UUID, read once per process.
const GUID& ProcessSystemUuid()
{
    static std::once_flag once;
    static GUID uuid{};
    // Threads that arrive during the first read wait for it to finish. If the read throws, the
    // flag stays unset and the next caller tries again.
    std::call_once(once, [] { uuid = GetSystemUuid(); });
    return uuid;
}

}  // namespace

// --- lookups and the machine cache -------------------------------------------------

std::unique_ptr<VixVirtualMachineEx> VixClientImpl::MakeMachine(const std::string& id, const VirtualMachine& record)
{
    // The id is passed beside the record, so a caller that knows a machine by its id alone can
    // hand in an empty record.
    return CreateVixVirtualMachine(id, provider_->GetSupp(), keeperProvider_, record, apiVersion_);
}

// The inventory is read from the root folder down, and the machines of other hosts are dropped
// here, after the read. A client bound to a host therefore pays for the whole inventory it can
// see.
void VixClientImpl::EnumVirtualMachineRecords(std::list<VirtualMachine>& records)
{
    // The shared pointer is held to the end of the method because the collector works on the
    // session it points to.
    const std::shared_ptr<VixSupp> session = provider_->GetSupp();
    const ns1__ServiceContent& content = session->GetServiceContent();
    if (content.rootFolder == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, "ServiceInstance", "rootFolder");
    InventoryView view;
    PropertyCollector collector(*session);
    collector.RetrieveProperties(MakeVMViewObjectSpec(*content.rootFolder),
                                 MakeInventoryPropertySpec(static_cast<int>(apiVersion_.Major)),
                                 MakeInventoryContentsHandler(view));
    // The caller's list is emptied after the read has succeeded, so an error thrown above leaves
    // it as it was.
    records.clear();
    for (VirtualMachine& record : view.VirtualMachines) {
        // A vCenter client (no host) lists the machines of every host.
        if (hostId_.empty() || record.HostId == hostId_)
            records.push_back(std::move(record));
    }
}

// One inventory read replaces the whole cache, so machines that have left the server drop out and
// the rest get the UUIDs of their fresh records.
void VixClientImpl::EnumVirtualMachines(std::list<std::string>& ids)
{
    std::list<VirtualMachine> records;
    EnumVirtualMachineRecords(records);
    std::map<std::string, std::shared_ptr<VixVirtualMachineEx>> cache;
    for (const VirtualMachine& record : records)
        cache[record.Id] = MakeMachine(record.Id, record);
    // The new map is complete before it is swapped in: if the read or the making of a machine
    // throws, the old cache and the caller's list both stay. The ids are then copied from the
    // records, which keeps the server's order rather than the map's.
    machineCache_.swap(cache);
    ids.clear();
    for (const VirtualMachine& record : records)
        ids.push_back(record.Id);
}

// The id is not checked with the server: an unknown one gives an object with an empty record,
// which is not cached. A cached machine is handed out as a clone, so the caller owns its object
// and the cache keeps its own.
std::unique_ptr<VixVirtualMachine> VixClientImpl::GetVirtualMachineById(const std::string& id)
{
    const auto cached = machineCache_.find(id);
    if (cached != machineCache_.end())
        return cached->second->Clone();
    return MakeMachine(id, VirtualMachine());
}

// The search walks the whole cache and lowers the wanted text only, so it relies on machines
// reporting their UUIDs in lower case. Null means that no cached machine matches.
std::unique_ptr<VixVirtualMachine> VixClientImpl::FindCachedVirtualMachine(const std::string& uuid, bool instance)
{
    const std::string wanted = Lower(uuid);
    for (const auto& [id, machine] : machineCache_) {
        const std::string reported = instance ? machine->GetInstanceUuid() : machine->GetUuid();
        if (reported == wanted)
            return machine->Clone();
    }
    return nullptr;
}

// Each call reads the inventory anew. If two records share the UUID, the first in the server's
// order is taken. The machine is made with an empty record, so only the id is carried over from
// this read.
std::unique_ptr<VixVirtualMachineEx> VixClientImpl::FetchVirtualMachineByUuid(const std::string& uuid, bool instance)
{
    if (uuid.empty())
        return nullptr;
    std::list<VirtualMachine> records;
    EnumVirtualMachineRecords(records);
    const std::string wanted = Lower(uuid);
    for (const VirtualMachine& record : records) {
        if ((instance ? record.InstanceUuid : record.Uuid) == wanted)
            return MakeMachine(record.Id, VirtualMachine());
    }
    return nullptr;
}

// Only the machine that matches is added, or replaces the entry with its id; the other entries
// stay. If nothing matches, the cache is unchanged.
void VixClientImpl::CacheVirtualMachineByUuid(const std::string& uuid, bool instance)
{
    std::shared_ptr<VixVirtualMachineEx> machine = FetchVirtualMachineByUuid(uuid, instance);
    if (machine) {
        const std::string id = machine->GetId();
        machineCache_[id] = std::move(machine);
    }
}

std::unique_ptr<VixVirtualMachine> VixClientImpl::FindByUuid(const std::string& uuid, bool instance)
{
    // An empty text names no machine: a cached machine whose UUID the server
    // does not report (one whose configuration it cannot read) must not
    // answer it.
    if (uuid.empty())
        return nullptr;
    // A hit costs no inventory read. After a miss the matching machine is fetched into the cache
    // and searched for again, so both paths return a clone. Misses are not remembered: a UUID that
    // nobody has costs an inventory read at each lookup.
    if (auto found = FindCachedVirtualMachine(uuid, instance))
        return found;
    CacheVirtualMachineByUuid(uuid, instance);
    return FindCachedVirtualMachine(uuid, instance);
}

std::unique_ptr<VixVirtualMachine> VixClientImpl::FindVirtualMachineByUuid(const std::string& uuid)
{
    return FindByUuid(uuid, false);
}

std::unique_ptr<VixVirtualMachine> VixClientImpl::FindVirtualMachineByInstanceUuid(const std::string& uuid)
{
    return FindByUuid(uuid, true);
}

// The result is null when no machine of the inventory has this computer's firmware UUID. A client
// bound to a host sees that host's machines only, so it does not find this one if it runs on
// another host.
std::unique_ptr<VixVirtualMachine> VixClientImpl::FindSelfVirtualMachine()
{
    const std::string uuid = Lower(Common::GuidToString(ProcessSystemUuid()));
    const std::wstring text = Common::Format(L"Searching for self VM with UUID={0}", {Common::FromUtf8String(uuid)});
    Common::Trace(1, 73, 0, text.c_str());
    return FindVirtualMachineByUuid(uuid);
}

// --- creation --------------------------------------------------------------------

std::unique_ptr<VixVirtualMachine> VixClientImpl::CreateVirtualMachine(const VMCreationDescription& description)
{
    // This comes first so that a client without a host is refused before a placement is resolved
    // or a request is sent.
    RequireHost(COMMON_LOCATION);
    std::string machineId;
    {
        // The inner block ends the template's life before the cache is changed; the new machine's
        // id is all that is carried out.
        const std::unique_ptr<VixVirtualMachineTemplate> machineTemplate = CreateVirtualMachineTemplate(description);
        machineId = machineTemplate->Create();
    }
    // An empty id would become a cache key that names no machine.
    if (machineId.empty())
        Common::AssertionFailed("!machineId.empty()", __FILE__, __LINE__);
    machineCache_[machineId] = MakeMachine(machineId, VirtualMachine());
    return GetVirtualMachineById(machineId);
}

std::unique_ptr<VixVirtualMachineTemplate> VixClientImpl::CreateVirtualMachineTemplate(
    const VMCreationDescription& description)
{
    // The work is done on a copy of the description. Its host is overwritten with the client's,
    // and its folder and pool with the resolved ones, so a HostId set by the caller has no effect.
    const Placement placement = ResolvePlacement(description.FolderId, description.ResourcePoolId);
    VMCreationDescription record = description;
    record.HostId = hostId_;
    record.FolderId = placement.FolderId;
    record.ResourcePoolId = placement.ResourcePoolId;
    // The cluster is looked up by name only when the caller brings no storage of its own. A name
    // that finds no cluster gives an empty cluster id, not an error.
    if (!description.Storage) {
        const std::unique_ptr<VixStorageCluster> cluster = FindStorageClusterByName(description.DatastoreClusterName);
        record.DatastoreClusterId = cluster ? cluster->GetId() : std::string();
    }
    // With API 3.5, guest 61 becomes 33 and 60 becomes 32, while 59 passes unchanged. With API
    // 4.0, 61 stays 61.
    if (apiVersion_.Major < 4) {
        if (description.GuestOs == kWindows7Guest)
            record.GuestOs = kLonghornGuest;
        else if (description.GuestOs == kWindows7x64Guest)
            record.GuestOs = kLonghorn64Guest;
    }
    // The namespace is spelled out because this method has the same name and would hide the free
    // function.
    return VirtualWareRaw::CreateVirtualMachineTemplate(provider_, apiVersion_, record);
}

std::unique_ptr<VixVirtualMachineTemplate> VixClientImpl::CreateOvfVirtualMachineTemplate(
    const std::string& ovfDescriptor, const VMImportDescription& description)
{
    std::unique_ptr<VixVMConfigSpec> spec =
        CreateImportSpec(ovfDescriptor, description.DatastoreId, description.ResourcePoolId);
    // The import goes through the pool, into the host's folder, on the
    // datastore the configuration's files name.
    VMTemplateLocation location;
    location.HostId = hostId_;
    location.ResourcePoolId = description.ResourcePoolId;
    // The description gives the datastore's id but the template's location wants its name, hence
    // the lookup.
    location.DatastoreName = GetStorageById(description.DatastoreId)->GetName();
    return VirtualWareRaw::CreateVirtualMachineTemplate(provider_, apiVersion_, location, std::move(spec));
}

std::unique_ptr<VixVMConfigSpec> VixClientImpl::CreateImportSpec(const std::string& descriptor,
                                                                 const std::string& datastoreId,
                                                                 const std::string& poolId)
{
    const std::shared_ptr<VixSupp> session = provider_->GetSupp();
    // The request holds plain pointers to these locals, so they must live until the call has
    // returned.
    ManagedObjectReference pool(TypeNames::kResourcePool, poolId);
    ManagedObjectReference datastore(TypeNames::kDatastore, datastoreId);
    ns1__OvfCreateImportSpecParams parameters;
    ns1__CreateImportSpecRequestType request;
    request._USCOREthis = session->GetServiceContent().ovfManager;
    request.ovfDescriptor = descriptor;
    request.resourcePool = &pool;
    request.datastore = &datastore;
    request.cisp = &parameters;
    _ns1__CreateImportSpecResponse response;
    const Common::Error error =
        session->Call(&VimBinding::CreateImportSpec, request, response, MakeSoapFaultControl(0, 1));
    if (error) {
        Common::Error failure = MakeOvfDescriptorError(COMMON_LOCATION);
        failure.SetCause(error);
        throw failure;
    }
    if (response.returnval == nullptr)
        throw MakeOvfDescriptorError(COMMON_LOCATION);
    const ns1__OvfCreateImportSpecResult& result = *response.returnval;
    // The call can succeed and still report errors in its result. The first of them becomes the
    // cause, and the others are not passed on.
    if (!result.error.empty() && result.error.front() != nullptr) {
        Common::Error failure = MakeOvfDescriptorError(COMMON_LOCATION);
        failure.SetCause(MakeTaskError(COMMON_LOCATION, *result.error.front()));
        throw failure;
    }
    // The result is declared with a base type, so the cast sorts out anything that is not a single
    // machine's specification. A missing specification also ends here, since casting a null
    // pointer gives null.
    const auto* machine = dynamic_cast<const ns1__VirtualMachineImportSpec*>(result.importSpec);
    if (machine == nullptr)
        throw MakeOvfDescriptorError(COMMON_LOCATION);
    if (machine->configSpec == nullptr)
        throw MakeOvfDescriptorError(COMMON_LOCATION);
    return CreateVixVMConfigSpec(session, *machine->configSpec, result.fileItem);
}

// --- removal and registration -------------------------------------------------------

void VixClientImpl::DeleteVirtualMachine(const std::string& id)
{
    const std::shared_ptr<VixSupp> session = provider_->GetSupp();
    ManagedObjectReference machine(TypeNames::kVirtualMachine, id);
    ns1__DestroyRequestType request;
    request._USCOREthis = &machine;
    _ns1__Destroy_USCORETaskResponse response;
    // The error may come from the request or from the task it started, as the call covers both.
    // The throw below skips the erase, so a machine that could not be removed stays cached.
    const Common::Error error =
        CallTaskAndWait(*session, &VimBinding::Destroy_USCORETask, request, response, nullptr, MakeSoapFaultControl(5, 1));
    if (error) {
        // The text names the machine only: a failed task leaves no SOAP
        // fault text to ask the session for.
        Common::Error failure(COMMON_LOCATION, ErrorCode::DeleteMachineFailed,
                              Common::Format(Common::GetMessageText(Msg::kVsphereDeleteVmFailed),
                                             {Common::FromUtf8String(id)}));
        failure.SetCause(error);
        throw failure;
    }
    // The machine is gone: a lookup must not find it in the cache.
    machineCache_.erase(id);
}

std::string VixClientImpl::RegisterVirtualMachine(const std::string& folderId, const std::string& configPath,
                                                  const std::string& poolId, const std::string& name)
{
    const Placement placement = ResolvePlacement(folderId, poolId);
    const std::shared_ptr<VixSupp> session = provider_->GetSupp();
    ManagedObjectReference folder(TypeNames::kFolder, placement.FolderId);
    ManagedObjectReference pool(TypeNames::kResourcePool, placement.ResourcePoolId);
    // The request wants a pointer to a modifiable string, which the constant parameter cannot
    // give.
    std::string vmName = name;
    ns1__RegisterVMRequestType request;
    request._USCOREthis = &folder;
    request.path = configPath;
    // A null pointer leaves the name out of the request, whereas a pointer to an empty string
    // would send an empty name.
    request.name = name.empty() ? nullptr : &vmName;
    request.asTemplate = false;
    request.pool = &pool;
    _ns1__RegisterVM_USCORETaskResponse response;
    // This error covers the request alone. If the server accepts it and the task fails later, the
    // error comes from the wait below, without the registration text around it.
    const Common::Error error =
        session->Call(&VimBinding::RegisterVM_USCORETask, request, response, MakeSoapFaultControl(0, 1));
    if (error)
        ThrowCallFailure(COMMON_LOCATION, ErrorCode::RegisterMachineFailed, Msg::kVsphereRegisterVmFailed, name,
                         *session, error);
    const std::string task = response.returnval != nullptr ? response.returnval->__item : std::string();
    // The new machine's id is returned but not cached, so the first lookup of it by UUID reads the
    // inventory.
    return session->WaitForTaskResultId("RegisterVirtualMachine", task, kRegisterTaskTimeoutMs);
}

void VixClientImpl::UnregisterVirtualMachine(const std::string& id)
{
    const std::shared_ptr<VixSupp> session = provider_->GetSupp();
    ManagedObjectReference machine(TypeNames::kVirtualMachine, id);
    ns1__UnregisterVMRequestType request;
    request._USCOREthis = &machine;
    _ns1__UnregisterVMResponse response;
    // This operation has no task to wait for: a call without an error means the machine has left
    // the inventory. On an error the throw comes before the erase, and the cached machine stays.
    const Common::Error error = session->Call(&VimBinding::UnregisterVM, request, response, MakeSoapFaultControl(0, 1));
    if (error)
        ThrowCallFailure(COMMON_LOCATION, ErrorCode::UnregisterMachineFailed, Msg::kVsphereUnregisterVmFailed, id,
                         *session, error);
    // No longer in the inventory: a lookup must not find it in the cache.
    machineCache_.erase(id);
}

}  // namespace VirtualWareRaw
