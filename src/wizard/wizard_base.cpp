/*
 * Runs the installer's wizard window, a modal dialog that builds its title area and pages, moves
 * between them and turns messages into the next step. Run enters the dialog loop; Open then shows
 * a pending error or message, or starts the work. The preparation stages reach the window as
 * messages, which ProcessWindowMessage hands on, while command ids arrive in OnEvent. PagesWalker
 * keeps the page history. A language change rebuilds the pages and begins initialization again. A
 * failed dialog request is kept in failure_ and thrown by Run once the loop has ended.
 */
#include "wizard/wizard_base.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <iterator>
#include <string>
#include <utility>

#include "domain/windows_facts.h"
#include "files/dir.h"
#include "files/file_copy.h"
#include "files/winnt_dir.h"
#include "foundation/error.h"
#include "foundation/installer_error_codes.h"
#include "foundation/language_manager.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "foundation/version.h"
#include "logging/channel_config.h"
#include "logging/log.h"
#include "logic/branding.h"
#include "logic/inspection_issues.h"
#include "logic/installer_logic.h"
#include "logic/log_directory.h"
#include "logic/option_checks.h"
#include "logic/power_management.h"
#include "logic/preset.h"
#include "packages/temporary_directory.h"
#include "widgets/rich_edit.h"
#include "wizard/building_blocks.h"
#include "wizard/execute_unelevated.h"
#include "wizard/installation_messages_dialogs.h"
#include "wizard/interaction_dialog.h"
#include "wizard/page_completed.h"
#include "wizard/page_error.h"
#include "wizard/page_help.h"
#include "wizard/page_infinite_progress.h"
#include "wizard/page_language.h"
#include "wizard/page_preparing_issues.h"
#include "wizard/page_progress.h"
#include "wizard/title_corner.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_callbacks.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_page.h"
#include "wizard/wizard_style.h"

#ifndef _WIN32
#include "winsim/controls.h"
#include "winsim/richedit.h"
#else
#include <richedit.h>
#endif

