// What the frame's tests share: a logic with a brand and a preset, a test
// wizard on the frame whose stages are scripts and whose own script runs
// from a timer on its loop (also inside the loops of its dialogs), batches
// of operations that wait until the test lets them go, and finding and
// clicking what the frame and its dialogs show.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dialog_test_util.h"
#include "domain/inspection.h"
#include "foundation/error.h"
#include "logic/branding.h"
#include "logic/installer_logic.h"
#include "logic/operation.h"
#include "logic/operation_launcher.h"
#include "logic/preset.h"
#include "page_test_util.h"
#include "wizard/base_dialog.h"
#include "wizard/interaction_dialog.h"
#include "wizard/wizard_base.h"
#include "wizard/wizard_page.h"

namespace frame_test {

inline constexpr UINT_PTR kTick = 78;
using dialog_test::kFinished;
using dialog_test::kTimedOut;

inline constexpr wchar_t kCancelledText[] = L"The scripted installation has been canceled by user.";
inline constexpr wchar_t kCancelQuestion[] = L"Cancel the scripted installation?";

// The logic as the frame reads it: brand, preset, power management.
class FrameLogic : public VexaInstaller::InstallerLogicBase {
public:
    void SetInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>,
                              std::shared_ptr<EnterpriseInstaller::Specification>) override
    {
    }
    void SetExtraInstallationFiles(std::shared_ptr<EnterpriseInstaller::InstallationFiles>) override {}
    void SetUpLocalContext() override {}
    void SetUpMstContext() override {}
    std::unique_ptr<EnterpriseInstaller::Inspector> CreateInspector(const std::wstring&) override { return nullptr; }
    void OnMstContextSetUp() override {}
    void OnLocalContextSetUp() override {}
};

// A brand of that colour ("Harbour Backup", help at help.example.test) and
// the preset with that setup title.
inline std::shared_ptr<FrameLogic> MakeLogic(const std::wstring& setupTitle = L"Agent for Hyper-V Setup",
                                             uint32_t brandColor = 0xFF2A6F4E)
{
    auto logic = std::make_shared<FrameLogic>();
    logic->SetBranding(brand_test::MakeBranding(brandColor));
    logic->SetPreset(std::make_shared<page_test::KindPreset>(2, setupTitle));
    return logic;
}

// An operation that runs until the test lets it go (or it is cancelled).
class HeldOperation : public EnterpriseInstaller::Operation {
public:
    std::string GetName() const override { return "HeldOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler&) override
    {
        std::unique_lock lock(lock_);
        started_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_ || cancelled_; });
        finished_ = true;
    }
    void Cancel() override
    {
        std::lock_guard lock(lock_);
        cancelled_ = true;
        changed_.notify_all();
    }
    void Release()
    {
        std::lock_guard lock(lock_);
        released_ = true;
        changed_.notify_all();
    }
    bool Started() const
    {
        std::lock_guard lock(lock_);
        return started_;
    }
    bool Finished() const
    {
        std::lock_guard lock(lock_);
        return finished_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool started_ = false;
    bool released_ = false;
    bool cancelled_ = false;
    bool finished_ = false;
};

