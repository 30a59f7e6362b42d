#include "wizard/page_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blocks_test_util.h"
#include "testsupport/widget_host.h"
#include "widgets/buttons.h"
#include "widgets/labels.h"
#include "wizard/building_blocks.h"
#include "wizard/wizard_commands.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using VexaInstaller::PageProgress;

// Time that moves only when the test says so. The simulation's waits count
// up, so a test can wait until the thread is parked on a step; a stop is
// answered only after a pause, so that a page that did not wait for its
// thread would be gone while the thread still runs.
class TestClock : public PageProgress::StepClock {
public:
    bool WaitForStop(Common::Event& stop, uint32_t milliseconds) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t deadline = now_ + milliseconds;
        ++waits_;
        ++inside_;
        changed_.notify_all();
        bool stopped = false;
        while (now_ < deadline) {
            lock.unlock();
            stopped = stop.Wait(1);
            if (stopped)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            lock.lock();
            if (stopped)
                break;
        }
        --inside_;
        changed_.notify_all();
        return stopped;
    }

    // Waits (on real time, generously) until the simulation has begun its
    // n-th wait.
    bool AwaitWaits(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waits_ >= count; });
    }
    void Advance(uint64_t milliseconds)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += milliseconds;
    }
    uint64_t Now()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    uint64_t Waits()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_;
    }
    int Inside()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return inside_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t now_ = 0;
    uint64_t waits_ = 0;
    int inside_ = 0;
};

// The page on a host of its size, fed from a worker as the batches feed it.
struct ShownProgressPage {
    ShownProgressPage() : host(Style::PageWidth, Style::WizardHeight)
    {
        page = new PageProgress(&host, clock);
        page->Show();
        host.Pump();
    }
    // Runs `call` on a thread of its own and waits for it.
    template <typename Call>
    void FromWorker(Call call)
    {
        std::thread worker(call);
        worker.join();
    }
    int Filled() const { return page->GetFilledSegment()->GetCurrentWidth(); }
    int Remaining() const { return page->GetRemainingSegment()->GetCurrentWidth(); }
    std::wstring Status() const { return page->GetStatusLabel()->GetText(); }
    bool HintShown() const { return page->GetHintLabel()->IsVisibleFlag(); }
    bool CancelShown() const { return page->GetCancelLink()->IsVisibleFlag(); }
    // Lets `steps` simulated steps pass, each once the thread waits on it.
    void Step(int steps)
    {
        for (int i = 0; i < steps; ++i) {
            const uint64_t next = clock->Waits() + 1;
            clock->Advance(PageProgress::kStepMilliseconds);
            ASSERT_TRUE(clock->AwaitWaits(next)) << "the simulation did not take step " << i;
        }
        host.Pump();
    }

    blocks_test::PublishedColors brand{{{"ProgressBarColor", 0xFF1F6FD1}}};
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    testsupport::WidgetHost host;
    PageProgress* page = nullptr;
};

TEST(PageProgress, AWorkersPercentagesMoveTheBarAndTheTextOnTheUiThread)
{
    const int bar = Style::ProgressBarWidth;
    struct Case {
        uint32_t percent;
        uint32_t drawn;  // the bar's share
        std::wstring text;
    };
    const std::vector<Case> cases{
        {0, 0, L"Installing the packages (0%)"},
        {1, 1, L"Installing the packages (1%)"},
        {33, 33, L"Installing the packages (33%)"},
        {99, 99, L"Installing the packages (99%)"},
        {100, 100, L"Installing the packages (100%)"},
        {150, 50, L"Installing the packages (150%)"},
        {200, 0, L"Installing the packages (200%)"},
        {4294967295u, 95, L"Installing the packages (4294967295%)"},
    };
    ShownProgressPage shown;
    EXPECT_EQ(shown.Status(), L" ");
    EXPECT_EQ(shown.Filled(), 0);
    EXPECT_EQ(shown.Remaining(), bar);
    shown.FromWorker([&] { shown.page->SetStage(3, L"Installing the packages", false); });
    for (const Case& c : cases) {
        shown.FromWorker([&] { shown.page->SetProgress(c.percent, L"ignored detail"); });
        // Nothing on the screen changes until the UI thread applies it.
        shown.host.Pump();
        EXPECT_EQ(shown.Status(), c.text) << c.percent;
        EXPECT_EQ(shown.Filled(), static_cast<int>(c.drawn) * bar / 100) << c.percent;
        EXPECT_EQ(shown.Remaining(), static_cast<int>(100 - c.drawn) * bar / 100) << c.percent;
        EXPECT_EQ(shown.page->GetRemainingSegment()->GetX(),
                  shown.page->GetFilledSegment()->GetX() + shown.Filled()) << c.percent;
    }
    // The bar sits centred under the page's top.
    EXPECT_EQ(shown.page->GetFilledSegment()->GetX(), (Style::PageWidth - bar) / 2);
    EXPECT_EQ(shown.clock->Waits(), 0u) << "a measured stage starts no simulation";
}

