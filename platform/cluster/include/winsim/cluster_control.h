// Stand-in only: the machine profile's failover cluster. Module code never
// includes this.
#pragma once

#include <string>

namespace winsim {

// The machine becomes a node of the named cluster (kept in the machine root);
// an empty name makes it no cluster node again.
void SetClusterName(const std::wstring& name);
// The declared cluster's name; empty when the machine is no node.
std::wstring ClusterName();

// Whether the machine has the cluster API's library (kept in the machine
// root; present unless a test takes it away): without it, LoadLibrary of
// "clusapi.dll" fails with ERROR_MOD_NOT_FOUND.
void SetClusterApiAvailable(bool available);
bool IsClusterApiAvailable();

}  // namespace winsim