// An operation that only notes that it ran.
class NotingOperation : public EnterpriseInstaller::Operation {
public:
    std::string GetName() const override { return "NotingOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler&) override { ran = true; }
    void Cancel() override {}
    std::atomic<bool> ran{false};
};

// What a batch's end did, on the UI thread.
class RecordingCallback : public VexaInstaller::OperationCallback {
public:
    void OnError(const Common::Error& error) override
    {
        ends.push_back("error");
        if (onError)
            onError(error);
    }
    void OnCancelled() override
    {
        ends.push_back("cancelled");
        if (onCancelled)
            onCancelled();
    }
    void OnCompleted() override
    {
        ends.push_back("completed");
        if (onCompleted)
            onCompleted();
    }
    std::vector<std::string> ends;
    std::function<void(const Common::Error&)> onError;
    std::function<void()> onCancelled;
    std::function<void()> onCompleted;
};

// The stage executor's part the frame uses, over one real batch at a time;
// it notes each call.
class ScriptedExecutor : public VexaInstaller::CancellableOperationHandler {
public:
    void Run(VexaInstaller::OperationCallback* callback,
             const std::vector<std::shared_ptr<EnterpriseInstaller::Operation>>& operations)
    {
        launcher_.reset();
        launcher_ = std::make_unique<VexaInstaller::OperationLauncher>(callback);
        for (const auto& operation : operations)
            launcher_->Add(operation);
        launcher_->Start();
    }
    void Pause() override
    {
        calls.push_back("pause");
        if (launcher_)
            launcher_->Pause();
    }
    void Resume() override
    {
        calls.push_back("resume");
        if (launcher_)
            launcher_->Resume();
    }
    void Cancel() override
    {
        calls.push_back("cancel");
        if (launcher_)
            launcher_->Cancel();
    }
    void Stop() { launcher_.reset(); }
    std::vector<std::string> calls;

private:
    std::unique_ptr<VexaInstaller::OperationLauncher> launcher_;
};

// A page of the test, transient or not, that asks before closing or not.
class TestPage : public VexaInstaller::WizardPage {
public:
    TestPage(WTLWidgets::Object* parent, std::string name, bool transient = false, bool confirm = true)
        : WizardPage(parent), name(std::move(name)), transient_(transient), confirm_(confirm)
    {
    }
    bool IsTransient() const override { return transient_; }
    bool ConfirmOnClose() const override { return confirm_; }
    std::wstring GetCloseConfirmationText() const override { return L"Leave the scripted page?"; }
    std::string name;

private:
    bool transient_;
    bool confirm_;
};

// A page with edit boxes: what the frame tells it.
class EditEventsPage : public TestPage, public VexaInstaller::ControlEventsHandler {
public:
    using TestPage::TestPage;
    void OnPageShowing() override { events.push_back("showing"); }
    void OnEditFocus(WPARAM wParam) override { events.push_back("focus " + std::to_string(LOWORD(wParam))); }
    void OnEditBlur(WPARAM wParam) override { events.push_back("blur " + std::to_string(LOWORD(wParam))); }
    void OnEditChanged(WPARAM wParam) override { events.push_back("changed " + std::to_string(LOWORD(wParam))); }
    void OnEditColor(int controlId, HDC) override { events.push_back("color " + std::to_string(controlId)); }
    std::vector<std::string> events;
};

// The wizard of the tests: Start posts the end of branding unless `start`
// says otherwise, BeginInitialization shows the preparing page and runs
// `initialize`; `steps` play from a timer once started, each waiting 60 s at
// most (wide: steps end on their event).
class TestFrame : public VexaInstaller::WizardBase, public dialog_test::StepScript {
public:
    explicit TestFrame(std::shared_ptr<FrameLogic> logic = MakeLogic()) : logic_(std::move(logic)) {}
    ~TestFrame() override { executor.Stop(); }

    std::wstring GetCancelledText() override { return kCancelledText; }
    std::wstring GetCancelConfirmationText() override { return kCancelQuestion; }
    std::shared_ptr<VexaInstaller::InstallerLogicBase> GetLogic() override { return logic_; }
    // The script runs from the window's first message on, so it also runs
    // in the loop of a dialog shown while the wizard opens.
    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override
    {
        ::SetTimer(GetHandle(), kTick, 10, nullptr);
        return VexaInstaller::WizardBase::OnInitDialog(wParam, lParam);
    }
    void Start() override
    {
        ++starts;
        SetExecutor(&executor);
        if (start)
            start(*this);
        else
            ::PostMessageW(GetHandle(), VexaInstaller::kBrandingInitializedMessage, 0, 0);
    }
    void BeginInitialization() override
    {
        ++initializations;
        pageAtInitialization = GetCurrentPage();
        ShowPage(GetPreparingPage());
        if (initialize)
            initialize(*this);
    }
    void ChooseFirstPage() override {}
    void BuildUi() override
    {
        visibleBeforeBuild = ::IsWindowVisible(GetHandle()) != FALSE;
        ++builds;
        VexaInstaller::WizardBase::BuildUi();
    }
    void OnTimer(UINT_PTR id) override
    {
        if (id == kTick)
            PlayStep(GetHandle(), kTick, 60000);
        else
            VexaInstaller::WizardBase::OnTimer(id);
    }

