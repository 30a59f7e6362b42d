/*
 * Answers questions about socket addresses and lists the machine's network adapters. The address
 * methods read the raw buffer as a socket structure, and check the stored length before they trust
 * the family in it. The adapter listing finds its system function at run time, asks it for the
 * size and then for the data, and turns each record into an AdapterInfo, leaving out adapters that
 * carry a loopback address. A caller's list is replaced only when everything has succeeded.
 */
#include "net/addr_supp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <memory>

#include "foundation/safe_assert.h"
#include "net/interruptible_socket.h"
#include "system/version_helpers.h"

namespace {

// The caller must have checked that the length covers the family field; the buffer's content means
// nothing beyond it.
uint16_t FamilyOf(const Network::SocketAddress& address)
{
    return reinterpret_cast<const sockaddr*>(address.buffer)->sa_family;
}

// The IP helper library's entry points, looked up once; a missing one leaves
// its pointer null.
using GetAdaptersAddressesFunction = ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);
struct IpHelper {
    GetAdaptersAddressesFunction getAdaptersAddresses = nullptr;
};

// The static is initialised once, even with several threads calling. The library is not freed, so
// the pointer stays valid.
const IpHelper& LoadIpHelper()
{
    static const IpHelper helper = [] {
        IpHelper loaded;
        if (HMODULE module = ::LoadLibraryA("iphlpapi"))
            // Through the generic function pointer type, as every entry point
            // found by name has to be cast back to its real type.
            loaded.getAdaptersAddresses = reinterpret_cast<GetAdaptersAddressesFunction>(
                reinterpret_cast<void (*)()>(::GetProcAddress(module, "GetAdaptersAddresses")));
        return loaded;
    }();
    return helper;
}

Network::AdapterInfo ToAdapterInfo(const IP_ADAPTER_ADDRESSES& adapter, bool windows6, bool& hasLoopback)
{
    Network::AdapterInfo info;
    if (adapter.FriendlyName != nullptr)
        info.friendlyName = adapter.FriendlyName;
    if (adapter.DnsSuffix != nullptr)
        info.dnsSuffix = adapter.DnsSuffix;
    info.ipv4Index = adapter.IfIndex;
    info.ipv6Index = adapter.Ipv6IfIndex;
    // Cut to the size of the target array, which bounds the copy below.
    info.physicalAddressLength = std::min<uint32_t>(adapter.PhysicalAddressLength, sizeof info.physicalAddress);
    std::memcpy(info.physicalAddress, adapter.PhysicalAddress, info.physicalAddressLength);
    // These fields belong to the longer record of Windows 6.0 and later; on older systems they
    // must not be read.
    if (windows6) {
        info.ipv4Metric = adapter.Ipv4Metric;
        info.ipv6Metric = adapter.Ipv6Metric;
        info.luid = adapter.Luid.Value;
    }
    // Set before the early return, so an adapter that is down reports no loopback and is kept,
    // without addresses.
    hasLoopback = false;
    if (adapter.OperStatus == IfOperStatusDown)
        return info;
    for (auto* unicast = adapter.FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
        const INT length = unicast->Address.iSockaddrLength;
        if (unicast->Address.lpSockaddr == nullptr || length <= 0 ||
            static_cast<uint32_t>(length) > Network::SocketAddress::kCapacity)
            continue;
        Network::AdapterAddress address;
        std::memcpy(address.address.buffer, unicast->Address.lpSockaddr, static_cast<size_t>(length));
        address.address.length = static_cast<uint32_t>(length);
        // 255 stands for an unknown prefix length, as it does for an invalid mask in
        // NetmaskToPrefixLength.
        address.prefixLength = windows6 ? unicast->OnLinkPrefixLength : 255;
        hasLoopback = hasLoopback || address.address.IsLoopback();
        info.addresses.push_back(address);
    }
    return info;
}

}  // namespace

bool Network::SocketAddress::IsIPv4() const
{
    return length >= sizeof(sockaddr_in) && FamilyOf(*this) == AF_INET;
}

