// The logon-account page driven as a user drives it, on a machine whose
// local accounts are in the states the cases need: what each stored
// account shows, which choices enable Done, the check's refusals on the
// page, the administrator question, the transform context that stores
// without a check, and an installed component that takes only a password.
#include "pages/page_logon_account.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logon_account_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "wizard/issue_panel.h"
#include "wizard/wizard_commands.h"

namespace {

namespace Commands = VexaInstaller::Commands;
using logon_account_test::AccountLogic;
using logon_account_test::FixedAnswer;
using logon_account_test::StoredAccount;
using VexaInstaller::PageLogonAccount;

const std::wstring kGeneralNote =
    L"Specify the account under which the service will run. Please do not change this account to a different one "
    L"after the installation.";
// Built from kGeneralNote, so it must stay below it: strings at namespace scope in one file are
// initialised in the order they are defined, and the other way round this would append to a string
// not yet constructed.
const std::wstring kMstNote = kGeneralNote +
                              L" Use this option only in trusted environments because the credentials are stored in "
                              L"an .mst file in plain text format.";
const std::wstring kPasswordNote =
    L"Specify the account password. The installer will use this account to update the service.";

// Each test opens the page through Open and then works on page_, host_ and answer_, which belong
// to the page opened last.
class LogonAccountPage : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        // The accounts differ in what the page must tell apart: alice is an administrator, gina is
        // a plain account, and bob is disabled although his password is good.
        logon_account_test::SetUpAccounts({{L"alice", L"Alice pw 1", true},
                                           {L"gina", L"Gina pw 1"},
                                           {L"bob", L"Bob pw 1", false, true}});
    }

    // Builds a page under the one host and makes it the handler of the host's commands. It can be
    // called repeatedly in a test, but an earlier page is not deleted here, so the loops below
    // make theirs invisible before the next call.
    PageLogonAccount* Open(const std::shared_ptr<AccountLogic>& logic, FixedAnswer::Kind answer = FixedAnswer::No)
    {
        // A new answer object for each page, so that asked counts the questions of this page
        // alone.
        answer_ = std::make_shared<FixedAnswer>(answer);
        page_ = new PageLogonAccount(&host_.host, logic, answer_, logon_account_test::kComponent);
        host_.handler = page_;
        page_->Show();
        page_->OnPageShowing();
        // Messages posted while the page was being shown are handled here, before a test reads its
        // state.
        host_.host.Pump();
        return page_;
    }

    // The checked choice; 0 when none is.
    int Checked() const
    {
        for (int id : {Commands::kServiceUserAccounts, Commands::kNewAccount, Commands::kExistingAccount})
            if (page_->GetChoice(id)->IsChecked())
                return id;
        return 0;
    }

    bool DoneEnabled() const { return page_->GetButton(Commands::kSettingsStored)->IsEnabled(); }
    std::wstring Note() const { return page_->GetIssuePanel()->GetTextWidget()->GetText(); }
    std::wstring ErrorShown() const
    {
        // A hidden line counts as no error whatever text it still holds, so tests can compare with
        // an empty string.
        return page_->GetErrorLine()->IsVisibleFlag() ? page_->GetErrorLine()->GetText() : std::wstring();
    }
    // Done as the user presses it: whether the page let it go on to the wizard.
    bool PressDone()
    {
        // The number of commands seen so far is taken first because the host keeps its list across
        // clicks and pages. With 3 commands before, a Done that passes leaves 4, the last being
        // kSettingsStored; a refused one leaves the list without it.
        const size_t before = host_.Commands().size();
        host_.Click(page_->GetButton(Commands::kSettingsStored));
        const std::vector<int> after = host_.Commands();
        return after.size() == before + 1 && after.back() == Commands::kSettingsStored;
    }

    logon_account_test::AccountHost host_;
    std::shared_ptr<FixedAnswer> answer_;
    PageLogonAccount* page_ = nullptr;
};

