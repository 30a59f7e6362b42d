/*
 * Carries socket, name resolution and interface calls to Linux, taking and returning Windows
 * numbers and address layouts. A call typically translates its arguments, makes the system call
 * and maps errno or the resolver's code to a Winsock code. Sockets are non-blocking, so a connect,
 * send or receive that cannot finish answers WSAEWOULDBLOCK; the caller is to wait with Poll and
 * then try again or, after a connect, read TakePendingError. CreateWaker, Wake and Drain let
 * another thread end such a wait. The code keeps no state of its own between calls.
 */
#include "win32/socket_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace {

// Windows numbers. The Windows-facing headers cannot be included here.
constexpr int kWinAfUnspec = 0;
constexpr int kWinAfInet = 2;
// Linux numbers AF_INET6 as 10, so this family has to be translated in both directions; AF_INET is
// 2 on both systems.
constexpr int kWinAfInet6 = 23;
constexpr int kWinSolSocket = 0xffff;
constexpr int kWinSoReuseAddr = 0x0004;
constexpr int kWinSoKeepAlive = 0x0008;
constexpr int kWinSoSndBuf = 0x1001;
constexpr int kWinSoRcvBuf = 0x1002;
constexpr int kWinSoError = 0x1007;
constexpr int kWinIpprotoTcp = 6;
constexpr int kWinTcpNoDelay = 0x0001;
constexpr int kWinMsgOob = 0x1;
constexpr int kWinMsgPeek = 0x2;
constexpr int kWinSdReceive = 0;
constexpr int kWinSdSend = 1;
constexpr int kWinSdBoth = 2;
constexpr int kWinAiPassive = 0x1;
constexpr int kWinAiCanonName = 0x2;
constexpr int kWinAiNumericHost = 0x4;
constexpr int kWinAiNumericServ = 0x8;
constexpr int kWinNiNoFqdn = 0x1;
constexpr int kWinNiNumericHost = 0x2;
constexpr int kWinNiNameReqd = 0x4;
constexpr int kWinNiNumericServ = 0x8;
constexpr int kWinNiDgram = 0x10;

constexpr int kWsaNotEnoughMemory = 8;
constexpr int kWsaEintr = 10004;
constexpr int kWsaEbadf = 10009;
constexpr int kWsaEacces = 10013;
constexpr int kWsaEfault = 10014;
constexpr int kWsaEinval = 10022;
constexpr int kWsaEmfile = 10024;
constexpr int kWsaEwouldblock = 10035;
constexpr int kWsaEalready = 10037;
constexpr int kWsaEnotsock = 10038;
constexpr int kWsaEmsgsize = 10040;
constexpr int kWsaEprototype = 10041;
constexpr int kWsaEnoprotoopt = 10042;
constexpr int kWsaEprotonosupport = 10043;
constexpr int kWsaEsocktnosupport = 10044;
constexpr int kWsaEopnotsupp = 10045;
constexpr int kWsaEafnosupport = 10047;
constexpr int kWsaEaddrinuse = 10048;
constexpr int kWsaEaddrnotavail = 10049;
constexpr int kWsaEnetdown = 10050;
constexpr int kWsaEnetunreach = 10051;
constexpr int kWsaEnetreset = 10052;
constexpr int kWsaEconnaborted = 10053;
constexpr int kWsaEconnreset = 10054;
constexpr int kWsaEnobufs = 10055;
constexpr int kWsaEisconn = 10056;
constexpr int kWsaEnotconn = 10057;
constexpr int kWsaEshutdown = 10058;
constexpr int kWsaEtimedout = 10060;
constexpr int kWsaEconnrefused = 10061;
constexpr int kWsaEhostunreach = 10065;
constexpr int kWsaTypeNotFound = 10109;
constexpr int kWsaHostNotFound = 11001;
constexpr int kWsaTryAgain = 11002;
constexpr int kWsaNoRecovery = 11003;

