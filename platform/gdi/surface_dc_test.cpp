// DCs over a window's surface, as the window layer makes them for painting.
#include "gdi/surface_dc.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

uint32_t PixelAt(cairo_surface_t* surface, int x, int y)
{
    // Cairo may hold drawing back, so the flush has to come before the memory is read.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Rows are stride bytes apart and a pixel takes 4 bytes, so this suits 32-bit surfaces only.
    // With a stride of 48, pixel (3, 3) lies at byte 3 * 48 + 12 = 156.
    return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
}

TEST(SurfaceDc, DrawsAtItsOriginInsideItsClipAndHandsItsSurfaceBack)
{
    // A new image surface is fully transparent, which is why untouched pixels are expected to be 0
    // below.
    cairo_surface_t* window = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 12, 12);
    HDC dc = winsim::CreateSurfaceDC(window, POINT{2, 3}, RECT{2, 3, 8, 7});
    ASSERT_NE(dc, nullptr);
    // The DC holds its own reference: the window may drop the surface first.
    cairo_surface_destroy(window);

    winsim::DcTarget target;
    ASSERT_TRUE(winsim::GetDcTarget(dc, target));
    ASSERT_NE(target.surface, nullptr);
    EXPECT_EQ(target.origin.x, 2);
    EXPECT_EQ(target.origin.y, 3);
    EXPECT_EQ(target.clip.bottom, 7);

    // A memory DC with an opaque red bitmap, copied over the whole client.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 20;
    // A negative height makes the rows run from the top down.
    info.bmiHeader.biHeight = -20;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    for (int i = 0; i < 400; ++i)
        static_cast<uint32_t*>(bits)[i] = 0xFFFF0000;
    HDC memory = ::CreateCompatibleDC(dc);
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(::SelectObject(dc, bitmap), nullptr) << "no bitmap goes into a window's DC";
    // This moves logical (0, 0) from surface (2, 3) to (3, 3), while the clip stays where it was.
    // Column 2 is therefore inside the clip but left unpainted.
    ASSERT_TRUE(::SetViewportOrgEx(dc, 1, 0, nullptr));
    ASSERT_TRUE(::BitBlt(dc, 0, 0, 20, 20, memory, 0, 0, SRCCOPY));

    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            // Logical (0, 0) is surface (3, 3); the clip ends the copy.
            const bool painted = x >= 3 && x < 8 && y >= 3 && y < 7;
            // The copy is 20 by 20, yet only 5 columns by 4 rows may change.
            EXPECT_EQ(PixelAt(target.surface, x, y), painted ? 0xFFFF0000u : 0u);
        }

    ::SelectObject(memory, previous);
    ::DeleteDC(memory);
    ::DeleteObject(bitmap);
    EXPECT_TRUE(::DeleteDC(dc));
    // The handle is dead after DeleteDC, and so is the borrowed target.surface, so the pixels had
    // to be read earlier.
    EXPECT_FALSE(winsim::GetDcTarget(dc, target));
}

TEST(SurfaceDc, MemoryDcTargetIsItsSelectedBitmap)
{
    HDC memory = ::CreateCompatibleDC(nullptr);
    // A fresh memory DC holds a monochrome bitmap, so a bitmap compatible with it has one bit per
    // pixel, hence the A1 format below.
    HBITMAP mono = ::CreateCompatibleBitmap(memory, 5, 6);
    HGDIOBJ stock = ::SelectObject(memory, mono);
    ASSERT_TRUE(::SetViewportOrgEx(memory, 4, 1, nullptr));
    winsim::DcTarget target;
    ASSERT_TRUE(winsim::GetDcTarget(memory, target));
    EXPECT_EQ(target.surface, winsim::GetBitmapSurface(mono));
    EXPECT_EQ(cairo_image_surface_get_format(target.surface), CAIRO_FORMAT_A1);
    EXPECT_EQ(target.origin.x, 4);
    EXPECT_EQ(target.origin.y, 1);
    // No clip was set on this DC, so the clip is the whole 5 by 6 bitmap, and the viewport origin
    // does not shift it.
    EXPECT_EQ(target.clip.right, 5);
    EXPECT_EQ(target.clip.bottom, 6);
    ::SelectObject(memory, stock);
    // The bitmap can be deleted only because the stock one was selected back first.
    EXPECT_TRUE(::DeleteObject(mono));
    EXPECT_EQ(winsim::GetBitmapSurface(mono), nullptr);
    ::DeleteDC(memory);
}

}  // namespace
