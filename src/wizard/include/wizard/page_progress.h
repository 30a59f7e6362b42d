// The page shown while the installation runs: a bar, the current stage's
// text with its percentage, and a Cancel link (command 14, which the wizard
// takes as a close request). It is the wizard's progress callback: the
// batch worker reports stages and percentages through it. A stage flagged
// as simulated has no measurable duration, so the page steps the bar by
// itself, one percent every 600 ms up to 89 %, on a thread of its own until
// the next stage (or the page's end) stops it with a final 100 %.
//
// Threads: SetStage and SetProgress come from the worker and the simulation
// thread, the rest from the UI thread. The stage and what the widgets are
// to show are kept under a lock; the widgets themselves change only on the
// UI thread, through the widget tree's deferred updates.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/progress_callback.h"
#include "foundation/thread.h"
#include "wizard/wizard_page.h"

namespace WTLWidgets {
class Button;
class Label;
class ObjectHorizontalPacker;
}  // namespace WTLWidgets

namespace VexaInstaller {

class WindowButtons;

class PageProgress : public WizardPage, public EnterpriseInstaller::ProgressCallback {
public:
    // How the simulation waits between its steps.
    class StepClock {
    public:
        virtual ~StepClock() = default;
        // Waits at most `milliseconds` for `stop`; true when it was signalled.
        virtual bool WaitForStop(Common::Event& stop, uint32_t milliseconds) = 0;
    };

    // The stage the installer logic runs prerequisite programs in: the
    // only one the page gives a meaning to.
    static constexpr int32_t kPrerequisiteStage = 2;
    static constexpr int kSimulatedSteps = 90;
    static constexpr uint32_t kStepMilliseconds = 600;

    // `clock` null: the real one (the stop event with a time limit).
    explicit PageProgress(WTLWidgets::Object* parent, std::shared_ptr<StepClock> clock = nullptr);
    // Stops the simulation and waits for its thread first.
    ~PageProgress() override;

    // Stops a running simulation and waits for its thread. The wizard calls
    // it while its window goes, before its widget tree does: the thread
    // reports up through the widgets above the page, whose destructors run
    // before the page's own. UI thread.
    void EndSimulation();
    // Enables or disables the close window button and shows or hides the
    // Cancel link. UI thread.
    void EnableCancel(bool enabled);

    // Stops a running simulation (its thread ends with 100 % before this
    // returns), stores the stage and starts a new simulation when bit 0 of
    // `flags` is set.
    void SetStage(int32_t stage, const std::wstring& text, bool flags) override;
    // 100 fills the bar; any other value is taken modulo 100 for the bar,
    // while the text shows it as given: "{stage text} ({percent}%)", or the
    // stage text alone during a simulated stage.
    void SetProgress(uint32_t percent, const std::wstring& detail) override;

    bool IsTransient() const override { return true; }

    // Applies what the other threads left for the widgets, then the tree's
    // own deferred requests.
    void ApplyDeferredUpdates() override;

    WTLWidgets::Object* GetFilledSegment() const { return filled_; }
    WTLWidgets::Object* GetRemainingSegment() const { return remaining_; }
    WTLWidgets::Label* GetStatusLabel() const { return status_; }
    WTLWidgets::Label* GetHintLabel() const { return hint_; }
    WTLWidgets::Button* GetCancelLink() const { return cancel_; }
    WindowButtons* GetWindowButtons() const { return windowButtons_; }

private:
    // What the widgets are to show; written under the lock by any thread,
    // applied on the UI thread.
    struct View {
        // The bar's share, 0 to 100.
        uint32_t percent = 0;
        std::wstring status = L" ";
        bool hintVisible = false;
        bool cancelVisible = true;
    };

    static int32_t Simulate(void* page);
    void StopSimulation();
    void StartSimulation();
    // Records a change of the view and has the UI thread apply it.
    template <typename Change>
    void UpdateView(Change change);
    void ApplyView(const View& view);

    std::shared_ptr<StepClock> clock_;
    WindowButtons* windowButtons_ = nullptr;
    WTLWidgets::ObjectHorizontalPacker* bar_ = nullptr;
    WTLWidgets::Object* filled_ = nullptr;
    WTLWidgets::Object* remaining_ = nullptr;
    WTLWidgets::Label* status_ = nullptr;
    WTLWidgets::Label* hint_ = nullptr;
    WTLWidgets::Button* cancel_ = nullptr;

    // The stage, guarded by stageMutex_.
    mutable std::mutex stageMutex_;
    int32_t stage_ = 0;
    std::wstring stageText_;
    bool simulated_ = false;

    // The view waiting for the UI thread, guarded by viewMutex_.
    std::mutex viewMutex_;
    View view_;
    bool viewPending_ = false;

    // One simulation at a time: SetStage from the worker and the
    // destructor on the UI thread take turns stopping and starting it.
    std::mutex simulationMutex_;
    std::unique_ptr<Common::Thread> simulation_;
    Common::Event stop_{false, false};
};

}  // namespace VexaInstaller
