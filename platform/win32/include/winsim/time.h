// Time: FILETIME, SYSTEMTIME, time zones and the CRT's 64-bit time functions.
//
// The machine's time zone is the process's TZ environment variable (a zone
// name such as "Europe/Berlin" or a POSIX rule; unset: the host's zone). It is
// read again on every call, so a test that changes TZ sees the new zone at
// once.
#pragma once

#include <ctime>

#include "winsim/types.h"

// --- Win32 ---

// 100-nanosecond intervals since 1601-01-01 00:00:00 UTC, as two halves.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1 to 12
    WORD wDayOfWeek;  // 0 Sunday to 6 Saturday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

void WINAPI GetSystemTimeAsFileTime(LPFILETIME systemTime);
void WINAPI GetLocalTime(LPSYSTEMTIME localTime);

// FALSE with ERROR_INVALID_PARAMETER for a SYSTEMTIME field out of range
// (years 1601 to 30827; the day of the week is ignored).
BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);

// Shifts by the zone's current bias (daylight saving time included when it is
// in force now), whatever time the value stands for, as Windows does.
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);

// --- the C run time's 64-bit time functions ---
//
// They cover 1970-01-01 00:00:00 UTC to _MAX__TIME64_T (3001-01-01 07:59:59
// UTC, which is 3000-12-31 23:59:59 Pacific time). Out of range: the _s forms
// set every field to -1 and return EINVAL, the others return -1 (or null) and
// set errno to EINVAL.

// glibc uses the same name for its own 64-bit time type (on 64-bit systems a
// macro for __time_t); both are the same signed 64-bit type.
typedef int64_t __time64_t;
typedef int errno_t;

#define _MAX__TIME64_T 32535244799LL

struct __timeb64 {
    __time64_t time;
    unsigned short millitm;
    short timezone;  // minutes west of UTC (standard time)
    short dstflag;   // non-zero while daylight saving time is in force
};

__time64_t _time64(__time64_t* destination);
errno_t _ftime64_s(struct __timeb64* timeBuffer);
errno_t _gmtime64_s(struct tm* result, const __time64_t* sourceTime);
errno_t _localtime64_s(struct tm* result, const __time64_t* sourceTime);
// Normalise the fields in place and return the time, or -1 leaving the fields
// unchanged. A positive tm_isdst takes the time as daylight saving time, 0 as
// standard time, a negative one lets the zone decide.
__time64_t _mktime64(struct tm* timePointer);
__time64_t _mkgmtime64(struct tm* timePointer);
// "Wed Jan 02 02:03:55 1980\n" in local time, in a buffer per thread that the
// next call overwrites; null out of range.
char* _ctime64(const __time64_t* sourceTime);
