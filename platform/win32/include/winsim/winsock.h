// Winsock 2 (ws2_32): TCP and UDP sockets over the host's sockets, with the
// Windows numbering of address families, options, flags and error codes
// (WSAGetLastError gives the WSA codes below, also for name resolution).
//
// Sockets are handles of their own kind (not kernel-object handles); they are
// never inherited by child processes. WSAStartup must have succeeded before
// any other call (WSANOTINITIALISED otherwise). A blocking call waits on the
// thread that made it; closesocket from another thread breaks it off.
// Overlapped I/O (WSASend/WSARecv with a WSAOVERLAPPED) completes on the
// stand-in's I/O thread and signals the overlapped record's event; completion
// routines are not supported. An overlapped send completes only when all its
// bytes have been taken, while a blocking send may take fewer bytes than
// asked, as the Windows contract allows.
#pragma once

#include "winsim/types.h"
#include "winsim/files.h"

// The host's C library, which the C++ library pulls into every unit, has its
// own fd_set, timeval, u_long, socklen_t and FD_* macros with other layouts.
// Its headers come first here, so that they are complete and never read again;
// from here on the Winsock names mean Winsock's types.
#include <sys/types.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>
#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_ISSET
#undef FD_CLR
#define fd_set winsim_fd_set
#define timeval winsim_timeval
#define u_long winsim_u_long
#define socklen_t winsim_socklen_t

// --- base types ---
typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef ULONG u_long;  // 32 bits, as on Windows
typedef unsigned char UCHAR;
typedef UINT_PTR SOCKET;
typedef USHORT ADDRESS_FAMILY;
typedef unsigned int GROUP;
typedef int socklen_t;
typedef HANDLE WSAEVENT;
typedef WSAEVENT* LPWSAEVENT;

#ifndef MAKEWORD
#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | (((WORD)((BYTE)(high))) << 8)))
#endif
#ifndef LOBYTE
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
#endif

#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)

// --- families, types, protocols ---
#define AF_UNSPEC 0
#define AF_INET 2
#define AF_INET6 23
#define PF_INET AF_INET
#define PF_INET6 AF_INET6
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

// --- options, shutdown, control ---
#define SOL_SOCKET 0xffff
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_ERROR 0x1007
#define TCP_NODELAY 0x0001
#define SD_RECEIVE 0x00
#define SD_SEND 0x01
#define SD_BOTH 0x02
#define FIONBIO ((long)0x8004667EL)
#define SOMAXCONN 0x7fffffff
#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define WSA_FLAG_OVERLAPPED 0x01
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80

// --- error codes (WSAGetLastError) ---
#define WSA_INVALID_HANDLE 6
#define WSA_NOT_ENOUGH_MEMORY 8
#define WSA_INVALID_PARAMETER 87
#define WSA_OPERATION_ABORTED 995
#define WSA_IO_INCOMPLETE 996
#define WSA_IO_PENDING 997
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSATYPE_NOT_FOUND 10109
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

#ifndef ERROR_IO_PENDING
#define ERROR_IO_PENDING 997L
#endif
#ifndef ERROR_OPERATION_ABORTED
#define ERROR_OPERATION_ABORTED 995L
#endif
#ifndef ERROR_IO_INCOMPLETE
#define ERROR_IO_INCOMPLETE 996L
#endif

