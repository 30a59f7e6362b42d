// The page that asks for the anti-tamper protection's password when the
// agent already installed is protected against change. Next stores the
// typed password in the installation settings and has it checked by the
// machine's protection service in a one-operation batch, while the page
// shows an animated "Connecting..." row; a check that passes sends
// Commands::kAntiTamperAccepted up the tree, one that fails shows its
// description under the box and keeps the user here.
//
// Contract:
// - While a check runs the footer buttons and the password box are
//   disabled, so the password stored on success is the one that was
//   checked, and Next or Back arriving meanwhile are swallowed.
// - Back puts back the password and the error that the settings held when
//   the page was shown, so an abandoned entry never reaches the
//   installation.
// - The password is never logged nor shown in clear.
// - UI thread only; the batch's end comes back through the launcher's
//   window, so the thread must dispatch messages.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "logic/operation.h"
#include "logic/operation_launcher.h"
#include "wizard/wizard_page.h"

namespace WTLWidgets {
class HintEditBoxWidget;
class Label;
class ObjectHorizontalPacker;
}  // namespace WTLWidgets

namespace VexaInstaller {

class InfiniteProgress;
class InstallerLogicBase;

class PageAntiTamperProtection : public NavigationWizardPage,
                                 public OperationCallback,
                                 public ControlEventsHandler {
public:
    static constexpr int kPasswordBoxId = 503;
    static constexpr UINT kFirstFrame = 1955;
    static constexpr int kFrameCount = 32;
    static constexpr UINT_PTR kTimerId = 1002;
    static constexpr UINT kIntervalMs = 50;
    // The help article about the protection, linked under the content.
    static constexpr wchar_t kHelpArticle[] = L"59003";

    PageAntiTamperProtection(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);
    // Cancels a running check and waits for its worker.
    ~PageAntiTamperProtection() override;

    // The stored password in the box, with the focus; the stored password
    // and error remembered for Back.
    void Show() override;
    void Hide() override;
    // Next: store the password, clear the error, start the check. Back:
    // put back what was remembered and let the wizard go back.
    bool HandleCommand(int id, int parameter) override;

    void OnError(const Common::Error& error) override;
    void OnCancelled() override;
    void OnCompleted() override;

    void OnPageShowing() override;
    void OnEditFocus(WPARAM wParam) override;
    void OnEditBlur(WPARAM wParam) override;
    void OnEditChanged(WPARAM wParam) override;
    void OnEditColor(int controlId, HDC dc) override;

    bool IsChecking() const { return checking_; }
    WTLWidgets::HintEditBoxWidget* GetPasswordBox() const { return passwordBox_; }
    WTLWidgets::Label* GetErrorLabel() const { return errorLabel_; }
    WTLWidgets::ObjectHorizontalPacker* GetProgressRow() const { return progressRow_; }
    InfiniteProgress* GetProgress() const { return progress_; }

private:
    void RunCheck();
    // Back to idle after the batch's end: buttons and box enabled, no row.
    void EndCheck();
    // Next exactly when the box holds text.
    void UpdateNext();
    WTLWidgets::HintEditBoxWidget* FindBox(WPARAM wParam) const;

    std::shared_ptr<InstallerLogicBase> logic_;
    std::map<int, WTLWidgets::HintEditBoxWidget*> editBoxes_;
    WTLWidgets::HintEditBoxWidget* passwordBox_ = nullptr;
    WTLWidgets::Label* errorLabel_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* progressRow_ = nullptr;
    InfiniteProgress* progress_ = nullptr;
    std::unique_ptr<OperationLauncher> launcher_;
    bool checking_ = false;
    // What the running check checks: what the settings get when it passes.
    std::wstring checkedPassword_;
    std::wstring rememberedPassword_;
    Common::Error rememberedError_;
};

}  // namespace VexaInstaller
