// A read-only view of a Windows failover cluster: its name and groups, the
// owner node of a group, the virtual server ("Network Name" resource) of a
// group and the nodes that may own it, node states, and the IP addresses of
// a node's network interfaces. The Exchange detection describes database
// availability groups and clustered mailbox servers with it.
//
// The cluster API exists on server editions only, so it is found at run time;
// where it is missing the machine has no cluster service, and creating a view
// fails as for a machine that is no cluster node (ERROR_SERVICE_DOES_NOT_EXIST).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appdetect/core.h"
#include "foundation/error.h"

namespace AppBackup {

// Codes of the cluster view (module 0x15D).
inline constexpr uint32_t kClusterOpenFailed = 0x15D00C9;
inline constexpr uint32_t kClusterGroupOpenFailed = 0x15D00CA;
inline constexpr uint32_t kClusterResourceOpenFailed = 0x15D00CB;
inline constexpr uint32_t kClusterGroupStateFailed = 0x15D00CE;
inline constexpr uint32_t kClusterGroupOffline = 0x15D00CF;
inline constexpr uint32_t kClusterGroupPending = 0x15D00D1;
inline constexpr uint32_t kClusterNodeStateFailed = 0x15D00D3;
inline constexpr uint32_t kClusterNodeOpenFailed = 0x15D00D5;
inline constexpr uint32_t kClusterNetInterfaceOpenFailed = 0x15D00D6;
inline constexpr uint32_t kClusterInternalError = 0x15D00D7;

// Every operation except creation throws Common::Error values of the codes
// above, each over the system error of the failing call.
class WindowsCluster {
public:
    virtual ~WindowsCluster() = default;
    // Appends the names of the cluster's groups (the list is not cleared).
    virtual void GetGroups(std::vector<std::wstring>& groups) = 0;
    // The network name of the group's virtual server; empty when the group
    // has no "Network Name" resource.
    virtual std::optional<std::wstring> GetClusterInstanceName(const std::wstring& group) = 0;
    // The node that owns the group; an offline or pending group throws.
    virtual std::wstring GetGroupOwner(const std::wstring& group) = 0;
    virtual bool IsNodeOnline(const std::wstring& node) = 0;
    // The nodes that may own the group's virtual server (the list is cleared
    // first; empty when the group has no "Network Name" resource).
    virtual void GetClusterInstanceNodes(const std::wstring& group, std::vector<std::wstring>& nodes) = 0;
    virtual std::wstring GetName() = 0;
    virtual bool IsCurrentNode(const std::wstring& node) = 0;
    virtual bool HasNetworkNameResource(const std::wstring& group) = 0;
    // The IPv4 addresses of the node's network interfaces ("IPv4Addresses",
    // else "Address"); the list is cleared first.
    virtual void GetNodeIPAddresses(const std::wstring& node, std::vector<std::wstring>& addresses) = 0;
};

using WindowsClusterPtr = std::shared_ptr<WindowsCluster>;

// Opens the local cluster, or the named one. Null on failure, with the
// failure (0x15D00C9 over its cause) in `error`; never throws.
WindowsClusterPtr CreateWindowsCluster(Common::Error& error);
WindowsClusterPtr CreateWindowsCluster(const std::wstring& clusterName, Common::Error& error);

// Attaches a Win32 code to `error`: access failures (5 and 1749) become the
// credentials error 0x15D0003 over the code, other codes the system error.
void AddClusterSystemError(Common::Error& error, uint32_t code);

}  // namespace AppBackup
