// The installer's own checks of the machine and of the chosen installation,
// run before anything is installed: rights, bitness, Windows and Windows
// Installer versions, an update Windows Server 2003 needs, newer or
// incompatible products on the machine, an empty installation, the Exchange
// agent's temporary storage and the Hyper-V role.
//
// Each reports its findings as messages; a check that cannot be made throws
// Common::Error (errors of the machine model, the package tables, WMI and the
// registry pass through). GetName is the class name.
#pragma once

#include <memory>
#include <string>

#include "domain/component_expert.h"
#include "domain/inspection.h"
#include "domain/machine.h"
#include "domain/specification.h"
#include "foundation/non_copyable.h"
#include "packages/package.h"

namespace EnterpriseInstaller {

// The knowledge-base articles the messages link to.
inline constexpr wchar_t kConflictingSoftwareArticle[] = L"https://kb.varonel.com/article/63212";
inline constexpr wchar_t kExchangeTemporaryFilesArticle[] = L"https://kb.varonel.com/article/63247";

// Blocking when the user is not an administrator.
class AdminPermissionsInspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "AdminPermissionsInspector"; }
};

// Blocking when a 32-bit installer runs on 64-bit Windows.
class CheckBitnessInspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "CheckBitnessInspector"; }
};

// Blocking when the system's msi.dll is older than 3.1. Throws 0x624E9A
// "Failed to get the Windows Installer version." (Windows error as cause)
// when its version cannot be read.
class MsiVersionInspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "MsiVersionInspector"; }
};

// Blocking below Windows XP SP3, and on Windows Vista (6.0 workstation).
class SystemVersionInspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "SystemVersionInspector"; }
};

// A warning on Windows Server 2003 without the update KB940349.
class CheckKb940349Inspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "CheckKb940349Inspector"; }
};

// Blocking when a product with the upgrade code of one of the packages is
// newer than that package; lists each such product once.
class DetectDowngradeInspector : public Inspector, public Common::NonCopyable {
public:
    DetectDowngradeInspector(std::shared_ptr<Msi::PackageRepository> repository, System::MachinePtr machine);
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "DetectDowngradeInspector"; }

private:
    std::shared_ptr<Msi::PackageRepository> repository_;
    System::MachinePtr machine_;
};

// Blocking when a product that a package's RestrictedProducts table names
// (upgrade code, versions from VersionMin to VersionMax included) is
// installed, unless the debug switch IgnoreRestrictedProducts is on.
class RestrictedProductsInspector : public Inspector, public Common::NonCopyable {
public:
    RestrictedProductsInspector(std::wstring productName, std::shared_ptr<Msi::PackageRepository> repository,
                                System::MachinePtr machine);
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "RestrictedProductsInspector"; }

private:
    std::wstring productName_;
    std::shared_ptr<Msi::PackageRepository> repository_;
    System::MachinePtr machine_;
};

// Blocking when no package has anything to do.
class EmptyInstallationInspector : public Inspector, public Common::NonCopyable {
public:
    EmptyInstallationInspector(std::shared_ptr<Msi::PackageRepository> repository,
                               InstallationModeServicePtr modes);
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "EmptyInstallationInspector"; }

private:
    std::shared_ptr<Msi::PackageRepository> repository_;
    InstallationModeServicePtr modes_;
};

// Information about the Exchange agent's temporary storage when the agent
// is selected and not disabled.
class TroskTempFolderInspector : public Inspector, public Common::NonCopyable {
public:
    explicit TroskTempFolderInspector(SpecificationPtr specification);
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "TroskTempFolderInspector"; }

private:
    SpecificationPtr specification_;
};

// Blocking unless the system can run Hyper-V and the role is installed.
class HyperVInspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "HyperVInspector"; }
};

// Whether the Hyper-V role is installed; a failed question is logged and
// answers false.
bool IsHyperVInstalled();

}  // namespace EnterpriseInstaller
