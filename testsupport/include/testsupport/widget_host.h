// A top-level window whose client area is a widget tree, doing for the tree
// what a dialog does as its root: it holds the one mouse capture, gives the
// focus back to its own tab-stop child, posts message 1025 to apply
// deferred updates and repaint, paints the tree through a memory DC, feeds
// the tree with the window's mouse messages and routes Enter (IDOK from the
// dialog manager) to the focused widget, or to the default widget when the
// focus is in an edit control. A rich edit's link clicked with the left
// button climbs the tree from its widget, and its scroll notices repaint.
// Commands and links that climb to it are recorded; the child controls' notifications and colour requests go to
// the handlers a test sets, as a page handles them.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "widgets/packer.h"

namespace testsupport {

class WidgetHost : public WTLWidgets::ObjectVerticalPacker {
public:
    // The message that applies deferred updates and repaints.
    static constexpr UINT kRelayoutMessage = WM_USER + 1;

    // A shown popup window of that client size at (left, top) of the
    // screen, on the calling thread; the root is shown too. GDI+ must be
    // started.
    WidgetHost(int width, int height, int left = 0, int top = 0);
    ~WidgetHost() override;

    HWND Window() const { return window_; }
    HWND TabStopWindow() const { return tabStop_; }

    // Handles the calling thread's messages, the dialog manager first, until
    // none are left.
    void Pump();

    bool IsHost() const override { return true; }
    HWND GetHostWindow() override { return window_; }
    Object* GetCapturedObject() override { return captured_; }
    void CaptureMouse(Object* widget) override;
    void ReleaseMouse(Object* widget) override;
    void ReturnFocus() override;
    void Invalidate() override { PostDeferredUpdate(); }
    void PostDeferredUpdate() override;
    void OnLayoutChanged() override;
    bool HandleEvent(uint32_t) override { return false; }
    bool HandleLinkClicked(const std::wstring& target) override;
    bool HandleCommand(int id, int parameter) override;

    // What climbed to the root, oldest first.
    std::vector<std::pair<int, int>> commands;
    std::vector<std::wstring> links;
    // WM_COMMAND from a child control: notification code, control id and
    // the control's window.
    std::function<void(int code, int id, HWND control)> controlCommands;
    // WM_CTLCOLOREDIT: the brush for the control, or null for the default.
    std::function<HBRUSH(HWND control, HDC dc)> controlColors;
    // Paints of the window so far.
    int paints = 0;
    Gdiplus::ARGB background = 0xFFFFFFFF;

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void PaintInto(HDC dc, const RECT& area);

    HWND window_ = nullptr;
    // Set while a relayout message is on its way.
    std::atomic<bool> relayoutPosted_{false};
    HWND tabStop_ = nullptr;
    Object* captured_ = nullptr;
};

}  // namespace testsupport
