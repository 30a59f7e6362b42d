/*
 * Exercises location discovery and the pooled connection against in-process peers instead of a
 * real agent core. The fixture starts a peer that serves both the test pipe and the HTTP address
 * it reports, and scenarios set on the peer before a call choose how the pipe answers. An empty
 * base sends a request to the discovered location, while a given base sends it to another peer
 * that produces chosen statuses, delays or silence. Calls that may block run on detached threads
 * and report through futures with a time limit. The last group simulates an old Windows version,
 * where an info file takes the place of the pipe.
 */
#include "agentcore/zolk_connection.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agentcore/zolk_error.h"
#include "agentcore_test_util.h"
#include "foundation/secret_masking.h"
#include "silent_peer_test.h"
#include "testpeers/agentcore_peer.h"
#include "testpeers/http_peer.h"
#include "testsupport/environment.h"
#include "testsupport/logon_credential.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "zolk_log_capture_test.h"

#ifndef _WIN32
#include "winsim/processes.h"
#include "winsim/version_control.h"
#endif

namespace {

using agentcore_test::MakeRequest;
using namespace ZirnelClient;
using namespace std::chrono_literals;

constexpr const char* kTestPipe = "\\\\.\\pipe\\zirnel-test.sock";

// Makes text fit for a query value. Bytes outside the plain set become a percent sign and two hex
// digits: '{' is 0x7B, so c >> 4 gives 7 and c & 15 gives 11, which is 'B', and the result is %7B.
std::string PercentEncoded(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // The unsigned type matters: as a negative char, a byte above 127 would be outside what
    // isalnum accepts and would index kHex below its start.
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

// The outcome of a call that should throw ZolkErrorException.
struct Failure {
    bool thrown = false;
    // The -1 defaults differ from the 0 that a thrown discovery error carries as its HTTP status,
    // so an unset field can't pass for a real one.
    int code = -1;
    int httpStatus = -1;
    std::string message;
    std::string domain;
    std::string reason;
    std::string debugMessage;
};

// Runs the call and copies the exception's fields. Without a throw the defaults come back, with
// thrown false and code -1. Exceptions of other types pass through and fail the calling test.
template <class Call>
Failure ZolkFailure(Call call)
{
    Failure failure;
    try {
        call();
    } catch (const ZolkErrorException& error) {
        // Aggregate assignment: the order here must follow the order of the members in Failure, as
        // four of them are strings and a swap would still compile.
        failure = {true,           error.Code(),   error.HttpStatus(),  error.Message(),
                   error.Domain(), error.Reason(), error.DebugMessage()};
    }
    return failure;
}

// A call on a thread of its own, detached and sharing the connection, so a
// call that never returns fails its test instead of hanging the program.
std::future<Failure> PerformInBackground(const std::shared_ptr<ZolkConnection>& connection, zolk_request_t request,
                                         std::string base)
{
    // The thread and this function share the promise, so it stays alive in the detached thread
    // after this function has returned.
    auto promise = std::make_shared<std::promise<Failure>>();
    std::future<Failure> result = promise->get_future();
    // Captures are copies, not references, because the thread may outlive the test that started
    // it. The copied shared_ptr keeps the connection alive until Perform ends.
    std::thread([connection, request, base, promise] {
        Failure failure;
        try {
            const zolk_response_t response = connection->Perform(request, base);
            // Success fills in the HTTP status alone; thrown stays false and code stays -1.
            failure.httpStatus = response.status;
        } catch (const ZolkErrorException& error) {
            failure.thrown = true;
            failure.code = error.Code();
            failure.message = error.Message();
        } catch (const std::exception& error) {
            // The code stays -1 here, which tells this case apart from a ZolkErrorException.
            failure.thrown = true;
            failure.message = error.what();
        }
        promise->set_value(failure);
    }).detach();
    return result;
}

class ZolkConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testpeers::AgentCorePeerOptions options;
        // The iterator range widens the name one char at a time, which is enough because it is
        // plain ASCII.
        options.pipePath = std::wstring(kTestPipe, kTestPipe + std::char_traits<char>::length(kTestPipe));
        options.user = "Administrator";
        options.domain = "WINSIM-PC";  // the machine profile's computer name
        options.password = "Adm1n:pass";
        peer_ = std::make_unique<testpeers::AgentCorePeer>(options);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use peer_
        // without checking it.
        ASSERT_TRUE(peer_->Started()) << peer_->Failure();
    }

