/*
 * Scrolls a vertical stack of children taller than the area, using a thumb whose size and place
 * are computed from the content height and one stored offset. Children keep their unscrolled
 * content positions: painting shifts them up by the offset, and mouse points get the offset added
 * before they go on to the packer. Wheel, thumb drag and EnsureVisible all end in ScrollTo, then
 * repaint. When the content fits, painting and mouse clicks run as in a plain packer.
 */
#include "widgets/scroll_area.h"

#include <algorithm>
#include <cstdint>

WTLWidgets::ScrollArea::ScrollArea(Object* parent, int minimumThumbSize)
    : ObjectVerticalPacker(parent), minimumThumbSize_(minimumThumbSize)
{
    AppendClassName(L"ScrollArea");
}

bool WTLWidgets::ScrollArea::NeedsScrollBar()
{
    return GetActualHeight() < GetContentHeight();
}

int WTLWidgets::ScrollArea::GetContentHeight()
{
    const int width = GetWidth();
    int64_t sum = 0;
    // Hidden children count too. The sum is kept in 64 bits and clamped, so huge content cannot
    // wrap to a negative height.
    for (Object* child : GetChildren())
        sum += child->GetHeightForWidth(width);
    return static_cast<int>(std::clamp<int64_t>(sum, 0, INT32_MAX));
}

int WTLWidgets::ScrollArea::GetMaxOffset()
{
    // A divisor of the thumb's arithmetic: never 0.
    return std::max(GetContentHeight() - GetActualHeight(), 1);
}

int WTLWidgets::ScrollArea::GetThumbSize()
{
    const int content = GetContentHeight();
    if (content == 0)
        return 0;
    const int64_t height = GetActualHeight();
    // For 1000 in a view of 200 this gives 40. Content that fits gives more than the view (150 in
    // 200: 266), which makes the track negative.
    return std::max(static_cast<int>(height * height / content), minimumThumbSize_);
}

int WTLWidgets::ScrollArea::GetTrackLength()
{
    if (GetContentHeight() == 0)
        return GetActualHeight();
    return GetActualHeight() - GetThumbSize();
}

int WTLWidgets::ScrollArea::GetThumbPosition()
{
    if (!NeedsScrollBar())
        return 0;
    // 64 bits: a long text's offset times the track passes 2^31.
    return static_cast<int>(static_cast<int64_t>(GetScrollOffset()) * GetTrackLength() / GetMaxOffset());
}

int WTLWidgets::ScrollArea::GetScrollOffset()
{
    return offset_;
}

// Takes the offset as given, so callers must pass one in range.
void WTLWidgets::ScrollArea::ScrollTo(int offset)
{
    offset_ = offset;
    SetScrollOffset(0, -offset);
}

void WTLWidgets::ScrollArea::ScrollToEnd()
{
    ScrollTo(GetMaxOffset());
}

void WTLWidgets::ScrollArea::ScrollToTop()
{
    ScrollTo(0);
}

int WTLWidgets::ScrollArea::ClampOffset(int offset)
{
    // The largest offset is at least 1 even when the content fits; an
    // offset there would shift hosted controls under a view that is drawn
    // unshifted.
    if (!NeedsScrollBar())
        return 0;
    return std::clamp(offset, 0, GetMaxOffset());
}

void WTLWidgets::ScrollArea::EnsureVisible(Object* widget)
{
    if (widget == nullptr || !widget->IsVisibleInTree())
        return;
    const int offset = GetScrollOffset();
    const int top = GetY();
    const int view = GetActualHeight();
    // Both distances are relative to the current view. With a view of 200 at offset 0, a block 100
    // high at content 300 has 200 below, so the offset becomes 200.
    const int below = widget->GetY() + widget->GetActualHeight() - top - view - offset;
    const int above = widget->GetY() - top - offset;
    int wanted = offset;
    if (below > 0)
        wanted += below;
    if (above < 0)
        wanted += above;
    ScrollTo(ClampOffset(wanted));
    Invalidate();
}

void WTLWidgets::ScrollArea::Paint(Gdiplus::Graphics& graphics)
{
    if (!IsVisibleInTree())
        return;
    if (!NeedsScrollBar()) {
        ObjectVerticalPacker::Paint(graphics);
        return;
    }
    // The bar first: content reaching under it covers it.
    PaintScrollBar(graphics);
    // Set before the translation, so the clip stays on the view while the content moves beneath
    // it.
    graphics.SetClip(Gdiplus::Rect(GetX(), GetY(), GetCurrentWidth(), GetActualHeight()), Gdiplus::CombineModeReplace);
    graphics.TranslateTransform(0.0f, static_cast<Gdiplus::REAL>(-GetScrollOffset()));
    ObjectVerticalPacker::Paint(graphics);
    graphics.ResetTransform();
    graphics.ResetClip();
}

int WTLWidgets::ScrollArea::OnLButtonDown(int x, int y, int flag)
{
    if (!IsVisibleInTree())
        return 0;
    if (NeedsScrollBar()) {
        // The thumb is tested with the unshifted point, because the bar does not scroll with the
        // content.
        if (IsOverThumb(x, y)) {
            dragStartY_ = y;
            dragStartThumb_ = GetThumbPosition();
            CaptureMouse(this);
            return kScrollThumbPressed;
        }
        y += GetScrollOffset();
        flag = 0;
    }
    return ObjectVerticalPacker::OnLButtonDown(x, y, flag);
}

void WTLWidgets::ScrollArea::OnMouseMove(int x, int y, UINT keys)
{
    if (!IsVisibleInTree())
        return;
    const bool needsBar = NeedsScrollBar();
    if (dragging_ && needsBar) {
        // With a track of 160 and a largest offset of 800, a pull of 40 from the top scrolls to
        // 200.
        const int thumb = std::max(0, dragStartThumb_ + (y - dragStartY_));
        const int track = GetTrackLength();
        const int offset =
            track <= 0 ? 0 : static_cast<int>(static_cast<int64_t>(std::min(track, thumb)) * GetMaxOffset() / track);
        ScrollTo(offset);
        Invalidate();
        return;
    }
    if (needsBar)
        y += GetScrollOffset();
    ObjectVerticalPacker::OnMouseMove(x, y, keys);
}

int WTLWidgets::ScrollArea::OnLButtonUp(int x, int y)
{
    if (!IsVisibleInTree())
        return 0;
    if (NeedsScrollBar()) {
        ReleaseMouse(this);
        y += GetScrollOffset();
    }
    return ObjectVerticalPacker::OnLButtonUp(x, y);
}

void WTLWidgets::ScrollArea::OnMouseWheel(int, int, WPARAM wParam, LPARAM)
{
    if (!IsVisibleInTree())
        return;
    // Only the sign counts: a message of two notches still moves one step.
    const auto delta = static_cast<short>(HIWORD(static_cast<DWORD>(wParam)));
    const int offset = GetScrollOffset();
    const int wanted = ClampOffset(delta < 0 ? offset + wheelStep_ : offset - wheelStep_);
    if (wanted == offset)
        return;
    ScrollTo(wanted);
    Invalidate();
}

// Dragging follows the mouse capture, so losing the capture ends the drag.
void WTLWidgets::ScrollArea::OnMouseCaptured()
{
    dragging_ = true;
}

void WTLWidgets::ScrollArea::OnMouseCaptureLost()
{
    dragging_ = false;
}
