// Rendering SVG text into pixels, for the image cache's SVG holder.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace WTLUtils {

struct RenderedSvg {
    int width = 0;
    int height = 0;
    // Premultiplied 0xAARRGGBB, row by row, no gaps.
    std::vector<uint32_t> pixels;
};

// The document at `scale`: its width and height times `scale`, truncated,
// on a transparent background. Nothing for a text the renderer cannot
// parse, a document without a size, or a result that is empty or larger
// than 32767 pixels either way.
std::optional<RenderedSvg> RenderSvg(std::string_view text, double scale);

}  // namespace WTLUtils
