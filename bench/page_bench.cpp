// A wizard page where the user waits for it: the page with its header,
// content, issue line and footer built beside the side column and painted
// into a picture of the wizard's size (the page's share of showing a page;
// the window around it adds its own), and the same tree painted again, next
// to the same picture drawn straight with Cairo and Pango. Measured at the
// machine's DPI.

#include <windows.h>

#include <gdiplus.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gdiplus_bench.h"
#include "pango_straight.h"
#include "page_test_util.h"
#include "widgets/dpi_scaler.h"
#include "widgets/packer.h"
#include "wizard/branding.h"
#include "wizard/title_corner.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLUtils::DpiScaler;

// The wizard's client area without its window: side column and page.
struct Skeleton {
    Skeleton(const std::shared_ptr<VexaInstaller::Branding>& brand, const std::shared_ptr<VexaInstaller::Preset>& preset)
        : root(nullptr)
    {
        root.SetWidth(Style::WizardWidth);
        root.SetHeight(Style::WizardHeight);
        root.Show();
        new VexaInstaller::TitleCorner(&root, preset, brand, Common::Version(15, 0, 35887, 4));
        page = new page_test::SettingsPage(&root);
        page->Show();
        root.InvalidateLayout();
        root.Arrange();
    }
    WTLWidgets::ObjectHorizontalPacker root;
    page_test::SettingsPage* page = nullptr;
};

void Paint(WTLWidgets::Object& root, Gdiplus::Bitmap& canvas)
{
    Gdiplus::Graphics graphics(&canvas);
    graphics.Clear(Gdiplus::Color(0xFFFFFFFF));
    root.Paint(graphics);
}

// False when the picture lacks the side column's colour or the page's
// background: the tree was not laid out or not painted.
bool LooksPainted(Gdiplus::Bitmap& canvas, const VexaInstaller::Branding& brand)
{
    Gdiplus::Color column;
    Gdiplus::Color content;
    canvas.GetPixel(Style::SidePanelWidth / 2, Style::WizardHeight / 2, &column);
    canvas.GetPixel(Style::SidePanelWidth + Style::PageWidth / 2, Style::WizardHeight / 2, &content);
    return column.GetValue() == VexaInstaller::GetColor(brand.GetColors(), "MainBrandColor") &&
           content.GetValue() == VexaInstaller::GetColor(brand.GetColors(), "PageBackgroundColor");
}

void BM_PageBuiltAndPainted(benchmark::State& state)
{
    const auto brand = std::make_shared<VexaInstaller::NeutralBranding>();
    const auto preset = std::make_shared<page_test::KindPreset>();
    VexaInstaller::PublishBrandColors(brand->GetColors());
    Gdiplus::Bitmap canvas(Style::WizardWidth, Style::WizardHeight);
    for (auto _ : state) {
        Skeleton skeleton(brand, preset);
        Paint(skeleton.root, canvas);
    }
    VexaInstaller::PublishBrandColors({});
    if (!LooksPainted(canvas, *brand))
        state.SkipWithError("the page was not painted");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_PageBuiltAndPainted)->Unit(benchmark::kMillisecond);

void BM_PageRepainted(benchmark::State& state)
{
    const auto brand = std::make_shared<VexaInstaller::NeutralBranding>();
    VexaInstaller::PublishBrandColors(brand->GetColors());
    Skeleton skeleton(brand, std::make_shared<page_test::KindPreset>());
    Gdiplus::Bitmap canvas(Style::WizardWidth, Style::WizardHeight);
    Paint(skeleton.root, canvas);
    if (!LooksPainted(canvas, *brand))
        state.SkipWithError("the page was not painted");
    for (auto _ : state)
        Paint(skeleton.root, canvas);
    VexaInstaller::PublishBrandColors({});
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_PageRepainted)->Unit(benchmark::kMillisecond);

// The same picture with Cairo and Pango: the places computed directly, every
// text laid out again, the pictures left out (what is drawn is the texts
// and areas that make up most of the page).
void BM_CairoAndPangoStraight(benchmark::State& state)
{
    const DpiScaler& s = DpiScaler::Instance();
    const int dpi = s.ScaleX(96);
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Style::WizardWidth, Style::WizardHeight);
    const int side = Style::SidePanelWidth;
    const double ink = 0.18;
    BenchSupport::PlacedTexts texts(
        dpi, {
                 {"Welcome to Quillora Agent for Hyper-V Setup", 22, Style::PageMargin, Style::PageMargin,
                  side - 2 * Style::PageMargin, 1.0, 1.0, 1.0},
                 {"15.0.35887", 9, Style::PageMargin, s.ScaleY(150), side - 2 * Style::PageMargin, 1.0, 1.0, 1.0},
                 {"Setup language", 10, s.ScaleX(56), s.ScaleY(420), s.ScaleX(180), 1.0, 1.0, 1.0},
                 {"Open help", 10, s.ScaleX(56), s.ScaleY(468), s.ScaleX(180), 1.0, 1.0, 1.0},
                 {"Installation settings", 16, side + Style::MediumGap, Style::SmallGap, s.ScaleX(448), ink, ink,
                  ink},
                 {"The agent will be installed with these settings. Change any of them before you go on.", 10,
                  side + Style::PageMargin, s.ScaleY(90), s.ScaleX(464), ink, ink, ink},
                 {"The settings take effect when the installation starts.", 10, side + s.ScaleX(58),
                  s.ScaleY(410), s.ScaleX(400), ink, ink, ink},
                 {"Back", 10, side + s.ScaleX(330), s.ScaleY(470), s.ScaleX(70), 0.27, 0.27, 0.27},
                 {"Next", 10, side + s.ScaleX(420), s.ScaleY(470), s.ScaleX(70), 1.0, 1.0, 1.0},
             });
    for (auto _ : state) {
        cairo_t* cr = cairo_create(canvas);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0x44 / 255.0, 0x51 / 255.0, 0x5E / 255.0);
        cairo_rectangle(cr, 0, 0, side, Style::WizardHeight);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0xF6 / 255.0, 0xF6 / 255.0, 0xF7 / 255.0);
        cairo_rectangle(cr, side, Style::BarHeight, Style::PageWidth, Style::WizardHeight - 2 * Style::BarHeight);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0xE3 / 255.0, 0xE5 / 255.0, 0xE7 / 255.0);
        cairo_rectangle(cr, side, Style::BarHeight, Style::PageWidth, Style::DelimiterThickness);
        cairo_rectangle(cr, side, Style::WizardHeight - Style::BarHeight, Style::PageWidth, Style::DelimiterThickness);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0x44 / 255.0, 0x51 / 255.0, 0x5E / 255.0);
        cairo_rectangle(cr, side + s.ScaleX(412), Style::WizardHeight - s.ScaleY(48), s.ScaleX(84), Style::ButtonHeight);
        cairo_fill(cr);
        texts.Show(cr);
        cairo_destroy(cr);
        cairo_surface_flush(canvas);
    }
    state.counters["dpi"] = dpi;
    cairo_surface_destroy(canvas);
}
BENCHMARK(BM_CairoAndPangoStraight)->Unit(benchmark::kMillisecond);

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"page.built_and_painted", "Cairo+Pango straight", "ms", true, BenchSupport::Figure::Goal::None, 0}, "BM_PageBuiltAndPainted", "BM_CairoAndPangoStraight");

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::GdiplusSession gdiplus;
    if (!gdiplus.Started())
        return 1;
    return BenchSupport::RunPaintingBenchmarks(argc, argv);
}
