// What child controls share with their parents and with the code that
// scrolls them: WM_NOTIFY and its header, and a window's scroll bar
// information (kept per window and bar; the controls set it as they scroll).
#pragma once

#include "winsim/types.h"
#include "winsim/window.h"

#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L

#define WM_NOTIFY 0x004E
#ifndef WM_SETCURSOR
#define WM_SETCURSOR 0x0020
#endif
#ifndef WM_LBUTTONDBLCLK
#define WM_LBUTTONDBLCLK 0x0203
#endif

#ifndef ERROR_NO_SCROLLBAR
#define ERROR_NO_SCROLLBAR 1447L
#endif

typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;

// --- scroll bars ---
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2

#define SIF_RANGE 0x0001
#define SIF_PAGE 0x0002
#define SIF_POS 0x0004
#define SIF_DISABLENOSCROLL 0x0008
#define SIF_TRACKPOS 0x0010
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)

typedef struct tagSCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
} SCROLLINFO, *LPSCROLLINFO;
typedef const SCROLLINFO* LPCSCROLLINFO;

// The fields that fMask names. A bar never set answers FALSE
// (ERROR_NO_SCROLLBAR) unless the window has the style of that bar, which
// answers a range of 0 to 100 at position 0, as Windows does.
BOOL WINAPI GetScrollInfo(HWND window, int bar, LPSCROLLINFO info);
// Stores the fields that fMask names; the position is kept within
// [nMin, nMax - nPage + 1]. Answers the new position.
int WINAPI SetScrollInfo(HWND window, int bar, LPCSCROLLINFO info, BOOL redraw);
int WINAPI GetScrollPos(HWND window, int bar);
