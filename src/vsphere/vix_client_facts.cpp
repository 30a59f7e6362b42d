// Facts of the client's host: memory, CPUs, management address, connection
// state, the server's time, licensed features and role privileges.
#include "vix_client_impl.h"

#include "vsphere/host_cpu.h"

namespace VirtualWareRaw {

int64_t VixClientImpl::GetMemoryMB()
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

int VixClientImpl::GetCpusSocketsCount()
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

int VixClientImpl::GetCpusThreadsCount()
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

CpuInfo VixClientImpl::GetCpuInfo()
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::string VixClientImpl::GetManagementServerIp()
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

int VixClientImpl::GetConnectionState()
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::wstring VixClientImpl::GetTickCount()
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::GetLicensedFeatures(std::vector<std::string>&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::GetRolePrivileges(RolePrivileges&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

}  // namespace VirtualWareRaw
