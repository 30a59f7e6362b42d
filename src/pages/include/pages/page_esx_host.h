// The page that names the vCenter Server or ESXi host the agent for VMware
// protects, with a user name and password for it. Done logs in to the host
// once in a one-operation batch, while the page shows an animated
// "Connecting..." row; a login that passes stores the three values in the
// ESX settings of the logic's current context and sends
// Commands::kSettingsStored up the tree, one that fails shows one line
// under the boxes and keeps the user here.
//
// Contract:
// - Done is enabled exactly when all three boxes hold text, as typed: no
//   trimming, a lone blank counts.
// - While a check runs the three boxes and the footer buttons are disabled,
//   and a Done or Back that still arrives is swallowed: the values stored on
//   success are the ones that were checked, and one check runs at a time.
// - A failed check shows the login refusal's text when the refusal is
//   anywhere in the error's chain (it names the host), else the head
//   record's text; a cancelled batch shows nothing. Nothing is stored.
// - Back leaves the settings as they are: only a passed check writes them.
// - The settings are read and written through the logic each time, so the
//   page works on whichever context is current.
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

class PageEsxHost : public NavigationWizardPage, public OperationCallback, public ControlEventsHandler {
public:
    static constexpr int kHostBoxId = 501;
    static constexpr int kUserBoxId = 502;
    static constexpr int kPasswordBoxId = 503;
    static constexpr UINT kFirstFrame = 1955;
    static constexpr int kFrameCount = 32;
    static constexpr UINT_PTR kTimerId = 1002;
    static constexpr UINT kIntervalMs = 50;
    // The vSphere session's refusal of the user name or password.
    static constexpr uint32_t kLoginRefusedCode = 0x53012B;

    PageEsxHost(WTLWidgets::Object* parent, std::shared_ptr<InstallerLogicBase> logic);
    // Cancels a running check and waits for its worker.
    ~PageEsxHost() override;

    // The boxes get the host, user and password the settings hold now.
    void Show() override;
    // Takes the error line away first, so an old error is not seen when the
    // page comes back.
    void Hide() override;
    // Done starts the check; Back goes on to the wizard unless a check runs.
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
    // The box with that control id; null for any other id.
    WTLWidgets::HintEditBoxWidget* GetBox(int id) const;
    WTLWidgets::Label* GetErrorLabel() const { return errorLabel_; }
    WTLWidgets::ObjectHorizontalPacker* GetProgressRow() const { return progressRow_; }

private:
    void StartCheck();
    // Back to idle after the batch's end: boxes and footer enabled, no row.
    void EndCheck();
    void ShowCheckError(const Common::Error& error);
    void UpdateDoneButton();
    void EnableBoxes(bool enable);

    std::shared_ptr<InstallerLogicBase> logic_;
    std::map<int, WTLWidgets::HintEditBoxWidget*> editBoxes_;
    WTLWidgets::Label* errorLabel_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* progressRow_ = nullptr;
    InfiniteProgress* progress_ = nullptr;
    std::unique_ptr<OperationLauncher> launcher_;
    bool checking_ = false;
    // What the running check checks: what the settings get when it passes.
    std::wstring checkedHost_;
    std::wstring checkedUser_;
    std::wstring checkedPassword_;
};

}  // namespace VexaInstaller
