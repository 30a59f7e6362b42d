// Lists every window of the desktop (all processes) on standard output in
// the stand-in's window snapshot form (see platform/user/window_snapshot.cpp),
// through the real user32: the tests that operate a Windows program under
// Wine from outside it read what it shows with this. Built for Windows only,
// never shipped.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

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
           Escaped(Utf8(TextOf(window))) + '\n';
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
    walk.out = "window-snapshot 1\n";
    ::EnumWindows(&EachTopLevel, reinterpret_cast<LPARAM>(&walk));
    walk.out += "end\n";
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(walk.out.data(), 1, walk.out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
