// Exchange servers as the directory describes them: the record of one server
// or cluster node, the discovery item of the local mailbox server (a
// standalone server, a clustered mailbox server or a database availability
// group), the strategies that tell which node is this machine and which
// addresses a node has, and the discoverer that finds the local item in the
// configuration naming context.
//
// Directory access goes through AppBackup::LdapFactory and its entries (COM
// initialised on the calling thread), cluster access through
// AppBackup::WindowsCluster. Errors are Common::Error values (module 0x5B,
// codes below); errors of the factory, the entries and the cluster pass
// through unchanged. Items and views guard what they compute lazily with a
// lock of their own; everything else is used by one thread at a time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appdetect/exchange_version.h"
#include "appdetect/ldap_factory.h"
#include "appdetect/windows_cluster.h"
#include "foundation/error.h"
#include "foundation/optional.h"

namespace MsExchangeBackup {

// Codes of the Exchange discovery (module 0x5B).
inline constexpr uint32_t kLdapEntryParameterNotFound = 0x5B0099;
inline constexpr uint32_t kEntryAttributeMissing = 0x5B01F6;
inline constexpr uint32_t kExchangeClusterConfigurationInvalid = 0x5B01F8;
inline constexpr uint32_t kDiscoveredItemTypeInvalid = 0x5B01F9;
inline constexpr uint32_t kDiscoveredItemTypeUnknown = 0x5B01FB;

// Roles of a server record.
inline constexpr uint32_t kServerRoleMailbox = 1;
inline constexpr uint32_t kServerRoleClientAccess = 2;
// States of a server record.
inline constexpr uint32_t kServerStateNotChecked = 0;
inline constexpr uint32_t kServerStateOffline = 1;
inline constexpr uint32_t kServerStateOnline = 2;

// One Exchange server or cluster node.
struct ServerInfo {
    std::wstring name;         // the server's common name, or a node's name
    std::wstring networkName;  // fully qualified DNS name
    std::vector<std::wstring> ipAddresses;
    std::wstring distinguishedName;  // a node's: that of its clustered server
    GUID guid{};
    ExchangeVersion version = Unknown;
    uint32_t roles = 0;
    uint32_t state = kServerStateNotChecked;
    Core::Optional<bool> isCurrentNode;  // empty when unknown
};
using ServerInfoPtr = std::shared_ptr<ServerInfo>;

class ClusterInfo;
class DagInfo;

class DiscoveryItem {
public:
    enum ItemType : uint32_t {
        Server = 0,   // a standalone mailbox server
        Cluster = 1,  // a clustered mailbox server
        Dag = 2,      // a database availability group
    };

    virtual ~DiscoveryItem() = default;
    virtual std::wstring GetName() = 0;
    virtual GUID GetGuid() = 0;
    virtual ItemType GetType() = 0;
    // Each only for its own type; another type throws 0x5B01F9.
    virtual ServerInfoPtr GetServerInfo() = 0;
    virtual std::shared_ptr<ClusterInfo> GetClusterInfo() = 0;
    virtual std::shared_ptr<DagInfo> GetDagInfo() = 0;
};
using DiscoveryItemPtr = std::shared_ptr<DiscoveryItem>;

class ServerDiscoverer {
public:
    virtual ~ServerDiscoverer() = default;
    // The item of the server found (null when none), with `server` replaced
    // by the server's record.
    virtual DiscoveryItemPtr Discover(ServerInfoPtr& server) = 0;
};

class GetCurrentNodeStrategy {
public:
    virtual ~GetCurrentNodeStrategy() = default;
    virtual Core::Optional<bool> IsCurrentNode(const ServerInfo& server) = 0;
};

class GetNodeIpStrategy {
public:
    virtual void GetNodeIps(const std::wstring& node, std::vector<std::wstring>& addresses) = 0;
    virtual ~GetNodeIpStrategy() = default;
};

// Opens a cluster once and keeps it; a failed open is tried again next time.
class ClusterConfigAccesor {
public:
    ClusterConfigAccesor() = default;
    explicit ClusterConfigAccesor(AppBackup::WindowsClusterPtr cluster) : cluster_(std::move(cluster)) {}
    ClusterConfigAccesor(const ClusterConfigAccesor&) = delete;
    ClusterConfigAccesor& operator=(const ClusterConfigAccesor&) = delete;
    virtual ~ClusterConfigAccesor() = default;
    virtual AppBackup::WindowsClusterPtr OpenCluster(Common::Error& error) = 0;

