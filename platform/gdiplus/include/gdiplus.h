// GDI+: start-up and shutdown, and the classes over the flat functions
// (winsim/gdiplus_flat.h), drawing with Cairo and Pango. The classes keep the
// names and signatures of the documented GDI+ classes, so that code written
// for them builds against either. As there, a failing call returns its
// Status and leaves it as the object's last status (GetLastStatus reads and
// clears it); objects made from bad arguments hold no native object and
// answer that status.
#pragma once

#include <string>

#include "winsim/gdiplus_flat.h"
#include "winsim/gdiplus_types.h"
#include "winsim/types.h"

namespace Gdiplus {


enum DebugEventLevel { DebugEventLevelFatal, DebugEventLevelWarning };
// WINAPI fixes the calling convention, so a callback has to be declared with it to match this
// type.
typedef void(WINAPI* DebugEventProc)(DebugEventLevel level, char* message);

// A default-constructed record asks for version 1 with no callback, keeps the background thread
// and leaves external codecs on. Because nothing is suppressed, such a start can pass a null
// output pointer to GdiplusStartup.
struct GdiplusStartupInput {
    UINT GdiplusVersion;
    DebugEventProc DebugEventCallback;
    // Setting this to TRUE ties the caller to the third argument of GdiplusStartup: an output
    // record must then be supplied.
    BOOL SuppressBackgroundThread;
    BOOL SuppressExternalCodecs;

