// The Exchange discovery and its cluster, availability-group and database
// views against the directory peer's Exchange objects (CN=Exchange Tests in
// its configuration naming context; see testpeers/samba_fixtures.py), with
// failover clusters of the machine profile. Run by testpeers/samba_launcher.sh.
// The Windows build runs there under Wine, against Wine's own ADSI and
// locator: when they cannot reach the controller, the directory cases skip
// with the error they gave; the cases that set up the machine (its name and
// domain, its adapters, its clusters) need the stand-in's controls.
#include "appdetect/exchange_discovery.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "appdetect/exchange_cluster_info.h"
#include "appdetect/exchange_configuration.h"
#include "appdetect_test_util.h"
#include "directory_peer_test_util.h"
#include "testpeers/directory_peer.h"
#include "testsupport/assertion_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"
#include "testsupport/trusted_certificate.h"
#ifndef _WIN32
#include <clusapi.h>

#include "winsim/accounts_control.h"
#include "winsim/cluster_control.h"
#include "winsim/directory_control.h"
#include "winsim/iphelper.h"
#endif

namespace {

using appdetect_test::Caught;
using appdetect_test::ChainText;
using MsExchangeBackup::DiscoveryItem;
using MsExchangeBackup::ServerInfo;
using MsExchangeBackup::ServerInfoPtr;

// The container of the test objects; Dn builds the names of its direct children from it.
const std::wstring kRoot = L"CN=Exchange Tests,CN=Configuration,DC=example,DC=test";
// The backslash escapes the comma, which would otherwise end the CN part of the distinguished
// name. Parentheses and the asterisk mean nothing special in such a name and stay as they are, but
// they are syntax in an LDAP filter, so a search by this name has to escape them there. kDagName
// below is the same name as a plain value, without the backslash.
const std::wstring kDag = L"CN=DAG(1)*\\, east," + kRoot;
const std::wstring kDagName = L"DAG(1)*, east";

// Widens each char by itself without decoding, so the text has to be ASCII.
std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

bool IsZero(const GUID& guid)
{
    static const GUID zero{};
    return ::memcmp(&guid, &zero, sizeof guid) == 0;
}

// Comparing bytes is exact here, because a GUID is 16 bytes without padding.
bool SameGuid(const GUID& first, const GUID& second)
{
    return ::memcmp(&first, &second, sizeof first) == 0;
}

// What the cases that set up the machine need.
constexpr const char* kMachineSetUp = "the machine's name, domain, adapters and clusters set by the test";

// A member server of EXAMPLE.TEST that plays one Exchange server or cluster
// node of the directory's test objects.
class ExchangeDirectory : public ::testing::Test {
protected:
    // Prepares the machine before the factory is made: the controller's certificate is in the root
    // store, and outside Windows the DNS server, the machine's name and the logon are set. The
    // name NOSUCH has no server object, so a test that does not call BecomeMachine discovers
    // nothing. A skip or failed assertion leaves early, and TearDown still runs after it.
    void SetUp() override
    {
        if (!peer_.Available())
            GTEST_SKIP() << peer_.Missing();
        ca_.emplace("ROOT", "directory-ca.pem", peer_.CaPem());
        ASSERT_TRUE(ca_->Added()) << "the controller's CA into the machine's root store";
#ifndef _WIN32
        winsim::SetDnsServer(peer_.Host());
        winsim::ForgetLocatedControllers();
        BecomeMachine(L"NOSUCH");
        winsim::SetDomainLogon(peer_.AdminUser(), Widen(peer_.AdminPassword()));
        // The machine's adapters: two IPv4 addresses and one IPv6 address.
        winsim::NetworkAdapterFacts lan;
        lan.adapterName = "lan";
        lan.ifIndex = 3;
        // AStandaloneServersRecord expects the two IPv4 addresses in this order, without the IPv6
        // address that stands between them.
        lan.unicast = {{"192.0.2.7", 24}, {"2001:db8::7", 64}, {"10.0.0.7", 8}};
        winsim::SetNetworkAdapters({lan});
#endif
        // Any result from 0 up is a success: S_FALSE means that COM was already initialized on
        // this thread, and that too must be balanced by CoUninitialize. On a failure the assertion
        // returns before com_ is set.
        ASSERT_GE(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
        com_ = true;
        factory_ = AppBackup::CreateLdapFactory(peer_.AdminUser(), Widen(peer_.AdminPassword()), L"example.test");
#ifdef _WIN32
        // The system's locator and ADSI do the binding here.
        try {
            // The answer is dropped; the call is made to force a bind. If the controller cannot be
            // reached, the error comes here and skips the test with its reason, before the test's
            // own checks could fail for it.
            factory_->GetEntry(kRoot)->IsExist();
        } catch (const Common::Error& error) {
            GTEST_SKIP() << "the system's ADSI and locator do not reach the directory peer ("
                         << appdetect_test::LocatorAnswer(L"example.test") << "): " << ChainText(error);
        }
#endif
    }
    void TearDown() override
    {
#ifndef _WIN32
        winsim::UseHostNetworkAdapters();
#endif
        // Released by hand because the fixture's members are destroyed after TearDown, which would
        // be past CoUninitialize.
        factory_.reset();
        // Not set when SetUp left before COM was initialized; an unmatched CoUninitialize would
        // upset the thread's count.
        if (com_)
            ::CoUninitialize();
    }

#ifndef _WIN32
    // Gives the machine the identity by which discovery looks for it: EXMBX1 with the default
    // domain is exmbx1.example.test. The short domain name stays EXAMPLE even when another DNS
    // domain is passed.
    static void BecomeMachine(const std::wstring& computer, const std::wstring& dnsDomain = L"example.test")
    {
        winsim::MachineAccounts accounts = winsim::DefaultAccounts();
        accounts.productType = 3;  // VER_NT_SERVER
        accounts.role = winsim::DomainRole::Member;
        accounts.computerName = computer;
        accounts.domainName = L"EXAMPLE";
        accounts.dnsDomainName = dnsDomain;
        winsim::WriteMachineAccounts(accounts);
    }
#endif

    MsExchangeBackup::LdapEntryPtr Entry(const std::wstring& dn)
    {
        return MsExchangeBackup::LdapEntryPtr(factory_->GetEntry(dn));
    }
    // Does no escaping, so a name with a comma cannot be passed as it is; kDag is written out for
    // that reason.
    static std::wstring Dn(const std::wstring& cn) { return L"CN=" + cn + L"," + kRoot; }

    // An item over one entry, as the discovery would make it.
    MsExchangeBackup::DiscoveryItemPtr Item(const std::wstring& dn, std::optional<DiscoveryItem::ItemType> type,
                                            const std::wstring& thisMachine = L"nowhere.example.test",
                                            MsExchangeBackup::ClusterConfigAccesorPtr accessor = nullptr,
                                            std::shared_ptr<MsExchangeBackup::GetNodeIpStrategy> ips = nullptr)
    {
        // The type, when given, is taken without asking the entry; when empty, the entry decides.
        // The machine name settles which node counts as the current one, and the default matches
        // none of the test's servers. With a null accessor the views open clusters by network name
        // instead of using the local one.
        return MsExchangeBackup::MakeDiscoveryItem(
            factory_, Entry(dn), type, std::make_shared<MsExchangeBackup::GetCurrentNodeByNetworkNameStrategy>(thisMachine),
            std::move(accessor), std::move(ips));
    }

    // The pointer goes in and out: after a successful discovery it holds this machine's record,
    // and the tests expect null when a search finds nothing.
    MsExchangeBackup::DiscoveryItemPtr Discover(ServerInfoPtr& server)
    {
        MsExchangeBackup::LocalMailServerDiscovererOverLdap discoverer(factory_);
        return discoverer.Discover(server);
    }

#ifndef _WIN32
    // The nodes of a cluster, by name: up (0) or down (1), each with one
    // interface holding its own address.
    static winsim::ClusterDescription Cluster(const std::wstring& name,
                                              const std::vector<std::pair<std::wstring, int>>& nodes)
    {
        winsim::ClusterDescription cluster;
        cluster.name = name;
        int id = 1;
        for (const auto& [node, state] : nodes) {
            winsim::ClusterNodeDescription description{node, std::to_wstring(id), state, {}};
            description.interfaces.push_back(
                {node + L"-lan", std::vector<std::wstring>{L"10.2.0." + std::to_wstring(id)}, std::nullopt});
            cluster.nodes.push_back(description);
            ++id;
        }
        return cluster;
    }
#endif

    // Declared first and so destroyed last: the certificate in ca_ is taken out of the machine's
    // store while the machine is still there.
    testsupport::ScopedMachine machine_;
    testpeers::DirectoryPeer peer_;
    // Optional because the certificate text can be had from the peer only once SetUp knows that it
    // is available.
    std::optional<testsupport::ScopedStoreCertificate> ca_;
    std::shared_ptr<AppBackup::LdapFactory> factory_;
    bool com_ = false;
};

// ---- Discovery of the local mail server.

TEST_F(ExchangeDirectory, DiscoveryByTheMachinesFullyQualifiedName)
{
    SKIP_ON_REAL_WINDOWS(kMachineSetUp);
#ifndef _WIN32
    // For the cases that find nothing, the type and item name are fillers: the loop goes on to the
    // next case before it compares them.
    struct Case {
        const char* name;
        std::wstring computer;
        bool found;
        DiscoveryItem::ItemType type;
        std::wstring itemName;
    } cases[] = {
        {"NoServerObject", L"NOSUCH", false, DiscoveryItem::Server, L""},
        {"Standalone", L"EXMBX1", true, DiscoveryItem::Server, L"EXMBX1"},
        {"DagMember", L"EXDAG1", true, DiscoveryItem::Dag, kDagName},
        // Found, but without the mailbox role; no cluster on the machine.
        {"ClientAccessOnly", L"EXCAS1", false, DiscoveryItem::Server, L""},
        // Parentheses and asterisk are values, not filter syntax.
        {"NameWithFilterCharacters", L"MB(1)*", true, DiscoveryItem::Server, L"MB(1)*"},
        // Unescaped, "*" would match every server whose name begins "EX".
        {"AsteriskIsNoWildcard", L"EX*", false, DiscoveryItem::Server, L""},
        // The object's addresses begin "NCACN_IP_TCP:" and "NetBIOS:".
        {"UpperCaseAddressPrefixes", L"EXUPPER", true, DiscoveryItem::Server, L"EXUPPER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BecomeMachine(c.computer);
        ServerInfoPtr server;
        MsExchangeBackup::DiscoveryItemPtr item = Discover(server);
        // An assertion and not an expectation, because the item is dereferenced below; a mismatch
        // ends the remaining cases too.
        ASSERT_EQ(item != nullptr, c.found);
        if (!c.found) {
            EXPECT_EQ(server, nullptr);
            continue;
        }
        EXPECT_EQ(item->GetType(), c.type);
        EXPECT_EQ(item->GetName(), c.itemName);
        EXPECT_FALSE(IsZero(item->GetGuid()));
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->name, c.computer);
        // The discovery marks its own record online and as the current node, since it runs on that
        // very machine.
        EXPECT_EQ(server->state, MsExchangeBackup::kServerStateOnline);
        EXPECT_TRUE(server->isCurrentNode.Get());
    }
#endif
}

TEST_F(ExchangeDirectory, AStandaloneServersRecord)
{
    SKIP_ON_REAL_WINDOWS(kMachineSetUp);
#ifndef _WIN32
    BecomeMachine(L"EXMBX1");
    ServerInfoPtr server;
    MsExchangeBackup::DiscoveryItemPtr item = Discover(server);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->GetType(), DiscoveryItem::Server);
    EXPECT_EQ(server->networkName, L"exmbx1.example.test");
    EXPECT_EQ(server->distinguishedName, Dn(L"EXMBX1"));
    EXPECT_EQ(server->version, MsExchangeBackup::Exchange2016);
    // Roles 16386: the mailbox bit only.
    EXPECT_EQ(server->roles, MsExchangeBackup::kServerRoleMailbox);
    // The IPv4 addresses of the adapters set in SetUp, in adapter order; 2001:db8::7 is left out.
    EXPECT_EQ(server->ipAddresses, (std::vector<std::wstring>{L"192.0.2.7", L"10.0.0.7"}));
    EXPECT_TRUE(SameGuid(server->guid, item->GetGuid()));