// Several Linux errors fold into one Winsock code, and an errno with no case here becomes
// WSAEINVAL, so that answer does not prove that an argument was bad.
int WsaFromErrno(int error)
{
    switch (error) {
    case 0:
        return 0;
    case EINTR:
        return kWsaEintr;
    case EBADF:
        return kWsaEbadf;
    case EACCES:
    case EPERM:
        return kWsaEacces;
    case EFAULT:
        return kWsaEfault;
    case EMFILE:
    case ENFILE:
        return kWsaEmfile;
    case EAGAIN:
    case EINPROGRESS:
        return kWsaEwouldblock;
    case EALREADY:
        return kWsaEalready;
    case ENOTSOCK:
        return kWsaEnotsock;
    case EMSGSIZE:
        return kWsaEmsgsize;
    case EPROTOTYPE:
        return kWsaEprototype;
    case ENOPROTOOPT:
        return kWsaEnoprotoopt;
    case EPROTONOSUPPORT:
        return kWsaEprotonosupport;
    case ESOCKTNOSUPPORT:
        return kWsaEsocktnosupport;
    case EOPNOTSUPP:
        return kWsaEopnotsupp;
    case EAFNOSUPPORT:
        return kWsaEafnosupport;
    case EADDRINUSE:
        return kWsaEaddrinuse;
    case EADDRNOTAVAIL:
        return kWsaEaddrnotavail;
    case ENETDOWN:
        return kWsaEnetdown;
    case ENETUNREACH:
        return kWsaEnetunreach;
    case ENETRESET:
        return kWsaEnetreset;
    case ECONNABORTED:
        return kWsaEconnaborted;
    case ECONNRESET:
    // MSG_NOSIGNAL in the send methods makes a broken pipe arrive as this error instead of as
    // SIGPIPE.
    case EPIPE:
        return kWsaEconnreset;
    case ENOBUFS:
    case ENOMEM:
        return kWsaEnobufs;
    case EISCONN:
        return kWsaEisconn;
    case ENOTCONN:
        return kWsaEnotconn;
    case ESHUTDOWN:
        return kWsaEshutdown;
    case ETIMEDOUT:
        return kWsaEtimedout;
    case ECONNREFUSED:
        return kWsaEconnrefused;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return kWsaEhostunreach;
    default:
        return kWsaEinval;
    }
}

// Reads errno, so it has to run before another call can overwrite it.
int LastWsaError()
{
    return WsaFromErrno(errno);
}

// An unknown family gives -1, which stays distinct from AF_UNSPEC (0): Resolve accepts the
// unspecified family as any, while CreateSocket and ToLinux refuse it.
int LinuxFamily(int family)
{
    switch (family) {
    case kWinAfUnspec:
        return AF_UNSPEC;
    case kWinAfInet:
        return AF_INET;
    case kWinAfInet6:
        return AF_INET6;
    default:
        return -1;
    }
}

int WindowsFamily(int family)
{
    return family == AF_INET ? kWinAfInet : family == AF_INET6 ? kWinAfInet6 : -1;
}

// The Windows and Linux layouts of IPv4 and IPv6 addresses differ only in the
// numbers of their families.
bool ToLinux(const void* address, int length, sockaddr_storage& out, socklen_t& outLength)
{
    if (address == nullptr || length < static_cast<int>(sizeof(uint16_t)))
        return false;
    uint16_t family = 0;
    // Copied with memcpy because the caller's bytes need not be aligned for a 16-bit read.
    std::memcpy(&family, address, sizeof family);
    const int linuxFamily = LinuxFamily(family);
    // IPv4 needs 16 bytes and IPv6 needs 28. A shorter length is refused; a longer one is accepted
    // and the excess is ignored.
    const int needed = linuxFamily == AF_INET    ? static_cast<int>(sizeof(sockaddr_in))
                       : linuxFamily == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6))
                                                 : -1;
    if (needed < 0 || length < needed)
        return false;
    std::memset(&out, 0, sizeof out);
    std::memcpy(&out, address, static_cast<size_t>(needed));
    // Overwrites the Windows family that was copied along, for example 23 with 10 for IPv6; port
    // and address stay as they are, in network byte order.
    out.ss_family = static_cast<sa_family_t>(linuxFamily);
    outLength = static_cast<socklen_t>(needed);
    return true;
}

