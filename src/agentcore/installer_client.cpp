// The facade's clients over the C interface.
#include "agentcore/installer_client.h"

#include <memory>
#include <mutex>
#include <string>

#include "agentcore/zolk_api.h"
#include "agentcore/zolk_error.h"
#include "foundation/location.h"
#include "net/proxy_settings.h"
#include "net/simple_uri.h"

namespace {

using ZirnelClient::Facade::ClientSettings;

// Null means success and returns at once. Otherwise the error becomes a Common::Error and is
// thrown. The function takes ownership of the object, so callers pass a library call's result
// straight in and never free it themselves. PerformRequest is the one caller that gives a
// resource; elsewhere it stays empty.
void ThrowIfError(zolk_error_t* error, const Common::ErrorLocation& location, const std::string& resource = {})
{
    if (error == nullptr)
        return;
    // The object must be converted before the next line releases it together with its texts.
    const Common::Error converted = ZirnelClient::Facade::MakeError(*error, location, resource);
    ZirnelClient::FreeZolkError(error);
    throw converted;
}

// The library's retry question, asked of the settings' callable; the
// elapsed time is not used.
bool RetryWrapper(const zolk_error_t* error, uint32_t, void* userData)
{
    // The user data is the address of the client's own settings_ member, registered in the
    // ZolkClient constructor.
    const auto* settings = static_cast<const ClientSettings*>(userData);
    // Without a callable the answer is to retry. The constructor registers this wrapper only when
    // a callable is set.
    if (!settings->retryCallback)
        return true;
    // The error is only read here, not freed: it belongs to whoever calls the callback, unlike the
    // objects given to ThrowIfError.
    return settings->retryCallback(ZirnelClient::Facade::MakeError(*error, COMMON_LOCATION, std::string()));
}

// Keeps only the host and port of a URI text and drops the rest. Both GetAddress and
// GetZmqCommunication split the library's address texts with it.
ZirnelClient::Facade::Endpoint ParseEndpoint(const std::string& text)
{
    const Http::SimpleUri uri(text);
    return {uri.GetAuthority().host, uri.GetAuthority().port};
}

// Fills the record with pointers into the arguments and copies no text. The target, the key and
// the tag must therefore outlive every use of the result. The Register methods meet this by
// passing their own reference parameters and using the record before they return.
zolk_registration_params_t MakeParams(const ZirnelClient::Facade::RegistrationTarget& target,
                                      const std::string& publicKey, const std::string& deploymentTag)
{
    zolk_registration_params_t params{};
    params.server = target.server.c_str();
    // The C flag has the opposite sense: a cloud target gives 0, any other gives 1.
    // GetRegistrationInfo turns it back.
    params.onPremises = target.isCloud ? 0 : 1;
    params.publicKey = publicKey.c_str();
    // An empty tenant id arrives as a pointer to an empty text, not as null. The deployment tag
    // behaves the same way, while clusterId, oauthClientSecret and origin are really null.
    params.tenantId = target.tenantId.c_str();
    params.clusterId = nullptr;
    params.deploymentTag = deploymentTag.c_str();
    params.oauthClientSecret = nullptr;
    params.clean = target.clean ? 1 : 0;
    params.origin = nullptr;
    return params;
}

// Owns the two C objects of one PerformRequest call, so that they are freed on a normal return and
// also when ThrowIfError throws halfway. Both pointers start as null because the library fills
// them at different steps, and an early failure leaves one or both unset. Do not copy a holder:
// both copies would free the same objects.
struct RequestHolder {
    zolk_request_t* request = nullptr;
    zolk_response_t* response = nullptr;
    ~RequestHolder()
    {
        // The free functions return an error object of their own. It is released at once, since a
        // destructor has no way to report it.
        if (response != nullptr)
            zolk_error_free(zolk_response_free(response));
        if (request != nullptr)
            zolk_error_free(zolk_request_free(request));
    }
};

// Bridges the C progress callback to the request's observer. The user word is the address of the
// observer copy that PerformRequest keeps for the length of the transfer.
void OnRequestProgress(uint32_t downloadTotal, uint32_t downloaded, uint32_t uploadTotal, uint32_t uploaded,
                       uint8_t* cancel, uintptr_t user)
{
    auto* observer = reinterpret_cast<Http::ProgressCallback*>(user);
    // The observer reports through a bool while the C flag is a uint8_t, so a local stands between
    // them. The C flag is written only to stop the transfer and is otherwise left as it was.
    bool abort = false;
    (*observer)(downloadTotal, downloaded, uploadTotal, uploaded, &abort);
    if (abort)
        *cancel = 1;
}

void OnResponseHeader(const char* name, const char* value, void* user)
{
    static_cast<Http::TransportResult*>(user)->headers.insert({name, value});
}

// Copies by length, so zero bytes inside the body survive. It assigns rather than appends and thus
// relies on one call carrying the whole body; with several calls only the last piece would remain.
void OnResponseBody(const void* data, uint32_t length, void* user)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<Http::TransportResult*>(user)->body.assign(bytes, bytes + length);
}