    // The item's own record is made afresh, its state not checked.
    ServerInfoPtr again = item->GetServerInfo();
    // Compares the pointers: the item builds a new record instead of handing out the discovery's.
    // Its state therefore starts as not checked, while the directory's facts and the addresses
    // agree.
    EXPECT_NE(again, server);
    EXPECT_EQ(again->state, MsExchangeBackup::kServerStateNotChecked);
    EXPECT_EQ(again->ipAddresses, server->ipAddresses);

    // An item answers just the view request that fits its type. For a server that is
    // GetServerInfo, so both other requests have to fail with the same code.
    for (auto request : std::vector<std::function<void()>>{[&] { item->GetClusterInfo(); },
                                                           [&] { item->GetDagInfo(); }}) {
        const Common::Error error = Caught(request);
        EXPECT_EQ(error.GetCode(), MsExchangeBackup::kDiscoveredItemTypeInvalid);
        EXPECT_EQ(error.GetDescription(), L"The type of the discovered item is invalid.");
    }
#endif
}

TEST_F(ExchangeDirectory, ADagMembersRecordIsItsOwnServer)
{
    SKIP_ON_REAL_WINDOWS(kMachineSetUp);
#ifndef _WIN32
    BecomeMachine(L"EXDAG1");
    ServerInfoPtr server;
    MsExchangeBackup::DiscoveryItemPtr item = Discover(server);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->GetType(), DiscoveryItem::Dag);
    EXPECT_EQ(server->distinguishedName, Dn(L"EXDAG1"));
    EXPECT_EQ(server->networkName, L"exdag1.example.test");
    EXPECT_EQ(server->version, MsExchangeBackup::Exchange2019);
    // A member of a group does not get the adapters' addresses from SetUp, and no cluster is set
    // here that could supply any.
    EXPECT_TRUE(server->ipAddresses.empty());
    // The item stands for the group while the record stands for the member, so the two carry
    // different distinguished names.
    EXPECT_EQ(item->GetDagInfo()->GetDn(), kDag);
    EXPECT_EQ(Caught([&] { item->GetServerInfo(); }).GetCode(), MsExchangeBackup::kDiscoveredItemTypeInvalid);
#endif
}

