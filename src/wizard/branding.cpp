#include "wizard/branding.h"

#include <windows.h>

#include <gdiplus.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/path_functions.h"
#include "files/file_utils.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "packages/temporary_directory.h"
#include "widgets/state_colors.h"
#include "wizard/execute_unelevated.h"

namespace {

constexpr char kLogoNotUsed[] = "The brand's logo is not used: {0}";
// The address itself is not logged: it is outside text that may hold line
// breaks.
constexpr char kHelpNotUsed[] = "The brand's help address is not an https address: the neutral one is used.";

struct NeutralColor {
    const char* key;
    uint32_t color;
};

constexpr NeutralColor kNeutralColors[] = {
    {"MainBrandColor", 0xFF44515E},
    {"HoverMainBrandColor", 0x4D000000},
    {"BrandFontColor", 0xFFFFFFFF},
    {"PageBackgroundColor", 0xFFF6F6F7},
    {"DelimiterColor", 0x1A44515E},
    {"HighlightColor", 0x1A44515E},
    {"ProgressBarColor", 0xFF44515E},
    {"InstallButtonColor", 0xFF44515E},
    {"FooterConfirmButtonColor", 0xFF44515E},
    {"FooterConfirmButtonHoverColor", 0xFF353F49},
    {"FooterConfirmButtonPressedColor", 0xFF2A323A},
    {"FooterDeclineButtonBorderColor", 0xFF44515E},
    {"FooterDeclineButtonHoverColor", 0x1A44515E},
    {"FooterDeclineButtonPressedColor", 0x3344515E},
};

uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | static_cast<uint32_t>(bytes[at + 3]);
}

// Replaces the first `placeholder` only; a template without it stays as it is.
void ReplaceFirst(std::wstring& text, const std::wstring& placeholder, const std::wstring& value)
{
    const size_t at = text.find(placeholder);
    if (at != std::wstring::npos)
        text.replace(at, placeholder.size(), value);
}

void LogLogoNotUsed(const std::string& reason)
{
    Common::LogInfoFormat1(nullptr, kLogoNotUsed, reason);
}

// The logo drawn once into a bitmap of its size: GDI+ may put off decoding
// until the first drawing, and a picture that fails there must not reach the
// wizard. Null (logged) when it cannot be loaded or drawn.
std::unique_ptr<Gdiplus::Image> LoadLogo(const std::wstring& path)
{
    auto image = std::make_unique<Gdiplus::Image>(path.c_str(), FALSE);
    Gdiplus::Status status = image->GetLastStatus();
    const UINT width = status == Gdiplus::Ok ? image->GetWidth() : 0;
    const UINT height = status == Gdiplus::Ok ? image->GetHeight() : 0;
    if (status == Gdiplus::Ok && (width == 0 || height == 0 || width > VexaInstaller::kMaxLogoSide ||
                                  height > VexaInstaller::kMaxLogoSide))
        status = Gdiplus::UnknownImageFormat;
    if (status == Gdiplus::Ok) {
        using namespace Gdiplus;  // the pixel formats are macros in some GDI+ headers
        Gdiplus::Bitmap canvas(static_cast<INT>(width), static_cast<INT>(height), PixelFormat32bppARGB);
        status = canvas.GetLastStatus();
        if (status == Gdiplus::Ok) {
            Gdiplus::Graphics graphics(&canvas);
            status = graphics.DrawImage(image.get(), 0, 0, static_cast<INT>(width), static_cast<INT>(height));
        }
    }
    if (status != Gdiplus::Ok) {
        LogLogoNotUsed("GDI+ cannot decode it (status " + std::to_string(static_cast<int>(status)) + ").");
        return nullptr;
    }
    return image;
}

}  // namespace

std::string VexaInstaller::CheckLogoBytes(const std::vector<uint8_t>& bytes)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.empty())
        return "the brand has none.";
    if (bytes.size() > kMaxLogoBytes)
        return "it is larger than 1 MiB (" + std::to_string(bytes.size()) + " bytes).";
    // The signature, then the IHDR chunk: length 13, type, width, height.
    if (bytes.size() < 24 || !std::equal(kSignature, kSignature + 8, bytes.begin()) ||
        BigEndian32(bytes, 8) != 13 || bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R')
        return "it is not a PNG image.";
    const uint32_t width = BigEndian32(bytes, 16);
    const uint32_t height = BigEndian32(bytes, 20);
    if (width == 0 || height == 0 || width > kMaxLogoSide || height > kMaxLogoSide) {
        return "its size of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels is outside 1 x 1 to 1024 x 1024.";
    }
    return std::string();
}

