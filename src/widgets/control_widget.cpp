/*
 * Hosts a native child window inside the widget tree: the widget holds position, size and
 * visibility, and pushes them to the window it owns through a ControlHolder. The window is made
 * lazily by EnsureControl, which the position, visibility and focusing paths go through, so it
 * appears once the widget is visible and has a host window. Geometry setters store the value in
 * Object first and then call UpdateControlPosition, which reads it all back. Visibility changes go
 * through SyncControlVisibility, which also places the window again whenever it shows it.
 */
#include "widgets/control_widget.h"

#include <algorithm>

// DestroyWindow works only on the thread that created the window, so the holder has to be released
// on that thread.
WTLWidgets::ControlHolder::~ControlHolder()
{
    if (window_ != nullptr)
        ::DestroyWindow(window_);
}

// While this constructor runs, the setters resolve to this class's own versions and reach
// EnsureControl. The widget is not yet visible, so CreateControl is not called before the derived
// class exists.
WTLWidgets::ControlWidget::ControlWidget(Object* parent, int id, int width, int height)
    : Object(parent, 0), controlId_(id)
{
    AppendClassName(L"ControlWidget");
    SetFocusMode(kFocusTabStop);
    SetWidth(width);
    SetFixedWidth(width);
    SetHeight(height);
    SetId(id);
}

WTLWidgets::ControlWidget::~ControlWidget()
{
    // Runs in the body so that the child window is gone before the Object part is torn down.
    DestroyControl();
}

void WTLWidgets::ControlWidget::DestroyControl()
{
    control_.reset();
}

WTLWidgets::ControlHolder* WTLWidgets::ControlWidget::GetControl()
{
    return control_.get();
}

HWND WTLWidgets::ControlWidget::GetControlWindow()
{
    ControlHolder* control = GetControl();
    return control != nullptr ? control->GetWindow() : nullptr;
}

bool WTLWidgets::ControlWidget::EnsureControl()
{
    // Tests the widget's own flag, not the tree's, so a widget shown under a hidden ancestor still
    // gets its window. A failed creation is not remembered: the next call tries again.
    if (control_ == nullptr && IsVisibleFlag()) {
        if (HWND host = GetHostWindow(); host != nullptr)
            control_ = CreateControl(host);
    }
    return control_ != nullptr;
}

void WTLWidgets::ControlWidget::UpdateControlPosition()
{
    // While updates are suspended nothing is moved or created here; the widget keeps the new
    // values and the next call that gets through applies them all.
    if (AreUpdatesSuspended() || !EnsureControl())
        return;
    HWND window = control_->GetWindow();
    const int left = GetX() + shiftX_;
    const int top = GetY() + shiftY_;
    const int width = GetCurrentWidth();
    const int height = GetActualHeight();
    if (Object* clip = GetClipObject(); clip != nullptr) {
        // The visible part, in the control's own coordinates; nothing
        // visible gives an empty region, which hides the whole control.
        const int clipLeft = std::max(clip->GetX(), left);
        const int clipTop = std::max(clip->GetY(), top);
        const int clipRight = std::min(clip->GetX() + clip->GetCurrentWidth(), left + width);
        const int clipBottom = std::min(clip->GetY() + clip->GetActualHeight(), top + height);
        // SetWindowRgn takes coordinates relative to the window, hence the subtraction of left and
        // top. With top 55, height 30 and a clip object spanning 20 to 70, clipBottom is 70 and
        // the region ends at 70 - 55 = 15.
        HRGN region = clipRight > clipLeft && clipBottom > clipTop
                          ? ::CreateRectRgn(clipLeft - left, clipTop - top, clipRight - left, clipBottom - top)
                          : ::CreateRectRgn(0, 0, 0, 0);
        // The window owns the region from here on; a refused one is ours.
        if (region != nullptr && ::SetWindowRgn(window, region, TRUE) == 0)
            ::DeleteObject(region);
    }
    ::SetWindowPos(window, HWND_BOTTOM, left, top, width, height, 0);
    ::RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

void WTLWidgets::ControlWidget::SyncControlVisibility()
{
    // A widget that is hidden before it ever had a control stops here, so hiding never creates a
    // window.
    if (!EnsureControl())
        return;
    if (IsVisibleInTree()) {
        ::ShowWindow(control_->GetWindow(), SW_SHOW);
        UpdateControlPosition();
    } else {
        ::ShowWindow(control_->GetWindow(), SW_HIDE);
    }
}

void WTLWidgets::ControlWidget::SetFocused(bool focused)
{
    if (!focused) {
        ReturnFocus();
        return;
    }
    if (EnsureControl())
        ::SetFocus(control_->GetWindow());
}

bool WTLWidgets::ControlWidget::IsFocused() const
{
    // Asks Windows rather than a stored flag. Focus on a child of the control does not count,
    // since only the control's own handle is compared.
    return control_ != nullptr && ::GetFocus() == control_->GetWindow();
}

void WTLWidgets::ControlWidget::Show()
{
    if (IsVisibleFlag())
        return;
    // The flag has to be set first, because EnsureControl refuses to make a control for a widget
    // that is not visible.
    SetVisible(true);
    SyncControlVisibility();
}

void WTLWidgets::ControlWidget::Hide()
{
    if (!IsVisibleFlag())
        return;
    SetVisible(false);
    SyncControlVisibility();
}

void WTLWidgets::ControlWidget::Arrange()
{
    Object::Arrange();
    UpdateControlPosition();
}

void WTLWidgets::ControlWidget::SetScrollOffset(int dx, int dy)
{
    shiftX_ = dx;
    shiftY_ = dy;
    Object::SetScrollOffset(dx, dy);
    UpdateControlPosition();
}

void WTLWidgets::ControlWidget::SetPosition(int x, int y)
{
    if (x == GetX() && y == GetY())
        return;
    Object::SetPosition(x, y);
    UpdateControlPosition();
}

void WTLWidgets::ControlWidget::SetWidth(int width)
{
    if (width == GetCurrentWidth())
        return;
    Object::SetWidth(width);
    UpdateControlPosition();
}

void WTLWidgets::ControlWidget::SetHeight(int height)
{
    if (height == GetActualHeight())
        return;
    Object::SetHeight(height);
    UpdateControlPosition();
}

void WTLWidgets::ControlWidget::SetFixedWidth(int width)
{
    if (width == GetFixedWidth())
        return;
    Object::SetFixedWidth(width);
    UpdateControlPosition();
}

void WTLWidgets::ControlWidget::SetFixedHeight(int height)
{
    if (height == GetFixedHeight())
        return;
    Object::SetFixedHeight(height);
    UpdateControlPosition();
}

void WTLWidgets::ControlWidget::ShowNativeWindows()
{
    Object::ShowNativeWindows();
    // Despite the method's name this may hide: the choice follows the widget's visibility in the
    // tree, so a widget hidden on its own stays hidden.
    SyncControlVisibility();
}

void WTLWidgets::ControlWidget::HideNativeWindows()
{
    Object::HideNativeWindows();
    SyncControlVisibility();
}

void WTLWidgets::ControlWidget::RepositionNativeWindows()
{
    Object::RepositionNativeWindows();
    UpdateControlPosition();
}

void WTLWidgets::ControlWidget::CreateFocusWindow() {}

void WTLWidgets::ControlWidget::DestroyFocusWindow() {}