TEST_F(ExchangeDirectory, AClusteredServerRunnableOnThisNode)
{
    SKIP_ON_REAL_WINDOWS(kMachineSetUp);
#ifndef _WIN32
    // Group order matters: the cluster's own name has no Exchange object and
    // is passed over; the client-access server's group may not run here.
    winsim::ClusterDescription cluster = Cluster(L"EXCLUSTER", {{L"EXNODE1", ClusterNodeUp}, {L"EXNODE2", ClusterNodeDown}});
    cluster.groups.push_back({L"Cluster Group", ClusterGroupOnline, L"EXNODE1",
                              {{L"Cluster Name", L"Network Name", L"EXCLUSTER", {L"EXNODE1", L"EXNODE2"}}}});
    cluster.groups.push_back({L"Elsewhere", ClusterGroupOnline, L"EXNODE2",
                              {{L"Elsewhere Name", L"Network Name", L"EXCMSCAS", {L"EXNODE2"}}}});
    // The group runs on EXNODE2 at the moment, but EXNODE1 is among its possible owners, and that
    // is what discovery on EXNODE1 goes by.
    cluster.groups.push_back({L"Mail", ClusterGroupOnline, L"EXNODE2",
                              {{L"Mail Name", L"Network Name", L"EXCMS", {L"EXNODE1", L"EXNODE2"}}}});

    struct Case {
        const char* name;
        std::wstring domain;
        std::wstring dn;
        // The item is named after the object's CN, not its NetBIOS name; this is how EXCMS and
        // EXCMS-OTHER can be told apart.
        std::wstring itemName;
        std::wstring nodeName;
        uint32_t clusterType;
    } cases[] = {
        // Two server objects carry the NetBIOS name EXCMS: the one in the
        // machine's own domain is taken.
        {"ExampleTest", L"example.test", Dn(L"EXCMS"), L"EXCMS", L"EXNODE1.example.test",
         MsExchangeBackup::kClusterTypeContinuousReplication},
        {"OtherTest", L"other.test", Dn(L"EXCMS-OTHER"), L"EXCMS-OTHER", L"EXNODE1.other.test",
         MsExchangeBackup::kClusterTypeSharedStorage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two cases differ in the machine's DNS domain alone; the cluster and its network name
        // EXCMS are the same in both.
        BecomeMachine(L"EXNODE1", c.domain);
        winsim::SetLocalCluster(cluster);
        ServerInfoPtr server;
        MsExchangeBackup::DiscoveryItemPtr item = Discover(server);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->GetType(), DiscoveryItem::Cluster);
        EXPECT_EQ(item->GetName(), c.itemName);
        MsExchangeBackup::ClusterInfoPtr view = item->GetClusterInfo();
        EXPECT_EQ(view->GetDn(), c.dn);
        EXPECT_EQ(view->GetClusterType(), c.clusterType);
        EXPECT_TRUE(SameGuid(view->GetGuid(), item->GetGuid()));
        // The record is this node's, online, with the cluster's addresses.
        ASSERT_NE(server, nullptr);
        // The record mixes two sources: the name and address are the node's, while the
        // distinguished name, version and role come from the clustered server's object, as no
        // object of the node is used.
        EXPECT_EQ(server->name, L"EXNODE1");
        EXPECT_EQ(server->networkName, c.nodeName);
        EXPECT_EQ(server->distinguishedName, c.dn);
        EXPECT_EQ(server->version, MsExchangeBackup::Exchange2007);
        EXPECT_EQ(server->roles, MsExchangeBackup::kServerRoleMailbox);
        EXPECT_EQ(server->ipAddresses, (std::vector<std::wstring>{L"10.2.0.1"}));
        EXPECT_TRUE(server->isCurrentNode.Get());
        EXPECT_EQ(server->state, MsExchangeBackup::kServerStateOnline);
    }

    // When the first group that may run here names a server without the
    // mailbox role, nothing is found, though a later group would match.
    cluster.groups[1].resources[0].possibleOwners.push_back(L"EXNODE1");
    // Group 1 is "Elsewhere" with the client-access server EXCMSCAS. With EXNODE1 now among its
    // possible owners it comes before "Mail", and the search ends at it.
    winsim::SetLocalCluster(cluster);
    BecomeMachine(L"EXNODE1");
    ServerInfoPtr server;
    EXPECT_EQ(Discover(server), nullptr);
    EXPECT_EQ(server, nullptr);
#endif
}

