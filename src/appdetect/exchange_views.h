// Makers of the clustered-server and availability-group views, for the
// discovery items.
#pragma once

#include "appdetect/exchange_cluster_info.h"

namespace MsExchangeBackup {

// `accessor` may be null: the view then reaches the cluster by its own
// network name.
ClusterInfoPtr MakeClusteredServerView(LdapFactoryPtr factory, LdapEntryPtr entry,
                                       std::shared_ptr<GetCurrentNodeStrategy> currentNode,
                                       ClusterConfigAccesorPtr accessor, std::shared_ptr<GetNodeIpStrategy> nodeIps);
// `accessor` may be null: the view then opens a member's cluster by name.
DagInfoPtr MakeDagView(LdapFactoryPtr factory, LdapEntryPtr entry, std::shared_ptr<GetCurrentNodeStrategy> currentNode,
                       ClusterConfigAccesorPtr accessor, std::shared_ptr<GetNodeIpStrategy> nodeIps);

}  // namespace MsExchangeBackup
