// Directory change notification: change handles to wait on, and the change
// records of a directory handle.
#pragma once

#include "winsim/file_names.h"
#include "winsim/files.h"
#include "winsim/types.h"

#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002
#define FILE_NOTIFY_CHANGE_ATTRIBUTES 0x00000004
#define FILE_NOTIFY_CHANGE_SIZE 0x00000008
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x00000010
#define FILE_NOTIFY_CHANGE_LAST_ACCESS 0x00000020
#define FILE_NOTIFY_CHANGE_CREATION 0x00000040
#define FILE_NOTIFY_CHANGE_SECURITY 0x00000100

#define FILE_ACTION_ADDED 0x00000001
#define FILE_ACTION_REMOVED 0x00000002
#define FILE_ACTION_MODIFIED 0x00000003
#define FILE_ACTION_RENAMED_OLD_NAME 0x00000004
#define FILE_ACTION_RENAMED_NEW_NAME 0x00000005

#ifndef ERROR_OPERATION_ABORTED
#define ERROR_OPERATION_ABORTED 995L
#endif

// A waitable handle that is signalled once a change of the kinds in `filter`
// happens in the folder (and, with watchSubtree, below it). It stays
// signalled until FindNextChangeNotification; a change that happened after
// the last wait was satisfied signals it again at once. A missing folder
// gives ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND, a filter of 0 or with
// unknown bits ERROR_INVALID_PARAMETER. Close with FindCloseChangeNotification
// (or CloseHandle).
HANDLE WINAPI FindFirstChangeNotificationW(LPCWSTR pathName, BOOL watchSubtree, DWORD notifyFilter);
BOOL WINAPI FindNextChangeNotification(HANDLE changeHandle);
BOOL WINAPI FindCloseChangeNotification(HANDLE changeHandle);

// One change record; records follow each other at NextEntryOffset (0 on the
// last), each starting on a 4-byte boundary. FileName is the name relative
// to the watched folder, in UTF-16 (FileNameLength bytes, no terminator).
typedef struct _FILE_NOTIFY_INFORMATION {
    DWORD NextEntryOffset;
    DWORD Action;
    DWORD FileNameLength;
    WCHAR16 FileName[1];
} FILE_NOTIFY_INFORMATION, *PFILE_NOTIFY_INFORMATION;

typedef void(CALLBACK* LPOVERLAPPED_COMPLETION_ROUTINE)(DWORD errorCode, DWORD transferred, LPOVERLAPPED overlapped);

// Reports the changes of a folder handle (opened with FILE_LIST_DIRECTORY
// and FILE_FLAG_BACKUP_SEMANTICS) since the previous call; the first call
// starts watching with its filter and subtree choice. Without an OVERLAPPED
// record it waits for a change; with one it returns at once and completes
// later: Internal becomes 0 and InternalHigh the byte count, and hEvent is
// set (a closed handle completes it with STATUS_CANCELLED). More changes
// than the buffer holds: success with 0 bytes (list the folder again).
// Completion routines are not supported (ERROR_INVALID_PARAMETER).
BOOL WINAPI ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree,
                                  DWORD notifyFilter, LPDWORD bytesReturned, LPOVERLAPPED overlapped,
                                  LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine);
