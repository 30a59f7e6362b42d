/*
 * Edits the HTTP proxy settings and lets the wizard move on after a background check of them has
 * passed. Show fills the controls from the settings and takes a snapshot; Done writes the controls
 * into the settings, swaps this page for a progress page and starts the check through a launcher.
 * The launcher's outcome returns through OnCompleted, OnError or OnCancelled, which end the
 * checking state and either report the settings as stored or bring the page back. Three flags
 * steer this: checking_ while a check runs, blocked_ after a refusal until the user changes
 * something, and written_ once Back has settings to restore.
 */
#include "pages/page_http_proxy_settings.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "foundation/trim.h"
#include "logic/http_proxy_settings.h"
#include "logic/installation_option_checks.h"
#include "logic/installer_logic.h"
#include "widgets/checkable.h"
#include "widgets/edit_boxes.h"
#include "widgets/labels.h"
#include "wizard/page_infinite_progress.h"
#include "wizard/retry_connection_dialog.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLWidgets::Object;

// The worker's cancel code: a stopped batch, never an error to show.
constexpr uint32_t kCancelCode = 0x627539;
constexpr float kProxyBoxPoints = 13.0f;
constexpr float kProxyErrorPoints = 9.0f;

// The error label is laid out with this width and Refuse measures its text with the same one; if
// the two differed, the computed height would not fit the wrapped lines.
int ProxyTextWidth()
{
    return Style::PageWidth - 2 * Style::PageMargin;
}

std::string ToUtf8(const std::wstring& text)
{
    return Core::ConvertToUtf8(text);
}

}  // namespace

VexaInstaller::PageHttpProxySettings::PageHttpProxySettings(Object* parent, std::shared_ptr<InstallerLogicBase> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic))
{
    AppendClassName(L"PageHttpProxySettings");
    CreateHeader(Common::GetMessageText(Msg::kWizardHttpProxyTitle));
    Object* content = GetContent();

    auto* packer = new WTLWidgets::ObjectVerticalPacker(content);
    packer->SetPadding(Style::PageMargin, Style::PageMargin, Style::PageMargin, 0);
    packer->Show();
    useProxy_ = CreateLabelledCheckBox(packer, Common::GetMessageText(Msg::kWizardHttpProxyUse), kUseProxyId);
    useProxy_->SetWidth(ProxyTextWidth());
    useProxy_->SetFixedWidth(ProxyTextWidth());
    useProxy_->SetPadding(0, 0, 0, Style::SmallGap);
    useProxy_->Show();

    auto* fields = new WTLWidgets::ObjectVerticalPacker(packer);
    fields->Show();
    struct Field {
        int id;
        Common::MessageKey caption;
        bool password;
    };
    // The order here is the order of the rows on the page, and the last flag makes the box a
    // password box.
    const Field kFields[] = {
        {kHostBoxId, Msg::kRetryDialogProxyAddress, false},
        {kPortBoxId, Msg::kRetryDialogProxyPort, false},
        {kLoginBoxId, Msg::kRetryDialogProxyLogin, false},
        {kPasswordBoxId, Msg::kRetryDialogProxyPassword, true},
    };
    for (const Field& field : kFields) {
        CreateLabel(fields, Common::GetMessageText(field.caption));
        // Boxes are kept by control id, so that an edit notification, which carries the id, leads
        // straight to its box.
        boxes_[field.id] = CreateHintEditBox(fields, L"", field.id, Style::ShortFieldWidth, Style::EditBoxHeight,
                                             Style::HeadingFontFamily, kProxyBoxPoints, field.password);
        if (field.id != kPasswordBoxId)
            fields->AddSpacer(0, Style::SmallGap, 0);
    }
    // Its state still travels between the settings and the page.
    internal_ = CreateLabelledCheckBox(fields, Common::GetMessageText(Msg::kWizardHttpProxyInternalCommunications),
                                       kInternalCommunicationsId);
    internal_->SetWidth(ProxyTextWidth());
    internal_->SetFixedWidth(ProxyTextWidth());
    internal_->Hide();

    errorLabel_ = CreateLabel(packer, L"");
    errorLabel_->SetTextColor(Style::ErrorTextColor);
    errorLabel_->SetFontSize(kProxyErrorPoints);
    errorLabel_->SetWidth(ProxyTextWidth());
    errorLabel_->SetFixedWidth(ProxyTextWidth());
    errorLabel_->Hide();

    AddButton(Commands::kBack, Common::GetMessageText(Msg::kWizardBack), FooterButtonStyle::Decline);
    AddButton(Commands::kDone, Common::GetMessageText(Msg::kWizardDone), FooterButtonStyle::Confirm);
    CreateButtons();

    // Created under the parent rather than under this page, so it can be visible while this page
    // is hidden during a check.
    progress_ = new PageInfiniteProgress(parent, Common::GetMessageText(Msg::kWizardCheckingHttpProxy));
}

