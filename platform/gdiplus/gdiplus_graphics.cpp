// GDI+ graphics over Cairo: the target, transforms, clip, smoothing, fills,
// lines, paths and images.
#include "gdiplus_objects.h"

#include <windows.h>

#include <cmath>
#include <new>

#include "gdi/surface_dc.h"

using namespace Gdiplus;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A single NaN or infinity fails the whole list. Callers answer that with InvalidParameter before
// they change the graphics or the path.
bool Finite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Restores the limits the DC came with. Cairo can only narrow a clip, so to widen one the caller
// resets it first and then calls this. ClipToArea expects the surface's own coordinates, so the
// matrix is set to identity and left that way; Begin sets the drawing matrix again.
void ApplyDeviceClip(GpGraphics* g)
{
    if (!g->deviceClip)
        return;
    cairo_identity_matrix(g->cr);
    winsim::ClipToArea(g->cr, g->clip, g->excluded);
}

// Makes a graphics for a DC when target is given, or for an image when it is null. An image gets
// an identity base and no device clip. On failure nothing is stored in *graphics, and both callers
// have already set it to null.
GpStatus NewGraphics(cairo_surface_t* surface, const winsim::DcTarget* target, float dpiX, float dpiY,
                     GpGraphics** graphics)
{
    auto* g = new (std::nothrow) GpGraphics;
    if (g == nullptr)
        return OutOfMemory;
    g->cr = cairo_create(surface);
    // cairo_create reports failure through the context's status, not by returning null, and even a
    // failed context is passed to cairo_destroy.
    if (cairo_status(g->cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(g->cr);
        delete g;
        return OutOfMemory;
    }
    cairo_matrix_init_identity(&g->base);
    cairo_matrix_init_identity(&g->world);
    if (target != nullptr) {
        // The DC's origin is copied here, so moving the viewport origin later does not move a
        // graphics that already exists.
        cairo_matrix_init_translate(&g->base, target->origin.x, target->origin.y);
        g->deviceClip = true;
        g->clip = target->clip;
        g->excluded = target->excluded;
        ApplyDeviceClip(g);
    }
    g->dpiX = dpiX;
    g->dpiY = dpiY;
    *graphics = g;
    return Ok;
}

// Turns the x axis towards the y axis for a positive angle, which looks clockwise with y down: 90
// degrees takes (1, 0) to (0, 1). The order works as in Combine.
void Rotate(cairo_matrix_t& m, double radians, MatrixOrder order)
{
    cairo_matrix_t r;
    cairo_matrix_init_rotate(&r, radians);
    cairo_matrix_t out;
    // Cairo's multiply(a, b) applies a first, then b.
    if (order == MatrixOrderPrepend)
        cairo_matrix_multiply(&out, &r, &m);
    else
        cairo_matrix_multiply(&out, &m, &r);
    m = out;
}

// Prepend makes the new step act on points before the existing matrix, append after it. With a
// world that scales by 2 and a step that moves by 10, x = 1 becomes (1 + 10) * 2 = 22 when
// prepended and 1 * 2 + 10 = 12 when appended.
void Combine(cairo_matrix_t& m, const cairo_matrix_t& step, MatrixOrder order)
{
    cairo_matrix_t out;
    if (order == MatrixOrderPrepend)
        cairo_matrix_multiply(&out, &step, &m);
    else
        cairo_matrix_multiply(&out, &m, &step);
    m = out;
}

// Turns the recorded steps into Cairo's current path, dropping whatever path was there. Cairo
// transforms points as they are added, so Begin must have set the matrix before this runs.
void Replay(cairo_t* cr, const GpPath& path)
{
    cairo_new_path(cr);
    for (const GpPath::Step& step : path.steps) {
        switch (step.kind) {
        case GpPath::Kind::Move:
            cairo_new_sub_path(cr);
            cairo_move_to(cr, step.a, step.b);
            break;
        case GpPath::Kind::Line:
            cairo_line_to(cr, step.a, step.b);
            break;
        case GpPath::Kind::Arc: {
            // An ellipse arc: a unit circle scaled to the radii. GDI+ angles
            // run clockwise from the x axis, as Cairo's do with y down.
            cairo_matrix_t saved;
            cairo_get_matrix(cr, &saved);
            // Only the points of this arc see the moved and scaled matrix. Earlier points were
            // transformed when they were added.
            cairo_translate(cr, step.a, step.b);
            cairo_scale(cr, step.c, step.d);
            const double from = step.start * kPi / 180.0;
            const double to = (step.start + step.sweep) * kPi / 180.0;
            // cairo_arc raises an end angle that is below the start by full turns. A sweep of -90
            // from 0 would come out as 270 degrees the other way round, so negative sweeps need
            // cairo_arc_negative.
            if (step.sweep >= 0)
                cairo_arc(cr, 0, 0, 1, from, to);
            else
                cairo_arc_negative(cr, 0, 0, 1, from, to);
            // Without this the steps that follow would be scaled by the radii, and so would the
            // pen, since Cairo applies the matrix in force at the stroke to the line width.
            cairo_set_matrix(cr, &saved);
            break;
        }
        case GpPath::Kind::Close:
            cairo_close_path(cr);
            break;
        }
    }
}

// Where a figure continues: a new figure starts at its first point.
void LineTo(GpPath* path, double x, double y)
{
    // The open flag is the only link between calls that add to a path. While it is set, the next
    // point is joined to the last one by a line; while it is clear, the point starts a figure of
    // its own.
    if (!path->figureOpen) {
        path->steps.push_back({GpPath::Kind::Move, x, y, 0, 0, 0, 0});
        path->figureOpen = true;
    } else {
        path->steps.push_back({GpPath::Kind::Line, x, y, 0, 0, 0, 0});
    }
}

// All image drawing ends here: the source rectangle, in image pixels, is stretched over the
// destination rectangle in world coordinates. A negative destination size is allowed and mirrors
// the image, because the scale below turns negative with it. An empty source is refused, while an
// empty destination draws nothing and succeeds, which also keeps the divisions by width and height
// from dividing by zero.
GpStatus DrawImageArea(GpGraphics* graphics, GpImage* image, double x, double y, double width, double height,
                       double sx, double sy, double sw, double sh, const GpImageAttributes* attributes)
{
    if (graphics == nullptr || image == nullptr || !Finite({x, y, width, height, sx, sy, sw, sh}))
        return InvalidParameter;
    if (sw <= 0 || sh <= 0)
        return InvalidParameter;
    if (width == 0 || height == 0)
        return Ok;
    cairo_surface_t* source = nullptr;
    const std::map<ARGB, ARGB>* remap = nullptr;
    if (attributes != nullptr) {
        // A table set for bitmaps wins over the default one, even when it is empty. In that case
        // the image is drawn with its colours unchanged.
        if (attributes->remapSet[ColorAdjustTypeBitmap])
            remap = &attributes->remap[ColorAdjustTypeBitmap];
        else if (attributes->remapSet[ColorAdjustTypeDefault])
            remap = &attributes->remap[ColorAdjustTypeDefault];
    }
    if (remap != nullptr && !remap->empty())
        source = image->RemappedSurface(*remap);
    else
        source = cairo_surface_reference(image->Surface());
    // Both branches leave a reference that this function owns, so one destroy matches either of
    // them, here and at the end.
    if (source == nullptr || cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
        if (source != nullptr)
            cairo_surface_destroy(source);
        return OutOfMemory;
    }
    cairo_t* cr = winsim::gdiplus::Begin(graphics);
    cairo_save(cr);
    // The pattern is padded without end, so a paint without this clip would smear the image's edge
    // pixels over the rest of the target.
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
    // The pattern maps user space to the source: the destination rectangle
    // onto the source rectangle.
    cairo_matrix_t m;
    // Read from the last call back: move the destination corner to 0, scale to source units, add
    // the source corner. For x = 10, width = 40, sx = 0 and sw = 20, the point 30 becomes 20, then
    // 10, and so samples source column 10.
    cairo_matrix_init_translate(&m, sx, sy);
    cairo_matrix_scale(&m, sw / width, sh / height);
    cairo_matrix_translate(&m, -x, -y);
    cairo_pattern_set_matrix(pattern, &m);
    // Smooth filtering looks past the edge of the source. Padding gives it the edge pixel again,
    // where the default would blend in transparency and leave a faded border.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // An unstretched copy takes the nearest pixel and stays sharp. The test compares the two
    // rectangles only and does not look at the world transform.
    const bool natural = std::fabs(sw - width) < 1e-6 && std::fabs(sh - height) < 1e-6;
    cairo_pattern_set_filter(pattern, natural ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_pattern_destroy(pattern);
    cairo_restore(cr);
    winsim::gdiplus::Finish(graphics);
    cairo_surface_destroy(source);
    return Ok;
}

}  // namespace

// Prepares the context for one operation and must come before any coordinates are given to Cairo.
// Matrix, antialiasing and operator are set afresh each time, so changes to the world transform or
// smoothing take effect at the next call. Drawing calls pair it with Finish.
cairo_t* winsim::gdiplus::Begin(GpGraphics* graphics)
{
    cairo_t* cr = graphics->cr;
    if (graphics->image != nullptr)
        graphics->image->Surface();  // brings the surface up to date
    cairo_matrix_t m;
    // World comes first, then base. With a world scale of 2 and a DC origin of 5, x = 3 lands on
    // surface column 3 * 2 + 5 = 11.
    cairo_matrix_multiply(&m, &graphics->world, &graphics->base);
    cairo_set_matrix(cr, &m);
    const bool smooth = graphics->smoothing == SmoothingModeAntiAlias || graphics->smoothing == SmoothingModeHighQuality ||
                        graphics->smoothing == SmoothingModeAntiAlias8x8;
    cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    return cr;
}

// Ends a drawing operation. The flush comes first, so that the pixels in the surface's memory are
// complete when the image is told that they changed.
void winsim::gdiplus::Finish(GpGraphics* graphics)
{
    cairo_surface_t* target = cairo_get_target(graphics->cr);
    cairo_surface_flush(target);
    if (graphics->image != nullptr) {
        graphics->image->SurfaceChanged();
        // A bitmap over the caller's memory shows each drawing there at once.
        if (graphics->image->owned.empty())
            graphics->image->Straight();
    }
}

// Takes the colour as 0xAARRGGBB with plain, not premultiplied, channels, as Cairo expects here.
// 0x80FF0000 gives full red at an alpha of 128 / 255, about one half.
void winsim::gdiplus::SetSourceArgb(cairo_t* cr, ARGB color)
{
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                          ((color >> 24) & 0xFF) / 255.0);
}

