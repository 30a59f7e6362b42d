// kernel32/advapi32 ground floor: last error, system message texts, debug
// output, the module's own path, run-time loading, environment, and the
// kernel objects that the foundation's locks stand on.
#pragma once

#include <cstdarg>

#include "winsim/types.h"

// --- last error (per thread) ---
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD code);

// --- system message texts ---
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

// Texts for the Win32 codes, HRESULTs (facility Win32 and the common COM ones)
// and, from the "NTDLL.DLL" module handle, NTSTATUS values. Each text ends
// with CR LF as on Windows. Returns the number of characters written, 0 with
// ERROR_MR_MID_NOT_FOUND when the id has no text.
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                            DWORD size, va_list* arguments);
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                            DWORD size, va_list* arguments);
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL WINAPI LocalFree(HLOCAL memory);
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// number * numerator / denominator through a 64-bit product, rounded half
// away from zero; -1 when the denominator is 0 or the result does not fit.
int WINAPI MulDiv(int number, int numerator, int denominator);

// --- version ---
DWORD WINAPI GetVersion();

// --- debug output ---
// Appended to "debug-output.log" in the machine root; also to stderr when the
// environment variable WINSIM_DEBUG_STDERR is set to a non-empty value.
void WINAPI OutputDebugStringA(LPCSTR text);
void WINAPI OutputDebugStringW(LPCWSTR text);
BOOL WINAPI IsDebuggerPresent();
void WINAPI DebugBreak();

// --- modules ---
// The program's own module is a Windows path on the simulated machine when the
// machine profile names one (WINSIM_MODULE_PATH), otherwise the executable's
// Linux path seen through the read-only "Z:" drive, which shows the program's
// own folder (and the folders named in WINSIM_HOST_FOLDERS), nothing else of
// the host.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName);
// Run-time loading serves the stand-in's own components ("dbghelp.dll",
// "kernel32.dll", "ntdll.dll", ...) by name, case-insensitively; others fail
// with ERROR_MOD_NOT_FOUND.
HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
HMODULE WINAPI LoadLibraryW(LPCWSTR fileName);
// A name without a folder is served as LoadLibraryW does. A path is a file of
// the machine: a shared object, loaded with dlopen (its dependencies come from
// the host's loader); a missing file fails with ERROR_MOD_NOT_FOUND, a file
// that is no loadable library with ERROR_BAD_EXE_FORMAT. Its functions are
// found by name only (an ordinal fails with ERROR_PROC_NOT_FOUND).
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
BOOL WINAPI FreeLibrary(HMODULE module);

// --- environment ---
// The process's environment is the host's, with what Windows gives every
// process of the machine put in at start where the host has none:
// SystemRoot and windir name the Windows folder, "C:\Windows".
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value);

// --- process and thread identity ---
DWORD WINAPI GetCurrentThreadId();
DWORD WINAPI GetCurrentProcessId();
HANDLE WINAPI GetCurrentProcess();
HANDLE WINAPI GetCurrentThread();

// --- kernel objects ---
BOOL WINAPI CloseHandle(HANDLE object);
// The number of handles open in the process (only the current one).
BOOL WINAPI GetProcessHandleCount(HANDLE process, PDWORD count);
typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
void WINAPI Sleep(DWORD milliseconds);

// --- interlocked operations ---
LONG InterlockedIncrement(LONG volatile* target);
LONG InterlockedDecrement(LONG volatile* target);
LONG InterlockedExchange(LONG volatile* target, LONG value);
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand);

// --- thread context ---
// The x86-64 registers of a thread, in the stand-in's own layout (the names
// are Windows'). Stack walkers start from one captured in their own frame.
#define CONTEXT_AMD64 0x00100000L
#define CONTEXT_CONTROL (CONTEXT_AMD64 | 0x1L)
#define CONTEXT_INTEGER (CONTEXT_AMD64 | 0x2L)
#define CONTEXT_FULL (CONTEXT_CONTROL | CONTEXT_INTEGER)
typedef struct _CONTEXT {
    DWORD ContextFlags;
    DWORD MxCsr;
    DWORD64 Rax;
    DWORD64 Rcx;
    DWORD64 Rdx;
    DWORD64 Rbx;
    DWORD64 Rsp;
    DWORD64 Rbp;
    DWORD64 Rsi;
    DWORD64 Rdi;
    DWORD64 R8;
    DWORD64 R9;
    DWORD64 R10;
    DWORD64 R11;
    DWORD64 R12;
    DWORD64 R13;
    DWORD64 R14;
    DWORD64 R15;
    DWORD64 Rip;
    DWORD EFlags;
} CONTEXT, *PCONTEXT;
// Fills the context with the caller's registers as they are right after this
// call returns (Rip is the return address, Rsp the caller's stack pointer).
void WINAPI RtlCaptureContext(PCONTEXT contextRecord);

// --- process ---
[[noreturn]] void WINAPI ExitProcess(UINT exitCode);
