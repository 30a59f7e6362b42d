// Raw TCP: a blocking socket that resolves and connects with an optional
// time-out, and an interruptible socket whose blocking send and receive
// another thread can break off. No operation throws: failures are false, 0
// or an invalid descriptor.
//
// Every socket made here is created non-inheritable, so child processes never
// hold it open.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <winsock2.h>

#include "net/addr_supp.h"

// Owner of a socket descriptor (INVALID_SOCKET when closed).
class Socket {
public:
    explicit Socket(SOCKET descriptor = INVALID_SOCKET) : socket_(descriptor) {}
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Closes the descriptor when open.
    virtual void Close();
    SOCKET GetDescriptor() const { return socket_; }
    bool IsOpen() const { return socket_ != INVALID_SOCKET; }

protected:
    SOCKET socket_;
};

namespace Network {

// Holds a socket descriptor; closes it when destroyed unless released.
class SocketDescriptor {
public:
    virtual ~SocketDescriptor() = default;
    virtual bool IsValid() const = 0;
    virtual SOCKET GetDescriptor() const = 0;
    // Hands the descriptor over and forgets it.
    virtual SOCKET Release() = 0;
};

// A connected TCP stream. Send and Receive block; Interrupt may be called
// from another thread to break them off (where the socket supports it).
class StreamSocket {
public:
    virtual ~StreamSocket() = default;

    virtual bool SetNoDelay(bool on) = 0;
    virtual bool SetKeepAlive() = 0;
    // Sends the three buffers in order (the second and third may be empty);
    // true when every byte was sent.
    virtual bool Send(const void* first, uint32_t firstLength, const void* second, uint32_t secondLength,
                      const void* third, uint32_t thirdLength) = 0;
    // Fills the first buffer, then the second. With `partial` it returns
    // after the first receive that got bytes; without it once both are full.
    // When the peer closes first it returns what had arrived; 0 on failure
    // or interruption.
    virtual uint32_t Receive(void* first, uint32_t firstLength, void* second, uint32_t secondLength,
                             bool partial) = 0;
    // True when the socket can be interrupted; every blocked and later
    // Send or Receive then fails once it has to wait.
    virtual bool Interrupt() = 0;
    virtual void ShutdownSend() = 0;
    // Clears `bytes`, moves the descriptor into a new owner that replaces
    // `descriptor`, and leaves this object closed.
    virtual void ReleaseDescriptor(std::vector<uint8_t>& bytes, std::unique_ptr<SocketDescriptor>& descriptor) = 0;
    virtual ::Socket& GetSocket() = 0;
    // 0 for TCPSocket, 2 for the interruptible socket.
    virtual int GetKind() const = 0;
};

class InterruptibleSocket : public StreamSocket {};

// Runs Winsock start-up (version 2.0) once per process; answers whether
// Winsock is usable. Call it once before threads race to use sockets.
bool StartWinsock();

// A new non-inheritable socket, INVALID_SOCKET on failure.
SOCKET CreateSocket(int family, int type, int protocol);

// Resolves `host` (with `port` as the service when not 0) into `list` in the
// resolver's order; false when nothing resolved, the host is empty or the
// port does not fit in 16 bits.
bool ResolveAddresses(std::vector<SocketAddress>& list, const char* host, int family, int type, int protocol,
                      uint32_t port);

// A new interruptible socket that takes over `descriptor`. It counts as a
// live socket of the process until it is destroyed.
std::unique_ptr<StreamSocket> MakeInterruptibleSocket(SOCKET descriptor);

}  // namespace Network

class SocketDescriptorDefault : public Network::SocketDescriptor {
public:
    explicit SocketDescriptorDefault(SOCKET descriptor) : descriptor_(descriptor) {}
    ~SocketDescriptorDefault() override;
    SocketDescriptorDefault(const SocketDescriptorDefault&) = delete;
    SocketDescriptorDefault& operator=(const SocketDescriptorDefault&) = delete;

    bool IsValid() const override { return descriptor_ != INVALID_SOCKET; }
    SOCKET GetDescriptor() const override { return descriptor_; }
    SOCKET Release() override;

private:
    SOCKET descriptor_;
};

// A blocking TCP connection. When no address of the host could be
// connected, the object exists with a closed socket (GetSocket().IsOpen()
// is false).
class TCPSocket : public Socket, public Network::StreamSocket {
public:
    // `timeoutMs` limits each address's connect; 0 connects without limit.
    TCPSocket(const char* host, uint32_t port, uint32_t timeoutMs);
    ~TCPSocket() override;

    // Shuts the sending side down, then closes.
    void Close() override;

    bool SetNoDelay(bool on) override;
    bool SetKeepAlive() override;
    bool Send(const void* first, uint32_t firstLength, const void* second, uint32_t secondLength, const void* third,
              uint32_t thirdLength) override;
    uint32_t Receive(void* first, uint32_t firstLength, void* second, uint32_t secondLength, bool partial) override;
    // A blocking socket cannot be interrupted: always false.
    bool Interrupt() override { return false; }
    void ShutdownSend() override;
    void ReleaseDescriptor(std::vector<uint8_t>& bytes, std::unique_ptr<Network::SocketDescriptor>& descriptor) override;
    ::Socket& GetSocket() override { return *this; }
    int GetKind() const override { return 0; }

private:
    bool ConnectTo(const Network::SocketAddress& address, uint32_t timeoutMs);
};
