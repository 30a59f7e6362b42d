// The installer's facade over the agent-core client: standard strings and
// records in, Common::Error out. ZolkClient connects in its constructor (by
// single sign-on under an interactive logon, else with the agent core's
// shared key pair); ZolkClientLazy makes one ZolkClient at its first call.
//
// The classes live in ZirnelClient::Facade because ZirnelClient::Client and
// ZirnelClient::ZolkClient already name the library's own client interface
// and local client, which this facade reaches through the C interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/non_copyable.h"
#include "net/http_request.h"
#include "net/proxy_settings.h"

struct zolk_client_t;
struct zolk_error_t;
struct zolk_proxy_settings_t;

namespace ZirnelClient::Facade {

// Every error the facade builds has this code and a narrow text.
inline constexpr uint32_t kFacadeErrorCode = 0x2D20004;

struct Endpoint {
    std::string host;
    int32_t port = 0;
};

struct UnitCredentials {
    std::string clientId;
    std::string clientSecret;
};

struct RegistrationInfo {
    std::string server;
    std::string tenantId;
    bool isCloud = false;
    std::string tenantUuid;
};

struct ZmqCommunication {
    std::string publicKey;
    std::string host;
    int32_t port = 0;
};

struct RegistrationTarget {
    std::string server;
    std::string tenantId;
    bool isCloud = false;
    bool clean = false;
};

struct Credentials {
    std::string login;
    std::string password;
};

// True accepts one scope entry of a token: tenant id, resource name,
// resource path, role.
using ScopeCallback =
    std::function<bool(const std::string& tid, const std::string& rn, const std::string& rp, const std::string& role)>;

struct ClientSettings {
    // When true the constructor installs a time budget of
    // retryTimeoutSeconds x retryTimeoutMultiplier x 1000 ms (32-bit) and,
    // when retryCallback is set, asks it after each failed attempt.
    bool retryCallbackEnabled = false;
    int32_t retryTimeoutMultiplier = 0;
    int32_t retryTimeoutSeconds = 0;
    std::function<bool(const Common::Error&)> retryCallback;
    std::function<void()> spareCallback;  // kept with the settings, never called
};

class Client : public Common::NonCopyable {
public:
    virtual ~Client() = default;
    // The registration server's host and port for the local agent core, the
    // direct client's address otherwise (IsLocalAgentCoreMode).
    virtual Endpoint GetAddress() = 0;
    virtual UnitCredentials AuthenticateAgentUnit() = 0;
    virtual std::string GetAccessToken() = 0;
    virtual std::string GetAccessGlobalToken(const std::string& scope) = 0;
    virtual std::string GetId() = 0;
    virtual RegistrationInfo GetRegistrationInfo() = 0;
    virtual ZmqCommunication GetZmqCommunication() = 0;
    virtual void Register(const RegistrationTarget& target, const std::string& refreshToken,
                          const std::string& clientId, const std::string& userId, const std::string& publicKey,
                          const std::string& deploymentTag) = 0;
    virtual void Register(const RegistrationTarget& target, const std::string& token, const std::string& publicKey,
                          const std::string& deploymentTag) = 0;
    virtual void Register(const RegistrationTarget& target, const Credentials& credentials,
                          const std::string& publicKey, const std::string& deploymentTag) = 0;
    virtual bool IsRegistered() = 0;
    virtual void Unregister(const std::string& token) = 0;
    virtual void Unregister(const Credentials& credentials) = 0;
    virtual void RefreshRegistration() = 0;
    // The reply of any status that the agent core answers with; failures of
    // the exchange itself (and statuses the library refuses) throw.
    virtual Http::TransportResult PerformRequest(const std::string& method, const Http::Request& request) = 0;
    // Never throws for a rejected token: the error is the result.
    virtual Common::Error VerifyAuthToken(const std::string& token, ScopeCallback callback) = 0;
    virtual Http::ProxyServer GetHttpProxySettings() = 0;
    virtual void SetHttpProxySettings(const Http::ProxyServer& proxy) = 0;
};

class ZolkClient : public Client {
public:
    // Sets the library's unit name when `unitName` is not empty, then
    // connects; throws the facade's error when it cannot.
    ZolkClient(const ClientSettings& settings, const std::string& unitName);
    ~ZolkClient() override;

