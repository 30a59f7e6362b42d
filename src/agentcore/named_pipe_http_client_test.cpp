// The named-pipe transport against the agent-core peer's pipe.
#include "agentcore/named_pipe_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "agentcore/zolk_error.h"
#include "testpeers/agentcore_peer.h"
#include "testsupport/machine_fixture.h"

#ifndef _WIN32
#include "winsim/version_control.h"
#endif

namespace {

// The C++ escapes halve the backslashes, so the path begins with two of them and a dot, the form
// in which a local pipe is opened. The error texts expected below repeat it with the same escapes.
constexpr const char* kPipePath = "\\\\.\\pipe\\zirnel.sock";
constexpr const char* kStatusPath = "/api/agent/v1/status";

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a wall clock set during a test cannot shift the time bounds
// checked below.
double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class NamedPipeHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer_ = std::make_unique<testpeers::AgentCorePeer>();
        // A fatal failure in SetUp keeps the test body from running, so no test uses a peer that
        // did not start.
        ASSERT_TRUE(peer_->Started()) << peer_->Failure();
    }

    // The runtime_error's text of a status request, "" when none was thrown.
    std::string RuntimeFailure()
    {
        try {
            // The constructor opens the pipe and stands inside the try as well, so a failure to
            // open is returned in the same way as a failure to read.
            ZirnelClient::NamedPipeHttpClient client(kPipePath);
            client.Get(kStatusPath);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return std::string();
    }

    testsupport::ScopedMachine machine_;  // before the peer: its pipe lives there
    std::unique_ptr<testpeers::AgentCorePeer> peer_;
};

// One row of the reply table: the scenario the peer is told to play, and the status and body the
// client must then give.
struct ReplyCase {
    const char* name;
    const char* scenario;
    unsigned status;
    std::string body;  // "<location>" stands for the peer's location
};

TEST_F(NamedPipeHttpClientTest, RepliesOfEveryShapeGiveStatusAndBody)
{
    // The peer's location is known only once it runs, so the expected body is put together here
    // and the table is built inside the test.
    const std::string located = "{\"location\": \"" + peer_->Location() + "\"}";
    const ReplyCase cases[] = {
        {"Whole", "ok", 200, located},
        {"InFragments", "fragments", 200, located},
        {"ChunkedWithTrailer", "chunked", 200, located},
        {"NoReasonPhrase", "no_reason", 200, located},
        {"ErrorStatus", "error_status", 503, "{\"error\": \"starting\"}"},
        {"NoLocation", "location_missing", 200, "{\"state\": \"running\"}"},
        {"NotJson", "not_json", 200, "<html>starting</html>"},
        {"BodyEndsWithTheStream", "to_close", 200, located},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer_->SetPipeScenario(c.scenario)) << peer_->ControlFailure();
        // The scenario is set before the client opens its pipe, and each case has a client of its
        // own, because a body that ends with the stream uses its connection up.
        ZirnelClient::NamedPipeHttpClient client(kPipePath);
        // Get returns an error status such as 503 as a value, with the body still readable; it
        // throws only when no usable reply arrives.
        EXPECT_EQ(client.Get(kStatusPath), c.status);
        EXPECT_EQ(client.Body(), c.body);
    }
}

