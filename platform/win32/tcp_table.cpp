// GetExtendedTcpTable over the host's own tables (/proc/net/tcp and tcp6),
// each socket's owner found by the descriptor that names its inode.
#include <windows.h>
#include <iphlpapi.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One socket as read from the kernel's table. Addresses are kept as bytes in network order, IPv4
// using only the first 4; ports are in host order and are swapped when the row is written. An
// owner of 0 means that no process was found.
struct Endpoint {
    unsigned char local[16] = {};
    unsigned char remote[16] = {};
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    DWORD state = MIB_TCP_STATE_CLOSED;
    unsigned long long inode = 0;
    DWORD owner = 0;
};

// The kernel's state numbers (include/net/tcp_states.h) in Windows' terms.
DWORD WindowsState(unsigned linuxState)
{
    // Indexed by the kernel's number, so the order must not change: state 0A is 10 and gives
    // LISTEN. Entry 0 only fills the gap, as the kernel counts from 1, and numbers past the end
    // become CLOSED.
    static const DWORD kStates[] = {MIB_TCP_STATE_CLOSED,     MIB_TCP_STATE_ESTAB,     MIB_TCP_STATE_SYN_SENT,
                                    MIB_TCP_STATE_SYN_RCVD,   MIB_TCP_STATE_FIN_WAIT1, MIB_TCP_STATE_FIN_WAIT2,
                                    MIB_TCP_STATE_TIME_WAIT,  MIB_TCP_STATE_CLOSED,    MIB_TCP_STATE_CLOSE_WAIT,
                                    MIB_TCP_STATE_LAST_ACK,   MIB_TCP_STATE_LISTEN,    MIB_TCP_STATE_CLOSING};
    return linuxState < sizeof kStates / sizeof kStates[0] ? kStates[linuxState] : DWORD{MIB_TCP_STATE_CLOSED};
}

// "0100007F:1F90": the address as the kernel prints it (32-bit words of the
// address in memory order, each in hexadecimal), then the port in host order.
bool ParseAddress(const std::string& text, size_t bytes, unsigned char* address, uint16_t& port)
{
    const size_t colon = text.find(':');
    // The colon must stand right after the digits, at 8 for IPv4 or 32 for IPv6. That also rejects
    // text without a colon and keeps each substr below in range.
    if (colon != bytes * 2 || text.size() <= colon + 1)
        return false;
    for (size_t word = 0; word < bytes / 4; ++word) {
        const uint32_t value = static_cast<uint32_t>(std::strtoul(text.substr(word * 8, 8).c_str(), nullptr, 16));
        std::memcpy(address + word * 4, &value, 4);
    }
    port = static_cast<uint16_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 16));
    return true;
}

// A table that can't be opened gives an empty list, not an error, because the first getline
// already fails. Lines that don't parse are skipped one by one.
std::vector<Endpoint> ReadTable(const char* path, size_t addressBytes)
{
    std::vector<Endpoint> endpoints;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        Endpoint endpoint;
        // The two queue sizes are joined by a colon, as are the timer's two values, so each pair
        // reads as one word and the inode is the tenth.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              endpoint.inode))
            continue;
        if (!ParseAddress(local, addressBytes, endpoint.local, endpoint.localPort) ||
            !ParseAddress(remote, addressBytes, endpoint.remote, endpoint.remotePort))
            continue;
        endpoint.state = WindowsState(static_cast<unsigned>(std::strtoul(state.c_str(), nullptr, 16)));
        endpoints.push_back(endpoint);
    }
    return endpoints;
}

// Socket inode -> the process holding it, for the processes whose
// descriptors can be read.
std::map<unsigned long long, DWORD> SocketOwners()
{
    std::map<unsigned long long, DWORD> owners;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr)
        return owners;
    while (const dirent* process = ::readdir(processes)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(process->d_name, &end, 10);
        // Keeps only the entries whose whole name is a number: "self" converts to 0, and a name
        // with trailing letters leaves `end` short of the terminator.
        if (pid == 0 || *end != '\0')
            continue;
        const std::string folder = std::string("/proc/") + process->d_name + "/fd";
        DIR* descriptors = ::opendir(folder.c_str());
        // The process has ended or its descriptors may not be read; its sockets then get no entry
        // here and are reported with owner 0.
        if (descriptors == nullptr)
            continue;
        while (const dirent* descriptor = ::readdir(descriptors)) {
            char target[64] = {};
            const std::string link = folder + "/" + descriptor->d_name;
            // readlink adds no terminator, so one byte of the zeroed buffer is held back for it.
            // It fails for "." and "..", which the length test then drops.
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            if (length <= 0 || std::strncmp(target, "socket:[", 8) != 0)
                continue;
            // For "socket:[12345]" the number starts at offset 8 and ends at the bracket. emplace
            // keeps the first entry, so a socket shared by several processes, as after a fork,
            // belongs to the first one listed.
            owners.emplace(std::strtoull(target + 8, nullptr, 10), static_cast<DWORD>(pid));
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
    return owners;
}

}  // namespace

