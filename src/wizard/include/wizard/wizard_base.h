// The wizard's main window: a modal dialog of template 221 whose loop is the
// program's main loop. It lays out the brand's title column beside the
// pages container, owns the pages every wizard has (language, preparing,
// error, help, issues, progress, completed), keeps the history of shown
// pages, routes edit-box notifications to the current page, shows dialogs
// over its overlay (also for workers that send 1035 or 1036), asks before
// closing, holds off a shutdown while the power management says so, and
// shows a copy of the log folder.
//
// Contract:
// - Opening: the window is made hidden in effect (its first visible
//   position change hides it again) and stays hidden until BuildUi (message
//   1026) shows it, except on the error page of RunWithMessage. With a
//   pending error (RunWithError) only the "A fatal error has occurred"
//   dialog is shown and the wizard ends with 0.
// - Geometry: ScaleX(768) x ScaleY(512), centred on the desktop; the title
//   column takes ScaleX(256) at the left, the pages ScaleX(512).
// - Closing (commands 1 and 14): while a batch the user may cancel runs
//   (busy), the batch is paused for a YES/NO question and resumed; YES then
//   cancels it, and its end comes through its callback. Otherwise the
//   current page decides whether to ask QUIT/CANCEL first. WM_CLOSE
//   (Alt+F4) asks the same while busy and otherwise ends the wizard at once
//   with 0, as every dialog. A close while the question is open is ignored.
// - A dialog request whose maker fails answers 0; the wizard then ends with
//   that error (Run throws it) once the send has returned.
// - Everything runs on the UI thread, except EnableCancel (any thread) and
//   the requests workers send.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "logic/graphical_wizard.h"
#include "logic/msi_installation.h"
#include "logic/operation.h"
#include "packages/installation_control.h"
#include "wizard/base_dialog.h"
#include "wizard/dialog_request.h"
#include "wizard/shade_overlay.h"

namespace EnterpriseInstaller {
class TemporaryDirectory;
}

namespace VexaInstaller {

class InspectionIssuesConsumer;
class InstallationMessagesDialogs;
class InstallationCancelController;
class InstallerLogicBase;
class OptionsIssuesConsumer;
class OptionsProcessor;
class PageCompleted;
class PageError;
class PageHelp;
class PageInfiniteProgress;
class PageLanguage;
class PagePreparingIssues;
class PageProgress;
class TitleArea;
class TitleCorner;
class WizardPage;

// The wizard's messages (WM_USER is 1024): the ends of the frame's
// preparation batches. 1025 and 1032 are every dialog's, 1035 and 1036 the
// dialog requests, 1038 the power management's (kRebootStateMessage).
inline constexpr UINT kBrandingInitializedMessage = WM_USER + 2;  // 1026: BuildUi
inline constexpr UINT kInitializedMessage = WM_USER + 3;          // 1027: OnInitializeDone
inline constexpr UINT kLaunchConditionsMessage = WM_USER + 4;     // 1028: OnLaunchConditionsChecked
inline constexpr UINT kTunedMessage = WM_USER + 5;                // 1029: OnTuneDone
// Sent to itself when the cancel ability changes on a worker (wParam 0/1).
inline constexpr UINT kEnableCancelMessage = WM_USER + 30;

// The branding's help article that the help button and links open.
inline constexpr wchar_t kHelpArticle[] = L"33504";

// The history of shown pages; the last one is the current page and the only
// one shown. UI thread only; pages are owned by their parents.
class PagesWalker {
public:
    // Null when empty.
    WizardPage* Current() const { return pages_.empty() ? nullptr : pages_.back(); }
    // Hides the current page, appends `page` and shows it.
    void Push(WizardPage* page);
    // Hides the current page and removes `count` pages, each together with
    // the transient pages directly above it; shows the new top, if any.
    // Back(1) from a page reached through transient pages returns to the
    // last page that is not transient.
    void Back(size_t count);
    // Hides the current page and empties the history.
    void Clear();
    const std::vector<WizardPage*>& Pages() const { return pages_; }

private:
    void PopTransientPages();