    std::shared_ptr<ZolkConnection> Connect(uint16_t handles = 32, TransferLimits limits = {})
    {
        return MakeZolkConnection(kTestPipe, handles, limits);
    }

    // Declared before peer_, so the machine is set up before the peer exists and is torn down
    // after it.
    testsupport::ScopedMachine machine_;
    std::unique_ptr<testpeers::AgentCorePeer> peer_;
};

TEST_F(ZolkConnectionTest, LocationComesFromThePipe)
{
    // Capturing starts before Connect, because the location line is logged in the connection's
    // constructor.
    agentcore_test::ZolkLogCapture log;
    const auto connection = Connect();
    EXPECT_EQ(connection->GetLocation(), peer_->Location());
    EXPECT_EQ(log.Count("level=inf; message=Zirnel location: " + peer_->Location()), 1u) << log.All();
    const std::vector<testpeers::AgentCoreRequest> asked = peer_->PipeRequests();
    // Exactly one pipe request: GetLocation answers from the stored value and does not ask the
    // pipe again.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].body, "GET /api/agent/v1/status HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

TEST_F(ZolkConnectionTest, ReplyFormsOfTheStatusAllGiveTheLocation)
{
    for (const char* scenario : {"fragments", "chunked", "no_reason"}) {
        SCOPED_TRACE(scenario);
        ASSERT_TRUE(peer_->SetPipeScenario(scenario)) << peer_->ControlFailure();
        // Each call opens the pipe anew, so a scenario set just before it applies without making a
        // new connection.
        EXPECT_EQ(DiscoverLocation(kTestPipe), peer_->Location());
    }
}

struct DiscoveryCase {
    const char* scenario;
    int code;
    const char* logStart;  // the error line's start, or null
};

const DiscoveryCase kDiscoveryCases[] = {
    {"error_status", kZolkServerError, nullptr},
    {"location_missing", kZolkBadResponse, "level=err; message=can't find 'location' field in json '"},
    {"location_number", kZolkBadResponse, "level=err; message=can't find 'location' field in json '"},
    {"not_json", kZolkBadResponse, "level=err; message=can't parse json '"},
    // Tokens and passwords would follow the location: never off this machine.
    {"location_remote", kZolkBadResponse, "level=err; message=zirnel location 'http://192.0.2.10:"},
};

TEST_F(ZolkConnectionTest, DiscoveryFailuresCarryTheirCodes)
{
    for (const DiscoveryCase& c : kDiscoveryCases) {
        SCOPED_TRACE(c.scenario);
        ASSERT_TRUE(peer_->SetPipeScenario(c.scenario)) << peer_->ControlFailure();
        agentcore_test::ZolkLogCapture log;
        // Discovery runs in the constructor, so the failure leaves MakeZolkConnection and no
        // connection object comes into being.
        const Failure failure = ZolkFailure([] { MakeZolkConnection(kTestPipe, 32); });
        EXPECT_TRUE(failure.thrown);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.httpStatus, 0);
        // An error status from the pipe throws with an empty message. The other cases carry the
        // masked reply body or the masked location.
        if (c.code == kZolkServerError)
            EXPECT_EQ(failure.message, "");
        else
            EXPECT_FALSE(failure.message.empty());
        if (c.logStart != nullptr) {
            bool found = false;
            // Compares only the start of each line, since the rest holds the reply or a port. With
            // position 0, rfind can match nowhere but at the beginning.
            for (const std::string& line : log.Lines())
                found = found || line.rfind(c.logStart, 0) == 0;
            EXPECT_TRUE(found) << log.All();
        }
    }
}

TEST_F(ZolkConnectionTest, MissingPipeIsAConnectionError)
{
    // This goes through DiscoverLocation directly, with a pipe name that no peer serves. A failure
    // to open is not PipeNotSupported, so the info file is not consulted.
    const Failure failure = ZolkFailure([] { DiscoverLocation("\\\\.\\pipe\\zirnel-nobody-here"); });
    EXPECT_TRUE(failure.thrown);
    EXPECT_EQ(failure.code, kZolkConnectionError);
    EXPECT_EQ(failure.message, "can't open pipe '\\\\.\\pipe\\zirnel-nobody-here', err code = 2");
}