    // The visible page of the history.
    VexaInstaller::WizardPage* Current() const { return GetCurrentPage(); }
    std::wstring WindowText() const
    {
        wchar_t text[256] = {};
        ::GetWindowTextW(GetHandle(), text, 256);
        return text;
    }

    std::function<void(TestFrame&)> start;
    std::function<void(TestFrame&)> initialize;
    ScriptedExecutor executor;
    int starts = 0;
    int initializations = 0;
    int builds = 0;
    bool visibleBeforeBuild = true;
    VexaInstaller::WizardPage* pageAtInitialization = nullptr;

private:
    std::shared_ptr<FrameLogic> logic_;
};

// A hidden child that notes when its parent deletes it: whether a page
// was replaced (a new page may well take the old one's address).
class DeletionSentinel : public WTLWidgets::Object {
public:
    DeletionSentinel(WTLWidgets::Object* parent, bool& deleted) : Object(parent), deleted_(deleted)
    {
        deleted_ = false;
    }
    ~DeletionSentinel() override { deleted_ = true; }

private:
    bool& deleted_;
};

// The visible widget with that id under `root`, depth first; null when none.
inline WTLWidgets::Object* FindVisible(WTLWidgets::Object* root, int id)
{
    if (root == nullptr || !root->IsVisibleFlag())
        return nullptr;
    if (root->GetId() == id)
        return root;
    for (WTLWidgets::Object* child : root->GetChildren()) {
        if (WTLWidgets::Object* found = FindVisible(child, id))
            return found;
    }
    return nullptr;
}

// Presses and releases the mouse on the middle of `widget` of `window`.
inline void ClickWidget(HWND window, WTLWidgets::Object* widget)
{
    POINT point{widget->GetX() + widget->GetCurrentWidth() / 2, widget->GetY() + widget->GetActualHeight() / 2};
    ::ClientToScreen(window, &point);
    dialog_test::SendMouse(MOUSEEVENTF_LEFTDOWN, point.x, point.y);
    dialog_test::SendMouse(MOUSEEVENTF_LEFTUP, point.x, point.y);
}

// Clicks the visible widget `id` of the frame; false when there is none.
inline bool ClickId(TestFrame& frame, int id)
{
    WTLWidgets::Object* widget = FindVisible(&frame, id);
    if (widget == nullptr)
        return false;
    ClickWidget(frame.GetHandle(), widget);
    return true;
}

// The question the frame shows now: a visible, enabled dialog window of
// this thread other than the frame; null when none.
inline VexaInstaller::InteractionDialog* ShownQuestion(DWORD thread, HWND frame)
{
    struct Search {
        DWORD thread;
        HWND frame;
        VexaInstaller::InteractionDialog* found = nullptr;
    } search{thread, frame};
    ::EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* s = reinterpret_cast<Search*>(parameter);
            if (::GetWindowThreadProcessId(window, nullptr) != s->thread)
                return TRUE;
            wchar_t name[16] = {};
            ::GetClassNameW(window, name, 16);
            if (window == s->frame || std::wstring(name) != L"#32770" || !::IsWindowVisible(window) ||
                !::IsWindowEnabled(window))
                return TRUE;
            auto* root = reinterpret_cast<VexaInstaller::BaseDialogRoot*>(::GetWindowLongPtrW(window, DWLP_USER));
            if (auto* question = dynamic_cast<VexaInstaller::InteractionDialog*>(root)) {
                s->found = question;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Clicks the button `id` of a shown question; false when it has none.
inline bool ClickAnswer(VexaInstaller::InteractionDialog* question, int id)
{
    if (question == nullptr)
        return false;
    for (WTLWidgets::Object* button : question->GetButtons()) {
        if (button->GetId() == id) {
            ClickWidget(question->GetHandle(), button);
            return true;
        }
    }
    return false;
}

}  // namespace frame_test
