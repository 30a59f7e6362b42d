#include "wizard/retry_connection_dialog.h"

#include <windows.h>

#include <gdiplus.h>

#include <string>

#include "foundation/safe_assert.h"
#include "logging/log.h"
#include "packages/installation_files_error_codes.h"
#include "wizard/dialog_frame.h"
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

constexpr float kRetryTitlePoints = 13.0f;
constexpr float kRetryButtonPoints = 9.0f;

std::string ToUtf8(const std::wstring& text)
{
    return Core::ConvertToUtf8(text);
}

}  // namespace

VexaInstaller::RetryConnectionDialog::RetryConnectionDialog(Object* parentWidget, const std::wstring& title,
                                                            const std::wstring& message,
                                                            const std::wstring& cancelText)
    : BaseDialog(parentWidget), message_(message)
{
    SetBackgroundColor(Style::LightBackgroundColor);

    // The dialog is as wide as its title needs, never narrower than the
    // common dialog width.
    const int width = DialogWidthForTitle(title);
    width_ = width;
    SetWidth(width);
    SetFixedWidth(width);
    const int inner = width - 2 * Style::DialogPadding;

    AddDialogTitle(this, width, title, kRetryTitlePoints);

    auto* content = new WTLWidgets::ObjectVerticalPacker(this);
    content->Show();
    content->SetPadding(Style::DialogPadding, Style::DialogPadding, 0, 0);

    // The message quotes servers and errors: shown as it stands, so that a
    // "<url=...>" in it never becomes a link the dialog would open.
    const int messageHeight = AddDialogMessage(content, inner, message, Style::LightBackgroundColor);

    proxy_ = std::make_unique<ProxySettingsBlock>(*this, content, inner);
    const int linkHeight = proxy_->GetLinkHeight();

    auto* row = new WTLWidgets::ObjectHorizontalPacker(content);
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

LRESULT VexaInstaller::RetryConnectionDialog::OnInitDialog(WPARAM wParam, LPARAM lParam)
{
    BaseDialogRoot::OnInitDialog(wParam, lParam);
    CreateNativeWindows();

    // The base laid the root over the template's client area: the dialog
    // keeps the width its title asked for.
    PlaceOnOwner(width_, collapsedHeight_);

    proxy_->UpdateHints();

    Http::ProxyServer proxy;
    const bool useProxy = Network::ResolveHttpProxySettings(proxy) && !proxy.host.empty();
    proxy_->EnableBoxes(useProxy);
    if (useProxy)
        proxy_->Fill(proxy);
    shown_ = proxy_->Read();

    proxy_->Fold();
    return 0;
}

bool VexaInstaller::RetryConnectionDialog::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam,
                                                                LPARAM lParam, LRESULT& result, DWORD mapId)
{
    if (const std::optional<bool> settled = SettleCommonMessage(message, wParam, lParam, result, mapId))
        return *settled;
    switch (message) {
    case WM_LBUTTONDOWN: {
        const int x = static_cast<short>(LOWORD(lParam));
        const int y = static_cast<short>(HIWORD(lParam));
        for (Object* target : {retryButton_, cancelButton_, static_cast<Object*>(proxy_->GetLink()),
                               static_cast<Object*>(proxy_->GetCheckBox())}) {
            if (target->IsVisibleInTree() && target->HitTest(x, y)) {
                OnLButtonDownMessage(x, y);
                break;
            }
        }
        return true;
    }
    case WM_CTLCOLOREDIT:
        // The hint boxes choose their text colour (hint, text, refused port).
        if (!proxy_->HandleBoxColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)))
            break;
        result = reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
        return true;
    case WM_COMMAND:
        if (proxy_->HandleBoxCommand(wParam, lParam))
            return true;
        break;
    default:
        break;
    }
    return BaseDialogRoot::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
}

bool VexaInstaller::RetryConnectionDialog::HandleCommand(int id, int)
{
    switch (id) {
    case 0:
        DragWhileButtonDown();
        break;
    case static_cast<int>(kRetryConnectionCancel):
        ::EndDialog(GetHandle(), kRetryConnectionCancel);
        break;
    case static_cast<int>(kRetryConnectionRetry):
        if (StoreProxy())
            ::EndDialog(GetHandle(), kRetryConnectionRetry);
        break;
    case kProxyLinkCommand:
        proxy_->Toggle();
        break;
    case kUseProxyCommand:
        proxy_->EnableBoxes(proxy_->GetCheckBox()->IsChecked());
        break;
    default:
        break;
    }
    return true;
}

bool VexaInstaller::RetryConnectionDialog::StoreProxy()
{
    const ProxySettingsBlock::Fields fields = proxy_->Read();
    if (!fields.useProxy) {
        Network::DeleteProductHttpProxySettings();
        return true;
    }
    // What was only shown (a system proxy, its password included) stays
    // where it came from.
    if (fields == shown_)
        return true;
    const std::optional<Http::ProxyServer> proxy = proxy_->Parse();
    if (!proxy)
        return false;
    Network::SaveProductHttpProxySettings(*proxy);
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
