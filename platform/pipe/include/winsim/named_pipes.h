// Named pipes, client side: CreateFileW on "\\.\pipe\<name>" (winsim/files.h)
// connects to the pipe's server, and the handle reads and writes with
// ReadFile and WriteFile like any pipe handle.
//
// On this machine a pipe's server is a Unix stream socket listening in the
// machine root (winsim/named_pipes_control.h names its path). Opening fails
// with ERROR_FILE_NOT_FOUND when nothing listens there (no socket, or a stale
// one whose server is gone) and with ERROR_PIPE_BUSY when the server's
// backlog of unanswered connections is full. Once the server end is closed,
// reads and peeks fail with ERROR_BROKEN_PIPE after the bytes it sent before
// closing have been read, and writes fail with ERROR_NO_DATA.
#pragma once

#include "winsim/types.h"

#ifndef ERROR_PIPE_BUSY
#define ERROR_PIPE_BUSY 231L
#endif
#ifndef ERROR_NO_DATA
#define ERROR_NO_DATA 232L
#endif

// CreateFileW's security quality of service for a pipe's client: what the
// server may do with the client's identity. The stand-in's servers are
// sockets with no impersonation, so the flags are accepted and change nothing.
#define SECURITY_ANONYMOUS 0x00000000
#define SECURITY_IDENTIFICATION 0x00010000
#define SECURITY_IMPERSONATION 0x00020000
#define SECURITY_DELEGATION 0x00030000
#define SECURITY_SQOS_PRESENT 0x00100000

// Looks at a pipe without taking bytes out of it: copies up to `bufferSize`
// waiting bytes into `buffer` (when given) and reports how many it copied
// (`bytesRead`) and how many wait in all (`totalBytesAvail`). Byte-mode only:
// `bytesLeftThisMessage` is always 0. Never waits. A pipe whose other end is
// closed and that holds no more bytes fails with ERROR_BROKEN_PIPE; a handle
// that is no pipe fails with ERROR_INVALID_HANDLE. An anonymous pipe reports
// how many bytes wait but cannot copy them (ERROR_NOT_SUPPORTED with a buffer).
BOOL WINAPI PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, LPDWORD totalBytesAvail,
                          LPDWORD bytesLeftThisMessage);

// The id of the process that serves the pipe of a client's handle (on this
// machine: the process that listens on the pipe's socket, as the socket's
// peer credentials name it). A handle that is no pipe client fails with
// ERROR_INVALID_HANDLE.
BOOL WINAPI GetNamedPipeServerProcessId(HANDLE pipe, ULONG* serverProcessId);
