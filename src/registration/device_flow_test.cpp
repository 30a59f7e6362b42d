// The device authorization grant against the loopback registration server
// (real HTTPS with the test CA): the client's requests and polling, and
// ObtainAccessTokenOperation's errors. The server plays the user through its
// test controls.
// Before anything that brings windows.h: they bring winsock2.h.
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"

#include "registration/device_flow_operations.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "foundation/thread.h"
#include "net/http_error.h"
#include "registration/server_api.h"
#include "registration/ulvo_api.h"
#include "registration_test_util.h"
#include "testpeers/http_peer_fixture.h"
#include "testsupport/machine_fixture.h"

namespace {

using namespace std::chrono_literals;
using RegistrationRestApi::DeviceAuthorizationData;
using RegistrationRestApi::ObtainAccessTokenOperation;
using RegistrationRestApi::PollState;
using RegistrationRestApi::Response;
using RegistrationRestApi::ServerApi;

// The same id that ObtainAccessTokenOperation sends, so tests that poll directly act as the same
// client.
constexpr const char* kClientId = RegistrationRestApi::kInstallerClientId;

// Keeps the low byte of each character, which is right for ASCII only: U+00E9 becomes the single
// byte E9, not UTF-8. It serves failure output and searches for ASCII text.
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += static_cast<char>(c);
    return out;
}

