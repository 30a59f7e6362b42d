// The domain-controller logon account page as the user meets it: the role
// of the machine explained, the stored account in the boxes, the account
// proved by a real logon on the machine and then by the group check batch of
// a read-only domain controller, the account stored only when both pass.
#include "pages/page_logon_account_dc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The folder pages' host uses the edit boxes without including them.
#include "widgets/edit_boxes.h"
#include "folder_pages_test_util.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "logic/cloud_installer_logic.h"
#include "logic/error_codes.h"
#include "logic/installation_option_checks.h"
#include "pages/panel_select_user_account.h"
#include "summary_rows_test_util.h"
#include "testsupport/log_capture.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/registry_fixture.h"
#include "testsupport/test_display.h"
#include "wizard/wizard_commands.h"

#include "testpeers/directory_peer.h"

#ifndef _WIN32
#define LDAP_DEPRECATED 0
#include <lber.h>
#include <ldap.h>

#include <fstream>

#include "winsim/accounts_control.h"
#include "winsim/cert_store_control.h"
#include "winsim/directory_control.h"
#include "winsim/processes.h"
#endif

namespace {

namespace Commands = VexaInstaller::Commands;
using EnterpriseInstaller::ComponentExpert;
using folder_pages_test::PageHost;
using summary_rows_test::MakeSpecification;
using summary_rows_test::MakeUnit;
using VexaInstaller::PageLogonAccountDC;

constexpr wchar_t kComponent[] = L"agentCore";
constexpr wchar_t kUser[] = L"svc-backup";
// The account as a domain account is given.
constexpr wchar_t kLogin[] = L"CORP\\svc-backup";
constexpr wchar_t kPassword[] = L"Blue lantern 42";
constexpr char kPasswordUtf8[] = "Blue lantern 42";

#define SKIP_WITHOUT_MACHINE_ACCOUNTS()                                                                 \
    SKIP_ON_REAL_WINDOWS("the machine's role, its accounts and their passwords are set through the " \
                         "stand-in's controls")

const std::wstring kOtherwise = L"Otherwise, the service will not be able to start. Please do not change this "
                                L"account to a different one after the installation.";

// The facts a machine type answers, as given.
struct RoleFacts : VexaInstaller::MachineType {
    bool readOnly = false, controller = false, member = false, cluster = false;
    RoleFacts(bool readOnly, bool controller, bool member, bool cluster)
        : readOnly(readOnly), controller(controller), member(member), cluster(cluster)
    {
    }
    bool IsReadOnlyDomainController() override { return readOnly; }
    bool IsDomainController() override { return controller; }
    bool IsInDomain() override { return member; }
    bool IsHyperVCluster() override { return cluster; }
    bool HasClusteredSqlServer() override { return false; }
};

// The user's answer to the question about an account that is no
// administrator; how often it was asked.
class Answer : public VexaInstaller::AdministratorRequiredCallback {
public:
    explicit Answer(bool yes) : yes_(yes) {}
    bool Query() override
    {
        ++asked;
        return yes_;
    }
    int asked = 0;

private:
    bool yes_;
};

// The page's logic: the real settings over the component's unit, the
// machine's role as the local machine type measures it.
class DcLogic : public summary_rows_test::PanelLogic {
public:
    explicit DcLogic(EnterpriseInstaller::SpecificationPtr specification)
        : PanelLogic(specification, summary_rows_test::Run::NewInstallation)
    {
        LocalContext().machineType = std::make_shared<VexaInstaller::LocalMachineType>();
    }
};

class DcPage : public testsupport::MachineTest {
protected:
    // A domain controller (read-only when asked) of CORP whose accounts are
    // the domain's, with the service account and the groups given.
    void MakeController(bool readOnly, const std::vector<std::wstring>& groups)
    {
#ifndef _WIN32
        winsim::MachineAccounts accounts = winsim::DefaultAccounts();
        accounts.productType = 2;
        accounts.computerName = L"DC1";
        accounts.role = winsim::DomainRole::DomainController;
        accounts.readOnlyDc = readOnly;
        accounts.domainName = L"CORP";
        accounts.dnsDomainName = L"corp.example";
        accounts.dcName = L"DC0";
        accounts.users.push_back({kUser, 1200});
        DWORD rid = 1300;
        for (const auto& group : groups)
            accounts.groups.push_back({group, rid++, {}});
        winsim::WriteMachineAccounts(accounts);
        winsim::SetLogonPassword(kUser, kPassword);
#else
        (void)readOnly;
        (void)groups;
#endif
    }

