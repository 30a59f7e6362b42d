// A 768x512 page of the widget library (40 texts and 10 images in rows)
// laid out and painted through GDI+, next to the same picture drawn straight
// with Cairo and Pango. The metrics are fixed per process at the first use
// of the DPI scaler: the program measures at the machine's DPI, or at
// --widgets_dpi=N on a machine display of its own.

#include <windows.h>

#include <gdiplus.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gdiplus_bench.h"
#include "widgets/dpi_scaler.h"
#include "widgets/image_cache.h"
#include "widgets/image_widgets.h"
#include "widgets/object.h"
#include "widgets/packer.h"
#include "winsim/display_control.h"

namespace {

using WTLUtils::DpiScaler;

// Ten rows of 48 design pixels and two margins of 16 fill the page height exactly: 480 + 32 = 512.
// Across, 16 + 40 + 4 * 172 + 16 = 760 of the 768. Another row needs a taller page or lower rows.
constexpr int kRows = 10;
constexpr int kTextsPerRow = 4;
// Design pixels of the page and its grid.
constexpr int kPageWidth = 768;
constexpr int kPageHeight = 512;
constexpr int kMargin = 16;
constexpr int kRowHeight = 48;
constexpr int kImageColumn = 40;
constexpr int kTextWidth = 172;
constexpr float kFontPoints = 10.0f;
// The pictures of the widgets' tests: a 24x16 glyph and three 20x10 frames.
constexpr UINT kImageIds[] = {2002, 1900, 1901, 1902};
// The Cairo side spells the same colour out as 0x24, 0x31, 0x43, so a change here has to be made
// there too for the two pictures to match.
constexpr Gdiplus::ARGB kInk = 0xFF243143;

// With WIDGETS_BENCH_PICTURES naming a folder, each benchmark leaves its last
// picture there as <name>_<dpi>.png, to compare the two by eye.
void SavePicture(cairo_surface_t* surface, const char* name)
{
    const char* folder = std::getenv("WIDGETS_BENCH_PICTURES");
    if (folder == nullptr || surface == nullptr)
        return;
    // Scaling 96 design pixels yields the DPI itself, so a run at 144 DPI ends in _144.png and
    // does not overwrite the picture of a 96 DPI run.
    const std::string path =
        std::string(folder) + "/" + name + "_" + std::to_string(DpiScaler::Instance().ScaleX(96)) + ".png";
    cairo_surface_write_to_png(surface, path.c_str());
}

// Copies the GDI+ pixels into a Cairo surface so that the other overload can write the PNG.
// 32bppPARGB and CAIRO_FORMAT_ARGB32 both hold premultiplied 32-bit pixels in the same channel
// order, so no conversion is needed. When the bitmap cannot be locked, no picture is left.
void SavePicture(Gdiplus::Bitmap& bitmap, const char* name)
{
    if (std::getenv("WIDGETS_BENCH_PICTURES") == nullptr)
        return;
    const int width = static_cast<int>(bitmap.GetWidth());
    const int height = static_cast<int>(bitmap.GetHeight());
    Gdiplus::BitmapData data{};
    const Gdiplus::Rect all(0, 0, width, height);
    if (bitmap.LockBits(&all, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat32bppPARGB, &data) != Gdiplus::Ok)
        return;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    // Copied row by row because the two strides are independent; only width * 4 bytes of each row
    // are pixels.
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + static_cast<size_t>(y) * cairo_image_surface_get_stride(surface),
                    static_cast<unsigned char*>(data.Scan0) + static_cast<size_t>(y) * data.Stride,
                    static_cast<size_t>(width) * 4);
    // Cairo has to be told that the pixels were written behind its back before it uses the surface
    // again.
    cairo_surface_mark_dirty(surface);
    bitmap.UnlockBits(&data);
    SavePicture(surface, name);
    cairo_surface_destroy(surface);
}

// Numbers run from 1 to 40 across the rows: row 2, column 3 gives 2 * 4 + 3 + 1 = 12. Both
// benchmarks take their texts from here, so they lay out the same words.
std::wstring TextOf(int row, int column)
{
    return L"Backup item " + std::to_wstring(row * kTextsPerRow + column + 1) + L": documents and settings";
}

// The row pointers do not own anything and are for use only while the root lives. Moving the
// struct keeps them good, since the root stays at its place on the heap.
struct WidgetPage {
    std::unique_ptr<WTLWidgets::ObjectVerticalPacker> root;
    std::vector<WTLWidgets::Object*> rows;
};