// Hands one scope to the caller's callable and returns its verdict to the library. A null field
// becomes an empty text, so the callable never receives a null pointer. The user pointer is the
// address of VerifyAuthToken's callback parameter.
bool OnVerifyScope(const char* tid, const char* rn, const char* rp, const char* role, void* user)
{
    const auto* callback = static_cast<const ZirnelClient::Facade::ScopeCallback*>(user);
    return (*callback)(tid != nullptr ? tid : "", rn != nullptr ? rn : "", rp != nullptr ? rp : "",
                       role != nullptr ? role : "");
}

}  // namespace

// Works in a fixed order: unit name, connection, retry options. The name is set first so that it
// is in place when the connection is made. That call takes no handle, so the name is not tied to
// this client, and an empty one leaves any earlier name untouched.
ZirnelClient::Facade::ZolkClient::ZolkClient(const ClientSettings& settings, const std::string& unitName)
    : settings_(settings)
{
    if (!unitName.empty())
        ThrowIfError(zolk_set_unit_name(unitName.c_str()), COMMON_LOCATION);
    // handle_ is assigned only after a connect call has succeeded; a failed one throws before
    // that.
    zolk_client_t* handle = nullptr;
    if (IsProcessInteractive())
        ThrowIfError(zolk_client_connect_by_sso(&handle), COMMON_LOCATION);
    else
        ThrowIfError(zolk_client_connect_by_key_pair(nullptr, &handle), COMMON_LOCATION);
    handle_ = handle;
    // With the flag off no options are set at all, even if a callable is present. With the flag on
    // but no callable, only the time budget is passed.
    if (settings_.retryCallbackEnabled) {
        // The budget is in milliseconds: 30 seconds with a multiplier of 2 give 30 * 2 * 1000 =
        // 60000. Seconds times multiplier may be at most 4294967 for the product to fit 32 bits.
        const uint32_t budget = static_cast<uint32_t>(settings_.retryTimeoutSeconds) *
                                static_cast<uint32_t>(settings_.retryTimeoutMultiplier) * 1000u;
        // The library keeps the address of settings_, the client's own copy, because the
        // constructor's argument may be gone by the time a retry is asked about. The client must
        // therefore stay at one address while its handle lives.
        zolk_error_t* error = settings_.retryCallback
                                  ? zolk_client_set_request_options(handle_, budget, &RetryWrapper, &settings_)
                                  : zolk_client_set_request_options(handle_, budget, nullptr, nullptr);
        if (error != nullptr) {
            // The constructor fails: nothing else will free the handle.
            zolk_error_free(zolk_client_free(handle_));
            handle_ = nullptr;
            // The error is known to be set here, so this always throws. It was held back until the
            // handle had been freed.
            ThrowIfError(error, COMMON_LOCATION);
        }
    }
}

