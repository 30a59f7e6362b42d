// A host's networks, network adapters and virtual switches, and the
// standard switches added and removed through its network system.
#include "client_family.h"

#include "vix_client_impl.h"

#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "vsphere/fault_conversion.h"
#include "vsphere/host_inventory.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/property_paths.h"
#include "vsphere/record_readers.h"
#include "vsphere/soap_errors.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_supp.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

namespace {

// Reads a host's networks, adapters and switches as server properties, and changes its standard
// switches by request. Free functions do the work on a VixSupp session; the VixClientImpl methods
// at the end pass them the provider's session and hostId_. The switch list is a join over one
// HostNetworkInfo, matching port groups and adapters by key, with distributed switches fetched
// through a callback when the host has a proxy switch. An absent property is thrown as a server
// object error, but the network id list reports a failed assertion instead.
constexpr char kNetworkPath[] = "network";
constexpr char kNetworkInfoPath[] = "config.network";
constexpr char kNetworkSystemPath[] = "configManager.networkSystem";

// The result points into nics, so it is valid only as long as that list is. A key without an
// adapter gives null.
const PhysicalNicInfo* FindPhysicalNic(const std::list<PhysicalNicInfo>& nics, const std::string& key)
{
    for (const PhysicalNicInfo& nic : nics) {
        if (nic.Key == key)
            return &nic;
    }
    return nullptr;
}

// Copies the adapters in the order of keys, not of nics, and skips a key that matches none. It
// appends, so adapters already in the record stay in front.
void AppendPhysicalNics(const std::vector<std::string>& keys, const std::list<PhysicalNicInfo>& nics,
                        VirtualSwitchInfo& record)
{
    for (const std::string& key : keys) {
        if (const PhysicalNicInfo* nic = FindPhysicalNic(nics, key))
            record.PhysicalNics.push_back(*nic);
    }
}

// AddVirtualSwitch and RemoveVirtualSwitch share their request shape.
template <typename Request, typename Response>
void ChangeVirtualSwitch(VixSupp& session, const std::string& hostId, const std::string& name,
                         int (VimBinding::*method)(Request*, Response&), uint32_t code, Common::MessageKey text)
{
    const ManagedObjectReference host(TypeNames::kHostSystem, hostId);
    // The cast gives null both for an absent value and for one of another type, so the check below
    // covers the two cases.
    auto* system = dynamic_cast<ns1__ManagedObjectReference*>(session.GetDynamicProperty(host, kNetworkSystemPath));
    if (system == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, hostId, kNetworkSystemPath);
    // The type of a returned reference may be absent; the fallback names the type that owns the
    // switch operations.
    ManagedObjectReference networkSystem(system->type != nullptr ? *system->type : "HostNetworkSystem",
                                         system->__item);
    Request request;
    // The request holds the address of a local, which has to live until Call has returned.
    request._USCOREthis = &networkSystem;
    request.vswitchName = name;
    Response response;
    const Common::Error error = session.Call(method, request, response, MakeSoapFaultControl(0, 1));
    if (!error)
        return;
    // The SOAP text belongs to the session's last call, so it is taken here, before the session is
    // used again.
    Common::Error failure(COMMON_LOCATION, code,
                          Common::Format(Common::GetMessageText(text),
                                         {Common::FromUtf8String(name), session.GetLastSoapErrorText()}));
    // The outer error says which operation failed; the cause keeps the server's own reason for
    // callers that look deeper.
    failure.SetCause(error);
    throw failure;
}

}  // namespace

std::list<std::string> ReadHostNetworkIds(VixSupp& session, const std::string& hostId)
{
    if (hostId.empty())
        Common::AssertionFailed("!HostId.empty()", __FILE__, __LINE__);
    std::list<std::string> ids;
    const ManagedObjectReference host(TypeNames::kHostSystem, hostId);
    auto* networks = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(session.GetDynamicProperty(host, kNetworkPath));
    if (networks == nullptr) {
        Common::AssertionFailed("!\"Failed to enum virtual networks\"", __FILE__, __LINE__);
        // Reached if the assertion handler returns: the caller then gets an empty list, the same
        // as for a host without networks.
        return ids;
    }
    for (const ns1__ManagedObjectReference* network : networks->ManagedObjectReference) {
        if (network != nullptr)
            ids.push_back(network->__item);
    }
    return ids;
}

