// The operations that fetch the brand and write it into the product's
// settings.
#pragma once

#include <memory>
#include <string>

#include "logic/operation.h"

namespace VexaInstaller {

class InstallerLogicBase;

// Fetches the brand named by the injected data ("registration_address",
// "brand_id") with the product's own proxy, and stores the custom brand made
// of it (CreateCustomBranding) in the logic; any failure is logged and gives
// the neutral brand instead (none when that cannot be made either). Never
// fails; cancel does nothing.
class InitializeBrandingOperation : public EnterpriseInstaller::Operation {
public:
    explicit InitializeBrandingOperation(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "InitializeBrandingOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// Writes "settings.whiteLabeling" ("1"), "settings.productName" (the
// branding's) and, when the injected data has one, "settings.brandId" into
// the unit "product" of the current specification. Throws when that unit is
// missing.
class ResolveBrandingOperation : public EnterpriseInstaller::Operation {
public:
    explicit ResolveBrandingOperation(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "ResolveBrandingOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace VexaInstaller
