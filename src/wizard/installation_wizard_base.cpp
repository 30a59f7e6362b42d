#include "wizard/installation_wizard_base.h"

#include <utility>

#include "logic/installer_logic.h"

VexaInstaller::InstallationWizardBase::InstallationWizardBase(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic))
{
}

VexaInstaller::InstallationWizardBase::~InstallationWizardBase() = default;