    std::vector<WizardPage*> pages_;
};

// The callbacks the frame hands the executor with its stages: the four
// preparation batches' (posting 1026 to 1029 when they complete) and the
// Windows Installer stages'. Null ones are not used.
struct FrameCallbacks {
    std::unique_ptr<OperationCallback> brandingInitialized;  // 1026
    std::unique_ptr<OperationCallback> initialized;          // 1027
    std::unique_ptr<OperationCallback> launchConditions;     // 1028
    std::unique_ptr<OperationCallback> tuned;                // 1029
    std::shared_ptr<OperationCallback> msiOperation;
};

class WizardBase : public BaseDialog<WizardBase>,
                   public EnterpriseInstaller::Msi::CancelHandler,
                   public InstallationCancelHost,
                   public GraphicalWizard {
public:
    static constexpr WORD kTemplateId = kWizardDialogTemplate;

    // No window yet; the root is ScaleX(768) x ScaleY(512) with its
    // updates suspended until CreatePages first ends.
    WizardBase();
    ~WizardBase() override;

    // --- running (GraphicalWizard) ---
    // Runs modally, owned by the active window; the dialog result. A failed
    // dialog request's error is thrown once the loop has ended.
    int32_t Run() override;
    // Shows only the fatal-error dialog with the error's description.
    int32_t RunWithError(const Common::Error& error) override;
    // Opens on the error page with `text`.
    int32_t RunWithMessage(const std::wstring& text) override;
    void ShowError(const Common::Error& error) override;
    // Hides the window and ends the loop with 0.
    void HideAndEnd() override;

    // The error banner, `text` on the error page (plain: it may quote outside
    // sources), that page shown and the window shown.
    void ShowErrorText(const std::wstring& text);
    // ShowErrorText(GetCancelledText()).
    void ShowCancelled();
    // The help page with the command line's options and the problems found
    // in it; the language button; the window shown.
    void ShowHelp(const OptionsProcessor& options, const std::vector<std::wstring>& issues);

    // Runs `dialog` modally over the overlay; its result code.
    template <class T>
    INT_PTR ShowDialog(BaseDialog<T>& dialog)
    {
        return ShowDialogOverOverlay(*this, dialog, T::kTemplateId);
    }

    // Commands 1 and 14.
    void RequestClose();

    // True while a batch the user may cancel runs; decides RequestClose.
    bool IsBusy() const { return busy_; }
    void SetBusy(bool busy) { busy_ = busy; }

    // Whether the Windows Installer offers Cancel now: to the progress page.
    // From any thread (the batch worker calls it).
    void EnableCancel(bool enable) override;

    // The stage executor's pause, resume and cancel (not owned; set by the
    // installation wizard). Null: nothing to pause.
    CancellableOperationHandler* GetExecutor() const { return executor_; }
    void SetExecutor(CancellableOperationHandler* executor) { executor_ = executor; }

    // The frame's stage callbacks (null until set).
    OperationCallback* GetPreparingCallback(UINT message) const;
    std::shared_ptr<OperationCallback> GetMsiOperationCallback() const { return callbacks_.msiOperation; }
    void SetFrameCallbacks(FrameCallbacks callbacks);

    // --- the stage hooks and pages, in the order derived wizards fill them ---
    virtual std::wstring GetCancelledText() = 0;
    virtual std::wstring GetCancelConfirmationText() = 0;
    virtual std::shared_ptr<InstallerLogicBase> GetLogic() = 0;
    // The first stage after the window opened.
    virtual void Start() = 0;
    // Shows the preparing page and starts the initialisation stages.
    virtual void BeginInitialization() = 0;
    virtual void ChooseFirstPage() = 0;
    // The launch-condition issues on the issues page, without start.
    virtual void ShowLaunchIssues();
    // Message 1038: the power management's reason becomes the window's
    // shutdown-block reason (an empty one removes it).
    virtual void UpdateShutdownBlockReason();
    // Message 1026: colours, title area, pages container, window title,
    // pages; the window shown.
    virtual void BuildUi();
    virtual void OnInitializeDone() {}
    virtual void OnLaunchConditionsChecked() {}
    virtual void OnTuneDone() {}
    // Builds (or, after a language change, rebuilds) the common pages,
    // showing again the kinds that were visible.
    virtual void CreatePages();
    virtual void ShowFinalPage();
    virtual void ShowRegistrationFailed();
    virtual void ShowRestartRequired();
    virtual void ShowTrustVerificationFailed(const Common::Error&) {}
    // Null does nothing. Hides the language page, tells a page with edit
    // boxes it is about to show, pushes it on the history.
    virtual void ShowPage(WizardPage* page);
    // Timer ticks advance the tree's animations.
    virtual void OnTimer(UINT_PTR id);

    // --- widgets ---
    TitleArea* GetTitleArea() const { return titleArea_; }
    TitleCorner* GetTitleCorner() const { return titleCorner_; }
    // Where every page is built; null before BuildUi.
    WTLWidgets::ObjectVerticalPacker* GetPagesContainer() const { return pagesContainer_; }
    PagesWalker& GetPagesWalker() { return *walker_; }
    WizardPage* GetCurrentPage() const { return walker_->Current(); }
    PageLanguage* GetLanguagePage() const { return languagePage_; }
    PageInfiniteProgress* GetPreparingPage() const { return preparingPage_; }
    PageError* GetErrorPage() const { return errorPage_; }
    PageHelp* GetHelpPage() const { return helpPage_; }
    PagePreparingIssues* GetIssuesPage() const { return issuesPage_; }
    PageProgress* GetProgressPage() const { return progressPage_; }
    PageCompleted* GetCompletedPage() const { return completedPage_; }
    // The anti-tamper password page, filled by the cloud-edition wizard.
    WizardPage* GetAntiTamperPage() const { return antiTamperPage_; }
    void SetAntiTamperPage(WizardPage* page) { antiTamperPage_ = page; }
    bool IsLanguagePageVisible() const;

    // --- what the stages fill ---
    const std::shared_ptr<InspectionIssuesConsumer>& GetLaunchIssuesConsumer() const { return launchIssues_; }
    const std::shared_ptr<InspectionIssuesConsumer>& GetOptionsIssuesConsumer() const { return installationIssues_; }
    const std::shared_ptr<OptionsIssuesConsumer>& GetCommandLineIssuesConsumer() const { return commandLineIssues_; }
    const std::shared_ptr<InstallationMessagesDialogs>& GetInstallationMessagesDialogs() const
    {
        return messagesDialogs_;
    }
    const std::shared_ptr<InstallationCancelController>& GetInstallationCancelController() const
    {
        return cancelController_;
    }
    // The copy of the log folder last shown; empty before.
    std::wstring GetLogFolderCopyPath() const;
    ShadowWindow& GetShadowWindow() { return shade_; }

    // --- the window ---
    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId = 0) override;
    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void OnShowWindow(WPARAM wParam, LPARAM lParam) override;
    // The root's commands (OnEvent); false for ids it does not know.
    bool HandleCommand(int id, int parameter) override;
    // The texts of the tree, then the pages rebuilt and the initialisation
    // run again.
    void ReloadTexts() override;

protected:
    // The commands of the frame: move (0), close (1, 14), minimise (2), log
    // folder (11), back (129), language page (139, 140), help article (177).
    bool OnEvent(int id);
    // Answers a dialog request (1035, 1036).
    LRESULT OnDialogRequest(WPARAM wParam);
    // TRUE unless the power management holds off a restart.
    LRESULT OnQueryEndSession();
    LRESULT OnCtlColorEdit(HDC dc, HWND control);
    LRESULT OnNotify(WPARAM wParam, LPARAM lParam);
    void ToggleLanguagePage();
    // Command 11: a flat copy of the log folder shown in Explorer, with the
    // "file" log channel closed while it is made.
    void ShowLogFolder();
    void OpenHelpArticle();
    void StartMoving();

private:
    // Open: power management, the language subscription, then the fatal
    // error, the pending message or Start.
    void Open();
    // Centres the window and sizes the root.
    void PlaceWindow();
    // The UI of BuildUi without showing the window; once.
    void BuildFrame();
    // The shade follows a visible window and hides with it.
    void UpdateShade();
    // A visible overlay stays above the wizard.
    void RaiseOverlay();
    // Ends the wizard with a failed dialog request's error (Run throws it).
    void EndWithFailure();
    // The process's wizard windows, told of language changes.
    void Register();
    void Unregister();
    static void OnLanguageChanged();