TEST_F(ExchangeDirectory, ClusterFailuresOtherThanAbsenceAreThrown)
{
    SKIP_ON_REAL_WINDOWS(kMachineSetUp);
#ifndef _WIN32
    BecomeMachine(L"EXNODE1");
    winsim::ClusterDescription cluster = Cluster(L"EXCLUSTER", {{L"EXNODE1", ClusterNodeUp}});
    // The cluster is there but refuses to be opened. A machine without a cluster, as in the
    // ClientAccessOnly case, gives an empty result instead of an error.
    cluster.accessDenied = true;
    winsim::SetLocalCluster(cluster);
    ServerInfoPtr server;
    const Common::Error denied = Caught([&] { Discover(server); });
    EXPECT_EQ(denied.GetCode(), AppBackup::kClusterOpenFailed);
    // The outer error tells that the open failed, and its cause tells why. A code of 0 would mean
    // that the chain holds no credentials error.
    EXPECT_NE(denied.FindByCode(AppBackup::kCredentialsRequired).GetCode(), 0u);
#endif
}

// A plain TEST without the fixture: it needs no directory peer and runs also where the other cases
// skip.
TEST(ExchangeDiscoveryWithoutDirectory, NothingIsAskedAndTheRecordIsKept)
{
    // Without a factory neither the directory nor the cluster is asked: the
    // record given stays as it was.
    auto server = std::make_shared<ServerInfo>();
    server->name = L"kept";
    // A second pointer to the same record, so that a replacement by Discover, which takes its
    // argument by reference, would show.
    ServerInfoPtr given = server;
    MsExchangeBackup::LocalMailServerDiscovererOverLdap none(nullptr);
    EXPECT_EQ(none.Discover(server), nullptr);
    EXPECT_EQ(server, given);
    EXPECT_EQ(server->name, L"kept");
    EXPECT_EQ(server->state, MsExchangeBackup::kServerStateNotChecked);
}

// ---- The local configuration: the registry's release, the directory's object.

TEST_F(ExchangeDirectory, TheConfigurationTakesTheServersObject)
{
    SKIP_ON_REAL_WINDOWS(kMachineSetUp);
#ifndef _WIN32
    // Each backslash of a value is escaped twice, once for C++ and once for the .reg text, so four
    // here make one in the registry. The Services value ends in a backslash, which the
    // configuration cuts off.
    testsupport::AddRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\ExchangeServer\\v15\\MailboxRole]\n"
        "\"ConfiguredVersion\"=\"15.1.2507.6\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\ExchangeServer\\v15\\Setup]\n"
        "\"Services\"=\"C:\\\\Exchange\\\\V15\\\\\"\n");
    struct Case {
        const char* name;
        std::wstring computer;
        DiscoveryItem::ItemType type;
        std::wstring serverDn;
        std::wstring serial;
    } cases[] = {
        {"Standalone", L"EXMBX1", DiscoveryItem::Server, Dn(L"EXMBX1"), L"Version 15.1 (Build 32507.6)"},
        {"DagMember", L"EXDAG1", DiscoveryItem::Dag, Dn(L"EXDAG1"), L"Version 15.2 (Build 1118.7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BecomeMachine(c.computer);
        // Lives for one pass, because its discovery item is made with the factory and may hold on
        // to it; the reference count is read after the loop, when the item is gone.
        MsExchangeBackup::ExchangeServerConfiguration configuration;
        ASSERT_TRUE(MsExchangeBackup::GetLocalExchangeServerConfiguration(factory_, configuration));
        // The release comes from the registry and is 2016 in both cases, even for EXDAG1, whose
        // directory object is a 2019 server. The version text below comes from the directory and
        // differs.
        EXPECT_EQ(configuration.version, MsExchangeBackup::Exchange2016);
        EXPECT_EQ(configuration.installPath, L"C:\\Exchange\\V15");
        EXPECT_EQ(configuration.binPath, L"C:\\Exchange\\V15\\Bin");
        ASSERT_NE(configuration.discoveryItem, nullptr);
        EXPECT_EQ(configuration.discoveryItem->GetType(), c.type);
        ASSERT_NE(configuration.serverInfo, nullptr);
        EXPECT_EQ(configuration.serverInfo->distinguishedName, c.serverDn);
        EXPECT_EQ(configuration.serverInfo->state, MsExchangeBackup::kServerStateOnline);
        EXPECT_EQ(configuration.serverVersionText, c.serial);
    }
    // The run keeps no reference to the factory.
    EXPECT_EQ(factory_.use_count(), 1);

    // A mailbox role without its object in the directory.
    BecomeMachine(L"NOSUCH");
    MsExchangeBackup::ExchangeServerConfiguration configuration;
    // The discovery fails before the serial number is read, so this text has to survive the
    // exception.
    configuration.serverVersionText = L"kept";
    const Common::Error error =
        Caught([&] { MsExchangeBackup::GetLocalExchangeServerConfiguration(factory_, configuration); });
    EXPECT_EQ(error.GetCode(), MsExchangeBackup::kMailboxRoleNotRegistered);
    EXPECT_EQ(error.GetDescription(), L"The mailbox role is not registered.");
    EXPECT_EQ(configuration.serverVersionText, L"kept");
    // Run lets go of the discoverer and the factory on the exception's way out too, not just on a
    // normal return.
    EXPECT_EQ(factory_.use_count(), 1);
#endif
}

// ---- Items and their types.