namespace {

using namespace VexaInstaller;

// Posted to itself once the send of a request whose maker failed is over.
constexpr UINT kEndWithFailureMessage = WM_USER + 31;

// The system's move command with the caption's hit code: the window follows
// the mouse while the button is down.
constexpr WPARAM kMoveByCaption = 0xF012;

// The notifications after which scrolled rich text is painted again.
constexpr UINT kRepaintNotifications[] = {1024, 1537, 1538};

// The log channel that writes the log file, and the one that stands in for
// it while the folder is copied.
constexpr char kFileChannel[] = "file";
constexpr char kStandInChannel[] = "NA";

// The wizard windows of the process: a language change reloads each. UI
// thread only.
std::vector<HWND>& WizardWindows()
{
    // Register and Unregister change this one list through the returned reference, and
    // OnLanguageChanged walks it.
    static std::vector<HWND> windows;
    return windows;
}

// Subscribing runs the callback once at once; that run must not reload.
bool g_subscribing = false;

// The brush every edit box of the wizard is painted on: one for the process.
HBRUSH WhiteBrush()
{
    // The local static is created at the first call, and its destructor frees the brush at process
    // exit. Callers get a borrowed handle and must not delete it, since the same one is returned
    // each time.
    struct Brush {
        HBRUSH handle = ::CreateSolidBrush(RGB(255, 255, 255));
        ~Brush() { ::DeleteObject(handle); }
    };
    static Brush brush;
    return brush.handle;
}

// Cuts white space from both ends and leaves inner spaces alone. For L" ab ", first points at
// index 1 and last, taken from the reverse search with base(), at index 3, which gives L"ab". For
// blank text first is the end and last the beginning, so the comparison fails and the result is
// empty.
std::wstring Trimmed(const std::wstring& text)
{
    const auto first = std::find_if_not(text.begin(), text.end(), [](wchar_t c) { return std::iswspace(c) != 0; });
    const auto last =
        std::find_if_not(text.rbegin(), text.rend(), [](wchar_t c) { return std::iswspace(c) != 0; }).base();
    return first < last ? std::wstring(first, last) : std::wstring();
}

// ===== The frame's stage callbacks are made here, and only here. =====
// The preparation batches' callbacks post their message to the wizard when
// the batch completes; the Windows Installer stages' clears busy and shows
// the final, restart or error page. Callbacks set with SetFrameCallbacks
// replace these.
FrameCallbacks CreateFrameCallbacks(WizardBase& wizard)
{
    // The preparation callbacks differ just in the message they are given, and
    // ProcessWindowMessage maps that message to the next step. They are handed a plain pointer to
    // the wizard, so they must not be run after it is gone.
    FrameCallbacks callbacks;
    callbacks.brandingInitialized = std::make_unique<WizardPreparingCallback>(&wizard, kBrandingInitializedMessage);
    callbacks.initialized = std::make_unique<WizardPreparingCallback>(&wizard, kInitializedMessage);
    callbacks.launchConditions = std::make_unique<WizardPreparingCallback>(&wizard, kLaunchConditionsMessage);
    callbacks.tuned = std::make_unique<WizardPreparingCallback>(&wizard, kTunedMessage);
    callbacks.msiOperation = std::make_shared<MsiOperationWizardCallback>(&wizard);
    return callbacks;
}

// The code is the same for each of these errors; the message text tells them apart.
Common::Error LogFolderError(const Common::ErrorLocation& location, Common::MessageKey key)
{
    return Common::Error(location, 0xFFFFFFFFu, Common::GetMessageText(key));
}

// The caller gets null, or a folder that may still carry an error of its own. CopyFolderContent
// tests for both and turns them into its source or target error.
file_ptr<i_dir> OpenFolder(const std::wstring& path)
{
    file_ptr<winnt_dir> current(open_current_dir());
    if (current == nullptr)
        return nullptr;
    file_ptr<i_dir> folder(current->OpenDir(path.c_str()));
    if (folder == nullptr && current->has_error()) {
        // Kept on a folder object of its own, so that the caller reads one
        // error state whatever failed.
        return nullptr;
    }
    return folder;
}

// Copies the plain files of `source` (not its sub-folders, not its links)
// into `target`. Throws the first failure.
void CopyFolderContent(i_dir* source, i_dir* target)
{
    if (source == nullptr || source->has_error())
        throw LogFolderError(COMMON_LOCATION, Msg::kLogFolderSourceAccessFailed);
    // The target must also offer the writing interface. Casting a null pointer gives null, so the
    // cast may come before the test of the target.
    auto* writable = dynamic_cast<o_dir*>(target);
    if (target == nullptr || writable == nullptr || target->has_error())
        throw LogFolderError(COMMON_LOCATION, Msg::kLogFolderTargetAccessFailed);
    file_ptr<i_dir::iterator> it(source->GetIterator());
    if (it == nullptr)
        throw LogFolderError(COMMON_LOCATION, Msg::kLogFolderSourceAccessFailed);
    constexpr uint32_t kEndOfEntries = 0x40002;
    // The iterator signals the end of the listing through its error state, so this loop stops at
    // the normal end as well as at a real failure. The code taken after the loop tells the two
    // apart.
    for (; !it->has_error(); it->Next()) {
        if (it->GetType() != kTypeFile)
            continue;
        const std::wstring name = it->GetName();
        Common::Error failure;
        file_ptr<si_file> in(source->OpenI(it.get(), true));
        if (in == nullptr || in->has_error() || source->has_error()) {
            // The file's own error is preferred to the folder's, as it lies nearer to the cause.
            // If there is no file object and no error either, failure stays empty, and the test
            // for null further down still reports the file.
            failure = in != nullptr && in->has_error() ? in->TakeError()
                      : source->has_error()             ? source->TakeError()
                                                        : Common::Error();
        } else {
            file_ptr<ro_file> out(writable->CreateO(name.c_str(), false, nullptr));
            if (out == nullptr || out->has_error() || writable->has_error())
                failure = out != nullptr && out->has_error() ? out->TakeError()
                          : writable->has_error()            ? writable->TakeError()
                                                             : Common::Error();
            else
                failure = SimpleCopyFile(in.get(), out.get(), 0x10000);
            // A copy that reports success may still have left an error on the output file, so that
            // is looked at before the file counts as copied.
            if (failure.IsEmpty() && out != nullptr && out->has_error())
                failure = out->TakeError();
        }
        if (!failure.IsEmpty() || in == nullptr) {
            // Names the file that failed and keeps the lower error as the cause when there is one.
            // The throw ends the whole copy; files written before it stay in the target folder.
            Common::Error error(COMMON_LOCATION, 0xFFFFFFFFu,
                                Common::Format(Common::GetMessageText(Msg::kLogFolderFileAccessFailed), {name}));
            if (!failure.IsEmpty())
                error.SetCause(failure);
            throw error;
        }
    }
    const Common::Error end = it->TakeError();
    // A code other than the end marker means that the listing broke off, so files may be missing
    // from the copy.
    if (end.GetCode() != kEndOfEntries)
        throw LogFolderError(COMMON_LOCATION, Msg::kLogFolderSourceAccessFailed);
}

// Closes the log file for the copy: the "file" channel's configuration is
// kept, "NA" becomes the default channel and "file" goes. Reattach brings it
// back with its configuration and makes it the default again.
class DetachedFileLog {
public:
    // Each early return leaves saved_ null, which the destructor reads as nothing to restore.
    DetachedFileLog()
    {
        Logging::_log_channel_config* raw = nullptr;
        if (log_get_channel_config(kFileChannel, &raw) != 0 || raw == nullptr)
            return;  // no log file open: nothing to close
        // The structure's texts point into the live channel: copied before
        // the channel goes.
        saved_ = Logging::CreateConfig(raw);
        // The query hands over a block that the caller has to release with free.
        std::free(raw);
        if (saved_ == nullptr)
            return;
        log_set_default_channel(kStandInChannel);
        log_remove_channel(kFileChannel);
    }
    ~DetachedFileLog()
    {
        if (saved_ == nullptr)
            return;
        // The channel is set up again from the saved configuration before it becomes the default.
        // The C structure is a temporary block, freed once it has been passed on.
        if (Logging::_log_channel_config* config = saved_->ToCStruct()) {
            log_tune_channel(kFileChannel, config);
            std::free(config);
        }
        log_set_default_channel(kFileChannel);
    }
    DetachedFileLog(const DetachedFileLog&) = delete;
    DetachedFileLog& operator=(const DetachedFileLog&) = delete;

private:
    std::unique_ptr<Logging::ChannelConfig> saved_;
};

}  // namespace

