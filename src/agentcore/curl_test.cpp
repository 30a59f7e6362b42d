#include "agentcore/curl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agentcore_test_util.h"
#include "silent_peer_test.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/environment.h"

namespace {

using agentcore_test::Echo;
using agentcore_test::SecondsSince;
using ZirnelClient::Curl;

class CurlWrapper : public testpeers::HttpPeerTest<> {
protected:
    // A wrapper that trusts the peer's CA and checks host and peer.
    static std::unique_ptr<Curl> Trusting()
    {
        auto curl = std::make_unique<Curl>(true, true);
        curl->SetCaFile(peer_->CaFile());
        return curl;
    }
};

std::string PerformFailure(Curl& curl, const std::string& method, const std::string& url)
{
    try {
        curl.Perform(method, url, {}, "");
    } catch (const Curl::Exception& error) {
        return error.what();
    }
    return "(no failure)";
}

// A failed transfer's text: the step, the request without its query, the cause.
std::string Step(const char* step, const char* request, CURLcode code)
{
    return std::string(step) + ": " + request + ": " + curl_easy_strerror(code);
}

struct TlsCase {
    const char* name;
    bool verifyHost;
    bool verifyPeer;
    bool otherCa;      // trust the unrelated CA instead of the peer's
    bool otherName;    // the listener whose certificate names another host
    CURLcode expected;
};

const TlsCase kTlsCases[] = {
    {"TrustedAndNamed", true, true, false, false, CURLE_OK},
    {"WrongCa", true, true, true, false, CURLE_PEER_FAILED_VERIFICATION},
    {"WrongCaUnchecked", true, false, true, false, CURLE_OK},
    {"WrongHost", true, true, false, true, CURLE_PEER_FAILED_VERIFICATION},
    // The chain is checked, the name is not.
    {"WrongHostUnchecked", false, true, false, true, CURLE_OK},
    {"WrongHostUncheckedWrongCa", false, true, true, true, CURLE_PEER_FAILED_VERIFICATION},
};

TEST_F(CurlWrapper, TlsChecksFollowTheSwitches)
{
    for (const TlsCase& c : kTlsCases) {
        SCOPED_TRACE(c.name);
        Curl curl(c.verifyHost, c.verifyPeer);
        curl.SetCaFile(c.otherCa ? peer_->OtherCaFile() : peer_->CaFile());
        const std::string url = (c.otherName ? peer_->HttpsOtherUrl() : peer_->HttpsUrl()) + "/status/200";
        if (c.expected == CURLE_OK) {
            const zolk_response_t response = curl.Perform("GET", url, {}, "");
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body, "status 200");
        } else {
            EXPECT_EQ(PerformFailure(curl, "GET", url), Step("Perform::perform", "GET /status/200", c.expected));
        }
    }
}

struct CurlMethodCase {
    const char* method;
    const char* body;
};

const CurlMethodCase kCurlMethodCases[] = {
    {"GET", ""}, {"POST", "{\"a\":1}"}, {"PUT", "put-body"}, {"DELETE", "delete-body"}, {"PATCH", "patch-body"},
    {"POST", ""},
};

TEST_F(CurlWrapper, EachMethodReachesThePeerWithItsHeadersAndBody)
{
    auto curl = Trusting();
    for (const CurlMethodCase& c : kCurlMethodCases) {
        SCOPED_TRACE(std::string(c.method) + " '" + c.body + "'");
        const zolk_response_t response = curl->Perform(
            c.method, peer_->HttpsUrl() + "/echo?x=1", {"X-Case: " + std::string(c.method), "Accept: text/plain"},
            c.body);
        ASSERT_EQ(response.status, 200);
        const Echo echo(response.body);
        EXPECT_EQ(echo.requestLine, std::string(c.method) + " /echo?x=1 HTTP/1.1");
        EXPECT_TRUE(echo.Has("X-Case: " + std::string(c.method)));
        EXPECT_TRUE(echo.Has("Accept: text/plain"));
        EXPECT_TRUE(echo.Has("Content-Length: " + std::to_string(std::string(c.body).size())));
        EXPECT_EQ(echo.body, c.body);
        // The reply's header block, status line first and empty line last.
        ASSERT_GE(response.headerLines.size(), 2u);
        EXPECT_EQ(response.headerLines.front(), "HTTP/1.1 200 OK");
        EXPECT_EQ(response.headerLines.back(), "");
    }
}

TEST_F(CurlWrapper, HeadAsksForNoBodyAndCollectsNoHeaders)
{
    auto curl = Trusting();
    const zolk_response_t response = curl->Perform("HEAD", peer_->HttpsUrl() + "/echo", {}, "");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_TRUE(response.headerLines.empty());
}

