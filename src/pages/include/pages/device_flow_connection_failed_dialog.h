// The dialog the wizard shows before the installation when the agent is to
// join the cloud by device authorization and the last registration check
// failed: it shows that failure, lets the user enter an HTTP proxy and runs
// the check again.
//
// Contract:
// - Built with the shared installer logic; runs from the common template,
//   centred on its owner's rectangle, folded (the proxy section hidden), as
//   wide as its title and its buttons' texts need and never narrower than
//   the common dialog width.
// - The description is the stored check result's text, shown as it stands
//   (it holds the address as typed and a server's words: never mark-up).
// - The proxy section starts with the installation's proxy when it names a
//   host (the check box set, the four boxes filled).
// - RETRY (20) stores the section as the installation's proxy (cleared check
//   box: the proxy switched off) and runs the check with the installer logic;
//   a port that is not a number from 1 to 65535 stores nothing, keeps the
//   dialog open and marks the port box until it is edited. While the check
//   runs only the waiting animation and "Connecting..." show. A passed check
//   ends the dialog with 21; a failed one gives the buttons back and the
//   description stays as it was.
// - ADVANCED SETTINGS ends it with 21, CANCEL with 12, closing the window 0.
// - Presses reach the widget tree only on the visible buttons, the link and
//   the check box. UI thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "logic/operation.h"
#include "logic/operation_launcher.h"
#include "widgets/buttons.h"
#include "widgets/checkable.h"
#include "widgets/edit_boxes.h"
#include "widgets/static_text_widget.h"
#include "wizard/base_dialog.h"
#include "wizard/proxy_settings_block.h"

namespace VexaInstaller {

class InstallerLogic;

// Results of the dialog.
inline constexpr INT_PTR kConnectionFailedGoOn = 21;
inline constexpr INT_PTR kConnectionFailedCancel = 12;

// The dialog's own commands and timer.
inline constexpr int kConnectionFailedRetryCommand = 20;
inline constexpr int kConnectionFailedAdvancedCommand = 21;
inline constexpr int kConnectionFailedCancelCommand = 12;
inline constexpr UINT_PTR kConnectingAnimationTimer = 1001;
inline constexpr UINT kConnectingAnimationPeriodMs = 50;

// The waiting animation: 32 PNG frames from this id on.
inline constexpr UINT kConnectingFirstFrame = 1955;
inline constexpr int kConnectingFrames = 32;

// The dialog's width for `title`: the title's width in the title font with
// the dialog's padding on both sides, never below the common dialog width
// (wider still when the buttons' texts need it, see ShareButtonRow).
int ConnectionFailedDialogWidth(const std::wstring& title);

// The widths of a row of buttons that share `room` (the row less its gaps),
// given what each needs to show its text whole: equal shares while every
// text fits its share; otherwise each button whose text does not fit gets
// what it needs and the others share what is left. The widths add up to
// more than `room` only when the texts need more; the dialog then widens.
std::vector<int> ShareButtonRow(const std::vector<int>& needs, int room);

class DeviceFlowConnectionFailedDialog : public BaseDialog<DeviceFlowConnectionFailedDialog>,
                                         public OperationCallback {
public:
    explicit DeviceFlowConnectionFailedDialog(std::shared_ptr<InstallerLogic> logic);
    ~DeviceFlowConnectionFailedDialog() override;

    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId = 0) override;
    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    bool HandleCommand(int id, int parameter) override;

    // The check's end, on the UI thread.
    void OnError(const Common::Error& error) override;
    void OnCancelled() override;
    void OnCompleted() override;

    // --- what the dialog shows ---
    bool IsProxySectionShown() const { return proxy_->IsShown(); }
    bool IsWaiting() const { return waiting_; }
    bool IsPortRefused() const { return proxy_->IsPortRefused(); }
    int GetDialogWidth() const { return width_; }
    int GetCollapsedHeight() const { return collapsedHeight_; }
    int GetProxySectionHeight() const { return proxy_->GetHeight(); }
    const std::wstring& GetDescription() const { return description_; }
    WTLWidgets::ObjectCStaticEx* GetDescriptionText() const { return text_; }
    // The box of a proxy control id (509, 510, 516, 517); null for another.
    WTLWidgets::HintEditBoxWidget* GetBox(WORD id) const { return proxy_->GetBox(id); }
    WTLWidgets::LabelledCheckBox* GetUseProxyCheckBox() const { return proxy_->GetCheckBox(); }
    WTLWidgets::Button* GetLink() const { return proxy_->GetLink(); }
    WTLWidgets::Object* GetRetryButton() const { return retryButton_; }
    WTLWidgets::Object* GetAdvancedButton() const { return advancedButton_; }
    WTLWidgets::Object* GetCancelButton() const { return cancelButton_; }
    WTLWidgets::Object* GetAnimation() const { return animation_; }
    WTLWidgets::Object* GetConnectingLabel() const { return connecting_; }

private:
    // Stores the section as the installation's proxy; false (nothing
    // stored) when the port box holds no usable port.
    bool StoreProxy();
    void RunCheck();
    void SetWaiting(bool waiting);

    std::shared_ptr<InstallerLogic> logic_;
    std::unique_ptr<OperationLauncher> launcher_;
    std::unique_ptr<ProxySettingsBlock> proxy_;
    WTLWidgets::ObjectCStaticEx* text_ = nullptr;
    WTLWidgets::Object* retryButton_ = nullptr;
    WTLWidgets::Object* advancedButton_ = nullptr;
    WTLWidgets::Object* cancelButton_ = nullptr;
    WTLWidgets::Object* animation_ = nullptr;
    WTLWidgets::Object* connecting_ = nullptr;
    std::wstring description_;
    int width_ = 0;
    int collapsedHeight_ = 0;
    bool waiting_ = false;
};

}  // namespace VexaInstaller
