// The registration server's OAuth 2.0 device authorization grant: the part
// of it the registration check needs, its metadata request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/http_request.h"
#include "net/proxy_settings.h"

namespace RegistrationRestApi {

// 0xAC0004: a success reply that is not JSON; the text is the JSON reader's
// messages.
inline constexpr uint32_t kJsonParseCode = 0xAC0004;

// The TLS choice of a client: 3 the system's certificate stores, 4 the CA
// bundle file, 5 only the pinned public key. Any other kind is refused
// (see ServerApi): a registration server is never trusted unchecked.
struct RegistrationTransport {
    int32_t kind = 4;
    std::string caBundlePath;
    std::string pinnedPublicKey;
};

struct Response {
    int32_t status = 0;
    std::string body;
};

class ServerApi {
public:
    // `proxy` may be null. Builds the transport for the endpoint; makes no
    // request. Throws 0x624E20 for a TLS kind other than 3, 4 and 5.
    ServerApi(const Http::Endpoint& endpoint, const Http::ProxyServer* proxy, const RegistrationTransport* tls);
    ~ServerApi();
    ServerApi(const ServerApi&) = delete;
    ServerApi& operator=(const ServerApi&) = delete;

    // GET "/.well-known/openid-configuration". A reply outside 200-299 is
    // returned, not raised; a success reply that is not JSON throws 0xAC0004.
    // On success the device authorization and token endpoints are kept.
    Response GetAuthorizationServerMetadata();

    const std::string& GetDeviceAuthorizationEndpoint() const { return deviceAuthorizationEndpoint_; }
    const std::string& GetTokenEndpoint() const { return tokenEndpoint_; }

private:
    std::unique_ptr<Http::TransportFactory> factory_;
    std::unique_ptr<Http::Transport> transport_;
    std::string deviceAuthorizationEndpoint_;
    std::string tokenEndpoint_;
    Http::Endpoint endpoint_;
};

}  // namespace RegistrationRestApi
