// The Linux side of the Winsock and IP helper stand-ins. The Windows-facing
// files cannot include the Linux socket headers (the two define the same
// structure names with other layouts and constants), so every Linux socket
// call lives behind this header, which speaks in Windows terms: address
// families, levels, option names and flags as Windows numbers them, socket
// addresses in the Windows layout (sockaddr_in of 16 bytes, sockaddr_in6 of
// 28), and failures as Winsock error codes (0 for success).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace winsim::host {

// Every descriptor made here is close-on-exec and non-blocking; the callers
// wait for readiness themselves.
int CreateSocket(int family, int type, int protocol, int& fd);
void CloseSocket(int fd);
// EINPROGRESS is answered as WSAEWOULDBLOCK, as Windows answers it.
int Connect(int fd, const void* address, int length);
int Bind(int fd, const void* address, int length);
int Listen(int fd, int backlog);
// `address`/`length` may be null; `length` is in and out.
int Accept(int fd, void* address, int* length, int& accepted);
int GetSockName(int fd, void* address, int* length);
// `how` is SD_RECEIVE, SD_SEND or SD_BOTH.
int Shutdown(int fd, int how);
// Windows levels and option names; values are 32-bit integers.
int SetOption(int fd, int level, int name, const void* value, int length);
// The error of a finished non-blocking connect (SO_ERROR), as a Winsock code.
int TakePendingError(int fd);

struct Buffer {
    char* data;
    uint32_t length;
};
// One non-blocking send or receive over the buffers; WSAEWOULDBLOCK when it
// would have to wait. A receive of 0 bytes with result 0 means the peer has
// closed. Winsock MSG_PEEK and MSG_OOB are passed on.
int SendSome(int fd, const Buffer* buffers, size_t count, size_t& sent);
int ReceiveSome(int fd, const Buffer* buffers, size_t count, int flags, size_t& received);
// One non-blocking datagram to `address` (Windows layout), or from whoever
// sent the next one. A datagram longer than `length` fills the buffer and
// answers WSAEMSGSIZE, as Windows does; the rest of it is lost. `from` and
// `fromLength` may be null; `fromLength` is in and out.
int SendTo(int fd, const char* data, size_t length, int flags, const void* address, int addressLength, size_t& sent);
int ReceiveFrom(int fd, char* data, size_t length, int flags, void* from, int* fromLength, size_t& received);
// A dotted IPv4 address as inet_addr reads it ("a.b.c.d" and the shorter
// BSD forms, each part decimal, octal or hexadecimal); false when it is not
// one. `networkOrder` is the address in network byte order.
bool ParseIPv4(const char* text, uint32_t& networkOrder);

// Readiness, as bits of the Events below.
enum Events : unsigned { kReadable = 1, kWritable = 2, kFailed = 4 };
struct PollItem {
    int fd;
    unsigned wanted;
    unsigned ready;  // out
};
// Waits until one item is ready or the time (ms, -1 without limit) runs
// out; answers the number of ready items, or -1 with a Winsock code.
int Poll(PollItem* items, size_t count, int milliseconds, int& error);

// A descriptor pair that wakes a poll: Wake makes `readFd` readable, Drain
// empties it again.
bool CreateWaker(int& readFd, int& writeFd);
void Wake(int writeFd);
void Drain(int readFd);

// Name resolution. Addresses come back in the Windows layout.
struct ResolvedAddress {
    int flags;
    int family;
    int type;
    int protocol;
    std::string canonicalName;  // empty: none
    std::vector<unsigned char> address;
};
// Hints in Windows numbers (family 0: any; flags AI_PASSIVE, AI_CANONNAME,
// AI_NUMERICHOST). Answers 0 or the Winsock code of the failure
// (WSAHOST_NOT_FOUND, WSATRY_AGAIN, ...).
int Resolve(const char* node, const char* service, bool hinted, int flags, int family, int type, int protocol,
            std::vector<ResolvedAddress>& results);
// `flags` are Windows NI_ flags.
int NameOf(const void* address, int length, std::string* host, std::string* service, int flags);

// The host's network interfaces for the IP helper stand-in.
struct Interface {
    std::string name;
    unsigned index = 0;
    bool up = false;        // administratively up
    bool running = false;   // operationally up
    bool loopback = false;
    bool multicast = false;
    std::vector<unsigned char> physicalAddress;
    struct Address {
        std::vector<unsigned char> address;  // Windows layout
        unsigned prefixLength;
    };
    std::vector<Address> addresses;
};
bool ListInterfaces(std::vector<Interface>& interfaces);

}  // namespace winsim::host
