/*
 * Answers questions about a clustered mailbox server, an availability group and the group's
 * databases by joining directory entries with the state of the live cluster. Names, group members
 * and database owners come from LDAP attributes and searches; node states, and the owner of a
 * clustered server, come from the cluster. A group view makes the database views, which hold on to
 * it and let it build their node records, so they share its cluster accessor. Online checks throw
 * when the cluster cannot be reached.
 */
#include "exchange_views.h"

#include <mutex>
#include <optional>
#include <utility>

#include "appdetect/string_utils.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"

namespace MsExchangeBackup {

namespace {

// SearchByDn puts the escaped DN in place of {0}: the servers found are those whose group link
// names this DN.
const wchar_t kMemberFilter[] = L"(&(objectCategory=msExchExchangeServer)(msExchMDBAvailabilityGroupLink={0}))";
const wchar_t kDatabaseFilter[] =
    L"(&(|(objectCategory=msExchPrivateMDB)(objectCategory=msExchPublicMDB))(msExchMasterServerOrAvailabilityGroup={0}))";

Common::Error MissingAttribute(const Common::ErrorLocation& location, const std::wstring& dn,
                               const std::wstring& attribute)
{
    return Common::Error(location, kEntryAttributeMissing,
                         Common::Format(Common::GetMessageText(Msg::kExchangeEntryAttributeMissing), {dn, attribute}));
}

Common::Error InvalidConfiguration(const Common::ErrorLocation& location, const std::wstring& name)
{
    return Common::Error(location, kExchangeClusterConfigurationInvalid,
                         Common::Format(Common::GetMessageText(Msg::kExchangeClusterConfigurationInvalid), {name}));
}

std::wstring ReadRequiredString(const AppBackup::LdapEntry& entry, const std::wstring& attribute)
{
    std::wstring value;
    if (!entry.GetStringParameter(attribute, value))
        throw MissingAttribute(COMMON_LOCATION, entry.GetDn(), attribute);
    return value;
}

// Every piece between commas, empty ones included; an empty text has none.
std::vector<std::wstring> SplitAtCommas(const std::wstring& text)
{
    std::vector<std::wstring> pieces;
    if (text.empty())
        return pieces;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(L',', start);
        // For "N1,,N2" the pieces are "N1" (start 0, comma 2), "" (start 3, comma 3) and "N2"
        // (start 4, no comma). After a trailing comma start equals the length, which substr
        // accepts, and the last piece is empty.
        pieces.push_back(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
        if (comma == std::wstring::npos)
            return pieces;
        start = comma + 1;
    }
}

// The DNs of the configuration naming context that match `pattern` filled
// with `dn`. The DN is escaped as a filter value, so that a name with "(",
// "*" or an escaped comma stays one value instead of shaping the filter.
std::vector<std::wstring> SearchByDn(AppBackup::LdapFactory& factory, const wchar_t* pattern, const std::wstring& dn)
{
    std::vector<std::wstring> found;
    factory.SearchEntries(factory.GetContextDn(AppBackup::kLdapConfigurationNamingContext),
                          Common::Format(pattern, {AppBackup::EscapeLdapFilterValue(dn)}), 0, found);
    return found;
}

// The errors that IsAvailable of the server and group views takes as a plain "no"; another error
// there is thrown on, so that it is not mistaken for a cluster that is down.
bool IsUnreachable(const Common::Error& error)
{
    return IsClusterAbsentError(error) || IsRpcServerUnavailableError(error);
}

// A clustered mailbox server: the cluster nodes that may run it.
class ClusterInfoImpl final : public ClusterInfo {
public:
    ClusterInfoImpl(LdapEntryPtr entry, LdapFactoryPtr factory, std::shared_ptr<GetCurrentNodeStrategy> currentNode,
                    ClusterConfigAccesorPtr accessor, std::shared_ptr<GetNodeIpStrategy> nodeIps)
        : entry_(std::move(entry)),
          factory_(std::move(factory)),
          currentNode_(std::move(currentNode)),
          nodeIps_(std::move(nodeIps)),
          name_(GetEntryCommonName(*entry_)),
          networkName_(GetEntryFqdn(*entry_)),
          guid_(GetGuidFromEntry(*entry_)),
          dn_(entry_->GetDn()),
          version_(GetServerVersion(*entry_))
    {
        // Done in the body because accessor_ is declared before networkName_: in the initialiser
        // list the name would be read before it was built.
        accessor_ = accessor ? std::move(accessor) : std::make_shared<NamedClusterConfigAccesor>(networkName_);
    }
    ClusterInfoImpl(const ClusterInfoImpl&) = delete;
    ClusterInfoImpl& operator=(const ClusterInfoImpl&) = delete;

