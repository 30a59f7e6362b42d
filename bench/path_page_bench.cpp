// The installation path page's recomputation as the user waits for it:
// Done on a folder of another drive hides the page behind the progress
// page, measures the disk usage in a one-operation batch on the worker and
// shows the page again with its new lines; next to the domain's disk
// estimate alone for the same files and folder, called straight.
//
// The machine: the domain's test packages in C:\Files, the agent's core
// chosen, to go to D: (too small) or E: (with room).

#include <windows.h>

#include <gdiplus.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "domain/disk_usage.h"
#include "gdiplus_bench.h"
#include "pages/page_installation_path.h"
#include "folder_pages_test_util.h"
#include "testsupport/machine_fixture.h"
#include "wizard/wizard_commands.h"

namespace {

namespace Commands = VexaInstaller::Commands;

class Machine {
public:
    Machine()
    {
        if (folder_pages_test::SetUpDrives(machine_))
            logic = folder_pages_test::AgentLogic(L"D:\\Agent");
    }

private:
    testsupport::ScopedMachine machine_;
    folder_pages_test::ScopedTemporaryFolder temporary_{L"C:\\Temp"};

public:
    std::shared_ptr<folder_pages_test::PathLogic> logic;
};

void BM_PathPageDoneRecomputes(benchmark::State& state)
{
    Machine machine;
    if (!machine.logic) {
        state.SkipWithError("the machine's drives could not be made");
        return;
    }
    folder_pages_test::PageHost host;
    auto* page = new VexaInstaller::PageInstallationPath(&host.host, machine.logic);
    host.handler = page;
    page->Show();
    host.host.Pump();
    const wchar_t* folders[] = {L"E:\\Agent", L"D:\\Agent"};
    size_t turn = 0;
    int paints = 0;  // the window's repaints within the timed part
    for (auto _ : state) {
        const int paintsBefore = host.host.paints;
        page->GetFolderBox()->SetText(folders[turn++ % 2]);
        page->GetButton(Commands::kDone)->DispatchCommand(Commands::kDone, 0);
        // Pumped without pauses, so the figure is the page's and not the
        // waiting's.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (page->IsRecomputing() && std::chrono::steady_clock::now() < deadline) {
            host.host.Pump();
            std::this_thread::yield();
        }
        if (page->IsRecomputing()) {
            state.SkipWithError("the recomputation did not end");
            return;
        }
        // Back on the page for the next turn, as the summary's row opens it;
        // not part of the figure.
        paints += host.host.paints - paintsBefore;
        state.PauseTiming();
        page->Show();
        host.host.Pump();
        state.ResumeTiming();
    }
    if (page->GetRequiredLine(0)->GetText().empty())
        state.SkipWithError("no drive lines after the recomputation");
    state.counters["paints"] = benchmark::Counter(paints, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PathPageDoneRecomputes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DiskEstimateAlone(benchmark::State& state)
{
    Machine machine;
    if (!machine.logic) {
        state.SkipWithError("the machine's drives could not be made");
        return;
    }
    EnterpriseInstaller::MsiSpaceUsageService service(machine.logic->GetInstallationFiles(),
                                                      machine.logic->GetPackageRepository(),
                                                      machine.logic->GetSpecification(), nullptr);
    const wchar_t* folders[] = {L"E:\\Agent", L"D:\\Agent"};
    size_t turn = 0;
    for (auto _ : state) {
        const auto table = service.GetSpaceUsage(folders[turn++ % 2]);
        if (table.empty()) {
            state.SkipWithError("no figures from the estimate");
            return;
        }
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_DiskEstimateAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"path_page.recompute", "disk estimate alone", "ms", true, BenchSupport::Figure::Goal::Ratio, 1.5}, "BM_PathPageDoneRecomputes", "BM_DiskEstimateAlone");

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::GdiplusSession gdiplus;
    if (!gdiplus.Started())
        return 1;
    return BenchSupport::RunPaintingBenchmarks(argc, argv);
}
