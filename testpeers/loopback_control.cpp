// The control requests of the peers that the tests steer over loopback
// HTTP (the vSphere and agent-core peers): one request per connection, read
// until the peer closes.
#include "loopback_control.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cstdlib>

namespace {

// How long a control request may take: the peer answers at once, but a
// busy machine may be slow to schedule it.
constexpr int kControlTimeoutMs = 20000;

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
void CloseSocket(Socket s)
{
    ::closesocket(s);
}
// Winsock must be started before the first socket call. The static local does this once per
// process, even with several threads, and later calls get the remembered result.
bool StartSockets()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
#else
using Socket = int;
const Socket kNoSocket = -1;
// A peer that went away must not end the test program with SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
void CloseSocket(Socket s)
{
    ::close(s);
}
bool StartSockets()
{
    return true;
}
#endif

// Sends `request` to 127.0.0.1:`port` and reads until the peer closes.
bool Exchange(int port, const std::string& request, std::string& reply, std::string& failure)
{
    if (!StartSockets()) {
        failure = "cannot start the sockets";
        return false;
    }
    const Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) {
        failure = "cannot make a socket";
        return false;
    }
#ifdef _WIN32
    const DWORD timeout = kControlTimeoutMs;
#else
    // Winsock takes the timeout as a DWORD of milliseconds, POSIX as a timeval: 20000 / 1000 gives
    // 20 seconds. The limit holds for each send or receive by itself, so an answer that comes in
    // pieces may take longer in total.
    const timeval timeout{kControlTimeoutMs / 1000, 0};
#endif
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        CloseSocket(s);
        failure = "cannot reach the peer's control port " + std::to_string(port);
        return false;
    }
    // send may accept only a part of the request, so the loop goes on from the first byte not yet
    // sent.
    for (size_t sent = 0; sent < request.size();) {
        const int n =
            static_cast<int>(::send(s, request.data() + sent, static_cast<int>(request.size() - sent), kSendFlags));
        if (n <= 0) {
            CloseSocket(s);
            failure = "the control request could not be sent";
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    char buffer[4096];
    for (;;) {
        const int n = static_cast<int>(::recv(s, buffer, sizeof buffer, 0));
        // Zero means the peer closed its side, which is what marks the end of the answer here. A
        // negative result, the timeout included, fails the exchange, and the caller then ignores
        // the part already read.
        if (n == 0)
            break;
        if (n < 0) {
            CloseSocket(s);
            failure = "the control answer did not come";
            return false;
        }
        reply.append(buffer, static_cast<size_t>(n));
    }
    CloseSocket(s);
    return true;
}
}  // namespace

// Builds the request, lets Exchange() carry it and splits the reply at the first blank line.
// `pathAndQuery` goes into the request line as it is, so the caller must have encoded it.
// Content-Length is sent for GET too, normally as 0.
bool testpeers::detail::ControlRequest(int port, const std::string& pathAndQuery, bool post, const std::string& body,
                                       std::string& answer, std::string& failure)
{
    const std::string request = std::string(post ? "POST " : "GET ") + pathAndQuery +
                                " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    std::string reply;
    if (!Exchange(port, request, reply, failure))
        return false;
    const size_t headerEnd = reply.find("\r\n\r\n");
    // In "HTTP/1.0 200 OK" the status starts at index 9, and atoi stops at the space after 200.
    // The size check makes sure that all three digits are there; anything that does not look like
    // a status line gives 0 and is reported as no HTTP reply.
    const int status = reply.compare(0, 5, "HTTP/") == 0 && reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
    if (headerEnd == std::string::npos || status == 0) {
        failure = "the peer's control answer is no HTTP reply: " + reply;
        return false;
    }
    // The body is taken before the status is judged, because a refusal carries its reason there.
    // On a refusal `answer` therefore holds that text as well; the 4 skips the blank line's
    // "\r\n\r\n".
    answer = reply.substr(headerEnd + 4);
    if (status != 200) {
        failure = "the peer refused " + pathAndQuery + ": " + answer;
        return false;
    }
    return true;
}
