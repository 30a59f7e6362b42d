// GDI+'s flat functions, as the classes of gdiplus.h call them. Every one
// returns a Status: InvalidParameter for a null object or out-of-range
// argument, OutOfMemory when a surface cannot be made, and the documented
// specific statuses (FontFamilyNotFound for a family the machine lacks,
// UnknownImageFormat for a stream that holds no picture we read).
#pragma once

#include "winsim/gdiplus_types.h"
#include "winsim/stream.h"

// These types are only named here, so code that sees just this header can hold pointers to them
// but cannot create, copy or measure one. Until their definitions are visible the compiler also
// knows no link between them: a GpSolidFill* does not convert by itself to the GpBrush* that
// GdipFillPath takes, nor a GpBitmap* to the GpImage* that GdipDisposeImage takes.
struct GpGraphics;
struct GpBrush;
struct GpSolidFill;
struct GpPen;
struct GpPath;
struct GpImage;
struct GpBitmap;
struct GpImageAttributes;
struct GpFontFamily;
struct GpFontCollection;
struct GpFont;
struct GpStringFormat;

namespace Gdiplus {
namespace DllExports {

using Gdiplus::ARGB;
using Gdiplus::REAL;

// --- graphics ---
GpStatus WINAPI GdipCreateFromHDC(HDC dc, GpGraphics** graphics);
GpStatus WINAPI GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
GpStatus WINAPI GdipDeleteGraphics(GpGraphics* graphics);
GpStatus WINAPI GdipGraphicsClear(GpGraphics* graphics, ARGB color);
GpStatus WINAPI GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode);
GpStatus WINAPI GdipGetSmoothingMode(GpGraphics* graphics, SmoothingMode* mode);
GpStatus WINAPI GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint hint);
GpStatus WINAPI GdipGetTextRenderingHint(GpGraphics* graphics, TextRenderingHint* hint);
GpStatus WINAPI GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode);
GpStatus WINAPI GdipGetDpiX(GpGraphics* graphics, REAL* dpi);
GpStatus WINAPI GdipGetDpiY(GpGraphics* graphics, REAL* dpi);
// The rectangle is given as origin and size, not as two corners: x 10 with width 20 ends at 30.
// The mode says how it meets the clip already set, so Replace discards the old clip while
// Intersect can only narrow it.
GpStatus WINAPI GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, CombineMode mode);
GpStatus WINAPI GdipSetClipRectI(GpGraphics* graphics, INT x, INT y, INT width, INT height, CombineMode mode);
GpStatus WINAPI GdipResetClip(GpGraphics* graphics);
// The order matters once another transform is set. With a scale of 2 in place, a prepended dx of
// 10 is itself scaled and moves the output by 20; an appended one acts after the scale and moves
// it by 10.
GpStatus WINAPI GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, MatrixOrder order);
GpStatus WINAPI GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, MatrixOrder order);
// The angle is in degrees, not radians, and turns about the current origin. To turn about another
// point, combine it with translations to and from that point.
GpStatus WINAPI GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, MatrixOrder order);
GpStatus WINAPI GdipResetWorldTransform(GpGraphics* graphics);
GpStatus WINAPI GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
GpStatus WINAPI GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width, INT height);
GpStatus WINAPI GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
GpStatus WINAPI GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
// Takes two end points, unlike the rectangle calls, whose last two numbers are a width and a
// height.
GpStatus WINAPI GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus WINAPI GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
GpStatus WINAPI GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);
// No target size is passed, so the drawn size has to come from the image. GdipDrawImageRect is the
// form that lets the caller fix it.
GpStatus WINAPI GdipDrawImage(GpGraphics* graphics, GpImage* image, REAL x, REAL y);
GpStatus WINAPI GdipDrawImageI(GpGraphics* graphics, GpImage* image, INT x, INT y);
GpStatus WINAPI GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height);
GpStatus WINAPI GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height);
// Here x and y place the result, while the four source values pick the part of the image to take,
// measured in sourceUnit.
GpStatus WINAPI GdipDrawImagePointRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL sourceX,
                                       REAL sourceY, REAL sourceWidth, REAL sourceHeight, GpUnit sourceUnit);
