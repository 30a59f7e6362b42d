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

constexpr float kSmallPoints = 9.0f;
constexpr float kBoxPoints = 13.0f;

int TextWidth()
{
    return Style::PageWidth - 2 * Style::PageMargin;
}

}  // namespace

VexaInstaller::PageEsxHost::PageEsxHost(Object* parent, std::shared_ptr<InstallerLogicBase> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic))
{
    AppendClassName(L"PageEsxHost");
    CreateHeader(Common::GetMessageText(Msg::kEsxHostTitle));
    Object* content = GetContent();

    auto* boxPacker = new WTLWidgets::ObjectVerticalPacker(content);
    boxPacker->SetPadding(Style::PageMargin, Style::PageWidth - Style::CredentialFieldWidth - Style::PageMargin,
                          Style::PageMargin, 0);
    boxPacker->Show();
    struct BoxRole {
        int id;
        std::wstring hint;
        bool password;
    };
    const BoxRole roles[] = {
        {kHostBoxId, Common::GetMessageText(Msg::kEsxHostServerHint), false},
        {kUserBoxId, Common::GetMessageText(Msg::kEsxHostUserHint), false},
        {kPasswordBoxId, Common::GetMessageText(Msg::kWizardPasswordHint), true},
    };
    for (const BoxRole& role : roles) {
        editBoxes_[role.id] = CreateHintEditBox(boxPacker, role.hint, role.id, Style::CredentialFieldWidth,
                                                Style::EditBoxHeight, Style::HeadingFontFamily, kBoxPoints,
                                                role.password);
        if (role.id != kPasswordBoxId)
            boxPacker->AddSpacer(0, Style::MediumGap, 0);
    }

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

    CreateIssuePanel(false, Common::GetMessageText(Msg::kEsxHostProtectionNote));
    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kDone, Common::GetMessageText(Msg::kWizardDone), FooterButtonStyle::Confirm);
    CreateButtons();
    EnableButtons(true);
    progressRow_->Hide();
}

VexaInstaller::PageEsxHost::~PageEsxHost()
{
    // Before any widget goes: the launcher cancels its batch and waits for
    // the worker, and no callback reaches a page being taken apart.
    launcher_.reset();
}

void VexaInstaller::PageEsxHost::Show()
{
    const auto settings = logic_->GetEsxServerSettings();
    editBoxes_.at(kHostBoxId)->SetText(settings->GetHost());
    editBoxes_.at(kUserBoxId)->SetText(settings->GetUser());
    editBoxes_.at(kPasswordBoxId)->SetText(settings->GetPassword());
    NavigationWizardPage::Show();
}

void VexaInstaller::PageEsxHost::Hide()
{
    errorLabel_->Hide();
    NavigationWizardPage::Hide();
}

bool VexaInstaller::PageEsxHost::HandleCommand(int id, int parameter)
{
    if (id == Commands::kDone) {
        // The buttons are disabled while a check runs; a Done that still
        // arrives (Enter in a box, say) must not start a second one.
        if (!checking_)
            StartCheck();
        return true;
    }
    // Leaving in the middle of a check would let its end store values and
    // move on from a page no longer shown.
    if (id == Commands::kBack && checking_)
        return true;
    return NavigationWizardPage::HandleCommand(id, parameter);
}

WTLWidgets::HintEditBoxWidget* VexaInstaller::PageEsxHost::GetBox(int id) const
{
    const auto found = editBoxes_.find(id);
    return found == editBoxes_.end() ? nullptr : found->second;
}

void VexaInstaller::PageEsxHost::EnableBoxes(bool enable)
{
    for (const auto& [id, box] : editBoxes_)
        box->SetEnabled(enable);
}

void VexaInstaller::PageEsxHost::StartCheck()
{
    checking_ = true;
    checkedHost_ = editBoxes_.at(kHostBoxId)->GetText();
    checkedUser_ = editBoxes_.at(kUserBoxId)->GetText();
    checkedPassword_ = editBoxes_.at(kPasswordBoxId)->GetText();
    const HWND focus = ::GetFocus();
    EnableButtons(false);
    EnableBoxes(false);
    // Disabling the control that has the keyboard focus (the box typed in,
    // Done pressed) leaves the focus nowhere; the window's tab stop takes
    // it, so the keys keep reaching the window and no box.
    if (focus != nullptr && ::GetFocus() != focus)
        ReturnFocus();
    errorLabel_->Hide();
    progressRow_->Show();
    OnLayoutChanged();

    launcher_.reset();
    launcher_ = std::make_unique<OperationLauncher>(this);
    launcher_->Add(logic_->GetEsxServerSettings()->CreateCheckCredentialsOperation(checkedHost_, checkedUser_,
                                                                                 checkedPassword_));
    launcher_->Start();
}

void VexaInstaller::PageEsxHost::EndCheck()
{
    checking_ = false;
    progressRow_->Hide();
    EnableBoxes(true);
    EnableButtons(true);
    UpdateDoneButton();
    OnLayoutChanged();
}

void VexaInstaller::PageEsxHost::OnError(const Common::Error& error)
{
    EndCheck();
    if (error.GetCode() != 0 && !IsCancelled(error))
        ShowCheckError(error);
}

void VexaInstaller::PageEsxHost::OnCancelled()
{
    EndCheck();
}

void VexaInstaller::PageEsxHost::OnCompleted()
{
    logic_->GetEsxServerSettings()->SetServer(checkedHost_, checkedUser_, checkedPassword_);
    EndCheck();
    DispatchCommand(Commands::kSettingsStored, 0);
}

void VexaInstaller::PageEsxHost::ShowCheckError(const Common::Error& error)
{
    // The refusal names the host and says what is wrong; it may sit under
    // the connection's own error.
    const Common::Error refused = error.FindByCode(kLoginRefusedCode);
    errorLabel_->SetText(refused.IsEmpty() ? error.GetDescription() : refused.GetDescription());
    errorLabel_->Show();
    OnLayoutChanged();
}

void VexaInstaller::PageEsxHost::UpdateDoneButton()
{
    errorLabel_->Hide();
    bool filled = true;
    for (const auto& [id, box] : editBoxes_)
        filled = filled && !box->GetText().empty();
    EnableButton(Commands::kDone, !checking_ && filled);
}

void VexaInstaller::PageEsxHost::OnPageShowing()
{
    for (const auto& [id, box] : editBoxes_)
        box->UpdateHint();
    UpdateDoneButton();
}

void VexaInstaller::PageEsxHost::OnEditFocus(WPARAM wParam)
{
    if (WTLWidgets::HintEditBoxWidget* box = GetBox(LOWORD(wParam)))
        box->OnFocus();
}

void VexaInstaller::PageEsxHost::OnEditBlur(WPARAM wParam)
{
    if (WTLWidgets::HintEditBoxWidget* box = GetBox(LOWORD(wParam)))
        box->OnBlur();
}

void VexaInstaller::PageEsxHost::OnEditChanged(WPARAM wParam)
{
    if (GetBox(LOWORD(wParam)) == nullptr)
        return;
    UpdateDoneButton();
    OnLayoutChanged();
}

void VexaInstaller::PageEsxHost::OnEditColor(int controlId, HDC dc)
{
    if (WTLWidgets::HintEditBoxWidget* box = GetBox(controlId))
        box->GetTextColor(dc);
}
