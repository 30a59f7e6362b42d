#include "domain/connection_check.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/date_time.h"
#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/non_copyable.h"
#include "foundation/strings.h"
#include "foundation/timeout.h"
#include "net/interruptible_socket.h"

namespace {

constexpr char kRequestLine[] = "CONNECT {0}:{1} HTTP/1.1\r\n";
constexpr char kAuthorizationHeader[] = "Proxy-Authorization: Basic {0}\r\n";
constexpr char kEndOfRequest[] = "\r\n";
constexpr char kAcceptedHttp10[] = "HTTP/1.0 200 ";
constexpr char kAcceptedHttp11[] = "HTTP/1.1 200 ";
constexpr size_t kStatusPrefixLength = 13;
constexpr char kEndOfHeaders[] = "\r\n\r\n";
constexpr char kAddress[] = "{0}:{1}";

std::wstring AddressText(const std::string& host, uint32_t port)
{
    return Common::FromUtf8String(Common::FormatNarrow(kAddress, {host, std::to_string(port)}));
}

std::wstring Message(Common::MessageKey key, const std::vector<std::wstring>& arguments)
{
    return Common::Format(Common::GetMessageText(key), arguments);
}


// The host without a leading scheme: everything up to and including the
// first "//" goes.
std::string WithoutScheme(const std::string& host)
{
    const size_t slashes = host.find("//");
    return slashes == std::string::npos ? host : host.substr(slashes + 2);
}

// The host as the resolver takes it: URLs and proxy addresses write an IPv6
// literal in brackets ("[::1]"), which name no host to the resolver.
std::string ResolvableHost(const std::string& host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

// Runs on the timer thread: every blocked or later send and receive of the
// socket then fails.
int32_t InterruptSocket(void* argument)
{
    auto* socket = static_cast<Network::StreamSocket*>(argument);
    socket->Interrupt();
    socket->ShutdownSend();
    return 0;
}

class Connection : public Common::NonCopyable {
public:
    Connection(const Http::ProxyServer& proxy, int32_t timeoutMs) : proxy(proxy), timeoutMs(timeoutMs) {}

    std::unique_ptr<Network::StreamSocket> DirectConnect(const std::string& host, uint32_t port);
    std::unique_ptr<Network::StreamSocket> HttpProxyConnect(const std::string& host, uint32_t port);

private:
    const Http::ProxyServer proxy;
    const int32_t timeoutMs;
};

std::unique_ptr<Network::StreamSocket> Connection::DirectConnect(const std::string& host, uint32_t port)
{
    TCPSocket socket(ResolvableHost(host).c_str(), port, static_cast<uint32_t>(std::max(timeoutMs, 0)));
    if (!socket.GetSocket().IsOpen())
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::kConnectionFailed,
                            Message(Msg::kConnectionFailed, {AddressText(host, port)}));
    std::vector<uint8_t> unused;
    std::unique_ptr<Network::SocketDescriptor> descriptor;
    socket.ReleaseDescriptor(unused, descriptor);
    return Network::MakeInterruptibleSocket(descriptor->Release());
}

std::unique_ptr<Network::StreamSocket> Connection::HttpProxyConnect(const std::string& host, uint32_t port)
{
    const std::wstring proxyText = AddressText(proxy.host, proxy.port);
    const auto started = Common::DateTime::NowLocal();
    auto socket = DirectConnect(proxy.host, proxy.port);

    const int64_t elapsed = Common::DateTime::NowLocal().DiffMilliseconds(started);
    if (elapsed >= timeoutMs)
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::kProxyConnectionTimedOut,
                            Message(Msg::kProxyConnectionTimedOut, {proxyText}));
    Common::Timeout timer(&InterruptSocket, socket.get(), static_cast<uint32_t>(timeoutMs - elapsed));

    std::string request = Common::FormatNarrow(kRequestLine, {host, std::to_string(port)});
    if (!proxy.login.empty())
        request += Common::FormatNarrow(kAuthorizationHeader, {Common::EncodeBase64(proxy.login + ":" + proxy.password)});
    request += kEndOfRequest;
    if (!socket->Send(request.data(), static_cast<uint32_t>(request.size()), nullptr, 0, nullptr, 0))
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::kProxyConnectionFailed,
                            Message(Msg::kProxyConnectionFailed, {proxyText}));

    EnterpriseInstaller::Detail::ReadProxyReply(*socket, AddressText(host, port), proxyText);
    return socket;
}

}  // namespace

void EnterpriseInstaller::Detail::ReadProxyReply(Network::StreamSocket& socket, const std::wstring& target,
                                                 const std::wstring& proxyText)
{
    char status[kStatusPrefixLength] = {};
    const uint32_t received = socket.Receive(status, kStatusPrefixLength, nullptr, 0, false);
    if (received == 0)
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::kProxyEmptyResponse,
                            Message(Msg::kProxyEmptyResponse, {target, proxyText}));
    const std::string reply(status, received);
    if (received < kStatusPrefixLength)
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::kProxyUnexpectedResponse,
                            Message(Msg::kProxyUnexpectedResponse, {Common::FromUtf8String(reply), proxyText}));
    if (reply != kAcceptedHttp10 && reply != kAcceptedHttp11) {
        const std::string code = reply.substr(9, 3);
        if (code == "401" || code == "407")
            throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::kProxyAuthenticationRequired,
                                Message(Msg::kProxyAuthenticationRequired, {proxyText}));
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::kProxyUnexpectedResponse,
                            Message(Msg::kProxyUnexpectedResponse, {Common::FromUtf8String(reply), proxyText}));
    }

    // The rest of the reply's headers, up to the empty line.
    char window[4] = {};
    if (socket.Receive(window, sizeof window, nullptr, 0, false) != sizeof window)
        throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::kProxyConnectionTimedOut,
                            Message(Msg::kProxyConnectionTimedOut, {proxyText}));
    while (std::memcmp(window, kEndOfHeaders, sizeof window) != 0) {
        std::memmove(window, window + 1, sizeof window - 1);
        if (socket.Receive(window + 3, 1, nullptr, 0, false) != 1)
            throw Common::Error(COMMON_LOCATION, EnterpriseInstaller::kProxyConnectionTimedOut,
                                Message(Msg::kProxyConnectionTimedOut, {proxyText}));
    }
}

void EnterpriseInstaller::CheckConnection(const std::string& host, uint32_t port, const Http::ProxyServer& proxy,
                                          int32_t timeoutMs)
{
    Connection connection(proxy, timeoutMs);
    // A scheme names how to talk to the host, not where it is: it goes on
    // both paths, so "https://host" checks the same host either way.
    const std::string target = WithoutScheme(host);
    auto socket = proxy.host.empty() ? connection.DirectConnect(target, port)
                                     : connection.HttpProxyConnect(target, port);
    socket->Interrupt();
    socket->ShutdownSend();
}
