/*
 * Drives the installer wizard through a chain of asynchronous steps. A step is handed to executor_
 * with a callback, and its end comes back to the wizard and starts the next one: initialization,
 * MST tuning, launch conditions, WMI check, option tuning, then the first page. From there page
 * commands lead through HandleCommand and Proceed to StartInstallation, which checks the options
 * again, prepares the files and goes on to the prerequisites, or to generating a transform in the
 * MST context. The executor and the page slots may be null, so the code tests them before use.
 */
#include "wizard/installation_wizard_base.h"

#include <utility>
#include <vector>

#include "domain/product_expert.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "logic/cloud_installer_logic.h"
#include "logic/inspection_issues.h"
#include "logic/installation_settings.h"
#include "logic/installer_logic.h"
#include "logic/option_checks.h"
#include "logic/reboot_to_continue.h"
#include "logic/options_processor.h"
#include "logic/stage_executor.h"
#include "wizard/installation_messages_dialogs.h"
#include "wizard/installation_settings_summary.h"
#include "wizard/installation_stage_callbacks.h"
#include "wizard/interaction_dialog.h"
#include "wizard/no_wmi_service_dialog.h"
#include "wizard/page_completed.h"
#include "wizard/page_infinite_progress.h"
#include "wizard/page_preparing_issues.h"
#include "wizard/page_progress.h"
#include "wizard/retry_connection_dialog.h"
#include "wizard/splash_screen.h"
#include "wizard/wizard_callbacks.h"
#include "wizard/wizard_commands.h"

// Copies logic into both arguments: their evaluation order is unspecified, so a move into the
// first could leave the executor with an empty pointer.
VexaInstaller::InstallationWizardBase::InstallationWizardBase(std::shared_ptr<InstallerLogic> logic)
    : InstallationWizardBase(logic, std::make_unique<InstallerLogicExecutor>(logic))
{
}

// Without an executor the steps that need one return without starting anything, so no callback
// arrives to move the wizard on.
VexaInstaller::InstallationWizardBase::InstallationWizardBase(std::shared_ptr<InstallerLogicBase> logic)
    : InstallationWizardBase(std::move(logic), nullptr)
{
}

// The three WizardPreparingCallback members carry the messages that ProcessWindowMessage answers
// with the next step; the shared callbacks get just the wizard.
VexaInstaller::InstallationWizardBase::InstallationWizardBase(std::shared_ptr<InstallerLogicBase> logic,
                                                              std::unique_ptr<InstallerLogicExecutorBase> executor)
    : splash_(std::make_unique<SplashScreen>()),
      wmiChecked_(std::make_unique<WizardPreparingCallback>(this, kWmiCheckedMessage)),
      mstTuned_(std::make_unique<WizardPreparingCallback>(this, kMstTunedMessage)),
      optionsChecked_(std::make_unique<WizardPreparingCallback>(this, kInstallationOptionsCheckedMessage)),
      filesPrepared_(std::make_shared<PrepareInstallationFilesOperationWizardCallback>(this)),
      prerequisitesInstalled_(std::make_shared<PrerequisitesOperationWizardCallback>(this)),
      rebootToContinue_(std::make_shared<RebootToContinueOperationCallback>(this)),
      logic_(std::move(logic)),
      executor_(std::move(executor))
{
    // The base gets a plain pointer while executor_ keeps the ownership, so the destructor has to
    // take it back before the executor goes.
    SetExecutor(executor_.get());
}

VexaInstaller::InstallationWizardBase::~InstallationWizardBase()
{
    // A batch still running ends before the callbacks it reports to.
    SetExecutor(nullptr);
    // Member destructors run after this body, so ending the executor here keeps wmiChecked_,
    // progressRelay_ and the other members it was given alive until it is gone.
    executor_.reset();
}

// A null logic_ is allowed here and gives the installation question.
std::wstring VexaInstaller::InstallationWizardBase::GetCancelConfirmationText()
{
    return Common::GetMessageText(logic_ != nullptr && logic_->IsMstContextActive()
                                      ? Msg::kWizardCancelOperationQuestion
                                      : Msg::kWizardCancelInstallationQuestion);
}

// The splash screen is put off by kSplashDelayMs: if BuildUi comes within that time it kills the
// timer and no splash appears.
void VexaInstaller::InstallationWizardBase::Start()
{
    if (executor_ != nullptr)
        executor_->InitializeBranding(GetPreparingCallback(kBrandingInitializedMessage));
    ::SetTimer(GetHandle(), kSplashDelayTimer, kSplashDelayMs, nullptr);
}