    // The version is not a parameter. A caller who wants another number has to assign the field
    // after construction, and GdiplusStartup then answers with its version error.
    GdiplusStartupInput(DebugEventProc callback = nullptr, BOOL suppressBackgroundThread = FALSE,
                        BOOL suppressExternalCodecs = FALSE)
        : GdiplusVersion(1),
          DebugEventCallback(callback),
          SuppressBackgroundThread(suppressBackgroundThread),
          SuppressExternalCodecs(suppressExternalCodecs)
    {
    }
};

// The hook writes a token through its pointer, and the unhook takes that token by value. It is
// separate from the token that GdiplusStartup hands out, so the two must not be swapped.
typedef Status(WINAPI* NotificationHookProc)(ULONG_PTR* token);
typedef void(WINAPI* NotificationUnhookProc)(ULONG_PTR token);
// Used when the background thread is suppressed: the program then calls the hook and unhook
// functions itself.
struct GdiplusStartupOutput {
    NotificationHookProc NotificationHook;
    NotificationUnhookProc NotificationUnhook;
};

// Version 1 only (UnsupportedGdiplusVersion otherwise); a suppressed
// background thread needs an output record (InvalidParameter otherwise).
// Each successful start gives a token that GdiplusShutdown ends.
Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
// Destroy the wrapper objects before the last shutdown, since their destructors still call flat
// functions. A Graphics or Font local to the function that calls this needs an inner scope that
// closes first.
void WINAPI GdiplusShutdown(ULONG_PTR token);

// Declared by name because FontFamily and Font take a pointer to it. It is never dereferenced
// here; FontFamily just tests the pointer and refuses a non-null one.
class FontCollection;
// Named early so that Brush, Pen and the others can make it a friend and Font can take a pointer
// to it before its definition.
class Graphics;

// An empty common base with no virtual destructor, so an object must not be deleted through a
// GdiplusBase pointer: the derived destructor would not run and the native object would stay
// allocated.
class GdiplusBase {};

// Shows the pattern the other wrappers repeat: one native pointer owned by the object, one
// remembered status, copying disabled, and Graphics as a friend so that it can read the native
// pointer. Copies are made through Clone, because a memberwise copy would have two destructors
// deleting the same native object.
class Brush : public GdiplusBase {
public:
    // Virtual because Clone hands out a Brush pointer that callers delete. It also runs after a
    // failed construction, when nativeBrush may still be null.
    virtual ~Brush() { DllExports::GdipDeleteBrush(nativeBrush); }
    // Defined after Graphics, at the end of the header, because it builds a SolidBrush, which is
    // not yet declared at this point.
    Brush* Clone() const;
    Status GetLastStatus() const { return TakeStatus(); }
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;

protected:
    // Leaves nativeBrush null; the derived constructor must fill it and record the status.
    Brush() = default;
    // Passes the status through and remembers failures alone, so a later success does not hide an
    // earlier error. For example, a call returning InvalidParameter followed by one returning Ok
    // leaves InvalidParameter stored until it is read.
    Status SetStatus(Status status) const
    {
        if (status != Ok)
            lastResult = status;
        return status;
    }
    // Copies the stored status before resetting it. Two reads in a row after one failure therefore
    // give the error and then Ok, so a caller needing the value twice must keep it.
    Status TakeStatus() const
    {
        const Status status = lastResult;
        lastResult = Ok;
        return status;
    }
    GpBrush* nativeBrush = nullptr;
    // Mutable so that const methods such as Clone and GetColor can record failures. Even const use
    // of an object therefore writes to it, which matters when threads share one.
    mutable Status lastResult = Ok;
    friend class Graphics;
};

// Adds no data of its own: the solid fill is kept in the inherited nativeBrush and released by the
// Brush destructor. The casts between GpSolidFill and GpBrush change the pointer type and not the
// object.
class SolidBrush : public Brush {
public:
    SolidBrush(const Color& color)
    {
        // A separate variable of the exact type is needed because the flat function writes through
        // a GpSolidFill pointer, while the member is a GpBrush pointer.
        GpSolidFill* brush = nullptr;
        lastResult = DllExports::GdipCreateSolidFill(color.GetValue(), &brush);
        nativeBrush = reinterpret_cast<GpBrush*>(brush);
    }
    Status GetColor(Color* color) const
    {
        ARGB argb = 0;
        // The null test comes before the flat call because the result is written through color
        // afterwards, even when that call fails.
        if (color == nullptr)
            return SetStatus(InvalidParameter);
        const Status status = SetStatus(DllExports::GdipGetSolidFillColor(reinterpret_cast<GpSolidFill*>(nativeBrush), &argb));
        // Runs whatever the status is. If the flat call fails without writing argb, the caller's
        // colour becomes 0, which is fully transparent black, so test the status before using the
        // colour.
        color->SetValue(argb);
        return status;
    }
    Status SetColor(const Color& color)
    {
        return SetStatus(DllExports::GdipSetSolidFillColor(reinterpret_cast<GpSolidFill*>(nativeBrush), color.GetValue()));
    }
};

// Owns one native pen. There is no Clone and copying is disabled, so pass pens by pointer, as the
// Graphics methods expect.
class Pen : public GdiplusBase {
public:
    // The width is given in UnitWorld, so it is subject to the world transform: a pen of width 2
    // drawn after ScaleTransform(3, 3) comes out 6 units wide.
    Pen(const Color& color, REAL width = 1.0f) { lastResult = DllExports::GdipCreatePen1(color.GetValue(), width, UnitWorld, &nativePen); }
    ~Pen() { DllExports::GdipDeletePen(nativePen); }
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;
    Status GetLastStatus() const
    {
        const Status status = lastResult;
        lastResult = Ok;
        return status;
    }

private:
    GpPen* nativePen = nullptr;
    mutable Status lastResult = Ok;
    friend class Graphics;
};

// Collects lines, arcs, rectangles and ellipses in one native path, which Graphics::FillPath and
// DrawPath then read. The order of the Add calls matters, as consecutive lines and arcs join into
// one figure until StartFigure or CloseFigure ends it.
class GraphicsPath : public GdiplusBase {
public:
    // The fill mode decides which overlapping areas count as inside when the path is filled; with
    // the alternate default, an area enclosed twice is left as a hole.
    GraphicsPath(FillMode fillMode = FillModeAlternate) { lastResult = DllExports::GdipCreatePath(fillMode, &nativePath); }
    ~GraphicsPath() { DllExports::GdipDeletePath(nativePath); }
    GraphicsPath(const GraphicsPath&) = delete;
    GraphicsPath& operator=(const GraphicsPath&) = delete;
    Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2) { return SetStatus(DllExports::GdipAddPathLine(nativePath, x1, y1, x2, y2)); }
    Status AddLine(INT x1, INT y1, INT x2, INT y2)
    {
        // The casts select the REAL overload; without them this call would resolve to the same INT
        // method and recurse without end. REAL is a float, so coordinates stay exact up to
        // 16777216. A call that mixes INT and REAL coordinates matches neither overload better and
        // does not compile.
        return AddLine(static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2), static_cast<REAL>(y2));
    }
    Status AddLine(const PointF& a, const PointF& b) { return AddLine(a.X, a.Y, b.X, b.Y); }
    // Angles are in degrees, clockwise from the x axis. A rounded corner at the top left of a box
    // uses start 180 and sweep 90, running from the left edge to the top edge.
    Status AddArc(REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle)
    {
        return SetStatus(DllExports::GdipAddPathArc(nativePath, x, y, width, height, startAngle, sweepAngle));
    }
    // The box alone is converted; the angles are REAL in both overloads, so fractional sweeps work
    // with integer boxes.
    Status AddArc(INT x, INT y, INT width, INT height, REAL startAngle, REAL sweepAngle)
    {
        return AddArc(static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width), static_cast<REAL>(height),
                      startAngle, sweepAngle);
    }
    Status AddArc(const RectF& rect, REAL startAngle, REAL sweepAngle)
    {
        return AddArc(rect.X, rect.Y, rect.Width, rect.Height, startAngle, sweepAngle);
    }
    Status AddRectangle(const RectF& rect)
    {
        return SetStatus(DllExports::GdipAddPathRectangle(nativePath, rect.X, rect.Y, rect.Width, rect.Height));
    }
    Status AddRectangle(const Rect& rect)
    {
        // Building a RectF picks the other overload, which keeps a single path to the flat
        // function.
        return AddRectangle(RectF(static_cast<REAL>(rect.X), static_cast<REAL>(rect.Y), static_cast<REAL>(rect.Width),
                                  static_cast<REAL>(rect.Height)));
    }
    Status AddEllipse(REAL x, REAL y, REAL width, REAL height)
    {
        return SetStatus(DllExports::GdipAddPathEllipse(nativePath, x, y, width, height));
    }
    // Starts a new figure without closing the current one, so an open outline stays open and the
    // next line is not joined to it.
    Status StartFigure() { return SetStatus(DllExports::GdipStartPathFigure(nativePath)); }
    // Joins the end of the current figure to its start and ends it. A stroked outline needs this
    // for its last edge, whereas filling closes figures by itself.
    Status CloseFigure() { return SetStatus(DllExports::GdipClosePathFigure(nativePath)); }
    Status GetLastStatus() const
    {
        const Status status = lastResult;
        lastResult = Ok;
        return status;
    }

private:
    // Keeps the latest failure and ignores Ok, so a run of Add calls can be checked once at the
    // end through GetLastStatus.
    Status SetStatus(Status status) const
    {
        if (status != Ok)
            lastResult = status;
        return status;
    }
    GpPath* nativePath = nullptr;
    mutable Status lastResult = Ok;
    friend class Graphics;
};

