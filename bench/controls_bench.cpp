// The hosted controls where a user waits on them:
// - one typed character in an edit box widget, from SendInput through the
//   system's queues to EN_CHANGE at the dialog and the box repainted, next
//   to the same keystroke in a bare EDIT control of a plain window;
// - a 50 KB RTF document streamed into the rich edit widget, laid out and
//   painted with its drawn thumb, next to the same text laid out and drawn
//   straight with Pango at the same width.

#include <windows.h>
#include <richedit.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "pango_straight.h"
#include "testsupport/widget_host.h"
#include "widgets/edit_boxes.h"
#include "widgets/rich_edit.h"

namespace {

constexpr int kEditId = 301;
constexpr int kRichId = 302;
constexpr int kRichWidth = 600;
constexpr int kRichHeight = 400;
// Characters typed into one box before it is emptied again (untimed).
constexpr int kTypedPerBox = 48;
constexpr size_t kRtfBytes = 50 * 1024;

class GdiplusSession {
public:
    GdiplusSession()
    {
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&token_, &input, nullptr);
    }
    ~GdiplusSession() { Gdiplus::GdiplusShutdown(token_); }

private:
    ULONG_PTR token_ = 0;
};

void TypeCharacter(wchar_t character)
{
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
    inputs[0].ki.wScan = inputs[1].ki.wScan = character;
    inputs[0].ki.dwFlags = KEYEVENTF_UNICODE;
    inputs[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    ::SendInput(2, inputs, sizeof inputs[0]);
}

// Handles the thread's messages until `done` holds; false after 10 seconds.
template <class Pump, class Done>
bool PumpUntil(Pump pump, Done done)
{
    const DWORD start = ::GetTickCount();
    while (!done()) {
        if (::GetTickCount() - start > 10000)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        pump();
    }
    return true;
}

void PumpThread()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// Types one character per turn into `control` and waits for its EN_CHANGE
// (counted by `changes`) and its repaint.
template <class Pump>
void TypeTurns(benchmark::State& state, HWND control, const int& changes, Pump pump)
{
    int typed = 0;
    for (auto _ : state) {
        if (typed == kTypedPerBox) {
            state.PauseTiming();
            ::SetWindowTextW(control, L"");
            pump();
            typed = 0;
            state.ResumeTiming();
        }
        const int before = changes;
        TypeCharacter(static_cast<wchar_t>(L'a' + typed % 26));
        if (!PumpUntil(pump, [&] { return changes > before; })) {
            state.SkipWithError("the keystroke brought no EN_CHANGE");
            return;
        }
        ::UpdateWindow(control);
        ++typed;
    }
}

void BM_EditBoxWidgetKeystroke(benchmark::State& state)
{
    GdiplusSession gdiplus;
    testsupport::WidgetHost host(320, 80, 40, 40);
    int changes = 0;
    host.controlCommands = [&](int code, int id, HWND) {
        if (code == EN_CHANGE && id == kEditId)
            ++changes;
    };
    auto* box = new WTLWidgets::EditBoxWidget(&host, kEditId, 280, 32, L"Segoe UI", 10.0f, false, 1);
    box->Show();
    host.Arrange();
    host.Pump();
    box->SetFocused(true);
    if (!PumpUntil([&] { host.Pump(); }, [&] { return box->IsFocused(); })) {
        state.SkipWithError("the edit box did not get the focus");
        return;
    }
    TypeTurns(state, box->GetControlWindow(), changes, [&] { host.Pump(); });
}
BENCHMARK(BM_EditBoxWidgetKeystroke)->Unit(benchmark::kMicrosecond);

int g_bareChanges = 0;

LRESULT CALLBACK BareParent(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND && HIWORD(wParam) == EN_CHANGE)
        ++g_bareChanges;
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void BM_BareEditKeystroke(benchmark::State& state)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &BareParent;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ControlsBenchParent";
    ::RegisterClassExW(&windowClass);
    HWND parent = ::CreateWindowExW(0, L"ControlsBenchParent", L"", WS_POPUP | WS_VISIBLE, 40, 40, 320, 80, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr);
    HWND edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 20, 24, 280, 28, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), ::GetModuleHandleW(nullptr),
                                  nullptr);
    ::SetForegroundWindow(parent);
    ::SetFocus(edit);
    PumpThread();
    g_bareChanges = 0;
    TypeTurns(state, edit, g_bareChanges, &PumpThread);
    ::DestroyWindow(parent);
}
BENCHMARK(BM_BareEditKeystroke)->Unit(benchmark::kMicrosecond);

