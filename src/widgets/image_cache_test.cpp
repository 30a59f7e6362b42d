// The image cache over the test program's own resources
// (testdata/resources.rc): PNG and SVG holders, identity, failures that
// stay failures, and the release of every image.
#include "widgets/image_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "svg_render.h"
#include "widgets/dpi_scaler.h"

namespace {

using namespace Gdiplus;  // the pixel formats are macros in some GDI+ headers
using Gdiplus::Bitmap;
using Gdiplus::Image;
using WTLUtils::ImageCache;

// Each test starts with an empty cache.
class ImageCacheTest : public ::testing::Test {
protected:
    void TearDown() override { ImageCache::Release(); }

    // A GDI+ image decoded from a file is a bitmap, as the cache's are.
    static uint32_t Pixel(Image* image, int x, int y)
    {
        Gdiplus::Color color;
        EXPECT_EQ(static_cast<Bitmap*>(image)->GetPixel(x, y, &color), Gdiplus::Ok);
        return color.GetValue();
    }
};

TEST_F(ImageCacheTest, PngResourceIsDecodedWithItsStraightAlpha)
{
    Image* image = ImageCache::Instance().GetPng(2001);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 8u);
    EXPECT_EQ(image->GetHeight(), 2u);
    EXPECT_EQ(Pixel(image, 0, 0), 0xFF000000u);
    EXPECT_EQ(Pixel(image, 2, 0), 0x80000000u);
    EXPECT_EQ(Pixel(image, 5, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(image, 0, 1), 0x80010000u);
}

TEST_F(ImageCacheTest, TheIdAloneIsTheKey)
{
    ImageCache& cache = ImageCache::Instance();
    Image* first = cache.GetPng(2002);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.GetPng(2002), first);
    // Asked as another type later: the first request decided.
    EXPECT_EQ(cache.Get(2002, L"SVG_IMAGE"), first);
    EXPECT_EQ(&ImageCache::Instance(), &cache);
}

struct FailureCase {
    const char* name;
    UINT id;
    const wchar_t* firstType;
    const wchar_t* laterType;
};
const FailureCase kFailures[] = {
    {"MissingId", 4242, L"PNG_IMAGE", L"PNG_IMAGE"},
    {"DamagedPng", 2003, L"PNG_IMAGE", L"PNG_IMAGE"},
    {"UnclosedSvg", 2101, L"SVG_IMAGE", L"SVG_IMAGE"},
    // A PNG first asked for as SVG fails, and is not tried as a PNG later.
    {"PngAskedAsSvgFirst", 1901, L"SVG_IMAGE", L"PNG_IMAGE"},
    // Names above 16 bits would be taken for a string's address.
    {"IdAbove16Bits", 0x10000 + 2001, L"PNG_IMAGE", L"PNG_IMAGE"},
    {"NullType", 2001, nullptr, L"PNG_IMAGE"},
};

TEST_F(ImageCacheTest, AFailedLoadAnswersNoImageFromThenOn)
{
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        ImageCache& cache = ImageCache::Instance();
        EXPECT_EQ(cache.Get(c.id, c.firstType), nullptr);
        EXPECT_EQ(cache.Get(c.id, c.laterType), nullptr);
        ImageCache::Release();
    }
    // Released, the cache starts anew: the same resource loads again.
    EXPECT_NE(ImageCache::Instance().GetPng(1901), nullptr);
}

TEST_F(ImageCacheTest, ReleaseFreesTheImagesAndANewCacheLoadsThemAgain)
{
    Image* before = ImageCache::Instance().GetPng(1900);
    ASSERT_NE(before, nullptr);
    const uint32_t red = Pixel(before, 10, 5);
    ImageCache::Release();
    Image* after = ImageCache::Instance().GetPng(1900);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(Pixel(after, 10, 5), red);
    EXPECT_EQ(red, 0xFFDC2828u);
}

// The PNG's memory block stays with its holder: an image keeps drawing
// right while the cache loads others and after the stream was released.
TEST_F(ImageCacheTest, CachedPngsStayDrawableWhileOthersLoad)
{
    ImageCache& cache = ImageCache::Instance();
    Image* glyph = cache.GetPng(2002);
    ASSERT_NE(glyph, nullptr);
    for (UINT id : {1900u, 1901u, 1902u, 2001u, 2003u})
        cache.GetPng(id);
    Bitmap canvas(24, 16, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics graphics(&canvas);
        graphics.Clear(Gdiplus::Color(0xFF336699));
        ASSERT_EQ(graphics.DrawImage(glyph, 0, 0, 24, 16), Gdiplus::Ok);
    }
    EXPECT_EQ(Pixel(&canvas, 21, 8), 0xFFFFA000u) << "the glyph's opaque orange column";
    EXPECT_EQ(Pixel(&canvas, 0, 0), 0xFF336699u) << "its transparent corner";
    EXPECT_EQ(Pixel(&canvas, 11, 3), 0xFFFFFFFFu) << "its white ring";
}