// Each test picks a scenario, which is a segment of the server's path. The usual order is Code,
// then Decide, then Obtain, then Seen: get a code, fix the verdict, poll to the end, and compare
// with what the server recorded.
class DeviceFlow : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    void SetUp() override
    {
        // The base starts the peer. If that fails, the macro returns here, before peer_ is asked
        // for its port.
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        // The addresses built in Server name no port; the client takes it from this value, which
        // is why a test can redirect it later.
        port_.Set(std::to_wstring(peer_->HttpsPort()));
    }

    std::unique_ptr<ServerApi> Server(const std::string& scenario)
    {
        // The client gets a pointer to this member, so it must not outlive the fixture. Each call
        // sets the member anew.
        tls_ = {4, peer_->CaFile(), {}};
        return std::make_unique<ServerApi>(Ulvo::MakeEndpoint("https://localhost/cloud/" + scenario + "/bc"), nullptr,
                                           &tls_);
    }

    // A request of the test to the peer's plain port (its controls and counts).
    static Http::TransportResult Control(const std::string& path, const std::string& form = {})
    {
        // A transport of its own for each call, apart from the client under test, so it can be
        // used while a poll runs on another thread.
        Http::Curl::TransportFactory factory(std::make_shared<Http::Curl::GlobalOptions>());
        auto transport = factory.CreateTransport(Http::Endpoint{peer_->HttpUrl(), 0}, Http::AuthorizationValue{});
        Http::Request request;
        request.path = path;
        // An empty form means a GET, so a POST without a body cannot be sent through this helper.
        if (form.empty())
            return transport->Get(request);
        request.headers[Http::ContentTypeHeaderName] = Http::FormUrlEncodedContentType;
        request.body.assign(form.begin(), form.end());
        return transport->Post(request);
    }
    // The server's verdict on a user code after `after` pending answers.
    static void Decide(const std::string& scenario, const std::string& userCode, const std::string& verdict,
                       int after, int slowdown = 0)
    {
        // The values are joined without escaping, so they must not contain "&", "=" or "+". The
        // pending and slow_down counts are independent of each other.
        const Http::TransportResult r =
            Control("/cloud/" + scenario + "/bc/test/decide", "user_code=" + userCode + "&verdict=" + verdict +
                                                                   "&after=" + std::to_string(after) +
                                                                   "&slowdown=" + std::to_string(slowdown));
        // A fatal assertion leaves only this helper; the calling test goes on.
        ASSERT_EQ(r.status, 200) << std::string(r.body.begin(), r.body.end());
    }
    // What the server saw of a code: the client's values, the gaps between
    // its polls, its answers.
    static Json::Value Seen(const std::string& scenario, const std::string& userCode)
    {
        const Http::TransportResult r = Control("/cloud/" + scenario + "/bc/test/device?user_code=" + userCode);
        return RegistrationRestApi::ParseJsonOrNull(std::string(r.body.begin(), r.body.end()));
    }
    // Adds the two counts that the peer reports for a path, so a request is counted whichever of
    // the two it falls under. If the reply holds no numbers, the result is 0.
    static int Requests(const std::string& path)
    {
        const Http::TransportResult r = Control("/count?path=" + path);
        std::istringstream in(std::string(r.body.begin(), r.body.end()));
        int heads = 0;
        int others = 0;
        in >> heads >> others;
        return heads + others;
    }
    // A missing "answers" member iterates as an empty list, so this may be called before the first
    // poll has arrived.
    static std::vector<std::string> Answers(const Json::Value& seen)
    {
        std::vector<std::string> answers;
        for (const Json::Value& answer : seen["answers"])
            answers.push_back(answer.asString());
        return answers;
    }

    // A device code of the scenario.
    DeviceAuthorizationData Code(const std::string& scenario, const std::wstring& name = L"Desk 1")
    {
        DeviceAuthorizationData data;
        const Response r = Server(scenario)->GetDeviceAuthorizationData(kClientId, "agent", name, data);
        // Not fatal, because a function that returns a value cannot use ASSERT. After a failure
        // the caller receives whatever was filled in.
        EXPECT_EQ(r.status, 200) << r.body;
        return data;
    }

    // ObtainAccessTokenOperation over a fresh client, bounded: a poll that
    // never ends is cancelled after `bound` and reported.
    Common::Error Obtain(const std::string& scenario, const DeviceAuthorizationData& data,
                         std::chrono::seconds bound = 40s)
    {
        // The operation keeps pointers to `data` and token_. Both stay valid, since this function
        // does not return until Execute has ended.
        ObtainAccessTokenOperation operation(Server(scenario), &data, &token_);
        EXPECT_EQ(operation.GetName(), "ObtainAccessTokenOperation");
        // Runs on its own thread so that this one can watch the time. The thrown error is turned
        // into a return value, and an empty error stands for success.
        auto done = std::async(std::launch::async, [&]() -> Common::Error {
            try {
                operation.Execute(handler_);
            } catch (const Common::Error& error) {
                return error;
            }
            return {};
        });
        if (done.wait_for(bound) != std::future_status::ready) {
            // Needed before get() below, which waits without a limit: cancelling is what lets a
            // stuck poll come back.
            operation.Cancel();
            ADD_FAILURE() << "the poll did not end within " << bound.count() << " s";
        }
        return done.get();
    }

    registration_test::ScopedDebugValue port_{L"CloudServicePort"};
    // Shared by the clients that Server makes, through a pointer.
    RegistrationRestApi::RegistrationTransport tls_;
    // Filled by the operation; it is empty at the start of a test, which lets a test check that a
    // failure wrote nothing.
    std::string token_;
    EnterpriseInstaller::OperationHandlerImpl handler_{nullptr, nullptr, nullptr};
};

