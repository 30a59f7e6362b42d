// Threads, critical sections, semaphores, waits on several objects,
// thread-local storage, thread tokens and impersonation, tick counts.
#pragma once

#include <cstdint>

#include "winsim/types.h"

typedef LONG* LPLONG;

#ifndef __stdcall
#define __stdcall
#endif
#ifndef NTAPI
#define NTAPI
#endif

// --- threads ---

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259
#endif
#ifndef ERROR_TOO_MANY_POSTS
#define ERROR_TOO_MANY_POSTS 298L
#endif
#ifndef ERROR_NO_TOKEN
#define ERROR_NO_TOKEN 1008L
#endif

// Thread handles are waitable: signalled once the thread has ended (after
// the executable's TLS callbacks have run for it). Closing the handle does
// not stop the thread. A stack size of 0 takes the default. No creation flag
// is served: any fails with ERROR_INVALID_PARAMETER (EINVAL for
// _beginthreadex) rather than being ignored.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE startAddress,
                           LPVOID parameter, DWORD creationFlags, LPDWORD threadId);

// The C run time's thread start: the handle as a number, 0 with errno set on
// failure (EINVAL for a null start address, EAGAIN when no thread can be made).
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(__stdcall* startAddress)(void*),
                         void* argList, unsigned initFlag, unsigned* threadId);

// STILL_ACTIVE while the thread runs, then its function's result (or the
// code given to TerminateThread).
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// The level is kept per thread and read back exactly as set; it is applied
// to the Linux thread's nice value only where the process could also undo it
// (lowering a nice value needs privileges), so a lowered thread is never
// stuck low. Levels other than the seven above fail with
// ERROR_INVALID_PARAMETER. Threads not made by CreateThread/_beginthreadex
// can only use GetCurrentThread().
BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
int WINAPI GetThreadPriority(HANDLE thread);

// Stops the thread for good without running anything more of it (no
// destructors, no TLS callbacks) and signals its handle with the exit code.
// A signal parks it wherever it is, but never while it holds the stand-in's
// own object lock, so waits and events elsewhere keep working; locks of the
// program that it holds stay held, as on Windows.
// Stand-in limit: the Linux thread stays parked, its stack held, until the
// process ends.
BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode);

// --- waits ---

#define MAXIMUM_WAIT_OBJECTS 64
#define WAIT_ABANDONED_0 WAIT_ABANDONED
// 1 to 64 handles; WAIT_OBJECT_0 + index of the first signalled one (or of
// 0 when all were asked for), WAIT_TIMEOUT, or WAIT_FAILED with the last error.
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// --- semaphores ---

// Unnamed only (a name fails with ERROR_NOT_SUPPORTED). ERROR_INVALID_PARAMETER
// when maximum <= 0, initial < 0 or initial > maximum.
HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                               LPCSTR name);
HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                               LPCWSTR name);
// ERROR_INVALID_PARAMETER for a count <= 0, ERROR_TOO_MANY_POSTS (count
// unchanged) when the maximum would be passed.
BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

// --- critical sections ---

// The stand-in's own layout. OwningThread holds the owner's thread id (0 when
// free) and RecursionCount its depth, as callers read them on Windows;
// DebugInfo points to the stand-in's lock state.
typedef struct _RTL_CRITICAL_SECTION {
    PVOID DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
} RTL_CRITICAL_SECTION, CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
// A leave by a thread that does not own the section changes nothing (on
// Windows it corrupts the section).
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);

// --- thread-local storage ---

#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
// 1088 slots, lowest free index first. A freed slot reads null in every
// thread when it is handed out again.
DWORD WINAPI TlsAlloc();
BOOL WINAPI TlsFree(DWORD index);
// Clears the last error on success; ERROR_INVALID_PARAMETER for an index
// beyond the slots.
LPVOID WINAPI TlsGetValue(DWORD index);
BOOL WINAPI TlsSetValue(DWORD index, LPVOID value);

// The executable's TLS callbacks (its image TLS directory). On Windows the
// linker collects them from the .CRT$XL* sections; here a pointer placed in
// the section named WINSIM_TLS_CALLBACK_SECTION is one. The stand-in calls
// each with DLL_THREAD_DETACH on a thread that ends (threads made by
// CreateThread/_beginthreadex always, other threads when they have set a TLS
// value), before its handle is signalled, and with DLL_PROCESS_DETACH on the
// thread that ends the process. Each thread is detached once.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
typedef VOID(NTAPI* PIMAGE_TLS_CALLBACK)(PVOID dllHandle, DWORD reason, PVOID reserved);
#define WINSIM_TLS_CALLBACK_SECTION "winsim_tls_callbacks"

// --- thread tokens and impersonation ---

#define TOKEN_ASSIGN_PRIMARY 0x0001
#define TOKEN_DUPLICATE 0x0002
#define TOKEN_IMPERSONATE 0x0004
#define TOKEN_QUERY 0x0008
#define TOKEN_ALL_ACCESS 0x000F01FF

typedef enum _SECURITY_IMPERSONATION_LEVEL {
    SecurityAnonymous,
    SecurityIdentification,
    SecurityImpersonation,
    SecurityDelegation
} SECURITY_IMPERSONATION_LEVEL;

// FALSE with ERROR_NO_TOKEN when the thread is not impersonating. Only the
// calling thread can be asked (GetCurrentThread() or its own handle); another
// thread's handle fails with ERROR_NOT_SUPPORTED.
BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD desiredAccess, BOOL openAsSelf, PHANDLE tokenHandle);
// The calling thread runs as the token's user until RevertToSelf.
BOOL WINAPI ImpersonateLoggedOnUser(HANDLE token);
BOOL WINAPI RevertToSelf();
// A new token object of the same user.
BOOL WINAPI DuplicateToken(HANDLE existingToken, SECURITY_IMPERSONATION_LEVEL level, PHANDLE duplicateToken);

// --- tick counts ---

// Milliseconds since the machine started; the 32-bit count wraps after 49.7
// days. Tests may drive both from a manual clock (winsim/thread_control.h).
DWORD WINAPI GetTickCount();
ULONGLONG WINAPI GetTickCount64();
