// What the coming installation does to each component (a unit whose
// "msi.feature" names an MSI feature): whether it is installed now, what the
// installation will do to it, and whether it is present afterwards; the
// per-package installation mode rolled up from these; and the filter that
// picks units by them.
//
// Nothing is cached: the answers follow the current selection. Errors of the
// mapping, the repository and the Windows Installer reach the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "domain/feature_to_product_mapping.h"
#include "domain/selection.h"
#include "domain/specification.h"
#include "foundation/inst_supp.h"
#include "foundation/non_copyable.h"
#include "packages/package.h"

namespace EnterpriseInstaller {

class ComponentExpert {
public:
    // Every code but NoFeature is one bit, so that a mask can name several.
    enum InstalledState : int32_t {
        InstalledNoFeature = 0,  // the unit has no "msi.feature"
        InstalledAbsent = 1,
        InstalledPresent = 2,  // installed locally now
    };
    enum UpgradeState : int32_t {
        UpgradeNoFeature = 0,
        UpgradeNoChange = 1,
        UpgradeInstall = 2,
        UpgradeUpdate = 4,  // installed, stays selected, its package is newer
        UpgradeRemove = 8,  // installed and no longer selected
    };
    enum ResultState : int32_t {
        ResultNoFeature = 0,
        ResultAbsent = 1,  // absent after the installation
        ResultPresent = 2,  // present after the installation
    };

    virtual ~ComponentExpert() = default;
    virtual int32_t GetInstalledState(const SpecificationUnitPtr& unit) = 0;
    virtual int32_t GetUpgradeState(const SpecificationUnitPtr& unit) = 0;
    virtual int32_t GetResultState(const SpecificationUnitPtr& unit) = 0;
};

using ComponentExpertPtr = std::shared_ptr<ComponentExpert>;

class ComponentExpertImpl : public ComponentExpert, public Common::NonCopyable {
public:
    // Stored as given.
    ComponentExpertImpl(FeatureToProductMappingPtr mapping, SelectionPtr selection,
                        std::shared_ptr<Msi::PackageRepository> repository);

    int32_t GetInstalledState(const SpecificationUnitPtr& unit) override;
    int32_t GetUpgradeState(const SpecificationUnitPtr& unit) override;
    int32_t GetResultState(const SpecificationUnitPtr& unit) override;

private:
    FeatureToProductMappingPtr mapping_;
    SelectionPtr selection_;
    std::shared_ptr<Msi::PackageRepository> repository_;
};

// What the installation does with one MSI package.
struct InstallationMode {
    enum : int32_t {
        None = 0,  // nothing to do: the package is skipped
        Install = 1,
        Repair = 2,
        Modify = 3,
        Update = 4,
        Uninstall = 5,
    };
};

class InstallationModeService {
public:
    virtual ~InstallationModeService() = default;
    // The mode of the package named as in the units' "msi.package".
    virtual int32_t GetInstallationMode(const std::wstring& package) = 0;
};

using InstallationModeServicePtr = std::shared_ptr<InstallationModeService>;

// Rolls the expert's answers for the package's components (units with
// "msi.feature" whose "msi.package" is the name) up into one mode: any update
// gives Update; an install gives Install when nothing of the package is
// installed, else Modify; a removal gives Uninstall when no installed
// component stays, else Modify; something installed and unchanged gives
// Repair; otherwise None.
class ComponentInstallationModeService : public InstallationModeService, public Common::NonCopyable {
public:
    ComponentInstallationModeService(SpecificationPtr specification, ComponentExpertPtr expert);
    int32_t GetInstallationMode(const std::wstring& package) override;

private:
    SpecificationPtr specification_;
    ComponentExpertPtr expert_;
};

// Accepts a unit when each answer of the expert shares a bit with its mask; a
// mask of 0 is not tested (and the expert not asked for it).
class ComponentFilter : public UnitFilter, public Common::NonCopyable {
public:
    explicit ComponentFilter(ComponentExpertPtr expert);
    void SetInstalledStateMask(uint32_t mask);
    void SetUpgradeStateMask(uint32_t mask);
    void SetResultStateMask(uint32_t mask);
    bool Accept(const SpecificationUnitPtr& unit) const override;

private:
    ComponentExpertPtr expert_;
    uint32_t installedStateMask_ = 0;
    uint32_t upgradeStateMask_ = 0;
    uint32_t resultStateMask_ = 0;
};

// The units that the extra filter accepts and that the installation installs
// (upgrade state Install).
std::shared_ptr<InstSupp::AndFilter<SpecificationUnitPtr>> CreateComponentFilter(const ComponentExpertPtr& expert,
                                                                                 const UnitFilterPtr& extra);
// The units that the extra filter accepts and that are present after the
// installation.
std::shared_ptr<InstSupp::AndFilter<SpecificationUnitPtr>> CreatePresentComponentsFilter(
    const ComponentExpertPtr& expert, const UnitFilterPtr& extra);

}  // namespace EnterpriseInstaller
