// GDI+'s values: statuses, units, styles, formats and the geometry and colour
// records that its flat functions and classes take.
#pragma once

#include "winsim/gdi_types.h"
#include "winsim/types.h"

// Declared outside the namespace, like the other Windows integer names, so that code inside and
// outside Gdiplus can use it unqualified.
typedef uint16_t UINT16;

namespace Gdiplus {

// A float holds whole numbers exactly only up to 16777216.
typedef float REAL;
typedef DWORD ARGB;
typedef INT PixelFormat;

// Ok is zero, so a status used directly as a condition is true on failure.
enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
    PropertyNotFound = 19,
    PropertyNotSupported = 20,
};
typedef Status GpStatus;

// The physical units need a resolution to become pixels: 72 points make an inch, so 36 points at
// 96 dpi are 48 pixels.
enum Unit {
    UnitWorld = 0,
    UnitDisplay = 1,
    UnitPixel = 2,
    UnitPoint = 3,
    UnitInch = 4,
    UnitDocument = 5,
    UnitMillimeter = 6,
};
typedef Unit GpUnit;

// Values combine as bits: bold and italic give 1 | 2 = 3, which is FontStyleBoldItalic. Regular
// has no bit, so test for it by comparing with 0, not by masking.
enum FontStyle {
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleBoldItalic = 3,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8,
};

enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };

// Separate bits, to be joined with OR: NoWrap and NoClip together are 0x5000. The result is an
// int, which is why the flat functions take INT flags.
enum StringFormatFlags {
    StringFormatFlagsDirectionRightToLeft = 0x0001,
    StringFormatFlagsDirectionVertical = 0x0002,
    StringFormatFlagsNoFitBlackBox = 0x0004,
    StringFormatFlagsDisplayFormatControl = 0x0020,
    StringFormatFlagsNoFontFallback = 0x0400,
    StringFormatFlagsMeasureTrailingSpaces = 0x0800,
    StringFormatFlagsNoWrap = 0x1000,
    StringFormatFlagsLineLimit = 0x2000,
    StringFormatFlagsNoClip = 0x4000,
};

enum StringTrimming {
    StringTrimmingNone = 0,
    StringTrimmingCharacter = 1,
    StringTrimmingWord = 2,
    StringTrimmingEllipsisCharacter = 3,
    StringTrimmingEllipsisWord = 4,
    StringTrimmingEllipsisPath = 5,
};

enum QualityMode { QualityModeInvalid = -1, QualityModeDefault = 0, QualityModeLow = 1, QualityModeHigh = 2 };

// The first four values follow QualityMode. AntiAlias8x4 equals AntiAlias, so a switch cannot have
// a case for both.
enum SmoothingMode {
    SmoothingModeInvalid = QualityModeInvalid,
    SmoothingModeDefault = QualityModeDefault,
    SmoothingModeHighSpeed = QualityModeLow,
    SmoothingModeHighQuality = QualityModeHigh,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4,
    SmoothingModeAntiAlias8x4 = SmoothingModeAntiAlias,
    SmoothingModeAntiAlias8x8 = 5,
};

enum TextRenderingHint {
    TextRenderingHintSystemDefault = 0,
    TextRenderingHintSingleBitPerPixelGridFit = 1,
    TextRenderingHintSingleBitPerPixel = 2,
    TextRenderingHintAntiAliasGridFit = 3,
    TextRenderingHintAntiAlias = 4,
    TextRenderingHintClearTypeGridFit = 5,
};

enum InterpolationMode {
    InterpolationModeInvalid = QualityModeInvalid,
    InterpolationModeDefault = QualityModeDefault,
    InterpolationModeLowQuality = QualityModeLow,
    InterpolationModeHighQuality = QualityModeHigh,
    InterpolationModeBilinear = 3,
    InterpolationModeBicubic = 4,
    InterpolationModeNearestNeighbor = 5,
    InterpolationModeHighQualityBilinear = 6,
    InterpolationModeHighQualityBicubic = 7,
};

// Exclude keeps the existing region minus the new one; Complement keeps the new one minus the
// existing.
enum CombineMode {
    CombineModeReplace = 0,
    CombineModeIntersect = 1,
    CombineModeUnion = 2,
    CombineModeXor = 3,
    CombineModeExclude = 4,
    CombineModeComplement = 5,
};

enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };

// These differ where outlines overlap. For two nested rectangles drawn in the same direction,
// Alternate leaves the inner one as a hole and Winding fills it.
enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };
typedef FillMode GpFillMode;

// Count is the number of categories before it, 0 to 4, and not a category itself.
enum ColorAdjustType {
    ColorAdjustTypeDefault = 0,
    ColorAdjustTypeBitmap = 1,
    ColorAdjustTypeBrush = 2,
    ColorAdjustTypePen = 3,
    ColorAdjustTypeText = 4,
    ColorAdjustTypeCount = 5,
    ColorAdjustTypeAny = 6,
};

enum ImageLockMode {
    ImageLockModeRead = 0x0001,
    ImageLockModeWrite = 0x0002,
    ImageLockModeUserInputBuf = 0x0004,
};

