// Socket addresses and the machine's network adapters. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Network {

// A socket address as Winsock hands it out, large enough for IPv6.
struct SocketAddress {
    static constexpr uint32_t kCapacity = 28;

    uint8_t buffer[kCapacity] = {};
    uint32_t length = 0;

    // At least 16 bytes of family AF_INET.
    bool IsIPv4() const;
    // 127.0.0.1, ::1 or ::ffff:127.0.0.1 only.
    bool IsLoopback() const;
    // The address's host as text into `text` (`size` characters with the
    // NUL): numeric unless `nameRequired`, which asks for a name that the
    // resolver knows. False when Winsock is not usable or the lookup fails.
    bool GetHostName(char* text, size_t size, bool nameRequired) const;
};

struct AdapterAddress {
    SocketAddress address;
    uint8_t prefixLength = 255;  // 255: not known
};

// Fields that the source does not give stay 0 or empty.
struct AdapterInfo {
    std::vector<AdapterAddress> addresses;
    uint8_t physicalAddress[8] = {};
    uint32_t physicalAddressLength = 0;
    std::wstring friendlyName;
    std::wstring dnsSuffix;
    uint32_t ipv4Index = 0;
    uint32_t ipv6Index = 0;
    uint32_t ipv4Metric = 0;
    uint32_t ipv6Metric = 0;
    uint64_t luid = 0;
};

// Flags of GetNetworkAdapters.
inline constexpr uint32_t kAdapterFriendlyNames = 0x1;  // fill friendlyName

// The prefix length of a contiguous IPv4 mask given in network byte order;
// 255 (with a failed-assertion report) when its one bits have gaps.
void NetmaskToPrefixLength(uint8_t& prefix, uint32_t mask);

// The adapters with their unicast addresses of `family` (AF_UNSPEC: any).
// Receive-only adapters, adapters without multicast and adapters that carry a
// loopback address are left out; an adapter that is down or has no unicast
// address is listed without addresses. The list is replaced only on
// success; false when the IP helper library cannot answer.
bool GetNetworkAdapters(std::vector<AdapterInfo>& adapters, uint32_t flags, int family);

}  // namespace Network
