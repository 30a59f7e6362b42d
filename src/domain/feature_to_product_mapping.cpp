/*
 * Answers which installed product a feature belongs to, or null if there is none. One mapping
 * looks for the product that the feature's package itself would install, another for a product
 * which that package would upgrade, and a third asks a list of mappings in turn. Both real
 * mappings find the package first and then question the machine. Null means "no product", while
 * failures are thrown, so callers can tell the two apart.
 */
#include "domain/feature_to_product_mapping.h"

#include <utility>

#include "domain_error.h"

namespace {

using EnterpriseInstaller::Msi::Package;
using EnterpriseInstaller::Msi::PackageRepository;

// The package that holds the feature, or null when none does. The repository
// answers an unknown feature with the same error as a broken one, so the
// feature is looked for first: only "no package has it" may read as "no
// product", while a table that cannot be read still fails the question.
std::shared_ptr<Package> FindPackageByFeature(PackageRepository& repository, const std::wstring& feature)
{
    for (const auto& package : repository.GetPackages()) {
        // The hit merely shows that the feature is known. Which package is returned remains the
        // repository's decision.
        if (package->HasFeature(feature))
            return repository.GetPackageByFeature(feature);
    }
    return nullptr;
}

// Takes the location as an argument so that the error points to the constructor that was given the
// null pointer.
void CheckArguments(const std::shared_ptr<PackageRepository>& repository,
                    const EnterpriseInstaller::System::MachinePtr& machine, const Common::ErrorLocation& location)
{
    if (!repository || !machine)
        throw EnterpriseInstaller::Detail::InternalError(location);
}

}  // namespace

EnterpriseInstaller::FeatureToInstalledProductMapping::FeatureToInstalledProductMapping(
    std::shared_ptr<Msi::PackageRepository> repository, System::MachinePtr machine)
    : repository_(std::move(repository)), machine_(std::move(machine))
{
    // Checks the members, because the parameters have been moved from and are null by now.
    CheckArguments(repository_, machine_, COMMON_LOCATION);
}

EnterpriseInstaller::System::ProductPtr EnterpriseInstaller::FeatureToInstalledProductMapping::GetProductByFeature(
    const std::wstring& feature)
{
    const auto package = FindPackageByFeature(*repository_, feature);
    if (!package)
        return nullptr;
    const std::wstring code = package->GetProductCode();
    // Asked before GetProduct, so a package that is not installed yields null and the product is
    // fetched just for a known code.
    if (!machine_->IsInstalled(code))
        return nullptr;
    return System::ProductPtr(machine_->GetProduct(code));
}

EnterpriseInstaller::FeatureToUpgradableProductMapping::FeatureToUpgradableProductMapping(
    std::shared_ptr<Msi::PackageRepository> repository, System::MachinePtr machine)
    : repository_(std::move(repository)), machine_(std::move(machine))
{
    CheckArguments(repository_, machine_, COMMON_LOCATION);
}

EnterpriseInstaller::System::ProductPtr EnterpriseInstaller::FeatureToUpgradableProductMapping::GetProductByFeature(
    const std::wstring& feature)
{
    const auto package = FindPackageByFeature(*repository_, feature);
    if (!package)
        return nullptr;
    // Detect-only rows find products without upgrading them.
    auto notDetectOnly = std::make_shared<Msi::UpgradeFilter>();
    notDetectOnly->SetExcludedAttributes(0x2);
    InstSupp::FilteredIterator<Msi::MajorUpgrade> rows(
        std::shared_ptr<InstSupp::Iterator<Msi::MajorUpgrade>>(package->GetMajorUpgrades()), notDetectOnly);
    // Rows are tried in the order of the package, and the first that leads to a product ends the
    // search.
    for (; rows.IsValid(); rows.Next()) {
        const Msi::MajorUpgrade row = rows.Value();
        // Both conditions have to hold for the same product: it matches this upgrade row and it
        // has the feature. A related product without the feature is passed over.
        auto filter = std::make_shared<InstSupp::AndFilter<System::ProductPtr>>();
        filter->Add(std::make_shared<System::UpgradedProductFilter>(row));
        filter->Add(std::make_shared<System::FeatureProductFilter>(feature));
        const auto products = machine_->GetRelatedProducts(row.UpgradeCode, filter);
        if (products->IsValid())
            return products->Value();
    }
    return nullptr;
}

// The mapping must not be null, since GetProductByFeature calls it without a check. The order of
// the Add calls is the order of the search.
void EnterpriseInstaller::MultiFeatureToProductMapping::Add(FeatureToProductMappingPtr mapping)
{
    mappings_.push_back(std::move(mapping));
}

EnterpriseInstaller::System::ProductPtr EnterpriseInstaller::MultiFeatureToProductMapping::GetProductByFeature(
    const std::wstring& feature)
{
    // No guard here: a member that cannot answer must not be taken for one
    // that found nothing.
    for (const auto& mapping : mappings_) {
        if (auto product = mapping->GetProductByFeature(feature))
            return product;
    }
    return nullptr;
}

// For callers that need a mapping where no product can be found: the answer is null whatever the
// feature.
EnterpriseInstaller::System::ProductPtr EnterpriseInstaller::EmptyFeatureToProductMapping::GetProductByFeature(
    const std::wstring&)
{
    return nullptr;
}

std::shared_ptr<EnterpriseInstaller::MultiFeatureToProductMapping>
EnterpriseInstaller::CreateLocalFeatureToProductMapping(const std::shared_ptr<Msi::PackageRepository>& repository,
                                                        const System::MachinePtr& machine)
{
    auto mapping = std::make_shared<MultiFeatureToProductMapping>();
    // Added first so that it takes precedence: if the package's own product is installed, the
    // upgrade rows are not searched. A null repository or machine makes this constructor throw,
    // and no mapping is returned.
    mapping->Add(std::make_shared<FeatureToInstalledProductMapping>(repository, machine));
    mapping->Add(std::make_shared<FeatureToUpgradableProductMapping>(repository, machine));
    return mapping;
}