    ShadowWindow shade_;
    bool busy_ = false;
    bool askingToCancel_ = false;  // the busy close question is shown
    bool hideOnFirstShow_ = true;
    TitleArea* titleArea_ = nullptr;
    TitleCorner* titleCorner_ = nullptr;
    WTLWidgets::ObjectVerticalPacker* pagesContainer_ = nullptr;
    PageLanguage* languagePage_ = nullptr;
    PageInfiniteProgress* preparingPage_ = nullptr;
    PageError* errorPage_ = nullptr;
    PageHelp* helpPage_ = nullptr;
    PagePreparingIssues* issuesPage_ = nullptr;
    PageProgress* progressPage_ = nullptr;
    PageCompleted* completedPage_ = nullptr;
    WizardPage* antiTamperPage_ = nullptr;
    std::string installerVersion_;
    Common::Error pendingError_;
    std::wstring pendingMessage_;
    FrameCallbacks callbacks_;
    std::shared_ptr<InspectionIssuesConsumer> launchIssues_;
    std::shared_ptr<InspectionIssuesConsumer> installationIssues_;
    std::shared_ptr<OptionsIssuesConsumer> commandLineIssues_;
    std::shared_ptr<InstallationMessagesDialogs> messagesDialogs_;
    std::shared_ptr<InstallationCancelController> cancelController_;
    std::unique_ptr<PagesWalker> walker_;
    std::unique_ptr<EnterpriseInstaller::TemporaryDirectory> logFolderCopy_;
    CancellableOperationHandler* executor_ = nullptr;
    DialogRequests requests_;
    Common::Error failure_;
    HWND registeredWindow_ = nullptr;
    bool pagesCreated_ = false;
};

}  // namespace VexaInstaller