namespace Gdiplus::DllExports {

GpStatus WINAPI GdipCreateFromHDC(HDC dc, GpGraphics** graphics)
{
    if (graphics == nullptr)
        return InvalidParameter;
    *graphics = nullptr;
    winsim::DcTarget target;
    if (dc == nullptr || !winsim::GetDcTarget(dc, target))
        return OutOfMemory;  // what GDI+ answers for a DC it cannot use
    // The surface is only borrowed from the DC, but the Cairo context takes a reference of its own
    // and holds it until GdipDeleteGraphics.
    return NewGraphics(target.surface, &target, static_cast<float>(::GetDeviceCaps(dc, LOGPIXELSX)),
                       static_cast<float>(::GetDeviceCaps(dc, LOGPIXELSY)), graphics);
}

GpStatus WINAPI GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics)
{
    if (image == nullptr || graphics == nullptr)
        return InvalidParameter;
    *graphics = nullptr;
    cairo_surface_t* surface = image->Surface();
    if (surface == nullptr)
        return OutOfMemory;
    const GpStatus status = NewGraphics(surface, nullptr, image->dpiX, image->dpiY, graphics);
    // With the image set, Begin brings its surface up to date before each operation and Finish
    // reports the change back to it. A graphics for a DC leaves this null and skips both steps.
    if (status == Ok)
        (*graphics)->image = image;
    return status;
}

