#include <windows.h>

#include <clusapi.h>

#include <gtest/gtest.h>

#include "testsupport/machine_fixture.h"
#include "winsim/cluster_control.h"

namespace {

class Cluster : public testsupport::MachineTest {};

TEST_F(Cluster, AMachineWithoutClusterHasNoServiceToAnswer)
{
    for (const wchar_t* name : {L"localhost", static_cast<const wchar_t*>(nullptr), L"other"}) {
        ::SetLastError(0);
        EXPECT_EQ(::OpenCluster(name), nullptr);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    }
}

TEST_F(Cluster, ADeclaredClusterOpensForLocalNamesAndItsOwn)
{
    winsim::SetClusterName(L"HVCLUSTER");
    for (const wchar_t* name : {L"localhost", L"LOCALHOST", L".", static_cast<const wchar_t*>(nullptr), L"hvcluster"}) {
        HCLUSTER cluster = ::OpenCluster(name);
        ASSERT_NE(cluster, nullptr);
        EXPECT_TRUE(::CloseCluster(cluster));
    }
    EXPECT_EQ(::OpenCluster(L"elsewhere"), nullptr);
    winsim::SetClusterName(L"");
    EXPECT_EQ(::OpenCluster(L"localhost"), nullptr);
    EXPECT_FALSE(::CloseCluster(nullptr));
}

}  // namespace

namespace {

using OpenClusterFunction = HCLUSTER(WINAPI*)(LPCWSTR);

TEST_F(Cluster, TheApiIsFoundAtRunTimeWhereTheMachineHasIt)
{
    winsim::SetClusterName(L"HVCLUSTER");
    HMODULE clusapi = ::LoadLibraryW(L"clusapi.dll");
    ASSERT_NE(clusapi, nullptr);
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
    clusapi = ::LoadLibraryW(L"clusapi");
    EXPECT_NE(clusapi, nullptr);
    EXPECT_TRUE(::FreeLibrary(clusapi));
}

}  // namespace