// ---------------------------------------------------------------------------
// PagesWalker

void VexaInstaller::PagesWalker::Push(WizardPage* page)
{
    // The current page is hidden first, so that two pages of the history do not show at once. The
    // history holds plain pointers and does not delete pages, so it has to be cleared before its
    // pages are deleted, as CreatePages does.
    if (WizardPage* current = Current())
        current->Hide();
    pages_.push_back(page);
    page->Show();
}

// Transient pages do not count as steps: they are dropped when they come to the top, before a
// counted removal as well as after the last one. With A, a transient T and B in the history,
// Back(1) removes B, then T, and shows A. If the count exceeds the history, the loop stops once it
// is empty and no page is shown.
void VexaInstaller::PagesWalker::Back(size_t count)
{
    if (WizardPage* current = Current())
        current->Hide();
    size_t removed = 0;
    for (;;) {
        PopTransientPages();
        if (removed == count || pages_.empty())
            break;
        pages_.pop_back();
        ++removed;
    }
    if (WizardPage* top = Current())
        top->Show();
}

void VexaInstaller::PagesWalker::Clear()
{
    // Hiding goes through the page's pointer, so Clear must run while the current page still
    // exists.
    if (WizardPage* current = Current())
        current->Hide();
    pages_.clear();
}

void VexaInstaller::PagesWalker::PopTransientPages()
{
    // The test for an empty history comes first, because back() on an empty vector is undefined.
    while (!pages_.empty() && pages_.back()->IsTransient())
        pages_.pop_back();
}

// ---------------------------------------------------------------------------
// WizardBase

VexaInstaller::WizardBase::WizardBase()
    : BaseDialog<WizardBase>(nullptr, nullptr),
      installerVersion_(EnterpriseInstaller::GetInstallerVersion()),
      launchIssues_(std::make_shared<InspectionIssuesConsumer>()),
      installationIssues_(std::make_shared<InspectionIssuesConsumer>()),
      commandLineIssues_(std::make_shared<OptionsIssuesConsumer>()),
      walker_(std::make_unique<PagesWalker>())
{
    SetFixedWidth(Style::WizardWidth);
    SetFixedHeight(Style::WizardHeight);
    // Updates stay suspended from here until CreatePages has built the first set of pages.
    SetUpdatesSuspended(true);
    messagesDialogs_ = std::make_shared<InstallationMessagesDialogs>(*this);
    cancelController_ = std::make_shared<InstallationCancelController>(this);
    callbacks_ = CreateFrameCallbacks(*this);
}

VexaInstaller::WizardBase::~WizardBase()
{
    Unregister();
    shade_.Destroy();
}

int32_t VexaInstaller::WizardBase::Run()
{
    // The wizard's whole life passes inside DoModal: WM_INITDIALOG leads to Open, and HideAndEnd
    // leaves the loop with 0. An exception should not travel through a window procedure, so
    // EndWithFailure stores it and it is thrown here, to Run's caller. The exchange empties
    // failure_, so a later run does not throw it again.
    const INT_PTR result = DoModal(::GetActiveWindow());
    if (!failure_.IsEmpty())
        throw std::exchange(failure_, Common::Error());
    return static_cast<int32_t>(result);
}

int32_t VexaInstaller::WizardBase::RunWithError(const Common::Error& error)
{
    // Kept until Open runs, because the dialog that shows it needs the wizard's window as its
    // owner.
    pendingError_ = error;
    return Run();
}

int32_t VexaInstaller::WizardBase::RunWithMessage(const std::wstring& text)
{
    pendingMessage_ = text;
    return Run();
}

void VexaInstaller::WizardBase::HideAndEnd()
{
    if (HWND window = GetHandle()) {
        ::ShowWindow(window, SW_HIDE);
        ::EndDialog(window, 0);
    }
}

void VexaInstaller::WizardBase::ShowError(const Common::Error& error)
{
    ShowErrorText(error.GetDescription());
}

void VexaInstaller::WizardBase::ShowErrorText(const std::wstring& text)
{
    // BuildFrame creates the title area and the pages if they do not exist yet, so an error can be
    // shown before branding is initialized. The pointers used below may be null without it.
    BuildFrame();
    titleArea_->ShowErrorBanner();
    errorPage_->SetErrorText(text);
    ShowPage(errorPage_);
    ::ShowWindow(GetHandle(), SW_SHOW);
}

void VexaInstaller::WizardBase::ShowCancelled()
{
    ShowErrorText(GetCancelledText());
}

void VexaInstaller::WizardBase::ShowHelp(const OptionsProcessor& options, const std::vector<std::wstring>& issues)
{
    BuildFrame();
    helpPage_->ShowHelp(options, issues);
    ShowPage(helpPage_);
    titleCorner_->ShowLanguageButton();
    ::ShowWindow(GetHandle(), SW_SHOW);
}

