// The wizard frame turned into the installation wizard: it drives the
// installation as a chain of stages, each one batch of the stage executor
// whose end comes back through a callback that posts the next message (or
// shows the error page), and decides between them which page comes next.
//
// The chain: Start (branding; timer 1005 shows the splash screen when it
// takes longer than a second) -> 1026 BuildUi -> preparing page, Initialize
// -> 1027 ("help" stops on the help page) TuneMst -> 1034
// CheckLaunchConditions -> 1028 (launch issues stop on the issues page)
// CheckWmiService -> 1033 Tune -> 1029 (command-line issues stop on the help
// page) ChooseFirstPage. The user walks the pages; StartInstallation
// re-checks the options (straight to preparation in the transform context)
// -> 1039 (issues stop on the issues page until START is pressed there)
// RunPrepare (progress page, busy) -> OnInstallationFilesPrepared: the
// transform, or the prerequisites -> RunInstall -> the final page; or the
// restart question when a prerequisite asks for a restart.
//
// Navigation flags:
// - Single-panel mode (false at first): one settings page was shown alone,
//   without the summary; while set, "Done" on that page starts the
//   installation instead of going back. The summary page clears it each
//   time it is shown.
// - Components panel (true at first): the selected-components row of the
//   summary is visible while set. Proceeding with every panel hides it until
//   the settings page is opened again.
//
// The page slots are filled by the derived wizard (null until then; a
// missing page is not shown). A wizard made without an executor runs no
// stage. UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "foundation/error.h"
#include "foundation/progress_callback.h"
#include "wizard/wizard_base.h"

namespace VexaInstaller {

class InstallationSettingsSummary;
class InstallerLogic;
class InstallerLogicExecutorBase;
class PrepareInstallationFilesOperationWizardCallback;
class PrerequisitesOperationWizardCallback;
class RebootToContinueOperationCallback;
class SplashScreen;
class WizardPreparingCallback;

// The installation wizard's own messages (WM_USER is 1024).
inline constexpr UINT kWmiCheckedMessage = WM_USER + 9;               // 1033: RunTune
inline constexpr UINT kMstTunedMessage = WM_USER + 10;                // 1034: RunCheckLaunchConditions
inline constexpr UINT kInstallationOptionsCheckedMessage = WM_USER + 15;  // 1039: OnInstallationOptionsChecked
// Shows the splash screen when the branding batch has not ended in time.
inline constexpr UINT_PTR kSplashDelayTimer = 1005;
inline constexpr UINT kSplashDelayMs = 1000;

// The completed page's results chosen with the first page.
namespace CompletedResult {
inline constexpr int32_t kTransform = 0;
inline constexpr int32_t kModified = 1;
inline constexpr int32_t kRepaired = 2;
inline constexpr int32_t kUpdated = 3;
inline constexpr int32_t kInstalled = 5;
}  // namespace CompletedResult

class InstallationWizardBase : public WizardBase {
public:
    // The cloud edition's logic, with its stage executor.
    explicit InstallationWizardBase(std::shared_ptr<InstallerLogic> logic);
    // Any logic with the executor of its edition (none, or null: no stage
    // runs).
    explicit InstallationWizardBase(std::shared_ptr<InstallerLogicBase> logic);
    InstallationWizardBase(std::shared_ptr<InstallerLogicBase> logic,
                           std::unique_ptr<InstallerLogicExecutorBase> executor);
    ~InstallationWizardBase() override;

    // --- the frame's hooks ---
    // The question before cancelling: the operation in the transform
    // context, the installation otherwise.
    std::wstring GetCancelConfirmationText() override;
    std::shared_ptr<InstallerLogicBase> GetLogic() override { return logic_; }
    void Start() override;
    void BeginInitialization() override;
    // Upgrade (result 3, Update page), modification (2, Repair page), else
    // installation (5 when new, otherwise 1; Install page). With "continue"
    // the pages that need input are walked instead.
    void ChooseFirstPage() override;
    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId = 0) override;
    void BuildUi() override;
    void OnInitializeDone() override;
    void OnLaunchConditionsChecked() override;
    void OnTuneDone() override;
    // The trust-verification page with the error; the error page while
    // there is no such page.
    void ShowTrustVerificationFailed(const Common::Error& error) override;
    void OnTimer(UINT_PTR id) override;
    bool HandleCommand(int id, int parameter) override;

    // --- the stages ---
    virtual void RunInitialize();
    virtual void StartInstallation();
    virtual void RunPrepare();
    virtual void RunInstall();
    virtual void RunCheckLaunchConditions();
    virtual void RunTune();
    virtual void OnInstallationOptionsChecked();
    virtual void OnInstallationFilesPrepared();
    virtual void ShowInstallPage() {}
    virtual void ShowRepairPage();
    virtual void ShowUpdatePage();
    // The issues of the options re-check on the issues page; true when it
    // was shown (false without issues, or when the user started from it).
    virtual bool ShowInstallationIssues();
    // The restart question after the prerequisites asked for a restart.
    virtual void OfferRebootToContinue();

