/*
 * Checks the account helpers of the Windows and UsersAndGroups namespaces, from SID text and
 * privileges to group listings and security descriptors. Off Windows the calls run against a
 * simulated machine: a test fills a MachineAccounts value, passes it to WriteMachineAccounts and
 * then calls the helper, so the write has to come first. Tests that need made-up accounts or
 * faults call SKIP_ON_REAL_WINDOWS and compile the rest of their body for the simulation only. The
 * others run on both platforms, and OwnSidText and OwnAccountName tell them which account to
 * expect.
 */
#include "system/accounts.h"

#include <gtest/gtest.h>

#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "system_test_util.h"
#include "testsupport/registry_fixture.h"
#include <sddl.h>

#ifdef _WIN32
#define SECURITY_WIN32
#include <security.h>
#else
#include "winsim/accounts_control.h"
#include "winsim/machine_security.h"
#include "winsim/thread_control.h"
#endif

namespace {

// GoogleTest builds a new fixture object for each test, so each one gets its own machine_.
// TearDown runs while that member still exists.
class AccountsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
#ifndef _WIN32
        // The listing tests set the page size and the failure count through free functions, not
        // through machine_. Without the reset these settings could carry over into the next test
        // of the same process.
        winsim::ResetNetControls();
#endif
    }
    testsupport::ScopedMachine machine_;
};

// These texts are the reasons given to SKIP_ON_REAL_WINDOWS: they name what a test changes on the
// machine and so can do only in the simulation.
constexpr const char* kMachineAccounts = "local accounts and domain role written by the test";
constexpr const char* kListingFaults = "fault switches of the account listings";
using system_test::kMadeUpUser;

// The SID text of the account this process runs as, and its name as
// "DOMAIN\user": the simulated machine's administrator, or whoever runs the
// tests on Windows.
std::wstring OwnSidText()
{
#ifdef _WIN32
    HANDLE token = nullptr;
    std::wstring result;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        // The token query puts the SID behind the TOKEN_USER structure in the same buffer. A SID
        // takes at most 8 + 15 * 4 = 68 bytes, so 256 bytes hold both.
        BYTE buffer[256];
        DWORD size = 0;
        LPWSTR text = nullptr;
        // The conversion runs only when the token query succeeded, and it allocates the text,
        // hence the LocalFree. If either step fails, the result stays empty.
        if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
            result = text;
            ::LocalFree(text);
        }
        ::CloseHandle(token);
    }
    return result;
#else
    // RID 500 is the built-in administrator of a machine, the same account that OwnAccountName
    // returns by name.
    return winsim::MachineSid() + L"-500";
#endif
}

std::wstring OwnAccountName()
{
#ifdef _WIN32
    wchar_t name[514];
    // The size goes in as the capacity of the buffer and comes back, on success, as the length
    // without the terminator. That is why it can be the string's length below.
    ULONG size = 514;
    if (!::GetUserNameExW(NameSamCompatible, name, &size))
        return L"<unknown>";
    return std::wstring(name, size);
#else
    return L"WINSIM-PC\\Administrator";
#endif
}

#ifndef _WIN32
// Builds on the default accounts, so their groups and users remain. Callers may still change
// single fields, since nothing reaches the machine before WriteMachineAccounts. Expected values
// such as "DC1 $ Agent Users" and "\\DC1" depend on the names set here.
winsim::MachineAccounts DomainController(bool readOnly)
{
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.productType = VER_NT_DOMAIN_CONTROLLER;
    accounts.computerName = L"DC1";
    accounts.role = winsim::DomainRole::DomainController;
    accounts.readOnlyDc = readOnly;
    accounts.domainName = L"CORP";
    accounts.dnsDomainName = L"corp.example";
    accounts.dcName = L"DC1";
    return accounts;
}
#endif

std::wstring Text(PSID sid)
{
    wchar_t buffer[256];
    // A fatal ASSERT is not possible here, because GoogleTest allows it only in functions that
    // return void.
    EXPECT_TRUE(Windows::SidToString(buffer, sid));
    return buffer;
}

