// The wizard frame where the user waits for it, in its own window at the
// machine's DPI: a page shown (`ShowPage`, the history, the deferred
// relayout) to the window painted with nothing left to paint, and a switch
// of language to the pages rebuilt in it, initialisation begun again and the
// window painted; next to the same page change made with two plain child
// windows of a bare top-level window swapped and painted.

#include <windows.h>

#include <gdiplus.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "foundation/language_manager.h"
#include "foundation/message_catalogue.h"
#include "foundation/resource_archive.h"
#include "gdiplus_bench.h"
#include "testsupport/memory_archive.h"
#include "widgets/dpi_scaler.h"
#include "widgets/labels.h"
#include "wizard/page_error.h"
#include "wizard/page_infinite_progress.h"
#include "wizard_base_test_util.h"

namespace {

using frame_test::TestFrame;
using WTLUtils::DpiScaler;

// The thread's messages handled until none are left, then the window
// painted: the page is on the screen when this returns.
void PumpAndPaint(HWND window)
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::UpdateWindow(window);
}

// Runs `measure` inside the frame's loop once the window is shown; false
// when the frame did not get there.
bool InShownFrame(TestFrame& frame, const std::function<void()>& measure)
{
    frame.steps = {{"shown", [&frame] { ::SetForegroundWindow(frame.GetHandle()); },
                    [&frame] { return ::IsWindowVisible(frame.GetHandle()) != FALSE; }},
                   {"measure", measure}};
    const int32_t result = frame.Run();
    if (result != frame_test::kFinished)
        std::fprintf(stderr, "the wizard ended with %d (%s)\n", result, frame.failure.c_str());
    return result == frame_test::kFinished;
}

void BM_ShowPageToPainted(benchmark::State& state)
{
    TestFrame frame;
    bool settled = true;
    const bool ran = InShownFrame(frame, [&] {
        VexaInstaller::WizardPage* pages[] = {frame.GetErrorPage(), frame.GetPreparingPage()};
        int shown = 0;
        for (auto _ : state) {
            VexaInstaller::WizardPage* page = pages[shown++ % 2];
            frame.ShowPage(page);
            PumpAndPaint(frame.GetHandle());
            settled = settled && frame.Current() == page && ::GetUpdateRect(frame.GetHandle(), nullptr, FALSE) == FALSE;
        }
    });
    if (!ran || !settled)
        state.SkipWithError(ran ? "a page was not shown and painted" : "the wizard did not open");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_ShowPageToPainted)->Unit(benchmark::kMillisecond);

