// The further settings of an installation, each over the properties of one
// unit of the specification: the ESX server of the agent for VMware, the disk
// space the selection needs, the anti-tamper password, the installation
// folder, the cache folder of the installation files and the language.
//
// One set exists per service context of the installer logic. Pages write on
// the UI thread before a batch starts, operations on the batch worker; no
// lock is taken. A missing property throws the property-not-found error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/specification.h"
#include "foundation/error.h"
#include "foundation/non_copyable.h"
#include "logic/operation.h"

namespace EnterpriseInstaller {
class ComponentExpert;
class InstallationFiles;
class InstallationModeService;
class SpaceUsageService;
namespace Msi {
class PackageRepository;
}
}  // namespace EnterpriseInstaller

namespace VirtualWareRaw {
class CancelSignal;
}

namespace VexaInstaller {

class InstallerLogicBase;

class ESXServerSettings : public Common::NonCopyable {
public:
    virtual ~ESXServerSettings() = default;
    virtual bool IsRequired() = 0;
    virtual bool IsComplete() = 0;
    virtual std::wstring GetHost() = 0;
    virtual std::wstring GetUser() = 0;
    virtual std::wstring GetPassword() = 0;
    virtual void SetServer(const std::wstring& host, const std::wstring& user, const std::wstring& password) = 0;
    // The SHA-1 thumbprint of the server certificate the user confirmed
    // ("AB:01:..."): that certificate passes the check even when this
    // machine does not trust it. Empty: none.
    virtual std::wstring GetConfirmedThumbprint() = 0;
    virtual void SetConfirmedThumbprint(const std::wstring& thumbprint) = 0;
    // A new check of the three values, with the confirmed thumbprint as it
    // stands now, for a batch of its own; the caller owns it. Cancelling the
    // batch breaks the check off within a second.
    virtual EnterpriseInstaller::Operation* CreateCheckCredentialsOperation(const std::wstring& host,
                                                                            const std::wstring& user,
                                                                            const std::wstring& password) = 0;
};

// Over the unit "agentForEsx"; without the unit (32-bit Windows) the getters
// give empty texts, IsRequired false and SetServer does nothing.
class ESXServerSettingsImpl : public ESXServerSettings {
public:
    // The installation state of a unit as the component expert answers it
    // (2: to be installed now).
    using UpgradeStateQuery = std::function<int32_t(const EnterpriseInstaller::SpecificationUnitPtr&)>;

    ESXServerSettingsImpl(bool credentialsRequired, const EnterpriseInstaller::SpecificationPtr& specification,
                          UpgradeStateQuery upgradeState);
    // Asks the context's component expert.
    ESXServerSettingsImpl(bool credentialsRequired, const EnterpriseInstaller::SpecificationPtr& specification,
                          std::shared_ptr<EnterpriseInstaller::ComponentExpert> expert);

    bool IsRequired() override;
    bool IsComplete() override;
    std::wstring GetHost() override;
    std::wstring GetUser() override;
    std::wstring GetPassword() override;
    void SetServer(const std::wstring& host, const std::wstring& user, const std::wstring& password) override;
    // "settings.esxServer.thumbprint"; without it (an older installer
    // database) empty, and not kept.
    std::wstring GetConfirmedThumbprint() override;
    void SetConfirmedThumbprint(const std::wstring& thumbprint) override;
    EnterpriseInstaller::Operation* CreateCheckCredentialsOperation(const std::wstring& host,
                                                                    const std::wstring& user,
                                                                    const std::wstring& password) override;

private:
    bool credentialsRequired_;
    EnterpriseInstaller::SpecificationUnitPtr unit_;
    UpgradeStateQuery upgradeState_;
};

// How long the check waits to connect, and then for each reply, in seconds.
inline constexpr int kEsxCheckTimeoutSeconds = 30;

// Opens a vSphere session with the credentials and closes it at once; the
// session's failure is returned, an empty error on success. The server's
// certificate must be trusted by this machine or be the one whose thumbprint
// is `confirmedThumbprint`; `timeoutSeconds` bounds connecting and each wait
// for a reply; a set `cancel` breaks the check off.
Common::Error CheckEsxCredentials(const std::wstring& host, const std::wstring& user, const std::wstring& password,
                                  const std::wstring& confirmedThumbprint = std::wstring(),
                                  std::shared_ptr<VirtualWareRaw::CancelSignal> cancel = nullptr,
                                  int timeoutSeconds = kEsxCheckTimeoutSeconds);

// The space of one drive for the selection: letter without colon, bytes.
struct DriveUsage {
    std::wstring drive;
    uint64_t required = 0;
    uint64_t requiredWithTemp = 0;
    uint64_t available = 0;
};

class DiskUsageManagement : public Common::NonCopyable {
public:
    virtual ~DiskUsageManagement() = default;
    virtual void Update() = 0;
    // The answer of the last Update; false before any.
    virtual bool IsEnoughSpace() = 0;
    // One entry per drive, in ascending letter order.
    virtual std::vector<DriveUsage> GetDiskUsage() = 0;
};

class ProductSettings;

// The local machine's figures for the current selection and target folder.
class DiskUsageManagementImpl : public DiskUsageManagement {
public:
    // Measures through the space-usage service of the context's files,
    // repository, specification and installation modes.
    DiskUsageManagementImpl(std::shared_ptr<EnterpriseInstaller::InstallationFiles> files,
                            std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> repository,
                            EnterpriseInstaller::SpecificationPtr specification,
                            std::shared_ptr<EnterpriseInstaller::InstallationModeService> modes,
                            std::shared_ptr<ProductSettings> productSettings);
    DiskUsageManagementImpl(std::shared_ptr<EnterpriseInstaller::SpaceUsageService> service,
                            std::shared_ptr<ProductSettings> productSettings);

