// The operations that compute which components are selected, after the
// inaccessible ones were disabled: what is installed (and what replaces an
// installed feature of an older product), then what the command line asks
// for, or else the build's defaults and its main component. Also the small
// operations around them: setting up the service contexts and computing the
// disk usage of the selection again.
//
// Every service is fetched from the logic when an operation executes, so it
// works on whatever service context is current then. Errors of the services
// leave Execute; selections made before stay in the units.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/inst_supp.h"
#include "foundation/non_copyable.h"
#include "logic/operation.h"

namespace EnterpriseInstaller {

class Condition {
public:
    virtual ~Condition() = default;
    virtual bool Check() = 0;
};

class ConditionsFactory {
public:
    virtual ~ConditionsFactory() = default;
    // A new condition, or null for a name it does not know (exact,
    // case-sensitive).
    virtual std::shared_ptr<Condition> Create(const std::string& name) = 0;
};

// Answers "AGENT_FOR_EXCHANGE" and "TRAY_MONITOR".
class DefaultSelectionConditionsFactory : public ConditionsFactory, public Common::NonCopyable {
public:
    DefaultSelectionConditionsFactory();
    std::shared_ptr<Condition> Create(const std::string& name) override;

private:
    std::map<std::string, std::function<std::shared_ptr<Condition>()>> creators_;
};

// A local Exchange server passes the Exchange agent's prerequisite
// inspection. The inspection lives in a later module, which registers it
// (SetExchangeReadinessCheck); without one, and on any error, false.
class AgentForExchangeDefaultSelectionCondition : public Condition, public Common::NonCopyable {
public:
    bool Check() override;
};

// The Windows server feature 18 is not installed.
class TrayMonitorDefaultSelectionCondition : public Condition, public Common::NonCopyable {
public:
    bool Check() override;
};

// Registers the Exchange readiness question (empty: none). Called at start.
void SetExchangeReadinessCheck(std::function<bool()> check);

// Whether WMI lists a Win32_ServerFeature with that ID; any failure of WMI,
// or an ID that is not a 32-bit integer, answers false. Never throws.
bool IsServerFeatureInstalled(int32_t id);

}  // namespace EnterpriseInstaller

namespace VexaInstaller {

class InstallerLogicBase;

// Selects every component whose MSI feature is present, then every component
// ("msi.replacedFeature") that replaces a feature installed locally in an
// older product that a non-detect-only upgrade row of its package covers.
class SelectInstalledComponentsOperation : public EnterpriseInstaller::Operation {
public:
    explicit SelectInstalledComponentsOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "SelectInstalledComponentsOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// After a reboot ("continue" = "1") nothing; otherwise the command line's
// "components.add" and "components.remove" (unit ids and group names, ','
// separated) replace the defaults; else a new installation gets the preset's
// default components whose conditions hold, an upgrade the defaults whose
// feature the installed product lacks, and an installed product the main
// component.
class SelectComponentsOperation : public EnterpriseInstaller::Operation {
public:
    explicit SelectComponentsOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "SelectComponentsOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    void LoadGroups();
    void Apply(const std::vector<std::wstring>& items, bool select);
    bool Holds(const std::string& condition);

    std::shared_ptr<InstallerLogicBase> logic_;
    std::map<std::wstring, std::vector<std::wstring>> groups_;
    std::shared_ptr<EnterpriseInstaller::ConditionsFactory> conditions_;
};

class SetUpOperation : public EnterpriseInstaller::Operation {
public:
    explicit SetUpOperation(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "SetUpOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

class SetUpMstOperation : public EnterpriseInstaller::Operation {
public:
    explicit SetUpMstOperation(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "SetUpMstOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

class UpdateDiskUsageOperation : public EnterpriseInstaller::Operation {
public:
    explicit UpdateDiskUsageOperation(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "UpdateDiskUsageOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

}  // namespace VexaInstaller
