// Operations of the "Tune" batch that turn command-line facts into settings
// that no option record can express by itself.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "logic/operation.h"

namespace VexaInstaller {

class InstallerLogicBase;

// Puts the option "reg-address" (unchanged) into "settings.dcAddress" of the
// unit "registration" in the modes "device-flow" and "by-token", and into
// "settings.address" in every other mode. Does nothing without the unit or
// without the option.
class ResolveRegistrationAddressOperation : public EnterpriseInstaller::Operation {
public:
    explicit ResolveRegistrationAddressOperation(std::shared_ptr<InstallerLogicBase> logic)
        : logic_(std::move(logic))
    {
    }
    std::string GetName() const override { return "ResolveRegistrationAddressOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// Whether the file-sync component starts its onboarding by itself: "1" for
// an interactive installation, "0" for a quiet one, unless the switch
// "fss-onboarding-auto-start" was given (its record has set the value).
// Does nothing without the unit "agentForSas".
class ResolveFssOnbordingAutoStartOperation : public EnterpriseInstaller::Operation {
public:
    explicit ResolveFssOnbordingAutoStartOperation(std::shared_ptr<InstallerLogicBase> logic)
        : logic_(std::move(logic))
    {
    }
    std::string GetName() const override { return "ResolveFssOnbordingAutoStartOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace VexaInstaller
