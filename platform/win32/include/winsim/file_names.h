// kernel32 calls that list folders and change names and metadata of files on
// the simulated machine: directory listing, attributes and times, delete,
// move, copy, path names, hard and symbolic links, reparse data.
//
// Paths are Windows paths as in winsim/files.h. Failures return the documented
// failure value and set the thread's last error.
//
// Attributes that Linux has no place for (read-only of a folder, hidden,
// system, archive) and a creation time set with SetFileTime are kept beside
// the file (an extended attribute); a read-only file also loses its write
// permission bits, so writes and deletes fail with ERROR_ACCESS_DENIED.
#pragma once

#include "winsim/files.h"
#include "winsim/kernel.h"
#include "winsim/time.h"
#include "winsim/types.h"

#ifndef FILE_ATTRIBUTE_DEVICE
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#endif
#ifndef FILE_ATTRIBUTE_TEMPORARY
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#endif
#ifndef FILE_ATTRIBUTE_SPARSE_FILE
#define FILE_ATTRIBUTE_SPARSE_FILE 0x00000200
#endif
#ifndef FILE_ATTRIBUTE_COMPRESSED
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800
#endif
#ifndef FILE_ATTRIBUTE_NOT_CONTENT_INDEXED
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000
#endif
#ifndef FILE_ATTRIBUTE_ENCRYPTED
#define FILE_ATTRIBUTE_ENCRYPTED 0x00004000
#endif

#ifndef ERROR_DIR_NOT_EMPTY
#define ERROR_DIR_NOT_EMPTY 145L
#endif
#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif
#ifndef ERROR_NOT_A_REPARSE_POINT
#define ERROR_NOT_A_REPARSE_POINT 4390L
#endif
#ifndef ERROR_REPARSE_TAG_MISMATCH
#define ERROR_REPARSE_TAG_MISMATCH 4394L
#endif
#ifndef ERROR_INVALID_REPARSE_DATA
#define ERROR_INVALID_REPARSE_DATA 4392L
#endif
#ifndef ERROR_REPARSE_ATTRIBUTE_CONFLICT
#define ERROR_REPARSE_ATTRIBUTE_CONFLICT 4391L
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif

// A UTF-16 code unit: the name unit of the byte formats below (WCHAR on
// Windows, where wchar_t has 16 bits). Read names with
// std::wstring(first, first + count), which widens each unit.
typedef char16_t WCHAR16;

// --- directory listing ---

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;  // the reparse tag when FILE_ATTRIBUTE_REPARSE_POINT is set
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];  // empty: the volumes here keep no 8.3 names
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

// The pattern is a folder followed by one name that may hold '*' and '?'
// (matched without case, as Windows matches them: "*.*" and "*" match every
// name, "." and ".." are listed first for a pattern that matches them, except
// in a drive's root). No match gives ERROR_FILE_NOT_FOUND, a missing folder
// ERROR_PATH_NOT_FOUND; FindNextFileW ends with ERROR_NO_MORE_FILES. The
// listing is taken when the search starts. Links are described themselves
// (FILE_ATTRIBUTE_REPARSE_POINT, tag in dwReserved0), not their targets.
HANDLE WINAPI FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
BOOL WINAPI FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData);
BOOL WINAPI FindClose(HANDLE findFile);

// --- attributes and times ---

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel } GET_FILEEX_INFO_LEVELS;
typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

BOOL WINAPI GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation);
// Read-only, hidden, system, archive, not-content-indexed, temporary and
// FILE_ATTRIBUTE_NORMAL (alone) are kept; other bits are ignored as on
// Windows. A read-only folder can still take new entries but cannot be
// removed.
BOOL WINAPI SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes);

// On a handle of a file or folder. A null time pointer leaves that time; a
// time of 0 (both halves) too. The creation time is kept beside the file.
BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime, LPFILETIME lastWriteTime);
BOOL WINAPI SetFileTime(HANDLE file, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                        const FILETIME* lastWriteTime);

// --- delete, move, copy ---

// A read-only file gives ERROR_ACCESS_DENIED, a folder ERROR_ACCESS_DENIED
// (DeleteFileW) and a file ERROR_DIRECTORY (RemoveDirectoryW); a folder with
// entries ERROR_DIR_NOT_EMPTY. A link is removed, never its target.
BOOL WINAPI DeleteFileW(LPCWSTR fileName);
BOOL WINAPI RemoveDirectoryW(LPCWSTR pathName);

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004
#define MOVEFILE_WRITE_THROUGH 0x00000008

