#include "wizard/retry_connection_dialog.h"

#include <windows.h>

#include <gdiplus.h>

#include <string>

#include "foundation/safe_assert.h"
#include "logging/log.h"
#include "packages/installation_files_error_codes.h"
#include "wizard/dialog_request.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/secret_masking.h"
#include "foundation/strings.h"
#include "net/proxy_settings.h"
#include "widgets/labels.h"
#include "widgets/packer.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

using WTLWidgets::Object;
namespace Style = VexaInstaller::Style;

constexpr float kTitleMeasurePoints = 14.0f;
constexpr float kRetryTitlePoints = 13.0f;
constexpr float kBoxPoints = 13.0f;
constexpr float kRetryButtonPoints = 9.0f;

constexpr UINT kEditSetFocus = 0x100;
constexpr UINT kEditKillFocus = 0x200;
constexpr UINT kEditChange = 0x300;

std::string ToUtf8(const std::wstring& text)
{
    return Core::ConvertToUtf8(text);
}

// The port box: its text turns to the error colour while the port it holds
// has been refused, until the user edits it.
class PortBox : public WTLWidgets::HintEditBoxWidget {
public:
    using HintEditBoxWidget::HintEditBoxWidget;

    void SetRefused(bool refused)
    {
        if (refused_ == refused)
            return;
        refused_ = refused;
        SetHighlighted(refused);
        if (HWND control = GetControlWindow(); control != nullptr)
            ::InvalidateRect(control, nullptr, TRUE);
        Invalidate();
    }
    bool IsRefused() const { return refused_; }

    COLORREF GetTextColor(HDC dc) override
    {
        if (!refused_)
            return HintEditBoxWidget::GetTextColor(dc);
        const uint32_t argb = Style::ErrorTextColor;
        return ::SetTextColor(dc, RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF));
    }

private:
    bool refused_ = false;
};

// A box made as the hint-box maker makes it, with the class the dialog
// needs.
template <class Box>
Box* MakeBox(Object* parent, const std::wstring& hint, int id, int width, bool password)
{
    auto* box = new Box(hint, parent, id, width, Style::EditBoxHeight, Style::HeadingFontFamily, kBoxPoints, password);
    box->Show();
    return box;
}

int LabelHeight(Object* label, int width)
{
    return label->GetHeightForWidth(width);
}

}  // namespace

std::optional<uint16_t> VexaInstaller::ParseProxyPort(const std::wstring& text)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    uint32_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - L'0');
    }
    if (value == 0 || value > 0xFFFF)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

