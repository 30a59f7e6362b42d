// The progress page under a batch that reports often: a worker makes 1,000
// percentage calls (a second's worth at the fastest rate the operations
// report) while the UI thread applies them and the page is painted after
// each batch of applied updates, next to the same 1,000 changes made
// straight on the UI thread's widgets without a lock or deferral.

#include <windows.h>

#include <gdiplus.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "gdiplus_bench.h"
#include "testsupport/widget_host.h"
#include "widgets/labels.h"
#include "wizard/page_progress.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
constexpr uint32_t kCalls = 1000;

// The widgets' final state after calls 0 .. kCalls-1 (the last is 999 %).
bool Settled(VexaInstaller::PageProgress& page)
{
    return page.GetStatusLabel()->GetText() == L"Installing the packages (999%)" &&
           page.GetFilledSegment()->GetCurrentWidth() == 99 * Style::ProgressBarWidth / 100;
}

void BM_ThousandCallsFromAWorker(benchmark::State& state)
{
    testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
    auto* page = new VexaInstaller::PageProgress(&host);
    page->Show();
    page->SetStage(3, L"Installing the packages", false);
    host.Pump();
    for (auto _ : state) {
        page->SetProgress(100, L"");
        host.Pump();
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (uint32_t i = 0; i < kCalls; ++i)
                page->SetProgress(i, L"");
            done = true;
        });
        while (!done || !Settled(*page)) {
            host.Pump();
            std::this_thread::yield();
        }
        worker.join();
    }
    if (!Settled(*page))
        state.SkipWithError("the last call did not reach the widgets");
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(kCalls) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThousandCallsFromAWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThousandChangesStraightOnTheUiThread(benchmark::State& state)
{
    testsupport::WidgetHost host(Style::PageWidth, Style::WizardHeight);
    auto* page = new VexaInstaller::PageProgress(&host);
    page->Show();
    host.Pump();
    WTLWidgets::Label* status = page->GetStatusLabel();
    WTLWidgets::Object* filled = page->GetFilledSegment();
    WTLWidgets::Object* remaining = page->GetRemainingSegment();
    for (auto _ : state) {
        for (uint32_t i = 0; i < kCalls; ++i) {
            const int p = static_cast<int>(i % 100);
            filled->SetWidth(p * Style::ProgressBarWidth / 100);
            remaining->SetWidth((100 - p) * Style::ProgressBarWidth / 100);
            status->SetText(L"Installing the packages (" + std::to_wstring(i) + L"%)");
            page->Invalidate();
        }
        host.Pump();
    }
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(kCalls) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThousandChangesStraightOnTheUiThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"page_progress.worker_calls", "changes on the UI thread", "ms", true, BenchSupport::Figure::Goal::None, 0}, "BM_ThousandCallsFromAWorker", "BM_ThousandChangesStraightOnTheUiThread");

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::GdiplusSession gdiplus;
    if (!gdiplus.Started())
        return 1;
    return BenchSupport::RunPaintingBenchmarks(argc, argv);
}