    std::wstring GetName() override { return name_; }
    GUID GetGuid() override { return guid_; }
    std::wstring GetNetworkName() override { return networkName_; }
    std::wstring GetDn() override { return dn_; }

    uint32_t GetClusterType() override
    {
        // A missing attribute is no error here: it gives the same answer as a storage type other
        // than 1 and 2.
        uint32_t storage = 0;
        if (!entry_->GetDwordParameter(L"msExchClusterStorageType", storage))
            return kClusterTypeUnknown;
        if (storage == 1)
            return kClusterTypeContinuousReplication;
        if (storage == 2)
            return kClusterTypeSharedStorage;
        return kClusterTypeUnknown;
    }

    void GetNodeList(std::vector<ServerInfoPtr>& nodes, bool onlineCheck) override
    {
        nodes.clear();
        const std::wstring machines = ReadRequiredString(*entry_, L"msExchServerRedundantMachines");
        for (const std::wstring& node : SplitAtCommas(machines))
            nodes.push_back(MakeNodeServerInfo(node, onlineCheck));
    }

    ServerInfo GetOwnerNode() override
    {
        // The owner is asked from the cluster at each call; only the name of the group is cached.
        const std::wstring owner = accessor_->GetClusterOrThrow()->GetGroupOwner(GetGroupName());
        return *MakeNodeServerInfo(owner, true);
    }

    bool IsAvailable() override
    {
        Common::Error error;
        accessor_->GetCluster(error);
        if (!error)
            return true;
        if (IsUnreachable(error))
            return false;
        throw error;
    }

private:
    std::wstring GetGroupName()
    {
        // The lock is held through the search, so that callers at the same time wait for one
        // result instead of each walking the groups. When the search throws, groupName_ stays
        // empty and the next call tries again; a name once found is kept.
        std::lock_guard<std::mutex> lock(lock_);
        if (!groupName_) {
            AppBackup::WindowsClusterPtr cluster = accessor_->GetClusterOrThrow();
            groupName_ = GetGroupNameByClusterName(*cluster, GetEntryNetBiosName(*entry_));
        }
        return *groupName_;
    }

    // A group belongs to this server when its cluster instance name matches the server's NetBIOS
    // name; groups without such a name are passed over and the first match wins. With no match the
    // error carries the server's common name, not the name searched for.
    std::wstring GetGroupNameByClusterName(AppBackup::WindowsCluster& cluster, const std::wstring& name)
    {
        std::vector<std::wstring> groups;
        cluster.GetGroups(groups);
        for (const std::wstring& group : groups) {
            const std::optional<std::wstring> instance = cluster.GetClusterInstanceName(group);
            if (instance && AppBackup::IEquals(*instance, name))
                return group;
        }
        throw InvalidConfiguration(COMMON_LOCATION, name_);
    }

    // No directory entry is read for the node: DN, GUID and version are those of the clustered
    // server, and only the names, addresses and states belong to the node.
    ServerInfoPtr MakeNodeServerInfo(const std::wstring& node, bool onlineCheck)
    {
        auto server = std::make_shared<ServerInfo>();
        server->name = node;
        // The node takes the domain of the clustered server: "N1" with network name
        // "mbx.corp.local" becomes "N1.corp.local", and stays "N1" when that name has no dot.
        const size_t dot = networkName_.find(L'.');
        server->networkName = dot == std::wstring::npos ? node : node + networkName_.substr(dot);
        server->distinguishedName = dn_;
        server->guid = guid_;
        server->version = version_;
        server->roles = kServerRoleMailbox;
        if (nodeIps_)
            nodeIps_->GetNodeIps(node, server->ipAddresses);
        server->isCurrentNode = currentNode_->IsCurrentNode(*server);
        // Without the check, state keeps its initial value and this step asks no cluster. With it,
        // an unreachable cluster throws; offline means that the cluster answered.
        if (onlineCheck)
            server->state =
                accessor_->GetClusterOrThrow()->IsNodeOnline(node) ? kServerStateOnline : kServerStateOffline;
        return server;
    }