GpStatus WINAPI GdipDeleteGraphics(GpGraphics* graphics)
{
    if (graphics == nullptr)
        return InvalidParameter;
    // This also gives up the context's reference to the surface it drew on.
    cairo_destroy(graphics->cr);
    delete graphics;
    return Ok;
}

// Replaces every pixel inside the clip, alpha included. With the usual OVER operator, clearing to
// 0x00000000 would change nothing; with SOURCE it makes the area transparent. The save and restore
// keep that operator from outlasting the call.
GpStatus WINAPI GdipGraphicsClear(GpGraphics* graphics, ARGB color)
{
    if (graphics == nullptr)
        return InvalidParameter;
    cairo_t* cr = winsim::gdiplus::Begin(graphics);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    winsim::gdiplus::SetSourceArgb(cr, color);
    cairo_paint(cr);
    cairo_restore(cr);
    winsim::gdiplus::Finish(graphics);
    return Ok;
}

GpStatus WINAPI GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode)
{
    if (graphics == nullptr || mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias8x8)
        return InvalidParameter;
    // Default and high speed draw without antialiasing, as None does.
    graphics->smoothing = mode;
    return Ok;
}

GpStatus WINAPI GdipGetSmoothingMode(GpGraphics* graphics, SmoothingMode* mode)
{
    if (graphics == nullptr || mode == nullptr)
        return InvalidParameter;
    *mode = graphics->smoothing;
    return Ok;
}

