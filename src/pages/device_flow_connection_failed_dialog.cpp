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
#include "wizard/retry_connection_dialog.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

using WTLWidgets::Object;
namespace Style = VexaInstaller::Style;

constexpr float kTitleMeasurePoints = 14.0f;
constexpr float kTitlePoints = 13.0f;
constexpr float kBoxPoints = 13.0f;
constexpr float kButtonPoints = 9.0f;
constexpr uint32_t kDialogBackground = 0xFFF4F7FC;

constexpr UINT kEditSetFocus = 0x100;
constexpr UINT kEditKillFocus = 0x200;
constexpr UINT kEditChange = 0x300;

int MeasuredHeight(Object* widget, const std::wstring& text, int width)
{
    Gdiplus::Font* font = widget->GetFont();
    return font != nullptr ? WTLWidgets::MeasureTextHeight(font, text, width) : 0;
}

// The width a button of the row takes to show `text` whole: its text and the
// button's own padding and border, measured by a button made for it alone.
int ButtonWidthFor(const std::wstring& text)
{
    const std::unique_ptr<WTLWidgets::ColorButton> probe(
        VexaInstaller::CreateSecondaryButton(nullptr, text, 0, 0, std::numeric_limits<int>::max(),
                                             Style::DialogButtonHeight, kButtonPoints, Style::TextFontFamily));
    return probe->GetWidth();
}

}  // namespace