WidgetPage BuildPage()
{
    const DpiScaler& s = DpiScaler::Instance();
    WidgetPage page;
    page.root = std::make_unique<WTLWidgets::ObjectVerticalPacker>(nullptr);
    page.root->SetBackgroundColor(0xFFFFFFFF);
    page.root->SetPadding(s.ScaleX(kMargin), s.ScaleX(kMargin), s.ScaleY(kMargin), s.ScaleY(kMargin));
    for (int r = 0; r < kRows; ++r) {
        auto* row = new WTLWidgets::ObjectHorizontalPacker(page.root.get());
        row->SetFixedHeight(s.ScaleY(kRowHeight));
        auto* column = new WTLWidgets::ObjectVerticalPacker(row);
        column->SetFixedWidth(s.ScaleX(kImageColumn));
        // The four picture ids repeat down the page: rows 0, 4 and 8 show the first one. The Cairo
        // side picks with the same r % 4.
        WTLWidgets::AddImageFromResource(column, kImageIds[r % 4]);
        column->Show();
        for (int c = 0; c < kTextsPerRow; ++c) {
            auto* text = new WTLWidgets::Object(row);
            text->SetFixedWidth(s.ScaleX(kTextWidth));
            text->SetFontSize(kFontPoints);
            text->SetTextColor(kInk);
            text->SetText(TextOf(r, c));
            text->Show();
        }
        row->Show();
        page.rows.push_back(row);
    }
    page.root->SetFixedSize(s.ScaleX(kPageWidth), s.ScaleY(kPageHeight));
    page.root->Show();
    return page;
}

// The tree and the canvas are made before the loop and stay out of the time. A pass covers
// invalidating the rows, arranging, creating the Graphics and painting.
void BM_WidgetTreeLayoutAndPaint(benchmark::State& state)
{
    const DpiScaler& s = DpiScaler::Instance();
    WidgetPage page = BuildPage();
    Gdiplus::Bitmap canvas(s.ScaleX(kPageWidth), s.ScaleY(kPageHeight));
    for (auto _ : state) {
        // Invalidated in every pass so that Arrange has the rows to lay out again, as the Cairo
        // side sets and measures every text again.
        for (WTLWidgets::Object* row : page.rows)
            row->InvalidateLayout();
        page.root->Arrange();
        Gdiplus::Graphics graphics(&canvas);
        page.root->Paint(graphics);
        if (graphics.GetLastStatus() != Gdiplus::Ok) {
            state.SkipWithError("GDI+ failed while painting the page");
            // After SkipWithError the loop must be left by hand.
            break;
        }
    }
    state.counters["dpi"] = s.ScaleX(96);
    SavePicture(canvas, "widgets");
}
// PairFigure finds the benchmark by its name as a string, so a rename has to be made there as
// well.
BENCHMARK(BM_WidgetTreeLayoutAndPaint)->Unit(benchmark::kMillisecond);

// A PNG resource of the program as a Cairo surface.
cairo_surface_t* SurfaceOfResource(UINT id)
{
    // Each step runs only if the one before it succeeded, and any failure ends in nullptr. The
    // locked bytes belong to the loaded module and are not freed.
    HRSRC resource = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"PNG_IMAGE");
    const DWORD size = resource != nullptr ? ::SizeofResource(nullptr, resource) : 0;
    const void* bytes = size != 0 ? ::LockResource(::LoadResource(nullptr, resource)) : nullptr;
    if (bytes == nullptr)
        return nullptr;
    struct Reader {
        const unsigned char* at;
        size_t left;
    } reader{static_cast<const unsigned char*>(bytes), size};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* from = static_cast<Reader*>(closure);
            // A request for more bytes than remain is refused whole, so a truncated PNG becomes an
            // error surface instead of a read past the resource.
            if (length > from->left)
                return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, from->at, length);
            from->at += length;
            from->left -= length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    // Cairo reports failure through the surface's status, not through a null pointer.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

std::string Utf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += static_cast<char>(c);  // the page's texts are ASCII
    return out;
}