    static void RegisterGroup(const std::wstring& group)
    {
        testsupport::AddRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varonel\\Installer\\CreatedUserGroups]\n\"" +
                                 Core::ConvertToUtf8(group) + "\"=\"S-1-5-21-1-2-3-1300\"\n");
    }

    // The component's account as stored: "system", "new" or "custom" with
    // that login and password.
    std::shared_ptr<DcLogic> Logic(const std::wstring& mode, const std::wstring& login = L"",
                                   const std::wstring& password = L"")
    {
        auto unit = MakeUnit(kComponent, {{"selection.state", L"1"},
                                          {"msi.feature", L"Core"},
                                          {"settings.serviceUser.account", mode},
                                          {"settings.serviceUser.login", login},
                                          {"settings.serviceUser.password", password},
                                          {"settings.serviceUser.administratorIsPrefered", L"0"}});
        return std::make_shared<DcLogic>(MakeSpecification({unit}));
    }

    static std::shared_ptr<VexaInstaller::Account> AccountOf(const std::shared_ptr<DcLogic>& logic)
    {
        return logic->GetAccountManagement()->GetAccountFor(kComponent);
    }

    // The page shown as the wizard shows it: told first, then shown.
    PageLogonAccountDC* ShowPage(const std::shared_ptr<DcLogic>& logic, std::shared_ptr<Answer> answer = nullptr)
    {
        if (!answer)
            answer = std::make_shared<Answer>(true);
        auto* page = new PageLogonAccountDC(&host_.host, logic, answer, kComponent);
        host_.handler = page;
        page->OnPageShowing();
        page->Show();
        host_.host.Pump();
        return page;
    }

    static void Fill(PageLogonAccountDC* page, const std::wstring& user, const std::wstring& password)
    {
        page->GetAccountPanel()->SetUserName(user);
        page->GetAccountPanel()->SetPassword(password);
        page->OnEditChanged(MAKEWPARAM(VexaInstaller::PanelSelectUserAccount::kPasswordBoxId, EN_CHANGE));
    }

    bool WaitForEnd(const PageLogonAccountDC& page)
    {
        return host_.PumpUntil([&page] { return !page.IsChecking(); });
    }

    static bool ErrorShown(const PageLogonAccountDC& page) { return page.GetErrorText()->IsVisibleFlag(); }

    PageHost host_;
};

