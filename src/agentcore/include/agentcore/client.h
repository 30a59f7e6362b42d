// The agent-core client interface: every operation that the C interface
// offers, implemented by the local client (over the agent core on this
// machine) and by the direct client (straight to the cloud service). Each
// operation raises ZolkErrorException on failure unless it says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "agentcore/auth_token.h"
#include "agentcore/key_pair.h"
#include "agentcore/zolk_error.h"
#include "agentcore/zolk_records.h"

extern "C" {

// The parameters of a registration with a management server or the cloud
// service. `server` is never null (the C interface refuses it); the other
// texts may be null.
struct zolk_registration_params_t {
    const char* server;
    int32_t onPremises;  // the registration is a cloud one when this is 0
    const char* publicKey;  // the messaging client's public key
    const char* tenantId;
    const char* clusterId;
    const char* deploymentTag;
    const char* oauthClientSecret;
    uint8_t clean;
    const char* origin;
};

// Records handed out by the client: made with new, each text a NUL-terminated
// copy made with new[]; the caller owns them (DeleteProxySettings,
// DeleteUnitEnvironment).
struct zolk_proxy_settings_t {
    char* http;
    char* https;
    char* noProxy;
};

struct zolk_unit_environment_t {
    char* workingDirectory;
    char* libraryDirectory;
    char* logDirectory;
    char* tempDirectory;
    char* configDirectory;
};

}  // extern "C"

namespace ZirnelClient {

// The options in force when neither a request nor the client sets any.
inline const RequestOptions DefaultRequestOptions{15000, nullptr, nullptr};

// Whether the agent core is connected to its server.
struct ZolkStatus {
    bool online = false;
    bool connected = false;
};

// Release a record handed out by the client and each of its texts; null
// does nothing.
void DeleteProxySettings(zolk_proxy_settings_t* settings);
void DeleteUnitEnvironment(zolk_unit_environment_t* environment);

// A buffer triple (buffer, size, needed) receives a text as CopyToCallerBuffer
// does: *needed = length + 1 always; code 11 and nothing copied when `size`
// is smaller.
class Client {
public:
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    virtual ~Client();

    // Identity at the agent core's identity provider.
    virtual void ConnectBySso() = 0;
    virtual void ConnectByPassword(const char* login, const char* password) = 0;
    virtual void ConnectByToken(const char* token) = 0;
    // `identityProvider` null: none (the agent core's own).
    virtual void ConnectByClientCredentials(const char* identityProvider, const char* clientId,
                                            const char* clientSecret) = 0;
    // `keyPair` null: the agent core's shared key pair. The pair is copied,
    // never kept.
    virtual void ConnectByKeyPair(const zolk_key_pair_t* keyPair) = 0;
    // Finds the agent core again and repeats the last connect operation.
    virtual void Reconnect() = 0;

    // Tokens. `scope` null: none.
    virtual void GetAccessToken(char* buffer, const char* scope, uint32_t size, uint32_t* needed) = 0;
    virtual void GetAccessGlobalToken(char* buffer, const char* scope, uint32_t size, uint32_t* needed) = 0;
    virtual void GetClientId(char* buffer, uint32_t size, uint32_t* needed) = 0;
    virtual void GetClientSecret(char* buffer, uint32_t size, uint32_t* needed) = 0;
    // Returns when the first `length` bytes of `token` are an accepted token;
    // `callback` null: the scope is not checked.
    virtual void VerifyAuthToken(const char* token, uint32_t length, zolk_scope_callback_t callback,
                                 void* user) = 0;

    virtual void Ping() = 0;
    virtual void RegisterUnitLocation(uint16_t port) = 0;
    // A new error object with code 8; raises nothing.
    virtual zolk_error_t* UnsupportedOperation(uintptr_t, uintptr_t);
    virtual void GetAddress(char* buffer, uint32_t size, uint32_t* needed) = 0;
    virtual void GetId(char* buffer, uint32_t size, uint32_t* needed) = 0;

    // Registration with a server; `params` null: an empty parameter object.
    virtual void RegisterByPassword(const char* login, const char* password,
                                    const zolk_registration_params_t* params) = 0;
    virtual void RegisterByToken(const char* token, const zolk_registration_params_t* params) = 0;
    // `userId` null or empty: none.
    virtual void RegisterByRefreshToken(const char* refreshToken, const char* clientId, const char* userId,
                                        const char* serverUrl, const zolk_registration_params_t* params) = 0;
    virtual void RefreshRegistration() = 0;
    virtual bool IsRegistered() = 0;
    virtual bool IsCloudRegistration() = 0;
    virtual void GetRegistrationServer(char* buffer, uint32_t size, uint32_t* needed) = 0;
    virtual void GetRegistrationClusterId(char* buffer, uint32_t size, uint32_t* needed) = 0;
    virtual void GetRegistrationTenantId(char* buffer, uint32_t size, uint32_t* needed) = 0;
    virtual void GetRegistrationTenantUuid(char* buffer, uint32_t size, uint32_t* needed) = 0;
    virtual void GetZmqAddress(char* buffer, uint32_t size, uint32_t* needed) = 0;
    virtual void GetZmqPublicKey(char* buffer, uint32_t size, uint32_t* needed) = 0;
    virtual void UnregisterByPassword(const char* login, const char* password, bool force) = 0;
    virtual void UnregisterByToken(const char* token, bool force) = 0;
    virtual void Unregister(bool force) = 0;

    // Sends the caller's request (not changed); *response receives a new
    // record (delete) on success, and on an HTTP 401 that a token refresh
    // did not mend. `strict`: other 4xx raise code 16, 5xx code 15.
    virtual void PerformRequest(const zolk_request_t& request, zolk_response_t** response, bool strict) = 0;
    virtual void ResetConnectionPool() = 0;

    // `unit` names the unit whose directories are asked for.
    virtual zolk_unit_environment_t* GetUnitEnvironment(const char* unit) = 0;
    virtual zolk_proxy_settings_t* GetHttpProxySettings() = 0;
    // `settings` null: none.
    virtual void SetHttpProxySettings(const zolk_proxy_settings_t* settings) = 0;
    virtual ZolkStatus GetStatus() = 0;
    // Replaces the current token by a new one for the stored client.
    virtual void RefreshToken() = 0;
    // Runs `call` (one attempt; raises ZolkErrorException on failure) under
    // the retry rules of `options`, which must outlive the call.
    virtual void Execute(std::function<void()> call, const RequestOptions& options) = 0;

    // The bearer token of requests; empty until a connect operation.
    std::string GetCurrentToken() const;
    void SetCurrentToken(std::string token);
    // The request's own options when given and their budget is not 0, else
    // the client's own when set, else DefaultRequestOptions.
    const RequestOptions& GetRequestOptions(const zolk_request_t* request) const;
    // Set before other threads use the client (read without a lock).
    void SetRequestOptions(uint32_t timeBudgetMs, ShouldRetryCallback shouldRetry, void* userData);

private:
    mutable std::mutex tokenMutex_;
    std::string currentToken_;
    RequestOptions ownOptions_;
};

}  // namespace ZirnelClient