TEST_F(ExchangeDirectory, ItemTypesAreToldByTheEntry)
{
    // Each item is made without a type, so the expected one has to be read from the entry. The
    // storage type makes the difference between the two 2007 servers.
    struct Case {
        const char* name;
        std::wstring dn;
        DiscoveryItem::ItemType type;
    } cases[] = {
        {"Standalone", Dn(L"EXMBX1"), DiscoveryItem::Server},
        {"Clustered2007", Dn(L"EXCMS"), DiscoveryItem::Cluster},
        {"Dag", kDag, DiscoveryItem::Dag},
        // Exchange 2007 without a cluster storage type.
        {"Unclustered2007", Dn(L"EXFLAT"), DiscoveryItem::Server},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Item(c.dn, std::nullopt)->GetType(), c.type);
    }

    // The value 7 is none of the item types. It is kept although the entry is an ordinary server,
    // which shows that a given type is not corrected by the entry. Name and GUID then fail as
    // unknown, while a view request fails as invalid, as it does for every type that does not fit.
    auto unknown = Item(Dn(L"EXMBX1"), static_cast<DiscoveryItem::ItemType>(7));
    for (auto request : std::vector<std::function<void()>>{[&] { unknown->GetName(); }, [&] { unknown->GetGuid(); }}) {
        const Common::Error error = Caught(request);
        EXPECT_EQ(error.GetCode(), MsExchangeBackup::kDiscoveredItemTypeUnknown);
        EXPECT_EQ(error.GetDescription(), L"The type of the discovered item is unknown.");
    }
    EXPECT_EQ(Caught([&] { unknown->GetServerInfo(); }).GetCode(), MsExchangeBackup::kDiscoveredItemTypeInvalid);
}

TEST_F(ExchangeDirectory, MissingAttributesNameTheEntry)
{
    // A database object has neither network addresses nor a cluster's
    // machines.
    auto entry = Entry(Dn(L"DB01"));
    const Common::Error noAddress = Caught([&] { MsExchangeBackup::GetEntryFqdn(*entry); });
    EXPECT_EQ(noAddress.GetCode(), MsExchangeBackup::kLdapEntryParameterNotFound);
    EXPECT_EQ(noAddress.GetDescription(),
              L"The required parameter 'networkAddress' is not found in LDAP entry '" + Dn(L"DB01") + L"'.");

    // Forces the cluster type on a client-access server. Listing its nodes needs the machines
    // attribute, which that entry does not have, and the error has to name both the entry and the
    // attribute.
    const Common::Error noMachines =
        Caught([&] { std::vector<ServerInfoPtr> nodes; Item(Dn(L"EXCAS1"), DiscoveryItem::Cluster)->GetClusterInfo()->GetNodeList(nodes, false); });
    EXPECT_EQ(noMachines.GetCode(), MsExchangeBackup::kEntryAttributeMissing);
    EXPECT_EQ(noMachines.GetDescription(),
              L"Entry '" + Dn(L"EXCAS1") + L"' does not have attribute 'msExchServerRedundantMachines'.");

    // Written just when a version is recognized: the database leaves the text alone, and the
    // server then replaces it.
    std::wstring text = L"kept";
    EXPECT_EQ(MsExchangeBackup::GetServerVersionAndText(*entry, text), MsExchangeBackup::Unknown);
    EXPECT_EQ(text, L"kept");
    EXPECT_EQ(MsExchangeBackup::GetServerVersionAndText(*Entry(Dn(L"EXMBX1")), text), MsExchangeBackup::Exchange2016);
    // The serial number attribute reads "Version 15.1 (Build 32507.6)"; this function drops the
    // leading word, while the local configuration keeps the whole text.
    EXPECT_EQ(text, L"15.1 (Build 32507.6)");
    // Taken from the object's network addresses and not from its CN, which is EXCMS-OTHER.
    EXPECT_EQ(MsExchangeBackup::GetEntryNetBiosName(*Entry(Dn(L"EXCMS-OTHER"))), L"EXCMS");
}

TEST_F(ExchangeDirectory, AGroupViewOverAnotherObjectIsReportedAndStillAnswers)
{
    struct Case {
        const char* name;
        std::wstring dn;
        bool dag;
    } cases[] = {
        {"Group", kDag, true},
        {"GroupWithoutMembers", Dn(L"DAG-EMPTY"), true},
        {"Server", Dn(L"EXMBX1"), false},
        {"Database", Dn(L"DB01"), false},
        {"Container", kRoot, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MsExchangeBackup::IsDag(*Entry(c.dn)), c.dag);
        // A group view over any other object is a failed internal check,
        // reported and then passed: the view is made and reads its entry.
        testsupport::AssertionCapture capture;
        // The type is forced, so a group view is asked for whatever the entry is.
        MsExchangeBackup::DagInfoPtr view = Item(c.dn, DiscoveryItem::Dag)->GetDagInfo();
        ASSERT_NE(view, nullptr);
        // Matches the text of the checked expression, so rewording that check in the view's code
        // means changing this string. The count of all reports below shows that no other check
        // failed beside it.
        EXPECT_EQ(capture.Count("IsDag(*myEntry)"), c.dag ? 0 : 1);
        EXPECT_EQ(capture.Reports().size(), c.dag ? 0u : 1u);
        EXPECT_EQ(view->GetDn(), c.dn);
    }

    // What the server's view cannot answer fails with its code; nothing
    // links a member or a database to a server object.
    testsupport::AssertionCapture capture;
    // The capture above has to exist before this view is made, because the view's own check fails
    // on a server entry and is reported.
    MsExchangeBackup::DagInfoPtr server = Item(Dn(L"EXMBX1"), DiscoveryItem::Dag)->GetDagInfo();
    EXPECT_EQ(server->GetName(), L"EXMBX1");
    const Common::Error error = Caught([&] { server->GetNetworkAddress(); });
    EXPECT_EQ(error.GetCode(), MsExchangeBackup::kExchangeClusterConfigurationInvalid);
    EXPECT_EQ(error.GetDescription(),
              L"The configuration of Microsoft Exchange cluster 'EXMBX1' is invalid or is being updated.");
    // Starts with one stale element, so an empty list afterwards proves that the call clears what
    // it is given, not merely that it adds nothing.
    std::vector<ServerInfoPtr> nodes{std::make_shared<ServerInfo>()};
    server->GetNodeList(nodes, true);
    EXPECT_TRUE(nodes.empty());
    std::vector<MsExchangeBackup::ClusterInfoPtr> databases{nullptr};
    server->GetDatabases(databases);
    EXPECT_TRUE(databases.empty());
    EXPECT_FALSE(server->IsAvailable());
}