    // The kept cluster, opened on first use; null with the failure in `error`.
    AppBackup::WindowsClusterPtr GetCluster(Common::Error& error);
    // The same; a failure is thrown.
    AppBackup::WindowsClusterPtr GetClusterOrThrow();

private:
    AppBackup::WindowsClusterPtr cluster_;
};
using ClusterConfigAccesorPtr = std::shared_ptr<ClusterConfigAccesor>;

// The machine's own cluster.
class LocalClusterConfigAccesor : public ClusterConfigAccesor {
public:
    LocalClusterConfigAccesor() = default;
    explicit LocalClusterConfigAccesor(AppBackup::WindowsClusterPtr open) : ClusterConfigAccesor(std::move(open)) {}
    AppBackup::WindowsClusterPtr OpenCluster(Common::Error& error) override;
};

// A cluster reached by its network name.
class NamedClusterConfigAccesor : public ClusterConfigAccesor {
public:
    explicit NamedClusterConfigAccesor(std::wstring networkName) : networkName_(std::move(networkName)) {}
    AppBackup::WindowsClusterPtr OpenCluster(Common::Error& error) override;

private:
    std::wstring networkName_;
};

// This machine is the node that the cluster calls its own.
class GetCurrentNodeByIdStrategy : public GetCurrentNodeStrategy {
public:
    explicit GetCurrentNodeByIdStrategy(AppBackup::WindowsClusterPtr cluster) : cluster_(std::move(cluster)) {}
    Core::Optional<bool> IsCurrentNode(const ServerInfo& server) override;

private:
    AppBackup::WindowsClusterPtr cluster_;
};

// This machine is the server of the given fully qualified name (any case).
class GetCurrentNodeByNetworkNameStrategy : public GetCurrentNodeStrategy {
public:
    explicit GetCurrentNodeByNetworkNameStrategy(std::wstring fqdn) : fqdn_(std::move(fqdn)) {}
    Core::Optional<bool> IsCurrentNode(const ServerInfo& server) override;

private:
    std::wstring fqdn_;
};

// The machine's own IPv4 addresses, whatever the node.
class LocalhostIpNodeStrategy : public GetNodeIpStrategy {
public:
    void GetNodeIps(const std::wstring& node, std::vector<std::wstring>& addresses) override;
};

// The addresses of the node's interfaces in the accessor's cluster.
class ClusterIpNodeStrategy : public GetNodeIpStrategy {
public:
    explicit ClusterIpNodeStrategy(ClusterConfigAccesorPtr accessor) : accessor_(std::move(accessor)) {}
    void GetNodeIps(const std::wstring& node, std::vector<std::wstring>& addresses) override;

private:
    ClusterConfigAccesorPtr accessor_;
};

using LdapEntryPtr = std::shared_ptr<AppBackup::LdapEntry>;
using LdapFactoryPtr = std::shared_ptr<AppBackup::LdapFactory>;

// The rest of the first "networkAddress" value that begins with `prefix`
// (any case); none: 0x5B0099.
std::wstring GetEntryNetworkAddressAttr(const AppBackup::LdapEntry& entry, const std::wstring& prefix);
std::wstring GetEntryFqdn(const AppBackup::LdapEntry& entry);        // "ncacn_ip_tcp:"
std::wstring GetEntryNetBiosName(const AppBackup::LdapEntry& entry);  // "netbios:"
// The release named by "serialNumber" (Unknown without it); `text` gets the
// value without its first word, and stays as it was without the attribute.
ExchangeVersion GetServerVersionAndText(const AppBackup::LdapEntry& entry, std::wstring& text);
ExchangeVersion GetServerVersion(const AppBackup::LdapEntry& entry);
// Whether the chain holds the system error of a machine without a cluster
// (0x800706D9, 0x80070424), or of an unreachable one (0x800706BA).
bool IsClusterAbsentError(const Common::Error& error);
bool IsRpcServerUnavailableError(const Common::Error& error);
// "cn" and "objectGUID"; missing: 0x5B01F6.
std::wstring GetEntryCommonName(const AppBackup::LdapEntry& entry);
GUID GetGuidFromEntry(const AppBackup::LdapEntry& entry);
// The entry's category is the availability group class.
bool IsDag(const AppBackup::LdapEntry& entry);
// An Exchange 2007 server whose cluster storage type is 1 or 2.
bool IsClusteredMailboxServer(const AppBackup::LdapEntry& entry);
ServerInfoPtr MakeServerInfoFromEntry(const AppBackup::LdapEntry& entry, const Core::Optional<bool>& isCurrentNode);
DiscoveryItemPtr MakeDiscoveryItem(LdapFactoryPtr factory, LdapEntryPtr entry,
                                   std::optional<DiscoveryItem::ItemType> type,
                                   std::shared_ptr<GetCurrentNodeStrategy> currentNode,
                                   ClusterConfigAccesorPtr accessor, std::shared_ptr<GetNodeIpStrategy> nodeIps);
// The first record that is the current node; an unknown flag before it
// throws the empty-optional error, no current node 0x5B01F8 naming the
// cluster.
ServerInfoPtr FindCurrentClusterNode(const std::wstring& clusterName, const std::vector<ServerInfoPtr>& nodes);

// The server object whose network address is this machine's fully
// qualified name: its DAG when it is a member, else the server itself when
// it has the mailbox role; null otherwise.
DiscoveryItemPtr DiscoverLocalServerByFqdn(const LdapFactoryPtr& factory, ServerInfoPtr& server);
// The clustered mailbox server that the local cluster may run here; null
// when the machine has no cluster or no group matches.
DiscoveryItemPtr DiscoverLocalClusteredServer(const LdapFactoryPtr& factory, ServerInfoPtr& server);
// The server object of that NetBIOS name whose network name lies in
// `domain` (any case); null when none exists.
LdapEntryPtr FindServerEntryByNetBiosName(AppBackup::LdapFactory& factory, const std::wstring& instanceName,
                                          const std::wstring& domain);

class LocalMailServerDiscovererOverLdap : public ServerDiscoverer {
public:
    explicit LocalMailServerDiscovererOverLdap(LdapFactoryPtr factory) : factory_(std::move(factory)) {}
    // Null without a factory. A found server's record gets state online.
    DiscoveryItemPtr Discover(ServerInfoPtr& server) override;

private:
    LdapFactoryPtr factory_;
};

}  // namespace MsExchangeBackup
