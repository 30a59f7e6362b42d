// The installer logic as operations, pages and front ends see it: the
// installation's services (command line, preset, branding, power management,
// injected data, certificate storage, cache folder) and three service
// contexts, each a full set of installation services: the local machine, and
// the main and the extra transform (MST) contexts.
//
// Services are held and handed out as shared pointers, so this interface
// needs only their names; a caller that uses a service includes its header.
// Operations switch contexts on the batch worker and pages on the UI thread;
// a switch and every read of the current context's services hold one lock,
// so a reader on another thread sees a context either before or after a
// switch, never one half switched.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <windows.h>

#include "foundation/non_copyable.h"

namespace EnterpriseInstaller {
class InstallationFiles;
class Specification;
class ComponentExpert;
class ComponentInstallationModeService;
class ProductExpert;
class InspectionOperation;
class Inspector;
class TemporaryCertificateStorage;
class TemporaryDirectory;
namespace Msi {
class PackageRepository;
}
namespace System {
class Machine;
}
}  // namespace EnterpriseInstaller

namespace VexaInstaller {

class OptionsProcessor;
class Preset;
class Branding;
class PowerManagement;
class InjectedData;
class ProductSettings;
class ESXServerSettings;
class HttpProxySettings;
class DiskUsageManagement;
class AccountManagement;
class AntiTamperProtectionManagement;

// What kind of machine the installation is for. The local-machine context
// answers from this computer, a transform context answers false to all.
class MachineType : public Common::NonCopyable {
public:
    virtual bool IsReadOnlyDomainController() = 0;
    virtual bool IsDomainController() = 0;
    virtual bool IsInDomain() = 0;
    virtual bool IsHyperVCluster() = 0;
    virtual bool HasClusteredSqlServer() = 0;
};

// The machine type of a transform context: the transform is applied on
// machines not known here, so nothing is assumed about them.
class MstMachineType : public MachineType {
public:
    bool IsReadOnlyDomainController() override { return false; }
    bool IsDomainController() override { return false; }
    bool IsInDomain() override { return false; }
    bool IsHyperVCluster() override { return false; }
    bool HasClusteredSqlServer() override { return false; }
};

// One full set of installation services; each is empty until the context is
// given its installation files or set up.
struct ServiceContext {
    std::shared_ptr<EnterpriseInstaller::InstallationFiles> installationFiles;
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> packageRepository;
    std::shared_ptr<EnterpriseInstaller::System::Machine> machine;
    std::shared_ptr<EnterpriseInstaller::Specification> specification;
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> componentExpert;
    std::shared_ptr<EnterpriseInstaller::ComponentInstallationModeService> componentInstallationModes;
    std::shared_ptr<EnterpriseInstaller::ProductExpert> productExpert;
    std::shared_ptr<ProductSettings> productSettings;
    std::shared_ptr<ESXServerSettings> esxServerSettings;
    std::shared_ptr<HttpProxySettings> httpProxySettings;
    std::shared_ptr<DiskUsageManagement> diskUsageManagement;
    std::shared_ptr<AccountManagement> accountManagement;
    std::shared_ptr<AntiTamperProtectionManagement> antiTamperProtectionManagement;
    std::shared_ptr<MachineType> machineType;
};

// The command line, the preset, the branding and the power management.
class LogicBase : public Common::NonCopyable {
public:
    virtual void SetInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles> files,
                                      std::shared_ptr<EnterpriseInstaller::Specification> specification) = 0;
    virtual std::shared_ptr<EnterpriseInstaller::InstallationFiles> GetInstallationFiles() = 0;
    virtual std::shared_ptr<EnterpriseInstaller::System::Machine> GetMachine() = 0;
    virtual std::shared_ptr<EnterpriseInstaller::Specification> GetSpecification() = 0;
    virtual std::shared_ptr<EnterpriseInstaller::ComponentExpert> GetComponentExpert() = 0;
    virtual std::shared_ptr<EnterpriseInstaller::ComponentInstallationModeService>
    GetComponentInstallationModeService() = 0;
    virtual std::shared_ptr<AntiTamperProtectionManagement> GetAntiTamperProtectionManagement() = 0;

    std::shared_ptr<OptionsProcessor> GetOptionsProcessor() const { return optionsProcessor_; }
    void SetOptionsProcessor(std::shared_ptr<OptionsProcessor> processor) { optionsProcessor_ = std::move(processor); }
    std::shared_ptr<Preset> GetPreset() const { return preset_; }
    void SetPreset(std::shared_ptr<Preset> preset) { preset_ = std::move(preset); }
    std::shared_ptr<Branding> GetBranding() const { return branding_; }
    void SetBranding(std::shared_ptr<Branding> branding) { branding_ = std::move(branding); }
    std::shared_ptr<PowerManagement> GetPowerManagement() const { return powerManagement_; }
    // Replaces the power management with a new one for this window (the
    // front end's: the wizard's dialog or the console's hidden window).
    void CreatePowerManagement(HWND window);

private:
    std::shared_ptr<OptionsProcessor> optionsProcessor_;
    std::shared_ptr<Preset> preset_;
    std::shared_ptr<Branding> branding_;
    std::shared_ptr<PowerManagement> powerManagement_;
    HWND window_ = nullptr;
};

