#include "pages/page_esx_host.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/error_codes.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"
#include "widgets/edit_boxes.h"
#include "widgets/labels.h"
#include "wizard/building_blocks.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

}  // namespace

VexaInstaller::PageEsxHost::PageEsxHost(Object* parent, std::shared_ptr<InstallerLogicBase> logic)
    : CredentialPage(parent, std::move(logic), Commands::kSettingsStored)
{
    AppendClassName(L"PageEsxHost");
    CreateHeader(Common::GetMessageText(Msg::kEsxHostTitle));
    WTLWidgets::ObjectVerticalPacker* column = AddBoxColumn(Style::PageMargin);
    AddBox(column, kHostBoxId, Common::GetMessageText(Msg::kEsxHostServerHint), false);
    column->AddSpacer(0, Style::MediumGap, 0);
    AddBox(column, kUserBoxId, Common::GetMessageText(Msg::kEsxHostUserHint), false);
    column->AddSpacer(0, Style::MediumGap, 0);
    AddBox(column, kPasswordBoxId, Common::GetMessageText(Msg::kWizardPasswordHint), true);
    AddStatusRows();

    CreateIssuePanel(false, Common::GetMessageText(Msg::kEsxHostProtectionNote));
    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kDone, Common::GetMessageText(Msg::kWizardDone), FooterButtonStyle::Confirm);
    CreateButtons();
    EnableButtons(true);
    GetProgressRow()->Hide();
}

void VexaInstaller::PageEsxHost::Show()
{
    const auto settings = logic_->GetEsxServerSettings();
    GetBox(kHostBoxId)->SetText(settings->GetHost());
    GetBox(kUserBoxId)->SetText(settings->GetUser());
    GetBox(kPasswordBoxId)->SetText(settings->GetPassword());
    NavigationWizardPage::Show();
}

bool VexaInstaller::PageEsxHost::HandleCommand(int id, int parameter)
{
    if (id == Commands::kDone) {
        // The buttons are disabled while a check runs; a Done that still
        // arrives (Enter in a box, say) must not start a second one.
        if (!IsChecking())
            StartCheck();
        return true;
    }
    // Leaving in the middle of a check would let its end store values and
    // move on from a page no longer shown.
    if (id == Commands::kBack && IsChecking())
        return true;
    return NavigationWizardPage::HandleCommand(id, parameter);
}

void VexaInstaller::PageEsxHost::StartCheck()
{
    checkedHost_ = GetBox(kHostBoxId)->GetText();
    checkedUser_ = GetBox(kUserBoxId)->GetText();
    checkedPassword_ = GetBox(kPasswordBoxId)->GetText();
    const HWND focus = ::GetFocus();
    BeginCheck();
    // Disabling the control that has the keyboard focus (the box typed in,
    // Done pressed) leaves the focus nowhere; the window's tab stop takes
    // it, so the keys keep reaching the window and no box.
    if (focus != nullptr && ::GetFocus() != focus)
        ReturnFocus();
    LaunchCheck(logic_->GetEsxServerSettings()->CreateCheckCredentialsOperation(checkedHost_, checkedUser_,
                                                                               checkedPassword_));
}

std::wstring VexaInstaller::PageEsxHost::FailureText(const Common::Error& error) const
{
    // The refusal names the host and says what is wrong; it may sit under
    // the connection's own error.
    const Common::Error refused = error.FindByCode(kLoginRefusedCode);
    return refused.IsEmpty() ? error.GetDescription() : refused.GetDescription();
}

void VexaInstaller::PageEsxHost::StoreChecked()
{
    logic_->GetEsxServerSettings()->SetServer(checkedHost_, checkedUser_, checkedPassword_);
}

void VexaInstaller::PageEsxHost::UpdateConfirm()
{
    bool filled = true;
    for (const int id : {kHostBoxId, kUserBoxId, kPasswordBoxId})
        filled = filled && !GetBox(id)->GetText().empty();
    EnableButton(Commands::kDone, !IsChecking() && filled);
}