// An empty result means that there was no address, or one that is neither IPv4 nor IPv6. Resolve
// and ListInterfaces skip such entries instead of failing.
std::vector<unsigned char> ToWindows(const sockaddr* address)
{
    std::vector<unsigned char> bytes;
    if (address == nullptr)
        return bytes;
    const int family = WindowsFamily(address->sa_family);
    if (family < 0)
        return bytes;
    const size_t size = address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    bytes.assign(reinterpret_cast<const unsigned char*>(address), reinterpret_cast<const unsigned char*>(address) + size);
    const uint16_t windowsFamily = static_cast<uint16_t>(family);
    std::memcpy(bytes.data(), &windowsFamily, sizeof windowsFamily);
    return bytes;
}

// Copies a Windows-layout address out with Winsock's length rules.
int CopyOut(const sockaddr_storage& address, void* out, int* length)
{
    const auto bytes = ToWindows(reinterpret_cast<const sockaddr*>(&address));
    // A caller that passes either pointer as null does not want the address, which counts as
    // success. GetSockName, where the address is the whole result, therefore checks for null
    // itself first.
    if (out == nullptr || length == nullptr)
        return 0;
    // On entry length is the capacity, on success the size written. A capacity of 10 for a 16-byte
    // IPv4 address gives WSAEFAULT, and nothing is copied.
    if (*length < static_cast<int>(bytes.size()))
        return kWsaEfault;
    std::memcpy(out, bytes.data(), bytes.size());
    *length = static_cast<int>(bytes.size());
    return 0;
}

// The outputs may be used only when the answer is true: an unknown name at socket level has
// already set linuxLevel. SetOption turns false into WSAENOPROTOOPT.
bool LinuxOption(int level, int name, int& linuxLevel, int& linuxName)
{
    if (level == kWinSolSocket) {
        linuxLevel = SOL_SOCKET;
        switch (name) {
        case kWinSoReuseAddr:
            linuxName = SO_REUSEADDR;
            return true;
        case kWinSoKeepAlive:
            linuxName = SO_KEEPALIVE;
            return true;
        case kWinSoSndBuf:
            linuxName = SO_SNDBUF;
            return true;
        case kWinSoRcvBuf:
            linuxName = SO_RCVBUF;
            return true;
        case kWinSoError:
            linuxName = SO_ERROR;
            return true;
        default:
            return false;
        }
    }
    if (level == kWinIpprotoTcp && name == kWinTcpNoDelay) {
        linuxLevel = IPPROTO_TCP;
        linuxName = TCP_NODELAY;
        return true;
    }
    return false;
}

int LinuxMessageFlags(int flags)
{
    int native = 0;
    if ((flags & kWinMsgOob) != 0)
        native |= MSG_OOB;
    if ((flags & kWinMsgPeek) != 0)
        native |= MSG_PEEK;
    return native;
}

// The entries point at the caller's data, which is not copied, so the buffers must stay valid
// until the system call returns.
std::vector<iovec> Vectors(const winsim::host::Buffer* buffers, size_t count)
{
    std::vector<iovec> vectors(count);
    for (size_t i = 0; i < count; ++i)
        vectors[i] = iovec{buffers[i].data, buffers[i].length};
    return vectors;
}

int WsaFromResolver(int error)
{
    switch (error) {
    case 0:
        return 0;
    case EAI_AGAIN:
        return kWsaTryAgain;
    case EAI_FAIL:
        return kWsaNoRecovery;
    case EAI_FAMILY:
        return kWsaEafnosupport;
    case EAI_SOCKTYPE:
        return kWsaEsocktnosupport;
    case EAI_SERVICE:
        return kWsaTypeNotFound;
    case EAI_MEMORY:
        return kWsaNotEnoughMemory;
    case EAI_BADFLAGS:
        return kWsaEinval;
    case EAI_OVERFLOW:
        return kWsaEfault;
    // The resolver's code says nothing more here: the cause is in errno, so this has to run
    // directly after the failed call.
    case EAI_SYSTEM:
        return LastWsaError();
    default:  // EAI_NONAME, EAI_NODATA, EAI_ADDRFAMILY
        return kWsaHostNotFound;
    }
}

