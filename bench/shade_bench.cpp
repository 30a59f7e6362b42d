// The wizard's layered windows where a user waits for them: the dark sheet
// shown and hidden around a dialog, and the drop shadow repainted for each
// step of a wizard being dragged. Each next to the floor under it: the same
// window's picture pushed with UpdateLayeredWindow from a buffer painted
// once, and shown and hidden without painting. A 768x512 wizard at the
// machine's DPI.

#include <windows.h>

#include <gdiplus.h>

#include <cstdio>

#include "gdiplus_bench.h"
#include "widgets/dpi_scaler.h"
#include "wizard/base_dialog.h"
#include "wizard/shade_overlay.h"

namespace {

using WTLUtils::DpiScaler;

constexpr int kWizardWidth = 768;
constexpr int kWizardHeight = 512;
constexpr UINT kRun = WM_APP + 1;

// A wizard-sized dialog that, once shown, runs `work` from its own message
// loop and ends.
class WizardDialog : public VexaInstaller::BaseDialog<WizardDialog> {
public:
    void (*work)(WizardDialog& dialog, benchmark::State& state) = nullptr;
    benchmark::State* state = nullptr;

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT answer = BaseDialogRoot::OnInitDialog(wParam, lParam);
        const DpiScaler& s = DpiScaler::Instance();
        SetWidth(s.ScaleX(kWizardWidth));
        SetHeight(s.ScaleY(kWizardHeight));
        ::SetWindowPos(GetHandle(), nullptr, 100, 100, s.ScaleX(kWizardWidth), s.ScaleY(kWizardHeight),
                       SWP_NOZORDER);
        ::PostMessageW(GetHandle(), kRun, 0, 0);
        return answer;
    }

    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId) override
    {
        if (message == kRun) {
            work(*this, *state);
            ::EndDialog(window, 1);
            return true;
        }
        return BaseDialogRoot::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
    }
};

void RunInWizard(benchmark::State& state, void (*work)(WizardDialog&, benchmark::State&))
{
    WizardDialog wizard;
    wizard.work = work;
    wizard.state = &state;
    if (wizard.DoModal() != 1)
        state.SkipWithError("the wizard could not be made from its template");
    if (HWND overlay = wizard.GetOverlayWindow())
        ::DestroyWindow(overlay);
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}

// A layered pop-up over the wizard's rectangle grown by `grow`, given its
// picture once (a translucent fill); null when it cannot be made.
HWND PaintedLayeredWindow(HWND wizard, int grow)
{
    static const ATOM kClass = [] {
        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        info.lpfnWndProc = ::DefWindowProcW;
        info.hInstance = ::GetModuleHandleW(nullptr);
        info.lpszClassName = L"ShadeBenchLayered";
        return ::RegisterClassExW(&info);
    }();
    RECT rect{};
    ::GetWindowRect(wizard, &rect);
    rect = RECT{rect.left - grow, rect.top - grow, rect.right + grow, rect.bottom + grow};
    HWND window = ::CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, MAKEINTATOM(kClass), L"", WS_POPUP, rect.left,
                                    rect.top, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr)
        return nullptr;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = rect.right - rect.left;
    info.bmiHeader.biHeight = -(rect.bottom - rect.top);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    auto* pixels = static_cast<uint32_t*>(bits);
    for (LONG i = 0; i < info.bmiHeader.biWidth * -info.bmiHeader.biHeight; ++i)
        pixels[i] = 0x80001027;  // the sheet's colour, premultiplied
    POINT place{rect.left, rect.top};
    SIZE size{rect.right - rect.left, rect.bottom - rect.top};
    POINT from{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::UpdateLayeredWindow(window, screen, &place, &size, memory, &from, 0, &blend, ULW_ALPHA);
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return window;
}

// One turn: the sheet laid over the wizard (placed, filled, committed) and
// hidden again with the wizard brought forward.
void BM_OverlayShowAndHide(benchmark::State& state)
{
    RunInWizard(state, [](WizardDialog& wizard, benchmark::State& turns) {
        for (auto _ : turns) {
            VexaInstaller::ShowOverlay(wizard, true);
            VexaInstaller::ShowOverlay(wizard, false);
        }
    });
}
BENCHMARK(BM_OverlayShowAndHide)->Unit(benchmark::kMicrosecond);

