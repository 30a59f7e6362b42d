// Whether a TCP connection to a host and port can be opened from this
// machine, directly or through an HTTP proxy that opens a CONNECT tunnel.
#pragma once

#include <cstdint>
#include <string>

#include "net/proxy_settings.h"

namespace Network {
class StreamSocket;
}

namespace EnterpriseInstaller {

// Error codes of the check (module 0x62).
inline constexpr uint32_t kConnectionFailed = 0x624E93;
inline constexpr uint32_t kProxyConnectionTimedOut = 0x624E95;
inline constexpr uint32_t kProxyUnexpectedResponse = 0x624E96;
inline constexpr uint32_t kProxyAuthenticationRequired = 0x624E97;
inline constexpr uint32_t kProxyConnectionFailed = 0x624E98;
inline constexpr uint32_t kProxyEmptyResponse = 0x624E99;

// Opens a connection to `host` (UTF-8; a leading scheme such as "https://"
// is dropped) and `port`, through `proxy` when its host is not empty, sends
// no payload and closes it again. Each resolved address gets `timeoutMs` to
// connect; through a proxy the whole exchange ends within about `timeoutMs`.
// Throws Common::Error with one of the codes above when the connection, or
// the proxy's tunnel, cannot be had.
void CheckConnection(const std::string& host, uint32_t port, const Http::ProxyServer& proxy, int32_t timeoutMs);

namespace Detail {

// Reads the proxy's reply to CONNECT from `socket`: a status line that
// begins "HTTP/1.0 200 " or "HTTP/1.1 200 ", then everything up to and
// including the empty line that ends the headers, and not one byte more (what
// follows belongs to the tunnel). Throws Common::Error with
// kProxyEmptyResponse, kProxyUnexpectedResponse, kProxyAuthenticationRequired
// (status 401 or 407) or kProxyConnectionTimedOut (the reply ends before its
// empty line). `target` and `proxyText` are the addresses the messages name.
void ReadProxyReply(Network::StreamSocket& socket, const std::wstring& target, const std::wstring& proxyText);

}  // namespace Detail

}  // namespace EnterpriseInstaller