GpStatus WINAPI GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint hint)
{
    if (graphics == nullptr || hint < TextRenderingHintSystemDefault || hint > TextRenderingHintClearTypeGridFit)
        return InvalidParameter;
    graphics->textHint = hint;
    return Ok;
}

GpStatus WINAPI GdipGetTextRenderingHint(GpGraphics* graphics, TextRenderingHint* hint)
{
    if (graphics == nullptr || hint == nullptr)
        return InvalidParameter;
    *hint = graphics->textHint;
    return Ok;
}

// The mode is checked for range and not stored. DrawImageArea picks its filter from the two
// rectangle sizes alone.
GpStatus WINAPI GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode)
{
    if (graphics == nullptr || mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic)
        return InvalidParameter;
    return Ok;
}

// The resolution is fixed when the graphics is made, from the DC's device caps or from the image.
// GdipDrawImage uses it to turn an image's physical size into pixels.
GpStatus WINAPI GdipGetDpiX(GpGraphics* graphics, REAL* dpi)
{
    if (graphics == nullptr || dpi == nullptr)
        return InvalidParameter;
    *dpi = graphics->dpiX;
    return Ok;
}

GpStatus WINAPI GdipGetDpiY(GpGraphics* graphics, REAL* dpi)
{
    if (graphics == nullptr || dpi == nullptr)
        return InvalidParameter;
    *dpi = graphics->dpiY;
    return Ok;
}

// The rectangle goes through the world transform in force now. Cairo keeps clips in surface
// coordinates, so a later change of transform does not move it.
GpStatus WINAPI GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, CombineMode mode)
{
    if (graphics == nullptr || !Finite({x, y, width, height}))
        return InvalidParameter;
    if (mode != CombineModeReplace && mode != CombineModeIntersect)
        return NotImplemented;
    // Replace drops only the clips set by callers. The DC's own clip and its excluded rectangles
    // go straight back on, so a caller can never widen its drawing beyond them. Intersect skips
    // this and narrows what is there.
    if (mode == CombineModeReplace) {
        cairo_reset_clip(graphics->cr);
        ApplyDeviceClip(graphics);
    }
    // Begin is needed for its matrix, which ApplyDeviceClip may just have set to identity. Nothing
    // is drawn, so no Finish follows.
    cairo_t* cr = winsim::gdiplus::Begin(graphics);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    return Ok;
}

