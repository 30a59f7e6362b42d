/*
 * Runs Winsock and IP Helper calls against loopback sockets and configured adapters, and pins the
 * results and error codes they give. Tests on the fixture get one WSAStartup before the body and
 * one WSACleanup after it, and take their sockets from its helpers for listeners, connected pairs
 * and closed ports. The WinsockStartup tests handle startup themselves, and one of them needs the
 * library uninitialised, so every successful startup has to be paired with a cleanup. The
 * overlapped tests share one pattern: issue the operation with an event, provoke its completion,
 * then read the outcome. The adapter tests switch process-wide adapter facts and go back to the
 * host's.
 */
#include <windows.h>
#include <iphlpapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A label longer than DNS allows: the resolver refuses it without asking any
// server, so the test never leaves the machine.
const std::string kUnresolvable = std::string(70, 'a') + ".example";

// Holds no state of its own: the helpers hand sockets to the test, which closes them itself.
class Winsock : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data{};
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    // Balances the startup in SetUp. A count left above zero would make CallsWithoutStartupFail
    // find a working library when it runs later in the same process.
    void TearDown() override { EXPECT_EQ(WSACleanup(), 0); }

    // A listening socket on 127.0.0.1 with a port of the system's choice.
    SOCKET Listen(u_short& port)
    {
        // ASSERT_ macros return without a value, so a helper that returns a socket has to use
        // EXPECT_ and carries on after a failure.
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        // The zeroed sin_port asks bind for a free port, which getsockname reads back below.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(s, 4), 0);
        // In and out parameter: the capacity goes in, the length written comes out.
        int length = sizeof address;
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
        return s;
    }

    static sockaddr_in Loopback(u_short port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // A connected pair over loopback: `client` and the accepted `server`.
    void Pair(SOCKET& client, SOCKET& server)
    {
        // One thread is enough here: the backlog of the listener lets connect finish before accept
        // is called.
        u_short port = 0;
        SOCKET listener = Listen(port);
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in address = Loopback(port);
        ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        server = accept(listener, nullptr, nullptr);
        ASSERT_NE(server, INVALID_SOCKET);
        // The accepted socket is independent of the listener, so closing it leaves the pair
        // connected.
        closesocket(listener);
    }

    // A loopback port on which nothing listens.
    u_short ClosedPort()
    {
        // Lets the system pick a free port and releases it at once. Nothing reserves the number
        // afterwards, so it should be used without delay.
        u_short port = 0;
        SOCKET s = Listen(port);
        closesocket(s);
        return port;
    }
};

// One requested version with the return value expected of WSAStartup; `granted` is compared only
// where that value is 0.
struct VersionCase {
    const char* name;
    WORD requested;
    int result;
    WORD granted;
};
// MAKEWORD puts the major version in the low byte, so 2.3 is 0x0302. Requests above 2.2 are
// granted as 2.2, lower supported ones as asked, and major version 0 is refused.
const VersionCase kVersionCases[] = {
    {"Exact20", MAKEWORD(2, 0), 0, MAKEWORD(2, 0)},
    {"Exact22", MAKEWORD(2, 2), 0, MAKEWORD(2, 2)},
    {"Old11", MAKEWORD(1, 1), 0, MAKEWORD(1, 1)},
    {"AboveHighest", MAKEWORD(3, 0), 0, MAKEWORD(2, 2)},
    {"Minor23", MAKEWORD(2, 3), 0, MAKEWORD(2, 2)},
    {"Zero", MAKEWORD(0, 9), WSAVERNOTSUPPORTED, 0},
};

TEST(WinsockStartup, GrantsTheVersionWindowsGrants)
{
    for (const auto& c : kVersionCases) {
        SCOPED_TRACE(c.name);
        WSADATA data{};
        ASSERT_EQ(WSAStartup(c.requested, &data), c.result);
        if (c.result == 0) {
            EXPECT_EQ(data.wVersion, c.granted);
            // The highest supported version does not follow the request: it reads 2.2 even when
            // 1.1 was granted.
            EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
            // Only a successful startup is counted, so the refused case must not be cleaned up.
            EXPECT_EQ(WSACleanup(), 0);
        }
    }
}

