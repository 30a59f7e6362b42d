// The rich edit control, class "RichEdit20W": registered when
// "riched20.dll" is loaded (LoadLibraryW), as on Windows.
//
// What it does here:
// - Text read as RTF through EM_STREAMIN (SF_RTF) or as plain text
//   (SF_TEXT) from the caller's callback, laid out with word wrapping and
//   painted in the background colour EM_SETBKGNDCOLOR chose.
//   SF_RTF bytes that do not start with "{\rtf" change nothing and set the
//   stream's dwError, as a callback's own error does.
// - Paragraph ends count as one character ("\r"), line breaks inside a
//   paragraph as "\v"; EM_GETTEXTRANGE copies any range of that text.
// - Typing inserts at the caret unless the control is read-only, within the
//   limit EM_EXLIMITTEXT set (EN_MAXTEXT when more was typed).
// - EM_AUTOURLDETECT marks runs that start with "http://", "https://" or
//   "www." as links; with ENM_LINK in the event mask the parent hears
//   EN_LINK (WM_NOTIFY) for mouse messages over them, and an answer other
//   than 0 keeps the control from handling the message.
// - With WS_VSCROLL it scrolls vertically: the bar's range is 0 to the
//   content height in pixels, its page the client height; the wheel moves
//   three lines a notch; EM_SETSCROLLPOS scrolls to a point; ENM_SCROLL
//   brings EN_VSCROLL (WM_COMMAND) and ENM_SCROLLEVENTS EN_MSGFILTER for the
//   wheel (an answer other than 0 drops it).
// - EM_POSFROMCHAR (a POINTL in wParam) tells where a character is drawn;
//   EM_SETSEL places the caret at the end it names (no selection is kept).
#pragma once

#include "winsim/controls.h"
#include "winsim/gdi.h"
#include "winsim/types.h"
#include "winsim/window.h"

#define RICHEDIT_CLASSW L"RichEdit20W"

#define ES_MULTILINE 0x0004L
#ifndef ES_READONLY
#define ES_READONLY 0x0800L
#endif

#define EM_EXLIMITTEXT (WM_USER + 53)
#define EM_GETEVENTMASK (WM_USER + 59)
#define EM_SETBKGNDCOLOR (WM_USER + 67)
#define EM_SETEVENTMASK (WM_USER + 69)
#define EM_STREAMIN (WM_USER + 73)
#define EM_GETTEXTRANGE (WM_USER + 75)
#define EM_SETWORDWRAPMODE (WM_USER + 102)
#define EM_GETWORDWRAPMODE (WM_USER + 103)
#define EM_AUTOURLDETECT (WM_USER + 91)
#define EM_GETAUTOURLDETECT (WM_USER + 92)
#define EM_GETSCROLLPOS (WM_USER + 221)
#define EM_SETSCROLLPOS (WM_USER + 222)
#ifndef EM_SETREADONLY
#define EM_SETREADONLY 0x00CF
#endif
#define EM_GETLINECOUNT 0x00BA
#ifndef EM_SETSEL
#define EM_SETSEL 0x00B1
#endif
#define EM_POSFROMCHAR 0x00D6

#define ENM_NONE 0x00000000
#define ENM_CHANGE 0x00000001
#define ENM_UPDATE 0x00000002
#define ENM_SCROLL 0x00000004
#define ENM_SCROLLEVENTS 0x00000008
#define ENM_KEYEVENTS 0x00010000
#define ENM_MOUSEEVENTS 0x00020000
#define ENM_SELCHANGE 0x00080000
#define ENM_LINK 0x04000000

#define EN_MSGFILTER 0x0700
#define EN_LINK 0x070B
#ifndef EN_CHANGE
#define EN_CHANGE 0x0300
#endif
#ifndef EN_MAXTEXT
#define EN_MAXTEXT 0x0501
#endif
#define EN_VSCROLL 0x0602

#define SF_TEXT 0x0001
#define SF_RTF 0x0002
#define SFF_SELECTION 0x8000

#define WBF_WORDWRAP 0x0010
#define WBF_WORDBREAK 0x0020

#ifndef WINSIM_POINTL_DEFINED
#define WINSIM_POINTL_DEFINED
typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL;
#endif

typedef DWORD(CALLBACK* EDITSTREAMCALLBACK)(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done);

typedef struct _editstream {
    DWORD_PTR dwCookie;
    DWORD dwError;
    EDITSTREAMCALLBACK pfnCallback;
} EDITSTREAM;

typedef struct _charrange {
    LONG cpMin;
    LONG cpMax;
} CHARRANGE;

typedef struct _textrangew {
    CHARRANGE chrg;
    LPWSTR lpstrText;
} TEXTRANGEW;
#define TEXTRANGE TEXTRANGEW

typedef struct _enlink {
    NMHDR nmhdr;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    CHARRANGE chrg;
} ENLINK;

typedef struct _msgfilter {
    NMHDR nmhdr;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
} MSGFILTER;

namespace winsim {
// Registers the class for the module; called by the loader when the
// library loads. Registering again changes nothing.
void RegisterRichEditClass(HINSTANCE module);
}  // namespace winsim
