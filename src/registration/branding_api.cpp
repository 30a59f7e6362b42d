/*
 * Fetches one brand's settings over HTTPS and turns the JSON reply into a name, a colour, a logo
 * and a help address. Constructing a BrandingApiImpl does all of it: the address is checked, one
 * GET is sent, status and body are checked, and ReadBrandingReply validates the text. The members
 * are filled last, so a fault at an earlier step throws and leaves no object. The reply rules
 * stand in functions of their own, which need no server to run.
 */
#include "registration/branding_api.h"

#include <json/json.h>

#include <memory>
#include <string>
#include <utility>

#include "branding_options.h"
#include "json_reading.h"
#include "foundation/base64.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "foundation/strings.h"
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"
#include "net/http_request.h"
#include "net/proxy_settings.h"
#include "net/sys_cacerts.h"
#include "registration/ulvo_api.h"

namespace {

namespace Code = EnterpriseInstaller::BrandingErrorCode;

// The brand id goes in through EncodePathSegment, so "a b/c" ends the path as a%20b%2Fc and adds
// no segment.
constexpr char kBrandingPath[] = "api/presentation/v1/branding-settings/{0}";

// Returns the error instead of throwing it, so the location recorded is that of the check that
// failed, not of this helper.
Common::Error Unexpected(const Common::ErrorLocation& location)
{
    return Common::Error(location, Code::UnexpectedJson, Common::GetMessageText(Msg::kBrandingUnexpectedJson));
}

// Accepts any root the parser accepts, even an array; the shape is ReadBrandingReply's concern.
// The parser's own description becomes the error text.
Json::Value ParseReply(const std::string& body)
{
    Json::Value root;
    std::string errors;
    if (!Registration::Detail::ReadJson(body, root, errors))
        throw Common::Error(COMMON_LOCATION, Code::JsonParse, Common::FromUtf8String(errors));
    return root;
}

}  // namespace

// Names match exactly, case included: "dark" is found, "Dark" is not. Several names share a
// colour, so a name cannot be found back from its colour. The test holds its own copy of this
// table and compares the size too, so a change here needs the same change there.
const std::map<std::string, uint32_t> EnterpriseInstaller::ColorSchemeTable = {
    {"blue_and_yellow", 0xFF0D2F53}, {"scheme_3", 0xFF601800},       {"dark", 0xFF171721},
    {"scheme_8", 0xFF243143},        {"deep_purple", 0xFF570066},    {"deep_sky_blue", 0xFF00698E},
    {"default", 0xFF00204D},         {"green", 0xFF262626},          {"scheme_4", 0xFF2D3F51},
    {"light_blue", 0xFF262626},      {"scheme_7", 0xFFFFFFFF},       {"orange", 0xFF262626},
    {"pinky", 0xFFE20074},           {"scheme_2", 0xFF1E275B},       {"purple", 0xFF262626},
    {"red_fire_brick", 0xFF73060F},  {"red", 0xFF262626},            {"scheme_5", 0xFF372A26},
    {"magenta", 0xFFFFFFFF},         {"dark_and_light_blue", 0xFF003E5E}, {"yellow", 0xFFFADB1F},
};

std::string EnterpriseInstaller::GetStringOption(const Json::Value& object, const std::string& name)
{
    // The type is asked first because JsonCpp's isMember may not be called on a string or an
    // array.
    if (!object.isObject() || !object.isMember(name)) {
        throw Common::Error(COMMON_LOCATION, Code::OptionNotFound,
                            InstSupp::Format(Common::GetMessageText(Msg::kBrandingOptionNotFound),
                                           Common::FromUtf8String(name)));
    }
    const Json::Value& value = object[name];
    // JsonCpp's asString would also turn numbers into text, so the accepted types are tested one
    // by one and a 1 or 1.5 reaches the last throw.
    if (value.isString())
        return value.asString();
    if (value.isBool())
        return value.asBool() ? "true" : "false";
    // A member that is present but null reads as empty text, while an absent one has already
    // thrown.
    if (value.isNull())
        return std::string();
    throw Common::Error(COMMON_LOCATION, Code::OptionNotString,
                        InstSupp::Format(Common::GetMessageText(Msg::kBrandingOptionNotString),
                                       Common::FromUtf8String(name)));
}

std::vector<uint8_t> EnterpriseInstaller::DecodeLogo(const std::string& text)
{
    // The extra byte keeps the vector from being empty, so data() is a real pointer even for empty
    // text and a null end can mean nothing but failure.
    std::vector<uint8_t> bytes(static_cast<size_t>(Common::Base64DecodeBound(text.size())) + 1);
    const char* first = text.data();
    const uint8_t* end =
        Common::DecodeBase64Block(bytes.data(), first, first + text.size(), Common::kBase64StandardTable, true);
    if (end == nullptr)
        throw Common::Error(COMMON_LOCATION, Code::LogoInvalid, Common::GetMessageText(Msg::kBrandingLogoInvalid));
    // The buffer was sized by an upper bound; the end pointer gives the real length, 3 for "QUJD".
    bytes.resize(static_cast<size_t>(end - bytes.data()));
    return bytes;
}

