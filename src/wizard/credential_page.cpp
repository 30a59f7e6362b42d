/*
 * Gives pages that ask for credentials their common behaviour: input boxes, a status area, and a
 * check that runs between BeginCheck and EndCheck. While a check runs, boxes and buttons are
 * disabled and the progress row shows; success, failure and cancelling all go through EndCheck,
 * which restores them. Success then sends the command given at construction, while failure shows a
 * text until the user edits a box or a new check begins. Edit notifications find their box through
 * a map keyed by control id, and ids not in it are ignored. The status rows have to be added
 * before the page is shown, hidden or checked, since those methods use them without a null test.
 */
#include "wizard/credential_page.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "logic/error_codes.h"
#include "widgets/edit_boxes.h"
#include "widgets/labels.h"
#include "wizard/building_blocks.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

constexpr float kStatusPoints = 9.0f;
constexpr float kCredentialBoxPoints = 13.0f;

int StatusWidth()
{
    return Style::PageWidth - 2 * Style::PageMargin;
}

}  // namespace

VexaInstaller::CredentialPage::CredentialPage(Object* parent, std::shared_ptr<InstallerLogicBase> logic,
                                              int passedCommand)
    : NavigationWizardPage(parent), logic_(std::move(logic)), passedCommand_(passedCommand)
{
}

VexaInstaller::CredentialPage::~CredentialPage()
{
    // Before any widget goes: the launcher cancels its batch and waits for
    // the worker, and no callback reaches a page being taken apart.
    launcher_.reset();
}

WTLWidgets::ObjectVerticalPacker* VexaInstaller::CredentialPage::AddBoxColumn(int top)
{
    auto* column = new WTLWidgets::ObjectVerticalPacker(GetContent());
    // The right padding takes up what the field leaves. On a 600 wide page with a 300 field and
    // margins of 40 it is 260, and 600 - 40 - 260 gives the field its 300.
    column->SetPadding(Style::PageMargin, Style::PageWidth - Style::CredentialFieldWidth - Style::PageMargin, top, 0);
    column->Show();
    return column;
}

WTLWidgets::HintEditBoxWidget* VexaInstaller::CredentialPage::AddBox(WTLWidgets::ObjectVerticalPacker* column, int id,
                                                                    const std::wstring& hint, bool password)
{
    WTLWidgets::HintEditBoxWidget* box = CreateHintEditBox(column, hint, id, Style::CredentialFieldWidth,
                                                           Style::EditBoxHeight, Style::HeadingFontFamily, kCredentialBoxPoints,
                                                           password);
    // Ids have to be unique on the page: a second box with the same id would replace the first
    // here, and the first would no longer be enabled, disabled or notified.
    editBoxes_[id] = box;
    return box;
}

void VexaInstaller::CredentialPage::AddStatusRows()
{
    auto* statusPacker = new WTLWidgets::ObjectVerticalPacker(GetContent());
    statusPacker->SetPadding(Style::PageMargin, Style::PageMargin, Style::MediumGap, 0);
    statusPacker->Show();
    errorLabel_ = CreateLabel(statusPacker, L"");
    errorLabel_->SetTextColor(Style::ErrorTextColor);
    errorLabel_->SetFontSize(kStatusPoints);
    // Sized to the full status width although the text is still empty, so a later message wraps
    // within the page.
    errorLabel_->SetWidth(StatusWidth());
    errorLabel_->SetFixedWidth(StatusWidth());
    errorLabel_->Hide();

    // Not shown here; BeginCheck brings the row up and EndCheck takes it away.
    progressRow_ = new WTLWidgets::ObjectHorizontalPacker(statusPacker);
    progress_ = new InfiniteProgress(progressRow_, kFirstFrame, kFrameCount, kTimerId, kIntervalMs);
    progress_->Show();
    auto* connecting = CreateLabel(progressRow_, Common::GetMessageText(Msg::kWizardConnecting));
    connecting->SetFontFamily(Style::TextFontFamily);
    connecting->SetFontSize(kStatusPoints);
    connecting->SetTextColor(Style::TextColor);
    connecting->SetPadding(Style::MediumGap, 0, 0, 0);
    // The label gets what the animation leaves of the status width, so the row as a whole is as
    // wide as the error text.
    const int connectingWidth = StatusWidth() - progress_->GetAnimationWidth();
    connecting->SetWidth(connectingWidth);
    connecting->SetFixedWidth(connectingWidth);
    connecting->Show();
}

