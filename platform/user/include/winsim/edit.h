// user32's EDIT control (single line) and the clipboard it copies through.
//
// Rules as on Windows:
// - The class "Edit" (any case) exists without registration.
// - Typing, Backspace, Delete, the arrows, Home and End, with Shift
//   extending the selection; Ctrl+A selects all, Ctrl+C copies, Ctrl+X cuts
//   and Ctrl+V pastes (its first line) through the clipboard, as the control
//   characters TranslateMessage makes of them. A password box (ES_PASSWORD,
//   or a password character set) neither copies nor cuts; a read-only one
//   takes no change from the keyboard.
// - The parent hears EN_SETFOCUS, EN_KILLFOCUS, EN_CHANGE (also after
//   WM_SETTEXT) and EN_MAXTEXT through WM_COMMAND, and is asked for the
//   colours with WM_CTLCOLOREDIT, or WM_CTLCOLORSTATIC when the box is
//   read-only or disabled; a brush it returns fills the background.
// - Without ES_AUTOHSCROLL the text never grows wider than the box.
#pragma once

#include "winsim/gdi.h"
#include "winsim/types.h"
#include "winsim/window.h"

#define VK_END 0x23
#define VK_HOME 0x24
#define VK_DELETE 0x2E

#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORSTATIC 0x0138

#define ES_LEFT 0x0000L
#define ES_PASSWORD 0x0020L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L

#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_REPLACESEL 0x00C2
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_SETPASSWORDCHAR 0x00CC
#define EM_SETREADONLY 0x00CF
#define EM_GETPASSWORDCHAR 0x00D2
#define EM_GETLIMITTEXT 0x00D5

#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