bool VexaInstaller::IsHttpsAddress(const std::wstring& text)
{
    // A web address the shell would open at all (http or https, no quotation
    // mark, no control character), then only https with a host.
    constexpr size_t kSchemeLength = 8;  // "https://"
    if (ClassifyShellTarget(text) != ShellTargetKind::WebAddress || text.size() <= kSchemeLength ||
        (text[4] != L's' && text[4] != L'S'))
        return false;
    const wchar_t first = text[kSchemeLength];
    if (first == L'/' || first == L'?' || first == L'#')
        return false;
    // Characters that an address never holds unescaped: blanks end it where
    // a browser reads it, the others quote or escape text in command lines,
    // and a brace would be a placeholder of the template.
    return text.find_first_of(L" \\<>{}|^`") == std::wstring::npos;
}

VexaInstaller::NeutralBranding::NeutralBranding()
{
    for (const NeutralColor& entry : kNeutralColors)
        colors_.emplace(entry.key, entry.color);
}

std::wstring VexaInstaller::NeutralBranding::GetProductName() const
{
    return Common::GetMessageText(Msg::kSuiteProductName);
}

std::wstring VexaInstaller::NeutralBranding::GetHelpUrl(const std::wstring& articleId) const
{
    return Common::Format(Common::GetMessageText(Msg::kHelpUrlTemplate), {articleId});
}

VexaInstaller::CustomBranding::CustomBranding(std::unique_ptr<EnterpriseInstaller::BrandingApi> api)
    : api_(std::move(api))
{
    RequireUsableProductName(api_ != nullptr ? api_->GetAgentName() : std::wstring());
    directory_ = std::make_unique<EnterpriseInstaller::TemporaryDirectory>();
    productName_ = api_->GetAgentName();

    const std::vector<uint8_t> logo = api_->GetLogo();
    const std::string refusal = CheckLogoBytes(logo);
    if (refusal.empty()) {
        const std::wstring path = EnterpriseInstaller::AppendPath(directory_->GetPath(), L"logo.png");
        FileUtils::WriteBinaryFile(path, logo.data(), static_cast<uint32_t>(logo.size()));
        logo_ = LoadLogo(path);
    } else {
        LogLogoNotUsed(refusal);
    }

    const uint32_t brand = api_->GetBrandColor();
    const bool dark = WTLWidgets::IsDarkColor(brand);
    colors_["MainBrandColor"] = brand;
    colors_["HoverMainBrandColor"] = dark ? 0x4DFFFFFF : 0x4D000000;
    colors_["BrandFontColor"] = dark ? 0xFFFFFFFF : 0xFF243143;
    colors_["InstallButtonColor"] = brand;

    const std::wstring given = api_->GetHelpUrl();
    std::wstring filled = given;
    ReplaceFirst(filled, L"[Version]", Common::GetMessageText(Msg::kHelpVersion));
    ReplaceFirst(filled, L"[Type]", L"user");
    ReplaceFirst(filled, L"[Language]", Common::GetMessageText(Msg::kHelpLanguage));
    ReplaceFirst(filled, L"[Article ID]", L"{0}");
    // The address is checked with the article's place standing for an id.
    std::wstring probe = filled;
    ReplaceFirst(probe, L"{0}", L"0");
    if (IsHttpsAddress(probe)) {
        helpTemplate_ = filled;
    } else {
        Common::LogInfoText(nullptr, kHelpNotUsed);
        helpTemplate_ = Common::GetMessageText(Msg::kHelpUrlTemplate);
    }
}

VexaInstaller::CustomBranding::~CustomBranding() = default;

std::wstring VexaInstaller::CustomBranding::GetHelpUrl(const std::wstring& articleId) const
{
    return Common::Format(helpTemplate_, {articleId});
}

void VexaInstaller::RegisterBrandingMakers()
{
    SetBrandingMakers([] { return std::make_shared<NeutralBranding>(); },
                      [](std::unique_ptr<EnterpriseInstaller::BrandingApi> api) {
                          return std::make_shared<CustomBranding>(std::move(api));
                      });
}
