// The C interface's client handles: each function checks its pointers, then
// the handle, calls one client operation and turns whatever it throws into
// an error object.
#include "agentcore/zolk_api.h"

#include <exception>
#include <memory>
#include <new>
#include <string>

#include "agentcore/client.h"
#include "agentcore/zolk_client.h"
#include "agentcore/zolk_client_direct.h"
#include "agentcore/zolk_log.h"

// The handle C callers hold. It owns its client, so deleting the handle deletes the client too.
struct zolk_client_t {
    // Null is a legal state, an empty handle: Forward answers it with kZolkInvalidArgument and
    // calls nothing.
    std::unique_ptr<ZirnelClient::Client> client;
};

namespace {

using ZirnelClient::Client;

// What a frame does with an exception beyond the common rules.
enum class Frame {
    Logged,            // a ZolkErrorException is logged
    Unlogged,          // ... is not (the request options)
    OwnAllocationText, // as Logged; memory exhaustion keeps the exception's text
};

zolk_error_t* NullArgumentError()
{
    return ZirnelClient::MakeZolkErrorFromCode(ZirnelClient::kZolkNullArgument);
}

// Runs `call` and converts what it throws; null when it returned.
template <class Call>
zolk_error_t* Convert(Frame frame, Call&& call)
{
    // The order of the handlers matters: std::bad_alloc derives from std::exception, so placed
    // after the general handler it would be reported as an internal error.
    try {
        call();
        return nullptr;
    } catch (const ZirnelClient::ZolkErrorException& error) {
        if (frame != Frame::Unlogged)
            ZirnelClient::LogZolkErrorException(error);
        // release() gives up ownership here; the caller of the C function now holds the error
        // object and returns it through zolk_error_free.
        return error.ToCError().release();
    } catch (const std::bad_alloc& error) {
        ZirnelClient::ZolkLog(ZirnelClient::kZolkLogError, std::string("allocation has failed: ") + error.what());
        // Both branches report kZolkNoMemory and differ only in the message: the exception's own
        // what() here, the stock text for that code below.
        if (frame == Frame::OwnAllocationText)
            return ZirnelClient::MakeZolkError(ZirnelClient::kZolkNoMemory, error.what());
        return ZirnelClient::MakeZolkErrorFromCode(ZirnelClient::kZolkNoMemory);
    } catch (const std::exception& error) {
        ZirnelClient::ZolkLog(ZirnelClient::kZolkLogError, std::string("internal error has occurred: ") + error.what());
        return ZirnelClient::MakeZolkError(ZirnelClient::kZolkInternalError, error.what());
    }
}

// The frame of a forwarding function whose pointers were checked.
template <class Call>
zolk_error_t* Forward(zolk_client_t* handle, Frame frame, Call&& call)
{
    // The handle itself is dereferenced without a test, so a forwarding function must reject a
    // null one first. This also fixes the precedence: a null argument is reported before an empty
    // handle.
    if (!handle->client)
        return ZirnelClient::MakeZolkErrorFromCode(ZirnelClient::kZolkInvalidArgument);
    Client& client = *handle->client;
    return Convert(frame, [&] { call(client); });
}

// The handle's client by the variable's rule, read now.
std::unique_ptr<Client> CreateClient()
{
    if (ZirnelClient::IsServerlessRequested())
        return std::unique_ptr<Client>(ZirnelClient::MakeZolkClientDirect());
    return std::make_unique<ZirnelClient::ZolkClient>();
}

// Shared body of the connect functions. It picks a client, runs `connect` on it and hands out a
// handle only if nothing threw. On failure *result keeps its old value and the caller gets only
// the error object.
template <class Connect>
zolk_error_t* ConnectNew(zolk_client_t** result, const char* attempt, Connect&& connect)
{
    if (result == nullptr)
        return NullArgumentError();
    // Logged before a client is even chosen, so an attempt that fails still leaves this line,
    // followed by the error's line instead of the success line.
    ZirnelClient::ZolkLog(ZirnelClient::kZolkLogInformation, attempt);
    std::unique_ptr<zolk_client_t> handle;
    // Creating the handle and choosing the client happen inside Convert as well, so an exception
    // from either becomes an error object just like one from connecting.
    zolk_error_t* error = Convert(Frame::OwnAllocationText, [&] {
        handle = std::make_unique<zolk_client_t>();
        handle->client = CreateClient();
        connect(*handle->client);
    });
    // The local unique_ptr still owns whatever was built, so leaving here destroys the handle and
    // its client.
    if (error != nullptr)
        return error;
    *result = handle.release();
    ZirnelClient::ZolkLog(ZirnelClient::kZolkLogInformation, "connection succeeded");
    return nullptr;
}

}  // namespace

// Takes ownership of `client`, which must therefore come from new and must not be deleted
// elsewhere. Passing null makes an empty handle.
zolk_client_t* ZirnelClient::MakeClientHandle(Client* client)
{
    auto* handle = new zolk_client_t;
    handle->client.reset(client);
    return handle;
}

