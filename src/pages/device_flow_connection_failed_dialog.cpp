/*
 * Runs the dialog for a failed cloud connection: it shows the stored validation error, lets the
 * user change the proxy and repeats the check. The constructor measures the button texts, settles
 * the width and builds the widgets; OnInitDialog then places the window and fills and folds the
 * proxy section. Retry stores the proxy, swaps the buttons for an animation and starts the check
 * through an OperationLauncher. An error or a cancelled check brings the buttons back, while
 * success closes the dialog with its own result code.
 */
#include "pages/device_flow_connection_failed_dialog.h"

#include <windows.h>

#include <gdiplus.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "logging/log.h"
#include "logic/cloud_installer_logic.h"
#include "logic/http_proxy_settings.h"
#include "net/proxy_settings.h"
#include "registration/cloud_registration_check.h"
#include "widgets/image_widgets.h"
#include "widgets/labels.h"
#include "widgets/packer.h"
#include "wizard/dialog_frame.h"
#include "wizard/proxy_settings_block.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

using WTLWidgets::Object;
namespace Style = VexaInstaller::Style;

constexpr float kTitlePoints = 13.0f;
constexpr float kButtonPoints = 9.0f;
constexpr uint32_t kDialogBackground = 0xFFF4F7FC;

// The width a button of the row takes to show `text` whole: its text and the
// button's own padding and border, measured by a button made for it alone.
int ButtonWidthFor(const std::wstring& text)
{
    // The probe has no parent and no upper width limit, so nothing cuts its text. Its height,
    // point size and font must match those of the real buttons, or the measured width would not
    // fit them.
    const std::unique_ptr<WTLWidgets::ColorButton> probe(
        VexaInstaller::CreateSecondaryButton(nullptr, text, 0, 0, std::numeric_limits<int>::max(),
                                             Style::DialogButtonHeight, kButtonPoints, Style::TextFontFamily));
    return probe->GetWidth();
}

}  // namespace

// Shares `room` out evenly, except that a button needing more than the even share keeps its own
// need and the others split the rest. For needs 50, 120, 60 and room 240 the first share is 80, so
// 120 is kept; the other two then share 120 and get 60 each. For needs 100, 150, 120 all three
// exceed 80 and are kept, and the sum of 370 passes the room, which the caller has to handle.
std::vector<int> VexaInstaller::ShareButtonRow(const std::vector<int>& needs, int room)
{
    std::vector<bool> own(needs.size(), false);
    int share = 0;
    // Each kept need lowers the share of the others, so a button that fitted before may not fit
    // now and the test runs again. Buttons only ever move from sharing to keeping, which ends the
    // loop.
    for (bool changed = true; changed;) {
        int rest = room;
        int sharing = 0;
        for (size_t i = 0; i < needs.size(); ++i) {
            if (own[i])
                rest -= needs[i];
            else
                ++sharing;
        }
        // The division rounds down, so a few pixels of the room can stay unused. The zero avoids
        // dividing by zero once every button keeps its own need, or when there are no buttons.
        share = sharing > 0 ? rest / sharing : 0;
        changed = false;
        for (size_t i = 0; i < needs.size(); ++i) {
            if (!own[i] && needs[i] > share) {
                own[i] = true;
                changed = true;
            }
        }
    }
    std::vector<int> widths(needs.size());
    for (size_t i = 0; i < needs.size(); ++i)
        widths[i] = own[i] ? needs[i] : share;
    return widths;
}

int VexaInstaller::ConnectionFailedDialogWidth(const std::wstring& title)
{
    return DialogWidthForTitle(title);
}

