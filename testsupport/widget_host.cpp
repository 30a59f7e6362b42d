/*
 * Puts a widget tree on a real popup window, so tests can drive drawn widgets with genuine Windows
 * messages. Procedure finds the host through the window's user data and hands each message to
 * Handle, which passes mouse input to the tree, turns commands into calls and paints through
 * PaintInto. The object is itself the root packer of the tree. Mouse capture is one shared
 * pointer, captured_, and deferred layout goes through one posted message guarded by
 * relayoutPosted_. Construct it, add widgets, call PostDeferredUpdate and then Pump, on the thread
 * that made the window.
 */
#include "testsupport/widget_host.h"

#include <richedit.h>

#include "widgets/rich_edit.h"

#include <cwctype>

namespace {

constexpr wchar_t kHostClass[] = L"WidgetHostWindow";
constexpr wchar_t kTabStopClass[] = L"InstallerTabStop";

// The cast to short keeps the sign. While the mouse is captured the pointer can be left of the
// window, and a low word of 0xFFFF must then read as -1, not 65535.
int LowX(LPARAM lParam)
{
    return static_cast<short>(LOWORD(static_cast<DWORD>(lParam)));
}

int HighY(LPARAM lParam)
{
    return static_cast<short>(HIWORD(static_cast<DWORD>(lParam)));
}

void RegisterClass(const wchar_t* name, WNDPROC procedure)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    ::RegisterClassExW(&windowClass);
}

// Gives an empty string for a null window or a failed lookup, so callers can compare the result
// without a check of their own. Names longer than 63 characters are cut.
std::wstring ClassName(HWND window)
{
    wchar_t name[64] = {};
    if (window == nullptr || ::GetClassNameW(window, name, 64) <= 0)
        return {};
    return name;
}

// The system's class names are matched without regard to case.
bool IsEditClass(const std::wstring& name)
{
    static constexpr wchar_t kEdit[] = L"edit";
    // Only the plain edit control passes. A rich edit class has a longer name, so Enter there does
    // not click the default widget.
    if (name.size() != 4)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        if (static_cast<wchar_t>(std::towlower(name[i])) != kEdit[i])
            return false;
    }
    return true;
}

}  // namespace

testsupport::WidgetHost::WidgetHost(int width, int height, int left, int top) : ObjectVerticalPacker(nullptr)
{
    if (!WTLWidgets::IsUiThread())
        SetOwnerThread(::GetCurrentThreadId());
    // A class name can be registered once per process, so the static initializer does this for the
    // first host and later hosts reuse both classes.
    static const bool registered = [] {
        RegisterClass(kHostClass, &WidgetHost::Procedure);
        RegisterClass(kTabStopClass, &::DefWindowProcW);
        return true;
    }();
    (void)registered;
    // Passing this lets Procedure store the pointer at WM_NCCREATE. Messages sent during creation
    // still go to DefWindowProcW, because window_ gets the handle only when this call returns.
    window_ = ::CreateWindowExW(0, kHostClass, L"Widgets", WS_POPUP, left, top, width, height, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), this);
    // The dialog's own tab stop: where the focus goes back to.
    tabStop_ = ::CreateWindowExW(0, kTabStopClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0, window_,
                                 nullptr, ::GetModuleHandleW(nullptr), nullptr);
    SetPosition(0, 0);
    SetWidth(width);
    SetHeight(height);
    ::ShowWindow(window_, SW_SHOW);
    ::SetForegroundWindow(window_);
    SetVisible(true);
    Pump();
}

testsupport::WidgetHost::~WidgetHost()
{
    // window_ and the user data are cleared before DestroyWindow, since that call sends more
    // messages, and they must not reach Handle on an object being torn down.
    HWND window = std::exchange(window_, nullptr);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    // The focus windows go with the dialog window.
    ::DestroyWindow(window);
}

void testsupport::WidgetHost::Pump()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // The dialog manager sees each message first: it moves the focus on Tab and turns Enter
        // into the IDOK command that Handle deals with. What it has consumed must not be
        // dispatched again.
        if (window_ != nullptr && ::IsDialogMessageW(window_, &message))
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void testsupport::WidgetHost::CaptureMouse(Object* widget)
{
    widget->OnMouseCaptured();
    // The window needs the system capture once. If another widget takes over, only captured_
    // changes.
    if (captured_ == nullptr)
        ::SetCapture(window_);
    captured_ = widget;
}

void testsupport::WidgetHost::ReleaseMouse(Object*)
{
    // Forgotten first: the WM_CAPTURECHANGED that ReleaseCapture sends must
    // not tell the holder twice.
    if (Object* holder = std::exchange(captured_, nullptr))
        holder->OnMouseCaptureLost();
    if (window_ != nullptr && ::GetCapture() == window_)
        ::ReleaseCapture();
}

void testsupport::WidgetHost::ReturnFocus()
{
    ::SetFocus(window_);
    ::SetFocus(tabStop_);
}

void testsupport::WidgetHost::PostDeferredUpdate()
{
    // As the dialogs do: one message waits at a time, and its paint shows
    // every change made before it arrives.
    if (window_ == nullptr || relayoutPosted_.exchange(true))
        return;
    // If posting fails, no message will come to clear the flag, and every later request would be
    // dropped. Clearing it here lets the next call try again.
    if (!::PostMessageW(window_, kRelayoutMessage, 0, 0))
        relayoutPosted_ = false;
}

void testsupport::WidgetHost::OnLayoutChanged()
{
    Arrange();
    // The layout is brought up to date even while updates are suspended; only the repaint is held
    // back.
    if (!AreUpdatesSuspended())
        Invalidate();
}

