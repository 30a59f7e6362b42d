#include "curl_request_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agentcore/zolk_connection.h"
#include "agentcore/zolk_error.h"
#include "agentcore_test_util.h"
#include "silent_peer_test.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/environment.h"
#include "zolk_log_capture_test.h"

namespace {

using agentcore_test::Echo;
using agentcore_test::MakeRequest;
using agentcore_test::SecondsSince;
using namespace ZirnelClient;

class RequestExecutor : public testpeers::HttpPeerTest<> {
protected:
    // Runs the request on a borrowed handle; base empty means the "location".
    zolk_response_t Execute(const zolk_request_t& request, const std::string& base = "",
                            TransferLimits limits = {})
    {
        const CurlHandle handle = pool_.Borrow();
        try {
            zolk_response_t response = ExecuteCurlRequest(pool_, handle, request, base, peer_->HttpUrl(), limits);
            pool_.GiveBack(handle);
            return response;
        } catch (...) {
            pool_.GiveBack(handle);
            throw;
        }
    }

    // The code of the ZolkErrorException the request ends with (-1: none).
    int FailureCode(const zolk_request_t& request, const std::string& base, std::string* message = nullptr,
                    TransferLimits limits = {})
    {
        try {
            Execute(request, base, limits);
        } catch (const ZolkErrorException& error) {
            if (message != nullptr)
                *message = error.Message();
            return error.Code();
        }
        return -1;
    }