// An existing target gives ERROR_ALREADY_EXISTS unless replacing is allowed;
// a folder is never replaced (ERROR_ACCESS_DENIED), nor a read-only file.
// Across drives a file moves only with MOVEFILE_COPY_ALLOWED (copy, then
// delete), otherwise ERROR_NOT_SAME_DEVICE; folders never move across drives.
// MOVEFILE_DELAY_UNTIL_REBOOT only records the rename, or with a null new
// name the deletion, for the next restart (see winsim/volumes.h).
BOOL WINAPI MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);

// --- path names ---

// Resolves the name against the current directory by its text (no file is
// touched): "." and ".." go, separators become '\'. Returns the length
// without the terminator, or the size needed (terminator included) when the
// buffer is too small; 0 with ERROR_INVALID_NAME for an empty name. "\\?\"
// names are returned as they are.
DWORD WINAPI GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);
// The volumes here keep no 8.3 names: the name as it is (the existing file
// must be there: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND).
DWORD WINAPI GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength);

// The process's current directory as a Windows path: "C:\" at start, a folder
// of a drive of the machine, or of the read-only "Z:" drive when it is set to
// one of the host folders that drive shows.
// "C:\Windows\System32" (the folder is made in the machine on first use).
// Without room for it and its terminator: the size needed, terminator
// included; otherwise the length copied.
UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size);
DWORD WINAPI GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR pathName);

// TMP, TEMP, USERPROFILE in that order, else the Windows folder's "Temp"
// ("C:\Windows\Temp\"); always ends with '\'.
DWORD WINAPI GetTempPathW(DWORD bufferLength, LPWSTR buffer);

// --- links ---

// Both names on the same drive; the new name must not exist
// (ERROR_ALREADY_EXISTS); a folder cannot be linked (ERROR_ACCESS_DENIED).
BOOL WINAPI CreateHardLinkW(LPCWSTR fileName, LPCWSTR existingFileName, LPSECURITY_ATTRIBUTES securityAttributes);

#define SYMBOLIC_LINK_FLAG_DIRECTORY 0x00000001
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x00000002
// The target is kept as written (relative or absolute); its reparse data is
// that of IO_REPARSE_TAG_SYMLINK. Returns a BOOLEAN as Windows does.
BOOLEAN WINAPI CreateSymbolicLinkW(LPCWSTR symlinkFileName, LPCWSTR targetFileName, DWORD flags);

// --- reparse points (DeviceIoControl on a handle opened with
// FILE_FLAG_OPEN_REPARSE_POINT) ---

#ifndef FSCTL_SET_REPARSE_POINT
#define FSCTL_SET_REPARSE_POINT 0x000900A4
#endif
#ifndef FSCTL_GET_REPARSE_POINT
#define FSCTL_GET_REPARSE_POINT 0x000900A8
#endif
#ifndef FSCTL_DELETE_REPARSE_POINT
#define FSCTL_DELETE_REPARSE_POINT 0x000900AC
#endif

#define IO_REPARSE_TAG_MOUNT_POINT 0xA0000003u
#define IO_REPARSE_TAG_SYMLINK 0xA000000Cu
#define SYMLINK_FLAG_RELATIVE 0x00000001
#define MAXIMUM_REPARSE_DATA_BUFFER_SIZE (16 * 1024)
#define REPARSE_DATA_BUFFER_HEADER_SIZE 8

// The documented byte layout: the tag, the length of what follows the 8-byte
// header, then for both kinds offsets and byte lengths of the two names
// inside PathBuffer (UTF-16, each usually followed by a 16-bit 0). PathBuffer
// starts at byte 16 for a mount point and byte 20 for a symbolic link.
typedef struct _REPARSE_DATA_BUFFER {
    ULONG ReparseTag;
    USHORT ReparseDataLength;
    USHORT Reserved;
    union {
        struct {
            USHORT SubstituteNameOffset;
            USHORT SubstituteNameLength;
            USHORT PrintNameOffset;
            USHORT PrintNameLength;
            ULONG Flags;
            WCHAR16 PathBuffer[1];
        } SymbolicLinkReparseBuffer;
        struct {
            USHORT SubstituteNameOffset;
            USHORT SubstituteNameLength;
            USHORT PrintNameOffset;
            USHORT PrintNameLength;
            WCHAR16 PathBuffer[1];
        } MountPointReparseBuffer;
        struct {
            BYTE DataBuffer[1];
        } GenericReparseBuffer;
    };
} REPARSE_DATA_BUFFER, *PREPARSE_DATA_BUFFER;
