// Fuzzes the reading of the management service's branding reply: any body
// gives the brand's values or one of the branding client's own errors,
// nothing else. Values that are given hold a colour of the scheme table, and
// the scheme, help address and agent name the body carries (read here again
// with the JSON library).
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "foundation/error.h"
#include "foundation/strings.h"
#include "registration/branding_api.h"

namespace {

namespace Code = EnterpriseInstaller::BrandingErrorCode;

// The body as the JSON library reads it; null when it does not.
std::unique_ptr<Json::Value> Independent(const std::string& body)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    auto root = std::make_unique<Json::Value>();
    std::string errors;
    try {
        if (!reader->parse(body.data(), body.data() + body.size(), root.get(), &errors))
            return nullptr;
    } catch (const Json::Exception&) {
        return nullptr;
    }
    return root;
}

// A member read as the client reads texts: strings, booleans and null.
std::string Text(const Json::Value& value)
{
    if (value.isBool())
        return value.asBool() ? "true" : "false";
    return value.isString() ? value.asString() : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    EnterpriseInstaller::BrandingApiImpl::Values values;
    try {
        values = EnterpriseInstaller::ReadBrandingReply(body);
    } catch (const Common::Error& error) {
        const uint32_t code = error.GetCode();
        FUZZ_CHECK(code == Code::JsonParse || code == Code::UnexpectedJson || code == Code::OptionNotFound ||
                   code == Code::OptionNotString || code == Code::ColorSchemeNotFound || code == Code::LogoInvalid);
        return 0;
    }
    const auto root = Independent(body);
    FUZZ_CHECK(root != nullptr && root->isObject());
    const Json::Value& info = (*root)["branding_info"];
    FUZZ_CHECK(info.isObject());
    const auto scheme = EnterpriseInstaller::ColorSchemeTable.find(Text(info["color_scheme"]));
    FUZZ_CHECK(scheme != EnterpriseInstaller::ColorSchemeTable.end() && scheme->second == values.brandColor);
    FUZZ_CHECK(values.helpUrl == Common::FromUtf8String(Text(info["help_url"])));
    const Json::Value& settings = (*root)["branding_settings"];
    FUZZ_CHECK(settings.isArray() && settings.size() == 1 && settings[0].isObject());
    FUZZ_CHECK(values.agentName == Common::FromUtf8String(Text(settings[0]["data"]["agent_name"])));
    return 0;
}
