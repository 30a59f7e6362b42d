// Prerequisites: units of the installer database that an external program
// installs from the unit's command line ("exe.commandLine"), run as a child
// process in the cache folder; its exit code goes to the unit's result
// handler. Also the preparation of the extra 32-bit installer files for the
// transform generation.
//
// Trust: a command line is run only when it is the one that the installer's
// trusted resource file gives the unit (the resource file as the trust
// decision of the installation files accepts it: carried by the signed
// program, or listed with its digest). A specification read from elsewhere
// (a settings file) cannot bring a program in. A command line is started
// directly, never through a command interpreter, unless its program is a
// batch file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/progress_callback.h"
#include "foundation/thread.h"
#include "logic/installation_result_handlers.h"
#include "logic/installer_logic.h"
#include "logic/operation.h"

namespace ChildProcess {
class Control;
}

namespace EnterpriseInstaller {
class Specification;
}

namespace VexaInstaller {

class InstallPrerequisiteOperation : public EnterpriseInstaller::Operation {
public:
    // `progress` is not owned and outlives the operation; `result` may be
    // empty (a handler name the factory does not know): then only exit code
    // 0 counts as success.
    InstallPrerequisiteOperation(std::shared_ptr<InstallerLogicBase> logic, std::wstring title,
                                 std::wstring commandLine, EnterpriseInstaller::ProgressCallback* progress,
                                 std::shared_ptr<InstallationResultHandler> result);

    std::string GetName() const override { return "InstallPrerequisiteOperation"; }

    // Runs the command line (its first "{LogDirectory}" replaced by the log
    // folder) in the cache folder ("settings.cacheDirectory" of the unit
    // "installationFiles"), keeping the machine awake, and waits for it.
    // Throws 0x627539 "Canceled" when cancelled, else the result handler's
    // error for an exit code it does not accept; the errors of the
    // specification and of the start pass unchanged.
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

    // Any thread: ends the started program (exit code 1); a program not yet
    // started is ended as soon as it starts.
    void Cancel() override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::wstring title_;
    std::wstring commandLine_;
    EnterpriseInstaller::ProgressCallback* progress_;
    std::shared_ptr<InstallationResultHandler> result_;
    std::mutex processLock_;  // hands the process over between Execute and Cancel
    std::shared_ptr<ChildProcess::Control> process_;
    bool cancelRequested_ = false;
    Common::Event cancelEvent_{false, false};
};

// Where the trusted command lines come from: the specification read from
// the trusted resource file. Throws the trust decision's error (0x624EF0,
// 0x624EF1, 0x624EF2) or the reader's when it cannot be had.
using TrustedSpecificationSource = std::function<std::shared_ptr<EnterpriseInstaller::Specification>()>;

// The resource file of the program's own archive in the catalogue's
// language, read for this machine's architecture: where the installer logic
// takes its specification from.
TrustedSpecificationSource ProgramResourceFile();

// One operation per selected unit with "exe.commandLine", in the order of
// the installer database, each with a fresh handler named by the unit's
// "exe.resultHandler". The trusted resource file is read only when there is
// a prerequisite; a unit whose command line is not the one that file gives
// it (or that the file lacks) throws 0x624EF0 and no list is returned.
std::vector<std::shared_ptr<EnterpriseInstaller::Operation>> CreateInstallPrerequisiteOperations(
    std::shared_ptr<InstallerLogicBase> logic, EnterpriseInstaller::ProgressCallback* progress);
std::vector<std::shared_ptr<EnterpriseInstaller::Operation>> CreateInstallPrerequisiteOperations(
    std::shared_ptr<InstallerLogicBase> logic, EnterpriseInstaller::ProgressCallback* progress,
    const TrustedSpecificationSource& trusted);

// Starts the command line in the folder with input and output on the NUL
// device (errors joined to output). Its program (the quoted text at its
// start, else the text up to the first blank) is a batch file when it ends
// in ".bat" (exact case): only then is it run through the command
// interpreter, and a 32-bit installer on 64-bit Windows runs it through the
// launcher "cmd64_launcher.exe" of its archive instead. Throws the start's
// Common::Error.
std::shared_ptr<ChildProcess::Control> StartPrerequisiteProcess(const std::wstring& workingDirectory,
                                                                const std::wstring& commandLine);

// Reads the 32-bit installer files named by "exe.files" of the unit
// "remoteInstallation" from the current installation files and makes them
// the extra transform context's files; without the unit, the property or a
// value it logs "Skipped.".
class InitializeExtraMstOperation : public EnterpriseInstaller::Operation {
public:
    explicit InitializeExtraMstOperation(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "InitializeExtraMstOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace VexaInstaller
