// The components page where the user waits for it: the page shown for a
// tree of 50 components (the list built again, the selection read for every
// row and remembered, the whole laid out), next to the same 50 rows made of
// the widget library's labelled check boxes in a scroll area, laid out, with
// no selection behind them. Measured at the machine's DPI.

#include <windows.h>

#include <gdiplus.h>

#include <memory>
#include <string>

#include "gdiplus_bench.h"
#include "pages/page_select_components.h"
#include "components_pages_test_util.h"
#include "widgets/dpi_scaler.h"
#include "widgets/packer.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLUtils::DpiScaler;

constexpr int kComponents = 50;

void BM_ComponentsPageShownForFiftyComponents(benchmark::State& state)
{
    auto logic = std::make_shared<components_pages_test::PagesLogic>(components_pages_test::WideTree(kComponents),
                                                          components_pages_test::WideTree(kComponents));
    // A transform lists every node of the tree.
    logic->EnterMstContext();
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.SetWidth(Style::PageWidth);
    root.SetHeight(Style::WizardHeight);
    root.Show();
    auto* page = new VexaInstaller::PageSelectComponents(&root, logic);
    for (auto _ : state) {
        page->Show();
        root.Arrange();
    }
    if (page->GetRows().size() != static_cast<size_t>(kComponents))
        state.SkipWithError("the page did not list every component");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_ComponentsPageShownForFiftyComponents)->Unit(benchmark::kMillisecond);

void BM_FiftyLabelledCheckBoxesInAScrollArea(benchmark::State& state)
{
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.SetWidth(Style::PageWidth);
    root.SetHeight(Style::WizardHeight);
    root.Show();
    size_t made = 0;
    for (auto _ : state) {
        auto* area = new VexaInstaller::SolidBarScrollArea(&root);
        area->SetHeight(Style::WizardHeight);
        area->SetFixedHeight(Style::WizardHeight);
        area->Show();
        for (int i = 0; i < kComponents; ++i) {
            auto* box = VexaInstaller::CreateLabelledCheckBox(area, L"Component " + std::to_wstring(i), 23 + i);
            box->SetChecked(i % 2 == 0);
            box->Show();
        }
        root.InvalidateLayout();
        root.Arrange();
        made = area->GetChildren().size();
        delete area;
    }
    if (made != static_cast<size_t>(kComponents))
        state.SkipWithError("the rows were not made");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_FiftyLabelledCheckBoxesInAScrollArea)->Unit(benchmark::kMillisecond);

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"components_page.shown", "fifty labelled check boxes", "ms", true, BenchSupport::Figure::Goal::None, 0}, "BM_ComponentsPageShownForFiftyComponents", "BM_FiftyLabelledCheckBoxesInAScrollArea");

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::GdiplusSession gdiplus;
    if (!gdiplus.Started())
        return 1;
    return BenchSupport::RunPaintingBenchmarks(argc, argv);
}
