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

// The worker's cancel code: a stopped batch, never an error to show.
constexpr uint32_t kCancelCode = 0x627539;
constexpr float kSmallPoints = 9.0f;
constexpr float kPasswordPoints = 13.0f;

int TextWidth()
{
    return Style::PageWidth - 2 * Style::PageMargin;
}

std::wstring HelpAddress(const std::shared_ptr<VexaInstaller::InstallerLogicBase>& logic)
{
    const std::shared_ptr<VexaInstaller::Branding> branding = logic ? logic->GetBranding() : nullptr;
    return branding ? branding->GetHelpUrl(VexaInstaller::PageAntiTamperProtection::kHelpArticle) : std::wstring();
}

}  // namespace

VexaInstaller::PageAntiTamperProtection::PageAntiTamperProtection(Object* parent,
                                                                  std::shared_ptr<InstallerLogicBase> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic))
{
    AppendClassName(L"PageAntiTamperProtection");
    CreateHeader(Common::GetMessageText(Msg::kWizardPasswordRequired));
    Object* content = GetContent();

    auto* textPacker = new WTLWidgets::ObjectVerticalPacker(content);
    textPacker->SetPadding(Style::PageMargin, Style::PageMargin, Style::PageMargin, 0);
    textPacker->Show();
    auto* text = CreateStaticText(textPacker, TextWidth(), 1);
    const std::wstring explanation = Common::GetMessageText(Msg::kWizardAntiTamperProtected);
    const int textHeight = WTLWidgets::MeasureTextHeight(text->GetFont(), explanation, TextWidth());
    text->SetHeight(textHeight);
    text->SetFixedHeight(textHeight);
    text->SetText(explanation);
    text->Show();

    auto* boxPacker = new WTLWidgets::ObjectVerticalPacker(content);
    boxPacker->SetPadding(Style::PageMargin, Style::PageWidth - Style::CredentialFieldWidth - Style::PageMargin,
                          Style::MediumGap, 0);
    boxPacker->Show();
    passwordBox_ = CreateHintEditBox(boxPacker, Common::GetMessageText(Msg::kWizardPasswordHint), kPasswordBoxId,
                                     Style::CredentialFieldWidth, Style::EditBoxHeight, Style::HeadingFontFamily,
                                     kPasswordPoints, true);
    editBoxes_[kPasswordBoxId] = passwordBox_;

    auto* statusPacker = new WTLWidgets::ObjectVerticalPacker(content);
    statusPacker->SetPadding(Style::PageMargin, Style::PageMargin, Style::MediumGap, 0);
    statusPacker->Show();
    errorLabel_ = CreateLabel(statusPacker, L"");
    errorLabel_->SetTextColor(Style::ErrorTextColor);
    errorLabel_->SetFontSize(kSmallPoints);
    errorLabel_->SetWidth(TextWidth());
    errorLabel_->SetFixedWidth(TextWidth());
    errorLabel_->Hide();

    progressRow_ = new WTLWidgets::ObjectHorizontalPacker(statusPacker);
    progress_ = new InfiniteProgress(progressRow_, kFirstFrame, kFrameCount, kTimerId, kIntervalMs);
    progress_->Show();
    auto* connecting = CreateLabel(progressRow_, Common::GetMessageText(Msg::kWizardConnecting));
    connecting->SetFontFamily(Style::TextFontFamily);
    connecting->SetFontSize(kSmallPoints);
    connecting->SetTextColor(Style::TextColor);
    connecting->SetPadding(Style::MediumGap, 0, 0, 0);
    const int connectingWidth = TextWidth() - progress_->GetAnimationWidth();
    connecting->SetWidth(connectingWidth);
    connecting->SetFixedWidth(connectingWidth);
    connecting->Show();

    CreateIssuePanel(false, Common::Format(Common::GetMessageText(Msg::kWizardAntiTamperDocumentation),
                                           {HelpAddress(logic_)}));
    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kDone, Common::GetMessageText(Msg::kWizardNext), FooterButtonStyle::Confirm);
    CreateButtons();
    progressRow_->Hide();
}

VexaInstaller::PageAntiTamperProtection::~PageAntiTamperProtection()
{
    // Before any widget goes: the launcher cancels its batch and waits for
    // the worker, and no callback reaches a page being taken apart.
    launcher_.reset();
}

