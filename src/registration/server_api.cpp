#include "registration/server_api.h"

// The transport headers first: they bring winsock2.h, which must come
// before windows.h.
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"
#include "net/sys_cacerts.h"

#include <json/json.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <utility>

#include "json_reading.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/thread.h"
#include "answer_readers.h"

namespace {

constexpr int32_t kTimeoutSeconds = 120;
constexpr char kDeviceCodeGrant[] = "urn:ietf:params:oauth:grant-type:device_code";

bool IsSuccess(int32_t status)
{
    return status >= 200 && status <= 299;
}

RegistrationRestApi::Response ToResponse(const Http::TransportResult& result)
{
    return {result.status, std::string(result.body.begin(), result.body.end())};
}

using Registration::Detail::ReadJson;

Common::Error JsonParseError(const Common::ErrorLocation& location, const std::string& errors)
{
    return Common::Error(location, RegistrationRestApi::kJsonParseCode, Common::FromUtf8String(errors));
}

// A member read by its type: a member of another type (or a root that is no
// object) counts as missing, since jsoncpp throws on a conversion it cannot
// make.
const Json::Value& Member(const Json::Value& root, const char* name)
{
    if (!root.isObject())
        return Json::Value::nullSingleton();
    const Json::Value* found = root.find(name, name + std::strlen(name));
    return found != nullptr ? *found : Json::Value::nullSingleton();
}

std::string TextMember(const Json::Value& root, const char* name)
{
    const Json::Value& value = Member(root, name);
    return value.isString() ? value.asString() : std::string();
}

int32_t NumberMember(const Json::Value& root, const char* name)
{
    const Json::Value& value = Member(root, name);
    return value.isInt() ? value.asInt() : 0;
}

// application/x-www-form-urlencoded: every byte but the unreserved ones as
// %XX, so that a "+", "&" or "=" in a value reaches the server as itself.
std::string FormValue(const std::string& value)
{
    return Http::Curl::Escape(nullptr, value);
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool IsHttpsUrl(const std::string& url)
{
    constexpr char kScheme[] = "https://";
    if (url.size() <= sizeof(kScheme) - 1)
        return false;
    for (size_t i = 0; i + 1 < sizeof(kScheme); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i])
            return false;
    return true;
}

std::unique_ptr<Http::TransportFactory> MakeTransportFactory(const Http::ProxyServer* proxy,
                                                             const RegistrationRestApi::RegistrationTransport& tls)
{
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    options->LoadRegistryTlsSettings();
    options->UseResolvedProxy();
    switch (tls.kind) {
    case 3:
        options->SetCaDataProvider([] { return Http::EnumSystemCACertificates(); });
        options->SetVerifyPeer(1);
        options->SetVerifyHost(2);
        break;
    case 4:
        options->SetCaBundlePath(tls.caBundlePath);
        options->SetVerifyPeer(1);
        options->SetVerifyHost(2);
        break;
    case 5:
        // The pin is the whole trust: libcurl checks it even with the peer
        // check off.
        options->SetPinnedPublicKey(tls.pinnedPublicKey);
        options->SetVerifyPeer(0);
        options->SetVerifyHost(0);
        break;
    default:
        // An unchecked peer would receive the device's tokens.
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
    }
    options->SetTimeout(kTimeoutSeconds);
    if (proxy != nullptr)
        options->SetProxy(*proxy);
    return std::make_unique<Http::Curl::TransportFactory>(options);
}

}  // namespace

RegistrationRestApi::ServerApi::ServerApi(const Http::Endpoint& endpoint, const Http::ProxyServer* proxy,
                                          const RegistrationTransport* tls)
    : endpoint_(endpoint)
{
    factory_ = MakeTransportFactory(proxy, tls != nullptr ? *tls : RegistrationTransport{0, {}, {}});
    transport_ = factory_->CreateTransport(endpoint_, Http::AuthorizationValue{});
}

RegistrationRestApi::ServerApi::~ServerApi()
{
    transport_.reset();
}

RegistrationRestApi::Response RegistrationRestApi::ServerApi::GetAuthorizationServerMetadata()
{
    Http::Request request;
    request.path = "/.well-known/openid-configuration";
    const Response response = ToResponse(transport_->Get(request));
    if (IsSuccess(response.status)) {
        Detail::ServerMetadata metadata = Detail::ReadServerMetadata(response.body);
        deviceAuthorizationEndpoint_ = std::move(metadata.deviceAuthorizationEndpoint);
        tokenEndpoint_ = std::move(metadata.tokenEndpoint);
    }
    return response;
}

std::unique_ptr<Http::Transport> RegistrationRestApi::ServerApi::TransportFor(const std::string& url)
{
    // The device code and the access token travel here: never in clear text,
    // whatever the metadata says.
    if (!IsHttpsUrl(url)) {
        static constexpr Common::FieldType kTypes[] = {Common::FieldType::Narrow};
        static constexpr Common::FieldSet kFields{"uri,$module", kTypes, 1};
        throw Common::MakeError(COMMON_LOCATION, kInsecureEndpointCode,
                                Common::GetMessageText(Msg::kRegistrationEndpointNotHttps), kFields, url);
    }
    return factory_->CreateTransport(Http::Endpoint{url, 0}, Http::AuthorizationValue{});
}