TEST(WinsockStartup, CallsWithoutStartupFail)
{
    // Needs a process in which no startup is outstanding at this point.
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    PADDRINFOA result = nullptr;
    // getaddrinfo returns its error code directly, where the other calls return a failure value
    // and leave the code to WSAGetLastError.
    EXPECT_EQ(getaddrinfo("127.0.0.1", nullptr, nullptr, &result), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(Winsock, BlockingEchoOverLoopback)
{
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    Pair(client, server);
    char head[] = "hello ";
    char tail[] = "world";
    // Each entry is length first, then pointer. The lengths leave out the terminating zeros, so 6
    // + 5 = 11 bytes are gathered into one send.
    WSABUF buffers[2] = {{6, head}, {5, tail}};
    DWORD sent = 0;
    ASSERT_EQ(WSASend(client, buffers, 2, &sent, 0, nullptr, nullptr), 0);
    EXPECT_EQ(sent, 11u);
    std::string got;
    char chunk[32];
    // TCP keeps no message boundaries: the 11 bytes may arrive in several pieces, so they are
    // collected until complete.
    while (got.size() < 11) {
        const int n = recv(server, chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0);
        got.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "hello world");
    // An orderly close reads as 0 bytes.
    ASSERT_EQ(shutdown(client, SD_SEND), 0);
    EXPECT_EQ(recv(server, chunk, sizeof chunk, 0), 0);
    EXPECT_EQ(closesocket(client), 0);
    EXPECT_EQ(closesocket(server), 0);
    // The second close has to follow directly, since a socket opened in between could be given the
    // same handle value.
    EXPECT_EQ(closesocket(server), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(Winsock, RefusedConnections)
{
    const u_short port = ClosedPort();
    const sockaddr_in address = Loopback(port);

    SOCKET blocking = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(blocking, reinterpret_cast<const sockaddr*>(&address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(blocking);

    // Non-blocking: the failure shows in the exception set only.
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    // A nonzero argument to FIONBIO turns non-blocking mode on.
    u_long on = 1;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    const int rc = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A non-blocking connect normally reports WSAEWOULDBLOCK and settles later; the other branch
    // accepts a refusal that is already known when the call returns.
    if (rc == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        // Five seconds bound the wait, so a failure that is not reported breaks the test instead
        // of hanging it.
        timeval limit{5, 0};
        // Windows ignores the first argument. The result counts sockets over all sets, so 1 means
        // the socket turned up in just one of them.
        ASSERT_EQ(select(0, nullptr, &writable, &failed, &limit), 1);
        EXPECT_FALSE(FD_ISSET(s, &writable));
        EXPECT_TRUE(FD_ISSET(s, &failed));
    } else {
        EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    }
    closesocket(s);
}

TEST_F(Winsock, SelectTimesOutOnASilentPeer)
{
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    Pair(client, server);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(server, &readable);
    // The second field is in microseconds: 50000 is a wait of 50 ms.
    timeval limit{0, 50000};
    EXPECT_EQ(select(0, &readable, nullptr, nullptr, &limit), 0);
    // select rewrites the set to the sockets that are ready, which after a timeout is none. That
    // is why the server is added again before the next call.
    EXPECT_EQ(readable.fd_count, 0u);
    send(client, "x", 1, 0);
    FD_SET(server, &readable);
    limit = timeval{5, 0};
    EXPECT_EQ(select(0, &readable, nullptr, nullptr, &limit), 1);
    closesocket(client);
    closesocket(server);
}

TEST_F(Winsock, OverlappedReceiveCompletesWhenDataArrives)
{
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    Pair(client, server);
    // A WSA event is manual-reset and starts unsignalled, so once set it stays set until
    // WSAResetEvent.
    WSAEVENT event = WSACreateEvent();
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = event;
    char buffer[16] = {};
    WSABUF one{sizeof buffer, buffer};
    DWORD received = 0;
    DWORD flags = 0;
    // With an overlapped structure and no completion routine, completion is told through the
    // event. Structure and buffer must stay alive until then.
    ASSERT_EQ(WSARecv(server, &one, 1, &received, &flags, &overlapped, nullptr), SOCKET_ERROR);
    ASSERT_EQ(WSAGetLastError(), WSA_IO_PENDING);
    DWORD transferred = 0;
    // FALSE asks for the state without waiting, so a receive still in progress gives
    // WSA_IO_INCOMPLETE.
    EXPECT_FALSE(WSAGetOverlappedResult(server, &overlapped, &transferred, FALSE, &flags));
    EXPECT_EQ(WSAGetLastError(), WSA_IO_INCOMPLETE);
    // A timeout of 0 only polls the event.
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &event, FALSE, 0, FALSE), WSA_WAIT_TIMEOUT);

    ASSERT_EQ(send(client, "abc", 3, 0), 3);
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &event, FALSE, 10000, FALSE), WSA_WAIT_EVENT_0);
    ASSERT_TRUE(WSAGetOverlappedResult(server, &overlapped, &transferred, TRUE, &flags));
    EXPECT_EQ(transferred, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    // Data already waiting completes at once, and still signals the event.
    ASSERT_EQ(send(client, "de", 2, 0), 2);
    // Gives the two bytes time to reach the receiving socket, so that the next receive finds them
    // and does not pend.
    Sleep(50);
    // The event is still set from the first receive. Without the reset the wait below would pass
    // whether or not the second one signals.
    WSAResetEvent(event);
    // The structure can be used again because its earlier operation has completed. A return of 0
    // means this one finished within the call.
    ASSERT_EQ(WSARecv(server, &one, 1, &received, &flags, &overlapped, nullptr), 0);
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &event, FALSE, 0, FALSE), WSA_WAIT_EVENT_0);
    WSACloseEvent(event);
    closesocket(client);
    closesocket(server);
}

TEST_F(Winsock, CancelIoAbortsThePendingReceive)
{
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    Pair(client, server);
    WSAEVENT event = WSACreateEvent();
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = event;
    char buffer[4];
    WSABUF one{sizeof buffer, buffer};
    DWORD received = 0;
    DWORD flags = 0;
    ASSERT_EQ(WSARecv(server, &one, 1, &received, &flags, &overlapped, nullptr), SOCKET_ERROR);
    ASSERT_EQ(WSAGetLastError(), WSA_IO_PENDING);
    // CancelIo reaches operations issued by the calling thread, so the receive must have been
    // started on this one.
    ASSERT_TRUE(CancelIo(reinterpret_cast<HANDLE>(server)));
    // A cancelled operation still completes and sets its event; buffer and structure belong to it
    // until then.
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &event, FALSE, 10000, FALSE), WSA_WAIT_EVENT_0);
    DWORD transferred = 0;
    EXPECT_FALSE(WSAGetOverlappedResult(server, &overlapped, &transferred, TRUE, &flags));
    EXPECT_EQ(WSAGetLastError(), WSA_OPERATION_ABORTED);
    // Data sent afterwards is not lost to the cancelled operation.
    ASSERT_EQ(send(client, "z", 1, 0), 1);
    // With the cancelled receive out of the way, this plain receive is the one that gets the byte.
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 1);
    EXPECT_EQ(buffer[0], 'z');
    WSACloseEvent(event);
    closesocket(client);
    closesocket(server);
}

