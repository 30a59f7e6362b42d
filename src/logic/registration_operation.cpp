/*
 * Gathers the inputs for choosing the registration mode and passes them, with the "registration"
 * unit, to ResolveRegistrationMode; without that unit it logs a skip and changes nothing.
 */
#include "logic/registration_resolution.h"

#include "domain/product_expert.h"
#include "logging/log.h"
#include "logic/injected_data.h"
#include "logic/installer_logic.h"

void VexaInstaller::ResolveRegistrationOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const auto unit = logic_->GetSpecification()->Find(L"registration");
    if (unit == nullptr) {
        Common::LogInfoText(nullptr, "Skipped.");
        return;
    }
    RegistrationSources sources;
    sources.mstContext = logic_->IsMstContextActive();
    // The callable captures this copy and not the operation itself. The product expert is looked
    // up when the callable is called, and a null expert counts as not new.
    const auto logic = logic_;
    sources.isNewInstallation = [logic] {
        const auto expert = logic->GetProductExpert();
        return expert != nullptr && expert->IsNewInstallation();
    };
    if (const auto injected = logic_->GetInjectedData(); injected != nullptr && injected->HasField("registration_address"))
        sources.injectedAddress = injected->GetField("registration_address");
    ResolveRegistrationMode(*unit, sources);
}
