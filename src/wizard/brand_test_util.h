// What the wizard's picture tests share: a brand as the branding service
// would give it, and its colours by key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wizard/branding.h"

namespace brand_test {

// A brand as the branding service would give it: a name and a colour.
class BrandSettings : public EnterpriseInstaller::BrandingApi {
public:
    explicit BrandSettings(uint32_t color) : color_(color) {}
    std::wstring GetAgentName() const override { return L"Harbour Backup"; }
    uint32_t GetBrandColor() const override { return color_; }
    std::vector<uint8_t> GetLogo() const override { return {}; }
    std::wstring GetHelpUrl() const override { return L"https://help.example.test/[Article ID]"; }

private:
    uint32_t color_;
};

inline uint32_t Brand(const VexaInstaller::Branding& brand, const char* key)
{
    return VexaInstaller::GetColor(brand.GetColors(), key);
}

// The neutral brand for colour 0, else a custom brand of that colour.
inline std::unique_ptr<VexaInstaller::Branding> MakeBranding(uint32_t brandColor)
{
    if (brandColor == 0)
        return std::make_unique<VexaInstaller::NeutralBranding>();
    return std::make_unique<VexaInstaller::CustomBranding>(std::make_unique<BrandSettings>(brandColor));
}

}  // namespace brand_test
