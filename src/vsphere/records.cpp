/*
 * Turns connectee type names into their numeric codes, and picks the NICs that sit on a given set
 * of ports, giving each picked copy the code held for its port.
 */
#include "vsphere/records.h"

#include "name_value_table.h"

#include <utility>

namespace {

constexpr VirtualWareRaw::Detail::NameValue kConnecteeTypes[] = {
    {"host", VirtualWareRaw::kConnecteeHost},
    {"systemManagement", VirtualWareRaw::kConnecteeSystemManagement},
    {"virtualMachine", VirtualWareRaw::kConnecteeVirtualMachine},
};

}  // namespace

int VirtualWareRaw::ToConnecteeType(std::string_view type)
{
    return Detail::FindValue(kConnecteeTypes, type, kConnecteeUnknown);
}

std::list<VirtualWareRaw::VirtualNicInfo> VirtualWareRaw::SelectPortGroupNics(
    const std::list<VirtualNicInfo>& nics, const std::map<std::string, int>& ports)
{
    std::list<VirtualNicInfo> selected;
    for (const VirtualNicInfo& nic : nics) {
        // The key is matched exactly, so a NIC with an empty or differently cased port key is left
        // out unless the map holds that very key.
        const auto port = ports.find(nic.PortKey);
        if (port == ports.end())
            continue;
        VirtualNicInfo copy = nic;
        copy.ConnecteeType = port->second;
        selected.push_back(std::move(copy));
    }
    return selected;
}