TEST_F(NamedPipeHttpClientTest, SendsOneGetWithOnlyTheHostHeader)
{
    {
        // The inner scope destroys the client, and so ends its use of the pipe, before the peer is
        // asked what it received.
        ZirnelClient::NamedPipeHttpClient client(kPipePath);
        ASSERT_EQ(client.Get(kStatusPath), 200u);
    }
    const auto requests = peer_->PipeRequests();
    ASSERT_EQ(requests.size(), 1u) << peer_->ControlFailure();
    // The whole request text is compared, so one more header, a User-Agent for instance, would
    // fail the test.
    EXPECT_EQ(requests[0].body, "GET /api/agent/v1/status HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

TEST_F(NamedPipeHttpClientTest, MissingPipeIsConnectionErrorAtOnce)
{
    const auto start = Clock::now();
    try {
        // Error 2 is ERROR_FILE_NOT_FOUND. It must surface as kZolkConnectionError, the one code
        // on which RunWithReconnect reconnects; no reply was read, so the status is 0 and domain
        // and reason are empty.
        ZirnelClient::NamedPipeHttpClient client("\\\\.\\pipe\\no-such-agent-core");
        FAIL() << "opened a pipe that does not exist";
    } catch (const ZirnelClient::ZolkErrorException& e) {
        EXPECT_EQ(e.Code(), ZirnelClient::kZolkConnectionError);
        EXPECT_EQ(e.Message(), "can't open pipe '\\\\.\\pipe\\no-such-agent-core', err code = 2");
        EXPECT_EQ(e.HttpStatus(), 0);
        EXPECT_EQ(e.Domain(), "");
        EXPECT_EQ(e.Reason(), "");
    }
    // The limit lies below one of the waits of about a second that a busy pipe costs, so a single
    // such wait would show here.
    EXPECT_LT(SecondsSince(start), 0.9);  // five attempts, no sleeping
}

TEST_F(NamedPipeHttpClientTest, BusyPipeFailsAfterFourWaits)
{
    ASSERT_TRUE(peer_->SetPipeScenario("busy")) << peer_->ControlFailure();
    const auto start = Clock::now();
    try {
        ZirnelClient::NamedPipeHttpClient client(kPipePath);
        FAIL() << "opened a busy pipe";
    } catch (const ZirnelClient::ZolkErrorException& e) {
        // The type matters to callers: RunWithRetry handles only ZolkErrorException, so a
        // connection error raised here would start a reconnection to an agent core that is there
        // but occupied.
        FAIL() << "a busy pipe is no missing pipe: " << e.what();
    } catch (const std::runtime_error& e) {
        // Error 231 is ERROR_PIPE_BUSY: the pipe exists, but no instance of it is free.
        EXPECT_STREQ(e.what(), "can't open pipe '\\\\.\\pipe\\zirnel.sock', err code = 231");
    }
    const double seconds = SecondsSince(start);
    // Four waits of about one second each make up the lower bound, less a little for timer
    // rounding; the upper bound leaves room for a slow machine.
    EXPECT_GE(seconds, 3.9);
    EXPECT_LT(seconds, 8.0);
}

TEST_F(NamedPipeHttpClientTest, EarlyCloseIsAReadFailure)
{
    ASSERT_TRUE(peer_->SetPipeScenario("early_close"));
    // Error 109 is ERROR_BROKEN_PIPE, the read's result once the other end has closed.
    EXPECT_EQ(RuntimeFailure(), "reading from pipe failed, err code = 109");
}

// The stream ends inside a body of announced length: the close is a read
// failure, as it is before the reply is whole anywhere else.
TEST_F(NamedPipeHttpClientTest, BodyCutByTheCloseIsAReadFailure)
{
    ASSERT_TRUE(peer_->SetPipeScenario("cut_body"));
    EXPECT_EQ(RuntimeFailure(), "reading from pipe failed, err code = 109");
}

TEST_F(NamedPipeHttpClientTest, HeaderLineBeyondItsCeilingIsABadResponse)
{
    ASSERT_TRUE(peer_->SetPipeScenario("long_header"));
    try {
        ZirnelClient::NamedPipeHttpClient client(kPipePath);
        client.Get(kStatusPath);
        FAIL() << "a 9,000-byte header line was taken";
    } catch (const ZirnelClient::ZolkErrorException& e) {
        EXPECT_EQ(e.Code(), ZirnelClient::kZolkBadResponse);
        EXPECT_EQ(e.Message(), "reply from pipe refused: a header line is longer than 8192 bytes");
        // The status stays 0 for a refused reply, so IsFinal in the retry engine does not take the
        // failure for a 4xx.
        EXPECT_EQ(e.HttpStatus(), 0);
    }
}

// Each byte comes well within the time of one fragment; the whole reply
// does not come within its deadline.
TEST_F(NamedPipeHttpClientTest, TricklingReplyEndsAtItsDeadline)
{
    ASSERT_TRUE(peer_->SetPipeScenario("trickle"));
    const std::wstring path = L"\\\\.\\pipe\\zirnel.sock";
    // The pipe is opened by hand because ReadHttpResponse takes the deadline as an argument; that
    // way the test can use 2000 ms.
    HANDLE pipe = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
    const std::string request = "GET /api/agent/v1/status HTTP/1.1\r\nHost: localhost\r\n\r\n";
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr));
    // The clock starts after the request is written, so the bounds below cover the reading alone.
    const auto start = Clock::now();
    try {
        ZirnelClient::ReadHttpResponse(pipe, 2000);
        // ADD_FAILURE lets the test go on to CloseHandle at its end, where FAIL would return at
        // once and leave the handle open.
        ADD_FAILURE() << "a reply still trickling in was taken as whole";
    } catch (const ZirnelClient::ZolkErrorException& e) {
        EXPECT_EQ(e.Code(), ZirnelClient::kZolkBadResponse);
        EXPECT_EQ(e.Message(), "failed to read response from pipe: no whole reply within 2000 ms");
    }
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 4.5);
    ::CloseHandle(pipe);
}

