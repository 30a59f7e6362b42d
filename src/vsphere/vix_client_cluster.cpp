// Per-machine overrides of a cluster's settings.
#include "vix_client_impl.h"

namespace VirtualWareRaw {

void VixClientImpl::ReconfigureCluster(const std::string&, const ClusterVmOverrides&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

}  // namespace VirtualWareRaw
