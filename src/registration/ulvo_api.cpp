#include "registration/ulvo_api.h"

#include <json/json.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "json_reading.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/secret_masking.h"
#include "foundation/strings.h"
#include "foundation/text_case.h"
#include "answer_readers.h"
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"
#include "packages/debug_setting.h"

namespace {

constexpr int32_t kDefaultPort = 443;
// The web console's origin, which the account server expects of its callers.
constexpr char kOrigin[] = "https://cloud.varonel.example";

// Texts of the account server's answers that have no catalogue slot yet.
constexpr wchar_t kTwoFactorText[] =
    L"Cannot accept the credentials because two-factor authentication is enabled in the backup console. To "
    L"register the machine, use registration token or code. Contact your organization administrator for details "
    L"about two-factor authentication.";
constexpr wchar_t kNotFoundText[] =
    L"Failed to connect to the backup account server. Contact your service administrator.";
constexpr wchar_t kUnavailableText[] = L"The management server is unavailable.";
constexpr wchar_t kDisabledText[] = L"The backup account is not activated or is disabled.";
constexpr wchar_t kAccessDeniedText[] = L"Access denied. Possible reasons:\n1) {0}\n2) {1}\n3) {2}";
constexpr wchar_t kAccessDeniedDisabled[] = L"The account is disabled. Contact your service administrator.";
constexpr wchar_t kAccessDeniedNoGroup[] =
    L"The account does not belong to a customer group. Enter another account.";
constexpr wchar_t kAccessDeniedAddress[] = L"Connections from this IP address are not allowed for the account.";
constexpr wchar_t kNoPersonalTenantText[] =
    L"A device cannot be registered for this account. Please specify an account created within the customer "
    L"company.";
constexpr wchar_t kParseJsonText[] = L"Failed to parse json: {0}.";
constexpr wchar_t kNotEncryptedText[] =
    L"The account server address '{0}' does not begin with 'https://'. The credentials are sent only over an "
    L"encrypted connection.";
constexpr int kTwoFactorCode = 1037;

constexpr Common::FieldSet kStatusFields{"StatusCode,$module", Common::Fields::kNumber, 1};
constexpr Common::FieldSet kResponseFields{"Response,$module", Common::Fields::kNarrow, 1};

std::string BodyText(const Http::TransportResult& result) { return std::string(result.body.begin(), result.body.end()); }

Common::Error StatusError(const Common::ErrorLocation& location, uint32_t code, const std::wstring& text, int32_t status)
{
    // Sign-extended, as the server's status is a 32-bit number.
    return Common::MakeError(location, code, text.c_str(), kStatusFields,
                             static_cast<uint64_t>(static_cast<int64_t>(status)));
}

Common::Error UnexpectedResponse(const Common::ErrorLocation& location, const std::string& body)
{
    return Common::MakeError(location, Ulvo::kUnexpectedResponseCode,
                             Common::GetMessageText(Msg::kAccountUnexpectedResponse), kResponseFields, body);
}

Common::Error ParseError(const Common::ErrorLocation& location, const std::string& messages)
{
    return Common::Error(location, Ulvo::kJsonParseCode, Common::Format(kParseJsonText, {Common::FromUtf8String(messages)}));
}

Json::Value ParseJson(const std::string& body)
{
    Json::Value root;
    std::string errors;
    if (!Registration::Detail::ReadJson(body, root, errors))
        throw ParseError(COMMON_LOCATION, errors);
    return root;
}

// The text of a 401 answer; an error when its JSON has the wrong shape.
bool GetJsonErrorMsg(const std::string& body, std::wstring& text, Common::Error& failure)
{
    const Json::Value root = ParseJson(body);
    try {
        const Json::Value& code = root["error"]["code"];
        if (code.isString()) {
            text = Common::FromUtf8String(code.asString()) + L": " +
                   Common::FromUtf8String(root["error"]["message"].asString());
            return true;
        }
        const int number = code.isNull() ? 0 : code.asInt();
        text = number == kTwoFactorCode ? std::wstring(kTwoFactorText)
                                        : std::wstring(Common::GetMessageText(Msg::kAccountLoginIncorrect));
        return true;
    } catch (const Json::Exception& exception) {
        failure = ParseError(COMMON_LOCATION, exception.what());
        return false;
    }
}

// "A text" for the members this client reads: strings, booleans and null.
std::string StringOrBoolMember(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return {};
    const Json::Value& value = object[name];
    if (value.isString() || value.isBool())
        return value.asString();
    return {};
}

std::unique_ptr<Http::TransportFactory> MakeFactory(const std::string& caBundlePath, const Http::ProxyServer* proxy)
{
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    options->SetCaBundlePath(caBundlePath);
    options->SetVerifyHost(2);
    options->SetVerifyPeer(1);
    if (proxy != nullptr)
        options->SetProxy(*proxy);
    return std::make_unique<Http::Curl::TransportFactory>(options);
}

Http::Request MakeRequest(const std::string& path)
{
    Http::Request request;
    request.path = path;
    request.headers["Origin"] = kOrigin;
    return request;
}

// The body of a successful answer; the account client's error otherwise.
std::string Fetch(Http::Transport& transport, bool post, const Http::Request& request)
{
    const Http::TransportResult result = post ? transport.Post(request) : transport.Get(request);
    Ulvo::CheckResponse(result);
    return BodyText(result);
}

// Whether the text begins with a scheme and "://" (RFC 3986: a letter, then
// letters, digits, '+', '-' or '.'), in any letter case: such an address is
// kept as the server gives it, never given a second scheme.
bool NamesScheme(std::string_view text)
{
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !isLetter(text[0]))
        return false;
    size_t at = 1;
    while (at < text.size() &&
           (isLetter(text[at]) || (text[at] >= '0' && text[at] <= '9') || text[at] == '+' || text[at] == '-' ||
            text[at] == '.'))
        ++at;
    return text.substr(at, 3) == "://";
}

}  // namespace