// Pixel formats: index, bits per pixel << 8, flags.
const PixelFormat PixelFormat24bppRGB = 0x00021808;
const PixelFormat PixelFormat32bppRGB = 0x00022009;
// By the layout above, 0x0026200A has index 0x0A, 0x20 = 32 bits per pixel and flags 0x0026.
const PixelFormat PixelFormat32bppARGB = 0x0026200A;
// Colour is stored already multiplied by alpha, so half-transparent red, 0x80FF0000 in plain ARGB,
// is held as 0x80800000.
const PixelFormat PixelFormat32bppPARGB = 0x000E200B;

typedef BOOL(CALLBACK* DrawImageAbort)(VOID* data);

class Point {
public:
    Point() : X(0), Y(0) {}
    Point(INT x, INT y) : X(x), Y(y) {}
    INT X;
    INT Y;
};

class PointF {
public:
    PointF() : X(0), Y(0) {}
    PointF(REAL x, REAL y) : X(x), Y(y) {}
    REAL X;
    REAL Y;
};

class SizeF {
public:
    SizeF() : Width(0), Height(0) {}
    SizeF(REAL width, REAL height) : Width(width), Height(height) {}
    REAL Width;
    REAL Height;
};

class Rect {
public:
    Rect() : X(0), Y(0), Width(0), Height(0) {}
    Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
    INT GetLeft() const { return X; }
    INT GetTop() const { return Y; }
    // One past the last column: X 10 and Width 20 give 30, while the last pixel is 29. A negative
    // Width is kept as given and puts the right edge before the left.
    INT GetRight() const { return X + Width; }
    INT GetBottom() const { return Y + Height; }
    INT X;
    INT Y;
    INT Width;
    INT Height;
};

class RectF {
public:
    RectF() : X(0), Y(0), Width(0), Height(0) {}
    RectF(REAL x, REAL y, REAL width, REAL height) : X(x), Y(y), Width(width), Height(height) {}
    REAL GetLeft() const { return X; }
    REAL GetTop() const { return Y; }
    REAL GetRight() const { return X + Width; }
    REAL GetBottom() const { return Y + Height; }
    // Writes through size without a check, so it must not be null.
    VOID GetSize(SizeF* size) const
    {
        size->Width = Width;
        size->Height = Height;
    }
    REAL X;
    REAL Y;
    REAL Width;
    REAL Height;
};

class Color {
public:
    enum {
        AlphaShift = 24,
        RedShift = 16,
        GreenShift = 8,
        BlueShift = 0,
    };
    // The fixed ARGB base type keeps values above the int range unsigned. Green is 128, not 255,
    // and Transparent is white with zero alpha.
    enum : ARGB {
        Black = 0xFF000000,
        White = 0xFFFFFFFF,
        Red = 0xFFFF0000,
        Green = 0xFF008000,
        Blue = 0xFF0000FF,
        Transparent = 0x00FFFFFF,
    };
    // The default is opaque black, not transparent.
    Color() : Argb(Black) {}
    Color(BYTE r, BYTE g, BYTE b) : Argb(MakeARGB(255, r, g, b)) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : Argb(MakeARGB(a, r, g, b)) {}
    // Not explicit, so any plain number converts to a Color. A COLORREF must go through
    // SetFromCOLORREF instead, as its red and blue sit the other way round and it has no alpha.
    Color(ARGB argb) : Argb(argb) {}
    BYTE GetA() const { return static_cast<BYTE>(Argb >> AlphaShift); }
    // The cast to BYTE drops the alpha left above red: 0x80FF4020 shifted by 16 is 0x80FF, which
    // becomes 0xFF.
    BYTE GetR() const { return static_cast<BYTE>(Argb >> RedShift); }
    BYTE GetG() const { return static_cast<BYTE>(Argb >> GreenShift); }
    BYTE GetB() const { return static_cast<BYTE>(Argb >> BlueShift); }
    BYTE GetAlpha() const { return GetA(); }
    BYTE GetRed() const { return GetR(); }
    BYTE GetGreen() const { return GetG(); }
    BYTE GetBlue() const { return GetB(); }
    ARGB GetValue() const { return Argb; }
    VOID SetValue(ARGB argb) { Argb = argb; }
    VOID SetFromCOLORREF(COLORREF rgb) { Argb = MakeARGB(255, GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)); }
    // Alpha is lost here, so a trip through COLORREF and back yields an opaque colour.
    COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }
    static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b)
    {
        // Each byte is widened before shifting; as a plain int, 255 << 24 would not fit. For 255,
        // 0, 128, 0 the result is 0xFF008000.
        return (static_cast<ARGB>(a) << AlphaShift) | (static_cast<ARGB>(r) << RedShift) |
               (static_cast<ARGB>(g) << GreenShift) | (static_cast<ARGB>(b) << BlueShift);
    }

protected:
    ARGB Argb;
};

struct ColorMap {
    Color oldColor;
    Color newColor;
};

class BitmapData {
public:
    UINT Width;
    UINT Height;
    // Bytes from one row to the next, padding included, so row y starts at Scan0 + y * Stride. It
    // can be negative for rows stored bottom-up.
    INT Stride;
    // The type is qualified because the member takes the same name and would otherwise change what
    // that name means within the class.
    Gdiplus::PixelFormat PixelFormat;
    VOID* Scan0;
    UINT_PTR Reserved;
};

}  // namespace Gdiplus
