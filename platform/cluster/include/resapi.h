// The resource utility library (resutils): finding a property by name in a
// cluster property list. The found value is a copy that the caller releases
// with LocalFree; a missing property gives ERROR_FILE_NOT_FOUND, a list that
// is malformed or holds the property in another format ERROR_INVALID_DATA.
// Like the cluster API, it exists on server editions only and is found at run
// time in resutils.dll.
#pragma once

#include "clusapi.h"

DWORD WINAPI ResUtilFindSzProperty(const void* propertyList, DWORD propertyListSize, LPCWSTR propertyName,
                                   LPWSTR* foundString) WINSIM_CLUSTER_API(ResUtilFindSzProperty);
DWORD WINAPI ResUtilFindMultiSzProperty(const void* propertyList, DWORD propertyListSize, LPCWSTR propertyName,
                                        LPWSTR* foundString, LPDWORD foundSize)
    WINSIM_CLUSTER_API(ResUtilFindMultiSzProperty);