// The handle is freed before the members are destroyed, so settings_, which RetryWrapper reads,
// still exists while the library closes the client. An error from the free call is dropped.
ZirnelClient::Facade::ZolkClient::~ZolkClient()
{
    if (handle_ != nullptr)
        zolk_error_free(zolk_client_free(handle_));
}

// In local agent core mode the endpoint comes from the registration server, otherwise from the
// client's address.
ZirnelClient::Facade::Endpoint ZirnelClient::Facade::ZolkClient::GetAddress()
{
    zolk_client_t* handle = handle_;
    const bool local = IsLocalAgentCoreMode();
    // The getters fill a caller's buffer and report the size needed, so one text may take more
    // than one call. The mode is read once beforehand, so repeated calls ask the same getter.
    const std::string text = ReadIntoBuffer(
        [handle, local](char* buffer, uint32_t size, uint32_t* needed) {
            return local ? zolk_client_get_registration_server(handle, buffer, size, needed)
                         : zolk_client_get_address(handle, buffer, size, needed);
        },
        COMMON_LOCATION);
    return ParseEndpoint(text);
}

// The two values come from separate library calls. If either fails the method throws, so a caller
// never gets an id without its secret.
ZirnelClient::Facade::UnitCredentials ZirnelClient::Facade::ZolkClient::AuthenticateAgentUnit()
{
    zolk_client_t* handle = handle_;
    UnitCredentials credentials;
    credentials.clientId = ReadIntoBuffer(
        [handle](char* b, uint32_t s, uint32_t* n) { return zolk_client_get_client_id(handle, b, s, n); },
        COMMON_LOCATION);
    credentials.clientSecret = ReadIntoBuffer(
        [handle](char* b, uint32_t s, uint32_t* n) { return zolk_client_get_client_secret(handle, b, s, n); },
        COMMON_LOCATION);
    return credentials;
}

std::string ZirnelClient::Facade::ZolkClient::GetAccessToken()
{
    zolk_client_t* handle = handle_;
    return ReadIntoBuffer(
        [handle](char* b, uint32_t s, uint32_t* n) { return zolk_client_get_access_token(handle, nullptr, b, s, n); },
        COMMON_LOCATION);
}

std::string ZirnelClient::Facade::ZolkClient::GetAccessGlobalToken(const std::string& scope)
{
    zolk_client_t* handle = handle_;
    return ReadIntoBuffer(
        [handle, &scope](char* b, uint32_t s, uint32_t* n) {
            return zolk_client_get_access_global_token(handle, scope.c_str(), b, s, n);
        },
        COMMON_LOCATION);
}

std::string ZirnelClient::Facade::ZolkClient::GetId()
{
    zolk_client_t* handle = handle_;
    return ReadIntoBuffer(
        [handle](char* b, uint32_t s, uint32_t* n) { return zolk_client_get_id(handle, b, s, n); },
        COMMON_LOCATION);
}

// Gathers the record from four library calls. A failure in any of them throws and discards what
// was read so far.
ZirnelClient::Facade::RegistrationInfo ZirnelClient::Facade::ZolkClient::GetRegistrationInfo()
{
    zolk_client_t* handle = handle_;
    RegistrationInfo info;
    info.server = ReadIntoBuffer(
        [handle](char* b, uint32_t s, uint32_t* n) { return zolk_client_get_registration_server(handle, b, s, n); },
        COMMON_LOCATION);
    info.tenantId = ReadIntoBuffer(
        [handle](char* b, uint32_t s, uint32_t* n) {
            return zolk_client_get_registration_tenant_id(handle, b, s, n);
        },
        COMMON_LOCATION);
    info.tenantUuid = ReadIntoBuffer(
        [handle](char* b, uint32_t s, uint32_t* n) {
            return zolk_client_get_registration_tenant_uuid(handle, b, s, n);
        },
        COMMON_LOCATION);
    int onPremises = 0;
    ThrowIfError(zolk_client_is_on_premises_registration(handle_, &onPremises), COMMON_LOCATION);
    info.isCloud = onPremises == 0;
    return info;
}

