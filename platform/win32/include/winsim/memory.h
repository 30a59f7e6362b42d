// Virtual memory hints.
#pragma once

#include "winsim/types.h"

typedef struct _WIN32_MEMORY_RANGE_ENTRY {
    PVOID VirtualAddress;
    SIZE_T NumberOfBytes;
} WIN32_MEMORY_RANGE_ENTRY, *PWIN32_MEMORY_RANGE_ENTRY;

// Brings the pages of the given ranges of the calling process into memory
// ahead of their use, so that touching them later does not fault. Ranges
// are widened to whole pages; their contents are left as they are. Whole
// 2 MiB slices of a range are brought in as large pages where the host has
// them. Only the
// current process (GetCurrentProcess()) is supported; another handle fails
// with ERROR_INVALID_HANDLE, no ranges or flags other than 0 with
// ERROR_INVALID_PARAMETER, a range that is not allocated with
// ERROR_INVALID_ADDRESS, and a host that cannot prefetch with
// ERROR_NOT_SUPPORTED.
BOOL WINAPI PrefetchVirtualMemory(HANDLE process, ULONG_PTR numberOfEntries,
                                  PWIN32_MEMORY_RANGE_ENTRY virtualAddresses, ULONG flags);