unsigned PrefixLength(const sockaddr* mask)
{
    if (mask == nullptr)
        return 255;
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    if (mask->sa_family == AF_INET) {
        bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        size = 4;
    } else if (mask->sa_family == AF_INET6) {
        bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
        size = 16;
    } else {
        return 255;
    }
    unsigned bits = 0;
    for (size_t i = 0; i < size; ++i)
        bits += static_cast<unsigned>(__builtin_popcount(bytes[i]));
    return bits;
}

}  // namespace

int winsim::host::CreateSocket(int family, int type, int protocol, int& fd)
{
    // Set before the family check so that a refused family also leaves -1, which CloseSocket
    // ignores.
    fd = -1;
    const int linuxFamily = LinuxFamily(family);
    if (linuxFamily < 0 || linuxFamily == AF_UNSPEC)
        return kWsaEafnosupport;
    // SOCK_STREAM 1 and SOCK_DGRAM 2 are numbered alike on both systems;
    // IPPROTO_TCP and IPPROTO_UDP too.
    fd = ::socket(linuxFamily, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    return fd < 0 ? LastWsaError() : 0;
}

void winsim::host::CloseSocket(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Starts a connection on a non-blocking socket, so WSAEWOULDBLOCK is the usual answer while it is
// under way. The caller then waits with Poll until the socket is writable and gets the outcome
// from TakePendingError.
int winsim::host::Connect(int fd, const void* address, int length)
{
    sockaddr_storage native{};
    socklen_t linuxLength = 0;
    // A length below 2 cannot even hold the family and gives WSAEFAULT; other refusals by ToLinux,
    // such as family 0, give WSAEAFNOSUPPORT. Bind, SendTo and NameOf answer the same way.
    if (!ToLinux(address, length, native, linuxLength))
        return length < 2 ? kWsaEfault : kWsaEafnosupport;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&native), linuxLength) == 0)
        return 0;
    return LastWsaError();
}

int winsim::host::Bind(int fd, const void* address, int length)
{
    sockaddr_storage native{};
    socklen_t linuxLength = 0;
    if (!ToLinux(address, length, native, linuxLength))
        return length < 2 ? kWsaEfault : kWsaEafnosupport;
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&native), linuxLength) == 0 ? 0 : LastWsaError();
}

int winsim::host::Listen(int fd, int backlog)
{
    // A larger backlog, such as the Windows SOMAXCONN of 0x7fffffff, is cut to the Linux constant.
    return ::listen(fd, std::min(backlog, SOMAXCONN)) == 0 ? 0 : LastWsaError();
}

int winsim::host::Accept(int fd, void* address, int* length, int& accepted)
{
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    // On Linux an accepted socket does not inherit these flags from the listener, so they are
    // requested here to match CreateSocket.
    accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted < 0)
        return LastWsaError();
    return CopyOut(peer, address, length);
}

int winsim::host::GetSockName(int fd, void* address, int* length)
{
    sockaddr_storage own{};
    socklen_t ownLength = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0)
        return LastWsaError();
    if (address == nullptr || length == nullptr)
        return kWsaEfault;
    return CopyOut(own, address, length);
}

int winsim::host::Shutdown(int fd, int how)
{
    int linuxHow = 0;
    switch (how) {
    case kWinSdReceive:
        linuxHow = SHUT_RD;
        break;
    case kWinSdSend:
        linuxHow = SHUT_WR;
        break;
    case kWinSdBoth:
        linuxHow = SHUT_RDWR;
        break;
    default:
        return kWsaEinval;
    }
    return ::shutdown(fd, linuxHow) == 0 ? 0 : LastWsaError();
}