// Lends the client without giving it up: the pointer is valid only as long as the handle lives. A
// null handle and an empty one both give null.
ZirnelClient::Client* ZirnelClient::HeldClient(const zolk_client_t* handle)
{
    return handle != nullptr ? handle->client.get() : nullptr;
}

void zolk_proxy_settings_free(zolk_proxy_settings_t* settings)
{
    ZirnelClient::DeleteProxySettings(settings);
}

// On success the caller owns the handle in *result and ends it with zolk_client_free.
zolk_error_t* zolk_client_connect_by_sso(zolk_client_t** result)
{
    return ConnectNew(result, "trying to connect using Single Sign On authorization",
                      [](Client& client) { client.ConnectBySso(); });
}

// Only `result` is checked here. The key pair goes to the client as it is, null included, since
// the direct client can connect without one.
zolk_error_t* zolk_client_connect_by_key_pair(zolk_key_pair_t* keyPair, zolk_client_t** result)
{
    return ConnectNew(result, "trying to connect using rsa key pair",
                      [keyPair](Client& client) { client.ConnectByKeyPair(keyPair); });
}

zolk_error_t* zolk_client_free(zolk_client_t* client)
{
    if (client == nullptr)
        return NullArgumentError();
    // An empty handle is accepted as well, because there is no client to call. The handle and the
    // pointer obtained from HeldClient are both dead afterwards.
    delete client;
    return nullptr;
}

// The callback and its user data are optional and passed on unchecked. This is the one function
// using Frame::Unlogged, so a ZolkErrorException reaches the caller without a log line.
zolk_error_t* zolk_client_set_request_options(zolk_client_t* client, uint32_t timeBudgetMs,
                                              ZirnelClient::ShouldRetryCallback shouldRetry, void* userData)
{
    if (client == nullptr)
        return NullArgumentError();
    return Forward(client, Frame::Unlogged,
                   [&](Client& held) { held.SetRequestOptions(timeBudgetMs, shouldRetry, userData); });
}

// `scope` may be null and is left to the client. The buffer must be given even when the call only
// asks for the size needed, with size 0. Note that the client takes the buffer before the scope,
// the reverse of this signature.
zolk_error_t* zolk_client_get_access_token(zolk_client_t* client, const char* scope, char* buffer, uint32_t size,
                                           uint32_t* needed)
{
    if (client == nullptr || buffer == nullptr || needed == nullptr)
        return NullArgumentError();
    return Forward(client, Frame::OwnAllocationText,
                   [&](Client& held) { held.GetAccessToken(buffer, scope, size, needed); });
}

// Same checks and argument order as the plain access token, but with Frame::Logged, so memory
// exhaustion gives the stock text for its code.
zolk_error_t* zolk_client_get_access_global_token(zolk_client_t* client, const char* scope, char* buffer,
                                                  uint32_t size, uint32_t* needed)
{
    if (client == nullptr || buffer == nullptr || needed == nullptr)
        return NullArgumentError();
    return Forward(client, Frame::Logged,
                   [&](Client& held) { held.GetAccessGlobalToken(buffer, scope, size, needed); });
}

// Generates a complete C function for a text getter that takes nothing but the buffer, its size
// and the size needed. All three pointers are required; `operation` is pasted as the member name,
// so it must be a method of Client with exactly these three parameters.
#define ZOLK_BUFFER_GETTER(function, operation)                                                            \
    zolk_error_t* function(zolk_client_t* client, char* buffer, uint32_t size, uint32_t* needed)           \
    {                                                                                                     \
        if (client == nullptr || buffer == nullptr || needed == nullptr)                                  \
            return NullArgumentError();                                                                        \
        return Forward(client, Frame::Logged, [&](Client& held) { held.operation(buffer, size, needed); }); \
    }

ZOLK_BUFFER_GETTER(zolk_client_get_client_id, GetClientId)
ZOLK_BUFFER_GETTER(zolk_client_get_client_secret, GetClientSecret)
ZOLK_BUFFER_GETTER(zolk_client_get_address, GetAddress)
ZOLK_BUFFER_GETTER(zolk_client_get_id, GetId)
ZOLK_BUFFER_GETTER(zolk_client_get_registration_server, GetRegistrationServer)
ZOLK_BUFFER_GETTER(zolk_client_get_registration_tenant_id, GetRegistrationTenantId)
ZOLK_BUFFER_GETTER(zolk_client_get_registration_tenant_uuid, GetRegistrationTenantUuid)
ZOLK_BUFFER_GETTER(zolk_client_get_zmq_address, GetZmqAddress)
ZOLK_BUFFER_GETTER(zolk_client_get_zmq_public_key, GetZmqPublicKey)

#undef ZOLK_BUFFER_GETTER

