// The device addresses of an import lease: which device key names a disk
// position, and the server that a "*" host stands for. Private to the
// library.
#pragma once

#include <cstdint>
#include <string>

namespace VirtualWareRaw {

// True when `key` holds bus + ":" + unit with both numbers whole: no digit
// right before the bus nor right after the unit, so position 0:1 is found in
// "/vm-42/VirtualLsiLogicController0:1" but not in "...Controller10:1" or
// "...Controller0:10".
bool DeviceKeyNamesPosition(const std::string& key, uint32_t bus, uint32_t unit);

// The authority ("host" or "host:port") of an endpoint URL
// ("https://host:port/sdk"); empty for null or a text without "://".
std::string EndpointAuthority(const char* endpoint);

// `url` with a host of "*" replaced: a bare "*" by `authority` whole, a
// "*:port" by the host of `authority` and the url's own port. Any other url,
// and every url when `authority` is empty, stays as it is.
std::string ResolveLeaseUrl(const std::string& url, const std::string& authority);

// The host of an authority without its port ("esx.example" of
// "esx.example:8443"); a bracketed IPv6 address keeps its brackets, and one
// written without them gets them.
std::string AuthorityHost(const std::string& authority);

}  // namespace VirtualWareRaw
