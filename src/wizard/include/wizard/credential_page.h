// What the pages that check typed credentials share: a column of hint boxes,
// an error line and an animated "Connecting..." row under them, and one
// check at a time in a one-operation batch.
//
// Contract:
// - While a check runs the boxes and the footer buttons are disabled, so
//   what a passed check stores is what was checked; the pages swallow a
//   confirmation or Back that still arrives (IsChecking).
// - The check's end (passed, failed or cancelled) gives back the boxes and
//   the footer, hides the row and asks the page to judge its confirmation
//   button again (UpdateConfirm). A passed check has the page store what
//   was checked (StoreChecked) and sends the page's passed command up the
//   tree; a failed one shows the page's text for the error (FailureText)
//   in the error line, a cancelled one nothing.
// - Showing the page and editing a box hide the error line.
// - Hide takes the error line away first, so an old error is not seen when
//   the page comes back; the destructor cancels a running check and waits
//   for its worker before any widget goes.
// - Box texts (passwords among them) are never logged.
// - UI thread only; the batch's end comes back through the launcher's
//   window, so the thread must dispatch messages.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "foundation/error.h"
#include "logic/operation.h"
#include "logic/operation_launcher.h"
#include "wizard/wizard_page.h"

namespace WTLWidgets {
class HintEditBoxWidget;
class Label;
class ObjectHorizontalPacker;
class ObjectVerticalPacker;
}  // namespace WTLWidgets

namespace VexaInstaller {

class InfiniteProgress;
class InstallerLogicBase;

class CredentialPage : public NavigationWizardPage, public OperationCallback, public ControlEventsHandler {
public:
    // The waiting animation and its timer.
    static constexpr UINT kFirstFrame = 1955;
    static constexpr int kFrameCount = 32;
    static constexpr UINT_PTR kTimerId = 1002;
    static constexpr UINT kIntervalMs = 50;

    ~CredentialPage() override;

    void Hide() override;
    void OnError(const Common::Error& error) override;
    void OnCancelled() override;
    void OnCompleted() override;
    void OnPageShowing() override;
    void OnEditFocus(WPARAM wParam) override;
    void OnEditBlur(WPARAM wParam) override;
    void OnEditChanged(WPARAM wParam) override;
    void OnEditColor(int controlId, HDC dc) override;

    bool IsChecking() const { return checking_; }
    // The box with that control id; null for any other id.
    WTLWidgets::HintEditBoxWidget* GetBox(int id) const;
    WTLWidgets::Label* GetErrorLabel() const { return errorLabel_; }
    WTLWidgets::ObjectHorizontalPacker* GetProgressRow() const { return progressRow_; }
    InfiniteProgress* GetProgress() const { return progress_; }

protected:
    // `passedCommand` goes up the tree after a passed check.
    CredentialPage(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic, int passedCommand);

    // The column of boxes, CredentialFieldWidth wide at the page's margin,
    // `top` below what stands above it.
    WTLWidgets::ObjectVerticalPacker* AddBoxColumn(int top);
    WTLWidgets::HintEditBoxWidget* AddBox(WTLWidgets::ObjectVerticalPacker* column, int id, const std::wstring& hint,
                                          bool password);
    // The error line and the "Connecting..." row (hidden until a check).
    void AddStatusRows();
    void UpdateHints();

    // Boxes and footer off, the error line hidden, the row shown; then the
    // check runs as a one-operation batch.
    void BeginCheck();
    template <class Operation>
    void LaunchCheck(Operation operation)
    {
        launcher_.reset();
        launcher_ = std::make_unique<OperationLauncher>(this);
        launcher_->Add(std::move(operation));
        launcher_->Start();
    }
    // Enables the confirmation button as the boxes' texts allow.
    virtual void UpdateConfirm() = 0;
    // Stores what the passed check checked.
    virtual void StoreChecked() = 0;
    // The error line's text for a failed check: the error's description.
    virtual std::wstring FailureText(const Common::Error& error) const;

    std::shared_ptr<InstallerLogicBase> logic_;

private:
    // Back to idle after the batch's end: boxes and footer enabled, no row,
    // no error line.
    void EndCheck();
    void EnableBoxes(bool enable);

    std::map<int, WTLWidgets::HintEditBoxWidget*> editBoxes_;
    WTLWidgets::Label* errorLabel_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* progressRow_ = nullptr;
    InfiniteProgress* progress_ = nullptr;
    std::unique_ptr<OperationLauncher> launcher_;
    bool checking_ = false;
    const int passedCommand_;
};

}  // namespace VexaInstaller
