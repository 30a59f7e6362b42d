#include "domain/connection_check.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <string>
#include <thread>

#include "foundation/error.h"
#include "net/interruptible_socket.h"
#include "testpeers/http_peer.h"
#include "testpeers/tinyproxy_peer.h"
#include "testpeers/loopback_listener.h"

namespace {

using Listener = testpeers::LoopbackListener;
using testpeers::ClosedLoopbackPort;

// Reads until the client has closed its sending side.
void DrainUntilClosed(SOCKET s)
{
    char chunk[1024];
    while (::recv(s, chunk, sizeof chunk, 0) > 0) {
    }
}

// A proxy of the test's own: takes one connection, records the request up to
// its empty line, answers with `reply` and, unless told to hang up, waits for
// the client to close.
class ScriptedProxy {
public:
    ScriptedProxy(std::string reply, bool hangUp, bool ipv6 = false) : listener_(ipv6), ipv6_(ipv6)
    {
        thread_ = std::thread([this, reply = std::move(reply), hangUp] {
            SOCKET s = listener_.Accept();
            accepted_ = true;
            if (s == INVALID_SOCKET)
                return;
            char byte;
            while (request_.find("\r\n\r\n") == std::string::npos && ::recv(s, &byte, 1, 0) == 1)
                request_ += byte;
            if (!reply.empty())
                ::send(s, reply.data(), static_cast<int>(reply.size()), 0);
            if (!hangUp)
                DrainUntilClosed(s);
            ::closesocket(s);
        });
    }
    ~ScriptedProxy() { Join(); }
    void Join()
    {
        if (!thread_.joinable())
            return;
        if (!accepted_)
            listener_.Knock();  // the check never came: do not wait for it for ever
        thread_.join();
    }
    Http::ProxyServer Proxy(const std::string& login = "", const std::string& password = "") const
    {
        Http::ProxyServer proxy;
        // Proxy addresses keep the brackets of an IPv6 literal.
        proxy.host = ipv6_ ? "[::1]" : "127.0.0.1";
        proxy.port = listener_.Port();
        proxy.login = login;
        proxy.password = password;
        return proxy;
    }
    // Valid once Join has returned.
    const std::string& Request() const { return request_; }

private:
    Listener listener_;
    bool ipv6_;
    std::atomic<bool> accepted_{false};
    std::string request_;
    std::thread thread_;
};

// The code and text of the error the check throws; code 0 when it passes.
Common::Error Check(const std::string& host, uint32_t port, const Http::ProxyServer& proxy, int32_t timeoutMs)
{
    try {
        EnterpriseInstaller::CheckConnection(host, port, proxy, timeoutMs);
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

std::string Text(const Common::Error& error)
{
    std::string text;
    for (wchar_t c : error.GetDescription())
        text += static_cast<char>(c);
    return text;
}

TEST(ConnectionCheck, DirectConnections)
{
    struct Case {
        const char* name;
        std::string prefix;  // before "<host>"
        std::string host;
        bool ipv6;
    };
    const Case cases[] = {
        {"Address", "", "127.0.0.1", false},
        {"LocalName", "", "localhost", false},
        {"WithScheme", "https://", "127.0.0.1", false},
        // An IPv6 literal as URLs write it.
        {"Ipv6InBrackets", "", "[::1]", true},
        {"Ipv6WithScheme", "https://", "[::1]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listener server(c.ipv6);
        std::thread accepter([&] {
            SOCKET s = server.Accept();
            DrainUntilClosed(s);
            ::closesocket(s);
        });
        const auto error = Check(c.prefix + c.host, server.Port(), Http::ProxyServer{}, 5000);
        EXPECT_EQ(error.GetCode(), 0u) << Text(error);
        if (error.GetCode() != 0)
            server.Knock();  // the accepter still waits for the check's connection
        accepter.join();
    }
}

TEST(ConnectionCheck, DirectConnectionRefused)
{
    const uint16_t port = ClosedLoopbackPort();
    for (int32_t timeout : {0, 3000}) {
        SCOPED_TRACE(timeout);
        const auto error = Check("127.0.0.1", port, Http::ProxyServer{}, timeout);
        EXPECT_EQ(error.GetCode(), EnterpriseInstaller::kConnectionFailed);
        EXPECT_EQ(Text(error), "Failed to connect to '127.0.0.1:" + std::to_string(port) + "'.");
    }
}

TEST(ConnectionCheck, UnreachableProxyNamesTheProxy)
{
    Http::ProxyServer proxy;
    proxy.host = "127.0.0.1";
    proxy.port = ClosedLoopbackPort();
    const auto error = Check("example.test", 443, proxy, 3000);
    EXPECT_EQ(error.GetCode(), EnterpriseInstaller::kConnectionFailed);
    EXPECT_EQ(Text(error), "Failed to connect to '127.0.0.1:" + std::to_string(proxy.port) + "'.");
}

struct ReplyCase {
    const char* name;
    std::string reply;
    bool hangUp;
    uint32_t code;
    std::string text;  // with 'P' for the proxy's quoted address
};

TEST(ConnectionCheck, ProxyReplies)
{
    const ReplyCase cases[] = {
        {"Http11Accepted", "HTTP/1.1 200 Connection established\r\n\r\n", false, 0, ""},
        {"Http10AcceptedWithHeaders", "HTTP/1.0 200 OK\r\nProxy-Agent: test\r\n\r\n", false, 0, ""},
        {"ProxyAuthentication", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", true,
         EnterpriseInstaller::kProxyAuthenticationRequired,
         "The specified HTTP proxy server 'P' requires authentication. Ensure that you have entered the correct "
         "credentials."},
        {"Unauthorized", "HTTP/1.0 401 Unauthorized\r\n\r\n", true, EnterpriseInstaller::kProxyAuthenticationRequired,
         "The specified HTTP proxy server 'P' requires authentication. Ensure that you have entered the correct "
         "credentials."},
        {"Forbidden", "HTTP/1.1 403 Forbidden\r\n\r\n", true, EnterpriseInstaller::kProxyUnexpectedResponse,
         "An unexpected response has been received from HTTP proxy server 'P': HTTP/1.1 403 ."},
        {"ShortReply", "HTTP/1.1", true, EnterpriseInstaller::kProxyUnexpectedResponse,
         "An unexpected response has been received from HTTP proxy server 'P': HTTP/1.1."},
        {"ClosedWithoutReply", "", true, EnterpriseInstaller::kProxyEmptyResponse,
         "An empty response has been received while trying to connect to 'example.test:443' via HTTP proxy server "
         "'P'."},
        {"HeadersCutShort", "HTTP/1.1 200 OK\r\nVia: x\r\n", true, EnterpriseInstaller::kProxyConnectionTimedOut,
         "Connection to HTTP proxy server 'P' has been timed out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProxy proxy(c.reply, c.hangUp);
        const auto error = Check("https://example.test", 443, proxy.Proxy(), 10000);
        proxy.Join();
        EXPECT_EQ(proxy.Request(), "CONNECT example.test:443 HTTP/1.1\r\n\r\n");
        EXPECT_EQ(error.GetCode(), c.code) << Text(error);
        if (c.code != 0) {
            std::string expected = c.text;
            expected.replace(expected.find("'P'"), 3, "'127.0.0.1:" + std::to_string(proxy.Proxy().port) + "'");
            EXPECT_EQ(Text(error), expected);
        }
    }
}

TEST(ConnectionCheck, Ipv6Proxy)
{
    ScriptedProxy proxy("HTTP/1.1 200 Connection established\r\n\r\n", false, true);
    const auto error = Check("https://example.test", 443, proxy.Proxy(), 10000);
    proxy.Join();
    EXPECT_EQ(error.GetCode(), 0u) << Text(error);
    EXPECT_EQ(proxy.Request(), "CONNECT example.test:443 HTTP/1.1\r\n\r\n");
}

TEST(ConnectionCheck, AuthorizationHeader)
{
    struct Case {
        const char* name;
        std::string login;
        std::string password;
        std::string header;
    };
    const Case cases[] = {
        {"LoginAndPassword", "Aladdin", "open sesame", "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
        {"EmptyPassword", "user", "", "Proxy-Authorization: Basic dXNlcjo=\r\n"},
        {"NoLogin", "", "secret", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProxy proxy("HTTP/1.1 200 OK\r\n\r\n", false);
        const auto error = Check("host.test", 8443, proxy.Proxy(c.login, c.password), 10000);
        proxy.Join();
        EXPECT_EQ(error.GetCode(), 0u) << Text(error);
        EXPECT_EQ(proxy.Request(), "CONNECT host.test:8443 HTTP/1.1\r\n" + c.header + "\r\n");
    }
}

TEST(ConnectionCheck, SilentProxyEndsAtTheTimeout)
{
    ScriptedProxy proxy("", false);
    const auto error = Check("example.test", 80, proxy.Proxy(), 300);
    proxy.Join();
    EXPECT_EQ(error.GetCode(), EnterpriseInstaller::kProxyEmptyResponse) << Text(error);
}

class ThroughTinyproxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testpeers::TinyproxyPeer::Available())
            GTEST_SKIP() << "tinyproxy is not installed";
    }

    static Http::ProxyServer ProxyOf(const testpeers::TinyproxyPeer& peer, const std::string& login = "",
                                     const std::string& password = "")
    {
        Http::ProxyServer proxy;
        proxy.host = peer.Host();
        proxy.port = peer.Port();
        proxy.login = login;
        proxy.password = password;
        return proxy;
    }
};

TEST_F(ThroughTinyproxy, TunnelsToALoopbackServer)
{
    struct Case {
        const char* name;
        testpeers::TinyproxyOptions options;
        std::string login;
        std::string password;
        uint32_t code;
    };
    const Case cases[] = {
        {"Open", {}, "", "", 0},
        {"Credentials", {0, "agent", "s3cret"}, "agent", "s3cret", 0},
        {"WrongPassword", {0, "agent", "s3cret"}, "agent", "wrong", EnterpriseInstaller::kProxyAuthenticationRequired},
        {"MissingCredentials", {0, "agent", "s3cret"}, "", "", EnterpriseInstaller::kProxyAuthenticationRequired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testpeers::TinyproxyPeer peer(c.options);
        ASSERT_TRUE(peer.Started()) << peer.Diagnostics();
        Listener server;
        std::thread accepter;
        if (c.code == 0)
            accepter = std::thread([&] {
                SOCKET s = server.Accept();
                DrainUntilClosed(s);
                ::closesocket(s);
            });
        const auto error = Check("http://127.0.0.1", server.Port(), ProxyOf(peer, c.login, c.password), 10000);
        EXPECT_EQ(error.GetCode(), c.code) << Text(error);
        if (accepter.joinable())
            accepter.join();
    }
}

TEST_F(ThroughTinyproxy, ReachesTheHttpsPeerDirectlyAndThroughTheProxy)
{
    testpeers::HttpPeer server;
    ASSERT_TRUE(server.Started()) << server.Failure();
    testpeers::TinyproxyPeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Diagnostics();
    const auto port = static_cast<uint32_t>(server.HttpsPort());
    for (const auto& proxy : {Http::ProxyServer{}, ProxyOf(peer)}) {
        SCOPED_TRACE(proxy.host.empty() ? "direct" : "proxied");
        const auto error = Check("https://localhost", port, proxy, 10000);
        EXPECT_EQ(error.GetCode(), 0u) << Text(error);
    }
}

TEST_F(ThroughTinyproxy, UnreachableTargetIsAnUnexpectedResponse)
{
    testpeers::TinyproxyPeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Diagnostics();
    const auto error = Check("127.0.0.1", ClosedLoopbackPort(), ProxyOf(peer), 10000);
    EXPECT_EQ(error.GetCode(), EnterpriseInstaller::kProxyUnexpectedResponse) << Text(error);
}

}  // namespace
