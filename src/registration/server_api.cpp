#include "registration/server_api.h"

#include <json/json.h>

#include <utility>

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "answer_readers.h"
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"
#include "net/sys_cacerts.h"

namespace {

constexpr int32_t kTimeoutSeconds = 120;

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
    const Http::TransportResult result = transport_->Get(request);
    Response response{result.status, std::string(result.body.begin(), result.body.end())};
    if (result.status >= 200 && result.status <= 299) {
        Detail::ServerMetadata metadata = Detail::ReadServerMetadata(response.body);
        deviceAuthorizationEndpoint_ = std::move(metadata.deviceAuthorizationEndpoint);
        tokenEndpoint_ = std::move(metadata.tokenEndpoint);
    }
    return response;
}

RegistrationRestApi::Detail::ServerMetadata RegistrationRestApi::Detail::ReadServerMetadata(const std::string& body)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(body.data(), body.data() + body.size(), &root, &errors);
    } catch (const Json::Exception& exception) {
        errors = exception.what();
    }
    if (!parsed)
        throw Common::Error(COMMON_LOCATION, kJsonParseCode, Common::FromUtf8String(errors));
    auto text = [&root](const char* name) {
        const Json::Value& value = root.isObject() ? root[name] : Json::Value::nullSingleton();
        return value.isString() || value.isBool() ? value.asString() : std::string();
    };
    return {text("device_authorization_endpoint"), text("token_endpoint")};
}
