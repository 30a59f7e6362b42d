/*
 * Asks Windows whether the running system is at least the given major, minor, service pack and
 * build, by filling a version record and letting VerifyVersionInfoW compare it.
 */
#include "system/version_helpers.h"

bool IsWindowsVersionOrGreater(DWORD majorVersion, DWORD minorVersion, DWORD servicePackMajor, DWORD buildNumber)
{
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    // The casts keep the low 16 bits of each argument, so a build of 65536 would be tested as 0.
    version.dwMajorVersion = static_cast<WORD>(majorVersion);
    version.dwMinorVersion = static_cast<WORD>(minorVersion);
    version.wServicePackMajor = static_cast<WORD>(servicePackMajor);
    version.dwBuildNumber = static_cast<WORD>(buildNumber);
    ULONGLONG conditions = 0;
    conditions = ::VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
    conditions = ::VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
    conditions = ::VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    conditions = ::VerSetConditionMask(conditions, VER_BUILDNUMBER, VER_GREATER_EQUAL);
    return ::VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_BUILDNUMBER,
                                conditions) != FALSE;
}