TEST_F(ImageCacheTest, SvgResourceIsRenderedAtTheScreensScale)
{
    Image* logo = ImageCache::Instance().Get(2100, L"SVG_IMAGE");
    ASSERT_NE(logo, nullptr);
    const double scale = WTLUtils::DpiScaler::Instance().ScaleX(100) / 100.0;
    EXPECT_EQ(logo->GetWidth(), static_cast<UINT>(40 * scale));
    EXPECT_EQ(logo->GetHeight(), static_cast<UINT>(20 * scale));
    EXPECT_EQ(logo->GetPixelFormat(), PixelFormat32bppARGB);
    auto at = [&](double x, double y) { return Pixel(logo, static_cast<int>(x * scale), static_cast<int>(y * scale)); };
    EXPECT_EQ(at(2, 10), 0xFF0078D7u) << "the opaque blue plate";
    EXPECT_EQ(at(39, 0), 0u) << "transparent pixels are transparent black";
    // Half-transparent red over nothing: straight red again.
    const uint32_t halfRed = at(35, 10);
    EXPECT_NEAR(static_cast<int>(halfRed >> 24), 128, 1);
    EXPECT_EQ(halfRed & 0x00FFFFFFu, 0x00FF0000u);
    EXPECT_EQ(at(10, 12), 0xFFFFFFFFu) << "the white triangle";
}

// The renderer behind the SVG holder, the same cases for the Linux build's
// and the Windows build's: the size, its truncation and limits, the texts
// that give nothing, and premultiplied pixels.
struct SvgCase {
    const char* name;
    const char* text;
    double scale;
    int width;  // 0: nothing is rendered
    int height;
};
const SvgCase kSvgCases[] = {
    {"PlainSize", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="6"/>)", 1.0, 10, 6},
    {"ScaledAndTruncated", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="5"/>)", 1.5, 15, 7},
    // Inches count 90 pixels each (librsvg's default resolution), in both builds.
    {"InchesAt90Dpi", R"(<svg xmlns="http://www.w3.org/2000/svg" width="0.5in" height="0.25in"/>)", 1.0, 45, 22},
    {"ViewBoxAlone", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 12 8"/>)", 1.0, 12, 8},
    {"EmptyText", "", 1.0, 0, 0},
    {"NotSvg", "a picture", 1.0, 0, 0},
    {"Unclosed", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10")", 1.0, 0, 0},
    {"ZeroScale", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="6"/>)", 0.0, 0, 0},
    {"NegativeScale", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="6"/>)", -1.0, 0, 0},
    {"BelowOnePixel", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="0.9"/>)", 1.0, 0, 0},
    {"WiderThanTheLimit", R"(<svg xmlns="http://www.w3.org/2000/svg" width="32768" height="6"/>)", 1.0, 0, 0},
    {"JustInsideTheLimit", R"(<svg xmlns="http://www.w3.org/2000/svg" width="32767" height="1"/>)", 1.0, 32767, 1},
};

TEST(SvgRenderTest, SizesAndFailuresOfTheRenderedDocument)
{
    for (const SvgCase& c : kSvgCases) {
        SCOPED_TRACE(c.name);
        const std::optional<WTLUtils::RenderedSvg> rendered = WTLUtils::RenderSvg(c.text, c.scale);
        if (c.width == 0) {
            EXPECT_FALSE(rendered.has_value());
            continue;
        }
        ASSERT_TRUE(rendered.has_value());
        EXPECT_EQ(rendered->width, c.width);
        EXPECT_EQ(rendered->height, c.height);
        ASSERT_EQ(rendered->pixels.size(), static_cast<size_t>(c.width) * c.height);
        for (uint32_t pixel : rendered->pixels)
            ASSERT_EQ(pixel, 0u) << "an empty document is transparent black";
    }
    // The text ends where its view ends, also when more follows in memory.
    const std::string buffer = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="6"/>)"
                               R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="9"/>)";
    const std::optional<WTLUtils::RenderedSvg> first =
        WTLUtils::RenderSvg(std::string_view(buffer).substr(0, buffer.size() / 2), 1.0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->width, 10);
    EXPECT_EQ(first->height, 6);
}

TEST(SvgRenderTest, PixelsArePremultipliedOverTransparency)
{
    // Left half opaque blue, right half red at 50% and nothing under it.
    const std::string text = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="4">)"
                             R"(<rect x="0" y="0" width="4" height="4" fill="#0000ff"/>)"
                             R"(<rect x="4" y="0" width="4" height="4" fill="#ff0000" fill-opacity="0.5"/></svg>)";
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const std::optional<WTLUtils::RenderedSvg> rendered = WTLUtils::RenderSvg(text, scale);
        ASSERT_TRUE(rendered.has_value());
        ASSERT_EQ(rendered->width, static_cast<int>(8 * scale));
        ASSERT_EQ(rendered->height, static_cast<int>(4 * scale));
        auto at = [&](int x, int y) { return rendered->pixels[static_cast<size_t>(y) * rendered->width + x]; };
        const int inner = static_cast<int>(scale);
        EXPECT_EQ(at(inner, inner), 0xFF0000FFu);
        const uint32_t half = at(rendered->width - 1 - inner, inner);
        EXPECT_NEAR(static_cast<int>(half >> 24), 128, 1);
        EXPECT_EQ((half >> 16) & 0xFF, half >> 24) << "premultiplied red equals its alpha";
        EXPECT_EQ(half & 0xFFFF, 0u);
    }
}

}  // namespace
