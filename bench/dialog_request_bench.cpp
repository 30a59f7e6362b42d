// A worker's question to the user where the user waits for it: from the
// worker's send of the dialog request to the message box painted on the
// wizard's thread (made there, run over the wizard's sheet), next to the
// same box opened by the wizard's own thread without a request or a sheet.
// The box ends itself at its first paint. Measured at the machine's DPI.

#include <windows.h>

#include <gdiplus.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "gdiplus_bench.h"
#include "widgets/dpi_scaler.h"
#include "wizard/dialog_request.h"
#include "wizard/interaction_dialog.h"

namespace {

constexpr UINT kRun = WM_APP + 1;
constexpr UINT kDone = WM_APP + 2;
const wchar_t kTitle[] = L"Files in Use";
const wchar_t kText[] =
    L"The following applications are using files that the installer needs to remove. You can either close "
    L"these applications and click Retry, or click Continue.\n\nHarbour Backup Tray Monitor";

// The message box, ending at its first paint with OK.
class PaintedOnce : public VexaInstaller::InteractionDialog {
public:
    PaintedOnce() : InteractionDialog(nullptr, nullptr, kTitle, kText)
    {
        AddButton(VexaInstaller::DialogResult::Retry, L"RETRY");
        AddButton(VexaInstaller::DialogResult::Continue, L"CONTINUE");
        AddButton(VexaInstaller::DialogResult::Cancel, L"CANCEL");
        Build();
    }
    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId) override
    {
        const bool handled = InteractionDialog::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
        if (message == WM_PAINT)
            ::EndDialog(window, VexaInstaller::DialogResult::Ok);
        return handled;
    }
};

// The wizard's stand-in: answers dialog requests as the wizard does and,
// once shown, runs `work` (from its own loop, or on a worker) and ends.
class Host : public VexaInstaller::BaseDialog<Host> {
public:
    void (*work)(Host& host, benchmark::State& state) = nullptr;
    bool onWorker = false;
    benchmark::State* state = nullptr;
    VexaInstaller::DialogRequests requests;
    std::thread worker;

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT answer = BaseDialogRoot::OnInitDialog(wParam, lParam);
        const auto& s = WTLUtils::DpiScaler::Instance();
        ::SetWindowPos(GetHandle(), nullptr, 40, 40, s.ScaleX(768), s.ScaleY(512), SWP_NOZORDER);
        ::PostMessageW(GetHandle(), kRun, 0, 0);
        return answer;
    }

    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId) override
    {
        switch (message) {
        case VexaInstaller::kInteractionDialogRequest:
            result = requests.OnDialogRequest(*this, wParam);
            return true;
        case kRun:
            if (onWorker) {
                worker = std::thread([this, window] {
                    work(*this, *state);
                    ::PostMessageW(window, kDone, 0, 0);
                });
            } else {
                work(*this, *state);
                ::EndDialog(window, 1);
            }
            return true;
        case kDone:
            worker.join();
            ::EndDialog(window, 1);
            return true;
        default:
            return BaseDialogRoot::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
        }
    }
};

void Run(benchmark::State& state, bool onWorker, void (*work)(Host&, benchmark::State&))
{
    Host host;
    host.work = work;
    host.onWorker = onWorker;
    host.state = &state;
    if (host.DoModal() != 1)
        state.SkipWithError("the wizard's stand-in could not be made from its template");
    if (host.requests.HasFailure())
        state.SkipWithError("a request's maker failed");
    state.counters["dpi"] = WTLUtils::DpiScaler::Instance().ScaleX(96);
}

void BM_WorkerRequestToPaintedBox(benchmark::State& state)
{
    Run(state, true, [](Host& host, benchmark::State& turns) {
        HWND wizard = host.GetHandle();
        for (auto _ : turns) {
            const INT_PTR answer = VexaInstaller::RequestDialog(wizard, VexaInstaller::kInteractionDialogRequest,
                                                                [] { return std::make_shared<PaintedOnce>(); });
            if (answer != VexaInstaller::DialogResult::Ok) {
                turns.SkipWithError("the box did not answer");
                break;
            }
        }
    });
}
BENCHMARK(BM_WorkerRequestToPaintedBox)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OwnThreadBoxToPainted(benchmark::State& state)
{
    Run(state, false, [](Host& host, benchmark::State& turns) {
        for (auto _ : turns) {
            PaintedOnce box;
            ::GetWindowRect(host.GetHandle(), &box.ownerRect);
            if (box.DoModal(host.GetHandle()) != VexaInstaller::DialogResult::Ok) {
                turns.SkipWithError("the box did not answer");
                break;
            }
        }
    });
}
BENCHMARK(BM_OwnThreadBoxToPainted)->Unit(benchmark::kMillisecond)->UseRealTime();

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"dialog_request.worker_box_painted", "box opened by the UI thread", "ms", true, BenchSupport::Figure::Goal::None, 0}, "BM_WorkerRequestToPaintedBox", "BM_OwnThreadBoxToPainted");

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::GdiplusSession gdiplus;
    if (!gdiplus.Started())
        return 1;
    HMODULE richEdit = ::LoadLibraryW(L"riched20.dll");
    const int result = BenchSupport::RunPaintingBenchmarks(argc, argv);
    if (richEdit != nullptr)
        ::FreeLibrary(richEdit);
    return result;
}
