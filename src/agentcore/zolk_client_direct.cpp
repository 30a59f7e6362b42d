/*
 * Talks HTTP to the cloud or on-premises service itself: it registers this machine as an agent,
 * keeps the credentials it gets back in reg_, and uses them for tokens and for callers' requests.
 * Registration goes through account lookup, user token, registration, client token and
 * confirmation, and reg_ changes after the last of them. Later requests run through Execute, which
 * can fetch a fresh token between attempts. registrationMutex_ guards reg_, tenantUuid_ and the
 * proxy setting, while transferMutex_ guards the one curl handle. A non-empty reg_.server is the
 * sign of a registration, which GetStatus and unregistering need.
 */
#include "agentcore/zolk_client_direct.h"

#include <windows.h>

#include <new>
#include <utility>

#include "agentcore/error_reply.h"
#include "agentcore/zirnel_home.h"
#include "agentcore/zolk_connection.h"
#include "agentcore/zolk_log.h"
#include "config_trust.h"
#include "direct_cloud.h"
#include "direct_retry.h"
#include "foundation/secret_masking.h"
#include "foundation/strings.h"
#include "token_requests.h"

namespace {

using ZirnelClient::ZolkErrorException;

// Has no closing slash: the registration is posted to it as it stands, and the confirmation adds
// "/" and the registration's id.
constexpr const char* kRegistrationsPath = "/api/agent_manager/v2/agent_registrations";
// Ends with a slash because the encoded agent id is appended directly.
constexpr const char* kAgentsPath = "/api/agent_manager/v2/agents/";
constexpr const char* kFormType = "Content-Type: application/x-www-form-urlencoded";
constexpr const char* kJsonType = "Content-Type: application/json";

// What the registration tells the service about this agent core.
constexpr const char* kCoreRelease = "1.0.1";
constexpr const char* kCoreBuild = "1";
// GetUnitName yields just a name, so the unit is reported with this fixed release and the build
// below.
constexpr const char* kUnitRelease = "0.0.0";
constexpr const char* kUnitBuild = "1";

// Carries a bare code: the texts are empty and the HTTP status is 0, which tells it from an error
// that a service's reply caused.
[[noreturn]] void Raise(int code)
{
    throw ZolkErrorException(code, "", "", "", 0, "");
}

[[noreturn]] void ThrowNotImplemented()
{
    Raise(ZirnelClient::kZolkNotImplemented);
}

// Turns the status code of the copy into an exception, so the getters fail in one way. `needed`
// counts the terminator: the empty text needs 1, and a short buffer raises kZolkBufferTooSmall
// with the required size in `needed`.
void CopyText(const std::string& text, char* buffer, uint32_t size, uint32_t* needed)
{
    const int code = ZirnelClient::CopyToCallerBuffer(text, buffer, size, needed);
    if (code != ZirnelClient::kZolkOk)
        Raise(code);
}

// Building a std::string from a null pointer is undefined, so optional C texts pass through here
// and null becomes the empty text.
std::string TextOr(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

bool HasLineBreak(const char* text)
{
    if (text == nullptr)
        return false;
    const std::string_view view(text);
    // Either character alone is enough; the pair is not required.
    return view.find_first_of("\r\n") != std::string_view::npos;
}

// The machine's NetBIOS name, the empty text when it cannot be read.
std::string ReadComputerName()
{
    // NetBIOS names have at most 15 characters.
    wchar_t name[16] = {};
    // Goes in as the buffer's size, 15 characters and the terminator. On success it comes back as
    // the length without the terminator, so it can be handed on as the length of the text.
    DWORD size = 16;
    if (!::GetComputerNameExW(ComputerNameNetBIOS, name, &size))
        return {};
    std::string out;
    Common::WideToUtf8(out, name, static_cast<std::ptrdiff_t>(size));
    return out;
}

// The way back from an error object to an exception, for the public methods that raise what
// RegisterAgent or UnregisterAgent returned. A null message becomes the empty text.
[[noreturn]] void RaiseErrorObject(const ZirnelClient::UniqueZolkError& error)
{
    throw ZolkErrorException(error->code, error->message != nullptr ? error->message : "", "", "",
                             error->http_status, "");
}

// The failure of a registration or unregistration as the object it returns,
// with its error line. `what` names the operation for a transfer failure.
ZirnelClient::UniqueZolkError FailureObject(const char* what)
{
    using namespace ZirnelClient;
    // Rethrows the exception being handled to sort it by type, so this must be called from inside
    // a catch block: without a current exception `throw;` terminates the process. A type that no
    // handler below takes passes on to the caller.
    try {
        throw;
    } catch (const ZolkErrorException& error) {
        // The message can be the body of a reply, so it is masked before it goes to the log.
        ZolkLog(kZolkLogError, Common::MaskBodyText(error.Message()));
        return error.ToCError();
    } catch (const Curl::Exception& error) {
        const std::string text = std::string(what) + error.what();
        ZolkLog(kZolkLogError, text);
        return UniqueZolkError(MakeZolkError(kZolkConnectionError, text.c_str()));
    } catch (const std::bad_alloc&) {
        // Must stand before the std::exception handler, which would take it too. No log text is
        // composed here, as that would allocate again.
        return UniqueZolkError(MakeZolkErrorFromCode(kZolkNoMemory));
    } catch (const std::exception& error) {
        const std::string text = std::string("internal error has occured: ") + error.what();
        ZolkLog(kZolkLogError, text);
        return UniqueZolkError(MakeZolkError(kZolkInternalError, text.c_str()));
    }
}

// For a failed reg_.Save(), which comes after the service has accepted the change; the text
// therefore speaks of saving and not of registering.
ZirnelClient::UniqueZolkError SaveFailureObject(const std::exception& error)
{
    const std::string text = std::string("can't save a registration data: ") + error.what();
    ZirnelClient::ZolkLog(ZirnelClient::kZolkLogError, text);
    return ZirnelClient::UniqueZolkError(ZirnelClient::MakeZolkError(ZirnelClient::kZolkInternalError, text.c_str()));
}

}  // namespace

// What RegisterAgent is given: null texts are absent, the strings empty when
// not given.
struct ZirnelClient::ZolkClientDirect::Registration {
    // The pointers are borrowed from the caller and must stay valid until RegisterAgent returns;
    // what outlives the call is copied into strings.
    const char* server = nullptr;
    bool cloud = true;
    const char* login = nullptr;
    const char* password = nullptr;
    const char* token = nullptr;
    std::string clusterId;
    std::string tenantId;
    std::string deploymentTag;
    std::string publicKey;
    std::string oauthClientSecret;
    // Becomes an Origin header of the user token request. Null or empty sends none.
    const char* origin = nullptr;
};

ZirnelClient::ZolkClientDirect::ZolkClientDirect() : ZolkClientDirect(DirectClientSettings{}) {}

ZirnelClient::ZolkClientDirect::ZolkClientDirect(const DirectClientSettings& settings)
{
    // `verify` is the master switch: when it is false both checks are off. With `verify` true and
    // `verifyHost` false, just the host name check is off.
    bool verifyHost = config_.verify && config_.verifyHost;
    bool verifyPeer = config_.verify && config_.verifyPeer;
    // The file's permissions matter when it asks for less checking, so with both checks on they
    // are not looked at.
    if (!verifyHost || !verifyPeer) {
        // Whoever can write the file could switch the checks off and then
        // read the credentials of the registration on the wire.
        const FileTrust trust = CheckAdministratorsOnly(ConfigPathForName("zirnel"));
        if (!trust.trusted) {
            ZolkLog(kZolkLogWarning, "the 'tls/insecure-skip-verify' keys are ignored, since others than SYSTEM "
                                     "and Administrators can change the file: " + trust.reason);
            // Falls back to full checking instead of failing, so the client stays usable whatever
            // the file's permissions are.
            verifyHost = verifyPeer = true;
        } else {
            if (!verifyPeer)
                ZolkLog(kZolkLogWarning, "the cloud service's certificate is not verified (tls/insecure-skip-verify)");
            if (!verifyHost)
                ZolkLog(kZolkLogWarning, "the cloud service's host name is not verified (tls/insecure-skip-verify)");
        }
    }
    // Built after the trust decision, because the handle takes the two flags in its constructor.
    curl_ = std::make_unique<Curl>(verifyHost, verifyPeer, settings.limits);
    if (!settings.caFile.empty())
        curl_->SetCaFile(settings.caFile);
    curl_->SetProxy(config_.httpProxy);
    // The id names this agent to the service and must outlive the process, so a new one is saved
    // at once, before any registration. A later client finds it in the file and makes none.
    if (reg_.id.empty()) {
        reg_.id = MakeAgentId();
        reg_.Save();
    }
}

ZirnelClient::ZolkClientDirect::~ZolkClientDirect() = default;

// The connect calls return without effect instead of raising kZolkNotImplemented. Requests work
// from the stored registration, so there is nothing to set up first.
void ZirnelClient::ZolkClientDirect::ConnectBySso() {}
void ZirnelClient::ZolkClientDirect::ConnectByPassword(const char*, const char*) {}
void ZirnelClient::ZolkClientDirect::ConnectByToken(const char*) {}
void ZirnelClient::ZolkClientDirect::ConnectByClientCredentials(const char*, const char*, const char*) {}
void ZirnelClient::ZolkClientDirect::ConnectByKeyPair(const zolk_key_pair_t*) {}
void ZirnelClient::ZolkClientDirect::Reconnect() {}

// All transfers of this class pass through here. Callers such as RegisterAgent already hold
// registrationMutex_, so this must not lock it.
zolk_response_t ZirnelClient::ZolkClientDirect::Send(const std::string& method, const std::string& url,
                                                     const std::vector<std::string>& headers,
                                                     const std::string& body)
{
    // One libcurl handle can carry only one transfer at a time.
    std::lock_guard lock(transferMutex_);
    return curl_->Perform(method, url, headers, body);
}

// Trades client credentials for a token and returns it with its type in front, as in "bearer
// at-...", ready for an Authorization line. A refused reply raises in CheckCloudReply before its
// body is parsed as a token.
std::string ZirnelClient::ZolkClientDirect::RequestClientToken(const std::string& idpAddress,
                                                               const std::string& clientId,
                                                               const std::string& clientSecret,
                                                               const std::string& scope)
{
    const zolk_response_t reply = Send("POST", idpAddress + "/idp/token", {kFormType},
                                       FormatClientCredentialsBody(clientId, clientSecret, scope));
    CheckCloudReply(reply);
    return ParseTokenReply(reply.body);
}

std::string ZirnelClient::ZolkClientDirect::RequestUserToken(const std::string& server, bool cloud,
                                                             const char* login, const char* password,
                                                             const char* token, const char* origin)
{
    // A given token wins over login and password and costs no request. It goes into a header line
    // as it is, so the callers reject line breaks before they get here.
    if (token != nullptr)
        return std::string("bearer ") + token;
    std::vector<std::string> headers{kFormType};
    if (origin != nullptr && *origin != '\0')
        headers.push_back(std::string("Origin: ") + origin);
    // Cloud and on-premises servers differ in the path alone: /api/2/idp/token against /idp/token.
    const zolk_response_t reply = Send("POST", server + (cloud ? "/api/2/idp/token" : "/idp/token"), headers,
                                       FormatPasswordGrantBody(TextOr(login), TextOr(password)));
    CheckCloudReply(reply);
    return ParseTokenReply(reply.body);
}

std::string ZirnelClient::ZolkClientDirect::StoredClientToken(const std::string& scope)
{
    std::string address;
    std::string id;
    std::string secret;
    {
        // The three are copied together, so they belong to one registration, and the lock is gone
        // before the request, so a slow identity provider does not hold up the getters.
        std::lock_guard lock(registrationMutex_);
        address = reg_.idpAddress;
        id = reg_.clientId;
        secret = reg_.clientSecret;
    }
    // Without an address there is no stored client: the result is the empty text and nothing is
    // sent.
    return address.empty() ? std::string() : RequestClientToken(address, id, secret, scope);
}

void ZirnelClient::ZolkClientDirect::GetAccessToken(char* buffer, const char* scope, uint32_t size,
                                                    uint32_t* needed)
{
    // Callers get the bare token: a stored client's "bearer at-..." leaves here as "at-...".
    CopyText(StripTokenType(StoredClientToken(TextOr(scope))), buffer, size, needed);
}

void ZirnelClient::ZolkClientDirect::GetAccessGlobalToken(char* buffer, const char* scope, uint32_t size,
                                                          uint32_t* needed)
{
    GetAccessToken(buffer, scope, size, needed);
}

// Serves the getters of single text fields through a pointer to the member. The text is copied
// under the lock and written to the caller's buffer after it, so a raised buffer error does not
// involve the lock.
void ZirnelClient::ZolkClientDirect::CopyOut(const std::string RegConfig::*field, char* buffer, uint32_t size,
                                             uint32_t* needed)
{
    std::string text;
    {
        std::lock_guard lock(registrationMutex_);
        text = reg_.*field;
    }
    CopyText(text, buffer, size, needed);
}

void ZirnelClient::ZolkClientDirect::GetClientId(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(&RegConfig::clientId, buffer, size, needed);
}

void ZirnelClient::ZolkClientDirect::GetClientSecret(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(&RegConfig::clientSecret, buffer, size, needed);
}

void ZirnelClient::ZolkClientDirect::VerifyAuthToken(const char*, uint32_t, zolk_scope_callback_t, void*)
{
    ThrowNotImplemented();
}

void ZirnelClient::ZolkClientDirect::Ping()
{
    ThrowNotImplemented();
}

void ZirnelClient::ZolkClientDirect::RegisterUnitLocation(uint16_t)
{
    ThrowNotImplemented();
}

// Yields the empty text and not an error; `needed` becomes 1 for the terminator.
void ZirnelClient::ZolkClientDirect::GetAddress(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyText("", buffer, size, needed);
}

void ZirnelClient::ZolkClientDirect::GetId(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(&RegConfig::id, buffer, size, needed);
}

// Returns null on success and an error object otherwise. The lock is held across all the
// transfers, so a second registration, an unregistration and the getters wait until this one has
// ended.
ZirnelClient::UniqueZolkError ZirnelClient::ZolkClientDirect::RegisterAgent(const Registration& registration)
{
    std::lock_guard lock(registrationMutex_);
    // Needs a server and either a complete login pair or a token. A login with a null password and
    // no token is refused here, before anything is sent.
    if (registration.server == nullptr ||
        !((registration.login != nullptr && registration.password != nullptr) || registration.token != nullptr))
        return UniqueZolkError(MakeZolkErrorFromCode(kZolkNullArgument));
    // Both go into header lines, where a line break would start a header of
    // the caller's choosing.
    if (HasLineBreak(registration.origin) || HasLineBreak(registration.token)) {
        ZolkLog(kZolkLogError, "can't register a new agent: the origin or the token holds a line break");
        return UniqueZolkError(MakeZolkErrorFromCode(kZolkInvalidArgument));
    }

    AgentRegistrationReply reply;
    std::string server;
    std::string agentToken;
    try {
        server = NormaliseServerUrl(registration.server);
        if (!registration.cloud) {
            server = AppendDefaultPort(server, kOnPremisesPort);
        } else if (registration.token == nullptr) {
            // The account's own data-center server.
            const zolk_response_t lookup = Send("GET", AccountLookupUrl(server, registration.login), {}, "");
            CheckCloudReply(lookup);
            server = ParseServerUrlReply(lookup.body);
        }
        // A cloud registration by token has no login to look up, so it uses the given server
        // unchanged from here on.
        const std::string userToken = RequestUserToken(server, registration.cloud, registration.login,
                                                       registration.password, registration.token,
                                                       registration.origin);

        AgentRegistrationRequest request;
        request.id = reg_.id;
        request.clusterId = registration.clusterId;
        request.hostname = ReadComputerName();
        request.coreRelease = kCoreRelease;
        request.coreBuild = kCoreBuild;
        // Without a unit name the list of units stays empty, so no nameless unit is registered.
        const std::string unit = GetUnitName();
        if (!unit.empty())
            request.units.push_back({unit, kUnitRelease, kUnitBuild});
        request.tenantId = registration.tenantId;
        request.platformFamily = "WINDOWS";
        request.platformArch = "X86";
        request.platformName = "windows";
        request.deploymentTag = registration.deploymentTag;
        request.publicKey = registration.publicKey;
        request.oauthClientSecret = registration.oauthClientSecret;
        const zolk_response_t registered = Send("POST", server + kRegistrationsPath,
                                                {kJsonType, "Authorization: " + userToken},
                                                WriteRegistrationBody(request));
        CheckCloudReply(registered);
        reply = ParseRegistrationReply(registered.body);

        // A reply that names no identity provider means the server plays that part, so later token
        // requests go to server + "/idp/token". Filling it in here also keeps StoredClientToken
        // from taking the agent for unregistered.
        if (reply.idpAddress.empty())
            reply.idpAddress = server;
        // The confirmation must carry the agent's own token and not the user's. Asking for it now
        // also proves the new client credentials before they are stored.
        agentToken = RequestClientToken(reply.idpAddress, reply.clientId, reply.clientSecret, "");
        // The id comes from the reply: encoded, it stays one path element.
        const zolk_response_t confirmed =
            Send("PUT", server + kRegistrationsPath + "/" + FormEscape(reply.registrationId),
                 {kJsonType, "Authorization: " + agentToken}, "");
        CheckCloudReply(confirmed);
    } catch (...) {
        return FailureObject("can't register a new agent: ");
    }

    // Reached after the confirmation succeeded. Until here the results lived in locals, so a
    // failure of any earlier step leaves the previous registration in memory and on disk as it
    // was.
    reg_.isCloud = registration.cloud;
    reg_.server = server;
    reg_.clusterId = registration.clusterId;
    reg_.tenantId = reply.tenantId;
    // Would otherwise still hold the uuid of an earlier tenant, as the reply brings no new one.
    tenantUuid_.clear();
    reg_.idpAddress = reply.idpAddress;
    reg_.idpName = reply.idpName;
    reg_.clientId = reply.clientId;
    reg_.clientSecret = reply.clientSecret;
    reg_.gatewayAddresses = reply.gatewayAddresses;
    reg_.gatewayPublicKey = reply.gatewayPublicKey;
    reg_.clientPublicKey = registration.publicKey;
    reg_.deploymentTag = registration.deploymentTag;
    // Lets PerformRequest authorize its first request without a refresh. The token keeps its type,
    // since it is put into the header line as it is.
    SetCurrentToken(agentToken);
    try {
        reg_.Save();
    } catch (const std::exception& error) {
        return SaveFailureObject(error);
    }
    return nullptr;
}

void ZirnelClient::ZolkClientDirect::RegisterWith(const char* login, const char* password, const char* token,
                                                  const zolk_registration_params_t* params)
{
    const zolk_registration_params_t none{};
    // Null parameters are read as an all-null record. Its server is null, so RegisterAgent answers
    // with kZolkNullArgument and this needs no check of its own.
    const zolk_registration_params_t& given = params != nullptr ? *params : none;
    Registration registration;
    registration.server = given.server;
    registration.cloud = given.onPremises == 0;
    registration.login = login;
    registration.password = password;
    registration.token = token;
    registration.clusterId = TextOr(given.clusterId);
    registration.tenantId = TextOr(given.tenantId);
    registration.deploymentTag = TextOr(given.deploymentTag);
    registration.publicKey = TextOr(given.publicKey);
    registration.oauthClientSecret = TextOr(given.oauthClientSecret);
    registration.origin = given.origin;
    // A non-null object means failure; the public methods report it by exception.
    if (const UniqueZolkError error = RegisterAgent(registration))
        RaiseErrorObject(error);
}

void ZirnelClient::ZolkClientDirect::RegisterByPassword(const char* login, const char* password,
                                                        const zolk_registration_params_t* params)
{
    RegisterWith(login, password, nullptr, params);
}

void ZirnelClient::ZolkClientDirect::RegisterByToken(const char* token, const zolk_registration_params_t* params)
{
    RegisterWith(nullptr, nullptr, token, params);
}

void ZirnelClient::ZolkClientDirect::RegisterByRefreshToken(const char*, const char*, const char*, const char*,
                                                            const zolk_registration_params_t*)
{
    ThrowNotImplemented();
}

void ZirnelClient::ZolkClientDirect::RefreshRegistration() {}

bool ZirnelClient::ZolkClientDirect::IsRegistered()
{
    std::lock_guard lock(registrationMutex_);
    // The server is set at the end of a registration and cleared by unregistering, so it serves as
    // the flag.
    return !reg_.server.empty();
}

bool ZirnelClient::ZolkClientDirect::IsCloudRegistration()
{
    std::lock_guard lock(registrationMutex_);
    return reg_.isCloud;
}

void ZirnelClient::ZolkClientDirect::GetRegistrationServer(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(&RegConfig::server, buffer, size, needed);
}

void ZirnelClient::ZolkClientDirect::GetRegistrationClusterId(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(&RegConfig::clusterId, buffer, size, needed);
}

void ZirnelClient::ZolkClientDirect::GetRegistrationTenantId(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(&RegConfig::tenantId, buffer, size, needed);
}

// Does by hand what CopyOut does, because tenantUuid_ is a member of the client and not a field of
// RegConfig.
void ZirnelClient::ZolkClientDirect::GetRegistrationTenantUuid(char* buffer, uint32_t size, uint32_t* needed)
{
    std::string text;
    {
        std::lock_guard lock(registrationMutex_);
        text = tenantUuid_;
    }
    CopyText(text, buffer, size, needed);
}

void ZirnelClient::ZolkClientDirect::GetZmqAddress(char* buffer, uint32_t size, uint32_t* needed)
{
    std::string text;
    {
        std::lock_guard lock(registrationMutex_);
        if (!reg_.gatewayAddresses.empty())
            text = reg_.gatewayAddresses.front();
    }
    CopyText(text, buffer, size, needed);
}

void ZirnelClient::ZolkClientDirect::GetZmqPublicKey(char* buffer, uint32_t size, uint32_t* needed)
{
    CopyOut(&RegConfig::gatewayPublicKey, buffer, size, needed);
}

// Deletes the agent at the service first and forgets the registration afterwards, so after a
// refused or failed request the agent still counts as registered and the call can be repeated.
// Returns null on success.
ZirnelClient::UniqueZolkError ZirnelClient::ZolkClientDirect::UnregisterAgent(const char* login,
                                                                              const char* password,
                                                                              const char* token)
{
    if (!((login != nullptr && password != nullptr) || token != nullptr))
        return UniqueZolkError(MakeZolkErrorFromCode(kZolkNullArgument));
    if (HasLineBreak(token)) {
        ZolkLog(kZolkLogError, "can't unregister a new agent: the token holds a line break");
        return UniqueZolkError(MakeZolkErrorFromCode(kZolkInvalidArgument));
    }
    // The server is read under the lock held to the end, so that a
    // registration or unregistration of another thread cannot slip between
    // the check and the requests.
    std::lock_guard lock(registrationMutex_);
    if (reg_.server.empty())
        return UniqueZolkError(MakeZolkError(kZolkInvalidArgument, "Server URL is empty"));
    try {
        // A null origin: no Origin header goes with this password grant.
        const std::string userToken = RequestUserToken(reg_.server, reg_.isCloud, login, password, token, nullptr);
        const zolk_response_t removed =
            Send("DELETE", reg_.server + kAgentsPath + FormEscape(reg_.id), {"Authorization: " + userToken}, "");
        CheckCloudReply(removed);
    } catch (...) {
        return FailureObject("can't unregister a new agent: ");
    }
    reg_.isCloud = false;
    // The list leaves out reg_.id on purpose: the machine keeps its id and registers under the
    // same one again. A text field added to the registration has to be added here too, or its old
    // value stays in the file.
    for (std::string* text : {&reg_.server, &reg_.clusterId, &reg_.tenantId, &tenantUuid_, &reg_.idpAddress,
                              &reg_.idpName, &reg_.clientId, &reg_.clientSecret, &reg_.gatewayPublicKey,
                              &reg_.clientPublicKey, &reg_.deploymentTag})
        text->clear();
    reg_.gatewayAddresses.clear();
    try {
        reg_.Save();
    } catch (const std::exception& error) {
        return SaveFailureObject(error);
    }
    return nullptr;
}

void ZirnelClient::ZolkClientDirect::UnregisterByPassword(const char* login, const char* password, bool)
{
    if (const UniqueZolkError error = UnregisterAgent(login, password, nullptr))
        RaiseErrorObject(error);
}

void ZirnelClient::ZolkClientDirect::UnregisterByToken(const char* token, bool)
{
    if (const UniqueZolkError error = UnregisterAgent(nullptr, nullptr, token))
        RaiseErrorObject(error);
}

void ZirnelClient::ZolkClientDirect::Unregister(bool)
{
    ThrowNotImplemented();
}

// Sends a request to the registered server and hands the reply over in *response, which the caller
// then owns. A 401 leads to a token refresh in both modes. With `strict`, 4xx and 5xx raise;
// without it they are returned as replies.
void ZirnelClient::ZolkClientDirect::PerformRequest(const zolk_request_t& request, zolk_response_t** response,
                                                    bool strict)
{
    if (response == nullptr)
        Raise(kZolkNullArgument);
    // Decided once from the caller's record, which stays unchanged; each attempt adds its lines to
    // a copy.
    const bool addAuthorization = LacksAuthorizationHeader(request);
    const bool addExpect = (request.method == "PUT" || request.method == "POST") && LacksExpectHeader(request);
    std::string server;
    {
        std::lock_guard lock(registrationMutex_);
        server = reg_.server;
    }
    const std::string url = JoinUrl(server, request.path);
    // Lives outside the attempt, so the reply that made an attempt throw can still be handed out
    // in the handler below.
    zolk_response_t last;
    // Runs anew for each try. Building the headers inside it is what lets a repeat pick up the
    // token that a refresh has just stored.
    const auto attempt = [&] {
        std::vector<std::string> headers = request.headerLines;
        if (addAuthorization) {
            ZolkLog(kZolkLogDebug, "auth header is not present and will be added automatically");
            headers.push_back("Authorization: " + GetCurrentToken());
        }
        if (addExpect) {
            ZolkLog(kZolkLogDebug, "Expect header has to be present and will be added automatically");
            // An Expect header without a value keeps libcurl from sending "Expect: 100-continue"
            // and waiting for the answer before a larger body.
            headers.push_back("Expect: ");
        }
        last = Send(request.method, url, headers, request.body);
        const auto status = static_cast<unsigned>(last.status);
        // Integer division gives the class of the status: 204 / 100 is 2 and passes, 302 / 100 is
        // 3 and does not.
        if (status / 100 != 2) {
            const ErrorReply reply = ParseErrorReply(last.body);
            int code = kZolkOk;
            // The exception is how an attempt tells Execute that it failed. A 401 throws in both
            // modes, a 404 or 503 just in strict mode, and a 302 keeps kZolkOk, so it is returned
            // as a normal reply.
            if (status == 401)
                code = kZolkBadCredentials;
            else if (strict && IsClientErrorStatus(status))
                code = kZolkNotFound;
            else if (strict && IsServerErrorStatus(status))
                code = kZolkServerError;
            if (code != kZolkOk) {
                throw ZolkErrorException(code, Common::MaskBodyText(last.body), reply.domain, reply.code,
                                         last.status, reply.debugMessage);
            }
        }
        *response = new zolk_response_t(last);
    };
    try {
        Execute(attempt, GetRequestOptions(&request));
    } catch (const ZolkErrorException& error) {
        // A 401 that is left after the retries is given to the caller as a reply, even in strict
        // mode, so the service's own explanation stays readable. Other failures go on as
        // exceptions.
        if (error.HttpStatus() != 401)
            throw;
        *response = new zolk_response_t(std::move(last));
    }
}

void ZirnelClient::ZolkClientDirect::ResetConnectionPool()
{
    ThrowNotImplemented();
}

zolk_unit_environment_t* ZirnelClient::ZolkClientDirect::GetUnitEnvironment(const char*)
{
    return nullptr;
}

zolk_proxy_settings_t* ZirnelClient::ZolkClientDirect::GetHttpProxySettings()
{
    std::string http;
    {
        std::lock_guard lock(registrationMutex_);
        http = config_.httpProxy;
    }
    // Starts with null members, so that DeleteProxySettings finds no stray pointers when one of
    // the copies throws. The caller frees the result with the same function.
    auto* settings = new zolk_proxy_settings_t{nullptr, nullptr, nullptr};
    try {
        settings->http = DuplicateCString(http);
        settings->https = DuplicateCString("");
        settings->noProxy = DuplicateCString("");
    } catch (...) {
        DeleteProxySettings(settings);
        throw;
    }
    return settings;
}

void ZirnelClient::ZolkClientDirect::SetHttpProxySettings(const zolk_proxy_settings_t* settings)
{
    // Null settings and a null `http` both mean no proxy. The other members are not read.
    const std::string http = settings != nullptr ? TextOr(settings->http) : std::string();
    std::lock_guard lock(registrationMutex_);
    config_.httpProxy = http;
    config_.Save();
    // Waits for a running transfer before it touches the handle. The order, registrationMutex_
    // before transferMutex_, is that of RegisterAgent calling Send; the reverse order here could
    // deadlock with it.
    std::lock_guard transfer(transferMutex_);
    curl_->SetProxy(http);
}

// The lock covers just the copies, so an unresponsive server does not block the other methods.
// Without a registration it raises instead of reporting offline.
ZirnelClient::ZolkStatus ZirnelClient::ZolkClientDirect::GetStatus()
{
    std::string server;
    bool cloud = false;
    {
        std::lock_guard lock(registrationMutex_);
        server = reg_.server;
        cloud = reg_.isCloud;
    }
    if (server.empty())
        throw ZolkErrorException(kZolkCode14, "zirnel is not registered", "", "", 0, "");
    try {
        const zolk_response_t reply = Send("HEAD", JoinUrl(server, cloud ? ".ping" : "idp/authorize"), {}, "");
        // Exactly 200 counts as online: a 204 or a redirect does not. The second member is false
        // in each result, since no lasting connection exists.
        return ZolkStatus{reply.status == 200, false};
    } catch (const Curl::Exception&) {
        // A transfer that fails is an answer here, offline, and not an error.
        return ZolkStatus{false, false};
    }
}

// Replaces the current token with one for the empty scope. When nothing is registered, the current
// token becomes the empty text.
void ZirnelClient::ZolkClientDirect::RefreshToken()
{
    SetCurrentToken(StoredClientToken(""));
}

// Hands the retry loop both the attempt and the way to renew the token. Neither may run under
// registrationMutex_, as the refresh takes it to read the stored client.
void ZirnelClient::ZolkClientDirect::Execute(std::function<void()> call, const RequestOptions& options)
{
    RunDirectWithRetry([this] { RefreshToken(); }, call, options);
}

// The caller owns the new client.
ZirnelClient::Client* ZirnelClient::MakeZolkClientDirect()
{
    return new ZolkClientDirect();
}