struct SidCase {
    const char* name;
    const wchar_t* text;
    const wchar_t* expected;  // null: the text itself
};
// The authority of a SID has 48 bits. Up to 4294967295 (2^32 - 1) it is written in decimal, above
// that in hex with twelve digits, so 0x10000000000 comes back with a leading zero. Hex input for
// small values comes back in decimal: 0x20 is 32 and 0x220 is 544. Eight sub-authorities are the
// most that is accepted; SidFromStringRejectsBadText tries nine.
const SidCase kSidCases[] = {
    {"Administrators", L"S-1-5-32-544", nullptr},
    {"Everyone", L"S-1-1-0", nullptr},
    {"LocalSystem", L"S-1-5-18", nullptr},
    {"HexAuthority", L"S-1-0x10000000000-7", L"S-1-0x010000000000-7"},
    {"DecimalTopOfRange", L"S-1-4294967295-1", nullptr},
    {"EightSubAuthorities", L"S-1-5-1-2-3-4-5-6-7-8", nullptr},
    {"HexSubAuthority", L"S-1-5-0x20-0x220", L"S-1-5-32-544"},
    // The NT authority itself: a SID may have no sub-authority at all.
    {"NoSubAuthority", L"S-1-5", nullptr},
};

TEST_F(AccountsTest, SidTextRoundTrips)
{
    for (const auto& c : kSidCases) {
        SCOPED_TRACE(c.name);
        PSID sid = Windows::SidFromString(c.text);
        // The assertion is fatal because the conversion and FreeSid below need a real SID. The
        // caller owns what SidFromString returns and releases it with FreeSid.
        ASSERT_NE(sid, nullptr);
        EXPECT_EQ(Text(sid), c.expected != nullptr ? c.expected : c.text);
        ::FreeSid(sid);
    }
}

TEST_F(AccountsTest, MachineSidRoundTripsAndNamesItsAccount)
{
    const std::wstring own = OwnSidText();
    PSID sid = Windows::SidFromString(own.c_str());
    ASSERT_NE(sid, nullptr);
    EXPECT_EQ(Text(sid), own);
    EXPECT_EQ(Windows::GetAccountNameBySid(sid), OwnAccountName());
    ::FreeSid(sid);
    EXPECT_EQ(Windows::GetAccountNameBySidString(L"S-1-5-32-544"), L"BUILTIN\\Administrators");
    // A SID that belongs to no account gives an empty name, not an error.
    EXPECT_EQ(Windows::GetAccountNameBySidString(L"S-1-5-21-1-2-3-4"), L"");
}

