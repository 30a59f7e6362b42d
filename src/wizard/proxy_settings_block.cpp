/*
 * Adds a foldable group of proxy settings to a dialog: a link that unfolds it, a check box and
 * edit boxes for address, port, login and password. The constructor builds the widgets and works
 * out the height that Toggle later adds to or takes from the dialog. The edit boxes are kept in
 * boxes_ by control id, and the dialog passes its command and colour messages to HandleBoxCommand
 * and HandleBoxColor, which look them up there. Parse turns the fields into a proxy server and
 * marks the port box when its port is refused; typing there clears the mark.
 */
#include "wizard/proxy_settings_block.h"

#include <windows.h>

#include <gdiplus.h>

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "widgets/labels.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

using WTLWidgets::Object;
namespace Style = VexaInstaller::Style;

constexpr float kBoxPoints = 13.0f;

// The edit control's notification codes, as they arrive in the high word of a WM_COMMAND's wParam.
constexpr UINT kEditSetFocus = 0x100;
constexpr UINT kEditKillFocus = 0x200;
constexpr UINT kEditChange = 0x300;

// The port box: its text turns to the error colour while the port it holds
// has been refused, until the user edits it.
class PortBox : public WTLWidgets::HintEditBoxWidget {
public:
    using HintEditBoxWidget::HintEditBoxWidget;

    void SetRefused(bool refused)
    {
        refused_ = refused;
        SetHighlighted(refused);
        // The native control paints its own text, so it has to be invalidated separately from the
        // widget around it before the new colour shows.
        if (HWND control = GetControlWindow(); control != nullptr)
            ::InvalidateRect(control, nullptr, TRUE);
        Invalidate();
    }
    bool IsRefused() const { return refused_; }

    COLORREF GetTextColor(HDC dc) override
    {
        if (!refused_)
            return HintEditBoxWidget::GetTextColor(dc);
        // The style colour is ARGB while a COLORREF keeps red in its lowest byte, so the channels
        // are taken apart and the alpha dropped: 0xFFC01020 becomes RGB(0xC0, 0x10, 0x20), stored
        // as 0x002010C0. What counts is the colour set in the DC; HandleBoxColor ignores the
        // result.
        const uint32_t argb = Style::ErrorTextColor;
        return ::SetTextColor(dc, RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF));
    }

private:
    bool refused_ = false;
};

}  // namespace

// Accepts one to five decimal digits with a value from 1 to 65535, without signs or spaces. The
// length limit keeps the sum at 99999 or less, far from overflowing. "00080" gives 80, while "0"
// and "65536" give nothing.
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

VexaInstaller::ProxySettingsBlock::ProxySettingsBlock(BaseDialogRoot& dialog,
                                                      WTLWidgets::ObjectVerticalPacker* content, int width)
    : dialog_(dialog)
{
    link_ = CreateLinkButton(content, Common::GetMessageText(Msg::kRetryDialogShowProxy), kProxyLinkCommand, false);
    Gdiplus::Font* linkFont = link_->GetFont();
    linkHeight_ = linkFont != nullptr ? WTLWidgets::MeasureTextHeight(linkFont, link_->GetText(), 0) : 0;
    link_->SetHeight(linkHeight_);
    link_->SetFixedHeight(linkHeight_);
    link_->SetTextAlign(Gdiplus::StringAlignmentNear);
    content->AddSpacer(0, Style::MediumGap, 0);

    block_ = new WTLWidgets::ObjectVerticalPacker(content);
    block_->SetExpand(WTLWidgets::kExpandHeight);
    checkBox_ = CreateLabelledCheckBox(block_, Common::GetMessageText(Msg::kRetryDialogUseProxy), kUseProxyCommand);
    checkBox_->SetWidth(width);
    checkBox_->SetFixedWidth(width);
    checkBox_->SetChecked(false);
    checkBox_->Show();
    block_->AddSpacer(0, Style::MediumGap, 0);

    int captions = 0;
    auto caption = [&](Common::MessageKey key) {
        captions += CreateLabel(block_, Common::GetMessageText(key))->GetHeightForWidth(width);
    };
    // Registers the box under its id as well as showing it; a box left out of boxes_ would get no
    // focus, colour or enable handling.
    auto add = [&](WTLWidgets::HintEditBoxWidget* box) {
        box->Show();
        boxes_[static_cast<WORD>(box->GetId())] = box;
        block_->AddSpacer(0, Style::MediumGap, 0);
        return box;
    };
    auto box = [&](const std::wstring& hint, WORD id, bool password) {
        return new WTLWidgets::HintEditBoxWidget(hint, block_, id, width, Style::EditBoxHeight,
                                                 Style::HeadingFontFamily, kBoxPoints, password);
    };
    caption(Msg::kRetryDialogProxyAddress);
    addressBox_ = add(box(Common::GetMessageText(Msg::kRetryDialogProxyAddressHint), kProxyAddressBoxId, false));
    caption(Msg::kRetryDialogProxyPort);
    portBox_ = add(new PortBox(L"", block_, kProxyPortBoxId, width, Style::EditBoxHeight, Style::HeadingFontFamily,
                               kBoxPoints, false));
    caption(Msg::kRetryDialogProxyLogin);
    loginBox_ = add(box(L"", kProxyLoginBoxId, false));
    caption(Msg::kRetryDialogProxyPassword);
    passwordBox_ = add(box(L"", kProxyPasswordBoxId, true));
    block_->Show();
    int boxes = 0;
    for (const auto& [id, each] : boxes_)
        boxes += each->GetFrame()->GetActualHeight();
    // The five gaps are the one under the check box and the one under each of the four boxes.
    // Another box with its caption enters the two sums by itself, but its gap has to be added to
    // this count.
    height_ = boxes + captions + 5 * Style::MediumGap + Style::DialogPadding;
}

