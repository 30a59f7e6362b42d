/*
 * Exercises the simulated failover-cluster API from the caller's side. Each test declares a
 * cluster or its name through the winsim control calls, or just loads the libraries, and then
 * checks handles, error codes, counts and text. Several tests share the description built by
 * TwoNodes, so its literals and the values they expect must change together. The description goes
 * in before OpenCluster, and groups, resources, nodes and interfaces are then opened from the
 * cluster handle. The last tests reach the same functions through the module table.
 */
#include <windows.h>

#include <clusapi.h>
#include <resapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/cluster_control.h"

namespace {

// Adds only static helpers to the machine fixture, so tests share no data through this class.
class Cluster : public testsupport::MachineTest {
protected:
    static std::wstring Computer()
    {
        wchar_t name[256] = {};
        DWORD size = 256;
        // A non-fatal check, because the ASSERT macros return without a value and cannot be used
        // in a function that returns a string.
        EXPECT_TRUE(::GetComputerNameExW(ComputerNameNetBIOS, name, &size));
        return name;
    }

    // Two nodes (this machine and NODE2), one group with a virtual server,
    // one without.
    static winsim::ClusterDescription TwoNodes()
    {
        winsim::ClusterDescription cluster;
        cluster.name = L"HVCLUSTER";
        // Carrying the real computer name makes this the local node. Its id "1" is what
        // GetClusterNodeId later reports for a null node.
        winsim::ClusterNodeDescription local{Computer(), L"1", 0, {}};
        local.interfaces.push_back({L"if-a", std::vector<std::wstring>{L"10.0.0.1", L"10.0.0.2"}, L"10.0.0.1"});
        // Both address properties are absent here, not empty, so a search for either one reports
        // ERROR_FILE_NOT_FOUND.
        local.interfaces.push_back({L"if-b", std::nullopt, std::nullopt});
        cluster.nodes.push_back(local);
        // State 2 reads back as ClusterNodePaused. The interface has a single address but no
        // address list, so the two searches on it give different results.
        cluster.nodes.push_back({L"NODE2", L"2", 2, {{L"if-c", std::nullopt, L"10.0.0.3"}}});
        // State 3 reads back as ClusterGroupPartialOnline, and NODE2 is the owner returned with
        // it.
        cluster.groups.push_back({L"MailGroup", 3, L"NODE2",
                                  {{L"Disk", L"Physical Disk", L"", {}},
                                   {L"Name", L"Network Name", L"MAILSRV", {L"NODE2", Computer()}}}});
        cluster.groups.push_back({L"Available Storage", 1, L"", {}});
        return cluster;
    }