// Sentences of the kind the wizard shows, one paragraph each, some words
// bold or coloured and a link now and then, to at least 50 KB of RTF; the
// same sentences as plain text beside it.
struct Document {
    std::wstring rtf;
    std::string plain;
};

const Document& FiftyKilobytes()
{
    static const Document document = [] {
        Document made;
        made.rtf = L"{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Segoe "
                   L"UI;}}\n{\\colortbl ;\\red45\\green49\\blue56;\\red38\\green104\\blue197;}\n\\viewkind4\\uc1 "
                   L"\\pard\\f0\\fs20 ";
        for (int i = 0; made.rtf.size() < kRtfBytes; ++i) {
            const std::string number = std::to_string(i);
            const std::string sentence = "Item " + number + " of the release notes: the agent checks the " +
                                         "settings, keeps the backups it made, and reports what changed at " +
                                         "http://docs.test/notes/" + number + " for this step.";
            made.plain += sentence + "\n";
            std::wstring line = L"{\\b Item " + std::wstring(number.begin(), number.end()) +
                                L"} of the release notes: the agent {\\cf1 checks} the settings, keeps the backups "
                                L"it made, and reports what {\\cf2 changed} at http://docs.test/notes/" +
                                std::wstring(number.begin(), number.end()) + L" for this step.\\par\n";
            made.rtf += line;
        }
        made.rtf += L"}";
        return made;
    }();
    return document;
}

void BM_RichEditWidget50KbLayoutAndPaint(benchmark::State& state)
{
    GdiplusSession gdiplus;
    if (::LoadLibraryW(L"riched20.dll") == nullptr) {
        state.SkipWithError("riched20.dll does not load");
        return;
    }
    testsupport::WidgetHost host(kRichWidth + 20, kRichHeight + 20, 40, 40);
    auto* widget = new WTLWidgets::RichEditWidget(&host, kRichId, kRichWidth, kRichHeight);
    widget->Show();
    host.Arrange();
    host.Pump();
    HWND control = widget->GetControlWindow();
    if (control == nullptr) {
        state.SkipWithError("the rich edit control was not made");
        return;
    }
    const Document& document = FiftyKilobytes();
    for (auto _ : state) {
        widget->SetText(document.rtf);
        ::UpdateWindow(control);
        host.Pump();
    }
    state.counters["rtf_bytes"] = static_cast<double>(document.rtf.size());
    state.counters["content_px"] = widget->GetScrollBar()->GetContentHeight();
}
BENCHMARK(BM_RichEditWidget50KbLayoutAndPaint)->Unit(benchmark::kMillisecond);

void BM_PangoStraight50Kb(benchmark::State& state)
{
    BenchSupport::PangoStraight pango(kRichWidth, kRichHeight, kRichWidth - ::GetSystemMetrics(SM_CXVSCROLL));
    const std::string& text = FiftyKilobytes().plain;
    int height = 0;
    for (auto _ : state)
        height = pango.Draw(text);
    state.counters["text_bytes"] = static_cast<double>(text.size());
    state.counters["content_px"] = height;
}
BENCHMARK(BM_PangoStraight50Kb)->Unit(benchmark::kMillisecond);

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"controls.keystroke_edit_box", "bare EDIT control", "ms", true, BenchSupport::Figure::Goal::None, 0}, "BM_EditBoxWidgetKeystroke", "BM_BareEditKeystroke");
const bool kFigure1 = BenchSupport::PairFigure({"controls.rtf_50kb_load", "Pango straight", "ms", true, BenchSupport::Figure::Goal::Ratio, 1.5}, "BM_RichEditWidget50KbLayoutAndPaint", "BM_PangoStraight50Kb");

}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::FailureNotingReporter reporter;
    return BenchSupport::RunBenchmarks(argc, argv, reporter);
}
