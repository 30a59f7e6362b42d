// The widget that hosts a static text with links (CStaticEx) in the widget
// tree: it makes the control when the tree first shows it, mirrors its own
// text, font and colours into it, takes the height of the wrapped text, and
// turns link clicks into the tree's link dispatch.
//
// Contract:
// - Until the control exists the widget measures 0 and is 0 high; after,
//   while it is visible in tree, it measures the control's text for a width
//   without painting it (the window keeps what it shows and where its links
//   are).
// - A link click goes to the outside handler when one is set, otherwise up
//   the tree (DispatchLinkClicked) from this widget.
// - Plain mode shows the text as it stands: for texts that are not the
//   program's own (a server's message, a file name), whose "<url=...>"
//   would otherwise become a link that the program follows.
// - Colour and font changes take effect at the control's next paint.
// - UI thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "widgets/control_widget.h"
#include "widgets/static_text.h"

namespace WTLWidgets {

class ObjectCStaticEx : public ControlWidget, public CStaticEx::LinkHandler {
public:
    ObjectCStaticEx(Object* parent, int width, int height);
    // Destroys the control's window, then the control.
    ~ObjectCStaticEx() override;

    // The control paints itself.
    void Paint(Gdiplus::Graphics& graphics) override;
    // The widget text, and the control's text laid out again.
    void SetText(const std::wstring& text) override;
    // The wrapped text's height at `width` (padding not added); 0 without a
    // control or while hidden.
    int GetHeightForWidth(int width) override;
    // The widget's height; 0 without a control or while hidden.
    int GetActualHeight() override;
    void SetTextColor(Gdiplus::ARGB color) override;
    void SetBackgroundColor(Gdiplus::ARGB color) override;
    // Shows or hides the control, and takes the height of its text at the
    // current width (padding added) as height and fixed height.
    void ShowNativeWindows() override;
    void RecreateFont() override;
    std::unique_ptr<ControlHolder> CreateControl(HWND parentWindow) override;

    // An outside handler for link clicks (null: the tree's dispatch); kept
    // for the control when it does not exist yet. Stays the caller's.
    virtual void SetLinkHandler(CStaticEx::LinkHandler* handler);
    void SetCentered();
    // Plain mode (see the contract); takes effect at once.
    void SetPlainMode(bool plain);

    // The hosted control, or null before it is made.
    CStaticEx* GetStaticControl() const { return control_.get(); }

    // The control's link clicks without an outside handler.
    void OnLinkClicked(const wchar_t* target) override;

private:
    // The control exists and the widget is visible with its ancestors.
    bool IsShowingControl() const;

    std::unique_ptr<CStaticEx> control_;
    bool created_ = false;
    bool underlineLinks_ = true;
    bool centered_ = false;
    bool plain_ = false;
    CStaticEx::LinkHandler* linkHandler_ = nullptr;
    // The normal text colour last set (the base widget's start value).
    Gdiplus::ARGB textColor_ = 0xFFFFFFFF;
};

}  // namespace WTLWidgets