TEST_F(NamedPipeHttpClientTest, SilenceEndsAfterFiveSeconds)
{
    ASSERT_TRUE(peer_->SetPipeScenario("silence"));
    const auto start = Clock::now();
    // With no byte at all the wait for a fragment runs out, which gives this text rather than the
    // deadline text of the trickling reply.
    EXPECT_EQ(RuntimeFailure(), "failed to read response from pipe: timeout");
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 4.9);
    EXPECT_LT(seconds, 9.0);
}

TEST_F(NamedPipeHttpClientTest, UnparsableReplyNamesItsTextWithSecretsMasked)
{
    ASSERT_TRUE(peer_->SetPipeScenario("garbage"));
    const std::string failure = RuntimeFailure();
    // A search with rfind from position 0 can match only at the start, so this checks a prefix and
    // leaves the rest of the text open.
    EXPECT_EQ(failure.rfind("parsing error: HTTP/1.1 200 OK\r\nBad Header", 0), 0u) << failure;
    EXPECT_EQ(failure.find("t0k3n"), std::string::npos) << failure;
    // The key stays readable while its value is starred, so the message still shows what the reply
    // held.
    EXPECT_NE(failure.find("\"token\": \"*****\""), std::string::npos) << failure;
}

#ifndef _WIN32
// Only the stand-in's machine can claim to be an older Windows.
TEST_F(NamedPipeHttpClientTest, WindowsBeforeVistaHasNoPipe)
{
    winsim::MachineVersion version;
    version.majorVersion = 5;
    version.minorVersion = 2;
    version.buildNumber = 3790;
    // The version is written before a client is built, since it is the constructor that refuses
    // the system.
    winsim::WriteMachineVersion(version);
    // EXPECT_THROW checks the type only; the second construction below catches the exception to
    // compare its text.
    EXPECT_THROW(ZirnelClient::NamedPipeHttpClient client(kPipePath), ZirnelClient::PipeNotSupported);
    try {
        ZirnelClient::NamedPipeHttpClient client(kPipePath);
    } catch (const ZirnelClient::PipeNotSupported& e) {
        EXPECT_STREQ(e.what(), "named pipe is not supported on this system");
    }
    // Version 6.0 is the lowest one accepted. The build number keeps its old value, so the change
    // of outcome comes from the major and minor numbers alone.
    version.majorVersion = 6;
    version.minorVersion = 0;
    winsim::WriteMachineVersion(version);
    ZirnelClient::NamedPipeHttpClient client(kPipePath);
    EXPECT_EQ(client.Get(kStatusPath), 200u);
}
#endif

}  // namespace