// --- addresses ---
typedef struct in_addr {
    union {
        struct {
            UCHAR s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        struct {
            USHORT s_w1, s_w2;
        } S_un_w;
        ULONG S_addr;
    } S_un;
} IN_ADDR, *PIN_ADDR;
#define s_addr S_un.S_addr

typedef struct in6_addr {
    union {
        UCHAR Byte[16];
        USHORT Word[8];
    } u;
} IN6_ADDR, *PIN6_ADDR;
#define s6_addr u.Byte

#define INADDR_ANY ((ULONG)0x00000000)
#define INADDR_LOOPBACK 0x7f000001
#define INADDR_NONE 0xffffffff

typedef struct sockaddr {
    ADDRESS_FAMILY sa_family;
    CHAR sa_data[14];
} SOCKADDR, *PSOCKADDR, *LPSOCKADDR;

typedef struct sockaddr_in {
    ADDRESS_FAMILY sin_family;
    USHORT sin_port;
    IN_ADDR sin_addr;
    CHAR sin_zero[8];
} SOCKADDR_IN, *PSOCKADDR_IN;

typedef struct sockaddr_in6 {
    ADDRESS_FAMILY sin6_family;
    USHORT sin6_port;
    ULONG sin6_flowinfo;
    IN6_ADDR sin6_addr;
    ULONG sin6_scope_id;
} SOCKADDR_IN6, *PSOCKADDR_IN6;

typedef struct sockaddr_storage {
    ADDRESS_FAMILY ss_family;
    CHAR ss_pad1[6];
    LONGLONG ss_align;
    CHAR ss_pad2[112];
} SOCKADDR_STORAGE, *PSOCKADDR_STORAGE;

typedef struct _SOCKET_ADDRESS {
    LPSOCKADDR lpSockaddr;
    INT iSockaddrLength;
} SOCKET_ADDRESS, *PSOCKET_ADDRESS;

u_short WINAPI htons(u_short value);
u_short WINAPI ntohs(u_short value);
u_long WINAPI htonl(u_long value);
u_long WINAPI ntohl(u_long value);

// --- start-up ---
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

// Versions 1.0 to 2.2 are served; a request above 2.2 is granted 2.2, one
// below 1.0 fails with WSAVERNOTSUPPORTED. Each success needs a WSACleanup.
int WINAPI WSAStartup(WORD versionRequested, LPWSADATA data);
int WINAPI WSACleanup();
int WINAPI WSAGetLastError();
void WINAPI WSASetLastError(int error);

// --- sockets ---
typedef struct _WSAPROTOCOL_INFOW WSAPROTOCOL_INFOW, *LPWSAPROTOCOL_INFOW;
SOCKET WINAPI socket(int af, int type, int protocol);
// `protocolInfo` must be null and `group` 0.
SOCKET WINAPI WSASocketW(int af, int type, int protocol, LPWSAPROTOCOL_INFOW protocolInfo, GROUP group,
                         DWORD flags);
int WINAPI closesocket(SOCKET s);
int WINAPI bind(SOCKET s, const struct sockaddr* name, int nameLength);
int WINAPI listen(SOCKET s, int backlog);
SOCKET WINAPI accept(SOCKET s, struct sockaddr* address, int* addressLength);
// A non-blocking connect answers WSAEWOULDBLOCK; its end shows in select:
// the write set on success, the exception set on failure.
int WINAPI connect(SOCKET s, const struct sockaddr* name, int nameLength);
int WINAPI getsockname(SOCKET s, struct sockaddr* name, int* nameLength);
int WINAPI shutdown(SOCKET s, int how);
// SO_REUSEADDR, SO_KEEPALIVE, SO_SNDBUF, SO_RCVBUF and TCP_NODELAY; others
// fail with WSAENOPROTOOPT.
int WINAPI setsockopt(SOCKET s, int level, int optionName, const char* value, int length);
// FIONBIO only.
int WINAPI ioctlsocket(SOCKET s, long command, u_long* argument);
int WINAPI send(SOCKET s, const char* buffer, int length, int flags);
int WINAPI recv(SOCKET s, char* buffer, int length, int flags);
// One datagram to `to` / the next datagram with its sender. A datagram longer
// than the buffer fills it and fails with WSAEMSGSIZE (the rest is lost).
// `from` and `fromLength` may both be null.
int WINAPI sendto(SOCKET s, const char* buffer, int length, int flags, const struct sockaddr* to, int toLength);
int WINAPI recvfrom(SOCKET s, char* buffer, int length, int flags, struct sockaddr* from, int* fromLength);
// A dotted IPv4 address in network byte order ("a.b.c.d" and the shorter
// forms, parts decimal, octal or hexadecimal); INADDR_NONE when the text is
// not one.
ULONG WINAPI inet_addr(const char* text);

// --- select ---
#define FD_SETSIZE 64
typedef struct fd_set {
    u_int fd_count;
    SOCKET fd_array[FD_SETSIZE];
} fd_set;
struct timeval {
    LONG tv_sec;
    LONG tv_usec;
};
int WINAPI __WSAFDIsSet(SOCKET s, fd_set* set);
#define FD_ZERO(set) (((fd_set*)(set))->fd_count = 0)
#define FD_ISSET(s, set) __WSAFDIsSet((SOCKET)(s), (fd_set*)(set))
#define FD_SET(s, set)                                                                                    \
    do {                                                                                                  \
        u_int fdIndex_;                                                                                   \
        for (fdIndex_ = 0; fdIndex_ < ((fd_set*)(set))->fd_count; ++fdIndex_)                             \
            if (((fd_set*)(set))->fd_array[fdIndex_] == (SOCKET)(s))                                      \
                break;                                                                                    \
        if (fdIndex_ == ((fd_set*)(set))->fd_count && ((fd_set*)(set))->fd_count < FD_SETSIZE)            \
            ((fd_set*)(set))->fd_array[((fd_set*)(set))->fd_count++] = (SOCKET)(s);                       \
    } while (0)
// `nfds` is ignored, as on Windows. A null time-out waits without limit.
// Fails with WSAEINVAL when all three sets are null or empty.
int WINAPI select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const struct timeval* timeout);