// Closing takes one of two ways. While a batch is busy, YES cancels the batch and the window stays
// open. Otherwise the current page decides whether the user is asked, and without a page the
// dialog ends at once.
void VexaInstaller::WizardBase::RequestClose()
{
    const std::wstring title = Common::GetMessageText(Msg::kConfirmationRequired);
    if (busy_) {
        // One question at a time: a close that reaches the window while it
        // is asked (a WM_CLOSE sent to it) would resume the batch under it.
        if (askingToCancel_)
            return;
        // The batch waits at its next boundary while the user decides.
        if (executor_ != nullptr)
            executor_->Pause();
        InteractionDialogPtr question = CreateYesNoDialog(GetHandle(), title, GetCancelConfirmationText());
        askingToCancel_ = true;
        const INT_PTR answer = ShowDialog(*question);
        askingToCancel_ = false;
        if (executor_ != nullptr) {
            // Cancelled before it may go on, so that no further operation
            // starts once the user has said YES.
            if (answer == DialogResult::Yes)
                executor_->Cancel();
            // Resume follows both answers, because the batch was paused before the question,
            // whatever the user then chose.
            executor_->Resume();
        }
        return;
    }
    WizardPage* page = walker_->Current();
    if (page == nullptr || !page->ConfirmOnClose()) {
        HideAndEnd();
        return;
    }
    InteractionDialogPtr question = CreateQuitCancelDialog(GetHandle(), title, page->GetCloseConfirmationText());
    if (ShowDialog(*question) == DialogResult::Quit)
        HideAndEnd();
}

void VexaInstaller::WizardBase::EnableCancel(bool enable)
{
    // The Windows Installer asks on the batch worker; the page changes on
    // the wizard's thread.
    if (HWND window = GetHandle())
        ::PostMessageW(window, kEnableCancelMessage, enable ? 1 : 0, 0);
}

// The pointer is borrowed: callbacks_ keeps ownership. SetFrameCallbacks replaces the preparation
// callbacks, so a pointer taken before that call must not be used after it. An unknown message
// gives null.
VexaInstaller::OperationCallback* VexaInstaller::WizardBase::GetPreparingCallback(UINT message) const
{
    switch (message) {
    case kBrandingInitializedMessage:
        return callbacks_.brandingInitialized.get();
    case kInitializedMessage:
        return callbacks_.initialized.get();
    case kLaunchConditionsMessage:
        return callbacks_.launchConditions.get();
    case kTunedMessage:
        return callbacks_.tuned.get();
    default:
        return nullptr;
    }
}

void VexaInstaller::WizardBase::SetFrameCallbacks(FrameCallbacks callbacks)
{
    callbacks_ = std::move(callbacks);
}

void VexaInstaller::WizardBase::ShowLaunchIssues()
{
    BuildFrame();
    issuesPage_->SetUpgradeMode(false);
    issuesPage_->EnableStart(false);
    issuesPage_->ShowBackButton(false);
    // This build's preset installs a single component, for which no
    // transform is generated from here.
    issuesPage_->ShowGenerateMstButton(false);
    // The texts are read from the stored issues at each call. CreatePages empties that store and
    // replaces the page, so after a language change the page has to be filled by a new call.
    std::vector<std::wstring> texts;
    for (const EnterpriseInstaller::Message& message : launchIssues_->GetMessages())
        texts.push_back(message.text);
    issuesPage_->SetIssues(texts);
    ShowPage(issuesPage_);
    titleCorner_->ShowLanguageButton();
}

void VexaInstaller::WizardBase::UpdateShutdownBlockReason()
{
    // Each part may be missing: there may be no logic, no power management before Open has asked
    // for it, or no window yet. In these cases there is nothing to update.
    std::shared_ptr<InstallerLogicBase> logic = GetLogic();
    std::shared_ptr<PowerManagement> power = logic != nullptr ? logic->GetPowerManagement() : nullptr;
    if (power != nullptr && GetHandle() != nullptr)
        ApplyRebootState(GetHandle(), *power);
}

void VexaInstaller::WizardBase::BuildUi()
{
    BuildFrame();
    ::ShowWindow(GetHandle(), SW_SHOW);
    ::SwitchToThisWindow(GetHandle(), TRUE);
}

void VexaInstaller::WizardBase::BuildFrame()
{
    // The title area marks that the frame exists, so several callers may ask for the frame and the
    // first one builds it. Colours and window title are therefore taken from the branding and
    // preset present at that first call.
    if (titleArea_ != nullptr)
        return;
    std::shared_ptr<InstallerLogicBase> logic = GetLogic();
    std::shared_ptr<Branding> branding = logic != nullptr ? logic->GetBranding() : nullptr;
    std::shared_ptr<Preset> preset = logic != nullptr ? logic->GetPreset() : nullptr;
    PublishBrandColors(branding != nullptr ? branding->GetColors() : ColorTable{});

    titleArea_ = new TitleArea(this);
    titleArea_->ShowTitle();
    titleArea_->Show();
    pagesContainer_ = new WTLWidgets::ObjectVerticalPacker(titleArea_);
    pagesContainer_->SetWidth(Style::PageWidth);
    pagesContainer_->SetFixedWidth(Style::PageWidth);
    pagesContainer_->SetFixedHeight(Style::WizardHeight);
    pagesContainer_->Show();
    Arrange();

    // Missing parts become empty strings, and Trimmed removes the space they leave. With no
    // product name and the preset title L"Setup", the format gives L" Setup" and the window gets
    // L"Setup"; with neither part, the title is empty.
    const std::wstring title =
        Common::Format(L"{0} {1}", {branding != nullptr ? branding->GetProductName() : std::wstring(),
                                    preset != nullptr ? preset->GetTitle() : std::wstring()});
    if (HWND window = GetHandle())
        ::SetWindowTextW(window, Trimmed(title).c_str());
    CreatePages();
}

