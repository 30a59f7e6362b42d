// A page-sized widget tree (768 x 512: 40 texts, 10 images) laid out and
// painted, next to the same picture drawn straight with Cairo and Pango.
// The screen's DPI is fixed per process: WIDGETS_BENCH_DPI=144 (written to
// the machine before anything reads it) measures the larger screen.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gdiplus.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "widgets/packer.h"
#include "winsim/display_control.h"

namespace {

constexpr int kRows = 20;
constexpr int kImages = 10;

int Dpi()
{
    static const int dpi = [] {
        if (const char* wanted = std::getenv("WIDGETS_BENCH_DPI"); wanted != nullptr && *wanted != '\0') {
            winsim::MachineDisplay display = winsim::ReadMachineDisplay();
            display.logPixelsX = display.logPixelsY = std::atoi(wanted);
            winsim::WriteMachineDisplay(display);
        }
        HDC screen = ::GetDC(nullptr);
        const int value = ::GetDeviceCaps(screen, LOGPIXELSX);
        ::ReleaseDC(nullptr, screen);
        return value;
    }();
    return dpi;
}

int Scale(int value)
{
    return value * Dpi() / 96;
}

std::wstring RowText(int row, int column)
{
    return L"Setting " + std::to_wstring(row * 2 + column + 1) + L": a line of catalogue text";
}

struct GdiplusSession {
    GdiplusSession()
    {
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&token, &input, nullptr);
    }
    ~GdiplusSession() { Gdiplus::GdiplusShutdown(token); }
    ULONG_PTR token = 0;
};

void BM_WidgetTree(benchmark::State& state)
{
    static GdiplusSession gdiplus;
    const int width = Scale(768);
    const int height = Scale(512);
    Gdiplus::Bitmap picture(Scale(24), Scale(24));
    {
        Gdiplus::Graphics graphics(&picture);
        graphics.Clear(Gdiplus::Color(0xFFE65100));
    }
    Gdiplus::Bitmap canvas(width, height);
    for (auto _ : state) {
        WTLWidgets::ObjectVerticalPacker root(nullptr);
        root.SetPosition(0, 0);
        root.SetWidth(width);
        root.SetHeight(height);
        for (int row = 0; row < kRows; ++row) {
            auto* line = new WTLWidgets::ObjectHorizontalPacker(&root);
            line->SetFixedHeight(Scale(22));
            line->Show();
            for (int column = 0; column < 2; ++column) {
                auto* text = new WTLWidgets::Object(line);
                text->SetText(RowText(row, column));
                text->SetFontSize(10.0f);
                text->SetTextColor(0xFF2D3138);
                text->SetFixedWidth(Scale(384));
                text->Show();
            }
        }
        auto* images = new WTLWidgets::ObjectHorizontalPacker(&root);
        images->SetFixedHeight(Scale(32));
        images->Show();
        for (int i = 0; i < kImages; ++i) {
            auto* image = new WTLWidgets::Object(images);
            image->SetImage(WTLWidgets::kImageNormal, &picture);
            image->SetFixedWidth(Scale(32));
            image->Show();
        }
        root.Show();
        root.Arrange();
        Gdiplus::Graphics graphics(&canvas);
        graphics.Clear(Gdiplus::Color(0xFFFFFFFF));
        root.Paint(graphics);
        benchmark::DoNotOptimize(&canvas);
    }
    state.counters["dpi"] = Dpi();
}

void BM_CairoPango(benchmark::State& state)
{
    const int width = Scale(768);
    const int height = Scale(512);
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Scale(24), Scale(24));
    {
        cairo_t* cr = cairo_create(picture);
        cairo_set_source_rgb(cr, 0.9, 0.32, 0.0);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(canvas);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        PangoLayout* layout = pango_cairo_create_layout(cr);
        pango_cairo_context_set_resolution(pango_layout_get_context(layout), Dpi());
        PangoFontDescription* font = pango_font_description_from_string("Open Sans 10");
        pango_layout_set_font_description(layout, font);
        cairo_set_source_rgb(cr, 0x2D / 255.0, 0x31 / 255.0, 0x38 / 255.0);
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < 2; ++column) {
                const std::wstring wide = RowText(row, column);
                const std::string text(wide.begin(), wide.end());
                pango_layout_set_text(layout, text.c_str(), -1);
                pango_layout_set_width(layout, Scale(384) * PANGO_SCALE);
                cairo_move_to(cr, column * Scale(384), row * Scale(22));
                pango_cairo_show_layout(cr, layout);
            }
        }
        for (int i = 0; i < kImages; ++i) {
            cairo_set_source_surface(cr, picture, i * Scale(32), kRows * Scale(22));
            cairo_paint(cr);
        }
        pango_font_description_free(font);
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_flush(canvas);
        benchmark::DoNotOptimize(canvas);
    }
    cairo_surface_destroy(canvas);
    cairo_surface_destroy(picture);
    state.counters["dpi"] = Dpi();
}

BENCHMARK(BM_WidgetTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoPango)->Unit(benchmark::kMillisecond);

}  // namespace