// The target rectangle comes first and the source second. All eight values are REAL, so swapping
// the groups still compiles. The ratio of the sizes sets the scale: a source width of 16 drawn to
// a width of 32 doubles it.
GpStatus WINAPI GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height,
                                      REAL sourceX, REAL sourceY, REAL sourceWidth, REAL sourceHeight,
                                      GpUnit sourceUnit, const GpImageAttributes* attributes,
                                      DrawImageAbort callback, VOID* callbackData);
GpStatus WINAPI GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height,
                                       INT sourceX, INT sourceY, INT sourceWidth, INT sourceHeight, GpUnit sourceUnit,
                                       const GpImageAttributes* attributes, DrawImageAbort callback,
                                       VOID* callbackData);
// The length counts WCHAR units, not bytes, and -1 means the text ends at its null. The brush
// comes last here, whereas the fill calls take it straight after the graphics.
GpStatus WINAPI GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                               const RectF* layout, const GpStringFormat* format, const GpBrush* brush);
// Takes the same text, font, layout and format as GdipDrawString; pass identical values to both,
// or the measured bounds will not describe what is drawn.
GpStatus WINAPI GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                                  const RectF* layout, const GpStringFormat* format, RectF* bounds,
                                  INT* codepointsFitted, INT* linesFilled);

// --- brushes and pens ---
GpStatus WINAPI GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
// Needs a GpSolidFill, since a general GpBrush need not have one single colour.
GpStatus WINAPI GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color);
GpStatus WINAPI GdipSetSolidFillColor(GpSolidFill* brush, ARGB color);
GpStatus WINAPI GdipCloneBrush(GpBrush* brush, GpBrush** clone);
// Also the way to release a GpSolidFill, which has no delete function of its own, and a clone made
// by GdipCloneBrush.
GpStatus WINAPI GdipDeleteBrush(GpBrush* brush);
// The width is measured in the given unit, and the colour carries its alpha in the top byte:
// 0x80FF0000 is a half-transparent red.
GpStatus WINAPI GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen);
GpStatus WINAPI GdipDeletePen(GpPen* pen);

// --- paths ---
GpStatus WINAPI GdipCreatePath(GpFillMode mode, GpPath** path);
GpStatus WINAPI GdipDeletePath(GpPath* path);
GpStatus WINAPI GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2);
// The rectangle bounds the whole ellipse that the arc is cut from. Angles are in degrees and the
// last one is a sweep, not an end: start 90 with sweep 90 stops at 180.
GpStatus WINAPI GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL startAngle,
                               REAL sweepAngle);
GpStatus WINAPI GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL width, REAL height);
GpStatus WINAPI GdipAddPathEllipse(GpPath* path, REAL x, REAL y, REAL width, REAL height);
// Begins a new figure without closing the last one, so the next segment is not joined to what came
// before.
GpStatus WINAPI GdipStartPathFigure(GpPath* path);
// Joins the figure's last point back to its first. Four corner arcs followed by this call give a
// rounded rectangle, because the arcs are linked by straight lines.
GpStatus WINAPI GdipClosePathFigure(GpPath* path);

// --- images ---
GpStatus WINAPI GdipLoadImageFromStream(IStream* stream, GpImage** image);
// PNG files only; the file stays open, shared for reading, until the image
// is disposed.
GpStatus WINAPI GdipLoadImageFromFile(const WCHAR* filename, GpImage** image);
GpStatus WINAPI GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
// The stride is in bytes, not pixels, and GDI+ wants it to be a multiple of four. A 24-bit row of
// 5 pixels holds 15 bytes, so its stride is 16.
GpStatus WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                          GpBitmap** bitmap);
GpStatus WINAPI GdipCloneImage(GpImage* image, GpImage** clone);
GpStatus WINAPI GdipDisposeImage(GpImage* image);
GpStatus WINAPI GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus WINAPI GdipGetImageHeight(GpImage* image, UINT* height);
GpStatus WINAPI GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);
GpStatus WINAPI GdipGetImageHorizontalResolution(GpImage* image, REAL* resolution);
GpStatus WINAPI GdipGetImageVerticalResolution(GpImage* image, REAL* resolution);
GpStatus WINAPI GdipBitmapSetResolution(GpBitmap* bitmap, REAL x, REAL y);
GpStatus WINAPI GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color);
GpStatus WINAPI GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB color);
// The flags are ImageLockMode bits, so reading and writing together is 1 | 2 = 3. With
// ImageLockModeUserInputBuf the data record is input as well: the caller must set its Scan0 and
// Stride first.
GpStatus WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags, PixelFormat format,
                                   BitmapData* data);
