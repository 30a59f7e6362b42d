// The failover-cluster API for the Windows build: Debian 12's mingw-w64
// clusapi.h defines several of its enumerations twice, which a C++ compiler
// refuses, so the Windows build finds this one first. It declares, from the
// documentation, what the modules call. clusapi.dll is not on every Windows:
// the modules find these with GetProcAddress and take only their types from
// here; nothing links the clusapi import library, so a direct call fails to
// link.
#pragma once

#include <windows.h>

typedef struct _HCLUSTER* HCLUSTER;

extern "C" {
HCLUSTER WINAPI OpenCluster(LPCWSTR lpszClusterName);
BOOL WINAPI CloseCluster(HCLUSTER hCluster);
}