// Runs one page per row of the table and compares every visible result of the stored account:
// choice, panel, enabled state, name, note and Done.
TEST_F(LogonAccountPage, ShowsTheStoredAccountAndItsNote)
{
    SKIP_WITHOUT_SCREEN();
    const struct {
        const char* name;
        StoredAccount stored;
        bool installed;
        bool mst;
        int checked;
        // Covers the service-accounts and new-account choices only; the existing-account choice is
        // not looked at for being enabled.
        bool rowsEnabled;
        // Also tells whether the browse button is visible, as both go together in every case.
        bool nameEditable;
        std::wstring userName;
        std::wstring note;
        bool done;
    } cases[] = {
        {"service accounts", {L"system", L"x", L"y"}, false, false, Commands::kServiceUserAccounts, true, true, L"",
         kGeneralNote, true},
        {"new account", {L"new"}, false, false, Commands::kNewAccount, true, true, L"", kGeneralNote, true},
        {"own account", {L"custom", L"gina", L"Gina pw 1"}, false, false, Commands::kExistingAccount, true, true,
         L"gina", kGeneralNote, true},
        {"own account without password", {L"custom", L"gina", L""}, false, false, Commands::kExistingAccount, true,
         true, L"gina", kGeneralNote, false},
        {"installed with own account", {L"custom", L".\\gina", L""}, true, false, Commands::kExistingAccount, false,
         false, L".\\gina", kPasswordNote, false},
        {"installed with service accounts", {L"system"}, true, false, Commands::kServiceUserAccounts, true, true, L"",
         kGeneralNote, true},
        {"transform", {L"custom", L"gina", L"pw"}, false, true, Commands::kExistingAccount, true, true, L"gina",
         kMstNote, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first account is the local one and the second belongs to the transform. A transform
        // case therefore leaves the local one at its defaults, and the page can find gina only in
        // the transform settings.
        auto logic = std::make_shared<AccountLogic>(StoredAccount{}, c.stored);
        if (!c.mst)
            logic = std::make_shared<AccountLogic>(c.stored);
        // The installed component and the transform context are put in place before Open, so that
        // the page already finds them when it is built and shown.
        if (c.installed)
            logic->expert->installed.insert(logon_account_test::kComponent);
        if (c.mst)
            logic->EnterMstContext();
        Open(logic);
        EXPECT_EQ(Checked(), c.checked);
        EXPECT_EQ(page_->GetAccountPanel()->IsVisibleFlag(), c.checked == Commands::kExistingAccount);
        EXPECT_EQ(page_->GetChoice(Commands::kServiceUserAccounts)->IsEnabled(), c.rowsEnabled);
        EXPECT_EQ(page_->GetChoice(Commands::kNewAccount)->IsEnabled(), c.rowsEnabled);
        EXPECT_EQ(page_->GetAccountPanel()->GetUserNameBox()->IsEnabled(), c.nameEditable);
        EXPECT_EQ(page_->GetAccountPanel()->GetBrowseButton()->IsVisibleFlag(), c.nameEditable);
        EXPECT_EQ(page_->GetAccountPanel()->GetUserName(), c.userName);
        // The special notes belong to the account panel: with another choice checked, the general
        // note is expected whatever the row's own note says.
        EXPECT_EQ(Note(), c.checked == Commands::kExistingAccount ? c.note : kGeneralNote);
        EXPECT_EQ(DoneEnabled(), c.done);
        page_->Hide();
        // The next case opens its page on the same host, so this one must no longer be visible
        // there.
        page_->SetVisible(false);
    }
}

// Starts from an account stored without a password, the one state in which Done is disabled at
// first, and walks through all three choices and back.
TEST_F(LogonAccountPage, ChoicesSwitchThePanelTheNoteAndDone)
{
    SKIP_WITHOUT_SCREEN();
    Open(std::make_shared<AccountLogic>(StoredAccount{L"custom", L"gina", L""}));
    EXPECT_FALSE(DoneEnabled());
    host_.Click(page_->GetChoice(Commands::kServiceUserAccounts));
    EXPECT_EQ(Checked(), Commands::kServiceUserAccounts);
    EXPECT_FALSE(page_->GetAccountPanel()->IsVisibleFlag());
    EXPECT_TRUE(DoneEnabled());
    host_.Click(page_->GetChoice(Commands::kNewAccount));
    EXPECT_EQ(Checked(), Commands::kNewAccount);
    EXPECT_TRUE(DoneEnabled());
    EXPECT_EQ(Note(), kGeneralNote);
    host_.Click(page_->GetChoice(Commands::kExistingAccount));
    EXPECT_TRUE(page_->GetAccountPanel()->IsVisibleFlag());
    // Going back to the existing account does not make up for the password that is still missing.
    EXPECT_FALSE(DoneEnabled());
    ASSERT_TRUE(host_.Type(page_->GetAccountPanel()->GetPasswordBox(), L"p"));
    EXPECT_TRUE(DoneEnabled());
    // Type replaces the whole text, so an empty string clears the name. A password without a name
    // is not enough for Done.
    ASSERT_TRUE(host_.Type(page_->GetAccountPanel()->GetUserNameBox(), L""));
    EXPECT_FALSE(DoneEnabled());
}

// Stores two choices one after the other from the same page, which shows that a stored choice does
// not stop the next one from replacing it. Neither needs a name or password.
TEST_F(LogonAccountPage, DoneStoresTheChoiceAndGoesOn)
{
    SKIP_WITHOUT_SCREEN();
    auto logic = std::make_shared<AccountLogic>(StoredAccount{L"custom", L"gina", L"Gina pw 1"});
    Open(logic);
    host_.Click(page_->GetChoice(Commands::kNewAccount));
    EXPECT_TRUE(PressDone());
    EXPECT_TRUE(logic->LocalSettings()->IsNewAccount());
    host_.Click(page_->GetChoice(Commands::kServiceUserAccounts));
    EXPECT_TRUE(PressDone());
    EXPECT_TRUE(logic->LocalSettings()->IsSystemAccount());
}

TEST_F(LogonAccountPage, ARefusedAccountKeepsThePageWithTheReasonAndStoresNothing)
{
    SKIP_WITHOUT_SCREEN();
    // The refusals come from checking names and passwords against real accounts of the machine, so
    // the test has no meaning without them.
    SKIP_WITHOUT_ACCOUNTS();
    // The stored choice is the new account while the user picks an existing one, so IsNewAccount
    // staying true proves that a refusal stored nothing.
    auto logic = std::make_shared<AccountLogic>(StoredAccount{L"new"});
    Open(logic);
    host_.Click(page_->GetChoice(Commands::kExistingAccount));
    auto* panel = page_->GetAccountPanel();
    // Each row fails for a single reason: gina exists but the password is wrong, bob's password is
    // right but he is disabled, and nobody does not exist.
    const struct {
        const wchar_t* login;
        const wchar_t* password;
        std::wstring error;
    } refusals[] = {
        {L"gina", L"wrong", L"The password is incorrect."},
        {L"bob", L"Bob pw 1", L"This is a disabled local account. You cannot use an account of such type."},
        {L"nobody", L"x", L"The specified account 'nobody' does not exist."},
    };
    for (const auto& r : refusals) {
        ASSERT_TRUE(host_.Type(panel->GetUserNameBox(), r.login));
        ASSERT_TRUE(host_.Type(panel->GetPasswordBox(), r.password));
        EXPECT_EQ(ErrorShown(), L"");  // a change hides the last reason
        EXPECT_FALSE(PressDone());
        EXPECT_EQ(ErrorShown(), r.error);
        EXPECT_TRUE(logic->LocalSettings()->IsNewAccount());
    }
    // Put right, the account is stored as typed: a bare name stands for this
    // computer's account.
    ASSERT_TRUE(host_.Type(panel->GetUserNameBox(), L"gina"));
    ASSERT_TRUE(host_.Type(panel->GetPasswordBox(), L"Gina pw 1"));
    EXPECT_TRUE(PressDone());
    EXPECT_EQ(ErrorShown(), L"");
    const VexaInstaller::Credentials stored = logic->LocalSettings()->GetCredentials();
    EXPECT_FALSE(logic->LocalSettings()->IsNewAccount());
    EXPECT_EQ(stored.login, L"gina");
    EXPECT_EQ(stored.password, L"Gina pw 1");
    EXPECT_EQ(answer_->asked, 0);  // no administrator preferred
}

// The fourth value of the stored account asks for an administrator to be preferred. gina is none,
// so the page has to ask, and the answer decides whether she replaces the service accounts.
TEST_F(LogonAccountPage, ANonAdministratorIsStoredOnlyWhenTheUserSaysYes)
{
    SKIP_WITHOUT_SCREEN();
    SKIP_WITHOUT_ACCOUNTS();
    for (FixedAnswer::Kind answer : {FixedAnswer::No, FixedAnswer::Yes}) {
        SCOPED_TRACE(answer == FixedAnswer::Yes ? "YES" : "NO");
        auto logic = std::make_shared<AccountLogic>(StoredAccount{L"system", L"", L"", true});
        Open(logic, answer);
        host_.Click(page_->GetChoice(Commands::kExistingAccount));
        ASSERT_TRUE(host_.Type(page_->GetAccountPanel()->GetUserNameBox(), L".\\gina"));
        ASSERT_TRUE(host_.Type(page_->GetAccountPanel()->GetPasswordBox(), L"Gina pw 1"));
        EXPECT_EQ(PressDone(), answer == FixedAnswer::Yes);
        EXPECT_EQ(answer_->asked, 1);
        EXPECT_EQ(ErrorShown(), L"");  // NO leaves the page silently
        // After NO the service accounts are still stored; after YES they are gone and gina's login
        // is there as typed.
        EXPECT_EQ(logic->LocalSettings()->IsSystemAccount(), answer == FixedAnswer::No);
        if (answer == FixedAnswer::Yes) {
            EXPECT_EQ(logic->LocalSettings()->GetCredentials().login, L".\\gina");
        }
        page_->SetVisible(false);
    }
    // An administrator is not asked about.
    auto logic = std::make_shared<AccountLogic>(StoredAccount{L"system", L"", L"", true});
    // The answer is set to NO on purpose: if the question were asked after all, Done would not go
    // on and the test would fail twice.
    Open(logic, FixedAnswer::No);
    host_.Click(page_->GetChoice(Commands::kExistingAccount));
    ASSERT_TRUE(host_.Type(page_->GetAccountPanel()->GetUserNameBox(), L"WINSIM-PC\\alice"));
    ASSERT_TRUE(host_.Type(page_->GetAccountPanel()->GetPasswordBox(), L"Alice pw 1"));
    EXPECT_TRUE(PressDone());
    EXPECT_EQ(answer_->asked, 0);
}

// Local and transform accounts start out different, so a write to the wrong one shows up. The
// login is not one of the accounts made in SetUp, and the transform prefers an administrator, yet
// neither leads to a refusal or a question.
TEST_F(LogonAccountPage, TheTransformStoresTheAccountUncheckedAndLeavesTheLocalSettings)
{
    SKIP_WITHOUT_SCREEN();
    auto logic = std::make_shared<AccountLogic>(StoredAccount{L"system"}, StoredAccount{L"new", L"", L"", true});
    logic->EnterMstContext();
    Open(logic);
    host_.Click(page_->GetChoice(Commands::kExistingAccount));
    EXPECT_EQ(Note(), kMstNote);
    ASSERT_TRUE(host_.Type(page_->GetAccountPanel()->GetUserNameBox(), L"CORP\\svc-backup"));
    ASSERT_TRUE(host_.Type(page_->GetAccountPanel()->GetPasswordBox(), L"not checked here"));
    EXPECT_TRUE(PressDone());
    EXPECT_EQ(answer_->asked, 0);
    EXPECT_EQ(logic->MstSettings()->GetCredentials().login, L"CORP\\svc-backup");
    EXPECT_EQ(logic->MstSettings()->GetCredentials().password, L"not checked here");
    EXPECT_TRUE(logic->LocalSettings()->IsSystemAccount());
}

// The name stays fixed for an installed component, while the password is still checked against the
// account before it is stored.
TEST_F(LogonAccountPage, AnInstalledComponentTakesOnlyItsPasswordAgain)
{
    SKIP_WITHOUT_SCREEN();
    SKIP_WITHOUT_ACCOUNTS();
    auto logic = std::make_shared<AccountLogic>(StoredAccount{L"custom", L"gina", L""});
    logic->expert->installed.insert(logon_account_test::kComponent);
    Open(logic);
    auto* panel = page_->GetAccountPanel();
    host_.Click(panel->GetUserNameBox());
    // A key pressed after clicking the name box must not reach it, which the name read below
    // confirms: still gina, without an added letter.
    dialog_test::Press('X');
    ASSERT_TRUE(host_.Type(panel->GetPasswordBox(), L"old pw"));
    EXPECT_EQ(panel->GetUserName(), L"gina");
    EXPECT_FALSE(PressDone());
    EXPECT_EQ(ErrorShown(), L"The password is incorrect.");
    ASSERT_TRUE(host_.Type(panel->GetPasswordBox(), L"Gina pw 1"));
    EXPECT_TRUE(PressDone());
    EXPECT_EQ(logic->LocalSettings()->GetCredentials().login, L"gina");
    EXPECT_EQ(logic->LocalSettings()->GetCredentials().password, L"Gina pw 1");
}

}  // namespace