std::string EnterpriseInstaller::EncodePathSegment(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Bytes from 0x80 up would be negative where char is signed and would index before kHex.
        // As unsigned, 0xC3 splits into 12 and 3 and gives "%C3".
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

// Throws at the first fault, in this order: branding_info, color_scheme, help_url,
// branding_settings, agent_name, logo. Moving a step changes which error a reply with two faults
// reports, and the tests pin that.
EnterpriseInstaller::BrandingApiImpl::Values EnterpriseInstaller::ReadBrandingReply(const std::string& body)
{
    const Json::Value root = ParseReply(body);
    if (!root.isObject() || !root.isMember("branding_info") || !root["branding_info"].isObject())
        throw Unexpected(COMMON_LOCATION);
    const Json::Value& info = root["branding_info"];

    BrandingApiImpl::Values values;
    const std::string scheme = GetStringOption(info, "color_scheme");
    const auto colour = ColorSchemeTable.find(scheme);
    if (colour == ColorSchemeTable.end()) {
        throw Common::Error(COMMON_LOCATION, Code::ColorSchemeNotFound,
                            InstSupp::Format(Common::GetMessageText(Msg::kBrandingColorSchemeNotFound),
                                           Common::FromUtf8String(scheme)));
    }
    values.brandColor = colour->second;
    values.helpUrl = Common::FromUtf8String(GetStringOption(info, "help_url"));

    if (!root.isMember("branding_settings"))
        throw Unexpected(COMMON_LOCATION);
    const Json::Value& settings = root["branding_settings"];
    // Exactly one element is accepted, even when the first of two is good. The size is tested
    // before settings[0] is read.
    if (!settings.isArray() || settings.size() != 1 || !settings[0].isObject() || !settings[0].isMember("data"))
        throw Unexpected(COMMON_LOCATION);
    // The type of data is not tested here: GetStringOption reports a non-object as a missing
    // agent_name.
    const Json::Value& data = settings[0]["data"];
    values.agentName = Common::FromUtf8String(GetStringOption(data, "agent_name"));
    values.logo = DecodeLogo(GetStringOption(data, "logo"));
    return values;
}

EnterpriseInstaller::BrandingApiImpl::BrandingApiImpl(const std::string& address, const std::string& caBundlePath,
                                                      const Http::ProxyServer& proxy, const std::string& brandId)
{
    // The brand is shown to the user and its name passed to the packages: it
    // comes only from a server that proved who it is, whether or not a CA
    // bundle is given.
    if (address.rfind("https://", 0) != 0) {
        throw Common::Error(COMMON_LOCATION, Code::AddressNotHttps,
                            InstSupp::Format(Common::GetMessageText(Msg::kBrandingAddressNotHttps),
                                           Common::FromUtf8String(address)));
    }
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    if (!proxy.host.empty())
        options->SetProxy(proxy);
    // In libcurl's terms 1 checks the certificate chain and 2 checks that the certificate names
    // the host; each catches what the other lets through.
    options->SetVerifyPeer(1);
    options->SetVerifyHost(2);
    // An empty path does not turn verification off: the system's CA certificates take the bundle's
    // place.
    if (!caBundlePath.empty())
        options->SetCaBundlePath(caBundlePath);
    else
        options->SetCaDataProvider([] { return Http::EnumSystemCACertificates(); });

    Http::Curl::TransportFactory factory(options);
    auto transport = factory.CreateTransport(Ulvo::MakeEndpoint(address), Http::AuthorizationValue{});
    Http::Request request;
    request.path = Common::FormatNarrow(kBrandingPath, {EncodePathSegment(brandId)});
    const Http::TransportResult result = transport->Get(request);
    if (result.status < 200 || result.status > 299) {
        throw Common::Error(COMMON_LOCATION, Code::HttpStatus,
                            InstSupp::Format(Common::GetMessageText(Msg::kBrandingHttpStatus),
                                           std::to_wstring(result.status)));
    }
    // A 2xx reply without a body gets its own code here; otherwise it would go on to the JSON
    // parser.
    if (result.body.empty())
        throw Common::Error(COMMON_LOCATION, Code::EmptyResponse, Common::GetMessageText(Msg::kBrandingEmptyResponse));
    Values values = ReadBrandingReply(std::string(result.body.begin(), result.body.end()));
    agentName_ = std::move(values.agentName);
    brandColor_ = values.brandColor;
    logo_ = std::move(values.logo);
    helpUrl_ = std::move(values.helpUrl);
}

void EnterpriseInstaller::RegisterBrandingApiMaker()
{
    // Every call of the maker constructs a new object and so sends a new request; the
    // constructor's errors pass through to the caller.
    SetBrandingApiMaker([](const std::string& address, const std::string& caBundlePath,
                           const Http::ProxyServer& proxy, const std::string& brandId) -> std::unique_ptr<BrandingApi> {
        return std::make_unique<BrandingApiImpl>(address, caBundlePath, proxy, brandId);
    });
}
