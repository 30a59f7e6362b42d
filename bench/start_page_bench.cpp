// The first page a user sees once the installer has started: the Install
// start page (picture, the build's description, the main button and two
// links) built and painted into a picture of the page's size, and the same
// tree painted again, next to the same picture drawn straight with Cairo
// and Pango from the same PNG. Measured at the machine's DPI.

#include <windows.h>

#include <gdiplus.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>
#include <vector>

#include "gdiplus_bench.h"
#include "pango_straight.h"
#include "logic/cloud_installer_logic.h"
#include "logic/preset.h"
#include "pages/page_install.h"
#include "testsupport/machine_fixture.h"
#include "widgets/buttons.h"
#include "widgets/dpi_scaler.h"
#include "widgets/packer.h"
#include "wizard/branding.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using VexaInstaller::PageInstall;
using WTLUtils::DpiScaler;

// The logic as the page reads it: this build's preset, no context (the
// Install page asks nothing else of it).
std::shared_ptr<VexaInstaller::InstallerLogic> MakeLogic()
{
    auto logic = std::make_shared<VexaInstaller::InstallerLogic>();
    logic->SetPreset(VexaInstaller::CreatePreset());
    return logic;
}

struct Shown {
    explicit Shown(const std::shared_ptr<VexaInstaller::InstallerLogic>& logic) : root(nullptr)
    {
        root.SetWidth(Style::PageWidth);
        root.SetHeight(Style::WizardHeight);
        root.Show();
        page = PageInstall::Create(&root, logic, PageInstall::kInstall);
        page->Show();
        root.InvalidateLayout();
        root.Arrange();
    }
    WTLWidgets::ObjectVerticalPacker root;
    PageInstall* page = nullptr;
};

void Paint(WTLWidgets::Object& root, Gdiplus::Bitmap& canvas)
{
    Gdiplus::Graphics graphics(&canvas);
    graphics.Clear(Gdiplus::Color(0xFFFFFFFF));
    root.Paint(graphics);
}

// False when the main button's middle lacks the brand's install colour: the
// tree was not laid out or not painted.
bool LooksPainted(Gdiplus::Bitmap& canvas, PageInstall& page)
{
    WTLWidgets::Object* button = page.GetInstallButton();
    Gdiplus::Color middle;
    canvas.GetPixel(button->GetX() + Style::ButtonTextPadding, button->GetY() + button->GetActualHeight() / 2,
                    &middle);
    return middle.GetValue() == VexaInstaller::GetBrandColor("InstallButtonColor");
}

void BM_StartPageBuiltAndPainted(benchmark::State& state)
{
    testsupport::ScopedMachine machine;
    const VexaInstaller::NeutralBranding brand;
    VexaInstaller::PublishBrandColors(brand.GetColors());
    const auto logic = MakeLogic();
    Gdiplus::Bitmap canvas(Style::PageWidth, Style::WizardHeight);
    bool painted = false;
    for (auto _ : state) {
        Shown shown(logic);
        Paint(shown.root, canvas);
        painted = LooksPainted(canvas, *shown.page);
    }
    VexaInstaller::PublishBrandColors({});
    if (!painted)
        state.SkipWithError("the page was not painted");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_StartPageBuiltAndPainted)->Unit(benchmark::kMillisecond);

void BM_StartPageRepainted(benchmark::State& state)
{
    testsupport::ScopedMachine machine;
    const VexaInstaller::NeutralBranding brand;
    VexaInstaller::PublishBrandColors(brand.GetColors());
    Shown shown(MakeLogic());
    Gdiplus::Bitmap canvas(Style::PageWidth, Style::WizardHeight);
    Paint(shown.root, canvas);
    if (!LooksPainted(canvas, *shown.page))
        state.SkipWithError("the page was not painted");
    for (auto _ : state)
        Paint(shown.root, canvas);
    VexaInstaller::PublishBrandColors({});
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_StartPageRepainted)->Unit(benchmark::kMillisecond);

// The same picture with Cairo and Pango: the places computed directly, the
// PNG read and scaled, every text laid out again.
void BM_CairoAndPangoStraight(benchmark::State& state)
{
    const DpiScaler& s = DpiScaler::Instance();
    const int dpi = s.ScaleX(96);
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Style::PageWidth, Style::WizardHeight);
    const int margin = Style::WideMargin;
    const double ink[] = {0x2D / 255.0, 0x31 / 255.0, 0x38 / 255.0};
    const double link[] = {0x26 / 255.0, 0x68 / 255.0, 0xC5 / 255.0};
    // Each text centred on the page.
    auto centred = [](const char* text, double points, bool bold, int y, int width, const double* colour) {
        return BenchSupport::PlacedTexts::Text{text,      points,    (Style::PageWidth - width) / 2,
                                               y,         width,     colour[0],
                                               colour[1], colour[2], bold};
    };
    const double white[] = {1.0, 1.0, 1.0};
    BenchSupport::PlacedTexts texts(
        dpi,
        {
            centred("Install the agent on the Hyper-V host running the virtual machines that you want to protect", 10,
                    false, s.ScaleY(266), Style::PageWidth - 2 * margin, ink),
            centred("Install", 13, false, s.ScaleY(346), Style::PageWidth - 2 * margin, white),
            centred("Customize installation settings", 10, true, s.ScaleY(402), Style::PageWidth, link),
            centred("Create .mst and .msi files for unattended installation", 10, true, s.ScaleY(432),
                    Style::PageWidth, link),
        },
        PANGO_ALIGN_CENTER);
    for (auto _ : state) {
        cairo_surface_t* picture = cairo_image_surface_create_from_png(START_PAGE_PICTURE);
        cairo_t* cr = cairo_create(canvas);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        const double scale = dpi / 96.0;
        cairo_save(cr);
        cairo_translate(cr, (Style::PageWidth - 224 * scale) / 2, s.ScaleY(56));
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_set_source_rgb(cr, 0x44 / 255.0, 0x51 / 255.0, 0x5E / 255.0);
        cairo_rectangle(cr, (Style::PageWidth - Style::ActionButtonMinWidth) / 2, s.ScaleY(336),
                        Style::ActionButtonMinWidth, Style::ActionButtonHeight);
        cairo_fill(cr);
        texts.Show(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(picture);
        cairo_surface_flush(canvas);
    }
    state.counters["dpi"] = dpi;
    cairo_surface_destroy(canvas);
}
BENCHMARK(BM_CairoAndPangoStraight)->Unit(benchmark::kMillisecond);

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"start_page.built_and_painted", "Cairo+Pango straight", "ms", true, BenchSupport::Figure::Goal::None, 0}, "BM_StartPageBuiltAndPainted", "BM_CairoAndPangoStraight");

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::GdiplusSession gdiplus;
    if (!gdiplus.Started())
        return 1;
    return BenchSupport::RunPaintingBenchmarks(argc, argv);
}