// A request after a HEAD must not inherit its no-body switch (its body would
// go nowhere and the reply's body would not be read), and a HEAD after a
// request must not send that request's freed header list.
TEST_F(CurlWrapper, CallsDoNotInheritEachOthersOptions)
{
    auto curl = Trusting();
    const std::string echo = peer_->HttpsUrl() + "/echo";
    curl->Perform("POST", echo, {"X-First: 1"}, "first");
    EXPECT_EQ(curl->Perform("HEAD", echo, {}, "").status, 200);
    const zolk_response_t afterHead = curl->Perform("POST", echo, {"X-Second: 2"}, "second");
    ASSERT_EQ(afterHead.status, 200);
    const Echo second(afterHead.body);
    EXPECT_EQ(second.requestLine, "POST /echo HTTP/1.1");
    EXPECT_EQ(second.body, "second");
    EXPECT_TRUE(second.Has("X-Second: 2"));
    EXPECT_FALSE(second.HasName("X-First"));
    // The HEAD's five seconds do not cut a later slow reply.
    const auto start = std::chrono::steady_clock::now();
    const zolk_response_t slow = curl->Perform("GET", peer_->HttpsUrl() + "/slow?delay=6000&n=4", {}, "");
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.body.size(), 4u);
    EXPECT_GE(SecondsSince(start), 5.5);
}

TEST_F(CurlWrapper, ErrorStatusComesBackWithItsBody)
{
    auto curl = Trusting();
    const zolk_response_t response = curl->Perform("GET", peer_->HttpsUrl() + "/status/404?body=missing", {}, "");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "missing");
}

// A reply lives in memory: one above the HTTP layer's ceiling fails the
// transfer, before its body comes when its length is announced.
TEST_F(CurlWrapper, ReplyAboveTheCeilingIsRefused)
{
    auto curl = Trusting();
    for (const agentcore_test::OversizedReply& reply : agentcore_test::OversizedReplies()) {
        SCOPED_TRACE(reply.name);
        EXPECT_EQ(PerformFailure(*curl, "GET", peer_->HttpUrl() + reply.path),
                  "Perform::perform: GET " + reply.path.substr(0, reply.path.find('?')) +
                      ": the reply is larger than 256 MiB");
    }
    EXPECT_EQ(curl->Perform("GET", peer_->HttpUrl() + "/status/200?body=fine", {}, "").body, "fine");
}

TEST_F(CurlWrapper, SilentPeerEndsAHeadAfterFiveSeconds)
{
    agentcore_test::SilentPeer silent(30);
    Curl curl(true, true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PerformFailure(curl, "HEAD", "http://127.0.0.1:" + std::to_string(silent.Port()) + "/"),
              Step("Perform::perform", "HEAD /", CURLE_OPERATION_TIMEDOUT));
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 10.0);
}

// Every method is bounded, not only HEAD: a peer that never answers a POST
// ends it once nothing has moved for the silence limit.
TEST_F(CurlWrapper, SilentPeerEndsEveryMethod)
{
    agentcore_test::SilentPeer silent(20);
    Curl curl(true, true, ZirnelClient::TransferLimits{5, 2});
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    for (const char* method : {"POST", "GET"}) {
        SCOPED_TRACE(method);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(PerformFailure(curl, method, url),
                  Step("Perform::perform", (std::string(method) + " /").c_str(), CURLE_OPERATION_TIMEDOUT));
        EXPECT_LT(SecondsSince(start), 10.0);
    }
}

TEST_F(CurlWrapper, ProxyStaysForEveryRequestUntilChanged)
{
    // An unreachable proxy from the environment is ignored once the proxy is
    // set to none, and a set proxy holds for later requests too.
    const std::string closed = "http://127.0.0.1:" + std::to_string(agentcore_test::ClosedPort());
    testsupport::ScopedEnvironment environment("http_proxy", closed.c_str());
    Curl curl(true, true);
    const std::string url = peer_->HttpUrl() + "/status/200";
    curl.SetProxy(closed);
    EXPECT_EQ(PerformFailure(curl, "GET", url), Step("Perform::perform", "GET /status/200", CURLE_COULDNT_CONNECT));
    EXPECT_EQ(PerformFailure(curl, "GET", url), Step("Perform::perform", "GET /status/200", CURLE_COULDNT_CONNECT));
    curl.SetProxy("");
    EXPECT_EQ(curl.Perform("GET", url, {}, "").status, 200);
    EXPECT_EQ(curl.Perform("POST", url, {}, "x").status, 200);
}

TEST_F(CurlWrapper, UnsupportedSchemeNamesTheStep)
{
    Curl curl(true, true);
    EXPECT_EQ(PerformFailure(curl, "GET", "gopherx://127.0.0.1/"),
              Step("Perform::perform", "GET /", CURLE_UNSUPPORTED_PROTOCOL));
}

