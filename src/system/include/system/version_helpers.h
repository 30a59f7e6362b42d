// Version test of the running Windows.
#pragma once

#include <windows.h>

// True when the running Windows is at least major.minor with at least the
// given service pack and build number. Each argument is taken as an unsigned
// 16-bit value: higher bits are dropped before the test, so a build number
// above 65535 counts with its low 16 bits only.
bool IsWindowsVersionOrGreater(DWORD majorVersion, DWORD minorVersion, DWORD servicePackMajor, DWORD buildNumber);
