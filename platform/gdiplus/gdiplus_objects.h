// The objects behind GDI+'s flat handles, and what the graphics, image and
// text files share. Stand-in only.
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gdiplus.h"

// An image is always a bitmap here. Its pixels are kept straight (not
// premultiplied), as GDI+'s 32-bit ARGB bitmaps keep them, so that a colour
// at a low alpha stays that colour (colour remaps find it); drawing works on
// a premultiplied Cairo copy. Whichever side changed last is the truth and
// the other is brought up to date when asked for.
struct GpImage {
    virtual ~GpImage();

    int width = 0;
    int height = 0;
    Gdiplus::PixelFormat format = Gdiplus::PixelFormat32bppARGB;
    float dpiX = 96;
    float dpiY = 96;

    // Straight 0xAARRGGBB pixels: the caller's memory (Scan0 bitmaps) or our own.
    uint32_t* pixels = nullptr;
    int pixelStride = 0;  // in pixels
    std::vector<uint32_t> owned;

    // Locking: one lock at a time, through a buffer of our own.
    bool locked = false;
    UINT lockFlags = 0;
    Gdiplus::Rect lockRect;
    Gdiplus::PixelFormat lockFormat = 0;
    std::vector<uint32_t> lockBuffer;

    // The file an image was loaded from stays open (shared for reading only)
    // until the image is disposed, so that it cannot be deleted or changed
    // while the image lives.
    HANDLE sourceFile = nullptr;

    // The straight pixels after drawing changed the surface.
    uint32_t* Straight();
    // The premultiplied surface (borrowed) for drawing onto or from.
    cairo_surface_t* Surface();
    void StraightChanged() { surfaceFresh_ = false; }
    void SurfaceChanged() { straightFresh_ = false; }
    // A premultiplied copy with straight colours replaced first (caller destroys).
    cairo_surface_t* RemappedSurface(const std::map<Gdiplus::ARGB, Gdiplus::ARGB>& remap);

private:
    cairo_surface_t* surface_ = nullptr;
    bool surfaceFresh_ = false;
    bool straightFresh_ = true;
};
struct GpBitmap : GpImage {};

// Makes an image of the given size with its own zeroed pixels; null when
// memory is short.
GpBitmap* NewBitmap(int width, int height, Gdiplus::PixelFormat format);

struct GpBrush {
    Gdiplus::ARGB color = 0;
};
struct GpSolidFill : GpBrush {};

struct GpPen {
    Gdiplus::ARGB color = 0;
    Gdiplus::REAL width = 1;
};

struct GpPath {
    enum class Kind { Move, Line, Arc, Close };
    struct Step {
        Kind kind;
        double a, b, c, d, start, sweep;  // Move/Line: a, b; Arc: centre a, b, radii c, d
    };
    Gdiplus::FillMode mode = Gdiplus::FillModeAlternate;
    std::vector<Step> steps;
    bool figureOpen = false;
};

struct GpImageAttributes {
    std::array<bool, Gdiplus::ColorAdjustTypeCount> remapSet{};
    std::array<std::map<Gdiplus::ARGB, Gdiplus::ARGB>, Gdiplus::ColorAdjustTypeCount> remap;
};

struct GpGraphics {
    cairo_t* cr = nullptr;
    cairo_matrix_t base{};   // device placement (the DC's origin)
    cairo_matrix_t world{};  // the world transform
    bool deviceClip = false;
    RECT clip{0, 0, 0, 0};       // device coordinates
    std::vector<RECT> excluded;  // device coordinates: holes in the clip
    Gdiplus::SmoothingMode smoothing = Gdiplus::SmoothingModeNone;
    Gdiplus::TextRenderingHint textHint = Gdiplus::TextRenderingHintSystemDefault;
    float dpiX = 96;
    float dpiY = 96;
    GpImage* image = nullptr;  // the image drawn on, for image graphics
};

// Family metrics in design units, for one style.
struct FamilyMetrics {
    UINT16 emHeight = 0;
    UINT16 ascent = 0;
    UINT16 descent = 0;
    UINT16 lineSpacing = 0;
};

struct GpFontFamily {
    std::wstring name;      // as asked
    std::string resolved;   // the machine's family that stands for it
};

struct GpFont {
    GpFontFamily family;
    Gdiplus::REAL size = 0;
    INT style = 0;
    Gdiplus::Unit unit = Gdiplus::UnitPoint;
};

struct GpStringFormat {
    INT flags = 0;
    Gdiplus::StringAlignment align = Gdiplus::StringAlignmentNear;
    Gdiplus::StringAlignment lineAlign = Gdiplus::StringAlignmentNear;
    Gdiplus::StringTrimming trimming = Gdiplus::StringTrimmingCharacter;
    // The generic typographic format lays text out without the default
    // format's padding of a sixth of an em at either side.
    bool typographic = false;
};

namespace winsim {
// Whether GdiplusStartup has a start that was not shut down.
bool GdiplusRunning();
}  // namespace winsim

namespace winsim::gdiplus {

// Before a drawing operation: the context with its transform set and the
// antialiasing of the smoothing mode. After it: Finish (image graphics hand
// the change to their image).
cairo_t* Begin(GpGraphics* graphics);
void Finish(GpGraphics* graphics);
void SetSourceArgb(cairo_t* cr, Gdiplus::ARGB color);

FamilyMetrics MetricsOf(const GpFontFamily& family, INT style);
// The font's em size in device pixels at `dpi`.
double EmPixels(const GpFont& font, double dpi);

}  // namespace winsim::gdiplus
