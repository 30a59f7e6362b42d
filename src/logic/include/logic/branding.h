// The brand of the installer: the wizard's colours, logo, product name and
// help address, either the customer's (fetched from the cloud service) or
// the suite's own neutral one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/non_copyable.h"

namespace Http {
struct ProxyServer;
}

namespace EnterpriseInstaller {

// Errors of the branding client (module 0x2F1).
namespace BrandingErrorCode {
inline constexpr uint32_t HttpStatus = 0x2F10001;        // "... Http status: '{0}'."
inline constexpr uint32_t EmptyResponse = 0x2F10002;     // "Received empty response from server."
inline constexpr uint32_t UnexpectedJson = 0x2F10003;    // "Unexpected JSON format."
inline constexpr uint32_t ColorSchemeNotFound = 0x2F10004;  // "Color scheme '{0}' is not found."
inline constexpr uint32_t ProductNameUnusable = 0x2F10005;  // "The product name of the brand cannot be used."
inline constexpr uint32_t AddressNotHttps = 0x2F10006;      // "The branding address '{0}' is not an HTTPS address."
}  // namespace BrandingErrorCode

// The brand's settings as the cloud service answered them. The texts are
// outside input: nothing here has checked what they contain.
struct BrandingSettings {
    std::wstring productName;
    std::wstring colorScheme;
    std::wstring helpUrl;
    std::string logo;  // decoded image bytes; empty without a logo
};

class BrandingApi : public Common::NonCopyable {
public:
    virtual ~BrandingApi() = default;
    virtual const BrandingSettings& GetSettings() const = 0;
};

// Requests "api/presentation/v1/branding-settings/{brandId}" relative to the
// HTTPS address and keeps the answer. The server is always verified, its
// name included: against the CA bundle when one is given, otherwise against
// the machine's "CA" and "ROOT" stores. An address that is not "https" is
// refused (0x2F10006). Throws 0x2F10001 for a status outside 200-299,
// 0x2F10002 for an empty answer, 0x2F10003 for an answer of the wrong form,
// 0x2F10004 for an unknown colour scheme, the transport's 0x2470001 when the
// request cannot be completed.
std::unique_ptr<BrandingApi> CreateBrandingApi(const std::string& address, const std::string& caBundlePath,
                                               const std::optional<Http::ProxyServer>& proxy,
                                               const std::string& brandId);

// The settings of an answer's body: 0x2F10003 for a body that is not JSON
// of the expected form (nested too deep included), 0x2F10004 for an unknown
// colour scheme; nothing else is thrown.
BrandingSettings ParseBrandingSettings(const std::string& body);

}  // namespace EnterpriseInstaller

namespace VexaInstaller {

class Branding : public Common::NonCopyable {
public:
    virtual ~Branding() = default;
    // The product name shown and passed to the packages.
    virtual std::wstring GetProductName() const = 0;
    virtual std::wstring GetColorScheme() const = 0;
    virtual std::wstring GetHelpUrl() const = 0;
    // Image bytes; empty without a logo.
    virtual std::string GetLogo() const = 0;
};

// The built-in colours, no logo, the suite's product name from the catalogue.
class NeutralBranding : public Branding {
public:
    std::wstring GetProductName() const override;
    std::wstring GetColorScheme() const override { return L"default"; }
    std::wstring GetHelpUrl() const override { return std::wstring(); }
    std::string GetLogo() const override { return std::string(); }
};

// The customer's brand. Its product name reaches the packages' command line,
// so it is taken only when it is plain text: 1 to 100 characters, none of
// them a control character, '"', '[', ']', '{' or '}', and not only blanks;
// otherwise construction throws 0x2F10005.
class CustomBranding : public Branding {
public:
    explicit CustomBranding(std::unique_ptr<EnterpriseInstaller::BrandingApi> api);
    std::wstring GetProductName() const override { return api_->GetSettings().productName; }
    std::wstring GetColorScheme() const override { return api_->GetSettings().colorScheme; }
    std::wstring GetHelpUrl() const override { return api_->GetSettings().helpUrl; }
    std::string GetLogo() const override { return api_->GetSettings().logo; }

private:
    std::unique_ptr<EnterpriseInstaller::BrandingApi> api_;
};

// True when the text may be used as a product name (see CustomBranding).
bool IsUsableProductName(const std::wstring& name);

}  // namespace VexaInstaller
