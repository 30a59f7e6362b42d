// Installing the suite's MSI packages: one operation per package of the
// package repository, each running the Windows Installer through the
// installation control with the installer's own UI handler, the package's
// generated properties, its own verbose log, the stage's progress and the
// front end's prompts and Cancel button; the result becomes success or the
// result handler's Common::Error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/progress_callback.h"
#include "foundation/thread.h"
#include "logic/installer_logic.h"
#include "logic/operation.h"
#include "packages/installation_control.h"

namespace VexaInstaller {

// The text of an installation mode in the log and as the text of stage 3:
// "Installing" (1 and every value outside 2..5), "Repairing" (2),
// "Modifying" (3), "Updating" (4), "Uninstalling" (5).
std::wstring GetInstallationModeText(int32_t mode);

class InstallMsiOperation : public EnterpriseInstaller::Operation {
public:
    // `progress` is not owned and outlives the operation.
    InstallMsiOperation(std::shared_ptr<InstallerLogicBase> logic, std::wstring packageName, std::wstring packagePath,
                        EnterpriseInstaller::ProgressCallback* progress,
                        std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
                        std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancel);

    std::string GetName() const override { return "InstallMsiOperation"; }

    // Skips the package when its installation mode is 0 (nothing to do);
    // otherwise installs it with the properties of GenerateCommandLine and a
    // verbose log "<log directory>\<package file name>.log", keeping the
    // machine awake and holding off a restart while the Windows Installer
    // runs. Throws the result handler's error for every result but 0 (1602
    // "Canceled", 3010 "Reboot required", 1618, 1603 with the run's own
    // error...), and the errors of the specification, the generators, the
    // mode service and the log folder unchanged.
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

    // Sets the cancel event only (any thread): the UI handler answers the
    // next progress, action-start or action-data message with Cancel, and
    // the Windows Installer rolls back. A cancel before Execute cancels the
    // run at its first such message.
    void Cancel() override;

    // The package's property command line: the generators that the unit
    // "msiPropertiesGenerators" names, in its order, NAME="value" separated
    // by one blank, every quote of a value doubled (so no value can close its
    // quotes and add or change a property); empty when nothing is generated.
    // When a generated property is hidden, MsiHiddenProperties follows,
    // naming the package's own hidden properties and the hidden generated
    // ones, so that the Windows Installer's log shows none of their values.
    std::wstring GenerateCommandLine(const std::wstring& packageName);

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::wstring packageName_;
    std::wstring packagePath_;
    EnterpriseInstaller::ProgressCallback* progress_;
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages_;
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancel_;
    Common::Event cancelEvent_{false, false};
};

// One operation per package of the current package repository, in ascending
// order of package name, each for the file "<cache directory>\<name>" (the
// field "settings.cacheDirectory" of the unit "installationFiles"). Every
// package gets one; whether it does anything is decided when it runs.
// Throws the specification's error when the unit or field is missing.
std::vector<std::shared_ptr<EnterpriseInstaller::Operation>> CreateInstallMsiOperations(
    std::shared_ptr<InstallerLogicBase> logic, EnterpriseInstaller::ProgressCallback* progress,
    std::shared_ptr<EnterpriseInstaller::Msi::MessagesCallback> messages,
    std::shared_ptr<EnterpriseInstaller::Msi::CancelHandler> cancel);

// What the cancel controller needs of the wizard: the Cancel button of its
// progress page.
class InstallationCancelHost {
public:
    virtual ~InstallationCancelHost() = default;
    // Called on the batch worker (inside the Windows Installer run); the
    // host reaches its window from there in a thread-safe way.
    virtual void EnableCancel(bool enable) = 0;
};

// The wizard's cancel handler of MSI installations: passes whether the
// Windows Installer offers Cancel on to the wizard's progress page. The
// wizard owns the controller and outlives it.
class InstallationCancelController : public EnterpriseInstaller::Msi::CancelHandler {
public:
    explicit InstallationCancelController(InstallationCancelHost* wizard) : wizard_(wizard) {}
    void EnableCancel(bool enable) override;

private:
    InstallationCancelHost* wizard_;
};

}  // namespace VexaInstaller
