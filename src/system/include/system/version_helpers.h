// Version test of the running Windows.
#pragma once

#include <windows.h>

// True when the running Windows is at least major.minor with at least the
// given service pack and build number.
bool IsWindowsVersionOrGreater(WORD majorVersion, WORD minorVersion, WORD servicePackMajor, DWORD buildNumber);