bool testsupport::WidgetHost::HandleLinkClicked(const std::wstring& target)
{
    links.push_back(target);
    return true;
}

bool testsupport::WidgetHost::HandleCommand(int id, int parameter)
{
    commands.emplace_back(id, parameter);
    return true;
}

LRESULT CALLBACK testsupport::WidgetHost::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WidgetHost*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Covers messages that arrive before WM_NCCREATE has stored the pointer, during creation, and
    // after the destructor has cleared it.
    if (self == nullptr || self->window_ != window)
        return ::DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

LRESULT testsupport::WidgetHost::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        HDC dc = ::BeginPaint(window_, &paint);
        PaintInto(dc, paint.rcPaint);
        ::EndPaint(window_, &paint);
        return 0;
    }
    case WM_PRINTCLIENT: {
        RECT client{};
        ::GetClientRect(window_, &client);
        PaintInto(reinterpret_cast<HDC>(wParam), client);
        return 0;
    }
    // Claims the background as erased. PaintInto fills it in its own bitmap, and erasing on the
    // screen first would flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_SHOWWINDOW:
        ::SetFocus(tabStop_);
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(LowX(lParam), HighY(lParam), static_cast<UINT>(wParam));
        return 0;
    case WM_LBUTTONDOWN:
        // A result of 0 is recorded as command (0, 0) and gives the focus back to the tab stop.
        if (OnLButtonDown(LowX(lParam), HighY(lParam), 0) == 0) {
            ::SetFocus(tabStop_);
            HandleCommand(0, 0);
        }
        Invalidate();
        return 0;
    case WM_LBUTTONUP: {
        // The widget that holds the capture gets the release wherever the pointer is; without a
        // holder it goes through the tree from the root.
        Object* target = captured_ != nullptr ? captured_ : this;
        if (target->OnLButtonUp(LowX(lParam), HighY(lParam)) == 0)
            HandleCommand(0, 0);
        return 0;
    }
    // Wheel messages carry screen coordinates, unlike the other mouse messages. The popup has no
    // border, so the window's corner is also the client origin: with the window at (200, 150), a
    // pointer at (250, 180) becomes (50, 30).
    case WM_MOUSEWHEEL: {
        RECT rect{};
        ::GetWindowRect(window_, &rect);
        OnMouseWheel(LowX(lParam) - rect.left, HighY(lParam) - rect.top, wParam, lParam);
        return 0;
    }
    case WM_CAPTURECHANGED:
        // When ReleaseMouse caused this message, captured_ is already null and nobody is told
        // again.
        if (Object* holder = std::exchange(captured_, nullptr))
            holder->OnMouseCaptureLost();
        return 0;
    case WM_COMMAND:
        // A rich edit scrolled: the drawn thumb follows.
        if (HIWORD(wParam) == EN_VSCROLL && lParam != 0)
            Invalidate();
        BroadcastCommand(HIWORD(wParam), LOWORD(wParam));
        if (lParam != 0 && controlCommands)
            controlCommands(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam));
        if (LOWORD(wParam) == IDOK && lParam == 0) {
            // Enter, from the dialog manager: to the focused widget, or to
            // the default widget from an edit control.
            HWND focus = ::GetFocus();
            const std::wstring name = ClassName(focus);
            if (name == WTLWidgets::kFocusHelperClass) {
                ::SendMessageW(focus, WM_KEYDOWN, VK_RETURN, 0);
            } else if (IsEditClass(name)) {
                if (Object* defaultWidget = FindDefaultObject())
                    defaultWidget->SimulateClick();
            }
        }
        return 0;
    case WM_NOTIFY:
        // A rich edit's link clicked with the left button climbs the tree.
        WTLWidgets::HandleRichEditNotification(reinterpret_cast<const NMHDR*>(lParam));
        return 0;
    case WM_CTLCOLOREDIT:
        if (controlColors) {
            if (HBRUSH brush = controlColors(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam)))
                return reinterpret_cast<LRESULT>(brush);
        }
        return ::DefWindowProcW(window_, message, wParam, lParam);
    case kRelayoutMessage:
        // The flag stays set while updates are applied, so requests made meanwhile post nothing.
        // It must be cleared before HasDeferredUpdate is asked, or the follow-up
        // PostDeferredUpdate would return without posting.
        ApplyDeferredUpdates();
        ::InvalidateRect(window_, nullptr, TRUE);
        relayoutPosted_ = false;
        if (HasDeferredUpdate())
            PostDeferredUpdate();
        ::UpdateWindow(window_);
        return 0;
    default:
        return ::DefWindowProcW(window_, message, wParam, lParam);
    }
}

void testsupport::WidgetHost::PaintInto(HDC dc, const RECT& area)
{
    // Counted before the size check, so a paint with an empty area counts too.
    ++paints;
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0)
        return;
    // Draws into a bitmap the size of the area, then copies it in one step. The shifted origin
    // lets widgets keep client coordinates: for the area (100, 50)-(140, 80) the bitmap is 40 by
    // 30 and client point (100, 50) lands on its first pixel.
    HDC memory = ::CreateCompatibleDC(dc);
    HBITMAP bitmap = ::CreateCompatibleBitmap(dc, width, height);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::SetViewportOrgEx(memory, -area.left, -area.top, nullptr);
    {
        // The inner block ends the Graphics before BitBlt, so that GDI+ has finished with the
        // memory DC when its pixels are copied.
        Gdiplus::Graphics graphics(memory);
        graphics.Clear(Gdiplus::Color(background));
        // The whole tree on every paint.
        Paint(graphics);
    }
    ::BitBlt(dc, area.left, area.top, width, height, memory, area.left, area.top, SRCCOPY);
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
}
