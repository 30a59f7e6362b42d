/*
 * Builds a dialog that shows a verification link and a user code, each with a Copy button, and
 * counts down the time the code has left. The constructor lays out the widgets and leaves the code
 * label empty. OnInitDialog creates the native windows, fills in the texts, fits the height and
 * starts a timer. Each tick of that timer recomputes the label from the stored request time and
 * the current clock. Button commands arrive in HandleCommand, which copies a box's text or ends
 * the dialog.
 */
#include "pages/registration_info_dialog.h"

#include <windows.h>

#include <gdiplus.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "widgets/dpi_scaler.h"
#include "widgets/packer.h"
#include "wizard/execute_unelevated.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

using WTLWidgets::Object;
namespace Style = VexaInstaller::Style;

constexpr uint32_t kInfoDialogBackground = 0xFFF4F7FC;
constexpr uint32_t kTitleColor = 0xFF2D3138;
constexpr float kInfoTitlePoints = 14.0f;
constexpr float kFieldPoints = 10.0f;
constexpr float kClosePoints = 9.0f;
// The padding, field width and gap constants are unscaled and go through DpiScaler where they are
// used. The Style metrics are passed on as they are.
constexpr int kTitlePadding = 16;
constexpr int kFieldWidth = 280;
constexpr int kSmallGap = 8;
constexpr WORD kLinkBoxId = 601;
constexpr WORD kCodeBoxId = 602;

// A box and its Copy button side by side.
WTLWidgets::EditBoxWidget* FieldRow(Object* parent, WORD id, int copyCommand, Object*& copy)
{
    // The row is the parent of both the box and the button. The box is the return value, so the
    // button comes back through `copy`.
    auto* row = new WTLWidgets::ObjectHorizontalPacker(parent);
    row->SetExpand(WTLWidgets::kExpandWidth);
    row->Show();
    auto* box = VexaInstaller::CreateEditBox(row, id, WTLUtils::DpiScaler::Instance().ScaleX(kFieldWidth), Style::InfoFieldHeight,
                                             Style::TextFontFamily, kFieldPoints, false,
                                             Style::InfoFieldInnerPadding / 2);
    copy = VexaInstaller::CreateSecondaryButton(row, Common::GetMessageText(Msg::kRegistrationInfoCopy), copyCommand,
                                                Style::InfoFieldButtonWidth, Style::InfoFieldButtonWidth,
                                                Style::InfoFieldHeight, kFieldPoints, Style::TextFontFamily);
    return box;
}

}  // namespace

// All times are in seconds. With expiresIn 102 and requestTime 1000, now 1002 leaves 100 and gives
// 00:01:40. At 1102 the label still counts, at 00:00:00, and from 1103 it reads as expired.
std::wstring VexaInstaller::CodeLabelText(int32_t expiresIn, int64_t requestTime, int64_t now)
{
    const int64_t elapsed = now - requestTime;
    std::wstring state;
    if (elapsed <= expiresIn) {
        // If the clock was set back after the request, elapsed is negative. Counting it as 0 keeps
        // the display from exceeding the full lifetime.
        const int64_t left = expiresIn - (elapsed < 0 ? 0 : elapsed);
        wchar_t clock[32];
        // 3725 seconds left give 01:02:05. Minutes and seconds wrap at 60 but hours do not, so
        // 90000 seconds give 25:00:00.
        std::swprintf(clock, 32, L"%02lld:%02lld:%02lld", static_cast<long long>(left / 3600),
                      static_cast<long long>(left / 60 % 60), static_cast<long long>(left % 60));
        state = Common::Format(Common::GetMessageText(Msg::kRegistrationInfoExpiresIn), {clock});
    } else {
        state = Common::GetMessageText(Msg::kRegistrationInfoExpired);
    }
    // The state is formatted first, then inserted into the message for the whole label.
    return Common::Format(Common::GetMessageText(Msg::kRegistrationInfoCode), {state});
}

