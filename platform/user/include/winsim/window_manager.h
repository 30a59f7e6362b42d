// user32's window manager, headless: showing, enabling and placing windows,
// the keyboard focus, the mouse capture, input fed by SendInput, the dialog
// manager's keyboard handling, and timers.
//
// The simulated screen has no window frames: a window's client area is its
// whole rectangle. A child's position is relative to its parent's client
// area, a top-level window's is in screen coordinates. Siblings are kept in
// z-order, the first on top; a new window goes below its older siblings
// (so a dialog's creation order is its tab order), and a new top-level
// window goes on top of the others.
//
// Input, as on Windows:
// - The mouse goes to the window that holds the capture, otherwise to the
//   deepest visible, enabled window under the pointer (a disabled window
//   under the pointer gets nothing). Button and move messages carry client
//   coordinates. WM_MOUSEWHEEL goes the same way, as on Windows 10 and
//   later (not to the focus window, as older ones did), and carries screen
//   coordinates.
// - Keys go to the focus window of the foreground window's thread (to the
//   foreground window itself when that thread has no focus).
// - Input messages are posted to the target's thread; `MSG.pt` is the
//   pointer's position when the input happened.
// - Focus and capture belong to a thread: GetFocus and GetCapture answer
//   null on a thread whose windows hold neither.
#pragma once

#include "winsim/gdi_types.h"
#include "winsim/types.h"
#include "winsim/window.h"

#define GET_WHEEL_DELTA_WPARAM(w) ((short)HIWORD(w))
#define GET_KEYSTATE_WPARAM(w) (LOWORD(w))
#define WHEEL_DELTA 120

// --- messages ---
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SHOWWINDOW 0x0018
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_CANCELMODE 0x001F
#define WM_GETDLGCODE 0x0087
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_KEYLAST 0x0109
#define WM_COMMAND 0x0111
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MOUSEWHEEL 0x020A
#define WM_MOUSELAST 0x020A
#define WM_CAPTURECHANGED 0x0215

#define SIZE_RESTORED 0

// The low word of WM_ACTIVATE's wParam.
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define BN_CLICKED 0

// Key flags of mouse messages.
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

// --- virtual keys ---
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_PACKET 0xE7

// --- styles ---
#define WS_MINIMIZE 0x20000000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_LAYERED 0x00080000L
// A layered top-level window with this style is looked through by the mouse
// and by WindowFromPoint (a drop shadow lying over the window it shades).
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_NOACTIVATE 0x08000000L

// The system colour index a class background brush may stand for, as
// (HBRUSH)(COLOR_WINDOW + 1).
#define COLOR_WINDOW 5

// --- ShowWindow ---
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9

// --- SetWindowPos ---
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOOWNERZORDER 0x0200
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)

// --- dialog codes ---
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

// --- SendInput ---
#define INPUT_MOUSE 0
#define INPUT_KEYBOARD 1
#define INPUT_HARDWARE 2
#define MOUSEEVENTF_MOVE 0x0001
#define MOUSEEVENTF_LEFTDOWN 0x0002
#define MOUSEEVENTF_LEFTUP 0x0004
#define MOUSEEVENTF_RIGHTDOWN 0x0008
#define MOUSEEVENTF_RIGHTUP 0x0010
#define MOUSEEVENTF_MIDDLEDOWN 0x0020
#define MOUSEEVENTF_MIDDLEUP 0x0040
#define MOUSEEVENTF_WHEEL 0x0800
#define MOUSEEVENTF_ABSOLUTE 0x8000
#define KEYEVENTF_EXTENDEDKEY 0x0001
#define KEYEVENTF_KEYUP 0x0002
#define KEYEVENTF_UNICODE 0x0004
#define KEYEVENTF_SCANCODE 0x0008

typedef struct tagMOUSEINPUT {
    LONG dx;
    LONG dy;
    DWORD mouseData;
    DWORD dwFlags;
    DWORD time;
    ULONG_PTR dwExtraInfo;
} MOUSEINPUT, *PMOUSEINPUT, *LPMOUSEINPUT;

typedef struct tagKEYBDINPUT {
    WORD wVk;
    WORD wScan;
    DWORD dwFlags;
    DWORD time;
    ULONG_PTR dwExtraInfo;
} KEYBDINPUT, *PKEYBDINPUT, *LPKEYBDINPUT;

typedef struct tagHARDWAREINPUT {
    DWORD uMsg;
    WORD wParamL;
    WORD wParamH;
} HARDWAREINPUT, *PHARDWAREINPUT, *LPHARDWAREINPUT;

typedef struct tagINPUT {
    DWORD type;
    union {
        MOUSEINPUT mi;
        KEYBDINPUT ki;
        HARDWAREINPUT hi;
    };
} INPUT, *PINPUT, *LPINPUT;

typedef VOID(CALLBACK* TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);

// --- metrics ---
// The primary screen's size: a size the machine profile fixes, else the X
// display's root window under the X11 back end, else 1920 x 1080. Taken at
// the process's first question (winsim/display_control.h).
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
// The width of a vertical scroll bar: 17 at 96 DPI, scaled to the screen's
// DPI for a DPI-aware process.
#define SM_CXVSCROLL 2

