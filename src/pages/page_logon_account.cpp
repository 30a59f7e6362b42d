/*
 * Lets the user pick the account for a component's services: the system accounts, a new account or
 * an existing one with login and password. Show() loads the stored account into the widgets and
 * selects the matching choice; choice and edit events then keep the credentials panel, the error
 * line and the Done button in step. Done writes the choice back to the account. Outside a
 * transform an existing account is checked first, and a failed check stores nothing and stops the
 * command at this page.
 */
#include "pages/page_logon_account.h"

#include "domain/component_expert.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/error_codes.h"
#include "pages/service_credentials.h"
#include "widgets/packer.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
namespace Commands = VexaInstaller::Commands;
using WTLWidgets::Object;

constexpr float kErrorFontSize = 9.0f;

}  // namespace

// The query must not be null: CheckAccount() dereferences it whenever it checks credentials
// outside a transform.
VexaInstaller::PageLogonAccount::PageLogonAccount(Object* parent, std::shared_ptr<InstallerLogicBase> logic,
                                                  std::shared_ptr<AdministratorRequiredCallback> query,
                                                  std::wstring component)
    : NavigationWizardPage(parent),
      logic_(std::move(logic)),
      query_(std::move(query)),
      component_(std::move(component)),
      group_(std::make_shared<WTLWidgets::RadioButtonGroup>())
{
    AppendClassName(L"PageLogonAccount");
    CreateHeader(Common::GetMessageText(Msg::kLogonAccountTitle));
    auto* content = GetContent();
    content->SetPadding(Style::PageMargin, 0, Style::PageMargin, 0);
    content->SetWidth(Style::PageWidth);
    content->SetFixedWidth(Style::PageWidth);
    content->Show();

    // The id given to a button is also the command that HandleCommand() switches on and the key
    // GetChoice() looks up, so the three have to agree.
    auto addChoice = [&](int id, const std::wstring& text) {
        WTLWidgets::RadioButton* button = CreateRadioButtonWithLabel(content, id, group_, text);
        CreateFiller(content, 1, Style::MediumGap, 0)->Show();
        return button;
    };
    serviceAccounts_ =
        addChoice(Commands::kServiceUserAccounts, Common::GetMessageText(Msg::kSettingsPanelSystemAccounts));
    newAccount_ = addChoice(Commands::kNewAccount, Common::GetMessageText(Msg::kLogonAccountNewAccount));
    existingAccount_ =
        addChoice(Commands::kExistingAccount, Common::GetMessageText(Msg::kLogonAccountExistingAccount));

    panel_ = new PanelSelectUserAccount(content, Style::PageMargin);

    auto* errorRow = new WTLWidgets::ObjectVerticalPacker(content);
    errorRow->SetPadding(Style::PageMargin, Style::PageMargin, Style::AccountChoicesTopPadding, 0);
    errorRow->Show();
    error_ = CreateLabel(errorRow, std::wstring());
    error_->SetTextColor(Style::ErrorTextColor);
    error_->SetFontSize(kErrorFontSize);
    // Two margins go to the padding of the content and two to that of this row. A page 500 wide
    // with margins of 20 would leave 420 for the text.
    error_->SetWidth(Style::PageWidth - 4 * Style::PageMargin);
    error_->SetFixedWidth(Style::PageWidth - 4 * Style::PageMargin);
    error_->Hide();

    CreateIssuePanel(false, Common::GetMessageText(Msg::kLogonAccountNote));
    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kSettingsStored, Common::GetMessageText(Msg::kWizardDone), FooterButtonStyle::Confirm);
    CreateButtons();
}

// An id other than the three choices gives null, which SelectChoice() would pass straight to the
// group.
WTLWidgets::RadioButton* VexaInstaller::PageLogonAccount::GetChoice(int id) const
{
    switch (id) {
    case Commands::kServiceUserAccounts:
        return serviceAccounts_;
    case Commands::kNewAccount:
        return newAccount_;
    case Commands::kExistingAccount:
        return existingAccount_;
    default:
        return nullptr;
    }
}

// Looked up on each call rather than kept, so the page works on the account the logic names at
// that moment. Callers use the result without a null check.
std::shared_ptr<VexaInstaller::Account> VexaInstaller::PageLogonAccount::GetAccount() const
{
    return logic_->GetAccountManagement()->GetAccountFor(component_);
}

bool VexaInstaller::PageLogonAccount::IsComponentInstalled() const
{
    const auto unit = logic_->GetSpecification()->Find(component_);
    // A component missing from the specification counts as not installed, and the expert is not
    // asked about it.
    return unit && logic_->GetComponentExpert()->GetInstalledState(unit) ==
                       EnterpriseInstaller::ComponentExpert::InstalledPresent;
}

void VexaInstaller::PageLogonAccount::SelectChoice(int id)
{
    // The button is selected before the command is run by hand, because the handler reads the
    // checked state to set the panel and Done.
    group_->Select(GetChoice(id));
    HandleCommand(id, 0);
}