int winsim::host::SetOption(int fd, int level, int name, const void* value, int length)
{
    int linuxLevel = 0;
    int linuxName = 0;
    // LinuxOption knows SO_ERROR, but that option can only be read, so setting it is refused;
    // TakePendingError is the way to get it.
    if (!LinuxOption(level, name, linuxLevel, linuxName) || linuxName == SO_ERROR)
        return kWsaEnoprotoopt;
    if (value == nullptr || length < 1)
        return kWsaEfault;
    // Windows takes a BOOL option from a single byte as well.
    int number = 0;
    // The Linux options set here take a full int. Four or more bytes are read as one; with fewer,
    // only the first byte counts, so a one-byte TRUE becomes 1.
    if (length >= static_cast<int>(sizeof number))
        std::memcpy(&number, value, sizeof number);
    else
        number = *static_cast<const unsigned char*>(value);
    return ::setsockopt(fd, linuxLevel, linuxName, &number, sizeof number) == 0 ? 0 : LastWsaError();
}

// Reading SO_ERROR also clears it, so the cause is given once and a second call normally answers
// 0.
int winsim::host::TakePendingError(int fd)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return LastWsaError();
    return WsaFromErrno(error);
}

int winsim::host::SendSome(int fd, const Buffer* buffers, size_t count, size_t& sent)
{
    sent = 0;
    auto vectors = Vectors(buffers, count);
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = vectors.size();
    ssize_t put = 0;
    do
        put = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (put < 0 && errno == EINTR);
    if (put < 0)
        return LastWsaError();
    // This may be less than the total of the buffers: if 100 bytes are given and the socket takes
    // 60, sent is 60 and the caller has to send the rest itself.
    sent = static_cast<size_t>(put);
    return 0;
}

int winsim::host::ReceiveSome(int fd, const Buffer* buffers, size_t count, int flags, size_t& received)
{
    // Stays 0 on failure as well, so the return code has to be looked at before 0 is taken for a
    // closed connection.
    received = 0;
    auto vectors = Vectors(buffers, count);
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = vectors.size();
    ssize_t got = 0;
    do
        got = ::recvmsg(fd, &message, LinuxMessageFlags(flags) | MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return LastWsaError();
    received = static_cast<size_t>(got);
    return 0;
}

int winsim::host::SendTo(int fd, const char* data, size_t length, int flags, const void* address, int addressLength,
                         size_t& sent)
{
    sent = 0;
    sockaddr_storage native{};
    socklen_t linuxLength = 0;
    // Without an address the datagram goes to the peer the socket is connected to, and linuxLength
    // stays 0 to match the null pointer.
    if (address != nullptr && !ToLinux(address, addressLength, native, linuxLength))
        return addressLength < 2 ? kWsaEfault : kWsaEafnosupport;
    ssize_t put = 0;
    do
        put = ::sendto(fd, data, length, LinuxMessageFlags(flags) | MSG_NOSIGNAL | MSG_DONTWAIT,
                       address != nullptr ? reinterpret_cast<const sockaddr*>(&native) : nullptr, linuxLength);
    while (put < 0 && errno == EINTR);
    if (put < 0)
        return LastWsaError();
    sent = static_cast<size_t>(put);
    return 0;
}

int winsim::host::ReceiveFrom(int fd, char* data, size_t length, int flags, void* from, int* fromLength,
                              size_t& received)
{
    received = 0;
    sockaddr_storage peer{};
    iovec vector{data, length};
    // recvmsg is used because it reports a cut datagram in msg_flags, which recvfrom has no way to
    // return.
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    ssize_t got = 0;
    do
        got = ::recvmsg(fd, &message, LinuxMessageFlags(flags) | MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return LastWsaError();
    received = static_cast<size_t>(got);
    // Linux sets the name length to 0 when it has no source address to give, as on a connected
    // stream socket; from and fromLength then stay untouched.
    if (from != nullptr && fromLength != nullptr && message.msg_namelen > 0) {
        if (const int error = CopyOut(peer, from, fromLength))
            return error;
    }
    // Linux cuts a long datagram silently; Windows reports the cut.
    return (message.msg_flags & MSG_TRUNC) != 0 ? kWsaEmsgsize : 0;
}

bool winsim::host::ParseIPv4(const char* text, uint32_t& networkOrder)
{
    in_addr address{};
    if (text == nullptr || ::inet_aton(text, &address) == 0)
        return false;
    networkOrder = address.s_addr;
    return true;
}

int winsim::host::Poll(PollItem* items, size_t count, int milliseconds, int& error)
{
    error = 0;
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i) {
        short events = 0;
        if ((items[i].wanted & kReadable) != 0)
            events |= POLLIN;
        if ((items[i].wanted & kWritable) != 0)
            events |= POLLOUT;
        fds[i] = pollfd{items[i].fd, events, 0};
        items[i].ready = 0;
    }
    int ready = 0;
    do
        ready = ::poll(fds.data(), fds.size(), milliseconds);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        error = LastWsaError();
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        // Readiness is limited to what was wanted, but kFailed is reported unasked. An item that
        // wants kReadable and gets POLLHUP and POLLERR ends with 1 + 4 = 5.
        const short got = fds[i].revents;
        // A hang-up or an error lets the next call report the end or the cause.
        if ((got & (POLLIN | POLLHUP | POLLERR)) != 0)
            items[i].ready |= kReadable & items[i].wanted;
        if ((got & (POLLOUT | POLLHUP | POLLERR)) != 0)
            items[i].ready |= kWritable & items[i].wanted;
        if ((got & (POLLERR | POLLNVAL)) != 0)
            items[i].ready |= kFailed;
    }
    return ready;
}

