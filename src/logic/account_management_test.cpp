/*
 * Checks the account settings on units built in memory: lookup by component id, the reads and
 * writes of a single account, and the operation that settles the mode from the login. Most checks
 * look at the unit's properties after the call, since the unit is where the result lands. The
 * operation's tests run on a logic object holding two specifications, a local one and one for the
 * MST scope, to show which of them is changed.
 */
#include "logic/account_management.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/installer_error_codes.h"
#include "logic/error_codes.h"
#include "logic_test_util.h"
#include "settings_test_util.h"

namespace {

using logic_test::MakeSpecification;
using logic_test::MakeUnit;
using VexaInstaller::Account;
using VexaInstaller::AccountManagement;

// A unit with the password "pa55" and the administrator flag set, but without the passwordRequired
// property, which lets a test cover its absence. The fixed password is also the text the log is
// searched for.
EnterpriseInstaller::SpecificationUnitPtr AgentCore(const std::wstring& mode, const std::wstring& login)
{
    return MakeUnit(L"agentCore", {{"settings.serviceUser.account", mode},
                                   {"settings.serviceUser.login", login},
                                   {"settings.serviceUser.password", L"pa55"},
                                   {"settings.serviceUser.administratorIsPrefered", L"1"}});
}

// Counts notifications, so a test can tell one call per setter from none or several.
class Counter : public VexaInstaller::SettingsListener {
public:
    void OnSettingsChanged() override { ++count; }
    int count = 0;
};

TEST(AccountManagement, HoldsOneAccountPerUnitWithTheAccountProperty)
{
    // "other" has settings but no account property, so it must get no account although it is part
    // of the specification.
    auto specification = MakeSpecification(
        {AgentCore(L"system", L""), MakeUnit(L"other", {{"settings.mode", L""}}),
         MakeUnit(L"agentForEsx", {{"settings.serviceUser.account", L"new"}})});
    AccountManagement accounts(specification);
    EXPECT_TRUE(accounts.GetAccountFor(L"agentCore")->IsSystemAccount());
    EXPECT_TRUE(accounts.GetAccountFor(L"agentForEsx")->IsNewAccount());
    // Three ways to miss: a unit without the account property, an existing id in other letter
    // case, and an empty id. Each must raise the error and name the id exactly as it was asked
    // for.
    for (const wchar_t* missing : {L"other", L"AGENTCORE", L""}) {
        try {
            accounts.GetAccountFor(missing);
            // Reached when nothing was thrown; without it a lookup that wrongly succeeds would
            // pass unnoticed.
            ADD_FAILURE() << "no error for an id without account";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), VexaInstaller::ErrorCode::NoAccountForComponent);
            EXPECT_EQ(error.GetDescription(),
                      L"There is no account for component '" + std::wstring(missing) + L"' in the configuration.");
        }
    }
}

TEST(AccountManagement, AnEmptySpecificationHasNoAccounts)
{
    AccountManagement accounts(MakeSpecification({MakeUnit(L"product", {})}));
    EXPECT_THROW(accounts.GetAccountFor(L"agentCore"), Common::Error);
}

TEST(Account, ReadsAndWritesTheUnitDirectly)
{
    auto unit = AgentCore(L"System", L"");
    Account account(unit);
    Counter counter;
    account.AddListener(&counter);
    // Letter case counts: "System" is an existing account.
    EXPECT_FALSE(account.IsSystemAccount());
    EXPECT_FALSE(account.IsNewAccount());
    EXPECT_TRUE(account.IsAdministratorPreferred());
    EXPECT_FALSE(account.IsPasswordRequired());

    account.SetNewAccount();
    EXPECT_EQ(unit->GetProperty("settings.serviceUser.account"), L"new");
    // An empty password must be stored too, replacing the "pa55" the unit started with.
    account.SetCustomAccount({L"DOMAIN\\svc", L""});
    EXPECT_EQ(unit->GetProperty("settings.serviceUser.account"), L"custom");
    EXPECT_EQ(unit->GetProperty("settings.serviceUser.login"), L"DOMAIN\\svc");
    EXPECT_EQ(unit->GetProperty("settings.serviceUser.password"), L"");
    EXPECT_EQ(account.GetCredentials().login, L"DOMAIN\\svc");
    account.SetSystemAccount();
    EXPECT_TRUE(account.IsSystemAccount());
    // One notification for each of the three setters called above: new, custom and system.
    EXPECT_EQ(counter.count, 3);

    unit->SetProperty("settings.serviceUser.passwordRequired", L"1");
    EXPECT_TRUE(account.IsPasswordRequired());
    // Just the exact value "1" means required; other text such as "yes" reads as false.
    unit->SetProperty("settings.serviceUser.passwordRequired", L"yes");
    EXPECT_FALSE(account.IsPasswordRequired());

    EXPECT_TRUE(account.GetError().IsEmpty());
    account.SetError(Common::Error(COMMON_LOCATION, 0x62757E));
    EXPECT_EQ(account.GetError().GetCode(), 0x62757Eu);
    // Setting a default-constructed error is how a stored one is cleared; its code is 0.
    account.SetError(Common::Error());
    EXPECT_EQ(account.GetError().GetCode(), 0u);
}

