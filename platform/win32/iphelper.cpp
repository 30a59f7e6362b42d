/*
 * Answers adapter queries with a chain of IP_ADAPTER_ADDRESSES records, built from either a
 * configured list or the host's own interfaces. Each query takes a fresh snapshot of that source
 * and turns it into a common intermediate form, with addresses as raw sockaddr bytes. One layout
 * routine then runs over the snapshot twice, first to measure and then to write, so the size check
 * and the written data agree. The configured list is the only state kept between calls, and a
 * mutex guards it.
 */
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <mutex>
#include <optional>

#include "win32/socket_host.h"
#include "win32/text.h"

namespace {

struct Settings {
    std::mutex lock;
    // A list that is set but has no elements is different from an unset one: it describes a
    // machine without adapters.
    std::optional<std::vector<winsim::NetworkAdapterFacts>> adapters;  // empty: the host's
};

Settings& TheSettings()
{
    // Never deleted, so calls made while static objects are being destroyed still find a valid
    // mutex.
    static Settings* settings = new Settings;
    return *settings;
}

// One adapter as it will be laid out, addresses already in Windows form.
struct Adapter {
    winsim::NetworkAdapterFacts facts;
    struct Address {
        std::vector<unsigned char> bytes;
        BYTE prefixLength;
    };
    std::vector<Address> addresses;
};

// Reads the family from the first two bytes of a sockaddr. Shorter input gives 0, which matches
// neither AF_INET nor AF_INET6.
uint16_t FamilyOf(const std::vector<unsigned char>& bytes)
{
    uint16_t family = 0;
    if (bytes.size() >= sizeof family)
        std::memcpy(&family, bytes.data(), sizeof family);
    return family;
}

// Turns address text into sockaddr bytes. AI_NUMERICHOST rules out a name lookup, and text that
// does not parse gives an empty vector.
std::vector<unsigned char> NumericAddress(const std::string& text)
{
    std::vector<winsim::host::ResolvedAddress> resolved;
    if (winsim::host::Resolve(text.c_str(), nullptr, true, AI_NUMERICHOST, AF_UNSPEC, 0, 0, resolved) != 0 ||
        resolved.empty())
        return {};
    return resolved.front().address;
}

// Puts the index in bits 24 to 47 and the type in bits 48 to 63. Index 2 with type 6 gives
// 0x0006000002000000.
ULONG64 MakeLuid(DWORD index, DWORD type)
{
    return (static_cast<ULONG64>(index & 0xFFFFFF) << 24) | (static_cast<ULONG64>(type & 0xFFFF) << 48);
}

std::vector<Adapter> HostAdapters()
{
    std::vector<winsim::host::Interface> interfaces;
    std::vector<Adapter> adapters;
    if (!winsim::host::ListInterfaces(interfaces))
        return adapters;
    for (auto& item : interfaces) {
        Adapter adapter;
        auto& facts = adapter.facts;
        facts.adapterName = item.name;
        facts.friendlyName = winsim::Utf8ToWide(item.name);
        facts.ifIndex = item.index;
        facts.ipv6IfIndex = item.index;
        // Loopback is tested first, so a loopback interface that reports a six-byte address is not
        // classed as Ethernet.
        facts.ifType = item.loopback                         ? IF_TYPE_SOFTWARE_LOOPBACK
                       : item.physicalAddress.size() == 6 ? IF_TYPE_ETHERNET_CSMACD
                                                            : IF_TYPE_OTHER;
        facts.operStatus = item.up && item.running ? IfOperStatusUp : IfOperStatusDown;
        facts.flags = item.multicast ? 0 : IP_ADAPTER_NO_MULTICAST;
        facts.physicalAddress.assign(item.physicalAddress.begin(), item.physicalAddress.end());
        facts.luid = MakeLuid(item.index, facts.ifType);
        for (auto& address : item.addresses)
            adapter.addresses.push_back(Adapter::Address{std::move(address.address),
                                                         static_cast<BYTE>(address.prefixLength)});
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

std::vector<Adapter> CurrentAdapters()
{
    auto& settings = TheSettings();
    std::vector<winsim::NetworkAdapterFacts> configured;
    {
        std::lock_guard lock(settings.lock);
        if (!settings.adapters)
            return HostAdapters();
        // Copied so that the address parsing below runs without the lock.
        configured = *settings.adapters;
    }
    std::vector<Adapter> adapters;
    for (auto& facts : configured) {
        Adapter adapter;
        for (const auto& unicast : facts.unicast) {
            auto bytes = NumericAddress(unicast.address);
            // An address that did not parse is left out, but its adapter stays in the list.
            if (!bytes.empty())
                adapter.addresses.push_back(Adapter::Address{std::move(bytes), unicast.prefixLength});
        }
        // Moved only after the loop, which still reads facts.unicast.
        adapter.facts = std::move(facts);
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

// Rounds up to the strictest fundamental alignment. Where that is 16, 20 becomes 32 and 32 stays
// 32.
size_t AlignUp(size_t offset)
{
    constexpr size_t kAlignment = alignof(std::max_align_t);
    return (offset + kAlignment - 1) / kAlignment * kAlignment;
}

// Lays the adapters out in `block` (null: only measures); answers the size.
size_t Layout(const std::vector<Adapter>& adapters, ULONG family, ULONG flags, unsigned char* block)
{
    size_t offset = 0;
    // Reserves the next aligned piece. While measuring it returns null but still advances the
    // offset, so both passes must make the same calls in the same order. Alignment is relative to
    // the start of the block.
    auto take = [&](size_t size) {
        offset = AlignUp(offset);
        unsigned char* at = block != nullptr ? block + offset : nullptr;
        offset += size;
        return at;
    };
    auto wide = [&](const std::wstring& text) {
        auto* at = reinterpret_cast<WCHAR*>(take((text.size() + 1) * sizeof(WCHAR)));
        if (at != nullptr) {
            std::copy(text.begin(), text.end(), at);
            at[text.size()] = L'\0';
        }
        return at;
    };
    IP_ADAPTER_ADDRESSES* previous = nullptr;
    for (const auto& adapter : adapters) {
        const auto& facts = adapter.facts;
        auto* record = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(take(sizeof(IP_ADAPTER_ADDRESSES)));
        if (record != nullptr) {
            // The caller's buffer may hold anything; zeroing it leaves Next and
            // FirstUnicastAddress null, which ends both chains correctly.
            std::memset(record, 0, sizeof *record);
            record->Length = sizeof *record;
            record->IfIndex = facts.ifIndex;
            record->Ipv6IfIndex = facts.ipv6IfIndex;
            record->IfType = facts.ifType;
            record->OperStatus = facts.operStatus;
            record->Flags = facts.flags;
            record->Mtu = 1500;
            record->Ipv4Metric = facts.ipv4Metric;
            record->Ipv6Metric = facts.ipv6Metric;
            record->Luid.Value = facts.luid;
            // The record's array has a fixed size, so a longer hardware address is cut to fit.
            const size_t physical = std::min<size_t>(facts.physicalAddress.size(), MAX_ADAPTER_ADDRESS_LENGTH);
            if (physical != 0)  // an adapter without a hardware address has no bytes to copy
                std::memcpy(record->PhysicalAddress, facts.physicalAddress.data(), physical);
            record->PhysicalAddressLength = static_cast<DWORD>(physical);
            if (previous != nullptr)
                previous->Next = record;
            previous = record;
        }
        auto* name = reinterpret_cast<char*>(take(facts.adapterName.size() + 1));
        if (name != nullptr) {
            std::memcpy(name, facts.adapterName.c_str(), facts.adapterName.size() + 1);
            record->AdapterName = name;
        }
        WCHAR* suffix = wide(facts.dnsSuffix);
        WCHAR* description = wide(facts.friendlyName);
        // With the skip flag the caller gets a pointer to an empty string rather than null, and
        // one WCHAR is still reserved for it.
        WCHAR* friendly = wide((flags & GAA_FLAG_SKIP_FRIENDLY_NAME) != 0 ? std::wstring() : facts.friendlyName);
        if (record != nullptr) {
            record->DnsSuffix = suffix;
            record->Description = description;
            record->FriendlyName = friendly;
        }
        if ((flags & GAA_FLAG_SKIP_UNICAST) != 0)
            continue;
        IP_ADAPTER_UNICAST_ADDRESS* last = nullptr;
        for (const auto& address : adapter.addresses) {
            const uint16_t addressFamily = FamilyOf(address.bytes);
            // A filtered address takes up no space. An adapter left with no matching address is
            // still reported, with an empty unicast chain.
            if (family != AF_UNSPEC && family != addressFamily)
                continue;
            auto* unicast = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(take(sizeof(IP_ADAPTER_UNICAST_ADDRESS)));
            auto* bytes = take(address.bytes.size());
            // Skips only after both pieces are reserved; leaving earlier would make the measured
            // size too small.
            if (unicast == nullptr)
                continue;
            std::memset(unicast, 0, sizeof *unicast);
            unicast->Length = sizeof *unicast;
            std::memcpy(bytes, address.bytes.data(), address.bytes.size());
            unicast->Address.lpSockaddr = reinterpret_cast<LPSOCKADDR>(bytes);
            unicast->Address.iSockaddrLength = static_cast<INT>(address.bytes.size());
            unicast->OnLinkPrefixLength = address.prefixLength;
            // The first accepted address hangs off the adapter record, and later ones are chained
            // in their original order.
            if (last != nullptr)
                last->Next = unicast;
            else
                record->FirstUnicastAddress = unicast;
            last = unicast;
        }
    }
    return AlignUp(offset);
}

}  // namespace

// Callers can pass a null buffer to learn the size, allocate it and call again. Adapters are read
// anew each time, so the second call can also report an overflow if the list has grown.
ULONG WINAPI GetAdaptersAddresses(ULONG family, ULONG flags, PVOID, PIP_ADAPTER_ADDRESSES addresses,
                                  PULONG sizePointer)
{
    if (sizePointer == nullptr || (family != AF_UNSPEC && family != AF_INET && family != AF_INET6))
        return ERROR_INVALID_PARAMETER;
    const auto adapters = CurrentAdapters();
    if (adapters.empty())
        return ERROR_NO_DATA;
    const size_t needed = Layout(adapters, family, flags, nullptr);
    // The size is written back only here. If 900 bytes are needed and 500 are offered, 900 is
    // stored and the buffer stays untouched.
    if (addresses == nullptr || *sizePointer < needed) {
        *sizePointer = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    Layout(adapters, family, flags, reinterpret_cast<unsigned char*>(addresses));
    return NO_ERROR;
}

// Replaces the whole list for later queries. An empty vector makes them return ERROR_NO_DATA
// instead of falling back to the host.
void winsim::SetNetworkAdapters(const std::vector<NetworkAdapterFacts>& adapters)
{
    auto& settings = TheSettings();
    std::lock_guard lock(settings.lock);
    settings.adapters = adapters;
}

void winsim::UseHostNetworkAdapters()
{
    auto& settings = TheSettings();
    std::lock_guard lock(settings.lock);
    settings.adapters.reset();
}
