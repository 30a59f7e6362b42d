// The client's networks, virtual and distributed switches and NICs.
#include "vix_client_impl.h"

namespace VirtualWareRaw {

void VixClientImpl::AddVirtualSwitch(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::RemoveVirtualSwitch(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::EnumVirtualNetworks(std::list<std::string>&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::unique_ptr<VixNetwork> VixClientImpl::GetVirtualNetworkById(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::EnumVirtualSwitches(std::list<VirtualSwitchInfo>&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::EnumVirtualNics(std::list<VirtualNicInfo>&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::EnumPhysicalNics(std::list<PhysicalNicInfo>&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

}  // namespace VirtualWareRaw