bool winsim::host::CreateWaker(int& readFd, int& writeFd)
{
    int fds[2];
    // Both ends have to be non-blocking: Drain reads until the pipe is empty and would otherwise
    // hang there, and Wake would block on a full pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    readFd = fds[0];
    writeFd = fds[1];
    return true;
}

void winsim::host::Wake(int writeFd)
{
    const char byte = 1;
    // A full pipe already wakes the poll.
    [[maybe_unused]] const ssize_t written = ::write(writeFd, &byte, 1);
}

void winsim::host::Drain(int readFd)
{
    char bytes[64];
    // Several wakes may have queued up, so reading goes on until nothing is left and one Drain
    // covers them all. The loop ends when the empty pipe makes read fail, or when read gives 0
    // because the write end is closed.
    while (::read(readFd, bytes, sizeof bytes) > 0) {
    }
}

int winsim::host::Resolve(const char* node, const char* service, bool hinted, int flags, int family, int type,
                          int protocol, std::vector<ResolvedAddress>& results)
{
    results.clear();
    addrinfo hints{};
    if (hinted) {
        const int linuxFamily = LinuxFamily(family);
        if (linuxFamily < 0)
            return kWsaEafnosupport;
        hints.ai_family = linuxFamily;
        hints.ai_socktype = type;
        hints.ai_protocol = protocol;
        if ((flags & kWinAiPassive) != 0)
            hints.ai_flags |= AI_PASSIVE;
        if ((flags & kWinAiCanonName) != 0)
            hints.ai_flags |= AI_CANONNAME;
        if ((flags & kWinAiNumericHost) != 0)
            hints.ai_flags |= AI_NUMERICHOST;
        if ((flags & kWinAiNumericServ) != 0)
            hints.ai_flags |= AI_NUMERICSERV;
    }
    addrinfo* list = nullptr;
    // Without hints a null pointer is passed rather than the zeroed structure, because glibc then
    // applies its own default flags.
    const int rc = ::getaddrinfo(node, service, hinted ? &hints : nullptr, &list);
    if (rc != 0)
        return WsaFromResolver(rc);
    for (const addrinfo* item = list; item != nullptr; item = item->ai_next) {
        auto bytes = ToWindows(item->ai_addr);
        // Entries that have no Windows layout are left out; if none remains, the answer is
        // WSAHOST_NOT_FOUND although the lookup itself succeeded.
        if (bytes.empty())
            continue;
        ResolvedAddress resolved;
        resolved.flags = hinted ? flags : 0;
        resolved.family = WindowsFamily(item->ai_family);
        resolved.type = item->ai_socktype;
        resolved.protocol = item->ai_protocol;
        // The resolver gives the canonical name in the first entry only, so later entries leave it
        // empty.
        if (item->ai_canonname != nullptr)
            resolved.canonicalName = item->ai_canonname;
        resolved.address = std::move(bytes);
        results.push_back(std::move(resolved));
    }
    ::freeaddrinfo(list);
    return results.empty() ? kWsaHostNotFound : 0;
}

