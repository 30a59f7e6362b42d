// kernel32 file-system calls on Windows paths of the simulated machine
// ("C:\..." under the machine root, "Z:\..." and "\..." or "/..." on the
// host). Failures return their documented failure value and set the thread's
// last error (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ALREADY_EXISTS,
// ERROR_ACCESS_DENIED, ERROR_INVALID_NAME).
#pragma once

#include "winsim/types.h"
#include "winsim/kernel.h"  // SECURITY_ATTRIBUTES

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define FILE_ATTRIBUTE_OFFLINE 0x00001000
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

// The attributes of the file or folder itself, never of a link's target: a
// symbolic link carries FILE_ATTRIBUTE_REPARSE_POINT (with
// FILE_ATTRIBUTE_DIRECTORY when it points at a folder, as a junction does).
DWORD WINAPI GetFileAttributesA(LPCSTR path);
DWORD WINAPI GetFileAttributesW(LPCWSTR path);

// Creates one folder; its parent must exist. An existing entry of that name,
// a link included, gives ERROR_ALREADY_EXISTS. The security attributes are
// accepted and not applied.
BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