std::string Ulvo::NormalizeUrl(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "https://";
    std::string url = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (!url.empty() && (url.back() == '/' || url.back() == '\\'))
        url.pop_back();
    if (url.find("://") == std::string::npos)
        url.insert(0, "https://");
    return url;
}

int32_t Ulvo::CloudServicePort()
{
    const std::wstring value = EnterpriseInstaller::ReadDebugSetting("CloudServicePort");
    if (value.empty() || value.size() > 5 || value.find_first_not_of(L"0123456789") != std::wstring::npos)
        return kDefaultPort;
    const long port = std::wcstol(value.c_str(), nullptr, 10);
    return port >= 1 && port <= 65535 ? static_cast<int32_t>(port) : kDefaultPort;
}

Http::Endpoint Ulvo::MakeEndpoint(const std::string& address) { return Http::Endpoint{address, CloudServicePort()}; }

void Ulvo::CheckResponse(const Http::TransportResult& result)
{
    const int32_t status = result.status;
    if (status < 400)
        return;
    switch (status) {
    case 401: {
        std::wstring text;
        Common::Error failure;
        const std::string body = BodyText(result);
        if (!GetJsonErrorMsg(body, text, failure))
            throw UnexpectedResponse(COMMON_LOCATION, body).SetCause(failure);
        throw StatusError(COMMON_LOCATION, kUnauthorizedCode, text, status);
    }
    case 403:
        throw StatusError(COMMON_LOCATION, kAccessDeniedCode,
                          Common::Format(kAccessDeniedText, {kAccessDeniedDisabled, kAccessDeniedNoGroup, kAccessDeniedAddress}),
                          status);
    case 404:
        throw StatusError(COMMON_LOCATION, kServerErrorCode, kNotFoundText, status);
    case 423:
        throw StatusError(COMMON_LOCATION, kAccountDisabledCode, kDisabledText, status);
    case 503:
        throw StatusError(COMMON_LOCATION, kServerErrorCode, kUnavailableText, status);
    default:
        throw StatusError(COMMON_LOCATION, kServerErrorCode,
                          Common::Format(Common::GetMessageText(Msg::kAccountUnexpectedStatus),
                                         {std::to_wstring(status)}),
                          status);
    }
}

Ulvo::UlvoApi::UlvoApi(const Http::Endpoint& endpoint, const VexaInstaller::Credentials& credentials,
                       const std::string& caBundlePath, const Http::ProxyServer* proxy)
    : factory_(MakeFactory(caBundlePath, proxy))
{
    // The regional server's address comes from a reply and keeps whatever
    // scheme it names; Basic credentials over plain HTTP are readable by
    // anyone on the way (this machine's loopback included, which the
    // transport would allow).
    const bool anonymous = credentials.login.empty() && credentials.password.empty();
    if (!anonymous && Common::LowerAscii(std::string_view(endpoint.host).substr(0, 8)) != "https://") {
        throw Common::Error(COMMON_LOCATION, kCredentialsNotEncryptedCode,
                            Common::Format(kNotEncryptedText, {Common::FromUtf8String(Common::MaskUrl(endpoint.host))}));
    }
    transport_ = factory_->CreateTransport(endpoint, Http::BasicCredentials{credentials.login, credentials.password});
}