VexaInstaller::DeviceFlowConnectionFailedDialog::DeviceFlowConnectionFailedDialog(
    std::shared_ptr<InstallerLogic> logic)
    : BaseDialog(nullptr), logic_(std::move(logic))
{
    if (logic_ != nullptr) {
        if (const std::shared_ptr<UlvoManagement> settings = logic_->GetUlvoManagement(); settings != nullptr)
            description_ = settings->GetValidationError().GetDescription();
    }
    SetBackgroundColor(kDialogBackground);

    const std::wstring title = Common::GetMessageText(Msg::kConnectionFailedTitle);
    // Each button shows its whole text (ADVANCED SETTINGS needs more than a
    // third of the common width, and other languages more still): the row
    // shares its width out by what the texts need, and when they need more
    // than the title leaves, the dialog grows to fit them.
    const std::vector<std::wstring> buttonTexts = {Common::GetMessageText(Msg::kDialogButtonRetry),
                                                   Common::GetMessageText(Msg::kConnectionFailedAdvanced),
                                                   Common::GetMessageText(Msg::kDialogButtonCancel)};
    std::vector<int> needs;
    for (const std::wstring& text : buttonTexts)
        needs.push_back(ButtonWidthFor(text));
    const int rowGaps = 2 * Style::MediumGap;
    int width = ConnectionFailedDialogWidth(title);
    const std::vector<int> buttonWidths = ShareButtonRow(needs, width - 2 * Style::DialogPadding - rowGaps);
    width = std::max(width, std::accumulate(buttonWidths.begin(), buttonWidths.end(), 0) + rowGaps +
                                2 * Style::DialogPadding);
    // Kept for OnInitDialog, which must give the window the same width the widgets are laid out
    // for here.
    width_ = width;
    SetWidth(width);
    SetFixedWidth(width);
    const int inner = width - 2 * Style::DialogPadding;

    AddDialogTitle(this, width, title, kTitlePoints);

    auto* content = new WTLWidgets::ObjectVerticalPacker(this);
    content->SetPadding(Style::DialogPadding, Style::DialogPadding, 0, 0);
    content->Show();

    // The description holds the address as the user typed it and the
    // server's own words: shown as it stands, never as mark-up.
    const int textHeight = AddDialogMessage(content, inner, description_, kDialogBackground, &text_);

    proxy_ = std::make_unique<ProxySettingsBlock>(*this, content, inner);
    const int linkHeight = proxy_->GetLinkHeight();

    auto* row = new WTLWidgets::ObjectHorizontalPacker(content);
    row->SetExpand(WTLWidgets::kExpandWidth);
    row->Show();
    // The animation and its label live in the same row as the buttons and start hidden; SetWaiting
    // shows either them or the buttons.
    animation_ = WTLWidgets::AddAnimation(row, kConnectingFirstFrame, kConnectingFrames);
    animation_->Hide();
    connecting_ = CreateLabel(row, Common::GetMessageText(Msg::kConnectionFailedConnecting));
    connecting_->SetWidth(width - animation_->GetCurrentWidth());
    connecting_->SetFixedWidth(width - animation_->GetCurrentWidth());
    connecting_->SetFontSize(kButtonPoints);
    connecting_->SetFontFamily(Style::TextFontFamily);
    connecting_->SetTextColor(Style::TextColor);
    connecting_->SetLineAlign(Gdiplus::StringAlignmentCenter);
    connecting_->SetPadding(Style::MediumGap, 0, 0, 0);
    connecting_->Hide();
    // Equal lower and upper limits pin each button to the width that ShareButtonRow gave it.
    auto button = [&](size_t index, int command) {
        return CreateSecondaryButton(row, buttonTexts[index], command, buttonWidths[index], buttonWidths[index],
                                     Style::DialogButtonHeight, kButtonPoints, Style::TextFontFamily);
    };
    retryButton_ = button(0, kConnectionFailedRetryCommand);
    row->AddSpacer(Style::MediumGap, 0, 0);
    advancedButton_ = button(1, kConnectionFailedAdvancedCommand);
    row->AddSpacer(Style::MediumGap, 0, 0);
    cancelButton_ = button(2, kConnectionFailedCancelCommand);

    // The height with the proxy section folded, the state in which the dialog opens.
    collapsedHeight_ = Style::DialogTitleHeight + Style::DelimiterThickness + 3 * Style::MediumGap + textHeight +
                       linkHeight + Style::DialogButtonHeight + Style::DialogPadding;
}

VexaInstaller::DeviceFlowConnectionFailedDialog::~DeviceFlowConnectionFailedDialog()
{
    // The launcher's worker ends before the widgets its callback touches.
    launcher_.reset();
}

LRESULT VexaInstaller::DeviceFlowConnectionFailedDialog::OnInitDialog(WPARAM wParam, LPARAM lParam)
{
    BaseDialogRoot::OnInitDialog(wParam, lParam);
    CreateNativeWindows();

    PlaceOnOwner(width_, collapsedHeight_);

    proxy_->UpdateHints();

    if (logic_ != nullptr) {
        try {
            // Reading the stored proxy may throw, and only Common::Error is caught here.
            proxy_->Fill(logic_->GetHttpProxySettings()->GetProxy());
        } catch (const Common::Error& error) {
            // A stored proxy that cannot be read leaves the section empty.
            Common::LogInfoError(nullptr, error);
        }
    }
    proxy_->Fold();
    return 0;
}