// Holds colour remapping for image drawing. Graphics reads the native pointer in the DrawImage
// overloads that take an attributes argument; a null argument there means no adjustment.
class ImageAttributes : public GdiplusBase {
public:
    ImageAttributes() { lastResult = DllExports::GdipCreateImageAttributes(&nativeImageAttr); }
    ~ImageAttributes() { DllExports::GdipDisposeImageAttributes(nativeImageAttr); }
    ImageAttributes(const ImageAttributes&) = delete;
    ImageAttributes& operator=(const ImageAttributes&) = delete;
    // Gives a new object that the caller must delete, or null on failure. In that case the reason
    // is left on this object, as there is no copy to ask.
    ImageAttributes* Clone() const
    {
        GpImageAttributes* clone = nullptr;
        const Status status = SetStatus(DllExports::GdipCloneImageAttributes(nativeImageAttr, &clone));
        return status == Ok ? new ImageAttributes(clone, Ok) : nullptr;
    }
    Status SetRemapTable(UINT mapSize, const ColorMap* map, ColorAdjustType type = ColorAdjustTypeDefault)
    {
        // TRUE switches the table on for the given adjust type; map must point to at least mapSize
        // entries.
        return SetStatus(DllExports::GdipSetImageAttributesRemapTable(nativeImageAttr, type, TRUE, mapSize, map));
    }
    Status ClearRemapTable(ColorAdjustType type = ColorAdjustTypeDefault)
    {
        // The same flat call with FALSE, no entries and a null table switches remapping off. Pass
        // the type that was used when setting, since each type has its own table.
        return SetStatus(DllExports::GdipSetImageAttributesRemapTable(nativeImageAttr, type, FALSE, 0, nullptr));
    }
    Status GetLastStatus() const
    {
        const Status status = lastResult;
        lastResult = Ok;
        return status;
    }

private:
    // Wraps a native object that Clone has already made and takes ownership of it, so the pointer
    // must not be deleted elsewhere.
    ImageAttributes(GpImageAttributes* attributes, Status status) : nativeImageAttr(attributes), lastResult(status) {}
    Status SetStatus(Status status) const
    {
        if (status != Ok)
            lastResult = status;
        return status;
    }
    GpImageAttributes* nativeImageAttr = nullptr;
    mutable Status lastResult = Ok;
    friend class Graphics;
};

// Owns a native image loaded from a stream or a file, and serves as base for Bitmap, which stores
// its own native object in the same member. The size, format and resolution getters return plain
// values, so a failure shows as 0 there and as an error in GetLastStatus.
class Image : public GdiplusBase {
public:
    // The colour management flag is accepted for signature compatibility and has no effect in any
    // of the loading constructors.
    Image(IStream* stream, BOOL useEmbeddedColorManagement = FALSE)
    {
        (void)useEmbeddedColorManagement;
        lastResult = DllExports::GdipLoadImageFromStream(stream, &nativeImage);
    }
    static Image* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE)
    {
        // A failed load still returns an object, so checking the pointer for null does not detect
        // it; check GetLastStatus. The caller deletes the result in both cases.
        return new Image(stream, useEmbeddedColorManagement);
    }
    Image(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE)
    {
        (void)useEmbeddedColorManagement;
        lastResult = DllExports::GdipLoadImageFromFile(filename, &nativeImage);
    }
    static Image* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE)
    {
        return new Image(filename, useEmbeddedColorManagement);
    }
    // Virtual so that a Bitmap can be deleted through an Image pointer. It also releases bitmaps,
    // which is why Bitmap has no destructor.
    virtual ~Image() { DllExports::GdipDisposeImage(nativeImage); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image* Clone()
    {
        GpImage* clone = nullptr;
        const Status status = SetStatus(DllExports::GdipCloneImage(nativeImage, &clone));
        // The copy is a plain Image even when the method is called on a Bitmap, so it must not be
        // cast to Bitmap to reach the pixel methods.
        return status == Ok ? new Image(clone, Ok) : nullptr;
    }
    UINT GetWidth()
    {
        // Starts at 0 so that the caller gets a defined value if the flat call fails without
        // writing; the other getters do the same.
        UINT width = 0;
        SetStatus(DllExports::GdipGetImageWidth(nativeImage, &width));
        return width;
    }
    UINT GetHeight()
    {
        UINT height = 0;
        SetStatus(DllExports::GdipGetImageHeight(nativeImage, &height));
        return height;
    }
    PixelFormat GetPixelFormat()
    {
        PixelFormat format = 0;
        SetStatus(DllExports::GdipGetImagePixelFormat(nativeImage, &format));
        return format;
    }
    REAL GetHorizontalResolution()
    {
        REAL resolution = 0;
        SetStatus(DllExports::GdipGetImageHorizontalResolution(nativeImage, &resolution));
        return resolution;
    }
    REAL GetVerticalResolution()
    {
        REAL resolution = 0;
        SetStatus(DllExports::GdipGetImageVerticalResolution(nativeImage, &resolution));
        return resolution;
    }
    Status GetLastStatus() const
    {
        const Status status = lastResult;
        lastResult = Ok;
        return status;
    }

protected:
    // For Bitmap, whose constructors run this first and then set nativeImage and lastResult in
    // their own bodies.
    Image() = default;
    Image(GpImage* image, Status status) : nativeImage(image), lastResult(status) {}
    Status SetStatus(Status status) const
    {
        if (status != Ok)
            lastResult = status;
        return status;
    }
    GpImage* nativeImage = nullptr;
    mutable Status lastResult = Ok;
    friend class Graphics;
};