// Anyone may serve a pipe of a free name first: a server that runs as
// another account than the agent core's (LocalSystem) is asked nothing, and
// its location would never be used.
TEST_F(ZolkConnectionTest, APipeServedByAnotherAccountIsRefused)
{
    SKIP_ON_REAL_WINDOWS("the pipe's server of the Windows build is a thread of this test program, which the check "
                         "trusts as itself, and no test process can run as another account there");
    // A name of its own, because the fixture's peer is already serving kTestPipe.
    const wchar_t kImpostorPipe[] = L"\\\\.\\pipe\\zirnel-impostor.sock";
    // An ordinary user's SID and the one of the built-in LocalService account: running as a
    // service account is not enough, it must be LocalSystem.
    for (const wchar_t* account : {L"S-1-5-21-1-2-3-1001", L"S-1-5-19"}) {
        SCOPED_TRACE(std::string(account, account + std::wcslen(account)));
        testpeers::AgentCorePeerOptions options;
        options.pipePath = kImpostorPipe;
        options.account = account;
        testpeers::AgentCorePeer impostor(options);
        ASSERT_TRUE(impostor.Started()) << impostor.Failure();
        agentcore_test::ZolkLogCapture log;
        const Failure failure = ZolkFailure([] { DiscoverLocation("\\\\.\\pipe\\zirnel-impostor.sock"); });
        EXPECT_TRUE(failure.thrown);
        EXPECT_EQ(failure.code, kZolkConnectionError);
        EXPECT_NE(failure.message.find("does not run as LocalSystem"), std::string::npos) << failure.message;
        EXPECT_EQ(log.Count("level=err; message=" + failure.message), 1u) << log.All();
        // The peer may have recorded a connection, but its body must be empty: the refusal comes
        // before the request is written. With nothing recorded the loop has nothing to check.
        for (const testpeers::AgentCoreRequest& request : impostor.PipeRequests())
            EXPECT_EQ(request.body, "");
    }
}

