// Whether the run is a new installation, a modification or an upgrade,
// decided once from the units that name an MSI feature: the first unit whose
// package is newer than the product that stands for its feature makes it an
// upgrade; a product found without a newer package, a modification; none, a
// new installation. Exactly one of the three answers is true, and the
// answers never change.
#pragma once

#include <cstdint>
#include <memory>

#include "domain/feature_to_product_mapping.h"
#include "domain/machine.h"
#include "domain/specification.h"
#include "foundation/non_copyable.h"
#include "packages/package.h"

namespace EnterpriseInstaller {

class ProductExpert {
public:
    virtual ~ProductExpert() = default;
    // May be null. With an upgrade: the product of the unit that decided it;
    // otherwise the answer for the last unit asked (possibly null).
    virtual System::ProductPtr GetInstalledProduct() const = 0;
    virtual bool IsNewInstallation() const = 0;
    virtual bool IsModification() const = 0;
    virtual bool IsUpgrade() const = 0;
};

using ProductExpertPtr = std::shared_ptr<ProductExpert>;

class ProductExpertImpl : public ProductExpert, public Common::NonCopyable {
public:
    // Decides at once and keeps none of its arguments. Errors of the mapping,
    // of the package tables and of product reads are thrown.
    ProductExpertImpl(const FeatureToProductMappingPtr& mapping, const SpecificationPtr& specification,
                      const std::shared_ptr<Msi::PackageRepository>& repository);

    System::ProductPtr GetInstalledProduct() const override;
    bool IsNewInstallation() const override;
    bool IsModification() const override;
    bool IsUpgrade() const override;

private:
    int32_t state_ = 0;  // 0 new installation, 1 modification, 2 upgrade
    System::ProductPtr installedProduct_;
};

}  // namespace EnterpriseInstaller
