/*
 * Finds out which local processes serve a TCP port or a named pipe, and whether a process runs as
 * LocalSystem. The port search reads the IPv4 and IPv6 listener tables in turn and keeps the rows
 * reachable through loopback. Two of the Windows calls are looked up once at run time and shared
 * through Calls(). Failures come back as a Windows error code in the error argument.
 */
#include "system/local_servers.h"

// The socket declarations come before windows.h on Windows.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <memory>

#include "foundation/unique_handle.h"
#include "system/accounts.h"

namespace {

// Both calls are newer than the oldest Windows the installer starts on
// (GetExtendedTcpTable: XP SP2; GetNamedPipeServerProcessId: Vista), so they
// are found at run time; without them nobody's identity can be checked, and
// the callers then trust nobody.
using GetExtendedTcpTableFunction = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);
using GetNamedPipeServerProcessIdFunction = BOOL(WINAPI*)(HANDLE, PULONG);

struct LocalServerCalls {
    GetExtendedTcpTableFunction getExtendedTcpTable = nullptr;
    GetNamedPipeServerProcessIdFunction getNamedPipeServerProcessId = nullptr;
};

// The static is filled on first use, and C++ makes that initialisation run once even with several
// threads. The loaded iphlpapi module is not freed, because the stored pointer stays in use for
// the life of the process.
const LocalServerCalls& Calls()
{
    static const LocalServerCalls calls = [] {
        LocalServerCalls found;
        // Through the generic function pointer type, as every entry point
        // found by name has to be cast back to its real type.
        if (HMODULE module = ::LoadLibraryA("iphlpapi"))
            found.getExtendedTcpTable = reinterpret_cast<GetExtendedTcpTableFunction>(
                reinterpret_cast<void (*)()>(::GetProcAddress(module, "GetExtendedTcpTable")));
        // kernel32 is already in every Windows process, so its handle can be had without loading
        // it.
        if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll"))
            found.getNamedPipeServerProcessId = reinterpret_cast<GetNamedPipeServerProcessIdFunction>(
                reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "GetNamedPipeServerProcessId")));
        return found;
    }();
    return calls;
}

bool IsLoopbackOrAny(const unsigned char* address, size_t size)
{
    static const unsigned char kZero[16] = {};
    if (std::memcmp(address, kZero, size) == 0)
        return true;
    // Must return here for IPv4: the comparisons below read 16 bytes and would run past a 4-byte
    // address.
    if (size == 4)
        return address[0] == 127;
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char kMapped4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(address, kLoopback6, 16) == 0 ||
           (std::memcmp(address, kMapped4, 12) == 0 && (address[12] == 127 || std::memcmp(address + 12, kZero, 4) == 0));
}

// The table of one family, grown until it fits (listeners come and go
// between the two calls).
bool ReadListeners(ULONG family, std::vector<unsigned char>& table, uint32_t& error)
{
    const GetExtendedTcpTableFunction getExtendedTcpTable = Calls().getExtendedTcpTable;
    if (getExtendedTcpTable == nullptr) {
        error = ERROR_PROC_NOT_FOUND;
        return false;
    }
    DWORD size = 0;
    // The first call has no buffer and only learns the size. Each retry adds 1024 spare bytes for
    // new listeners; after five calls error still holds ERROR_INSUFFICIENT_BUFFER.
    for (int attempt = 0; attempt < 5; ++attempt) {
        error = getExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                      TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (error == NO_ERROR)
            return true;
        if (error != ERROR_INSUFFICIENT_BUFFER)
            return false;
        table.assign(size + 1024, 0);
        size = static_cast<DWORD>(table.size());
    }
    return false;
}

}  // namespace

// Compares the user of the process token with the LocalSystem SID. False with error 0 means the
// comparison ran and the account is another one; false with a code means the question could not be
// answered. The calling process itself gives true without a look at its account.
bool Windows::IsSystemProcess(uint32_t processId, uint32_t& error)
{
    error = 0;
    if (processId == ::GetCurrentProcessId())
        return true;
    Common::UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        error = ::GetLastError();
        return false;
    }
    HANDLE opened = nullptr;
    if (!::OpenProcessToken(process.Get(), TOKEN_QUERY, &opened)) {
        error = ::GetLastError();
        return false;
    }
    const Common::UniqueKernelHandle token(opened);
    LPVOID user = QueryTokenInformation(TokenUser, token.Get());
    if (user == nullptr) {
        error = ::GetLastError();
        return false;
    }
    // Builds S-1-5-18: the NT authority is 5 and the LocalSystem identifier 18.
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    bool same = false;
    if (::AllocateAndInitializeSid(&authority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
        same = ::EqualSid(static_cast<TOKEN_USER*>(user)->User.Sid, system) != FALSE;
        ::FreeSid(system);
    } else {
        error = ::GetLastError();
    }
    FreeBuffer(user);
    return same;
}

// A process listening on both families appears twice in processIds. On false the list may already
// hold the IPv4 matches and is not a complete answer.
bool Windows::FindLocalTcpListeners(uint16_t port, std::vector<uint32_t>& processIds, uint32_t& error)
{
    processIds.clear();
    error = 0;
    // The tables keep the port in network byte order: 8080 is 0x1F90 and is compared as 0x901F on
    // a little-endian machine.
    const DWORD wanted = ::htons(port);
    std::vector<unsigned char> table;
    if (!ReadListeners(AF_INET, table, error))
        return false;
    const auto* v4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD k = 0; k < v4->dwNumEntries; ++k) {
        const MIB_TCPROW_OWNER_PID& row = v4->table[k];
        // Only the low 16 bits hold the port; the upper half is not guaranteed to be zero, so it
        // is masked off.
        if ((row.dwLocalPort & 0xFFFF) == wanted &&
            IsLoopbackOrAny(reinterpret_cast<const unsigned char*>(&row.dwLocalAddr), 4))
            processIds.push_back(row.dwOwningPid);
    }
    table.clear();
    if (!ReadListeners(AF_INET6, table, error))
        return false;
    const auto* v6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
    for (DWORD k = 0; k < v6->dwNumEntries; ++k) {
        const MIB_TCP6ROW_OWNER_PID& row = v6->table[k];
        if ((row.dwLocalPort & 0xFFFF) == wanted && IsLoopbackOrAny(row.ucLocalAddr, 16))
            processIds.push_back(row.dwOwningPid);
    }
    return true;
}

// 0 means the server is unknown and error tells why.
uint32_t Windows::GetPipeServerProcessId(void* pipe, uint32_t& error)
{
    const GetNamedPipeServerProcessIdFunction getNamedPipeServerProcessId = Calls().getNamedPipeServerProcessId;
    if (getNamedPipeServerProcessId == nullptr) {
        error = ERROR_PROC_NOT_FOUND;
        return 0;
    }
    ULONG id = 0;
    if (!getNamedPipeServerProcessId(static_cast<HANDLE>(pipe), &id)) {
        error = ::GetLastError();
        return 0;
    }
    error = 0;
    return static_cast<uint32_t>(id);
}