TEST_F(AccountsTest, SidFromStringRejectsBadText)
{
    // Each text breaks one rule: a revision other than 1, no authority, a wrong prefix, a dash
    // with nothing after it, a letter for a number, nine sub-authorities, or 4294967296, which is
    // one more than 32 bits can hold.
    for (const wchar_t* text : {L"S-2-5-32-544", L"S-1", L"X-1-5", L"S-1-5-", L"S-1-5-x", L"S-1-5-1-2-3-4-5-6-7-8-9",
                                L"S-1-5-4294967296", L""}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
        ::SetLastError(0);
        EXPECT_EQ(Windows::SidFromString(text), nullptr);
        // The last error was cleared before the call, so this value must have been set by
        // SidFromString itself and cannot be left over from an earlier round.
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_FALSE(Windows::SidToString(nullptr, nullptr));
}

TEST_F(AccountsTest, AdministratorAndMembership)
{
    // These two checks also run on real Windows, where the account running the tests is expected
    // to be in Users and not in Guests.
    EXPECT_TRUE(Windows::IsBuiltinGroupMember(DOMAIN_ALIAS_RID_USERS));
    EXPECT_FALSE(Windows::IsBuiltinGroupMember(DOMAIN_ALIAS_RID_GUESTS));
    // On Windows the test may run elevated or not; the stand-in's process
    // runs as the administrator.
    SKIP_ON_REAL_WINDOWS(kMadeUpUser);
#ifndef _WIN32
    EXPECT_TRUE(Windows::IsAdministrator());
    {
        // The identity lasts until the end of the block, after which the process counts as the
        // administrator again.
        testsupport::ScopedIdentity user(winsim::MachineUser(1001));
        EXPECT_FALSE(Windows::IsAdministrator());
        EXPECT_TRUE(Windows::IsBuiltinGroupMember(DOMAIN_ALIAS_RID_USERS));
    }
    // An impersonated standard user counts, not the process.
    winsim::SetImpersonationIdentity(L"bob", winsim::MachineUser(1002));
    // The token is made for the name "bob", whose identity was registered just before.
    // Impersonating it changes only the thread, while the process stays administrator, so the next
    // check shows which of the two is asked.
    HANDLE token = winsim::CreateTestToken(L"bob");
    ASSERT_TRUE(::ImpersonateLoggedOnUser(token));
    EXPECT_FALSE(Windows::IsAdministrator());
    ::RevertToSelf();
    ::CloseHandle(token);
    winsim::ResetIdentities();
    // With the impersonation reverted and the identities reset, the answer comes from the process
    // again.
    EXPECT_TRUE(Windows::IsAdministrator());
#endif
}

TEST_F(AccountsTest, CurrentUserNameAndPrivileges)
{
    wchar_t domain[257];
    wchar_t name[257];
    ASSERT_TRUE(Windows::GetCurrentUserName(domain, name));
    EXPECT_EQ(std::wstring(domain) + L"\\" + name, OwnAccountName());
    EXPECT_FALSE(Windows::GetCurrentUserName(nullptr, name));

    // Every token holds this one.
    bool everyoneListRead = false;
    // The return value says whether the privilege is held, and the flag whether the token's list
    // could be read at all. The flag starts as false, so true here must come from the call.
    EXPECT_TRUE(Windows::TokenHasPrivilege(L"SeChangeNotifyPrivilege", nullptr, everyoneListRead));
    EXPECT_TRUE(everyoneListRead);
    SKIP_ON_REAL_WINDOWS(kMadeUpUser);
#ifndef _WIN32
    bool listRead = false;
    EXPECT_TRUE(Windows::TokenHasPrivilege(L"SeSecurityPrivilege", nullptr, listRead));
    EXPECT_TRUE(listRead);
    EXPECT_TRUE(Windows::EnablePrivilege(L"SeSecurityPrivilege", nullptr, true));
    EXPECT_TRUE(Windows::EnablePrivilege(L"SeSecurityPrivilege", nullptr, false));
    // Held by the administrator's token only.
    testsupport::ScopedIdentity user(winsim::MachineUser(1001));
    // A privilege that is not held gives false while the flag stays true, which keeps "not held"
    // apart from "could not be read".
    EXPECT_FALSE(Windows::TokenHasPrivilege(L"SeSecurityPrivilege", nullptr, listRead));
    EXPECT_TRUE(listRead);
    // Enabling cannot add a privilege to a token. It fails for one the token does not hold.
    EXPECT_FALSE(Windows::EnablePrivilege(L"SeSecurityPrivilege", nullptr, true));
#endif
}

#ifndef _WIN32
struct RoleCase {
    const char* name;
    BYTE productType;
    winsim::DomainRole role;
    bool readOnly;
    bool dc;
    bool rodc;
};
// Only the domain controller rows expect dc to be true, and rodc needs the read-only mark as well.
const RoleCase kRoleCases[] = {
    {"Workstation", VER_NT_WORKSTATION, winsim::DomainRole::Workgroup, false, false, false},
    {"MemberServer", VER_NT_SERVER, winsim::DomainRole::Member, false, false, false},
    {"WritableDc", VER_NT_DOMAIN_CONTROLLER, winsim::DomainRole::DomainController, false, true, false},
    {"ReadOnlyDc", VER_NT_DOMAIN_CONTROLLER, winsim::DomainRole::DomainController, true, true, true},
};
#endif

TEST_F(AccountsTest, DomainControllerAndReadOnlyDetection)
{
    SKIP_ON_REAL_WINDOWS(kMachineAccounts);
#ifndef _WIN32
    for (const auto& c : kRoleCases) {
        SCOPED_TRACE(c.name);
        // Every row starts from the controller's accounts and changes only type, role and
        // read-only mark. The workstation is therefore called DC1 too, and the names cannot decide
        // the result.
        winsim::MachineAccounts accounts = DomainController(c.readOnly);
        accounts.productType = c.productType;
        accounts.role = c.role;
        winsim::WriteMachineAccounts(accounts);
        EXPECT_EQ(Windows::IsDomainController(), c.dc);
        EXPECT_EQ(Windows::IsRODC(), c.rodc);
    }
#endif
}

TEST_F(AccountsTest, DomainControllerName)
{
    SKIP_ON_REAL_WINDOWS(kMachineAccounts);
#ifndef _WIN32
    std::wstring name;
    Common::Error error = Windows::GetDCName(name);
    // The default machine has no domain controller to name, so the call returns an error with this
    // code. Below, an Error that converts to false means success.
    EXPECT_EQ(error.GetCode(), 0x140bb9u);
    winsim::MachineAccounts accounts = DomainController(false);
    accounts.role = winsim::DomainRole::Member;
    winsim::WriteMachineAccounts(accounts);
    EXPECT_FALSE(Windows::GetDCName(name));
    // The name comes back in server form: DC1 with two backslashes in front.
    EXPECT_EQ(name, L"\\\\DC1");
#endif
}

TEST_F(AccountsTest, GroupNameOnDomainController)
{
    SKIP_ON_REAL_WINDOWS(kMachineAccounts);
#ifndef _WIN32
    // The name stays as it is on an ordinary machine. On a controller the computer name and " $ "
    // go in front.
    EXPECT_EQ(UsersAndGroups::GetGroupName(L"Agent Users"), L"Agent Users");
    winsim::WriteMachineAccounts(DomainController(false));
    EXPECT_EQ(UsersAndGroups::GetGroupName(L"Agent Users"), L"DC1 $ Agent Users");
#endif
}

TEST_F(AccountsTest, GroupExistsIgnoresCaseOnMemberServer)
{
    SKIP_ON_REAL_WINDOWS(kMachineAccounts);
#ifndef _WIN32
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    // The fields are the group's name, its RID and its members.
    accounts.groups.push_back({L"Agent Users", 1010, {}});
    winsim::WriteMachineAccounts(accounts);
    EXPECT_TRUE(UsersAndGroups::GroupExists(L"Agent Users"));
    EXPECT_TRUE(UsersAndGroups::GroupExists(L"AGENT users"));
    EXPECT_FALSE(UsersAndGroups::GroupExists(L"Agent Admins"));
#endif
}

TEST_F(AccountsTest, GroupExistsOnDomainControllerByLookup)
{
    SKIP_ON_REAL_WINDOWS(kMachineAccounts);
#ifndef _WIN32
    winsim::MachineAccounts accounts = DomainController(true);
    accounts.groups.push_back({L"DC1 $ Agent Users", 1010, {}});
    winsim::WriteMachineAccounts(accounts);
    // The caller asks with the plain name although the group is stored as "DC1 $ Agent Users".
    // GetGroupSid below takes the stored name in full.
    EXPECT_TRUE(UsersAndGroups::GroupExists(L"Agent Users"));
    EXPECT_FALSE(UsersAndGroups::GroupExists(L"Other"));
    UsersAndGroups::SidHolder sid = UsersAndGroups::GetGroupSid(L"DC1 $ Agent Users");
    // The group's SID is the machine's SID followed by the RID given above, 1010.
    EXPECT_EQ(UsersAndGroups::GetSidString(sid), winsim::MachineSid() + L"-1010");
#endif
}

// A read-only controller finds a group by the name it was created with on the
// primary controller, not by the machine-named form; a member server by its
// local groups, without case.
TEST_F(AccountsTest, GroupExistsOnRodcByOwnName)
{
    SKIP_ON_REAL_WINDOWS(kMachineAccounts);
#ifndef _WIN32
    struct Case {
        const char* name;
        bool controller;
        // The machine has one added group, named by present, and the test looks for asked.
        std::wstring present;
        std::wstring asked;
        bool exists;
    };
    const Case cases[] = {
        {"RodcOwnName", true, L"Tarnis Operators", L"Tarnis Operators", true},
        {"RodcMachineNamedOnly", true, L"DC1 $ Tarnis Operators", L"Tarnis Operators", false},
        {"RodcMissing", true, L"Other", L"Tarnis Operators", false},
        {"MemberServerAnyCase", false, L"Tarnis Operators", L"TARNIS operators", true},
        {"MemberServerMissing", false, L"Other", L"Tarnis Operators", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::MachineAccounts accounts = c.controller ? DomainController(true) : winsim::DefaultAccounts();
        accounts.groups.push_back({c.present, 1010, {}});
        winsim::WriteMachineAccounts(accounts);
        EXPECT_EQ(UsersAndGroups::GroupExistsOnRodc(c.asked), c.exists);
    }
#endif
}

TEST_F(AccountsTest, GroupSidErrors)
{
    try {
        UsersAndGroups::GetGroupSid(L"Nobody");
        // FAIL returns from the test and throws nothing, so the handler below does not see it.
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), 0x2f60003u);
        EXPECT_EQ(error.GetDescription(), L"Failed to get SID of group 'Nobody'.");
        // The Windows code travels inside the error, next to the program's own code.
        EXPECT_EQ(InstSupp::GetWindowsErrorCode(error), static_cast<DWORD>(ERROR_NONE_MAPPED));
    }
    // SidHolder throws on bad text, where Windows::SidFromString returns null and sets the last
    // error.
    EXPECT_THROW(UsersAndGroups::SidHolder(std::wstring(L"S-2-1")), Common::Error);
    UsersAndGroups::SidHolder fromText(std::wstring(L"S-1-5-32-545"));
    EXPECT_EQ(UsersAndGroups::GetSidString(fromText), L"S-1-5-32-545");
}