// Rebuilds the title corner and the pages, both for the first build and after a language change,
// so that their texts are made anew. The title area and the pages container are kept. A page that
// was not current is recreated without being shown, and the earlier steps of the history are not
// restored.
void VexaInstaller::WizardBase::CreatePages()
{
    if (titleArea_ == nullptr)
        return;
    std::shared_ptr<InstallerLogicBase> logic = GetLogic();
    // The kinds shown now are shown again once rebuilt: read before the
    // history is cleared, which hides the current page.
    const bool languageShown = IsLanguagePageVisible();
    const WizardPage* current = walker_->Current();
    // The null test matters on the first build: there the page and the current page are both null
    // and would otherwise compare as shown.
    const auto wasShown = [current](const WizardPage* page) { return page != nullptr && page == current; };
    const bool preparingShown = wasShown(preparingPage_);
    const bool errorShown = wasShown(errorPage_);
    const bool helpShown = wasShown(helpPage_);
    const bool issuesShown = wasShown(issuesPage_);
    const bool progressShown = wasShown(progressPage_);
    const bool completedShown = wasShown(completedPage_);

    SetUpdatesSuspended(true);
    launchIssues_->Clear();
    installationIssues_->Clear();
    commandLineIssues_->Clear();
    // This must come before the deletes. Clear hides the current page through its pointer, and the
    // history would otherwise be left pointing at deleted pages.
    walker_->Clear();

    // On the first build the pointer is null and delete does nothing; the same holds for the pages
    // below.
    delete titleCorner_;
    titleCorner_ = new TitleCorner(titleArea_->GetTitleHolder(), logic != nullptr ? logic->GetPreset() : nullptr,
                                   logic != nullptr ? logic->GetBranding() : nullptr,
                                   Common::Version(installerVersion_));

    delete languagePage_;
    languagePage_ = new PageLanguage(titleArea_);
    if (languageShown) {
        languagePage_->Show();
        pagesContainer_->Hide();
    }

    // The page is taken by reference, so that the member itself receives the new pointer. At most
    // one of the calls has shown set, since just one page can have been current, so the rebuilt
    // history starts with one page or none.
    const auto replace = [this](auto*& page, bool shown, auto make) {
        delete page;
        page = make();
        if (shown)
            ShowPage(page);
    };
    replace(preparingPage_, preparingShown, [this] {
        return new PageInfiniteProgress(pagesContainer_, Common::GetMessageText(Msg::kPreparing));
    });
    replace(errorPage_, errorShown, [this] { return new PageError(pagesContainer_); });
    replace(helpPage_, helpShown, [this] { return new PageHelp(pagesContainer_); });
    replace(issuesPage_, issuesShown, [this] { return new PagePreparingIssues(pagesContainer_); });
    replace(progressPage_, progressShown, [this] { return new PageProgress(pagesContainer_); });
    replace(completedPage_, completedShown, [this] {
        return new PageCompleted(pagesContainer_, [this](const std::wstring& title, const std::wstring& text) {
            InteractionDialogPtr dialog = CreateOkDialog(GetHandle(), title, text);
            ShowDialog(*dialog);
        });
    });

    SetUpdatesSuspended(false);
    Arrange();
    Invalidate();
}

void VexaInstaller::WizardBase::ShowFinalPage()
{
    ShowPage(completedPage_);
}

void VexaInstaller::WizardBase::ShowRegistrationFailed()
{
    // Before BuildFrame has run there is no page to mark.
    if (completedPage_ == nullptr)
        return;
    completedPage_->ShowRegistrationFailed();
    ShowPage(completedPage_);
}

void VexaInstaller::WizardBase::ShowRestartRequired()
{
    if (completedPage_ == nullptr)
        return;
    completedPage_->SetRestartRequired();
    ShowPage(completedPage_);
}

void VexaInstaller::WizardBase::ShowPage(WizardPage* page)
{
    // The page members are null until the frame is built, so callers may pass them on without a
    // test of their own.
    if (page == nullptr)
        return;
    // The pages container is hidden while the language page is open, so a page pushed now would
    // stay unseen unless the two are swapped back.
    if (IsLanguagePageVisible()) {
        languagePage_->Hide();
        pagesContainer_->Show();
    }
    // A page that handles control events is told before Push shows it, so that it can prepare
    // itself while still hidden.
    if (auto* handler = dynamic_cast<ControlEventsHandler*>(page))
        handler->OnPageShowing();
    walker_->Push(page);
    Invalidate();
}

void VexaInstaller::WizardBase::OnTimer(UINT_PTR)
{
    AdvanceAnimation();
}

bool VexaInstaller::WizardBase::IsLanguagePageVisible() const
{
    return languagePage_ != nullptr && languagePage_->IsVisibleFlag();
}

std::wstring VexaInstaller::WizardBase::GetLogFolderCopyPath() const
{
    // Empty until ShowLogFolder has created the temporary folder for the first time.
    return logFolderCopy_ != nullptr ? logFolderCopy_->GetPath() : std::wstring();
}

