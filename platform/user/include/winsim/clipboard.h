// The clipboard, one per process here, with text in two formats: CF_TEXT
// (narrow; the stand-in's ANSI code page is UTF-8) and CF_UNICODETEXT. As on
// Windows, text put there in one of them is also given out in the other,
// converted when it is first asked for.
#pragma once

#include "winsim/types.h"

#define CF_TEXT 1
#define CF_UNICODETEXT 13

// Fails with ERROR_ACCESS_DENIED while another thread holds it open.
BOOL WINAPI OpenClipboard(HWND owner);
BOOL WINAPI CloseClipboard();
// Drops every format (the clipboard frees their blocks).
BOOL WINAPI EmptyClipboard();
// Takes a GlobalAlloc block, which the clipboard owns from then on; the
// other text format is dropped. ERROR_INVALID_PARAMETER for another format
// or no block.
HANDLE WINAPI SetClipboardData(UINT format, HANDLE data);
HANDLE WINAPI GetClipboardData(UINT format);
BOOL WINAPI IsClipboardFormatAvailable(UINT format);