void VexaInstaller::PageLogonAccount::Show()
{
    const std::shared_ptr<Account> account = GetAccount();
    const bool installed = IsComponentInstalled();
    // Chosen before any SelectChoice() below, whose command puts this note on the page for an
    // existing account. A transform takes precedence over an installed component.
    if (logic_->IsMstContextActive())
        existingNote_ = Common::GetMessageText(Msg::kLogonAccountMstNote);
    else if (installed)
        existingNote_ = Common::GetMessageText(Msg::kWizardAccountPasswordForUpdate);
    else
        existingNote_ = Common::GetMessageText(Msg::kLogonAccountNote);

    if (account->IsSystemAccount() || account->IsNewAccount()) {
        // Nothing of an account of its own is kept: every choice is open.
        serviceAccounts_->SetEnabled(true);
        newAccount_->SetEnabled(true);
        panel_->SetUserNameEditable(true);
        // Emptied so that credentials left from an earlier visit do not reappear under the
        // existing account choice.
        panel_->SetUserName(std::wstring());
        panel_->SetPassword(std::wstring());
        SelectChoice(account->IsSystemAccount() ? Commands::kServiceUserAccounts : Commands::kNewAccount);
    } else {
        const Credentials credentials = account->GetCredentials();
        // The fields are filled before the choice is selected, since Done is worked out from them:
        // a stored login with an empty password leaves Done off until a password is typed.
        panel_->SetUserName(credentials.login);
        panel_->SetPassword(credentials.password);
        // The installed services keep their account: only its password may
        // be given again.
        serviceAccounts_->SetEnabled(!installed);
        newAccount_->SetEnabled(!installed);
        panel_->SetUserNameEditable(!installed);
        SelectChoice(Commands::kExistingAccount);
    }
    NavigationWizardPage::Show();
}

void VexaInstaller::PageLogonAccount::Hide()
{
    // A message from a failed check must not still be there on the next visit.
    error_->Hide();
    NavigationWizardPage::Hide();
}

void VexaInstaller::PageLogonAccount::UpdatePanelVisibility()
{
    panel_->SetVisible(existingAccount_->IsChecked());
}

void VexaInstaller::PageLogonAccount::UpdateDoneButton()
{
    // Each change of choice or text makes the last check's message outdated, so it goes before
    // Done is worked out.
    error_->Hide();
    // The fields matter only for an existing account: login "svc" with no password disables Done,
    // while the same fields under a new account leave it enabled.
    const bool enabled = serviceAccounts_->IsChecked() || newAccount_->IsChecked() ||
                         (!panel_->GetUserName().empty() && !panel_->GetPassword().empty());
    EnableButton(Commands::kSettingsStored, enabled);
}

bool VexaInstaller::PageLogonAccount::CheckAccount(const Credentials& credentials)
{
    // In a transform the credentials are accepted without a check.
    if (logic_->IsMstContextActive())
        return true;
    const bool preferred = GetAccount()->IsAdministratorPreferred();
    const Common::Error error = CheckCredentialsForService(credentials, *query_, preferred);
    if (!error)
        return true;
    // A cancelled check shows no message but still returns false, so nothing is stored and the
    // user can try again.
    if (!IsCancelled(error)) {
        error_->SetText(error.GetDescription());
        error_->Show();
        OnLayoutChanged();
    }
    return false;
}

// True ends the command here; false lets it go on to the caller. Done therefore returns true after
// a failed check and false once the account has been set.
bool VexaInstaller::PageLogonAccount::HandleCommand(int id, int parameter)
{
    switch (id) {
    case Commands::kServiceUserAccounts:
    case Commands::kNewAccount:
    case Commands::kExistingAccount:
        UpdatePanelVisibility();
        UpdateDoneButton();
        // The note kept by Show() applies to an existing account only; the other two choices bring
        // back the general one.
        SetIssueText(id == Commands::kExistingAccount ? existingNote_
                                                      : Common::GetMessageText(Msg::kLogonAccountNote));
        return true;
    case Commands::kSettingsStored: {
        const std::shared_ptr<Account> account = GetAccount();
        if (newAccount_->IsChecked()) {
            account->SetNewAccount();
        } else if (serviceAccounts_->IsChecked()) {
            // The last branch takes whatever is neither new nor system as existing, so it counts
            // on Show() having selected a choice.
            account->SetSystemAccount();
        } else {
            const Credentials credentials{panel_->GetUserName(), panel_->GetPassword()};
            if (!CheckAccount(credentials))
                return true;
            account->SetCustomAccount(credentials);
        }
        return false;
    }
    default:
        return NavigationWizardPage::HandleCommand(id, parameter);
    }
}

void VexaInstaller::PageLogonAccount::OnPageShowing()
{
    panel_->OnPageShowing();
    // Applied after the panel's own handler, so that the checked choice has the last word on
    // whether the panel is visible.
    UpdatePanelVisibility();
    UpdateDoneButton();
}

void VexaInstaller::PageLogonAccount::OnEditFocus(WPARAM wParam)
{
    panel_->OnEditFocus(wParam);
}

void VexaInstaller::PageLogonAccount::OnEditBlur(WPARAM wParam)
{
    panel_->OnEditBlur(wParam);
}

void VexaInstaller::PageLogonAccount::OnEditChanged(WPARAM wParam)
{
    // The panel handles the edit first; Done is then recomputed from its fields, and an error
    // still on display disappears with the first change.
    panel_->OnEditChanged(wParam);
    UpdatePanelVisibility();
    UpdateDoneButton();
}

void VexaInstaller::PageLogonAccount::OnEditColor(int controlId, HDC dc)
{
    panel_->OnEditColor(controlId, dc);
}
