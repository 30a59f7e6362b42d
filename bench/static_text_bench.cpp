// A static text of 2,000 words (bold runs and links among them) in a
// 512-pixel-wide window: measured for a width, and laid out and painted
// whole, next to the same plain text laid out and drawn straight with Pango
// at that width.

#include <windows.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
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
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    PangoFontMap* fonts = pango_cairo_font_map_new();
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fonts), dpi);
    PangoContext* context = pango_font_map_create_context(fonts);
    PangoFontDescription* font = pango_font_description_from_string("Open Sans 10");
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, kWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    const std::wstring wide = MarkedText(false);
    std::string text;
    for (wchar_t c : wide)
        text += static_cast<char>(c);  // ASCII only
    int height = 0;
    for (auto _ : state) {
        cairo_t* cr = cairo_create(canvas);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        pango_layout_set_text(layout, text.c_str(), -1);
        pango_cairo_update_layout(cr, layout);
        pango_cairo_show_layout(cr, layout);
        pango_layout_get_pixel_size(layout, nullptr, &height);
        cairo_destroy(cr);
        cairo_surface_flush(canvas);
    }
    state.counters["height"] = height;
    g_object_unref(layout);
    pango_font_description_free(font);
    g_object_unref(context);
    g_object_unref(fonts);
    cairo_surface_destroy(canvas);
}
BENCHMARK(BM_PangoStraight)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::FailureNotingReporter reporter;
    return BenchSupport::RunBenchmarks(argc, argv, reporter);
}
