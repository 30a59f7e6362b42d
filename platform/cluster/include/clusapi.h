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
//
// clusapi.dll is not on every Windows (client editions may lack it): the
// modules find these at run time (LoadLibraryW "clusapi.dll", then
// GetProcAddress), and a direct call fails to link, as it would keep the
// program from loading there.
HCLUSTER WINAPI OpenCluster(LPCWSTR clusterName) WINSIM_NEWER_THAN_OLDEST_WINDOWS(OpenCluster);
BOOL WINAPI CloseCluster(HCLUSTER cluster) WINSIM_NEWER_THAN_OLDEST_WINDOWS(CloseCluster);
