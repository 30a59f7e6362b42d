#include "logic/installer_logic.h"

#include <utility>

#include "logic/power_management.h"

void VexaInstaller::LogicBase::CreatePowerManagement(HWND window)
{
    window_ = window;
    powerManagement_ = std::make_shared<PowerManagementImpl>(window);
}

std::shared_ptr<EnterpriseInstaller::InstallationFiles> VexaInstaller::InstallerLogicBase::GetInstallationFiles()
{
    return current_->installationFiles;
}

std::shared_ptr<EnterpriseInstaller::System::Machine> VexaInstaller::InstallerLogicBase::GetMachine()
{
    return current_->machine;
}

std::shared_ptr<EnterpriseInstaller::Specification> VexaInstaller::InstallerLogicBase::GetSpecification()
{
    return current_->specification;
}

std::shared_ptr<EnterpriseInstaller::ComponentExpert> VexaInstaller::InstallerLogicBase::GetComponentExpert()
{
    return current_->componentExpert;
}

std::shared_ptr<EnterpriseInstaller::ComponentInstallationModeService>
VexaInstaller::InstallerLogicBase::GetComponentInstallationModeService()
{
    return current_->componentInstallationModes;
}

std::shared_ptr<VexaInstaller::AntiTamperProtectionManagement>
VexaInstaller::InstallerLogicBase::GetAntiTamperProtectionManagement()
{
    return current_->antiTamperProtectionManagement;
}

void VexaInstaller::InstallerLogicBase::LeaveMstContext()
{
    current_ = &local_;
}

void VexaInstaller::InstallerLogicBase::EnterMstContext()
{
    current_ = chosenMst_;
}

void VexaInstaller::InstallerLogicBase::SelectMainMstContext()
{
    chosenMst_ = &mainMst_;
    if (IsMstContextActive())
        current_ = chosenMst_;
}

void VexaInstaller::InstallerLogicBase::SelectExtraMstContext()
{
    chosenMst_ = &extraMst_;
    if (IsMstContextActive())
        current_ = chosenMst_;
}

std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> VexaInstaller::InstallerLogicBase::GetPackageRepository()
{
    return current_->packageRepository;
}

std::shared_ptr<EnterpriseInstaller::ProductExpert> VexaInstaller::InstallerLogicBase::GetProductExpert()
{
    return current_->productExpert;
}

std::shared_ptr<VexaInstaller::ProductSettings> VexaInstaller::InstallerLogicBase::GetProductSettings()
{
    return current_->productSettings;
}

std::shared_ptr<VexaInstaller::ESXServerSettings> VexaInstaller::InstallerLogicBase::GetEsxServerSettings()
{
    return current_->esxServerSettings;
}

std::shared_ptr<VexaInstaller::HttpProxySettings> VexaInstaller::InstallerLogicBase::GetHttpProxySettings()
{
    return current_->httpProxySettings;
}

std::shared_ptr<VexaInstaller::DiskUsageManagement> VexaInstaller::InstallerLogicBase::GetDiskUsageManagement()
{
    return current_->diskUsageManagement;
}

std::shared_ptr<VexaInstaller::AccountManagement> VexaInstaller::InstallerLogicBase::GetAccountManagement()
{
    return current_->accountManagement;
}

std::shared_ptr<VexaInstaller::MachineType> VexaInstaller::InstallerLogicBase::GetMachineType()
{
    return current_->machineType;
}

bool VexaInstaller::InstallerLogicBase::IsMstContextActive() const
{
    return current_ != &local_;
}

VexaInstaller::MstScope::MstScope(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)), wasActive_(logic_->IsMstContextActive())
{
    if (!wasActive_)
        logic_->EnterMstContext();
}

VexaInstaller::MstScope::~MstScope()
{
    if (!wasActive_)
        logic_->LeaveMstContext();
}