// What WM_WINDOWPOSCHANGED's lParam points to: the window's new place and
// the SWP_ flags of the change (SWP_SHOWWINDOW or SWP_HIDEWINDOW when its
// visibility changed).
typedef struct tagWINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
} WINDOWPOS, *LPWINDOWPOS, *PWINDOWPOS;

// --- show, enable, place ---
// The previous visibility (non-zero when the window was visible). Sends
// WM_SHOWWINDOW when it changes. Hiding the window that has the focus, or an
// ancestor of it, moves the focus to the hidden window's parent (none for a
// top-level window). Showing a top-level window with activation makes it the
// foreground window.
BOOL WINAPI ShowWindow(HWND window, int command);
// WS_VISIBLE on the window and every ancestor.
BOOL WINAPI IsWindowVisible(HWND window);
BOOL WINAPI IsIconic(HWND window);
// Non-zero when the window was disabled before. Sends WM_CANCELMODE (which
// ends its capture) when disabling and WM_ENABLE when the state changes;
// disabling the focus window takes the focus away.
BOOL WINAPI EnableWindow(HWND window, BOOL enable);
// The window's own WS_DISABLED (a child of a disabled window still answers
// TRUE, as on Windows, though it gets no input).
BOOL WINAPI IsWindowEnabled(HWND window);
// Sends WM_WINDOWPOSCHANGED, then WM_MOVE and WM_SIZE, when the position or
// size changes.
BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
BOOL WINAPI ClientToScreen(HWND window, LPPOINT point);
BOOL WINAPI ScreenToClient(HWND window, LPPOINT point);
// A null window stands for the screen. Returns the horizontal offset in the
// low word and the vertical in the high word; 0 with the last error set on
// failure (0 is also a valid offset: clear the error first to tell).
int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
// The deepest visible, enabled window under a screen point; null over the
// empty desktop.
HWND WINAPI WindowFromPoint(POINT point);
// The parent itself, or its child (visible or not) under a point of the
// parent's client area; null outside the parent.
HWND WINAPI ChildWindowFromPoint(HWND parent, POINT point);
HWND WINAPI GetParent(HWND window);
// The desktop window, which stands for the whole screen: IsWindow,
// GetWindowRect and GetClientRect answer for it (the screen's rectangle).
// The stand-in hangs no window below it: a top-level window's GetParent
// stays null, as on Windows.
HWND WINAPI GetDesktopWindow();
int WINAPI GetSystemMetrics(int index);

// --- activation and focus ---
BOOL WINAPI SetForegroundWindow(HWND window);
HWND WINAPI GetForegroundWindow();
// The foreground window when it belongs to the calling thread; null otherwise.
HWND WINAPI GetActiveWindow();
// Windows of the calling thread only (another's fails with
// ERROR_ACCESS_DENIED). Sends WM_KILLFOCUS to the old focus window and
// WM_SETFOCUS to the new one, each naming the other in wParam; returns the
// previous focus window. A null window removes the focus. The new focus
// window's top-level window becomes the foreground window.
HWND WINAPI SetFocus(HWND window);
HWND WINAPI GetFocus();

// --- capture ---
// There is one capture on the machine. Taking it sends WM_CAPTURECHANGED
// (lParam: the new holder) to the window that held it; releasing it sends
// WM_CAPTURECHANGED (lParam 0) to the holder. Destroying the holder
// releases it. SetCapture returns the previous holder when it belonged to
// the calling thread.
HWND WINAPI SetCapture(HWND window);
BOOL WINAPI ReleaseCapture();
HWND WINAPI GetCapture();

// --- input ---
// Absolute mouse positions are in 0..65535 over the primary screen. The
// number of inputs taken; 0 with ERROR_INVALID_PARAMETER for a bad size.
UINT WINAPI SendInput(UINT count, LPINPUT inputs, int size);
// The state of a key as the input so far left it: high bit down, low bit
// toggled. The mouse buttons are keys too.
SHORT WINAPI GetKeyState(int virtualKey);
SHORT WINAPI GetAsyncKeyState(int virtualKey);
BOOL WINAPI GetCursorPos(LPPOINT point);
// Moves the pointer (no message follows until the next input).
BOOL WINAPI SetCursorPos(int x, int y);

// --- dialog manager ---
// For a message to the dialog or one of its descendants: handles Tab and
// Shift+Tab (next and previous WS_TABSTOP child among the visible, enabled
// children, in z-order, wrapping), Enter (WM_COMMAND IDOK, BN_CLICKED, to
// the dialog; lParam the child of id IDOK, if any) and Escape (IDCANCEL),
// unless the focus window's WM_GETDLGCODE asks for the key; everything
// else is dispatched. TRUE when the message was the dialog's.
BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG message);
HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND WINAPI GetDlgItem(HWND dialog, int id);
int WINAPI GetDlgCtrlID(HWND window);

