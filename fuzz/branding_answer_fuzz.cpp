// Fuzzes the reading of the cloud service's branding answer: any body gives
// the settings or the branding client's own error for a wrong form or an
// unknown colour scheme, nothing else. Settings that are given hold a colour
// scheme the wizard can draw, and the texts and the logo the body carries
// (read here again with the JSON library, where the body reads at all).
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "foundation/error.h"
#include "foundation/strings.h"
#include "logic/branding.h"
#include "logic/injected_data.h"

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

std::string Text(const Json::Value& object, const char* name)
{
    const Json::Value& value = object[name];
    return value.isString() ? value.asString() : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    EnterpriseInstaller::BrandingSettings settings;
    try {
        settings = EnterpriseInstaller::ParseBrandingSettings(body);
    } catch (const Common::Error& error) {
        FUZZ_CHECK(error.GetCode() == Code::UnexpectedJson || error.GetCode() == Code::ColorSchemeNotFound);
        return 0;
    }
    FUZZ_CHECK(settings.colorScheme == L"default" || settings.colorScheme == L"light" || settings.colorScheme == L"dark");
    const auto root = Independent(body);
    FUZZ_CHECK(root != nullptr && root->isObject());
    const Json::Value& brand = (*root)["branding_settings"];
    FUZZ_CHECK(brand.isObject() && brand["branding_info"].isObject());
    FUZZ_CHECK(settings.productName == Common::FromUtf8String(Text(brand["branding_info"], "product_name")));
    FUZZ_CHECK(settings.helpUrl == Common::FromUtf8String(Text(brand, "help_url")));
    const std::string scheme = Text(brand, "color_scheme");
    FUZZ_CHECK(settings.colorScheme == Common::FromUtf8String(scheme.empty() ? "default" : scheme));
    std::string logo;
    FUZZ_CHECK(VexaInstaller::Base64Decode(Text(brand, "logo"), logo) && logo == settings.logo);
    return 0;
}