TEST_F(ZolkConnectionTest, BusyPipeFailsAfterItsRetries)
{
    ASSERT_TRUE(peer_->SetPipeScenario("busy")) << peer_->ControlFailure();
    std::string message;
    try {
        DiscoverLocation(kTestPipe);
    } catch (const ZolkErrorException& error) {
        // This text can't equal the expected one, so a busy pipe reported as ZolkErrorException
        // fails the comparison below. If nothing is thrown, message stays empty and fails it as
        // well.
        message = "code " + std::to_string(error.Code());
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    EXPECT_EQ(message, std::string("can't open pipe '") + kTestPipe + "', err code = 231");
}

struct CutReplyCase {
    const char* scenario;
    bool zolkError;        // thrown as ZolkErrorException (code 4), else runtime_error
    const char* expected;  // the whole text, or its start when `whole` is false
    bool whole;            // a start ending in "(": the system's words for the code follow
};

// Once the pipe is open, a failure names the pipe, the request and the cause
// (its kind and code kept), so a log line or a shown error says where to look.
TEST_F(ZolkConnectionTest, AFailureOnTheOpenPipeNamesPipeRequestAndCause)
{
    const std::string pipe = kTestPipe;
    const CutReplyCase cases[] = {
        {"early_close", false,
         "reading from pipe \\\\.\\pipe\\zirnel-test.sock failed for GET /api/agent/v1/status: err code = 109 (",
         false},
        {"cut_body", false,
         "reading from pipe \\\\.\\pipe\\zirnel-test.sock failed for GET /api/agent/v1/status: err code = 109 (",
         false},
        {"long_header", true,
         "pipe \\\\.\\pipe\\zirnel-test.sock, GET /api/agent/v1/status: reply from pipe refused: a header line is "
         "longer than 8192 bytes",
         true},
        {"garbage", false, "pipe \\\\.\\pipe\\zirnel-test.sock, GET /api/agent/v1/status: parsing error: HTTP/1.1 200",
         false},
    };
    for (const CutReplyCase& c : cases) {
        SCOPED_TRACE(c.scenario);
        ASSERT_TRUE(peer_->SetPipeScenario(c.scenario)) << peer_->ControlFailure();
        std::string text;
        try {
            DiscoverLocation(pipe);
            // Reached only when discovery returns. Without it, the text checks would merely report
            // an empty string and hide what went wrong.
            ADD_FAILURE() << "a cut or refused reply gave a location";
        } catch (const ZolkErrorException& error) {
            // The two handlers check the exception's type against the table, so a change from one
            // type to the other fails even when the text stays the same.
            EXPECT_TRUE(c.zolkError) << error.what();
            EXPECT_EQ(error.Code(), kZolkBadResponse);
            text = error.Message();
        } catch (const std::runtime_error& error) {
            EXPECT_FALSE(c.zolkError) << error.what();
            text = error.what();
        }
        const std::string expected = c.expected;
        if (c.whole) {
            EXPECT_EQ(text, expected);
        } else {
            EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
        }
        // Asks for at least one character between the brackets. For an expected start of n
        // characters, "()" gives a text of n + 1 and fails, while "(x)" gives n + 2 and passes.
        // The words themselves depend on the system and are not compared.
        if (expected.back() == '(') {
            EXPECT_TRUE(text.size() > expected.size() + 1 && text.back() == ')') << text;
        }
        // The reply's secrets stay masked in the context too.
        EXPECT_EQ(text.find("t0k3n"), std::string::npos) << text;
    }
}

// A request that the agent core takes and then drops unanswered fails with
// its method, its path and libcurl's cause, so a log line or a shown error
// says where to look; the query, headers, body and credentials, which carry
// the secrets, stay out.
TEST_F(ZolkConnectionTest, AFailedRequestNamesMethodPathAndCauseWithoutSecrets)
{
    const auto connection = Connect();
    ASSERT_TRUE(peer_->AddFault("/api/agent/v1/units", 0, "")) << peer_->ControlFailure();
    // Query, body, header, user name and password each hold a different value that contains
    // "s3cret", so one search for that word covers them all.
    zolk_request_t request =
        MakeRequest("POST", "/api/agent/v1/units?access_token=q-s3cret", "{\"password\":\"b-s3cret\"}");
    request.headerLines = {"Authorization: Bearer h-s3cret"};
    request.userName = "u-s3cret";
    request.password = "p-s3cret";
    // Created before the request starts, since the error line is logged on the background thread.
    agentcore_test::ZolkLogCapture log;
    auto failed = PerformInBackground(connection, request, "");
    // Released once the peer holds it: the connection ends without a reply.
    for (int wait = 0; wait < 100 && failed.wait_for(50ms) == std::future_status::timeout; ++wait)
        ASSERT_TRUE(peer_->ReleaseHeld()) << peer_->ControlFailure();
    ASSERT_EQ(failed.wait_for(20s), std::future_status::ready);
    const Failure failure = failed.get();
    EXPECT_TRUE(failure.thrown);
    EXPECT_EQ(failure.code, kZolkConnectionError);
    // The path ends before the question mark: the query with its token is left out.
    EXPECT_EQ(failure.message, "POST /api/agent/v1/units: Empty reply from server");
    EXPECT_EQ(log.Count("level=err; message=failed to perform request '" + failure.message + "'"), 1u) << log.All();
    EXPECT_EQ(failure.message.find("s3cret"), std::string::npos) << failure.message;
    EXPECT_EQ(log.All().find("s3cret"), std::string::npos) << log.All();
}

TEST_F(ZolkConnectionTest, RefreshKeepsTheOldLocationOnFailure)
{
    const auto connection = Connect();
    ASSERT_TRUE(peer_->SetPipeScenario("location_remote")) << peer_->ControlFailure();
    // DiscoverLocation throws before RefreshLocation assigns anything, so the next line must still
    // see the first location.
    EXPECT_EQ(ZolkFailure([&] { connection->RefreshLocation(); }).code, kZolkBadResponse);
    EXPECT_EQ(connection->GetLocation(), peer_->Location());
    ASSERT_TRUE(peer_->SetPipeScenario("ok")) << peer_->ControlFailure();
    // Starts after the failed refresh, so the count of one belongs to the successful refresh
    // alone.
    agentcore_test::ZolkLogCapture log;
    connection->RefreshLocation();
    EXPECT_EQ(log.Count("level=inf; message=Refreshed zirnel location: " + peer_->Location()), 1u) << log.All();
}

struct ConnectionMethodCase {
    const char* method;
    const char* body;
    // What the peer must receive. It differs from body only for GET, whose body is dropped.
    const char* sentBody;
};

const ConnectionMethodCase kConnectionMethodCases[] = {
    {"GET", "not sent", ""},          {"POST", "{\"user\":\"u\"}", "{\"user\":\"u\"}"},
    {"PUT", "{\"port\":9000}", "{\"port\":9000}"}, {"DELETE", "{\"id\":\"1\"}", "{\"id\":\"1\"}"},
    {"PATCH", "{\"a\":1}", "{\"a\":1}"},   {"HEAD", "", ""},
};

TEST_F(ZolkConnectionTest, EachMethodArrivesAtTheAgentCoreAsSent)
{
    // Set before the connection is made; its value must arrive as the X-Unit-Name header of each
    // request.
    testsupport::ScopedEnvironment unit("ZIRNEL_CONNECT_UNIT_NAME", "unit-7");
    const auto connection = Connect();
    for (const ConnectionMethodCase& c : kConnectionMethodCases) {
        SCOPED_TRACE(c.method);
        // Clears what the peer recorded in the round before; otherwise the check for exactly one
        // request would fail from the second method on.
        ASSERT_TRUE(peer_->Reset()) << peer_->ControlFailure();
        zolk_request_t request = MakeRequest(c.method, "/api/agent/v1/unit?x=1", c.body);
        request.headerLines = {"Content-Type: application/json", "Authorization: Bearer t0k"};
        const zolk_response_t response = connection->Perform(request, "");
        EXPECT_EQ(response.status, 200);
        const std::vector<testpeers::AgentCoreRequest> seen = peer_->HttpRequests();
        ASSERT_EQ(seen.size(), 1u) << peer_->ControlFailure();
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].target, "/api/agent/v1/unit?x=1");
        EXPECT_EQ(seen[0].body, c.sentBody);
        EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
        EXPECT_EQ(seen[0].Header("Authorization"), "Bearer t0k");
        EXPECT_EQ(seen[0].Header("User-Agent"), "zolk-c/1.0");
        EXPECT_EQ(seen[0].Header("X-Unit-Name"), "unit-7");
        const std::string method = c.method;
        // GET and HEAD are left out, as they send no body here. For PUT the body {"port":9000} has
        // 13 characters, so the header must read 13.
        if (method != "GET" && method != "HEAD") {
            EXPECT_EQ(seen[0].Header("Content-Length"), std::to_string(std::string(c.body).size()));
        }
    }
}