GpStatus WINAPI GdipSetClipRectI(GpGraphics* graphics, INT x, INT y, INT width, INT height, CombineMode mode)
{
    return GdipSetClipRect(graphics, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                           static_cast<REAL>(height), mode);
}

// A graphics for a DC returns to the limits of that DC; one for an image returns to its whole
// surface.
GpStatus WINAPI GdipResetClip(GpGraphics* graphics)
{
    if (graphics == nullptr)
        return InvalidParameter;
    cairo_reset_clip(graphics->cr);
    ApplyDeviceClip(graphics);
    return Ok;
}

// Only the stored world matrix changes. Cairo sees it at the next Begin.
GpStatus WINAPI GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, MatrixOrder order)
{
    if (graphics == nullptr || !Finite({dx, dy}))
        return InvalidParameter;
    cairo_matrix_t step;
    cairo_matrix_init_translate(&step, dx, dy);
    Combine(graphics->world, step, order);
    return Ok;
}

GpStatus WINAPI GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, MatrixOrder order)
{
    // A zero scale cannot be inverted. Cairo would put the context into an error state when given
    // such a matrix, and that state lasts, so all later drawing would fail too.
    if (graphics == nullptr || !Finite({sx, sy}) || sx == 0 || sy == 0)
        return InvalidParameter;
    cairo_matrix_t step;
    cairo_matrix_init_scale(&step, sx, sy);
    Combine(graphics->world, step, order);
    return Ok;
}

GpStatus WINAPI GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, MatrixOrder order)
{
    if (graphics == nullptr || !Finite({angle}))
        return InvalidParameter;
    Rotate(graphics->world, angle * kPi / 180.0, order);
    return Ok;
}

GpStatus WINAPI GdipResetWorldTransform(GpGraphics* graphics)
{
    if (graphics == nullptr)
        return InvalidParameter;
    // The base matrix stays, so a graphics for a DC still has its zero point at the DC's origin.
    cairo_matrix_init_identity(&graphics->world);
    return Ok;
}

GpStatus WINAPI GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height)
{
    if (graphics == nullptr || brush == nullptr || !Finite({x, y, width, height}))
        return InvalidParameter;
    cairo_t* cr = winsim::gdiplus::Begin(graphics);
    winsim::gdiplus::SetSourceArgb(cr, brush->color);
    cairo_new_path(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
    winsim::gdiplus::Finish(graphics);
    return Ok;
}

GpStatus WINAPI GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width, INT height)
{
    return GdipFillRectangle(graphics, brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                             static_cast<REAL>(height));
}

// Builds a temporary path and fills it, so ellipses share the arc code of paths. A zero or
// negative size adds no steps, which leaves nothing to fill, and the call still returns Ok.
GpStatus WINAPI GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height)
{
    if (graphics == nullptr || brush == nullptr || !Finite({x, y, width, height}))
        return InvalidParameter;
    GpPath path;
    GdipAddPathEllipse(&path, x, y, width, height);
    return GdipFillPath(graphics, brush, &path);
}

