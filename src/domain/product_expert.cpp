/*
 * Decides once, in the constructor, whether the run is a new installation, a modification or an
 * upgrade, by comparing the installed products with the packages feature by feature. The result is
 * kept in state_ and installedProduct_, which the accessors merely read, so later changes on the
 * machine are not noticed.
 */
#include "domain/product_expert.h"

#include "domain/unit_filters.h"

EnterpriseInstaller::ProductExpertImpl::ProductExpertImpl(const FeatureToProductMappingPtr& mapping,
                                                          const SpecificationPtr& specification,
                                                          const std::shared_ptr<Msi::PackageRepository>& repository)
{
    auto withFeature = std::make_shared<PropertyFilter>();
    withFeature->AddRequired("msi.feature");
    for (const auto& unit : specification->Filter(withFeature)) {
        const std::wstring feature = unit->GetProperty("msi.feature");
        // Each unit's answer replaces the previous one, an empty one included.
        installedProduct_ = mapping->GetProductByFeature(feature);
        if (!installedProduct_)
            continue;
        // Some product is installed, so this is at least a modification.
        state_ = 1;
        const auto package = repository->GetPackageByFeature(feature);
        // Strictly newer: a package of the same or a lower version leaves a modification. The
        // first newer package settles the answer, and the break keeps installedProduct_ at the
        // product it was compared with.
        if (package->GetProductVersion().Compare(installedProduct_->GetVersion()) > 0) {
            state_ = 2;
            break;
        }
    }
}

EnterpriseInstaller::System::ProductPtr EnterpriseInstaller::ProductExpertImpl::GetInstalledProduct() const
{
    return installedProduct_;
}

bool EnterpriseInstaller::ProductExpertImpl::IsNewInstallation() const
{
    return state_ == 0;
}

bool EnterpriseInstaller::ProductExpertImpl::IsModification() const
{
    return state_ == 1;
}

bool EnterpriseInstaller::ProductExpertImpl::IsUpgrade() const
{
    return state_ == 2;
}
