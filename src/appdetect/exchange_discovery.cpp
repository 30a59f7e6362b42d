/*
 * Finds the Exchange mailbox server running on this computer in Active Directory and wraps it as
 * an item: a standalone server, a clustered server or an availability group. Discover first
 * searches by the computer's FQDN and, if that gives nothing, walks the groups of the local
 * Windows cluster and matches their instance names to directory entries. Either route returns the
 * item and also fills in the server record of the current machine. An item holds its directory
 * entry plus strategies that tell which node is current and which IP addresses it has, and it
 * builds details on request. Items for clusters and availability groups share one cluster accessor
 * with their IP strategy, so both reuse the same opened cluster.
 */
#include "appdetect/exchange_discovery.h"

#include <utility>

#include "appdetect/api_utils.h"
#include "appdetect/exchange_cluster_info.h"
#include "appdetect/ip_addr.h"
#include "appdetect/string_utils.h"
#include "exchange_views.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"

namespace MsExchangeBackup {

namespace {

constexpr uint32_t kRoleBitMailbox = 0x2;
constexpr uint32_t kRoleBitClientAccess = 0x4;
// These are Win32 error numbers in HRESULT form, with 0x8007 in the high half and the number in
// the low half: 0x424 is 1060. The whole 32-bit value is compared, so a bare 1060 would not match.
constexpr uint32_t kNoClusterService = 0x80070424;   // ERROR_SERVICE_DOES_NOT_EXIST
constexpr uint32_t kEndpointNotRegistered = 0x800706D9;  // EPT_S_NOT_REGISTERED
constexpr uint32_t kRpcServerUnavailable = 0x800706BA;   // RPC_S_SERVER_UNAVAILABLE

const wchar_t kDagCategory[] = L"MS-EXCH-MDB-AVAILABILITY-GROUP";
// networkAddress holds several values, and an LDAP equality test succeeds when one of them
// matches. The prefix therefore has to be part of the filter value; it picks the FQDN form here
// and the NetBIOS form below.
const wchar_t kServerByFqdnFilter[] = L"(&(objectCategory=msExchExchangeServer)(networkAddress=ncacn_ip_tcp:{0}))";
const wchar_t kServerByNetBiosFilter[] = L"(&(objectCategory=msExchExchangeServer)(networkAddress=netbios:{0}))";

// Builds the error but leaves the throw to the caller, who passes its own location so that the
// error points at the failed read.
Common::Error MakeMissingAttributeError(const Common::ErrorLocation& location, const std::wstring& dn,
                                        const std::wstring& attribute)
{
    return Common::Error(location, kEntryAttributeMissing,
                         Common::Format(Common::GetMessageText(Msg::kExchangeEntryAttributeMissing), {dn, attribute}));
}

// Walks from the outermost error down through its causes. Records that aren't system errors are
// skipped, but their causes are still examined, so a wrapper around 0x80070424 matches. An empty
// error gives false.
bool ChainHoldsSystemError(const Common::Error& error, std::initializer_list<uint32_t> values)
{
    for (Common::Error record = error; !record.IsEmpty(); record = record.GetCause()) {
        if (record.GetCode() != Common::kSystemErrorCode)
            continue;
        // The cast makes the comparison unsigned: a number held as -2147023836 becomes 0x80070424.
        const auto value = static_cast<uint32_t>(record.GetNumberField("code"));
        for (uint32_t wanted : values)
            if (value == wanted)
                return true;
    }
    return false;
}

// A missing roles attribute counts as not having the mailbox role; it is not an error.
bool HasMailboxRole(const AppBackup::LdapEntry& entry)
{
    uint32_t roles = 0;
    return entry.GetDwordParameter(L"msExchCurrentServerRoles", roles) && (roles & kRoleBitMailbox) != 0;
}

LdapEntryPtr OpenEntry(AppBackup::LdapFactory& factory, const std::wstring& dn)
{
    return LdapEntryPtr(factory.GetEntry(dn));
}

std::wstring ConfigurationContext(AppBackup::LdapFactory& factory)
{
    return factory.GetContextDn(AppBackup::kLdapConfigurationNamingContext);
}

// The item of one directory entry: a standalone server, a clustered server
// or an availability group, the type told by the entry when not given.
class DiscoveryItemImpl final : public DiscoveryItem {
public:
    DiscoveryItemImpl(LdapFactoryPtr factory, LdapEntryPtr entry, std::optional<ItemType> type,
                      std::shared_ptr<GetCurrentNodeStrategy> currentNode, ClusterConfigAccesorPtr accessor,
                      std::shared_ptr<GetNodeIpStrategy> nodeIps)
        : factory_(std::move(factory)),
          entry_(std::move(entry)),
          type_(type),
          currentNode_(std::move(currentNode)),
          accessor_(std::move(accessor)),
          nodeIps_(std::move(nodeIps))
    {
    }
    DiscoveryItemImpl(const DiscoveryItemImpl&) = delete;
    DiscoveryItemImpl& operator=(const DiscoveryItemImpl&) = delete;

