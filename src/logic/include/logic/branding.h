// The brand of the installer: the wizard's colours, logo, product name and
// help address, either the customer's (fetched from the cloud service) or
// the suite's own neutral one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

namespace Gdiplus {
class Image;
}

namespace VexaInstaller {

// Colours by key ("MainBrandColor", ...), 32-bit ARGB.
using ColorTable = std::map<std::string, uint32_t>;

// The colour of `key`, or `missing` when the table has none.
uint32_t GetColor(const ColorTable& colors, const std::string& key, uint32_t missing = 0xFF000000);

// What the user interface shows of the brand: product name, logo, colours
// and help addresses. Immutable once made; read from any thread.
class Branding : public Common::NonCopyable {
public:
    virtual ~Branding() = default;
    // The product name shown and passed to the packages.
    virtual std::wstring GetProductName() const = 0;
    // The logo drawn at its DPI-scaled size; null when there is none. Owned by
    // the branding and valid while it lives.
    virtual Gdiplus::Image* GetLogo() const = 0;
    // A logo drawn at its own size, asked before GetLogo; null when none.
    virtual Gdiplus::Image* GetLogoOverride() const = 0;
    // Owned by the branding and valid while it lives.
    virtual const ColorTable& GetColors() const = 0;
    // The address of a help article ("33504").
    virtual std::wstring GetHelpUrl(const std::wstring& articleId) const = 0;
};

// The brand objects live in a layer above this one, which registers their
// makers at start-up; tests register what they need. An empty maker removes
// one.
using NeutralBrandingMaker = std::function<std::shared_ptr<Branding>()>;
using CustomBrandingMaker =
    std::function<std::shared_ptr<Branding>(std::unique_ptr<EnterpriseInstaller::BrandingApi> api)>;
void SetBrandingMakers(NeutralBrandingMaker neutral, CustomBrandingMaker custom);

// The suite's own brand. Throws 0x624E20 "An internal error." when no maker
// is registered or it gives none.
std::shared_ptr<Branding> CreateNeutralBranding();

// The customer's brand from the client's settings. Its agent name becomes the
// product name, which reaches the packages' command line, so it is taken
// only when it is plain text (IsUsableProductName); otherwise, and for a null
// client, throws 0x2F1000C. Throws what the maker throws, and 0x624E20 when
// none is registered or it gives none.
std::shared_ptr<Branding> CreateCustomBranding(std::unique_ptr<EnterpriseInstaller::BrandingApi> api);

// True when the text may be used as a product name: 1 to 100 characters,
// none of them a control character, '"', '[', ']', '{' or '}', and not only
// blanks.
bool IsUsableProductName(const std::wstring& name);

// Throws 0x2F1000C unless IsUsableProductName(name).
void RequireUsableProductName(const std::wstring& name);

}  // namespace VexaInstaller
