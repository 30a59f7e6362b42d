// The IP helper library (iphlpapi): the machine's network adapters with their
// unicast addresses. Callers find it at run time (LoadLibraryA "iphlpapi",
// GetProcAddress "GetAdaptersAddresses"); only that entry point is served.
// The adapters are the host's network interfaces, or the list a test has set
// with winsim::SetNetworkAdapters.
#pragma once

#include <string>
#include <vector>

#include "winsim/types.h"
#include "winsim/winsock.h"

#define MAX_ADAPTER_ADDRESS_LENGTH 8

// Flags of GetAdaptersAddresses.
#define GAA_FLAG_SKIP_UNICAST 0x0001
#define GAA_FLAG_SKIP_ANYCAST 0x0002
#define GAA_FLAG_SKIP_MULTICAST 0x0004
#define GAA_FLAG_SKIP_DNS_SERVER 0x0008
#define GAA_FLAG_SKIP_FRIENDLY_NAME 0x0020

// Adapter flags.
#define IP_ADAPTER_DDNS_ENABLED 0x0001
#define IP_ADAPTER_DHCP_ENABLED 0x0004
#define IP_ADAPTER_RECEIVE_ONLY 0x0008
#define IP_ADAPTER_NO_MULTICAST 0x0010

// Interface types.
#define IF_TYPE_OTHER 1
#define IF_TYPE_ETHERNET_CSMACD 6
#define IF_TYPE_SOFTWARE_LOOPBACK 24

typedef enum {
    IfOperStatusUp = 1,
    IfOperStatusDown,
    IfOperStatusTesting,
    IfOperStatusUnknown,
    IfOperStatusDormant,
    IfOperStatusNotPresent,
    IfOperStatusLowerLayerDown
} IF_OPER_STATUS;

// The 64-bit locally unique identifier of an interface: bits 24-47 its
// index, bits 48-63 its type.
typedef union _NET_LUID_LH {
    ULONG64 Value;
} NET_LUID, IF_LUID;

typedef struct _IP_ADAPTER_UNICAST_ADDRESS {
    ULONG Length;
    DWORD Flags;
    struct _IP_ADAPTER_UNICAST_ADDRESS* Next;
    SOCKET_ADDRESS Address;
    BYTE OnLinkPrefixLength;
} IP_ADAPTER_UNICAST_ADDRESS, *PIP_ADAPTER_UNICAST_ADDRESS;

// Anycast, multicast and DNS-server lists are never filled (always null).
typedef struct _IP_ADAPTER_ADDRESSES {
    ULONG Length;
    DWORD IfIndex;
    struct _IP_ADAPTER_ADDRESSES* Next;
    PCHAR AdapterName;
    PIP_ADAPTER_UNICAST_ADDRESS FirstUnicastAddress;
    PVOID FirstAnycastAddress;
    PVOID FirstMulticastAddress;
    PVOID FirstDnsServerAddress;
    PWSTR DnsSuffix;
    PWSTR Description;
    PWSTR FriendlyName;
    BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD PhysicalAddressLength;
    DWORD Flags;
    DWORD Mtu;
    DWORD IfType;
    IF_OPER_STATUS OperStatus;
    DWORD Ipv6IfIndex;
    ULONG Ipv4Metric;
    ULONG Ipv6Metric;
    NET_LUID Luid;
} IP_ADAPTER_ADDRESSES, *PIP_ADAPTER_ADDRESSES;

#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif
#ifndef ERROR_NO_DATA
#define ERROR_NO_DATA 232L
#endif

// Everything lands in the caller's block. A null block or a size too small
// answers ERROR_BUFFER_OVERFLOW with the size needed; no adapter at all
// answers ERROR_NO_DATA; a family other than AF_UNSPEC, AF_INET and AF_INET6
// answers ERROR_INVALID_PARAMETER. With GAA_FLAG_SKIP_FRIENDLY_NAME the
// friendly name is empty.
ULONG WINAPI GetAdaptersAddresses(ULONG family, ULONG flags, PVOID reserved, PIP_ADAPTER_ADDRESSES addresses,
                                  PULONG sizePointer);
typedef ULONG(WINAPI* PFN_GetAdaptersAddresses)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);

// --- the TCP table with the owning processes ---
#ifndef ANY_SIZE
#define ANY_SIZE 1
#endif

typedef enum _TCP_TABLE_CLASS {
    TCP_TABLE_BASIC_LISTENER,
    TCP_TABLE_BASIC_CONNECTIONS,
    TCP_TABLE_BASIC_ALL,
    TCP_TABLE_OWNER_PID_LISTENER,
    TCP_TABLE_OWNER_PID_CONNECTIONS,
    TCP_TABLE_OWNER_PID_ALL,
    TCP_TABLE_OWNER_MODULE_LISTENER,
    TCP_TABLE_OWNER_MODULE_CONNECTIONS,
    TCP_TABLE_OWNER_MODULE_ALL
} TCP_TABLE_CLASS;