TEST(PageProgress, ASimulatedStageStepsEvery600msAndOnlyThePrerequisiteStageShowsTheHint)
{
    const int bar = Style::ProgressBarWidth;
    struct Case {
        int32_t stage;
        bool hint;  // after 90 steps; the Cancel link is hidden exactly then too
    };
    for (const Case c : {Case{2, true}, Case{4, false}}) {
        SCOPED_TRACE(c.stage);
        ShownProgressPage shown;
        shown.FromWorker([&] { shown.page->SetStage(c.stage, L"Installing the Visual C++ runtime", true); });
        ASSERT_TRUE(shown.clock->AwaitWaits(1));
        shown.host.Pump();
        // During a simulated stage the text is the stage's alone.
        EXPECT_EQ(shown.Status(), L"Installing the Visual C++ runtime");
        EXPECT_EQ(shown.Filled(), 0);
        EXPECT_EQ(shown.CancelShown(), !c.hint);
        shown.Step(1);
        EXPECT_EQ(shown.Filled(), 1 * bar / 100);
        shown.Step(88);
        // 53.4 s: the last step, and no hint yet.
        EXPECT_EQ(shown.clock->Now(), 53400u);
        EXPECT_EQ(shown.Filled(), 89 * bar / 100);
        EXPECT_FALSE(shown.HintShown());
        // 54 s: the 90th wait has run out.
        shown.Step(1);
        EXPECT_EQ(shown.HintShown(), c.hint);
        EXPECT_EQ(shown.Filled(), 89 * bar / 100) << "the bar holds at 89 %";
        shown.Step(10);
        EXPECT_EQ(shown.Filled(), 89 * bar / 100);

        // The next stage stops the simulation, which ends with a full bar;
        // the hint goes and the link comes back.
        shown.FromWorker([&] { shown.page->SetStage(3, L"Installing the packages", false); });
        EXPECT_EQ(shown.clock->Inside(), 0) << "SetStage returned before the thread ended";
        shown.host.Pump();
        EXPECT_EQ(shown.Filled(), bar);
        EXPECT_EQ(shown.Remaining(), 0);
        EXPECT_FALSE(shown.HintShown());
        EXPECT_TRUE(shown.CancelShown());
        shown.FromWorker([&] { shown.page->SetProgress(5, L""); });
        shown.host.Pump();
        EXPECT_EQ(shown.Filled(), 5 * bar / 100);
        EXPECT_EQ(shown.Status(), L"Installing the packages (5%)");
    }
}

TEST(PageProgress, DestroyingThePageDuringASimulationWaitsForItsThread)
{
    for (bool fromWorker : {false, true}) {
        SCOPED_TRACE(fromWorker);
        ShownProgressPage shown;
        auto start = [&] { shown.page->SetStage(2, L"Installing the Visual C++ runtime", true); };
        if (fromWorker)
            shown.FromWorker(start);
        else
            start();
        ASSERT_TRUE(shown.clock->AwaitWaits(1));
        shown.Step(3);
        ASSERT_EQ(shown.clock->Inside(), 1);
        delete shown.page;
        // The thread was parked in a wait that answers a stop only after a
        // pause: had the page not waited, the thread would still be inside.
        EXPECT_EQ(shown.clock->Inside(), 0);
        const uint64_t waits = shown.clock->Waits();
        shown.clock->Advance(10 * PageProgress::kStepMilliseconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(shown.clock->Waits(), waits) << "no step after the page's end";
        shown.host.Pump();
    }
}

TEST(PageProgress, EnableCancelTogglesTheCloseButtonAndTheLinkButNeverMinimise)
{
    ShownProgressPage shown;
    VexaInstaller::WindowButtons* buttons = shown.page->GetWindowButtons();
    EXPECT_TRUE(shown.CancelShown());
    EXPECT_EQ(shown.page->GetCancelLink()->GetId(), VexaInstaller::Commands::kPageClose);
    shown.page->EnableCancel(false);
    shown.host.Pump();
    EXPECT_FALSE(shown.CancelShown());
    EXPECT_FALSE(buttons->IsEnabled());
    EXPECT_TRUE(buttons->GetMinimizeButton()->IsEnabled());
    // The disabled close button sends nothing; minimise still does.
    buttons->GetCloseButton()->SimulateClick();
    buttons->GetMinimizeButton()->SimulateClick();
    ASSERT_EQ(shown.host.commands.size(), 1u);
    EXPECT_EQ(shown.host.commands[0].first, VexaInstaller::Commands::kMinimize);
    shown.page->EnableCancel(true);
    shown.host.Pump();
    EXPECT_TRUE(shown.CancelShown());
    EXPECT_TRUE(buttons->IsEnabled());
    // The page is skipped on the way back and asks before closing.
    EXPECT_TRUE(shown.page->IsTransient());
    EXPECT_TRUE(shown.page->ConfirmOnClose());
    EXPECT_EQ(shown.page->GetCloseConfirmationText(), L"Are you sure that you want to quit the setup program?");
}

}  // namespace
