#include "app/console_steps.h"

#include <string>

#include "foundation/installer_error_codes.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "app/console_wizard_base.h"
#include "logic/account_management.h"
#include "logic/branding_operations.h"
#include "logic/cmd_operations.h"
#include "logic/component_disabling.h"
#include "logic/component_selection.h"
#include "logic/http_proxy_settings.h"
#include "logic/cloud_installer_logic.h"
#include "logic/installation_files_operations.h"
#include "logic/installation_option_checks.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"
#include "logic/launch_checks.h"
#include "logic/msi_installation.h"
#include "logic/prerequisites.h"
#include "logic/registration_resolution.h"
#include "packages/web_installation_files.h"
#include "registration/cloud_registration_check.h"
#include "registration/registration_option_operations.h"

namespace VexaInstaller {

OperationVector InitializeOperations(const LogicPtr& logic, const ProgressPtr& progress)
{
    OperationVector operations;
    operations.push_back(std::make_shared<InitializeBrandingOperation>(logic));
    operations.push_back(std::make_shared<ResolveInstallationFilesOperation>(
        logic, progress.get(), std::make_shared<EnterpriseInstaller::UnattendedRetry>(10, 1000)));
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
    operations.push_back(std::make_shared<RestoreCachedPackagesOperation>(logic));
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
    operations.push_back(std::make_shared<CheckHttpProxyOperation>(logic, true));
    operations.push_back(std::make_shared<ResolveRegistrationOperation>(logic));
    operations.push_back(std::make_shared<ResolveCacheDirectoryOperation>(logic));
    operations.push_back(std::make_shared<ResolveServiceAccountOperation>(logic));
    operations.push_back(std::make_shared<ResolveProductLanguageOperation>(logic));
    operations.push_back(std::make_shared<CheckMmsUserGroupsOnRodcOperation>(logic, true));
    return operations;
}

OperationVector VexaTuneOperations(const LogicPtr& logic)
{
    OperationVector operations;
    operations.push_back(std::make_shared<ResolveBrandingOperation>(logic));
    operations.push_back(std::make_shared<ResolveRegistrationAddressOperation>(logic));
    operations.push_back(std::make_shared<ResolveFssOnbordingAutoStartOperation>(logic));
    operations.push_back(
        std::make_shared<CheckCloudRegistrationOperation>(std::dynamic_pointer_cast<InstallerLogic>(logic), true));
    operations.push_back(std::make_shared<CheckAntiTamperProtectionOperation>(logic, true));
    return operations;
}

OperationVector CheckInstallationOpportunityOperations(const LogicPtr& logic,
                                                       const std::shared_ptr<LogIssuesConsumer>& collector)
{
    OperationVector operations;
    operations.push_back(std::make_shared<UpdateDiskUsageOperation>(logic));
    operations.push_back(std::make_shared<CheckDiskUsageOperation>(logic));
    operations.push_back(std::make_shared<CheckInstallationOptionsOperation>(logic, collector));
    operations.push_back(std::make_shared<CheckInstallationOptionsAgainOperation>(logic, collector));
    return operations;
}

OperationVector InstallOperations(const LogicPtr& logic, const ProgressPtr& progress)
{
    OperationVector operations;
    operations.push_back(std::make_shared<PrepareInstallationFilesOperation>(logic, progress.get()));
    for (auto& operation : CreateInstallPrerequisiteOperations(logic, progress.get()))
        operations.push_back(std::move(operation));
    for (auto& operation :
         CreateInstallMsiOperations(logic, progress.get(), std::make_shared<ConsoleMessagesCallback>(),
                                    std::make_shared<EnterpriseInstaller::Msi::NullCancelHandler>()))
        operations.push_back(std::move(operation));
    return operations;
}

}  // namespace VexaInstaller
