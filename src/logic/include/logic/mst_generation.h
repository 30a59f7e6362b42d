// Preparing an unattended deployment instead of installing: a transform
// (.mst) per package of the installation files that carries the chosen
// settings as Property rows and, when registration runs a script, the script
// in the Binary table.
#pragma once

#include <memory>
#include <string>

#include "foundation/progress_callback.h"
#include "foundation/thread.h"
#include "logic/msi_property.h"
#include "logic/operation.h"

namespace VexaInstaller {

class InstallerLogicBase;

// Works in the folder of "settings.cacheDirectory" of the unit
// "installationFiles" (F) of the transform context: for each package P of the
// package repository it copies F\P to F\temp.msi, changes the copy and writes
// F\P.mst, the difference between the copy and the package; F\temp.msi is
// removed after success. Windows Installer failures throw 0x62756E "Failed to
// generate an .mst file." with the status as cause; file failures throw the
// file layer's error. Transforms written for earlier packages stay when a
// later one fails.
//
// Secret (hidden) properties would stand in clear in the transform, which
// anyone who can read the deployment share can open: they are left out (and
// named in the log); the deployment has to supply them at install time.
class GenerateMstOperation : public EnterpriseInstaller::Operation {
public:
    // `progress` is not owned and must outlive the operation.
    GenerateMstOperation(std::shared_ptr<InstallerLogicBase> logic, EnterpriseInstaller::ProgressCallback* progress);
    std::string GetName() const override { return "GenerateMstOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    // Only signals: a generation that has begun runs to its end.
    void Cancel() override { cancel_.Set(); }

private:
    void GenerateTransform(const std::wstring& folder, const std::wstring& package);
    // The script file and the Binary row name of the registration script, both
    // empty when the package carries none.
    void FindRegistrationScript(const std::wstring& package, std::wstring& script, std::wstring& binary);
    EnterpriseInstaller::MsiProperties GenerateProperties(const std::wstring& package);

    std::shared_ptr<InstallerLogicBase> logic_;
    EnterpriseInstaller::ProgressCallback* progress_;
    Common::Event cancel_{false, false};
};

}  // namespace VexaInstaller