VexaInstaller::RetryConnectionDialog::RetryConnectionDialog(Object* parentWidget, const std::wstring& title,
                                                            const std::wstring& message,
                                                            const std::wstring& cancelText)
    : BaseDialog(parentWidget), message_(message)
{
    SetBackgroundColor(Style::LightBackgroundColor);

    // The dialog is as wide as its title needs, never narrower than the
    // common dialog width.
    int width = Style::DialogMinWidth;
    {
        Gdiplus::Font font(Style::HeadingFontFamily, kTitleMeasurePoints, Gdiplus::FontStyleRegular,
                           Gdiplus::UnitPoint);
        if (font.GetLastStatus() == Gdiplus::Ok)
            width = std::max(width, WTLWidgets::MeasureTextWidth(&font, title) + 2 * Style::DialogPadding);
    }
    width_ = width;
    SetWidth(width);
    SetFixedWidth(width);
    const int inner = width - 2 * Style::DialogPadding;

    Object* titleRow = CreateFiller(this, width, Style::DialogTitleHeight, Style::White);
    titleRow->SetPadding(Style::DialogPadding, Style::DialogPadding, 0, 0);
    titleRow->SetText(title);
    titleRow->SetTextColor(Style::TextColor);
    titleRow->SetFontFamily(Style::HeadingFontFamily);
    titleRow->SetFontSize(kRetryTitlePoints);
    titleRow->SetTextAlign(Gdiplus::StringAlignmentNear);
    titleRow->SetLineAlign(Gdiplus::StringAlignmentCenter);
    titleRow->SetHeight(Style::DialogTitleHeight);
    titleRow->SetFixedHeight(Style::DialogTitleHeight);
    titleRow->Show();

    CreateDelimiter(this, 0, Style::DelimiterThickness);
    AddSpacer(0, Style::MediumGap, 0);

    content_ = new WTLWidgets::ObjectVerticalPacker(this);
    content_->Show();
    content_->SetPadding(Style::DialogPadding, Style::DialogPadding, 0, 0);

    auto* text = CreateStaticText(content_, inner, 1);
    // The message quotes servers and errors: shown as it stands, so that a
    // "<url=...>" in it never becomes a link the dialog would open.
    text->SetPlainMode(true);
    Gdiplus::Font* textFont = text->GetFont();
    const int messageHeight = textFont != nullptr ? WTLWidgets::MeasureTextHeight(textFont, message, inner) : 0;
    text->SetHeight(messageHeight);
    text->SetFixedHeight(messageHeight);
    text->SetBackgroundColor(Style::LightBackgroundColor);
    text->SetText(message);
    text->Show();
    content_->AddSpacer(0, Style::MediumGap, 0);

    link_ = CreateLinkButton(content_, Common::GetMessageText(Msg::kRetryDialogShowProxy), kProxyLinkCommand, false);
    Gdiplus::Font* linkFont = link_->GetFont();
    const int linkHeight = linkFont != nullptr ? WTLWidgets::MeasureTextHeight(linkFont, link_->GetText(), 0) : 0;
    link_->SetHeight(linkHeight);
    link_->SetFixedHeight(linkHeight);
    link_->SetTextAlign(Gdiplus::StringAlignmentNear);
    content_->AddSpacer(0, Style::MediumGap, 0);

    proxyBlock_ = new WTLWidgets::ObjectVerticalPacker(content_);
    proxyBlock_->SetExpand(WTLWidgets::kExpandHeight);
    checkBox_ =
        CreateLabelledCheckBox(proxyBlock_, Common::GetMessageText(Msg::kRetryDialogUseProxy), kUseProxyCommand);
    checkBox_->SetWidth(inner);
    checkBox_->SetFixedWidth(inner);
    checkBox_->SetChecked(false);
    checkBox_->Show();
    proxyBlock_->AddSpacer(0, Style::MediumGap, 0);

    int captions = 0;
    auto caption = [&](Common::MessageKey key) {
        captions += LabelHeight(CreateLabel(proxyBlock_, Common::GetMessageText(key)), inner);
    };
    caption(Msg::kRetryDialogProxyAddress);
    addressBox_ = MakeBox<WTLWidgets::HintEditBoxWidget>(
        proxyBlock_, Common::GetMessageText(Msg::kRetryDialogProxyAddressHint), kProxyAddressBoxId, inner, false);
    proxyBlock_->AddSpacer(0, Style::MediumGap, 0);
    caption(Msg::kRetryDialogProxyPort);
    portBox_ = MakeBox<PortBox>(proxyBlock_, L"", kProxyPortBoxId, inner, false);
    proxyBlock_->AddSpacer(0, Style::MediumGap, 0);
    caption(Msg::kRetryDialogProxyLogin);
    loginBox_ = MakeBox<WTLWidgets::HintEditBoxWidget>(proxyBlock_, L"", kProxyLoginBoxId, inner, false);
    proxyBlock_->AddSpacer(0, Style::MediumGap, 0);
    caption(Msg::kRetryDialogProxyPassword);
    passwordBox_ = MakeBox<WTLWidgets::HintEditBoxWidget>(proxyBlock_, L"", kProxyPasswordBoxId, inner, true);
    proxyBlock_->AddSpacer(0, Style::MediumGap, 0);
    proxyBlock_->Show();
    int boxes = 0;
    for (auto* box : {addressBox_, portBox_, loginBox_, passwordBox_}) {
        boxes_[static_cast<uint16_t>(box->GetId())] = box;
        boxes += box->GetFrame()->GetActualHeight();
    }
    proxyBlockHeight_ = boxes + captions + 5 * Style::MediumGap + Style::DialogPadding;

    auto* row = new WTLWidgets::ObjectHorizontalPacker(content_);
    row->SetExpand(WTLWidgets::kExpandWidth);
    row->Show();
    const int buttonWidth = (inner - Style::DialogButtonGap) / 2;
    retryButton_ = CreateSecondaryButton(row, Common::GetMessageText(Msg::kDialogButtonRetry),
                                         static_cast<int>(kRetryConnectionRetry), buttonWidth, buttonWidth,
                                         Style::DialogButtonHeight, kRetryButtonPoints, Style::TextFontFamily);
    row->AddSpacer(Style::MediumGap, 0, 0);
    cancelButton_ =
        CreateSecondaryButton(row, cancelText, static_cast<int>(kRetryConnectionCancel), buttonWidth, buttonWidth,
                              Style::DialogButtonHeight, kRetryButtonPoints, Style::TextFontFamily);

    collapsedHeight_ = linkHeight + Style::DialogTitleHeight + Style::DialogButtonHeight + 3 * Style::MediumGap +
                       Style::DelimiterThickness + Style::DialogPadding + messageHeight;
}