GpStatus WINAPI GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path)
{
    if (graphics == nullptr || brush == nullptr || path == nullptr)
        return InvalidParameter;
    cairo_t* cr = winsim::gdiplus::Begin(graphics);
    Replay(cr, *path);
    cairo_close_path(cr);
    // Alternate leaves a hole where two figures overlap; winding fills the overlap when both run
    // the same way round. Two nested rectangles from GdipAddPathRectangle with positive sizes give
    // a frame with the first and a solid block with the second.
    cairo_set_fill_rule(cr, path->mode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    winsim::gdiplus::SetSourceArgb(cr, brush->color);
    cairo_fill(cr);
    winsim::gdiplus::Finish(graphics);
    return Ok;
}

namespace {

// Strokes the current path and ends the operation. The caller must have called Begin and built the
// path. The width is in world units, so a pen of 2 under a world scale of 3 draws 6 pixels wide.
GpStatus Stroke(GpGraphics* graphics, GpPen* pen)
{
    cairo_t* cr = graphics->cr;
    winsim::gdiplus::SetSourceArgb(cr, pen->color);
    // A pen narrower than a pixel still draws a one-pixel line.
    cairo_set_line_width(cr, pen->width > 0 ? pen->width : 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr);
    winsim::gdiplus::Finish(graphics);
    return Ok;
}

}  // namespace

GpStatus WINAPI GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2)
{
    if (graphics == nullptr || pen == nullptr || !Finite({x1, y1, x2, y2}))
        return InvalidParameter;
    cairo_t* cr = winsim::gdiplus::Begin(graphics);
    cairo_new_path(cr);
    // Without antialiasing a one-pixel line covers the pixels whose centres
    // it passes through.
    const double nudge = graphics->smoothing == SmoothingModeAntiAlias ? 0 : 0.5;
    // For a one-pixel pen without smoothing, a horizontal line at y = 3 is centred on 3.5 and
    // covers exactly row 3. Centred on 3 it would straddle rows 2 and 3.
    cairo_move_to(cr, x1 + nudge, y1 + nudge);
    cairo_line_to(cr, x2 + nudge, y2 + nudge);
    return Stroke(graphics, pen);
}

GpStatus WINAPI GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height)
{
    if (graphics == nullptr || pen == nullptr || !Finite({x, y, width, height}))
        return InvalidParameter;
    cairo_t* cr = winsim::gdiplus::Begin(graphics);
    cairo_new_path(cr);
    const double nudge = graphics->smoothing == SmoothingModeAntiAlias ? 0 : 0.5;
    // The outline is centred on the edges, so with the half-pixel shift and a one-pixel pen, x = 0
    // and width = 10 mark columns 0 and 10. The result is 11 pixels wide.
    cairo_rectangle(cr, x + nudge, y + nudge, width, height);
    return Stroke(graphics, pen);
}

// Unlike a fill, a stroke leaves open figures open: an edge back to the start is drawn only where
// the path holds a Close step.
GpStatus WINAPI GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path)
{
    if (graphics == nullptr || pen == nullptr || path == nullptr)
        return InvalidParameter;
    cairo_t* cr = winsim::gdiplus::Begin(graphics);
    Replay(cr, *path);
    return Stroke(graphics, pen);
}

GpStatus WINAPI GdipDrawImage(GpGraphics* graphics, GpImage* image, REAL x, REAL y)
{
    // The null check has to be here, because the image's resolution is read before DrawImageArea
    // does its own checks.
    if (graphics == nullptr || image == nullptr)
        return InvalidParameter;
    // An image is drawn at its physical size: its pixels at its resolution,
    // in the graphics' pixels.
    const double width = image->width * graphics->dpiX / image->dpiX;
    const double height = image->height * graphics->dpiY / image->dpiY;
    return DrawImageArea(graphics, image, x, y, width, height, 0, 0, image->width, image->height, nullptr);
}

GpStatus WINAPI GdipDrawImageI(GpGraphics* graphics, GpImage* image, INT x, INT y)
{
    return GdipDrawImage(graphics, image, static_cast<REAL>(x), static_cast<REAL>(y));
}

GpStatus WINAPI GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height)
{
    if (graphics == nullptr || image == nullptr)
        return InvalidParameter;
    return DrawImageArea(graphics, image, x, y, width, height, 0, 0, image->width, image->height, nullptr);
}

GpStatus WINAPI GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height)
{
    return GdipDrawImageRect(graphics, image, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                             static_cast<REAL>(height));
}

GpStatus WINAPI GdipDrawImagePointRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL sourceX,
                                       REAL sourceY, REAL sourceWidth, REAL sourceHeight, GpUnit sourceUnit)
{
    // An unsupported unit is reported ahead of a null pointer when both apply.
    if (graphics == nullptr || image == nullptr || sourceUnit != UnitPixel)
        return sourceUnit != UnitPixel ? NotImplemented : InvalidParameter;
    const double width = sourceWidth * graphics->dpiX / image->dpiX;
    const double height = sourceHeight * graphics->dpiY / image->dpiY;
    return DrawImageArea(graphics, image, x, y, width, height, sourceX, sourceY, sourceWidth, sourceHeight, nullptr);
}