TEST_F(ZolkConnectionTest, RequestTurnsAnErrorStatusIntoItsCode)
{
    testpeers::HttpPeer http;
    ASSERT_TRUE(http.Started()) << http.Failure();
    const auto connection = Connect();
    // The peer sends this text back as the reply's body. It travels in the query, so its quotes
    // and braces must be percent-encoded first.
    const std::string body = "{\"domain\":\"idp\",\"code\":\"bad_password\",\"debug\":{\"msg\":\"no such user\"},"
                             "\"refresh_token\":\"tok-SECRET\"}";
    const Failure failure = ZolkFailure([&] {
        connection->Request(MakeRequest("GET", "/status/401?body=" + PercentEncoded(body)), http.HttpUrl());
    });
    EXPECT_TRUE(failure.thrown);
    EXPECT_EQ(failure.code, kZolkBadCredentials);
    EXPECT_EQ(failure.httpStatus, 401);
    // The body is the message, with its secrets masked; the members are read
    // from the reply itself.
    EXPECT_NE(failure.message.find("\"domain\":\"idp\""), std::string::npos) << failure.message;
    EXPECT_NE(failure.message.find("no such user"), std::string::npos) << failure.message;
    EXPECT_NE(failure.message.find("\"code\":\"bad_password\""), std::string::npos) << failure.message;
    EXPECT_EQ(failure.message.find("SECRET"), std::string::npos) << failure.message;
    EXPECT_EQ(failure.domain, "idp");
    EXPECT_EQ(failure.reason, "bad_password");
    // Taken from the msg member inside the nested debug object, not from the top level.
    EXPECT_EQ(failure.debugMessage, "no such user");
    // The same connection after the failure: status 200 maps to 0, so Request returns the bare
    // body instead of throwing.
    EXPECT_EQ(connection->Request(MakeRequest("GET", "/status/200?body=fine"), http.HttpUrl()), "fine");
    // The failed request gave its handle back: the connection goes on.
    EXPECT_EQ(connection->Request(MakeRequest("GET", "/api/agent/v1/status"), ""),
              "{\"method\": \"GET\", \"path\": \"/api/agent/v1/status\"}");
}