// The library gives the address as one text, which is split into host and port; the public key
// needs a call of its own.
ZirnelClient::Facade::ZmqCommunication ZirnelClient::Facade::ZolkClient::GetZmqCommunication()
{
    zolk_client_t* handle = handle_;
    const std::string address = ReadIntoBuffer(
        [handle](char* b, uint32_t s, uint32_t* n) { return zolk_client_get_zmq_address(handle, b, s, n); },
        COMMON_LOCATION);
    const Endpoint endpoint = ParseEndpoint(address);
    ZmqCommunication communication;
    communication.host = endpoint.host;
    communication.port = endpoint.port;
    communication.publicKey = ReadIntoBuffer(
        [handle](char* b, uint32_t s, uint32_t* n) { return zolk_client_get_zmq_public_key(handle, b, s, n); },
        COMMON_LOCATION);
    return communication;
}

// The server is passed twice, as an argument of its own and inside the parameter record.
void ZirnelClient::Facade::ZolkClient::Register(const RegistrationTarget& target, const std::string& refreshToken,
                                                const std::string& clientId, const std::string& userId,
                                                const std::string& publicKey, const std::string& deploymentTag)
{
    const zolk_registration_params_t params = MakeParams(target, publicKey, deploymentTag);
    ThrowIfError(zolk_client_register_by_refresh_token(handle_, refreshToken.c_str(), clientId.c_str(),
                                                       userId.c_str(), target.server.c_str(), &params),
                 COMMON_LOCATION);
}

void ZirnelClient::Facade::ZolkClient::Register(const RegistrationTarget& target, const std::string& token,
                                                const std::string& publicKey, const std::string& deploymentTag)
{
    const zolk_registration_params_t params = MakeParams(target, publicKey, deploymentTag);
    ThrowIfError(zolk_client_register_by_token(handle_, token.c_str(), &params), COMMON_LOCATION);
}

// This form and the token form take the same number of arguments; the type of the second one
// selects between them.
void ZirnelClient::Facade::ZolkClient::Register(const RegistrationTarget& target, const Credentials& credentials,
                                                const std::string& publicKey, const std::string& deploymentTag)
{
    const zolk_registration_params_t params = MakeParams(target, publicKey, deploymentTag);
    ThrowIfError(zolk_client_register_by_password(handle_, credentials.login.c_str(), credentials.password.c_str(),
                                                  &params),
                 COMMON_LOCATION);
}

// A failed query throws, so false means that the library answered, not that it could not be asked.
bool ZirnelClient::Facade::ZolkClient::IsRegistered()
{
    bool registered = false;
    ThrowIfError(zolk_client_is_registered(handle_, &registered), COMMON_LOCATION);
    return registered;
}

void ZirnelClient::Facade::ZolkClient::Unregister(const std::string& token)
{
    ThrowIfError(zolk_client_unregister_by_token(handle_, token.c_str(), false), COMMON_LOCATION);
}

void ZirnelClient::Facade::ZolkClient::Unregister(const Credentials& credentials)
{
    ThrowIfError(
        zolk_client_unregister_by_password(handle_, credentials.login.c_str(), credentials.password.c_str(), false),
        COMMON_LOCATION);
}

void ZirnelClient::Facade::ZolkClient::RefreshRegistration()
{
    ThrowIfError(zolk_client_refresh_registration(handle_), COMMON_LOCATION);
}