bool Network::SocketAddress::IsLoopback() const
{
    if (length < sizeof(sockaddr_in))
        return false;
    if (FamilyOf(*this) == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(buffer);
        return ntohl(v4->sin_addr.s_addr) == INADDR_LOOPBACK;
    }
    if (FamilyOf(*this) != AF_INET6 || length < sizeof(sockaddr_in6))
        return false;
    const auto* bytes = reinterpret_cast<const sockaddr_in6*>(buffer)->sin6_addr.s6_addr;
    static const uint8_t kIpv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t kMappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    return std::memcmp(bytes, kIpv6Loopback, 16) == 0 || std::memcmp(bytes, kMappedLoopback, 16) == 0;
}

bool Network::SocketAddress::GetHostName(char* text, size_t size, bool nameRequired) const
{
    // The size has to fit the 32-bit parameter it is cast to, and Winsock must be started before
    // the lookup.
    if (text == nullptr || size == 0 || size > 0xFFFFFFFFu || !StartWinsock())
        return false;
    return ::getnameinfo(reinterpret_cast<const sockaddr*>(buffer), static_cast<socklen_t>(length), text,
                         static_cast<DWORD>(size), nullptr, 0, nameRequired ? NI_NAMEREQD : NI_NUMERICHOST) == 0;
}

// Takes the mask in network byte order. A mask with gaps gives 255 and an assertion report.
void Network::NetmaskToPrefixLength(uint8_t& prefix, uint32_t mask)
{
    const uint32_t host = ntohl(mask);
    // Handled apart because counting the trailing zeros of 0 is undefined.
    if (host == 0) {
        prefix = 0;
        return;
    }
    // Contiguous from the top: the zero bits form one run at the bottom.
    const uint32_t inverted = ~host;
    // Adding 1 to a single run of low ones clears them all. For 0xFF00FF00 the inverse is
    // 0x00FF00FF, and 0x00FF00FF & 0x00FF0100 leaves 0x00FF0000, so it is refused.
    if ((inverted & (inverted + 1)) != 0) {
        prefix = 255;
        Common::AssertionFailed("!\"Invalid mask detected.\"", __FILE__, __LINE__);
        return;
    }
    // 0xFFFFFC00 has 10 trailing zeros, which gives 22.
    prefix = static_cast<uint8_t>(32 - __builtin_ctz(host));
}

bool Network::GetNetworkAdapters(std::vector<AdapterInfo>& adapters, uint32_t flags, int family)
{
    const auto& helper = LoadIpHelper();
    if (helper.getAdaptersAddresses == nullptr)
        return false;
    ULONG gaaFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    if ((flags & kAdapterFriendlyNames) == 0)
        gaaFlags |= GAA_FLAG_SKIP_FRIENDLY_NAME;
    ULONG size = 0;
    // Called without a buffer just to learn the size. Any other answer than an overflow, such as
    // no data, is a failure.
    if (helper.getAdaptersAddresses(static_cast<ULONG>(family), gaaFlags, nullptr, nullptr, &size) !=
        ERROR_BUFFER_OVERFLOW)
        return false;
    // Whole records, so the block is aligned for them.
    std::unique_ptr<IP_ADAPTER_ADDRESSES[]> block(
        new IP_ADAPTER_ADDRESSES[size / sizeof(IP_ADAPTER_ADDRESSES) + 1]);
    // If the data outgrew the block between the two calls, this fails; there is no second try.
    if (helper.getAdaptersAddresses(static_cast<ULONG>(family), gaaFlags, nullptr, block.get(), &size) !=
        NO_ERROR)
        return false;
    const bool windows6 = IsWindowsVersionOrGreater(6, 0, 0, 0);
    std::vector<AdapterInfo> found;
    for (const IP_ADAPTER_ADDRESSES* adapter = block.get(); adapter != nullptr; adapter = adapter->Next) {
        if ((adapter->Flags & (IP_ADAPTER_RECEIVE_ONLY | IP_ADAPTER_NO_MULTICAST)) != 0)
            continue;
        bool hasLoopback = false;
        AdapterInfo info = ToAdapterInfo(*adapter, windows6, hasLoopback);
        // One loopback address drops the whole adapter, its other addresses included.
        if (!hasLoopback)
            found.push_back(std::move(info));
    }
    adapters = std::move(found);
    return true;
}
