// The C run time's low-level file I/O on descriptors, as the modules call it:
// the _sopen family with Windows sharing modes, reading, writing, seeking,
// size changes, file status, and the wide path operations. Paths are Windows
// paths of the simulated machine: "C:\..." lives under the machine root, a
// rooted path without a drive ("\..." or "/...") on the current directory's
// drive, which is one of the machine's; "Z:\..." shows, read-only, only the
// program's own folder and the host folders named in WINSIM_HOST_FOLDERS.
// Narrow paths are UTF-8.
//
// On Windows the open flags come from <fcntl.h>, the permissions and the
// status record from <sys/stat.h> and _wfopen from <stdio.h>; the stand-in
// declares them here, next to the functions that take them.
//
// Failures return -1 (or an errno_t for the _s forms) and set errno to the
// C run time's codes: ENOENT, EACCES (also for a sharing violation), EEXIST,
// EBADF, EINVAL, ENOSPC, EMFILE.
//
// Sharing holds between every open of a file through these functions, in
// this process and in every other process on the machine: an open is refused
// with EACCES when its access conflicts with a sharing mode that an earlier
// open still holds, or when its sharing mode denies an access that an earlier
// open still has. A file open through these functions can be neither removed
// nor renamed (EACCES) until its last descriptor is closed, as on Windows.
//
// Descriptors are never inherited by child processes, _O_NOINHERIT or not:
// the stand-in's process creation cannot tell which handles a caller meant to
// pass on, and an inherited open would keep the file's sharing mode alive.
//
// Links: the stand-in never follows a symbolic link at the file itself or at
// the folder that holds it when it opens, creates, removes or renames; such a
// link makes the call fail with EACCES and changes nothing. Callers that must
// get rid of a link remove it first (the link itself goes, never its target).
#pragma once

#include <sys/stat.h>  // the host spells st_mtime as st_mtim.tv_sec; see _stat64

#include <cstdio>
#include <cwchar>

#include "winsim/time.h"  // __time64_t, errno_t
#include "winsim/types.h"

// --- open flags ---
#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_APPEND 0x0008
#define _O_RANDOM 0x0010
#define _O_SEQUENTIAL 0x0020
#define _O_NOINHERIT 0x0080
#define _O_CREAT 0x0100
#define _O_TRUNC 0x0200
#define _O_EXCL 0x0400
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000

// --- permission of a new file ---
#ifndef _S_IREAD
#define _S_IREAD 0x0100
#endif
#ifndef _S_IWRITE
#define _S_IWRITE 0x0080
#endif

// --- seek origins ---
#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif

// Opens `path` with the _O_* flags, a sharing mode of <share.h> and, when the
// file is created, the permission (_S_IREAD, _S_IWRITE; a file without
// _S_IWRITE is read-only). _O_TRUNC empties the file only after the sharing
// check has let the open through. _O_TEXT translates nothing here: the
// modules open their files in binary mode.
errno_t _wsopen_s(int* descriptor, const wchar_t* path, int openFlags, int shareFlags, int permission);

int _close(int descriptor);
// Up to `count` bytes; 0 at the end of the file.
int _read(int descriptor, void* buffer, unsigned int count);
// Writes at the current position (at the end with _O_APPEND) and answers the
// number of bytes written, which may be fewer than `count` (disk full: the
// bytes that fitted, then -1 with ENOSPC).
int _write(int descriptor, const void* buffer, unsigned int count);
long _lseek(int descriptor, long offset, int origin);
long long _lseeki64(int descriptor, long long offset, int origin);
// Sets the file's size; new bytes read as zero.
errno_t _chsize_s(int descriptor, long long size);
// Flushes the file's data to the disk.
int _commit(int descriptor);

// The file status record. Times are seconds since 1970 (UTC); read them as
// st_atime, st_mtime and st_ctime as on Windows (the host's <sys/stat.h>
// maps those names to the members below).
struct _winsim_stat_time {
    __time64_t tv_sec;
    long tv_nsec;
};
struct _stat64 {
    unsigned int st_dev;
    unsigned short st_ino;
    unsigned short st_mode;
    short st_nlink;
    short st_uid;
    short st_gid;
    unsigned int st_rdev;
    long long st_size;
    struct _winsim_stat_time st_atim;
    struct _winsim_stat_time st_mtim;
    struct _winsim_stat_time st_ctim;
};
int _fstat64(int descriptor, struct _stat64* buffer);
int _wstat64(const wchar_t* path, struct _stat64* buffer);

// Removes a file (a link: the link itself). A directory, or a file that is
// open, gives EACCES.
int _wunlink(const wchar_t* path);
// Renames a file or folder; an existing `newName` gives EACCES (EEXIST for a
// folder), a missing `oldName` ENOENT.
int _wrename(const wchar_t* oldName, const wchar_t* newName);

// A C stream on a Windows path ("r", "w", "a", optionally with "+", "b" or
// "t"); null with errno on failure. Close it with fclose.
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