// The three contexts and the switching between them. Building the contexts
// from installation files (SetInstallationFiles, SetExtraInstallationFiles,
// SetUpLocalContext, SetUpMstContext) is the edition's logic, which fills the
// records through the protected accessors.
class InstallerLogicBase : public LogicBase {
public:
    std::shared_ptr<EnterpriseInstaller::InstallationFiles> GetInstallationFiles() override;
    std::shared_ptr<EnterpriseInstaller::System::Machine> GetMachine() override;
    std::shared_ptr<EnterpriseInstaller::Specification> GetSpecification() override;
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> GetComponentExpert() override;
    std::shared_ptr<EnterpriseInstaller::ComponentInstallationModeService> GetComponentInstallationModeService()
        override;
    std::shared_ptr<AntiTamperProtectionManagement> GetAntiTamperProtectionManagement() override;

    // Builds the local-machine context's services from its files, repository
    // and specification, then calls OnLocalContextSetUp.
    virtual void SetUpLocalContext() = 0;
    // Builds the chosen transform context without making it current, then
    // calls OnMstContextSetUp.
    virtual void SetUpMstContext() = 0;
    // The local-machine context becomes current.
    virtual void LeaveMstContext();
    // The chosen transform context becomes current.
    virtual void EnterMstContext();
    // Chooses the transform context that EnterMstContext makes current; while
    // a transform context is active the chosen one becomes current at once.
    virtual void SelectMainMstContext();
    virtual void SelectExtraMstContext();
    virtual void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles> files) = 0;
    virtual std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> GetPackageRepository();
    // An edition adds inspectors of its own to the installation-option checks.
    virtual void AddInstallationOptionsInspectors(std::shared_ptr<EnterpriseInstaller::InspectionOperation>) {}
    virtual void AddInstallationOptionsAgainInspectors(std::shared_ptr<EnterpriseInstaller::InspectionOperation>) {}
    // A new inspector for a check name of the installer database; empty for an
    // unknown name. The caller owns it.
    virtual std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring& name) = 0;
    virtual void OnMstContextSetUp() = 0;
    virtual void OnLocalContextSetUp() = 0;

    std::shared_ptr<InjectedData> GetInjectedData() const { return injectedData_; }
    // UTF-8 path of the program's CA bundle for the HTTPS layer, extracted on
    // the first call (a run that reads local installation files never needs
    // it, and its start should not pay for it). Empty when the program
    // carries none: the machine's certificate stores remain the anchors and
    // the server is still verified.
    std::string GetCertificateBundlePath();
    // Keeps the cache folder until the logic ends.
    void SetCacheDirectory(std::shared_ptr<EnterpriseInstaller::TemporaryDirectory> directory)
    {
        cacheDirectory_ = std::move(directory);
    }
    std::shared_ptr<EnterpriseInstaller::TemporaryDirectory> GetCacheDirectory() const { return cacheDirectory_; }

    std::shared_ptr<EnterpriseInstaller::ProductExpert> GetProductExpert();
    std::shared_ptr<ProductSettings> GetProductSettings();
    std::shared_ptr<ESXServerSettings> GetEsxServerSettings();
    std::shared_ptr<HttpProxySettings> GetHttpProxySettings();
    std::shared_ptr<DiskUsageManagement> GetDiskUsageManagement();
    std::shared_ptr<AccountManagement> GetAccountManagement();
    std::shared_ptr<MachineType> GetMachineType();

    // True while the current context is a transform context.
    bool IsMstContextActive() const;
    // Enters the chosen transform context unless one is current, in one step;
    // true when one was current already (then nothing changed).
    bool EnterMstContextUnlessActive();

protected:
    InstallerLogicBase() = default;

    // Held by every switch and read of the current context; an edition holds
    // it around its own switching so that its state changes with the context.
    std::recursive_mutex& ContextLock() const { return contextLock_; }

    ServiceContext& LocalContext() { return local_; }
    ServiceContext& MainMstContext() { return mainMst_; }
    ServiceContext& ExtraMstContext() { return extraMst_; }
    // The transform context that EnterMstContext makes current.
    ServiceContext& ChosenMstContext() { return *chosenMst_; }
    ServiceContext& CurrentContext() { return *current_; }
    void SetInjectedData(std::shared_ptr<InjectedData> data) { injectedData_ = std::move(data); }

private:
    mutable std::recursive_mutex contextLock_;
    ServiceContext local_;
    ServiceContext mainMst_;
    ServiceContext extraMst_;
    ServiceContext* current_ = &local_;
    ServiceContext* chosenMst_ = &mainMst_;
    std::shared_ptr<InjectedData> injectedData_;
    std::mutex certificateLock_;
    bool certificateTried_ = false;
    std::shared_ptr<EnterpriseInstaller::TemporaryCertificateStorage> certificateStorage_;
    std::shared_ptr<EnterpriseInstaller::TemporaryDirectory> cacheDirectory_;
};

// Enters the transform context for the life of the scope, unless one was
// already active (then it changes nothing), so scopes nest. Leaves it also
// when the guarded work throws.
class MstScope {
public:
    explicit MstScope(std::shared_ptr<InstallerLogicBase> logic);
    ~MstScope();
    MstScope(const MstScope&) = delete;
    MstScope& operator=(const MstScope&) = delete;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    bool wasActive_;
};

}  // namespace VexaInstaller
