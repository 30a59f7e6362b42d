// Stand-in only: the failover clusters of the machine profile. Module code
// never includes this.
//
// The local cluster is the one this machine is a node of; further clusters
// are reachable by name only (a database availability group's, for example).
// Descriptions are kept in the machine root and read again by every call, so
// a child process sees what the test declared.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim {

struct ClusterNetInterface {
    std::wstring name;
    // Read-only common properties; an absent one is not in the property list.
    std::optional<std::vector<std::wstring>> ipv4Addresses;  // "IPv4Addresses"
    std::optional<std::wstring> address;                     // "Address"
};

struct ClusterNodeDescription {
    std::wstring name;
    std::wstring id;
    int state = 0;  // CLUSTER_NODE_STATE
    std::vector<ClusterNetInterface> interfaces;
};

struct ClusterResourceDescription {
    std::wstring name;
    std::wstring type;         // e.g. "Network Name"
    std::wstring networkName;  // answered by CLUSCTL_RESOURCE_GET_NETWORK_NAME for a network name
    std::vector<std::wstring> possibleOwners;
};

struct ClusterGroupDescription {
    std::wstring name;
    int state = 0;  // CLUSTER_GROUP_STATE
    std::wstring owner;
    std::vector<ClusterResourceDescription> resources;
};

struct ClusterDescription {
    std::wstring name;
    std::vector<ClusterNodeDescription> nodes;
    std::vector<ClusterGroupDescription> groups;
    bool accessDenied = false;  // OpenCluster answers ERROR_ACCESS_DENIED
};

// The machine becomes a node of the described cluster; the local node is the
// node named like the computer (NetBIOS name, any case).
void SetLocalCluster(const ClusterDescription& cluster);
// The machine becomes a node of the named cluster, which has no nodes,
// groups or resources; an empty name makes it no cluster node again.
void SetClusterName(const std::wstring& name);
// The declared local cluster's name; empty when the machine is no node.
std::wstring ClusterName();
// A cluster that OpenCluster reaches by its name.
void AddNamedCluster(const ClusterDescription& cluster);

// Whether the machine has the cluster API's library (kept in the machine
// root; present unless a test takes it away): without it, LoadLibrary of
// "clusapi.dll" fails with ERROR_MOD_NOT_FOUND.
void SetClusterApiAvailable(bool available);
bool IsClusterApiAvailable();

// Makes every later call of the named clusapi function fail with `code` in
// the way that function reports failures (0: it succeeds again). A failing
// GetClusterGroupState or GetClusterNodeState answers the unknown state.
void SetClusterCallFailure(const std::string& function, DWORD code);

}  // namespace winsim