// A Windows timer repeats until it is killed. It is killed before the splash is shown because Show
// stays in a message loop, where another tick would bring control back here and show it again.
void VexaInstaller::InstallationWizardBase::OnTimer(UINT_PTR id)
{
    if (id != kSplashDelayTimer) {
        WizardBase::OnTimer(id);
        return;
    }
    ::KillTimer(GetHandle(), kSplashDelayTimer);
    // Runs its own loop until BuildUi hides it.
    splash_->Show();
}

void VexaInstaller::InstallationWizardBase::BuildUi()
{
    ::KillTimer(GetHandle(), kSplashDelayTimer);
    // Called whether or not the delay has run out, so the splash may be hidden without having been
    // shown.
    splash_->Hide();
    // The installation files are looked for (a download) while the pages
    // are built: the batch reports its end by a message, which comes after
    // this, and its progress waits in the relay until the page is there.
    initializationStarted_ = true;
    // With no progress page yet, ProgressSink returns the relay here; BeginInitialization later
    // joins it to the page.
    RunInitialize();
    WizardBase::BuildUi();
    BeginInitialization();
}

// Must run after the pages exist, because Attach needs the new progress page. Once Attach returns,
// the relay makes no more calls to a former page.
void VexaInstaller::InstallationWizardBase::BeginInitialization()
{
    // The pages are new (built, or rebuilt in another language).
    progressRelay_.Attach(GetProgressPage());
    ShowPage(GetPreparingPage());
    // Coming from BuildUi the flag is true: the exchange clears it and the batch is not started
    // twice. On a later call it is false, so RunInitialize runs again for the rebuilt pages.
    if (!std::exchange(initializationStarted_, false))
        RunInitialize();
}

// Command-line issues collect in their own consumer, which nobody looks at here: OnTuneDone reads
// it several steps later.
void VexaInstaller::InstallationWizardBase::RunInitialize()
{
    if (executor_ == nullptr)
        return;
    executor_->Initialize(GetPreparingCallback(kInitializedMessage), ProgressSink(),
                          std::make_shared<UserInteractionRetry>(
                              GetHandle(), Common::GetMessageText(Msg::kInstallationFilesNotAvailable)),
                          GetCommandLineIssuesConsumer());
}

// A help request ends the start-up chain, as no further step is started after ShowHelp. Otherwise
// the end of TuneMst arrives as kMstTunedMessage, which leads to RunCheckLaunchConditions.
void VexaInstaller::InstallationWizardBase::OnInitializeDone()
{
    std::shared_ptr<OptionsProcessor> options = logic_->GetOptionsProcessor();
    if (options != nullptr && options->HasOption("help")) {
        ShowHelp(*options, {});
        return;
    }
    if (executor_ != nullptr)
        executor_->TuneMst(mstTuned_.get());
}

void VexaInstaller::InstallationWizardBase::RunCheckLaunchConditions()
{
    if (executor_ != nullptr)
        executor_->CheckLaunchConditions(GetPreparingCallback(kLaunchConditionsMessage), GetLaunchIssuesConsumer());
}

// A launch issue stops the chain before WMI is checked. Without one, kWmiCheckedMessage later
// starts RunTune.
void VexaInstaller::InstallationWizardBase::OnLaunchConditionsChecked()
{
    if (GetLaunchIssuesConsumer()->HasIssues()) {
        ShowLaunchIssues();
        return;
    }
    if (executor_ != nullptr)
        executor_->CheckWmiService(wmiChecked_.get(), std::make_shared<NoWmiServiceDialog>(*this));
}

// The issues found here go to the options consumer, which ShowInstallationIssues reads; OnTuneDone
// looks at the command-line consumer instead.
void VexaInstaller::InstallationWizardBase::RunTune()
{
    if (executor_ != nullptr)
        executor_->Tune(GetPreparingCallback(kTunedMessage), GetOptionsIssuesConsumer());
}

// Command-line issues turn the end of start-up into the help screen with their texts, and no first
// page is chosen. With no issues, or no options processor to take the help from, ChooseFirstPage
// goes on.
void VexaInstaller::InstallationWizardBase::OnTuneDone()
{
    const std::shared_ptr<OptionsIssuesConsumer>& issues = GetCommandLineIssuesConsumer();
    if (issues->HasIssues()) {
        std::vector<std::wstring> texts;
        for (const EnterpriseInstaller::Issue& issue : issues->GetIssues())
            texts.push_back(issue.text);
        std::shared_ptr<OptionsProcessor> options = logic_->GetOptionsProcessor();
        if (options != nullptr) {
            ShowHelp(*options, texts);
            return;
        }
    }
    ChooseFirstPage();
}