TEST(Account, AMissingPropertyThrowsTheSpecificationsError)
{
    // The unit has a mode but neither login nor password, so reading the credentials must pass on
    // the specification's own error rather than return empty strings.
    Account account(MakeUnit(L"agentCore", {{"settings.serviceUser.account", L"system"}}));
    try {
        account.GetCredentials();
        ADD_FAILURE() << "no error for a missing login";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::PropertyNotFound);
    }
}

// One row of mode and login before the operation, with the mode expected afterwards.
struct ResolveCase {
    const char* name;
    std::wstring mode;
    std::wstring login;
    std::wstring expected;
    // True where the operation changes the mode, since the message is written just before that
    // change.
    bool logged;
};

// The outcome turns on the login: with "svc" every mode ends as "custom", without one the mode
// stays. "NEW" shows that an unrecognised spelling is overridden as well. A mode that is already
// "custom" is left alone and not logged, with or without a login.
const ResolveCase kResolveCases[] = {
    {"SystemWithLogin", L"system", L"svc", L"custom", true},
    {"NewWithLogin", L"new", L"svc", L"custom", true},
    {"OtherCaseWithLogin", L"NEW", L"svc", L"custom", true},
    {"CustomWithoutLogin", L"custom", L"", L"custom", false},
    {"NewWithoutLogin", L"new", L"", L"new", false},
    {"SystemWithoutLogin", L"system", L"", L"system", false},
    {"CustomWithLogin", L"custom", L"svc", L"custom", false},
};

class ResolveServiceAccount : public testing::TestWithParam<ResolveCase> {
protected:
    // Declared in the fixture so that it exists before the test body hands it to the log capture
    // and outlives that capture.
    testsupport::ScopedMachine machine_;
};

TEST_P(ResolveServiceAccount, SettlesTheModeFromTheLogin)
{
    const ResolveCase& c = GetParam();
    logic_test::LogCapture log(machine_);
    auto unit = AgentCore(c.mode, c.login);
    // The second specification gets a unit of its own, so nothing done there could show up in
    // `unit`, which the expectations read.
    auto logic = std::make_shared<logic_test::SpecificationLogic>(MakeSpecification({unit}),
                                                                  MakeSpecification({AgentCore(c.mode, c.login)}));
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    VexaInstaller::ResolveServiceAccountOperation operation(logic);
    EXPECT_EQ(operation.GetName(), "ResolveServiceAccountOperation");
    operation.Execute(handler);
    EXPECT_EQ(unit->GetProperty("settings.serviceUser.account"), c.expected);
    // The operation may touch the mode alone; login and password must come through unchanged.
    EXPECT_EQ(unit->GetProperty("settings.serviceUser.login"), c.login);
    EXPECT_EQ(unit->GetProperty("settings.serviceUser.password"), L"pa55");
    EXPECT_EQ(log.Contains("Specify custom account for 'agentCore'."), c.logged);
    // The account's password must not reach the log in any of the cases, logged or not.
    EXPECT_FALSE(log.Contains("pa55"));
}

INSTANTIATE_TEST_SUITE_P(All, ResolveServiceAccount, testing::ValuesIn(kResolveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveServiceAccountOperation, WorksOnTheCurrentContextOnly)
{
    // Both units start out equal and would both qualify for the change, so a difference afterwards
    // can come from the scope alone.
    auto local = AgentCore(L"system", L"svc");
    auto mst = AgentCore(L"system", L"svc");
    auto logic = std::make_shared<logic_test::SpecificationLogic>(MakeSpecification({local}),
                                                                  MakeSpecification({mst}));
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    {
        // While this scope lives, the logic's current specification is the second one; the inner
        // block ends it before the results are read.
        VexaInstaller::MstScope scope(logic);
        VexaInstaller::ResolveServiceAccountOperation(logic).Execute(handler);
    }
    EXPECT_EQ(mst->GetProperty("settings.serviceUser.account"), L"custom");
    EXPECT_EQ(local->GetProperty("settings.serviceUser.account"), L"system");
}

TEST(ResolveServiceAccountOperation, AUnitWithoutLoginFailsWithThePropertyError)
{
    // The operation reads the login before it decides anything, so a unit lacking the property
    // raises an error, unlike one with an empty login, which is skipped.
    auto logic = std::make_shared<logic_test::SpecificationLogic>(
        MakeSpecification({MakeUnit(L"agentCore", {{"settings.serviceUser.account", L"system"}})}),
        MakeSpecification({}));
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    try {
        VexaInstaller::ResolveServiceAccountOperation(logic).Execute(handler);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::PropertyNotFound);
    }
}

}  // namespace