// Builds a C request, runs it and copies status, headers and body into a plain result. Since the
// result holds its own copies, the C objects can be released when the holder goes out of scope.
Http::TransportResult ZirnelClient::Facade::ZolkClient::PerformRequest(const std::string& method,
                                                                       const Http::Request& request)
{
    RequestHolder held;
    const std::string url = BuildRequestUrl(request);
    // The body goes by pointer and length, so it may contain zero bytes. Its size must fit 32
    // bits.
    ThrowIfError(zolk_request_new(method.c_str(), url.c_str(), request.body.data(),
                                  static_cast<uint32_t>(request.body.size()), &held.request),
                 COMMON_LOCATION);
    for (const auto& [name, value] : request.headers)
        ThrowIfError(zolk_request_add_header(held.request, name.c_str(), value.c_str()), COMMON_LOCATION);
    // Declared outside the if block because the library holds the observer's address until the
    // transfer ends; an inner scope would destroy it before the request runs.
    std::unique_ptr<Http::ProgressCallback> observer;
    if (request.onProgress) {
        observer = std::make_unique<Http::ProgressCallback>(request.onProgress);
        ThrowIfError(zolk_request_set_progress_callback(held.request, &OnRequestProgress, observer.get()),
                     COMMON_LOCATION);
    }
    // Only this call names the path as the resource, so a failed transfer can be told from a
    // failure to prepare the request or read the reply.
    ThrowIfError(zolk_client_perform_request(handle_, held.request, &held.response), COMMON_LOCATION, request.path);
    Http::TransportResult result;
    ThrowIfError(zolk_response_get_status(held.response, &result.status), COMMON_LOCATION);
    ThrowIfError(zolk_response_for_each_header(held.response, &OnResponseHeader, &result), COMMON_LOCATION);
    ThrowIfError(zolk_response_read_body(held.response, &OnResponseBody, &result), COMMON_LOCATION);
    return result;
}

// Returns the failure instead of throwing it; a default-made Common::Error means success. The
// callback is a by-value parameter whose address goes to the library, so it is valid only during
// this call.
Common::Error ZirnelClient::Facade::ZolkClient::VerifyAuthToken(const std::string& token, ScopeCallback callback)
{
    zolk_error_t* error = zolk_client_verify_auth_token(handle_, token.data(), static_cast<uint32_t>(token.size()),
                                                        &OnVerifyScope, &callback);
    if (error == nullptr)
        return Common::Error();
    const Common::Error converted = MakeError(*error, COMMON_LOCATION, std::string());
    FreeZolkError(error);
    return converted;
}

// The library allocates the record. It is converted to a value first and then released here, so
// the caller has nothing to free.
Http::ProxyServer ZirnelClient::Facade::ZolkClient::GetHttpProxySettings()
{
    zolk_proxy_settings_t* settings = nullptr;
    ThrowIfError(zolk_client_get_http_proxy_settings(handle_, &settings), COMMON_LOCATION);
    const Http::ProxyServer proxy = ToProxyServer(settings);
    zolk_proxy_settings_free(settings);
    return proxy;
}

void ZirnelClient::Facade::ZolkClient::SetHttpProxySettings(const Http::ProxyServer& proxy)
{
    // The C record takes writable char pointers, which is why the texts are non-const locals. They
    // stay alive until the call below has returned.
    std::string address = FormatProxyAddress(proxy);
    std::string empty;
    zolk_proxy_settings_t settings{address.data(), address.data(), empty.data()};
    ThrowIfError(zolk_client_set_http_proxy_settings(handle_, &settings), COMMON_LOCATION);
}

// Only stores the settings. The connection is made by the first method that needs it, so
// connection errors appear there and not here.
ZirnelClient::Facade::ZolkClientLazy::ZolkClientLazy(const ClientSettings& settings) : settings_(settings) {}

ZirnelClient::Facade::ZolkClientLazy::~ZolkClientLazy() = default;

// Creates the client on first use, exactly once even with several threads. The usual path is one
// atomic load without the lock; the acquire pairs with the release store below, so a thread that
// sees the pointer also sees the finished object.
ZirnelClient::Facade::ZolkClient& ZirnelClient::Facade::ZolkClientLazy::GetClient()
{
    if (ZolkClient* client = client_.load(std::memory_order_acquire))
        return *client;
    std::lock_guard lock(mutex_);
    // Another thread may have created the client while this one waited for the lock. The mutex
    // already gives the ordering, so a relaxed load is enough.
    if (ZolkClient* client = client_.load(std::memory_order_relaxed))
        return *client;
    // If the constructor throws, owned_ and client_ stay null and the next call tries again.
    owned_ = std::make_unique<ZolkClient>(settings_, std::string());
    // The pointer is published only after construction is complete; storing it earlier would let
    // other threads use a half-built client.
    client_.store(owned_.get(), std::memory_order_release);
    return *owned_;
}

