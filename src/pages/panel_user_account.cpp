/*
 * Describes the row for the account that one component's services run under. The panel comes in
 * two variants, one for domain controllers and Hyper-V clusters and one for other machines, and
 * IsVisible lets only the variant that fits the machine appear. The account is fetched anew by
 * component id for each answer.
 */
#include "pages/panel_user_account.h"

#include "domain/component_expert.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/account_management.h"
#include "logic/installer_logic.h"

namespace {

using EnterpriseInstaller::ComponentExpert;

// An existing account the services cannot log on with as it stands.
bool LacksCredentials(const VexaInstaller::Account& account)
{
    const VexaInstaller::Credentials credentials = account.GetCredentials();
    // A missing login is always a lack, a missing password only if the account requires one.
    // "CORP\bob" with an empty password therefore passes when IsPasswordRequired is false.
    return credentials.login.empty() || (credentials.password.empty() && account.IsPasswordRequired());
}

}  // namespace

VexaInstaller::PanelUserAccount::PanelUserAccount(std::shared_ptr<InstallerLogicBase> logic, WizardPage* page,
                                                  bool domainVariant, std::wstring componentId, std::wstring title,
                                                  std::wstring defaultAccountName)
    : PanelBase(std::move(logic), page),
      domainVariant_(domainVariant),
      componentId_(std::move(componentId)),
      title_(std::move(title)),
      defaultAccountName_(std::move(defaultAccountName))
{
}

std::shared_ptr<VexaInstaller::Account> VexaInstaller::PanelUserAccount::GetAccount() const
{
    return Logic().GetAccountManagement()->GetAccountFor(componentId_);
}

std::wstring VexaInstaller::PanelUserAccount::GetValue() const
{
    const auto account = GetAccount();
    if (account->IsSystemAccount())
        return domainVariant_ ? std::wstring() : Common::GetMessageText(Msg::kSettingsPanelSystemAccounts);
    if (!account->IsNewAccount())
        return account->GetCredentials().login;
    // The domain variant shows no text for a system or new account, and HasWarning reports exactly
    // these two as unfinished.
    if (domainVariant_)
        return {};
    return Common::Format(Common::GetMessageText(Msg::kSettingsPanelNewAccount), {defaultAccountName_});
}

std::wstring VexaInstaller::PanelUserAccount::GetWarning() const
{
    return Common::GetMessageText(Msg::kSettingsPanelRequired);
}

bool VexaInstaller::PanelUserAccount::HasWarning() const
{
    const auto account = GetAccount();
    // Neither kind has credentials to check here. The domain variant demands an existing account,
    // so both are a warning there and fine in the other variant.
    if (account->IsSystemAccount() || account->IsNewAccount())
        return domainVariant_;
    const auto unit = Logic().GetSpecification()->Get(componentId_);
    // A component that will not be present afterwards needs no working account, so its credentials
    // are not checked.
    if (Logic().GetComponentExpert()->GetResultState(unit) != ComponentExpert::ResultPresent)
        return false;
    return LacksCredentials(*account) || account->GetError().GetCode() != Common::NoError().GetCode();
}

bool VexaInstaller::PanelUserAccount::IsVisible() const
{
    auto machine = Logic().GetMachineType();
    const bool domainLike = machine->IsDomainController() || machine->IsHyperVCluster();
    if (domainLike != domainVariant_)
        return false;
    const auto unit = Logic().GetSpecification()->Find(componentId_);
    if (!unit)
        return false;
    const auto expert = Logic().GetComponentExpert();
    // A component being installed shows the row whatever its account is.
    if (expert->GetUpgradeState(unit) == ComponentExpert::UpgradeInstall)
        return true;
    if (expert->GetResultState(unit) != ComponentExpert::ResultPresent)
        return false;
    const auto account = GetAccount();
    // A component that merely stays shows the row only when its existing account lacks
    // credentials, which gives the user a place to complete them.
    return !account->IsSystemAccount() && !account->IsNewAccount() && LacksCredentials(*account);
}