// Sets the result on the completed page in advance and picks the opening page. An upgrade is
// tested before a modification, so it wins should both hold. The "continue" option leaves the
// opening page out: Proceed(false, false) goes straight to the settings that are invalid, with
// Back disabled.
void VexaInstaller::InstallationWizardBase::ChooseFirstPage()
{
    LeaveMstContext();
    std::shared_ptr<EnterpriseInstaller::ProductExpert> product = logic_->GetProductExpert();
    std::shared_ptr<OptionsProcessor> options = logic_->GetOptionsProcessor();
    const bool proceed = options != nullptr && options->HasOption("continue");
    PageCompleted* completed = GetCompletedPage();
    const auto setResult = [completed](int32_t result) {
        if (completed != nullptr)
            completed->SetResult(result);
    };
    if (product != nullptr && product->IsUpgrade()) {
        setResult(CompletedResult::kUpdated);
        if (proceed)
            Proceed(false, false);
        else
            ShowUpdatePage();
    } else if (product != nullptr && product->IsModification()) {
        // A repair is assumed at first; when the user chooses to modify, HandleCommand replaces
        // this with kModified.
        setResult(CompletedResult::kRepaired);
        if (proceed)
            Proceed(false, false);
        else
            ShowRepairPage();
    } else {
        // Without product data the run counts as a new installation. A product that is not an
        // upgrade, a modification or a new installation gets kModified.
        setResult(product == nullptr || product->IsNewInstallation() ? CompletedResult::kInstalled
                                                                      : CompletedResult::kModified);
        if (proceed)
            Proceed(false, false);
        else
            ShowInstallPage();
    }
}

// A wizard without this page stays where it is, since ShowSlot ignores null.
void VexaInstaller::InstallationWizardBase::ShowRepairPage()
{
    ShowSlot(repairPage_);
}

void VexaInstaller::InstallationWizardBase::ShowUpdatePage()
{
    ShowSlot(updatePage_);
}

// In the MST context the options are not checked again and the preparation starts at once.
// Otherwise the check ends with kInstallationOptionsCheckedMessage, and
// OnInstallationOptionsChecked decides whether to go on.
void VexaInstaller::InstallationWizardBase::StartInstallation()
{
    if (logic_->IsMstContextActive()) {
        RunPrepare();
        return;
    }
    if (executor_ != nullptr)
        executor_->CheckInstallationOptionsAgain(optionsChecked_.get(), GetOptionsIssuesConsumer());
}

// When issues are shown the run stops here until the user answers; starting again goes through
// StartInstallation and so repeats the check.
void VexaInstaller::InstallationWizardBase::OnInstallationOptionsChecked()
{
    if (ShowInstallationIssues())
        return;
    RunPrepare();
}

// Returns true when the issues page was shown and the user has to answer. Example: a check finds
// one non-blocking issue, the page appears and the consumer is emptied. The next check finds it
// again, but now the page is current, so the issue counts as accepted and false lets the
// installation go on.
bool VexaInstaller::InstallationWizardBase::ShowInstallationIssues()
{
    const std::shared_ptr<InspectionIssuesConsumer>& issues = GetOptionsIssuesConsumer();
    PagePreparingIssues* page = GetIssuesPage();
    if (!issues->HasIssues() || page == nullptr)
        return false;
    // START on the issues page accepts the issues it showed; a blocking one
    // that the check found since can never be accepted, so the page shows
    // again with START off.
    if (GetCurrentPage() == page && !issues->HasBlockingIssues()) {
        issues->Clear();
        return false;
    }
    std::shared_ptr<EnterpriseInstaller::ProductExpert> product = logic_->GetProductExpert();
    page->SetUpgradeMode(product != nullptr && product->IsUpgrade());
    page->EnableStart(!issues->HasBlockingIssues());
    // Has to be asked before ShowPage changes the current page. Straight from the preparing page
    // there is no earlier page for the user to return to.
    page->ShowBackButton(GetCurrentPage() != GetPreparingPage());
    // As with the launch issues: this build generates no transform from here.
    page->ShowGenerateMstButton(false);
    std::vector<std::wstring> texts;
    for (const EnterpriseInstaller::Message& message : issues->GetMessages())
        texts.push_back(message.text);
    page->SetIssues(texts);
    ShowPage(page);
    // The texts were copied above; emptying the consumer keeps them from mixing with the issues of
    // the next check.
    issues->Clear();
    return true;
}

