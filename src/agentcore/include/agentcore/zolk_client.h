// The local agent-core client: reaches the agent core on this machine over
// HTTP at the location its named pipe reports, proves who it is at the
// agent core's identity provider, and drives the agent core's REST
// operations. Requests run in the retry engine, which refreshes the token
// after an HTTP 401 and finds the agent core again after a connection error.
//
// Any number of threads may use one client; its request options are set
// before they do.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "agentcore/client.h"
#include "agentcore/key_pair.h"
#include "agentcore/zolk_connection.h"

namespace ZirnelClient {

// Which connect operation succeeded last.
enum class CredentialKind : int32_t {
    None = 0,  // never connected
    SingleSignOn = 1,
    Password = 2,
    Token = 3,
    ClientCredentials = 4,
    KeyPair = 5,
};

// What the last successful connect operation was given, so that a
// reconnection can repeat it.
struct ConnectRecord {
    CredentialKind kind = CredentialKind::None;
    std::string login;
    std::string password;
    std::string clientId;
    std::string clientSecret;
    std::string token;
    std::string identityProvider;  // empty when none was given
    UniqueKeyPair keyPair;         // a copy of the given pair, or none
};

class ZolkClient final : public Client {
public:
    // Connects to the agent core behind its default pipe, repeating failures
    // within the default budget; the last failure is raised.
    ZolkClient();
    // The same behind another pipe.
    explicit ZolkClient(const std::string& pipePath);
    ~ZolkClient() override;

    void ConnectBySso() override;
    void ConnectByPassword(const char* login, const char* password) override;
    void ConnectByToken(const char* token) override;
    void ConnectByClientCredentials(const char* identityProvider, const char* clientId,
                                    const char* clientSecret) override;
    void ConnectByKeyPair(const zolk_key_pair_t* keyPair) override;
    void Reconnect() override;

    void GetAccessToken(char* buffer, const char* scope, uint32_t size, uint32_t* needed) override;
    void GetAccessGlobalToken(char* buffer, const char* scope, uint32_t size, uint32_t* needed) override;
    void GetClientId(char* buffer, uint32_t size, uint32_t* needed) override;
    void GetClientSecret(char* buffer, uint32_t size, uint32_t* needed) override;
    void VerifyAuthToken(const char* token, uint32_t length, zolk_scope_callback_t callback, void* user) override;

    void Ping() override;
    void RegisterUnitLocation(uint16_t port) override;
    void GetAddress(char* buffer, uint32_t size, uint32_t* needed) override;
    void GetId(char* buffer, uint32_t size, uint32_t* needed) override;

    void RegisterByPassword(const char* login, const char* password,
                            const zolk_registration_params_t* params) override;
    void RegisterByToken(const char* token, const zolk_registration_params_t* params) override;
    void RegisterByRefreshToken(const char* refreshToken, const char* clientId, const char* userId,
                                const char* serverUrl, const zolk_registration_params_t* params) override;
    void RefreshRegistration() override;
    bool IsRegistered() override;
    bool IsCloudRegistration() override;
    void GetRegistrationServer(char* buffer, uint32_t size, uint32_t* needed) override;
    void GetRegistrationClusterId(char* buffer, uint32_t size, uint32_t* needed) override;
    void GetRegistrationTenantId(char* buffer, uint32_t size, uint32_t* needed) override;
    void GetRegistrationTenantUuid(char* buffer, uint32_t size, uint32_t* needed) override;
    void GetZmqAddress(char* buffer, uint32_t size, uint32_t* needed) override;
    void GetZmqPublicKey(char* buffer, uint32_t size, uint32_t* needed) override;
    void UnregisterByPassword(const char* login, const char* password, bool force) override;
    void UnregisterByToken(const char* token, bool force) override;
    void Unregister(bool force) override;

    void PerformRequest(const zolk_request_t& request, zolk_response_t** response, bool strict) override;
    void ResetConnectionPool() override;

    zolk_unit_environment_t* GetUnitEnvironment(const char* unit) override;
    zolk_proxy_settings_t* GetHttpProxySettings() override;
    void SetHttpProxySettings(const zolk_proxy_settings_t* settings) override;
    ZolkStatus GetStatus() override;
    void RefreshToken() override;
    void Execute(std::function<void()> call, const RequestOptions& options) override;

    // What a reconnection would repeat. Written by the connect operations
    // without a lock: read it while no connect operation runs.
    const ConnectRecord& RememberedConnect() const { return record_; }

private:
    class RetryAdapter;

    std::string PerformForBody(const zolk_request_t& request, const std::string& base);
    // The reply of a request rebuilt at each attempt by `build`.
    std::string ExecuteForBody(const std::function<zolk_request_t()>& build);
    std::pair<std::string, std::string> GetClientCredentials() const;
    void SetClientCredentials(std::string clientId, std::string clientSecret);
    void RegisterClient(const zolk_request_t& request);
    std::string RequestToken(const zolk_request_t& request, const std::string& base, bool throughRetryEngine);
    // The reply of a GET with the current token as bearer.
    std::string GetWithBearer(const char* path);
    void Register(const std::string& forwardAuthorization, const zolk_registration_params_t* params);
    void RemoveRegistration(const std::string& forwardAuthorization, bool force);

    std::unique_ptr<RetryAdapter> retryAdapter_;
    std::shared_ptr<ZolkConnection> connection_;
    mutable std::mutex credentialsMutex_;
    std::string clientId_;
    std::string clientSecret_;
    ConnectRecord record_;
    std::atomic<uint8_t> reconnecting_{0};
};

}  // namespace ZirnelClient