// The header fields of a reply reach the caller with their values as HTTP
// reads them: the blanks around a value are not part of it, and an empty
// value is still a field.
TEST_F(ZolkConnectionTest, ReplyHeaderFieldsKeepTheirValues)
{
    testpeers::HttpPeer http;
    ASSERT_TRUE(http.Started()) << http.Failure();
    const auto connection = Connect();
    // The third value is encoded so that its blanks and tab survive the request line. Of "  v w
    // \t" the outer blanks go and the inner one stays, which leaves "v w".
    const zolk_response_t response = connection->Perform(
        MakeRequest("GET", "/status/200?h=X-Empty:&h=X-Flag:1&h=X-Pad:" + PercentEncoded("  v w \t")),
        http.HttpUrl());
    ASSERT_EQ(response.status, 200);
    std::vector<std::pair<std::string, std::string>> seen;
    ForEachResponseHeader(
        response,
        [](const char* name, const char* value, void* user) {
            // The callback is a plain function pointer and can't capture, so the vector comes in
            // through the user pointer.
            auto* fields = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
            // Keeps the fields this test asked for and drops those the peer adds by itself, whose
            // values are not fixed.
            if (std::string(name).rfind("X-", 0) == 0)
                fields->emplace_back(name, value);
        },
        &seen);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"X-Empty", ""}, {"X-Flag", "1"}, {"X-Pad", "v w"}};
    EXPECT_EQ(seen, expected);
}

// With 32 handles the 33rd of 33 simultaneous requests waits for one of the
// others to end: the peer never sees more than 32 at once.
TEST_F(ZolkConnectionTest, ThirtyThirdRequestWaitsForAHandle)
{
    // This peer accepts connections without replying, so each request keeps its handle until its
    // connection ends.
    agentcore_test::SilentPeer holding(5);
    const std::string base = "http://127.0.0.1:" + std::to_string(holding.Port());
    const auto connection = Connect(32);
    std::vector<std::future<Failure>> calls;
    for (int i = 0; i < 33; ++i)
        calls.push_back(PerformInBackground(connection, MakeRequest("GET", "/"), base));
    // Waits up to about 5 seconds for the first 32 connections, as the threads start at their own
    // pace.
    for (int wait = 0; wait < 100 && holding.Accepted() < 32; ++wait)
        std::this_thread::sleep_for(50ms);
    // Gives a 33rd request that was wrongly let through time to show up; checking at once could
    // pass by luck.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(holding.Accepted(), 32);
    for (auto& call : calls) {
        ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
        const Failure failure = call.get();
        // Each call, the late one too, ends without a reply and so as a connection error, not as a
        // wait that never finishes.
        EXPECT_EQ(failure.code, kZolkConnectionError) << failure.message;
    }
    // The count reaches 33 only now: the waiting request went out after another one had given back
    // its handle, even though that one had failed.
    EXPECT_EQ(holding.Accepted(), 33);
}

TEST_F(ZolkConnectionTest, ThirtyThreeRequestsAllArrive)
{
    const auto connection = Connect(32);
    std::vector<std::future<Failure>> calls;
    // Each request has a path of its own, n0 to n32, and all share a pool of 32 handles.
    for (int i = 0; i < 33; ++i)
        calls.push_back(PerformInBackground(connection, MakeRequest("GET", "/api/agent/v1/n" + std::to_string(i)), ""));
    for (auto& call : calls) {
        ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
        const Failure failure = call.get();
        EXPECT_FALSE(failure.thrown) << failure.message;
        EXPECT_EQ(failure.httpStatus, 200);
    }
    // Counted at the peer, so a request that was answered but sent twice would show as well.
    EXPECT_EQ(peer_->HttpRequests().size(), 33u);
}