std::unique_ptr<VixNetwork> ReadVirtualNetwork(VixSupp& session, const std::string& id)
{
    // A distributed port group is a network that a server may know only
    // under its own type: an id the server has no "Network" of is asked for
    // as a port group.
    Common::Error first;
    // The order decides both the usual cost and the error: a plain network is found with one read,
    // and a port group needs the second.
    for (const char* type : {TypeNames::kNetwork, TypeNames::kDistributedVirtualPortgroup}) {
        try {
            const ManagedObjectReference network(type, id);
            // A name that is absent or not a string throws nothing here; the loop just goes on to
            // the next type.
            if (auto* name = dynamic_cast<xsd__string*>(session.GetDynamicProperty(network, EntityPaths::kName)))
                return CreateVixNetwork(id, name->__item);
        } catch (const Common::Error& error) {
            // Only errors that mean "no such object or property" lead to the next type. Others,
            // such as a lost connection, leave at once, since asking again under another type
            // would hide them.
            if (error.GetCode() != ErrorCode::ServerObject && !IsFault(error, "ManagedObjectNotFound"))
                throw;
            // When both types fail, the caller sees the error for "Network", not the one for the
            // port group.
            if (!first)
                first = error;
        }
    }
    if (first)
        throw first;
    // Reached when neither read threw but neither gave a name.
    throw MakeServerObjectError(COMMON_LOCATION, id, EntityPaths::kName);
}

// The result refers to the object the session handed back, not to a copy. The callers here turn it
// into records of their own before they return.
const ns1__HostNetworkInfo& ReadHostNetworkInfo(VixSupp& session, const std::string& hostId)
{
    const ManagedObjectReference host(TypeNames::kHostSystem, hostId);
    auto* network = dynamic_cast<ns1__HostNetworkInfo*>(session.GetDynamicProperty(host, kNetworkInfoPath));
    if (network == nullptr)
        throw MakeServerObjectError(COMMON_LOCATION, hostId, kNetworkInfoPath);
    return *network;
}

// Lists the standard switches first, then the distributed ones this host takes part in. It makes
// no request itself: what lies outside the network information comes from the callback.
std::list<VirtualSwitchInfo> BuildVirtualSwitches(const ns1__HostNetworkInfo& network,
                                                  const std::function<std::list<NetworkRecord>()>& distributedSwitches)
{
    const std::list<PhysicalNicInfo> physicalNics = ReadPhysicalNics(network);
    const std::list<VirtualNicInfo> virtualNics = ReadVirtualNics(network);
    const std::list<PortGroupInfo> portGroups = ReadPortGroups(network);

    std::list<VirtualSwitchInfo> switches;
    for (const ns1__HostVirtualSwitch* vswitch : network.vswitch) {
        if (vswitch == nullptr)
            continue;
        VirtualSwitchInfo record;
        record.Key = vswitch->key;
        record.Name = vswitch->name;
        record.Distributed = 0;
        AppendPhysicalNics(vswitch->pnic, physicalNics, record);
        // Going through the switch's keys on the outside keeps the port groups in the switch's
        // order. A key that no port group has is skipped.
        for (const std::string& key : vswitch->portgroup) {
            for (const PortGroupInfo& group : portGroups) {
                if (group.Key != key)
                    continue;
                record.PortGroups.push_back({group.Key, group.Name});
                // The adapters on this group's ports go behind those of the groups before it, so
                // they follow the same order.
                record.VirtualNics.splice(record.VirtualNics.end(), SelectPortGroupNics(virtualNics, group.Ports));
                break;
            }
        }
        switches.push_back(std::move(record));
    }

    std::list<NetworkRecord> distributed;
    // A flag rather than a test for an empty list: a server with no distributed switches is still
    // asked just once, however many proxies there are.
    bool listed = false;
    for (const ns1__HostProxySwitch* proxy : network.proxySwitch) {
        if (proxy == nullptr)
            continue;
        if (!listed) {
            distributed = distributedSwitches();
            listed = true;
        }
        // A proxy switch is the host's side of a distributed switch and is matched by UUID.
        // Without a match it adds no record.
        for (const NetworkRecord& candidate : distributed) {
            if (candidate.Uuid != proxy->dvsUuid)
                continue;
            // A copy, so that this host's adapters are not added to the fetched list, which later
            // proxies search too.
            VirtualSwitchInfo record = candidate;
            AppendPhysicalNics(proxy->pnic, physicalNics, record);
            switches.push_back(std::move(record));
            break;
        }
    }
    return switches;
}