TEST_F(AccountsTest, ListingsResumeOverSeveralCalls)
{
    SKIP_ON_REAL_WINDOWS(kMachineAccounts);
#ifndef _WIN32
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.users.push_back({L"alice", 1001});
    accounts.groups.push_back({L"Agent Users", 1010, {L"alice", L"Administrator", L"S-1-5-21-1-2-3-999"}});
    winsim::WriteMachineAccounts(accounts);
    // With one entry per page a listing needs several calls, so a helper that stops after the
    // first page, or starts over, fails the comparisons below.
    winsim::SetNetPageSize(1);

    std::list<std::wstring> groups;
    ASSERT_FALSE(Windows::LocalGetGroups(nullptr, groups));
    EXPECT_EQ(groups, (std::list<std::wstring>{L"Administrators", L"Users", L"Guests", L"Agent Users"}));

    std::list<Windows::LocalGroupMember> members;
    // The group was written as "Agent Users", so this also shows that the lookup ignores case.
    ASSERT_FALSE(Windows::LocalGroupGetMembers(nullptr, L"agent users", members));
    ASSERT_EQ(members.size(), 3u);
    auto it = members.begin();
    EXPECT_EQ(it->name, L"WINSIM-PC\\alice");
    EXPECT_EQ(it->kind, 0u);
    EXPECT_EQ(Text(it->sid), winsim::MachineSid() + L"-1001");
    ++it;
    EXPECT_EQ(it->name, L"WINSIM-PC\\Administrator");
    ++it;
    // The third member was given as a bare SID and not as a name, and it is reported with another
    // kind than alice.
    EXPECT_EQ(it->kind, 4u);
    // The members hold SIDs that are released here, so it->sid must be read before this call.
    Windows::ReleaseMembers(members);

    std::list<std::wstring> direct;
    ASSERT_FALSE(Windows::LocalUserGroupList(nullptr, L"alice", direct));
    // Only the group that names alice as a member is listed. Being in the machine's user list does
    // not put her into Users.
    EXPECT_EQ(direct, (std::list<std::wstring>{L"Agent Users"}));
#endif
}