// The null checks are left to DrawImageArea, since nothing is read from the pointers here. The
// abort callback is accepted but not called.
GpStatus WINAPI GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height,
                                      REAL sourceX, REAL sourceY, REAL sourceWidth, REAL sourceHeight,
                                      GpUnit sourceUnit, const GpImageAttributes* attributes, DrawImageAbort,
                                      VOID*)
{
    if (sourceUnit != UnitPixel)
        return NotImplemented;
    return DrawImageArea(graphics, image, x, y, width, height, sourceX, sourceY, sourceWidth, sourceHeight,
                         attributes);
}

GpStatus WINAPI GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height,
                                       INT sourceX, INT sourceY, INT sourceWidth, INT sourceHeight, GpUnit sourceUnit,
                                       const GpImageAttributes* attributes, DrawImageAbort callback,
                                       VOID* callbackData)
{
    return GdipDrawImageRectRect(graphics, image, static_cast<REAL>(x), static_cast<REAL>(y),
                                 static_cast<REAL>(width), static_cast<REAL>(height), static_cast<REAL>(sourceX),
                                 static_cast<REAL>(sourceY), static_cast<REAL>(sourceWidth),
                                 static_cast<REAL>(sourceHeight), sourceUnit, attributes, callback, callbackData);
}

GpStatus WINAPI GdipCreateSolidFill(ARGB color, GpSolidFill** brush)
{
    if (brush == nullptr)
        return InvalidParameter;
    *brush = new (std::nothrow) GpSolidFill;
    if (*brush == nullptr)
        return OutOfMemory;
    (*brush)->color = color;
    return Ok;
}

GpStatus WINAPI GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color)
{
    if (brush == nullptr || color == nullptr)
        return InvalidParameter;
    *color = brush->color;
    return Ok;
}

GpStatus WINAPI GdipSetSolidFillColor(GpSolidFill* brush, ARGB color)
{
    if (brush == nullptr)
        return InvalidParameter;
    brush->color = color;
    return Ok;
}

// A brush consists of its colour alone, so the copy is a new solid fill of that colour. It goes
// through a local pointer because the two pointer types differ, and if memory runs out *clone
// becomes null.
GpStatus WINAPI GdipCloneBrush(GpBrush* brush, GpBrush** clone)
{
    if (brush == nullptr || clone == nullptr)
        return InvalidParameter;
    GpSolidFill* copy = nullptr;
    const GpStatus status = GdipCreateSolidFill(brush->color, &copy);
    *clone = copy;
    return status;
}

GpStatus WINAPI GdipDeleteBrush(GpBrush* brush)
{
    if (brush == nullptr)
        return InvalidParameter;
    // GdipCreateSolidFill allocates a GpSolidFill, so the brush is deleted as that type.
    delete static_cast<GpSolidFill*>(brush);
    return Ok;
}

GpStatus WINAPI GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen)
{
    // A width of 0 is accepted, and Stroke draws it as 1.
    if (pen == nullptr || !Finite({width}) || width < 0)
        return InvalidParameter;
    if (unit != UnitWorld && unit != UnitPixel)
        return NotImplemented;
    *pen = new (std::nothrow) GpPen;
    if (*pen == nullptr)
        return OutOfMemory;
    (*pen)->color = color;
    (*pen)->width = width;
    return Ok;
}

GpStatus WINAPI GdipDeletePen(GpPen* pen)
{
    if (pen == nullptr)
        return InvalidParameter;
    delete pen;
    return Ok;
}

GpStatus WINAPI GdipCreatePath(GpFillMode mode, GpPath** path)
{
    if (path == nullptr || (mode != FillModeAlternate && mode != FillModeWinding))
        return InvalidParameter;
    *path = new (std::nothrow) GpPath;
    if (*path == nullptr)
        return OutOfMemory;
    (*path)->mode = mode;
    return Ok;
}