    std::wstring GetName() override
    {
        switch (GetType()) {
        case Server:
            return GetServerInfo()->name;
        case Cluster:
            return GetClusterInfo()->GetName();
        case Dag:
            return GetDagInfo()->GetName();
        }
        throw TypeError(COMMON_LOCATION, kDiscoveredItemTypeUnknown, Msg::kDiscoveredItemTypeUnknown);
    }

    GUID GetGuid() override
    {
        switch (GetType()) {
        case Server:
            return GetServerInfo()->guid;
        case Cluster:
            return GetClusterInfo()->GetGuid();
        case Dag:
            return GetDagInfo()->GetGuid();
        }
        throw TypeError(COMMON_LOCATION, kDiscoveredItemTypeUnknown, Msg::kDiscoveredItemTypeUnknown);
    }

    // Works out the type on first use and keeps it, so later calls don't read the entry again. The
    // mutex isn't recursive, so nothing called while it is held may call GetType. The other
    // getters call GetType first and run after the lock is released.
    ItemType GetType() override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!type_) {
            // Server is the fallback: an entry that passes neither test is treated as a standalone
            // server, with no check that it is one.
            if (IsClusteredMailboxServer(*entry_))
                type_ = Cluster;
            else if (IsDag(*entry_))
                type_ = Dag;
            else
                type_ = Server;
        }
        return *type_;
    }

    // Builds a new record on each call, and nothing but the type is cached. GetName and GetGuid go
    // through here for a server, so they also pay for the current-node test and the IP lookup.
    ServerInfoPtr GetServerInfo() override
    {
        RequireType(Server);
        ServerInfoPtr server = MakeServerInfoFromEntry(*entry_, Core::Optional<bool>());
        // The strategy compares the name or networkName of the record, so it must run after the
        // entry has been read. currentNode_ is used without a null check, so a server item needs a
        // strategy, whereas nodeIps_ may be null.
        server->isCurrentNode = currentNode_->IsCurrentNode(*server);
        // A standalone server has no cluster node name to pass, and LocalhostIpNodeStrategy
        // ignores the argument.
        if (nodeIps_)
            nodeIps_->GetNodeIps(std::wstring(), server->ipAddresses);
        return server;
    }

    std::shared_ptr<ClusterInfo> GetClusterInfo() override
    {
        RequireType(Cluster);
        return MakeClusteredServerView(factory_, entry_, currentNode_, accessor_, nodeIps_);
    }

    std::shared_ptr<DagInfo> GetDagInfo() override
    {
        RequireType(Dag);
        return MakeDagView(factory_, entry_, currentNode_, accessor_, nodeIps_);
    }

private:
    static Common::Error TypeError(const Common::ErrorLocation& location, uint32_t code, Common::MessageKey key)
    {
        return Common::Error(location, code, Common::GetMessageText(key));
    }