// An image whose pixels can be read, written and locked. Its constructors receive a GpBitmap and
// store it as a GpImage; Native reverses that cast for the bitmap calls, so nativeImage must hold
// a real bitmap for the object's whole life.
class Bitmap : public Image {
public:
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB)
    {
        GpBitmap* bitmap = nullptr;
        // Stride 0 with a null buffer asks the library to allocate the pixels itself.
        lastResult = DllExports::GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &bitmap);
        nativeImage = reinterpret_cast<GpImage*>(bitmap);
    }
    // Lays a bitmap over the caller's pixels. This class never frees scan0, and by the GDI+
    // contract the buffer has to outlive the bitmap. The stride is the distance in bytes between
    // rows: 10 pixels of 24 bits take 30 bytes, padded to 32 because it must be a multiple of 4.
    Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0)
    {
        GpBitmap* bitmap = nullptr;
        lastResult = DllExports::GdipCreateBitmapFromScan0(width, height, stride, format, scan0, &bitmap);
        nativeImage = reinterpret_cast<GpImage*>(bitmap);
    }
    Bitmap(IStream* stream, BOOL useEmbeddedColorManagement = FALSE)
    {
        (void)useEmbeddedColorManagement;
        GpBitmap* bitmap = nullptr;
        lastResult = DllExports::GdipCreateBitmapFromStream(stream, &bitmap);
        nativeImage = reinterpret_cast<GpImage*>(bitmap);
    }
    static Bitmap* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE)
    {
        return new Bitmap(stream, useEmbeddedColorManagement);
    }
    Status GetPixel(INT x, INT y, Color* color)
    {
        ARGB argb = 0;
        if (color == nullptr)
            return SetStatus(InvalidParameter);
        const Status status = SetStatus(DllExports::GdipBitmapGetPixel(Native(), x, y, &argb));
        // The colour is written on success alone, so after a failure the caller's value is
        // unchanged, unlike SolidBrush::GetColor.
        if (status == Ok)
            color->SetValue(argb);
        return status;
    }
    Status SetPixel(INT x, INT y, const Color& color)
    {
        return SetStatus(DllExports::GdipBitmapSetPixel(Native(), x, y, color.GetValue()));
    }
    // Every successful lock needs an UnlockBits call with the same BitmapData, because that record
    // carries the address and layout of the locked pixels. Changes made through the record count
    // as written back only after the unlock.
    Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* lockedBitmapData)
    {
        return SetStatus(DllExports::GdipBitmapLockBits(Native(), rect, flags, format, lockedBitmapData));
    }
    Status UnlockBits(BitmapData* lockedBitmapData)
    {
        return SetStatus(DllExports::GdipBitmapUnlockBits(Native(), lockedBitmapData));
    }
    Status SetResolution(REAL xdpi, REAL ydpi) { return SetStatus(DllExports::GdipBitmapSetResolution(Native(), xdpi, ydpi)); }

private:
    GpBitmap* Native() const { return reinterpret_cast<GpBitmap*>(nativeImage); }
};

// Names a typeface and gives its design metrics. Font uses it to create a native font and, as a
// friend, fills one in through Font::GetFamily.
class FontFamily : public GdiplusBase {
public:
    // Makes an empty family with status Ok, meant as the target for Font::GetFamily. IsAvailable
    // returns FALSE until that succeeds.
    FontFamily() = default;
    FontFamily(const WCHAR* name, const FontCollection* fontCollection = nullptr)
    {
        // Private collections are refused before any lookup, which leaves nativeFamily null. The
        // null second argument of the flat call means the installed fonts.
        lastResult = fontCollection != nullptr ? NotImplemented
                                               : DllExports::GdipCreateFontFamilyFromName(name, nullptr, &nativeFamily);
    }
    ~FontFamily() { DllExports::GdipDeleteFontFamily(nativeFamily); }
    FontFamily(const FontFamily&) = delete;
    FontFamily& operator=(const FontFamily&) = delete;
    FontFamily* Clone() const
    {
        GpFontFamily* clone = nullptr;
        const Status status = SetStatus(DllExports::GdipCloneFontFamily(nativeFamily, &clone));
        return status == Ok ? new FontFamily(clone, Ok) : nullptr;
    }
    // The array bound is not enforced by the language, since the parameter is just a pointer. The
    // caller must supply room for 32 characters including the terminator.
    Status GetFamilyName(WCHAR name[32], LANGID language = 0) const
    {
        return SetStatus(DllExports::GdipGetFamilyName(nativeFamily, name, language));
    }
    UINT16 GetEmHeight(INT style) const { return Metric(&DllExports::GdipGetEmHeight, style); }
    UINT16 GetCellAscent(INT style) const { return Metric(&DllExports::GdipGetCellAscent, style); }
    UINT16 GetCellDescent(INT style) const { return Metric(&DllExports::GdipGetCellDescent, style); }
    UINT16 GetLineSpacing(INT style) const { return Metric(&DllExports::GdipGetLineSpacing, style); }
    BOOL IsAvailable() const { return nativeFamily != nullptr; }
    Status GetLastStatus() const
    {
        const Status status = lastResult;
        lastResult = Ok;
        return status;
    }

private:
    FontFamily(GpFontFamily* family, Status status) : nativeFamily(family), lastResult(status) {}
    // Shared body of the metric getters, which differ just in the flat function passed as read. A
    // new metric needs a flat function with exactly this signature and calling convention.
    UINT16 Metric(GpStatus(WINAPI* read)(const GpFontFamily*, INT, UINT16*), INT style) const
    {
        UINT16 value = 0;
        SetStatus(read(nativeFamily, style, &value));
        return value;
    }
    Status SetStatus(Status status) const
    {
        if (status != Ok)
            lastResult = status;
        return status;
    }
    GpFontFamily* nativeFamily = nullptr;
    mutable Status lastResult = Ok;
    friend class Font;
};

