/*
 * Keeps the process-wide makers that build the branding objects, and checks the product name a
 * brand brings along. The makers are registered through the Set functions; the Create functions
 * copy the one they need under g_makerLock and call it after letting the lock go. They throw the
 * internal error when no maker is set or when it returns nothing, so callers do not get a null
 * pointer back.
 */
#include "logic/branding.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/installer_error_codes.h"

namespace {

constexpr size_t kMaxProductName = 100;

std::mutex g_makerLock;

// Built on first use, so the order in which static objects are set up does not matter. Callers
// hold g_makerLock while they touch the returned reference.
EnterpriseInstaller::BrandingApiMaker& Maker()
{
    static EnterpriseInstaller::BrandingApiMaker maker;
    return maker;
}

struct BrandingMakers {
    VexaInstaller::NeutralBrandingMaker neutral;
    VexaInstaller::CustomBrandingMaker custom;
};

BrandingMakers& Makers()
{
    static BrandingMakers makers;
    return makers;
}

Common::Error Internal(const Common::ErrorLocation& location)
{
    return Common::Error(location, EnterpriseInstaller::ErrorCode::Internal, Common::GetMessageText(Msg::kInternalError));
}

}  // namespace

void EnterpriseInstaller::SetBrandingApiMaker(BrandingApiMaker maker)
{
    std::lock_guard lock(g_makerLock);
    Maker() = std::move(maker);
}

std::unique_ptr<EnterpriseInstaller::BrandingApi>
EnterpriseInstaller::CreateBrandingApi(const std::string& address, const std::string& caBundlePath,
                                       const Http::ProxyServer& proxy, const std::string& brandId)
{
    BrandingApiMaker maker;
    {
        // Only the copy is made under the lock. The mutex is not recursive, so a maker that itself
        // registers or creates branding would deadlock if it ran in here.
        std::lock_guard lock(g_makerLock);
        maker = Maker();
    }
    std::unique_ptr<BrandingApi> api = maker ? maker(address, caBundlePath, proxy, brandId) : nullptr;
    if (!api)
        throw Internal(COMMON_LOCATION);
    return api;
}

uint32_t VexaInstaller::GetColor(const ColorTable& colors, const std::string& key, uint32_t missing)
{
    const auto found = colors.find(key);
    return found == colors.end() ? missing : found->second;
}

void VexaInstaller::SetBrandingMakers(NeutralBrandingMaker neutral, CustomBrandingMaker custom)
{
    std::lock_guard lock(g_makerLock);
    Makers() = {std::move(neutral), std::move(custom)};
}

std::shared_ptr<VexaInstaller::Branding> VexaInstaller::CreateNeutralBranding()
{
    NeutralBrandingMaker maker;
    {
        std::lock_guard lock(g_makerLock);
        maker = Makers().neutral;
    }
    std::shared_ptr<Branding> branding = maker ? maker() : nullptr;
    if (!branding)
        throw Internal(COMMON_LOCATION);
    return branding;
}

std::shared_ptr<VexaInstaller::Branding>
VexaInstaller::CreateCustomBranding(std::unique_ptr<EnterpriseInstaller::BrandingApi> api)
{
    // Must come before api is moved into the maker, which leaves it null. A null api counts as an
    // empty name and fails here with the product name error.
    RequireUsableProductName(api != nullptr ? api->GetAgentName() : std::wstring());
    CustomBrandingMaker maker;
    {
        std::lock_guard lock(g_makerLock);
        maker = Makers().custom;
    }
    std::shared_ptr<Branding> branding = maker ? maker(std::move(api)) : nullptr;
    if (!branding)
        throw Internal(COMMON_LOCATION);
    return branding;
}

bool VexaInstaller::IsUsableProductName(const std::wstring& name)
{
    // The length is counted in wchar_t units: 100 pass, 101 do not.
    if (name.empty() || name.size() > kMaxProductName)
        return false;
    // Refuses names of nothing but spaces and tabs. A tab between letters gets past this test but
    // fails the control character check below.
    if (name.find_first_not_of(L" \t") == std::wstring::npos)
        return false;
    for (wchar_t ch : name) {
        const auto code = static_cast<uint32_t>(ch);
        // Control characters, and the characters that quote or expand text on
        // a Windows Installer command line and in its formatted fields.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || ch == L'"' || ch == L'[' || ch == L']' ||
            ch == L'{' || ch == L'}')
            return false;
    }
    return true;
}

void VexaInstaller::RequireUsableProductName(const std::wstring& name)
{
    if (!IsUsableProductName(name)) {
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::BrandingErrorCode::ProductNameUnusable,
                            Common::GetMessageText(Msg::kBrandingProductNameUnusable));
    }
}
