// A listening TCP socket on 127.0.0.1 whose port the system chooses, for
// tests that need a peer which only accepts (or a port where nothing listens).
#pragma once

#include <winsock2.h>

#include <cstdint>

namespace testpeers {

class LoopbackListener {
public:
    LoopbackListener()
    {
        WSADATA data;
        started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 8);
        int length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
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

private:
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