void VexaInstaller::CredentialPage::UpdateHints()
{
    for (const auto& [id, box] : editBoxes_)
        box->UpdateHint();
}

void VexaInstaller::CredentialPage::Hide()
{
    // Drops an old message, so it does not reappear when the user returns to the page.
    errorLabel_->Hide();
    NavigationWizardPage::Hide();
}

// Returns null for an id without a box, which the edit handlers use to skip controls that are not
// theirs.
WTLWidgets::HintEditBoxWidget* VexaInstaller::CredentialPage::GetBox(int id) const
{
    const auto found = editBoxes_.find(id);
    return found == editBoxes_.end() ? nullptr : found->second;
}

void VexaInstaller::CredentialPage::EnableBoxes(bool enable)
{
    for (const auto& [id, box] : editBoxes_)
        box->SetEnabled(enable);
}

void VexaInstaller::CredentialPage::BeginCheck()
{
    checking_ = true;
    EnableButtons(false);
    EnableBoxes(false);
    errorLabel_->Hide();
    progressRow_->Show();
    OnLayoutChanged();
}

void VexaInstaller::CredentialPage::EndCheck()
{
    checking_ = false;
    progressRow_->Hide();
    errorLabel_->Hide();
    EnableBoxes(true);
    EnableButtons(true);
    // Follows EnableButtons(true), which would otherwise leave the confirm button enabled whatever
    // the boxes hold.
    UpdateConfirm();
    OnLayoutChanged();
}

std::wstring VexaInstaller::CredentialPage::FailureText(const Common::Error& error) const
{
    return error.GetDescription();
}

void VexaInstaller::CredentialPage::OnError(const Common::Error& error)
{
    // Has to come first because EndCheck hides the error label. Code 0 and a cancelled check then
    // end quietly, without a message.
    EndCheck();
    if (error.GetCode() == 0 || IsCancelled(error))
        return;
    errorLabel_->SetText(FailureText(error));
    errorLabel_->Show();
    OnLayoutChanged();
}

void VexaInstaller::CredentialPage::OnCompleted()
{
    // Stores the result while the boxes are still disabled, so their content cannot have been
    // edited since the check. The command goes out last, when the page is usable again.
    StoreChecked();
    EndCheck();
    DispatchCommand(passedCommand_, 0);
}

void VexaInstaller::CredentialPage::OnPageShowing()
{
    UpdateHints();
    errorLabel_->Hide();
    UpdateConfirm();
}

void VexaInstaller::CredentialPage::OnEditChanged(WPARAM wParam)
{
    // The low word of wParam carries the control id. An edit in one of the boxes makes the shown
    // error outdated, so it is hidden.
    if (GetBox(LOWORD(wParam)) == nullptr)
        return;
    errorLabel_->Hide();
    UpdateConfirm();
    OnLayoutChanged();
}

void VexaInstaller::CredentialPage::OnCancelled()
{
    EndCheck();
}

void VexaInstaller::CredentialPage::OnEditFocus(WPARAM wParam)
{
    if (WTLWidgets::HintEditBoxWidget* box = GetBox(LOWORD(wParam)))
        box->OnFocus();
}

void VexaInstaller::CredentialPage::OnEditBlur(WPARAM wParam)
{
    if (WTLWidgets::HintEditBoxWidget* box = GetBox(LOWORD(wParam)))
        box->OnBlur();
}

void VexaInstaller::CredentialPage::OnEditColor(int controlId, HDC dc)
{
    if (WTLWidgets::HintEditBoxWidget* box = GetBox(controlId))
        box->GetTextColor(dc);
}
