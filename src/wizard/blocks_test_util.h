// What the tests of the wizard's building blocks share: GDI+ for the whole
// program, a root to build widgets under, a tree painted into a bitmap and
// the brand colours published for one test.
#pragma once

#include <windows.h>

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "widgets/image_cache.h"
#include "widgets/object.h"
#include "wizard/widget_makers.h"

namespace blocks_test {

class GdiplusEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override
    {
        WTLUtils::ImageCache::Release();
        Gdiplus::GdiplusShutdown(token_);
    }

private:
    ULONG_PTR token_ = 0;
};

// `root` painted over white into a bitmap of that size.
inline std::unique_ptr<Gdiplus::Bitmap> Render(WTLWidgets::Object& root, int width, int height)
{
    auto canvas = std::make_unique<Gdiplus::Bitmap>(width, height);
    Gdiplus::Graphics graphics(canvas.get());
    graphics.Clear(Gdiplus::Color(0xFFFFFFFF));
    root.Paint(graphics);
    return canvas;
}

inline Gdiplus::ARGB PixelAt(Gdiplus::Bitmap& bitmap, int x, int y)
{
    Gdiplus::Color color;
    bitmap.GetPixel(x, y, &color);
    return color.GetValue();
}

// `color` laid over opaque white.
inline Gdiplus::ARGB OverWhite(uint32_t color)
{
    const uint32_t alpha = color >> 24;
    uint32_t out = 0xFF000000;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t channel = (color >> shift) & 0xFF;
        out |= ((channel * alpha + 255 * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

// The even mix of two opaque colours.
inline Gdiplus::ARGB Mix(uint32_t a, uint32_t b)
{
    uint32_t out = 0xFF000000;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= ((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + 1) / 2) << shift;
    return out;
}

// True when every channel differs by at most `tolerance`.
inline bool Near(uint32_t a, uint32_t b, int tolerance = 2)
{
    for (int shift = 0; shift <= 24; shift += 8) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    }
    return true;
}

// Publishes `colors` for one test and an empty table afterwards.
class PublishedColors {
public:
    explicit PublishedColors(VexaInstaller::ColorTable colors) { VexaInstaller::PublishBrandColors(std::move(colors)); }
    ~PublishedColors() { VexaInstaller::PublishBrandColors({}); }
    PublishedColors(const PublishedColors&) = delete;
    PublishedColors& operator=(const PublishedColors&) = delete;
};

}  // namespace blocks_test
