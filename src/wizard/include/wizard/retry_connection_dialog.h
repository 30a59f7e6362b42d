// The dialog that asks whether to try a failed download again, and lets the
// user enter or correct the product's HTTP proxy on the spot.
//
// Contract:
// - Built with a title, a message and the label of its second button; runs
//   from the common template, centred on its owner's rectangle, folded (the
//   proxy block hidden). The link (command 143) unfolds and folds the proxy
//   block about the dialog's centre; folding gives back the size and place
//   the dialog had.
// - The proxy fields are filled from the effective proxy (the system's,
//   overridden by the product's own); the check box (command 144) is set
//   when there is one, and the four boxes are enabled exactly while it is
//   set.
// - RETRY (20): with the check box cleared, the product's proxy settings are
//   deleted. With it set, they are written only when the user changed the
//   check box or a field (a system proxy that was merely shown, password
//   included, is never copied), and only with a port from 1 to 65535: any
//   other port text keeps the dialog open and shows the port in the error
//   colour until it is edited. CANCEL answers 12, closing the window 0.
// - Neither button is the default one: Enter in a field does nothing.
// - Presses reach the widget tree only on the two buttons, the link and the
//   check box. UI thread only.
//
// UserInteractionRetry is the download side's retry policy in the wizard:
// after a failed download it asks the wizard, from the downloading worker,
// to show this dialog with a message naming what failed, and answers true
// (try again) exactly when the user pressed RETRY.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "foundation/error.h"
#include "packages/web_installation_files.h"
#include "widgets/buttons.h"
#include "widgets/checkable.h"
#include "widgets/edit_boxes.h"
#include "wizard/base_dialog.h"
#include "wizard/proxy_settings_block.h"

namespace VexaInstaller {

// Results of the dialog.
inline constexpr INT_PTR kRetryConnectionRetry = 20;
inline constexpr INT_PTR kRetryConnectionCancel = 12;

class RetryConnectionDialog : public BaseDialog<RetryConnectionDialog> {
public:
    // `parentWidget` is null for a top-level dialog; `cancelText` labels the
    // second button.
    RetryConnectionDialog(WTLWidgets::Object* parentWidget, const std::wstring& title, const std::wstring& message,
                          const std::wstring& cancelText);

    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId = 0) override;
    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    bool HandleCommand(int id, int parameter) override;

    // --- what the dialog shows ---
    bool IsProxyBlockShown() const { return proxy_->IsShown(); }
    int GetCollapsedHeight() const { return collapsedHeight_; }
    int GetProxyBlockHeight() const { return proxy_->GetHeight(); }
    // The box of a control id of the proxy block; null for another id.
    WTLWidgets::HintEditBoxWidget* GetBox(WORD id) const { return proxy_->GetBox(id); }
    WTLWidgets::LabelledCheckBox* GetUseProxyCheckBox() const { return proxy_->GetCheckBox(); }
    WTLWidgets::Object* GetLink() const { return proxy_->GetLink(); }
    WTLWidgets::Object* GetRetryButton() const { return retryButton_; }
    WTLWidgets::Object* GetCancelButton() const { return cancelButton_; }
    // True while the port box shows a refused port.
    bool IsPortRefused() const { return proxy_->IsPortRefused(); }
    const std::wstring& GetShownMessage() const { return message_; }

private:
    // Stores or deletes the product proxy as RETRY asks; false when the port
    // was refused and the dialog stays open.
    bool StoreProxy();

    std::unique_ptr<ProxySettingsBlock> proxy_;
    int width_ = 0;
    int collapsedHeight_ = 0;
    WTLWidgets::Object* retryButton_ = nullptr;
    WTLWidgets::Object* cancelButton_ = nullptr;
    // What the fields held when the dialog opened.
    ProxySettingsBlock::Fields shown_;
    std::wstring message_;
};

// The text the user reads about a failed download of `url`: for the
// innermost cause with a code (a failed transfer, or an HTTP status of 400
// or more) a sentence naming the server (scheme, host and port only);
// otherwise that cause's own description.
std::wstring RetryMessageFor(const std::string& url, const Common::Error& error);

class UserInteractionRetry : public EnterpriseInstaller::QueryRetry {
public:
    // `wizard` is the wizard's window, which answers the retry dialog
    // request; `title` is the dialog's title.
    UserInteractionRetry(HWND wizard, std::wstring title);

    // Logs the error, asks the user through the wizard and waits for the
    // answer: true for RETRY, false for CANCEL or a closed dialog. Called
    // on a worker thread (on the wizard's own thread the dialog runs as a
    // nested loop).
    bool RetryOnError(const std::string& url, const Common::Error& error) override;

private:
    HWND wizard_;
    std::wstring title_;
};

}  // namespace VexaInstaller
