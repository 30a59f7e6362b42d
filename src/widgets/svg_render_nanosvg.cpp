// SVG through nanosvg (cross-built for Windows, tools/wincross/build.sh): its
// parser turns the text into paths in pixels, its rasteriser draws them at
// the scale into straight-alpha RGBA bytes, premultiplied here.
#include "svg_render.h"

#include <nanosvg/nanosvg.h>
#include <nanosvg/nanosvgrast.h>

#include <memory>
#include <string>

namespace WTLUtils {

namespace {

struct ImageDeleter {
    void operator()(NSVGimage* image) const { nsvgDelete(image); }
};
struct RasterizerDeleter {
    void operator()(NSVGrasterizer* rasterizer) const { nsvgDeleteRasterizer(rasterizer); }
};

uint32_t Premultiplied(const unsigned char* rgba)
{
    const uint32_t alpha = rgba[3];
    auto channel = [alpha](uint32_t value) { return (value * alpha + 127) / 255; };
    return alpha << 24 | channel(rgba[0]) << 16 | channel(rgba[1]) << 8 | channel(rgba[2]);
}

}  // namespace

std::optional<RenderedSvg> RenderSvg(std::string_view text, double scale)
{
    if (text.empty() || !(scale > 0))
        return std::nullopt;
    // The parser writes into the text it reads, which must end with a 0 byte.
    std::string copy(text);
    // Absolute units at 90 pixels an inch, librsvg's default, which the Linux
    // build renders with: a document in inches is as large in both builds.
    const std::unique_ptr<NSVGimage, ImageDeleter> image(nsvgParse(copy.data(), "px", 90.0f));
    // A text that holds no complete <svg> element gives a document of no size.
    if (image == nullptr || !(image->width > 0) || !(image->height > 0))
        return std::nullopt;
    // Truncated, as the size of the scaled document is.
    const double scaledWidth = image->width * scale;
    const double scaledHeight = image->height * scale;
    if (!(scaledWidth >= 1 && scaledHeight >= 1 && scaledWidth < 32768 && scaledHeight < 32768))
        return std::nullopt;
    const std::unique_ptr<NSVGrasterizer, RasterizerDeleter> rasterizer(nsvgCreateRasterizer());
    if (rasterizer == nullptr)
        return std::nullopt;
    RenderedSvg rendered;
    rendered.width = static_cast<int>(scaledWidth);
    rendered.height = static_cast<int>(scaledHeight);
    const size_t count = static_cast<size_t>(rendered.width) * rendered.height;
    // The rasteriser clears the bytes to transparent before it draws.
    std::vector<unsigned char> rgba(count * 4);
    nsvgRasterize(rasterizer.get(), image.get(), 0, 0, static_cast<float>(scale), rgba.data(), rendered.width,
                  rendered.height, rendered.width * 4);
    rendered.pixels.resize(count);
    for (size_t i = 0; i < count; ++i)
        rendered.pixels[i] = Premultiplied(&rgba[i * 4]);
    return rendered;
}

}  // namespace WTLUtils
