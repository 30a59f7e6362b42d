/*
 * Keeps the service account settings in the properties of the specification's units: accounts read
 * and write a unit directly, so a change is visible at once to whatever else reads that unit.
 * Setters write first and then notify the registered listeners. AccountManagement indexes the
 * accounts by unit id, and the operation later settles the mode from the login. Both pick their
 * units with the same filter, by the presence of the account property.
 */
#include "logic/account_management.h"

#include <algorithm>

#include "domain/unit_filters.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/installer_logic.h"

namespace {

constexpr wchar_t kSystem[] = L"system";
constexpr wchar_t kNew[] = L"new";
constexpr wchar_t kCustom[] = L"custom";
constexpr char kSpecifyCustomAccount[] = "Specify custom account for '{0}'.";

std::shared_ptr<EnterpriseInstaller::PropertyFilter> AccountUnitsFilter()
{
    auto filter = std::make_shared<EnterpriseInstaller::PropertyFilter>();
    filter->AddRequired(VexaInstaller::kServiceUserAccount);
    return filter;
}

}  // namespace

void VexaInstaller::SettingsChanger::AddListener(SettingsListener* listener)
{
    // Null and repeated registrations are dropped, so a listener added twice still gets one call
    // per change.
    if (listener != nullptr && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void VexaInstaller::SettingsChanger::RemoveListener(SettingsListener* listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void VexaInstaller::SettingsChanger::NotifyChanged()
{
    // Walks the live list: a listener must not add or remove listeners from within
    // OnSettingsChanged, as that can invalidate the iterators.
    for (SettingsListener* listener : listeners_)
        listener->OnSettingsChanged();
}

bool VexaInstaller::Account::IsSystemAccount() const
{
    return unit_->GetProperty(kServiceUserAccount) == kSystem;
}

bool VexaInstaller::Account::IsNewAccount() const
{
    return unit_->GetProperty(kServiceUserAccount) == kNew;
}

bool VexaInstaller::Account::IsAdministratorPreferred() const
{
    return unit_->GetProperty(kServiceUserAdministratorIsPrefered) == L"1";
}

bool VexaInstaller::Account::IsPasswordRequired() const
{
    // The property is optional, and GetProperty throws for a missing one, so its presence is
    // tested first; absent means not required.
    if (!unit_->HasProperty(kServiceUserPasswordRequired))
        return false;
    return unit_->GetProperty(kServiceUserPasswordRequired) == L"1";
}

VexaInstaller::Credentials VexaInstaller::Account::GetCredentials() const
{
    return Credentials{unit_->GetProperty(kServiceUserLogin), unit_->GetProperty(kServiceUserPassword)};
}

void VexaInstaller::Account::SetSystemAccount()
{
    // Login and password stay in the unit; a login left there makes ResolveServiceAccountOperation
    // switch the mode to custom.
    unit_->SetProperty(kServiceUserAccount, kSystem);
    NotifyChanged();
}

void VexaInstaller::Account::SetNewAccount()
{
    unit_->SetProperty(kServiceUserAccount, kNew);
    NotifyChanged();
}

void VexaInstaller::Account::SetCustomAccount(const Credentials& credentials)
{
    // All three properties are written before the single notification, so listeners see mode and
    // credentials that belong together.
    unit_->SetProperty(kServiceUserAccount, kCustom);
    unit_->SetProperty(kServiceUserLogin, credentials.login);
    unit_->SetProperty(kServiceUserPassword, credentials.password);
    NotifyChanged();
}

VexaInstaller::AccountManagement::AccountManagement(const EnterpriseInstaller::SpecificationPtr& specification)
{
    // Should two units share an id, the later one replaces the earlier.
    for (const auto& unit : specification->Filter(AccountUnitsFilter()))
        accounts_[unit->GetProperty("id")] = std::make_shared<Account>(unit);
}

std::shared_ptr<VexaInstaller::Account> VexaInstaller::AccountManagement::GetAccountFor(
    const std::wstring& componentId) const
{
    const auto found = accounts_.find(componentId);
    if (found == accounts_.end())
        throw Common::Error(COMMON_LOCATION, ErrorCode::NoAccountForComponent,
                            InstSupp::Format1(Common::GetMessageText(Msg::kNoAccountForComponent), componentId));
    return found->second;
}

void VexaInstaller::ResolveServiceAccountOperation::Execute(EnterpriseInstaller::OperationHandler&)
{
    for (const auto& unit : logic_->GetSpecification()->Filter(AccountUnitsFilter())) {
        const std::wstring mode = unit->GetProperty(kServiceUserAccount);
        const std::wstring login = unit->GetProperty(kServiceUserLogin);
        // A login given with another mode wins: "new" with "svc" becomes "custom", while "new"
        // with an empty login stays "new".
        if (mode == kCustom || login.empty())
            continue;
        Common::LogInfoFormat1Wide(nullptr, kSpecifyCustomAccount, unit->GetProperty("id"));
        // Written to the unit itself, not through Account, so no settings listener is notified.
        unit->SetProperty(kServiceUserAccount, kCustom);
    }
}