// Must get the same BitmapData that the lock filled, once the caller has finished with its Scan0.
GpStatus WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data);
GpStatus WINAPI GdipCreateImageAttributes(GpImageAttributes** attributes);
GpStatus WINAPI GdipCloneImageAttributes(const GpImageAttributes* attributes, GpImageAttributes** clone);
GpStatus WINAPI GdipDisposeImageAttributes(GpImageAttributes* attributes);
// mapSize counts ColorMap pairs, not bytes: an array of three pairs passes 3.
GpStatus WINAPI GdipSetImageAttributesRemapTable(GpImageAttributes* attributes, ColorAdjustType type, BOOL enable,
                                                 UINT mapSize, const ColorMap* map);

// --- fonts and text ---
GpStatus WINAPI GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection,
                                             GpFontFamily** family);
GpStatus WINAPI GdipCloneFontFamily(GpFontFamily* family, GpFontFamily** clone);
GpStatus WINAPI GdipDeleteFontFamily(GpFontFamily* family);
// The 32 in the parameter is not enforced, as an array parameter is really a pointer. The caller
// must supply room for 32 WCHARs, which is 31 characters and the null.
GpStatus WINAPI GdipGetFamilyName(const GpFontFamily* family, WCHAR name[32], LANGID language);
// This and the next three metrics are in the font's design units. Scale by size over em height:
// with an em of 2048, a line spacing of 2560 at 16 pixels is 2560 * 16 / 2048 = 20 pixels.
GpStatus WINAPI GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* height);
GpStatus WINAPI GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* ascent);
GpStatus WINAPI GdipGetCellDescent(const GpFontFamily* family, INT style, UINT16* descent);
GpStatus WINAPI GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* spacing);
GpStatus WINAPI GdipCreateFont(const GpFontFamily* family, REAL size, INT style, Unit unit, GpFont** font);
GpStatus WINAPI GdipCloneFont(GpFont* font, GpFont** clone);
GpStatus WINAPI GdipDeleteFont(GpFont* font);
GpStatus WINAPI GdipGetFamily(GpFont* font, GpFontFamily** family);
GpStatus WINAPI GdipGetFontSize(GpFont* font, REAL* size);
GpStatus WINAPI GdipGetFontStyle(GpFont* font, INT* style);
GpStatus WINAPI GdipGetFontUnit(GpFont* font, Unit* unit);
GpStatus WINAPI GdipGetFontHeight(const GpFont* font, const GpGraphics* graphics, REAL* height);
// Takes the resolution directly where GdipGetFontHeight takes a graphics. It matters for sizes in
// physical units: 12 points is 16 pixels at 96 dpi but 24 at 144.
GpStatus WINAPI GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height);
GpStatus WINAPI GdipCreateStringFormat(INT flags, LANGID language, GpStringFormat** format);
GpStatus WINAPI GdipStringFormatGetGenericDefault(GpStringFormat** format);
GpStatus WINAPI GdipStringFormatGetGenericTypographic(GpStringFormat** format);
GpStatus WINAPI GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** clone);
GpStatus WINAPI GdipDeleteStringFormat(GpStringFormat* format);
// Works along the reading direction, so Near is the left edge for left-to-right text and the right
// edge for right-to-left. GdipSetStringFormatLineAlign works across the lines.
GpStatus WINAPI GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align);
GpStatus WINAPI GdipGetStringFormatAlign(const GpStringFormat* format, StringAlignment* align);
GpStatus WINAPI GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align);
GpStatus WINAPI GdipGetStringFormatLineAlign(const GpStringFormat* format, StringAlignment* align);
// Sets the whole group of flags. To add one, read the present value with GdipGetStringFormatFlags,
// OR the new bit in and write the result back.
GpStatus WINAPI GdipSetStringFormatFlags(GpStringFormat* format, INT flags);
GpStatus WINAPI GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags);
GpStatus WINAPI GdipSetStringFormatTrimming(GpStringFormat* format, StringTrimming trimming);
GpStatus WINAPI GdipGetStringFormatTrimming(const GpStringFormat* format, StringTrimming* trimming);

}  // namespace DllExports
}  // namespace Gdiplus
