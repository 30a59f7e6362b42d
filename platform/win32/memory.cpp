// Virtual memory hints over the host's page population.
#include <windows.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "winsim/memory.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

// The size of the host's large pages (transparent huge pages), where it has
// them.
constexpr uintptr_t kLargePage = uintptr_t{2} << 20;

}  // namespace

BOOL WINAPI PrefetchVirtualMemory(HANDLE process, ULONG_PTR numberOfEntries,
                                  PWIN32_MEMORY_RANGE_ENTRY virtualAddresses, ULONG flags)
{
    if (process != ::GetCurrentProcess()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (numberOfEntries == 0 || virtualAddresses == nullptr || flags != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static const uintptr_t pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (ULONG_PTR i = 0; i < numberOfEntries; ++i) {
        const WIN32_MEMORY_RANGE_ENTRY& range = virtualAddresses[i];
        if (range.NumberOfBytes == 0)
            continue;
        const uintptr_t first = reinterpret_cast<uintptr_t>(range.VirtualAddress);
        if (range.NumberOfBytes > UINTPTR_MAX - first) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const uintptr_t begin = first & ~(pageSize - 1);
        const uintptr_t end = (first + range.NumberOfBytes + pageSize - 1) & ~(pageSize - 1);
        // Where the range holds whole large pages, they are brought in as
        // such: one fault per 2 MiB instead of one per 4 KiB, which on a
        // virtual machine is most of the cost of fresh memory. Only pages
        // inside the range change, and a host without them simply refuses.
        const uintptr_t largeBegin = (begin + kLargePage - 1) & ~(kLargePage - 1);
        const uintptr_t largeEnd = end & ~(kLargePage - 1);
        if (largeEnd > largeBegin)
            ::madvise(reinterpret_cast<void*>(largeBegin), largeEnd - largeBegin, MADV_HUGEPAGE);
        // Write population faults the pages in as if written, without
        // changing what they hold, so it is safe beside a thread that
        // writes the same memory.
        if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0) {
            ::SetLastError(errno == EINVAL ? ERROR_NOT_SUPPORTED : ERROR_INVALID_ADDRESS);
            return FALSE;
        }
    }
    return TRUE;
}