    CurlHandlePool pool_{4};
};

struct MethodCase {
    const char* method;
    const char* body;
    const char* sentBody;  // what reaches the peer
};

const MethodCase kMethodCases[] = {
    {"GET", "ignored", ""},
    {"POST", "{\"grant_type\":\"x\"}", "{\"grant_type\":\"x\"}"},
    {"POST", "", ""},
    {"PUT", "{\"port\":9000}", "{\"port\":9000}"},
    {"DELETE", "delete-body", "delete-body"},
    {"PATCH", "{\"a\":[1,2]}", "{\"a\":[1,2]}"},
};

TEST_F(RequestExecutor, EachMethodArrivesWithItsLineHeadersAndBody)
{
    testsupport::ScopedEnvironment unit("ZIRNEL_CONNECT_UNIT_NAME", nullptr);
    SetUnitName("");
    for (const MethodCase& c : kMethodCases) {
        SCOPED_TRACE(std::string(c.method) + " '" + c.body + "'");
        zolk_request_t request = MakeRequest(c.method, "/echo?q=1", c.body);
        request.headerLines = {"Content-Type: application/json", "X-Case: " + std::string(c.method)};
        const zolk_response_t response = Execute(request);
        ASSERT_EQ(response.status, 200);
        const Echo echo(response.body);
        EXPECT_EQ(echo.requestLine, std::string(c.method) + " /echo?q=1 HTTP/1.1");
        EXPECT_TRUE(echo.Has("Content-Type: application/json"));
        EXPECT_TRUE(echo.Has("X-Case: " + std::string(c.method)));
        EXPECT_TRUE(echo.Has("User-Agent: zolk-c/1.0"));
        EXPECT_EQ(echo.CountName("X-Unit-Name"), 0u);
        EXPECT_EQ(echo.body, c.sentBody);
        if (std::string(c.method) != "GET") {
            EXPECT_TRUE(echo.Has("Content-Length: " + std::to_string(std::string(c.body).size())));
        } else {
            EXPECT_EQ(echo.CountName("Content-Length"), 0u);
        }
        // Every line of the reply's header blocks (an upload's interim
        // "100 Continue" block among them), the final status line included.
        EXPECT_NE(std::find(response.headerLines.begin(), response.headerLines.end(), "HTTP/1.1 200 OK"),
                  response.headerLines.end());
        ASSERT_FALSE(response.headerLines.empty());
        EXPECT_EQ(response.headerLines.back(), "");
    }
}

TEST_F(RequestExecutor, HeadAsksForHeadersOnly)
{
    const zolk_response_t response = Execute(MakeRequest("HEAD", "/echo", "body"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    ASSERT_FALSE(response.headerLines.empty());
    EXPECT_EQ(response.headerLines.front(), "HTTP/1.1 200 OK");
    // The handle serves a GET with a body afterwards.
    const zolk_response_t after = Execute(MakeRequest("POST", "/echo", "next"));
    EXPECT_EQ(Echo(after.body).body, "next");
}

TEST_F(RequestExecutor, MethodOutsideTheListFailsBeforeAnythingIsSent)
{
    agentcore_test::SilentPeer silent(5);
    const std::string base = "http://127.0.0.1:" + std::to_string(silent.Port());
    for (const char* method : {"get", "OPTIONS", "", "POST "}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(FailureCode(MakeRequest(method, "/x"), base), kZolkInvalidArgument);
    }
    EXPECT_EQ(silent.Accepted(), 0);
}

// A header line comes from the caller or carries a token that a server gave:
// a line break inside it would add header lines of its own, or end the
// header block early and start the body.
TEST_F(RequestExecutor, HeaderLineWithALineBreakFailsBeforeAnythingIsSent)
{
    agentcore_test::SilentPeer silent(5);
    const std::string base = "http://127.0.0.1:" + std::to_string(silent.Port());
    for (const char* line : {"Authorization: Bearer a\r\nX-Injected: yes", "X-Token: a\nX-Injected: yes",
                             "X-Token: a\rX-Injected: yes", "X-Token: a\r\n\r\nGET /other HTTP/1.1", "secret-value\r\n"}) {
        SCOPED_TRACE(line);
        zolk_request_t request = MakeRequest("POST", "/x", "body");
        request.headerLines = {"Content-Type: application/json", line};
        std::string message;
        EXPECT_EQ(FailureCode(request, base, &message), kZolkInvalidArgument);
        // The value may be a secret: the error names the header only.
        EXPECT_EQ(message.find("Bearer"), std::string::npos) << message;
        EXPECT_EQ(message.find("X-Injected"), std::string::npos) << message;
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
    EXPECT_EQ(silent.Accepted(), 0);
    // The peer that answers sees no line a header value smuggled in.
    zolk_request_t request = MakeRequest("GET", "/echo", "");
    request.headerLines = {"X-Token: a\r\nX-Injected: yes"};
    EXPECT_EQ(FailureCode(request, ""), kZolkInvalidArgument);
}

struct UnitCase {
    const char* name;
    const char* environment;  // null: unset
    const char* library;
    const char* expectedLine;  // null: no X-Unit-Name line
};

const UnitCase kUnitCases[] = {
    {"Library", nullptr, "unit-lib", "X-Unit-Name: unit-lib"},
    {"EnvironmentWins", "unit-env", "unit-lib", "X-Unit-Name: unit-env"},
    {"EmptyEnvironmentSilences", "", "unit-lib", nullptr},
    {"Neither", nullptr, "", nullptr},
};

TEST_F(RequestExecutor, UnitNameLineFollowsTheEnvironmentThenTheLibrary)
{
    for (const UnitCase& c : kUnitCases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // The C run time removes a variable set to an empty value.
        if (c.environment != nullptr && *c.environment == '\0')
            continue;
#endif
        testsupport::ScopedEnvironment unit("ZIRNEL_CONNECT_UNIT_NAME", c.environment);
        SetUnitName(c.library);
        zolk_request_t request = MakeRequest("GET", "/echo");
        request.headerLines = {"X-Before: 1"};
        const Echo echo(Execute(request).body);
        EXPECT_EQ(echo.CountName("X-Unit-Name"), c.expectedLine != nullptr ? 1u : 0u);
        if (c.expectedLine != nullptr) {
            EXPECT_TRUE(echo.Has(c.expectedLine));
        }
    }
    SetUnitName("");
}

TEST_F(RequestExecutor, ExplicitBaseWinsOverTheLocation)
{
    const zolk_response_t response = Execute(MakeRequest("GET", "status/204"), peer_->HttpUrl() + "/");
    EXPECT_EQ(response.status, 204);
}

TEST_F(RequestExecutor, TransferFailuresCarryLibcurlsText)
{
    agentcore_test::ZolkLogCapture log;
    std::string message;
    EXPECT_EQ(FailureCode(MakeRequest("GET", "/"), "http://127.0.0.1:" + std::to_string(agentcore_test::ClosedPort()),
                          &message),
              kZolkConnectionError);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(log.Count("level=err; message=failed to perform request '" + message + "'"), 1u) << log.All();
    EXPECT_EQ(FailureCode(MakeRequest("GET", "/"), "gopherx://127.0.0.1/"), kZolkUnsupportedProtocol);
}

// A reply lives in memory: one above the HTTP layer's ceiling is an unusable
// reply, refused before its body comes when its length is announced.
TEST_F(RequestExecutor, ReplyAboveTheCeilingIsRefused)
{
    for (const agentcore_test::OversizedReply& reply : agentcore_test::OversizedReplies()) {
        SCOPED_TRACE(reply.name);
        agentcore_test::ZolkLogCapture log;
        std::string message;
        EXPECT_EQ(FailureCode(MakeRequest("GET", reply.path), "", &message), kZolkBadResponse);
        EXPECT_EQ(message, "GET " + reply.path.substr(0, reply.path.find('?')) + ": the reply is larger than 256 MiB");
        EXPECT_EQ(log.Count("level=err; message=failed to perform request '" + message + "'"), 1u) << log.All();
    }
    // The handle goes on with the next request.
    EXPECT_EQ(Execute(MakeRequest("GET", "/status/200?body=fine")).body, "fine");
}

// Nothing but the request options' retry budget would otherwise end a
// request to a peer that accepted and went quiet, and a budget cannot end a
// transfer that never returns.
TEST_F(RequestExecutor, SilentPeerEndsTheTransfer)
{
    agentcore_test::SilentPeer silent(20);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureCode(MakeRequest("POST", "/", "x"), "http://127.0.0.1:" + std::to_string(silent.Port()), nullptr,
                          TransferLimits{5, 1}),
              kZolkConnectionError);
    EXPECT_LT(SecondsSince(start), 6.0);
}

TEST_F(RequestExecutor, ProgressCallbackCanStopTheTransfer)
{
    zolk_request_t request = MakeRequest("GET", "/slow?delay=3000&n=10");
    int calls = 0;
    request.progress = [](uint32_t, uint32_t, uint32_t, uint32_t, uint8_t* cancel, uintptr_t user) {
        ++*reinterpret_cast<int*>(user);
        *cancel = 1;
    };
    request.progressUser = reinterpret_cast<uintptr_t>(&calls);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureCode(request, ""), kZolkConnectionError);
    EXPECT_GE(calls, 1);
    EXPECT_LT(SecondsSince(start), 2.5);
}

TEST_F(RequestExecutor, VerboseOutputMasksCredentials)
{
    testsupport::ScopedEnvironment verbose("ZIRNEL_CONNECT_VERBOSE", "1");
    zolk_request_t request = MakeRequest("POST", "/echo", "client_secret=sec-SECRET-2&x=1");
    request.headerLines = {"Authorization: Bearer tok-SECRET-1", "X-Forward-Authorization: Bearer fwd-SECRET-4"};
    request.userName = "user";
    request.password = "pw-SECRET-3";
    testing::internal::CaptureStderr();
    const zolk_response_t response = Execute(request);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(output.find("> POST /echo HTTP/1.1"), std::string::npos) << output;
    EXPECT_NE(output.find("Authorization: *****"), std::string::npos) << output;
    EXPECT_EQ(output.find("SECRET"), std::string::npos) << output;
}

}  // namespace