VexaInstaller::RegistrationInfoDialog::RegistrationInfoDialog(const RegistrationRestApi::DeviceAuthorizationData& data,
                                                              int64_t requestTime)
    : BaseDialog(nullptr), data_(data), requestTime_(requestTime)
{
    SetBackgroundColor(kInfoDialogBackground);
    const int width = Style::DialogMinWidth;
    SetWidth(width);
    SetFixedWidth(width);

    auto* title = new WTLWidgets::ObjectHorizontalPacker(this);
    title->SetFixedSize(width, Style::DialogTitleHeight);
    title->SetPadding(WTLUtils::DpiScaler::Instance().ScaleX(kTitlePadding), WTLUtils::DpiScaler::Instance().ScaleX(kTitlePadding), 0, 0);
    title->SetText(Common::GetMessageText(Msg::kRegistrationInfoTitle));
    title->SetFontFamily(Style::HeadingFontFamily);
    title->SetFontSize(kInfoTitlePoints);
    title->SetTextColor(kTitleColor);
    title->SetTextAlign(Gdiplus::StringAlignmentNear);
    title->SetLineAlign(Gdiplus::StringAlignmentCenter);
    title->Show();

    CreateDelimiter(this, width, Style::DelimiterThickness);

    auto* content = new WTLWidgets::ObjectVerticalPacker(this);
    content->SetPadding(Style::DialogPadding, Style::DialogPadding, Style::MediumGap, Style::MediumGap);
    content->Show();
    const int gap = WTLUtils::DpiScaler::Instance().ScaleY(kSmallGap);
    CreateLabel(content, Common::GetMessageText(Msg::kRegistrationInfoText));
    content->AddSpacer(0, gap, 0);
    CreateLabel(content, Common::GetMessageText(Msg::kRegistrationInfoLink));
    linkBox_ = FieldRow(content, kLinkBoxId, kCopyLinkCommand, copyLink_);
    content->AddSpacer(0, gap, 0);
    // Stays empty until OnInitDialog calls UpdateCodeLabel, so the countdown text is computed when
    // the dialog opens.
    codeLabel_ = CreateLabel(content, L"");
    codeBox_ = FieldRow(content, kCodeBoxId, kCopyCodeCommand, copyCode_);

    auto* bottom = new WTLWidgets::ObjectHorizontalPacker(this);
    // Equal padding on both sides centres the button: a width of 400 and a button of 100 would
    // give 150 each.
    const int side = (width - Style::InfoDialogButtonWidth) / 2;
    bottom->SetPadding(side, side, 0, Style::DialogPadding);
    bottom->Show();
    // The button's command id has no case of its own in HandleCommand, so it reaches the default
    // branch and becomes the dialog's result.
    close_ = CreateSecondaryButton(bottom, Common::GetMessageText(Msg::kCompletedClose),
                                   static_cast<int>(kRegistrationInfoClose), Style::InfoDialogButtonWidth,
                                   Style::InfoDialogButtonWidth, Style::DialogButtonHeight, kClosePoints,
                                   Style::TextFontFamily);
}

// The order matters: native windows first, then the texts, then the height measured from the
// filled content, and last the placement and the timer.
LRESULT VexaInstaller::RegistrationInfoDialog::OnInitDialog(WPARAM wParam, LPARAM lParam)
{
    BaseDialogRoot::OnInitDialog(wParam, lParam);
    CreateNativeWindows();

    const int width = Style::DialogMinWidth;
    SetWidth(width);
    linkBox_->SetText(Common::FromUtf8String(data_.verification_uri));
    codeBox_->SetText(Common::FromUtf8String(data_.user_code));
    linkBox_->SetReadOnly();
    codeBox_->SetReadOnly();
    UpdateCodeLabel();

    // Measured after UpdateCodeLabel, so the label's real text counts towards the height, which is
    // then fixed.
    const int height = GetHeightForWidth(width);
    SetHeight(height);
    SetFixedHeight(height);
    ::SetWindowPos(GetHandle(), nullptr, (ownerRect.left + ownerRect.right - width) / 2,
                   (ownerRect.top + ownerRect.bottom - height) / 2, width, height, 0);
    ::SetTimer(GetHandle(), kCodeCountdownTimer, kCodeCountdownPeriodMs, nullptr);
    return 0;
}

// Works from the current time instead of decrementing a counter, so late or merged timer messages
// cannot make the countdown drift. After expiry the ticks go on and the label keeps its expired
// text.
void VexaInstaller::RegistrationInfoDialog::UpdateCodeLabel()
{
    codeLabel_->SetText(CodeLabelText(data_.expires_in, requestTime_, static_cast<int64_t>(std::time(nullptr))));
    Invalidate();
}

void VexaInstaller::RegistrationInfoDialog::Copy(WTLWidgets::EditBoxWidget* box)
{
    // The local string keeps the UTF-8 buffer alive while CopyToClipboard reads the pointer.
    const std::string text = Core::ConvertToUtf8(box->GetText());
    CopyToClipboard(text.c_str());
}

bool VexaInstaller::RegistrationInfoDialog::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam,
                                                                 LPARAM lParam, LRESULT& result, DWORD mapId)
{
    // A value here means the message is already settled, and it is returned as is. Only an empty
    // optional lets the message reach the switch below.
    if (const std::optional<bool> settled = SettleCommonMessage(message, wParam, lParam, result, mapId))
        return *settled;
    switch (message) {
    case WM_TIMER:
        // Timers with another id are left to the base class.
        if (wParam != kCodeCountdownTimer)
            break;
        UpdateCodeLabel();
        return true;
    default:
        break;
    }
    return BaseDialogRoot::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
}

// Returns true for every id, since the default branch handles whatever the cases above it do not.
bool VexaInstaller::RegistrationInfoDialog::HandleCommand(int id, int)
{
    switch (id) {
    case 0:
        DragWhileButtonDown();
        break;
    case kCopyLinkCommand:
        Copy(linkBox_);
        break;
    case kCopyCodeCommand:
        Copy(codeBox_);
        break;
    // Any other id closes the dialog and becomes its result, so a new command that should keep it
    // open needs its own case. The countdown timer is stopped before the dialog ends.
    default:
        ::KillTimer(GetHandle(), kCodeCountdownTimer);
        ::EndDialog(GetHandle(), id);
        break;
    }
    return true;
}
