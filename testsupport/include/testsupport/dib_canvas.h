// A 32-bit top-down DIB section selected into its own memory DC: what the
// drawing tests paint into and read back, on both targets.
#pragma once

#include <windows.h>

#include <cstdint>

namespace testsupport {

struct DibCanvas {
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    uint32_t* pixels = nullptr;
    int width;
    int height;

    DibCanvas(int w, int h, uint32_t fill = 0x00FFFFFF) : width(w), height(h)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels = static_cast<uint32_t*>(bits);
        for (int i = 0; pixels != nullptr && i < w * h; ++i)
            pixels[i] = fill;
        previous = ::SelectObject(dc, bitmap);
    }
    DibCanvas(const DibCanvas&) = delete;
    DibCanvas& operator=(const DibCanvas&) = delete;
    ~DibCanvas()
    {
        ::SelectObject(dc, previous);
        ::DeleteObject(bitmap);
        ::DeleteDC(dc);
    }

    // The whole pixel, after GDI's queued drawing is done.
    uint32_t At(int x, int y) const
    {
        ::GdiFlush();
        return pixels[y * width + x];
    }
    // The colour without the alpha byte, which GDI leaves undefined.
    uint32_t Rgb(int x, int y) const { return At(x, y) & 0x00FFFFFFu; }
};

}  // namespace testsupport
