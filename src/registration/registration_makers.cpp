/*
 * Plugs the registration implementations into the installer's logic by handing it factories, so
 * the logic can create them without naming their classes. Nothing is built during registration
 * itself: each lambda constructs its object when it is called. Operations are registered under a
 * string name, while the other makers each go through a setter of their own.
 */
#include "registration/registration_makers.h"

#include <memory>

#include "domain/anti_tamper_client.h"
#include "logic/cloud_installer_logic.h"
#include "logic/edition_makers.h"
#include "logic/legacy_files.h"
#include "registration/anti_tamper_rest_client.h"
#include "registration/branding_api.h"
#include "registration/cloud_registration_check.h"
#include "registration/legacy_files_settings.h"
#include "registration/registration_option_operations.h"
#include "registration/ulvo_management.h"

void VexaInstaller::RegisterRegistrationMakers()
{
    SetUlvoManagementMaker([](const EnterpriseInstaller::SpecificationPtr& specification,
                              const std::shared_ptr<EnterpriseInstaller::ComponentExpert>& expert) {
        return std::make_shared<UlvoManagementImpl>(specification, expert);
    });
    RegisterOperationMaker("ResolveRegistrationAddressOperation",
                           [](const std::shared_ptr<InstallerLogic>& logic, bool) {
                               return std::make_shared<ResolveRegistrationAddressOperation>(logic);
                           });
    // The name is a lookup key, so its spelling has to match what the requester uses, "Onbording"
    // included.
    RegisterOperationMaker("ResolveFssOnbordingAutoStartOperation",
                           [](const std::shared_ptr<InstallerLogic>& logic, bool) {
                               return std::make_shared<ResolveFssOnbordingAutoStartOperation>(logic);
                           });
    // Unlike the two operations above, which drop the flag, this one passes it on as its rethrow
    // argument.
    RegisterOperationMaker("CheckCloudRegistrationOperation",
                           [](const std::shared_ptr<InstallerLogic>& logic, bool rethrow) {
                               return std::make_shared<CheckCloudRegistrationOperation>(logic, rethrow);
                           });
    // Each call yields a new object that the caller owns.
    LegacyFiles::SetSettingsMaker([] { return std::make_unique<LegacyFiles::WinSettings>(); });
    AntiTamperProtection::SetClientMaker([] { return std::make_unique<AntiTamperProtection::RestApiClient>(); });
    EnterpriseInstaller::RegisterBrandingApiMaker();
}
