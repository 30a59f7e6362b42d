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

// --- bitmaps ---
#define BI_RGB 0L
#define DIB_RGB_COLORS 0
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
// Bitmaps into memory DCs only; the previous bitmap, or NULL on failure.
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ WINAPI GetCurrentObject(HDC dc, UINT type);
BOOL WINAPI DeleteObject(HGDIOBJ object);
// BITMAP only: the bytes written, or the size needed when `buffer` is null.
int WINAPI GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
// SRCCOPY only. Source and destination are in their DCs' logical
// coordinates (viewport origins apply); pixels outside the source or the
// destination's clip are left alone.
BOOL WINAPI BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                   DWORD rop);
BOOL WINAPI SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous);
BOOL WINAPI GetViewportOrgEx(HDC dc, LPPOINT origin);
// LOGPIXELSX/Y, BITSPIXEL, PLANES, HORZRES, VERTRES; 0 for other indexes.
int WINAPI GetDeviceCaps(HDC dc, int index);
BOOL WINAPI GdiFlush();
