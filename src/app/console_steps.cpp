#include "app/console_steps.h"

#include <string>

#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/account_management.h"
#include "logic/branding_operations.h"
#include "logic/cmd_operations.h"
#include "logic/component_disabling.h"
#include "logic/component_selection.h"
#include "logic/http_proxy_settings.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"
#include "logic/launch_checks.h"
#include "logic/registration_resolution.h"

namespace VexaInstaller {
namespace {

// The operations after it read the installer database, which only the
// installation files bring: without them they would find no database at
// all. This makes that a clear error instead of a crash.
class RequireSpecificationOperation : public EnterpriseInstaller::Operation {
public:
    explicit RequireSpecificationOperation(LogicPtr logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "RequireSpecificationOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler&) override
    {
        if (logic_->GetSpecification() == nullptr)
            throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                                Common::GetMessageText(Msg::kInstallationFilesNotResolved));
    }
    void Cancel() override {}

private:
    LogicPtr logic_;
};

}  // namespace

OperationVector InitializeOperations(const LogicPtr& logic, const ProgressPtr& progress)
{
    (void)progress;  // given to the installation files' resolution
    OperationVector operations;
    operations.push_back(std::make_shared<InitializeBrandingOperation>(logic));
    // ResolveInstallationFilesOperation: added when it lands (logic, progress,
    // an EnterpriseInstaller::UnattendedRetry of 10 attempts 1000 ms apart).
    operations.push_back(std::make_shared<RequireSpecificationOperation>(logic));
    operations.push_back(std::make_shared<CheckEmbeddedComponentsOperation>(logic));
    operations.push_back(std::make_shared<RefineCmdHelpOperation>(logic));
    operations.push_back(std::make_shared<InitializeCmdOperation>(logic));
    return operations;
}

OperationVector CheckLaunchConditionsOperations(const LogicPtr& logic,
                                                const std::shared_ptr<LogIssuesConsumer>& collector)
{
    return {std::make_shared<CheckLaunchConditionsOperation>(logic, collector)};
}

OperationVector CheckConcurrentInstallationOperations(const LogicPtr& logic,
                                                      const std::shared_ptr<LogIssuesConsumer>& collector)
{
    return {std::make_shared<CheckConcurrentInstallationOperation>(logic, collector)};
}

OperationVector CheckRebootPendingOperations(const std::shared_ptr<LogIssuesConsumer>& collector)
{
    return {std::make_shared<CheckRebootPendingOperation>(collector)};
}

OperationVector PrepareOperations(const LogicPtr& logic)
{
    OperationVector operations;
    operations.push_back(std::make_shared<SetUpOperation>(logic));
    // RestoreCachedPackagesOperation: added when it lands (logic).
    return operations;
}

OperationVector CheckCommandLineOptionsOperations(const LogicPtr& logic,
                                                  const std::shared_ptr<LogOptionsIssuesConsumer>& consumer)
{
    return {std::make_shared<VerifyCmdOperation>(logic, consumer)};
}

OperationVector TuneOperations(const LogicPtr& logic)
{
    OperationVector operations;
    operations.push_back(std::make_shared<ApplyCmdOperation>(logic));
    operations.push_back(std::make_shared<DisableInaccessibleComponentsOperation>(logic));
    operations.push_back(std::make_shared<SelectInstalledComponentsOperation>(logic));
    operations.push_back(std::make_shared<SelectComponentsOperation>(logic));
    operations.push_back(std::make_shared<ResolveHttpProxyOperation>(logic));
    // CheckHttpProxyOperation: added when it lands (logic, raise-on-error true).
    operations.push_back(std::make_shared<ResolveRegistrationOperation>(logic));
    operations.push_back(std::make_shared<ResolveCacheDirectoryOperation>(logic));
    operations.push_back(std::make_shared<ResolveServiceAccountOperation>(logic));
    operations.push_back(std::make_shared<ResolveProductLanguageOperation>(logic));
    // CheckMmsUserGroupsOnRodcOperation: added when it lands (logic,
    // raise-on-error true; the account of the unit "agentCore").
    return operations;
}

OperationVector VexaTuneOperations(const LogicPtr& logic)
{
    OperationVector operations;
    operations.push_back(std::make_shared<ResolveBrandingOperation>(logic));
    // ResolveRegistrationAddressOperation: added when it lands (logic).
    // ResolveFssOnbordingAutoStartOperation: added when it lands (logic).
    // CheckCloudRegistrationOperation: added when it lands (logic, raise-on-error true).
    operations.push_back(std::make_shared<CheckAntiTamperProtectionOperation>(logic, true));
    return operations;
}

OperationVector CheckInstallationOpportunityOperations(const LogicPtr& logic,
                                                       const std::shared_ptr<LogIssuesConsumer>& collector)
{
    (void)collector;  // given to both installation-option checks
    OperationVector operations;
    operations.push_back(std::make_shared<UpdateDiskUsageOperation>(logic));
    // CheckDiskUsageOperation: added when it lands (logic).
    // CheckInstallationOptionsOperation: added when it lands (logic, collector).
    // CheckInstallationOptionsAgainOperation: added when it lands (logic, the same collector).
    return operations;
}

OperationVector InstallOperations(const LogicPtr& logic, const ProgressPtr& progress)
{
    (void)logic;
    (void)progress;
    OperationVector operations;
    // PrepareInstallationFilesOperation: added when it lands (logic, progress).
    // CreateInstallPrerequisiteOperations: added when it lands; every
    // operation of CreateInstallPrerequisiteOperations(logic, progress) in
    // its order.
    // CreateInstallMsiOperations: added when it lands; every operation of
    // CreateInstallMsiOperations(logic, a new ConsoleMessagesCallback, a new
    // EnterpriseInstaller::Msi::NullCancelHandler, progress) in its order.
    return operations;
}

}  // namespace VexaInstaller
