/*
 * Turns parts of a vSphere reply, gSOAP objects whose optional fields are null pointers, into
 * plain records. The readers share no state and test a pointer before following it, so a field the
 * server left out skips the entry or leaves the record's default. Ports read from the port groups
 * carry the connectee type, which SelectPortGroupNics later matches to the virtual adapters by
 * port key. The fingerprint takes the raw adapter array instead of the records, because it needs
 * nothing but the MACs.
 */
#include "vsphere/record_readers.h"

#include "vsphere/conversions.h"

#include "soapStub.h"

#include <utility>

namespace {

constexpr int64_t kBytesPerMiB = 1048576;

// Both parts of an address, or none: an address without its mask says
// nothing a caller could route by.
bool HasAddressAndMask(const ns1__HostIpConfig* ip)
{
    return ip != nullptr && ip->ipAddress != nullptr && ip->subnetMask != nullptr;
}

}  // namespace

std::list<VirtualWareRaw::PhysicalNicInfo> VirtualWareRaw::ReadPhysicalNics(const ns1__HostNetworkInfo& network)
{
    std::list<PhysicalNicInfo> nics;
    for (const ns1__PhysicalNic* pnic : network.pnic) {
        if (pnic == nullptr || pnic->key == nullptr)
            continue;
        PhysicalNicInfo nic;
        nic.Key = *pnic->key;
        nic.Device = pnic->device;
        nic.Mac = pnic->mac;
        // An adapter is kept without its address, unlike in ReadVirtualNics, where a missing
        // address or mask drops it.
        if (pnic->spec != nullptr && HasAddressAndMask(pnic->spec->ip)) {
            nic.IpAddress = *pnic->spec->ip->ipAddress;
            nic.SubnetMask = *pnic->spec->ip->subnetMask;
        }
        if (pnic->linkSpeed != nullptr)
            nic.SpeedMb = pnic->linkSpeed->speedMb;
        nics.push_back(std::move(nic));
    }
    return nics;
}

std::list<VirtualWareRaw::VirtualNicInfo> VirtualWareRaw::ReadVirtualNics(const ns1__HostNetworkInfo& network)
{
    std::list<VirtualNicInfo> nics;
    for (const ns1__HostVirtualNic* vnic : network.vnic) {
        if (vnic == nullptr || vnic->spec == nullptr)
            continue;
        const ns1__HostVirtualNicSpec& spec = *vnic->spec;
        if (spec.mac == nullptr || !HasAddressAndMask(spec.ip))
            continue;
        VirtualNicInfo nic;
        if (vnic->key != nullptr)
            nic.Key = *vnic->key;
        nic.Device = vnic->device;
        nic.Mac = *spec.mac;
        nic.IpAddress = *spec.ip->ipAddress;
        nic.SubnetMask = *spec.ip->subnetMask;
        // A distributed connection wins even when it has no port key: PortKey then stays empty
        // rather than falling back to the adapter's own port.
        if (spec.distributedVirtualPort != nullptr) {
            if (spec.distributedVirtualPort->portKey != nullptr)
                nic.PortKey = *spec.distributedVirtualPort->portKey;
        } else if (vnic->port != nullptr) {
            nic.PortKey = *vnic->port;
        }
        nics.push_back(std::move(nic));
    }
    return nics;
}

std::list<VirtualWareRaw::PortGroupInfo> VirtualWareRaw::ReadPortGroups(const ns1__HostNetworkInfo& network)
{
    std::list<PortGroupInfo> groups;
    for (const ns1__HostPortGroup* portgroup : network.portgroup) {
        if (portgroup == nullptr || portgroup->key == nullptr || portgroup->spec == nullptr)
            continue;
        PortGroupInfo group;
        group.Key = *portgroup->key;
        group.Name = portgroup->spec->name;
        for (const ns1__HostPortGroupPort* port : portgroup->port) {
            // A repeated port key keeps the last type read. A group whose ports all lack keys is
            // still returned, with an empty map.
            if (port != nullptr && port->key != nullptr)
                group.Ports[*port->key] = ToConnecteeType(port->type);
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

void VirtualWareRaw::ReadDatastoreSummary(const ns1__DatastoreSummary& summary, DatastoreInfo& record)
{
    record.Name = summary.name;
    record.Url = summary.url;
    // Integer division rounds down: 2097151 bytes, one short of 2 MiB, is stored as 1.
    record.FreeSpaceMB = summary.freeSpace / kBytesPerMiB;
    record.CapacityMB = summary.capacity / kBytesPerMiB;
    record.Type = ToNativeStorageType(summary.type);
    record.Accessible = summary.accessible;
    // Older servers do not report it: the record keeps what it had.
    if (summary.maintenanceMode != nullptr)
        record.MaintenanceMode = ToNativeMaintenanceMode(*summary.maintenanceMode);
}

bool VirtualWareRaw::IsNetworkAdapterDevice(const ns1__VirtualDevice& device)
{
    // Compares the exact class of the object, so a base class or an unlisted subclass gives false.
    // A new card class must be added here.
    switch (device.soap_type()) {
        case SOAP_TYPE_ns1__VirtualE1000:
        case SOAP_TYPE_ns1__VirtualE1000e:
        case SOAP_TYPE_ns1__VirtualPCNet32:
        case SOAP_TYPE_ns1__VirtualVmxnet:
        case SOAP_TYPE_ns1__VirtualVmxnet2:
        case SOAP_TYPE_ns1__VirtualVmxnet3:
        case SOAP_TYPE_ns1__VirtualVmxnet3Vrdma:
            return true;
        default:
            return false;
    }
}

std::string VirtualWareRaw::MakePhysicalNicFingerprint(const std::vector<ns1__PhysicalNic*>& nics)
{
    std::vector<std::string> macs;
    macs.reserve(nics.size());
    for (const ns1__PhysicalNic* nic : nics) {
        // Adapters without a key count too, and array order is kept, since MakeHostIdFromNics
        // gives another id for another order.
        if (nic != nullptr)
            macs.push_back(nic->mac);
    }
    return MakeHostIdFromNics(macs);
}
