/*
 * Checks which node of an Exchange cluster counts as the current one, how a failed cluster open is
 * classified, and where the addresses of nodes are read from. The plain tests work on hand-built
 * values. The fixture's tests run against a simulated machine whose cluster and network adapters
 * are changed step by step, so the order of statements inside them matters; on real Windows they
 * are skipped and the rest of their bodies is compiled out.
 */
#include "appdetect/exchange_discovery.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appdetect/core.h"
#include "appdetect_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include <clusapi.h>

#include "winsim/cluster_control.h"
#include "winsim/iphelper.h"
#endif

namespace {

using appdetect_test::Caught;
using appdetect_test::ChainCodes;
using MsExchangeBackup::ServerInfo;
using MsExchangeBackup::ServerInfoPtr;

// The flag has three states: true, false and null, the last made by a default Optional. Each call
// creates a new object, so comparing pointers tells two nodes apart even when their fields match.
ServerInfoPtr Node(const std::wstring& name, Core::Optional<bool> current)
{
    auto node = std::make_shared<ServerInfo>();
    node->name = name;
    node->isCurrentNode = current;
    return node;
}

TEST(ExchangeClusterNode, TheFirstCurrentNodeIsTaken)
{
    const std::vector<ServerInfoPtr> nodes{Node(L"NODE1", false), Node(L"NODE2", true), Node(L"NODE3", true)};
    // Shared pointers compare by address, so the result must be the element at index 1 itself.
    // NODE3 is current too, and a search that kept the last match would return nodes[2] and fail
    // here.
    EXPECT_EQ(MsExchangeBackup::FindCurrentClusterNode(L"EXCMS", nodes), nodes[1]);

    struct Case {
        const char* name;
        std::vector<ServerInfoPtr> nodes;
        uint32_t code;
        std::wstring text;
    } cases[] = {
        {"NoneIsCurrent", {Node(L"NODE1", false), Node(L"NODE2", false)},
         MsExchangeBackup::kExchangeClusterConfigurationInvalid,
         L"The configuration of Microsoft Exchange cluster 'EXCMS' is invalid or is being updated."},
        {"NoNodes", {}, MsExchangeBackup::kExchangeClusterConfigurationInvalid,
         L"The configuration of Microsoft Exchange cluster 'EXCMS' is invalid or is being updated."},
        // An unknown flag before the current node cannot be passed over.
        {"UnknownFlag", {Node(L"NODE1", Core::Optional<bool>()), Node(L"NODE2", true)}, Core::kOptionalValueIsNull,
         L"The optional value is null."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::Error error = Caught([&] { MsExchangeBackup::FindCurrentClusterNode(L"EXCMS", c.nodes); });
        EXPECT_EQ(error.GetCode(), c.code);
        EXPECT_EQ(error.GetDescription(), c.text);
    }
}

TEST(ExchangeClusterErrors, AbsentAndUnreachableClustersAreToldByTheirSystemError)
{
    // Both answers are checked for each row, so a row also fixes what a code must not mean: 1722
    // is unreachable but not absent, 1060 and 1753 are absent but not unreachable, and 5 is
    // neither.
    struct Case {
        const char* name;
        int32_t windowsError;  // 0: no system error in the chain
        bool absent;
        bool unreachable;
    } cases[] = {
        {"NoClusterService", 1060, true, false},
        {"EndpointNotRegistered", 1753, true, false},
        {"RpcServerUnavailable", 1722, false, true},
        {"AccessDenied", 5, false, false},
        {"NoSystemError", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The system error lies below the record of the failing open.
        Common::Error error(COMMON_LOCATION, AppBackup::kClusterOpenFailed, L"Failed to open cluster 'x'.");
        Common::Error middle(COMMON_LOCATION, AppBackup::kSystemError, L"A system error.");
        if (c.windowsError != 0)
            middle.AddWindowsError(c.windowsError);
        error.SetCause(middle);
        EXPECT_EQ(MsExchangeBackup::IsClusterAbsentError(error), c.absent);
        EXPECT_EQ(MsExchangeBackup::IsRpcServerUnavailableError(error), c.unreachable);
    }
    EXPECT_FALSE(MsExchangeBackup::IsClusterAbsentError(Common::Error()));
    EXPECT_FALSE(MsExchangeBackup::IsRpcServerUnavailableError(Common::Error()));
}

TEST(ExchangeStrategies, TheNetworkNameStrategyIgnoresCase)
{
    MsExchangeBackup::GetCurrentNodeByNetworkNameStrategy strategy(L"mbx1.example.test");
    ServerInfo server;
    // Whole names are compared: mbx1 is the first label of the strategy's name and still gives
    // false. An empty name gives a definite false too, not a null answer.
    for (const auto& [name, expected] : std::vector<std::pair<std::wstring, bool>>{
             {L"MBX1.Example.Test", true}, {L"mbx1.example.test", true}, {L"mbx1", false}, {L"", false}}) {
        server.networkName = name;
        const Core::Optional<bool> answer = strategy.IsCurrentNode(server);
        ASSERT_FALSE(answer.IsNull());
        EXPECT_EQ(answer.Get(), expected) << std::string(name.begin(), name.end());
    }
}

class ExchangeClusterAccess : public testsupport::MachineTest {
protected:
#ifndef _WIN32
    void TearDown() override { winsim::UseHostNetworkAdapters(); }

    static std::wstring Computer()
    {
        wchar_t name[256] = {};
        DWORD size = 256;
        EXPECT_TRUE(::GetComputerNameExW(ComputerNameNetBIOS, name, &size));
        return name;
    }

    // This machine and NODE2, each with an interface of its own.
    static winsim::ClusterDescription TwoNodes(const std::wstring& name)
    {
        winsim::ClusterDescription cluster;
        cluster.name = name;
        winsim::ClusterNodeDescription local{Computer(), L"1", ClusterNodeUp, {}};
        local.interfaces.push_back({L"local", std::vector<std::wstring>{L"10.1.0.1", L"10.1.0.2"}, std::nullopt});
        winsim::ClusterNodeDescription other{L"NODE2", L"2", ClusterNodeDown, {}};
        other.interfaces.push_back({L"other", std::nullopt, L"10.1.0.9"});
        cluster.nodes = {local, other};
        return cluster;
    }
#endif
};

TEST_F(ExchangeClusterAccess, AFailedOpenIsTriedAgainAndASuccessfulOneKept)
{
    SKIP_ON_REAL_WINDOWS("cluster descriptions of the stand-in's machine profile");
#ifndef _WIN32
    MsExchangeBackup::LocalClusterConfigAccesor accessor;
    Common::Error error;
    // The accessor is used before the machine has a cluster, and the same object again after it
    // joins one, which shows that a failure is not remembered.
    EXPECT_EQ(accessor.GetCluster(error), nullptr);
    EXPECT_TRUE(MsExchangeBackup::IsClusterAbsentError(error));
    EXPECT_EQ(ChainCodes(Caught([&] { accessor.GetClusterOrThrow(); })).front(), AppBackup::kClusterOpenFailed);

    winsim::SetLocalCluster(TwoNodes(L"EXCLUSTER"));
    AppBackup::WindowsClusterPtr opened = accessor.GetCluster(error);
    ASSERT_NE(opened, nullptr);
    // The variable still holds the failure of the first call, so success has to clear it.
    EXPECT_FALSE(error);
    EXPECT_EQ(opened->GetName(), L"EXCLUSTER");
    // Kept: the machine leaving the cluster does not change the answer.
    winsim::SetClusterName(L"");
    // Pointer equality shows that nothing was reopened. A new open would fail now: the end of the
    // next test clears the name in the same way and gets kClusterOpenFailed.
    EXPECT_EQ(accessor.GetClusterOrThrow(), opened);

    MsExchangeBackup::NamedClusterConfigAccesor unknown(L"dag9.example.test");
    EXPECT_EQ(unknown.GetCluster(error), nullptr);
    EXPECT_TRUE(MsExchangeBackup::IsRpcServerUnavailableError(error));
    winsim::AddNamedCluster(TwoNodes(L"dag9.example.test"));
    ASSERT_NE(unknown.GetCluster(error), nullptr);
    EXPECT_FALSE(error);
#endif
}

TEST_F(ExchangeClusterAccess, NodesAndAddressesComeFromTheirStrategies)
{
    SKIP_ON_REAL_WINDOWS("cluster descriptions and network adapters of the stand-in's machine profile");
#ifndef _WIN32
    winsim::SetLocalCluster(TwoNodes(L"EXCLUSTER"));
    Common::Error error;
    AppBackup::WindowsClusterPtr cluster = AppBackup::CreateWindowsCluster(error);
    ASSERT_NE(cluster, nullptr);

    MsExchangeBackup::GetCurrentNodeByIdStrategy byId(cluster);
    ServerInfo server;
    server.name = Computer();
    EXPECT_TRUE(byId.IsCurrentNode(server).Get());
    // NODE2 has id 2 and this machine id 1 in TwoNodes. The lower-case spelling must still lead to
    // a definite answer, which is false.
    server.name = L"node2";
    EXPECT_FALSE(byId.IsCurrentNode(server).Get());

    auto accessor = std::make_shared<MsExchangeBackup::LocalClusterConfigAccesor>();
    MsExchangeBackup::ClusterIpNodeStrategy clusterIps(accessor);
    // The old entry shows that GetNodeIps replaces the vector's content instead of appending to
    // it.
    std::vector<std::wstring> addresses{L"stale"};
    clusterIps.GetNodeIps(Computer(), addresses);
    EXPECT_EQ(addresses, (std::vector<std::wstring>{L"10.1.0.1", L"10.1.0.2"}));
    clusterIps.GetNodeIps(L"NODE2", addresses);
    EXPECT_EQ(addresses, (std::vector<std::wstring>{L"10.1.0.9"}));

    // The machine's own IPv4 addresses whatever the node asked for.
    winsim::NetworkAdapterFacts lan;
    lan.adapterName = "lan";
    lan.ifIndex = 3;
    // The IPv6 address sits between the two IPv4 ones, so the result must leave it out and keep
    // the order of the others.
    lan.unicast = {{"192.0.2.7", 24}, {"2001:db8::7", 64}, {"10.0.0.7", 8}};
    winsim::SetNetworkAdapters({lan});
    MsExchangeBackup::LocalhostIpNodeStrategy localIps;
    for (const wchar_t* node : {L"", L"NODE2"}) {
        localIps.GetNodeIps(node, addresses);
        EXPECT_EQ(addresses, (std::vector<std::wstring>{L"192.0.2.7", L"10.0.0.7"}));
    }

    // Without a cluster the cluster's strategy throws the failed open.
    winsim::SetClusterName(L"");
    // A fresh accessor is needed: the one above has kept its open cluster and would go on
    // answering.
    MsExchangeBackup::ClusterIpNodeStrategy noCluster(std::make_shared<MsExchangeBackup::LocalClusterConfigAccesor>());
    const Common::Error failed = Caught([&] { noCluster.GetNodeIps(L"NODE2", addresses); });
    EXPECT_EQ(failed.GetCode(), AppBackup::kClusterOpenFailed);
    EXPECT_TRUE(MsExchangeBackup::IsClusterAbsentError(failed));
#endif
}

}  // namespace