// Returns true when the message is dealt with and false when default processing should still run;
// result carries the value for the sender. Messages without a case, and those that leave the
// switch by break, go on to the base class. Just message map 0 is served, and another number is an
// assertion failure.
bool VexaInstaller::WizardBase::ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                     LRESULT& result, DWORD mapId)
{
    if (mapId != 0) {
        Common::AssertionFailed("0", __FILE__, __LINE__);
        return false;
    }
    result = 0;
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_ACTIVE) {
            shade_.Update(true);
            RaiseOverlay();
        }
        return false;  // the dialog manager still restores the focus
    case WM_SETFOCUS:
        return true;
    case WM_QUERYENDSESSION:
        result = OnQueryEndSession();
        return true;
    case WM_SHOWWINDOW:
        OnShowWindow(wParam, lParam);
        return true;
    case WM_WINDOWPOSCHANGED:
        // Hides the window when it first turns visible, if that was asked for. The flag is cleared
        // before ShowWindow, because hiding the window can bring this same message back while the
        // call is still running. The case returns false, as default processing of this message is
        // what sends the size and move messages.
        if (hideOnFirstShow_ && ::IsWindowVisible(window)) {
            hideOnFirstShow_ = false;
            ::ShowWindow(window, SW_HIDE);
        }
        UpdateShade();
        return false;
    case WM_NOTIFY:
        if (OnNotify(wParam, lParam) != 0)
            return true;
        break;
    case WM_INITDIALOG:
        result = OnInitDialog(wParam, lParam);
        return true;
    case WM_COMMAND: {
        // Edit box notifications go to the page on top if it handles control events, and count as
        // dealt with either way. wParam is passed on whole: the control's id is in its low word
        // and the code in its high word.
        const UINT code = HIWORD(wParam);
        if (code == EN_CHANGE || code == EN_SETFOCUS || code == EN_KILLFOCUS) {
            if (auto* handler = dynamic_cast<ControlEventsHandler*>(walker_->Current())) {
                if (code == EN_CHANGE)
                    handler->OnEditChanged(wParam);
                else if (code == EN_SETFOCUS)
                    handler->OnEditFocus(wParam);
                else
                    handler->OnEditBlur(wParam);
            }
            return true;
        }
        break;
    }
    case WM_CLOSE:
        // Closing the window (Alt+F4, the shade) while a batch the user may
        // cancel runs asks as the close button does: ending the loop would
        // take the wizard away, whose end cancels the batch unasked and
        // leaves the installation undone with a successful exit code.
        if (busy_) {
            RequestClose();
            return true;
        }
        break;
    case WM_TIMER:
        OnTimer(wParam);
        return true;
    case WM_CTLCOLOREDIT:
        result = OnCtlColorEdit(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
        return true;
    case WM_DESTROY:
        // The window leaves the list while its handle still exists, so that a later language
        // change is not posted to a dead window.
        Unregister();
        // The tree goes after the window; a thread still reporting through
        // the progress page would climb through widgets mid-destruction.
        if (progressPage_ != nullptr)
            progressPage_->EndSimulation();
        break;
    case kBrandingInitializedMessage:
        BuildUi();
        return true;
    case kInitializedMessage:
        OnInitializeDone();
        return true;
    case kLaunchConditionsMessage:
        OnLaunchConditionsChecked();
        return true;
    case kTunedMessage:
        OnTuneDone();
        return true;
    case kInteractionDialogRequest:
    case kRetryDialogRequest:
        result = OnDialogRequest(wParam);
        return true;
    case kRebootStateMessage:
        UpdateShutdownBlockReason();
        return true;
    case kEnableCancelMessage:
        // The request may arrive before the frame is built; there is no button to change then, and
        // it is dropped.
        if (progressPage_ != nullptr)
            progressPage_->EnableCancel(wParam != 0);
        return true;
    case kEndWithFailureMessage:
        EndWithFailure();
        return true;
    default:
        break;
    }
    return BaseDialogRoot::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
}

LRESULT VexaInstaller::WizardBase::OnInitDialog(WPARAM wParam, LPARAM lParam)
{
    BaseDialogRoot::OnInitDialog(wParam, lParam);
    // Open may show pages or run a dialog on top of this window, so the native windows, the owner
    // of the shade and a first placement have to be ready before it.
    CreateNativeWindows();
    shade_.SetOwner(GetHandle());
    PlaceWindow();
    Open();
    // Open can run a modal dialog and end the wizard, so the handle is read again and tested
    // before the window is placed a second time.
    if (HWND window = GetHandle(); window != nullptr && ::IsWindow(window)) {
        PlaceWindow();
        UpdateShade();
    }
    return 0;
}

void VexaInstaller::WizardBase::OnShowWindow(WPARAM wParam, LPARAM lParam)
{
    BaseDialogRoot::OnShowWindow(wParam, lParam);
    UpdateShade();
}

bool VexaInstaller::WizardBase::HandleCommand(int id, int)
{
    return OnEvent(id);
}

void VexaInstaller::WizardBase::ReloadTexts()
{
    BaseDialog<WizardBase>::ReloadTexts();
    // Without a frame there are no pages to rebuild, and initialization is not begun a second
    // time.
    if (titleArea_ == nullptr)
        return;
    CreatePages();
    BeginInitialization();
}

