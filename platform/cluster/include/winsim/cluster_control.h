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

}  // namespace winsim
