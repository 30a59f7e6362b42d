// Console text attributes of the standard streams. A standard stream that is
// a terminal acts as a console whose attributes are shown with SGR escapes;
// a stream that is not a terminal (a file, a pipe) is no console, so the
// attribute calls fail with ERROR_INVALID_HANDLE and write nothing, as they
// do on Windows for redirected output.
#pragma once

#include "winsim/types.h"

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

#define FOREGROUND_BLUE 0x0001
#define FOREGROUND_GREEN 0x0002
#define FOREGROUND_RED 0x0004
#define FOREGROUND_INTENSITY 0x0008
#define BACKGROUND_BLUE 0x0010
#define BACKGROUND_GREEN 0x0020
#define BACKGROUND_RED 0x0040
#define BACKGROUND_INTENSITY 0x0080

typedef struct _COORD {
    SHORT X;
    SHORT Y;
} COORD, *PCOORD;

typedef struct _SMALL_RECT {
    SHORT Left;
    SHORT Top;
    SHORT Right;
    SHORT Bottom;
} SMALL_RECT, *PSMALL_RECT;

typedef struct _CONSOLE_SCREEN_BUFFER_INFO {
    COORD dwSize;
    COORD dwCursorPosition;
    WORD wAttributes;
    SMALL_RECT srWindow;
    COORD dwMaximumWindowSize;
} CONSOLE_SCREEN_BUFFER_INFO, *PCONSOLE_SCREEN_BUFFER_INFO;

// The handle of a standard stream; INVALID_HANDLE_VALUE with
// ERROR_INVALID_PARAMETER for another number. The handle needs no closing.
HANDLE WINAPI GetStdHandle(DWORD which);
// Fails with ERROR_INVALID_HANDLE when the handle is no console.
BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info);
// Text written to the stream afterwards takes the attributes. Fails with
// ERROR_INVALID_HANDLE, writing nothing, when the handle is no console.
BOOL WINAPI SetConsoleTextAttribute(HANDLE console, WORD attributes);