// Requests in flight at a reset end one way or the other; lending resumes
// when all of them have, whether they failed or came back well.
TEST_F(ZolkConnectionTest, ResetWithRequestsInFlightEnds)
{
    testpeers::HttpPeer http;
    ASSERT_TRUE(http.Started()) << http.Failure();
    agentcore_test::SilentPeer holding(4);
    const std::string quiet = "http://127.0.0.1:" + std::to_string(holding.Port());
    // Four handles: three for the requests held in flight and one for the polling below.
    const auto connection = Connect(4);
    auto slow1 = PerformInBackground(connection, MakeRequest("GET", "/slow?delay=3000&n=8"), http.HttpUrl());
    auto slow2 = PerformInBackground(connection, MakeRequest("GET", "/slow?delay=3000&n=8"), http.HttpUrl());
    auto failing = PerformInBackground(connection, MakeRequest("GET", "/"), quiet);
    // All three in flight (the peers have them) before the reset; the fourth
    // handle asks.
    for (int wait = 0; wait < 100; ++wait) {
        // Perform gives the fourth handle back before it returns, so only the three long requests
        // still hold one when the loop ends and the pool is reset.
        const zolk_response_t count = connection->Perform(MakeRequest("GET", "/count?path=/slow"), http.HttpUrl());
        if (count.body == "0 2" && holding.Accepted() == 1)
            break;
        std::this_thread::sleep_for(50ms);
    }
    connection->ResetPool();
    // Started after the reset, with the slow requests still running. It must not get a handle yet,
    // so its future has to stay unready for the 300 ms.
    auto later = PerformInBackground(connection, MakeRequest("GET", "/api/agent/v1/after"), "");
    EXPECT_EQ(later.wait_for(300ms), std::future_status::timeout);

    for (auto* call : {&slow1, &slow2}) {
        ASSERT_EQ(call->wait_for(20s), std::future_status::ready);
        const Failure ended = call->get();
        // The reset doesn't cut off a transfer that ends well; both slow replies arrive complete.
        EXPECT_FALSE(ended.thrown) << ended.message;
        EXPECT_EQ(ended.httpStatus, 200);
    }
    ASSERT_EQ(failing.wait_for(20s), std::future_status::ready);
    const Failure aborted = failing.get();
    // For this code Perform skips GiveBack, because the reset has already counted the handle. The
    // later request succeeding below shows that the count still comes out right.
    EXPECT_EQ(aborted.code, kZolkAborted);
    EXPECT_EQ(aborted.message, "request is aborted from client's side");

    ASSERT_EQ(later.wait_for(20s), std::future_status::ready);
    const Failure after = later.get();
    EXPECT_FALSE(after.thrown) << after.message;
    EXPECT_EQ(after.httpStatus, 200);
}

TEST_F(ZolkConnectionTest, SingleSignOnAuthenticatesAsTheLoggedOnUser)
{
    if (!testsupport::CanSupplyLogonPassword())
        GTEST_SKIP() << "the logged-on user's password on Windows is the logon's own, which the peer cannot know";
    // The peer knows the logged-on user (under Wine the one running the
    // test) and the password the test machine gives it.
    const testsupport::LogonAccount account = testsupport::LoggedOnAccount();
    ASSERT_FALSE(account.user.empty()) << "the logged-on user's name cannot be read";
    // Destroyed first, because the new peer serves the same pipe name. Assigning directly would
    // construct the new peer while the old one still held that name.
    peer_.reset();
    testpeers::AgentCorePeerOptions options;
    options.pipePath = std::wstring(kTestPipe, kTestPipe + std::char_traits<char>::length(kTestPipe));
    options.user = account.user;
    options.domain = account.domain;
    options.password = "Adm1n:pass";
    peer_ = std::make_unique<testpeers::AgentCorePeer>(options);
    ASSERT_TRUE(peer_->Started()) << peer_->Failure();
    ASSERT_TRUE(peer_->RequireNtlm("/idp/")) << peer_->ControlFailure();
    const auto connection = Connect();
    zolk_request_t request = MakeRequest("POST", "/idp/clients", "{\"name\":\"installer\"}");
    request.singleSignOn = 1;
    // The authentication results the peer should record, in order. The list depends on the
    // platform: outside Wine the refused anonymous attempt comes first.
    std::vector<std::string> expected;
    if (!testsupport::UnderWine()) {
        // No logon password known: an anonymous exchange, which is refused.
        // (Wine's NTLM without a password sends no answer at all.)
        EXPECT_EQ(connection->Perform(request, "").status, 401);
        expected.push_back("refused");
    }
    // The password is in place from here to the end of the test, so the same request that was
    // refused above now passes.
    const testsupport::ScopedLogonPassword logon("Adm1n:pass");
    ASSERT_TRUE(logon.Written()) << logon.Error();
    EXPECT_EQ(connection->Perform(request, "").status, 200);
    // Both sides are lowered before the comparison, so differences in the case of user or domain
    // don't matter.
    expected.push_back(testsupport::LowerName("ntlm:" + account.Qualified()));
    request.singleSignOn = 0;  // no answer to the challenge: nothing recorded
    EXPECT_EQ(connection->Perform(request, "").status, 401);
    std::vector<std::string> auths;
    for (const testpeers::AgentCoreRequest& seen : peer_->HttpRequests())
        auths.push_back(testsupport::LowerName(seen.auth));
    EXPECT_EQ(auths, expected);
}