TEST_F(DeviceFlow, ApprovalAfterPendingPollsGivesTheToken)
{
    const std::string scenario = "flow-i1-approve";
    // "&" and "=" of a name stay inside its value.
    const DeviceAuthorizationData data = Code(scenario, L"Desk & Co = 1 \u00e9");
    // An unescaped "+" in a form body is read as a blank. With one in the device code, the
    // approval below can only be reached if the client escapes it.
    EXPECT_NE(data.device_code.find('+'), std::string::npos) << data.device_code;
    EXPECT_EQ(data.user_code.size(), 9u);
    EXPECT_EQ(data.verification_uri_complete, data.verification_uri + "?user_code=" + data.user_code);
    EXPECT_EQ(data.interval, 1);
    EXPECT_EQ(data.expires_in, 600);
    // Two pending answers before the approval, so the client has to poll three times.
    Decide(scenario, data.user_code, "approve", 2);

    const Common::Error error = Obtain(scenario, data);
    EXPECT_TRUE(error.IsEmpty()) << Narrow(Common::Error::GetFullText(error));
    // Searching backwards from position 0 can match only there, which makes this a test of the
    // prefix.
    EXPECT_EQ(token_.rfind("at-", 0), 0u) << token_;

    const Json::Value seen = Seen(scenario, data.user_code);
    // The bytes C3 A9 are U+00E9 in UTF-8, so the name must have been converted from UTF-16 and
    // then escaped.
    EXPECT_EQ(seen["display_name"].asString(), "Desk & Co = 1 \xc3\xa9");
    EXPECT_EQ(seen["client_id"].asString(), kClientId);
    EXPECT_EQ(seen["scope"].asString(), "agent");
    EXPECT_EQ(Answers(seen), (std::vector<std::string>{"authorization_pending", "authorization_pending", "access_token"}));
    // Three polls leave two gaps. The interval is 1 s, and 0.05 s is allowed for inexact timing.
    for (const Json::Value& gap : seen["gaps"])
        EXPECT_GE(gap.asDouble(), 0.95);
}

// RFC 8628: "slow_down" adds 5 seconds to this wait and to every later one.
TEST_F(DeviceFlow, SlowDownWaitsFiveSecondsMoreForThisAndLaterPolls)
{
    const std::string scenario = "flow-i1-e40-slow";
    const DeviceAuthorizationData data = Code(scenario);
    // One slow_down and one pending answer come before the approval, which gives a gap after each
    // of them.
    Decide(scenario, data.user_code, "approve", 1, 1);
    const Common::Error error = Obtain(scenario, data, 60s);
    EXPECT_TRUE(error.IsEmpty()) << Narrow(Common::Error::GetFullText(error));
    const Json::Value seen = Seen(scenario, data.user_code);
    EXPECT_EQ(Answers(seen), (std::vector<std::string>{"slow_down", "authorization_pending", "access_token"}));
    ASSERT_EQ(seen["gaps"].size(), 2u);
    // Both gaps should be 1 + 5 = 6 s. The second follows a plain pending answer, so it shows that
    // the increase lasts; the upper bound shows that it is not added a second time, which would
    // make 11 s.
    for (const Json::Value& gap : seen["gaps"]) {
        EXPECT_GE(gap.asDouble(), 5.95);
        EXPECT_LT(gap.asDouble(), 9.0);
    }
}

TEST_F(DeviceFlow, NoOrZeroIntervalMeansFiveSeconds)
{
    for (const std::string scenario : {"flow-noint-e30", "flow-i0-e30"}) {
        SCOPED_TRACE(scenario);
        const DeviceAuthorizationData data = Code(scenario);
        // A missing interval and a zero one both arrive here as 0. The five seconds are applied in
        // the polling, not stored in the data.
        EXPECT_EQ(data.interval, 0);
        Decide(scenario, data.user_code, "approve", 1);
        const Common::Error error = Obtain(scenario, data);
        EXPECT_TRUE(error.IsEmpty()) << Narrow(Common::Error::GetFullText(error));
        const Json::Value seen = Seen(scenario, data.user_code);
        EXPECT_EQ(Answers(seen), (std::vector<std::string>{"authorization_pending", "access_token"}));
        // Fatal, since the next line reads the first gap.
        ASSERT_EQ(seen["gaps"].size(), 1u);
        EXPECT_GE(seen["gaps"][0].asDouble(), 4.95);
    }
}