// --- timers ---
// A timer of a window of the calling thread (ERROR_ACCESS_DENIED for
// another's), or of the thread with a null window (the id is then chosen
// here). Setting a window's id again replaces that timer. WM_TIMER comes
// through the owner thread's message loop when nothing else is posted, at
// most one per timer however many periods passed; a timer procedure, when
// given, is called by DispatchMessageW in place of the window procedure.
// Periods below 10 ms count as 10. Destroying the window kills its timers.
UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
BOOL WINAPI KillTimer(HWND window, UINT_PTR id);

// --- DPI ---
// Found by name in "user32.dll" (Windows Vista and later).
BOOL WINAPI SetProcessDPIAware() WINSIM_NEWER_THAN_OLDEST_WINDOWS(SetProcessDPIAware);
BOOL WINAPI IsProcessDPIAware() WINSIM_NEWER_THAN_OLDEST_WINDOWS(IsProcessDPIAware);

// --- subclassing ---
// Calls a window procedure taken from GWLP_WNDPROC (SetWindowLongPtrW hands
// back the one it replaced); 0 for a null procedure.
LRESULT WINAPI CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// --- window regions ---
// The window's shape becomes the region (relative to the window's top-left
// corner): painting and hit tests keep inside it. The window owns the region
// from then on and deletes it when it is replaced or the window goes; a
// null region gives the window back its whole rectangle. Repaints the window
// when `redraw` is set.
int WINAPI SetWindowRgn(HWND window, HRGN region, BOOL redraw);
// Copies the window's region into `region`; RGN_ERROR when the window has
// none (or a handle is bad).
int WINAPI GetWindowRgn(HWND window, HRGN region);

// --- cursors ---
// Sent to the window under the pointer (wParam) when a mouse message is
// taken from the queue while nothing holds the capture; lParam holds the
// hit-test code (HTCLIENT) and the mouse message. The default procedure
// asks the parent first (and stops there when the parent answers TRUE);
// then, for the window under the pointer itself, it sets the class cursor
// over the client area and answers TRUE (FALSE otherwise).
#define WM_SETCURSOR 0x0020
#define HTNOWHERE 0
#define HTCLIENT 1
// The cursor now shown; the previous one. A null cursor hides it.
HCURSOR WINAPI SetCursor(HCURSOR cursor);
HCURSOR WINAPI GetCursor();

// --- painting ---
// Headless: every top-level window draws into an image of its own size (a
// child into its top-level window's image, at its place), which PrintWindow
// reads. A window's update region is kept as one rectangle, the union of
// what was invalidated. WM_PAINT comes through the owner thread's message
// loop after the posted messages and input and before the timers, parents
// before their children, while a visible window has something to update;
// the default procedure validates it. Invalidating a window invalidates the
// part of each visible child that it covers. Showing or resizing a window
// invalidates it whole (its pixels are not kept across a resize).
#define WM_PAINT 0x000F
#define WM_ERASEBKGND 0x0014
#define WM_PRINT 0x0317
#define WM_PRINTCLIENT 0x0318
#define PW_CLIENTONLY 0x00000001
#define PW_RENDERFULLCONTENT 0x00000002
#define ULW_COLORKEY 0x00000001
#define ULW_ALPHA 0x00000002
#define ULW_OPAQUE 0x00000004
#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *PPAINTSTRUCT, *LPPAINTSTRUCT;

typedef struct _BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
} BLENDFUNCTION, *PBLENDFUNCTION;

// A null rectangle stands for the whole client area.
BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL WINAPI ValidateRect(HWND window, const RECT* rect);
// Empty (FALSE) when nothing waits to be painted.
BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
// Paints the window (and then its children) at once when it has something
// to update, without the queue.
BOOL WINAPI UpdateWindow(HWND window);
// RDW_INVALIDATE marks the rectangle (or the region's box, or the whole
// client area) for painting, with RDW_ERASE its background too, and
// RDW_VALIDATE takes it off; the window's children are marked with it
// (RDW_ALLCHILDREN says so; a child always shares its parent's pixels here).
// RDW_UPDATENOW then paints the window and its children at once.
#define RDW_INVALIDATE 0x0001
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
BOOL WINAPI RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);
// Sends WM_ERASEBKGND when the invalidation asked for it (fErase is TRUE
// when that was not answered non-zero); the DC's origin is the client
// area's top-left corner and its clip the update rectangle. Validates the
// window. EndPaint frees the DC.
HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint);
// A DC over the client area (clipped to it and to the ancestors'); a null
// window gives a DC of the screen, for its capabilities. Freed with ReleaseDC.
HDC WINAPI GetDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC dc);
// Copies what the window shows (its pending paints done first when it is
// the calling thread's) into `dc` at (0, 0).
BOOL WINAPI PrintWindow(HWND window, HDC dc, UINT flags);
// For a WS_EX_LAYERED top-level window: its picture becomes `size` pixels
// of `source` from `sourcePoint` (with their alpha under ULW_ALPHA, scaled
// by the blend's constant alpha), and it moves to `position` when given.
BOOL WINAPI UpdateLayeredWindow(HWND window, HDC screen, POINT* position, SIZE* size, HDC source,
                                POINT* sourcePoint, COLORREF key, BLENDFUNCTION* blend, DWORD flags);
