/*
 * Works out, for each unit of a specification, whether its feature is installed now, what this run
 * will do with it and whether it will be there afterwards. The expert combines the installed
 * products, the user's selection and the available packages, and derives the result state from the
 * other two. The mode service folds the states of one package's units into a single installation
 * mode. The filter matches units by state bit masks, and the two factory functions build
 * ready-made filters from it.
 */
#include "domain/component_expert.h"

#include <utility>

#include "domain/unit_filters.h"

namespace {

// The unit property that ties a unit to an installable feature. A unit without it takes no part in
// any of the decisions below.
constexpr char kFeature[] = "msi.feature";
constexpr char kPackage[] = "msi.package";

}  // namespace

EnterpriseInstaller::ComponentExpertImpl::ComponentExpertImpl(FeatureToProductMappingPtr mapping,
                                                              SelectionPtr selection,
                                                              std::shared_ptr<Msi::PackageRepository> repository)
    : mapping_(std::move(mapping)), selection_(std::move(selection)), repository_(std::move(repository))
{
}

// A feature counts as present only if the mapping finds a product for it and that product reports
// it installed. A missing product and a missing feature give the same answer, InstalledAbsent.
int32_t EnterpriseInstaller::ComponentExpertImpl::GetInstalledState(const SpecificationUnitPtr& unit)
{
    if (!unit->HasProperty(kFeature))
        return InstalledNoFeature;
    const std::wstring feature = unit->GetProperty(kFeature);
    const auto product = mapping_->GetProductByFeature(feature);
    return product && product->IsFeatureInstalled(feature) ? InstalledPresent : InstalledAbsent;
}

int32_t EnterpriseInstaller::ComponentExpertImpl::GetUpgradeState(const SpecificationUnitPtr& unit)
{
    if (!unit->HasProperty(kFeature))
        return UpgradeNoFeature;
    const std::wstring feature = unit->GetProperty(kFeature);
    const auto product = mapping_->GetProductByFeature(feature);
    if (product && product->IsFeatureInstalled(feature)) {
        // Selection is tested before versions: an installed feature that is no longer selected is
        // removed even if a newer package is available.
        if (!selection_->IsSelected(unit))
            return UpgradeRemove;
        const auto package = repository_->GetPackageByFeature(feature);
        // Only a strictly newer package leads to an update. With equal versions, or an older
        // package, Compare is not above zero and the feature stays as it is.
        return package->GetProductVersion().Compare(product->GetVersion()) > 0 ? UpgradeUpdate : UpgradeNoChange;
    }
    return selection_->IsSelected(unit) ? UpgradeInstall : UpgradeNoChange;
}

int32_t EnterpriseInstaller::ComponentExpertImpl::GetResultState(const SpecificationUnitPtr& unit)
{
    const int32_t installed = GetInstalledState(unit);
    if (installed == InstalledNoFeature)
        return ResultNoFeature;
    const int32_t upgrade = GetUpgradeState(unit);
    // UpgradeNoChange alone does not settle the outcome, as it is also the answer for a feature
    // that is absent and not selected. The installed state tells the two apart; UpgradeRemove
    // falls through to ResultAbsent.
    if (upgrade == UpgradeInstall || upgrade == UpgradeUpdate ||
        (installed == InstalledPresent && upgrade == UpgradeNoChange))
        return ResultPresent;
    return ResultAbsent;
}

EnterpriseInstaller::ComponentInstallationModeService::ComponentInstallationModeService(
    SpecificationPtr specification, ComponentExpertPtr expert)
    : specification_(std::move(specification)), expert_(std::move(expert))
{
}