// The page and the busy state are set before the executor starts, so progress reports find them in
// place. filesPrepared_ is told when the work ends.
void VexaInstaller::InstallationWizardBase::RunPrepare()
{
    ShowPage(GetProgressPage());
    SetBusy(true);
    if (executor_ != nullptr)
        executor_->Prepare(ProgressSink(), filesPrepared_.get());
}

// The run splits here. In the MST context the completed page is set to report a transform, the
// transform is generated and the prerequisites are left out.
void VexaInstaller::InstallationWizardBase::OnInstallationFilesPrepared()
{
    if (executor_ == nullptr)
        return;
    if (logic_->IsMstContextActive()) {
        if (PageCompleted* completed = GetCompletedPage())
            completed->SetResult(CompletedResult::kTransform);
        executor_->GenerateMst(ProgressSink(), GetMsiOperationCallback().get());
        return;
    }
    executor_->InstallPrerequisites(ProgressSink(), prerequisitesInstalled_.get());
}

void VexaInstaller::InstallationWizardBase::RunInstall()
{
    if (executor_ != nullptr)
        executor_->Install(ProgressSink(), GetMsiOperationCallback().get(), GetInstallationMessagesDialogs(),
                           GetInstallationCancelController());
}

// Cancel, closing the box and a missing executor have the same end: the wizard hides and finishes.
// Closing counts as Cancel because the box has such a button.
void VexaInstaller::InstallationWizardBase::OfferRebootToContinue()
{
    InteractionDialogPtr dialog =
        CreateRestartCancelDialog(GetHandle(), Common::GetMessageText(Msg::kWizardRestartToContinueTitle),
                                  Common::GetMessageText(Msg::kWizardRestartToContinueText));
    const INT_PTR answer = ShowDialog(*dialog);
    if (answer == DialogResult::Restart && executor_ != nullptr) {
        executor_->RebootToContinue(rebootToContinue_.get());
        return;
    }
    HideAndEnd();
}

// The trust page is optional, and without it the error goes to ShowError. With it, the error is
// handed over before the page appears.
void VexaInstaller::InstallationWizardBase::ShowTrustVerificationFailed(const Common::Error& error)
{
    if (trustPage_ == nullptr) {
        ShowError(error);
        return;
    }
    if (setTrustError_)
        setTrustError_(error);
    ShowPage(trustPage_);
}

void VexaInstaller::InstallationWizardBase::ShowSettingsPage()
{
    SetComponentsPanelVisible(true);
    ShowSlot(settingsPage_);
}

// Decides how much the user must still see: showAll takes the pages of the visible panels,
// otherwise those of the invalid ones. The set merges panels that share a page, so two invalid
// panels on one page open that page alone. Two different pages open the settings page, and none
// starts the installation.
void VexaInstaller::InstallationWizardBase::Proceed(bool showAll, bool enableBack)
{
    SetComponentsPanelVisible(!showAll);
    std::set<WizardPage*> pages;
    if (summary_ != nullptr)
        pages = showAll ? summary_->GetPagesOfVisiblePanels() : summary_->GetPagesOfInvalidPanels();
    // A panel without a page may come in as nullptr, which must not count towards the sizes tested
    // below.
    pages.erase(nullptr);
    if (pages.empty()) {
        StartInstallation();
        return;
    }
    if (pages.size() == 1) {
        WizardPage* page = *pages.begin();
        // kSettingsStored depends on this mode: storing the lone page then starts the installation
        // instead of stepping back.
        SetSinglePanelMode(true);
        page->EnableBack(enableBack);
        ShowPage(page);
        return;
    }
    if (settingsPage_ != nullptr)
        settingsPage_->EnableBack(enableBack);
    ShowSlot(settingsPage_);
}

