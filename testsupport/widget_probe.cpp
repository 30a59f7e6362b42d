// A small widget tree for the tests that operate a program from outside it:
// a drawn "Remember me" check box (id 7) and a drawn "Apply" button (id 102)
// on a window of the stand-in, neither a window of its own. Apply writes
// "checked" or "unchecked" (the box's state) to the file the first argument
// names and ends the program with 0. It ends with 3 when left alone for two
// minutes, with 2 when the file cannot be written.
//
// Built against the stand-in, whose window snapshots show the drawn widgets
// to other processes, and for Windows, where the widgets' focus helper
// windows tell the window lister about them.
#include <windows.h>

#include <gdiplus.h>

#include <cstdio>
#include <string>

#include "testsupport/widget_host.h"
#include "widgets/checkable.h"
#include "widgets/labels.h"

namespace {

constexpr int kRememberId = 7;
constexpr int kApplyId = 102;
constexpr DWORD kGiveUp = 120000;
// What the window's background is painted with, for tests that look at the screen.
constexpr Gdiplus::ARGB kBackground = 0xFF2060A0;

bool WriteResult(const char* path, const std::string& text)
{
    FILE* file = std::fopen(path, "wb");
    bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr && std::fclose(file) != 0)
        written = false;
    return written;
}

int Run(const char* resultPath)
{
    testsupport::WidgetHost host(360, 160, 200, 150);
    host.background = kBackground;
    host.SetPadding(16, 16, 16, 16);
    auto* title = new WTLWidgets::Label(&host, L"Widget probe");
    title->SetTextColor(0xFFFFFFFF);
    auto* remember = new WTLWidgets::LabelledCheckBox(&host, L"Remember me", L"", kRememberId, 16, 8);
    remember->GetTitleLabel()->SetTextColor(0xFFFFFFFF);
    auto* apply = new WTLWidgets::Button(&host, L"Apply", kApplyId);
    apply->SetTextColor(0xFFFFFF00);
    host.PostDeferredUpdate();

    const DWORD start = ::GetTickCount();
    for (;;) {
        for (const auto& command : host.commands) {
            if (command.first == kApplyId)
                return WriteResult(resultPath, remember->IsChecked() ? "checked" : "unchecked") ? 0 : 2;
        }
        if (::GetTickCount() - start > kGiveUp)
            return 3;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        host.Pump();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: widget_probe <result file>\n");
        return 1;
    }
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
        return 1;
    const int code = Run(argv[1]);
    Gdiplus::GdiplusShutdown(token);
    return code;
}
