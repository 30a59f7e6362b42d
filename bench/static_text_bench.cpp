// A static text of 2,000 words (bold runs and links among them) in a
// 512-pixel-wide window: measured for a width, and laid out and painted
// whole, next to the same plain text laid out and drawn straight with Pango
// at that width.

#include <windows.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "pango_straight.h"
#include "widgets/static_text.h"

namespace {

constexpr int kWords = 2000;
constexpr int kWidth = 512;
constexpr int kHeight = 4000;
constexpr float kPoints = 10.0f;

// Every 50th word bold, every 40th to 41st a two-word link.
std::wstring MarkedText(bool markUp)
{
    std::wstring text;
    for (int i = 0; i < kWords; ++i) {
        const std::wstring word = L"word" + std::to_wstring(i % 97);
        if (markUp && i % 50 == 7)
            text += L"<b>" + word + L"</b>";
        else if (markUp && i % 40 == 3)
            text += L"<url='https://docs.test/" + std::to_wstring(i) + L"'>" + word;
        else if (markUp && i % 40 == 4)
            text += word + L"</url>";
        else
            text += word;
        text += i % 120 == 119 ? L"\n" : L" ";
    }
    return text;
}

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// A host window with the control in it, showing the marked-up text.
class Scene {
public:
    Scene() : control_(nullptr)
    {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &HostProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"StaticTextBenchHost";
        ::RegisterClassExW(&windowClass);
        host_ = ::CreateWindowExW(0, L"StaticTextBenchHost", L"", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight,
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        control_.Create(host_, RECT{0, 0, kWidth, kHeight}, nullptr, WS_CHILD | WS_VISIBLE);
        control_.SetFont(kPoints, L"Segoe UI");
        ::SetWindowTextW(control_.GetHandle(), MarkedText(true).c_str());
        control_.Render();
    }
    ~Scene() { ::DestroyWindow(host_); }
    WTLWidgets::CStaticEx& Control() { return control_; }

private:
    HWND host_ = nullptr;
    WTLWidgets::CStaticEx control_;
};

void BM_StaticTextMeasure(benchmark::State& state)
{
    Scene scene;
    int height = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(height = scene.Control().MeasureHeight(kWidth));
    state.counters["height"] = height;
}
BENCHMARK(BM_StaticTextMeasure)->Unit(benchmark::kMillisecond);

void BM_StaticTextLayoutAndPaint(benchmark::State& state)
{
    Scene scene;
    const HWND window = scene.Control().GetHandle();
    for (auto _ : state) {
        ::InvalidateRect(window, nullptr, FALSE);
        ::UpdateWindow(window);
    }
    state.counters["chunks"] = static_cast<double>(scene.Control().GetChunks().size());
}
BENCHMARK(BM_StaticTextLayoutAndPaint)->Unit(benchmark::kMillisecond);

void BM_PangoStraight(benchmark::State& state)
{
    BenchSupport::PangoStraight pango(kWidth, kHeight, kWidth);
    const std::wstring wide = MarkedText(false);
    std::string text;
    for (wchar_t c : wide)
        text += static_cast<char>(c);  // ASCII only
    int height = 0;
    for (auto _ : state)
        height = pango.Draw(text);
    state.counters["height"] = height;
}
BENCHMARK(BM_PangoStraight)->Unit(benchmark::kMillisecond);

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"static_text.layout_and_paint", "Pango straight", "ms", true, BenchSupport::Figure::Goal::None, 0}, "BM_StaticTextLayoutAndPaint", "BM_PangoStraight");

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::FailureNotingReporter reporter;
    return BenchSupport::RunBenchmarks(argc, argv, reporter);
}
