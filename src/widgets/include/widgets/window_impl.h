// A C++ object behind a window of a class of its own: the class is
// registered at the first window, under a name generated for the C++ class,
// and every message of the window reaches the object's
// ProcessWindowMessage from WM_NCCREATE (the object comes in as the
// creation parameter) until WM_NCDESTROY, after which the object lets go of
// the window and hears OnFinalMessage. Native controls of the widget tree
// and the dialog base are built on it.
//
// Once it has a window the object belongs to the window's thread: Windows
// lets only that thread destroy the window (from any other DestroyWindow
// fails and the window would outlive the object) and calls its procedure
// there. Builds with owner-thread checks (foundation/thread_check.h) report
// the calls below made from another thread.
#pragma once

#include <windows.h>

#include <string>

namespace WTLWidgets {

// The styles a window class's windows are created with when Create is
// given none.
template <DWORD Style, DWORD ExStyle = 0>
struct WindowTraits {
    static constexpr DWORD kStyle = Style;
    static constexpr DWORD kExStyle = ExStyle;
};

using ChildWindowTraits = WindowTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN>;

class WindowImplBase {
public:
    WindowImplBase() = default;
    WindowImplBase(const WindowImplBase&) = delete;
    WindowImplBase& operator=(const WindowImplBase&) = delete;

    // The object's handling of one message: true when it handled it, with
    // the answer in `result`; false leaves the message to DefWindowProc.
    virtual bool ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      LRESULT& result) = 0;
    // Destroys the window when it is still there.
    virtual ~WindowImplBase();
    // The procedure the class is registered with.
    virtual WNDPROC GetWindowProc();
    // After the window's last message (WM_NCDESTROY), with the object
    // already detached from it. Nothing by default.
    virtual void OnFinalMessage(HWND window);

    HWND GetHandle() const { return window_; }
    bool IsWindow() const { return window_ != nullptr && ::IsWindow(window_) != FALSE; }
    BOOL DestroyWindow();
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // The window procedure of every such class.
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Registers the class at its first use (CS_HREDRAW | CS_VREDRAW |
    // CS_DBLCLKS, the window colour as background, the arrow cursor) and
    // creates a window of it for this object; null when either fails (the
    // last error says why) or the object already has a window.
    HWND CreateOfClass(const wchar_t* className, HWND parent, const RECT& rect, const wchar_t* title, DWORD style,
                       DWORD exStyle, UINT id);
    // A class name for the C++ class that `tag` (an address of its own)
    // stands for; the same tag always gives the same name.
    static std::wstring GeneratedClassName(const void* tag);

private:
    // Reports a call of `operation` made off the window's thread; nothing
    // without a window or in builds without owner-thread checks.
    void CheckWindowThread(const char* operation) const;

    HWND window_ = nullptr;
};

// The template a C++ class `T` derives from: `class T : public
// WindowImpl<T> { ... }`. Every window of T is of one class.
template <class T, class Traits = ChildWindowTraits>
class WindowImpl : public WindowImplBase {
public:
    static const wchar_t* GetWndClassName()
    {
        static const std::wstring name = GeneratedClassName(&kTag);
        return name.c_str();
    }

    // A style of 0 (and an extended style of 0) takes the traits' own.
    HWND Create(HWND parent, const RECT& rect = RECT{0, 0, 0, 0}, const wchar_t* title = nullptr, DWORD style = 0,
                DWORD exStyle = 0, UINT id = 0)
    {
        return CreateOfClass(GetWndClassName(), parent, rect, title, style != 0 ? style : Traits::kStyle,
                             exStyle != 0 ? exStyle : Traits::kExStyle, id);
    }

private:
    // One per class T: its address names the class.
    static inline const char kTag = 0;
};

}  // namespace WTLWidgets
