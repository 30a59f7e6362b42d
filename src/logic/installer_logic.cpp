/*
 * Keeps the services of an installation in one local and two transform contexts, and answers the
 * service getters here from whichever context is current. EnterMstContext makes the chosen
 * transform context current, LeaveMstContext goes back to the local one, and the two Select
 * methods change the choice. MstScope pairs entering and leaving around a block of work.
 * contextLock_ guards both the current and the chosen pointer, while the certificate bundle has
 * its own lock and is created on the first request.
 */
#include "logic/installer_logic.h"

#include <utility>

#include "foundation/error.h"
#include "logging/log.h"
#include "logic/power_management.h"
#include "packages/temporary_certificate_storage.h"

// Replaces an earlier power management object. A caller that still holds the old one keeps it
// alive through its own shared pointer.
void VexaInstaller::LogicBase::CreatePowerManagement(HWND window)
{
    window_ = window;
    powerManagement_ = std::make_shared<PowerManagementImpl>(window);
}

// The shared pointer is copied under the lock, so the result stays valid after a switch to another
// context. It is null while the current context has not been given this service. The other context
// getters follow the same pattern.
std::shared_ptr<EnterpriseInstaller::InstallationFiles> VexaInstaller::InstallerLogicBase::GetInstallationFiles()
{
    std::lock_guard guard(contextLock_);
    return current_->installationFiles;
}

std::shared_ptr<EnterpriseInstaller::System::Machine> VexaInstaller::InstallerLogicBase::GetMachine()
{
    std::lock_guard guard(contextLock_);
    return current_->machine;
}

std::shared_ptr<EnterpriseInstaller::Specification> VexaInstaller::InstallerLogicBase::GetSpecification()
{
    std::lock_guard guard(contextLock_);
    return current_->specification;
}

std::shared_ptr<EnterpriseInstaller::ComponentExpert> VexaInstaller::InstallerLogicBase::GetComponentExpert()
{
    std::lock_guard guard(contextLock_);
    return current_->componentExpert;
}

std::shared_ptr<EnterpriseInstaller::ComponentInstallationModeService>
VexaInstaller::InstallerLogicBase::GetComponentInstallationModeService()
{
    std::lock_guard guard(contextLock_);
    return current_->componentInstallationModes;
}

std::shared_ptr<VexaInstaller::AntiTamperProtectionManagement>
VexaInstaller::InstallerLogicBase::GetAntiTamperProtectionManagement()
{
    std::lock_guard guard(contextLock_);
    return current_->antiTamperProtectionManagement;
}

void VexaInstaller::InstallerLogicBase::LeaveMstContext()
{
    std::lock_guard guard(contextLock_);
    current_ = &local_;
}

// The current context belongs to the object and not to a thread, so a switch changes what the
// getters answer on every thread that shares the logic.
void VexaInstaller::InstallerLogicBase::EnterMstContext()
{
    std::lock_guard guard(contextLock_);
    current_ = chosenMst_;
}

bool VexaInstaller::InstallerLogicBase::EnterMstContextUnlessActive()
{
    // IsMstContextActive and EnterMstContext lock contextLock_ again on the same thread, so it has
    // to be a recursive mutex. Holding it here makes the test and the switch one step.
    std::lock_guard guard(contextLock_);
    if (IsMstContextActive())
        return true;
    EnterMstContext();
    return false;
}

void VexaInstaller::InstallerLogicBase::SelectMainMstContext()
{
    std::lock_guard guard(contextLock_);
    chosenMst_ = &mainMst_;
    // While the local context is current, only the choice changes and the getters answer as
    // before. Otherwise current_ must follow, or it would still point to the context that is no
    // longer chosen.
    if (IsMstContextActive())
        current_ = chosenMst_;
}

void VexaInstaller::InstallerLogicBase::SelectExtraMstContext()
{
    std::lock_guard guard(contextLock_);
    chosenMst_ = &extraMst_;
    if (IsMstContextActive())
        current_ = chosenMst_;
}

std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> VexaInstaller::InstallerLogicBase::GetPackageRepository()
{
    std::lock_guard guard(contextLock_);
    return current_->packageRepository;
}

std::shared_ptr<EnterpriseInstaller::ProductExpert> VexaInstaller::InstallerLogicBase::GetProductExpert()
{
    std::lock_guard guard(contextLock_);
    return current_->productExpert;
}

std::shared_ptr<VexaInstaller::ProductSettings> VexaInstaller::InstallerLogicBase::GetProductSettings()
{
    std::lock_guard guard(contextLock_);
    return current_->productSettings;
}

std::shared_ptr<VexaInstaller::ESXServerSettings> VexaInstaller::InstallerLogicBase::GetEsxServerSettings()
{
    std::lock_guard guard(contextLock_);
    return current_->esxServerSettings;
}

std::shared_ptr<VexaInstaller::HttpProxySettings> VexaInstaller::InstallerLogicBase::GetHttpProxySettings()
{
    std::lock_guard guard(contextLock_);
    return current_->httpProxySettings;
}

std::shared_ptr<VexaInstaller::DiskUsageManagement> VexaInstaller::InstallerLogicBase::GetDiskUsageManagement()
{
    std::lock_guard guard(contextLock_);
    return current_->diskUsageManagement;
}

std::shared_ptr<VexaInstaller::AccountManagement> VexaInstaller::InstallerLogicBase::GetAccountManagement()
{
    std::lock_guard guard(contextLock_);
    return current_->accountManagement;
}

std::shared_ptr<VexaInstaller::MachineType> VexaInstaller::InstallerLogicBase::GetMachineType()
{
    std::lock_guard guard(contextLock_);
    return current_->machineType;
}

bool VexaInstaller::InstallerLogicBase::IsMstContextActive() const
{
    std::lock_guard guard(contextLock_);
    return current_ != &local_;
}

// wasActive_ is computed through logic_, because the parameter has been moved from by then. This
// needs logic_ to be declared before wasActive_ in the class.
VexaInstaller::MstScope::MstScope(std::shared_ptr<InstallerLogicBase> logic)
    : logic_(std::move(logic)), wasActive_(logic_->EnterMstContextUnlessActive())
{
}

VexaInstaller::MstScope::~MstScope()
{
    // Only the scope that did the entering leaves, so an inner scope does not end the context of
    // an outer one.
    if (!wasActive_)
        logic_->LeaveMstContext();
}

std::string VexaInstaller::InstallerLogicBase::GetCertificateBundlePath()
{
    std::lock_guard guard(certificateLock_);
    if (!certificateTried_) {
        // Set before the attempt, so a failure is remembered and later calls return an empty path
        // without trying or logging again.
        certificateTried_ = true;
        try {
            certificateStorage_ = std::make_shared<EnterpriseInstaller::TemporaryCertificateStorage>(false);
        } catch (const Common::Error& error) {
            Common::LogInfoText(nullptr, "The program carries no CA certificates; the system's stores are used.");
            Common::LogInfoError(nullptr, error);
        }
    }
    return certificateStorage_ != nullptr ? certificateStorage_->GetPath() : std::string();
}