TEST_F(DeviceFlow, ACodePastItsLifetimeIsExpiredEvenWhenTheServerKeepsItPending)
{
    const std::string scenario = "flow-i1-e3-lazy";
    // No verdict is set for this code, so the server goes on answering that it is pending and the
    // client has to end the polling itself.
    const DeviceAuthorizationData data = Code(scenario);
    const auto started = std::chrono::steady_clock::now();
    const Common::Error error = Obtain(scenario, data);
    // Far below the 40 s after which Obtain would cancel, so the end came from the code's
    // lifetime.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    ASSERT_EQ(error.GetCode(), RegistrationRestApi::kCodeExpiredCode) << Narrow(Common::Error::GetFullText(error));
    EXPECT_EQ(error.GetDescription(), L"The registration code is incorrect or has expired.");
    // The status and body are those of the last poll. The body still says pending, which shows
    // that the expiry was not the server's answer.
    EXPECT_EQ(error.GetNumberField("HttpStatus"), 400u);
    EXPECT_STREQ(error.GetNarrowField("HttpResponse"), "{\"error\": \"authorization_pending\"}");
}

// How polling ends on each answer of the server, read from the poll itself.
TEST_F(DeviceFlow, EachEndOfPollingHasItsState)
{
    struct Case {
        const char* name;
        const char* scenario;
        const char* verdict;  // null: none
        // Pending answers before the verdict; unused when there is none.
        int after;
        PollState state;
        int32_t status;
        const char* body;  // a part of the last reply
    };
    // The pair to note is "invalid_request": as the first answer it is a failure, but after a wait
    // it counts as expiry. The other errors end as Failed whether or not a wait came before.
    const Case cases[] = {
        {"ExpiredByTheServer", "flow-i1-e2-a", nullptr, 0, PollState::Expired, 400, "expired_token"},
        {"Denied", "flow-i1-b", "deny", 1, PollState::Failed, 400, "access_denied"},
        {"InvalidRequestFirst", "flow-i1-c", "invalid", 0, PollState::Failed, 400, "invalid_request"},
        {"InvalidRequestAfterAWait", "flow-i1-d", "invalid", 1, PollState::Expired, 400, "invalid_request"},
        {"OtherError", "flow-i1-e", "invalid_client", 0, PollState::Failed, 400, "invalid_client"},
        {"NotJson400", "flow-i1-f", "garbage400", 1, PollState::Failed, 400, "<html>not json</html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceAuthorizationData data = Code(c.scenario);
        if (c.verdict != nullptr)
            Decide(c.scenario, data.user_code, c.verdict, c.after);
        // Never set in this test; the call needs an event to wait on.
        Common::Event cancel(true, false);
        // Starts at a value that no case expects, so a poll that forgot to set the state would be
        // noticed.
        PollState state = PollState::Authorized;
        std::string token = "untouched";
        // No lifetime is passed, so in the first case the expiry comes from the server's
        // "expired_token" answer.
        const Response r =
            Server(c.scenario)->PollDeviceAuthorizationResult(kClientId, data.device_code, data.interval, cancel, state,
                                                              token);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.body.find(c.body), std::string::npos) << r.body;
        // A poll that ends without approval must leave the caller's token as it was.
        EXPECT_EQ(token, "untouched");
    }
}

