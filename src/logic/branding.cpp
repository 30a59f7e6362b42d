#include "logic/branding.h"

#include <json/json.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/injected_data.h"
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"
#include "net/http_request.h"
#include "net/proxy_settings.h"
#include "net/sys_cacerts.h"

namespace {

namespace Code = EnterpriseInstaller::BrandingErrorCode;

constexpr size_t kMaxProductName = 100;

// The colour schemes the wizard can draw.
const std::set<std::string>& KnownColorSchemes()
{
    static const std::set<std::string> schemes = {"default", "light", "dark"};
    return schemes;
}

Common::Error Unexpected(const Common::ErrorLocation& location)
{
    return Common::Error(location, Code::UnexpectedJson, Common::GetMessageText(Msg::kBrandingUnexpectedJson));
}

// An optional text member; any other type is the wrong form.
std::string TextMember(const Json::Value& object, const char* name)
{
    const Json::Value& value = object[name];
    if (value.isNull())
        return std::string();
    if (!value.isString())
        throw Unexpected(COMMON_LOCATION);
    return value.asString();
}

class BrandingApiImpl : public EnterpriseInstaller::BrandingApi {
public:
    explicit BrandingApiImpl(EnterpriseInstaller::BrandingSettings settings) : settings_(std::move(settings)) {}
    const EnterpriseInstaller::BrandingSettings& GetSettings() const override { return settings_; }

private:
    EnterpriseInstaller::BrandingSettings settings_;
};

}  // namespace

std::unique_ptr<EnterpriseInstaller::BrandingApi>
EnterpriseInstaller::CreateBrandingApi(const std::string& address, const std::string& caBundlePath,
                                       const std::optional<Http::ProxyServer>& proxy, const std::string& brandId)
{
    // The brand is shown to the user and passed to the packages: it comes
    // only from a server that proved who it is.
    if (address.rfind("https://", 0) != 0) {
        throw Common::Error(COMMON_LOCATION, BrandingErrorCode::AddressNotHttps,
                            Common::Format(Common::GetMessageText(Msg::kBrandingAddressNotHttps),
                                           {Common::FromUtf8String(address)}));
    }
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    options->SetVerifyPeer(1);
    options->SetVerifyHost(2);
    if (!caBundlePath.empty())
        options->SetCaBundlePath(caBundlePath);
    else
        options->SetCaDataProvider([] { return Http::EnumSystemCACertificates(); });
    if (proxy.has_value())
        options->SetProxy(*proxy);

    Http::Curl::TransportFactory factory(options);
    auto transport = factory.CreateTransport(Http::Endpoint{address, 0}, Http::AuthorizationValue{});
    Http::Request request;
    request.path = Common::FormatNarrow("api/presentation/v1/branding-settings/{0}", {brandId});
    const Http::TransportResult result = transport->Get(request);
    if (result.status < 200 || result.status > 299) {
        throw Common::Error(COMMON_LOCATION, BrandingErrorCode::HttpStatus,
                            Common::Format(Common::GetMessageText(Msg::kBrandingHttpStatus),
                                           {std::to_wstring(result.status)}));
    }
    if (result.body.empty()) {
        throw Common::Error(COMMON_LOCATION, BrandingErrorCode::EmptyResponse,
                            Common::GetMessageText(Msg::kBrandingEmptyResponse));
    }
    return std::make_unique<BrandingApiImpl>(ParseBrandingSettings(std::string(result.body.begin(), result.body.end())));
}

EnterpriseInstaller::BrandingSettings EnterpriseInstaller::ParseBrandingSettings(const std::string& body)
{
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool parsed = false;
    try {
        parsed = reader->parse(body.data(), body.data() + body.size(), &root, &errors);
    } catch (const Json::Exception&) {
        // Nested deeper than the reader goes: an answer of the wrong form
        // like any other.
    }
    if (!parsed || !root.isObject())
        throw Unexpected(COMMON_LOCATION);
    const Json::Value& settings = root["branding_settings"];
    if (!settings.isObject())
        throw Unexpected(COMMON_LOCATION);
    const Json::Value& info = settings["branding_info"];
    if (!info.isObject())
        throw Unexpected(COMMON_LOCATION);

    BrandingSettings result;
    result.productName = Common::FromUtf8String(TextMember(info, "product_name"));
    std::string scheme = TextMember(settings, "color_scheme");
    if (scheme.empty())
        scheme = "default";
    if (KnownColorSchemes().count(scheme) == 0) {
        throw Common::Error(COMMON_LOCATION, Code::ColorSchemeNotFound,
                            Common::Format(Common::GetMessageText(Msg::kBrandingColorSchemeNotFound),
                                           {Common::FromUtf8String(scheme)}));
    }
    result.colorScheme = Common::FromUtf8String(scheme);
    result.helpUrl = Common::FromUtf8String(TextMember(settings, "help_url"));
    const std::string logo = TextMember(settings, "logo");
    if (!logo.empty() && !VexaInstaller::Base64Decode(logo, result.logo))
        throw Unexpected(COMMON_LOCATION);
    return result;
}

bool VexaInstaller::IsUsableProductName(const std::wstring& name)
{
    if (name.empty() || name.size() > kMaxProductName)
        return false;
    if (name.find_first_not_of(L" \t") == std::wstring::npos)
        return false;
    for (wchar_t ch : name) {
        const auto code = static_cast<uint32_t>(ch);
        // Control characters, and the characters that quote or expand text on
        // a Windows Installer command line and in its formatted fields.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || ch == L'"' || ch == L'[' || ch == L']' ||
            ch == L'{' || ch == L'}')
            return false;
    }
    return true;
}

std::wstring VexaInstaller::NeutralBranding::GetProductName() const
{
    return Common::GetMessageText(Msg::kSuiteProductName);
}

VexaInstaller::CustomBranding::CustomBranding(std::unique_ptr<EnterpriseInstaller::BrandingApi> api)
    : api_(std::move(api))
{
    if (api_ == nullptr || !IsUsableProductName(api_->GetSettings().productName)) {
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::BrandingErrorCode::ProductNameUnusable,
                            Common::GetMessageText(Msg::kBrandingProductNameUnusable));
    }
}