    // Guards the typed getters: asking a server item for its DAG details throws instead of reading
    // the entry as the wrong kind.
    void RequireType(ItemType wanted)
    {
        if (GetType() != wanted)
            throw TypeError(COMMON_LOCATION, kDiscoveredItemTypeInvalid, Msg::kDiscoveredItemTypeInvalid);
    }

    LdapFactoryPtr factory_;
    LdapEntryPtr entry_;
    // Guards type_ only; the other members are set in the constructor and not reassigned.
    std::mutex lock_;
    std::optional<ItemType> type_;
    std::shared_ptr<GetCurrentNodeStrategy> currentNode_;
    ClusterConfigAccesorPtr accessor_;
    std::shared_ptr<GetNodeIpStrategy> nodeIps_;
};

}  // namespace

// Opens the cluster on first use and keeps it. A failed open is not kept, so the next call tries
// again. The error is cleared on entry, so a caller doesn't see one left from an earlier call.
AppBackup::WindowsClusterPtr ClusterConfigAccesor::GetCluster(Common::Error& error)
{
    error = Common::Error();
    if (!cluster_) {
        AppBackup::WindowsClusterPtr opened = OpenCluster(error);
        if (!error && opened)
            cluster_ = std::move(opened);
    }
    return cluster_;
}

AppBackup::WindowsClusterPtr ClusterConfigAccesor::GetClusterOrThrow()
{
    Common::Error error;
    AppBackup::WindowsClusterPtr cluster = GetCluster(error);
    if (error)
        throw error;
    return cluster;
}

AppBackup::WindowsClusterPtr LocalClusterConfigAccesor::OpenCluster(Common::Error& error)
{
    return AppBackup::CreateWindowsCluster(error);
}

AppBackup::WindowsClusterPtr NamedClusterConfigAccesor::OpenCluster(Common::Error& error)
{
    return AppBackup::CreateWindowsCluster(networkName_, error);
}

Core::Optional<bool> GetCurrentNodeByIdStrategy::IsCurrentNode(const ServerInfo& server)
{
    return cluster_->IsCurrentNode(server.name);
}

// Compares FQDNs without regard to case against the one fixed at construction, while
// GetCurrentNodeByIdStrategy asks the cluster about the server's cn.
Core::Optional<bool> GetCurrentNodeByNetworkNameStrategy::IsCurrentNode(const ServerInfo& server)
{
    return AppBackup::IEquals(server.networkName, fqdn_);
}

void LocalhostIpNodeStrategy::GetNodeIps(const std::wstring&, std::vector<std::wstring>& addresses)
{
    AppBackup::GetLocalIpAddresses(addresses, AppBackup::kIpv4Addresses);
}

// GetNodeIps has no error parameter, so a failed cluster open reaches the caller as an exception.
void ClusterIpNodeStrategy::GetNodeIps(const std::wstring& node, std::vector<std::wstring>& addresses)
{
    accessor_->GetClusterOrThrow()->GetNodeIPAddresses(node, addresses);
}

// Returns the first value with the prefix, with the prefix cut off: for
// "ncacn_ip_tcp:mbx1.example" the 13 prefix characters go and "mbx1.example" remains. The prefix
// is matched without regard to case. Throws if the attribute is absent or no value has the prefix.
std::wstring GetEntryNetworkAddressAttr(const AppBackup::LdapEntry& entry, const std::wstring& prefix)
{
    std::vector<std::wstring> values;
    if (entry.GetStringListParameter(L"networkAddress", values)) {
        for (const std::wstring& value : values)
            if (AppBackup::IStartsWith(value, prefix))
                return value.substr(prefix.size());
    }
    throw Common::Error(COMMON_LOCATION, kLdapEntryParameterNotFound,
                        Common::Format(Common::GetMessageText(Msg::kExchangeEntryParameterNotFound),
                                       {L"networkAddress", entry.GetDn()}));
}

