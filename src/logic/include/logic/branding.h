// The brand of the installer: the wizard's colours, logo, product name and
// help address, either the customer's (fetched from the cloud service) or
// the suite's own neutral one.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "foundation/non_copyable.h"

namespace Http {
struct ProxyServer;
}

namespace EnterpriseInstaller {

// Errors of the branding client (module 0x2F1).
namespace BrandingErrorCode {
inline constexpr uint32_t UnexpectedJson = 0x2F10004;       // "Unexpected JSON format."
inline constexpr uint32_t OptionNotFound = 0x2F10005;       // "Option '{0}' is not found."
inline constexpr uint32_t OptionNotString = 0x2F10006;      // "Option '{0}' should contain string value."
inline constexpr uint32_t HttpStatus = 0x2F10008;           // "... Http status: '{0}'."
inline constexpr uint32_t EmptyResponse = 0x2F10009;        // "Received empty response from server."
inline constexpr uint32_t LogoInvalid = 0x2F1000A;          // "Base64 encoded logo data has invalid format."
inline constexpr uint32_t ColorSchemeNotFound = 0x2F1000B;  // "Color scheme '{0}' is not found."
inline constexpr uint32_t ProductNameUnusable = 0x2F1000C;  // "The product name of the brand cannot be used."
inline constexpr uint32_t AddressNotHttps = 0x2F1000D;      // "The branding address '{0}' is not an HTTPS address."
// A reply body that is not JSON; the text is the JSON reader's messages.
inline constexpr uint32_t JsonParse = 0xAC0004;
}  // namespace BrandingErrorCode

// A brand's settings as the cloud service gave them, checked for their form
// only: the texts are outside input whose content nothing has checked.
class BrandingApi : public Common::NonCopyable {
public:
    virtual ~BrandingApi() = default;
    // The name under which the agent is shown.
    virtual std::wstring GetAgentName() const = 0;
    // The wizard's main colour, 32-bit ARGB.
    virtual uint32_t GetBrandColor() const = 0;
    // The logo's image bytes (possibly none).
    virtual std::vector<uint8_t> GetLogo() const = 0;
    virtual std::wstring GetHelpUrl() const = 0;
};

// Makes a client for the brand `brandId` of the management service at
// `address` (an "https://" address; its port is the cloud service's),
// trusting the CA bundle at `caBundlePath`, or the machine's certificate
// stores when it is empty; a proxy with an empty host means none. Throws the
// client's Common::Error.
using BrandingApiMaker = std::function<std::unique_ptr<BrandingApi>(
    const std::string& address, const std::string& caBundlePath, const Http::ProxyServer& proxy,
    const std::string& brandId)>;

// Sets how CreateBrandingApi makes a client (an empty maker removes it); the
// client lives in a layer above this one, which registers it at start-up.
void SetBrandingApiMaker(BrandingApiMaker maker);

// A new client from the registered maker (which fetches and checks the
// brand's settings), owned by the caller. Throws what the maker throws, and
// 0x624E20 "An internal error." when no maker is registered or it gives none.
std::unique_ptr<BrandingApi> CreateBrandingApi(const std::string& address, const std::string& caBundlePath,
                                               const Http::ProxyServer& proxy, const std::string& brandId);

}  // namespace EnterpriseInstaller

namespace VexaInstaller {

class Branding : public Common::NonCopyable {
public:
    virtual ~Branding() = default;
    // The product name shown and passed to the packages.
    virtual std::wstring GetProductName() const = 0;
    // 32-bit ARGB.
    virtual uint32_t GetBrandColor() const = 0;
    virtual std::wstring GetHelpUrl() const = 0;
    // Image bytes; empty without a logo.
    virtual std::vector<uint8_t> GetLogo() const = 0;
};

// The colour of the "default" scheme.
inline constexpr uint32_t kNeutralBrandColor = 0xFF00204D;

// The built-in colour, no logo, the suite's product name from the catalogue.
class NeutralBranding : public Branding {
public:
    std::wstring GetProductName() const override;
    uint32_t GetBrandColor() const override { return kNeutralBrandColor; }
    std::wstring GetHelpUrl() const override { return std::wstring(); }
    std::vector<uint8_t> GetLogo() const override { return {}; }
};

// The customer's brand. Its agent name becomes the product name, which
// reaches the packages' command line, so it is taken only when it is plain
// text: 1 to 100 characters, none of them a control character, '"', '[',
// ']', '{' or '}', and not only blanks; otherwise construction throws
// 0x2F1000C.
class CustomBranding : public Branding {
public:
    explicit CustomBranding(std::unique_ptr<EnterpriseInstaller::BrandingApi> api);
    std::wstring GetProductName() const override { return api_->GetAgentName(); }
    uint32_t GetBrandColor() const override { return api_->GetBrandColor(); }
    std::wstring GetHelpUrl() const override { return api_->GetHelpUrl(); }
    std::vector<uint8_t> GetLogo() const override { return api_->GetLogo(); }

private:
    std::unique_ptr<EnterpriseInstaller::BrandingApi> api_;
};

// True when the text may be used as a product name (see CustomBranding).
bool IsUsableProductName(const std::wstring& name);

}  // namespace VexaInstaller