// Each role the machine can have gives its own text; the first that holds
// wins, so a read-only controller is never told the plain controller's text
// and a controller in a cluster gets the combined one.
TEST_F(DcPage, RoleTextFollowsTheMachinesRole)
{
    const std::wstring article = PageLogonAccountDC::kReadOnlyControllerArticle;
    const std::wstring readOnly =
        L"This machine is a read-only domain controller. You need to manually configure the user accounts and add "
        L"them to the relevant groups on the primary domain controller. For more details, see <url=\"" +
        article + L"\">" + article + L"</url>. " + kOtherwise;
    const std::wstring both =
        L"This machine is a domain controller and a node of a Hyper-V cluster. Specify an existing domain user "
        L"account that has the 'Log on as a service' privilege and has administrative privileges on all failover "
        L"cluster nodes. " + kOtherwise;
    const std::wstring controller = L"This machine is a domain controller. Specify an existing domain user account "
                                    L"that has the 'Log on as a service' privilege. " + kOtherwise;
    const std::wstring cluster =
        L"This machine is a node of a Hyper-V cluster. To protect clustered virtual machines, specify a domain user "
        L"account that has administrative privileges on all failover cluster nodes. You can specify the account "
        L"here or when you will configure backup of the virtual machines (protection plan's credentials). " +
        kOtherwise;
    const std::wstring member =
        L"This machine is a domain member. If the 'Log on as a service' privilege is restricted in the domain, "
        L"specify an existing domain user account that has the 'Log on as a service' privilege. " + kOtherwise;
    struct Case {
        const char* name;
        bool readOnly, controller, member, cluster;
        const std::wstring& text;
    };
    const std::wstring none;
    const Case cases[] = {
        {"ReadOnlyController", true, true, true, false, readOnly},
        {"ReadOnlyControllerInCluster", true, true, true, true, readOnly},
        {"ControllerInCluster", false, true, true, true, both},
        {"Controller", false, true, true, false, controller},
        {"ClusterNodeInDomain", false, false, true, true, cluster},
        {"Member", false, false, true, false, member},
        {"Workgroup", false, false, false, false, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoleFacts facts(c.readOnly, c.controller, c.member, c.cluster);
        EXPECT_EQ(VexaInstaller::GetMachineRoleText(facts), c.text);
    }
    EXPECT_EQ(article.rfind(L"https://", 0), 0u);
}

// Opening the page: the role as the machine measures it, or for an upgrade
// the request for the password only with the user name fixed; the stored
// account in the boxes (none for the suite's or a new account); a stored
// error of the unattended check shown at once.
TEST_F(DcPage, ShowsTheRoleAndTheStoredAccount)
{
    SKIP_WITHOUT_MACHINE_ACCOUNTS();
    MakeController(true, {});
    const std::wstring passwordOnly =
        L"Specify the account password. The installer will use this account to update the service.";
    const Common::Error groupMissing(COMMON_LOCATION, VexaInstaller::ErrorCode::RodcGroupNotFound,
                                     L"Group 'Tarnis Operators' is not found.");
    struct Case {
        const char* name;
        std::wstring mode;
        bool upgrading;
        Common::Error stored;
        std::wstring user, password;  // shown in the boxes
        bool userEditable;
        bool doneEnabled;
    };
    const Case cases[] = {
        {"SuiteAccounts", L"system", false, {}, L"", L"", true, false},
        {"NewAccount", L"new", false, {}, L"", L"", true, false},
        {"Custom", L"custom", false, {}, L"CORP\\svc-backup", L"old secret", true, true},
        {"CustomWithStoredError", L"custom", false, groupMissing, L"CORP\\svc-backup", L"old secret", true, true},
        {"Upgrading", L"custom", true, {}, L"CORP\\svc-backup", L"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto logic = Logic(c.mode, L"CORP\\svc-backup", c.upgrading ? L"" : L"old secret");
        if (c.upgrading)
            logic->Local().expert->upgrade[kComponent] = ComponentExpert::UpgradeUpdate;
        AccountOf(logic)->SetError(c.stored);
        PageLogonAccountDC* page = ShowPage(logic);

        EXPECT_EQ(page->GetTitle()->GetText(), L"Attention required");
        const std::wstring role = page->GetRolePanel()->GetTextWidget()->GetText();
        if (c.upgrading) {
            EXPECT_EQ(role, passwordOnly);
        } else {
            EXPECT_EQ(role.rfind(L"This machine is a read-only domain controller.", 0), 0u);
        }
        auto* panel = page->GetAccountPanel();
        EXPECT_EQ(panel->GetUserName(), c.user);
        EXPECT_EQ(panel->GetPassword(), c.password);
        EXPECT_EQ(panel->GetUserNameBox()->IsEnabled(), c.userEditable);
        EXPECT_EQ(panel->GetBrowseButton()->IsVisibleFlag(), c.userEditable);
        EXPECT_TRUE(panel->GetPasswordBox()->IsEnabled());
        EXPECT_EQ(page->GetButton(Commands::kDone)->IsEnabled(), c.doneEnabled);
        EXPECT_EQ(ErrorShown(*page), c.stored.GetCode() != 0);
        if (c.stored.GetCode() != 0) {
            EXPECT_EQ(page->GetErrorText()->GetText(), L"Group 'Tarnis Operators' is not found.");
        }
        delete page;
    }
}

// A wrong password keeps the user on the page with the reason and starts no
// group check; once corrected, Done proves the account, runs the (trivial)
// group check off a read-only controller and stores exactly the checked
// account. The password is never written to the log.
TEST_F(DcPage, WrongPasswordThenRightStoresTheCheckedAccount)
{
    SKIP_WITHOUT_MACHINE_ACCOUNTS();
    MakeController(false, {});
    testsupport::LogCapture log(machine_);
    auto logic = Logic(L"new");
    AccountOf(logic)->SetError(Common::Error(COMMON_LOCATION, 0x62757E, L"stale"));
    PageLogonAccountDC* page = ShowPage(logic);

    Fill(page, kLogin, L"Blue lantern 41");
    ASSERT_TRUE(page->GetButton(Commands::kDone)->IsEnabled());
    host_.host.commands.clear();
    page->GetButton(Commands::kDone)->DispatchCommand(Commands::kDone, 0);
    EXPECT_FALSE(page->IsChecking());
    EXPECT_TRUE(ErrorShown(*page));
    EXPECT_EQ(page->GetErrorText()->GetText(), L"The password is incorrect.");
    EXPECT_TRUE(AccountOf(logic)->IsNewAccount());
    EXPECT_TRUE(host_.Commands().empty());

    // Typing hides the reason again.
    Fill(page, kLogin, kPassword);
    EXPECT_FALSE(ErrorShown(*page));
    page->GetButton(Commands::kDone)->DispatchCommand(Commands::kDone, 0);
    EXPECT_TRUE(page->IsChecking());
    ASSERT_TRUE(WaitForEnd(*page));
    EXPECT_FALSE(ErrorShown(*page));
    const auto account = AccountOf(logic);
    EXPECT_FALSE(account->IsNewAccount());
    EXPECT_FALSE(account->IsSystemAccount());
    EXPECT_EQ(account->GetCredentials().login, kLogin);
    EXPECT_EQ(account->GetCredentials().password, kPassword);
    EXPECT_EQ(account->GetError().GetCode(), 0u);
    EXPECT_EQ(host_.Commands(), std::vector<int>{Commands::kSettingsStored});

    const std::string logged = log.Text();
    EXPECT_NE(logged.find("We are not in Read-Only Domain Controller. Nothing to do."), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kPasswordUtf8), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Blue lantern 41"), std::string::npos) << logged;
}

// While the group check runs nothing can be typed or pressed, a second Done
// and a Back that still arrive do nothing, and what is stored at the end is
// what was checked, not what the boxes hold by then.
TEST_F(DcPage, WhileCheckingThePageIsFrozenAndStoresWhatWasChecked)
{
    SKIP_WITHOUT_MACHINE_ACCOUNTS();
    MakeController(false, {});
    testsupport::LogCapture log(machine_);
    auto logic = Logic(L"system");
    PageLogonAccountDC* page = ShowPage(logic);
    Fill(page, kLogin, kPassword);
    host_.host.commands.clear();
    page->GetButton(Commands::kDone)->DispatchCommand(Commands::kDone, 0);

    // The batch's end comes back only through this thread's messages, which
    // nobody serves yet: the check is still running.
    ASSERT_TRUE(page->IsChecking());
    auto* panel = page->GetAccountPanel();
    EXPECT_FALSE(panel->GetUserNameBox()->IsEnabledInTree());
    EXPECT_FALSE(panel->GetPasswordBox()->IsEnabledInTree());
    EXPECT_FALSE(::IsWindowEnabled(panel->GetPasswordBox()->GetControlWindow()));
    EXPECT_FALSE(panel->GetBrowseButton()->IsEnabledInTree());
    EXPECT_FALSE(page->GetButton(Commands::kDone)->IsEnabled());
    EXPECT_FALSE(page->GetButton(Commands::kBack)->IsEnabled());

    // What a script could still change, and commands that still arrive.
    Fill(page, L"someone-else", L"another password");
    EXPECT_FALSE(page->GetButton(Commands::kDone)->IsEnabled());
    page->GetButton(Commands::kDone)->DispatchCommand(Commands::kDone, 0);
    page->GetButton(Commands::kBack)->DispatchCommand(Commands::kBack, 0);
    EXPECT_TRUE(host_.Commands().empty());

    ASSERT_TRUE(WaitForEnd(*page));
    EXPECT_FALSE(ErrorShown(*page));
    EXPECT_EQ(AccountOf(logic)->GetCredentials().login, kLogin);
    EXPECT_EQ(AccountOf(logic)->GetCredentials().password, kPassword);
    EXPECT_EQ(host_.Commands(), std::vector<int>{Commands::kSettingsStored});
    // One check ran.
    const std::string logged = log.Text();
    EXPECT_EQ(logged.find("Component ID"), logged.rfind("Component ID")) << logged;
    // Everything usable again.
    EXPECT_TRUE(panel->GetUserNameBox()->IsEnabledInTree());
    EXPECT_TRUE(::IsWindowEnabled(panel->GetPasswordBox()->GetControlWindow()));
    EXPECT_TRUE(page->GetButton(Commands::kBack)->IsEnabled());
    EXPECT_TRUE(page->GetButton(Commands::kDone)->IsEnabled());
}

// An upgrade asks for the password only: the user name stays fixed through
// the check and after it, and the new password is stored with it.
TEST_F(DcPage, UpgradeTakesOnlyTheNewPassword)
{
    SKIP_WITHOUT_MACHINE_ACCOUNTS();
    MakeController(false, {});
    auto logic = Logic(L"custom", kLogin, L"");
    logic->Local().expert->upgrade[kComponent] = ComponentExpert::UpgradeUpdate;
    PageLogonAccountDC* page = ShowPage(logic);
    auto* panel = page->GetAccountPanel();
    ASSERT_FALSE(panel->GetUserNameBox()->IsEnabled());
    EXPECT_FALSE(page->GetButton(Commands::kDone)->IsEnabled());
    panel->SetPassword(kPassword);
    page->OnEditChanged(MAKEWPARAM(VexaInstaller::PanelSelectUserAccount::kPasswordBoxId, EN_CHANGE));
    ASSERT_TRUE(page->GetButton(Commands::kDone)->IsEnabled());
    host_.host.commands.clear();
    page->GetButton(Commands::kDone)->DispatchCommand(Commands::kDone, 0);
    ASSERT_TRUE(WaitForEnd(*page));
    EXPECT_EQ(host_.Commands(), std::vector<int>{Commands::kSettingsStored});
    EXPECT_EQ(AccountOf(logic)->GetCredentials().login, kLogin);
    EXPECT_EQ(AccountOf(logic)->GetCredentials().password, kPassword);
    EXPECT_FALSE(panel->GetUserNameBox()->IsEnabled());
    EXPECT_FALSE(::IsWindowEnabled(panel->GetUserNameBox()->GetControlWindow()));
    EXPECT_FALSE(panel->GetBrowseButton()->IsVisibleFlag());
    EXPECT_TRUE(panel->GetPasswordBox()->IsEnabled());
}

// On a read-only domain controller the batch checks the component's groups:
// a missing group keeps the page with the reason, logged, nothing stored;
// once the group is there and registered the account is stored.
TEST_F(DcPage, ReadOnlyControllerChecksTheGroups)
{
    SKIP_WITHOUT_MACHINE_ACCOUNTS();
    const std::vector<std::wstring>& groups = VexaInstaller::GetRodcGroupsOf(kComponent);
    ASSERT_FALSE(groups.empty());
    MakeController(true, {});
    testsupport::LogCapture log(machine_);
    auto logic = Logic(L"system");
    // The finding that flagged the summary's row before the page opened.
    AccountOf(logic)->SetError(Common::Error(COMMON_LOCATION, 0x62757E, L"Group 'x' is not found."));
    PageLogonAccountDC* page = ShowPage(logic);
    Fill(page, kLogin, kPassword);
    host_.host.commands.clear();
    page->GetButton(Commands::kDone)->DispatchCommand(Commands::kDone, 0);
    ASSERT_TRUE(WaitForEnd(*page));
    EXPECT_TRUE(ErrorShown(*page));
    EXPECT_EQ(page->GetErrorText()->GetText().rfind(L"Group '" + groups.front() + L"' is not found.", 0), 0u);
    EXPECT_TRUE(AccountOf(logic)->IsSystemAccount());
    // A failed check is no pass: the row stays flagged.
    EXPECT_NE(AccountOf(logic)->GetError().GetCode(), 0u);
    EXPECT_TRUE(host_.Commands().empty());
    EXPECT_NE(log.Text().find("is not found."), std::string::npos);
    EXPECT_TRUE(page->GetButton(Commands::kDone)->IsEnabled());

    MakeController(true, groups);
    for (const auto& group : groups)
        RegisterGroup(group);
    page->GetButton(Commands::kDone)->DispatchCommand(Commands::kDone, 0);
    ASSERT_TRUE(WaitForEnd(*page));
    EXPECT_FALSE(ErrorShown(*page));
    EXPECT_EQ(AccountOf(logic)->GetCredentials().login, kLogin);
    EXPECT_EQ(AccountOf(logic)->GetError().GetCode(), 0u);
    EXPECT_EQ(host_.Commands(), std::vector<int>{Commands::kSettingsStored});
    EXPECT_EQ(log.Text().find(kPasswordUtf8), std::string::npos);
}

// An account that is no administrator for a component that prefers one:
// NO leaves the page silently with nothing stored, YES goes on.
TEST_F(DcPage, NonAdministratorAskedFirst)
{
    SKIP_WITHOUT_MACHINE_ACCOUNTS();
    MakeController(false, {});
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        auto logic = Logic(L"system");
        logic->GetSpecification()->Get(kComponent)->SetProperty("settings.serviceUser.administratorIsPrefered", L"1");
        auto answer = std::make_shared<Answer>(yes);
        PageLogonAccountDC* page = ShowPage(logic, answer);
        Fill(page, kLogin, kPassword);
        host_.host.commands.clear();
        page->GetButton(Commands::kDone)->DispatchCommand(Commands::kDone, 0);
        EXPECT_EQ(answer->asked, 1);
        if (yes) {
            ASSERT_TRUE(WaitForEnd(*page));
            EXPECT_EQ(AccountOf(logic)->GetCredentials().login, kLogin);
            EXPECT_EQ(host_.Commands(), std::vector<int>{Commands::kSettingsStored});
        } else {
            EXPECT_FALSE(page->IsChecking());
            EXPECT_FALSE(ErrorShown(*page));
            EXPECT_TRUE(AccountOf(logic)->IsSystemAccount());
            EXPECT_TRUE(host_.Commands().empty());
        }
        delete page;
    }
}

#ifndef _WIN32
// A global security group made in the directory peer's test folder, as an
// administrator makes it on the primary controller; false with the reason.
bool AddDirectoryGroup(const testpeers::DirectoryPeer& peer, const std::wstring& name, std::string& error)
{
    const std::string caFile = testing::TempDir() + "directory-peer-ca.pem";
    std::ofstream(caFile, std::ios::binary) << peer.CaPem();
    LDAP* ld = nullptr;
    int rc = ldap_initialize(&ld, ("ldaps://" + peer.Host() + ":636").c_str());
    if (rc == LDAP_SUCCESS) {
        const int version = LDAP_VERSION3;
        ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, caFile.c_str());
        const int newContext = 0;
        ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &newContext);
        const std::string user = Core::ConvertToUtf8(peer.AdminUser());
        std::string password = peer.AdminPassword();
        berval credential{static_cast<ber_len_t>(password.size()), password.data()};
        rc = ldap_sasl_bind_s(ld, user.c_str(), LDAP_SASL_SIMPLE, &credential, nullptr, nullptr, nullptr);
    }
    if (rc == LDAP_SUCCESS) {
        std::string account = Core::ConvertToUtf8(name);
        char objectClass[] = "objectClass";
        char group[] = "group";
        char samName[] = "sAMAccountName";
        char* classValues[] = {group, nullptr};
        char* nameValues[] = {account.data(), nullptr};
        LDAPMod classMod{LDAP_MOD_ADD, objectClass, {classValues}};
        LDAPMod nameMod{LDAP_MOD_ADD, samName, {nameValues}};
        LDAPMod* mods[] = {&classMod, &nameMod, nullptr};
        const std::string dn = "CN=" + account + "," + Core::ConvertToUtf8(peer.TestsDn());
        rc = ldap_add_ext_s(ld, dn.c_str(), mods, nullptr, nullptr);
    }
    if (rc != LDAP_SUCCESS)
        error = ldap_err2string(rc);
    if (ld != nullptr)
        ldap_unbind_ext_s(ld, nullptr, nullptr);
    return rc == LDAP_SUCCESS;
}
#endif