TEST_F(Winsock, OverlappedSendTakesALargeBufferWhole)
{
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    Pair(client, server);
    std::vector<char> data(8 * 1024 * 1024);
    // The block number added to the pattern shifts it every 4096 bytes: index 0 holds 0 and index
    // 4096 holds 1, since 4096 * 7 is a multiple of 256. Exchanged neighbouring blocks therefore
    // show up in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 4096);
    std::vector<char> got;
    // The peer has to be drained while the send runs, because 8 MiB may exceed what the sockets
    // buffer and the wait below would then not end. The vector `got` belongs to this thread until
    // the join.
    std::thread reader([&] {
        char chunk[65536];
        for (;;) {
            const int n = recv(server, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            got.insert(got.end(), chunk, chunk + n);
        }
    });
    WSAEVENT event = WSACreateEvent();
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = event;
    WSABUF one{static_cast<ULONG>(data.size()), data.data()};
    DWORD sent = 0;
    // Either outcome is fine: 0 means the send completed and `sent` is filled, otherwise it must
    // be pending and the count is fetched by waiting.
    if (WSASend(client, &one, 1, &sent, 0, &overlapped, nullptr) != 0) {
        ASSERT_EQ(WSAGetLastError(), WSA_IO_PENDING);
        DWORD flags = 0;
        ASSERT_TRUE(WSAGetOverlappedResult(client, &overlapped, &sent, TRUE, &flags));
    }
    EXPECT_EQ(sent, data.size());
    // Ends the stream, so the reader's recv returns 0 and its loop stops. The join depends on it.
    shutdown(client, SD_SEND);
    reader.join();
    EXPECT_TRUE(got == data);
    WSACloseEvent(event);
    closesocket(client);
    closesocket(server);
}

TEST_F(Winsock, ClosingASocketAbortsItsOverlappedOperations)
{
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    Pair(client, server);
    WSAEVENT event = WSACreateEvent();
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = event;
    char buffer[4];
    WSABUF one{sizeof buffer, buffer};
    DWORD received = 0;
    DWORD flags = 0;
    ASSERT_EQ(WSARecv(server, &one, 1, &received, &flags, &overlapped, nullptr), SOCKET_ERROR);
    // The receive is still pending here, and closing the socket is what ends it.
    ASSERT_EQ(closesocket(server), 0);
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &event, FALSE, 10000, FALSE), WSA_WAIT_EVENT_0);
    // The status is read from the structure because the socket handle that WSAGetOverlappedResult
    // needs no longer exists.
    EXPECT_EQ(static_cast<int>(overlapped.Internal), WSA_OPERATION_ABORTED);
    WSACloseEvent(event);
    closesocket(client);
}