TEST_F(ExchangeDirectory, AGroupWithoutMembers)
{
    // No type is given: even a group without members is recognized from its entry, and its view is
    // made without a failed check.
    auto empty = Item(Dn(L"DAG-EMPTY"), std::nullopt)->GetDagInfo();
    const Common::Error error = Caught([&] { empty->GetNetworkAddress(); });
    EXPECT_EQ(error.GetCode(), MsExchangeBackup::kExchangeClusterConfigurationInvalid);
    EXPECT_EQ(error.GetDescription(),
              L"The configuration of Microsoft Exchange cluster 'DAG-EMPTY' is invalid or is being updated.");
    std::vector<ServerInfoPtr> nodes{std::make_shared<ServerInfo>()};
    empty->GetNodeList(nodes, true);
    EXPECT_TRUE(nodes.empty());
    EXPECT_FALSE(empty->IsAvailable());
    std::vector<MsExchangeBackup::ClusterInfoPtr> databases;
    empty->GetDatabases(databases);
    // Databases are found without going through members, so DB03 is listed although the group has
    // no servers.
    ASSERT_EQ(databases.size(), 1u);
    EXPECT_EQ(databases[0]->GetName(), L"DB03");
}

TEST_F(ExchangeDirectory, AddressPrefixesAreComparedWithoutCase)
{
    struct Case {
        const char* name;
        std::wstring cn;
        std::wstring prefix;
        std::wstring address;
    } cases[] = {
        // EXUPPER's values are written "NCACN_IP_TCP:" and "NetBIOS:".
        {"StoredInUpperCase", L"EXUPPER", L"ncacn_ip_tcp:", L"exupper.example.test"},
        {"StoredInMixedCase", L"EXUPPER", L"netbios:", L"EXUPPER"},
        {"AskedInUpperCase", L"EXMBX1", L"NETBIOS:", L"EXMBX1"},
        {"SameCase", L"EXMBX1", L"ncacn_ip_tcp:", L"exmbx1.example.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The prefix is cut off and the rest comes back in its stored letter case: asking EXUPPER
        // for "netbios:" gives "EXUPPER", not a lower-case form.
        EXPECT_EQ(MsExchangeBackup::GetEntryNetworkAddressAttr(*Entry(Dn(c.cn)), c.prefix), c.address);
    }
    auto upper = Entry(Dn(L"EXUPPER"));
    EXPECT_EQ(MsExchangeBackup::GetEntryFqdn(*upper), L"exupper.example.test");
    EXPECT_EQ(MsExchangeBackup::GetEntryNetBiosName(*upper), L"EXUPPER");
    const ServerInfoPtr record = MsExchangeBackup::MakeServerInfoFromEntry(*upper, Core::Optional<bool>(true));
    EXPECT_EQ(record->networkName, L"exupper.example.test");

    // A prefix that only begins like one of the values is not taken.
    const Common::Error error =
        Caught([&] { MsExchangeBackup::GetEntryNetworkAddressAttr(*upper, L"ncacn_ip_tcp:exupper.example.test."); });
    // The prefix asked for is the stored value plus a final dot, one character longer than the
    // value. A comparison over the shorter length would accept it wrongly.
    EXPECT_EQ(error.GetCode(), MsExchangeBackup::kLdapEntryParameterNotFound);
}

// ---- The clustered-server view.

TEST_F(ExchangeDirectory, ClusteredServerNodesOwnerAndAvailability)
{
    SKIP_ON_REAL_WINDOWS(kMachineSetUp);
#ifndef _WIN32
    BecomeMachine(L"EXNODE1");
    winsim::ClusterDescription cluster = Cluster(L"EXCLUSTER", {{L"EXNODE1", ClusterNodeUp}, {L"EXNODE2", ClusterNodeDown}});
    cluster.groups.push_back({L"Mail", ClusterGroupOnline, L"EXNODE1",
                              {{L"Mail Name", L"Network Name", L"excms", {L"EXNODE1", L"EXNODE2"}}}});
    winsim::SetLocalCluster(cluster);
    ServerInfoPtr server;
    MsExchangeBackup::DiscoveryItemPtr item = Discover(server);
    ASSERT_NE(item, nullptr);
    MsExchangeBackup::ClusterInfoPtr view = item->GetClusterInfo();
    // The server's own address from the directory, not the name EXCLUSTER of the failover cluster
    // it runs in.
    EXPECT_EQ(view->GetNetworkName(), L"excms.example.test");

    struct Case {
        const char* name;
        bool onlineCheck;
        std::vector<uint32_t> states;
    } cases[] = {
        {"WithoutOnlineCheck", false, {MsExchangeBackup::kServerStateNotChecked, MsExchangeBackup::kServerStateNotChecked}},
        {"WithOnlineCheck", true, {MsExchangeBackup::kServerStateOnline, MsExchangeBackup::kServerStateOffline}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stale record must be gone afterwards: the two nodes replace the list's contents.
        std::vector<ServerInfoPtr> nodes{std::make_shared<ServerInfo>()};
        view->GetNodeList(nodes, c.onlineCheck);
        ASSERT_EQ(nodes.size(), 2u);
        const std::wstring names[] = {L"EXNODE1", L"EXNODE2"};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(nodes[i]->name, names[i]);
            EXPECT_EQ(nodes[i]->networkName, names[i] + L".example.test");
            // Both nodes carry the identity of the clustered server, so the distinguished name and
            // GUID cannot tell them apart; the name does.
            EXPECT_EQ(nodes[i]->distinguishedName, Dn(L"EXCMS"));
            EXPECT_TRUE(SameGuid(nodes[i]->guid, view->GetGuid()));
            EXPECT_EQ(nodes[i]->roles, MsExchangeBackup::kServerRoleMailbox);
            // Cluster numbers its nodes from 1, so index 0 has 10.2.0.1. The node that is down
            // still has its address listed.
            EXPECT_EQ(nodes[i]->ipAddresses, (std::vector<std::wstring>{L"10.2.0." + std::to_wstring(i + 1)}));
            EXPECT_EQ(nodes[i]->isCurrentNode.Get(), i == 0);
            // The cluster can be asked in both cases, yet the states are filled in only on
            // request: up becomes online and down becomes offline.
            EXPECT_EQ(nodes[i]->state, c.states[i]);
        }
    }

    // The owner of the group whose virtual server is the view's (found in
    // another letter case), with its state.
    ServerInfo owner = view->GetOwnerNode();
    EXPECT_EQ(owner.name, L"EXNODE1");
    EXPECT_EQ(owner.state, MsExchangeBackup::kServerStateOnline);
    EXPECT_TRUE(view->IsAvailable());

    // The cluster is kept; an offline group has no owner.
    cluster.groups[0].state = ClusterGroupOffline;
    winsim::SetLocalCluster(cluster);
    // The view is the one that named an owner above, so the group's state is read at each call and
    // not kept from the first.
    EXPECT_EQ(Caught([&] { view->GetOwnerNode(); }).GetCode(), AppBackup::kClusterGroupOffline);
#endif
}

TEST_F(ExchangeDirectory, ClusteredServerReachedByItsName)
{
    SKIP_ON_REAL_WINDOWS(kMachineSetUp);
#ifndef _WIN32
    // Without an accessor of the item the view opens the cluster of its
    // network name.
    auto item = Item(Dn(L"EXCMS"), DiscoveryItem::Cluster, L"exnode1.example.test");
    MsExchangeBackup::ClusterInfoPtr view = item->GetClusterInfo();
    EXPECT_FALSE(view->IsAvailable());  // nothing answers by that name
    const Common::Error unreachable = Caught([&] { view->GetOwnerNode(); });
    // The same unreachable cluster gives two results: IsAvailable answers false, while
    // GetOwnerNode lets the error out.
    EXPECT_TRUE(MsExchangeBackup::IsRpcServerUnavailableError(unreachable));

    // A cluster without a group of the server's NetBIOS name.
    winsim::ClusterDescription cluster = Cluster(L"excms.example.test", {{L"EXNODE1", ClusterNodeUp}});
    cluster.groups.push_back({L"Cluster Group", ClusterGroupOnline, L"EXNODE1",
                              {{L"Cluster Name", L"Network Name", L"EXCLUSTER", {L"EXNODE1"}}}});
    winsim::AddNamedCluster(cluster);
    // The view was made and had failed before this cluster existed, so a failed open is not
    // remembered.
    EXPECT_TRUE(view->IsAvailable());
    // The cluster opens now, but its one network name is EXCLUSTER. That is reported as an invalid
    // configuration, not as an unreachable server.
    const Common::Error noGroup = Caught([&] { view->GetOwnerNode(); });
    EXPECT_EQ(noGroup.GetCode(), MsExchangeBackup::kExchangeClusterConfigurationInvalid);
    EXPECT_EQ(noGroup.GetDescription(),
              L"The configuration of Microsoft Exchange cluster 'EXCMS' is invalid or is being updated.");

    // Access refused is no absence: it is thrown.
    cluster.accessDenied = true;
    winsim::AddNamedCluster(cluster);
    // A new item is made so that the open is tried from the start; the view above has already
    // opened the cluster with success.
    auto denied = Item(Dn(L"EXCMS"), DiscoveryItem::Cluster)->GetClusterInfo();
    EXPECT_EQ(Caught([&] { denied->IsAvailable(); }).GetCode(), AppBackup::kClusterOpenFailed);

    // A network name without a dot gives bare node names; no storage type
    // gives cluster type 0.
    auto flat = Item(Dn(L"EXFLAT"), DiscoveryItem::Cluster)->GetClusterInfo();
    std::vector<ServerInfoPtr> nodes;
    // EXFLAT has no cluster set up under its name, so the nodes come from the directory alone and
    // their address lists stay empty.
    flat->GetNodeList(nodes, false);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->networkName, L"NODEA");
    EXPECT_EQ(nodes[1]->networkName, L"NODEB");
    EXPECT_TRUE(nodes[0]->ipAddresses.empty());
    EXPECT_EQ(flat->GetClusterType(), MsExchangeBackup::kClusterTypeUnknown);
#endif
}

