// The machine object's network adapters and the reload of its
// configuration.
#include "vm_network.h"

#include <utility>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/trace.h"
#include "message_text.h"
#include "vsphere/managed_object_reference.h"
#include "vsphere/record_readers.h"
#include "vsphere/soap_fault_control.h"
#include "vsphere/vix_device_objects.h"
#include "vsphere/vix_devices.h"
#include "vsphere/vix_supp.h"
#include "vsphere/vix_virtual_machine.h"

#include "soapH.h"
#include "soapVimBindingProxy.h"

namespace VirtualWareRaw {

namespace {

using VirtualWareRaw::MessageText::Message;
using VirtualWareRaw::MessageText::Wide;

void TraceNewAdapter(NetworkAdapterType type, const std::string& network, const std::string& macAddress)
{
    const std::wstring trace = Common::Format(L"Creating a network adapter: Type '{0}'; Network '{1}'; Address '{2}'.",
                                              {std::to_wstring(static_cast<int>(type)), Wide(network),
                                               Wide(macAddress)});
    Common::Trace(2, 0x53, 0, trace.c_str());
}

// Sends the adder's one device entry; `network` and `macAddress` name the
// adapter in the error of a refused change.
void CreateNetAdapter(const MachineDeviceAccess& access, std::shared_ptr<VixAddDeviceSpec> adder,
                      const std::string& network, const std::string& macAddress)
{
    CheckDeviceChange(access.session != nullptr, "Supp");
    auto holder = CreateVixVMConfigSpec();
    holder->AddDevice(std::move(adder));
    const std::string task = ReconfigureWithError(
        access, holder->GetSpec(),
        Common::Error(COMMON_LOCATION, kCreateNetworkAdapterFailed,
                      Message(Msg::kVsphereCreateNetworkAdapterFailed, {Wide(network), L"", Wide(macAddress)})));
    WaitForChange(access, "CreateNetAdapter", task);
}

// The adapter with device id `id` inside a fresh read of the machine's
// devices (the read's own object, which the callers change and send).
ns1__VirtualEthernetCard& GetNetworkAdapter(const MachineDeviceAccess& access, const std::string& id)
{
    ns1__ArrayOfVirtualDevice& devices = ReadMachineDevices(access);
    for (ns1__VirtualDevice* device : devices.VirtualDevice) {
        if (device == nullptr || MakeDeviceId(device->key) != id)
            continue;
        auto* adapter = dynamic_cast<ns1__VirtualEthernetCard*>(device);
        if (adapter == nullptr || !IsNetworkAdapterDevice(*device))
            throw Common::Error(COMMON_LOCATION, kDeviceNotNetworkAdapter,
                                Message(Msg::kVsphereDeviceNotNetworkAdapter, {Wide(id)}));
        return *adapter;
    }
    throw Common::Error(COMMON_LOCATION, kNetworkAdapterIdNotFound,
                        Message(Msg::kVsphereNetworkAdapterIdNotFound, {Wide(id)}));
}

// Puts `backing` on the adapter for the length of one change, without the
// raw XML the read kept of the members this binding does not declare, and
// then puts the read's own back, so that the read's object never points at
// this one once it is gone. The first such member of an adapter is its
// slotInfo, which is the server's to choose and must not come back with the
// edit; a member that an edit leaves out stays as it is.
class AdapterEdit {
public:
    AdapterEdit(ns1__VirtualEthernetCard& adapter, ns1__VirtualDeviceBackingInfo* backing)
        : adapter_(adapter), savedBacking_(adapter.backing), savedRaw_(adapter.xsd__anyType::__item)
    {
        adapter_.backing = backing;
        adapter_.xsd__anyType::__item = nullptr;
    }
    ~AdapterEdit()
    {
        adapter_.backing = savedBacking_;
        adapter_.xsd__anyType::__item = savedRaw_;
    }
    AdapterEdit(const AdapterEdit&) = delete;
    AdapterEdit& operator=(const AdapterEdit&) = delete;

private:
    ns1__VirtualEthernetCard& adapter_;
    ns1__VirtualDeviceBackingInfo* savedBacking_;
    char* savedRaw_;
};

// Sends the changed adapter as one edit and waits for its task.
void SendAdapterEdit(const MachineDeviceAccess& access, ns1__VirtualEthernetCard& adapter, Common::Error prepared,
                     const char* label)
{
    std::string edit = "edit";
    ns1__VirtualDeviceConfigSpec change;
    change.operation = &edit;
    change.device = &adapter;
    ns1__VirtualMachineConfigSpec spec;
    spec.deviceChange.push_back(&change);
    const std::string task = ReconfigureWithError(access, spec, std::move(prepared));
    WaitForChange(access, label, task);
}

void TraceSkipped(const wchar_t* pattern, const std::string& id)
{
    const std::wstring trace = Common::Format(pattern, {Wide(id)});
    Common::Trace(1, 0x49, 0, trace.c_str());
}

}  // namespace

namespace MachineNetwork {

void Create(const MachineDeviceAccess& access, NetworkAdapterType type, const std::string& networkName,
            const std::string& macAddress, bool startConnected)
{
    TraceNewAdapter(type, networkName, macAddress);
    VixAddDeviceSpec::NIC request;
    request.type = type;
    request.networkName = networkName;
    request.macAddress = macAddress;
    request.startConnected = startConnected;
    CreateNetAdapter(access, CreateNICAddSpec(ReadMachineDevices(access).VirtualDevice, request), networkName,
                     macAddress);
}

void CreateDvs(const MachineDeviceAccess& access, NetworkAdapterType type, const std::string& switchUuid,
               const std::string& portgroupKey, const std::string& macAddress)
{
    TraceNewAdapter(type, portgroupKey, macAddress);
    VixAddDeviceSpec::DvsNIC request;
    request.type = type;
    request.switchUuid = switchUuid;
    request.portgroupKey = portgroupKey;
    request.macAddress = macAddress;
    CreateNetAdapter(access, CreateDvsNICAddSpec(ReadMachineDevices(access).VirtualDevice, request), portgroupKey,
                     macAddress);
}

void RebindToDvs(const MachineDeviceAccess& access, const std::string& id)
{
    ns1__VirtualEthernetCard& adapter = GetNetworkAdapter(access, id);
    const auto* bound = dynamic_cast<const ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo*>(adapter.backing);
    if (bound == nullptr) {
        TraceSkipped(L"Rebinding of network adapter '{0}' to dvs skipped: current backing device not bound to dvs", id);
        return;
    }
    // The same switch and port group; the server picks a new port.
    ns1__DistributedVirtualSwitchPortConnection port;
    std::string portgroupKey;
    if (bound->port != nullptr) {
        port.switchUuid = bound->port->switchUuid;
        if (bound->port->portgroupKey != nullptr) {
            portgroupKey = *bound->port->portgroupKey;
            port.portgroupKey = &portgroupKey;
        }
    }
    ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo backing;
    backing.port = &port;
    const AdapterEdit edit(adapter, &backing);
    SendAdapterEdit(access, adapter,
                    Common::Error(COMMON_LOCATION, kRebindNetworkAdapterFailed,
                                  Message(Msg::kVsphereRebindNetworkAdapterFailed, {Wide(id)})),
                    "RebindNetworkAdapterToDvs");
}

void UnbindFromDvs(const MachineDeviceAccess& access, const std::string& id)
{
    ns1__VirtualEthernetCard& adapter = GetNetworkAdapter(access, id);
    if (dynamic_cast<const ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo*>(adapter.backing) == nullptr) {
        TraceSkipped(L"Unbinding of network adapter '{0}' from dvs skipped: current backing device not bound to dvs",
                     id);
        return;
    }
    if (adapter.connectable != nullptr)
        adapter.connectable->startConnected = false;
    ns1__DistributedVirtualSwitchPortConnection port;
    ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo backing;
    backing.port = &port;
    const AdapterEdit edit(adapter, &backing);
    SendAdapterEdit(access, adapter,
                    Common::Error(COMMON_LOCATION, kUnbindNetworkAdapterFailed,
                                  Message(Msg::kVsphereUnbindNetworkAdapterFailed, {Wide(id)})),
                    "UnbindNetworkAdapterFromDvs");
}

}  // namespace MachineNetwork

void ReloadMachine(const MachineAccess& machine)
{
    CheckDeviceChange(machine.session != nullptr, "Supp");
    ManagedObjectReference self("VirtualMachine", machine.id);
    ns1__ReloadRequestType request;
    request._USCOREthis = &self;
    _ns1__ReloadResponse response;
    const Common::Error error =
        machine.session->Call(&VimBinding::Reload, request, response, MakeSoapFaultControl(0, 1));
    if (error) {
        Common::Error failure(COMMON_LOCATION, kReloadFailed,
                              Message(Msg::kVsphereReloadFailed, {LastSoapFaultText(*machine.session)}));
        failure.SetCause(error);
        throw failure;
    }
}

}  // namespace VirtualWareRaw
