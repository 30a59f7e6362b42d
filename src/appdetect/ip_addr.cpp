/*
 * Collects the machine's own IP addresses as wide text: the adapters are fetched once, their
 * addresses are filtered by family, and each one kept is turned into narrow text and widened.
 */
#include "appdetect/ip_addr.h"

#include <cstring>
#include <memory>

#include "appdetect/core.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "net/addr_supp.h"
#include "system/layer_nt.h"

void AppBackup::GetLocalIpAddresses(std::vector<std::wstring>& addresses, uint32_t flags)
{
    addresses.clear();
    std::vector<Network::AdapterInfo> adapters;
    if (!Network::GetNetworkAdapters(adapters, 0, 0 /* AF_UNSPEC */))
        throw Common::Error(COMMON_LOCATION, kNetworkInterfacesNotRetrieved,
                            Common::GetMessageText(Msg::kNetworkInterfacesNotRetrieved));
    for (const Network::AdapterInfo& adapter : adapters) {
        for (const Network::AdapterAddress& item : adapter.addresses) {
            const bool ipv4 = item.address.IsIPv4();
            // Each flag lets one group through: kIpv4Addresses the IPv4 ones, kOtherAddresses
            // everything else. With neither flag set the result stays empty.
            if (!((flags & kOtherAddresses) != 0 && !ipv4) && !((flags & kIpv4Addresses) != 0 && ipv4))
                continue;
            char text[256] = {};
            // Throwing here leaves the addresses gathered so far in the output.
            if (!item.address.GetHostName(text, sizeof text, false))
                throw Common::Error(COMMON_LOCATION, kIpAddressNotConverted,
                                    Common::GetMessageText(Msg::kIpAddressNotConverted));
            std::unique_ptr<wchar_t[]> wide(Windows::AnsiToWideBuffer(text, std::strlen(text)));
            addresses.emplace_back(wide.get());
        }
    }
}