TEST_F(AccountsTest, FailureInTheMiddleOfMembersEmptiesTheList)
{
    SKIP_ON_REAL_WINDOWS(kListingFaults);
#ifndef _WIN32
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.groups[0].members = {L"Administrator", L"Guest", L"Administrator"};
    winsim::WriteMachineAccounts(accounts);
    winsim::SetNetPageSize(1);
    // With pages of one entry, the first member arrives and the next call is refused. The members
    // already collected must not be returned as if they were the full list.
    winsim::FailNetListingAfter(1, ERROR_ACCESS_DENIED);
    std::list<Windows::LocalGroupMember> members;
    Common::Error error = Windows::LocalGroupGetMembers(nullptr, L"Administrators", members);
    EXPECT_EQ(error.GetCode(), 0x140bbbu);
    EXPECT_TRUE(members.empty());

    winsim::FailNetListingAfter(1, ERROR_ACCESS_DENIED);
    std::list<std::wstring> groups;
    EXPECT_TRUE(Windows::LocalGetGroups(nullptr, groups));
    // The group listing behaves differently: it reports the error too, but keeps the names read
    // before it.
    EXPECT_EQ(groups, (std::list<std::wstring>{L"Administrators"}));
#endif
}

TEST_F(AccountsTest, NetApiErrors)
{
    struct Case {
        DWORD status;
        uint32_t code;
    };
    // Status 0 gives code 0, which is no error. 1379 and 2223 share the code for an existing
    // group, and 1376 has the code that a missing group gives at the end of this test.
    for (const Case& c : {Case{0, 0}, Case{1379, 0x140bc4}, Case{2223, 0x140bc4}, Case{1376, 0x140bc3},
                          Case{2453, 0x140bc7}, Case{31, 0x140bb8}}) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(Windows::MakeNetApiError(COMMON_LOCATION, c.status).GetCode(), c.code);
    }
    EXPECT_EQ(Windows::MakeNetApiError(COMMON_LOCATION, 2223).GetDescription(), L"The specified group already exists.");
    // Wine lists no members of a missing group where Windows answers
    // NERR_GroupNotFound.
    if (testsupport::UnderWine())
        return;
    std::list<Windows::LocalGroupMember> members;
    EXPECT_EQ(Windows::LocalGroupGetMembers(nullptr, L"Missing", members).GetCode(), 0x140bc3u);
}

