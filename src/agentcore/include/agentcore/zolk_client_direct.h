// The direct cloud client: the Client that works without a running agent
// core. It keeps the agent core's configuration and registration files
// itself, registers the machine with the cloud service (or an on-premises
// management server) and unregisters it, hands out the stored registration,
// obtains client-credentials tokens from the cloud's identity provider,
// answers whether the server is reachable, and sends caller-built requests
// to the registered server under its own retry loop. Operations that only an
// agent core can serve do nothing or raise code 8.
//
// Threads: any number may use one client. The registration fields are
// guarded by one mutex (held through the whole of a registration or
// unregistration, requests included); the one transfer handle carries one
// request at a time under a lock of its own, so requests of several threads
// wait for each other instead of overlapping on the handle.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agentcore/client.h"
#include "agentcore/curl.h"
#include "agentcore/transfer_limits.h"
#include "agentcore/zirnel_config.h"

namespace ZirnelClient {

// How the client reaches the cloud beyond what the agent core's files say.
// The C interface makes the client with the defaults; tests name their own
// trust anchors and shorter transfer bounds.
struct DirectClientSettings {
    std::string caFile;  // PEM trust anchors; empty: libcurl's default store
    TransferLimits limits;
};

class ZolkClientDirect final : public Client {
public:
    // Loads etc\zirnel.yaml and var\zirnel\reg.yml (ConfigParserException
    // for a file that is not YAML), sets up the transfer handle
    // (Curl::Exception) and, when reg.yml holds no id yet, makes one and
    // saves reg.yml (ConfigParserException when that fails). Sends nothing.
    //
    // The TLS checks are switched off by zirnel.yaml's "insecure-skip-verify"
    // keys only when no one but SYSTEM and Administrators can change that
    // file; otherwise the keys are ignored, with a warning in the library's
    // log, as is running unverified.
    ZolkClientDirect();
    explicit ZolkClientDirect(const DirectClientSettings& settings);
    ~ZolkClientDirect() override;

    // Nothing to connect to: these do nothing.
    void ConnectBySso() override;
    void ConnectByPassword(const char* login, const char* password) override;
    void ConnectByToken(const char* token) override;
    void ConnectByClientCredentials(const char* identityProvider, const char* clientId,
                                    const char* clientSecret) override;
    void ConnectByKeyPair(const zolk_key_pair_t* keyPair) override;
    void Reconnect() override;

    // A client-credentials token of the stored OAuth client, without its
    // type; the empty text, and nothing sent, when no identity provider is
    // stored. The current token is not changed.
    void GetAccessToken(char* buffer, const char* scope, uint32_t size, uint32_t* needed) override;
    void GetAccessGlobalToken(char* buffer, const char* scope, uint32_t size, uint32_t* needed) override;
    void GetClientId(char* buffer, uint32_t size, uint32_t* needed) override;
    void GetClientSecret(char* buffer, uint32_t size, uint32_t* needed) override;
    // Code 8.
    void VerifyAuthToken(const char* token, uint32_t length, zolk_scope_callback_t callback, void* user) override;
    void Ping() override;
    void RegisterUnitLocation(uint16_t port) override;

    // The empty text.
    void GetAddress(char* buffer, uint32_t size, uint32_t* needed) override;
    void GetId(char* buffer, uint32_t size, uint32_t* needed) override;

    // Registration: in the cloud (params->onPremises 0) the password grant
    // first asks the account lookup for the account's data-center server; on
    // premises the server's address gets port 9877 when it names none. The
    // agent's registration is then sent with a user token, confirmed with a
    // token of the new OAuth client, and stored in reg.yml. Nothing is stored
    // unless every request succeeded. Raises the failure's code, message and
    // HTTP status (1 without server or credentials, 3 when a transfer failed).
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
    // Removes the agent at the server and clears the stored registration (the
    // id and the current token stay); code 6 "Server URL is empty" when not
    // registered. `force` is not used.
    void UnregisterByPassword(const char* login, const char* password, bool force) override;
    void UnregisterByToken(const char* token, bool force) override;
    void Unregister(bool force) override;

    // The request to the registered server's address joined with its path,
    // with the current token and "Expect: " added where the caller's request
    // has none (the caller's record is not changed); a 401 refreshes the
    // token once. A transfer failure raises Curl::Exception.
    void PerformRequest(const zolk_request_t& request, zolk_response_t** response, bool strict) override;
    void ResetConnectionPool() override;

    // Null: there is no agent core to ask.
    zolk_unit_environment_t* GetUnitEnvironment(const char* unit) override;
    // The HTTP proxy of zirnel.yaml; https and noProxy are empty texts.
    zolk_proxy_settings_t* GetHttpProxySettings() override;
    // Stores `http` (empty: no proxy at all) in zirnel.yaml and on the
    // transfer handle; https and noProxy are not used.
    void SetHttpProxySettings(const zolk_proxy_settings_t* settings) override;
    // online: a HEAD of the server's ".ping" (cloud) or "idp/authorize" (on
    // premises) answered exactly 200 within 5 seconds; connected: always
    // false. Code 14 "zirnel is not registered" without a server.
    ZolkStatus GetStatus() override;
    void RefreshToken() override;
    void Execute(std::function<void()> call, const RequestOptions& options) override;

private:
    struct Registration;

    // One transfer on the handle, under the transfer lock.
    zolk_response_t Send(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                         const std::string& body);
    std::string RequestClientToken(const std::string& idpAddress, const std::string& clientId,
                                   const std::string& clientSecret, const std::string& scope);
    // A token of the stored OAuth client ("" and nothing sent without an
    // identity provider); the fields are copied under the registration
    // mutex, the request runs after it is released.
    std::string StoredClientToken(const std::string& scope);
    std::string RequestUserToken(const std::string& server, bool cloud, const char* login, const char* password,
                                 const char* token, const char* origin);
    // Every failure comes back as an error object (none on success).
    UniqueZolkError RegisterAgent(const Registration& registration);
    UniqueZolkError UnregisterAgent(const char* login, const char* password, const char* token);
    void RegisterWith(const char* login, const char* password, const char* token,
                      const zolk_registration_params_t* params);
    // A copy of a registration field, taken under the registration mutex,
    // to the caller's buffer.
    void CopyOut(const std::string RegConfig::*field, char* buffer, uint32_t size, uint32_t* needed);

    ZirnelConfig config_;
    RegConfig reg_;
    std::string tenantUuid_;
    std::mutex transferMutex_;
    std::unique_ptr<Curl> curl_;
    // Guards config_, reg_ and tenantUuid_; plain, never taken twice.
    std::mutex registrationMutex_;
};

// A new direct client with the default settings, for the C interface's
// handles (the caller owns it); throws what the constructor throws.
Client* MakeZolkClientDirect();

}  // namespace ZirnelClient
