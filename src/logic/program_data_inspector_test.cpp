// The program-data folder check of the launch conditions on machines whose
// folder was made beforehand by various accounts.
#include "logic/launch_checks.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <string>
#include <vector>

#include "files/file_object.h"
#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "launch_test_util.h"
#include "testsupport/machine_fixture.h"
#include "winsim/accounts_control.h"
#include "winsim/machine_security.h"

namespace {

constexpr wchar_t kFolder[] = L"C:\\ProgramData\\Varonel";
// Examine's result is compared with these texts word for word. The messages show the folder with a
// trailing backslash, which kFolder does not have.
const std::wstring kForeign = L"Folder C:\\ProgramData\\Varonel\\ is created by non-administrator. Delete this folder "
                              L"manually, and then start the installation again.";
const std::wstring kLink = L"Folder C:\\ProgramData\\Varonel\\ is a link to another folder. Delete this link "
                           L"manually, and then start the installation again.";

// Makes a folder with the descriptor given as SDDL.
void MakeFolder(const std::wstring& path, const std::wstring& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A failed assertion in this helper returns from the helper only; the calling test records the
    // failure and carries on.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                       nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const BOOL made = ::CreateDirectoryW(path.c_str(), &attributes);
    // Read before LocalFree, which could overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    ASSERT_TRUE(made) << "error " << error;
}

// The folder made beforehand by the machine's user of that RID, who owns it.
void MakeFolderOf(DWORD rid)
{
    // The process takes on the user's identity while it makes the folder, so the owner named in
    // the descriptor is the creator itself. The identity is reset afterwards even if MakeFolder
    // fails, because its assertions leave only that function.
    const winsim::TokenIdentity user = winsim::MachineUser(rid);
    winsim::SetProcessIdentity(user);
    MakeFolder(kFolder, L"O:" + user.user);
    winsim::ResetIdentities();
}

// The default accounts turned into a controller of the domain CORP. Tests add their own users and
// groups to the returned copy, which takes effect once it goes through WriteMachineAccounts.
winsim::MachineAccounts DomainController()
{
    winsim::MachineAccounts accounts = winsim::DefaultAccounts();
    accounts.productType = 2;  // domain controller
    accounts.computerName = L"DC1";
    accounts.role = winsim::DomainRole::DomainController;
    accounts.domainName = L"CORP";
    accounts.dnsDomainName = L"corp.example";
    accounts.dcName = L"DC1";
    return accounts;
}

// Adds a member to the local group of that name.
void AddMember(winsim::MachineAccounts& accounts, const std::wstring& group, const std::wstring& member)
{
    // Only the first group of that name gets the member. An unknown name fails the test instead of
    // being skipped, since the expected result would otherwise rest on a membership that was never
    // set up.
    for (auto& existing : accounts.groups)
        if (existing.name == group) {
            existing.members.push_back(member);
            return;
        }
    FAIL() << "no group";
}

// Runs the inspector against a simulated machine. Each test prepares accounts and the folder
// first, then calls Examine, where an empty list means the folder was accepted.
class ProgramDataInspector : public testsupport::MachineTest {
protected:
    // CreateDirectoryW makes just the last part of a path, so the parent has to exist before a
    // test can make kFolder.
    void SetUp() override { ASSERT_TRUE(::CreateDirectoryW(L"C:\\ProgramData", nullptr)); }
    // Returns to the default identity even when a test stopped early while acting as another
    // account.
    void TearDown() override { winsim::ResetIdentities(); }

