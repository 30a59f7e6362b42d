// Where new machines, vApps and pools go, folder paths, and what the host
// offers new machines.
#include "vix_client_impl.h"

#include "vsphere/vix_vapp.h"

namespace VirtualWareRaw {

std::unique_ptr<VixResourcePool> VixClientImpl::CreateResourcePool(const std::wstring&, const std::string&, const ResourceConfig&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::unique_ptr<VixResourcePool> VixClientImpl::GetResourcePool(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::unique_ptr<VixVApp> VixClientImpl::CreateVApp(const std::wstring&, const std::string&, const std::string&, const VAppConfig&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::unique_ptr<VixVApp> VixClientImpl::GetVApp(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::EnumHostResources(std::vector<HostResources>&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::string VixClientImpl::EnsureFolderExists(const std::string&, const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::GetConfigTarget(ConfigTargetInfo&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

}  // namespace VirtualWareRaw