// Owns a native font made from a family name or a FontFamily. The size is read in the given unit,
// points by default, so the same number gives different heights under UnitPoint and UnitPixel.
class Font : public GdiplusBase {
public:
    Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
         const FontCollection* fontCollection = nullptr)
    {
        // This temporary family is deleted when the constructor returns; the native font is
        // created while it still exists.
        FontFamily family(familyName, fontCollection);
        lastResult = family.GetLastStatus();
        // Creation is skipped if the family was not found, so the font keeps the lookup error
        // rather than a less telling one caused by a null family.
        if (lastResult == Ok)
            lastResult = DllExports::GdipCreateFont(family.nativeFamily, emSize, style, unit, &nativeFont);
    }
    Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint)
    {
        lastResult = DllExports::GdipCreateFont(family != nullptr ? family->nativeFamily : nullptr, emSize, style, unit,
                                                &nativeFont);
    }
    ~Font() { DllExports::GdipDeleteFont(nativeFont); }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    Font* Clone() const
    {
        GpFont* clone = nullptr;
        const Status status = SetStatus(DllExports::GdipCloneFont(nativeFont, &clone));
        return status == Ok ? new Font(clone, Ok) : nullptr;
    }
    Status GetFamily(FontFamily* family) const
    {
        if (family == nullptr)
            return SetStatus(InvalidParameter);
        // The old native family is released first, because the target may already hold one and the
        // next assignment would lose it. Clearing the pointer then ensures that a failed call
        // leaves an empty family and not one that gets deleted twice.
        DllExports::GdipDeleteFontFamily(family->nativeFamily);
        family->nativeFamily = nullptr;
        const Status status = SetStatus(DllExports::GdipGetFamily(nativeFont, &family->nativeFamily));
        // Assigned directly and not through SetStatus, so an Ok also wipes an older error on the
        // family: its contents are new. The font itself keeps any earlier error.
        family->lastResult = status;
        return status;
    }
    REAL GetSize() const
    {
        REAL size = 0;
        SetStatus(DllExports::GdipGetFontSize(nativeFont, &size));
        return size;
    }
    INT GetStyle() const
    {
        INT style = 0;
        SetStatus(DllExports::GdipGetFontStyle(nativeFont, &style));
        return style;
    }
    Unit GetUnit() const
    {
        // UnitPoint is also what a failed call returns, so the value alone does not prove success.
        Unit unit = UnitPoint;
        SetStatus(DllExports::GdipGetFontUnit(nativeFont, &unit));
        return unit;
    }
    // Defined after Graphics, whose private native pointer it reads.
    REAL GetHeight(const Graphics* graphics) const;
    // Takes the resolution directly, for callers that have no Graphics. The resolution matters for
    // sizes in physical units: 12 points are 16 pixels at 96 dpi and 24 at 144.
    REAL GetHeight(REAL dpi) const
    {
        REAL height = 0;
        SetStatus(DllExports::GdipGetFontHeightGivenDPI(nativeFont, dpi, &height));
        return height;
    }
    BOOL IsAvailable() const { return nativeFont != nullptr; }
    Status GetLastStatus() const
    {
        const Status status = lastResult;
        lastResult = Ok;
        return status;
    }

private:
    Font(GpFont* font, Status status) : nativeFont(font), lastResult(status) {}
    Status SetStatus(Status status) const
    {
        if (status != Ok)
            lastResult = status;
        return status;
    }
    GpFont* nativeFont = nullptr;
    mutable Status lastResult = Ok;
    friend class Graphics;
};

// Holds alignment, trimming and flags for text. Graphics passes the native pointer to DrawString
// and MeasureString; use the same format for both, or the measured box will not match the drawn
// text.
class StringFormat : public GdiplusBase {
public:
    StringFormat(INT formatFlags = 0, LANGID language = 0)
    {
        lastResult = DllExports::GdipCreateStringFormat(formatFlags, language, &nativeFormat);
    }
    // Takes a pointer because the copy constructor is disabled. It makes an independent copy, the
    // usual way to get a changeable version of one of the shared generic formats.
    StringFormat(const StringFormat* format)
    {
        lastResult = DllExports::GdipCloneStringFormat(format != nullptr ? format->nativeFormat : nullptr, &nativeFormat);
    }
    ~StringFormat() { DllExports::GdipDeleteStringFormat(nativeFormat); }
    StringFormat(const StringFormat&) = delete;
    StringFormat& operator=(const StringFormat&) = delete;
    static const StringFormat* GenericDefault()
    {
        // Created on the first call and then shared by all callers, who must not delete it. It is
        // const so that the setters cannot be used on it; copy it to change anything. Passing the
        // function's address selects the private constructor that lets the getter fill
        // nativeFormat.
        static const StringFormat generic(&DllExports::GdipStringFormatGetGenericDefault);
        return &generic;
    }
    static const StringFormat* GenericTypographic()
    {
        static const StringFormat generic(&DllExports::GdipStringFormatGetGenericTypographic);
        return &generic;
    }
    StringFormat* Clone() const
    {
        GpStringFormat* clone = nullptr;
        const Status status = SetStatus(DllExports::GdipCloneStringFormat(nativeFormat, &clone));
        return status == Ok ? new StringFormat(clone, Ok) : nullptr;
    }
    // Alignment is along the reading direction, and line alignment across it. Centring text in a
    // box takes both set to StringAlignmentCenter.
    Status SetAlignment(StringAlignment align) { return SetStatus(DllExports::GdipSetStringFormatAlign(nativeFormat, align)); }
    StringAlignment GetAlignment() const
    {
        StringAlignment align = StringAlignmentNear;
        SetStatus(DllExports::GdipGetStringFormatAlign(nativeFormat, &align));
        return align;
    }
    Status SetLineAlignment(StringAlignment align)
    {
        return SetStatus(DllExports::GdipSetStringFormatLineAlign(nativeFormat, align));
    }
    StringAlignment GetLineAlignment() const
    {
        StringAlignment align = StringAlignmentNear;
        SetStatus(DllExports::GdipGetStringFormatLineAlign(nativeFormat, &align));
        return align;
    }
    // Replaces the whole set of flags. To add one, combine it with the result of GetFormatFlags
    // first.
    Status SetFormatFlags(INT flags) { return SetStatus(DllExports::GdipSetStringFormatFlags(nativeFormat, flags)); }
    INT GetFormatFlags() const
    {
        INT flags = 0;
        SetStatus(DllExports::GdipGetStringFormatFlags(nativeFormat, &flags));
        return flags;
    }
    Status SetTrimming(StringTrimming trimming)
    {
        return SetStatus(DllExports::GdipSetStringFormatTrimming(nativeFormat, trimming));
    }
    StringTrimming GetTrimming() const
    {
        StringTrimming trimming = StringTrimmingNone;
        SetStatus(DllExports::GdipGetStringFormatTrimming(nativeFormat, &trimming));
        return trimming;
    }
    Status GetLastStatus() const
    {
        const Status status = lastResult;
        lastResult = Ok;
        return status;
    }

private:
    StringFormat(GpStringFormat* format, Status status) : nativeFormat(format), lastResult(status) {}
    // Explicit, so that a bare function pointer is not silently converted to a format.
    explicit StringFormat(GpStatus(WINAPI* generic)(GpStringFormat**)) { lastResult = generic(&nativeFormat); }
    Status SetStatus(Status status) const
    {
        if (status != Ok)
            lastResult = status;
        return status;
    }
    GpStringFormat* nativeFormat = nullptr;
    mutable Status lastResult = Ok;
    friend class Graphics;
};