// A failed transfer names the request, but not the parts of its address that
// carry secrets: the user and password, the query and the fragment.
TEST_F(CurlWrapper, AFailedTransferNamesTheRequestWithoutItsSecrets)
{
    Curl curl(true, true);
    const std::string port = std::to_string(agentcore_test::ClosedPort());
    const std::string text =
        PerformFailure(curl, "POST", "http://user:pw-s3cret@127.0.0.1:" + port + "/idp/token?secret=q-s3cret#f-s3cret");
    EXPECT_EQ(text, Step("Perform::perform", "POST /idp/token", CURLE_COULDNT_CONNECT));
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

// A header value may be a token a server gave or a caller's value: a line
// break inside it would add header lines of its own or end the header block
// early, so such a request is refused before it is sent, and its text names
// the header but never the value.
struct BrokenHeaderCase {
    const char* line;
    const char* name;  // as the failure names it
};

const BrokenHeaderCase kBrokenHeaderCases[] = {
    {"Authorization: Bearer tok-s3cret\r\nX-Injected: yes", "Authorization"},
    {"X-Token: s3cret\nX-Injected: yes", "X-Token"},
    {"X-Token: s3cret\rX-Injected: yes", "X-Token"},
    {"X-Token: s3cret\r\n\r\nGET /other HTTP/1.1", "X-Token"},
    {"s3cret\r\nX-Injected: yes", "(no name)"},
};

TEST_F(CurlWrapper, HeaderLineWithALineBreakFailsBeforeAnythingIsSent)
{
    agentcore_test::SilentPeer silent(5);
    Curl curl(true, true, ZirnelClient::TransferLimits{5, 2});
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/idp/token?q=1";
    for (const BrokenHeaderCase& c : kBrokenHeaderCases) {
        SCOPED_TRACE(c.line);
        std::string text = "(no failure)";
        try {
            curl.Perform("POST", url, {"Content-Type: application/json", c.line}, "{}");
        } catch (const Curl::Exception& error) {
            text = error.what();
        }
        EXPECT_EQ(text, "Perform::perform: POST /idp/token: request header '" + std::string(c.name) +
                            "' holds a line break");
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_EQ(text.find("X-Injected"), std::string::npos) << text;
    }
    EXPECT_EQ(silent.Accepted(), 0);
    // The handle stays usable: the next sound request goes through whole.
    const zolk_response_t response = curl.Perform("GET", peer_->HttpUrl() + "/echo", {"X-Token: a"}, "");
    ASSERT_EQ(response.status, 200);
    const Echo echo(response.body);
    EXPECT_TRUE(echo.Has("X-Token: a"));
    EXPECT_FALSE(echo.Has("X-Injected: yes"));
}

TEST_F(CurlWrapper, VerboseOutputMasksCredentials)
{
    testsupport::ScopedEnvironment verbose("ZIRNEL_CONNECT_VERBOSE", "1");
    auto curl = Trusting();
    testing::internal::CaptureStderr();
    const zolk_response_t response =
        curl->Perform("POST", peer_->HttpsUrl() + "/echo",
                      {"Authorization: Bearer tok-SECRET-1", "X-Forward-Authorization: Bearer fwd-SECRET-4",
                       "Content-Type: application/json"},
                      "{\"client_secret\":\"sec-SECRET-2\"}");
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(output.find("> POST /echo HTTP/1.1"), std::string::npos) << output;
    EXPECT_NE(output.find("Authorization: *****"), std::string::npos) << output;
    EXPECT_EQ(output.find("SECRET"), std::string::npos) << output;
}

TEST_F(CurlWrapper, VerboseZeroOrTextIsQuiet)
{
    for (const char* value : {"0", "abc"}) {
        SCOPED_TRACE(value);
        testsupport::ScopedEnvironment verbose("ZIRNEL_CONNECT_VERBOSE", value);
        auto curl = Trusting();
        testing::internal::CaptureStderr();
        EXPECT_EQ(curl->Perform("GET", peer_->HttpsUrl() + "/status/200", {}, "").status, 200);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(CurlWrapper, VerboseSwitchHoldsForTheHandlesLife)
{
    std::unique_ptr<Curl> curl;
    {
        testsupport::ScopedEnvironment verbose("ZIRNEL_CONNECT_VERBOSE", "1");
        curl = Trusting();
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(curl->Perform("GET", peer_->HttpsUrl() + "/status/200", {}, "").status, 200);
    EXPECT_EQ(curl->Perform("GET", peer_->HttpsUrl() + "/status/201", {}, "").status, 201);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("> GET /status/200 HTTP/1.1"), std::string::npos) << output;
    EXPECT_NE(output.find("> GET /status/201 HTTP/1.1"), std::string::npos) << output;
}

}  // namespace
