/*
 * Tests a simulated Windows account layer that runs on a POSIX host: real Win32 calls such as
 * LogonUserW, LookupAccountNameW and GetTokenInformation are made, and their answers are compared
 * with a machine profile that the winsim functions control. A test that needs particular accounts
 * starts from DefaultAccounts, edits that in-memory copy and calls WriteMachineAccounts before it
 * reads back or logs on. Passwords and the accounts of other processes are set through separate
 * calls, not through the profile structure. Failure paths matter as much as successes here, so the
 * exact GetLastError code is checked right after the failing call.
 */
#include <windows.h>

#include <winerror.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cwchar>
#include <string>
#include <vector>

#include "testsupport/machine_fixture.h"
#include "winsim/accounts_control.h"
#include "winsim/machine_security.h"
#include "winsim/thread_control.h"

namespace {

class AccountsStandIn : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this member exists before the test
    // body starts and is destroyed after it ends.
    testsupport::ScopedMachine machine_;
};

// Fills in a profile, writes it, and compares what is read back with the values that went in.
TEST_F(AccountsStandIn, ProfileRoundTrips)
{
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.computerName = L"SRV-7";
    accounts.role = winsim::DomainRole::Member;
    accounts.domainName = L"CORP";
    // The accented letters check that text outside ASCII survives storage. The entry lands at
    // index 2, behind the two default users.
    accounts.users.push_back({L"\u00e9l\u00e8ve", 1005});
    // One member is given as a domain-qualified name and the other as a SID string, and both must
    // come back unchanged and in the same order.
    accounts.groups.push_back({L"Agent Users", 1010, {L"CORP\\bob", L"S-1-5-21-1-2-3-4"}});
    accounts.globalGroups.push_back({L"Domain Admins", {L"bob"}});
    winsim::WriteMachineAccounts(accounts);
    const winsim::MachineAccounts read = winsim::ReadMachineAccounts();
    EXPECT_EQ(read.computerName, L"SRV-7");
    EXPECT_EQ(read.role, winsim::DomainRole::Member);
    ASSERT_EQ(read.users.size(), 3u);
    EXPECT_EQ(read.users[2].name, L"\u00e9l\u00e8ve");
    // Three default groups plus the one added above make four, so the new one is at index 3.
    ASSERT_EQ(read.groups.size(), 4u);
    EXPECT_EQ(read.groups[3].members, accounts.groups[3].members);
    ASSERT_EQ(read.globalGroups.size(), 1u);
    EXPECT_EQ(read.globalGroups[0].users, std::vector<std::wstring>{L"bob"});
}

TEST_F(AccountsStandIn, TokenUserNeedsASizeQueryFirst)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    // With no buffer the call must fail, yet still store the needed byte count in size, which then
    // sizes the buffer for the second call.
    EXPECT_FALSE(::GetTokenInformation(token, TokenUser, nullptr, 0, &size));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    LPWSTR text = nullptr;
    // User.Sid points into buffer itself, so the buffer has to outlive the conversion. The string
    // is allocated by the call and released with LocalFree.
    ASSERT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<PTOKEN_USER>(buffer.data())->User.Sid, &text));
    // The relative id 500 is the built-in administrator's, appended to the machine's own SID.
    EXPECT_EQ(std::wstring(text), winsim::MachineSid() + L"-500");
    ::LocalFree(text);
    ::CloseHandle(token);
}

// Returns the SID string of the process's token user. If the token cannot be opened the result is
// "error " plus the code, so a failed comparison shows the cause; if a later query fails the
// result is empty. The first size query is expected to fail, so its return value is ignored.
std::wstring TokenUserOf(HANDLE process)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return L"error " + std::to_wstring(::GetLastError());
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::wstring user;
    LPWSTR text = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<PTOKEN_USER>(buffer.data())->User.Sid, &text)) {
        user = text;
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    return user;
}