// The same page with Cairo and Pango: the grid's places computed directly,
// the images scaled from surfaces made once, every text laid out again.
void BM_CairoAndPangoStraight(benchmark::State& state)
{
    const DpiScaler& s = DpiScaler::Instance();
    const int dpi = s.ScaleX(96);
    std::vector<cairo_surface_t*> images;
    for (UINT id : kImageIds)
        images.push_back(SurfaceOfResource(id));
    for (cairo_surface_t* image : images)
        if (image == nullptr) {
            state.SkipWithError("a PNG resource of the page cannot be read");
            return;
        }
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.ScaleX(kPageWidth), s.ScaleY(kPageHeight));
    PangoFontMap* fonts = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(fonts);
    // Makes points follow the measured DPI: 10 points are 13.3 pixels at 96 DPI and 20 at 144.
    pango_cairo_context_set_resolution(context, dpi);
    PangoFontDescription* font = pango_font_description_from_string("Open Sans");
    pango_font_description_set_size(font, static_cast<int>(kFontPoints * PANGO_SCALE));
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    // Pango widths count in units of 1/PANGO_SCALE pixel, hence the factor; longer texts wrap
    // between words at the column's width.
    pango_layout_set_width(layout, s.ScaleX(kTextWidth) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    // Converted ahead of the loop, so the conversion is not timed.
    std::vector<std::string> texts;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kTextsPerRow; ++c)
            texts.push_back(Utf8(TextOf(r, c)));
    for (auto _ : state) {
        cairo_t* cr = cairo_create(canvas);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (int r = 0; r < kRows; ++r) {
            // The row height is scaled first and multiplied afterwards, so rows are equally high
            // in whole pixels, like the fixed heights in BuildPage. At 96 DPI row 2 starts at 16 +
            // 2 * 48 = 112.
            const double top = s.ScaleY(kMargin) + r * s.ScaleY(kRowHeight);
            cairo_surface_t* image = images[r % 4];
            // The factor comes from the scaled whole-pixel size, not from the DPI ratio: a width
            // of 24 scaled to 36 gives 1.5, and the picture covers exactly 36 pixels.
            const double scaleX = double(s.ScaleX(cairo_image_surface_get_width(image))) / cairo_image_surface_get_width(image);
            const double scaleY = double(s.ScaleY(cairo_image_surface_get_height(image))) / cairo_image_surface_get_height(image);
            cairo_save(cr);
            // Translated before scaling, so the offset stays in canvas pixels and is not
            // multiplied by the picture's factor.
            cairo_translate(cr, s.ScaleX(kMargin), top);
            cairo_scale(cr, scaleX, scaleY);
            cairo_set_source_surface(cr, image, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
            // Set after the restore, which brings back the source from before the picture; in the
            // first row that is the white of the background.
            cairo_set_source_rgb(cr, 0x24 / 255.0, 0x31 / 255.0, 0x43 / 255.0);
            for (int c = 0; c < kTextsPerRow; ++c) {
                pango_layout_set_text(layout, texts[r * kTextsPerRow + c].c_str(), -1);
                PangoRectangle logical;
                // Measured after the text is set, because wrapping decides the height. The text is
                // then centred in its row: 30 pixels in a row of 48 start 9 below the top.
                pango_layout_get_pixel_extents(layout, nullptr, &logical);
                const double left = s.ScaleX(kMargin) + s.ScaleX(kImageColumn) + c * s.ScaleX(kTextWidth);
                cairo_move_to(cr, left, top + (s.ScaleY(kRowHeight) - logical.height) / 2.0);
                // The layout's context was made without a cairo_t, and each pass has a new one, so
                // the layout is matched to it before drawing.
                pango_cairo_update_layout(cr, layout);
                pango_cairo_show_layout(cr, layout);
            }
        }
        cairo_destroy(cr);
        cairo_surface_flush(canvas);
    }
    state.counters["dpi"] = dpi;
    SavePicture(canvas, "cairo_pango");
    g_object_unref(layout);
    pango_font_description_free(font);
    g_object_unref(context);
    g_object_unref(fonts);
    cairo_surface_destroy(canvas);
    for (cairo_surface_t* image : images)
        cairo_surface_destroy(image);
}
BENCHMARK(BM_CairoAndPangoStraight)->Unit(benchmark::kMillisecond);

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"widgets.layout_and_paint", "Cairo+Pango straight", "ms", true, BenchSupport::Figure::Goal::None, 0}, "BM_WidgetTreeLayoutAndPaint", "BM_CairoAndPangoStraight");

}  // namespace

int main(int argc, char** argv)
{
    // Before anything asks the display: the scaler reads it once.
    const std::string option = "--widgets_dpi=";
    // Takes the option out of argv, so the benchmark runner gets only the remaining arguments:
    // with three entries and the option at index 1, the last moves to index 1 and argc becomes 2.
    // Only the first such option is handled.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], option.c_str(), option.size()) == 0) {
            winsim::MachineDisplay display;
            display.logPixelsX = display.logPixelsY = std::atoi(argv[i] + option.size());
            winsim::WriteMachineDisplay(display);
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    BenchSupport::GdiplusSession gdiplus;
    if (!gdiplus.Started())
        return 1;
    const int result = BenchSupport::RunPaintingBenchmarks(argc, argv);
    // Released here because the GDI+ session ends only when main returns, after this call.
    WTLUtils::ImageCache::Release();
    return result;
}
