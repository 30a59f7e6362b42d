/*
 * Lets a caller paint into a memory bitmap of a rectangle's size and then hands the picture, with
 * its per-pixel alpha, to a layered window; the handles are freed by Commit or else by the
 * destructor.
 */
#include "widgets/layered_window_buffer.h"

namespace WTLWidgets {

LayeredWindowBuffer::LayeredWindowBuffer(HDC windowDc, const RECT& rect, HWND window)
    : windowDc_(windowDc),
      bufferRect_{0, 0, rect.right - rect.left, rect.bottom - rect.top},
      window_(window),
      position_{rect.left, rect.top}
{
    if (bufferRect_.right <= 0 || bufferRect_.bottom <= 0)
        return;
    memoryDc_ = ::CreateCompatibleDC(windowDc_);
    if (memoryDc_ == nullptr)
        return;
    bitmap_ = ::CreateCompatibleBitmap(windowDc_, bufferRect_.right, bufferRect_.bottom);
    if (bitmap_ != nullptr)
        previousBitmap_ = ::SelectObject(memoryDc_, bitmap_);
    ::SetViewportOrgEx(memoryDc_, 0, 0, nullptr);
}

LayeredWindowBuffer::~LayeredWindowBuffer()
{
    Free();
}

void LayeredWindowBuffer::Commit()
{
    if (memoryDc_ != nullptr && bitmap_ != nullptr) {
        HDC screen = ::GetDC(nullptr);
        SIZE size{bufferRect_.right, bufferRect_.bottom};
        POINT source{0, 0};
        // The constant alpha of 255 leaves the pixels' own alpha, with colours premultiplied by
        // it, in charge.
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        ::UpdateLayeredWindow(window_, screen, &position_, &size, memoryDc_, &source, 0, &blend, ULW_ALPHA);
        ::ReleaseDC(nullptr, screen);
    }
    Free();
}

void LayeredWindowBuffer::Free()
{
    // A bitmap cannot be deleted while a DC has it selected, so the previous one goes back first.
    if (memoryDc_ != nullptr && previousBitmap_ != nullptr)
        ::SelectObject(memoryDc_, previousBitmap_);
    previousBitmap_ = nullptr;
    if (bitmap_ != nullptr)
        ::DeleteObject(bitmap_);
    bitmap_ = nullptr;
    if (memoryDc_ != nullptr)
        ::DeleteDC(memoryDc_);
    memoryDc_ = nullptr;
}

}  // namespace WTLWidgets
