// A read-only, word-wrapping, link-detecting "RichEdit20W" control hosted
// in the widget tree, showing RTF text, with a thumb drawn by the widget
// tree over the control's own scroll bar (which the control's window region
// hides) while the text is taller than the view.
//
// Contract:
// - The control needs "riched20.dll" loaded (the program loads it at start).
// - Text set before the control exists is kept as the widget text and
//   streamed into the control when it is made.
// - The text is RTF; its characters of 8 bits are streamed as bytes, and a
//   wider character (which a byte would corrupt) as its "\u" escape.
// - The drawn thumb reads the control's own scroll range and position, so
//   it follows whatever scrolled the control (wheel, keys, auto-scrolling);
//   dragging it scrolls the control.
// - Link clicks and scroll events reach the dialog as the control's
//   notifications; the dialog hands them to HandleRichEditNotification.
// - UI thread only.
#pragma once

#include <windows.h>
#include <richedit.h>

#include <memory>
#include <string>

#include "widgets/control_widget.h"
#include "widgets/scroll_area.h"

namespace WTLWidgets {

class RichEditWidget;

// The colour of the drawn thumb: a half-transparent dark blue.
inline constexpr Gdiplus::ARGB kRichEditThumbColor = 0x8000204D;
// The smallest drawn thumb.
inline constexpr int kRichEditMinimumThumb = 20;
// The event mask bits the widget adds: links, scroll notifications, scroll
// events (the wheel) and 0x400.
inline constexpr DWORD kRichEditEvents = 0x0400040C;

// The bar drawn over the control's hidden scroll bar.
class RichEditWidgetScroll : public ScrollArea {
public:
    RichEditWidgetScroll(RichEditWidget* owner, int minimumThumbSize);

    // Only while the text is taller than the view; otherwise no thumb is
    // drawn and the strip shows the background.
    bool NeedsScrollBar() override;
    // The control's scroll range (0 before the control exists).
    int GetContentHeight() override;
    // The control's scroll position.
    int GetScrollOffset() override;
    // Scrolls the control to `offset`.
    void ScrollTo(int offset) override;
    void Paint(Gdiplus::Graphics& graphics) override;
    void PaintScrollBar(Gdiplus::Graphics& graphics) override;
    bool IsOverThumb(int x, int y) override;

private:
    // The control's vertical scroll information, false without a control.
    bool ReadScrollInfo(SCROLLINFO& info);

    RichEditWidget* owner_;
};

// Holds the control's window for its widget: its address is the window's
// user data, and it keeps the window procedure it replaced.
class RichEditWindow : public ControlHolder {
public:
    RichEditWindow(HWND window, RichEditWidget* owner);
    // Restores the window procedure and clears the user data before the
    // window is destroyed.
    ~RichEditWindow() override;

    RichEditWidget* GetOwner() const { return owner_; }
    WNDPROC GetPreviousProcedure() const { return previous_; }

    // The widget of a control window made by a RichEditWidget, or null.
    static RichEditWidget* GetOwnerWidget(HWND window);

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    RichEditWidget* owner_;
    WNDPROC previous_ = nullptr;
};

class RichEditWidget : public ControlWidget {
public:
    // A hosted control of `width` x `height` with the drawn bar as a shown
    // child, white behind both.
    RichEditWidget(Object* parent, int id, int width, int height);
    ~RichEditWidget() override;

    std::unique_ptr<ControlHolder> CreateControl(HWND parentWindow) override;

    // Makes the control when it is due; the control's text is not read
    // back (always empty).
    virtual std::wstring GetText();
    // Streams RTF `text` into the control, or keeps it until the control
    // is made.
    void SetText(const std::wstring& text) override;
    // The widget's, the control's and the bar's background.
    void SetBackgroundColor(Gdiplus::ARGB color) override;
    // As a hosted control, and the region and drawn bar put in place.
    void Show() override;
    void ShowNativeWindows() override;
    // Places the control, hides its own bar behind a window region and puts
    // the drawn bar over it.
    void Arrange() override;
    // Passed on to the control as it came; the children are not told.
    void OnMouseWheel(int x, int y, WPARAM wParam, LPARAM lParam) override;

    // Removes the drawn bar: the control then shows all of its width.
    void DestroyScrollArea();
    // The drawn bar, or null after DestroyScrollArea.
    RichEditWidgetScroll* GetScrollBar() const { return scrollBar_; }

private:
    // Streams `text` into the control's window.
    static void StreamInto(HWND window, const std::wstring& text);
    // The control's window region without its own bar, and the drawn bar
    // over that bar; nothing without a control.
    void ArrangeControl();

    RichEditWidgetScroll* scrollBar_ = nullptr;
    // Set before the control existed: streamed in when it is made (kept
    // apart from the widget text, which the widget would draw as it stands).
    std::wstring pendingText_;
};

// What the dialog does with a rich edit widget's WM_NOTIFY: a link clicked
// with the left button (released over it) becomes DispatchLinkClicked of
// the link's text on the control's widget. True when it was such a click.
bool HandleRichEditNotification(const NMHDR* header);

}  // namespace WTLWidgets
