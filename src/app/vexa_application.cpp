/*
 * Builds the graphical and the console wizard, and the application object itself. CreateWizard and
 * CreateConsoleWizard both go through CreateLogic.
 */
#include "app/vexa_application.h"

#include "app/installation_console_wizard.h"
#include "app/vexa_wizard.h"
#include "logic/cloud_installer_logic.h"
#include "logic/preset.h"

// Makes a new logic object on every call, so two wizards of one application share its options
// processor but not their logic.
std::shared_ptr<VexaInstaller::InstallerLogic> VexaInstaller::VexaApplication::CreateLogic()
{
    auto logic = std::make_shared<InstallerLogic>();
    logic->SetOptionsProcessor(optionsProcessor_);
    logic->SetPreset(CreatePreset());
    return logic;
}

std::unique_ptr<VexaInstaller::GraphicalWizard> VexaInstaller::VexaApplication::CreateWizard()
{
    return std::make_unique<VexaWizard>(CreateLogic());
}

std::unique_ptr<VexaInstaller::InstallationConsoleWizard> VexaInstaller::VexaApplication::CreateConsoleWizard()
{
    return std::make_unique<VexaConsoleWizard>(CreateLogic());
}

std::unique_ptr<VexaInstaller::Application> VexaInstaller::CreateVexaApplication(const std::wstring& commandLine)
{
    return std::make_unique<VexaApplication>(commandLine);
}
