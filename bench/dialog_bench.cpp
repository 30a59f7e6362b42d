// The dialog base where a user waits for it: a dialog of the common
// template from DoModal to its first painted picture, and a 768x512 widget
// tree (40 texts on coloured rows) repainted through the dialog's
// off-screen bitmap, next to the same picture drawn straight with Cairo and
// Pango. Measured at the machine's DPI.

#include <windows.h>

#include <gdiplus.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gdiplus_bench.h"
#include "widgets/dpi_scaler.h"
#include "widgets/packer.h"
#include "wizard/base_dialog.h"

namespace {

using WTLUtils::DpiScaler;

constexpr int kRows = 10;
constexpr int kTextsPerRow = 4;
// Design pixels of the page and its grid.
constexpr int kPageWidth = 768;
constexpr int kPageHeight = 512;
constexpr int kMargin = 16;
constexpr int kRowHeight = 48;
constexpr int kTextWidth = 184;
constexpr float kFontPoints = 10.0f;
constexpr Gdiplus::ARGB kInk = 0xFF243143;
constexpr Gdiplus::ARGB kRowColors[] = {0xFFF6F6F7, 0xFFFFFFFF};
constexpr UINT kRun = WM_APP + 1;

std::wstring TextOf(int row, int column)
{
    return L"Backup item " + std::to_wstring(row * kTextsPerRow + column + 1) + L": documents and settings";
}

// A dialog whose tree is the page; it either ends at its first paint or,
// once shown, runs `work` from its own message loop and ends.
class PageDialog : public VexaInstaller::BaseDialog<PageDialog> {
public:
    bool endAtFirstPaint = false;
    void (*work)(PageDialog& dialog, void* context) = nullptr;
    void* context = nullptr;

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT answer = BaseDialogRoot::OnInitDialog(wParam, lParam);
        const DpiScaler& s = DpiScaler::Instance();
        const int width = s.ScaleX(kPageWidth);
        const int height = s.ScaleY(kPageHeight);
        SetWidth(width);
        SetHeight(height);
        ::SetWindowPos(GetHandle(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
        SetPadding(s.ScaleX(kMargin), s.ScaleX(kMargin), s.ScaleY(kMargin), s.ScaleY(kMargin));
        for (int r = 0; r < kRows; ++r) {
            auto* row = new WTLWidgets::ObjectHorizontalPacker(this);
            row->SetFixedHeight(s.ScaleY(kRowHeight));
            row->SetBackgroundColor(kRowColors[r % 2]);
            for (int c = 0; c < kTextsPerRow; ++c) {
                auto* text = new WTLWidgets::Object(row);
                text->SetFixedWidth(s.ScaleX(kTextWidth));
                text->SetFontSize(kFontPoints);
                text->SetTextColor(kInk);
                text->SetLineAlign(Gdiplus::StringAlignmentCenter);
                text->SetText(TextOf(r, c));
                text->Show();
            }
            row->Show();
        }
        if (work != nullptr)
            ::PostMessageW(GetHandle(), kRun, 0, 0);
        return answer;
    }

    bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              DWORD mapId) override
    {
        if (message == kRun) {
            work(*this, context);
            ::EndDialog(window, 1);
            return true;
        }
        const bool handled = BaseDialogRoot::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
        if (message == WM_PAINT && endAtFirstPaint)
            ::EndDialog(window, 1);
        return handled;
    }
};

void BM_DialogCreationToFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        PageDialog dialog;
        dialog.endAtFirstPaint = true;
        if (dialog.DoModal() != 1) {
            state.SkipWithError("the dialog could not be made from its template");
            break;
        }
    }
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_DialogCreationToFirstPaint)->Unit(benchmark::kMillisecond);

// Every turn invalidates the whole window and paints it at once: the tree
// into the off-screen bitmap through GDI+, then copied to the window.
void BM_TreeThroughOffscreenBitmap(benchmark::State& state)
{
    PageDialog dialog;
    dialog.context = &state;
    dialog.work = [](PageDialog& d, void* context) {
        auto& turns = *static_cast<benchmark::State*>(context);
        for (auto _ : turns) {
            ::InvalidateRect(d.GetHandle(), nullptr, FALSE);
            ::UpdateWindow(d.GetHandle());
        }
    };
    if (dialog.DoModal() != 1)
        state.SkipWithError("the dialog could not be made from its template");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_TreeThroughOffscreenBitmap)->Unit(benchmark::kMillisecond);

// The same picture with Cairo and Pango onto an image of the page's size:
// the places computed directly, every text laid out again.
void BM_CairoAndPangoStraight(benchmark::State& state)
{
    const DpiScaler& s = DpiScaler::Instance();
    const int dpi = s.ScaleX(96);
    cairo_surface_t* canvas =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.ScaleX(kPageWidth), s.ScaleY(kPageHeight));
    PangoFontMap* fonts = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(fonts);
    pango_cairo_context_set_resolution(context, dpi);
    PangoFontDescription* font = pango_font_description_from_string("Open Sans");
    pango_font_description_set_size(font, static_cast<int>(kFontPoints * PANGO_SCALE));
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, s.ScaleX(kTextWidth) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    std::vector<std::string> texts;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kTextsPerRow; ++c) {
            const std::wstring wide = TextOf(r, c);
            texts.emplace_back(wide.begin(), wide.end());  // ASCII
        }
    const int rowWidth = s.ScaleX(kPageWidth) - 2 * s.ScaleX(kMargin);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(canvas);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (int r = 0; r < kRows; ++r) {
            const double top = s.ScaleY(kMargin) + r * s.ScaleY(kRowHeight);
            const double shade = (kRowColors[r % 2] & 0xFF) / 255.0;
            cairo_set_source_rgb(cr, shade, shade, shade);
            cairo_rectangle(cr, s.ScaleX(kMargin), top, rowWidth, s.ScaleY(kRowHeight));
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0x24 / 255.0, 0x31 / 255.0, 0x43 / 255.0);
            for (int c = 0; c < kTextsPerRow; ++c) {
                pango_layout_set_text(layout, texts[r * kTextsPerRow + c].c_str(), -1);
                PangoRectangle logical;
                pango_layout_get_pixel_extents(layout, nullptr, &logical);
                cairo_move_to(cr, s.ScaleX(kMargin) + c * s.ScaleX(kTextWidth),
                              top + (s.ScaleY(kRowHeight) - logical.height) / 2.0);
                pango_cairo_update_layout(cr, layout);
                pango_cairo_show_layout(cr, layout);
            }
        }
        cairo_destroy(cr);
        cairo_surface_flush(canvas);
    }
    state.counters["dpi"] = dpi;
    g_object_unref(layout);
    pango_font_description_free(font);
    g_object_unref(context);
    g_object_unref(fonts);
    cairo_surface_destroy(canvas);
}
BENCHMARK(BM_CairoAndPangoStraight)->Unit(benchmark::kMillisecond);

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"dialog.tree_repaint", "Cairo+Pango straight", "ms", true, BenchSupport::Figure::Goal::None, 0}, "BM_TreeThroughOffscreenBitmap", "BM_CairoAndPangoStraight");

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::GdiplusSession gdiplus;
    if (!gdiplus.Started())
        return 1;
    return BenchSupport::RunPaintingBenchmarks(argc, argv);
}
