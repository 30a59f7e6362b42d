/*
 * Checks what CreateWindowsCluster and the object it returns report about a cluster: its name,
 * groups, virtual servers, owners, node states and addresses, and the error chains that failures
 * give. The test bodies are compiled for platforms other than Windows, where winsim plays the
 * cluster; on real Windows the tests are skipped. A test describes a cluster through winsim, opens
 * it, and may make a named cluster API call fail with SetClusterCallFailure. Such a failure stays
 * until it is set to 0, so steps that share a cluster clear it in between. Expected chains are
 * written head first and compared through Codes.
 */
#include "appdetect/windows_cluster.h"

#include "appdetect/core.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include <clusapi.h>

#include "winsim/cluster_control.h"
#endif

namespace {

using AppBackup::CreateWindowsCluster;
using AppBackup::WindowsClusterPtr;

#ifndef _WIN32
constexpr uint32_t kSystemErrorRecord = 0x15D0038;

// Puts a Win32 code into the form of HRESULT_FROM_WIN32: 5 (ERROR_ACCESS_DENIED) becomes
// 0x80070005 and 1749 becomes 0x800706D5. The OR leaves the upper half intact for codes that fit
// in 16 bits.
uint32_t Win32(uint32_t code)
{
    return 0x80070000u | code;
}

// The codes of an error chain from its head down; a system-error record
// gives the value it carries.
std::vector<uint32_t> Codes(const Common::Error& error)
{
    constexpr uint32_t kSystemErrorKind = 0xFFF0;
    std::vector<uint32_t> codes;
    for (Common::Error at = error; !at.IsEmpty(); at = at.GetCause())
        codes.push_back(at.GetCode() == kSystemErrorKind ? static_cast<uint32_t>(at.GetNumberField("code")) : at.GetCode());
    return codes;
}

// Runs the action and returns a copy of the error it threw. If nothing is thrown, the test is
// marked as failed and an empty error comes back, so the caller's own checks still run. Exceptions
// of other types pass through to the test framework.
Common::Error ExpectThrown(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Common::Error& error) {
        return error;
    }
    ADD_FAILURE() << "no error was thrown";
    return {};
}
#endif

class WindowsCluster : public testsupport::MachineTest {
protected:
#ifndef _WIN32
    static std::wstring Computer()
    {
        wchar_t name[256] = {};
        DWORD size = 256;
        EXPECT_TRUE(::GetComputerNameExW(ComputerNameNetBIOS, name, &size));
        return name;
    }

    // This machine and two other nodes; a mailbox group with its virtual
    // server, a group without one, and a group whose resource type differs
    // from "Network Name" only in letter case.
    static winsim::ClusterDescription Mailbox()
    {
        winsim::ClusterDescription cluster;
        cluster.name = L"EXCLUSTER";
        winsim::ClusterNodeDescription local{Computer(), L"1", 0, {}};
        // The three interfaces cover the choices of GetNodeIPAddresses: address list and single
        // address together, neither, and the single address alone. The single address of
        // local-both is not in its list, so it would show up if the list did not win.
        local.interfaces.push_back({L"local-both", std::vector<std::wstring>{L"10.1.0.1", L"10.1.0.2"}, L"10.9.9.9"});
        local.interfaces.push_back({L"local-none", std::nullopt, std::nullopt});
        local.interfaces.push_back({L"local-address", std::nullopt, L"10.1.0.3"});
        cluster.nodes.push_back(local);
        // The third value is the node state: 0 above counts as online, 2 here is paused and 1
        // below is down.
        cluster.nodes.push_back({L"NODE2", L"2", 2, {}});
        cluster.nodes.push_back({L"NODE3", L"3", 1, {}});
        // This group has to stay first, because GroupStatesDecideTheOwner changes the state of
        // groups[0]. Its virtual server lists NODE2 before this machine, and that order is
        // checked.
        cluster.groups.push_back({L"Mailbox", 0, L"NODE2",
                                  {{L"Disk Q:", L"Physical Disk", L"", {}},
                                   {L"Mail Name", L"Network Name", L"MAILSRV", {L"NODE2", Computer()}}}});
        cluster.groups.push_back({L"Available Storage", 1, L"", {{L"Disk R:", L"Physical Disk", L"", {}}}});
        cluster.groups.push_back({L"Lowercase", 0, L"NODE3", {{L"Odd Name", L"network name", L"ODD", {L"NODE3"}}}});
        return cluster;
    }
#endif

