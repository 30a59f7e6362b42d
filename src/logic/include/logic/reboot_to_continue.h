// Restarting Windows in the middle of an installation and going on at the
// user's next logon: the settings chosen so far are saved as "config.xml" in
// the log directory, a RunOnce value of the current user starts the installer
// again with "--continue" and that file, and the machine restarts.
#pragma once

#include <memory>
#include <string>

#include "domain/specification.h"
#include "foundation/error.h"
#include "logic/log_directory.h"
#include "logic/operation.h"
#include "logic/graphical_wizard.h"

namespace VexaInstaller {

class InstallerLogicBase;

// Saves the settings, registers the continuation and restarts the machine.
//
// Secret (hidden) values are not blanked in "config.xml" (the continued run
// would silently lose passwords and tokens) nor written in clear: each is
// sealed with DPAPI for the current user and this machine, stored as base64
// with the attribute "dpapi" added; RestoreProtectedSettings opens them.
//
// Throws the file layer's error when the log directory or the file cannot be
// opened (nothing is registered then), the registry's error when the RunOnce
// value cannot be written, and 0x624E9E when Windows refuses the restart (the
// RunOnce value stays, so a manual restart continues).
class RebootToContinueOperation : public EnterpriseInstaller::Operation {
public:
    explicit RebootToContinueOperation(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "RebootToContinueOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

    // "--continue --configuration-file="<path>"" then " --language=<value>"
    // when the product unit names a language and " --report-file="<value>""
    // when the command line gave one. Quoted values follow the Windows
    // command-line rules (CommandLineToArgvW): a double quote becomes \" and
    // the backslashes before a quote or before the closing quote are doubled,
    // so any value comes back unchanged as one argument.
    std::wstring BuildContinuationOptions(const std::wstring& configurationPath);

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// Opens the sealed secrets of a specification read back from "config.xml":
// every property whose attributes hold "dpapi" gets its clear value and loses
// that attribute. A value that cannot be opened (another user or machine, a
// damaged text) is left empty and logged, never passed on sealed.
void RestoreProtectedSettings(EnterpriseInstaller::Specification& specification);

// Reports the end of the restart batch to the wizard (not owned; it outlives
// the batch): an error is logged and shown, anything else closes the wizard.
class RebootToContinueOperationCallback : public OperationCallback {
public:
    explicit RebootToContinueOperationCallback(GraphicalWizard* wizard) : wizard_(wizard) {}
    void OnError(const Common::Error& error) override;
    void OnCancelled() override;
    void OnCompleted() override;

private:
    GraphicalWizard* wizard_;
};

}  // namespace VexaInstaller