bool VexaInstaller::RetryConnectionDialog::IsProxyBlockShown() const
{
    return proxyBlock_->IsVisibleFlag();
}

WTLWidgets::HintEditBoxWidget* VexaInstaller::RetryConnectionDialog::GetBox(WORD id) const
{
    const auto found = boxes_.find(id);
    return found == boxes_.end() ? nullptr : found->second;
}

bool VexaInstaller::RetryConnectionDialog::IsPortRefused() const
{
    return static_cast<PortBox*>(portBox_)->IsRefused();
}

LRESULT VexaInstaller::RetryConnectionDialog::OnInitDialog(WPARAM wParam, LPARAM lParam)
{
    BaseDialogRoot::OnInitDialog(wParam, lParam);
    CreateNativeWindows();

    // The base laid the root over the template's client area: the dialog
    // keeps the width its title asked for.
    const int width = width_;
    SetWidth(width);
    ::SetWindowPos(GetHandle(), nullptr, (ownerRect.left + ownerRect.right - width) / 2,
                   (ownerRect.top + ownerRect.bottom - collapsedHeight_) / 2, width, collapsedHeight_, 0);
    SetHeight(collapsedHeight_);
    SetFixedHeight(collapsedHeight_);

    for (const auto& [id, box] : boxes_)
        box->UpdateHint();

    Http::ProxyServer proxy;
    const bool useProxy = Network::ResolveHttpProxySettings(proxy) && !proxy.host.empty();
    checkBox_->SetChecked(useProxy);
    EnableBoxes(useProxy);
    if (useProxy) {
        addressBox_->SetText(Common::FromUtf8String(proxy.host));
        portBox_->SetText(std::to_wstring(proxy.port));
        loginBox_->SetText(Common::FromUtf8String(proxy.login));
        passwordBox_->SetText(Common::FromUtf8String(proxy.password));
    }
    shown_ = ReadFields();

    proxyBlock_->Hide();
    return 0;
}