// Follows the usual two-call pattern: a null or short buffer returns the size needed, and the
// caller tries again. The tables are read afresh on each call, so the size can grow in between and
// callers should loop. The sort flag is ignored; rows keep the kernel's order.
DWORD WINAPI GetExtendedTcpTable(PVOID table, PDWORD size, BOOL, ULONG family, TCP_TABLE_CLASS tableClass, ULONG)
{
    if (size == nullptr || (family != AF_INET && family != AF_INET6))
        return ERROR_INVALID_PARAMETER;
    if (tableClass != TCP_TABLE_OWNER_PID_LISTENER && tableClass != TCP_TABLE_OWNER_PID_CONNECTIONS &&
        tableClass != TCP_TABLE_OWNER_PID_ALL)
        return ERROR_NOT_SUPPORTED;
    const bool v4 = family == AF_INET;
    std::vector<Endpoint> endpoints = ReadTable(v4 ? "/proc/net/tcp" : "/proc/net/tcp6", v4 ? 4 : 16);
    std::vector<Endpoint> chosen;
    for (const Endpoint& endpoint : endpoints) {
        const bool listening = endpoint.state == MIB_TCP_STATE_LISTEN;
        if ((tableClass == TCP_TABLE_OWNER_PID_LISTENER && !listening) ||
            (tableClass == TCP_TABLE_OWNER_PID_CONNECTIONS && listening))
            continue;
        chosen.push_back(endpoint);
    }
    // Finding the owners walks the descriptors of every readable process, so it is done once for
    // the whole table and skipped when no row was chosen.
    if (!chosen.empty()) {
        const auto owners = SocketOwners();
        for (Endpoint& endpoint : chosen) {
            const auto found = owners.find(endpoint.inode);
            endpoint.owner = found == owners.end() ? 0 : found->second;
        }
    }
    const size_t rowSize = v4 ? sizeof(MIB_TCPROW_OWNER_PID) : sizeof(MIB_TCP6ROW_OWNER_PID);
    const size_t header = v4 ? offsetof(MIB_TCPTABLE_OWNER_PID, table) : offsetof(MIB_TCP6TABLE_OWNER_PID, table);
    // Room for at least one row is asked for even when the table is empty, matching the
    // structure's declared one-element array. Three IPv4 rows need 4 + 3 * 24 = 76 bytes.
    const size_t needed = header + rowSize * std::max<size_t>(chosen.size(), 1);
    if (table == nullptr || *size < needed) {
        *size = static_cast<DWORD>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    *size = static_cast<DWORD>(needed);
    if (v4) {
        auto* rows = static_cast<PMIB_TCPTABLE_OWNER_PID>(table);
        rows->dwNumEntries = static_cast<DWORD>(chosen.size());
        for (size_t k = 0; k < chosen.size(); ++k) {
            MIB_TCPROW_OWNER_PID& row = rows->table[k];
            row = {};
            row.dwState = chosen[k].state;
            std::memcpy(&row.dwLocalAddr, chosen[k].local, 4);
            std::memcpy(&row.dwRemoteAddr, chosen[k].remote, 4);
            // The port goes into the low 16 bits in network order: on a little-endian host 8080
            // (0x1F90) is stored as 0x901F.
            row.dwLocalPort = htons(chosen[k].localPort);
            row.dwRemotePort = htons(chosen[k].remotePort);
            row.dwOwningPid = chosen[k].owner;
        }
    } else {
        auto* rows = static_cast<PMIB_TCP6TABLE_OWNER_PID>(table);
        rows->dwNumEntries = static_cast<DWORD>(chosen.size());
        for (size_t k = 0; k < chosen.size(); ++k) {
            MIB_TCP6ROW_OWNER_PID& row = rows->table[k];
            // Clears the scope ids too, which are not filled in below and so read as 0.
            row = {};
            row.dwState = chosen[k].state;
            std::memcpy(row.ucLocalAddr, chosen[k].local, 16);
            std::memcpy(row.ucRemoteAddr, chosen[k].remote, 16);
            row.dwLocalPort = htons(chosen[k].localPort);
            row.dwRemotePort = htons(chosen[k].remotePort);
            row.dwOwningPid = chosen[k].owner;
        }
    }
    return NO_ERROR;
}
