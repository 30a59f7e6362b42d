/*
 * Provides two TCP stream sockets over Winsock: a blocking one that connects by host name, and an
 * overlapped one whose waits another thread can break off. The host is resolved to a list of
 * addresses that are tried in turn, and the connected handle can be passed through a descriptor
 * object to the interruptible kind. Both gather the caller's buffers into WSABUFs and loop over
 * what is left until the request is met. INVALID_SOCKET marks a handle that is closed or handed
 * over, which keeps it from being closed twice.
 */
#include "net/interruptible_socket.h"

#include <ws2tcpip.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/safe_assert.h"
#include "foundation/thread.h"
#include "foundation/trace.h"

namespace {

constexpr uint32_t kSocketFailure = 0x30002;

// Winsock failures of the interruptible socket are diagnostics, not errors
// thrown at the caller: the caller sees a false or 0 result.
void ReportSocketError(const Common::ErrorLocation& location, int code)
{
    Common::Error error(location, kSocketFailure);
    error.AddWindowsError(code);
    Common::TraceError(1, error);
}

// The live interruptible sockets. It is never destroyed: a socket that a
// worker still holds while the process exits must neither keep the exit
// waiting nor unregister from a destroyed registry.
class SocketRegistry {
public:
    static SocketRegistry& Instance()
    {
        // The static is a pointer, so exit runs no destructor for the registry; its initialisation
        // is thread-safe, so first sockets on different threads share one instance.
        static SocketRegistry* registry = new SocketRegistry;
        return *registry;
    }

    void Register(const void* socket)
    {
        Common::MutexGuard guard(lock_);
        sockets_.insert(socket);
    }
    void Unregister(const void* socket)
    {
        Common::MutexGuard guard(lock_);
        sockets_.erase(socket);
    }

private:
    SocketRegistry() = default;

    Common::Mutex lock_;
    std::set<const void*> sockets_;
};

// Up to three buffers without the trailing empty ones.
DWORD CollectBuffers(WSABUF (&buffers)[3], const void* first, uint32_t firstLength, const void* second,
                     uint32_t secondLength, const void* third, uint32_t thirdLength)
{
    buffers[0] = WSABUF{firstLength, static_cast<CHAR*>(const_cast<void*>(first))};
    buffers[1] = WSABUF{secondLength, static_cast<CHAR*>(const_cast<void*>(second))};
    buffers[2] = WSABUF{thirdLength, static_cast<CHAR*>(const_cast<void*>(third))};
    // Empty buffers before or between filled ones stay: lengths 4, 0, 5 give 3, lengths 4, 0, 0
    // give 1, and three empty ones give 0.
    DWORD count = 3;
    while (count > 0 && buffers[count - 1].len == 0)
        --count;
    return count;
}

// The part of the buffers after the first `done` bytes.
DWORD Remaining(const WSABUF* buffers, DWORD count, uint64_t done, WSABUF (&out)[3])
{
    DWORD used = 0;
    // With lengths 4, 4, 5 and done 6, the first buffer is skipped and done drops to 2, the second
    // yields its last 2 bytes and the third goes in whole, so the result is 2. Empty buffers are
    // skipped as well, so a done below the total leaves at least one entry.
    for (DWORD i = 0; i < count; ++i) {
        if (done >= buffers[i].len) {
            done -= buffers[i].len;
            continue;
        }
        out[used++] = WSABUF{static_cast<ULONG>(buffers[i].len - done), buffers[i].buf + done};
        done = 0;
    }
    return used;
}

uint64_t Total(const WSABUF* buffers, DWORD count)
{
    // 64 bits, since three 32-bit lengths can add up to more than 32 bits hold.
    uint64_t total = 0;
    for (DWORD i = 0; i < count; ++i)
        total += buffers[i].len;
    return total;
}

// Send and Receive start overlapped operations and, if one is still pending, wait on its event
// together with the interrupt event. One send and one receive may run at the same time because
// each direction has its own event; two sends at once would share sendEvent_ and must not be made.
class InterruptibleSocketImpl : public Socket, public Network::InterruptibleSocket {
public:
    explicit InterruptibleSocketImpl(SOCKET descriptor);
    ~InterruptibleSocketImpl() override;

