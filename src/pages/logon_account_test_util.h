// What the tests of the logon-account pages and of the service-account
// check share: a machine whose local accounts are in the states a test
// names, a logic whose account settings live in the "agentCore" unit of
// the local and the transform specification, and an administrator question
// with a fixed answer that counts how often it was asked.
#pragma once

#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../logic/settings_test_util.h"
#include "domain/component_expert.h"
#include "foundation/error.h"
#include "logic/account_management.h"
#include "logic/installer_logic.h"
#include "testsupport/platform_skip.h"
#include "widgets/edit_boxes.h"
#include "folder_pages_test_util.h"

#ifndef _WIN32
#include "winsim/accounts_control.h"
#include "winsim/processes.h"
#endif

// Local accounts in chosen states exist only on the stand-in's machine.
#define SKIP_WITHOUT_ACCOUNTS() \
    SKIP_ON_REAL_WINDOWS("local accounts in chosen states are written into the stand-in's machine profile")

namespace logon_account_test {

inline constexpr wchar_t kComponent[] = L"agentCore";
inline constexpr wchar_t kComputer[] = L"WINSIM-PC";

// A local user of the machine: its password and its state.
struct LocalAccount {
    std::wstring name;
    std::wstring password;
    bool administrator = false;
    bool disabled = false;
    bool lockedOut = false;
    bool passwordMustChange = false;
    bool networkLogonDenied = false;
};

// The machine's users as given (RIDs from 1001), the built-in groups, and
// Administrators holding the administrators among them. A domain
// controller of CORP instead when `domainGroupAdmins` is not empty: then
// Administrators holds the domain group "Domain Admins", whose users those
// are. Only the stand-in's machine can be given accounts.
inline void SetUpAccounts(const std::vector<LocalAccount>& accounts,
                          const std::vector<std::wstring>& domainGroupAdmins = {})
{
#ifndef _WIN32
    winsim::MachineAccounts machine = winsim::DefaultAccounts();
    machine.computerName = kComputer;
    DWORD rid = 1001;
    for (const LocalAccount& account : accounts) {
        winsim::LocalUser user;
        user.name = account.name;
        user.rid = rid++;
        user.disabled = account.disabled;
        user.lockedOut = account.lockedOut;
        user.passwordMustChange = account.passwordMustChange;
        user.networkLogonDenied = account.networkLogonDenied;
        machine.users.push_back(user);
        if (account.administrator)
            machine.groups[0].members.push_back(account.name);
    }
    if (!domainGroupAdmins.empty()) {
        machine.role = winsim::DomainRole::DomainController;
        machine.productType = 2;
        machine.domainName = L"CORP";
        machine.dnsDomainName = L"corp.example";
        machine.dcName = kComputer;
        machine.globalGroups.push_back({L"Domain Admins", domainGroupAdmins});
        machine.groups[0].members.push_back(L"CORP\\Domain Admins");
    }
    winsim::WriteMachineAccounts(machine);
    for (const LocalAccount& account : accounts)
        winsim::SetLogonPassword(account.name, account.password);
#else
    (void)accounts;
    (void)domainGroupAdmins;
#endif
}

// The installed state of units by id: installed when named, else absent.
class InstalledExpert : public EnterpriseInstaller::ComponentExpert {
public:
    std::set<std::wstring> installed;
    int32_t GetInstalledState(const EnterpriseInstaller::SpecificationUnitPtr& unit) override
    {
        return installed.count(unit->GetProperty("id")) != 0 ? InstalledPresent : InstalledAbsent;
    }
    int32_t GetUpgradeState(const EnterpriseInstaller::SpecificationUnitPtr&) override { return UpgradeNoChange; }
    int32_t GetResultState(const EnterpriseInstaller::SpecificationUnitPtr&) override { return ResultPresent; }
};

// How the component's account is stored in its unit.
struct StoredAccount {
    StoredAccount(std::wstring mode = L"system", std::wstring login = {}, std::wstring password = {},
                  bool administratorPreferred = false)
        : mode(std::move(mode)),
          login(std::move(login)),
          password(std::move(password)),
          administratorPreferred(administratorPreferred)
    {
    }
    std::wstring mode;  // "system", "new" or "custom"
    std::wstring login;
    std::wstring password;
    bool administratorPreferred;
};

inline EnterpriseInstaller::SpecificationUnitPtr AccountUnit(const StoredAccount& stored)
{
    return logic_test::MakeUnit(kComponent, {{VexaInstaller::kServiceUserAccount, stored.mode},
                                             {VexaInstaller::kServiceUserLogin, stored.login},
                                             {VexaInstaller::kServiceUserPassword, stored.password},
                                             {VexaInstaller::kServiceUserAdministratorIsPrefered,
                                              stored.administratorPreferred ? L"1" : L"0"}});
}

// A local and a transform context, each with its own "agentCore" unit and
// account settings over it; one installed-state expert for both.
class AccountLogic : public logic_test::SpecificationLogic {
public:
    AccountLogic(const StoredAccount& local, const StoredAccount& mst)
        : SpecificationLogic(logic_test::MakeSpecification({AccountUnit(local)}),
                             logic_test::MakeSpecification({AccountUnit(mst)}))
    {
        for (VexaInstaller::ServiceContext* context : {&LocalContext(), &MainMstContext()}) {
            context->componentExpert = expert;
            context->accountManagement = std::make_shared<VexaInstaller::AccountManagement>(context->specification);
        }
    }
    explicit AccountLogic(const StoredAccount& local) : AccountLogic(local, StoredAccount{}) {}

    std::shared_ptr<VexaInstaller::Account> LocalSettings()
    {
        return LocalContext().accountManagement->GetAccountFor(kComponent);
    }
    std::shared_ptr<VexaInstaller::Account> MstSettings()
    {
        return MainMstContext().accountManagement->GetAccountFor(kComponent);
    }

    std::shared_ptr<InstalledExpert> expert = std::make_shared<InstalledExpert>();
};

// The administrator question with a fixed answer; a failing one throws.
class FixedAnswer : public VexaInstaller::AdministratorRequiredCallback {
public:
    enum Kind { No, Yes, Fails };
    explicit FixedAnswer(Kind kind) : kind_(kind) {}
    bool Query() override
    {
        ++asked;
        if (kind_ == Fails)
            throw Common::Error(COMMON_LOCATION, 0x627530, L"The question cannot be shown.");
        return kind_ == Yes;
    }
    int asked = 0;

private:
    Kind kind_;
};

// The page host of the folder pages, passing also the focus notices of the
// edit boxes to the handler, as the wizard does: the account boxes show
// their hint until they get the focus.
class AccountHost : public folder_pages_test::PageHost {
public:
    AccountHost()
    {
        host.controlCommands = [this](int code, int id, HWND) {
            if (handler == nullptr)
                return;
            if (code == EN_CHANGE)
                handler->OnEditChanged(MAKEWPARAM(id, code));
            else if (code == EN_SETFOCUS)
                handler->OnEditFocus(MAKEWPARAM(id, code));
            else if (code == EN_KILLFOCUS)
                handler->OnEditBlur(MAKEWPARAM(id, code));
        };
    }
};

}  // namespace logon_account_test
