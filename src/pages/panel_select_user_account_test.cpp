// The account panel as the user meets it: Browse opens the system's
// account picker (answered from the machine's scripted list) and takes the
// first account picked; typing into the boxes; the hint colours; a fixed
// user name without Browse.
#include "pages/panel_select_user_account.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logon_account_test_util.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "testsupport/test_display.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

#ifndef _WIN32
#include "winsim/object_picker_control.h"
#endif

namespace {

using VexaInstaller::PanelSelectUserAccount;
namespace Style = VexaInstaller::Style;

// The system's picker is a modal dialog that nobody answers under Wine (and
// Wine's picker shows none); the stand-in's is answered from the machine.
#define SKIP_WITHOUT_SCRIPTED_ACCOUNT_PICKER()                                                                  \
    SKIP_ON_REAL_WINDOWS("the account picker is answered from the machine's scripted list; Windows' " \
                         "own picker would wait for a user")

// One picker's answer: none means the user cancels.
struct PickerAnswer {
    bool confirmed;
    std::vector<std::wstring> paths;
};

void Script(const PickerAnswer& answer)
{
#ifndef _WIN32
    if (answer.confirmed)
        winsim::ScriptObjectPickerAnswer(answer.paths);
    else
        winsim::ScriptObjectPickerCancel();
#else
    (void)answer;
#endif
}

// The pickers shown so far, each as "owned multi users answer".
std::vector<std::wstring> Pickers()
{
    std::vector<std::wstring> shown;
#ifndef _WIN32
    for (const auto& record : winsim::RecordedObjectPickers())
        shown.push_back(std::wstring(record.owned ? L"owned " : L"") + (record.multiselect ? L"multi " : L"") +
                        (record.usersOnly ? L"users " : L"") + record.answer);
#endif
    return shown;
}

class AccountPanel : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        logon_account_test::SetUpAccounts({{L"alice", L"a"}, {L"gina", L"g"}});
        panel_ = new PanelSelectUserAccount(&host_.host, Style::PageMargin);
        panel_->Show();
        host_.handler = panel_;
        panel_->OnPageShowing();
        host_.host.Pump();
    }

    logon_account_test::AccountHost host_;
    PanelSelectUserAccount* panel_ = nullptr;
};

TEST_F(AccountPanel, BrowseTakesTheFirstPickedAccountAndLeavesTheNameOtherwise)
{
    SKIP_WITHOUT_SCREEN();
    SKIP_WITHOUT_SCRIPTED_ACCOUNT_PICKER();
    const struct {
        const char* name;
        PickerAnswer answer;
        std::wstring expected;  // the user name afterwards
        std::wstring recorded;
    } cases[] = {
        {"two picked", {true, {L"WinNT://WORKGROUP/WINSIM-PC/gina", L"WinNT://WINSIM-PC/alice"}}, L"WINSIM-PC\\gina",
         L"owned multi users WinNT://WORKGROUP/WINSIM-PC/gina;WinNT://WINSIM-PC/alice"},
        {"cancelled", {false, {}}, L"WINSIM-PC\\gina", L"owned multi users CANCEL"},
        {"confirmed with none", {true, {}}, L"WINSIM-PC\\gina", L"owned multi users "},
        {"a domain account", {true, {L"WinNT://CORP/bob"}}, L"CORP\\bob", L"owned multi users WinNT://CORP/bob"},
        // The picker offers no account that this computer does not have.
        {"unknown local account", {true, {L"WinNT://WINSIM-PC/nobody"}}, L"CORP\\bob",
         L"owned multi users refused"},
    };
    panel_->SetPassword(L"kept secret");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.answer);
        const size_t before = Pickers().size();
        host_.Click(panel_->GetBrowseButton());
        const std::vector<std::wstring> shown = Pickers();
        ASSERT_EQ(shown.size(), before + 1);
        EXPECT_EQ(shown.back(), c.recorded);
        EXPECT_EQ(panel_->GetUserName(), c.expected);
        EXPECT_EQ(panel_->GetPassword(), L"kept secret");
    }
}

TEST_F(AccountPanel, AFixedUserNameHasNoBrowseAndTakesNoTyping)
{
    SKIP_WITHOUT_SCREEN();
    panel_->SetUserName(L"WINSIM-PC\\alice");
    panel_->SetUserNameEditable(false);
    host_.host.Pump();
    EXPECT_FALSE(panel_->GetUserNameBox()->IsEnabled());
    EXPECT_FALSE(panel_->GetBrowseButton()->IsVisibleFlag());
    // A key aimed at the name; the password typed afterwards shows that it
    // has been handled.
    host_.Click(panel_->GetUserNameBox());
    dialog_test::Press('X');
    EXPECT_TRUE(host_.Type(panel_->GetPasswordBox(), L"new password"));
    EXPECT_EQ(panel_->GetUserName(), L"WINSIM-PC\\alice");
    EXPECT_TRUE(Pickers().empty());
    EXPECT_EQ(panel_->GetPassword(), L"new password");

    panel_->SetUserNameEditable(true);
    EXPECT_TRUE(panel_->GetUserNameBox()->IsEnabled());
    EXPECT_TRUE(panel_->GetBrowseButton()->IsVisibleFlag());
    EXPECT_TRUE(host_.Type(panel_->GetUserNameBox(), L".\\gina"));
    EXPECT_EQ(panel_->GetUserName(), L".\\gina");
    EXPECT_FALSE(panel_->HandleCommand(VexaInstaller::Commands::kBrowseFolder, 0));
}

TEST_F(AccountPanel, BoxesShowTheTextColourWhileTheyHoldTextOrFocusElseTheHintColour)
{
    SKIP_WITHOUT_SCREEN();
    HDC dc = ::CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    auto colour = [&](int id) {
        ::SetTextColor(dc, RGB(1, 2, 3));
        panel_->OnEditColor(id, dc);
        return ::GetTextColor(dc);
    };
    constexpr COLORREF kText = 0x0038312D;
    constexpr COLORREF kHint = 0x00C6BEB4;
    EXPECT_EQ(colour(PanelSelectUserAccount::kUserNameBoxId), kHint);
    EXPECT_EQ(colour(PanelSelectUserAccount::kPasswordBoxId), kHint);
    panel_->SetUserName(L"alice");
    EXPECT_EQ(colour(PanelSelectUserAccount::kUserNameBoxId), kText);
    host_.Click(panel_->GetPasswordBox());
    EXPECT_EQ(colour(PanelSelectUserAccount::kPasswordBoxId), kText);
    host_.Click(panel_->GetUserNameBox());
    EXPECT_EQ(colour(PanelSelectUserAccount::kPasswordBoxId), kHint);
    // Another control's colour is left alone.
    EXPECT_EQ(colour(504), RGB(1, 2, 3));
    ::DeleteDC(dc);
}

}  // namespace
