/*
 * Tests the socket address methods, the netmask conversion and the adapter listing. Addresses are
 * made from literals by the resolver, so the tests need no hand-built socket structures. Most
 * adapter tests describe made-up adapters to the simulated system and are skipped on real Windows,
 * while the last one takes the adapters of the host. The fixture puts the host's adapters back
 * after each test, so made-up ones do not reach the next.
 */
#include "net/addr_supp.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <iphlpapi.h>

#include <string>
#include <vector>

#include "net/interruptible_socket.h"
#include "testsupport/assertion_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"

namespace {

// A failed lookup is recorded with its text and gives an empty address, so the caller goes on
// without reading from an empty list.
Network::SocketAddress Numeric(const char* text)
{
    std::vector<Network::SocketAddress> list;
    EXPECT_TRUE(Network::ResolveAddresses(list, text, AF_UNSPEC, SOCK_STREAM, 0, 0)) << text;
    return list.empty() ? Network::SocketAddress{} : list.front();
}

struct SocketAddressCase {
    const char* name;
    const char* address;
    bool ipv4;
    bool loopback;
};

// Each literal also goes back to text through GetHostName and must come out unchanged, so the
// table has to hold addresses in the form the system prints them.
TEST(SocketAddress, FamilyAndLoopbackTests)
{
    const SocketAddressCase cases[] = {
        {"Ipv4Loopback", "127.0.0.1", true, true},
        {"OtherLoopbackNet", "127.0.0.2", true, false},
        {"Ipv4Private", "10.1.2.3", true, false},
        {"Ipv6Loopback", "::1", false, true},
        {"MappedLoopback", "::ffff:127.0.0.1", false, true},
        {"MappedOther", "::ffff:10.0.0.1", false, false},
        {"Ipv6Other", "::2", false, false},
        {"LinkLocal", "fe80::1", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto address = Numeric(c.address);
        EXPECT_EQ(address.IsIPv4(), c.ipv4);
        EXPECT_EQ(address.IsLoopback(), c.loopback);
        char text[256];
        ASSERT_TRUE(address.GetHostName(text, sizeof text, false));
        EXPECT_EQ(std::string(text), c.address);
    }
    // Too short to hold an address.
    auto truncated = Numeric("127.0.0.1");
    // One byte less than an IPv4 socket structure, which is 16 bytes long. The content is still
    // that of a loopback address, so the length alone must decide.
    truncated.length = 15;
    EXPECT_FALSE(truncated.IsIPv4());
    EXPECT_FALSE(truncated.IsLoopback());
    // The text needs 9 bytes with its terminator, so the call has to fail and not cut it short.
    char tiny[4];
    EXPECT_FALSE(Numeric("10.1.2.3").GetHostName(tiny, sizeof tiny, false));
}

struct NetmaskCase {
    const char* name;
    // Written in host order to be readable; the test converts it, as the function expects network
    // order.
    uint32_t mask;  // host order
    uint8_t prefix;
    bool reported;
};

TEST(NetmaskToPrefixLength, ContiguousMasksOnly)
{
    const NetmaskCase cases[] = {
        {"Class C", 0xFFFFFF00u, 24, false}, {"All", 0xFFFFFFFFu, 32, false},
        {"None", 0x00000000u, 0, false},     {"Top bit", 0x80000000u, 1, false},
        {"Slash 22", 0xFFFFFC00u, 22, false}, {"Gap", 0xFF00FF00u, 255, true},
        {"Low bit only", 0x00000001u, 255, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a report from one mask is not counted for the next.
        testsupport::AssertionCapture capture;
        // No case expects 77, so a prefix that was never written shows up as a mismatch.
        uint8_t prefix = 77;
        Network::NetmaskToPrefixLength(prefix, htonl(c.mask));
        EXPECT_EQ(prefix, c.prefix);
        const auto reports = capture.Expressions();
        if (c.reported) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0], "!\"Invalid mask detected.\"");
        } else {
            EXPECT_TRUE(reports.empty());
        }
    }
}

class NetworkAdapters : public testsupport::MachineTest {
protected:
#ifndef _WIN32
    void TearDown() override { winsim::UseHostNetworkAdapters(); }
#endif
};

#ifndef _WIN32
// Derives the numbers from the index so that each field can be told apart. Index 3 gives the IPv6
// index 103, a physical address ending in 3 and the LUID 0x0006000003000000.
winsim::NetworkAdapterFacts Adapter(const char* name, DWORD index, std::vector<winsim::NetworkAdapterFacts::Unicast> unicast)
{
    winsim::NetworkAdapterFacts facts;
    facts.adapterName = name;
    // Widens character by character, which is right for plain ASCII names.
    facts.friendlyName = std::wstring(name, name + std::char_traits<char>::length(name));
    facts.dnsSuffix = L"corp.example";
    facts.ifIndex = index;
    facts.ipv6IfIndex = index + 100;
    facts.physicalAddress = {2, 0, 0, 0, 0, static_cast<BYTE>(index)};
    facts.ipv4Metric = 25;
    facts.ipv6Metric = 35;
    facts.luid = 0x0006000000000000ull | (static_cast<ULONG64>(index) << 24);
    facts.unicast = std::move(unicast);
    return facts;
}
#endif