// ---- The availability-group and database views.

class ExchangeDag : public ExchangeDirectory {
protected:
    void SetUp() override
    {
        ExchangeDirectory::SetUp();
        // A skip or failed assertion in the base SetUp returns from that function only. Without
        // this check the code below would run with no factory or peer.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The tests of this fixture can use dag_ without a check: GoogleTest does not run the body
        // of a test whose SetUp skipped or failed fatally.
        SKIP_ON_REAL_WINDOWS(kMachineSetUp);
#ifndef _WIN32
        BecomeMachine(L"EXDAG1");
        // EXDAG2 is down, which is where the offline states in the tests below come from.
        winsim::SetLocalCluster(Cluster(L"DAGCLUSTER", {{L"EXDAG1", ClusterNodeUp}, {L"EXDAG2", ClusterNodeDown}}));
        ServerInfoPtr server;
        item_ = Discover(server);
        ASSERT_NE(item_, nullptr);
        dag_ = item_->GetDagInfo();
#endif
    }

    // Lets the tests look members up by name without relying on the order in which the directory
    // returns them. Two nodes of one name would collapse into one entry, so the size of the list
    // has to be checked as well.
    static std::map<std::wstring, ServerInfoPtr> ByName(const std::vector<ServerInfoPtr>& nodes)
    {
        std::map<std::wstring, ServerInfoPtr> byName;
        for (const ServerInfoPtr& node : nodes)
            byName[node->name] = node;
        return byName;
    }

    MsExchangeBackup::DiscoveryItemPtr item_;
    MsExchangeBackup::DagInfoPtr dag_;
};