std::list<VirtualSwitchInfo> ReadVirtualSwitches(VixSupp& session, const std::string& hostId)
{
    return BuildVirtualSwitches(ReadHostNetworkInfo(session, hostId), [&session]() {
        std::list<NetworkRecord> switches;
        ListDistributedSwitches(session, switches);
        return switches;
    });
}

std::list<VirtualNicInfo> ReadHostVirtualNics(VixSupp& session, const std::string& hostId)
{
    return ReadVirtualNics(ReadHostNetworkInfo(session, hostId));
}

std::list<PhysicalNicInfo> ReadHostPhysicalNics(VixSupp& session, const std::string& hostId)
{
    return ReadPhysicalNics(ReadHostNetworkInfo(session, hostId));
}

void AddHostVirtualSwitch(VixSupp& session, const std::string& hostId, const std::string& name)
{
    ChangeVirtualSwitch(session, hostId, name, &VimBinding::AddVirtualSwitch, ErrorCode::AddVirtualSwitchFailed,
                        Msg::kVsphereAddVirtualSwitchFailed);
}

void RemoveHostVirtualSwitch(VixSupp& session, const std::string& hostId, const std::string& name)
{
    ChangeVirtualSwitch(session, hostId, name, &VimBinding::RemoveVirtualSwitch,
                        ErrorCode::RemoveVirtualSwitchFailed, Msg::kVsphereRemoveVirtualSwitchFailed);
}


// --- the client's operations -----------------------------------------------------

void VixClientImpl::EnumVirtualNetworks(std::list<std::string>& ids)
{
    RequireHost(COMMON_LOCATION);
    // The list is replaced, not extended, and keeps its old content if the read throws.
    ids = ReadHostNetworkIds(*provider_->GetSupp(), hostId_);
}

// No host is required here: the network is looked up by its own id.
std::unique_ptr<VixNetwork> VixClientImpl::GetVirtualNetworkById(const std::string& id)
{
    return ReadVirtualNetwork(*provider_->GetSupp(), id);
}

void VixClientImpl::EnumVirtualSwitches(std::list<VirtualSwitchInfo>& switches)
{
    RequireHost(COMMON_LOCATION);
    switches = ReadVirtualSwitches(*provider_->GetSupp(), hostId_);
}

void VixClientImpl::EnumVirtualNics(std::list<VirtualNicInfo>& nics)
{
    RequireHost(COMMON_LOCATION);
    nics = ReadHostVirtualNics(*provider_->GetSupp(), hostId_);
}

void VixClientImpl::EnumPhysicalNics(std::list<PhysicalNicInfo>& nics)
{
    RequireHost(COMMON_LOCATION);
    nics = ReadHostPhysicalNics(*provider_->GetSupp(), hostId_);
}

void VixClientImpl::AddVirtualSwitch(const std::string& name)
{
    RequireHost(COMMON_LOCATION);
    AddHostVirtualSwitch(*provider_->GetSupp(), hostId_, name);
}

void VixClientImpl::RemoveVirtualSwitch(const std::string& name)
{
    RequireHost(COMMON_LOCATION);
    RemoveHostVirtualSwitch(*provider_->GetSupp(), hostId_, name);
}

}  // namespace VirtualWareRaw