// The program's archive offering English and German with the program's
// German catalogue, while it lives; English again afterwards.
class GermanOffered {
public:
    GermanOffered()
    {
        std::ifstream in(std::string(FRAME_CATALOGUES) + "/de.msg", std::ios::binary);
        const std::string catalogue((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto archive = std::make_shared<testsupport::MemoryArchive>();
        archive->entries["locales"] = "en,de";
        archive->entries[Common::kCatalogueEntryName] = {};
        archive->entries[std::string("de/") + Common::kCatalogueEntryName] = catalogue;
        Common::SetResourceArchive(archive);
        Common::GetLanguageManager().SetLanguage("en");
        Common::LoadMessageCatalogue();
        loaded_ = !catalogue.empty();
    }
    ~GermanOffered()
    {
        Common::GetLanguageManager().SetLanguage("en");
        Common::SetResourceArchive(nullptr);
        Common::LoadMessageCatalogue();
    }
    GermanOffered(const GermanOffered&) = delete;
    GermanOffered& operator=(const GermanOffered&) = delete;
    bool Loaded() const { return loaded_; }

private:
    bool loaded_ = false;
};

std::wstring PreparingCaption(TestFrame& frame)
{
    auto* caption = dynamic_cast<WTLWidgets::Label*>(frame.GetPreparingPage()->GetCaption());
    return caption != nullptr ? caption->GetText() : std::wstring();
}

void BM_LanguageSwitchRebuilt(benchmark::State& state)
{
    GermanOffered offered;
    if (!offered.Loaded()) {
        state.SkipWithError("no German catalogue");
        return;
    }
    TestFrame frame;
    bool rebuilt = true;
    const bool ran = InShownFrame(frame, [&] {
        bool german = false;
        for (auto _ : state) {
            german = !german;
            const int before = frame.initializations;
            Common::GetLanguageManager().SetLanguage(german ? "de" : "en");
            // The frame hears of the change through its posted message.
            while (frame.initializations == before) {
                MSG message;
                if (!::GetMessageW(&message, nullptr, 0, 0))
                    break;
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
            PumpAndPaint(frame.GetHandle());
            rebuilt = rebuilt && PreparingCaption(frame) == (german ? L"Vorbereitung" : L"Preparing");
        }
        Common::GetLanguageManager().SetLanguage("en");
    });
    if (!ran || !rebuilt)
        state.SkipWithError(ran ? "the pages were not rebuilt in the new language" : "the wizard did not open");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_LanguageSwitchRebuilt)->Unit(benchmark::kMillisecond);

// The page change made the plain way: two child windows of a bare top-level
// window of the wizard's size, each painting its text with GDI, one hidden
// and the other shown, then painted.
LRESULT CALLBACK PlainPage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT)
        return ::DefWindowProcW(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(window, &paint);
    RECT area{};
    ::GetClientRect(window, &area);
    ::FillRect(dc, &area, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    wchar_t text[128] = {};
    ::GetWindowTextW(window, text, 128);
    ::TextOutW(dc, 8, 8, text, static_cast<int>(wcslen(text)));
    ::EndPaint(window, &paint);
    return 0;
}

void BM_PlainChildWindowsSwapped(benchmark::State& state)
{
    const int width = VexaInstaller::Style::WizardWidth;
    const int height = VexaInstaller::Style::WizardHeight;
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW plain{};
    plain.cbSize = sizeof plain;
    plain.lpfnWndProc = &PlainPage;
    plain.hInstance = instance;
    plain.lpszClassName = L"PlainBenchPage";
    ::RegisterClassExW(&plain);
    HWND window = ::CreateWindowExW(0, L"PlainBenchPage", L"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                                    nullptr, instance, nullptr);
    HWND pages[2] = {};
    const wchar_t* texts[2] = {L"An error has occurred. View the installation log.", L"Preparing"};
    for (int i = 0; i < 2; ++i)
        pages[i] = ::CreateWindowExW(0, L"PlainBenchPage", texts[i], WS_CHILD, 0, 0, width, height, window, nullptr,
                                     instance, nullptr);
    bool settled = window != nullptr && pages[0] != nullptr && pages[1] != nullptr;
    int shown = 0;
    for (auto _ : state) {
        if (!settled)
            break;
        const int next = shown++ % 2;
        ::ShowWindow(pages[1 - next], SW_HIDE);
        ::ShowWindow(pages[next], SW_SHOW);
        PumpAndPaint(window);
        settled = ::IsWindowVisible(pages[next]) != FALSE && ::GetUpdateRect(window, nullptr, FALSE) == FALSE;
    }
    if (window != nullptr)
        ::DestroyWindow(window);
    if (!settled)
        state.SkipWithError("the plain pages were not swapped");
    state.counters["dpi"] = DpiScaler::Instance().ScaleX(96);
}
BENCHMARK(BM_PlainChildWindowsSwapped)->Unit(benchmark::kMillisecond);

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"wizard_frame.show_page", "two plain child windows swapped", "ms", true, BenchSupport::Figure::Goal::None, 0}, "BM_ShowPageToPainted", "BM_PlainChildWindowsSwapped");

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::GdiplusSession gdiplus;
    if (!gdiplus.Started())
        return 1;
    // The help page is a rich edit.
    HMODULE richEdit = ::LoadLibraryW(L"riched20.dll");
    if (richEdit == nullptr)
        return 1;
    const int status = BenchSupport::RunPaintingBenchmarks(argc, argv);
    ::FreeLibrary(richEdit);
    return status;
}
