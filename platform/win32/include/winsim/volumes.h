// Volumes of the simulated machine: volume names and volume handles, the
// change journal of a volume and its file records, short names, and renames
// kept for the next restart.
//
// Volume names: every drive of the machine is a volume named
// "\\?\Volume{GUID}\", the GUID fixed by the drive's letter and serial
// number. CreateFileW of that name without its last separator (or of
// "\\.\X:") opens the volume itself, for the device controls of the change
// journal below (other controls act on the volume's root folder); on other
// handles those controls give ERROR_INVALID_PARAMETER. Opening a volume is not
// restricted to administrators here.
//
// The change journal: a drive has none until FSCTL_CREATE_USN_JOURNAL makes
// one (ERROR_JOURNAL_NOT_ACTIVE before). From then on the stand-in's own file
// calls on that drive add one record per change, with one reason bit each:
// a file or folder made (FILE_CREATE: CreateFileW, CreateDirectoryW), its
// data written (DATA_OVERWRITE, once per open handle), deleted (FILE_DELETE:
// DeleteFileW, RemoveDirectoryW), renamed (RENAME_OLD_NAME, then
// RENAME_NEW_NAME: MoveFileExW), its times or attributes set
// (BASIC_INFO_CHANGE: SetFileTime, SetFileAttributesW), its short name set
// (RENAME_NEW_NAME). No CLOSE records are written and reasons are not accumulated per open. Changes
// made through the NT calls or by other programs on the host are not seen.
// The journal is kept in the machine root, so every process of the machine
// reads and extends the same one.
#pragma once

#include "winsim/types.h"
#include "winsim/files.h"
#include "winsim/file_names.h"

#ifndef ERROR_JOURNAL_DELETE_IN_PROGRESS
#define ERROR_JOURNAL_DELETE_IN_PROGRESS 1178L
#endif
#ifndef ERROR_JOURNAL_NOT_ACTIVE
#define ERROR_JOURNAL_NOT_ACTIVE 1179L
#endif
#ifndef ERROR_JOURNAL_ENTRY_DELETED
#define ERROR_JOURNAL_ENTRY_DELETED 1181L
#endif

// The volume name of a mount point, that is a drive root ("C:\"; the
// separator is required): "\\?\Volume{...}\" with its separator. Another
// folder gives ERROR_NOT_A_REPARSE_POINT, a missing drive
// ERROR_FILE_NOT_FOUND; a buffer under 50 characters ERROR_FILENAME_EXCED_RANGE.
BOOL WINAPI GetVolumeNameForVolumeMountPointW(LPCWSTR volumeMountPoint, LPWSTR volumeName, DWORD bufferLength);

// --- the change journal ---
typedef LONGLONG USN;

#define FSCTL_ENUM_USN_DATA 0x000900B3
#define FSCTL_READ_USN_JOURNAL 0x000900BB
#define FSCTL_CREATE_USN_JOURNAL 0x000900E7
#define FSCTL_QUERY_USN_JOURNAL 0x000900F4
#define FSCTL_DELETE_USN_JOURNAL 0x000900F8

#define USN_REASON_DATA_OVERWRITE 0x00000001
#define USN_REASON_DATA_EXTEND 0x00000002
#define USN_REASON_DATA_TRUNCATION 0x00000004
#define USN_REASON_FILE_CREATE 0x00000100
#define USN_REASON_FILE_DELETE 0x00000200
#define USN_REASON_SECURITY_CHANGE 0x00000800
#define USN_REASON_RENAME_OLD_NAME 0x00001000
#define USN_REASON_RENAME_NEW_NAME 0x00002000
#define USN_REASON_BASIC_INFO_CHANGE 0x00008000
#define USN_REASON_COMPRESSION_CHANGE 0x00020000
#define USN_REASON_ENCRYPTION_CHANGE 0x00040000
#define USN_REASON_CLOSE 0x80000000

#define USN_DELETE_FLAG_DELETE 0x00000001