void VexaInstaller::PageAntiTamperProtection::Show()
{
    const auto management = logic_->GetAntiTamperProtectionManagement();
    rememberedPassword_ = management->GetPassword();
    rememberedError_ = management->GetError();
    passwordBox_->SetText(rememberedPassword_);
    passwordBox_->SetFocused(true);
    NavigationWizardPage::Show();
}

void VexaInstaller::PageAntiTamperProtection::Hide()
{
    errorLabel_->Hide();
    NavigationWizardPage::Hide();
}

bool VexaInstaller::PageAntiTamperProtection::HandleCommand(int id, int parameter)
{
    if (id == Commands::kDone) {
        // The buttons are disabled while a check runs; a Next that still
        // arrives must not start a second one.
        if (!checking_) {
            const auto management = logic_->GetAntiTamperProtectionManagement();
            checkedPassword_ = passwordBox_->GetText();
            management->SetPassword(checkedPassword_);
            management->SetError(Common::Error());
            RunCheck();
        }
        return true;
    }
    if (id == Commands::kBack) {
        // Leaving in the middle of a check would let its end act on a page
        // no longer shown.
        if (checking_)
            return true;
        const auto management = logic_->GetAntiTamperProtectionManagement();
        management->SetPassword(rememberedPassword_);
        management->SetError(rememberedError_);
        return false;
    }
    return NavigationWizardPage::HandleCommand(id, parameter);
}

void VexaInstaller::PageAntiTamperProtection::RunCheck()
{
    checking_ = true;
    EnableButtons(false);
    passwordBox_->SetEnabled(false);
    errorLabel_->Hide();
    progressRow_->Show();
    OnLayoutChanged();

    launcher_.reset();
    launcher_ = std::make_unique<OperationLauncher>(this);
    launcher_->Add(new CheckAntiTamperProtectionOperation(logic_, true));
    launcher_->Start();
}

void VexaInstaller::PageAntiTamperProtection::EndCheck()
{
    checking_ = false;
    progressRow_->Hide();
    passwordBox_->SetEnabled(true);
    EnableButtons(true);
    UpdateNext();
    OnLayoutChanged();
}

void VexaInstaller::PageAntiTamperProtection::OnError(const Common::Error& error)
{
    EndCheck();
    if (error.GetCode() != 0 && error.GetCode() != kCancelCode) {
        errorLabel_->SetText(error.GetDescription());
        errorLabel_->Show();
        OnLayoutChanged();
    }
}

void VexaInstaller::PageAntiTamperProtection::OnCancelled()
{
    EndCheck();
}

void VexaInstaller::PageAntiTamperProtection::OnCompleted()
{
    logic_->GetAntiTamperProtectionManagement()->SetPassword(checkedPassword_);
    EndCheck();
    DispatchCommand(Commands::kAntiTamperAccepted, 0);
}

void VexaInstaller::PageAntiTamperProtection::UpdateNext()
{
    EnableButton(Commands::kDone, !checking_ && !passwordBox_->GetText().empty());
}

WTLWidgets::HintEditBoxWidget* VexaInstaller::PageAntiTamperProtection::FindBox(WPARAM wParam) const
{
    const auto found = editBoxes_.find(static_cast<int>(LOWORD(wParam)));
    return found == editBoxes_.end() ? nullptr : found->second;
}

void VexaInstaller::PageAntiTamperProtection::OnPageShowing()
{
    for (const auto& [id, box] : editBoxes_)
        box->UpdateHint();
    errorLabel_->Hide();
    UpdateNext();
}

void VexaInstaller::PageAntiTamperProtection::OnEditFocus(WPARAM wParam)
{
    if (WTLWidgets::HintEditBoxWidget* box = FindBox(wParam))
        box->OnFocus();
}

void VexaInstaller::PageAntiTamperProtection::OnEditBlur(WPARAM wParam)
{
    if (WTLWidgets::HintEditBoxWidget* box = FindBox(wParam))
        box->OnBlur();
}

void VexaInstaller::PageAntiTamperProtection::OnEditChanged(WPARAM)
{
    errorLabel_->Hide();
    UpdateNext();
    OnLayoutChanged();
}

void VexaInstaller::PageAntiTamperProtection::OnEditColor(int controlId, HDC dc)
{
    if (WTLWidgets::HintEditBoxWidget* box = FindBox(static_cast<WPARAM>(controlId)))
        box->GetTextColor(dc);
}
