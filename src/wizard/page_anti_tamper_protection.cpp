/*
 * Asks for the password that guards a protected installation and has it checked before the wizard
 * moves on. Show takes the password and the last error from the settings and remembers both. Next
 * writes the typed password to the settings and launches the check, which runs while the page
 * stays up with its buttons disabled; Back writes the remembered pair back. The page and the check
 * share the management object of logic_, so the password must be in it before the check starts.
 */
#include "wizard/page_anti_tamper_protection.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "logic/branding.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"
#include "logic/launch_checks.h"
#include "widgets/edit_boxes.h"
#include "widgets/labels.h"
#include "widgets/static_text.h"
#include "wizard/building_blocks.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

// The text control and the height measurement both use this width; if they differed, the lines
// would wrap differently and the measured height would not fit.
int TextWidth()
{
    return Style::PageWidth - 2 * Style::PageMargin;
}

// Without a logic or a branding the address is empty, and the documentation text is still
// formatted with it.
std::wstring HelpAddress(const std::shared_ptr<VexaInstaller::InstallerLogicBase>& logic)
{
    const std::shared_ptr<VexaInstaller::Branding> branding = logic ? logic->GetBranding() : nullptr;
    return branding ? branding->GetHelpUrl(VexaInstaller::PageAntiTamperProtection::kHelpArticle) : std::wstring();
}

}  // namespace

VexaInstaller::PageAntiTamperProtection::PageAntiTamperProtection(Object* parent,
                                                                  std::shared_ptr<InstallerLogicBase> logic)
    : CredentialPage(parent, std::move(logic), Commands::kAntiTamperAccepted)
{
    AppendClassName(L"PageAntiTamperProtection");
    CreateHeader(Common::GetMessageText(Msg::kWizardPasswordRequired));
    Object* content = GetContent();

    auto* textPacker = new WTLWidgets::ObjectVerticalPacker(content);
    textPacker->SetPadding(Style::PageMargin, Style::PageMargin, Style::PageMargin, 0);
    textPacker->Show();
    auto* text = CreateStaticText(textPacker, TextWidth(), 1);
    const std::wstring explanation = Common::GetMessageText(Msg::kWizardAntiTamperProtected);
    // The number of wrapped lines depends on the message's language and the font, so the height is
    // measured and then fixed.
    const int textHeight = WTLWidgets::MeasureTextHeight(text->GetFont(), explanation, TextWidth());
    text->SetHeight(textHeight);
    text->SetFixedHeight(textHeight);
    text->SetText(explanation);
    text->Show();

    passwordBox_ = AddBox(AddBoxColumn(Style::MediumGap), kPasswordBoxId,
                          Common::GetMessageText(Msg::kWizardPasswordHint), true);
    AddStatusRows();

    // The parameter was moved into the base class, so from here on only the member logic_ may be
    // used.
    CreateIssuePanel(false, Common::Format(Common::GetMessageText(Msg::kWizardAntiTamperDocumentation),
                                           {HelpAddress(logic_)}));
    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kDone, Common::GetMessageText(Msg::kWizardNext), FooterButtonStyle::Confirm);
    CreateButtons();
    GetProgressRow()->Hide();
}

// What is remembered is the state at the latest Show, not at construction, so Back undoes just
// this visit to the page.
void VexaInstaller::PageAntiTamperProtection::Show()
{
    const auto management = logic_->GetAntiTamperProtectionManagement();
    rememberedPassword_ = management->GetPassword();
    rememberedError_ = management->GetError();
    passwordBox_->SetText(rememberedPassword_);
    passwordBox_->SetFocused(true);
    NavigationWizardPage::Show();
}

// True ends the command here, false lets it travel on to the parent: that is how Back leaves the
// page, and why a Back during a check does not.
bool VexaInstaller::PageAntiTamperProtection::HandleCommand(int id, int parameter)
{
    if (id == Commands::kDone) {
        // The buttons are disabled while a check runs; a Next that still
        // arrives must not start a second one.
        if (!IsChecking()) {
            const auto management = logic_->GetAntiTamperProtectionManagement();
            checkedPassword_ = passwordBox_->GetText();
            management->SetPassword(checkedPassword_);
            // An error left from an earlier check must not be taken for the result of this one.
            management->SetError(Common::Error());
            BeginCheck();
            LaunchCheck(new CheckAntiTamperProtectionOperation(logic_, true));
        }
        return true;
    }
    if (id == Commands::kBack) {
        // Leaving in the middle of a check would let its end act on a page
        // no longer shown.
        if (IsChecking())
            return true;
        const auto management = logic_->GetAntiTamperProtectionManagement();
        // If the page opened on "a" and a check of "b" failed, the settings hold "b" until this
        // puts "a" back.
        management->SetPassword(rememberedPassword_);
        management->SetError(rememberedError_);
        return false;
    }
    return NavigationWizardPage::HandleCommand(id, parameter);
}

void VexaInstaller::PageAntiTamperProtection::StoreChecked()
{
    logic_->GetAntiTamperProtectionManagement()->SetPassword(checkedPassword_);
}

// Only the button is governed here: HandleCommand does not test for an empty box, so a Next that
// arrives anyway has the empty password checked.
void VexaInstaller::PageAntiTamperProtection::UpdateConfirm()
{
    EnableButton(Commands::kDone, !IsChecking() && !passwordBox_->GetText().empty());
}
