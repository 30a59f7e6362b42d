/*
 * Connects to the agent core, obtains access tokens and sends the requests of the client
 * interface. A connect method registers a client, or takes given credentials, and obtains a token,
 * which later calls send as a bearer header. Requests pass through Execute into the retry engine,
 * which can call back through RetryAdapter to refresh the token or reconnect. The client id and
 * secret are shared under a mutex, while record_ remembers how the client connected so that
 * Reconnect can repeat it. Construction must create the connection first, and a connect method
 * must succeed before a token can be refreshed.
 */
#include "agentcore/zolk_client.h"

#include <picojson.h>

#include <ios>
#include <string>
#include <utility>

#include "agentcore/error_reply.h"
#include "agentcore/zolk_log.h"
#include "agent_replies.h"
#include "config_file_store.h"
#include "foundation/base64.h"
#include "foundation/secret_masking.h"
#include "foundation/strings.h"
#include "retry_engine.h"
#include "token_requests.h"

namespace ZirnelClient {

using AgentReplies::FindString;
using AgentReplies::ParseObject;
using AgentReplies::ReadAccessToken;
using AgentReplies::ReadClientCredentials;
using AgentReplies::ReadId;
using AgentReplies::ReadProxySettings;
using AgentReplies::ReadRegistration;
using AgentReplies::ReadStatus;
using AgentReplies::ReadUnitEnvironment;
using AgentReplies::ReadZmqEndpoint;

namespace {

constexpr uint16_t kMaxBorrowedHandles = 32;
constexpr const char* kClientsPath = "/idp/clients";
constexpr const char* kTokenPath = "/idp/token";
constexpr const char* kKeysPath = "/idp/keys";
constexpr const char* kStatusPath = "/api/agent/v1/status";
constexpr const char* kIdPath = "/api/agent/v1/id";
constexpr const char* kRegistrationPath = "/api/agent/v1/registration";
constexpr const char* kZmqPath = "/api/agent/v1/registration/zmq";
// One reply serves three readers: the unit environment, the proxy settings and the temporary
// directory that holds the shared key files.
constexpr const char* kEnvironmentPath = "/api/agent/v1/env";
constexpr const char* kProxyPath = "/api/agent/v1/env/proxy";
constexpr const char* kUnitsPath = "/api/agent/v1/units/";

// Makes a null C string an empty one, since constructing std::string from a null pointer is
// undefined behaviour.
std::string Text(const char* text)
{
    return text == nullptr ? std::string() : std::string(text);
}

// An error raised by the client itself. Its HTTP status is 0, so the handlers below that test for
// 400 or 401 let it pass on.
ZolkErrorException LocalError(int code, std::string message = "")
{
    return ZolkErrorException(code, std::move(message), "", "", 0, "");
}

zolk_request_t MakeRequest(const char* method, std::string path)
{
    zolk_request_t request;
    request.method = method;
    request.path = std::move(path);
    return request;
}

// Writes the token into the request as it is now. A request that may be repeated after a refresh
// must therefore call this again at each attempt.
void AddBearer(zolk_request_t& request, const std::string& token)
{
    AddRequestHeader(request, "Authorization", ("Bearer " + token).c_str());
}

// A body header pair as the agent core expects it: its length, and an empty
// "Expect:" line that keeps libcurl from asking for a 100 Continue.
void AddBodyHeaders(zolk_request_t& request, const std::string& body)
{
    AddRequestHeader(request, "Content-Length", std::to_string(body.size()).c_str());
    request.headerLines.push_back("Expect:");
    request.body = body;
}

// A POST to the token path whose body is an already formatted form. It carries no bearer header,
// because the form itself holds the credentials or the token to exchange.
zolk_request_t TokenRequest(std::string form)
{
    zolk_request_t request = MakeRequest("POST", kTokenPath);
    request.body = std::move(form);
    return request;
}

// Replies carry client secrets and tokens: every log line shows them masked.
std::string Masked(const std::string& body)
{
    return Common::MaskBodyText(body);
}

// Hands a text to the caller through the buffer, size and needed triple that the getters share. A
// refusal by CopyToCallerBuffer becomes an exception, so statements after a CopyOut run only when
// the copy succeeded.
void CopyOut(const std::string& text, char* buffer, uint32_t size, uint32_t* needed)
{
    const int code = CopyToCallerBuffer(text, buffer, size, needed);
    if (code != kZolkOk)
        throw LocalError(code);
}

// Null params give an empty object, which is what RefreshRegistration sends. Otherwise clusterId,
// server and tenantId are written even when null, as empty strings, while the tag, secret, origin
// and key are left out when null. With clean 1, onPremises 0, clusterId c and the rest null, the
// result is {"clean":true,"cloud":true,"clusterId":"c","server":"","tenantId":""}.
std::string RegistrationBody(const zolk_registration_params_t* params)
{
    if (params == nullptr)
        return "{}";
    // picojson's object is ordered by name, which gives the ascending byte
    // order of the members.
    picojson::object body;
    body["clean"] = picojson::value(params->clean != 0);
    // The flag is inverted on the way out: onPremises 0 becomes cloud true.
    body["cloud"] = picojson::value(params->onPremises == 0);
    body["clusterId"] = picojson::value(Text(params->clusterId));
    if (params->deploymentTag != nullptr)
        body["deploymentTag"] = picojson::value(std::string(params->deploymentTag));
    if (params->oauthClientSecret != nullptr)
        body["oauthClientSecret"] = picojson::value(std::string(params->oauthClientSecret));
    if (params->origin != nullptr)
        body["origin"] = picojson::value(std::string(params->origin));
    body["server"] = picojson::value(Text(params->server));
    body["tenantId"] = picojson::value(Text(params->tenantId));
    // The key is nested one level down, in a zmqClient object of its own, and that object is
    // absent when there is no key.
    if (params->publicKey != nullptr) {
        picojson::object zmq;
        zmq["publicKey"] = picojson::value(std::string(params->publicKey));
        body["zmqClient"] = picojson::value(zmq);
    }
    return picojson::value(body).serialize();
}

// Builds the forwarded header value from login and password joined by a colon. Login a and
// password b give a:b, which encodes to Basic YTpi; a null part counts as empty, but the colon
// stays.
std::string BasicForward(const char* login, const char* password)
{
    return "Basic " + Common::EncodeBase64(Text(login) + ":" + Text(password));
}

std::string BearerForward(const char* token)
{
    return "Bearer " + Text(token);
}

// The scheme word is followed by plain JSON, not base64. Client c, token r and server s without a
// user give RefreshToken {"clientId":"c","refreshToken":"r","serverUrl":"s"}.
std::string RefreshTokenForward(const char* refreshToken, const char* clientId, const char* userId,
                                const char* serverUrl)
{
    picojson::object forward;
    forward["clientId"] = picojson::value(Text(clientId));
    forward["refreshToken"] = picojson::value(Text(refreshToken));
    forward["serverUrl"] = picojson::value(Text(serverUrl));
    // A null and an empty user id are treated alike: the member is left out and not sent as an
    // empty string.
    if (userId != nullptr && *userId != '\0')
        forward["userId"] = picojson::value(std::string(userId));
    return "RefreshToken " + picojson::value(forward).serialize();
}

// One of the shared key files; the file stream's failure when it cannot be
// opened.
std::string ReadKeyFile(const std::string& path)
{
    std::string bytes;
    // The failure thrown here is not a ZolkErrorException, so the handlers in the request methods
    // below do not catch it.
    if (!ReadConfigFile(Common::FromUtf8String(path), bytes))
        throw std::ios_base::failure("can't open the key file '" + path + "'");
    return bytes;
}

// Sets the reconnecting flag for one reconnection; a second one on the same
// client while it is set is refused.
class ReconnectionGuard {
public:
    explicit ReconnectionGuard(std::atomic<uint8_t>& flag) : flag_(flag)
    {
        // exchange sets the flag and returns its old value in one step, so two threads cannot both
        // see 0. When the constructor throws, the destructor does not run, and the flag stays set
        // for the reconnection that owns it.
        if (flag_.exchange(1) != 0)
            throw LocalError(kZolkInternalError, "reentrant reconnection attempt");
    }
    ~ReconnectionGuard() { flag_.store(0); }
    ReconnectionGuard(const ReconnectionGuard&) = delete;
    ReconnectionGuard& operator=(const ReconnectionGuard&) = delete;

private:
    std::atomic<uint8_t>& flag_;
};

}  // namespace

// The client as the retry engine sees it.
class ZolkClient::RetryAdapter : public RetryHost {
public:
    explicit RetryAdapter(ZolkClient& client) : client_(client) {}
    bool IsReconnecting() const override { return client_.reconnecting_.load() != 0; }
    int ConnectedKind() const override { return static_cast<int>(client_.record_.kind); }
    void RefreshToken() override { client_.RefreshToken(); }
    void Reconnect() override { client_.Reconnect(); }

private:
    ZolkClient& client_;
};

ZolkClient::ZolkClient() : ZolkClient(std::string()) {}

// The adapter is made in the initialiser list because the body already needs it. RunWithRetry is
// called directly here: Execute would refuse, since connection_ is still empty until the call
// inside succeeds.
ZolkClient::ZolkClient(const std::string& pipePath) : retryAdapter_(std::make_unique<RetryAdapter>(*this))
{
    RunWithRetry(
        *retryAdapter_, [this, &pipePath] { connection_ = MakeZolkConnection(pipePath, kMaxBorrowedHandles); },
        DefaultRequestOptions, false);
}

// Defined here, where RetryAdapter is a complete type, as destroying it through a unique_ptr
// requires.
ZolkClient::~ZolkClient() = default;

// The common way into the retry engine. The call may run more than once, so it has to give a
// correct result when repeated; the callers below do this by assigning to their result and not
// appending.
void ZolkClient::Execute(std::function<void()> call, const RequestOptions& options)
{
    if (!connection_)
        throw LocalError(kZolkConnectionError, "client is not connected");
    RunWithRetry(*retryAdapter_, std::move(call), options, true);
}

// Sends the same request at each attempt, which suits requests that do not depend on the current
// token. An empty base address means the agent core's own location.
std::string ZolkClient::PerformForBody(const zolk_request_t& request, const std::string& base)
{
    std::string body;
    Execute([&] { body = connection_->Request(request, base); }, GetRequestOptions(nullptr));
    return body;
}

// Calls build inside the retried call, so every attempt gets a fresh request with the token that
// is current at that moment.
std::string ZolkClient::ExecuteForBody(const std::function<zolk_request_t()>& build)
{
    std::string body;
    Execute([&] { body = connection_->Request(build(), ""); }, GetRequestOptions(nullptr));
    return body;
}

// Returns both values copied under one lock, so an id is not paired with the secret of another
// registration. The lock is released before any request is sent.
std::pair<std::string, std::string> ZolkClient::GetClientCredentials() const
{
    const std::lock_guard<std::mutex> lock(credentialsMutex_);
    return {clientId_, clientSecret_};
}

void ZolkClient::SetClientCredentials(std::string clientId, std::string clientSecret)
{
    const std::lock_guard<std::mutex> lock(credentialsMutex_);
    clientId_ = std::move(clientId);
    clientSecret_ = std::move(clientSecret);
}

// --- identity ---------------------------------------------------------------

void ZolkClient::RegisterClient(const zolk_request_t& request)
{
    auto [clientId, clientSecret] = ReadClientCredentials(PerformForBody(request, ""));
    SetClientCredentials(std::move(clientId), std::move(clientSecret));
}

// The sequence shared by the connect methods that register: RegisterClient stores an id and
// secret, RefreshToken turns them into a token. The kind is recorded last here, so a failure in
// either step leaves the earlier kind in place.
void ZolkClient::ConnectBySso()
{
    zolk_request_t request = MakeRequest("POST", kClientsPath);
    request.singleSignOn = 1;
    RegisterClient(request);
    RefreshToken();
    record_.kind = CredentialKind::SingleSignOn;
}

void ZolkClient::ConnectByPassword(const char* login, const char* password)
{
    // Copied first: a reconnection passes the remembered texts themselves.
    std::string loginText = Text(login);
    std::string passwordText = Text(password);
    zolk_request_t request = MakeRequest("POST", kClientsPath);
    request.userName = loginText;
    request.password = passwordText;
    RegisterClient(request);
    RefreshToken();
    record_.kind = CredentialKind::Password;
    record_.login = std::move(loginText);
    record_.password = std::move(passwordText);
}

void ZolkClient::ConnectByToken(const char* token)
{
    std::string tokenText = Text(token);
    zolk_request_t request = MakeRequest("POST", kClientsPath);
    AddBearer(request, tokenText);
    RegisterClient(request);
    RefreshToken();
    record_.kind = CredentialKind::Token;
    // Moved only now, after the request took its own copy. ConnectByClientCredentials also comes
    // through here, so this field can hold a token obtained from a provider.
    record_.token = std::move(tokenText);
}

void ZolkClient::ConnectByClientCredentials(const char* identityProvider, const char* clientId,
                                            const char* clientSecret)
{
    // Remembered separately because Text turns null into an empty string, and the two mean
    // different things here: null skips registration, while an empty provider does not.
    const bool hasProvider = identityProvider != nullptr;
    std::string provider = Text(identityProvider);
    std::string id = Text(clientId);
    std::string secret = Text(clientSecret);
    const zolk_request_t request = TokenRequest(FormatClientCredentialsBody(id, secret, ""));
    // With a provider, its token is used only to register a new client, whose id and secret become
    // the stored pair. Without one, the token becomes the current token directly and the given id
    // and secret are stored themselves.
    if (hasProvider) {
        // An empty base address is the agent core's own location.
        const std::string token = RequestToken(request, provider, true);
        ConnectByToken(token.c_str());
    } else {
        const std::string token = RequestToken(request, connection_->GetLocation(), true);
        SetCurrentToken(token);
        SetClientCredentials(id, secret);
    }
    // Overwrites the Token kind that ConnectByToken recorded. Reconnect does not present a Token
    // connection again, whereas this kind makes it request a new token with the remembered
    // credentials.
    record_.kind = CredentialKind::ClientCredentials;
    record_.identityProvider = std::move(provider);
    record_.clientId = std::move(id);
    record_.clientSecret = std::move(secret);
}

void ZolkClient::ConnectByKeyPair(const zolk_key_pair_t* keyPair)
{
    // Owns a pair loaded from the shared files until the method returns; pair only points at it. A
    // pair given by the caller stays the caller's, and this remains empty.
    UniqueKeyPair shared;
    const zolk_key_pair_t* pair = keyPair;
    if (pair == nullptr) {
        // Sent without a bearer header, since no token need exist yet at this point.
        const std::string body = PerformForBody(MakeRequest("GET", kEnvironmentPath), "");
        const picojson::object environment = ParseObject(body);
        const std::string* folder = FindString(environment, "tempDirectory");
        if (folder == nullptr) {
            ZolkLog(kZolkLogError, "can't find  '" + Masked(body) + "': ");
            throw LocalError(kZolkBadResponse);
        }
        const std::string privateKey = ReadKeyFile(*folder + "/shared.prv");
        const std::string publicKey = ReadKeyFile(*folder + "/shared.pub");
        zolk_key_pair_t* loaded = nullptr;
        // An empty file is no key at all: it is passed as null and refused.
        const UniqueZolkError error(zolk_key_pair_load(privateKey.empty() ? nullptr : privateKey.data(),
                                                       static_cast<uint32_t>(privateKey.size()),
                                                       publicKey.empty() ? nullptr : publicKey.data(),
                                                       static_cast<uint32_t>(publicKey.size()), &loaded));
        // The library's error becomes an exception here, before loaded is used; the
        // UniqueZolkError still owns the error, and the exception takes copies of its fields.
        if (error)
            throw ZolkErrorException(error->code, Text(error->message), "", "", error->http_status, "");
        shared.reset(loaded);
        pair = loaded;
    }
    // The assertion is made from the private pair, the unit name and a nonce drawn anew on every
    // connect, so a reconnection does not send the previous one again.
    const std::string assertion = MakePkiAssertion(*pair, GetUnitName(), DrawAssertionNonce());
    zolk_request_t request = MakeRequest("POST", kClientsPath);
    AddRequestHeader(request, "Authorization", ("Bearer pki." + assertion).c_str());
    RegisterClient(request);
    record_.kind = CredentialKind::KeyPair;
    RefreshToken();
    // A connect by the shared pair forgets a pair given before, so that a
    // reconnection loads the shared pair again instead of using the old one.
    record_.keyPair.reset(keyPair == nullptr ? nullptr : CopyKeyPair(keyPair));
}

// Repeats the recorded way of connecting under the guard. The connect methods call RefreshToken,
// whose failure can lead back here; the guard then throws, which ends the recursion after one
// level.
void ZolkClient::Reconnect()
{
    const ReconnectionGuard guard(reconnecting_);
    // Comes first because the token requests made by the connect methods read the location from
    // the connection.
    Execute([this] { connection_->RefreshLocation(); }, GetRequestOptions(nullptr));
    switch (record_.kind) {
    case CredentialKind::None:
        throw LocalError(kZolkInternalError, "reconnection for not connected client is impossible");
    case CredentialKind::SingleSignOn:
        ConnectBySso();
        break;
    case CredentialKind::Password:
        ConnectByPassword(record_.login.c_str(), record_.password.c_str());
        break;
    // The token is not presented again: only the location has been refreshed, and the client id
    // and secret stay as they were.
    case CredentialKind::Token:
        break;
    case CredentialKind::ClientCredentials:
        // A recorded provider is passed as a text and never as null, so a reconnection takes the
        // provider branch even if the first connect had none; its empty base then stands for the
        // agent core's own location.
        ConnectByClientCredentials(record_.identityProvider.c_str(), record_.clientId.c_str(),
                                   record_.clientSecret.c_str());
        break;
    case CredentialKind::KeyPair:
        // Null when the shared pair was used, which makes the connect read the key files again.
        ConnectByKeyPair(record_.keyPair.get());
        break;
    }
}

// Gets a token in one of two ways. RefreshToken passes false, because the retry engine can itself
// call it through the adapter; the request then goes straight to the connection, and the two
// recoverable failures are handled below. The other callers pass true and leave repeats to the
// engine.
std::string ZolkClient::RequestToken(const zolk_request_t& request, const std::string& base,
                                     bool throughRetryEngine)
{
    std::string body;
    if (throughRetryEngine) {
        body = PerformForBody(request, base);
        return ReadAccessToken(body);
    }
    try {
        body = connection_->Request(request, base);
    } catch (const ZolkErrorException& error) {
        // Only a 401 that names the client as invalid leads to a reconnection; a 401 with another
        // reason is rethrown by the last branch. Both spellings of the reason are accepted.
        if (error.HttpStatus() == 401 && (error.Reason() == "InvalidClient" || error.Reason() == "INVALID_CLIENT")) {
            ZolkLog(kZolkLogWarning, "token request failed with 401. Client Id and Secret are expired or not valid. "
                                     "Trying to reconnect...");
            // Without a recorded connection there is nothing to repeat, so the caller gets the
            // original error and not the one Reconnect would throw.
            if (record_.kind == CredentialKind::None) {
                ZolkLog(kZolkLogWarning, "couldn't recconect because client is still not connected");
                throw;
            }
            Reconnect();
            ZolkLog(kZolkLogInformation, "reconnected, now repeat a token's request..");
            // Read again because the reconnection may have registered a new client; the request
            // passed in still holds the rejected id and secret.
            const auto [clientId, clientSecret] = GetClientCredentials();
            body = connection_->Request(TokenRequest(FormatClientCredentialsBody(clientId, clientSecret, "")), base);
            ZolkLog(kZolkLogInformation, "new token has been received");
        } else if (error.Code() == kZolkUnsupportedProtocol) {
            ZolkLog(kZolkLogWarning, "token request failed with unsupported protocol error. Try again...");
            body = PerformForBody(request, base);
        } else {
            throw;
        }
    }
    return ReadAccessToken(body);
}

void ZolkClient::RefreshToken()
{
    const auto [clientId, clientSecret] = GetClientCredentials();
    // Either value missing is enough to stop, so a client that never connected fails here without
    // sending anything.
    if (clientId.empty() || clientSecret.empty())
        throw LocalError(kZolkBadCredentials);
    const std::string token = RequestToken(TokenRequest(FormatClientCredentialsBody(clientId, clientSecret, "")),
                                           connection_->GetLocation(), false);
    SetCurrentToken(token);
}

// The new token also becomes the client's current one, so later bearer requests carry the
// requested scope. It is stored only after the copy: if the buffer is refused, the earlier token
// stays current.
void ZolkClient::GetAccessToken(char* buffer, const char* scope, uint32_t size, uint32_t* needed)
{
    const auto [clientId, clientSecret] = GetClientCredentials();
    if (clientId.empty() || clientSecret.empty())
        throw LocalError(kZolkBadCredentials);
    const std::string token =
        RequestToken(TokenRequest(FormatClientCredentialsBody(clientId, clientSecret, Text(scope))),
                     connection_->GetLocation(), true);
    CopyOut(token, buffer, size, needed);
    SetCurrentToken(token);
}

// Exchanges the current token for one with the given scope. Unlike GetAccessToken, the result goes
// only to the caller and the current token is kept.
void ZolkClient::GetAccessGlobalToken(char* buffer, const char* scope, uint32_t size, uint32_t* needed)
{
    const std::string scopeText = Text(scope);
    std::string body;
    bool retried = false;
    for (;;) {
        try {
            Execute(
                [&] {
                    // The current token is read inside the call, so a repeat after a refresh
                    // exchanges the new one.
                    body = connection_->Request(TokenRequest(FormatTokenExchangeBody(GetCurrentToken(), scopeText)),
                                                connection_->GetLocation());
                },
                GetRequestOptions(nullptr));
            break;
        } catch (const ZolkErrorException& error) {
            // A 400 is answered by one refresh and one more round. A second 400 finds retried set
            // and is thrown, as is any other status at once, so the loop runs at most twice.
            if (error.HttpStatus() != 400 || retried)
                throw;
            ZolkLog(kZolkLogWarning, std::string("failed to perform request: Bad Request (400). ") + error.Message());
            ZolkLog(kZolkLogWarning, "refreshing token and trying one more time...");
            RefreshToken();
            retried = true;
        }
    }
    CopyOut(ReadAccessToken(body), buffer, size, needed);
}

void ZolkClient::GetClientId(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(GetClientCredentials().first, buffer, size, needed);
}

void ZolkClient::GetClientSecret(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(GetClientCredentials().second, buffer, size, needed);
}

void ZolkClient::VerifyAuthToken(const char* token, uint32_t length, zolk_scope_callback_t callback, void* user)
{
    // Null is accepted only with length 0, which then counts as an empty token. The check comes
    // before the key set is requested.
    if (token == nullptr && length != 0)
        throw LocalError(kZolkNullArgument);
    const std::string keySet = GetWithBearer(kKeysPath);
    const std::string text = length == 0 ? std::string() : std::string(token, length);
    // The qualified name is needed: inside this method the plain name would find the member itself
    // and not the free function.
    ZirnelClient::VerifyAuthToken(text, keySet, callback, user);
}

// --- requests of the caller --------------------------------------------------

void ZolkClient::PerformRequest(const zolk_request_t& request, zolk_response_t** response, bool strict)
{
    if (response == nullptr)
        throw LocalError(kZolkNullArgument);
    // Decided once from the caller's own request, so a caller that sets its own Authorization
    // header keeps it on every attempt.
    const bool addAuthorization = LacksAuthorizationHeader(request);
    const bool addExpect = (request.method == "PUT" || request.method == "POST") && LacksExpectHeader(request);
    zolk_response_t last;
    bool answered = false;
    try {
        Execute(
            [&] {
                // Made anew at each attempt so that it picks up a refreshed token and does not
                // collect a second header. It is declared outside the branch because sent may
                // point to it until Perform returns.
                zolk_request_t copy;
                const zolk_request_t* sent = &request;
                if (addAuthorization || addExpect) {
                    copy = request;
                    if (addAuthorization) {
                        ZolkLog(kZolkLogDebug, "auth header is not present and will be added automatically");
                        AddBearer(copy, GetCurrentToken());
                    }
                    if (addExpect) {
                        ZolkLog(kZolkLogDebug, "Expect header has to be present and will be added automatically");
                        AddRequestHeader(copy, "Expect", "");
                    }
                    sent = &copy;
                }
                zolk_response_t reply = connection_->Perform(*sent, connection_->GetLocation());
                // Kept before the status is judged, because the throw below would otherwise lose
                // the reply that the outer handler may need.
                last = reply;
                answered = true;
                if (StatusToZolkCode(static_cast<unsigned>(reply.status)) != kZolkOk) {
                    const unsigned status = static_cast<unsigned>(reply.status);
                    const ErrorReply error = ParseErrorReply(reply.body);
                    int code = kZolkOk;
                    // A 401 is an error in both modes, which gives the retry engine a failure to
                    // act on. In strict mode client and server error statuses are errors too;
                    // otherwise a reply such as a 404 keeps code kZolkOk and goes to the caller as
                    // a normal response.
                    if (status == 401) {
                        code = kZolkBadCredentials;
                    } else if (strict) {
                        if (IsClientErrorStatus(status))
                            code = kZolkNotFound;
                        else if (IsServerErrorStatus(status))
                            code = kZolkServerError;
                    } else if (status == 502 && (request.method == "PUT" || request.method == "POST") &&
                               error.debugMessage.rfind("revproxy:", 0) == 0) {
                        // Searching backwards from position 0 is a test for a prefix: revproxy:
                        // timeout matches, while no revproxy: does not. A 502 without that prefix
                        // is handed out like other replies when strict is off.
                        code = kZolkServerError;
                    }
                    if (code != kZolkOk) {
                        throw ZolkErrorException(code, Masked(reply.body), error.domain, error.code, reply.status,
                                                 error.debugMessage);
                    }
                }
                *response = new zolk_response_t(std::move(reply));
            },
            GetRequestOptions(&request));
    } catch (const ZolkErrorException& error) {
        // A 401 that is still there once the engine gives up is not reported as an error: the
        // caller receives the last reply itself. If no reply ever arrived there is nothing to hand
        // out, and the exception goes on.
        if (error.HttpStatus() != 401 || !answered)
            throw;
        *response = new zolk_response_t(std::move(last));
    }
}

void ZolkClient::ResetConnectionPool()
{
    connection_->ResetPool();
}

void ZolkClient::GetAddress(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(connection_->GetLocation(), buffer, size, needed);
}

// --- the agent core's interface ----------------------------------------------

// Built at each attempt, so that a repeat after a token refresh carries the
// new token.
void ZolkClient::Ping()
{
    GetWithBearer(kStatusPath);
}

// The reading half of the interface: the token is taken inside the builder, and the raw body is
// left to the caller to parse.
std::string ZolkClient::GetWithBearer(const char* path)
{
    return ExecuteForBody([this, path] {
        zolk_request_t request = MakeRequest("GET", path);
        AddBearer(request, GetCurrentToken());
        return request;
    });
}

ZolkStatus ZolkClient::GetStatus()
{
    return ReadStatus(GetWithBearer(kStatusPath));
}

// Path and body are built once outside the builder, as they do not change between attempts; only
// the bearer header has to be fresh.
void ZolkClient::RegisterUnitLocation(uint16_t port)
{
    // The unit name is one path segment.
    const std::string path = kUnitsPath + FormEscape(GetUnitName());
    const std::string body = "{\"location\":\"http://localhost:" + std::to_string(port) + "\"}";
    ExecuteForBody([&] {
        zolk_request_t request = MakeRequest("PUT", path);
        AddBearer(request, GetCurrentToken());
        request.body = body;
        return request;
    });
}

void ZolkClient::GetId(char* buffer, uint32_t size, uint32_t* needed)
{
    const std::string id = ReadId(GetWithBearer(kIdPath));
    CopyOut(id, buffer, size, needed);
}

// Sends the registration with up to two authorizations: the client's own bearer token, and a
// forwarded one for the registration itself. An empty forward text leaves that header out. The
// reply is still parsed, although its result is dropped, so a reply the parser rejects makes the
// call fail.
void ZolkClient::Register(const std::string& forwardAuthorization, const zolk_registration_params_t* params)
{
    const std::string body = RegistrationBody(params);
    ReadRegistration(ExecuteForBody([&] {
        zolk_request_t request = MakeRequest("PUT", kRegistrationPath);
        AddBearer(request, GetCurrentToken());
        if (!forwardAuthorization.empty())
            AddRequestHeader(request, "X-Forward-Authorization", forwardAuthorization.c_str());
        AddBodyHeaders(request, body);
        return request;
    }));
}

void ZolkClient::RegisterByPassword(const char* login, const char* password, const zolk_registration_params_t* params)
{
    Register(BasicForward(login, password), params);
}

void ZolkClient::RegisterByToken(const char* token, const zolk_registration_params_t* params)
{
    Register(BearerForward(token), params);
}

void ZolkClient::RegisterByRefreshToken(const char* refreshToken, const char* clientId, const char* userId,
                                        const char* serverUrl, const zolk_registration_params_t* params)
{
    Register(RefreshTokenForward(refreshToken, clientId, userId, serverUrl), params);
}

// Sends the same PUT with an empty JSON object and no forwarded authorization.
void ZolkClient::RefreshRegistration()
{
    Register("", nullptr);
}

// Being registered is judged by the reply naming a server; an empty server name means no
// registration. The state is asked for at each call and not cached.
bool ZolkClient::IsRegistered()
{
    return !ReadRegistration(GetWithBearer(kRegistrationPath)).server.empty();
}

bool ZolkClient::IsCloudRegistration()
{
    return ReadRegistration(GetWithBearer(kRegistrationPath)).cloud;
}

void ZolkClient::GetRegistrationServer(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(ReadRegistration(GetWithBearer(kRegistrationPath)).server, buffer, size, needed);
}

void ZolkClient::GetRegistrationClusterId(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(ReadRegistration(GetWithBearer(kRegistrationPath)).clusterId, buffer, size, needed);
}

void ZolkClient::GetRegistrationTenantId(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(ReadRegistration(GetWithBearer(kRegistrationPath)).tenantId, buffer, size, needed);
}

void ZolkClient::GetRegistrationTenantUuid(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(ReadRegistration(GetWithBearer(kRegistrationPath)).tenantUuid, buffer, size, needed);
}

// Address and public key come from the same endpoint, but each getter makes its own request, so
// two calls can see different states.
void ZolkClient::GetZmqAddress(char* buffer, uint32_t size, uint32_t* needed)
{
    const std::string body = GetWithBearer(kZmqPath);
    CopyOut(ReadZmqEndpoint(body).address, buffer, size, needed);
}

void ZolkClient::GetZmqPublicKey(char* buffer, uint32_t size, uint32_t* needed)
{
    const std::string body = GetWithBearer(kZmqPath);
    CopyOut(ReadZmqEndpoint(body).publicKey, buffer, size, needed);
}

// The force choice travels in the query, as ?force=true or ?force=false, and is sent in both
// cases. The forwarded authorization follows the rule used in Register: empty means no header.
void ZolkClient::RemoveRegistration(const std::string& forwardAuthorization, bool force)
{
    const std::string path = std::string(kRegistrationPath) + "?force=" + (force ? "true" : "false");
    ExecuteForBody([&] {
        zolk_request_t request = MakeRequest("DELETE", path);
        AddBearer(request, GetCurrentToken());
        if (!forwardAuthorization.empty())
            AddRequestHeader(request, "X-Forward-Authorization", forwardAuthorization.c_str());
        return request;
    });
}

void ZolkClient::UnregisterByPassword(const char* login, const char* password, bool force)
{
    RemoveRegistration(BasicForward(login, password), force);
}

void ZolkClient::UnregisterByToken(const char* token, bool force)
{
    RemoveRegistration(BearerForward(token), force);
}

void ZolkClient::Unregister(bool force)
{
    RemoveRegistration("", force);
}

// The unit name is escaped because it becomes a query value, where a character such as & would
// otherwise end it. The request carries no bearer header.
zolk_unit_environment_t* ZolkClient::GetUnitEnvironment(const char* unit)
{
    const std::string path = std::string(kEnvironmentPath) + "?unit=" + FormEscape(Text(unit));
    return ReadUnitEnvironment(ExecuteForBody([&] { return MakeRequest("GET", path); }));
}

// Reads the settings from the general environment reply, while the setter below posts to the
// separate proxy path.
zolk_proxy_settings_t* ZolkClient::GetHttpProxySettings()
{
    return ReadProxySettings(ExecuteForBody([] { return MakeRequest("GET", kEnvironmentPath); }));
}

// Null settings send an empty object. Given settings always send all three members, so a null
// field arrives as an empty string and not as a missing member.
void ZolkClient::SetHttpProxySettings(const zolk_proxy_settings_t* settings)
{
    std::string body = "{}";
    if (settings != nullptr) {
        picojson::object proxy;
        proxy["http"] = picojson::value(Text(settings->http));
        proxy["https"] = picojson::value(Text(settings->https));
        proxy["noProxy"] = picojson::value(Text(settings->noProxy));
        body = picojson::value(proxy).serialize();
    }
    ExecuteForBody([&] {
        zolk_request_t request = MakeRequest("POST", kProxyPath);
        AddBearer(request, GetCurrentToken());
        AddBodyHeaders(request, body);
        return request;
    });
}

}  // namespace ZirnelClient
