// user32's window and message layer, headless: window classes, windows with
// parents and children (message-only windows among them), one message queue
// per thread, posted and sent messages across threads, the message loop
// calls, and the power and shutdown calls that windows take part in.
//
// Rules as on Windows:
// - A window belongs to the thread that created it; its window procedure runs
//   only on that thread. A thread gets its queue with its first call here.
// - PostMessageW queues and returns. SendMessageW to a window of the calling
//   thread calls the procedure directly; to another thread's window it queues
//   the message and waits until that thread handles it. The receiving thread
//   handles sent messages inside GetMessageW, PeekMessageW and
//   MsgWaitForMultipleObjects(Ex) (after a wake for QS_SENDMESSAGE, at its next
//   Get/Peek), and while it waits in its own SendMessageW. Plain kernel waits
//   (WaitForSingleObject, WaitForMultipleObjects) handle nothing.
// - DestroyWindow (owner thread only) sends WM_DESTROY and WM_NCDESTROY,
//   destroys the children first, and drops the messages posted to the window
//   that are still queued. A sender waiting on a destroyed window, or on a
//   thread that ended, gets 0.
// - When a thread ends, its windows go with it (without messages) and its
//   queue's posted messages are dropped.
#pragma once

#include <string>
#include <vector>

#include "winsim/gdi_types.h"
#include "winsim/types.h"

typedef UINT_PTR WPARAM;
typedef DWORD_PTR* PDWORD_PTR;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef struct HMENU__* HMENU;
typedef LRESULT(CALLBACK* WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

typedef struct tagWNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXW, *PWNDCLASSEXW, *LPWNDCLASSEXW;

typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTATOM(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))

// --- errors of this layer ---
#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_CLASS_ALREADY_EXISTS
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#endif
#ifndef ERROR_CLASS_DOES_NOT_EXIST
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#endif
#ifndef ERROR_CLASS_HAS_WINDOWS
#define ERROR_CLASS_HAS_WINDOWS 1412L
#endif
#ifndef ERROR_WINDOW_OF_OTHER_THREAD
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#endif
#ifndef ERROR_TLW_WITH_WSCHILD
#define ERROR_TLW_WITH_WSCHILD 1406L
#endif
#ifndef ERROR_INVALID_THREAD_ID
#define ERROR_INVALID_THREAD_ID 1444L
#endif
#ifndef ERROR_TIMEOUT
#define ERROR_TIMEOUT 1460L
#endif
#ifndef ERROR_INVALID_INDEX
#define ERROR_INVALID_INDEX 1413L
#endif

// --- messages ---
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ENDSESSION 0x0016
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

#define ENDSESSION_CLOSEAPP 0x00000001u
#define ENDSESSION_CRITICAL 0x40000000u
#define ENDSESSION_LOGOFF 0x80000000u

// --- class styles, window styles ---
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_SAVEBITS 0x0800

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L

#define CW_USEDEFAULT ((int)0x80000000)
// The parent that makes a message-only window.
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)

// --- window longs ---
#define GWL_WNDPROC (-4)
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWL_ID (-12)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_USERDATA (-21)

// --- resources the class registration names ---
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x00000000
#define LR_SHARED 0x00008000

// --- queue states, peek and wait flags ---
#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002
#define PM_QS_POSTMESSAGE ((QS_POSTMESSAGE | QS_HOTKEY | QS_TIMER) << 16)
#define PM_QS_SENDMESSAGE (QS_SENDMESSAGE << 16)

#define MWMO_WAITALL 0x0001
#define MWMO_ALERTABLE 0x0002
#define MWMO_INPUTAVAILABLE 0x0004

#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002

// --- classes ---
// Classes are the process's, by case-insensitive name (the instance is
// kept but not part of the key). A second registration of a name fails with
// ERROR_CLASS_ALREADY_EXISTS; the atom is at least 0xC000.
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* windowClass);
BOOL WINAPI GetClassInfoExW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSEXW windowClass);