// Seven adapters go in and three come out: the loopback, receive-only and no-multicast ones are
// left out, and the rest keep their order.
TEST_F(NetworkAdapters, ListsAdaptersAsTheMachineReportsThem)
{
    SKIP_ON_REAL_WINDOWS("network adapters made up by the test");
#ifndef _WIN32
    auto lan = Adapter("lan", 3, {{"192.0.2.10", 24}, {"2001:db8::10", 64}});
    auto loopbackOnly = Adapter("loop6", 4, {{"::1", 128}});
    // Has an ordinary address as well, which must not save it.
    auto mixedLoopback = Adapter("loop4", 5, {{"10.9.9.9", 8}, {"127.0.0.1", 8}});
    auto down = Adapter("down", 6, {{"192.0.2.20", 24}});
    down.operStatus = IfOperStatusDown;
    auto bare = Adapter("bare", 7, {});
    auto receiveOnly = Adapter("recv", 8, {{"192.0.2.30", 24}});
    receiveOnly.flags = IP_ADAPTER_RECEIVE_ONLY;
    auto noMulticast = Adapter("nomc", 9, {{"192.0.2.40", 24}});
    noMulticast.flags = IP_ADAPTER_NO_MULTICAST;
    winsim::SetNetworkAdapters({lan, loopbackOnly, mixedLoopback, down, bare, receiveOnly, noMulticast});

    // Starts with one entry, so a result appended to the old content would give four and not
    // three.
    std::vector<Network::AdapterInfo> adapters(1);
    ASSERT_TRUE(Network::GetNetworkAdapters(adapters, Network::kAdapterFriendlyNames, AF_UNSPEC));
    ASSERT_EQ(adapters.size(), 3u);

    const auto& first = adapters[0];
    EXPECT_EQ(first.friendlyName, L"lan");
    EXPECT_EQ(first.dnsSuffix, L"corp.example");
    EXPECT_EQ(first.ipv4Index, 3u);
    EXPECT_EQ(first.ipv6Index, 103u);
    EXPECT_EQ(first.ipv4Metric, 25u);
    EXPECT_EQ(first.ipv6Metric, 35u);
    EXPECT_EQ(first.luid, 0x0006000003000000ull);
    EXPECT_EQ(first.physicalAddressLength, 6u);
    EXPECT_EQ(first.physicalAddress[5], 3);
    ASSERT_EQ(first.addresses.size(), 2u);
    char text[256];
    ASSERT_TRUE(first.addresses[0].address.GetHostName(text, sizeof text, false));
    EXPECT_STREQ(text, "192.0.2.10");
    EXPECT_EQ(first.addresses[0].prefixLength, 24);
    ASSERT_TRUE(first.addresses[1].address.GetHostName(text, sizeof text, false));
    EXPECT_STREQ(text, "2001:db8::10");
    EXPECT_EQ(first.addresses[1].prefixLength, 64);

    // Down, and without any unicast address: listed without addresses.
    EXPECT_EQ(adapters[1].friendlyName, L"down");
    // The adapter was given an address, but it is not listed while the adapter is down.
    EXPECT_TRUE(adapters[1].addresses.empty());
    EXPECT_EQ(adapters[2].friendlyName, L"bare");
    EXPECT_TRUE(adapters[2].addresses.empty());
#endif
}

// Without the name flag the friendly name stays empty although the adapter has one, and asking for
// IPv4 leaves one of its two addresses.
TEST_F(NetworkAdapters, FamilyAndNameFlags)
{
    SKIP_ON_REAL_WINDOWS("network adapters made up by the test");
#ifndef _WIN32
    winsim::SetNetworkAdapters({Adapter("lan", 3, {{"192.0.2.10", 24}, {"2001:db8::10", 64}})});
    std::vector<Network::AdapterInfo> adapters;
    ASSERT_TRUE(Network::GetNetworkAdapters(adapters, 0, AF_INET));
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_TRUE(adapters[0].friendlyName.empty());
    ASSERT_EQ(adapters[0].addresses.size(), 1u);
    EXPECT_TRUE(adapters[0].addresses[0].address.IsIPv4());
#endif
}

TEST_F(NetworkAdapters, NoAdapterAtAllIsAFailure)
{
    SKIP_ON_REAL_WINDOWS("a machine without network adapters");
#ifndef _WIN32
    winsim::SetNetworkAdapters({});
    // The two entries must survive: a failed call leaves the caller's list as it was.
    std::vector<Network::AdapterInfo> adapters(2);
    EXPECT_FALSE(Network::GetNetworkAdapters(adapters, 0, AF_UNSPEC));
    EXPECT_EQ(adapters.size(), 2u);
#endif
}

// Uses whatever the host has, so it checks a rule and no particular adapter.
TEST_F(NetworkAdapters, HostAdaptersLeaveLoopbackOut)
{
    std::vector<Network::AdapterInfo> adapters;
    ASSERT_TRUE(Network::GetNetworkAdapters(adapters, 0, AF_UNSPEC));
    for (const auto& adapter : adapters)
        for (const auto& address : adapter.addresses)
            EXPECT_FALSE(address.address.IsLoopback());
}

}  // namespace