    // Opens the local cluster. ASSERT macros need a function that returns void, so this one
    // records a failure with the error's text and returns null; callers must check the pointer
    // before using it.
    WindowsClusterPtr Open()
    {
        Common::Error error;
        WindowsClusterPtr cluster = CreateWindowsCluster(error);
        EXPECT_TRUE(cluster != nullptr) << (error.IsEmpty() ? std::wstring() : error.GetDescription());
        return cluster;
    }
};

TEST_F(WindowsCluster, CreationFailuresCarryTheNameAndTheirCause)
{
    SKIP_ON_REAL_WINDOWS("cluster descriptions of the stand-in's machine profile");
#ifndef _WIN32
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const wchar_t* name;  // null: the local cluster
        std::vector<uint32_t> codes;
    };
    // Two refusals, ERROR_ACCESS_DENIED and 1749, put kCredentialsRequired between the head and
    // the Win32 value. The other three cases go straight from kClusterOpenFailed to the Win32
    // value, so an unwanted credentials record would be noticed too.
    const Case cases[] = {
        {"no cluster node", [] {}, nullptr, {AppBackup::kClusterOpenFailed, Win32(ERROR_SERVICE_DOES_NOT_EXIST)}},
        {"a name that does not resolve", [] {}, L"NOWHERE",
         {AppBackup::kClusterOpenFailed, Win32(RPC_S_SERVER_UNAVAILABLE)}},
        {"access denied",
         [] {
             auto cluster = Mailbox();
             cluster.accessDenied = true;
             winsim::SetLocalCluster(cluster);
         },
         nullptr, {AppBackup::kClusterOpenFailed, AppBackup::kCredentialsRequired, Win32(ERROR_ACCESS_DENIED)}},
        {"the RPC layer's access failure",
         [] {
             winsim::SetLocalCluster(Mailbox());
             winsim::SetClusterCallFailure("OpenCluster", 1749);
         },
         nullptr, {AppBackup::kClusterOpenFailed, AppBackup::kCredentialsRequired, Win32(1749)}},
        {"a stopped service",
         [] {
             winsim::SetLocalCluster(Mailbox());
             winsim::SetClusterCallFailure("OpenCluster", EPT_S_NOT_REGISTERED);
         },
         nullptr, {AppBackup::kClusterOpenFailed, Win32(EPT_S_NOT_REGISTERED)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        winsim::SetClusterName(L"");
        // Zero clears an injected failure, so a case that injects none does not inherit one from
        // the case before it, whatever their order in the table.
        winsim::SetClusterCallFailure("OpenCluster", 0);
        c.arrange();
        Common::Error error;
        WindowsClusterPtr cluster = c.name ? CreateWindowsCluster(c.name, error) : CreateWindowsCluster(error);
        EXPECT_EQ(cluster, nullptr);
        EXPECT_EQ(Codes(error), c.codes);
        const std::wstring expected = std::wstring(L"Failed to open cluster '") + (c.name ? c.name : L"") + L"'.";
        // Position 0 means that the description starts with this text; what follows it is not
        // checked. For the local cluster the quotes are empty.
        EXPECT_EQ(error.GetDescription().find(expected), 0u) << error.GetDescription();
    }
    // The credentials record keeps the place of the failure it explains.
    winsim::SetClusterCallFailure("OpenCluster", ERROR_ACCESS_DENIED);
    Common::Error error;
    ASSERT_EQ(CreateWindowsCluster(error), nullptr);
    EXPECT_STREQ(error.GetCause().GetRecord()->file, error.GetRecord()->file);
    EXPECT_EQ(error.GetCause().GetRecord()->line, error.GetRecord()->line);
#endif
}

TEST_F(WindowsCluster, NamesGroupsAndVirtualServers)
{
    SKIP_ON_REAL_WINDOWS("cluster descriptions of the stand-in's machine profile");
#ifndef _WIN32
    winsim::SetLocalCluster(Mailbox());
    WindowsClusterPtr cluster = Open();
    ASSERT_NE(cluster, nullptr);
    EXPECT_EQ(cluster->GetName(), L"EXCLUSTER");

    // GetGroups appends and leaves earlier contents alone: the entry put in first stays, and two
    // calls list the three groups twice, seven entries in all.
    std::vector<std::wstring> groups{L"kept"};
    cluster->GetGroups(groups);
    cluster->GetGroups(groups);
    EXPECT_EQ(groups, (std::vector<std::wstring>{L"kept", L"Mailbox", L"Available Storage", L"Lowercase", L"Mailbox",
                                                 L"Available Storage", L"Lowercase"}));

    EXPECT_EQ(cluster->GetClusterInstanceName(L"Mailbox"), std::optional<std::wstring>(L"MAILSRV"));
    // The group is found although its case differs from "Mailbox". The resource type, however, is
    // compared exactly, as the loop below shows with "network name".
    EXPECT_TRUE(cluster->HasNetworkNameResource(L"mailbox"));
    // Unlike GetGroups, this call replaces the vector: the stale entry must be gone, and the nodes
    // appear in the order of the description.
    std::vector<std::wstring> nodes{L"stale"};
    cluster->GetClusterInstanceNodes(L"Mailbox", nodes);
    EXPECT_EQ(nodes, (std::vector<std::wstring>{L"NODE2", Computer()}));

    // No virtual server, or a type that differs only in letter case: nothing,
    // and no error.
    for (const wchar_t* group : {L"Available Storage", L"Lowercase"}) {
        SCOPED_TRACE(std::wstring(group));
        EXPECT_EQ(cluster->GetClusterInstanceName(group), std::nullopt);
        EXPECT_FALSE(cluster->HasNetworkNameResource(group));
        // Refilled on each pass, since otherwise an empty vector could be left from the pass
        // before instead of coming from this call.
        nodes = {L"stale"};
        cluster->GetClusterInstanceNodes(group, nodes);
        EXPECT_TRUE(nodes.empty());
    }

    // A group that does not exist is an error, in contrast to an existing group without a virtual
    // server, which gives an empty answer.
    EXPECT_EQ(Codes(ExpectThrown([&] { cluster->HasNetworkNameResource(L"Missing"); })),
              (std::vector<uint32_t>{AppBackup::kClusterGroupOpenFailed, Win32(ERROR_GROUP_NOT_FOUND)}));
    EXPECT_EQ(ExpectThrown([&] { cluster->GetClusterInstanceName(L"Missing"); }).GetDescription().find(
                  L"Failed to open group 'Missing'."),
              0u);
#endif
}

TEST_F(WindowsCluster, LongNamesAreReadWhole)
{
    SKIP_ON_REAL_WINDOWS("cluster descriptions of the stand-in's machine profile");
#ifndef _WIN32
    // Longer than the first buffer of 255 characters or bytes.
    const std::wstring longName(300, L'g');
    const std::wstring longNode(280, L'n');
    winsim::ClusterDescription description;
    description.name = std::wstring(270, L'c');
    description.nodes.push_back({longNode, std::wstring(260, L'9'), 0, {}});
    // Has the same first 259 digits as the id above, with 8 instead of 9 at the end. If ids were
    // cut at 255 characters, both nodes would look alike and IsCurrentNode would accept longNode.
    description.nodes.push_back({Computer(), std::wstring(259, L'9') + L"8", 0, {}});
    description.groups.push_back({longName, 0, longNode, {{L"Name", L"Network Name", std::wstring(400, L'v'), {longNode}}}});
    winsim::SetLocalCluster(description);
    WindowsClusterPtr cluster = Open();
    ASSERT_NE(cluster, nullptr);
    EXPECT_EQ(cluster->GetName(), description.name);
    std::vector<std::wstring> groups;
    cluster->GetGroups(groups);
    EXPECT_EQ(groups, std::vector<std::wstring>{longName});
    EXPECT_EQ(cluster->GetGroupOwner(longName), longNode);
    EXPECT_EQ(cluster->GetClusterInstanceName(longName), std::optional<std::wstring>(std::wstring(400, L'v')));
    // The node ids differ in their last of 260 characters.
    EXPECT_FALSE(cluster->IsCurrentNode(longNode));
    EXPECT_TRUE(cluster->IsCurrentNode(Computer()));
#endif
}

TEST_F(WindowsCluster, GroupStatesDecideTheOwner)
{
    SKIP_ON_REAL_WINDOWS("cluster descriptions of the stand-in's machine profile");
#ifndef _WIN32
    struct Case {
        int state;
        std::vector<uint32_t> codes;  // empty: the owner is returned
        const wchar_t* text;
    };
    // States 0, 2 and 3 return the owner; 1 throws as offline and 4 as pending. Both errors stand
    // alone in the chain, because the state itself was read and no system call failed.
    const Case cases[] = {
        {0, {}, nullptr},
        {2, {}, nullptr},
        {3, {}, nullptr},
        {1, {AppBackup::kClusterGroupOffline}, L"The resources are offline or missing from group 'Mailbox'."},
        {4, {AppBackup::kClusterGroupPending}, L"At least one resource is pending in group 'Mailbox'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        auto description = Mailbox();
        description.groups[0].state = c.state;
        winsim::SetLocalCluster(description);
        WindowsClusterPtr cluster = Open();
        ASSERT_NE(cluster, nullptr);
        // The rows without codes have a null text, so they must leave the loop body before the
        // description is searched for it.
        if (c.codes.empty()) {
            EXPECT_EQ(cluster->GetGroupOwner(L"Mailbox"), L"NODE2");
            continue;
        }
        const Common::Error error = ExpectThrown([&] { cluster->GetGroupOwner(L"Mailbox"); });
        EXPECT_EQ(Codes(error), c.codes);
        EXPECT_EQ(error.GetDescription().find(c.text), 0u);
    }
    winsim::SetLocalCluster(Mailbox());
    winsim::SetClusterCallFailure("GetClusterGroupState", ERROR_ACCESS_DENIED);
    WindowsClusterPtr cluster = Open();
    ASSERT_NE(cluster, nullptr);
    // A refused read of a group's state carries kSystemErrorRecord and no kCredentialsRequired,
    // unlike the same refusal for a node's state in the next test.
    EXPECT_EQ(Codes(ExpectThrown([&] { cluster->GetGroupOwner(L"Mailbox"); })),
              (std::vector<uint32_t>{AppBackup::kClusterGroupStateFailed, kSystemErrorRecord, Win32(ERROR_ACCESS_DENIED)}));
#endif
}

TEST_F(WindowsCluster, NodeStatesAndTheCurrentNode)
{
    SKIP_ON_REAL_WINDOWS("cluster descriptions of the stand-in's machine profile");
#ifndef _WIN32
    winsim::SetLocalCluster(Mailbox());
    WindowsClusterPtr cluster = Open();
    ASSERT_NE(cluster, nullptr);
    EXPECT_TRUE(cluster->IsNodeOnline(Computer()));
    EXPECT_FALSE(cluster->IsNodeOnline(L"NODE2"));  // paused
    // The node is listed as NODE3, so this also checks that a node is found whatever the case of
    // its name; an unknown name would throw instead of returning false.
    EXPECT_FALSE(cluster->IsNodeOnline(L"node3"));  // down
    EXPECT_TRUE(cluster->IsCurrentNode(Computer()));
    EXPECT_FALSE(cluster->IsCurrentNode(L"NODE2"));

    EXPECT_EQ(Codes(ExpectThrown([&] { cluster->IsNodeOnline(L"NODE9"); })),
              (std::vector<uint32_t>{AppBackup::kClusterNodeOpenFailed, Win32(ERROR_CLUSTER_NODE_NOT_FOUND)}));
    // When the state cannot be read, IsNodeOnline must throw and not answer false, which would
    // look like a node that is down.
    winsim::SetClusterCallFailure("GetClusterNodeState", ERROR_ACCESS_DENIED);
    const Common::Error denied = ExpectThrown([&] { cluster->IsNodeOnline(L"NODE2"); });
    EXPECT_EQ(Codes(denied), (std::vector<uint32_t>{AppBackup::kClusterNodeStateFailed,
                                                     AppBackup::kCredentialsRequired, Win32(ERROR_ACCESS_DENIED)}));
    EXPECT_EQ(denied.GetDescription().find(L"Failed to request the node state for 'NODE2'."), 0u);
    // Cleared before the next step, so that GetClusterNodeId is the one call that fails there.
    winsim::SetClusterCallFailure("GetClusterNodeState", 0);
    winsim::SetClusterCallFailure("GetClusterNodeId", ERROR_INVALID_FUNCTION);
    EXPECT_EQ(Codes(ExpectThrown([&] { cluster->IsCurrentNode(L"NODE2"); })),
              (std::vector<uint32_t>{AppBackup::kClusterInternalError, kSystemErrorRecord, Win32(ERROR_INVALID_FUNCTION)}));
#endif
}

TEST_F(WindowsCluster, NodeAddressesPreferTheIPv4List)
{
    SKIP_ON_REAL_WINDOWS("cluster descriptions of the stand-in's machine profile");
#ifndef _WIN32
    winsim::SetLocalCluster(Mailbox());
    WindowsClusterPtr cluster = Open();
    ASSERT_NE(cluster, nullptr);
    std::vector<std::wstring> addresses{L"stale"};
    cluster->GetNodeIPAddresses(Computer(), addresses);
    // Both properties: only the list; neither: nothing; "Address" alone: it.
    EXPECT_EQ(addresses, (std::vector<std::wstring>{L"10.1.0.1", L"10.1.0.2", L"10.1.0.3"}));
    cluster->GetNodeIPAddresses(L"NODE2", addresses);
    EXPECT_TRUE(addresses.empty());

    struct Case {
        const char* function;
        DWORD code;
        std::vector<uint32_t> codes;
    };
    // The cases break one call each at successive stages: listing the node's interfaces, opening
    // one, and reading its properties. A refusal on opening an interface adds
    // kCredentialsRequired; the failed property read adds kSystemErrorRecord.
    const Case cases[] = {
        {"ClusterNodeOpenEnum", ERROR_INVALID_FUNCTION,
         {AppBackup::kClusterEnumerationOpenFailed, Win32(ERROR_INVALID_FUNCTION)}},
        {"OpenClusterNetInterface", ERROR_ACCESS_DENIED,
         {AppBackup::kClusterNetInterfaceOpenFailed, AppBackup::kCredentialsRequired, Win32(ERROR_ACCESS_DENIED)}},
        {"ClusterNetInterfaceControl", ERROR_INVALID_FUNCTION,
         {AppBackup::kClusterInternalError, kSystemErrorRecord, Win32(ERROR_INVALID_FUNCTION)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        winsim::SetClusterCallFailure(c.function, c.code);
        EXPECT_EQ(Codes(ExpectThrown([&] { cluster->GetNodeIPAddresses(Computer(), addresses); })), c.codes);
        // Left in place, a failure at an earlier stage would hide the later one that the next case
        // is about.
        winsim::SetClusterCallFailure(c.function, 0);
    }
#endif
}

TEST_F(WindowsCluster, ANamedClusterIsReadLikeTheLocalOne)
{
    SKIP_ON_REAL_WINDOWS("cluster descriptions of the stand-in's machine profile");
#ifndef _WIN32
    winsim::ClusterDescription dag;
    dag.name = L"DAG1";
    dag.nodes.push_back({L"MBX1", L"1", 0, {}});
    dag.groups.push_back({L"Cluster Group", 0, L"MBX1", {{L"Cluster Name", L"Network Name", L"DAG1", {L"MBX1"}}}});
    winsim::AddNamedCluster(dag);
    Common::Error error;
    // The lookup ignores case: "dag1" finds DAG1. GetName then returns the cluster's own spelling,
    // while the error at the end of the test keeps the spelling that was asked for.
    WindowsClusterPtr cluster = CreateWindowsCluster(L"dag1", error);
    ASSERT_NE(cluster, nullptr);
    EXPECT_EQ(cluster->GetName(), L"DAG1");
    EXPECT_EQ(cluster->GetGroupOwner(L"Cluster Group"), L"MBX1");
    // This machine is no node of that cluster.
    EXPECT_EQ(Codes(ExpectThrown([&] { cluster->IsCurrentNode(L"MBX1"); })),
              (std::vector<uint32_t>{AppBackup::kClusterInternalError, kSystemErrorRecord,
                                     Win32(ERROR_SERVICE_DOES_NOT_EXIST)}));

    // A failing read of the cluster's own name names the cluster as asked.
    winsim::SetClusterCallFailure("GetClusterInformation", ERROR_INVALID_FUNCTION);
    const Common::Error failed = ExpectThrown([&] { cluster->GetName(); });
    winsim::SetClusterCallFailure("GetClusterInformation", 0);
    EXPECT_EQ(Codes(failed), (std::vector<uint32_t>{AppBackup::kClusterResourceOpenFailed, kSystemErrorRecord,
                                                    Win32(ERROR_INVALID_FUNCTION)}));
    EXPECT_EQ(failed.GetDescription(), L"Failed to open resource 'dag1'.");
#endif
}

}  // namespace
