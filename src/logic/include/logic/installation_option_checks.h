// Whether the chosen installation can go ahead: the prerequisite inspectors of
// the selection (twice: before and after the user confirmed the settings),
// the disk space, the HTTP proxy, and on a read-only domain controller the
// local groups that a component's service needs.
//
// The inspecting operations never fail on a finding: findings go as messages
// to the consumer the caller handed in. An inspector that cannot do its check
// reports a blocking message naming it, so an unproven check never passes.
// The three checking operations either fail their batch or park their error
// on the setting they are about, as chosen at construction.
//
// Threads: each runs on its batch's worker or on the console's thread;
// nothing here takes a lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "logic/checking_operation.h"
#include "logic/launch_checks.h"
#include "logic/operation.h"

namespace VexaInstaller {

class InstallerLogicBase;
class LogicBase;

// How the restricted-products message names the product: the brand's product
// name and the preset's title, without blanks at either end (no brand: the
// title alone).
std::wstring GetRestrictedProductsTitle(LogicBase& logic);

// The name of the cloud service's host that the proxy check tries to reach
// through the proxy, on port 80. The debug value "HttpProxyCheckHost" (see
// packages/debug_setting.h) replaces it when not empty.
inline constexpr char kHttpProxyCheckHost[] = "cloud.varonel.com";
inline constexpr char kHttpProxyCheckHostDebugValue[] = "HttpProxyCheckHost";

// The local groups that a component's installation relies on, in order; a
// component not listed has none.
const std::vector<std::wstring>& GetRodcGroupsOf(const std::wstring& componentId);
// Where created groups are registered: one value per group, named after it.
inline constexpr wchar_t kCreatedUserGroupsKey[] = L"SOFTWARE\\Varonel\\Installer\\CreatedUserGroups";

// Main component, restricted products, downgrade, KB940349, SHA-2 support and
// (for an upgrade) disk space, then the edition's own; every inspector runs,
// whatever the earlier ones found.
class CheckInstallationOptionsOperation : public EnterpriseInstaller::Operation {
public:
    CheckInstallationOptionsOperation(std::shared_ptr<InstallerLogicBase> logic, IssuesConsumerPtr consumer);
    std::string GetName() const override { return "CheckInstallationOptionsOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    IssuesConsumerPtr consumer_;
};

// Empty installation and the Exchange agent's temporary storage, then the
// edition's own (this edition: the certificates of old Windows and the
// cloud's ports); every inspector runs.
class CheckInstallationOptionsAgainOperation : public EnterpriseInstaller::Operation {
public:
    CheckInstallationOptionsAgainOperation(std::shared_ptr<InstallerLogicBase> logic, IssuesConsumerPtr consumer);
    std::string GetName() const override { return "CheckInstallationOptionsAgainOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    IssuesConsumerPtr consumer_;
};

// Fails with 0x627585 when the selection does not fit on the disks, listing
// every drive that needs space ("<size> on partition <drive>", joined by
// ", "), also drives that have room.
class CheckDiskUsageOperation : public EnterpriseInstaller::Operation {
public:
    explicit CheckDiskUsageOperation(std::shared_ptr<InstallerLogicBase> logic);
    std::string GetName() const override { return "CheckDiskUsageOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// Opens a tunnel through the chosen proxy to the cloud's host, port 80, within
// 10 seconds. A proxy that answers at all (an empty or unexpected reply
// included) passes; a time-out, no connection, a demand for authentication or
// any other error fails. No proxy: nothing to check. With the rethrow flag
// clear the error goes to the context's HTTP proxy settings.
class CheckHttpProxyOperation : public EnterpriseInstaller::CheckingOperation {
public:
    CheckHttpProxyOperation(std::shared_ptr<InstallerLogicBase> logic, bool rethrow);
    std::string GetName() const override { return "CheckHttpProxyOperation"; }

protected:
    void ExecuteUnsafe(EnterpriseInstaller::OperationHandler& handler) override;
    void ParkError(const Common::Error& error) override;
    // A proxy that passes clears the error an earlier run parked, so the
    // proxy page no longer shows a problem that was mended.
    void OnPassed() override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// On a read-only domain controller, for a selected component: each of its
// groups must exist (0x62757E) and be registered under kCreatedUserGroupsKey
// (0x62757F). With the rethrow flag clear the error is logged and goes to the
// component's account.
class CheckUserGroupsOnRodcOperation : public EnterpriseInstaller::CheckingOperation {
public:
    CheckUserGroupsOnRodcOperation(std::shared_ptr<InstallerLogicBase> logic, bool rethrow, std::wstring componentId);
    std::string GetName() const override { return "CheckUserGroupsOnRodcOperation"; }

protected:
    void ExecuteUnsafe(EnterpriseInstaller::OperationHandler& handler) override;
    void ParkError(const Common::Error& error) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
    std::wstring componentId_;
};

// The group check of the agent core ("agentCore").
class CheckMmsUserGroupsOnRodcOperation : public CheckUserGroupsOnRodcOperation {
public:
    CheckMmsUserGroupsOnRodcOperation(std::shared_ptr<InstallerLogicBase> logic, bool rethrow);
};

}  // namespace VexaInstaller
