// Views of the Exchange items that span several machines: a clustered
// mailbox server (the cluster nodes that may run it), a database
// availability group (its member servers and mailbox databases) and one
// mailbox database of a group (the servers that hold its copies). They read
// the configuration naming context and the failover cluster and change
// nothing. Views come from the discovery items (exchange_discovery.h).
//
// Errors: 0x5B01F6 for a missing attribute (naming the entry read),
// 0x5B01F8 for a clustered server without its cluster group or a group
// without member servers; directory and cluster errors pass through, except
// that IsAvailable answers false for an absent or unreachable cluster.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "appdetect/exchange_discovery.h"

namespace MsExchangeBackup {

// Cluster types of a ClusterInfo.
inline constexpr uint32_t kClusterTypeUnknown = 0;
inline constexpr uint32_t kClusterTypeSharedStorage = 1;        // storage type 2
inline constexpr uint32_t kClusterTypeContinuousReplication = 2;  // storage type 1
inline constexpr uint32_t kClusterTypeDagDatabase = 3;

class ClusterInfo {
public:
    virtual ~ClusterInfo() = default;
    virtual std::wstring GetName() = 0;
    virtual GUID GetGuid() = 0;
    virtual std::wstring GetNetworkName() = 0;
    virtual std::wstring GetDn() = 0;
    virtual uint32_t GetClusterType() = 0;
    // Replaces `nodes`; with `onlineCheck` each node's state is asked of
    // the cluster (online 2, else 1).
    virtual void GetNodeList(std::vector<ServerInfoPtr>& nodes, bool onlineCheck) = 0;
    // The node that runs the service now, its state checked.
    virtual ServerInfo GetOwnerNode() = 0;
    virtual bool IsAvailable() = 0;
};
using ClusterInfoPtr = std::shared_ptr<ClusterInfo>;

class DagInfo {
public:
    virtual ~DagInfo() = default;
    virtual std::wstring GetName() = 0;
    virtual GUID GetGuid() = 0;
    // The group's name qualified with its first member's DNS domain.
    virtual std::wstring GetNetworkAddress() = 0;
    virtual void GetNodeList(std::vector<ServerInfoPtr>& nodes, bool onlineCheck) = 0;
    // Replaces `databases` with the group's private and public databases.
    virtual void GetDatabases(std::vector<ClusterInfoPtr>& databases) = 0;
    virtual std::wstring GetDn() = 0;
    // Whether the cluster of some member answers.
    virtual bool IsAvailable() = 0;
};
using DagInfoPtr = std::shared_ptr<DagInfo>;

}  // namespace MsExchangeBackup
