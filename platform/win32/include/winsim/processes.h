// Child processes, anonymous pipes and the file handles they are given:
// CreateProcessW and its "AsUser"/"WithLogon" forms, pipes, the null device,
// exit codes and termination. Process handles are waitable kernel objects.
//
// A command line is split into the Linux child's arguments by the C run
// time's rules (quotes, backslashes before a quote; a quote left open runs
// to the end of the line). An application name is a Windows path of the
// simulated machine, never searched. Without one, the line's first token is
// the program: a name without a folder gets ".exe" when it has no extension
// and is looked for in the running program's folder (GetModuleFileNameW), the
// current folder, "C:\Windows\System32", "C:\Windows\System",
// "C:\Windows", then the folders of the machine's "Path" value under
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment
// (%SystemRoot% and %windir% stand for "C:\Windows"); the host's PATH is
// never searched. Two programs are served by the stand-in itself, at their
// system places only (a file of the same name elsewhere is an ordinary
// program): "C:\Windows\System32\cmd.exe /c <program> <args>" runs the
// program (a ".bat" or ".cmd" file through /bin/sh; a bare name is looked
// for in the child's folder, System32, the Windows folder and the machine's
// Path) and refuses, with ERROR_NOT_SUPPORTED, any other form or a line with
// "&", "|", "<", ">" or "^" outside double quotes; "C:\Windows\explorer.exe
// <address>" appends the address to "opened-urls.log" in the machine root and
// then runs "<root>/url-opener" with it when that file is executable (tests
// put a slow browser there), else, when WINSIM_SHELL_XDG_OPEN=1 is set (a
// demonstration on a desktop), hands an http or https address, or the host
// file of a drive path, to the host's xdg-open.
#pragma once

#include <string>

#include "winsim/types.h"
#include "winsim/kernel.h"    // SECURITY_ATTRIBUTES
#include "winsim/security.h"  // GENERIC_READ, MAXIMUM_ALLOWED
#include "winsim/threads.h"   // SECURITY_IMPERSONATION_LEVEL, STILL_ACTIVE
#include "winsim/files.h"

#ifndef ERROR_NO_DATA
#define ERROR_NO_DATA 232L
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_LOGON_FAILURE
#define ERROR_LOGON_FAILURE 1326L
#endif
#ifndef ERROR_FILE_EXISTS
#define ERROR_FILE_EXISTS 80L
#endif

// --- file handles ---
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003

#define HANDLE_FLAG_INHERIT 0x00000001
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

// CreateFileW, ReadFile, WriteFile and GetFileType: winsim/files.h.

// An anonymous pipe; the buffer size is a hint (0: the default).
BOOL WINAPI CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES attributes, DWORD size);
BOOL WINAPI SetHandleInformation(HANDLE object, DWORD mask, DWORD flags);
// Within this process only (both process handles GetCurrentProcess()).
// Files, pipes, standard handles and processes can be duplicated.
BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, LPHANDLE targetHandle,
                            DWORD desiredAccess, BOOL inheritHandle, DWORD options);

// --- environment block ---
typedef WCHAR* LPWCH;
// Every variable as "name=value" with its NUL, then one more NUL.
LPWCH WINAPI GetEnvironmentStringsW();
BOOL WINAPI FreeEnvironmentStringsW(LPWCH block);

// --- tokens ---
typedef enum _TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation } TOKEN_TYPE;
BOOL WINAPI DuplicateTokenEx(HANDLE existingToken, DWORD desiredAccess, LPSECURITY_ATTRIBUTES attributes,
                             SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE newToken);

// --- processes ---
#define DEBUG_PROCESS 0x00000001
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000

#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESTDHANDLES 0x00000100

#define LOGON_WITH_PROFILE 0x00000001
#define LOGON_NETCREDENTIALS_ONLY 0x00000002

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// With STARTF_USESTDHANDLES the child's standard streams are the three
// handles; a null, invalid or non-inheritable one (or any, when handles are
// not inherited) becomes the null device. Without it the child shares this
// process's streams. The environment block is wide with
// CREATE_UNICODE_ENVIRONMENT, else narrow; WINSIM_ROOT always names this
// machine. Failures: ERROR_FILE_NOT_FOUND (no such program),
// ERROR_PATH_NOT_FOUND (its folder or drive is missing), ERROR_ACCESS_DENIED
// (not executable), ERROR_DIRECTORY (bad current directory),
// ERROR_INVALID_PARAMETER (empty command line).
BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                           LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                           LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                           LPPROCESS_INFORMATION processInformation);
// The token must be a token handle; the child runs as the invoking user.
BOOL WINAPI CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                                 BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                                 LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                 LPPROCESS_INFORMATION processInformation);
// The account must be a local user of the machine profile whose logon
// password was set (winsim::SetLogonPassword), else ERROR_LOGON_FAILURE; the
// host's accounts are never consulted. The child runs as the invoking user.
BOOL WINAPI CreateProcessWithLogonW(LPCWSTR userName, LPCWSTR domain, LPCWSTR password, DWORD logonFlags,
                                    LPCWSTR applicationName, LPWSTR commandLine, DWORD creationFlags,
                                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                    LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE while the process runs; afterwards its full 32-bit code.
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Fails with ERROR_ACCESS_DENIED when the process has already ended.
BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode);
DWORD WINAPI GetProcessId(HANDLE process);

#define PROCESS_TERMINATE 0x0001
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
// A handle to another process of the machine, for queries only
// (OpenProcessToken, GetProcessId, GetExitCodeProcess, which reports
// STILL_ACTIVE): access beyond PROCESS_QUERY_INFORMATION,
// PROCESS_QUERY_LIMITED_INFORMATION and SYNCHRONIZE fails with
// ERROR_ACCESS_DENIED, and waits on it are not served. Id 0 and an id no
// process has fail with ERROR_INVALID_PARAMETER, as on Windows.
HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

namespace winsim {

// Stand-in only. A program of the machine ends with a 32-bit code: it records
// the code in the machine root (read by GetExitCodeProcess in its parent) and
// exits with the code itself when it fits in 8 bits, else with 255.
void RecordExitCode(DWORD code);
[[noreturn]] void ExitWithCode(DWORD code);

// Stand-in only: the logon password of a local user of the machine profile.
void SetLogonPassword(const std::wstring& userName, const std::wstring& password);

}  // namespace winsim