GpStatus WINAPI GdipDeletePath(GpPath* path)
{
    if (path == nullptr)
        return InvalidParameter;
    delete path;
    return Ok;
}

GpStatus WINAPI GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2)
{
    if (path == nullptr || !Finite({x1, y1, x2, y2}))
        return InvalidParameter;
    // When a figure is open, this first point adds a line from its last point. Adding (0,0)-(10,0)
    // and then (10,10)-(0,10) therefore gives one figure of three connected lines.
    LineTo(path, x1, y1);
    LineTo(path, x2, y2);
    return Ok;
}

GpStatus WINAPI GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL startAngle,
                               REAL sweepAngle)
{
    // Empty sizes are refused because Replay scales by the radii, and a zero radius would leave
    // Cairo a matrix that cannot be inverted.
    if (path == nullptr || !Finite({x, y, width, height, startAngle, sweepAngle}) || width <= 0 || height <= 0)
        return InvalidParameter;
    const double rx = width / 2.0;
    const double ry = height / 2.0;
    const double cx = x + rx;
    const double cy = y + ry;
    // The start point uses the same scaled circle as Replay, so the joining line ends exactly
    // where the arc begins. For a box of 20 by 10 at (0, 0) and a start of 90 degrees, the centre
    // is (10, 5) and the point is (10, 10).
    const double start = startAngle * kPi / 180.0;
    // The arc joins the figure with a line from its last point.
    LineTo(path, cx + rx * std::cos(start), cy + ry * std::sin(start));
    path->steps.push_back({GpPath::Kind::Arc, cx, cy, rx, ry, startAngle, sweepAngle});
    return Ok;
}

GpStatus WINAPI GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL width, REAL height)
{
    if (path == nullptr || !Finite({x, y, width, height}))
        return InvalidParameter;
    // Clearing the flag first turns the first corner into a Move, so the rectangle is not tied to
    // a figure that was still open. The recorded steps are one Move, three Lines and a Close that
    // supplies the left edge.
    path->figureOpen = false;
    LineTo(path, x, y);
    LineTo(path, x + width, y);
    LineTo(path, x + width, y + height);
    LineTo(path, x, y + height);
    path->steps.push_back({GpPath::Kind::Close, 0, 0, 0, 0, 0, 0});
    // The rectangle is complete, so the next point added starts a new figure.
    path->figureOpen = false;
    return Ok;
}

GpStatus WINAPI GdipAddPathEllipse(GpPath* path, REAL x, REAL y, REAL width, REAL height)
{
    if (path == nullptr || !Finite({x, y, width, height}) || width <= 0 || height <= 0)
        return InvalidParameter;
    path->figureOpen = false;
    // The arguments have passed the checks GdipAddPathArc makes, so its status is not looked at.
    // The full turn starts and ends at the rightmost point.
    GdipAddPathArc(path, x, y, width, height, 0, 360);
    path->steps.push_back({GpPath::Kind::Close, 0, 0, 0, 0, 0, 0});
    path->figureOpen = false;
    return Ok;
}

GpStatus WINAPI GdipStartPathFigure(GpPath* path)
{
    if (path == nullptr)
        return InvalidParameter;
    // No step is recorded, so repeated calls leave no empty figures behind. The earlier figure
    // stays unclosed.
    path->figureOpen = false;
    return Ok;
}

GpStatus WINAPI GdipClosePathFigure(GpPath* path)
{
    if (path == nullptr)
        return InvalidParameter;
    // With no open figure there is nothing to close and the call still succeeds. A call right
    // after a rectangle or ellipse thus adds no second Close.
    if (path->figureOpen)
        path->steps.push_back({GpPath::Kind::Close, 0, 0, 0, 0, 0, 0});
    path->figureOpen = false;
    return Ok;
}

}  // namespace Gdiplus::DllExports