    void Close() override;
    bool SetNoDelay(bool on) override;
    bool SetKeepAlive() override;
    bool Send(const void* first, uint32_t firstLength, const void* second, uint32_t secondLength, const void* third,
              uint32_t thirdLength) override;
    uint32_t Receive(void* first, uint32_t firstLength, void* second, uint32_t secondLength, bool partial) override;
    bool Interrupt() override;
    void ShutdownSend() override;
    void ReleaseDescriptor(std::vector<uint8_t>& bytes, std::unique_ptr<Network::SocketDescriptor>& descriptor) override;
    ::Socket& GetSocket() override { return *this; }
    int GetKind() const override { return 2; }

private:
    enum class Outcome { Done, Interrupted, Failed };
    // Waits for the overlapped operation whose event is `event`; on Done
    // `transferred` holds its byte count.
    Outcome Finish(WSAEVENT event, WSAOVERLAPPED& overlapped, DWORD& transferred);

    WSAEVENT sendEvent_;
    WSAEVENT receiveEvent_;
    // Set by Interrupt and not reset afterwards, so one interruption also ends later waits, in
    // both directions.
    WSAEVENT interruptEvent_;
};

// Takes ownership of the descriptor, which must allow overlapped operations. Winsock is started
// here too, since the descriptor need not come from CreateSocket.
InterruptibleSocketImpl::InterruptibleSocketImpl(SOCKET descriptor)
    : Socket(descriptor),
      sendEvent_(::WSACreateEvent()),
      receiveEvent_(::WSACreateEvent()),
      interruptEvent_(::WSACreateEvent())
{
    Network::StartWinsock();
    if (socket_ != INVALID_SOCKET)
        SetNoDelay(true);
    SocketRegistry::Instance().Register(this);
}

InterruptibleSocketImpl::~InterruptibleSocketImpl()
{
    for (WSAEVENT event : {sendEvent_, receiveEvent_, interruptEvent_})
        if (event != WSA_INVALID_EVENT)
            ::WSACloseEvent(event);
    SocketRegistry::Instance().Unregister(this);
    // Leaves INVALID_SOCKET behind, so the base destructor that follows finds nothing to close.
    Close();
}

void InterruptibleSocketImpl::Close()
{
    Socket::Close();
}

bool InterruptibleSocketImpl::SetNoDelay(bool on)
{
    const BOOL value = on ? TRUE : FALSE;
    return socket_ != INVALID_SOCKET &&
           ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool InterruptibleSocketImpl::SetKeepAlive()
{
    const BOOL value = TRUE;
    return socket_ != INVALID_SOCKET &&
           ::setsockopt(socket_, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

// Must run on the thread that started the operation: CancelIo cancels only the calling thread's
// requests, which also leaves a receive pending on another thread alone.
InterruptibleSocketImpl::Outcome InterruptibleSocketImpl::Finish(WSAEVENT event, WSAOVERLAPPED& overlapped,
                                                                  DWORD& transferred)
{
    const WSAEVENT events[2] = {event, interruptEvent_};
    // When both events are set the lower index is returned, so an operation that has completed
    // counts as done even if an interruption came too. There is no time limit.
    const DWORD ret = ::WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
    DWORD flags = 0;
    if (ret == WSA_WAIT_EVENT_0) {
        if (::WSAGetOverlappedResult(socket_, &overlapped, &transferred, TRUE, &flags))
            return Outcome::Done;
        const int error = ::WSAGetLastError();
        if (error != WSA_OPERATION_ABORTED)
            ReportSocketError(COMMON_LOCATION, error);
        return Outcome::Failed;
    }
    if (ret != WSA_WAIT_EVENT_0 + 1)
        Common::AssertionFailed("ret != WSA_WAIT_FAILED && ret != WSA_WAIT_TIMEOUT", __FILE__, __LINE__);
    // The operation must be over before its record and buffers go away.
    ::CancelIo(reinterpret_cast<HANDLE>(socket_));
    ::WSAGetOverlappedResult(socket_, &overlapped, &transferred, TRUE, &flags);
    return ret == WSA_WAIT_EVENT_0 + 1 ? Outcome::Interrupted : Outcome::Failed;
}

// False tells only that not all bytes were accepted. Some may already be on their way, so sending
// the same buffers again would repeat them.
bool InterruptibleSocketImpl::Send(const void* first, uint32_t firstLength, const void* second,
                                   uint32_t secondLength, const void* third, uint32_t thirdLength)
{
    WSABUF buffers[3];
    const DWORD count = CollectBuffers(buffers, first, firstLength, second, secondLength, third, thirdLength);
    if (count == 0)
        return true;
    const uint64_t total = Total(buffers, count);
    // A send may complete with part of the bytes; the rest goes in further
    // rounds until all are sent or the socket fails or is interrupted.
    uint64_t done = 0;
    while (done < total) {
        WSABUF rest[3];
        const DWORD restCount = Remaining(buffers, count, done, rest);
        ::WSAResetEvent(sendEvent_);
        // The record is on the stack, so the round must not be left while the operation is
        // pending; Finish sees to that.
        WSAOVERLAPPED overlapped{};
        overlapped.hEvent = sendEvent_;
        DWORD sent = 0;
        // A result of 0 means the send completed at once. No wait follows, so an earlier
        // interruption goes unnoticed until a round has to wait.
        if (::WSASend(socket_, rest, restCount, &sent, 0, &overlapped, nullptr) != 0) {
            const int error = ::WSAGetLastError();
            if (error != WSA_IO_PENDING) {
                ReportSocketError(COMMON_LOCATION, error);
                return false;
            }
            if (Finish(sendEvent_, overlapped, sent) != Outcome::Done)
                return false;
        }
        // The rest is not empty here, so zero bytes would mean no progress and an endless loop.
        if (sent == 0)
            return false;
        done += sent;
    }
    return true;
}

// An interruption or a failure gives 0 even when earlier rounds stored bytes, while a closed peer
// gives the count so far. With partial, the first round that gets bytes ends the call.
uint32_t InterruptibleSocketImpl::Receive(void* first, uint32_t firstLength, void* second, uint32_t secondLength,
                                          bool partial)
{
    WSABUF buffers[3];
    const DWORD count = CollectBuffers(buffers, first, firstLength, second, secondLength, nullptr, 0);
    const uint64_t capacity = Total(buffers, count);
    uint64_t total = 0;
    while (total < capacity) {
        WSABUF rest[3];
        const DWORD restCount = Remaining(buffers, count, total, rest);
        ::WSAResetEvent(receiveEvent_);
        WSAOVERLAPPED overlapped{};
        overlapped.hEvent = receiveEvent_;
        DWORD received = 0;
        DWORD flags = 0;
        if (::WSARecv(socket_, rest, restCount, &received, &flags, &overlapped, nullptr) != 0) {
            const int error = ::WSAGetLastError();
            if (error != WSA_IO_PENDING) {
                if (error != WSA_OPERATION_ABORTED)
                    ReportSocketError(COMMON_LOCATION, error);
                return 0;
            }
            if (Finish(receiveEvent_, overlapped, received) != Outcome::Done)
                return 0;
        }
        // The peer has closed: what earlier rounds got is still the caller's.
        if (received == 0)
            return static_cast<uint32_t>(total);
        total += received;
        if (partial)
            break;
    }
    return static_cast<uint32_t>(total);
}

bool InterruptibleSocketImpl::Interrupt()
{
    ::WSASetEvent(interruptEvent_);
    return true;
}

void InterruptibleSocketImpl::ShutdownSend()
{
    if (socket_ != INVALID_SOCKET)
        ::shutdown(socket_, SD_SEND);
}

// No received bytes are buffered in this class, so the vector is just emptied. The descriptor
// object takes the handle before socket_ is cleared: if its allocation throws, the socket still
// owns the handle.
void InterruptibleSocketImpl::ReleaseDescriptor(std::vector<uint8_t>& bytes,
                                                std::unique_ptr<Network::SocketDescriptor>& descriptor)
{
    bytes.clear();
    descriptor = std::make_unique<SocketDescriptorDefault>(socket_);
    socket_ = INVALID_SOCKET;
}

}  // namespace

Socket::~Socket()
{
    Socket::Close();
}

// Clearing socket_ makes a second call harmless; derived destructors close first and the base
// destructor closes again.
void Socket::Close()
{
    if (socket_ != INVALID_SOCKET) {
        ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
}

SocketDescriptorDefault::~SocketDescriptorDefault()
{
    if (descriptor_ != INVALID_SOCKET)
        ::closesocket(descriptor_);
}

SOCKET SocketDescriptorDefault::Release()
{
    const SOCKET descriptor = descriptor_;
    descriptor_ = INVALID_SOCKET;
    return descriptor;
}

bool Network::StartWinsock()
{
    // Initialised once, even when several threads arrive together, and the answer is kept: a
    // failed start is not tried again. A successful one is not cleaned up here, so Winsock stays
    // up.
    static const bool usable = [] {
        WSADATA data{};
        if (::WSAStartup(MAKEWORD(2, 0), &data) != 0)
            return false;
        // WSAStartup can succeed yet offer another version; that start still counts and has to be
        // balanced by WSACleanup.
        if (data.wVersion != MAKEWORD(2, 0)) {
            ::WSACleanup();
            return false;
        }
        return true;
    }();
    return usable;
}

// The overlapped flag lets a handle connected by TCPSocket be passed on to the interruptible
// socket; calls that give no WSAOVERLAPPED still block on it.
SOCKET Network::CreateSocket(int family, int type, int protocol)
{
    if (!StartWinsock())
        return INVALID_SOCKET;
    // Created non-inheritable rather than made so afterwards: duplicating a
    // socket handle behind Winsock's back upsets its own bookkeeping.
    return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Keeps the resolver's order. The list is empty whenever the result is false, and port 0 passes no
// service to the resolver.
bool Network::ResolveAddresses(std::vector<SocketAddress>& list, const char* host, int family, int type,
                               int protocol, uint32_t port)
{
    list.clear();
    if (host == nullptr || host[0] == '\0' || port > 0xFFFF || !StartWinsock())
        return false;
    ADDRINFOA hints{};
    hints.ai_family = family;
    hints.ai_socktype = type;
    hints.ai_protocol = protocol;
    const bool hinted = family != 0 || type != 0 || protocol != 0;
    const std::string service = std::to_string(port);
    PADDRINFOA results = nullptr;
    if (::getaddrinfo(host, port != 0 ? service.c_str() : nullptr, hinted ? &hints : nullptr, &results) != 0)
        return false;
    for (const ADDRINFOA* item = results; item != nullptr; item = item->ai_next) {
        // An address longer than the fixed buffer would overrun it in the copy below, so it is
        // skipped.
        if (item->ai_addr == nullptr || item->ai_addrlen > SocketAddress::kCapacity)
            continue;
        SocketAddress address;
        std::memcpy(address.buffer, item->ai_addr, item->ai_addrlen);
        address.length = static_cast<uint32_t>(item->ai_addrlen);
        list.push_back(address);
    }
    ::freeaddrinfo(results);
    return !list.empty();
}

std::unique_ptr<Network::StreamSocket> Network::MakeInterruptibleSocket(SOCKET descriptor)
{
    return std::make_unique<InterruptibleSocketImpl>(descriptor);
}

// Failure is not reported: the socket is left closed, and the caller has to ask whether it is
// open. The time limit applies to each address, so two addresses at 3000 ms may take 6 seconds,
// name resolution not counted.
TCPSocket::TCPSocket(const char* host, uint32_t port, uint32_t timeoutMs)
{
    std::vector<Network::SocketAddress> addresses;
    if (!Network::ResolveAddresses(addresses, host, 0, SOCK_STREAM, 0, port))
        return;
    for (const auto& address : addresses)
        if (ConnectTo(address, timeoutMs))
            return;
}

TCPSocket::~TCPSocket()
{
    TCPSocket::Close();
}

void TCPSocket::Close()
{
    if (socket_ != INVALID_SOCKET)
        ::shutdown(socket_, SD_SEND);
    Socket::Close();
}

bool TCPSocket::ConnectTo(const Network::SocketAddress& address, uint32_t timeoutMs)
{
    const auto* name = reinterpret_cast<const sockaddr*>(address.buffer);
    // Each address gets its own socket, as the family can differ and a failed attempt has closed
    // the last one.
    socket_ = Network::CreateSocket(name->sa_family, SOCK_STREAM, 0);
    if (socket_ == INVALID_SOCKET)
        return false;
    bool connected = false;
    if (timeoutMs == 0) {
        connected = ::connect(socket_, name, static_cast<int>(address.length)) == 0;
    } else {
        u_long nonBlocking = 1;
        if (::ioctlsocket(socket_, FIONBIO, &nonBlocking) == 0) {
            if (::connect(socket_, name, static_cast<int>(address.length)) == 0) {
                connected = true;
            } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
                // A refused connection shows in the exception set; watching it
                // too ends the wait for this address at once.
                fd_set writable;
                fd_set failed;
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(socket_, &writable);
                FD_SET(socket_, &failed);
                // 3500 ms become 3 seconds and 500 * 1000 = 500000 microseconds.
                timeval limit{static_cast<LONG>(timeoutMs / 1000), static_cast<LONG>(timeoutMs % 1000 * 1000)};
                // select gives 0 on timeout and a negative value on failure; both count as not
                // connected.
                connected = ::select(0, nullptr, &writable, &failed, &limit) > 0 && FD_ISSET(socket_, &writable);
            }
            u_long blocking = 0;
            // Send and Receive rely on a blocking socket, so a connection that cannot be switched
            // back is given up. The call stands first in the condition so that it runs in either
            // case.
            connected = ::ioctlsocket(socket_, FIONBIO, &blocking) == 0 && connected;
        }
    }
    if (!connected)
        Socket::Close();
    return connected;
}

bool TCPSocket::SetNoDelay(bool on)
{
    const BOOL value = on ? TRUE : FALSE;
    return socket_ != INVALID_SOCKET &&
           ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool TCPSocket::SetKeepAlive()
{
    const BOOL value = TRUE;
    return socket_ != INVALID_SOCKET &&
           ::setsockopt(socket_, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

// Failures are not traced here. A closed socket gives false, unless all buffers are empty: then
// the loop is skipped and the result is true.
bool TCPSocket::Send(const void* first, uint32_t firstLength, const void* second, uint32_t secondLength,
                     const void* third, uint32_t thirdLength)
{
    WSABUF buffers[3];
    const DWORD count = CollectBuffers(buffers, first, firstLength, second, secondLength, third, thirdLength);
    const uint64_t total = Total(buffers, count);
    // A blocking send may take only part of the bytes; the rest follows.
    uint64_t done = 0;
    while (done < total) {
        WSABUF rest[3];
        const DWORD restCount = Remaining(buffers, count, done, rest);
        DWORD sent = 0;
        if (::WSASend(socket_, rest, restCount, &sent, 0, nullptr, nullptr) != 0 || sent == 0)
            return false;
        done += sent;
    }
    return true;
}

// Unlike the interruptible version, an error also returns what earlier rounds got, so the caller
// cannot tell it from the peer closing.
uint32_t TCPSocket::Receive(void* first, uint32_t firstLength, void* second, uint32_t secondLength, bool partial)
{
    WSABUF buffers[3];
    const DWORD count = CollectBuffers(buffers, first, firstLength, second, secondLength, nullptr, 0);
    const uint64_t capacity = Total(buffers, count);
    uint64_t total = 0;
    while (total < capacity) {
        WSABUF rest[3];
        const DWORD restCount = Remaining(buffers, count, total, rest);
        DWORD received = 0;
        DWORD flags = 0;
        if (::WSARecv(socket_, rest, restCount, &received, &flags, nullptr, nullptr) != 0 || received == 0)
            break;
        total += received;
        if (partial)
            break;
    }
    return static_cast<uint32_t>(total);
}

void TCPSocket::ShutdownSend()
{
    if (socket_ != INVALID_SOCKET)
        ::shutdown(socket_, SD_SEND);
}

void TCPSocket::ReleaseDescriptor(std::vector<uint8_t>& bytes, std::unique_ptr<Network::SocketDescriptor>& descriptor)
{
    bytes.clear();
    descriptor = std::make_unique<SocketDescriptorDefault>(socket_);
    socket_ = INVALID_SOCKET;
}
