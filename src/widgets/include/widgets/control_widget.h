// A widget that hosts a real child window of the dialog (an edit box, a
// rich edit, a static text) and keeps it in step with the widget tree.
//
// Contract:
// - The control is made lazily, the first time the widget's own visible
//   flag is set while the dialog window exists (EnsureControl); it is never
//   made again, and it is destroyed with the widget.
// - The window sits at the widget's rectangle shifted by the scroll offset
//   its scroll area passed down (SetScrollOffset), at the bottom of the
//   dialog's z-order; with a clip object its window region is the part of
//   the clip object's rectangle that it covers.
// - It is shown while the widget is visible in tree and hidden otherwise,
//   so hiding any ancestor hides it.
// - The control itself takes the keyboard focus: the widget makes no focus
//   window, and IsFocused answers whether the control has the focus.
// - UI thread only.
#pragma once

#include <windows.h>

#include <memory>

#include "widgets/object.h"

namespace WTLWidgets {

// Owns a hosted control's window: destroying the holder destroys the
// window. Subclasses hold more (a subclassed procedure to restore).
class ControlHolder {
public:
    explicit ControlHolder(HWND window) : window_(window) {}
    ControlHolder(const ControlHolder&) = delete;
    ControlHolder& operator=(const ControlHolder&) = delete;
    virtual ~ControlHolder();

    HWND GetWindow() const { return window_; }

private:
    HWND window_;
};

class ControlWidget : public Object {
public:
    // A plain widget with the control id `id`, focusable (tab stop), of
    // current and fixed width `width` and current height `height`.
    ControlWidget(Object* parent, int id, int width, int height);
    // Destroys the control (if any), then the widget.
    ~ControlWidget() override;

    // The holder of the control, none before it exists.
    virtual ControlHolder* GetControl();
    // Makes the control as a child of `parentWindow`; null when that fails.
    virtual std::unique_ptr<ControlHolder> CreateControl(HWND parentWindow) = 0;

    // Makes the control when there is none yet, the own visible flag is set
    // and the dialog window exists; answers whether a control exists.
    bool EnsureControl();
    // Moves, sizes, clips and repaints the control (see the contract);
    // nothing while updates are suspended or when there is no control.
    void UpdateControlPosition();
    // The control's window, or null.
    HWND GetControlWindow();
    int GetControlId() const { return controlId_; }
    int GetScrollShiftX() const { return shiftX_; }
    int GetScrollShiftY() const { return shiftY_; }

    void SetFocused(bool focused) override;
    bool IsFocused() const override;
    void Show() override;
    void Hide() override;
    void Arrange() override;
    void SetScrollOffset(int dx, int dy) override;
    void SetPosition(int x, int y) override;
    void SetWidth(int width) override;
    void SetHeight(int height) override;
    void SetFixedWidth(int width) override;
    void SetFixedHeight(int height) override;
    void ShowNativeWindows() override;
    void HideNativeWindows() override;
    void RepositionNativeWindows() override;
    void CreateFocusWindow() override;
    void DestroyFocusWindow() override;

protected:
    // Destroys the control now; a subclass whose resources the control
    // uses (a font) calls it before it frees them.
    void DestroyControl();

private:
    // Shows the control and puts it in place when the widget is visible in
    // tree, hides it otherwise.
    void SyncControlVisibility();

    int controlId_;
    std::unique_ptr<ControlHolder> control_;
    int shiftX_ = 0;
    int shiftY_ = 0;
};

}  // namespace WTLWidgets
