// The registration server's OAuth 2.0 device authorization grant (RFC 8628):
// its metadata, the device authorization request and the polling of the
// token endpoint, and the readers of server and tool replies.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

#include "net/http_request.h"
#include "net/proxy_settings.h"

namespace Common {
class Event;
}

namespace RegistrationRestApi {

// 0xAC0004: a success reply that is not JSON; the text is the JSON reader's
// messages.
inline constexpr uint32_t kJsonParseCode = 0xAC0004;
// 0xAC0005: the metadata names a device authorization or token endpoint that
// is not an https address; the narrow field "uri" names it.
inline constexpr uint32_t kInsecureEndpointCode = 0xAC0005;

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

// The device authorization reply; seconds for the two numbers.
struct DeviceAuthorizationData {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::string verification_uri_complete;
    int32_t expires_in = 0;
    int32_t interval = 0;
};

enum class PollState : int32_t {
    Authorized = 0,  // the access token was received
    Failed = 1,      // any other end; also the value while polling
    Expired = 2,     // the code expired or the server stopped accepting it
    Cancelled = 3,   // the caller's cancel event ended a wait
};

// The interval a client waits between polls when the server names none (or
// zero), and what each "slow_down" adds to it for every later poll.
inline constexpr int32_t kDefaultPollIntervalSeconds = 5;
inline constexpr int32_t kSlowDownSeconds = 5;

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

    // POST client_id, scope and display_name (UTF-8) as a form to the
    // device authorization endpoint, asking for the metadata first while the
    // endpoints are unknown (a failed metadata reply is returned as it is).
    // On a success reply `data` is filled; on any other it is left alone.
    // Throws 0xAC0004 for a success reply that is not JSON, the converter's
    // error for a display name without a UTF-8 form (before any request), and
    // the transport's errors.
    Response GetDeviceAuthorizationData(const std::string& clientId, const std::string& scope,
                                        const std::wstring& displayName, DeviceAuthorizationData& data);

    // Polls the token endpoint until the server gives the access token or
    // ends the code, or `cancel` is signalled during a wait. Waits `interval`
    // seconds between polls (kDefaultPollIntervalSeconds when not positive),
    // kSlowDownSeconds more after each "slow_down" for that and every later
    // wait. With `expiresIn` > 0 a code still pending that many seconds after
    // the first poll is `Expired` without another poll. Returns the last
    // reply; `accessToken` is written only when `Authorized`. Blocks the
    // calling thread; a request in flight is not interrupted. Throws 0xAC0004
    // for a success reply that is not JSON, and the transport's errors.
    Response PollDeviceAuthorizationResult(const std::string& clientId, const std::string& deviceCode,
                                           int32_t interval, Common::Event& cancel, PollState& state,
                                           std::string& accessToken, int32_t expiresIn = 0);

    const std::string& GetDeviceAuthorizationEndpoint() const { return deviceAuthorizationEndpoint_; }
    const std::string& GetTokenEndpoint() const { return tokenEndpoint_; }

private:
    // An https endpoint named by the metadata, or 0xAC0005.
    std::unique_ptr<Http::Transport> TransportFor(const std::string& url);

    std::unique_ptr<Http::TransportFactory> factory_;
    std::unique_ptr<Http::Transport> transport_;
    std::string deviceAuthorizationEndpoint_;
    std::string tokenEndpoint_;
    Http::Endpoint endpoint_;
};

// The parsed text; a null value when the text is empty or is not JSON.
Json::Value ParseJsonOrNull(const std::string& text);

// For logs and messages: the decimal status and a line feed unless the
// status is 0, then the body indented by three blanks when it is JSON, else
// as it is.
std::string FormatServerResponse(const Response& response);

// The registration tool's raw reply "<status>;<body>", split at the first
// ';': the status is the decimal number before it (its low 32 bits; 0 when
// it is not a number), the body the rest. Without a ';' the status is 0 and
// the body the whole text.
Response ParseToolResponse(const std::string& output);

}  // namespace RegistrationRestApi
