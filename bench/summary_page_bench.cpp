// The settings summary where the user waits for it: the summary page shown
// with seven rows (each row's texts and state read again, the list laid
// out) and painted into a picture of the page's size, next to the same
// seven titles and values made of the widget library's labels alone, laid
// out and painted, with no rows behind them. Measured at the machine's DPI.

#include <windows.h>

#include <gdiplus.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gdiplus_bench.h"
#include "pages/page_installation_settings.h"
#include "summary_rows_test_util.h"
#include "widgets/dpi_scaler.h"
#include "widgets/packer.h"
#include "wizard/widget_makers.h"
#include "wizard/wizard_style.h"

namespace {

namespace Style = VexaInstaller::Style;
using WTLUtils::DpiScaler;

// The seven rows of a summary of this build, as the user reads them.
const std::vector<std::pair<std::wstring, std::wstring>> kRows = {
    {L"What to install", L"Agent for Hyper-V\nCommand-line tool\nBootable media builder"},
    {L"vCenter Server or ESXi host", L"esx-07.example.test"},
    {L"Installation path", L"C:\\Program Files\\Varonel\\Agent\n1.2 GB required on C:"},
    {L"Logon account for the agent service", L"Use service user accounts"},
    {L"HTTP proxy server", L"Disabled"},
    {L"Registration settings", L"Use Quillora console"},
    {L"Anti-tamper protection", L"Disabled"},
};

void Paint(WTLWidgets::Object& root, Gdiplus::Bitmap& canvas)
{
    Gdiplus::Graphics graphics(&canvas);
    graphics.Clear(Gdiplus::Color(0xFFFFFFFF));
    root.Paint(graphics);
}

void BM_SummaryShownWithSevenRows(benchmark::State& state)
{
    auto logic = std::make_shared<summary_rows_test::PanelLogic>(summary_rows_test::MakeSpecification({}),
                                                                 summary_rows_test::Run::NewInstallation);
    summary_rows_test::SummaryWizard wizard(logic);
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.SetWidth(Style::PageWidth);
    root.SetHeight(Style::WizardHeight);
    root.Show();
    auto* summary = new VexaInstaller::PageInstallationSettings(&root, logic, &wizard);
    for (const auto& [title, value] : kRows) {
        auto traits = std::make_shared<summary_rows_test::RowTraits>(title, nullptr);
        traits->value = value;
        summary->AddPanel(traits);
    }
    Gdiplus::Bitmap canvas(Style::PageWidth, Style::WizardHeight);
    for (auto _ : state) {
        summary->Show();
        root.Arrange();
        Paint(root, canvas);
    }
    size_t shown = 0;
    for (auto* panel : summary->GetPanels())
        shown += panel->IsVisibleFlag() ? 1 : 0;
    if (shown != kRows.size())
        state.SkipWithError("the summary did not show every row");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_SummaryShownWithSevenRows)->Unit(benchmark::kMillisecond);

void BM_SevenTitleAndValueLabels(benchmark::State& state)
{
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    root.SetWidth(Style::PageWidth);
    root.SetHeight(Style::WizardHeight);
    root.Show();
    Gdiplus::Bitmap canvas(Style::PageWidth, Style::WizardHeight);
    size_t made = 0;
    for (auto _ : state) {
        auto* list = new WTLWidgets::ObjectVerticalPacker(&root);
        list->Show();
        for (const auto& [title, value] : kRows) {
            VexaInstaller::CreateLabel(list, title)->Show();
            VexaInstaller::CreateLabel(list, value)->Show();
        }
        root.InvalidateLayout();
        root.Arrange();
        Paint(root, canvas);
        made = list->GetChildren().size();
        delete list;
    }
    if (made != 2 * kRows.size())
        state.SkipWithError("the labels were not made");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_SevenTitleAndValueLabels)->Unit(benchmark::kMillisecond);

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"summary_page.shown", "seven label pairs", "ms", true, BenchSupport::Figure::Goal::None, 0}, "BM_SummaryShownWithSevenRows", "BM_SevenTitleAndValueLabels");

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::GdiplusSession gdiplus;
    if (!gdiplus.Started())
        return 1;
    return BenchSupport::RunPaintingBenchmarks(argc, argv);
}
