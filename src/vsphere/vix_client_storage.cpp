// The client's datastores, datastore clusters and datastore files.
#include "vix_client_impl.h"

#include "vsphere/vix_storage.h"

namespace VirtualWareRaw {

std::unique_ptr<VixStorage> VixClientImpl::AddNFSDatastore(const std::string&, const std::string&, const std::string&, bool)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::RemoveNFSDatastore(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::EnumStorages(std::list<std::string>&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::unique_ptr<VixStorage> VixClientImpl::GetStorageById(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::EnumStorageClusters(std::list<std::string>&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

std::unique_ptr<VixStorageCluster> VixClientImpl::GetStorageClusterById(const std::string&)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

void VixClientImpl::MoveDatastoreFile(const std::string&, const std::string&, const std::string&, const std::string&, bool)
{
    ThrowClientNotImplemented(COMMON_LOCATION);
}

}  // namespace VirtualWareRaw
