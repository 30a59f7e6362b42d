// Disables the components whose own checks fail on this machine, with the
// blocking message as the reason the component page shows. The first of the
// passes that compute the selection: a disabled unit cannot be selected
// afterwards.
//
// Each selectable, not yet disabled unit that has "selection.disabled.checks"
// (a ';'-separated list, '\' escaping) is examined check by check in
// database order; the first blocking message disables it (and what depends
// on it) and ends its checks. An inspector is made once per check name and
// run for every unit that names it. An unknown name is logged and skipped.
// An error of an inspector, the specification or the selection leaves
// Execute; what was disabled before stays disabled.
//
// Only the property "selection.disabled.checks" is read: a unit that spells
// it otherwise ("selection.disabled.check") is never disabled here.
#pragma once

#include <memory>
#include <string>

#include "domain/inspection.h"
#include "domain/selection.h"
#include "foundation/non_copyable.h"
#include "logic/operation.h"

namespace VexaInstaller {

class InstallerLogicBase;

// Disables its unit at the first blocking message and sets the caller's flag;
// other severities change nothing.
class Disabler : public EnterpriseInstaller::MessageConsumer, public Common::NonCopyable {
public:
    Disabler(EnterpriseInstaller::SpecificationUnitPtr unit, EnterpriseInstaller::SelectionPtr selection,
             bool* disabled);
    void Consume(const EnterpriseInstaller::Message& message) override;

private:
    EnterpriseInstaller::SpecificationUnitPtr unit_;
    EnterpriseInstaller::SelectionPtr selection_;
    bool* disabled_;
};

class DisableInaccessibleComponentsOperation : public EnterpriseInstaller::Operation {
public:
    explicit DisableInaccessibleComponentsOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "DisableInaccessibleComponentsOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace VexaInstaller
