/*
 * Checks how typed names, the process identity and picked object paths become account names. The
 * cases need a chosen computer, domain and identity, so they run against the simulated machine,
 * and a Windows build has one skipped test in their place. The fixture starts each case from a
 * computer joined to a domain, with one extra user.
 */
#include "domain/user_accounts.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/strings.h"
#include "testsupport/machine_fixture.h"
#ifndef _WIN32
#include "winsim/accounts_control.h"
#include "winsim/machine_security.h"

namespace {

class UserAccounts : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // The short and the DNS domain name differ, so a result shows which one was used:
        // BUILD7.corp.example is built from the computer name and dnsDomainName, not from CORP.
        winsim::MachineAccounts accounts = winsim::DefaultAccounts();
        accounts.computerName = L"BUILD7";
        accounts.role = winsim::DomainRole::Member;
        accounts.domainName = L"CORP";
        accounts.dnsDomainName = L"corp.example";
        accounts.users.push_back({L"alice", 1001});
        winsim::WriteMachineAccounts(accounts);
    }
    // Undoes SetProcessIdentity, so that a later test does not start as the user chosen by an
    // earlier one.
    void TearDown() override { winsim::ResetIdentities(); }
};

TEST_F(UserAccounts, TypedAccountsAreQualified)
{
    struct Case {
        const char* name;
        const wchar_t* typed;
        const wchar_t* qualified;
        const wchar_t* user;
        const wchar_t* domain;
    };
    // BareAt and PrincipalName stand on the two sides of one rule: a name stays whole only if
    // there is text both before and after the at sign. NoUserBeforeAt ends in a backslash because
    // its user is empty.
    const Case cases[] = {
        {"DomainAndUser", L"CORP\\alice", L"CORP\\alice", L"alice", L"CORP"},
        {"OnlyTheFirstBackslashSplits", L"CORP\\a\\b", L"CORP\\a\\b", L"a\\b", L"CORP"},
        {"UserAlone", L"alice", L"BUILD7.corp.example\\alice", L"alice", L"BUILD7.corp.example"},
        {"ThisComputer", L".\\alice", L"BUILD7.corp.example\\alice", L"alice", L"BUILD7.corp.example"},
        {"EmptyDomain", L"\\alice", L"BUILD7.corp.example\\alice", L"alice", L"BUILD7.corp.example"},
        {"BareAt", L"alice@", L"BUILD7.corp.example\\alice", L"alice", L"BUILD7.corp.example"},
        // A principal name's suffix is no domain name: the name stays whole.
        {"PrincipalName", L"alice@upn.suffix", L"alice@upn.suffix", L"alice@upn.suffix", L""},
        {"PrincipalNameWithDots", L"a.b@corp.example", L"a.b@corp.example", L"a.b@corp.example", L""},
        {"BackslashWinsOverAt", L"CORP\\alice@x", L"CORP\\alice@x", L"alice@x", L"CORP"},
        {"NoUserBeforeAt", L"@corp", L"corp\\", L"", L"corp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old text reveals an output that was not written. This matters most for principal
        // names, where the domain has to be cleared.
        std::wstring qualified = L"old", user = L"old", domain = L"old";
        EnterpriseInstaller::QualifyAccountName(c.typed, qualified, user, domain);
        EXPECT_EQ(qualified, c.qualified);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(domain, c.domain);
    }
}

TEST_F(UserAccounts, WorkgroupComputerQualifiesWithItsOwnName)
{
    // Replaces the accounts written by SetUp. Without a domain there is no DNS suffix to add, so
    // the bare computer name qualifies the user.
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.computerName = L"LONEPC";
    winsim::WriteMachineAccounts(accounts);
    std::wstring qualified, user, domain;
    EnterpriseInstaller::QualifyAccountName(L"bob", qualified, user, domain);
    EXPECT_EQ(qualified, L"LONEPC\\bob");
}

TEST_F(UserAccounts, CurrentUserIsDomainAndName)
{
    // The domain part of a local account is the short computer name, unlike the full name that
    // QualifyAccountName fills in.
    EXPECT_EQ(EnterpriseInstaller::GetCurrentUserName(), L"BUILD7\\Administrator");
    // 1001 is the id that SetUp gave to alice.
    winsim::SetProcessIdentity(winsim::MachineUser(1001));
    EXPECT_EQ(EnterpriseInstaller::GetCurrentUserName(), L"BUILD7\\alice");
    // A user whose account no longer resolves is unknown: empty.
    winsim::SetProcessIdentity(winsim::MachineUser(1777));
    EXPECT_EQ(EnterpriseInstaller::GetCurrentUserName(), L"");
}

TEST_F(UserAccounts, AccountOfPickedObject)
{
    struct Case {
        const char* name;
        const wchar_t* path;
        const wchar_t* account;  // null: refused
    };
    // WorkgroupComputerUser shows that only the last two parts count. OneSlash lacks the second
    // slash that the search needs, and SlashFirstOnly has its only slash at index 0.
    const Case cases[] = {
        {"DomainUser", L"WinNT://CORP/alice", L"CORP\\alice"},
        {"WorkgroupComputerUser", L"WinNT://WORKGROUP/BUILD7/bob", L"BUILD7\\bob"},
        {"OneSlash", L"CORP/alice", nullptr},
        {"NoSlash", L"alice", nullptr},
        {"SlashFirstOnly", L"/alice", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.account != nullptr) {
            EXPECT_EQ(EnterpriseInstaller::AccountFromObjectPath(c.path), c.account);
            continue;
        }
        try {
            (void)EnterpriseInstaller::AccountFromObjectPath(c.path);
            // Reached only when the call returns; without it an accepted bad path would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.GetCode(), EnterpriseInstaller::ErrorCode::Internal);
        }
    }
}

}  // namespace
#else

TEST(UserAccountsOnWindows, NeedsTheStandIn)
{
    GTEST_SKIP() << "the account cases set up the domain role and identities through the stand-in's test controls";
}

#endif
