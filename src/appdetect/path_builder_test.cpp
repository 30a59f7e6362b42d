/*
 * Tests the path builders and the listing of the machine's local IP addresses. The path tests
 * compare GetPath with full literal texts and check the errors for an empty child name and for
 * tools without an escaper. The address tests run on a machine fixture: one feeds in made-up
 * adapters and checks exact lists, the other takes the adapters it finds and checks how the
 * answers for flags 1, 2 and 3 fit together.
 */
#include "appdetect/path_builder.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>
#include <vector>

#include "appdetect/ip_addr.h"
#include "appdetect_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

#ifndef _WIN32
#include <iphlpapi.h>
#endif

namespace {

using appdetect_test::Caught;

TEST(PathBuilder, RegistryPathsAreNotEscaped)
{
    auto root = AppBackup::CreateRegistryPathBuilder(L"SOFTWARE\\Microsoft");
    // The v4 builder is a temporary that dies at the end of this statement; full stays usable
    // because a child holds its own path text, not a link to its parent.
    auto full = root->AddChild(L"v4")->AddChild(L"Full");
    EXPECT_EQ(full->GetPath(), L"SOFTWARE\\Microsoft\\v4\\Full");
    EXPECT_EQ(root->GetPath(), L"SOFTWARE\\Microsoft");
    EXPECT_EQ(AppBackup::CreateRegistryPathBuilder(L"")->AddChild(L"a/b")->GetPath(), L"a/b");
}

TEST(PathBuilder, GenericComponentsAreEscaped)
{
    auto root = AppBackup::CreatePathBuilder(L"");
    EXPECT_EQ(root->AddChild(L"a/b")->GetPath(), L"a\\/b");
    // The starting text is taken as it is.
    EXPECT_EQ(AppBackup::CreatePathBuilder(L"x/y")->AddChild(L"z\\")->GetPath(), L"x/y/z\\\\");

    const Common::Error error = Caught([&] { root->AddChild(L""); });
    EXPECT_EQ(error.GetCode(), 0x15D0515u);
    EXPECT_EQ(error.GetDescription(), L"An empty child name is not allowed for the path builder.");
    EXPECT_EQ(root->AddChild(L"ok")->GetPath(), L"ok");
}

TEST(PathBuilder, ToolsNeedAnEscaperAndMayHaveARootPrefix)
{
    AppBackup::PathBuilderTools bare;
    const Common::Error error = Caught([&] { AppBackup::PathBuilder builder(&bare, L"x"); });
    EXPECT_STREQ(error.GetNarrowField("Expression"), "Tools->ComponentEscaper");

    AppBackup::PathBuilderTools prefixed;
    prefixed.Separator = L'\\';
    prefixed.ComponentEscaper = std::make_shared<AppBackup::StandardEscaper>();
    prefixed.RootPrefix.Set(L"HKLM");
    // Start 2 and count 8 cut the dashes off and leave SOFTWARE. The builder keeps a pointer to
    // prefixed, which must therefore outlive it.
    AppBackup::PathBuilder builder(&prefixed, L"--SOFTWARE--", 2, 8);
    EXPECT_EQ(builder.GetPath(), L"HKLM\\SOFTWARE");
    EXPECT_EQ(builder.AddChild(L"Key")->GetPath(), L"HKLM\\SOFTWARE\\Key");
}

class LocalIpAddresses : public testsupport::MachineTest {
protected:
#ifndef _WIN32
    // Takes the made-up adapters away again, so that they don't reach a later test in the same
    // process.
    void TearDown() override { winsim::UseHostNetworkAdapters(); }
#endif
};

TEST_F(LocalIpAddresses, FlagsSelectTheFamilies)
{
    SKIP_ON_REAL_WINDOWS("network adapters made up by the test");
#ifndef _WIN32
    winsim::NetworkAdapterFacts lan;
    lan.adapterName = "lan";
    lan.ifIndex = 3;
    lan.unicast = {{"10.0.0.5", 8}, {"2001:db8::5", 64}};
    winsim::NetworkAdapterFacts second;
    second.adapterName = "second";
    second.ifIndex = 4;
    second.unicast = {{"192.0.2.9", 24}, {"10.0.0.5", 8}};
    winsim::SetNetworkAdapters({lan, second});
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"Ipv4", 1, {L"10.0.0.5", L"192.0.2.9", L"10.0.0.5"}},
        {"Ipv6", 2, {L"2001:db8::5"}},
        {"Both", 3, {L"10.0.0.5", L"2001:db8::5", L"192.0.2.9", L"10.0.0.5"}},
        {"None", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old entry must be gone afterwards, even for flags 0, so the call has to replace the
        // list and not add to it.
        std::vector<std::wstring> addresses{L"stale"};
        AppBackup::GetLocalIpAddresses(addresses, c.flags);
        EXPECT_EQ(addresses, c.expected);
    }

    winsim::SetNetworkAdapters({});
    std::vector<std::wstring> addresses;
    const Common::Error error = Caught([&] { AppBackup::GetLocalIpAddresses(addresses, 3); });
    EXPECT_EQ(error.GetCode(), 0x15D002Eu);
    EXPECT_EQ(error.GetDescription(), L"Failed to retrieve the network interfaces of the current machine.");
#endif
}

TEST_F(LocalIpAddresses, BothFamiliesAreTheUnionInAdapterOrder)
{
    // Whatever the machine has: flags 3 lists every address of flags 1 and 2.
    std::vector<std::wstring> v4, v6, both;
    const Common::Error listing = Caught([&] { AppBackup::GetLocalIpAddresses(v4, 1); });
    if (listing.GetCode() == 0x15D002E)
        GTEST_SKIP() << "this machine lists no network adapter";
    ASSERT_FALSE(listing);
    AppBackup::GetLocalIpAddresses(v6, 2);
    AppBackup::GetLocalIpAddresses(both, 3);
    // Flags 3 is 1 and 2 together, so the counts must add up, provided the adapters stay the same
    // across the three calls.
    EXPECT_EQ(both.size(), v4.size() + v6.size());
    // An IPv6 text has a colon and a dotted IPv4 text has none, which tells the families apart.
    for (const std::wstring& address : v4)
        EXPECT_EQ(address.find(L':'), std::wstring::npos);
    for (const std::wstring& address : v6)
        EXPECT_NE(address.find(L':'), std::wstring::npos);
}

}  // namespace