bool VexaInstaller::WizardBase::OnEvent(int id)
{
    switch (id) {
    case Commands::kMoveWindow:
        StartMoving();
        return true;
    case Commands::kClose:
    case Commands::kPageClose:
        RequestClose();
        return true;
    case Commands::kMinimize:
        ::ShowWindow(GetHandle(), SW_MINIMIZE);
        return true;
    case Commands::kShowLogFolder:
        ShowLogFolder();
        return true;
    case Commands::kBack:
        // The language page is not part of the history. Going back from it just closes it and
        // leaves the page underneath where it was; otherwise one step is taken in the history.
        if (IsLanguagePageVisible())
            ToggleLanguagePage();
        else
            walker_->Back(1);
        return true;
    case Commands::kToggleLanguage:
    case Commands::kLanguageDone:
        ToggleLanguagePage();
        return true;
    case Commands::kOpenHelp:
        OpenHelpArticle();
        return true;
    default:
        return false;
    }
}

LRESULT VexaInstaller::WizardBase::OnDialogRequest(WPARAM wParam)
{
    // The answer has to return to the sender before the wizard ends. A failure is therefore not
    // handled here but left to a posted message, which runs EndWithFailure once this call is over.
    const LRESULT answer = requests_.OnDialogRequest(*this, wParam);
    if (requests_.HasFailure() && GetHandle() != nullptr)
        ::PostMessageW(GetHandle(), kEndWithFailureMessage, 0, 0);
    return answer;
}

LRESULT VexaInstaller::WizardBase::OnQueryEndSession()
{
    std::shared_ptr<InstallerLogicBase> logic = GetLogic();
    std::shared_ptr<PowerManagement> power = logic != nullptr ? logic->GetPowerManagement() : nullptr;
    // Without power management nothing here holds the session, and TRUE lets it end.
    return power != nullptr ? AnswerQueryEndSession(*power) : TRUE;
}

LRESULT VexaInstaller::WizardBase::OnCtlColorEdit(HDC dc, HWND control)
{
    // The page gets the device context first, together with the id of the control, and can set its
    // colours there. The brush returned afterwards fills the background of the box; the system
    // does not free it.
    if (auto* handler = dynamic_cast<ControlEventsHandler*>(walker_->Current()))
        handler->OnEditColor(::GetDlgCtrlID(control), dc);
    return reinterpret_cast<LRESULT>(WhiteBrush());
}

LRESULT VexaInstaller::WizardBase::OnNotify(WPARAM, LPARAM lParam)
{
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header == nullptr)
        return 0;
    // The cast to MSGFILTER is reached only once the code is known to be EN_MSGFILTER, because
    // other notifications carry other structures behind the same header. A nonzero return tells
    // ProcessWindowMessage that nothing more is to be done.
    const bool repaint =
        std::find(std::begin(kRepaintNotifications), std::end(kRepaintNotifications), header->code) !=
            std::end(kRepaintNotifications) ||
        (header->code == EN_MSGFILTER && (reinterpret_cast<const MSGFILTER*>(lParam)->msg == WM_HSCROLL ||
                                          reinterpret_cast<const MSGFILTER*>(lParam)->msg == WM_VSCROLL));
    if (repaint) {
        Invalidate();
        return 1;
    }
    return WTLWidgets::HandleRichEditNotification(header) ? 1 : 0;
}

void VexaInstaller::WizardBase::ToggleLanguagePage()
{
    if (languagePage_ == nullptr || pagesContainer_ == nullptr)
        return;
    if (IsLanguagePageVisible()) {
        languagePage_->Hide();
        pagesContainer_->Show();
        return;
    }
    // Updates are held back while the two parts swap visibility and the layout is redone, so that
    // a half-changed window is not painted. The final Invalidate then draws the result.
    SetUpdatesSuspended(true);
    languagePage_->Show();
    pagesContainer_->Hide();
    Arrange();
    SetUpdatesSuspended(false);
    Invalidate();
}

// Opens a copy of the log folder, not the folder itself. The temporary directory is created at the
// first request and used again by later ones, each of which copies the files anew. A Common::Error
// is logged without being shown, and the wizard goes on.
void VexaInstaller::WizardBase::ShowLogFolder()
{
    try {
        // Declared first in the block, so that the log file stays closed for the whole copy. If
        // something throws, this object is destroyed before the handler runs, so the error is
        // logged after the file channel has been restored.
        DetachedFileLog detached;
        file_ptr<i_dir> source = OpenFolder(GetLogDirectory());
        if (logFolderCopy_ == nullptr)
            logFolderCopy_ = std::make_unique<EnterpriseInstaller::TemporaryDirectory>();
        file_ptr<i_dir> target = OpenFolder(logFolderCopy_->GetPath());
        CopyFolderContent(source.get(), target.get());
        ExecuteUnelevated(logFolderCopy_->GetPath());
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
    }
}

void VexaInstaller::WizardBase::OpenHelpArticle()
{
    try {
        std::shared_ptr<InstallerLogicBase> logic = GetLogic();
        std::shared_ptr<Branding> branding = logic != nullptr ? logic->GetBranding() : nullptr;
        // Without branding there is no address to open, and the command does nothing.
        if (branding == nullptr)
            return;
        ExecuteUnelevated(branding->GetHelpUrl(kHelpArticle));
    } catch (const Common::Error& error) {
        Common::LogInfoError(nullptr, error);
    }
}

void VexaInstaller::WizardBase::StartMoving()
{
    // The move runs in a loop of its own inside SendMessage, which returns when the move is over,
    // so the shade and the overlay are brought up to date beforehand.
    shade_.Update(true);
    RaiseOverlay();
    ::SendMessageW(GetHandle(), WM_SYSCOMMAND, kMoveByCaption, 0);
}

