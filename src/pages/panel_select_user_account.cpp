/*
 * Builds a block with a user name box, a Browse button beside it and a password box below, and
 * lets its host read and fill the boxes. Both boxes are also kept by control id in boxes_, and the
 * edit messages that the host passes on find their box through it. Browse arrives as a command and
 * replaces the name with the first account picked.
 */
#include "pages/panel_select_user_account.h"

#include <vector>

#include "domain/select_users.h"
#include "foundation/error.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logging/log.h"
#include "pages/browse_for_folder.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

constexpr float kBoxFontSize = 13.0f;

}  // namespace

VexaInstaller::PanelSelectUserAccount::PanelSelectUserAccount(Object* parent, int leftIndent)
    : WTLWidgets::ObjectHorizontalPacker(parent)
{
    AppendClassName(L"PanelSelectUserAccount");
    // The indent is the padding of this inner column, so it moves both rows alike.
    auto* column = new WTLWidgets::ObjectVerticalPacker(this);
    column->SetPadding(leftIndent, 0, 0, 0);
    column->Show();

    auto* nameRow = new WTLWidgets::ObjectHorizontalPacker(column);
    userName_ = CreateHintEditBox(nameRow, Common::GetMessageText(Msg::kAccountUserNameHint), kUserNameBoxId,
                                  Style::ShortFieldWidth, Style::EditBoxHeight, Style::HeadingFontFamily,
                                  kBoxFontSize, false);
    // The key has to be the id the box was created with, because FindBox looks up the id that
    // comes with an edit message.
    boxes_[kUserNameBoxId] = userName_;
    browse_ = CreateIconButton(nameRow, Style::BrowseButtonHeight, Style::IconButtonBackgroundColors,
                               Style::IconButtonTextColors, kBrowseFolderPicture, kBrowseFolderPicture,
                               Commands::kBrowseAccount, Common::GetMessageText(Msg::kWizardBrowse));
    browse_->Show();
    nameRow->Show();

    CreateFiller(column, 1, Style::MediumGap, 0)->Show();

    auto* passwordRow = new WTLWidgets::ObjectHorizontalPacker(column);
    password_ = CreateHintEditBox(passwordRow, Common::GetMessageText(Msg::kWizardPasswordHint), kPasswordBoxId,
                                  Style::ShortFieldWidth, Style::EditBoxHeight, Style::HeadingFontFamily,
                                  kBoxFontSize, true);
    boxes_[kPasswordBoxId] = password_;
    passwordRow->Show();
}

std::wstring VexaInstaller::PanelSelectUserAccount::GetUserName() const
{
    return userName_->GetText();
}

std::wstring VexaInstaller::PanelSelectUserAccount::GetPassword() const
{
    return password_->GetText();
}

void VexaInstaller::PanelSelectUserAccount::SetUserName(const std::wstring& name)
{
    userName_->SetText(name);
}

void VexaInstaller::PanelSelectUserAccount::SetPassword(const std::wstring& password)
{
    password_->SetText(password);
}

void VexaInstaller::PanelSelectUserAccount::SetUserNameEditable(bool editable)
{
    // Browse goes together with the typing, because HandleCommand sets the text of the box without
    // asking whether it is enabled.
    userName_->SetEnabled(editable);
    browse_->SetVisible(editable);
}

// True means that the command was Browse and is dealt with, even if the user cancelled or the
// picker failed. False leaves any other id to the caller.
bool VexaInstaller::PanelSelectUserAccount::HandleCommand(int id, int)
{
    if (id != Commands::kBrowseAccount)
        return false;
    std::vector<EnterpriseInstaller::UserAccountRecord> picked;
    try {
        // A confirmed picker can still return an empty list, and front() must not be called on
        // one. A cancelled or empty answer keeps the name that is in the box.
        if (EnterpriseInstaller::SelectUsers(GetHostWindow(), picked) && !picked.empty())
            userName_->SetText(picked.front().account);
    } catch (const Common::Error& error) {
        // Without a picker the user can still type the name.
        Common::LogInfoError(nullptr, error);
    }
    return true;
}

// Gives null for an id that belongs to neither box, so the handlers below ignore messages of other
// controls.
WTLWidgets::HintEditBoxWidget* VexaInstaller::PanelSelectUserAccount::FindBox(int id) const
{
    const auto found = boxes_.find(id);
    return found == boxes_.end() ? nullptr : found->second;
}

void VexaInstaller::PanelSelectUserAccount::OnPageShowing()
{
    for (const auto& [id, box] : boxes_)
        box->UpdateHint();
}

void VexaInstaller::PanelSelectUserAccount::OnEditFocus(WPARAM wParam)
{
    // The low word holds the control id. The high word carries the notification code and would
    // spoil the lookup.
    if (WTLWidgets::HintEditBoxWidget* box = FindBox(LOWORD(wParam)))
        box->OnFocus();
}

void VexaInstaller::PanelSelectUserAccount::OnEditBlur(WPARAM wParam)
{
    if (WTLWidgets::HintEditBoxWidget* box = FindBox(LOWORD(wParam)))
        box->OnBlur();
}

void VexaInstaller::PanelSelectUserAccount::OnEditColor(int controlId, HDC dc)
{
    // For an id that is not in boxes_ the device context keeps the colour it came with.
    if (WTLWidgets::HintEditBoxWidget* box = FindBox(controlId))
        box->GetTextColor(dc);
}