// The same endings one level up: Expired becomes kCodeExpiredCode, and a Failed reply with status
// 400 becomes kConfirmationFailedCode.
TEST_F(DeviceFlow, OperationErrorsCarryTheLastReply)
{
    struct Case {
        const char* name;
        const char* scenario;
        const char* verdict;
        int after;
        uint32_t code;
        const char* body;
    };
    const Case cases[] = {
        {"Denied", "flow-i1-op1", "deny", 1, RegistrationRestApi::kConfirmationFailedCode, "access_denied"},
        {"InvalidRequestFirst", "flow-i1-op2", "invalid", 0, RegistrationRestApi::kConfirmationFailedCode,
         "invalid_request"},
        {"InvalidRequestAfterAWait", "flow-i1-op3", "invalid", 1, RegistrationRestApi::kCodeExpiredCode,
         "invalid_request"},
        {"NotJson400", "flow-i1-op4", "garbage400", 0, RegistrationRestApi::kConfirmationFailedCode, "<html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceAuthorizationData data = Code(c.scenario);
        Decide(c.scenario, data.user_code, c.verdict, c.after);
        const Common::Error error = Obtain(c.scenario, data);
        EXPECT_EQ(error.GetCode(), c.code) << Narrow(Common::Error::GetFullText(error));
        EXPECT_EQ(error.GetNumberField("HttpStatus"), 400u);
        // Fatal, because building a std::string from a null pointer on the next line is undefined.
        ASSERT_NE(error.GetNarrowField("HttpResponse"), nullptr);
        EXPECT_NE(std::string(error.GetNarrowField("HttpResponse")).find(c.body), std::string::npos);
    }
}

TEST_F(DeviceFlow, ACancelDuringAWaitEndsWithTheLastReply)
{
    const std::string scenario = "flow-i30-cancel";
    const DeviceAuthorizationData data = Code(scenario);
    // Built here and not through Obtain, since the test has to call Cancel while Execute is still
    // running.
    ObtainAccessTokenOperation operation(Server(scenario), &data, &token_);
    auto done = std::async(std::launch::async, [&]() -> Common::Error {
        try {
            operation.Execute(handler_);
        } catch (const Common::Error& error) {
            return error;
        }
        return {};
    });
    // Cancel once the first answer has come and the 30 s wait is under way.
    for (int i = 0; i < 200 && Answers(Seen(scenario, data.user_code)).empty(); ++i)
        std::this_thread::sleep_for(50ms);
    // The loop above makes at most 200 tries with 50 ms between them, about 10 s plus the time of
    // the requests.
    const auto cancelled = std::chrono::steady_clock::now();
    operation.Cancel();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    // Well under the 30 s interval, so the wait itself was interrupted and not merely left to run
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
    const Common::Error error = done.get();
    // A cancel has no error of its own: the last reply was a pending 400 and the state is not
    // Expired, so Execute reports a failed confirmation.
    EXPECT_EQ(error.GetCode(), RegistrationRestApi::kConfirmationFailedCode);
    EXPECT_EQ(error.GetDescription(), L"Failed to obtain the registration confirmation.");
    EXPECT_EQ(error.GetNumberField("HttpStatus"), 400u);
    // A single answer shows that the client did not poll once more after the cancel.
    EXPECT_EQ(Answers(Seen(scenario, data.user_code)), std::vector<std::string>{"authorization_pending"});
}

TEST_F(DeviceFlow, AFailedMetadataRequestIsAskedAgainAndNothingIsPosted)
{
    const std::string scenario = "missing-metadata";
    const std::string metadata = "/cloud/" + scenario + "/bc/.well-known/openid-configuration";
    // One client is kept for all three calls, as the question is whether it remembers a failed
    // metadata request.
    auto server = Server(scenario);
    DeviceAuthorizationData data;
    data.user_code = "kept";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const Response r = server->GetDeviceAuthorizationData(kClientId, "agent", L"Desk", data);
        EXPECT_EQ(r.status, 404);
        // The count grows with each attempt, 1 and then 2, so the failure was not cached.
        EXPECT_EQ(Requests(metadata), attempt);
    }
    Common::Event cancel(true, false);
    PollState state = PollState::Authorized;
    // Polling needs the metadata too. It returns the 404 as its reply instead of throwing, and
    // raises the count to 3.
    EXPECT_EQ(server->PollDeviceAuthorizationResult(kClientId, "c", 1, cancel, state, token_).status, 404);
    EXPECT_EQ(state, PollState::Failed);
    EXPECT_EQ(Requests(metadata), 3);
    // A failed request must not clear or overwrite what the caller's data already held.
    EXPECT_EQ(data.user_code, "kept");
    EXPECT_EQ(Requests("/cloud/" + scenario + "/bc/device/code"), 0);
}

