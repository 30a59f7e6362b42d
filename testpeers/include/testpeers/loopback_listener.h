// A listening TCP socket on 127.0.0.1 (or ::1) whose port the system
// chooses, for tests that need a peer which only accepts (or a port where
// nothing listens).
#pragma once

#include <winsock2.h>

#include <cstdint>

namespace testpeers {

class LoopbackListener {
public:
    explicit LoopbackListener(bool ipv6 = false) : ipv6_(ipv6)
    {
        WSADATA data;
        started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        socket_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (ipv6) {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr.s6_addr[15] = 1;  // ::1
            ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::listen(socket_, 8);
            int length = sizeof address;
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
            port_ = ntohs(address.sin6_port);
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::listen(socket_, 8);
            int length = sizeof address;
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
            port_ = ntohs(address.sin_port);
        }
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
        if (ipv6_) {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr.s6_addr[15] = 1;
            address.sin6_port = htons(port_);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port_);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        ::closesocket(client);
    }

private:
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
