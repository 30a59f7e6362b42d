// Lists every window of the desktop (all processes) on standard output in
// the stand-in's window snapshot form (see platform/user/window_snapshot.cpp),
// through the real user32: the tests that operate a Windows program under
// Wine from outside it read what it shows with this. A widget library's
// drawn widgets have no windows; those that take the keyboard focus have a
// focus helper window, which tells their text, kind and rectangle
// (widgets/focus_helper_description.h): each is listed after its helper as a
// drawn item. Built for Windows only, never shipped.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "widgets/focus_helper_description.h"

namespace {

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string Hex(HWND window)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

// Another process's control answers WM_GETTEXT itself (GetWindowTextW gives
// only a caption there); a hung one is given a second.
std::wstring TextOf(HWND window)
{
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1000, &length)) {
        wchar_t caption[512];
        return std::wstring(caption, static_cast<size_t>(::GetWindowTextW(window, caption, 512)));
    }
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                               SMTO_ABORTIFHUNG, 1000, &copied))
        return {};
    text.resize(static_cast<size_t>(copied));
    return text;
}

bool Ask(HWND window, UINT message, WPARAM question, DWORD_PTR& answer)
{
    return ::SendMessageTimeoutW(window, message, question, 0, SMTO_ABORTIFHUNG, 1000, &answer) != 0;
}

// The drawn widget a focus helper stands for, as a line of its own (handle
// 0, the helper's parent as the window that draws it); nothing when the
// helper does not answer.
void DescribeDrawn(HWND helper, HWND topLevel, DWORD process, std::string& out)
{
    static const UINT message = ::RegisterWindowMessageW(WTLWidgets::kFocusHelperDescribeMessage);
    DWORD_PTR kind = 0, topLeft = 0, bottomRight = 0, id = 0;
    if (message == 0 || !Ask(helper, message, WTLWidgets::kDescribeKind, kind) || kind == 0 ||
        kind >= std::size(WTLWidgets::kFocusHelperKinds) ||
        !Ask(helper, message, WTLWidgets::kDescribeTopLeft, topLeft) ||
        !Ask(helper, message, WTLWidgets::kDescribeBottomRight, bottomRight) ||
        !Ask(helper, message, WTLWidgets::kDescribeId, id))
        return;
    const HWND parent = ::GetAncestor(helper, GA_PARENT);
    POINT corners[2] = {{static_cast<short>(LOWORD(topLeft)), static_cast<short>(HIWORD(topLeft))},
                        {static_cast<short>(LOWORD(bottomRight)), static_cast<short>(HIWORD(bottomRight))}};
    ::MapWindowPoints(parent, HWND_DESKTOP, corners, 2);
    out += "0\t" + Hex(topLevel) + '\t' + Hex(parent) + '\t' + std::to_string(process) + "\tObjectFocusHelper\t" +
           std::to_string(static_cast<int>(id)) + '\t' + std::to_string(corners[0].x) + '\t' +
           std::to_string(corners[0].y) + '\t' + std::to_string(corners[1].x) + '\t' + std::to_string(corners[1].y) +
           '\t' + (::IsWindowVisible(helper) ? "1" : "0") + '\t' + (::IsWindowEnabled(helper) ? "1" : "0") + '\t' +
           Escaped(Utf8(TextOf(helper))) + '\t' + Escaped(Utf8(WTLWidgets::kFocusHelperKinds[kind])) + '\n';
}

void Describe(HWND window, HWND topLevel, std::string& out)
{
    wchar_t className[256];
    const int classLength = ::GetClassNameW(window, className, 256);
    RECT rect{};
    ::GetWindowRect(window, &rect);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    const HWND parent = window == topLevel ? nullptr : ::GetAncestor(window, GA_PARENT);
    out += Hex(window) + '\t' + Hex(topLevel) + '\t' + Hex(parent) + '\t' + std::to_string(process) + '\t' +
           Escaped(Utf8(std::wstring(className, static_cast<size_t>(classLength > 0 ? classLength : 0)))) + '\t' +
           std::to_string(window == topLevel ? 0 : ::GetDlgCtrlID(window)) + '\t' + std::to_string(rect.left) +
           '\t' + std::to_string(rect.top) + '\t' + std::to_string(rect.right) + '\t' + std::to_string(rect.bottom) +
           '\t' + (::IsWindowVisible(window) ? "1" : "0") + '\t' + (::IsWindowEnabled(window) ? "1" : "0") + '\t' +
           Escaped(Utf8(TextOf(window))) + "\twindow\n";
    // The widget library's focus helpers (its kFocusHelperClass).
    if (std::wstring_view(className, static_cast<size_t>(classLength > 0 ? classLength : 0)) == L"ObjectFocusHelper")
        DescribeDrawn(window, topLevel, process, out);
}

struct Walk {
    HWND topLevel = nullptr;
    std::string out;
};

BOOL CALLBACK EachChild(HWND window, LPARAM parameter)
{
    auto* walk = reinterpret_cast<Walk*>(parameter);
    Describe(window, walk->topLevel, walk->out);
    return TRUE;
}

BOOL CALLBACK EachTopLevel(HWND window, LPARAM parameter)
{
    auto* walk = reinterpret_cast<Walk*>(parameter);
    walk->topLevel = window;
    Describe(window, window, walk->out);
    // Every descendant, parents before their children.
    ::EnumChildWindows(window, &EachChild, parameter);
    return TRUE;
}

}  // namespace

int main()
{
    // Screen pixels, not those of a scaled 96-DPI view.
    ::SetProcessDPIAware();
    Walk walk;
    walk.out = "window-snapshot 2\n";
    ::EnumWindows(&EachTopLevel, reinterpret_cast<LPARAM>(&walk));
    walk.out += "end\n";
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(walk.out.data(), 1, walk.out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
