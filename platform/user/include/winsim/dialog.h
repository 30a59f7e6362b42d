// user32's modal dialog boxes made from dialog templates.
//
// Rules as on Windows:
// - The template is an extended one (DLGTEMPLATEEX) or a plain one
//   (DLGTEMPLATE); its size and place are in dialog units of its font
//   (DS_SETFONT), else of the system font. The stand-in makes dialogs
//   without controls only: a template with controls fails with
//   ERROR_NOT_SUPPORTED (the installer's dialogs host their own).
// - The window, of the class "#32770" unless the template names one, is made
//   hidden; the dialog procedure gets WM_SETFONT (with DS_SETFONT), then
//   WM_INITDIALOG with the caller's parameter; the dialog is shown after it,
//   unless EndDialog was already called. The owner is disabled while the
//   dialog runs and enabled again before the dialog is destroyed.
// - The modal loop takes the thread's messages (posted ones for any window,
//   sent ones from other threads) and passes them through IsDialogMessageW,
//   so a dialog run from inside another's procedure runs its own loop and
//   the outer one goes on afterwards. WM_QUIT ends the dialog (result 0) and
//   is posted again for the outer loop.
// - DefDlgProcW asks the dialog procedure first; what it does not handle:
//   WM_CLOSE becomes WM_COMMAND IDCANCEL (posted), WM_NEXTDLGCTL moves the
//   focus, the rest goes to DefWindowProcW. The procedure's answer to a
//   handled message is DWLP_MSGRESULT, except for WM_INITDIALOG and the
//   WM_CTLCOLOR* messages, whose answer is the procedure's return value.
#pragma once

#include "winsim/types.h"
#include "winsim/window.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#define RT_DIALOG MAKEINTRESOURCEW(5)

#define WM_INITDIALOG 0x0110
#define WM_NEXTDLGCTL 0x0028
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCOMMAND 0x0112
#define SC_CLOSE 0xF060
#define VK_F4 0x73

#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_CENTER 0x0800L
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_CLIPCHILDREN 0x02000000L

#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC static_cast<int>(sizeof(LRESULT))
#define DWLP_USER static_cast<int>(sizeof(LRESULT) + sizeof(DLGPROC))
#define DLGWINDOWEXTRA 30

#pragma pack(push, 2)
typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
} DLGTEMPLATE, *LPDLGTEMPLATEW;
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;
#pragma pack(pop)

// The dialog's EndDialog result; -1 when it could not be made (the last
// error says why).
INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                       DLGPROC procedure, LPARAM param);
// The template from the module's RT_DIALOG resource `name`.
INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC procedure, LPARAM param);
// Ends the modal dialog `dialog` with `result` once its procedure returns.
// FALSE with ERROR_INVALID_WINDOW_HANDLE for a window that is no running
// modal dialog.
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
LRESULT WINAPI DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The system font's dialog base units: width in the low word, height in the high.
LONG WINAPI GetDialogBaseUnits();
BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect);