// Another process's token stands for the account recorded for it; one never
// recorded runs as the machine's administrator.
TEST_F(AccountsStandIn, AnotherProcessRunsAsItsRecordedAccount)
{
    // A real child supplies a live process id other than our own. It only waits for a signal, and
    // would leave through _exit, so it never runs on into the rest of the test or the parent's
    // exit handlers.
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const DWORD id = static_cast<DWORD>(child);
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    ASSERT_NE(process, nullptr) << ::GetLastError();
    EXPECT_EQ(::GetProcessId(process), id);
    EXPECT_EQ(TokenUserOf(process), winsim::MachineSid() + L"-500");
    // The process handle stays open across both recordings. TokenUserOf opens a new token each
    // time, so a newly recorded account must show through a handle obtained earlier.
    for (const wchar_t* sid : {L"S-1-5-18", L"S-1-5-21-1-2-3-1001"}) {
        winsim::SetProcessAccount(id, sid);
        EXPECT_EQ(TokenUserOf(process), sid);
    }
    // Only queries are served: ending it is refused.
    EXPECT_FALSE(::TerminateProcess(process, 1));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ::CloseHandle(process);
    // The right to terminate is already refused at open, not just when it is used.
    EXPECT_EQ(::OpenProcess(PROCESS_TERMINATE, FALSE, id), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been killed and also reaped by waitpid; unreaped, it would remain as a zombie
    // still holding its id. An id with no process gives an invalid parameter error, not access
    // denied, and so does id 0.
    EXPECT_EQ(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // This process by its id is its own token.
    HANDLE self = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ::GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(TokenUserOf(self), winsim::MachineSid() + L"-500");
    ::CloseHandle(self);
}

TEST_F(AccountsStandIn, LookupAccountNameIgnoresCaseAndReportsSizes)
{
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use = SidTypeUnknown;
    EXPECT_FALSE(::LookupAccountNameW(nullptr, L"builtin\\ADMINISTRATORS", nullptr, &sidSize, nullptr, &domainSize,
                                      &use));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A SID takes 8 fixed bytes plus 4 per subauthority. Administrators is S-1-5-32-544, with two
    // subauthorities, so 8 + 2 * 4 = 16.
    EXPECT_EQ(sidSize, 16u);
    // Counted in characters with the terminator: the 7 of BUILTIN plus 1.
    EXPECT_EQ(domainSize, 8u);
    std::vector<BYTE> sid(sidSize);
    std::vector<wchar_t> domain(domainSize);
    ASSERT_TRUE(::LookupAccountNameW(nullptr, L"builtin\\ADMINISTRATORS", sid.data(), &sidSize, domain.data(),
                                     &domainSize, &use));
    EXPECT_EQ(use, SidTypeAlias);
    // The domain comes back in its stored spelling, not in the lower case of the query.
    EXPECT_EQ(std::wstring(domain.data()), L"BUILTIN");
    // An unknown name must be reported as unmapped, even though null buffers are passed as in the
    // size query above.
    EXPECT_FALSE(::LookupAccountNameW(nullptr, L"nobody", nullptr, &sidSize, nullptr, &domainSize, &use));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
}

TEST_F(AccountsStandIn, LogonUserChecksTheLocalAccountsPassword)
{
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.computerName = L"PC-1";
    accounts.users.push_back({L"alice", 1001});
    accounts.users.push_back({L"carol", 1002});  // no password set
    winsim::WriteMachineAccounts(accounts);
    winsim::SetLogonPassword(L"alice", L"S3cret!");

    struct Case {
        const char* name;
        const wchar_t* user;
        const wchar_t* domain;
        const wchar_t* password;
        DWORD type;
        DWORD provider;
        DWORD error;  // 0: logs on as alice
    };
    // Each failing row departs from a valid logon in one respect. An account with no password set
    // is not the same as one with an empty password, so carol is refused with an empty string. A
    // null password is a parameter error, while a wrong one is a logon failure, also for the new
    // credentials type.
    const Case cases[] = {
        {"Right", L"alice", nullptr, L"S3cret!", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, 0},
        {"NameWithoutCase", L"ALICE", L".", L"S3cret!", LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, 0},
        {"ThisComputer", L"alice", L"pc-1", L"S3cret!", LOGON32_LOGON_NEW_CREDENTIALS, LOGON32_PROVIDER_WINNT50, 0},
        {"WrongPassword", L"alice", nullptr, L"s3cret!", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
         ERROR_LOGON_FAILURE},
        {"WrongPasswordNewCredentials", L"alice", L"", L"nope", LOGON32_LOGON_NEW_CREDENTIALS,
         LOGON32_PROVIDER_WINNT50, ERROR_LOGON_FAILURE},
        {"NoPasswordSet", L"carol", nullptr, L"", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
         ERROR_LOGON_FAILURE},
        {"UnknownUser", L"mallory", nullptr, L"S3cret!", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
         ERROR_LOGON_FAILURE},
        {"OtherDomain", L"alice", L"CORP", L"S3cret!", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
         ERROR_LOGON_FAILURE},
        {"NullPassword", L"alice", nullptr, nullptr, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
         ERROR_INVALID_PARAMETER},
        {"UnknownType", L"alice", nullptr, L"S3cret!", 7, LOGON32_PROVIDER_DEFAULT, ERROR_INVALID_PARAMETER},
        {"NewCredentialsNeedWinnt50", L"alice", nullptr, L"S3cret!", LOGON32_LOGON_NEW_CREDENTIALS,
         LOGON32_PROVIDER_DEFAULT, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null dummy so that the null check below proves a failed logon clears the
        // output handle.
        HANDLE token = reinterpret_cast<HANDLE>(1);
        const BOOL ok = ::LogonUserW(c.user, c.domain, c.password, c.type, c.provider, &token);
        if (c.error != 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(::GetLastError(), c.error);
            EXPECT_EQ(token, nullptr);
            continue;
        }
        ASSERT_TRUE(ok) << ::GetLastError();
        // The token carries the stored name, so logging on as ALICE still yields alice.
        EXPECT_EQ(winsim::TokenUserName(token), L"alice");
        // The token is one to impersonate.
        ASSERT_TRUE(::ImpersonateLoggedOnUser(token));
        EXPECT_EQ(winsim::ImpersonatedUser(), L"alice");
        // Impersonation applies to the thread, so it has to end before the next row logs on.
        ASSERT_TRUE(::RevertToSelf());
        EXPECT_TRUE(::CloseHandle(token));
    }
}

TEST_F(AccountsStandIn, LogonUserTellsTheAccountsStateOnlyWithTheRightPassword)
{
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.computerName = L"PC-1";
    // The flags are positional: disabled, lockedOut, passwordMustChange, networkLogonDenied. Those
    // left out keep their defaults, and the checks after reading back confirm the order.
    accounts.users.push_back({L"off", 1001, true});
    accounts.users.push_back({L"locked", 1002, false, true});
    accounts.users.push_back({L"expired", 1003, false, false, true});
    accounts.users.push_back({L"remote", 1004, false, false, false, true});
    accounts.users.push_back({L"blank", 1005});
    accounts.users.push_back({L"admin", 1006});
    // Group 0 of the defaults is Administrators, the group the membership check at the end asks
    // about.
    accounts.groups[0].members.push_back(L"admin");
    winsim::WriteMachineAccounts(accounts);
    // The states survive the profile's file.
    const winsim::MachineAccounts read = winsim::ReadMachineAccounts();
    ASSERT_EQ(read.users.size(), accounts.users.size());
    EXPECT_TRUE(read.users[2].disabled);
    EXPECT_TRUE(read.users[3].lockedOut);
    EXPECT_TRUE(read.users[4].passwordMustChange);
    EXPECT_TRUE(read.users[5].networkLogonDenied);
    for (const wchar_t* user : {L"off", L"locked", L"expired", L"remote", L"admin"})
        winsim::SetLogonPassword(user, L"pw");
    // An empty password is set explicitly here, which makes blank able to log on interactively.
    winsim::SetLogonPassword(L"blank", L"");

    // The first two rows are the heart of the test: a bad password for the disabled account gives
    // the general logon failure, and only the right one reveals that it is disabled. The remote
    // and blank accounts are each refused over the network but accepted interactively, so those
    // restrictions depend on the logon type.
    const struct {
        const wchar_t* user;
        const wchar_t* password;
        DWORD type;
        DWORD error;
    } cases[] = {
        {L"off", L"bad", LOGON32_LOGON_NETWORK, ERROR_LOGON_FAILURE},
        {L"off", L"pw", LOGON32_LOGON_NETWORK, ERROR_ACCOUNT_DISABLED},
        {L"locked", L"pw", LOGON32_LOGON_INTERACTIVE, ERROR_ACCOUNT_LOCKED_OUT},
        {L"expired", L"pw", LOGON32_LOGON_NETWORK, ERROR_PASSWORD_MUST_CHANGE},
        {L"remote", L"pw", LOGON32_LOGON_NETWORK, ERROR_LOGON_TYPE_NOT_GRANTED},
        {L"remote", L"pw", LOGON32_LOGON_INTERACTIVE, 0},
        {L"blank", L"", LOGON32_LOGON_NETWORK, ERROR_ACCOUNT_RESTRICTION},
        {L"blank", L"", LOGON32_LOGON_INTERACTIVE, 0},
        {L"admin", L"pw", LOGON32_LOGON_NETWORK, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.user, c.user + wcslen(c.user)) << " type " << c.type);
        HANDLE token = nullptr;
        const BOOL ok = ::LogonUserW(c.user, nullptr, c.password, c.type, LOGON32_PROVIDER_DEFAULT, &token);
        EXPECT_EQ(ok != FALSE, c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(::GetLastError(), c.error);
            continue;
        }
        // The token holds the user's own groups: only the administrator is
        // in Administrators.
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        // The count of 2 means only the first two values are used, giving S-1-5-32-544; the zeros
        // are filler.
        PSID administrators = nullptr;
        ASSERT_TRUE(::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, 544, 0, 0, 0, 0, 0, 0,
                                               &administrators));
        // Starts as TRUE so that the call has to write FALSE for the users outside the group.
        BOOL member = TRUE;
        EXPECT_TRUE(::CheckTokenMembership(token, administrators, &member));
        ::FreeSid(administrators);
        EXPECT_EQ(member != FALSE, std::wstring(c.user) == L"admin");
        ::CloseHandle(token);
    }
}

}  // namespace
