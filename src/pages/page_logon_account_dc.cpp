/*
 * Lets the user name the account a component's service logs on with, and stores it only after two
 * checks pass. Done goes through HandleCommand to CheckAccount, which tests the credentials at
 * once and then starts a group check batch that reports back through OnCompleted, OnError or
 * OnCancelled. While the batch runs, checking_ is set, the inputs are off and checked_ holds the
 * credentials under test. Show decides whether the user name may be edited and EnableInput relies
 * on that later, so Show has to come before a check.
 */
#include "pages/page_logon_account_dc.h"

#include "domain/component_expert.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/error_codes.h"
#include "logic/installation_option_checks.h"
#include "pages/panel_select_user_account.h"
#include "pages/service_credentials.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

constexpr float kRolePoints = 10.0f;
constexpr float kAccountErrorPoints = 9.0f;

// The page's width less the side paddings of the two nested packers: the outer one takes two
// margins and the gap, the inner one two more margins. Changing the paddings in the constructor
// means changing this sum too.
int ErrorTextWidth()
{
    return Style::PageWidth - 4 * Style::PageMargin - Style::MediumGap;
}

}  // namespace

std::wstring VexaInstaller::GetMachineRoleText(MachineType& machine)
{
    // The tests run from the most specific role to the least, and the first match returns. A
    // read-only controller may also answer yes to the later questions, so it has to be asked about
    // first.
    if (machine.IsReadOnlyDomainController())
        return Common::Format(Common::GetMessageText(Msg::kWizardRoleReadOnlyDomainController),
                              {PageLogonAccountDC::kReadOnlyControllerArticle});
    const bool controller = machine.IsDomainController();
    const bool clusterNode = machine.IsHyperVCluster();
    // The pair is tested before either single role; after them it could never be reached.
    if (controller && clusterNode)
        return Common::GetMessageText(Msg::kWizardRoleDomainControllerClusterNode);
    if (controller)
        return Common::GetMessageText(Msg::kWizardRoleDomainController);
    if (clusterNode)
        return Common::GetMessageText(Msg::kWizardRoleClusterNode);
    // Controllers and cluster nodes can be domain members too, so plain membership counts only
    // once those are ruled out. A machine with none of these roles gets an empty text.
    if (machine.IsInDomain())
        return Common::GetMessageText(Msg::kWizardRoleDomainMember);
    return {};
}

VexaInstaller::PageLogonAccountDC::PageLogonAccountDC(Object* parent, std::shared_ptr<InstallerLogicBase> logic,
                                                      std::shared_ptr<AdministratorRequiredCallback> query,
                                                      std::wstring componentId)
    : NavigationWizardPage(parent), logic_(std::move(logic)), query_(std::move(query)),
      componentId_(std::move(componentId))
{
    AppendClassName(L"PageLogonAccountDC");
    CreateHeader(Common::GetMessageText(Msg::kWizardAttentionRequired));
    Object* content = GetContent();

    // This text is only a start: Show replaces it with the one for the upgrade or for the
    // machine's role.
    rolePanel_ = new IssuePanel(content, Common::GetMessageText(Msg::kWizardRoleDomainController), true, kRolePoints,
                                Style::PageWidth);
    rolePanel_->Show();

    auto* packer = new WTLWidgets::ObjectVerticalPacker(content);
    packer->SetPadding(Style::PageMargin + Style::MediumGap, Style::PageMargin, Style::PageMargin, 0);
    packer->Show();
    panel_ = new PanelSelectUserAccount(packer, Style::PageMargin);
    panel_->Show();

    auto* errorPacker = new WTLWidgets::ObjectVerticalPacker(packer);
    errorPacker->SetPadding(Style::PageMargin, Style::PageMargin, Style::AccountChoicesTopPadding, 0);
    errorPacker->Show();
    errorText_ = CreateStaticText(errorPacker, ErrorTextWidth(), 1);
    errorText_->SetWidth(ErrorTextWidth());
    errorText_->SetFixedWidth(ErrorTextWidth());
    errorText_->SetTextColor(Style::ErrorTextColor);
    errorText_->SetFontSize(kAccountErrorPoints);
    errorText_->Hide();

    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kDone, Common::GetMessageText(Msg::kWizardDone), FooterButtonStyle::Confirm);
    CreateButtons();
}