TEST_F(Winsock, ResolvesNumericAndLocalNames)
{
    ADDRINFOA hints{};
    // Fixing the socket type keeps the lookup from returning one entry per type.
    hints.ai_socktype = SOCK_STREAM;
    PADDRINFOA result = nullptr;
    ASSERT_EQ(getaddrinfo("127.0.0.1", "8080", &hints, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ai_family, AF_INET);
    ASSERT_EQ(result->ai_addrlen, sizeof(sockaddr_in));
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    EXPECT_EQ(v4->sin_family, AF_INET);
    EXPECT_EQ(ntohs(v4->sin_port), 8080);
    EXPECT_EQ(ntohl(v4->sin_addr.s_addr), 0x7f000001u);
    char host[NI_MAXHOST];
    ASSERT_EQ(getnameinfo(result->ai_addr, static_cast<socklen_t>(result->ai_addrlen), host, sizeof host, nullptr,
                          0, NI_NUMERICHOST),
              0);
    EXPECT_STREQ(host, "127.0.0.1");
    // The text needs 10 characters with its terminator, so 4 are too few.
    char tiny[4];
    EXPECT_EQ(getnameinfo(result->ai_addr, static_cast<socklen_t>(result->ai_addrlen), tiny, sizeof tiny, nullptr,
                          0, NI_NUMERICHOST),
              WSAEFAULT);
    // The list is freed before `result` is used for the next lookup.
    freeaddrinfo(result);

    ASSERT_EQ(getaddrinfo("::1", nullptr, nullptr, &result), 0);
    EXPECT_EQ(result->ai_family, AF_INET6);
    // The size of sockaddr_in6: 2 bytes family, 2 port, 4 flow info, 16 address and 4 scope.
    EXPECT_EQ(result->ai_addrlen, 28u);
    EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(result->ai_addr)->sin6_addr.s6_addr[15], 1);
    freeaddrinfo(result);

    // `result` still holds the freed pointer here, so the null check below proves that a failed
    // lookup overwrites it.
    EXPECT_EQ(getaddrinfo(kUnresolvable.c_str(), nullptr, nullptr, &result), WSAHOST_NOT_FOUND);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_EQ(result, nullptr);
    // AI_NUMERICHOST rules out name lookup, so even localhost is refused.
    hints.ai_flags = AI_NUMERICHOST;
    EXPECT_EQ(getaddrinfo("localhost", nullptr, &hints, &result), WSAHOST_NOT_FOUND);
}