bool VexaInstaller::ProxySettingsBlock::IsShown() const
{
    return block_->IsVisibleFlag();
}

void VexaInstaller::ProxySettingsBlock::UpdateHints()
{
    for (const auto& [id, box] : boxes_)
        box->UpdateHint();
}

// Hides the block without resizing the dialog or changing the link's caption. That suits the state
// the constructor leaves, where the block is visible but the link already offers to show it.
void VexaInstaller::ProxySettingsBlock::Fold()
{
    block_->Hide();
}

void VexaInstaller::ProxySettingsBlock::Toggle()
{
    const bool show = !block_->IsVisibleFlag();
    block_->SetVisible(show);
    link_->SetText(Common::GetMessageText(show ? Msg::kRetryDialogHideProxy : Msg::kRetryDialogShowProxy));

    // The top edge moves by half the change, so the dialog grows and shrinks about its middle.
    // With a height_ of 300, a dialog 500 high at top 400 becomes 800 high at top 250, and folding
    // it restores both.
    const int delta = show ? height_ : -height_;
    const int height = dialog_.GetActualHeight() + delta;
    dialog_.SetFixedHeight(height);
    dialog_.SetHeight(height);
    RECT place{};
    ::GetWindowRect(dialog_.GetHandle(), &place);
    ::SetWindowPos(dialog_.GetHandle(), nullptr, place.left, place.top - delta / 2, dialog_.GetCurrentWidth(), height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    dialog_.Invalidate();
}

// An empty host means no proxy is known: the check box and boxes then stay as they are.
void VexaInstaller::ProxySettingsBlock::Fill(const Http::ProxyServer& proxy)
{
    if (proxy.host.empty())
        return;
    checkBox_->SetChecked(true);
    addressBox_->SetText(Common::FromUtf8String(proxy.host));
    portBox_->SetText(std::to_wstring(proxy.port));
    loginBox_->SetText(Common::FromUtf8String(proxy.login));
    passwordBox_->SetText(Common::FromUtf8String(proxy.password));
}

void VexaInstaller::ProxySettingsBlock::EnableBoxes(bool enabled)
{
    for (const auto& [id, box] : boxes_)
        box->SetEnabled(enabled);
}

VexaInstaller::ProxySettingsBlock::Fields VexaInstaller::ProxySettingsBlock::Read() const
{
    Fields fields;
    fields.useProxy = checkBox_->IsChecked();
    fields.host = addressBox_->GetText();
    fields.port = portBox_->GetText();
    fields.login = loginBox_->GetText();
    fields.password = passwordBox_->GetText();
    return fields;
}

// Checks the port alone and converts the other fields as typed. The check box is not consulted
// here; Read reports it along with the raw texts.
std::optional<Http::ProxyServer> VexaInstaller::ProxySettingsBlock::Parse()
{
    // A port outside 1-65535 would reach another port once cut to 16 bits:
    // it is refused, not stored.
    const std::optional<uint16_t> port = ParseProxyPort(portBox_->GetText());
    if (!port) {
        SetPortRefused(true);
        return std::nullopt;
    }
    Http::ProxyServer proxy;
    proxy.host = Core::ConvertToUtf8(addressBox_->GetText());
    proxy.port = *port;
    proxy.login = Core::ConvertToUtf8(loginBox_->GetText());
    proxy.password = Core::ConvertToUtf8(passwordBox_->GetText());
    return proxy;
}

bool VexaInstaller::ProxySettingsBlock::HandleBoxCommand(WPARAM wParam, LPARAM lParam)
{
    // Commands from menus and accelerators have no control window in lParam, and their ids could
    // match a box by chance.
    if (lParam == 0)
        return false;
    const auto found = boxes_.find(LOWORD(wParam));
    if (found == boxes_.end())
        return false;
    switch (HIWORD(wParam)) {
    case kEditSetFocus:
        found->second->OnFocus();
        return true;
    case kEditKillFocus:
        found->second->OnBlur();
        return true;
    // Setting the text from code also raises this notification, so the focus check is what tells
    // typing apart from Fill.
    case kEditChange:
        // Typing in the port box takes back its refusal.
        if (found->second == portBox_ && ::GetFocus() == portBox_->GetControlWindow())
            SetPortRefused(false);
        return true;
    default:
        return false;
    }
}

bool VexaInstaller::ProxySettingsBlock::HandleBoxColor(HDC dc, HWND control)
{
    // An id alone does not prove that the control is one of these boxes, so its window is compared
    // too.
    const auto found = boxes_.find(static_cast<WORD>(::GetDlgCtrlID(control)));
    if (found == boxes_.end() || found->second->GetControlWindow() != control)
        return false;
    found->second->GetTextColor(dc);
    ::SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
    return true;
}

// Each keystroke in the port box ends up here, so an unchanged state returns early and spares the
// dialog a repaint.
void VexaInstaller::ProxySettingsBlock::SetPortRefused(bool refused)
{
    if (IsPortRefused() == refused)
        return;
    static_cast<PortBox*>(portBox_)->SetRefused(refused);
    dialog_.Invalidate();
}

// The cast holds because the constructor creates portBox_ as a PortBox; the member's own type is
// the plain edit box.
bool VexaInstaller::ProxySettingsBlock::IsPortRefused() const
{
    return static_cast<PortBox*>(portBox_)->IsRefused();
}

// Returns null for an id that belongs to none of the boxes.
WTLWidgets::HintEditBoxWidget* VexaInstaller::ProxySettingsBlock::GetBox(WORD id) const
{
    const auto found = boxes_.find(id);
    return found == boxes_.end() ? nullptr : found->second;
}