std::wstring GetEntryFqdn(const AppBackup::LdapEntry& entry)
{
    return GetEntryNetworkAddressAttr(entry, L"ncacn_ip_tcp:");
}

std::wstring GetEntryNetBiosName(const AppBackup::LdapEntry& entry)
{
    return GetEntryNetworkAddressAttr(entry, L"netbios:");
}

// Without a serialNumber the result is Unknown and text is left as the caller had it. The version
// is derived from the full serial number, not from the stripped text.
ExchangeVersion GetServerVersionAndText(const AppBackup::LdapEntry& entry, std::wstring& text)
{
    std::wstring serial;
    if (!entry.GetStringParameter(L"serialNumber", serial))
        return Unknown;
    text = StripSerialNumberPrefix(serial);
    return GetExchangeVersionFromSerialNumber(serial);
}

ExchangeVersion GetServerVersion(const AppBackup::LdapEntry& entry)
{
    std::wstring ignored;
    return GetServerVersionAndText(entry, ignored);
}

// Both codes are taken to mean that this machine has no cluster, which lets discovery end quietly.
// An unavailable RPC server is tested separately below and doesn't count as absence.
bool IsClusterAbsentError(const Common::Error& error)
{
    return ChainHoldsSystemError(error, {kEndpointNotRegistered, kNoClusterService});
}

bool IsRpcServerUnavailableError(const Common::Error& error)
{
    return ChainHoldsSystemError(error, {kRpcServerUnavailable});
}

std::wstring GetEntryCommonName(const AppBackup::LdapEntry& entry)
{
    std::wstring name;
    if (!entry.GetStringParameter(L"cn", name))
        throw MakeMissingAttributeError(COMMON_LOCATION, entry.GetDn(), L"cn");
    return name;
}

GUID GetGuidFromEntry(const AppBackup::LdapEntry& entry)
{
    GUID guid{};
    if (!entry.GetGuidParameter(L"objectGUID", guid))
        throw MakeMissingAttributeError(COMMON_LOCATION, entry.GetDn(), L"objectGUID");
    return guid;
}

// The category is a distinguished name, so only its leaf value is compared, without regard to
// case. An entry without a category is not a DAG.
bool IsDag(const AppBackup::LdapEntry& entry)
{
    const std::wstring category = entry.GetObjectCategory();
    if (category.empty())
        return false;
    return AppBackup::IEquals(AppBackup::GetDnLeafValue(category), kDagCategory);
}

// The storage type counts only for Exchange 2007. An entry with no serialNumber has version
// Unknown and so gives false, whatever its storage type.
bool IsClusteredMailboxServer(const AppBackup::LdapEntry& entry)
{
    if (GetServerVersion(entry) != Exchange2007)
        return false;
    uint32_t storage = 0;
    return entry.GetDwordParameter(L"msExchClusterStorageType", storage) && (storage == 1 || storage == 2);
}

// cn, the FQDN and objectGUID are required, and a missing one throws. Version and roles are
// optional: they stay Unknown or unset.
ServerInfoPtr MakeServerInfoFromEntry(const AppBackup::LdapEntry& entry, const Core::Optional<bool>& isCurrentNode)
{
    auto server = std::make_shared<ServerInfo>();
    server->name = GetEntryCommonName(entry);
    server->networkName = GetEntryFqdn(entry);
    server->distinguishedName = entry.GetDn();
    server->guid = GetGuidFromEntry(entry);
    server->version = GetServerVersion(entry);
    uint32_t roles = 0;
    // Directory bits are translated to the program's own flags and other bits are dropped: 0x36
    // contains 0x2 and 0x4, so both flags are set, while 0x4 alone gives client access only.
    if (entry.GetDwordParameter(L"msExchCurrentServerRoles", roles)) {
        if ((roles & kRoleBitMailbox) != 0)
            server->roles |= kServerRoleMailbox;
        if ((roles & kRoleBitClientAccess) != 0)
            server->roles |= kServerRoleClientAccess;
    }
    server->state = kServerStateNotChecked;
    server->isCurrentNode = isCurrentNode;
    return server;
}

