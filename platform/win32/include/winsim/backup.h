// The backup interface (BackupRead, BackupSeek, BackupWrite) and the raw
// interface of encrypted files (OpenEncryptedFileRawW and its companions),
// with EncryptFileW and DecryptFileW.
//
// A backup stream is a sequence of streams, each a 20-byte header (stream id,
// stream attributes, 64-bit size of the data, byte size of the name), the
// UTF-16LE name and the data. The stand-in produces, in this order: the
// security descriptor (owner, group, DACL; with process security only), the
// reparse data of a link opened as itself, or the file's data (a sparse file
// as a BACKUP_DATA stream with STREAM_SPARSE_ATTRIBUTE holding the file's
// size, then one BACKUP_SPARSE_BLOCK per allocated range: the range's 64-bit
// offset and its bytes), then each alternate data stream (":name:$DATA").
#pragma once

#include "winsim/types.h"

#define BACKUP_INVALID 0x00000000
#define BACKUP_DATA 0x00000001
#define BACKUP_EA_DATA 0x00000002
#define BACKUP_SECURITY_DATA 0x00000003
#define BACKUP_ALTERNATE_DATA 0x00000004
#define BACKUP_LINK 0x00000005
#define BACKUP_PROPERTY_DATA 0x00000006
#define BACKUP_OBJECT_ID 0x00000007
#define BACKUP_REPARSE_DATA 0x00000008
#define BACKUP_SPARSE_BLOCK 0x00000009

#define STREAM_NORMAL_ATTRIBUTE 0x00000000
#define STREAM_MODIFIED_WHEN_READ 0x00000001
#define STREAM_CONTAINS_SECURITY 0x00000002
#define STREAM_CONTAINS_PROPERTIES 0x00000004
#define STREAM_SPARSE_ATTRIBUTE 0x00000008

#ifndef ERROR_SEEK
#define ERROR_SEEK 25L
#endif
#ifndef ERROR_FILE_ENCRYPTED
#define ERROR_FILE_ENCRYPTED 6002L
#endif
#ifndef ERROR_BAD_FORMAT
#define ERROR_BAD_FORMAT 11L
#endif

// Reads the next bytes of the file's backup stream. The context starts null
// and is made by the first call; `abort` TRUE releases it (the other
// arguments are then not used). A read fills the buffer unless the stream
// ends; TRUE with 0 bytes read is the end. The handle needs read access
// (FILE_READ_DATA) and, with process security, READ_CONTROL
// (ERROR_ACCESS_DENIED otherwise).
BOOL WINAPI BackupRead(HANDLE file, LPBYTE buffer, DWORD bytesToRead, LPDWORD bytesRead, BOOL abort,
                       BOOL processSecurity, LPVOID* context);
// Skips forward within the data of the current stream. A distance beyond its
// end stops at the end and fails with ERROR_SEEK; the counts receive what was
// skipped.
BOOL WINAPI BackupSeek(HANDLE file, DWORD lowBytesToSeek, DWORD highBytesToSeek, LPDWORD lowBytesSeeked,
                       LPDWORD highBytesSeeked, LPVOID* context);
// Consumes the next bytes of a backup stream and restores what they describe
// into the file: data (sequential, or sparse blocks at their offsets),
// alternate data streams, the security descriptor (with process security;
// the handle needs WRITE_DAC for the DACL and WRITE_OWNER for owner and
// group, and an owner that the caller may not be needs SeRestorePrivilege:
// ERROR_INVALID_OWNER), reparse data. Stream kinds the stand-in does not keep
// are read past. A call that fails consumes nothing (*written 0), so the same
// bytes can be given again: ERROR_DISK_FULL when the drive is full.
BOOL WINAPI BackupWrite(HANDLE file, LPBYTE buffer, DWORD bytesToWrite, LPDWORD bytesWritten, BOOL abort,
                        BOOL processSecurity, LPVOID* context);

// --- encrypted files ---

#define CREATE_FOR_IMPORT 0x00000001
#define CREATE_FOR_DIR 0x00000002
#define OVERWRITE_HIDDEN 0x00000004

typedef DWORD(WINAPI* PFE_EXPORT_FUNC)(PBYTE data, PVOID callbackContext, ULONG length);
typedef DWORD(WINAPI* PFE_IMPORT_FUNC)(PBYTE data, PVOID callbackContext, PULONG length);

// Marks a file or an empty or full folder encrypted for the calling user.
// Only that user can open an encrypted file's data afterwards (others get
// ERROR_ACCESS_DENIED); its raw form can be read by anyone who may back it up.
BOOL WINAPI EncryptFileW(LPCWSTR fileName);
// Ends the encryption (the calling user must be the one who encrypted it).
BOOL WINAPI DecryptFileW(LPCWSTR fileName, DWORD reserved);

// Opens an encrypted entry for raw export (flags 0, or CREATE_FOR_DIR for a
// folder) or import (CREATE_FOR_IMPORT, with CREATE_FOR_DIR for a folder).
// Returns a Win32 code; the context is closed with CloseEncryptedFileRaw. An
// export of an entry that is not encrypted gives ERROR_FILE_NOT_ENCRYPTED.
DWORD WINAPI OpenEncryptedFileRawW(LPCWSTR fileName, ULONG flags, PVOID* context);
// Hands the raw form to the callback in blocks; a nonzero answer of the
// callback stops and is returned.
DWORD WINAPI ReadEncryptedFileRaw(PFE_EXPORT_FUNC exportCallback, PVOID callbackContext, PVOID context);
// Asks the callback for the raw form until it answers a length of 0, then
// recreates the entry; a nonzero answer stops and is returned, a raw form that
// is not one gives ERROR_BAD_FORMAT and leaves no entry behind.
DWORD WINAPI WriteEncryptedFileRaw(PFE_IMPORT_FUNC importCallback, PVOID callbackContext, PVOID context);
VOID WINAPI CloseEncryptedFileRaw(PVOID context);

#ifndef ERROR_READ_FAULT
#define ERROR_READ_FAULT 30L
#endif
#ifndef ERROR_FILE_NOT_ENCRYPTED
#define ERROR_FILE_NOT_ENCRYPTED 6007L
#endif
