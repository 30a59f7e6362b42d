// Which product on the machine stands for an MSI feature of the installer's
// packages: the installed product of the feature's own package, or an older
// product that this package upgrades.
//
// A feature that no package of the repository holds has no product (an empty
// answer). Every other failure (reading the package's tables, asking the
// Windows Installer) is thrown as Common::Error: a failure never reads as
// "nothing installed", which would turn an upgrade into a new installation.
//
// The mappings keep their repository and machine and nothing else; every
// question is answered afresh (the machine may cache).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "domain/machine.h"
#include "foundation/non_copyable.h"
#include "packages/package.h"

namespace EnterpriseInstaller {

class FeatureToProductMapping {
public:
    virtual ~FeatureToProductMapping() = default;
    // The product that stands for the feature; null when none does.
    virtual System::ProductPtr GetProductByFeature(const std::wstring& feature) = 0;
};

using FeatureToProductMappingPtr = std::shared_ptr<FeatureToProductMapping>;

// The product of the feature's package when it is installed (whether that
// product really has the feature is not checked).
class FeatureToInstalledProductMapping : public FeatureToProductMapping, public Common::NonCopyable {
public:
    // A null repository, then a null machine, throws 0x624E20.
    FeatureToInstalledProductMapping(std::shared_ptr<Msi::PackageRepository> repository, System::MachinePtr machine);
    System::ProductPtr GetProductByFeature(const std::wstring& feature) override;

private:
    std::shared_ptr<Msi::PackageRepository> repository_;
    System::MachinePtr machine_;
};

// The first installed product, in the Windows Installer's order, that one of
// the package's Upgrade-table rows (detect-only rows passed over, rows in
// table order) upgrades and that has a feature of that name in any state.
class FeatureToUpgradableProductMapping : public FeatureToProductMapping, public Common::NonCopyable {
public:
    // A null repository, then a null machine, throws 0x624E20.
    FeatureToUpgradableProductMapping(std::shared_ptr<Msi::PackageRepository> repository, System::MachinePtr machine);
    System::ProductPtr GetProductByFeature(const std::wstring& feature) override;

private:
    std::shared_ptr<Msi::PackageRepository> repository_;
    System::MachinePtr machine_;
};

// Asks its members in the order added; the first product found wins. An
// error of a member stops the search and reaches the caller.
class MultiFeatureToProductMapping : public FeatureToProductMapping, public Common::NonCopyable {
public:
    // Appended as given (no check).
    void Add(FeatureToProductMappingPtr mapping);
    System::ProductPtr GetProductByFeature(const std::wstring& feature) override;

private:
    std::vector<FeatureToProductMappingPtr> mappings_;
};

// Never finds a product: for work that does not look at the local machine
// (generating a transform).
class EmptyFeatureToProductMapping : public FeatureToProductMapping, public Common::NonCopyable {
public:
    System::ProductPtr GetProductByFeature(const std::wstring& feature) override;
};

// The combined mapping of an installation on this computer: the installed
// product of the feature's package first, then an upgradable one.
std::shared_ptr<MultiFeatureToProductMapping> CreateLocalFeatureToProductMapping(
    const std::shared_ptr<Msi::PackageRepository>& repository, const System::MachinePtr& machine);

}  // namespace EnterpriseInstaller