// The drawing surface: methods unwrap the brushes, pens, images and fonts they are given and pass
// the native pointers to one flat call. Overloads for points and rectangles forward to a base
// overload, so a change there reaches them too. Clip, transform and quality modes live in the
// native object and affect later calls.
class Graphics : public GdiplusBase {
public:
    // The device context still belongs to the caller: this class deletes its native graphics but
    // does not release hdc.
    Graphics(HDC hdc) { lastResult = DllExports::GdipCreateFromHDC(hdc, &nativeGraphics); }
    Graphics(Image* image)
    {
        // Drawing goes into the image itself. The Graphics keeps no reference to the wrapper, so
        // the caller has to keep the image alive while drawing.
        lastResult = DllExports::GdipGetImageGraphicsContext(image != nullptr ? image->nativeImage : nullptr,
                                                             &nativeGraphics);
    }
    static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }
    static Graphics* FromImage(Image* image) { return new Graphics(image); }
    ~Graphics() { DllExports::GdipDeleteGraphics(nativeGraphics); }
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    // Sets the colour rather than blending it, so clearing with a transparent colour erases what
    // was there.
    Status Clear(const Color& color) { return SetStatus(DllExports::GdipGraphicsClear(nativeGraphics, color.GetValue())); }
    Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height)
    {
        return SetStatus(DllExports::GdipFillRectangle(nativeGraphics, NativeOf(brush), x, y, width, height));
    }
    Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height)
    {
        return SetStatus(DllExports::GdipFillRectangleI(nativeGraphics, NativeOf(brush), x, y, width, height));
    }
    Status FillRectangle(const Brush* brush, const RectF& rect)
    {
        return FillRectangle(brush, rect.X, rect.Y, rect.Width, rect.Height);
    }
    Status FillRectangle(const Brush* brush, const Rect& rect)
    {
        // The integer fields select the INT overload and its integer flat call, whereas the RectF
        // version goes through the REAL one.
        return FillRectangle(brush, rect.X, rect.Y, rect.Width, rect.Height);
    }
    Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height)
    {
        return SetStatus(DllExports::GdipFillEllipse(nativeGraphics, NativeOf(brush), x, y, width, height));
    }
    Status FillEllipse(const Brush* brush, const RectF& rect)
    {
        return FillEllipse(brush, rect.X, rect.Y, rect.Width, rect.Height);
    }
    Status FillPath(const Brush* brush, const GraphicsPath* path)
    {
        return SetStatus(DllExports::GdipFillPath(nativeGraphics, NativeOf(brush), path != nullptr ? path->nativePath : nullptr));
    }
    Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2)
    {
        return SetStatus(DllExports::GdipDrawLine(nativeGraphics, pen != nullptr ? pen->nativePen : nullptr, x1, y1, x2, y2));
    }
    Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2)
    {
        return DrawLine(pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2), static_cast<REAL>(y2));
    }
    Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height)
    {
        return SetStatus(
            DllExports::GdipDrawRectangle(nativeGraphics, pen != nullptr ? pen->nativePen : nullptr, x, y, width, height));
    }
    Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height)
    {
        return DrawRectangle(pen, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                             static_cast<REAL>(height));
    }
    // Takes the INT overload, which converts to REAL before drawing. A width of 10 puts the right
    // edge at X + 10, so the outline spans 11 pixels with a pen one pixel wide.
    Status DrawRectangle(const Pen* pen, const Rect& rect) { return DrawRectangle(pen, rect.X, rect.Y, rect.Width, rect.Height); }
    Status DrawPath(const Pen* pen, const GraphicsPath* path)
    {
        return SetStatus(DllExports::GdipDrawPath(nativeGraphics, pen != nullptr ? pen->nativePen : nullptr,
                                                  path != nullptr ? path->nativePath : nullptr));
    }
    // Draws at the image's physical size, which depends on its resolution: a 100 pixel wide image
    // at 192 dpi covers 50 pixels on a 96 dpi surface. Use an overload with width and height for
    // an exact size.
    Status DrawImage(Image* image, REAL x, REAL y)
    {
        return SetStatus(DllExports::GdipDrawImage(nativeGraphics, NativeOf(image), x, y));
    }
    Status DrawImage(Image* image, INT x, INT y)
    {
        return SetStatus(DllExports::GdipDrawImageI(nativeGraphics, NativeOf(image), x, y));
    }
    Status DrawImage(Image* image, const PointF& point) { return DrawImage(image, point.X, point.Y); }
    Status DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height)
    {
        return SetStatus(DllExports::GdipDrawImageRect(nativeGraphics, NativeOf(image), x, y, width, height));
    }
    Status DrawImage(Image* image, INT x, INT y, INT width, INT height)
    {
        return SetStatus(DllExports::GdipDrawImageRectI(nativeGraphics, NativeOf(image), x, y, width, height));
    }
    Status DrawImage(Image* image, const RectF& rect) { return DrawImage(image, rect.X, rect.Y, rect.Width, rect.Height); }
    Status DrawImage(Image* image, const Rect& rect) { return DrawImage(image, rect.X, rect.Y, rect.Width, rect.Height); }
    // The first pair is the destination and the next four numbers the source area. With all INT
    // arguments these are easily confused with the destination rectangle overloads; the trailing
    // unit is what selects this one.
    Status DrawImage(Image* image, REAL x, REAL y, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight, Unit srcUnit)
    {
        return SetStatus(DllExports::GdipDrawImagePointRect(nativeGraphics, NativeOf(image), x, y, srcx, srcy, srcwidth,
                                                            srcheight, srcUnit));
    }
    Status DrawImage(Image* image, INT x, INT y, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit)
    {
        return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(srcx),
                         static_cast<REAL>(srcy), static_cast<REAL>(srcwidth), static_cast<REAL>(srcheight), srcUnit);
    }
    // Stretches the source area to fill destRect: a 16 by 16 pixel source drawn into a 32 by 32
    // rectangle is doubled. The attributes, callback and its data are optional and reach the flat
    // call as null if omitted.
    Status DrawImage(Image* image, const RectF& destRect, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight,
                     Unit srcUnit, const ImageAttributes* imageAttributes = nullptr, DrawImageAbort callback = nullptr,
                     VOID* callbackData = nullptr)
    {
        return SetStatus(DllExports::GdipDrawImageRectRect(
            nativeGraphics, NativeOf(image), destRect.X, destRect.Y, destRect.Width, destRect.Height, srcx, srcy,
            srcwidth, srcheight, srcUnit, imageAttributes != nullptr ? imageAttributes->nativeImageAttr : nullptr,
            callback, callbackData));
    }
    Status DrawImage(Image* image, const Rect& destRect, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit,
                     const ImageAttributes* imageAttributes = nullptr, DrawImageAbort callback = nullptr,
                     VOID* callbackData = nullptr)
    {
        return SetStatus(DllExports::GdipDrawImageRectRectI(
            nativeGraphics, NativeOf(image), destRect.X, destRect.Y, destRect.Width, destRect.Height, srcx, srcy,
            srcwidth, srcheight, srcUnit, imageAttributes != nullptr ? imageAttributes->nativeImageAttr : nullptr,
            callback, callbackData));
    }
    Status DrawString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                      const StringFormat* stringFormat, const Brush* brush)
    {
        return SetStatus(DllExports::GdipDrawString(nativeGraphics, string, length, NativeOf(font), &layoutRect,
                                                    NativeOf(stringFormat), NativeOf(brush)));
    }
    Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin, const Brush* brush)
    {
        // A layout rectangle of zero width and height means no limit, so the text is placed at the
        // point without wrapping or clipping to a box.
        const RectF rect(origin.X, origin.Y, 0, 0);
        return DrawString(string, length, font, rect, nullptr, brush);
    }
    Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                      const StringFormat* stringFormat, const Brush* brush)
    {
        const RectF rect(origin.X, origin.Y, 0, 0);
        return DrawString(string, length, font, rect, stringFormat, brush);
    }
    // The overload that the other measuring ones end in. The last two outputs are optional, and
    // boundingBox is handed on without a test here.
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                         const StringFormat* stringFormat, RectF* boundingBox, INT* codepointsFitted = nullptr,
                         INT* linesFilled = nullptr) const
    {
        return SetStatus(DllExports::GdipMeasureString(nativeGraphics, string, length, NativeOf(font), &layoutRect,
                                                       NativeOf(stringFormat), boundingBox, codepointsFitted,
                                                       linesFilled));
    }
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                         const StringFormat* stringFormat, RectF* boundingBox) const
    {
        const RectF rect(origin.X, origin.Y, 0, 0);
        return MeasureString(string, length, font, rect, stringFormat, boundingBox);
    }
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin, RectF* boundingBox) const
    {
        return MeasureString(string, length, font, origin, nullptr, boundingBox);
    }
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const SizeF& layoutRectSize,
                         const StringFormat* stringFormat, SizeF* size, INT* codepointsFitted = nullptr,
                         INT* linesFilled = nullptr) const
    {
        // Tested here because the flat call never sees this pointer: it fills the local rectangle,
        // and size is written afterwards.
        if (size == nullptr)
            return SetStatus(InvalidParameter);
        // A size has no position, so the layout starts at the origin. A limit of 200 by 50 becomes
        // the rectangle (0, 0, 200, 50), and a result of 80 by 16 is copied out as the size.
        const RectF rect(0, 0, layoutRectSize.Width, layoutRectSize.Height);
        RectF bounds;
        const Status status = MeasureString(string, length, font, rect, stringFormat, &bounds, codepointsFitted, linesFilled);
        if (status == Ok)
            bounds.GetSize(size);
        return status;
    }
    Status SetSmoothingMode(SmoothingMode mode) { return SetStatus(DllExports::GdipSetSmoothingMode(nativeGraphics, mode)); }
    SmoothingMode GetSmoothingMode() const
    {
        // Starts from the invalid mode, so a failed read can be told from a real mode.
        // GetTextRenderingHint below starts from a valid hint, and there the status has to be
        // checked.
        SmoothingMode mode = SmoothingModeInvalid;
        SetStatus(DllExports::GdipGetSmoothingMode(nativeGraphics, &mode));
        return mode;
    }
    Status SetTextRenderingHint(TextRenderingHint hint)
    {
        return SetStatus(DllExports::GdipSetTextRenderingHint(nativeGraphics, hint));
    }
    TextRenderingHint GetTextRenderingHint() const
    {
        TextRenderingHint hint = TextRenderingHintSystemDefault;
        SetStatus(DllExports::GdipGetTextRenderingHint(nativeGraphics, &hint));
        return hint;
    }
    Status SetInterpolationMode(InterpolationMode mode)
    {
        return SetStatus(DllExports::GdipSetInterpolationMode(nativeGraphics, mode));
    }
    // Replaces the current clip by default; pass CombineModeIntersect to narrow it instead. The
    // clip lasts until it is changed or ResetClip is called.
    Status SetClip(const RectF& rect, CombineMode combineMode = CombineModeReplace)
    {
        return SetStatus(DllExports::GdipSetClipRect(nativeGraphics, rect.X, rect.Y, rect.Width, rect.Height, combineMode));
    }
    Status SetClip(const Rect& rect, CombineMode combineMode = CombineModeReplace)
    {
        return SetStatus(DllExports::GdipSetClipRectI(nativeGraphics, rect.X, rect.Y, rect.Width, rect.Height, combineMode));
    }
    Status ResetClip() { return SetStatus(DllExports::GdipResetClip(nativeGraphics)); }
    // Prepending makes the newest transform act first on the drawn points. After
    // TranslateTransform(10, 0) and ScaleTransform(2, 2), x = 5 is scaled to 10 and then moved to
    // 20; with MatrixOrderAppend on the scale it is moved to 15 and then scaled to 30.
    Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend)
    {
        return SetStatus(DllExports::GdipTranslateWorldTransform(nativeGraphics, dx, dy, order));
    }
    Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend)
    {
        return SetStatus(DllExports::GdipScaleWorldTransform(nativeGraphics, sx, sy, order));
    }
    // The angle is in degrees and turns about the origin, so rotating about another point needs a
    // translation to that point first and back afterwards.
    Status RotateTransform(REAL angle, MatrixOrder order = MatrixOrderPrepend)
    {
        return SetStatus(DllExports::GdipRotateWorldTransform(nativeGraphics, angle, order));
    }
    Status ResetTransform() { return SetStatus(DllExports::GdipResetWorldTransform(nativeGraphics)); }
    REAL GetDpiX() const
    {
        REAL dpi = 0;
        SetStatus(DllExports::GdipGetDpiX(nativeGraphics, &dpi));
        return dpi;
    }
    REAL GetDpiY() const
    {
        REAL dpi = 0;
        SetStatus(DllExports::GdipGetDpiY(nativeGraphics, &dpi));
        return dpi;
    }
    Status GetLastStatus() const
    {
        const Status status = lastResult;
        lastResult = Ok;
        return status;
    }