// --- windows ---
// The class by name or atom. The parent HWND_MESSAGE makes a message-only
// window; WS_CHILD needs a parent. WM_NCCREATE (FALSE fails the creation) and
// WM_CREATE (-1 fails it) are sent with the CREATESTRUCTW. The window is
// visible when its style has WS_VISIBLE (winsim/window_manager.h); its
// position and size are taken as given (CW_USEDEFAULT: 0).
HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Owner thread only: another thread fails with ERROR_ACCESS_DENIED.
BOOL WINAPI DestroyWindow(HWND window);
BOOL WINAPI IsWindow(HWND window);
DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId);
BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text);
// The window's class name, cut to fit `size` characters with the terminator;
// the characters copied (0 with the last error set on failure).
int WINAPI GetClassNameW(HWND window, LPWSTR buffer, int size);
// Indexes: the GWL_ values, or a byte offset into the window's extra bytes.
// The previous value is returned; 0 with ERROR_INVALID_INDEX for an index
// outside them.
LONG WINAPI GetWindowLongW(HWND window, int index);
LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index);
LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
// WM_CLOSE destroys the window, WM_CANCELMODE ends the window's capture,
// WM_NCCREATE and WM_QUERYENDSESSION answer TRUE, WM_SETTEXT/WM_GETTEXT/WM_GETTEXTLENGTH keep the window's text;
// everything else answers 0.
LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// --- messages ---
// A null window posts to the calling thread's queue (as PostThreadMessageW).
BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// 0 with ERROR_INVALID_WINDOW_HANDLE for a null or unknown window.
LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// As SendMessageW with a limit on the wait for another thread; 0 with
// ERROR_TIMEOUT when it ran out (the message may still be handled later).
LRESULT WINAPI SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                   UINT timeout, PDWORD_PTR result);
// -1 on failure, 0 for WM_QUIT, otherwise non-zero. A window filter takes
// that window and its children; (HWND)-1 only thread messages.
BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL WINAPI TranslateMessage(const MSG* message);
LRESULT WINAPI DispatchMessageW(const MSG* message);
// WAIT_OBJECT_0 + count when input of `wakeMask` arrives (that came since the
// queue was last looked at; with MWMO_INPUTAVAILABLE any that is there).
DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                         DWORD flags);
DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                       DWORD wakeMask);

// --- resources of the class registration (winsim/resources.h) ---
HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name);
HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name);
HANDLE WINAPI LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);

// --- power and shutdown ---
typedef DWORD EXECUTION_STATE;
#define ES_SYSTEM_REQUIRED 0x00000001u
#define ES_DISPLAY_REQUIRED 0x00000002u
#define ES_USER_PRESENT 0x00000004u
#define ES_AWAYMODE_REQUIRED 0x00000040u
#define ES_CONTINUOUS 0x80000000u
// Acts on the calling thread: with ES_CONTINUOUS the flags stay until the
// next continuous call, without it they only reset the idle timers. Returns
// the thread's previous state (ES_CONTINUOUS alone at first).
EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE flags);
// The window must belong to the calling thread (ERROR_ACCESS_DENIED).
BOOL WINAPI ShutdownBlockReasonCreate(HWND window, LPCWSTR reason) WINSIM_NEWER_THAN_OLDEST_WINDOWS(ShutdownBlockReasonCreate);
BOOL WINAPI ShutdownBlockReasonDestroy(HWND window) WINSIM_NEWER_THAN_OLDEST_WINDOWS(ShutdownBlockReasonDestroy);
// The window's reason; with a null buffer the size (characters with the
// terminator) in *size. FALSE when the window has none.
BOOL WINAPI ShutdownBlockReasonQuery(HWND window, LPWSTR buffer, DWORD* size) WINSIM_NEWER_THAN_OLDEST_WINDOWS(ShutdownBlockReasonQuery);

// --- machine side, for tests: module code never calls these ---
namespace winsim {

// The continuous execution state of a thread (by id) as its last
// SetThreadExecutionState left it; ES_CONTINUOUS alone for a thread that never
// called it.
EXECUTION_STATE ThreadExecutionState(DWORD threadId);
// Every SetThreadExecutionState call of the process so far, oldest first.
struct ExecutionStateCall {
    DWORD threadId;
    EXECUTION_STATE flags;
};
std::vector<ExecutionStateCall> ExecutionStateCalls();
void ClearExecutionStateCalls();

// The shutdown-block reasons that windows hold now.
struct ShutdownBlock {
    HWND window;
    std::wstring reason;
};
std::vector<ShutdownBlock> ShutdownBlocks();

// What Windows does when the user shuts down or logs off: sends
// WM_QUERYENDSESSION (lParam `flags`) to every top-level window of the
// process (from the calling thread, each window's thread handling it), then
// WM_ENDSESSION with wParam = whether all agreed. True when all agreed. A
// window whose thread does not answer within `milliseconds` counts as
// agreeing, as Windows ends hung programs.
bool QueryEndSession(UINT flags, DWORD milliseconds);

// The top-level and message-only windows of the process.
std::vector<HWND> ProcessWindows();

}  // namespace winsim
