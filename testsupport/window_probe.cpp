// A small window for the tests that operate a program from outside it: an
// edit box (id 101) and an "Apply" button (id 102, enabled once the box holds
// text). Apply (a click, Enter, or Space on the focused button; Tab moves
// the focus between the two) writes the box's text as UTF-8 to the file the
// first argument names and ends the program with 0. It ends with 3 when left
// alone for two minutes, with 2 when the file cannot be written.
//
// Plain Win32, built against the stand-in and for Windows alike.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kEditId = 101;
constexpr int kApplyId = 102;
constexpr UINT_PTR kGiveUpTimer = 1;
// What the window's background is painted with, for tests that look at the screen.
constexpr COLORREF kBackground = RGB(0x20, 0x60, 0xA0);

const char* g_resultPath = nullptr;
HWND g_edit = nullptr;
HWND g_apply = nullptr;
// How the program ends, once something has decided it (-1: not yet).
int g_exitCode = -1;

std::string Utf8(const std::wstring& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        auto point = static_cast<unsigned long>(text[i]);
        // Windows' wchar_t holds UTF-16: a surrogate pair is one character.
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < text.size()) {
            const auto low = static_cast<unsigned long>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            out += static_cast<char>(0xC0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            out += static_cast<char>(0xE0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return out;
}

std::wstring EditText()
{
    const int length = ::GetWindowTextLengthW(g_edit);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(g_edit, text.data(), length + 1)));
    return text;
}

void Apply()
{
    if (!::IsWindowEnabled(g_apply))
        return;
    const std::string text = Utf8(EditText());
    FILE* file = std::fopen(g_resultPath, "wb");
    bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr && std::fclose(file) != 0)
        written = false;
    g_exitCode = written ? 0 : 2;
}

LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(window, &paint);
        RECT client;
        ::GetClientRect(window, &client);
        const bool enabled = ::IsWindowEnabled(window) != FALSE;
        HBRUSH brush = ::CreateSolidBrush(enabled ? RGB(0xF0, 0xF0, 0xF0) : RGB(0x90, 0x90, 0x90));
        ::FillRect(dc, &client, brush);
        ::DeleteObject(brush);
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, RGB(0, 0, 0));
        wchar_t text[64];
        const int length = ::GetWindowTextW(window, text, 64);
        ::TextOutW(dc, 8, 6, text, length);
        ::EndPaint(window, &paint);
        return 0;
    }
    case WM_ENABLE:
        ::InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN:
        ::SetFocus(window);
        return 0;
    case WM_LBUTTONUP:
        Apply();
        return 0;
    case WM_KEYUP:
        if (wParam == VK_SPACE)
            Apply();
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND: {
        RECT client;
        ::GetClientRect(window, &client);
        HBRUSH brush = ::CreateSolidBrush(kBackground);
        ::FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        ::DeleteObject(brush);
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        ::BeginPaint(window, &paint);
        ::EndPaint(window, &paint);
        return 0;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kEditId && HIWORD(wParam) == EN_CHANGE)
            ::EnableWindow(g_apply, ::GetWindowTextLengthW(g_edit) > 0);
        return 0;
    case WM_TIMER:
        if (wParam == kGiveUpTimer)
            g_exitCode = 3;
        return 0;
    case WM_CLOSE:
        g_exitCode = 3;
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

ATOM Register(const wchar_t* name, WNDPROC procedure)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    return ::RegisterClassExW(&windowClass);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_probe <result file>\n");
        return 64;
    }
    g_resultPath = argv[1];
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (Register(L"WindowProbe", &ProbeProc) == 0 || Register(L"ProbeButton", &ButtonProc) == 0)
        return 1;
    HWND window = ::CreateWindowExW(0, L"WindowProbe", L"Window probe", WS_POPUP | WS_CLIPCHILDREN, 200, 150, 420,
                                    80, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
    g_edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 20,
                               24, 250, 28, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), instance,
                               nullptr);
    g_apply = ::CreateWindowExW(0, L"ProbeButton", L"Apply", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_DISABLED, 290,
                                24, 110, 28, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kApplyId)), instance,
                                nullptr);
    if (g_edit == nullptr || g_apply == nullptr)
        return 1;
    ::SetTimer(window, kGiveUpTimer, 120000, nullptr);
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
    ::SetFocus(g_edit);
    MSG message;
    while (g_exitCode < 0 && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Enter applies, Tab moves between the box and the button, as in a dialog.
        if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
            Apply();
            continue;
        }
        if (message.message == WM_KEYDOWN && message.wParam == VK_TAB) {
            ::SetFocus(::GetFocus() == g_edit && ::IsWindowEnabled(g_apply) ? g_apply : g_edit);
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::DestroyWindow(window);
    return g_exitCode;
}
