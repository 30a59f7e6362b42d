/*
 * Shows installation progress as a two-part bar, a status text, a hint and a cancel link, fed from
 * worker threads or from a simulation thread of its own. SetStage chooses between measured and
 * simulated progress; a simulated stage runs Simulate, which reports through SetProgress just as a
 * worker does. Changes to the bar, texts and link go into one shared View under viewMutex_, and
 * the owner thread copies it to the widgets. simulationMutex_ serialises starting and stopping the
 * thread, while stageMutex_ guards the stage data that the thread reads.
 */
#include "wizard/page_progress.h"

#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/string_format.h"
#include "widgets/buttons.h"
#include "widgets/labels.h"
#include "widgets/packer.h"
#include "wizard/building_blocks.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;

constexpr float kTextPoints = 9.0f;

// Waits on the stop event itself, so a stop ends the current step at once instead of after its
// full length.
class EventClock : public VexaInstaller::PageProgress::StepClock {
public:
    bool WaitForStop(Common::Event& stop, uint32_t milliseconds) override { return stop.Wait(milliseconds); }
};

WTLWidgets::Label* CreateCentredText(WTLWidgets::Object* parent, const std::wstring& text)
{
    auto* label = new WTLWidgets::Label(parent, text);
    label->SetFontFamily(Style::TextFontFamily);
    label->SetFontSize(kTextPoints);
    label->SetTextColor(Style::TextColor);
    label->SetTextAlign(Gdiplus::StringAlignmentCenter);
    return label;
}

}  // namespace

// A null clock selects real time; a test passes its own to move the steps by hand.
VexaInstaller::PageProgress::PageProgress(WTLWidgets::Object* parent, std::shared_ptr<StepClock> clock)
    : WizardPage(parent), clock_(clock != nullptr ? std::move(clock) : std::make_shared<EventClock>())
{
    AppendClassName(L"PageProgress");
    SetExpand(WTLWidgets::kExpandWidth);

    windowButtons_ = new WindowButtons(this);
    windowButtons_->Show();
    AddSpacer(0, Style::ProgressPageTopSpacing, 0);

    bar_ = new WTLWidgets::ObjectHorizontalPacker(this);
    bar_->SetPadding((Style::PageWidth - Style::ProgressBarWidth) / 2, 0, 0, 0);
    filled_ = CreateFiller(bar_, 0, Style::ProgressBarHeight, GetBrandColor("ProgressBarColor"));
    filled_->Show();
    remaining_ = CreateFiller(bar_, Style::ProgressBarWidth, Style::ProgressBarHeight, Style::TrackColor);
    remaining_->Show();
    bar_->Show();
    AddSpacer(0, Style::MediumGap, 0);

    status_ = CreateCentredText(this, L" ");
    status_->Show();

    // The area has a fixed height whether or not the hint is visible, which keeps the link below
    // it in place.
    auto* hintArea = new WTLWidgets::ObjectVerticalPacker(this);
    hintArea->SetHeight(Style::ProgressHintHeight);
    hintArea->SetFixedHeight(Style::ProgressHintHeight);
    hintArea->SetPadding(2 * Style::PageMargin, 2 * Style::PageMargin, Style::PageMargin, Style::PageMargin);
    hintArea->Show();
    hint_ = CreateCentredText(hintArea, Common::GetMessageText(Msg::kProgressPrerequisiteHint));
    hint_->Hide();

    cancel_ = CreateLinkButton(this, Common::GetMessageText(Msg::kProgressCancel), Commands::kPageClose, false);
}

VexaInstaller::PageProgress::~PageProgress()
{
    // The thread reports through this page: it must have ended before the
    // page's members go.
    std::lock_guard<std::mutex> lock(simulationMutex_);
    StopSimulation();
}

void VexaInstaller::PageProgress::EndSimulation()
{
    std::lock_guard<std::mutex> lock(simulationMutex_);
    StopSimulation();
}

void VexaInstaller::PageProgress::EnableCancel(bool enabled)
{
    windowButtons_->SetEnabled(enabled);
    UpdateView([enabled](View& view) { view.cancelVisible = enabled; });
}

// The old simulation is ended before the stage data changes, because its thread finishes with
// SetProgress(100), and that last report must still carry the old stage's text. Only then are the
// new values stored and, for a simulated stage, a new thread started.
void VexaInstaller::PageProgress::SetStage(int32_t stage, const std::wstring& text, bool flags)
{
    std::lock_guard<std::mutex> lock(simulationMutex_);
    StopSimulation();
    {
        // This lock is separate from simulationMutex_, which is held while StopSimulation joins
        // the thread. The thread needs the stage data to finish, so a single mutex for both would
        // deadlock.
        std::lock_guard<std::mutex> stageLock(stageMutex_);
        stage_ = stage;
        stageText_ = text;
        simulated_ = flags;
    }
    if (flags)
        StartSimulation();
}

