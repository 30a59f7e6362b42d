// Fuzzes the proxy-address parsers: a "ProxyServer" list picks a part of
// itself, and an address gives no port, port 0 or the decimal port it
// carried, never one it did not carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/strings.h"
#include "net/proxy_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string address(reinterpret_cast<const char*>(data), size);
    Http::ProxyServer proxy;
    proxy.port = 0;
    Network::ParseHttpProxyAddress(address, proxy);
    if (proxy.port != 0 && address.find(std::to_string(proxy.port)) == std::string::npos)
        std::abort();
    std::wstring list;
    for (unsigned char c : address)
        list.push_back(static_cast<wchar_t>(c));
    const std::string picked = Network::ParseProxyServerList(list);
    std::string listUtf8;
    Common::WideToUtf8(listUtf8, list.c_str());
    if (listUtf8.find(picked) == std::string::npos)
        std::abort();
    return 0;
}
