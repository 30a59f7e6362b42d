// The folding proxy block of the connection dialogs: a link that shows and
// hides it, a "use a proxy" check box and four captioned boxes (address,
// port, login, password), built into a dialog's content packer.
//
// Contract:
// - Built unfolded into `content` (the link, a gap, the block); the dialog
//   hides it once its windows exist (Fold). Toggle shows or hides it, grows
//   or shrinks the dialog by GetHeight() about its centre and renames the
//   link.
// - Fill shows a proxy that names a host: the check box set, the four boxes
//   filled. Read gives the boxes' texts; Parse gives the proxy they name, or
//   nothing when the port is no number from 1 to 65535 (the port box then
//   marked refused until the user edits it).
// - UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "net/proxy_settings.h"
#include "widgets/buttons.h"
#include "widgets/checkable.h"
#include "widgets/edit_boxes.h"
#include "widgets/packer.h"
#include "wizard/base_dialog.h"

namespace VexaInstaller {

// Commands and control ids of the block's widgets.
inline constexpr int kProxyLinkCommand = 143;
inline constexpr int kUseProxyCommand = 144;
inline constexpr WORD kProxyAddressBoxId = 509;
inline constexpr WORD kProxyPortBoxId = 510;
inline constexpr WORD kProxyLoginBoxId = 516;
inline constexpr WORD kProxyPasswordBoxId = 517;

// The port a box text names: decimal digits only, 1 to 65535; nothing for
// any other text (so that a mistyped port is never stored as another one).
std::optional<uint16_t> ParseProxyPort(const std::wstring& text);

class ProxySettingsBlock {
public:
    // The texts of the block as the user left them.
    struct Fields {
        bool useProxy = false;
        std::wstring host, port, login, password;
        bool operator==(const Fields&) const = default;
    };

    // Adds the link and the block to `content`, `width` wide; `dialog` is
    // the dialog that Toggle resizes and a refusal repaints.
    ProxySettingsBlock(BaseDialogRoot& dialog, WTLWidgets::ObjectVerticalPacker* content, int width);

    // The link's height, which the folded dialog makes room for.
    int GetLinkHeight() const { return linkHeight_; }
    // What unfolding adds to the dialog's height.
    int GetHeight() const { return height_; }
    bool IsShown() const;

    // Once the dialog's windows exist: the boxes' hints drawn, the block
    // hidden.
    void UpdateHints();
    void Fold();
    void Toggle();
    void Fill(const Http::ProxyServer& proxy);
    void EnableBoxes(bool enabled);

    Fields Read() const;
    std::optional<Http::ProxyServer> Parse();

    // WM_COMMAND of a box (focus, blur, edit); false for any other.
    bool HandleBoxCommand(WPARAM wParam, LPARAM lParam);
    // WM_CTLCOLOREDIT of a box: its text colour (hint, text, refused port)
    // set on `dc`; false for another control.
    bool HandleBoxColor(HDC dc, HWND control);

    void SetPortRefused(bool refused);
    bool IsPortRefused() const;

    // The box of a control id above; null for another id.
    WTLWidgets::HintEditBoxWidget* GetBox(WORD id) const;
    WTLWidgets::LabelledCheckBox* GetCheckBox() const { return checkBox_; }
    WTLWidgets::Button* GetLink() const { return link_; }

private:
    BaseDialogRoot& dialog_;
    std::map<WORD, WTLWidgets::HintEditBoxWidget*> boxes_;
    WTLWidgets::HintEditBoxWidget* addressBox_ = nullptr;
    WTLWidgets::HintEditBoxWidget* portBox_ = nullptr;
    WTLWidgets::HintEditBoxWidget* loginBox_ = nullptr;
    WTLWidgets::HintEditBoxWidget* passwordBox_ = nullptr;
    WTLWidgets::LabelledCheckBox* checkBox_ = nullptr;
    WTLWidgets::ObjectVerticalPacker* block_ = nullptr;
    WTLWidgets::Button* link_ = nullptr;
    int linkHeight_ = 0;
    int height_ = 0;
};

}  // namespace VexaInstaller