    // Must stay declared before name_, networkName_, guid_, dn_ and version_: members are
    // initialised in the order of declaration, and those five read *entry_.
    LdapEntryPtr entry_;
    LdapFactoryPtr factory_;
    std::shared_ptr<GetCurrentNodeStrategy> currentNode_;
    ClusterConfigAccesorPtr accessor_;
    std::shared_ptr<GetNodeIpStrategy> nodeIps_;
    std::mutex lock_;
    std::optional<std::wstring> groupName_;
    std::wstring name_;
    std::wstring networkName_;
    GUID guid_;
    std::wstring dn_;
    ExchangeVersion version_;
};

// A database availability group: its member servers and databases.
class DagInfoImpl final : public DagInfo, public std::enable_shared_from_this<DagInfoImpl> {
public:
    DagInfoImpl(LdapEntryPtr entry, LdapFactoryPtr factory, std::shared_ptr<GetCurrentNodeStrategy> currentNode,
                std::shared_ptr<GetNodeIpStrategy> nodeIps, ClusterConfigAccesorPtr accessor)
        : myEntry_(std::move(entry)),
          factory_(std::move(factory)),
          currentNode_(std::move(currentNode)),
          nodeIps_(std::move(nodeIps)),
          accessor_(std::move(accessor))
    {
        // A wrong object is reported and the view goes on: its answers then
        // show what the object holds.
        if (!IsDag(*myEntry_))
            Common::AssertionFailed("IsDag(*myEntry)", __FILE__, __LINE__);
    }
    DagInfoImpl(const DagInfoImpl&) = delete;
    DagInfoImpl& operator=(const DagInfoImpl&) = delete;

    std::wstring GetName() override { return GetEntryCommonName(*myEntry_); }
    GUID GetGuid() override { return GetGuidFromEntry(*myEntry_); }
    std::wstring GetDn() override { return myEntry_->GetDn(); }

    std::wstring GetNetworkAddress() override
    {
        // The search below runs under the lock, so it must not reach GetClusterConfig, which takes
        // the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(lock_);
        if (!networkAddress_) {
            const std::vector<std::wstring> members = FindDagMemberServers();
            if (members.empty())
                throw InvalidConfiguration(COMMON_LOCATION, GetName());
            // The group's own entry is not asked for a domain; that of the first member found is
            // joined to the group's name, and the result is kept for later calls.
            const std::wstring domain =
                AppBackup::GetDomainPart(GetEntryFqdn(*factory_->GetEntry(members.front())));
            networkAddress_ = AppBackup::MakeQualifiedName(GetName(), domain);
        }
        return *networkAddress_;
    }

    void GetNodeList(std::vector<ServerInfoPtr>& nodes, bool onlineCheck) override
    {
        nodes.clear();
        for (const std::wstring& dn : FindDagMemberServers()) {
            const LdapEntryPtr member(factory_->GetEntry(dn));
            nodes.push_back(MakeNodeServerInfo(*member, onlineCheck));
        }
    }

    void GetDatabases(std::vector<ClusterInfoPtr>& databases) override;

    bool IsAvailable() override
    {
        std::vector<ServerInfoPtr> nodes;
        // No online check here: it would throw at the first unreachable member, before the loop
        // could try the next one.
        GetNodeList(nodes, false);
        for (const ServerInfoPtr& node : nodes) {
            Common::Error error;
            GetClusterConfig(node->networkName, error);
            if (!error)
                return true;
            if (!IsUnreachable(error))
                throw error;
        }
        return false;
    }

    // Public because the database views build their node records here, and so use this group's
    // strategies and cluster accessor.
    ServerInfoPtr MakeNodeServerInfo(const AppBackup::LdapEntry& server, bool onlineCheck)
    {
        ServerInfoPtr record = MakeServerInfoFromEntry(server, Core::Optional<bool>());
        record->isCurrentNode = currentNode_->IsCurrentNode(*record);
        const std::wstring netBiosName = GetEntryNetBiosName(server);
        if (nodeIps_)
            nodeIps_->GetNodeIps(netBiosName, record->ipAddresses);
        if (onlineCheck)
            record->state = GetClusterConfigOrThrow(record->networkName)->IsNodeOnline(netBiosName)
                                ? kServerStateOnline
                                : kServerStateOffline;
        return record;
    }

private:
    std::vector<std::wstring> FindDagMemberServers() { return SearchByDn(*factory_, kMemberFilter, GetDn()); }

    // An accessor that is already held answers for the whole group, and networkName is then
    // ignored. Otherwise one is opened by name and kept only if it succeeded, so a member that is
    // down does not tie the group to itself and the next call can use another name. The caller
    // must not hold lock_.
    AppBackup::WindowsClusterPtr GetClusterConfig(const std::wstring& networkName, Common::Error& error)
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (accessor_)
            return accessor_->GetCluster(error);
        auto accessor = std::make_shared<NamedClusterConfigAccesor>(networkName);
        AppBackup::WindowsClusterPtr cluster = accessor->GetCluster(error);
        if (!error)
            accessor_ = std::move(accessor);
        return cluster;
    }

    AppBackup::WindowsClusterPtr GetClusterConfigOrThrow(const std::wstring& networkName)
    {
        Common::Error error;
        AppBackup::WindowsClusterPtr cluster = GetClusterConfig(networkName, error);
        if (error)
            throw error;
        return cluster;
    }