// A read-only domain controller of the directory peer's domain (ctest runs
// this test under testpeers/samba_launcher.sh as pages_dc_directory_tests),
// whose groups are the directory's: the component's group missing there
// keeps the page with its reason; made there but not registered, the
// registry's reason; made and registered, the account is stored; the
// directory out of reach, the page tells that and stores nothing.
class DcPageWithDirectory : public DcPage {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_MACHINE_ACCOUNTS();
        if (!peer_.Available())
            GTEST_SKIP() << peer_.Missing();
#ifndef _WIN32
        MakeController(true, {});
        winsim::MachineAccounts accounts = winsim::ReadMachineAccounts();
        accounts.domainName = L"EXAMPLE";
        accounts.dnsDomainName = Core::ConvertFromUtf8(peer_.Domain());
        winsim::WriteMachineAccounts(accounts);
        ASSERT_TRUE(winsim::AddStoreCertificate("ROOT", "directory-ca.pem", peer_.CaPem()));
        winsim::SetDnsServer(peer_.Host());
        winsim::SetDomainLogon(peer_.AdminUser(), Core::ConvertFromUtf8(peer_.AdminPassword()));
#endif
    }

    // Done pressed with the service account; the page's error text, empty
    // when none is shown.
    std::wstring Check(PageLogonAccountDC* page)
    {
        host_.host.commands.clear();
        page->GetButton(Commands::kDone)->DispatchCommand(Commands::kDone, 0);
        EXPECT_TRUE(WaitForEnd(*page));
        return ErrorShown(*page) ? page->GetErrorText()->GetText() : std::wstring();
    }

    testpeers::DirectoryPeer peer_;
};