DiscoveryItemPtr MakeDiscoveryItem(LdapFactoryPtr factory, LdapEntryPtr entry,
                                   std::optional<DiscoveryItem::ItemType> type,
                                   std::shared_ptr<GetCurrentNodeStrategy> currentNode,
                                   ClusterConfigAccesorPtr accessor, std::shared_ptr<GetNodeIpStrategy> nodeIps)
{
    return std::make_shared<DiscoveryItemImpl>(std::move(factory), std::move(entry), type, std::move(currentNode),
                                               std::move(accessor), std::move(nodeIps));
}

// Returns the first node marked as current. An empty list, or one with no marked node, means the
// cluster data doesn't include this machine, and that throws.
ServerInfoPtr FindCurrentClusterNode(const std::wstring& clusterName, const std::vector<ServerInfoPtr>& nodes)
{
    for (const ServerInfoPtr& node : nodes)
        if (node->isCurrentNode.Get(COMMON_LOCATION))
            return node;
    throw Common::Error(COMMON_LOCATION, kExchangeClusterConfigurationInvalid,
                        Common::Format(Common::GetMessageText(Msg::kExchangeClusterConfigurationInvalid), {clusterName}));
}

// Returns null, leaving server untouched, when no entry matches this computer or when the entry is
// outside a DAG and lacks the mailbox role. Discover then tries the cluster route.
DiscoveryItemPtr DiscoverLocalServerByFqdn(const LdapFactoryPtr& factory, ServerInfoPtr& server)
{
    const std::wstring fqdn = AppBackup::GetCurrentComputerName(1);
    std::vector<std::wstring> found;
    // The name is escaped so that characters with a meaning in LDAP filters are matched literally.
    factory->SearchEntries(ConfigurationContext(*factory),
                           Common::Format(kServerByFqdnFilter, {AppBackup::EscapeLdapFilterValue(fqdn)}), 1, found);
    if (found.empty())
        return nullptr;
    LdapEntryPtr entry = OpenEntry(*factory, found.front());

    std::wstring dagDn;
    // A link to an availability group decides the item: the DAG is returned instead of the server,
    // and the mailbox role isn't checked. The server record is marked current at once because it
    // was found by this computer's own name.
    if (entry->GetStringParameter(L"msExchMDBAvailabilityGroupLink", dagDn)) {
        LdapEntryPtr dag = OpenEntry(*factory, dagDn);
        server = MakeServerInfoFromEntry(*entry, Core::Optional<bool>(true));
        auto accessor = std::make_shared<LocalClusterConfigAccesor>();
        return MakeDiscoveryItem(factory, dag, DiscoveryItem::Dag,
                                 std::make_shared<GetCurrentNodeByNetworkNameStrategy>(server->networkName), accessor,
                                 std::make_shared<ClusterIpNodeStrategy>(accessor));
    }
    if (!HasMailboxRole(*entry))
        return nullptr;
    DiscoveryItemPtr item =
        MakeDiscoveryItem(factory, entry, DiscoveryItem::Server,
                          std::make_shared<GetCurrentNodeByNetworkNameStrategy>(GetEntryFqdn(*entry)), nullptr,
                          std::make_shared<LocalhostIpNodeStrategy>());
    // Reading the server through the item, rather than straight from the entry, also fills in the
    // current-node flag and the local IP addresses.
    server = item->GetServerInfo();
    return item;
}

