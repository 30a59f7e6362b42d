// The debugging helper library ("dbghelp.dll"): symbols, source lines and
// stack walks of the current process. Like the system's, it is not safe for
// concurrent use: callers serialise their calls.
#pragma once

#include <windows.h>

#define IMAGE_FILE_MACHINE_I386 0x014c
#define IMAGE_FILE_MACHINE_AMD64 0x8664

#define MAX_SYM_NAME 2000

typedef enum {
    AddrMode1616,
    AddrMode1632,
    AddrModeReal,
    AddrModeFlat,
} ADDRESS_MODE;

typedef struct _tagADDRESS64 {
    DWORD64 Offset;
    WORD Segment;
    ADDRESS_MODE Mode;
} ADDRESS64, *LPADDRESS64;

// One frame of a walk. The caller zeroes it and sets AddrPC, AddrFrame and
// AddrStack (flat mode) before the first StackWalk64 call; the walk keeps its
// own progress in Reserved.
typedef struct _tagSTACKFRAME64 {
    ADDRESS64 AddrPC;
    ADDRESS64 AddrReturn;
    ADDRESS64 AddrFrame;
    ADDRESS64 AddrStack;
    ADDRESS64 AddrBStore;
    PVOID FuncTableEntry;
    DWORD64 Params[4];
    BOOL Far;
    BOOL Virtual;
    DWORD64 Reserved[3];
} STACKFRAME64, *LPSTACKFRAME64;

#define SymTagFunction 5

// The caller sets SizeOfStruct (sizeof(SYMBOL_INFO)) and MaxNameLen (the
// characters that fit in Name, which the caller allocates past the struct).
typedef struct _SYMBOL_INFO {
    ULONG SizeOfStruct;
    ULONG TypeIndex;
    ULONG64 Reserved[2];
    ULONG Index;
    ULONG Size;
    ULONG64 ModBase;
    ULONG Flags;
    ULONG64 Value;
    ULONG64 Address;
    ULONG Register;
    ULONG Scope;
    ULONG Tag;
    ULONG NameLen;
    ULONG MaxNameLen;
    CHAR Name[1];
} SYMBOL_INFO, *PSYMBOL_INFO;

// FileName points into the library's own storage, valid until SymCleanup.
typedef struct _IMAGEHLP_LINE64 {
    DWORD SizeOfStruct;
    PVOID Key;
    DWORD LineNumber;
    PCHAR FileName;
    DWORD64 Address;
} IMAGEHLP_LINE64, *PIMAGEHLP_LINE64;

typedef BOOL(CALLBACK* PREAD_PROCESS_MEMORY_ROUTINE64)(HANDLE process, DWORD64 baseAddress, PVOID buffer,
                                                        DWORD size, LPDWORD bytesRead);
typedef PVOID(CALLBACK* PFUNCTION_TABLE_ACCESS_ROUTINE64)(HANDLE process, DWORD64 addressBase);
typedef DWORD64(CALLBACK* PGET_MODULE_BASE_ROUTINE64)(HANDLE process, DWORD64 address);
typedef DWORD64(CALLBACK* PTRANSLATE_ADDRESS_ROUTINE64)(HANDLE process, HANDLE thread, LPADDRESS64 address);

// Symbol handling for the current process only (GetCurrentProcess() or its
// id as a handle). The search path is not used: symbols come from the mapped
// images and their debugging information.
BOOL WINAPI SymInitialize(HANDLE process, PCSTR userSearchPath, BOOL invadeProcess);
BOOL WINAPI SymCleanup(HANDLE process);
// The load base of the module holding the address, 0 when none does.
DWORD64 WINAPI SymGetModuleBase64(HANDLE process, DWORD64 address);
BOOL WINAPI SymFromAddr(HANDLE process, DWORD64 address, PDWORD64 displacement, PSYMBOL_INFO symbol);
BOOL WINAPI SymGetLineFromAddr64(HANDLE process, DWORD64 address, PDWORD displacement, PIMAGEHLP_LINE64 line);
// The unwind table entry of the function holding the address, null when none.
PVOID WINAPI SymFunctionTableAccess64(HANDLE process, DWORD64 addressBase);

// Walks the calling thread's own stack, one frame per call, from the frame
// described by the first call's STACKFRAME64 (the registers of a CONTEXT that
// the caller captured in a frame still live). Whatever machine type is
// given, the native stack is walked; the routines may be null and are not
// needed. The first call reports the starting frame; each further call the
// next caller, updating the context when one is given. FALSE at the end of
// the stack or on bad arguments.
BOOL WINAPI StackWalk64(DWORD machineType, HANDLE process, HANDLE thread, LPSTACKFRAME64 stackFrame,
                        PVOID contextRecord, PREAD_PROCESS_MEMORY_ROUTINE64 readMemoryRoutine,
                        PFUNCTION_TABLE_ACCESS_ROUTINE64 functionTableAccessRoutine,
                        PGET_MODULE_BASE_ROUTINE64 getModuleBaseRoutine,
                        PTRANSLATE_ADDRESS_ROUTINE64 translateAddress);