// Like the methods below, this forwards to the shared client, and the first such call may connect
// and throw. The lock covers only the creation, so forwarded calls from several threads can run at
// the same time on the one client.
ZirnelClient::Facade::Endpoint ZirnelClient::Facade::ZolkClientLazy::GetAddress()
{
    return GetClient().GetAddress();
}

ZirnelClient::Facade::UnitCredentials ZirnelClient::Facade::ZolkClientLazy::AuthenticateAgentUnit()
{
    return GetClient().AuthenticateAgentUnit();
}

std::string ZirnelClient::Facade::ZolkClientLazy::GetAccessToken()
{
    return GetClient().GetAccessToken();
}

std::string ZirnelClient::Facade::ZolkClientLazy::GetAccessGlobalToken(const std::string& scope)
{
    return GetClient().GetAccessGlobalToken(scope);
}

std::string ZirnelClient::Facade::ZolkClientLazy::GetId()
{
    return GetClient().GetId();
}

ZirnelClient::Facade::RegistrationInfo ZirnelClient::Facade::ZolkClientLazy::GetRegistrationInfo()
{
    return GetClient().GetRegistrationInfo();
}

ZirnelClient::Facade::ZmqCommunication ZirnelClient::Facade::ZolkClientLazy::GetZmqCommunication()
{
    return GetClient().GetZmqCommunication();
}

void ZirnelClient::Facade::ZolkClientLazy::Register(const RegistrationTarget& target,
                                                    const std::string& refreshToken, const std::string& clientId,
                                                    const std::string& userId, const std::string& publicKey,
                                                    const std::string& deploymentTag)
{
    GetClient().Register(target, refreshToken, clientId, userId, publicKey, deploymentTag);
}

void ZirnelClient::Facade::ZolkClientLazy::Register(const RegistrationTarget& target, const std::string& token,
                                                    const std::string& publicKey, const std::string& deploymentTag)
{
    GetClient().Register(target, token, publicKey, deploymentTag);
}

void ZirnelClient::Facade::ZolkClientLazy::Register(const RegistrationTarget& target,
                                                    const Credentials& credentials, const std::string& publicKey,
                                                    const std::string& deploymentTag)
{
    GetClient().Register(target, credentials, publicKey, deploymentTag);
}

// Even this plain query connects first if no client exists yet.
bool ZirnelClient::Facade::ZolkClientLazy::IsRegistered()
{
    return GetClient().IsRegistered();
}

void ZirnelClient::Facade::ZolkClientLazy::Unregister(const std::string& token)
{
    GetClient().Unregister(token);
}

void ZirnelClient::Facade::ZolkClientLazy::Unregister(const Credentials& credentials)
{
    GetClient().Unregister(credentials);
}

void ZirnelClient::Facade::ZolkClientLazy::RefreshRegistration()
{
    GetClient().RefreshRegistration();
}

Http::TransportResult ZirnelClient::Facade::ZolkClientLazy::PerformRequest(const std::string& method,
                                                                           const Http::Request& request)
{
    return GetClient().PerformRequest(method, request);
}

// A failure to create the client is thrown, while a failed verification comes back as the returned
// error, so callers must handle both.
Common::Error ZirnelClient::Facade::ZolkClientLazy::VerifyAuthToken(const std::string& token, ScopeCallback callback)
{
    return GetClient().VerifyAuthToken(token, callback);
}

Http::ProxyServer ZirnelClient::Facade::ZolkClientLazy::GetHttpProxySettings()
{
    return GetClient().GetHttpProxySettings();
}

void ZirnelClient::Facade::ZolkClientLazy::SetHttpProxySettings(const Http::ProxyServer& proxy)
{
    GetClient().SetHttpProxySettings(proxy);
}