void VexaInstaller::WizardBase::Open()
{
    // Power management is given the window's handle, and Register lets language changes reach it;
    // both come before the choice below. A pending error has precedence and ends the wizard once
    // its dialog is closed. A pending message opens the error page, and with neither the work
    // starts.
    if (std::shared_ptr<InstallerLogicBase> logic = GetLogic())
        logic->CreatePowerManagement(GetHandle());
    Register();
    if (!pendingError_.IsEmpty()) {
        InteractionDialogPtr dialog = CreateOkDialog(GetHandle(), Common::GetMessageText(Msg::kMessageDialogFatalError),
                                                     pendingError_.GetDescription());
        ::GetWindowRect(GetHandle(), &dialog->ownerRect);
        dialog->DoModal(GetHandle());
        HideAndEnd();
        return;
    }
    if (!pendingMessage_.empty()) {
        ShowErrorText(pendingMessage_);
        return;
    }
    Start();
}

void VexaInstaller::WizardBase::PlaceWindow()
{
    RECT desktop{};
    ::GetWindowRect(::GetDesktopWindow(), &desktop);
    const int width = Style::WizardWidth;
    const int height = Style::WizardHeight;
    // Centres the window by halving the room left over. On a desktop from 0 to 1920, a width of
    // 800 gives x = (0 + 1920 - 800) / 2 = 560.
    const int x = (desktop.left + desktop.right - width) / 2;
    const int y = (desktop.top + desktop.bottom - height) / 2;
    ::SetWindowPos(GetHandle(), nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // The layout keeps a size of its own, which is set to that of the native window.
    SetWidth(width);
    SetHeight(height);
}

void VexaInstaller::WizardBase::UpdateShade()
{
    HWND window = GetHandle();
    // IsWindowVisible still reports true for a minimized window, so that state is tested
    // separately.
    if (window != nullptr && ::IsWindowVisible(window) && !::IsIconic(window)) {
        shade_.Update(false);
    } else if (shade_.GetHandle() != nullptr) {
        // A shadow around a hidden window would stand alone on the desktop.
        ::ShowWindow(shade_.GetHandle(), SW_HIDE);
    }
}

void VexaInstaller::WizardBase::RaiseOverlay()
{
    // Just the stacking order changes: the flags keep the overlay's position and size, and it is
    // not activated, so the keyboard focus stays where it was.
    HWND overlay = GetOverlayWindow();
    if (overlay != nullptr && ::IsWindowVisible(overlay))
        ::SetWindowPos(overlay, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Turns whatever was thrown while a dialog request was served into a Common::Error, the type that
// Run throws. Other exceptions become an internal error; the text of a standard exception goes to
// the log, as the error itself does not carry it.
void VexaInstaller::WizardBase::EndWithFailure()
{
    std::exception_ptr failure = requests_.TakeFailure();
    // More than one request may have posted this message before the first was handled, so finding
    // no failure left is a normal case.
    if (failure == nullptr)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const Common::Error& error) {
        failure_ = error;
    } catch (const std::exception& error) {
        Common::Error internal(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                               Common::GetMessageText(Msg::kInternalError));
        const std::string what = std::string("The dialog request failed: ") + error.what();
        log_write_text(nullptr, 2, what.c_str(), static_cast<uint32_t>(what.size()));
        failure_ = internal;
    } catch (...) {
        failure_ = Common::Error(COMMON_LOCATION, EnterpriseInstaller::ErrorCode::Internal,
                                 Common::GetMessageText(Msg::kInternalError));
    }
    Common::LogInfoError(nullptr, failure_);
    // failure_ has to be set before the dialog ends, because Run reads it as soon as DoModal
    // returns.
    HideAndEnd();
}

void VexaInstaller::WizardBase::Register()
{
    HWND window = GetHandle();
    // A wizard that is already listed must not be added twice, or it would be sent two reloads for
    // one language change.
    if (window == nullptr || registeredWindow_ != nullptr)
        return;
    registeredWindow_ = window;
    WizardWindows().push_back(window);
    // OnLanguageChanged returns at once while this flag is set. Otherwise opening a wizard would
    // post a reload to each listed window, the new one included.
    g_subscribing = true;
    Common::GetLanguageManager().Subscribe(&WizardBase::OnLanguageChanged);
    g_subscribing = false;
}

void VexaInstaller::WizardBase::Unregister()
{
    // Both WM_DESTROY and the destructor come here, and the second call finds nothing to do.
    if (registeredWindow_ == nullptr)
        return;
    auto& windows = WizardWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), registeredWindow_), windows.end());
    registeredWindow_ = nullptr;
    // The callback is static and serves the windows of the whole process, so it is given up with
    // the last window and not while another wizard is still listed.
    if (windows.empty())
        Common::GetLanguageManager().Unsubscribe(&WizardBase::OnLanguageChanged);
}

void VexaInstaller::WizardBase::OnLanguageChanged()
{
    if (g_subscribing)
        return;
    // Posted and not called directly: reloading deletes the pages, the language page among them,
    // so it has to wait until the code that changed the language has finished.
    for (HWND window : WizardWindows())
        ::PostMessageW(window, kReloadTextsMessage, 0, 0);
}