TEST_F(DeviceFlow, ASuccessReplyThatIsNotJsonIsAParseError)
{
    // The device authorization reply.
    DeviceAuthorizationData data;
    data.user_code = "kept";
    try {
        // Called directly and not through Code, since this reply is expected to throw.
        Server("flow-dagarbage")->GetDeviceAuthorizationData(kClientId, "agent", L"Desk", data);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), RegistrationRestApi::kJsonParseCode);
    }
    EXPECT_EQ(data.user_code, "kept");

    // The token reply: the operation's connection error, caused by it.
    const std::string scenario = "flow-i1-garbage";
    data = Code(scenario);
    Decide(scenario, data.user_code, "garbage200", 0);
    const Common::Error error = Obtain(scenario, data);
    // The parse error is raised inside the poll, so Execute wraps it like any other error from
    // there: the outer code speaks of the connection, and the cause keeps the real reason.
    EXPECT_EQ(error.GetCode(), RegistrationRestApi::kServerConnectFailedCode);
    EXPECT_EQ(error.GetCause().GetCode(), RegistrationRestApi::kJsonParseCode);
    EXPECT_TRUE(token_.empty());
}

// A member of another type than expected counts as missing: jsoncpp would
// throw on the conversion.
TEST_F(DeviceFlow, MembersOfAnotherTypeCountAsMissing)
{
    DeviceAuthorizationData data;
    // A value other than 0, so that the check below can tell a member reset to 0 from one left
    // alone.
    data.interval = 9;
    Response r;
    EXPECT_NO_THROW(r = Server("flow-i3-oddtypes")->GetDeviceAuthorizationData(kClientId, "agent", L"Desk", data));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(data.expires_in, 0);
    EXPECT_EQ(data.interval, 0);
    EXPECT_EQ(data.user_code, "");
    EXPECT_EQ(data.verification_uri, "");
    // The device code has the expected type in this reply and is still read; one odd member does
    // not spoil the rest.
    EXPECT_NE(data.device_code.find('+'), std::string::npos);
}

TEST_F(DeviceFlow, AServerOutOfReachIsAConnectionErrorWithItsCause)
{
    const std::string scenario = "flow-i1-reach";
    DeviceAuthorizationData data = Code(scenario);
    // The order matters: the code is fetched while the port is right, and Obtain makes its client
    // after the change, so only the polling fails.
    port_.Set(L"1");
    const Common::Error error = Obtain(scenario, data);
    ASSERT_EQ(error.GetCode(), RegistrationRestApi::kServerConnectFailedCode);
    EXPECT_NE(Narrow(error.GetDescription()).find("Cannot connect to the registration server.\n\nEnsure that"),
              std::string::npos);
    // The transport's own error is kept as the cause beneath the message for the user.
    EXPECT_EQ(error.GetCause().GetCode(), Http::kTransferErrorCode);
}

TEST_F(DeviceFlow, EndpointsWithoutHttpsAreRefused)
{
    const std::string scenario = "flow-plain";
    DeviceAuthorizationData data;
    try {
        // The client's own address is HTTPS; the plain one comes from the server, and the error
        // names it in its "uri" field.
        Server(scenario)->GetDeviceAuthorizationData(kClientId, "agent", L"Desk", data);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), RegistrationRestApi::kInsecureEndpointCode);
        EXPECT_NE(std::string(error.GetNarrowField("uri")).find("http://localhost:"), std::string::npos);
    }
    Common::Event cancel(true, false);
    PollState state = PollState::Authorized;
    EXPECT_THROW(Server(scenario)->PollDeviceAuthorizationResult(kClientId, "c", 1, cancel, state, token_),
                 Common::Error);
    // Zero requests on both paths: the refusal comes before anything is posted, so no code travels
    // unencrypted.
    EXPECT_EQ(Requests("/cloud/" + scenario + "/bc/device/code"), 0);
    EXPECT_EQ(Requests("/cloud/" + scenario + "/bc/token"), 0);
}

}  // namespace
