// The client's virtual machines: lookups, the machine cache, creation,
// registration and removal.
#include "vix_client_impl.h"

#include "vsphere/vix_virtual_machine.h"

namespace VirtualWareRaw {

std::unique_ptr<VixVirtualMachine> VixClientImpl::GetVirtualMachineById(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::unique_ptr<VixVirtualMachine> VixClientImpl::FindVirtualMachineByUuid(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::unique_ptr<VixVirtualMachine> VixClientImpl::FindVirtualMachineByInstanceUuid(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::unique_ptr<VixVirtualMachine> VixClientImpl::FindSelfVirtualMachine()
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::EnumVirtualMachineRecords(std::list<VirtualMachine>&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::EnumVirtualMachines(std::list<std::string>&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::unique_ptr<VixVirtualMachine> VixClientImpl::CreateVirtualMachine(const VMCreationDescription&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::DeleteVirtualMachine(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::string VixClientImpl::RegisterVirtualMachine(const std::string&, const std::string&, const std::string&, const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::UnregisterVirtualMachine(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::unique_ptr<VixVirtualMachineTemplate> VixClientImpl::CreateVirtualMachineTemplate(const VMCreationDescription&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::unique_ptr<VixVirtualMachineTemplate> VixClientImpl::CreateOvfVirtualMachineTemplate(const std::string&, const VMImportDescription&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

}  // namespace VirtualWareRaw