// --- overlapped I/O and events ---
// On a socket the overlapped record's `Internal` is STATUS_PENDING while the
// operation runs, then 0 or the Winsock code that ended it; `InternalHigh` is
// the number of bytes transferred; `hEvent` is signalled at the end.
#ifndef STATUS_PENDING
#define STATUS_PENDING ((NTSTATUS)0x00000103L)
#endif
typedef OVERLAPPED WSAOVERLAPPED;
typedef OVERLAPPED* LPWSAOVERLAPPED;
#define HasOverlappedIoCompleted(ov) (((DWORD)(ov)->Internal) != STATUS_PENDING)
typedef void(CALLBACK* LPWSAOVERLAPPED_COMPLETION_ROUTINE)(DWORD error, DWORD transferred,
                                                          LPWSAOVERLAPPED overlapped, DWORD flags);

typedef struct _WSABUF {
    ULONG len;
    CHAR* buf;
} WSABUF, *LPWSABUF;

#define WSA_INVALID_EVENT ((WSAEVENT) nullptr)
#define WSA_MAXIMUM_WAIT_EVENTS 64
#define WSA_WAIT_EVENT_0 ((DWORD)0)
#define WSA_WAIT_FAILED ((DWORD)0xFFFFFFFF)
#define WSA_WAIT_TIMEOUT ((DWORD)0x102)
#define WSA_INFINITE INFINITE

// Without an overlapped record the calls block (unless the socket is
// non-blocking) and `sent`/`received` must not be null. With one, an
// immediate completion answers 0 and also signals the event; otherwise the
// answer is SOCKET_ERROR with WSA_IO_PENDING. The buffers must stay valid
// until the operation has ended; the WSABUF array need not.
int WINAPI WSASend(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD sent, DWORD flags,
                   LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE completion);
int WINAPI WSARecv(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD received, LPDWORD flags,
                   LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE completion);
// The outcome of an overlapped operation; with `wait` it first waits for its
// end. FALSE with WSA_IO_INCOMPLETE while it runs (wait FALSE), or with the
// code that ended it (WSA_OPERATION_ABORTED when it was cancelled).
BOOL WINAPI WSAGetOverlappedResult(SOCKET s, LPWSAOVERLAPPED overlapped, LPDWORD transferred, BOOL wait,
                                   LPDWORD flags);
// Cancels the pending overlapped operations that the calling thread started
// on the socket (given as a HANDLE); they end with WSA_OPERATION_ABORTED.
BOOL WINAPI CancelIo(HANDLE file);

// Manual-reset events, created non-signalled.
WSAEVENT WINAPI WSACreateEvent();
BOOL WINAPI WSACloseEvent(WSAEVENT event);
BOOL WINAPI WSASetEvent(WSAEVENT event);
BOOL WINAPI WSAResetEvent(WSAEVENT event);
DWORD WINAPI WSAWaitForMultipleEvents(DWORD count, const WSAEVENT* events, BOOL waitAll, DWORD timeout,
                                      BOOL alertable);

// --- name resolution ---
#define AI_PASSIVE 0x00000001
#define AI_CANONNAME 0x00000002
#define AI_NUMERICHOST 0x00000004
#define AI_NUMERICSERV 0x00000008
#define NI_NOFQDN 0x01
#define NI_NUMERICHOST 0x02
#define NI_NAMEREQD 0x04
#define NI_NUMERICSERV 0x08
#define NI_DGRAM 0x10
#define NI_MAXHOST 1025
#define NI_MAXSERV 32
#define EAI_AGAIN WSATRY_AGAIN
#define EAI_BADFLAGS WSAEINVAL
#define EAI_FAIL WSANO_RECOVERY
#define EAI_FAMILY WSAEAFNOSUPPORT
#define EAI_MEMORY WSA_NOT_ENOUGH_MEMORY
#define EAI_NONAME WSAHOST_NOT_FOUND
#define EAI_SERVICE WSATYPE_NOT_FOUND
#define EAI_SOCKTYPE WSAESOCKTNOSUPPORT

typedef struct addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    char* ai_canonname;
    struct sockaddr* ai_addr;
    struct addrinfo* ai_next;
} ADDRINFOA, *PADDRINFOA;

// Answers 0 or the error code (also set as the last error). The list is
// released with freeaddrinfo.
int WINAPI getaddrinfo(PCSTR nodeName, PCSTR serviceName, const ADDRINFOA* hints, PADDRINFOA* result);
void WINAPI freeaddrinfo(PADDRINFOA addressInfo);
// A buffer too small for the answer fails with WSAEFAULT.
int WINAPI getnameinfo(const SOCKADDR* address, socklen_t addressLength, PCHAR host, DWORD hostLength,
                       PCHAR service, DWORD serviceLength, int flags);
