// A listening TCP socket on 127.0.0.1 (or ::1) whose port the system
// chooses, for tests that need a peer which only accepts (or a port where
// nothing listens).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

namespace testpeers {

class LoopbackListener {
public:
    explicit LoopbackListener(bool ipv6 = false) : ipv6_(ipv6)
    {
        WSADATA data;
        started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        socket_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_storage address;
        int length = Address(address, 0);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(socket_, 8);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    ~LoopbackListener()
    {
        Close();
        if (started_)
            ::WSACleanup();
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    void Close()
    {
        if (socket_ != INVALID_SOCKET)
            ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    uint16_t Port() const { return port_; }
    SOCKET Accept() const { return ::accept(socket_, nullptr, nullptr); }

    // Connects a client and closes it at once, so that a thread blocked in
    // Accept returns: a test whose own client never came must not hang.
    void Knock() const
    {
        SOCKET client = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_storage address;
        const int length = Address(address, port_);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), length);
        ::closesocket(client);
    }

private:
    // The loopback address of the listener's family with `port`; gives its length.
    int Address(sockaddr_storage& storage, uint16_t port) const
    {
        storage = {};
        if (ipv6_) {
            auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
            address->sin6_family = AF_INET6;
            address->sin6_addr.s6_addr[15] = 1;  // ::1
            address->sin6_port = htons(port);
            return sizeof *address;
        }
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address->sin_port = htons(port);
        return sizeof *address;
    }

    bool ipv6_;
    bool started_ = false;
    SOCKET socket_ = INVALID_SOCKET;
    uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (any more).
inline uint16_t ClosedLoopbackPort()
{
    LoopbackListener listener;
    return listener.Port();
}

}  // namespace testpeers