VexaInstaller::PageLogonAccountDC::~PageLogonAccountDC()
{
    // Before any widget goes: the launcher cancels its batch and waits for
    // the worker, and no callback reaches a page being taken apart.
    launcher_.reset();
}

std::shared_ptr<VexaInstaller::Account> VexaInstaller::PageLogonAccountDC::GetAccount() const
{
    return logic_->GetAccountManagement()->GetAccountFor(componentId_);
}

void VexaInstaller::PageLogonAccountDC::Show()
{
    // Only the state UpgradeUpdate counts as upgrading here; every other state gets the role text
    // and an editable user name.
    const auto unit = logic_->GetSpecification()->Get(componentId_);
    const bool upgrading =
        logic_->GetComponentExpert()->GetUpgradeState(unit) == EnterpriseInstaller::ComponentExpert::UpgradeUpdate;
    rolePanel_->SetText(upgrading ? Common::GetMessageText(Msg::kWizardAccountPasswordForUpdate)
                                  : GetMachineRoleText(*logic_->GetMachineType()));

    const auto account = GetAccount();
    errorText_->Hide();
    // These accounts show empty boxes even if a login is stored with them, and their stored error
    // is not shown.
    if (account->IsSystemAccount() || account->IsNewAccount()) {
        panel_->SetUserName(L"");
        panel_->SetPassword(L"");
        userNameEditable_ = true;
        panel_->SetUserNameEditable(true);
    } else {
        const Credentials credentials = account->GetCredentials();
        panel_->SetUserName(credentials.login);
        panel_->SetPassword(credentials.password);
        // An upgrade keeps the account the service already has, so only its password can be
        // entered. The choice is remembered because EnableInput must restore it after a check.
        userNameEditable_ = !upgrading;
        panel_->SetUserNameEditable(userNameEditable_);
        // Left by the unattended group check: the reason the summary flagged
        // the account.
        const Common::Error stored = account->GetError();
        if (stored.GetCode() != 0)
            ShowError(stored);
    }
    // Setting the boxes' texts need not send a change notice.
    EnableDone();
    NavigationWizardPage::Show();
}

void VexaInstaller::PageLogonAccountDC::Hide()
{
    errorText_->Hide();
    NavigationWizardPage::Hide();
}

bool VexaInstaller::PageLogonAccountDC::HandleCommand(int id, int parameter)
{
    // Done is reported as handled even when a running check makes it do nothing, so it does not
    // reach the base class and a second press starts no second batch.
    if (id == Commands::kDone) {
        if (!checking_)
            CheckAccount(Credentials{panel_->GetUserName(), panel_->GetPassword()});
        return true;
    }
    // Leaving while the group check runs would let its end store an account
    // the user turned away from.
    if (id == Commands::kBack && checking_)
        return true;
    return NavigationWizardPage::HandleCommand(id, parameter);
}

void VexaInstaller::PageLogonAccountDC::ShowError(const Common::Error& error)
{
    errorText_->SetText(error.GetDescription());
    errorText_->Show();
    // Comes after the text is set and visible, so that the new layout makes room for it.
    OnLayoutChanged();
}