int winsim::host::NameOf(const void* address, int length, std::string* host, std::string* service, int flags)
{
    sockaddr_storage native{};
    socklen_t linuxLength = 0;
    if (!ToLinux(address, length, native, linuxLength))
        return length < 2 ? kWsaEfault : kWsaEafnosupport;
    int linuxFlags = 0;
    if ((flags & kWinNiNoFqdn) != 0)
        linuxFlags |= NI_NOFQDN;
    if ((flags & kWinNiNumericHost) != 0)
        linuxFlags |= NI_NUMERICHOST;
    if ((flags & kWinNiNameReqd) != 0)
        linuxFlags |= NI_NAMEREQD;
    if ((flags & kWinNiNumericServ) != 0)
        linuxFlags |= NI_NUMERICSERV;
    if ((flags & kWinNiDgram) != 0)
        linuxFlags |= NI_DGRAM;
    char hostText[NI_MAXHOST] = {};
    char serviceText[NI_MAXSERV] = {};
    // A null host or service is passed on as a null buffer of size 0, which tells getnameinfo that
    // this part is not wanted.
    const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&native), linuxLength, host ? hostText : nullptr,
                                 host ? sizeof hostText : 0, service ? serviceText : nullptr,
                                 service ? sizeof serviceText : 0, linuxFlags);
    if (rc != 0)
        return WsaFromResolver(rc);
    if (host != nullptr)
        *host = hostText;
    if (service != nullptr)
        *service = serviceText;
    return 0;
}

bool winsim::host::ListInterfaces(std::vector<Interface>& interfaces)
{
    interfaces.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    // getifaddrs gives one entry per address, so an interface can appear several times under one
    // name. The map holds positions and not pointers, because push_back may move the elements.
    std::map<std::string, size_t> byName;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_name == nullptr)
            continue;
        auto found = byName.find(item->ifa_name);
        if (found == byName.end()) {
            Interface added;
            added.name = item->ifa_name;
            added.index = ::if_nametoindex(item->ifa_name);
            // The state is taken from the first entry of a name; later entries only add to the
            // addresses.
            added.up = (item->ifa_flags & IFF_UP) != 0;
            added.running = (item->ifa_flags & IFF_RUNNING) != 0;
            added.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
            added.multicast = (item->ifa_flags & IFF_MULTICAST) != 0;
            interfaces.push_back(std::move(added));
            found = byName.emplace(item->ifa_name, interfaces.size() - 1).first;
        }
        Interface& target = interfaces[found->second];
        // An interface without an address is still listed, because it was added above.
        if (item->ifa_addr == nullptr)
            continue;
        if (item->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(item->ifa_addr);
            // sll_addr has room for 8 bytes, but sll_halen can be larger, as with the 20 bytes of
            // InfiniBand, so the copy is limited to the array.
            const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
            target.physicalAddress.assign(link->sll_addr, link->sll_addr + length);
            continue;
        }
        auto bytes = ToWindows(item->ifa_addr);
        if (!bytes.empty())
            target.addresses.push_back(Interface::Address{std::move(bytes), PrefixLength(item->ifa_netmask)});
    }
    ::freeifaddrs(list);
    return true;
}
