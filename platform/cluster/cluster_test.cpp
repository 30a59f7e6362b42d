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