std::wstring DaclText(const Windows::SecurityDescriptorHolder& holder)
{
    LPWSTR text = nullptr;
    // Only the DACL is asked for, so owner, group and audit entries do not appear. The text is
    // allocated by Windows and released with LocalFree, which accepts null.
    EXPECT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(holder.attributes.lpSecurityDescriptor,
                                                                        SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                        &text, nullptr));
    std::wstring result = text != nullptr ? text : L"";
    ::LocalFree(text);
    return result;
}

TEST_F(AccountsTest, SecurityDescriptorFromTriples)
{
    // The list ends at the entry with a null SID. "!curuser" stands for the account running the
    // process, as the check against OwnSidText shows.
    Windows::SecurityDescriptorHolder holder({{L"!curuser", KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE},
                                              {L"S-1-5-18", GENERIC_READ, 0},
                                              {nullptr, 0, 0}});
    ASSERT_EQ(holder.code, 0u);
    EXPECT_EQ(holder.attributes.nLength, sizeof(SECURITY_ATTRIBUTES));
    const std::wstring dacl = DaclText(holder);
    // In SDDL an access entry ends with its SID after two empty GUID fields, hence the three
    // semicolons. Well-known SIDs appear as aliases: SY for S-1-5-18 and BU for S-1-5-32-545.
    EXPECT_NE(dacl.find(L";;;" + OwnSidText() + L")"), std::wstring::npos) << dacl;
    EXPECT_NE(dacl.find(L";;;SY)"), std::wstring::npos) << dacl;

    Windows::SecurityDescriptorHolder other(L"S-1-5-32-545", GENERIC_READ, 0);
    ASSERT_EQ(holder.AddEntriesFrom(other), 0u);
    EXPECT_NE(DaclText(holder).find(L";;;BU)"), std::wstring::npos);

    Windows::SecurityDescriptorHolder bad(L"S-2-5", GENERIC_READ, 0);
    // The constructor reports a bad SID through code and leaves the descriptor null; it does not
    // throw.
    EXPECT_EQ(bad.code, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(bad.attributes.lpSecurityDescriptor, nullptr);
    // A null SID means no entries at all, which is not an error but yields no descriptor either.
    Windows::SecurityDescriptorHolder none(nullptr, 0, 0);
    EXPECT_EQ(none.code, 0u);
    EXPECT_EQ(none.attributes.lpSecurityDescriptor, nullptr);
}

}  // namespace