TEST_F(ExchangeDag, MembersAreFoundThroughTheEscapedGroupName)
{
    EXPECT_EQ(dag_->GetName(), kDagName);
    EXPECT_EQ(dag_->GetDn(), kDag);
    EXPECT_TRUE(SameGuid(dag_->GetGuid(), item_->GetGuid()));
    // Built from the plain group name, without the backslash of its distinguished name, and the
    // domain. For a group without members the same call fails.
    EXPECT_EQ(dag_->GetNetworkAddress(), kDagName + L".example.test");

    struct Case {
        const char* name;
        bool onlineCheck;
        uint32_t first;
        uint32_t second;
    } cases[] = {
        {"WithoutOnlineCheck", false, MsExchangeBackup::kServerStateNotChecked, MsExchangeBackup::kServerStateNotChecked},
        {"WithOnlineCheck", true, MsExchangeBackup::kServerStateOnline, MsExchangeBackup::kServerStateOffline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ServerInfoPtr> nodes{std::make_shared<ServerInfo>()};
        dag_->GetNodeList(nodes, c.onlineCheck);
        auto byName = ByName(nodes);
        ASSERT_EQ(byName.size(), 2u);
        ASSERT_EQ(nodes.size(), 2u);
        // Indexing a map adds a null pointer for a name that is not there, hence the test of both
        // before they are used. Adding the second entry does not invalidate the reference to the
        // first.
        const ServerInfoPtr& first = byName[L"EXDAG1"];
        const ServerInfoPtr& second = byName[L"EXDAG2"];
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->networkName, L"exdag1.example.test");
        EXPECT_EQ(first->distinguishedName, Dn(L"EXDAG1"));
        EXPECT_EQ(first->version, MsExchangeBackup::Exchange2019);
        EXPECT_TRUE(first->isCurrentNode.Get());
        EXPECT_FALSE(second->isCurrentNode.Get());
        EXPECT_EQ(first->ipAddresses, (std::vector<std::wstring>{L"10.2.0.1"}));
        EXPECT_EQ(second->ipAddresses, (std::vector<std::wstring>{L"10.2.0.2"}));
        EXPECT_EQ(first->state, c.first);
        EXPECT_EQ(second->state, c.second);
    }
    // One member is down, and the group still counts as available because its cluster can be
    // opened.
    EXPECT_TRUE(dag_->IsAvailable());
}

TEST_F(ExchangeDag, DatabasesTheirCopiesAndOwners)
{
    std::vector<MsExchangeBackup::ClusterInfoPtr> databases;
    dag_->GetDatabases(databases);
    std::map<std::wstring, MsExchangeBackup::ClusterInfoPtr> byName;
    for (const auto& database : databases)
        byName[database->GetName()] = database;
    // DB03 belongs to another group.
    ASSERT_EQ(byName.size(), 2u);
    // Asks with count, because indexing would add the absent name and hide the error until the
    // null view is used.
    ASSERT_TRUE(byName.count(L"DB01") && byName.count(L"DB02"));

    const auto& db01 = byName[L"DB01"];
    EXPECT_EQ(db01->GetDn(), Dn(L"DB01"));
    EXPECT_EQ(db01->GetClusterType(), MsExchangeBackup::kClusterTypeDagDatabase);
    EXPECT_FALSE(IsZero(db01->GetGuid()));
    // A database has no address of its own; it answers with that of the server that owns it, so
    // DB01 gives EXDAG1 and DB02 gives EXDAG2.
    EXPECT_EQ(db01->GetNetworkName(), L"exdag1.example.test");
    std::vector<ServerInfoPtr> nodes;
    db01->GetNodeList(nodes, true);
    auto copies = ByName(nodes);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[L"EXDAG1"]->state, MsExchangeBackup::kServerStateOnline);
    EXPECT_EQ(copies[L"EXDAG2"]->state, MsExchangeBackup::kServerStateOffline);
    ServerInfo owner = db01->GetOwnerNode();
    EXPECT_EQ(owner.name, L"EXDAG1");
    EXPECT_EQ(owner.state, MsExchangeBackup::kServerStateOnline);
    // Availability follows the owner here: EXDAG1 is up, so DB01 is available, although its other
    // copy is on a node that is down.
    EXPECT_TRUE(db01->IsAvailable());

    // DB02's owner is down, and one of its copies lacks its host link.
    const auto& db02 = byName[L"DB02"];
    EXPECT_EQ(db02->GetNetworkName(), L"exdag2.example.test");
    EXPECT_FALSE(db02->IsAvailable());
    // One broken copy fails the whole list; it is not left out of it.
    const Common::Error broken = Caught([&] { db02->GetNodeList(nodes, false); });
    EXPECT_EQ(broken.GetCode(), MsExchangeBackup::kEntryAttributeMissing);
    // The error names the copy, which is a child of the database's entry, so the faulty object can
    // be found directly.
    EXPECT_EQ(broken.GetDescription(),
              L"Entry 'CN=Broken," + Dn(L"DB02") + L"' does not have attribute 'msExchHostServerLink'.");
}

TEST_F(ExchangeDag, AvailabilityTriesEachMembersCluster)
{
    SKIP_ON_REAL_WINDOWS(kMachineSetUp);
#ifndef _WIN32
    // Without the discovery's accessor each member's cluster is opened by
    // its network name, in member order.
    auto dagView = [&] { return Item(kDag, DiscoveryItem::Dag)->GetDagInfo(); };
    // The directory decides the member order, so the clusters below are named after nodes[0] and
    // nodes[1] instead of fixed servers. Each check also makes a new view, which keeps an already
    // opened cluster from answering for the next one.
    std::vector<ServerInfoPtr> nodes;
    dagView()->GetNodeList(nodes, false);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_FALSE(dagView()->IsAvailable());  // no member's cluster answers

    // The first member's cluster is unreachable, the second's opens.
    winsim::AddNamedCluster(Cluster(nodes[1]->networkName, {{L"EXDAG1", ClusterNodeUp}, {L"EXDAG2", ClusterNodeUp}}));
    // The first member still cannot be reached; that failure is passed over and the second member
    // is tried.
    EXPECT_TRUE(dagView()->IsAvailable());

    // A refused first member is thrown, not passed over.
    winsim::ClusterDescription refused = Cluster(nodes[0]->networkName, {{L"EXDAG1", ClusterNodeUp}});
    refused.accessDenied = true;
    winsim::AddNamedCluster(refused);
    // The second member's cluster would still open, so the error shows that the search stops at
    // the refusal.
    const Common::Error error = Caught([&] { dagView()->IsAvailable(); });
    EXPECT_EQ(error.GetCode(), AppBackup::kClusterOpenFailed);
    EXPECT_NE(error.FindByCode(AppBackup::kCredentialsRequired).GetCode(), 0u);
#endif
}

}  // namespace
