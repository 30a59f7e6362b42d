// Windows version queries and firmware tables.
#pragma once

#include "winsim/types.h"
#include "winsim/accounts.h"

// --- version ---

typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

typedef struct _OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

// Fields a version test looks at (type mask bits).
#define VER_MINORVERSION 0x0000001
#define VER_MAJORVERSION 0x0000002
#define VER_BUILDNUMBER 0x0000004
#define VER_PLATFORMID 0x0000008
#define VER_SERVICEPACKMINOR 0x0000010
#define VER_SERVICEPACKMAJOR 0x0000020
#define VER_SUITENAME 0x0000040
#define VER_PRODUCT_TYPE 0x0000080

// Conditions.
#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5
#define VER_AND 6
#define VER_OR 7

// Suite bits.
#define VER_SUITE_SMALLBUSINESS 0x0001
#define VER_SUITE_ENTERPRISE 0x0002
#define VER_SUITE_BACKOFFICE 0x0004
#define VER_SUITE_TERMINAL 0x0010
#define VER_SUITE_SMALLBUSINESS_RESTRICTED 0x0020
#define VER_SUITE_DATACENTER 0x0080
#define VER_SUITE_SINGLEUSERTS 0x0100
#define VER_SUITE_PERSONAL 0x0200
#define VER_SUITE_BLADE 0x0400

#define ERROR_BAD_ARGUMENTS 160L
#define ERROR_OLD_WIN_VERSION 1150L

// Adds the condition for each field named in typeMask to the mask and returns
// it; a condition of 0 leaves the mask unchanged.
ULONGLONG WINAPI VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);
#define VER_SET_CONDITION(mask, type, condition) ((mask) = VerSetConditionMask((mask), (type), (condition)))

// Compares the running Windows (the machine profile) with the record over the
// fields named in typeMask. Major, minor, service-pack major and minor are one
// hierarchy compared with the condition of the highest field named; build,
// platform and product type are compared on their own; the suite with VER_AND
// (all bits) or VER_OR (any bit). TRUE when every test holds; otherwise FALSE
// with ERROR_OLD_WIN_VERSION, or ERROR_BAD_ARGUMENTS for an empty type mask, a
// field without a condition or a null record.
BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW versionInformation, DWORD typeMask, DWORDLONG conditionMask);
BOOL WINAPI VerifyVersionInfoA(LPOSVERSIONINFOEXA versionInformation, DWORD typeMask, DWORDLONG conditionMask);

// Fills the basic or the extended record, told apart by dwOSVersionInfoSize
// (anything else: ERROR_INSUFFICIENT_BUFFER). Everything comes from the
// machine profile, including service pack, suite and product type.
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW versionInformation);

// --- firmware tables ---

// The raw SMBIOS provider ('RSMB'): table 0 is a record of a 4-byte header
// (calling method, SMBIOS major, minor, DMI revision), a 32-bit length and the
// structure table.
#define RSMB_PROVIDER_SIGNATURE 0x52534D42u

// Copies the table into the buffer and returns its size. When the buffer is
// null or too small nothing is copied and the size needed is returned (with
// ERROR_INSUFFICIENT_BUFFER for a too small buffer). 0 on failure: an unknown
// provider or table, or a machine without a firmware table
// (ERROR_NOT_FOUND / ERROR_INVALID_PARAMETER).
UINT WINAPI GetSystemFirmwareTable(DWORD firmwareTableProviderSignature, DWORD firmwareTableId,
                                   PVOID firmwareTableBuffer, DWORD bufferSize);

#define ERROR_NOT_FOUND 1168L