typedef struct {
    DWORDLONG UsnJournalID;
    USN FirstUsn;
    USN NextUsn;
    USN LowestValidUsn;
    USN MaxUsn;
    DWORDLONG MaximumSize;
    DWORDLONG AllocationDelta;
} USN_JOURNAL_DATA, *PUSN_JOURNAL_DATA;

// Timeout and BytesToWaitFor are not used: a read never waits.
typedef struct {
    USN StartUsn;
    DWORD ReasonMask;
    DWORD ReturnOnlyOnClose;
    DWORDLONG Timeout;
    DWORDLONG BytesToWaitFor;
    DWORDLONG UsnJournalID;
} READ_USN_JOURNAL_DATA, *PREAD_USN_JOURNAL_DATA;

typedef struct {
    DWORDLONG StartFileReferenceNumber;
    USN LowUsn;
    USN HighUsn;
} MFT_ENUM_DATA, *PMFT_ENUM_DATA;

typedef struct {
    DWORDLONG MaximumSize;
    DWORDLONG AllocationDelta;
} CREATE_USN_JOURNAL_DATA, *PCREATE_USN_JOURNAL_DATA;

typedef struct {
    DWORDLONG UsnJournalID;
    DWORD DeleteFlags;
} DELETE_USN_JOURNAL_DATA, *PDELETE_USN_JOURNAL_DATA;

// One record (version 2.0), RecordLength bytes (a multiple of 8); the name
// is FileNameLength bytes of UTF-16 at FileNameOffset, without terminator.
// File reference numbers are the file ids of the listings.
typedef struct {
    DWORD RecordLength;
    WORD MajorVersion;
    WORD MinorVersion;
    DWORDLONG FileReferenceNumber;
    DWORDLONG ParentFileReferenceNumber;
    USN Usn;
    LARGE_INTEGER TimeStamp;
    DWORD Reason;
    DWORD SourceInfo;
    DWORD SecurityId;
    DWORD FileAttributes;
    WORD FileNameLength;
    WORD FileNameOffset;
    WCHAR16 FileName[1];
} USN_RECORD, *PUSN_RECORD;

// The journal controls, on a volume handle:
// - FSCTL_CREATE_USN_JOURNAL (CREATE_USN_JOURNAL_DATA): makes the journal, or
//   keeps the one there;
// - FSCTL_DELETE_USN_JOURNAL (DELETE_USN_JOURNAL_DATA with the journal id):
//   removes it (a wrong id: ERROR_INVALID_PARAMETER);
// - FSCTL_QUERY_USN_JOURNAL: USN_JOURNAL_DATA (output under its size:
//   ERROR_INSUFFICIENT_BUFFER);
// - FSCTL_READ_USN_JOURNAL (READ_USN_JOURNAL_DATA): the next USN (8 bytes)
//   followed by the records from StartUsn on (0: the first one) whose
//   reasons meet ReasonMask, as many as fit; a StartUsn inside a record
//   starts at the next record; one below the first USN gives
//   ERROR_JOURNAL_ENTRY_DELETED, another journal id ERROR_INVALID_PARAMETER;
//   an output under 8 bytes ERROR_INSUFFICIENT_BUFFER, and under one record
//   the next USN alone;
// - FSCTL_ENUM_USN_DATA (MFT_ENUM_DATA): the next file reference number
//   (8 bytes) followed by one record per file or folder of the volume whose
//   reference number is at least StartFileReferenceNumber, in their order,
//   as many as fit (Usn 0, Reason 0); none left gives ERROR_HANDLE_EOF.
// All of these but the creation need an active journal.

// --- short names ---

// Gives the file or folder behind the handle this 8.3 name, shown by the
// listings (FileBothDirectoryInformation and its id form); an empty name
// removes it. The handle must have been opened with GENERIC_WRITE and DELETE
// (ERROR_ACCESS_DENIED), the caller must have SeRestorePrivilege enabled
// (ERROR_PRIVILEGE_NOT_HELD); a name that is not 8.3 (ERROR_INVALID_PARAMETER)
// or that another entry of the folder has as its name or short name
// (ERROR_ALREADY_EXISTS) is refused.
BOOL WINAPI SetFileShortNameW(HANDLE file, LPCWSTR shortName);
