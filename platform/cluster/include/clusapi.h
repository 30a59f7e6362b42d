// The failover-cluster API (clusapi): opening the cluster that a node
// belongs to. A machine that is no cluster node has no cluster service to
// answer, so OpenCluster gives null with RPC_S_SERVER_UNAVAILABLE as the
// last error, as on Windows; a machine whose profile declares a cluster
// answers with a handle.
#pragma once

#include "winsim/types.h"

typedef struct _HCLUSTER* HCLUSTER;

#ifndef RPC_S_SERVER_UNAVAILABLE
#define RPC_S_SERVER_UNAVAILABLE 1722L
#endif

// `clusterName` null or a name of this machine ("localhost", ".", its
// computer name, case-insensitive) opens the local node's cluster when the
// machine profile declares one; any other name answers as an unreachable
// server. The handle is closed with CloseCluster.
HCLUSTER WINAPI OpenCluster(LPCWSTR clusterName);
BOOL WINAPI CloseCluster(HCLUSTER cluster);
