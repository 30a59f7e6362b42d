// The inspectors that decide whether one component may be installed on this
// machine at all, named by a unit's "selection.disabled.checks" and made by
// the installer logic through its table of makers. Each reports at most its
// blocking messages; a service it uses that fails leaves Examine with its
// Common::Error (the disabling operation then disables the component).
#pragma once

#include <memory>
#include <string>

#include "domain/inspection.h"
#include "domain/machine.h"
#include "foundation/non_copyable.h"

namespace EnterpriseInstaller {

// Windows older than 6.0: "Agent for VMware cannot be installed in this
// operating system.". Reads the product information first, so a system
// that cannot tell its version fails the check.
class EsxInspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "EsxInspector"; }
};

// Windows older than 6.1 with Service Pack 1.
class MobileBackupInspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "MobileBackupInspector"; }
};

// Windows older than 6.1, or a Server Core installation (asked only on 6.1
// and later).
class TrayMonitorInspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "TrayMonitorInspector"; }
};

// No SQL Server instance; then, independently, Windows XP or Vista. One
// examination may report both, in that order.
class SqlInspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "SqlInspector"; }
};

// This machine is no domain controller.
class ActiveDirectoryInspector : public Inspector, public Common::NonCopyable {
public:
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "ActiveDirectoryInspector"; }
};

// A data-loss-prevention agent is installed: a product of the first or the
// second upgrade code, or one of the third with its feature "FAgt" installed
// locally.
class GravettaInspector : public Inspector, public Common::NonCopyable {
public:
    explicit GravettaInspector(System::MachinePtr machine) : machine_(std::move(machine)) {}
    void Examine(MessageConsumer& consumer) override;
    std::string GetName() const override { return "GravettaInspector"; }

private:
    System::MachinePtr machine_;
};

// Accepts a product whose feature "FAgt" is installed locally.
class GravettaSetupFeatureFilter : public System::ProductFilter, public Common::NonCopyable {
public:
    bool Accept(const System::ProductPtr& product) const override;
};

// The value "InstallationType" of the current version's key reads as text
// and is "server core" in any letter case. Never fails: anything unreadable
// is no Server Core.
bool IsServerCoreInstallation();

}  // namespace EnterpriseInstaller

namespace VexaInstaller {

// Bonjour 3.0.0.10 or later is installed.
class BonjourInspector : public EnterpriseInstaller::Inspector, public Common::NonCopyable {
public:
    explicit BonjourInspector(EnterpriseInstaller::System::MachinePtr machine) : machine_(std::move(machine)) {}
    void Examine(EnterpriseInstaller::MessageConsumer& consumer) override;
    std::string GetName() const override { return "BonjourInspector"; }

private:
    EnterpriseInstaller::System::MachinePtr machine_;
};

// The Visual C++ 2017 run time with the universal C run time is installed
// already, or this Windows cannot take it (before XP SP3, Server 2003 SP2,
// Vista SP2 and 7 SP1). A presence check that fails is logged and counts as
// not installed.
class VcRedist2017Inspector : public EnterpriseInstaller::Inspector, public Common::NonCopyable {
public:
    void Examine(EnterpriseInstaller::MessageConsumer& consumer) override;
    std::string GetName() const override { return "VcRedist2017Inspector"; }
};

// The run time's build 27012 is registered ("Bld" under the key of the
// system's bitness, 32-bit view first, then 64-bit). Never fails.
bool IsVcRedist2017BuildInstalled();
// The universal C run time's check is the logic's (logic/vc_runtime.h).

// Registers the makers of the component inspectors of this module (and of
// the Exchange and Office 365 inspectors) in the logic's table of inspector
// makers; the WMI-service and Windows 7 SP1 checks are the logic's own
// (RegisterLogicInspectorMakers). The program calls both at start.
void RegisterComponentInspectorMakers();

}  // namespace VexaInstaller