bool VexaInstaller::RetryConnectionDialog::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam,
                                                                LPARAM lParam, LRESULT& result, DWORD mapId)
{
    if (mapId != 0) {
        Common::AssertionFailed("0", __FILE__, __LINE__);
        return false;
    }
    switch (message) {
    case WM_INITDIALOG:
        result = OnInitDialog(wParam, lParam);
        return true;
    case WM_LBUTTONDOWN: {
        const int x = static_cast<short>(LOWORD(lParam));
        const int y = static_cast<short>(HIWORD(lParam));
        for (Object* target : {retryButton_, cancelButton_, static_cast<Object*>(link_),
                               static_cast<Object*>(checkBox_)}) {
            if (target->IsVisibleInTree() && target->HitTest(x, y)) {
                OnLButtonDownMessage(x, y);
                break;
            }
        }
        return true;
    }
    case WM_CTLCOLOREDIT: {
        // The hint boxes choose their text colour (hint, text, refused port).
        HWND control = reinterpret_cast<HWND>(lParam);
        const auto found = boxes_.find(static_cast<uint16_t>(::GetDlgCtrlID(control)));
        if (found == boxes_.end() || found->second->GetControlWindow() != control)
            break;
        HDC dc = reinterpret_cast<HDC>(wParam);
        found->second->GetTextColor(dc);
        ::SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
        result = reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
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
            // Typing in the port box takes back its refusal.
            if (found->second == portBox_ && ::GetFocus() == portBox_->GetControlWindow())
                static_cast<PortBox*>(portBox_)->SetRefused(false);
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

bool VexaInstaller::RetryConnectionDialog::HandleCommand(int id, int)
{
    switch (id) {
    case 0:
        // A drag by any free spot of the dialog; only while the button is
        // still down (a release that no widget took must not start one).
        if (::GetKeyState(VK_LBUTTON) < 0)
            ::SendMessageW(GetHandle(), WM_SYSCOMMAND, 0xF012, 0);
        break;
    case static_cast<int>(kRetryConnectionCancel):
        ::EndDialog(GetHandle(), kRetryConnectionCancel);
        break;
    case static_cast<int>(kRetryConnectionRetry):
        if (StoreProxy())
            ::EndDialog(GetHandle(), kRetryConnectionRetry);
        break;
    case kProxyLinkCommand:
        ToggleProxyBlock();
        break;
    case kUseProxyCommand:
        EnableBoxes(checkBox_->IsChecked());
        break;
    default:
        break;
    }
    return true;
}

void VexaInstaller::RetryConnectionDialog::ToggleProxyBlock()
{
    const bool show = !proxyBlock_->IsVisibleFlag();
    proxyBlock_->SetVisible(show);
    link_->SetText(Common::GetMessageText(show ? Msg::kRetryDialogHideProxy : Msg::kRetryDialogShowProxy));

    const int delta = show ? proxyBlockHeight_ : -proxyBlockHeight_;
    const int height = GetActualHeight() + delta;
    SetFixedHeight(height);
    SetHeight(height);
    RECT place{};
    ::GetWindowRect(GetHandle(), &place);
    ::SetWindowPos(GetHandle(), nullptr, place.left, place.top - delta / 2, GetCurrentWidth(), height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    Invalidate();
}

void VexaInstaller::RetryConnectionDialog::EnableBoxes(bool enabled)
{
    for (const auto& [id, box] : boxes_)
        box->SetEnabled(enabled);
}

VexaInstaller::RetryConnectionDialog::Fields VexaInstaller::RetryConnectionDialog::ReadFields()
{
    Fields fields;
    fields.useProxy = checkBox_->IsChecked();
    fields.host = addressBox_->GetText();
    fields.port = portBox_->GetText();
    fields.login = loginBox_->GetText();
    fields.password = passwordBox_->GetText();
    return fields;
}

bool VexaInstaller::RetryConnectionDialog::StoreProxy()
{
    const Fields fields = ReadFields();
    if (!fields.useProxy) {
        Network::DeleteProductHttpProxySettings();
        return true;
    }
    // What was only shown (a system proxy, its password included) stays
    // where it came from.
    if (fields == shown_)
        return true;
    const std::optional<uint16_t> port = ParseProxyPort(fields.port);
    if (!port) {
        static_cast<PortBox*>(portBox_)->SetRefused(true);
        return false;
    }
    Http::ProxyServer proxy;
    proxy.host = ToUtf8(fields.host);
    proxy.port = *port;
    proxy.login = ToUtf8(fields.login);
    proxy.password = ToUtf8(fields.password);
    Network::SaveProductHttpProxySettings(proxy);
    return true;
}

std::wstring VexaInstaller::RetryMessageFor(const std::string& url, const Common::Error& error)
{
    namespace Code = EnterpriseInstaller::InstallationFilesErrorCode;
    Common::Error innermost = error;
    for (Common::Error cause = innermost.GetCause(); !cause.IsEmpty() && cause.GetCode() != 0;
         cause = cause.GetCause())
        innermost = cause;
    // The address may carry a user's password: it is shown masked, as the
    // logs show it.
    const std::wstring server = Common::FromUtf8String(Common::MaskUrl(UrlWithoutPath(url)));
    switch (innermost.GetCode()) {
    case Code::TransferFailed:
        return Common::Format(Common::GetMessageText(Msg::kRetryCannotConnectToServer), {server});
    case Code::ResponseCode:
        return Common::Format(Common::GetMessageText(Msg::kRetryInstallationFilesNotFound), {server});
    default:
        return innermost.GetDescription();
    }
}

VexaInstaller::UserInteractionRetry::UserInteractionRetry(HWND wizard, std::wstring title)
    : wizard_(wizard), title_(std::move(title))
{
}

bool VexaInstaller::UserInteractionRetry::RetryOnError(const std::string& url, const Common::Error& error)
{
    if (const std::wstring description = error.GetDescription(); !description.empty())
        Common::LogInfoText(nullptr, ToUtf8(description).c_str());
    const std::wstring message = RetryMessageFor(url, error);
    const INT_PTR answer = RequestDialog(wizard_, kRetryDialogRequest, [this, &message] {
        return std::make_shared<RetryConnectionDialog>(nullptr, title_, message,
                                                       Common::GetMessageText(Msg::kDialogButtonCancel));
    });
    return answer == kRetryConnectionRetry;
}
