/*
 * Carries command-line choices into the settings of specification units. Both operations reach the
 * specification and the options through the shared installer logic, leave their result as a unit
 * property, and do nothing when their unit is absent.
 */
#include "registration/registration_option_operations.h"

#include "domain/specification.h"
#include "foundation/secret_masking.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/installer_logic.h"
#include "logic/options_processor.h"

void VexaInstaller::ResolveRegistrationAddressOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const auto unit = logic_->GetSpecification()->Find(L"registration");
    if (unit == nullptr)
        return;
    const auto options = logic_->GetOptionsProcessor();
    // Without the option, the address settings already in the unit stay as they are.
    if (options == nullptr || !options->HasOption("reg-address"))
        return;
    const std::wstring address = options->GetOption("reg-address");
    const std::wstring mode = unit->GetProperty("settings.mode");
    // A password in the address's user part is logged masked.
    const std::wstring shown = Common::FromUtf8String(Common::MaskUrl(Core::ConvertToUtf8(address)));
    // Only one property is written: these two modes use settings.dcAddress, any other mode, an
    // empty one too, uses settings.address. The property gets the full address, the log only the
    // masked copy.
    if (mode == L"device-flow" || mode == L"by-token") {
        unit->SetProperty("settings.dcAddress", address);
        Common::LogInfoFormat1Wide(nullptr, "dc address: '{0}'.", shown);
    } else {
        unit->SetProperty("settings.address", address);
        Common::LogInfoFormat1Wide(nullptr, "address: '{0}'.", shown);
    }
}

void VexaInstaller::ResolveFssOnbordingAutoStartOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    const auto unit = logic_->GetSpecification()->Find(L"agentForSas");
    if (unit == nullptr)
        return;
    const auto options = logic_->GetOptionsProcessor();
    // An explicit option wins, so the property is left untouched here.
    if (options != nullptr && options->HasOption("fss-onboarding-auto-start")) {
        Common::LogInfoText(nullptr, "The option is specified in the command line. Skipped.");
        return;
    }
    // A missing options processor counts as not quiet and so gives "1".
    const bool quiet = options != nullptr && options->HasOption("quiet");
    const wchar_t* value = quiet ? L"0" : L"1";
    unit->SetProperty("settings.onboardingAutoStart", value);
    Common::LogInfoFormat1Wide(nullptr, "fss onboarding auto start: '{0}'.", value);
}
