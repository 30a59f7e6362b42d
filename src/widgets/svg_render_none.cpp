// The Windows build carries no SVG renderer: no library for it is built for
// Windows, and the interface's own images are all PNG.
#include "svg_render.h"

namespace WTLUtils {

bool CanRenderSvg()
{
    return false;
}

std::optional<RenderedSvg> RenderSvg(std::string_view, double)
{
    return std::nullopt;
}

}  // namespace WTLUtils