std::vector<int> VexaInstaller::ShareButtonRow(const std::vector<int>& needs, int room)
{
    std::vector<bool> own(needs.size(), false);
    int share = 0;
    for (bool changed = true; changed;) {
        int rest = room;
        int sharing = 0;
        for (size_t i = 0; i < needs.size(); ++i) {
            if (own[i])
                rest -= needs[i];
            else
                ++sharing;
        }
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
    int width = Style::DialogMinWidth;
    Gdiplus::Font font(Style::HeadingFontFamily, kTitleMeasurePoints, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    if (font.GetLastStatus() == Gdiplus::Ok)
        width = std::max(width, WTLWidgets::MeasureTextWidth(&font, title) + 2 * Style::DialogPadding);
    return width;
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
    width_ = width;
    SetWidth(width);
    SetFixedWidth(width);
    const int inner = width - 2 * Style::DialogPadding;

    Object* titleRow = CreateFiller(this, width, Style::DialogTitleHeight, Style::White);
    titleRow->SetPadding(Style::DialogPadding, Style::DialogPadding, 0, 0);
    titleRow->SetText(title);
    titleRow->SetTextColor(Style::TextColor);
    titleRow->SetFontFamily(Style::HeadingFontFamily);
    titleRow->SetFontSize(kTitlePoints);
    titleRow->SetTextAlign(Gdiplus::StringAlignmentNear);
    titleRow->SetLineAlign(Gdiplus::StringAlignmentCenter);
    titleRow->SetFixedHeight(Style::DialogTitleHeight);
    titleRow->Show();

    CreateDelimiter(this, 0, Style::DelimiterThickness);
    AddSpacer(0, Style::MediumGap, 0);

    auto* content = new WTLWidgets::ObjectVerticalPacker(this);
    content->SetPadding(Style::DialogPadding, Style::DialogPadding, 0, 0);
    content->Show();

    // The description holds the address as the user typed it and the
    // server's own words: shown as it stands, never as mark-up.
    text_ = CreateStaticText(content, inner, 1);
    text_->SetPlainMode(true);
    const int textHeight = MeasuredHeight(text_, description_, inner);
    text_->SetHeight(textHeight);
    text_->SetFixedHeight(textHeight);
    text_->SetBackgroundColor(kDialogBackground);
    text_->SetText(description_);
    text_->Show();
    content->AddSpacer(0, Style::MediumGap, 0);

    link_ = CreateLinkButton(content, Common::GetMessageText(Msg::kRetryDialogShowProxy), kProxyLinkCommand, false);
    const int linkHeight = MeasuredHeight(link_, link_->GetText(), 0);
    link_->SetHeight(linkHeight);
    link_->SetFixedHeight(linkHeight);
    link_->SetTextAlign(Gdiplus::StringAlignmentNear);
    content->AddSpacer(0, Style::MediumGap, 0);

    section_ = new WTLWidgets::ObjectVerticalPacker(content);
    section_->SetExpand(WTLWidgets::kExpandHeight);
    checkBox_ = CreateLabelledCheckBox(section_, Common::GetMessageText(Msg::kRetryDialogUseProxy), kUseProxyCommand);
    checkBox_->SetWidth(inner);
    checkBox_->SetFixedWidth(inner);
    checkBox_->SetChecked(false);
    checkBox_->Show();
    section_->AddSpacer(0, Style::MediumGap, 0);

    int captions = 0;
    auto field = [&](Common::MessageKey caption, const std::wstring& hint, WORD id, bool password) {
        captions += CreateLabel(section_, Common::GetMessageText(caption))->GetHeightForWidth(inner);
        auto* box = CreateHintEditBox(section_, hint, id, inner, Style::EditBoxHeight, Style::HeadingFontFamily,
                                      kBoxPoints, password);
        section_->AddSpacer(0, Style::MediumGap, 0);
        boxes_[id] = box;
        return box;
    };
    addressBox_ = field(Msg::kRetryDialogProxyAddress, Common::GetMessageText(Msg::kRetryDialogProxyAddressHint),
                        kProxyAddressBoxId, false);
    portBox_ = field(Msg::kRetryDialogProxyPort, L"", kProxyPortBoxId, false);
    loginBox_ = field(Msg::kRetryDialogProxyLogin, L"", kProxyLoginBoxId, false);
    passwordBox_ = field(Msg::kRetryDialogProxyPassword, L"", kProxyPasswordBoxId, true);
    section_->Show();
    int boxes = 0;
    for (const auto& [id, box] : boxes_)
        boxes += box->GetFrame()->GetActualHeight();
    sectionHeight_ = boxes + captions + 5 * Style::MediumGap + Style::DialogPadding;

    auto* row = new WTLWidgets::ObjectHorizontalPacker(content);
    row->SetExpand(WTLWidgets::kExpandWidth);
    row->Show();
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
    auto button = [&](size_t index, int command) {
        return CreateSecondaryButton(row, buttonTexts[index], command, buttonWidths[index], buttonWidths[index],
                                     Style::DialogButtonHeight, kButtonPoints, Style::TextFontFamily);
    };
    retryButton_ = button(0, kConnectionFailedRetryCommand);
    row->AddSpacer(Style::MediumGap, 0, 0);
    advancedButton_ = button(1, kConnectionFailedAdvancedCommand);
    row->AddSpacer(Style::MediumGap, 0, 0);
    cancelButton_ = button(2, kConnectionFailedCancelCommand);

    collapsedHeight_ = Style::DialogTitleHeight + Style::DelimiterThickness + 3 * Style::MediumGap + textHeight +
                       linkHeight + Style::DialogButtonHeight + Style::DialogPadding;
}

VexaInstaller::DeviceFlowConnectionFailedDialog::~DeviceFlowConnectionFailedDialog()
{
    // The launcher's worker ends before the widgets its callback touches.
    launcher_.reset();
}

bool VexaInstaller::DeviceFlowConnectionFailedDialog::IsProxySectionShown() const
{
    return section_->IsVisibleFlag();
}

WTLWidgets::HintEditBoxWidget* VexaInstaller::DeviceFlowConnectionFailedDialog::GetBox(WORD id) const
{
    const auto found = boxes_.find(id);
    return found == boxes_.end() ? nullptr : found->second;
}

LRESULT VexaInstaller::DeviceFlowConnectionFailedDialog::OnInitDialog(WPARAM wParam, LPARAM lParam)
{
    BaseDialogRoot::OnInitDialog(wParam, lParam);
    CreateNativeWindows();

    SetWidth(width_);
    ::SetWindowPos(GetHandle(), nullptr, (ownerRect.left + ownerRect.right - width_) / 2,
                   (ownerRect.top + ownerRect.bottom - collapsedHeight_) / 2, width_, collapsedHeight_, 0);
    SetHeight(collapsedHeight_);
    SetFixedHeight(collapsedHeight_);

    for (const auto& [id, box] : boxes_)
        box->UpdateHint();

    if (logic_ != nullptr) {
        try {
            const Http::ProxyServer proxy = logic_->GetHttpProxySettings()->GetProxy();
            if (!proxy.host.empty()) {
                checkBox_->SetChecked(true);
                addressBox_->SetText(Common::FromUtf8String(proxy.host));
                portBox_->SetText(std::to_wstring(proxy.port));
                loginBox_->SetText(Common::FromUtf8String(proxy.login));
                passwordBox_->SetText(Common::FromUtf8String(proxy.password));
            }
        } catch (const Common::Error& error) {
            // A stored proxy that cannot be read leaves the section empty.
            Common::LogInfoError(nullptr, error);
        }
    }
    section_->Hide();
    return 0;
}

bool VexaInstaller::DeviceFlowConnectionFailedDialog::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam,
                                                                           LPARAM lParam, LRESULT& result,
                                                                           DWORD mapId)
{
    if (mapId != 0) {
        Common::AssertionFailed("0", __FILE__, __LINE__);
        return false;
    }
    switch (message) {
    case WM_INITDIALOG:
        result = OnInitDialog(wParam, lParam);
        return true;
    case WM_TIMER:
        if (wParam != kConnectingAnimationTimer)
            break;
        AdvanceAnimation();
        Invalidate();
        return true;
    case WM_LBUTTONDOWN: {
        const int x = static_cast<short>(LOWORD(lParam));
        const int y = static_cast<short>(HIWORD(lParam));
        bool taken = false;
        for (Object* target : {retryButton_, advancedButton_, cancelButton_, static_cast<Object*>(link_),
                               static_cast<Object*>(checkBox_)}) {
            if (target->IsVisibleInTree() && target->HitTest(x, y)) {
                OnLButtonDownMessage(x, y);
                taken = true;
                break;
            }
        }
        if (!taken) {
            ::SetFocus(GetTabStopWindow());
            HandleCommand(0, 0);
        }
        Invalidate();
        return true;
    }
    case WM_COMMAND: {
        if (lParam == 0)
            break;
        const auto found = boxes_.find(LOWORD(wParam));
        if (found == boxes_.end())
            break;
        switch (HIWORD(wParam)) {
        case kEditSetFocus:
            found->second->OnFocus();
            return true;
        case kEditKillFocus:
            found->second->OnBlur();
            return true;
        case kEditChange:
            // Typing in the port box takes back its mark.
            if (found->second == portBox_ && ::GetFocus() == portBox_->GetControlWindow())
                SetPortRefused(false);
            return true;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
    return BaseDialogRoot::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
}

bool VexaInstaller::DeviceFlowConnectionFailedDialog::HandleCommand(int id, int)
{
    switch (id) {
    case 0:
        if (::GetKeyState(VK_LBUTTON) < 0)
            ::SendMessageW(GetHandle(), WM_SYSCOMMAND, 0xF012, 0);
        break;
    case kConnectionFailedCancelCommand:
    case kConnectionFailedAdvancedCommand:
        ::EndDialog(GetHandle(), id);
        break;
    case kProxyLinkCommand:
        ToggleProxySection();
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

void VexaInstaller::DeviceFlowConnectionFailedDialog::ToggleProxySection()
{
    const bool show = !section_->IsVisibleFlag();
    section_->SetVisible(show);
    link_->SetText(Common::GetMessageText(show ? Msg::kRetryDialogHideProxy : Msg::kRetryDialogShowProxy));

    const int delta = show ? sectionHeight_ : -sectionHeight_;
    const int height = GetActualHeight() + delta;
    SetFixedHeight(height);
    SetHeight(height);
    RECT place{};
    ::GetWindowRect(GetHandle(), &place);
    ::SetWindowPos(GetHandle(), nullptr, place.left, place.top - delta / 2, GetCurrentWidth(), height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    Invalidate();
}

bool VexaInstaller::DeviceFlowConnectionFailedDialog::StoreProxy()
{
    Http::ProxyServer proxy;
    if (checkBox_->IsChecked()) {
        // A port outside 1-65535 would reach another port once cut to 16
        // bits: it is refused, not stored.
        const std::optional<uint16_t> port = ParseProxyPort(portBox_->GetText());
        if (!port) {
            SetPortRefused(true);
            return false;
        }
        proxy.host = Core::ConvertToUtf8(addressBox_->GetText());
        proxy.port = *port;
        proxy.login = Core::ConvertToUtf8(loginBox_->GetText());
        proxy.password = Core::ConvertToUtf8(passwordBox_->GetText());
    }
    if (logic_ != nullptr)
        logic_->GetHttpProxySettings()->SetProxy(proxy);
    return true;
}

void VexaInstaller::DeviceFlowConnectionFailedDialog::RunCheck()
{
    SetWaiting(true);
    launcher_.reset();
    launcher_ = std::make_unique<OperationLauncher>(this);
    launcher_->Add(std::make_shared<CheckCloudRegistrationOperation>(logic_, true));
    launcher_->Start();
}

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

void VexaInstaller::DeviceFlowConnectionFailedDialog::SetPortRefused(bool refused)
{
    if (portRefused_ == refused)
        return;
    portRefused_ = refused;
    portBox_->SetHighlighted(refused);
    if (HWND control = portBox_->GetControlWindow(); control != nullptr)
        ::InvalidateRect(control, nullptr, TRUE);
    Invalidate();
}

void VexaInstaller::DeviceFlowConnectionFailedDialog::OnError(const Common::Error& error)
{
    Common::LogInfoError(nullptr, error);
    SetWaiting(false);
}

void VexaInstaller::DeviceFlowConnectionFailedDialog::OnCancelled()
{
    SetWaiting(false);
}

void VexaInstaller::DeviceFlowConnectionFailedDialog::OnCompleted()
{
    ::KillTimer(GetHandle(), kConnectingAnimationTimer);
    ::EndDialog(GetHandle(), kConnectionFailedGoOn);
}