void VexaInstaller::PageProgress::SetProgress(uint32_t percent, const std::wstring&)
{
    // The bar wraps above 100 while the text keeps the number as given: 150 draws 50 % and reads
    // 150, and 200 draws an empty bar. Exactly 100 is exempt, or a finished stage would show as
    // empty.
    const uint32_t wrapped = percent == 100 ? 100 : percent % 100;
    std::wstring status;
    {
        std::lock_guard<std::mutex> lock(stageMutex_);
        status = simulated_ ? stageText_
                            : InstSupp::Format(Common::GetMessageText(Msg::kProgressStagePercent), stageText_,
                                               std::to_wstring(percent));
    }
    UpdateView([&](View& view) {
        view.percent = wrapped;
        view.status = std::move(status);
    });
}

void VexaInstaller::PageProgress::StartSimulation()
{
    // StopSimulation leaves the event set, so without this reset the new thread would end at its
    // first wait. The caller holds simulationMutex_.
    stop_.Reset();
    int32_t stage;
    {
        std::lock_guard<std::mutex> lock(stageMutex_);
        stage = stage_;
    }
    // The link goes before the thread can show the hint.
    if (stage == kPrerequisiteStage)
        UpdateView([](View& view) { view.cancelVisible = false; });
    simulation_ = std::make_unique<Common::Thread>(&PageProgress::Simulate, this);
}

// Expects simulationMutex_ to be held, and also works when no simulation runs. It then resets the
// hint and the link to their normal state, after the join so that the old thread cannot show the
// hint again.
void VexaInstaller::PageProgress::StopSimulation()
{
    stop_.Set();
    if (simulation_ != nullptr) {
        // A thread cannot join itself, so a call from the simulation thread only lets go of the
        // object.
        if (simulation_->GetId() != ::GetCurrentThreadId())
            simulation_->Join();
        simulation_.reset();
    }
    UpdateView([](View& view) {
        view.hintVisible = false;
        view.cancelVisible = true;
    });
}

// Moves the bar one percent per step and then holds it at the last one until the stop, since the
// real end is unknown. With 90 steps of 600 ms it reaches 89 % after 53.4 s, and at 54 s the
// prerequisite stage shows its hint. The stop fills the bar.
int32_t VexaInstaller::PageProgress::Simulate(void* argument)
{
    auto* page = static_cast<PageProgress*>(argument);
    try {
        bool stopped = false;
        for (uint32_t step = 0; step < kSimulatedSteps && !stopped; ++step) {
            page->SetProgress(step, std::wstring());
            stopped = page->clock_->WaitForStop(page->stop_, kStepMilliseconds);
        }
        if (!stopped) {
            int32_t stage;
            {
                std::lock_guard<std::mutex> lock(page->stageMutex_);
                stage = page->stage_;
            }
            if (stage == kPrerequisiteStage)
                page->UpdateView([](View& view) { view.hintVisible = true; });
            while (!page->clock_->WaitForStop(page->stop_, kStepMilliseconds)) {
            }
        }
        page->SetProgress(100, std::wstring());
    } catch (...) {
        // The bar simply stops moving.
    }
    return 0;
}

// Merges one change into the shared view, leaving the other fields as they were. The owner thread
// applies it at once; another thread marks and posts it, so several changes may reach the widgets
// as one update.
template <typename Change>
void VexaInstaller::PageProgress::UpdateView(Change change)
{
    {
        std::lock_guard<std::mutex> lock(viewMutex_);
        change(view_);
        viewPending_ = true;
    }
    if (IsOnOwnerThread()) {
        ApplyDeferredUpdates();
        return;
    }
    MarkDeferredUpdate(true);
    PostDeferredUpdate();
}

void VexaInstaller::PageProgress::ApplyDeferredUpdates()
{
    // The widgets' pending mark goes first (the base takes it), the view
    // after: a worker's change made meanwhile marks the page again and posts
    // once more. Taken the other way round, a change made between reading
    // the view and taking the mark was never applied (the stage's hint
    // stayed hidden).
    WizardPage::ApplyDeferredUpdates();
    if (IsOnOwnerThread()) {
        View view;
        bool pending = false;
        {
            std::lock_guard<std::mutex> lock(viewMutex_);
            if (viewPending_) {
                // The copy lets the widgets be updated without holding viewMutex_, so a worker can
                // record its next change meanwhile.
                view = view_;
                pending = true;
                viewPending_ = false;
            }
        }
        if (pending)
            ApplyView(view);
    }
}

void VexaInstaller::PageProgress::ApplyView(const View& view)
{
    const int percent = static_cast<int>(view.percent);
    filled_->SetWidth(percent * Style::ProgressBarWidth / 100);
    remaining_->SetWidth((100 - percent) * Style::ProgressBarWidth / 100);
    bar_->Arrange();
    if (status_->GetText() != view.status)
        status_->SetText(view.status);
    hint_->SetVisible(view.hintVisible);
    cancel_->SetVisible(view.cancelVisible);
    Invalidate();
}