    // Returns the message texts in the order reported. The severity is checked here once for all
    // tests: whatever the inspector reports must block the installation.
    static std::vector<std::wstring> Examine()
    {
        logic_test::MessageList list;
        EnterpriseInstaller::ProgramDataPermissionsInspector().Examine(list);
        for (const auto& message : list.messages)
            EXPECT_EQ(message.severity, EnterpriseInstaller::MessageSeverity::Blocking);
        return list.Texts();
    }
};

TEST_F(ProgramDataInspector, MissingFolderIsNotLookedAt)
{
    // Only the parent made by SetUp exists at this point, so the absence of kFolder must produce
    // no message.
    EXPECT_TRUE(Examine().empty());
}

TEST_F(ProgramDataInspector, OwnersOfLocalAccounts)
{
    struct Case {
        const char* name;
        const wchar_t* owner;  // SDDL owner; null: made by user 1001
        bool administratorMember;
        std::vector<std::wstring> expected;
    };
    // The last two rows differ only in the membership of user 1001, so that alone decides between
    // acceptance and kForeign.
    const Case cases[] = {
        {"Administrators", L"BA", false, {}},
        {"LocalSystem", L"SY", false, {}},
        // A local administrator account is trusted like the group.
        {"MemberOfAdministrators", nullptr, true, {}},
        {"OrdinaryUser", nullptr, false, {kForeign}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets its own machine, otherwise the folder left by the previous row would make
        // CreateDirectoryW fail. The parent folder from SetUp is not on it and is made again.
        testsupport::ScopedMachine machine;
        ASSERT_TRUE(::CreateDirectoryW(L"C:\\ProgramData", nullptr));
        winsim::MachineAccounts accounts = winsim::DefaultAccounts();
        accounts.users.push_back({L"alice", 1001});
        if (c.administratorMember)
            AddMember(accounts, L"Administrators", L"alice");
        // The changes above were made to a local copy; they must be written before Examine looks
        // up the owner.
        winsim::WriteMachineAccounts(accounts);
        if (c.owner) {
            // Only LocalSystem itself may make a folder that LocalSystem owns.
            if (std::wstring(c.owner) == L"SY")
                winsim::SetProcessIdentity(winsim::LocalSystem());
            MakeFolder(kFolder, std::wstring(L"O:") + c.owner);
            winsim::ResetIdentities();
        } else
            MakeFolderOf(1001);
        EXPECT_EQ(Examine(), c.expected);
    }
}

TEST_F(ProgramDataInspector, LinkWhateverTheOwner)
{
    // The target belongs to Administrators, an owner accepted in the table above, so the message
    // can only be due to the link.
    MakeFolder(L"C:\\Shared", L"O:BA");
    file_ptr<winnt_dir> current(open_current_dir());
    ASSERT_TRUE(current);
    current->CreateSymLink(kFolder, L"C:\\Shared", 0, 0);
    ASSERT_FALSE(current->GetError()) << Common::ErrorToUtf8(current->GetError());
    EXPECT_EQ(Examine(), std::vector<std::wstring>{kLink});
}

TEST_F(ProgramDataInspector, DomainAdministratorThroughTheDomainGroup)
{
    winsim::MachineAccounts accounts = DomainController();
    accounts.users.push_back({L"alice", 1001});
    accounts.users.push_back({L"bob", 1002});
    // Alice reaches Administrators in two steps, through the domain group Domain Admins and that
    // group's entry in the local one. No direct membership is added, so the inspector has to
    // follow nested groups.
    accounts.globalGroups.push_back({L"Domain Admins", {L"alice"}});
    AddMember(accounts, L"Administrators", L"CORP\\Domain Admins");
    // A well-known principal instead of an account made by this test; its presence among the
    // members must not keep alice from being found.
    AddMember(accounts, L"Administrators", L"NT AUTHORITY\\INTERACTIVE");
    winsim::WriteMachineAccounts(accounts);
    MakeFolderOf(1001);
    EXPECT_TRUE(Examine().empty());
}

TEST_F(ProgramDataInspector, GroupsThatContainEachOtherAreListedOnce)
{
    // A group reached again through its own domain name: without a guard the
    // listing would never end.
    winsim::MachineAccounts accounts = DomainController();
    accounts.users.push_back({L"bob", 1002});
    accounts.globalGroups.push_back({L"Loop", {}});
    // The group's only member is the group itself, so expanding Administrators leads to CORP\Loop
    // and from there back to CORP\Loop.
    accounts.groups.push_back({L"CORP\\Loop", 1200, {L"CORP\\Loop"}});
    AddMember(accounts, L"Administrators", L"CORP\\Loop");
    winsim::WriteMachineAccounts(accounts);
    // Bob is put in no group, so the search cannot stop early at a match and has to run through
    // the loop before it reports kForeign.
    MakeFolderOf(1002);
    EXPECT_EQ(Examine(), std::vector<std::wstring>{kForeign});
}

}  // namespace
