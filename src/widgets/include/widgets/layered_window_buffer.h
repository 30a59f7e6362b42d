// An off-screen buffer for a layered window (WS_EX_LAYERED): the caller
// paints into its memory DC with per-pixel alpha (GDI+), and Commit shows
// it on the window with UpdateLayeredWindow.
#pragma once

#include <windows.h>

namespace WTLWidgets {

class LayeredWindowBuffer {
public:
    // `rect` is the window's place on the screen: its left and top become
    // the window position, its size the buffer's. For an empty rectangle (no
    // width or no height) no buffer is made and Commit shows nothing.
    LayeredWindowBuffer(HDC windowDc, const RECT& rect, HWND window);
    // Frees a buffer that was never committed.
    ~LayeredWindowBuffer();
    LayeredWindowBuffer(const LayeredWindowBuffer&) = delete;
    LayeredWindowBuffer& operator=(const LayeredWindowBuffer&) = delete;

    // The DC to paint into (null for an empty rectangle or after Commit);
    // its origin is the window's top-left corner.
    HDC GetDC() const { return memoryDc_; }
    const RECT& GetBufferRect() const { return bufferRect_; }

    // Shows the buffer on the window at the kept position (source over with
    // the buffer's own alpha, ULW_ALPHA) and frees the buffer. Only the first
    // call does anything.
    void Commit();

private:
    void Free();

    HDC windowDc_ = nullptr;
    HDC memoryDc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previousBitmap_ = nullptr;
    RECT bufferRect_{0, 0, 0, 0};
    HWND window_ = nullptr;
    POINT position_{0, 0};
};

}  // namespace WTLWidgets
