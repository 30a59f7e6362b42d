// The resource utility library's property search for the Windows build,
// declared from the documentation beside our clusapi.h (the modules find
// both functions at run time in resutils.dll, server editions only).
#pragma once

#include <clusapi.h>

extern "C" {
DWORD WINAPI ResUtilFindSzProperty(const void* pPropertyList, DWORD cbPropertyListSize, LPCWSTR pszPropertyName,
                                   LPWSTR* pszPropertyValue);
DWORD WINAPI ResUtilFindMultiSzProperty(const void* pPropertyList, DWORD cbPropertyListSize, LPCWSTR pszPropertyName,
                                        LPWSTR* pszPropertyValue, LPDWORD pcbPropertyValueSize);
}