    // A failure of the service propagates and leaves the figures as they were.
    void Update() override;
    bool IsEnoughSpace() override { return enough_; }
    std::vector<DriveUsage> GetDiskUsage() override { return usage_; }

private:
    std::shared_ptr<EnterpriseInstaller::SpaceUsageService> service_;
    std::shared_ptr<ProductSettings> productSettings_;
    std::vector<DriveUsage> usage_;
    bool enough_ = false;
};

// Transform contexts: no real disk is involved.
class DiskUsageManagementMst : public DiskUsageManagement {
public:
    void Update() override {}
    bool IsEnoughSpace() override { return true; }
    std::vector<DriveUsage> GetDiskUsage() override { return {}; }
};

class AntiTamperProtectionManagement : public Common::NonCopyable {
public:
    virtual ~AntiTamperProtectionManagement() = default;
    virtual std::wstring GetPassword() = 0;
    virtual void SetPassword(const std::wstring& password) = 0;
    virtual Common::Error GetError() = 0;
    virtual void SetError(const Common::Error& error) = 0;
};

// Over the unit "product" (its absence throws the unit-not-found error).
class AntiTamperProtectionManagementImpl : public AntiTamperProtectionManagement {
public:
    explicit AntiTamperProtectionManagementImpl(const EnterpriseInstaller::SpecificationPtr& specification);
    std::wstring GetPassword() override;
    void SetPassword(const std::wstring& password) override;
    Common::Error GetError() override { return error_; }
    void SetError(const Common::Error& error) override { error_ = error; }

private:
    EnterpriseInstaller::SpecificationUnitPtr unit_;
    Common::Error error_;
};

// The product's installation folder (unit "product"; its absence throws).
class ProductSettings {
public:
    explicit ProductSettings(const EnterpriseInstaller::SpecificationPtr& specification);
    std::wstring GetTargetDir() const;
    void SetTargetDir(const std::wstring& folder);

private:
    EnterpriseInstaller::SpecificationUnitPtr unit_;
};

// The default installation folder: the 64-bit program-files folder (also for
// a 32-bit process on 64-bit Windows) and the catalogue's folder name. Throws
// Common::Error 0x627551 "Failed to get the default installation path."
std::wstring GetDefaultTargetDir();

// Writes the default folder into the product settings when they have none
// (`always`: in any case). A failure to get the default counts as an empty one.
void ApplyDefaultTargetDir(ProductSettings& settings, bool always);

// A new private folder for the installation files below
// "settings.cacheDirectory" (the temporary folder when empty), kept by the
// logic; the property becomes its path with a trailing separator. A folder
// that others could change is refused (0x6275F1): the packages are checked
// there now and installed from there later.
class ResolveCacheDirectoryOperation : public EnterpriseInstaller::Operation {
public:
    explicit ResolveCacheDirectoryOperation(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "ResolveCacheDirectoryOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// Transform generation: an empty cache folder becomes the program's own
// folder (where the generated files go); nothing is created.
class MstResolveCacheDirectoryOperation : public EnterpriseInstaller::Operation {
public:
    explicit MstResolveCacheDirectoryOperation(std::shared_ptr<InstallerLogicBase> logic)
        : logic_(std::move(logic))
    {
    }
    std::string GetName() const override { return "MstResolveCacheDirectoryOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// An empty "settings.language" of the product becomes the catalogue's language.
class ResolveProductLanguageOperation : public EnterpriseInstaller::Operation {
public:
    explicit ResolveProductLanguageOperation(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic))
    {
    }
    std::string GetName() const override { return "ResolveProductLanguageOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// Whether any account other than the user's, SYSTEM and Administrators may
// write to, delete in or re-permission the folder: an owner other than
// those, a missing DACL, or an allowing entry of such an account with any
// changing right. Throws Common::Error 0x6275F1 with the Windows error as
// cause when the folder's security cannot be read.
bool IsFolderChangeableByOthers(const std::wstring& path);

}  // namespace VexaInstaller