TEST_F(DcPageWithDirectory, TheGroupCheckAsksTheDirectory)
{
#ifndef _WIN32
    const std::wstring group = VexaInstaller::GetRodcGroupsOf(kComponent).front();
    // The service account of the directory's domain (the controller's own
    // accounts are the domain's).
    const std::wstring login = L"EXAMPLE\\" + std::wstring(kUser);
    testsupport::LogCapture log(machine_);
    auto logic = Logic(L"system");
    PageLogonAccountDC* page = ShowPage(logic);
    Fill(page, login, kPassword);

    EXPECT_EQ(Check(page).rfind(L"Group '" + group + L"' is not found. This group cannot be automatically created", 0),
              0u);
    EXPECT_TRUE(AccountOf(logic)->IsSystemAccount());
    EXPECT_TRUE(host_.Commands().empty());

    std::string error;
    ASSERT_TRUE(AddDirectoryGroup(peer_, group, error)) << error;
    EXPECT_EQ(Check(page).rfind(L"Group '" + group + L"' is not found in the registry.", 0), 0u);
    EXPECT_TRUE(AccountOf(logic)->IsSystemAccount());

    RegisterGroup(group);
    EXPECT_EQ(Check(page), L"");
    EXPECT_EQ(AccountOf(logic)->GetCredentials().login, login);
    EXPECT_EQ(host_.Commands(), std::vector<int>{Commands::kSettingsStored});

    // Nothing answers DNS at the address the machine names now: the
    // directory is out of reach.
    winsim::SetDnsServer("127.0.0.1");
    delete page;
    auto other = Logic(L"system");
    page = ShowPage(other);
    Fill(page, login, kPassword);
    // The page shows the head of the error; the log has the system's reason
    // (RPC_S_SERVER_UNAVAILABLE).
    EXPECT_EQ(Check(page), L"Failed to get SID of group '" + group + L"'.");
    EXPECT_NE(log.Text().find("code: 0x800706ba"), std::string::npos) << log.Text();
    EXPECT_TRUE(AccountOf(other)->IsSystemAccount());
    EXPECT_TRUE(host_.Commands().empty());
    EXPECT_EQ(log.Text().find(kPasswordUtf8), std::string::npos);
#endif
}

}  // namespace
