// The wizard's two brands: the suite's own look, and a service provider's
// name, logo, colour and help site taken from the cloud branding service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logic/branding.h"

namespace EnterpriseInstaller {
class TemporaryDirectory;
}

namespace VexaInstaller {

// The suite's own product name, no logo, the neutral colour table and the
// catalogue's help address.
class NeutralBranding : public Branding {
public:
    NeutralBranding();

    // The catalogue's product name.
    std::wstring GetProductName() const override;
    Gdiplus::Image* GetLogo() const override { return nullptr; }
    Gdiplus::Image* GetLogoOverride() const override { return nullptr; }
    const ColorTable& GetColors() const override { return colors_; }
    // The catalogue's help-address template with "{0}" filled.
    std::wstring GetHelpUrl(const std::wstring& articleId) const override;

protected:
    ColorTable colors_;
};

// A provider's brand. Needs GDI+ started. The brand colour and the colours
// derived from it replace the neutral ones of the brand areas; a dark brand
// colour gets white texts and a white hover. The logo is outside input: it is
// used only when its bytes are a PNG of at most 1 MiB and 1024 x 1024 pixels
// that GDI+ decodes; it is written as "logo.png" in a private temporary
// folder that goes with the branding. Otherwise, and without logo bytes, the
// branding has no logo (the reason is logged). The help template's
// placeholders "[Version]", "[Type]", "[Language]" and "[Article ID]" are
// each filled at their first place only; a template that is not an https
// address gives the neutral help address instead (logged).
class CustomBranding : public NeutralBranding {
public:
    // Takes the client. Throws Common::Error: 0x2F1000C for a null client or
    // a product name that is not plain text (IsUsableProductName), the errors
    // of the client, of creating the temporary folder and of writing the logo
    // file.
    explicit CustomBranding(std::unique_ptr<EnterpriseInstaller::BrandingApi> api);
    ~CustomBranding() override;

    std::wstring GetProductName() const override { return productName_; }
    Gdiplus::Image* GetLogo() const override { return logo_.get(); }
    std::wstring GetHelpUrl(const std::wstring& articleId) const override;

private:
    // Destroyed in the reverse order: the logo lets go of its file before the
    // folder with the file is deleted, and the client goes last.
    std::unique_ptr<EnterpriseInstaller::BrandingApi> api_;
    std::unique_ptr<EnterpriseInstaller::TemporaryDirectory> directory_;
    std::wstring productName_;
    std::unique_ptr<Gdiplus::Image> logo_;
    std::wstring helpTemplate_;
};

// Why logo bytes cannot be used (a text for the log), or "" when they are a
// PNG within the limits by its header: at most kMaxLogoBytes bytes, an IHDR
// chunk first with both sides 1 to kMaxLogoSide pixels.
inline constexpr size_t kMaxLogoBytes = 1024 * 1024;
inline constexpr uint32_t kMaxLogoSide = 1024;
std::string CheckLogoBytes(const std::vector<uint8_t>& bytes);

// True when the text is an https address: "https://" in any case, a host,
// and no blank, control character, quotation mark, backslash, angle bracket,
// brace, "|", "^" or "`" anywhere.
bool IsHttpsAddress(const std::wstring& text);

// Registers NeutralBranding and CustomBranding as the logic's brand makers.
void RegisterBrandingMakers();

}  // namespace VexaInstaller