    Endpoint GetAddress() override;
    UnitCredentials AuthenticateAgentUnit() override;
    std::string GetAccessToken() override;
    std::string GetAccessGlobalToken(const std::string& scope) override;
    std::string GetId() override;
    RegistrationInfo GetRegistrationInfo() override;
    ZmqCommunication GetZmqCommunication() override;
    void Register(const RegistrationTarget& target, const std::string& refreshToken, const std::string& clientId,
                  const std::string& userId, const std::string& publicKey,
                  const std::string& deploymentTag) override;
    void Register(const RegistrationTarget& target, const std::string& token, const std::string& publicKey,
                  const std::string& deploymentTag) override;
    void Register(const RegistrationTarget& target, const Credentials& credentials, const std::string& publicKey,
                  const std::string& deploymentTag) override;
    bool IsRegistered() override;
    void Unregister(const std::string& token) override;
    void Unregister(const Credentials& credentials) override;
    void RefreshRegistration() override;
    Http::TransportResult PerformRequest(const std::string& method, const Http::Request& request) override;
    Common::Error VerifyAuthToken(const std::string& token, ScopeCallback callback) override;
    Http::ProxyServer GetHttpProxySettings() override;
    void SetHttpProxySettings(const Http::ProxyServer& proxy) override;

private:
    zolk_client_t* handle_ = nullptr;
    // The library keeps this copy's address as its retry callback's user
    // word: it is destroyed after the handle (members die in reverse order).
    ClientSettings settings_;
};

class ZolkClientLazy : public Client {
public:
    // Keeps the settings; never touches the agent core.
    explicit ZolkClientLazy(const ClientSettings& settings);
    ~ZolkClientLazy() override;

    Endpoint GetAddress() override;
    UnitCredentials AuthenticateAgentUnit() override;
    std::string GetAccessToken() override;
    std::string GetAccessGlobalToken(const std::string& scope) override;
    std::string GetId() override;
    RegistrationInfo GetRegistrationInfo() override;
    ZmqCommunication GetZmqCommunication() override;
    void Register(const RegistrationTarget& target, const std::string& refreshToken, const std::string& clientId,
                  const std::string& userId, const std::string& publicKey,
                  const std::string& deploymentTag) override;
    void Register(const RegistrationTarget& target, const std::string& token, const std::string& publicKey,
                  const std::string& deploymentTag) override;
    void Register(const RegistrationTarget& target, const Credentials& credentials, const std::string& publicKey,
                  const std::string& deploymentTag) override;
    bool IsRegistered() override;
    void Unregister(const std::string& token) override;
    void Unregister(const Credentials& credentials) override;
    void RefreshRegistration() override;
    Http::TransportResult PerformRequest(const std::string& method, const Http::Request& request) override;
    Common::Error VerifyAuthToken(const std::string& token, ScopeCallback callback) override;
    Http::ProxyServer GetHttpProxySettings() override;
    void SetHttpProxySettings(const Http::ProxyServer& proxy) override;

    // The connected client, made on the first call by one caller while the
    // others wait; a failed construction throws and is tried again next time.
    ZolkClient& GetClient();

private:
    std::mutex mutex_;
    ClientSettings settings_;
    std::unique_ptr<ZolkClient> owned_;
    std::atomic<ZolkClient*> client_{nullptr};
};

// One text through a buffer getter of the C interface: a 4096-byte buffer
// first, then exactly the size asked for after code 11. Any other error is
// thrown as the facade's error (at `location`).
using BufferGetter = std::function<zolk_error_t*(char* buffer, uint32_t size, uint32_t* needed)>;
std::string ReadIntoBuffer(const BufferGetter& getter, const Common::ErrorLocation& location);

// The facade's error of a C error: code 0x2D20004, the C error's message
// (with secrets masked), and one of the four field sets; an HTTP status also
// adds Http::CreateError's error as the cause. `resource` names the request
// path of a failed PerformRequest (empty otherwise).
Common::Error MakeError(const zolk_error_t& error, const Common::ErrorLocation& location,
                        const std::string& resource);

// The request's path, then "?" and the percent-encoded query pairs in key
// order when there are any.
std::string BuildRequestUrl(const Http::Request& request);

// The https text of the record, else its http text, parsed as a proxy
// address; a default record when both are empty or the record is null. The
// noProxy text is not used.
Http::ProxyServer ToProxyServer(const zolk_proxy_settings_t* settings);
// [login[:password]@][host:port]
std::string FormatProxyAddress(const Http::ProxyServer& proxy);

// Whether ZOLK_SERVERLESS leaves the client on the local agent core: the
// same numeric reading that chooses the client of a new handle.
bool IsLocalAgentCoreMode();

// Whether the process token holds the enabled INTERACTIVE group (S-1-5-4).
// Throws the facade's error when the SID or the token's groups cannot be had.
bool IsProcessInteractive();

}  // namespace ZirnelClient::Facade