// The base class gets the command first, so an id that it handles does not reach the switch. False
// means that nobody took the command.
bool VexaInstaller::InstallationWizardBase::HandleCommand(int id, int parameter)
{
    if (WizardBase::HandleCommand(id, parameter))
        return true;
    switch (id) {
    case Commands::kOpenSettingsSummary:
        LeaveMstContext();
        ShowSettingsPage();
        return true;
    case Commands::kProceed:
        LeaveMstContext();
        Proceed(false, true);
        return true;
    case Commands::kModify: {
        LeaveMstContext();
        if (PageCompleted* completed = GetCompletedPage())
            completed->SetResult(CompletedResult::kModified);
        // A non-zero error code puts the anti-tamper page in front, and kAntiTamperAccepted opens
        // the components page afterwards. A null object or code 0 goes to the components directly.
        std::shared_ptr<AntiTamperProtectionManagement> antiTamper = logic_->GetAntiTamperProtectionManagement();
        if (antiTamper == nullptr || antiTamper->GetError().GetCode() == 0)
            ShowSlot(componentsPage_);
        else
            ShowSlot(GetAntiTamperPage());
        return true;
    }
    case Commands::kSettingsStored:
        if (singlePanelMode_)
            StartInstallation();
        else
            GetPagesWalker().Back(1);
        return true;
    case Commands::kStartInstallation:
        StartInstallation();
        return true;
    // Both answers take the same way: a new installation or the MST context goes one page back,
    // otherwise Proceed(true, true) leads on to the visible settings.
    case Commands::kDiskSpaceShort:
    case Commands::kDiskSpaceEnough: {
        std::shared_ptr<EnterpriseInstaller::ProductExpert> product = logic_->GetProductExpert();
        if ((product != nullptr && product->IsNewInstallation()) || logic_->IsMstContextActive())
            GetPagesWalker().Back(1);
        else
            Proceed(true, true);
        return true;
    }
    case Commands::kComponentsAccepted:
        ShowSlot(diskSpacePage_);
        return true;
    case Commands::kInstallFromSummary:
        if (logic_->IsMstContextActive())
            ShowSlot(mstPathPage_);
        else
            StartInstallation();
        return true;
    case Commands::kAntiTamperAccepted:
        ShowSlot(componentsPage_);
        return true;
    default:
        return false;
    }
}

// The three messages mark the end of an executor step, and handling one starts the next on the
// thread that owns the window. Message map 0 is the one supported; another id is asserted and
// refused.
bool VexaInstaller::InstallationWizardBase::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam,
                                                                 LPARAM lParam, LRESULT& result, DWORD mapId)
{
    if (mapId != 0) {
        Common::AssertionFailed("0", __FILE__, __LINE__);
        return false;
    }
    switch (message) {
    case kWmiCheckedMessage:
        result = 0;
        RunTune();
        return true;
    case kMstTunedMessage:
        result = 0;
        RunCheckLaunchConditions();
        return true;
    case kInstallationOptionsCheckedMessage:
        result = 0;
        OnInstallationOptionsChecked();
        return true;
    default:
        return WizardBase::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
    }
}

// The choice is made at the time of the call. A step that was given the relay before the pages
// existed still reaches the page, because the relay forwards once it is attached.
EnterpriseInstaller::ProgressCallback* VexaInstaller::InstallationWizardBase::ProgressSink()
{
    if (PageProgress* page = GetProgressPage())
        return page;
    return &progressRelay_;
}

// Without a target the relay keeps the latest stage and drops the progress of the one before.
// Example: stage 1, 40 percent, then stage 2 leaves stage 2 with no percentage, and Attach replays
// just that.
void VexaInstaller::InstallationWizardBase::ProgressRelay::SetStage(int32_t stage, const std::wstring& text, bool flag)
{
    std::lock_guard lock(mutex_);
    if (target_ != nullptr) {
        target_->SetStage(stage, text, flag);
        return;
    }
    stage_.emplace(stage, text, flag);
    progress_.reset();
}

// Calls are forwarded under the lock, so one in progress finishes before Attach can change the
// target.
void VexaInstaller::InstallationWizardBase::ProgressRelay::SetProgress(uint32_t percentage, const std::wstring& text)
{
    std::lock_guard lock(mutex_);
    if (target_ != nullptr)
        target_->SetProgress(percentage, text);
    else
        progress_.emplace(percentage, text);
}

void VexaInstaller::InstallationWizardBase::ProgressRelay::Attach(EnterpriseInstaller::ProgressCallback* target)
{
    std::lock_guard lock(mutex_);
    target_ = target;
    // A null target puts the relay back to storing; what it holds stays for the next Attach.
    if (target_ == nullptr)
        return;
    // The stage goes before the progress, in the order of a live run, since the percentage belongs
    // to that stage.
    if (stage_)
        target_->SetStage(std::get<0>(*stage_), std::get<1>(*stage_), std::get<2>(*stage_));
    if (progress_)
        target_->SetProgress(progress_->first, progress_->second);
    // What was replayed is dropped, or a later Attach would show it again on a rebuilt page.
    stage_.reset();
    progress_.reset();
}

// Lets callers name a page that a particular wizard may not have: null leaves the current page as
// it is.
void VexaInstaller::InstallationWizardBase::ShowSlot(WizardPage* page)
{
    if (page != nullptr)
        ShowPage(page);
}

void VexaInstaller::InstallationWizardBase::LeaveMstContext()
{
    logic_->LeaveMstContext();
}