    LdapEntryPtr myEntry_;
    LdapFactoryPtr factory_;
    std::shared_ptr<GetCurrentNodeStrategy> currentNode_;
    std::shared_ptr<GetNodeIpStrategy> nodeIps_;
    std::mutex lock_;
    ClusterConfigAccesorPtr accessor_;
    std::optional<std::wstring> networkAddress_;
};

// One mailbox database of a group: the servers that hold its copies.
class DBInfoImpl final : public ClusterInfo {
public:
    DBInfoImpl(LdapFactoryPtr factory, LdapEntryPtr entry, std::shared_ptr<DagInfoImpl> dag)
        : factory_(std::move(factory)), entry_(std::move(entry)), dag_(std::move(dag))
    {
    }
    DBInfoImpl(const DBInfoImpl&) = delete;
    DBInfoImpl& operator=(const DBInfoImpl&) = delete;

    std::wstring GetName() override { return GetEntryCommonName(*entry_); }
    GUID GetGuid() override { return GetGuidFromEntry(*entry_); }
    std::wstring GetNetworkName() override { return GetEntryFqdn(*GetDagDbOwner()); }
    std::wstring GetDn() override { return entry_->GetDn(); }
    uint32_t GetClusterType() override { return kClusterTypeDagDatabase; }

    void GetNodeList(std::vector<ServerInfoPtr>& nodes, bool onlineCheck) override
    {
        nodes.clear();
        std::vector<std::wstring> copies;
        entry_->GetChildren(copies);
        // Each child of the database entry is one copy, and its link leads to the server entry
        // that describes the node. A copy without the link throws, with the nodes before it
        // already in the list.
        for (const std::wstring& dn : copies) {
            const LdapEntryPtr copy(factory_->GetEntry(dn));
            const LdapEntryPtr server(factory_->GetEntry(ReadRequiredString(*copy, L"msExchHostServerLink")));
            nodes.push_back(dag_->MakeNodeServerInfo(*server, onlineCheck));
        }
    }

    // The online check is asked for because IsAvailable compares the state it fills in; a cluster
    // error goes on to the caller.
    ServerInfo GetOwnerNode() override { return *dag_->MakeNodeServerInfo(*GetDagDbOwner(), true); }
    bool IsAvailable() override { return GetOwnerNode().state == kServerStateOnline; }

private:
    LdapEntryPtr GetDagDbOwner()
    {
        return LdapEntryPtr(factory_->GetEntry(ReadRequiredString(*entry_, L"msExchOwningServer")));
    }

    LdapFactoryPtr factory_;
    LdapEntryPtr entry_;
    // Keeps the group view alive as long as a database view exists. The group view holds no
    // database views, so this makes no cycle.
    std::shared_ptr<DagInfoImpl> dag_;
};

// Defined after DBInfoImpl, because it creates objects of that type and needs it complete.
void DagInfoImpl::GetDatabases(std::vector<ClusterInfoPtr>& databases)
{
    databases.clear();
    // shared_from_this needs a group view that is owned by a shared_ptr, as MakeDagView creates
    // it; on another object it throws std::bad_weak_ptr.
    for (const std::wstring& dn : SearchByDn(*factory_, kDatabaseFilter, GetDn()))
        databases.push_back(
            std::make_shared<DBInfoImpl>(factory_, LdapEntryPtr(factory_->GetEntry(dn)), shared_from_this()));
}

}  // namespace

ClusterInfoPtr MakeClusteredServerView(LdapFactoryPtr factory, LdapEntryPtr entry,
                                       std::shared_ptr<GetCurrentNodeStrategy> currentNode,
                                       ClusterConfigAccesorPtr accessor, std::shared_ptr<GetNodeIpStrategy> nodeIps)
{
    // The entry must not be null, since the constructor reads it at once; nodeIps may be, and then
    // no addresses are looked up.
    return std::make_shared<ClusterInfoImpl>(std::move(entry), std::move(factory), std::move(currentNode),
                                             std::move(accessor), std::move(nodeIps));
}

DagInfoPtr MakeDagView(LdapFactoryPtr factory, LdapEntryPtr entry, std::shared_ptr<GetCurrentNodeStrategy> currentNode,
                       ClusterConfigAccesorPtr accessor, std::shared_ptr<GetNodeIpStrategy> nodeIps)
{
    // The constructor takes entry before factory and nodeIps before accessor, the reverse of this
    // function's order.
    return std::make_shared<DagInfoImpl>(std::move(entry), std::move(factory), std::move(currentNode),
                                         std::move(nodeIps), std::move(accessor));
}

}  // namespace MsExchangeBackup