VexaInstaller::PageHttpProxySettings::~PageHttpProxySettings()
{
    // The launcher holds a pointer to this page, so it is destroyed first, while the members its
    // callbacks use still exist.
    launcher_.reset();
}

void VexaInstaller::PageHttpProxySettings::Show()
{
    const auto settings = logic_->GetHttpProxySettings();
    const bool enabled = settings->IsEnabled();
    useProxy_->SetChecked(enabled);
    EnableFields(enabled);
    // A stored address whose port cannot be read is shown as the error it
    // is; the boxes keep what they held.
    Common::Error unreadable;
    if (enabled) {
        try {
            // GetProxy can throw, and it runs before the first SetText, so a failure leaves all
            // four boxes untouched rather than partly filled.
            const Http::ProxyServer proxy = settings->GetProxy();
            boxes_.at(kHostBoxId)->SetText(Common::FromUtf8String(proxy.host));
            boxes_.at(kPortBoxId)->SetText(std::to_wstring(proxy.port));
            boxes_.at(kLoginBoxId)->SetText(Common::FromUtf8String(proxy.login));
            boxes_.at(kPasswordBoxId)->SetText(Common::FromUtf8String(proxy.password));
        } catch (const Common::Error& error) {
            unreadable = error;
        }
        internal_->SetChecked(settings->IsUsedForInternalCommunications());
    }
    // The snapshot is renewed and written_ cleared at each showing, so Back returns to the
    // settings as they were when the page was last shown, not when it was created.
    SaveSettingsSnapshot();
    written_ = false;
    // An error stored in the settings wins over one met while reading the address. Either goes
    // through OnError, the same path as a failed check, which also shows the page; hence the early
    // return.
    const Common::Error stored = snapshot_.error.GetCode() != 0 ? snapshot_.error : unreadable;
    if (stored.GetCode() != 0) {
        OnError(stored);
        return;
    }
    blocked_ = false;
    errorLabel_->Hide();
    UpdateDoneButton();
    NavigationWizardPage::Show();
}

void VexaInstaller::PageHttpProxySettings::SaveSettingsSnapshot()
{
    const auto settings = logic_->GetHttpProxySettings();
    // Starts from an empty snapshot so that no proxy from an earlier showing survives when the
    // proxy is off or GetProxy throws.
    snapshot_ = Snapshot();
    if (settings->IsEnabled()) {
        try {
            snapshot_.proxy = settings->GetProxy();
        } catch (const Common::Error&) {
            // Nothing sound to put back: Back then turns the proxy off.
        }
    }
    snapshot_.internalCommunications = settings->IsUsedForInternalCommunications();
    snapshot_.error = settings->GetError();
}

// Puts back the proxy, the internal communications flag and the error together, because Done
// overwrites all three.
void VexaInstaller::PageHttpProxySettings::RestoreSettingsSnapshot()
{
    const auto settings = logic_->GetHttpProxySettings();
    settings->SetProxy(snapshot_.proxy);
    settings->SetUseForInternalCommunications(snapshot_.internalCommunications);
    settings->SetError(snapshot_.error);
}

