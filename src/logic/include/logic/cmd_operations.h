// The operations that bring the installer database's options in, verify the
// command line, and carry the given values into the settings.
#pragma once

#include <memory>
#include <string>

#include "logic/installer_logic.h"
#include "logic/operation.h"
#include "logic/option_checks.h"

namespace VexaInstaller {

class CmdOperationBase : public EnterpriseInstaller::Operation {
public:
    void Cancel() override {}

protected:
    explicit CmdOperationBase(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic)) {}
    std::shared_ptr<InstallerLogicBase> logic_;
};

// Appends the installable components and the component groups to the help
// text of "add-components" (the unit "componentsOptions"); nothing happens
// without that unit. Must run before InitializeCmdOperation, whose records
// copy the text.
class RefineCmdHelpOperation : public CmdOperationBase {
public:
    explicit RefineCmdHelpOperation(std::shared_ptr<InstallerLogicBase> logic) : CmdOperationBase(std::move(logic)) {}
    std::string GetName() const override { return "RefineCmdHelpOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
};

// Adds the database's options to the options processor (which parses the
// command line again and throws its parse error).
class InitializeCmdOperation : public CmdOperationBase {
public:
    explicit InitializeCmdOperation(std::shared_ptr<InstallerLogicBase> logic) : CmdOperationBase(std::move(logic)) {}
    std::string GetName() const override { return "InitializeCmdOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
};

// Runs the option checks into the consumer; issues are no failure.
class VerifyCmdOperation : public CmdOperationBase {
public:
    VerifyCmdOperation(std::shared_ptr<InstallerLogicBase> logic,
                       std::shared_ptr<EnterpriseInstaller::IssueConsumer> consumer)
        : CmdOperationBase(std::move(logic)), consumer_(std::move(consumer))
    {
    }
    std::string GetName() const override { return "VerifyCmdOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<EnterpriseInstaller::IssueConsumer> consumer_;
};

// Writes each given option's value ("1" for a switch) into the settings
// property it names ("unitId.property"). Throws Common::Error 0x624E92
// "Settings that have ID '{0}' are not found in the repository." at the first
// property that has no dot, no unit or no existing property; what was
// written before stays.
class ApplyCmdOperation : public CmdOperationBase {
public:
    explicit ApplyCmdOperation(std::shared_ptr<InstallerLogicBase> logic) : CmdOperationBase(std::move(logic)) {}
    std::string GetName() const override { return "ApplyCmdOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
};

}  // namespace VexaInstaller
