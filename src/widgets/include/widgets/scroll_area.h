// A vertical packer that shows more content than fits: its children are
// laid out at their full height and drawn shifted up by the scroll offset,
// clipped to the area's rectangle, with a scroll bar that a subclass draws
// and hit-tests (PaintScrollBar, IsOverThumb).
//
// Contract:
// - Children live in content coordinates: the mouse reaches them at
//   y + offset, and hosted controls below move their windows by -offset.
// - The thumb is dragged with the mouse (the area holds the capture while
//   it is dragged); the wheel moves the offset by the wheel step per notch.
// - While the content fits, the area paints and handles the mouse as a
//   plain packer and its offset stays 0.
// - UI thread only.
#pragma once

#include "widgets/packer.h"

namespace WTLWidgets {

// What a press on the thumb answers: the press was taken, no child saw it.
inline constexpr int kScrollThumbPressed = 0x7FFFFFFF;
// Pixels per wheel notch.
inline constexpr int kScrollWheelStep = 30;

class ScrollArea : public ObjectVerticalPacker {
public:
    ScrollArea(Object* parent, int minimumThumbSize);

    // Draws the bar (and thumb) over the area's rectangle.
    virtual void PaintScrollBar(Gdiplus::Graphics& graphics) = 0;
    // Whether (x, y), in dialog coordinates, is over the drawn thumb.
    virtual bool IsOverThumb(int x, int y) = 0;
    // The content is taller than the area.
    virtual bool NeedsScrollBar();
    // The length the thumb travels: the height less the thumb.
    virtual int GetTrackLength();
    // The largest offset; at least 1.
    virtual int GetMaxOffset();
    // The children's heights for the area's width, hidden ones included.
    virtual int GetContentHeight();
    virtual int GetScrollOffset();
    // Stores the offset and shifts the children by it; does not repaint.
    virtual void ScrollTo(int offset);

    int GetThumbSize();
    int GetThumbPosition();
    void ScrollToEnd();
    void ScrollToTop();
    bool IsDragging() const { return dragging_; }

    // Scrolls just enough to bring the edge of `widget` that sticks out
    // into view (both corrections add up when both edges stick out),
    // within the offset's range, and repaints.
    void EnsureVisible(Object* widget) override;
    void Paint(Gdiplus::Graphics& graphics) override;
    void OnMouseMove(int x, int y, UINT keys) override;
    void OnMouseWheel(int x, int y, WPARAM wParam, LPARAM lParam) override;
    int OnLButtonDown(int x, int y, int flag) override;
    int OnLButtonUp(int x, int y) override;
    void OnMouseCaptured() override;
    void OnMouseCaptureLost() override;

private:
    // `offset` within [0, the largest offset], and 0 while the content fits.
    int ClampOffset(int offset);

    int offset_ = 0;
    bool dragging_ = false;
    int dragStartY_ = 0;
    int dragStartThumb_ = 0;
    int minimumThumbSize_;
    int wheelStep_ = kScrollWheelStep;
};

}  // namespace WTLWidgets