#ifndef _WIN32
// Windows before 6.0 has no usable named pipes here: the running agent core's
// info file names the location instead.
class OldWindowsDiscovery : public ZolkConnectionTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, so that the peer is running before the machine turns into
        // an old one.
        ZolkConnectionTest::SetUp();
        winsim::MachineVersion version;
        // Version 5.1 is below 6.0, so opening the pipe raises PipeNotSupported and discovery goes
        // on to the info file.
        version.majorVersion = 5;
        version.minorVersion = 1;
        version.buildNumber = 2600;
        winsim::WriteMachineVersion(version);
    }

    // The info file below ZIRNEL_HOME, or none for null.
    void WriteInfo(const char* text)
    {
        // The same folder that ZIRNEL_HOME names as a drive path, written here as a path of the
        // host. It is created for null too, so in that case only the file is absent.
        const std::string folder = machine_.Path("drive_c/zirnel/var/run/zirnel");
        std::filesystem::create_directories(folder);
        if (text != nullptr)
            std::ofstream(folder + "/zirnel.info") << text;
    }

    // Initialized after the base class, whose machine_ it needs, and restored before that machine
    // goes away.
    testsupport::ScopedEnvironment home_{"ZIRNEL_HOME", machine_.DrivePath("zirnel").c_str()};
};

TEST_F(OldWindowsDiscovery, LocationComesFromTheInfoFile)
{
    WriteInfo(("pid: 4242\nlocation: " + peer_->Location() + "\n").c_str());
    const auto connection = Connect();
    EXPECT_EQ(connection->GetLocation(), peer_->Location());
    // The peer still serves the pipe, yet nothing was asked there: the location came from the file
    // alone.
    EXPECT_TRUE(peer_->PipeRequests().empty());
    EXPECT_EQ(connection->Perform(MakeRequest("GET", "/api/agent/v1/status"), "").status, 200);
}

// A location may carry a user part with a password, which the requests then
// use: the lines that name the location show it masked.
TEST_F(OldWindowsDiscovery, LocationLinesMaskThePasswordOfItsUserPart)
{
    const std::string location = "http://agent:s3cret@" + peer_->Location().substr(std::string("http://").size());
    WriteInfo(("location: " + location + "\n").c_str());
    agentcore_test::ZolkLogCapture log;
    const auto connection = Connect();
    connection->RefreshLocation();
    // The stored location keeps the password, as the requests need it; masking applies to the log
    // lines only.
    EXPECT_EQ(connection->GetLocation(), location);
    EXPECT_EQ(log.All().find("s3cret"), std::string::npos) << log.All();
    EXPECT_EQ(log.Count("level=inf; message=Zirnel location: " + Common::MaskUrl(location)), 1u) << log.All();
    EXPECT_EQ(log.Count("level=inf; message=Refreshed zirnel location: " + Common::MaskUrl(location)), 1u)
        << log.All();
}

TEST_F(OldWindowsDiscovery, NoLocationInTheInfoFileMeansNoPipeSupport)
{
    // The null case has to come first: WriteInfo does not delete a file, so after another case the
    // old one would still be there. The later cases overwrite each other.
    for (const char* info : {static_cast<const char*>(nullptr), "pid: 4242\n", "location: \"\"\n"}) {
        SCOPED_TRACE(info != nullptr ? info : "(no file)");
        WriteInfo(info);
        // In each case the location read is empty, so DiscoverLocation rethrows the pipe's own
        // exception.
        EXPECT_THROW(DiscoverLocation(kTestPipe), PipeNotSupported);
    }
}

TEST_F(OldWindowsDiscovery, RemoteLocationInTheInfoFileIsRefused)
{
    WriteInfo("location: http://192.0.2.10:9850\n");
    const Failure failure = ZolkFailure([] { DiscoverLocation(kTestPipe); });
    EXPECT_EQ(failure.code, kZolkBadResponse);
    // The message is the masked location, which is unchanged here because it has no user part.
    EXPECT_EQ(failure.message, "http://192.0.2.10:9850");
}

TEST_F(OldWindowsDiscovery, BrokenInfoFileIsAParserError)
{
    WriteInfo("location: [unclosed\n");
    // Thrown while PipeNotSupported is being handled, this exception takes its place: a file that
    // can't be parsed is reported as such and not as missing pipe support.
    EXPECT_THROW(DiscoverLocation(kTestPipe), ConfigParserException);
}
#endif

}  // namespace