int32_t EnterpriseInstaller::ComponentInstallationModeService::GetInstallationMode(const std::wstring& package)
{
    // Both conditions must hold: the unit has a feature and belongs to the given package. If no
    // unit matches, the flags stay false and the mode is None.
    auto components = std::make_shared<PropertyFilter>();
    components->AddRequired(kFeature);
    components->AddEquals(kPackage, package);
    bool anyInstalled = false;
    bool anyKept = false;
    bool anyInstall = false;
    bool anyUpdate = false;
    bool anyRemove = false;
    for (const auto& unit : specification_->Filter(components)) {
        const bool installedNow = expert_->GetInstalledState(unit) == ComponentExpert::InstalledPresent;
        const int32_t upgrade = expert_->GetUpgradeState(unit);
        anyInstalled = anyInstalled || installedNow;
        // Marks an installed feature that stays untouched. It is what separates a partial removal
        // from a full uninstall.
        anyKept = anyKept || (installedNow && upgrade == ComponentExpert::UpgradeNoChange);
        anyInstall = anyInstall || upgrade == ComponentExpert::UpgradeInstall;
        anyUpdate = anyUpdate || upgrade == ComponentExpert::UpgradeUpdate;
        anyRemove = anyRemove || upgrade == ComponentExpert::UpgradeRemove;
    }
    // The order of these tests sets the priority: update, then install, then remove. One updated
    // unit gives Update even when another is being removed.
    if (anyUpdate)
        return InstallationMode::Update;
    if (anyInstall)
        return anyInstalled ? InstallationMode::Modify : InstallationMode::Install;
    if (anyRemove)
        return anyInstalled && !anyKept ? InstallationMode::Uninstall : InstallationMode::Modify;
    // Nothing changes at this point, so an installed package is repaired and an absent one needs
    // no action.
    return anyInstalled ? InstallationMode::Repair : InstallationMode::None;
}

EnterpriseInstaller::ComponentFilter::ComponentFilter(ComponentExpertPtr expert) : expert_(std::move(expert)) {}

void EnterpriseInstaller::ComponentFilter::SetInstalledStateMask(uint32_t mask)
{
    // A mask of 0 switches this test off. Otherwise the mask may combine several states, and a
    // unit passes if its state is one of them.
    installedStateMask_ = mask;
}

void EnterpriseInstaller::ComponentFilter::SetUpgradeStateMask(uint32_t mask)
{
    upgradeStateMask_ = mask;
}

void EnterpriseInstaller::ComponentFilter::SetResultStateMask(uint32_t mask)
{
    resultStateMask_ = mask;
}

bool EnterpriseInstaller::ComponentFilter::Accept(const SpecificationUnitPtr& unit) const
{
    // The masks that are set must all match. The expert is asked only for those, which avoids
    // needless lookups. A unit whose state is 0 shares no bit with any mask and so fails.
    if (installedStateMask_ != 0 && (static_cast<uint32_t>(expert_->GetInstalledState(unit)) & installedStateMask_) == 0)
        return false;
    if (upgradeStateMask_ != 0 && (static_cast<uint32_t>(expert_->GetUpgradeState(unit)) & upgradeStateMask_) == 0)
        return false;
    if (resultStateMask_ != 0 && (static_cast<uint32_t>(expert_->GetResultState(unit)) & resultStateMask_) == 0)
        return false;
    return true;
}

namespace {

std::shared_ptr<InstSupp::AndFilter<EnterpriseInstaller::SpecificationUnitPtr>> AndWith(
    const EnterpriseInstaller::UnitFilterPtr& extra, std::shared_ptr<EnterpriseInstaller::ComponentFilter> component)
{
    // Joins the caller's condition with the state condition; extra may be null, as the tests do,
    // and then the state condition decides alone.
    auto filter = std::make_shared<InstSupp::AndFilter<EnterpriseInstaller::SpecificationUnitPtr>>();
    filter->Add(extra);
    filter->Add(std::move(component));
    return filter;
}

}  // namespace

std::shared_ptr<InstSupp::AndFilter<EnterpriseInstaller::SpecificationUnitPtr>> EnterpriseInstaller::CreateComponentFilter(
    const ComponentExpertPtr& expert, const UnitFilterPtr& extra)
{
    auto component = std::make_shared<ComponentFilter>(expert);
    // Picks units that are newly installed by this run. Updated units are left out, because
    // UpgradeUpdate is a separate bit.
    component->SetUpgradeStateMask(ComponentExpert::UpgradeInstall);
    return AndWith(extra, std::move(component));
}

std::shared_ptr<InstSupp::AndFilter<EnterpriseInstaller::SpecificationUnitPtr>>
EnterpriseInstaller::CreatePresentComponentsFilter(const ComponentExpertPtr& expert, const UnitFilterPtr& extra)
{
    auto component = std::make_shared<ComponentFilter>(expert);
    // Picks units that will be there after the run, whether new, updated or simply kept.
    component->SetResultStateMask(ComponentExpert::ResultPresent);
    return AndWith(extra, std::move(component));
}
