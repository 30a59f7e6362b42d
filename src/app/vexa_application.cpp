#include "app/vexa_application.h"

#include "app/installation_console_wizard.h"
#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/cloud_installer_logic.h"
#include "logic/preset.h"

namespace {

std::shared_ptr<VexaInstaller::InstallerLogic> MakeLogic(
    const std::shared_ptr<VexaInstaller::OptionsProcessor>& options)
{
    auto logic = std::make_shared<VexaInstaller::InstallerLogic>();
    logic->SetOptionsProcessor(options);
    logic->SetPreset(VexaInstaller::CreatePreset());
    return logic;
}

}  // namespace

std::unique_ptr<VexaInstaller::GraphicalWizard> VexaInstaller::VexaApplication::CreateWizard()
{
    throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::GraphicalWizardUnavailable,
                        Common::GetMessageText(Msg::kGraphicalWizardUnavailable));
}

std::unique_ptr<VexaInstaller::InstallationConsoleWizard> VexaInstaller::VexaApplication::CreateConsoleWizard()
{
    return std::make_unique<VexaConsoleWizard>(MakeLogic(optionsProcessor_));
}

std::unique_ptr<VexaInstaller::Application> VexaInstaller::CreateVexaApplication(const std::wstring& commandLine)
{
    return std::make_unique<VexaApplication>(commandLine);
}