    // The summary with its components row shown.
    void ShowSettingsPage();
    // The settings pages still needing input (every shown row's with
    // `showAll`): none starts the installation, one is shown alone, several
    // show the summary; `enableBack` goes to the page shown.
    void Proceed(bool showAll, bool enableBack);

    void SetSinglePanelMode(bool single) { singlePanelMode_ = single; }
    bool IsSinglePanelMode() const { return singlePanelMode_; }
    bool IsComponentsPanelVisible() const { return componentsPanelVisible_; }

    // --- the page slots ---
    WizardPage* GetUpdatePage() const { return updatePage_; }
    WizardPage* GetRepairPage() const { return repairPage_; }
    WizardPage* GetComponentsPage() const { return componentsPage_; }
    WizardPage* GetSettingsPage() const { return settingsPage_; }
    WizardPage* GetDiskSpacePage() const { return diskSpacePage_; }
    WizardPage* GetMstPathPage() const { return mstPathPage_; }
    WizardPage* GetTrustPage() const { return trustPage_; }
    SplashScreen& GetSplashScreen() const { return *splash_; }
    InstallerLogicExecutorBase* GetStageExecutor() const { return executor_.get(); }

protected:
    void SetComponentsPanelVisible(bool visible) { componentsPanelVisible_ = visible; }

    void SetUpdatePage(WizardPage* page) { updatePage_ = page; }
    void SetRepairPage(WizardPage* page) { repairPage_ = page; }
    void SetComponentsPage(WizardPage* page) { componentsPage_ = page; }
    // The summary page and what it answers (usually the same object).
    void SetSettingsPage(WizardPage* page, InstallationSettingsSummary* summary)
    {
        settingsPage_ = page;
        summary_ = summary;
    }
    void SetDiskSpacePage(WizardPage* page) { diskSpacePage_ = page; }
    void SetMstPathPage(WizardPage* page) { mstPathPage_ = page; }
    // The trust-verification page and how it is given the error.
    void SetTrustPage(WizardPage* page, std::function<void(const Common::Error&)> setError)
    {
        trustPage_ = page;
        setTrustError_ = std::move(setError);
    }

private:
    // Progress reported before the progress page exists: the latest stage
    // and percentage are kept and handed to the page once it is there.
    // Reported from the batch's worker, attached on the UI thread.
    class ProgressRelay : public EnterpriseInstaller::ProgressCallback {
    public:
        void SetStage(int32_t stage, const std::wstring& text, bool flag) override;
        void SetProgress(uint32_t percentage, const std::wstring& text) override;
        void Attach(EnterpriseInstaller::ProgressCallback* target);

    private:
        std::mutex mutex_;
        EnterpriseInstaller::ProgressCallback* target_ = nullptr;
        std::optional<std::tuple<int32_t, std::wstring, bool>> stage_;
        std::optional<std::pair<uint32_t, std::wstring>> progress_;
    };

    // The progress page's sink, or the relay while the page is not built.
    EnterpriseInstaller::ProgressCallback* ProgressSink();
    void ShowSlot(WizardPage* page);
    void LeaveMstContext();

    std::unique_ptr<SplashScreen> splash_;
    WizardPage* updatePage_ = nullptr;
    WizardPage* repairPage_ = nullptr;
    WizardPage* componentsPage_ = nullptr;
    WizardPage* settingsPage_ = nullptr;
    InstallationSettingsSummary* summary_ = nullptr;
    WizardPage* diskSpacePage_ = nullptr;
    WizardPage* mstPathPage_ = nullptr;
    WizardPage* trustPage_ = nullptr;
    std::function<void(const Common::Error&)> setTrustError_;
    std::unique_ptr<WizardPreparingCallback> wmiChecked_;
    std::unique_ptr<WizardPreparingCallback> mstTuned_;
    std::unique_ptr<WizardPreparingCallback> optionsChecked_;
    std::shared_ptr<PrepareInstallationFilesOperationWizardCallback> filesPrepared_;
    std::shared_ptr<PrerequisitesOperationWizardCallback> prerequisitesInstalled_;
    std::shared_ptr<RebootToContinueOperationCallback> rebootToContinue_;
    std::shared_ptr<InstallerLogicBase> logic_;
    std::unique_ptr<InstallerLogicExecutorBase> executor_;
    ProgressRelay progressRelay_;
    // Set when BuildUi has started the initialization before building the
    // pages; the next BeginInitialization then only shows its page.
    bool initializationStarted_ = false;
    bool singlePanelMode_ = false;
    bool componentsPanelVisible_ = true;
};

}  // namespace VexaInstaller