zolk_error_t* zolk_client_verify_auth_token(zolk_client_t* client, const char* token, uint32_t length,
                                            zolk_scope_callback_t callback, void* user)
{
    // The callback and its user data may be null. The length travels with the token, so a length
    // of 0 is not rejected here but left to the client.
    if (client == nullptr || token == nullptr)
        return NullArgumentError();
    return Forward(client, Frame::Logged,
                   [&](Client& held) { held.VerifyAuthToken(token, length, callback, user); });
}

zolk_error_t* zolk_client_register_by_password(zolk_client_t* client, const char* login, const char* password,
                                               const zolk_registration_params_t* params)
{
    // The order of the tests matters: params->server is read only once params is known not to be
    // null. A registration without a server counts as a null argument, like a missing login.
    if (client == nullptr || login == nullptr || password == nullptr || params == nullptr ||
        params->server == nullptr)
        return NullArgumentError();
    return Forward(client, Frame::Logged,
                   [&](Client& held) { held.RegisterByPassword(login, password, params); });
}

zolk_error_t* zolk_client_register_by_token(zolk_client_t* client, const char* token,
                                            const zolk_registration_params_t* params)
{
    if (client == nullptr || token == nullptr || params == nullptr || params->server == nullptr)
        return NullArgumentError();
    return Forward(client, Frame::Logged, [&](Client& held) { held.RegisterByToken(token, params); });
}

zolk_error_t* zolk_client_register_by_refresh_token(zolk_client_t* client, const char* refreshToken,
                                                    const char* clientId, const char* userId,
                                                    const char* serverUrl, const zolk_registration_params_t* params)
{
    // `userId` is the one pointer left out of the checks: it may be null and reaches the client
    // that way.
    if (client == nullptr || refreshToken == nullptr || clientId == nullptr || serverUrl == nullptr ||
        params == nullptr || params->server == nullptr)
        return NullArgumentError();
    return Forward(client, Frame::Logged, [&](Client& held) {
        held.RegisterByRefreshToken(refreshToken, clientId, userId, serverUrl, params);
    });
}

zolk_error_t* zolk_client_refresh_registration(zolk_client_t* client)
{
    if (client == nullptr)
        return NullArgumentError();
    return Forward(client, Frame::Logged, [](Client& held) { held.RefreshRegistration(); });
}

zolk_error_t* zolk_client_is_registered(zolk_client_t* client, bool* result)
{
    if (client == nullptr || result == nullptr)
        return NullArgumentError();
    // The assignment happens after IsRegistered returns, so when it throws, *result keeps the
    // value the caller put there.
    return Forward(client, Frame::Logged, [&](Client& held) { *result = held.IsRegistered(); });
}

zolk_error_t* zolk_client_is_on_premises_registration(zolk_client_t* client, int* result)
{
    if (client == nullptr || result == nullptr)
        return NullArgumentError();
    // The question is the reverse of the client's: a cloud registration gives 0, any other answer
    // gives 1. If the client throws, *result is not written.
    return Forward(client, Frame::Logged, [&](Client& held) { *result = held.IsCloudRegistration() ? 0 : 1; });
}

zolk_error_t* zolk_client_unregister_by_password(zolk_client_t* client, const char* login, const char* password,
                                                 bool force)
{
    if (client == nullptr || login == nullptr || password == nullptr)
        return NullArgumentError();
    return Forward(client, Frame::Logged,
                   [&](Client& held) { held.UnregisterByPassword(login, password, force); });
}

zolk_error_t* zolk_client_unregister_by_token(zolk_client_t* client, const char* token, bool force)
{
    if (client == nullptr || token == nullptr)
        return NullArgumentError();
    return Forward(client, Frame::Logged, [&](Client& held) { held.UnregisterByToken(token, force); });
}

zolk_error_t* zolk_client_perform_request(zolk_client_t* client, zolk_request_t* request,
                                          zolk_response_t** response)
{
    if (client == nullptr || request == nullptr || response == nullptr)
        return NullArgumentError();
    return Forward(client, Frame::Logged, [&](Client& held) {
        // The client writes into a local first, and the caller's pointer is set only after
        // PerformRequest returned. If it throws, *response stays as it was, even if the client had
        // already stored something in `made`.
        zolk_response_t* made = nullptr;
        held.PerformRequest(*request, &made, true);
        *response = made;
    });
}

zolk_error_t* zolk_client_get_http_proxy_settings(zolk_client_t* client, zolk_proxy_settings_t** result)
{
    if (client == nullptr || result == nullptr)
        return NullArgumentError();
    return Forward(client, Frame::Logged, [&](Client& held) { *result = held.GetHttpProxySettings(); });
}

zolk_error_t* zolk_client_set_http_proxy_settings(zolk_client_t* client, const zolk_proxy_settings_t* settings)
{
    if (client == nullptr || settings == nullptr)
        return NullArgumentError();
    return Forward(client, Frame::Logged, [&](Client& held) { held.SetHttpProxySettings(settings); });
}
