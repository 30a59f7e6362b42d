// gdi32: memory device contexts, bitmaps (32-bit top-down DIB sections
// among them), copying between contexts, the viewport origin and the
// device's capabilities.
//
// Rules as on Windows:
// - A memory DC starts with a 1x1 monochrome bitmap selected; a bitmap
//   "compatible" with such a DC is monochrome too (select a real bitmap
//   first, or pass the window's DC). Bitmaps compatible with the screen or a
//   window are 32 bits per pixel, initially black and transparent; those
//   of a DC that holds a DIB section are sections themselves.
// - A bitmap is selected into one memory DC at a time; SelectObject gives
//   back the one it replaced, which the caller selects back before deleting
//   the DC. DeleteObject refuses a bitmap that is still selected.
// - DIB sections hand out their pixels (BGRA, premultiplied by alpha as
//   drawing leaves them); call GdiFlush before reading them after drawing.
// - LOGPIXELSX/Y are the machine's, read once per process (the system DPI
//   only changes with a new session), also from static initialisers.
// - Fonts, brushes and the text colours are DC state: a new DC has the stock
//   SYSTEM_FONT and WHITE_BRUSH selected, black text on an opaque white
//   background. Fonts are drawn and measured with the stand-in's own fonts
//   (the same configuration as GDI+'s): "Segoe UI" is Open Sans, "Tahoma"
//   DejaVu Sans, and a face the machine lacks gets the default face, as GDI's
//   font mapper never fails a font. Glyph advances are whole pixels and
//   nothing is kerned, as in GDI.
// Bad handles and parameters fail with the documented results (NULL, 0 or
// FALSE, and ERROR_INVALID_PARAMETER or ERROR_INVALID_HANDLE as last error).
#pragma once

#include "winsim/gdi_types.h"
#include "winsim/types.h"

// --- GetDeviceCaps ---
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90

// --- raster operations of BitBlt ---
#define SRCCOPY 0x00CC0020u

// --- fonts ---
#define LF_FACESIZE 32
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define TURKISH_CHARSET 162
#define RUSSIAN_CHARSET 204
#define EASTEUROPE_CHARSET 238

typedef struct tagLOGFONTW {
    LONG lfHeight;  // < 0: the em height in pixels; > 0: the cell height; 0: the default
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *PLOGFONTW, *LPLOGFONTW;

typedef struct tagTEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICW, *PTEXTMETRICW, *LPTEXTMETRICW;

// --- stock objects ---
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

// --- text drawing ---
#define TRANSPARENT 1
#define OPAQUE 2
#define CLR_INVALID 0xFFFFFFFFu

// --- bitmaps ---
#define BI_RGB 0L
#define DIB_RGB_COLORS 0
#define OBJ_BRUSH 2
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define HGDI_ERROR ((HGDIOBJ)(LONG_PTR)-1)

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

// A memory DC compatible with `dc` (the screen when null).
HDC WINAPI CreateCompatibleDC(HDC dc);
BOOL WINAPI DeleteDC(HDC dc);
// A bitmap of the DC's format (see above). A width or height of 0 gives the
// 1x1 monochrome stock bitmap; a negative one fails (NULL).
HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height);
// 32-bit BI_RGB top-down sections (negative height) only: a bottom-up one
// fails with ERROR_INVALID_PARAMETER, as does a file mapping in `section`.
// *bits receives the pixels, which are the drawing surface's own.
HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                DWORD offset);
// Bitmaps into memory DCs only; fonts and brushes into any DC. The previous
// object of that kind, or NULL on failure.
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ WINAPI GetCurrentObject(HDC dc, UINT type);
BOOL WINAPI DeleteObject(HGDIOBJ object);
// BITMAP, LOGFONTW: the bytes written, or the size needed when `buffer` is
// null.
int WINAPI GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
// SRCCOPY only. Source and destination are in their DCs' logical
// coordinates (viewport origins apply); pixels outside the source or the
// destination's clip are left alone.
BOOL WINAPI BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                   DWORD rop);
BOOL WINAPI SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous);
BOOL WINAPI GetViewportOrgEx(HDC dc, LPPOINT origin);
// LOGPIXELSX/Y, BITSPIXEL, PLANES, HORZRES, VERTRES (the screen's size, as
// GetSystemMetrics answers it); 0 for other indexes.
int WINAPI GetDeviceCaps(HDC dc, int index);
BOOL WINAPI GdiFlush();

// --- fonts, brushes and text ---
// Deleting a stock object succeeds and does nothing.
HGDIOBJ WINAPI GetStockObject(int index);
// Any description makes a font (a missing face is mapped, see above); NULL
// only for a null description.
HFONT WINAPI CreateFontIndirectW(const LOGFONTW* description);
HBRUSH WINAPI CreateSolidBrush(COLORREF color);
// The previous colour or mode; CLR_INVALID or 0 for a bad DC.
COLORREF WINAPI SetTextColor(HDC dc, COLORREF color);
COLORREF WINAPI GetTextColor(HDC dc);
COLORREF WINAPI SetBkColor(HDC dc, COLORREF color);
COLORREF WINAPI GetBkColor(HDC dc);
int WINAPI SetBkMode(HDC dc, int mode);
int WINAPI GetBkMode(HDC dc);
// The selected font's metrics in pixels.
BOOL WINAPI GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);
// The advance width of `count` characters and the font's cell height.
BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
// Draws `count` characters with the cell's top left at (x, y) in the text
// colour, over the background colour when the mode is OPAQUE.
BOOL WINAPI TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
// user32's: fills the rectangle (right and bottom excluded) with the brush.
int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// --- regions ---
// A region here is one rectangle (right and bottom excluded), which is all
// that windows are given; DeleteObject frees it.
#define RGN_ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom);
// The region's bounds; NULLREGION (bounds all zero) for an empty one, RGN_ERROR
// for a bad handle.
int WINAPI GetRgnBox(HRGN region, LPRECT rect);