void VexaInstaller::PageHttpProxySettings::EnableFields(bool enable)
{
    for (const auto& [id, box] : boxes_)
        box->SetEnabled(enable);
    internal_->SetEnabled(enable);
}

void VexaInstaller::PageHttpProxySettings::UpdateDoneButton()
{
    // With the proxy off the boxes do not matter, so Done is available whatever they hold. With it
    // on, a host of blanks or a port such as 65616 keeps Done off, while " 8080 " passes because
    // the blanks are trimmed first.
    bool complete = true;
    if (useProxy_->IsChecked()) {
        const std::wstring host = Common::TrimCopyWide(boxes_.at(kHostBoxId)->GetText());
        const std::wstring port = Common::TrimCopyWide(boxes_.at(kPortBoxId)->GetText());
        complete = !host.empty() && ParseProxyPort(port).has_value();
    }
    // The flags have to be up to date before this call: code that changes blocked_ or checking_
    // calls this method afterwards to bring the button in line.
    EnableButton(Commands::kDone, complete && !blocked_ && !checking_);
}

Http::ProxyServer VexaInstaller::PageHttpProxySettings::ReadProxyFromControls()
{
    Http::ProxyServer proxy;
    // An unticked box yields a default ProxyServer, which is how the proxy gets turned off; texts
    // left in the boxes are ignored.
    if (!useProxy_->IsChecked())
        return proxy;
    proxy.host = ToUtf8(Common::TrimCopyWide(boxes_.at(kHostBoxId)->GetText()));
    // The fallback 0 does not reach the settings through Done, which is refused while the port
    // cannot be parsed.
    proxy.port = ParseProxyPort(Common::TrimCopyWide(boxes_.at(kPortBoxId)->GetText())).value_or(0);
    proxy.login = ToUtf8(Common::TrimCopyWide(boxes_.at(kLoginBoxId)->GetText()));
    // Blanks are characters of a password like any other.
    proxy.password = ToUtf8(boxes_.at(kPasswordBoxId)->GetText());
    return proxy;
}

bool VexaInstaller::PageHttpProxySettings::HandleCommand(int id, int parameter)
{
    if (id == kUseProxyId) {
        EnableFields(useProxy_->IsChecked());
        // Switching the proxy on or off counts as a change by the user, so it lifts the refusal of
        // an earlier check.
        blocked_ = false;
        UpdateDoneButton();
        return true;
    }
    if (id == Commands::kBack) {
        // Back is swallowed during a check, since restoring the snapshot now would change the
        // settings while they are being checked.
        if (checking_)
            return true;
        if (written_)
            RestoreSettingsSnapshot();
        written_ = false;
        // Returning false leaves the command unhandled here, so that the wizard itself can go
        // back.
        return false;
    }
    if (id == Commands::kDone) {
        // Done is disabled while it cannot be taken; one that still arrives
        // must neither start a second check nor store a proxy nobody could
        // have confirmed.
        if (checking_ || !GetButton(Commands::kDone)->IsEnabled())
            return true;
        // Set before anything else so that a further Done or Back arriving from here on is
        // swallowed.
        checking_ = true;
        Hide();
        progress_->Show();

        const auto settings = logic_->GetHttpProxySettings();
        // The operation below is given the logic, not a proxy, so the settings must hold the typed
        // values before the launcher starts. The old error is cleared because it belonged to the
        // earlier values.
        settings->SetProxy(ReadProxyFromControls());
        settings->SetUseForInternalCommunications(internal_->IsChecked());
        settings->SetError(Common::Error());
        written_ = true;

        // Without this reset the old launcher would still exist while the new one is being
        // constructed, as the assignment destroys it only afterwards.
        launcher_.reset();
        launcher_ = std::make_unique<OperationLauncher>(this);
        launcher_->Add(std::make_shared<CheckHttpProxyOperation>(logic_, true));
        launcher_->Start();
        return true;
    }
    return NavigationWizardPage::HandleCommand(id, parameter);
}

