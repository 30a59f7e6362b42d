// The logon account of the agent's services, per component: the
// system-provided service accounts, a new account that the packages create,
// or an existing account given by login and password.
//
// The objects keep no copy of the values: every read and write goes to the
// component's unit, so pages, operations and the MSI property generation see
// the same choice. Pages write on the UI thread before a batch starts and
// operations read on the worker while the pages wait; nothing is locked.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/specification.h"
#include "foundation/error.h"
#include "foundation/non_copyable.h"
#include "logic/operation.h"

namespace VexaInstaller {

class InstallerLogicBase;

// Login first, password second.
struct Credentials {
    std::wstring login;
    std::wstring password;
};

// Told when a setting changed.
class SettingsListener {
public:
    virtual ~SettingsListener() = default;
    virtual void OnSettingsChanged() = 0;
};

// An ordered set of listeners, notified in that order. The listeners are not
// owned and must outlive their registration.
class SettingsChanger : public Common::NonCopyable {
public:
    virtual ~SettingsChanger() = default;
    void AddListener(SettingsListener* listener);
    void RemoveListener(SettingsListener* listener);
    void NotifyChanged();

private:
    std::vector<SettingsListener*> listeners_;
};

// The account of one component, read from and written to its unit. A getter
// of a property that the unit lacks throws the property-not-found error.
class Account : public SettingsChanger {
public:
    explicit Account(EnterpriseInstaller::SpecificationUnitPtr unit) : unit_(std::move(unit)) {}

    bool IsSystemAccount() const;
    bool IsNewAccount() const;
    bool IsAdministratorPreferred() const;
    // False when the unit has no "settings.serviceUser.passwordRequired".
    bool IsPasswordRequired() const;
    Credentials GetCredentials() const;

    void SetSystemAccount();
    void SetNewAccount();
    // Writes mode "custom", the login and the password as given (empty ones
    // included).
    void SetCustomAccount(const Credentials& credentials);

    // The last validation error of the chosen account; an empty error clears it.
    void SetError(const Common::Error& error) { error_ = error; }
    Common::Error GetError() const { return error_; }

private:
    EnterpriseInstaller::SpecificationUnitPtr unit_;
    Common::Error error_;
};

// One account per unit that carries "settings.serviceUser.account", keyed by
// the unit's "id"; built once from the units present at construction.
class AccountManagement : public Common::NonCopyable {
public:
    explicit AccountManagement(const EnterpriseInstaller::SpecificationPtr& specification);
    virtual ~AccountManagement() = default;

    // Throws Common::Error 0x627560 "There is no account for component '{0}'
    // in the configuration." for an id that has no account.
    std::shared_ptr<Account> GetAccountFor(const std::wstring& componentId) const;

private:
    std::map<std::wstring, std::shared_ptr<Account>> accounts_;
};

// Asked when an account without administrator rights was chosen while one
// with them is preferred: true to go on with that account.
class AdministratorRequiredCallback {
public:
    virtual ~AdministratorRequiredCallback() = default;
    virtual bool Query() = 0;
};

// Turns the mode into "custom" for every unit whose login is given while its
// mode is something else.
class ResolveServiceAccountOperation : public EnterpriseInstaller::Operation {
public:
    explicit ResolveServiceAccountOperation(std::shared_ptr<InstallerLogicBase> logic) : logic_(std::move(logic)) {}
    std::string GetName() const override { return "ResolveServiceAccountOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;
    void Cancel() override {}

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// The property names of the service-account settings.
inline constexpr char kServiceUserAccount[] = "settings.serviceUser.account";
inline constexpr char kServiceUserLogin[] = "settings.serviceUser.login";
inline constexpr char kServiceUserPassword[] = "settings.serviceUser.password";
inline constexpr char kServiceUserAdministratorIsPrefered[] = "settings.serviceUser.administratorIsPrefered";
inline constexpr char kServiceUserPasswordRequired[] = "settings.serviceUser.passwordRequired";

}  // namespace VexaInstaller