Ulvo::UlvoApi::UlvoApi(const Http::Endpoint& endpoint, const std::string& caBundlePath,
                       const Http::ProxyServer* proxy)
    : UlvoApi(endpoint, VexaInstaller::Credentials{}, caBundlePath, proxy)
{
}

Ulvo::UlvoApi::~UlvoApi()
{
    // The transport before the factory whose options it uses.
    transport_.reset();
}

std::string Ulvo::Detail::ReadRegionalServer(const std::string& body)
{
    return StringOrBoolMember(ParseJson(body), "server_url");
}

std::string Ulvo::Detail::ReadUserId(const std::string& body)
{
    const Json::Value me = ParseJson(body);
    if (!me.isObject() || me["personal_tenant_id"].isNull())
        throw Common::Error(COMMON_LOCATION, kNoPersonalTenantCode, kNoPersonalTenantText);
    const Json::Value& id = me["id"];
    if (id.isNull() || id.isArray() || id.isObject())
        throw UnexpectedResponse(COMMON_LOCATION, body);
    return id.asString();
}

std::vector<std::string> Ulvo::Detail::ReadUserRoles(const std::string& body)
{
    const Json::Value policies = ParseJson(body);
    if (!policies.isObject() || !policies["items"].isArray())
        throw UnexpectedResponse(COMMON_LOCATION, body);
    std::vector<std::string> roles;
    for (const Json::Value& item : policies["items"]) {
        if (!item.isObject())
            continue;
        const Json::Value& role = item["role_id"];
        if (role.isNull() || role.isArray() || role.isObject())
            continue;
        roles.push_back(role.asString());
    }
    return roles;
}

std::vector<Ulvo::Host> Ulvo::Detail::ReadHosts(const std::string& body)
{
    const Json::Value root = ParseJson(body);
    if (!root.isArray())
        throw UnexpectedResponse(COMMON_LOCATION, body);
    std::vector<Host> hosts;
    for (const Json::Value& item : root) {
        Host host;
        host.host = StringOrBoolMember(item, "host");
        host.name = StringOrBoolMember(item, "name");
        // A port beyond 32 bits stays 0, which is never tried.
        if (item.isObject() && item["port"].isInt())
            host.port = item["port"].asInt();
        hosts.push_back(std::move(host));
    }
    return hosts;
}

Ulvo::BackupConsoleAddress Ulvo::Detail::ReadBackupConsoleAddress(const std::string& body)
{
    const Json::Value root = ParseJson(body);
    return {StringOrBoolMember(root, "server_address"), StringOrBoolMember(root, "url")};
}

std::string Ulvo::UlvoApi::GetRegionalServer(const std::string& login)
{
    Http::Request request = MakeRequest("/api/1/accounts/");
    request.query["login"] = login;
    return Detail::ReadRegionalServer(Fetch(*transport_, false, request));
}

std::vector<std::string> Ulvo::UlvoApi::GetUserRoles()
{
    const std::string id = Detail::ReadUserId(Fetch(*transport_, false, MakeRequest("/api/2/users/me")));
    return Detail::ReadUserRoles(Fetch(*transport_, false, MakeRequest("/api/2/users/" + id + "/access_policies")));
}

std::vector<Ulvo::Host> Ulvo::UlvoApi::GetHosts()
{
    return Detail::ReadHosts(Fetch(*transport_, true, MakeRequest("/api/1/users/self/hosts")));
}

Ulvo::BackupConsoleAddress Ulvo::UlvoApi::GetBackupConsoleAddress()
{
    return Detail::ReadBackupConsoleAddress(Fetch(*transport_, false, MakeRequest("/api/1/groups/self/backupconsole")));
}

std::wstring VexaInstaller::UlvoManagementImpl::GetBackupConsoleAddress(const std::string& caBundlePath)
{
    const std::string address = GetAddress();
    const Credentials credentials = GetCredentials();
    if (address.empty() || (credentials.login.empty() && credentials.password.empty()))
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                            Common::GetMessageText(Msg::kInternalError));
    std::string login;
    Common::WideToUtf8(login, credentials.login.c_str(), static_cast<std::ptrdiff_t>(credentials.login.size()));
    Ulvo::UlvoApi anonymous(Ulvo::MakeEndpoint(Ulvo::NormalizeUrl(address)), caBundlePath, nullptr);
    const std::string regional = anonymous.GetRegionalServer(login);
    Ulvo::UlvoApi account(Ulvo::MakeEndpoint(Ulvo::NormalizeUrl(regional)), credentials, caBundlePath, nullptr);
    std::string console = account.GetBackupConsoleAddress().server_address;
    if (!NamesScheme(console))
        console.insert(0, "https://");
    return Common::FromUtf8String(console);
}
