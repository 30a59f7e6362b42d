// The host and port of a proxy address as the packages receive them.
#pragma once

#include <string>

namespace EnterpriseInstaller {

struct ProxyAddress {
    std::wstring host;
    std::wstring port;
    bool operator==(const ProxyAddress&) const = default;
};

// Cuts at the last colon when only digits follow it (none included: "host:"
// has no port); otherwise the whole text is the host. So "proxy:3128",
// "http://proxy:3128" and "[::1]:3128" give the port 3128 and keep the
// scheme or the brackets in the host, and "[::1]" is a host without a port.
ProxyAddress SplitProxyAddress(const std::wstring& address);

}  // namespace EnterpriseInstaller