RegistrationRestApi::Response RegistrationRestApi::ServerApi::GetDeviceAuthorizationData(
    const std::string& clientId, const std::string& scope, const std::wstring& displayName,
    DeviceAuthorizationData& data)
{
    const std::string name = Core::ConvertToUtf8(displayName);
    if (deviceAuthorizationEndpoint_.empty()) {
        Response metadata = GetAuthorizationServerMetadata();
        if (!IsSuccess(metadata.status))
            return metadata;
    }
    const std::unique_ptr<Http::Transport> transport = TransportFor(deviceAuthorizationEndpoint_);
    Http::Request request;
    request.headers[Http::ContentTypeHeaderName] = Http::FormUrlEncodedContentType;
    request.body = Bytes("client_id=" + FormValue(clientId) + "&scope=" + FormValue(scope) +
                         "&display_name=" + FormValue(name));
    const Response response = ToResponse(transport->Post(request));
    if (!IsSuccess(response.status))
        return response;
    Json::Value root;
    std::string errors;
    if (!ReadJson(response.body, root, errors))
        throw JsonParseError(COMMON_LOCATION, errors);
    data.device_code = TextMember(root, "device_code");
    data.user_code = TextMember(root, "user_code");
    data.verification_uri = TextMember(root, "verification_uri");
    data.verification_uri_complete = TextMember(root, "verification_uri_complete");
    data.expires_in = NumberMember(root, "expires_in");
    data.interval = NumberMember(root, "interval");
    return response;
}

RegistrationRestApi::Response RegistrationRestApi::ServerApi::PollDeviceAuthorizationResult(
    const std::string& clientId, const std::string& deviceCode, int32_t interval, Common::Event& cancel,
    PollState& state, std::string& accessToken, int32_t expiresIn)
{
    state = PollState::Failed;
    if (tokenEndpoint_.empty()) {
        Response metadata = GetAuthorizationServerMetadata();
        if (!IsSuccess(metadata.status))
            return metadata;
    }
    const std::unique_ptr<Http::Transport> transport = TransportFor(tokenEndpoint_);
    Http::Request request;
    request.headers[Http::ContentTypeHeaderName] = Http::FormUrlEncodedContentType;
    request.body = Bytes(std::string("grant_type=") + FormValue(kDeviceCodeGrant) +
                         "&device_code=" + FormValue(deviceCode) + "&client_id=" + FormValue(clientId));

    // GetTickCount (the program runs on Windows XP): the difference of two
    // readings is right across the 32-bit wrap.
    const DWORD started = ::GetTickCount();
    const uint64_t lifetime = expiresIn > 0 ? static_cast<uint64_t>(expiresIn) * 1000u : 0;
    // RFC 8628 3.5: no interval means 5 seconds, and each "slow_down" adds 5
    // seconds for this and every later poll.
    int64_t waitSeconds = interval > 0 ? interval : kDefaultPollIntervalSeconds;
    bool waited = false;

    Response response = ToResponse(transport->Post(request));
    Json::Value root;
    std::string errors;
    bool parsed = ReadJson(response.body, root, errors);
    while (response.status != 200) {
        if (response.status != 400 || !parsed)
            return response;
        const std::string error = TextMember(root, "error");
        if (error == "authorization_pending" || error == "slow_down") {
            if (error == "slow_down")
                waitSeconds += kSlowDownSeconds;
            if (lifetime != 0 && static_cast<DWORD>(::GetTickCount() - started) >= lifetime) {
                state = PollState::Expired;
                return response;
            }
            const uint64_t milliseconds = static_cast<uint64_t>(waitSeconds) * 1000u;
            if (cancel.Wait(static_cast<uint32_t>(std::min<uint64_t>(milliseconds, INFINITE - 1)))) {
                state = PollState::Cancelled;
                return response;
            }
            waited = true;
            if (lifetime != 0 && static_cast<DWORD>(::GetTickCount() - started) >= lifetime) {
                state = PollState::Expired;
                return response;
            }
            response = ToResponse(transport->Post(request));
            root = Json::Value();
            errors.clear();
            parsed = ReadJson(response.body, root, errors);
            continue;
        }
        if (error == "expired_token" || (error == "invalid_request" && waited))
            state = PollState::Expired;
        return response;
    }
    if (!parsed)
        throw JsonParseError(COMMON_LOCATION, errors);
    state = PollState::Authorized;
    accessToken = TextMember(root, "access_token");
    return response;
}

RegistrationRestApi::Detail::ServerMetadata RegistrationRestApi::Detail::ReadServerMetadata(const std::string& body)
{
    Json::Value root;
    std::string errors;
    if (!ReadJson(body, root, errors))
        throw JsonParseError(COMMON_LOCATION, errors);
    auto text = [&root](const char* name) {
        const Json::Value& value = Member(root, name);
        return value.isString() || value.isBool() ? value.asString() : std::string();
    };
    return {text("device_authorization_endpoint"), text("token_endpoint")};
}

Json::Value RegistrationRestApi::ParseJsonOrNull(const std::string& text)
{
    Json::Value root;
    std::string errors;
    if (text.empty() || !ReadJson(text, root, errors))
        return Json::Value();
    return root;
}

std::string RegistrationRestApi::FormatServerResponse(const Response& response)
{
    std::string text;
    if (response.status != 0)
        text = std::to_string(response.status) + "\n";
    const Json::Value value = ParseJsonOrNull(response.body);
    if (value.isNull())
        return text + response.body;
    std::ostringstream out;
    Json::StyledStreamWriter("   ").write(out, value);
    return text + out.str();
}

RegistrationRestApi::Response RegistrationRestApi::ParseToolResponse(const std::string& output)
{
    const size_t separator = output.find(';');
    if (separator == std::string::npos)
        return {0, output};
    uint32_t status = 0;
    for (size_t i = 0; i < separator && output[i] >= '0' && output[i] <= '9'; ++i)
        status = status * 10u + static_cast<uint32_t>(output[i] - '0');  // wraps: the low 32 bits
    return {static_cast<int32_t>(status), output.substr(separator + 1)};
}