    // Collects the names in index order and leaves the enumeration open, so the caller still has
    // to close it.
    static std::vector<std::wstring> Enumerate(HCLUSENUM enumeration)
    {
        std::vector<std::wstring> names;
        for (DWORD i = 0; i < ::ClusterGetEnumCount(enumeration); ++i) {
            wchar_t name[64];
            // Set anew on each pass because ClusterEnum overwrites it with the length of the name.
            // Left at 9 after "MailGroup", it would be too small for the 17 characters of
            // "Available Storage".
            DWORD count = 64;
            DWORD type = 0;
            EXPECT_EQ(::ClusterEnum(enumeration, i, &type, name, &count), static_cast<DWORD>(ERROR_SUCCESS));
            names.emplace_back(name, count);
        }
        return names;
    }
};

TEST_F(Cluster, OpeningFailsAsWindowsDoesForEachKindOfAbsence)
{
    struct Case {
        const wchar_t* name;
        bool declareLocal;
        bool denied;
        DWORD expected;
    };
    // Local names without a cluster report a missing service. A foreign name reports an
    // unavailable server, even when a local cluster exists, as in the fourth row. Denial needs a
    // cluster that is declared and then refuses the caller.
    const Case cases[] = {
        {L"localhost", false, false, ERROR_SERVICE_DOES_NOT_EXIST},
        {nullptr, false, false, ERROR_SERVICE_DOES_NOT_EXIST},
        {L"other", false, false, RPC_S_SERVER_UNAVAILABLE},
        {L"elsewhere", true, false, RPC_S_SERVER_UNAVAILABLE},
        {L"localhost", true, true, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        winsim::SetClusterName(L"");
        if (c.declareLocal) {
            auto cluster = TwoNodes();
            cluster.accessDenied = c.denied;
            winsim::SetLocalCluster(cluster);
        }
        ::SetLastError(0);
        // The last error was zeroed just before, so the code compared below cannot be left over
        // from an earlier row.
        EXPECT_EQ(::OpenCluster(c.name), nullptr);
        EXPECT_EQ(::GetLastError(), c.expected) << (c.name ? c.name : L"(null)");
    }
    winsim::SetLocalCluster(TwoNodes());
    // The forced failure is keyed by function name and wins even though the declared cluster would
    // open.
    winsim::SetClusterCallFailure("OpenCluster", EPT_S_NOT_REGISTERED);
    EXPECT_EQ(::OpenCluster(nullptr), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(EPT_S_NOT_REGISTERED));
    // Zero lifts the forced failure, so the same call now succeeds.
    winsim::SetClusterCallFailure("OpenCluster", 0);
    HCLUSTER cluster = ::OpenCluster(nullptr);
    ASSERT_NE(cluster, nullptr);
    EXPECT_TRUE(::CloseCluster(cluster));
    EXPECT_FALSE(::CloseCluster(nullptr));
}

TEST_F(Cluster, LocalNamesTheClustersOwnNameAndNamedClustersOpen)
{
    // A name alone is enough for the local cluster to open; no nodes or groups are described here.
    winsim::SetClusterName(L"HVCLUSTER");
    EXPECT_EQ(winsim::ClusterName(), L"HVCLUSTER");
    winsim::ClusterDescription dag;
    // The parentheses and the asterisk are ordinary characters of the name, which is matched below
    // in lower case.
    dag.name = L"DAG(1)*";
    winsim::AddNamedCluster(dag);
    // The cast gives the null entry the same type as the literals; a bare nullptr would stop the
    // compiler from deducing one element type for the list.
    for (const wchar_t* name : {L"localhost", L"LOCALHOST", L".", static_cast<const wchar_t*>(nullptr), L"hvcluster",
                                L"dag(1)*"}) {
        HCLUSTER cluster = ::OpenCluster(name);
        ASSERT_NE(cluster, nullptr) << (name ? name : L"(null)");
        EXPECT_TRUE(::CloseCluster(cluster));
    }
    const std::wstring computer = Computer();
    HCLUSTER cluster = ::OpenCluster(computer.c_str());
    ASSERT_NE(cluster, nullptr);
    ::CloseCluster(cluster);
}

TEST_F(Cluster, TextAnswersFollowTheBufferProtocol)
{
    winsim::SetLocalCluster(TwoNodes());
    HCLUSTER cluster = ::OpenCluster(nullptr);
    ASSERT_NE(cluster, nullptr);
    wchar_t small[4];
    // Capacity in characters on the way in, length on the way out, so it is set again before each
    // call that depends on it.
    DWORD count = 4;
    EXPECT_EQ(::GetClusterInformation(cluster, small, &count, nullptr), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(count, 9u);  // without the terminating zero
    count = 9;  // no room for the zero yet
    wchar_t exact[10];
    EXPECT_EQ(::GetClusterInformation(cluster, exact, &count, nullptr), static_cast<DWORD>(ERROR_MORE_DATA));
    count = 10;
    EXPECT_EQ(::GetClusterInformation(cluster, exact, &count, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(std::wstring(exact), L"HVCLUSTER");
    count = 0;
    // With a null buffer the call is a size query and succeeds despite the zero count. A caller
    // must add one to the result for the terminating zero before allocating.
    EXPECT_EQ(::GetClusterInformation(cluster, nullptr, &count, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(count, 9u);

    // The group was declared as "MailGroup", so the lookup ignores case.
    HGROUP group = ::OpenClusterGroup(cluster, L"mailgroup");
    ASSERT_NE(group, nullptr);
    count = 2;
    ::SetLastError(0);
    // This function returns a state instead of an error code, so failure shows as the unknown
    // state and the reason is in the last error. "NODE2" needs 5 characters plus the zero, and
    // only 2 are offered.
    EXPECT_EQ(::GetClusterGroupState(group, small, &count), ClusterGroupStateUnknown);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(count, 5u);
    wchar_t owner[8];
    count = 8;
    EXPECT_EQ(::GetClusterGroupState(group, owner, &count), ClusterGroupPartialOnline);
    EXPECT_EQ(std::wstring(owner), L"NODE2");
    EXPECT_TRUE(::CloseClusterGroup(group));

    HRESOURCE resource = ::OpenClusterResource(cluster, L"Name");
    ASSERT_NE(resource, nullptr);
    DWORD returned = 0;
    EXPECT_EQ(::ClusterResourceControl(resource, nullptr, CLUSCTL_RESOURCE_GET_NETWORK_NAME, nullptr, 0, small,
                                       sizeof(small), &returned),
              static_cast<DWORD>(ERROR_MORE_DATA));
    // Control calls count bytes and include the terminating zero, unlike the text calls above:
    // "MAILSRV" is 7 characters, plus one.
    EXPECT_EQ(returned, 8 * sizeof(wchar_t));
    wchar_t network[16];
    EXPECT_EQ(::ClusterResourceControl(resource, nullptr, CLUSCTL_RESOURCE_GET_NETWORK_NAME, nullptr, 0, network,
                                       sizeof(network), &returned),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(std::wstring(network), L"MAILSRV");
    EXPECT_TRUE(::CloseClusterResource(resource));
    HRESOURCE disk = ::OpenClusterResource(cluster, L"Disk");
    ASSERT_NE(disk, nullptr);
    // A disk resource has no network name, and the request is refused as an invalid function
    // instead of returning empty text.
    EXPECT_EQ(::ClusterResourceControl(disk, nullptr, CLUSCTL_RESOURCE_GET_NETWORK_NAME, nullptr, 0, network,
                                       sizeof(network), &returned),
              static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    ::CloseClusterResource(disk);
    ::CloseCluster(cluster);
}

TEST_F(Cluster, EnumerationsListTheDescribedObjects)
{
    winsim::SetLocalCluster(TwoNodes());
    HCLUSTER cluster = ::OpenCluster(nullptr);
    ASSERT_NE(cluster, nullptr);
    HCLUSENUM groups = ::ClusterOpenEnum(cluster, CLUSTER_ENUM_GROUP);
    ASSERT_NE(groups, nullptr);
    // The order is that of the description, not alphabetical.
    EXPECT_EQ(Enumerate(groups), (std::vector<std::wstring>{L"MailGroup", L"Available Storage"}));
    wchar_t name[8];
    DWORD count = 8;
    // Two groups take indexes 0 and 1, so index 2 is the first past the end.
    EXPECT_EQ(::ClusterEnum(groups, 2, nullptr, name, &count), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(::ClusterCloseEnum(groups), static_cast<DWORD>(ERROR_SUCCESS));

    HNODE node = ::OpenClusterNode(cluster, L"node2");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(::GetClusterNodeState(node), ClusterNodePaused);
    wchar_t id[8];
    count = 8;
    EXPECT_EQ(::GetClusterNodeId(node, id, &count), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(std::wstring(id), L"2");
    count = 8;
    // A null node means the local one, so the id is "1" although a handle to NODE2 is open.
    EXPECT_EQ(::GetClusterNodeId(nullptr, id, &count), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(std::wstring(id), L"1");
    HNODEENUM interfaces = ::ClusterNodeOpenEnum(node, CLUSTER_NODE_ENUM_NETINTERFACES);
    ASSERT_NE(interfaces, nullptr);
    // Only if-c belongs to NODE2; the two interfaces of the local node are not counted.
    EXPECT_EQ(::ClusterNodeGetEnumCount(interfaces), 1u);
    ::ClusterNodeCloseEnum(interfaces);
    ::CloseClusterNode(node);

    EXPECT_EQ(::OpenClusterNode(cluster, L"NODE9"), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_CLUSTER_NODE_NOT_FOUND));
    EXPECT_EQ(::OpenClusterGroup(cluster, L"nothing"), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_GROUP_NOT_FOUND));

    // The failure touches the state query alone: opening the node still works, and only the query
    // returns the unknown state.
    winsim::SetClusterCallFailure("GetClusterNodeState", ERROR_ACCESS_DENIED);
    node = ::OpenClusterNode(cluster, L"NODE2");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(::GetClusterNodeState(node), ClusterNodeStateUnknown);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ::CloseClusterNode(node);
    ::CloseCluster(cluster);
}

TEST_F(Cluster, InterfacePropertiesAreAPropertyListThatResutilsSearches)
{
    winsim::SetLocalCluster(TwoNodes());
    HCLUSTER cluster = ::OpenCluster(nullptr);
    ASSERT_NE(cluster, nullptr);
    // The expected texts are compared only when the matching result is ERROR_SUCCESS; otherwise
    // they stay empty and unused.
    struct Case {
        const wchar_t* interfaceName;
        DWORD ipv4Result;
        std::vector<std::wstring> ipv4;
        DWORD addressResult;
        std::wstring address;
    };
    const Case cases[] = {
        {L"if-a", ERROR_SUCCESS, {L"10.0.0.1", L"10.0.0.2"}, ERROR_SUCCESS, L"10.0.0.1"},
        {L"if-b", ERROR_FILE_NOT_FOUND, {}, ERROR_FILE_NOT_FOUND, L""},
        {L"if-c", ERROR_FILE_NOT_FOUND, {}, ERROR_SUCCESS, L"10.0.0.3"},
    };
    for (const auto& c : cases) {
        HNETINTERFACE netInterface = ::OpenClusterNetInterface(cluster, c.interfaceName);
        ASSERT_NE(netInterface, nullptr);
        DWORD size = 0;
        // The first call has no buffer and only learns the byte size; the second fills a list of
        // exactly that size.
        EXPECT_EQ(::ClusterNetInterfaceControl(netInterface, nullptr, CLUSCTL_NETINTERFACE_GET_RO_COMMON_PROPERTIES,
                                               nullptr, 0, nullptr, 0, &size),
                  static_cast<DWORD>(ERROR_SUCCESS));
        std::vector<unsigned char> list(size);
        EXPECT_EQ(::ClusterNetInterfaceControl(netInterface, nullptr, CLUSCTL_NETINTERFACE_GET_RO_COMMON_PROPERTIES,
                                               nullptr, 0, list.data(), size, &size),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ::CloseClusterNetInterface(netInterface);

        LPWSTR found = nullptr;
        DWORD bytes = 0;
        // On success the search hands over a newly allocated copy, which the test must release
        // with LocalFree before the pointer is reused.
        EXPECT_EQ(::ResUtilFindMultiSzProperty(list.data(), size, L"IPv4Addresses", &found, &bytes), c.ipv4Result);
        if (c.ipv4Result == ERROR_SUCCESS) {
            std::vector<std::wstring> addresses;
            for (const wchar_t* at = found; *at != L'\0'; at += std::wcslen(at) + 1)
                addresses.emplace_back(at);
            EXPECT_EQ(addresses, c.ipv4);
            ::LocalFree(found);
        }
        EXPECT_EQ(::ResUtilFindSzProperty(list.data(), size, L"Address", &found), c.addressResult);
        if (c.addressResult == ERROR_SUCCESS) {
            EXPECT_EQ(std::wstring(found), c.address);
            ::LocalFree(found);
        }
        // A property of another format, and lists cut short.
        EXPECT_EQ(::ResUtilFindSzProperty(list.data(), size, L"DhcpEnabled", &found),
                  static_cast<DWORD>(ERROR_INVALID_DATA));
        // Six bytes hold the 4-byte property count and just half of the first syntax value, so the
        // list is rejected before any name can be compared.
        EXPECT_EQ(::ResUtilFindSzProperty(list.data(), 6, L"Address", &found), static_cast<DWORD>(ERROR_INVALID_DATA));
        // Searching for an absent name forces a walk through the whole list, which then runs into
        // the missing 8 bytes. The result is invalid data, not the not-found code an intact list
        // gives.
        EXPECT_EQ(::ResUtilFindSzProperty(list.data(), size - 8, L"Missing", &found),
                  static_cast<DWORD>(ERROR_INVALID_DATA));
    }
    ::CloseCluster(cluster);
}

TEST_F(Cluster, TheModuleTableServesTheClusterLibraries)
{
    HMODULE clusapi = ::LoadLibraryW(L"clusapi.dll");
    ASSERT_NE(clusapi, nullptr);
    // Looking the function up by name must yield the very address the test links to. The cast goes
    // through a plain function pointer type to avoid warnings about incompatible function types.
    EXPECT_EQ(::GetProcAddress(clusapi, "ClusterNetInterfaceControl"),
              reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&ClusterNetInterfaceControl)));
    HMODULE resutils = ::LoadLibraryW(L"resutils.dll");
    ASSERT_NE(resutils, nullptr);
    EXPECT_NE(::GetProcAddress(resutils, "ResUtilFindMultiSzProperty"), nullptr);
    ::FreeLibrary(resutils);
    ::FreeLibrary(clusapi);
}

}  // namespace

namespace {

using OpenClusterFunction = HCLUSTER(WINAPI*)(LPCWSTR);

TEST_F(Cluster, TheApiIsFoundAtRunTimeWhereTheMachineHasIt)
{
    winsim::SetClusterName(L"HVCLUSTER");
    HMODULE clusapi = ::LoadLibraryW(L"clusapi.dll");
    ASSERT_NE(clusapi, nullptr);
    // The type must repeat the WINAPI calling convention and the exact signature, since nothing
    // checks them once the address is cast.
    const auto open = reinterpret_cast<OpenClusterFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(clusapi, "OpenCluster")));
    const auto close = reinterpret_cast<BOOL(WINAPI*)(HCLUSTER)>(
        reinterpret_cast<void (*)()>(::GetProcAddress(clusapi, "CloseCluster")));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(close, nullptr);
    HCLUSTER cluster = open(L"localhost");
    ASSERT_NE(cluster, nullptr);
    EXPECT_TRUE(close(cluster));
    EXPECT_TRUE(::FreeLibrary(clusapi));

    // A machine without the library: the load fails as for any missing DLL.
    winsim::SetClusterApiAvailable(false);
    EXPECT_FALSE(winsim::IsClusterApiAvailable());
    ::SetLastError(0);
    EXPECT_EQ(::LoadLibraryW(L"clusapi.dll"), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    winsim::SetClusterApiAvailable(true);
    // Given without an extension, the name gets the default ".dll" from the loader, and the
    // library can be loaded again once it is available.
    clusapi = ::LoadLibraryW(L"clusapi");
    EXPECT_NE(clusapi, nullptr);
    EXPECT_TRUE(::FreeLibrary(clusapi));
}

}  // namespace