bool VexaInstaller::DeviceFlowConnectionFailedDialog::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam,
                                                                           LPARAM lParam, LRESULT& result,
                                                                           DWORD mapId)
{
    // Messages settled here never reach the switch below; an empty answer means the message is
    // still open.
    if (const std::optional<bool> settled = SettleCommonMessage(message, wParam, lParam, result, mapId))
        return *settled;
    switch (message) {
    case WM_TIMER:
        if (wParam != kConnectingAnimationTimer)
            break;
        AdvanceAnimation();
        Invalidate();
        return true;
    case WM_LBUTTONDOWN: {
        // The casts to short keep the sign, since client coordinates can be negative.
        const int x = static_cast<short>(LOWORD(lParam));
        const int y = static_cast<short>(HIWORD(lParam));
        bool taken = false;
        for (Object* target : {retryButton_, advancedButton_, cancelButton_, static_cast<Object*>(proxy_->GetLink()),
                               static_cast<Object*>(proxy_->GetCheckBox())}) {
            // The visibility test matters while a check runs: the hidden buttons must not take
            // clicks.
            if (target->IsVisibleInTree() && target->HitTest(x, y)) {
                OnLButtonDownMessage(x, y);
                taken = true;
                break;
            }
        }
        if (!taken) {
            ::SetFocus(GetTabStopWindow());
            // A press on free space is sent as command 0, which lets the user drag the window.
            HandleCommand(0, 0);
        }
        Invalidate();
        return true;
    }
    case WM_COMMAND:
        if (proxy_->HandleBoxCommand(wParam, lParam))
            return true;
        break;
    default:
        break;
    }
    return BaseDialogRoot::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
}

// Cancel and Advanced close the dialog with their own command id as its result, so the caller can
// tell them apart. Retry does nothing while a check is running or when the typed proxy cannot be
// parsed.
bool VexaInstaller::DeviceFlowConnectionFailedDialog::HandleCommand(int id, int)
{
    switch (id) {
    case 0:
        DragWhileButtonDown();
        break;
    case kConnectionFailedCancelCommand:
    case kConnectionFailedAdvancedCommand:
        ::EndDialog(GetHandle(), id);
        break;
    case kProxyLinkCommand:
        proxy_->Toggle();
        break;
    case kConnectionFailedRetryCommand:
        if (!waiting_ && StoreProxy())
            RunCheck();
        break;
    default:
        break;
    }
    return true;
}

// Answers false, with nothing stored, when the typed proxy does not parse. A cleared check box
// stores a default ProxyServer and so replaces the earlier one.
bool VexaInstaller::DeviceFlowConnectionFailedDialog::StoreProxy()
{
    Http::ProxyServer proxy;
    if (proxy_->GetCheckBox()->IsChecked()) {
        const std::optional<Http::ProxyServer> typed = proxy_->Parse();
        if (!typed)
            return false;
        proxy = *typed;
    }
    if (logic_ != nullptr)
        logic_->GetHttpProxySettings()->SetProxy(proxy);
    return true;
}

void VexaInstaller::DeviceFlowConnectionFailedDialog::RunCheck()
{
    SetWaiting(true);
    // The old launcher is destroyed before the new one is made; a plain assignment would build the
    // new one first and let both exist at once.
    launcher_.reset();
    launcher_ = std::make_unique<OperationLauncher>(this);
    launcher_->Add(std::make_shared<CheckCloudRegistrationOperation>(logic_, true));
    launcher_->Start();
}

// Switches the row between its two states and keeps waiting_, the widgets and the timer in step.
// It needs the window handle, as the animation timer belongs to the window.
void VexaInstaller::DeviceFlowConnectionFailedDialog::SetWaiting(bool waiting)
{
    waiting_ = waiting;
    retryButton_->SetEnabled(!waiting);
    retryButton_->SetVisible(!waiting);
    advancedButton_->SetVisible(!waiting);
    cancelButton_->SetVisible(!waiting);
    animation_->SetVisible(waiting);
    connecting_->SetVisible(waiting);
    if (waiting)
        ::SetTimer(GetHandle(), kConnectingAnimationTimer, kConnectingAnimationPeriodMs, nullptr);
    else
        ::KillTimer(GetHandle(), kConnectingAnimationTimer);
    Invalidate();
}

// The dialog stays open after a failed check, so the user can change the proxy and retry.
void VexaInstaller::DeviceFlowConnectionFailedDialog::OnError(const Common::Error& error)
{
    Common::LogInfoError(nullptr, error);
    SetWaiting(false);
}

void VexaInstaller::DeviceFlowConnectionFailedDialog::OnCancelled()
{
    SetWaiting(false);
}

// Stops the timer directly instead of calling SetWaiting(false), so the buttons do not come back
// just before the dialog closes.
void VexaInstaller::DeviceFlowConnectionFailedDialog::OnCompleted()
{
    ::KillTimer(GetHandle(), kConnectingAnimationTimer);
    ::EndDialog(GetHandle(), kConnectionFailedGoOn);
}