// A NetBIOS name can occur in several domains, while the configuration context covers the whole
// forest. The domain part of each FQDN settles it: of mbx1.east.example and mbx1.west.example, the
// domain west.example selects the second. Returns null if none fits.
LdapEntryPtr FindServerEntryByNetBiosName(AppBackup::LdapFactory& factory, const std::wstring& instanceName,
                                          const std::wstring& domain)
{
    std::vector<std::wstring> found;
    factory.SearchEntries(ConfigurationContext(factory),
                          Common::Format(kServerByNetBiosFilter, {AppBackup::EscapeLdapFilterValue(instanceName)}), 0,
                          found);
    for (const std::wstring& dn : found) {
        LdapEntryPtr entry = OpenEntry(factory, dn);
        // This check must precede GetEntryFqdn, which throws when the entry has no matching
        // network address.
        if (!entry->IsExist())
            continue;
        if (AppBackup::IEquals(AppBackup::GetDomainPart(GetEntryFqdn(*entry)), domain))
            return entry;
    }
    return nullptr;
}

// Looks for a cluster group that can run on this node and whose instance name belongs to a mailbox
// server in the directory. Having no cluster gives null; other failures to open it are thrown, so
// they aren't mistaken for a machine without Exchange.
DiscoveryItemPtr DiscoverLocalClusteredServer(const LdapFactoryPtr& factory, ServerInfoPtr& server)
{
    Common::Error error;
    AppBackup::WindowsClusterPtr cluster = AppBackup::CreateWindowsCluster(error);
    if (!cluster) {
        if (IsClusterAbsentError(error))
            return nullptr;
        throw error;
    }
    const std::wstring domain = AppBackup::GetCurrentDomainName();
    std::vector<std::wstring> groups;
    cluster->GetGroups(groups);
    for (const std::wstring& group : groups) {
        std::vector<std::wstring> nodes;
        cluster->GetClusterInstanceNodes(group, nodes);
        bool here = false;
        for (const std::wstring& node : nodes)
            if (cluster->IsCurrentNode(node)) {
                here = true;
                break;
            }
        // Groups that don't list this node, have no instance name or match no directory entry are
        // passed over, and the search goes on.
        if (!here)
            continue;
        const std::optional<std::wstring> instance = cluster->GetClusterInstanceName(group);
        if (!instance)
            continue;
        LdapEntryPtr entry = FindServerEntryByNetBiosName(*factory, *instance, domain);
        if (!entry)
            continue;
        // Unlike the cases above, a matched server without the mailbox role ends the whole search;
        // later groups aren't tried.
        if (!HasMailboxRole(*entry))
            return nullptr;
        // The accessor receives the cluster already opened above, and the current-node strategy
        // uses the same one.
        auto accessor = std::make_shared<LocalClusterConfigAccesor>(cluster);
        DiscoveryItemPtr item = MakeDiscoveryItem(factory, entry, DiscoveryItem::Cluster,
                                                  std::make_shared<GetCurrentNodeByIdStrategy>(cluster), accessor,
                                                  std::make_shared<ClusterIpNodeStrategy>(accessor));
        std::vector<ServerInfoPtr> clusterNodes;
        item->GetClusterInfo()->GetNodeList(clusterNodes, false);
        // The clustered server is a virtual name shared by its nodes, so the record handed back is
        // that of the physical node running this code.
        server = FindCurrentClusterNode(*instance, clusterNodes);
        return item;
    }
    return nullptr;
}

// The FQDN search goes first and the cluster is opened only if it finds nothing. Without a factory
// there is no directory to ask, and the result is null.
DiscoveryItemPtr LocalMailServerDiscovererOverLdap::Discover(ServerInfoPtr& server)
{
    if (!factory_)
        return nullptr;
    DiscoveryItemPtr item = DiscoverLocalServerByFqdn(factory_, server);
    if (!item)
        item = DiscoverLocalClusteredServer(factory_, server);
    // Records are built with the state not checked. This one describes the machine the code is
    // running on, so it is set to online without a probe.
    if (item && server)
        server->state = kServerStateOnline;
    return item;
}

}  // namespace MsExchangeBackup