private:
    // These overloads turn a wrapper pointer into its native pointer and keep null as null, so the
    // flat function decides what a missing argument means. A null format, for instance, is used by
    // the DrawString overload without one.
    static GpBrush* NativeOf(const Brush* brush) { return brush != nullptr ? brush->nativeBrush : nullptr; }
    static GpImage* NativeOf(Image* image) { return image != nullptr ? image->nativeImage : nullptr; }
    static const GpFont* NativeOf(const Font* font) { return font != nullptr ? font->nativeFont : nullptr; }
    static const GpStringFormat* NativeOf(const StringFormat* format)
    {
        return format != nullptr ? format->nativeFormat : nullptr;
    }
    Status SetStatus(Status status) const
    {
        if (status != Ok)
            lastResult = status;
        return status;
    }
    GpGraphics* nativeGraphics = nullptr;
    mutable Status lastResult = Ok;
    // Lets Font::GetHeight read nativeGraphics.
    friend class Font;
};

inline Brush* Brush::Clone() const
{
    GpBrush* clone = nullptr;
    const Status status = SetStatus(DllExports::GdipCloneBrush(nativeBrush, &clone));
    if (status != Ok)
        return nullptr;
    // The Brush constructor is protected, so a SolidBrush is built as a holder for the cloned
    // native brush. Its own fill, made by the constructor, is deleted before the pointer is
    // replaced, or it would leak. The caller owns the result.
    auto* copy = new SolidBrush(Color());
    DllExports::GdipDeleteBrush(copy->nativeBrush);
    copy->nativeBrush = clone;
    return copy;
}

inline REAL Font::GetHeight(const Graphics* graphics) const
{
    REAL height = 0;
    // A null graphics is passed on as null, and any failure is recorded on the font, not on the
    // graphics.
    SetStatus(DllExports::GdipGetFontHeight(nativeFont, graphics != nullptr ? graphics->nativeGraphics : nullptr, &height));
    return height;
}

}  // namespace Gdiplus

namespace winsim {
// Stand-in only: how many GDI+ starts have not been shut down yet.
int GdiplusActiveStarts();
}  // namespace winsim