// The floor: a layered window of the same size painted once, only shown and hidden.
void BM_PaintedLayeredShowAndHide(benchmark::State& state)
{
    RunInWizard(state, [](WizardDialog& wizard, benchmark::State& turns) {
        HWND window = PaintedLayeredWindow(wizard.GetHandle(), 0);
        if (window == nullptr) {
            turns.SkipWithError("no layered window");
            return;
        }
        for (auto _ : turns) {
            ::SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
            ::ShowWindow(window, SW_HIDE);
            ::SetForegroundWindow(wizard.GetHandle());
        }
        ::DestroyWindow(window);
    });
}
BENCHMARK(BM_PaintedLayeredShowAndHide)->Unit(benchmark::kMicrosecond);

// One turn: the wizard moved by a pixel and its shade updated (moved,
// its eight tiles stretched into a fresh buffer, committed).
void BM_ShadeRepaintPerWizardMove(benchmark::State& state)
{
    RunInWizard(state, [](WizardDialog& wizard, benchmark::State& turns) {
        VexaInstaller::ShadowWindow shade;
        shade.SetOwner(wizard.GetHandle());
        shade.Update(true);
        if (shade.GetHandle() == nullptr) {
            turns.SkipWithError("no shade window");
            return;
        }
        int step = 0;
        for (auto _ : turns) {
            ++step;
            ::SetWindowPos(wizard.GetHandle(), nullptr, 100 + step % 2, 100, 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            shade.Update(false);
        }
        shade.Destroy();
    });
}
BENCHMARK(BM_ShadeRepaintPerWizardMove)->Unit(benchmark::kMicrosecond);

// The floor: the same move with a shade-sized layered window's picture
// pushed again from a buffer painted once.
void BM_PaintedLayeredFollowsMove(benchmark::State& state)
{
    RunInWizard(state, [](WizardDialog& wizard, benchmark::State& turns) {
        const int margin = DpiScaler::Instance().ScaleX(5);
        HWND window = PaintedLayeredWindow(wizard.GetHandle(), margin);
        if (window == nullptr) {
            turns.SkipWithError("no layered window");
            return;
        }
        RECT rect{};
        ::GetWindowRect(window, &rect);
        const int width = rect.right - rect.left;
        const int height = rect.bottom - rect.top;
        HDC screen = ::GetDC(nullptr);
        HDC memory = ::CreateCompatibleDC(screen);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ previous = ::SelectObject(memory, bitmap);
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        int step = 0;
        for (auto _ : turns) {
            ++step;
            ::SetWindowPos(wizard.GetHandle(), nullptr, 100 + step % 2, 100, 0, 0,
                           SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            POINT place{100 + step % 2 - margin, 100 - margin};
            SIZE size{width, height};
            POINT from{0, 0};
            if (!::UpdateLayeredWindow(window, screen, &place, &size, memory, &from, 0, &blend, ULW_ALPHA)) {
                turns.SkipWithError("the layered window's picture was refused");
                break;
            }
        }
        ::SelectObject(memory, previous);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
        ::ReleaseDC(nullptr, screen);
        ::DestroyWindow(window);
    });
}
BENCHMARK(BM_PaintedLayeredFollowsMove)->Unit(benchmark::kMicrosecond);

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"shade.show_and_hide", "layered window painted once", "ms", true, BenchSupport::Figure::Goal::None, 0}, "BM_OverlayShowAndHide", "BM_PaintedLayeredShowAndHide");
const bool kFigure1 = BenchSupport::PairFigure({"shade.follows_move", "layered window pushed again", "ms", true, BenchSupport::Figure::Goal::None, 0}, "BM_ShadeRepaintPerWizardMove", "BM_PaintedLayeredFollowsMove");

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::GdiplusSession gdiplus;
    if (!gdiplus.Started())
        return 1;
    return BenchSupport::RunPaintingBenchmarks(argc, argv);
}
