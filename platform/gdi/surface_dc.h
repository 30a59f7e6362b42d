// Stand-in only, for the window layer and GDI+: device contexts over Cairo
// surfaces, and the way back from a DC to the pixels it draws on. Module code
// never includes this (it names Cairo types).
#pragma once

#include <cairo.h>

#include <vector>

#include "winsim/gdi.h"

namespace winsim {

// A DC that draws onto `surface` (which it keeps a reference of until
// DeleteDC): logical (0, 0), before any viewport origin, is `origin` of the
// surface, and nothing outside `clip` (surface coordinates) is touched, nor
// anything inside one of the `excluded` rectangles (surface coordinates: the
// children a WS_CLIPCHILDREN window leaves to themselves). This is what
// BeginPaint, GetDC and PrintWindow hand out; no bitmap can be selected into
// it. Null for a null surface.
HDC CreateSurfaceDC(cairo_surface_t* surface, POINT origin, const RECT& clip, std::vector<RECT> excluded = {});

// Where a DC draws: the surface (borrowed: the selected bitmap's for a
// memory DC), the surface position of logical (0, 0) including the viewport
// origin, and the clip in surface coordinates (the whole surface when the DC
// has none). False for a handle that is not a live DC.
struct DcTarget {
    cairo_surface_t* surface = nullptr;
    POINT origin{0, 0};
    RECT clip{0, 0, 0, 0};
    std::vector<RECT> excluded;  // holes in the clip, surface coordinates
};
bool GetDcTarget(HDC dc, DcTarget& target);

// Clips `cr`, whose user space is still the surface's, to `clip` less the
// `excluded` rectangles.
void ClipToArea(cairo_t* cr, const RECT& clip, const std::vector<RECT>& excluded);

// A Cairo context for drawing on the DC in its logical coordinates: clipped,
// translated to the origin. The caller destroys it and then calls
// cairo_surface_flush on the target (DIB sections show their pixels). Null
// for a bad handle.
cairo_t* CreateDcContext(HDC dc);

// What text drawing needs of a DC: the selected font's description, the
// colours and whether the background is filled. False for a bad handle.
struct DcText {
    LOGFONTW font{};
    COLORREF textColor = 0;
    COLORREF backgroundColor = 0;
    bool opaque = true;
};
bool GetDcText(HDC dc, DcText& text);

// A brush's colour, and whether it paints nothing (NULL_BRUSH). False for a
// handle that is not a live brush.
bool GetBrushColor(HBRUSH brush, COLORREF& color, bool& hollow);

// A region's rectangle (empty when the region is), and setting it. False
// for a handle that is not a live region.
bool GetRegionRect(HRGN region, RECT& rect);
bool SetRegionRect(HRGN region, const RECT& rect);

// The surface of a bitmap (borrowed), null for a handle that is not a live
// bitmap.
cairo_surface_t* GetBitmapSurface(HBITMAP bitmap);

}  // namespace winsim