void VexaInstaller::PageLogonAccountDC::CheckAccount(const Credentials& credentials)
{
    const auto account = GetAccount();
    const Common::Error error = CheckCredentialsForService(credentials, *query_, account->IsAdministratorPreferred());
    // The user answered no to the administrator question. That is a choice and not a failure, so
    // the page stays as it is without a message.
    if (error.GetCode() == ErrorCode::Cancelled)
        return;
    if (error.GetCode() != 0) {
        ShowError(error);
        return;
    }
    // The account's stored finding stays until the group check passes: a
    // check that fails must leave the summary's row flagged.
    checked_ = credentials;
    // Set before the inputs are switched off and the batch starts, so that Done and Back are
    // already ignored by then.
    checking_ = true;
    errorText_->Hide();
    EnableInput(false);
    OnLayoutChanged();
    // The end handlers leave a finished launcher in place, so the one from an earlier check goes
    // here. Assignment alone would build the new launcher while the old one still existed.
    launcher_.reset();
    launcher_ = std::make_unique<OperationLauncher>(this);
    launcher_->Add(new CheckUserGroupsOnRodcOperation(logic_, true, componentId_));
    launcher_->Start();
}

void VexaInstaller::PageLogonAccountDC::EnableInput(bool enable)
{
    // The boxes' own controls, which a disabled parent does not reach; the
    // user name comes back only where Show left it editable.
    panel_->GetUserNameBox()->SetEnabled(enable && userNameEditable_);
    panel_->GetPasswordBox()->SetEnabled(enable);
    panel_->GetBrowseButton()->SetEnabled(enable);
    EnableButtons(enable);
    // EnableButtons treats the buttons alike; this then turns Done off again if a box is empty.
    if (enable)
        EnableDone();
}

void VexaInstaller::PageLogonAccountDC::EndCheck()
{
    // Must be cleared first: EnableInput ends in EnableDone, which keeps Done off as long as
    // checking_ is set.
    checking_ = false;
    EnableInput(true);
}

void VexaInstaller::PageLogonAccountDC::OnCompleted()
{
    EndCheck();
    errorText_->Hide();
    GetAccount()->SetError(Common::Error());
    // Stores the credentials that were checked, not what the boxes hold by now.
    GetAccount()->SetCustomAccount(checked_);
    checked_ = Credentials{};
    // Sent last, when the account is stored and the page is usable again, because the receiver may
    // act on both.
    DispatchCommand(Commands::kSettingsStored, 0);
}

// The account keeps its former credentials and its stored error. The log gets the error as
// converted by ErrorToUtf8, the page only its description.
void VexaInstaller::PageLogonAccountDC::OnError(const Common::Error& error)
{
    EndCheck();
    checked_ = Credentials{};
    Common::LogInfoText(nullptr, Common::ErrorToUtf8(error).c_str());
    ShowError(error);
}

void VexaInstaller::PageLogonAccountDC::OnCancelled()
{
    EndCheck();
    checked_ = Credentials{};
}

// Besides setting the button this hides the error, which no longer fits once the input has
// changed.
void VexaInstaller::PageLogonAccountDC::UpdateDoneButton()
{
    errorText_->Hide();
    EnableDone();
}

void VexaInstaller::PageLogonAccountDC::EnableDone()
{
    // For example, an upgrade opens with a user name and no password, so Done stays off until a
    // password is typed.
    EnableButton(Commands::kDone, !checking_ && !panel_->GetUserName().empty() && !panel_->GetPassword().empty());
}

// Has to run before Show: UpdateDoneButton hides the error text, and in the other order it would
// hide the stored error Show has just put up.
void VexaInstaller::PageLogonAccountDC::OnPageShowing()
{
    panel_->OnPageShowing();
    UpdateDoneButton();
}

void VexaInstaller::PageLogonAccountDC::OnEditFocus(WPARAM wParam)
{
    panel_->OnEditFocus(wParam);
}

void VexaInstaller::PageLogonAccountDC::OnEditBlur(WPARAM wParam)
{
    panel_->OnEditBlur(wParam);
}

void VexaInstaller::PageLogonAccountDC::OnEditChanged(WPARAM wParam)
{
    // The panel handles the change first, so the button is judged by the boxes as the panel leaves
    // them.
    panel_->OnEditChanged(wParam);
    UpdateDoneButton();
    OnLayoutChanged();
}

void VexaInstaller::PageLogonAccountDC::OnEditColor(int controlId, HDC dc)
{
    panel_->OnEditColor(controlId, dc);
}