void VexaInstaller::PageHttpProxySettings::ComeBack()
{
    // Cleared before UpdateDoneButton, which would otherwise keep Done disabled on the page that
    // comes back.
    checking_ = false;
    progress_->Hide();
    UpdateDoneButton();
    NavigationWizardPage::Show();
}

void VexaInstaller::PageHttpProxySettings::OnCompleted()
{
    checking_ = false;
    errorLabel_->Hide();
    DispatchCommand(Commands::kSettingsStored, 0);
    progress_->Hide();
}

void VexaInstaller::PageHttpProxySettings::OnError(const Common::Error& error)
{
    // A cancelled check brings the page back without a message and without blocking Done, so the
    // same values can be tried again.
    if (error.GetCode() == kCancelCode) {
        OnCancelled();
        return;
    }
    // Refuse sets blocked_ before ComeBack recomputes the button; in the other order Done would
    // come back enabled.
    Refuse(error);
    ComeBack();
}

void VexaInstaller::PageHttpProxySettings::Refuse(const Common::Error& error)
{
    // The check's words are often longer than a line: the line grows to
    // hold them all rather than cut the advice at their end.
    const std::wstring text = error.GetDescription();
    const int height = WTLWidgets::MeasureTextHeight(errorLabel_->GetFont(), text, ProxyTextWidth());
    errorLabel_->SetText(text);
    errorLabel_->SetHeight(height);
    errorLabel_->SetFixedHeight(height);
    errorLabel_->Show();
    blocked_ = true;
    // Remembers the text of each box at the moment of refusal, so that OnEditChanged can tell a
    // real edit from a late notice.
    refusedTexts_.clear();
    for (const auto& [id, box] : boxes_)
        refusedTexts_[id] = box->GetText();
}

void VexaInstaller::PageHttpProxySettings::OnCancelled()
{
    ComeBack();
}

WTLWidgets::HintEditBoxWidget* VexaInstaller::PageHttpProxySettings::GetBox(int id) const
{
    const auto found = boxes_.find(id);
    return found == boxes_.end() ? nullptr : found->second;
}

WTLWidgets::HintEditBoxWidget* VexaInstaller::PageHttpProxySettings::FindBox(WPARAM wParam) const
{
    // The low word of a WM_COMMAND parameter is the control id and the high word the notification
    // code. An id that is not one of the boxes gives null, which the callers test for.
    return GetBox(static_cast<int>(LOWORD(wParam)));
}

void VexaInstaller::PageHttpProxySettings::OnPageShowing()
{
    UpdateDoneButton();
    for (const auto& [id, box] : boxes_)
        box->UpdateHint();
}

void VexaInstaller::PageHttpProxySettings::OnEditFocus(WPARAM wParam)
{
    if (WTLWidgets::HintEditBoxWidget* box = FindBox(wParam))
        box->OnFocus();
}

void VexaInstaller::PageHttpProxySettings::OnEditBlur(WPARAM wParam)
{
    if (WTLWidgets::HintEditBoxWidget* box = FindBox(wParam))
        box->OnBlur();
}

void VexaInstaller::PageHttpProxySettings::OnEditChanged(WPARAM wParam)
{
    // A change of text takes back the refusal of a failed check; the notice
    // of the page's own filling of the boxes (which may arrive late) does
    // not, as it changes nothing.
    if (WTLWidgets::HintEditBoxWidget* box = FindBox(wParam); box != nullptr && blocked_) {
        // If port 3128 was refused, a notice that finds 3128 still in the box keeps the block,
        // while one that finds 3129 lifts it. The comparison is with the box that sent the notice.
        const auto refused = refusedTexts_.find(static_cast<int>(LOWORD(wParam)));
        if (refused == refusedTexts_.end() || refused->second != box->GetText())
            blocked_ = false;
    }
    // Runs for unblocked pages too, since each edit can complete or spoil the host or the port.
    UpdateDoneButton();
}

void VexaInstaller::PageHttpProxySettings::OnEditColor(int controlId, HDC dc)
{
    if (WTLWidgets::HintEditBoxWidget* box = FindBox(static_cast<WPARAM>(controlId)))
        box->GetTextColor(dc);
}
