// The client of the management service's branding settings: the agent name,
// brand colour, logo and help address of one brand, fetched and checked when
// the client is made.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/non_copyable.h"
#include "logic/branding.h"

namespace Http {
struct ProxyServer;
}

namespace EnterpriseInstaller {

// The colour scheme names of the service (compared exactly, letter case
// included) and the brand colour (ARGB) each stands for.
extern const std::map<std::string, uint32_t> ColorSchemeTable;

class BrandingApiImpl : public BrandingApi {
public:
    // GETs "api/presentation/v1/branding-settings/<brandId>" (the id
    // percent-encoded) from `address` on the cloud service's port
    // (Ulvo::CloudServicePort) and keeps the checked values. Only an
    // "https://" address is used (0x2F1000D otherwise), and the server is
    // always verified, its name included: against the CA bundle file when
    // `caBundlePath` is not empty, else against the machine's certificate
    // stores. A proxy with an empty host means none. Throws Common::Error:
    // 0x2F10008 for a status outside 200-299, 0x2F10009 for an empty body,
    // 0xAC0004 for a body that is not JSON, then the reply's own errors in the
    // order of ReadBrandingReply, and the transport's errors as they come.
    BrandingApiImpl(const std::string& address, const std::string& caBundlePath, const Http::ProxyServer& proxy,
                    const std::string& brandId);

    std::wstring GetAgentName() const override { return agentName_; }
    uint32_t GetBrandColor() const override { return brandColor_; }
    std::vector<uint8_t> GetLogo() const override { return logo_; }
    std::wstring GetHelpUrl() const override { return helpUrl_; }

    struct Values {
        std::wstring agentName;
        uint32_t brandColor = 0;
        std::vector<uint8_t> logo;
        std::wstring helpUrl;
    };

private:
    std::wstring agentName_;
    uint32_t brandColor_ = 0;
    std::vector<uint8_t> logo_;
    std::wstring helpUrl_;
};

// The values of a non-empty reply body, checked in this order: JSON syntax
// (0xAC0004, the reader's messages), "branding_info" an object (0x2F10004),
// its "color_scheme" (0x2F10005 missing, 0x2F10006 not text, 0x2F1000B not in
// ColorSchemeTable) and "help_url", "branding_settings" an array of exactly
// one object with the member "data" (0x2F10004), its "agent_name", and its
// "logo" in strict base64 (0x2F1000A).
BrandingApiImpl::Values ReadBrandingReply(const std::string& body);

// Standard base64 (RFC 4648 alphabet) with its padding required: blanks
// (space, tab, CR, LF) are skipped anywhere, only blanks may follow the
// padding. Throws Common::Error 0x2F1000A for any other text.
std::vector<uint8_t> DecodeLogo(const std::string& text);

// The brand id as one path segment: every byte but A-Z, a-z, 0-9, "-", ".",
// "_" and "~" as "%XX".
std::string EncodePathSegment(const std::string& text);

// Registers BrandingApiImpl as the logic's branding client.
void RegisterBrandingApiMaker();

}  // namespace EnterpriseInstaller