typedef enum {
    MIB_TCP_STATE_CLOSED = 1,
    MIB_TCP_STATE_LISTEN = 2,
    MIB_TCP_STATE_SYN_SENT = 3,
    MIB_TCP_STATE_SYN_RCVD = 4,
    MIB_TCP_STATE_ESTAB = 5,
    MIB_TCP_STATE_FIN_WAIT1 = 6,
    MIB_TCP_STATE_FIN_WAIT2 = 7,
    MIB_TCP_STATE_CLOSE_WAIT = 8,
    MIB_TCP_STATE_CLOSING = 9,
    MIB_TCP_STATE_LAST_ACK = 10,
    MIB_TCP_STATE_TIME_WAIT = 11,
    MIB_TCP_STATE_DELETE_TCB = 12
} MIB_TCP_STATE;

// Addresses and ports in network byte order (a port in the low 16 bits).
typedef struct _MIB_TCPROW_OWNER_PID {
    DWORD dwState;
    DWORD dwLocalAddr;
    DWORD dwLocalPort;
    DWORD dwRemoteAddr;
    DWORD dwRemotePort;
    DWORD dwOwningPid;
} MIB_TCPROW_OWNER_PID, *PMIB_TCPROW_OWNER_PID;

typedef struct _MIB_TCPTABLE_OWNER_PID {
    DWORD dwNumEntries;
    MIB_TCPROW_OWNER_PID table[ANY_SIZE];
} MIB_TCPTABLE_OWNER_PID, *PMIB_TCPTABLE_OWNER_PID;

typedef struct _MIB_TCP6ROW_OWNER_PID {
    UCHAR ucLocalAddr[16];
    DWORD dwLocalScopeId;
    DWORD dwLocalPort;
    UCHAR ucRemoteAddr[16];
    DWORD dwRemoteScopeId;
    DWORD dwRemotePort;
    DWORD dwState;
    DWORD dwOwningPid;
} MIB_TCP6ROW_OWNER_PID, *PMIB_TCP6ROW_OWNER_PID;

typedef struct _MIB_TCP6TABLE_OWNER_PID {
    DWORD dwNumEntries;
    MIB_TCP6ROW_OWNER_PID table[ANY_SIZE];
} MIB_TCP6TABLE_OWNER_PID, *PMIB_TCP6TABLE_OWNER_PID;

// The machine's TCP endpoints of one family (AF_INET: MIB_TCPTABLE_OWNER_PID,
// AF_INET6: MIB_TCP6TABLE_OWNER_PID) with the id of the process that owns
// each; here the host's sockets of this network namespace, the owner found
// among the processes whose descriptors this user may read (0 for another
// user's). Only the TCP_TABLE_OWNER_PID_* classes are served, else
// ERROR_NOT_SUPPORTED; another family answers ERROR_INVALID_PARAMETER; a null
// table or a size too small answers ERROR_INSUFFICIENT_BUFFER with the size
// needed. Rows come in the system's order whatever `order` asks.
DWORD WINAPI GetExtendedTcpTable(PVOID table, PDWORD size, BOOL order, ULONG family, TCP_TABLE_CLASS tableClass,
                                 ULONG reserved);

namespace winsim {

// Stand-in only: one adapter of a test's own list.
struct NetworkAdapterFacts {
    std::string adapterName;
    std::wstring friendlyName;
    std::wstring dnsSuffix;
    DWORD ifIndex = 0;
    DWORD ipv6IfIndex = 0;
    DWORD ifType = IF_TYPE_ETHERNET_CSMACD;
    IF_OPER_STATUS operStatus = IfOperStatusUp;
    DWORD flags = 0;
    std::vector<BYTE> physicalAddress;  // at most 8 bytes are reported
    ULONG ipv4Metric = 0;
    ULONG ipv6Metric = 0;
    ULONG64 luid = 0;
    struct Unicast {
        std::string address;  // numeric: "192.0.2.7", "::1", "fe80::1"
        BYTE prefixLength = 0;
    };
    std::vector<Unicast> unicast;
};

// Stand-in only: GetAdaptersAddresses answers this list from now on (an
// address that is not numeric is left out).
void SetNetworkAdapters(const std::vector<NetworkAdapterFacts>& adapters);
// Stand-in only: back to the host's interfaces.
void UseHostNetworkAdapters();

}  // namespace winsim
