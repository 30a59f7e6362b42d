// SVG through librsvg onto a Cairo image surface.
#include "svg_render.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstring>

namespace WTLUtils {

namespace {

// The document's size in pixels: its width and height when they are given
// in absolute units, else its view box.
bool DocumentSize(RsvgHandle* handle, double& width, double& height)
{
    // Fails when the width or height depends on something outside the document, such as a
    // percentage.
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height))
        return true;
    gboolean hasWidth = FALSE;
    gboolean hasHeight = FALSE;
    gboolean hasViewBox = FALSE;
    RsvgLength lengthWidth{};
    RsvgLength lengthHeight{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &lengthWidth, &hasHeight, &lengthHeight, &hasViewBox,
                                         &viewBox);
    // With neither absolute lengths nor a view box there is no size to scale, and RenderSvg
    // returns nothing.
    if (!hasViewBox)
        return false;
    // One view box unit counts as one pixel: a box of 24 by 24 gives a document of 24 by 24
    // pixels.
    width = viewBox.width;
    height = viewBox.height;
    return true;
}

}  // namespace

// The handle, surface and context are released by hand, so once the handle exists every outcome
// runs down to the single return at the end. An early return in between would leak them.
std::optional<RenderedSvg> RenderSvg(std::string_view text, double scale)
{
    // Written as a negation so that a NaN scale is refused too.
    if (text.empty() || !(scale > 0))
        return std::nullopt;
    // The null last argument drops the parser's error details; a failure shows only as a null
    // handle.
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
    if (handle == nullptr)
        return std::nullopt;
    std::optional<RenderedSvg> result;
    double width = 0;
    double height = 0;
    if (DocumentSize(handle, width, height)) {
        // Truncated, as the size of the scaled document is.
        const double scaledWidth = width * scale;
        const double scaledHeight = height * scale;
        // Tested before the conversion to int: 24 at scale 1.5 passes as 36, while 24 at 0.04 is
        // 0.96 and would truncate to an empty image. Cairo's image surfaces end at 32767 pixels.
        if (scaledWidth >= 1 && scaledHeight >= 1 && scaledWidth < 32768 && scaledHeight < 32768) {
            const int outWidth = static_cast<int>(scaledWidth);
            const int outHeight = static_cast<int>(scaledHeight);
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, outWidth, outHeight);
            if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
                cairo_t* cr = cairo_create(surface);
                // The context does the scaling, so the viewport below keeps the unscaled size.
                // Scaling both would enlarge the drawing twice.
                cairo_scale(cr, scale, scale);
                const RsvgRectangle viewport{0, 0, width, height};
                const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, nullptr) != FALSE &&
                                   cairo_status(cr) == CAIRO_STATUS_SUCCESS;
                cairo_destroy(cr);
                // Cairo requires a flush before the pixels are read directly.
                cairo_surface_flush(surface);
                if (drawn) {
                    RenderedSvg rendered;
                    rendered.width = outWidth;
                    rendered.height = outHeight;
                    rendered.pixels.resize(static_cast<size_t>(outWidth) * outHeight);
                    // ARGB32 is already premultiplied, one native 32-bit value a pixel, so rows
                    // are copied unconverted. The memory belongs to the surface and must be read
                    // before it is destroyed.
                    const unsigned char* data = cairo_image_surface_get_data(surface);
                    // A row may be padded beyond width * 4 bytes, hence the copy row by row.
                    const int stride = cairo_image_surface_get_stride(surface);
                    for (int y = 0; y < outHeight; ++y)
                        std::memcpy(rendered.pixels.data() + static_cast<size_t>(y) * outWidth,
                                    data + static_cast<size_t>(y) * stride, static_cast<size_t>(outWidth) * 4);
                    result = std::move(rendered);
                }
            }
            cairo_surface_destroy(surface);
        }
    }
    g_object_unref(handle);
    return result;
}

}  // namespace WTLUtils