TEST_F(Winsock, SocketOptions)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const BOOL on = TRUE;
    ASSERT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on), 0);
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on), 0);
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x7777, reinterpret_cast<const char*>(&on), sizeof on), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    closesocket(s);
}

// A UDP socket bound to 127.0.0.1 with a port of the system's choice.
SOCKET BoundDatagramSocket(u_short& port)
{
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    EXPECT_NE(s, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    return s;
}

TEST_F(Winsock, DatagramsKeepTheirBoundariesAndNameTheirSender)
{
    u_short firstPort = 0;
    u_short secondPort = 0;
    SOCKET first = BoundDatagramSocket(firstPort);
    SOCKET second = BoundDatagramSocket(secondPort);
    // With `second` non-blocking, a receive on an empty queue returns at once; `first` stays
    // blocking for the last part of the test.
    u_long nonBlocking = 1;
    ASSERT_EQ(ioctlsocket(second, FIONBIO, &nonBlocking), 0);

    char buffer[64];
    sockaddr_in from{};
    int fromLength = sizeof from;
    EXPECT_EQ(recvfrom(second, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    const sockaddr_in to = Loopback(secondPort);
    ASSERT_EQ(sendto(first, "one", 3, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 3);
    ASSERT_EQ(sendto(first, "second datagram", 15, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 15);
    // An empty datagram is a real one: it is queued and received like the others.
    ASSERT_EQ(sendto(first, "", 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);

    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(second, &readable);
    timeval wait{2, 0};
    // Each datagram is awaited first, as the receiving socket does not block. The set needs no
    // refill, since a successful select leaves the ready socket in it.
    ASSERT_EQ(select(0, &readable, nullptr, nullptr, &wait), 1);
    ASSERT_EQ(recvfrom(second, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 3);
    EXPECT_EQ(std::string(buffer, 3), "one");
    EXPECT_EQ(fromLength, static_cast<int>(sizeof(sockaddr_in)));
    EXPECT_EQ(from.sin_family, AF_INET);
    // The sender is identified by the port that `first` was bound to.
    EXPECT_EQ(ntohs(from.sin_port), firstPort);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7f000001u);

    // A datagram longer than the buffer fills it and reports the cut; the
    // rest of it is gone, the next datagram comes whole.
    ASSERT_EQ(select(0, &readable, nullptr, nullptr, &wait), 1);
    // Only 6 of the 15 bytes of "second datagram" fit.
    EXPECT_EQ(recvfrom(second, buffer, 6, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(std::string(buffer, 6), "second");
    ASSERT_EQ(select(0, &readable, nullptr, nullptr, &wait), 1);
    // For a datagram socket 0 means an empty datagram, not a closed peer.
    EXPECT_EQ(recvfrom(second, buffer, sizeof buffer, 0, nullptr, nullptr), 0);

    // A blocking receive waits for the next datagram.
    std::thread sender([&] {
        // The delay makes it likely that the receive below is already waiting when the datagram is
        // sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const sockaddr_in back = Loopback(firstPort);
        sendto(second, "late", 4, 0, reinterpret_cast<const sockaddr*>(&back), sizeof back);
    });
    EXPECT_EQ(recvfrom(first, buffer, sizeof buffer, 0, nullptr, nullptr), 4);
    sender.join();
    EXPECT_EQ(std::string(buffer, 4), "late");

    // An address length of 1 is too short for a sockaddr_in, so the call fails before anything is
    // sent.
    EXPECT_EQ(sendto(first, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    closesocket(first);
    closesocket(second);
}

TEST_F(Winsock, BindingATakenDatagramPortFails)
{
    u_short port = 0;
    SOCKET taken = BoundDatagramSocket(port);
    SOCKET other = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const sockaddr_in address = Loopback(port);
    EXPECT_EQ(bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    closesocket(other);
    closesocket(taken);
}

struct DottedCase {
    const char* name;
    const char* text;
    ULONG hostOrder;  // INADDR_NONE: not an address
};
// The last part fills the bytes that remain: in 10.1.258 it covers two, and 258 is 0x0102, giving
// 10.1.1.2. A single part covers four, so 16909060 is 0x01020304. A leading 0x means hexadecimal
// and a leading 0 octal, so 010 is 8.
const DottedCase kDottedCases[] = {
    {"Loopback", "127.0.0.1", 0x7f000001},
    {"Broadcast", "255.255.255.255", 0xffffffff},
    {"ThreeParts", "10.1.258", 0x0a010102},
    {"OnePart", "16909060", 0x01020304},
    {"HexAndOctal", "0x7f.0.0.010", 0x7f000008},
    {"PartTooLarge", "1.2.3.256", INADDR_NONE},
    {"Name", "localhost", INADDR_NONE},
    {"Empty", "", INADDR_NONE},
};

TEST(WinsockAddresses, DottedAddressesAsWindowsReadsThem)
{
    for (const DottedCase& c : kDottedCases) {
        SCOPED_TRACE(c.name);
        const ULONG address = inet_addr(c.text);
        EXPECT_EQ(address == INADDR_NONE ? address : ntohl(address), c.hostOrder);
    }
}

TEST(IpHelper, ServedByNameAndListsTheConfiguredAdapters)
{
    HMODULE module = LoadLibraryA("iphlpapi");
    ASSERT_NE(module, nullptr);
    auto get = reinterpret_cast<PFN_GetAdaptersAddresses>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "GetAdaptersAddresses")));
    ASSERT_NE(get, nullptr);

    // A made-up adapter with one IPv4 and one IPv6 address makes the expected values independent
    // of the host.
    winsim::NetworkAdapterFacts lan;
    lan.adapterName = "{lan}";
    lan.friendlyName = L"Ethernet";
    lan.ifIndex = 7;
    lan.physicalAddress = {0, 0x15, 0x5d, 1, 2, 3};
    lan.unicast = {{"192.0.2.7", 24}, {"2001:db8::7", 64}};
    winsim::SetNetworkAdapters({lan});

    ULONG size = 0;
    // Without a buffer the call fails and reports the size needed.
    ASSERT_EQ(get(AF_UNSPEC, 0, nullptr, nullptr, &size), static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
    // Elements of the structure type give the block its alignment; the extra one covers the
    // remainder of the division.
    std::vector<IP_ADAPTER_ADDRESSES> block(size / sizeof(IP_ADAPTER_ADDRESSES) + 1);
    // One byte too few must be refused as well.
    ULONG small = size - 1;
    EXPECT_EQ(get(AF_UNSPEC, 0, nullptr, block.data(), &small), static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
    ASSERT_EQ(get(AF_INET, GAA_FLAG_SKIP_FRIENDLY_NAME, nullptr, block.data(), &size), static_cast<ULONG>(NO_ERROR));
    const IP_ADAPTER_ADDRESSES& adapter = block[0];
    EXPECT_EQ(adapter.Next, nullptr);
    EXPECT_STREQ(adapter.AdapterName, "{lan}");
    // The flag leaves an empty string, not a null pointer.
    EXPECT_EQ(std::wstring(adapter.FriendlyName), L"");
    EXPECT_EQ(adapter.IfIndex, 7u);
    EXPECT_EQ(adapter.PhysicalAddressLength, 6u);
    EXPECT_EQ(adapter.PhysicalAddress[1], 0x15);
    ASSERT_NE(adapter.FirstUnicastAddress, nullptr);
    EXPECT_EQ(adapter.FirstUnicastAddress->Next, nullptr);  // AF_INET only
    EXPECT_EQ(adapter.FirstUnicastAddress->OnLinkPrefixLength, 24);
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(adapter.FirstUnicastAddress->Address.lpSockaddr);
    EXPECT_EQ(v4->sin_family, AF_INET);
    // 0xC0000207 is 192.0.2.7.
    EXPECT_EQ(ntohl(v4->sin_addr.s_addr), 0xC0000207u);

    winsim::SetNetworkAdapters({});
    EXPECT_EQ(get(AF_UNSPEC, 0, nullptr, nullptr, &size), static_cast<ULONG>(ERROR_NO_DATA));
    EXPECT_EQ(get(99, 0, nullptr, nullptr, &size), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    // The adapter facts outlive the test, so the host's own are put back.
    winsim::UseHostNetworkAdapters();
    FreeLibrary(module);
}

TEST(IpHelper, HostInterfacesIncludeTheLoopbackAddress)
{
    winsim::UseHostNetworkAdapters();
    ULONG size = 0;
    ASSERT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, &size), static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
    std::vector<IP_ADAPTER_ADDRESSES> block(size / sizeof(IP_ADAPTER_ADDRESSES) + 1);
    ASSERT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, block.data(), &size), static_cast<ULONG>(NO_ERROR));
    bool loopback = false;
    // The entries are linked by pointers, so the list is followed through Next and not by index.
    for (auto* adapter = block.data(); adapter != nullptr; adapter = adapter->Next)
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
            if (ntohl(v4->sin_addr.s_addr) == INADDR_LOOPBACK) {
                loopback = true;
                EXPECT_EQ(adapter->IfType, static_cast<DWORD>(IF_TYPE_SOFTWARE_LOOPBACK));
                EXPECT_EQ(unicast->OnLinkPrefixLength, 8);
            }
        }
    EXPECT_TRUE(loopback);
}

// The listener's row names its address, its port and this process as its
// owner; the size is asked for first.
TEST_F(Winsock, TcpTableNamesTheListenersProcess)
{
    u_short port = 0;
    SOCKET listener = Listen(port);
    DWORD size = 0;
    ASSERT_EQ(GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0),
              static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The table covers the whole system and can grow between the two calls, hence the spare 4096
    // bytes.
    std::vector<unsigned char> buffer(size + 4096);
    // The size is also an input: it must state the capacity of the buffer, not the size reported
    // before.
    size = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0),
              static_cast<DWORD>(NO_ERROR));
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    int found = 0;
    for (DWORD k = 0; k < table->dwNumEntries; ++k) {
        const MIB_TCPROW_OWNER_PID& row = table->table[k];
        EXPECT_EQ(row.dwState, static_cast<DWORD>(MIB_TCP_STATE_LISTEN));
        // The port sits in the low 16 bits in network byte order, so it is masked and compared
        // with htons(port).
        if ((row.dwLocalPort & 0xFFFF) != htons(port))
            continue;
        ++found;
        EXPECT_EQ(row.dwLocalAddr, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(row.dwOwningPid, GetCurrentProcessId());
    }
    // Other listeners may be in the table, but this port must appear exactly once.
    EXPECT_EQ(found, 1);
    EXPECT_EQ(GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_BASIC_ALL, 0),
              static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_UNSPEC, TCP_TABLE_OWNER_PID_ALL, 0),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    closesocket(listener);
}

}  // namespace
