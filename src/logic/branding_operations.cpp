#include "logic/branding_operations.h"

#include <string>

#include "domain/specification.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/branding.h"
#include "logic/injected_data.h"
#include "logic/installer_logic.h"
#include "net/proxy_settings.h"

namespace {

// The suite's own brand, or none when even that cannot be made (the error is
// logged; the pages then show the catalogue's product name).
std::shared_ptr<VexaInstaller::Branding> NeutralOrNone()
{
    try {
        return VexaInstaller::CreateNeutralBranding();
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
        return nullptr;
    }
}

}  // namespace

void VexaInstaller::InitializeBrandingOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const std::shared_ptr<InjectedData> injected = logic_->GetInjectedData();
    // A program that was never handed out (a build of its own, unsigned or
    // without a block) has no brand to fetch: that is no error.
    if (injected == nullptr || (!injected->HasField("registration_address") && !injected->HasField("brand_id"))) {
        Common::LogInfoText(nullptr, "The program carries no injected data: the neutral branding is used.");
        logic_->SetBranding(NeutralOrNone());
        return;
    }
    std::shared_ptr<Branding> branding;
    try {
        const InjectedData& fields = *injected;
        const std::string address = fields.GetField("registration_address");
        const std::string brandId = fields.GetField("brand_id");
        // An empty host: no proxy.
        Http::ProxyServer proxy;
        proxy.host.clear();
        Http::ProxyServer product;
        if (Network::ReadProductHttpProxySettings(product))
            proxy = product;
        // An empty CA bundle: the server is checked against the machine's
        // certificate stores.
        branding = CreateCustomBranding(EnterpriseInstaller::CreateBrandingApi(address, std::string(), proxy, brandId));
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
        branding = NeutralOrNone();
    }
    logic_->SetBranding(branding);
}

void VexaInstaller::ResolveBrandingOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const EnterpriseInstaller::SpecificationUnitPtr product = logic_->GetSpecification()->Get(L"product");

    product->SetProperty("settings.whiteLabeling", L"1");
    Common::LogInfoFormat1Wide(nullptr, "resolved white labeling: '{0}'.", L"1");

    const std::shared_ptr<Branding> branding = logic_->GetBranding();
    const std::wstring productName =
        branding != nullptr ? branding->GetProductName() : std::wstring(Common::GetMessageText(Msg::kSuiteProductName));
    product->SetProperty("settings.productName", productName);
    Common::LogInfoFormat1Wide(nullptr, "resolved product name: '{0}'.", productName);

    std::wstring brandId;
    const std::shared_ptr<InjectedData> injected = logic_->GetInjectedData();
    if (injected != nullptr && injected->HasField("brand_id")) {
        brandId = Common::FromUtf8String(injected->GetField("brand_id"));
        product->SetProperty("settings.brandId", brandId);
    }
    Common::LogInfoFormat1Wide(nullptr, "resolved brand id: '{0}'.", brandId);
}
