// File version information (version.dll): the version resource of a PE file
// and the queries into it. Included by name, as on Windows.
#pragma once

#include "winsim/types.h"

// The answer for a file without version information.
#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif

typedef UINT* PUINT;

// The root block's value: VS_FIXEDFILEINFO, 52 bytes, little-endian DWORDs.
typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

#define VS_FFI_SIGNATURE 0xFEEF04BDL

// The size of the version information of the file, for GetFileVersionInfoW;
// 0 with the last error set when there is none: the error of opening the
// file (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ...), otherwise
// ERROR_RESOURCE_DATA_NOT_FOUND, for a file that is no PE image or a damaged
// one as for an image without a version resource. `handle` (optional) is
// set to 0.
DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
// Copies the version information into `data` (`length` bytes; a shorter
// buffer gets the information truncated to its size). `handle` is ignored.
BOOL WINAPI GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
// One value of a block that GetFileVersionInfoW filled: "\" the
// VS_FIXEDFILEINFO (`length` in bytes), "\VarFileInfo\Translation" the
// array of language and code page pairs (bytes), "\StringFileInfo\<lang
// codepage>\<name>" a string (`length` in characters). Keys compare without
// letter case. FALSE when the block has no such value.
BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length);
