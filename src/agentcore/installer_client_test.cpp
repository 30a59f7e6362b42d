// The installer's facade over the C interface and the local client, against
// the agent-core peer.
#include "agentcore/installer_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agentcore/zolk_connection.h"
#include "agentcore/zolk_error.h"
#include "local_agent_core_test.h"
#include "net/http_error.h"
#include "testsupport/environment.h"
#include "testsupport/logon_credential.h"
#include "testsupport/platform_skip.h"
#ifndef _WIN32
#include "winsim/processes.h"
#include "winsim/machine_security.h"
#endif

namespace {

using ZirnelClient::Facade::ClientSettings;
using ZirnelClient::Facade::kFacadeErrorCode;
using ZirnelClient::Facade::ZolkClient;
using ZirnelClient::Facade::ZolkClientLazy;

// Gives each test its own agent core to talk to. The unit name and the process identity belong to
// the process and outlive a test, so SetUp clears the one and TearDown resets the other.
class InstallerClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here also keeps the test's body from running, so no test meets an empty core_.
        if (!testsupport::CanSupplyLogonPassword())
            GTEST_SKIP() << "the facade signs on as the logged-on user, whose password on Windows the peer cannot "
                            "know";
        // A unit name left by an earlier test would otherwise carry over into this one's sign-on.
        ZirnelClient::SetUnitName("");
        core_ = std::make_unique<agentcore_test::LocalAgentCore>();
        // A fatal failure in SetUp keeps the body from running against a peer that did not start.
        ASSERT_TRUE(core_->Failure().empty()) << core_->Failure();
    }

    void TearDown() override
    {
#ifndef _WIN32
        winsim::ResetIdentities();
#endif
    }

    size_t ClientRegistrations() { return core_->Requests("/idp/clients").size(); }

    // The process's account, which only the stand-in lets a test choose.
    static void RunAsLocalSystem()
    {
#ifndef _WIN32
        // On Windows this function does nothing, so a test that relies on it has to skip there
        // first.
        winsim::SetProcessIdentity(winsim::LocalSystem());
#endif
    }

    // Held by pointer so that a test can replace the peer, as the one for the shared key pair
    // does.
    std::unique_ptr<agentcore_test::LocalAgentCore> core_;
};

TEST_F(InstallerClientTest, LazyFacadeMadeAndDroppedNeverContactsTheAgentCore)
{
    {
        // The inner block ends the object before the checks, so they cover its destructor as well
        // as its constructor.
        ZolkClientLazy lazy(ClientSettings{});
    }
    EXPECT_TRUE(core_->Peer().PipeRequests().empty());
    EXPECT_TRUE(core_->Peer().HttpRequests().empty());
}

TEST_F(InstallerClientTest, EightFirstCallersShareOneClient)
{
    ZolkClientLazy lazy(ClientSettings{});
    std::atomic<int> ready{0};
    std::atomic<int> answers{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            // Each thread reports in and then spins until all eight have done so, which brings
            // their first calls as close together as possible. Without the wait, the first thread
            // could be connected before the last one starts.
            ++ready;
            while (ready.load() < 8)
                std::this_thread::yield();
            // Nothing is registered at this peer, so false is the right answer. Just the calls
            // that came back with it are counted, and eight means that none failed or answered
            // otherwise.
            if (!lazy.IsRegistered())
                ++answers;
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(answers.load(), 8);
    // One client: one sign-on at the identity provider, as the logged-on user.
    const auto registrations = core_->Requests("/idp/clients");
    // A second client would have signed on by itself and left a second request here. ASSERT,
    // because the next line reads the first element.
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(testsupport::LowerName(registrations[0].auth), core_->NtlmAuth());
    // Two calls must return the same object and not two equal ones.
    EXPECT_EQ(&lazy.GetClient(), &lazy.GetClient());
}

TEST_F(InstallerClientTest, AFailedConnectIsThrownAndTriedAgainOnTheNextCall)
{
    ZolkClientLazy lazy(ClientSettings{});
    // Held by pointer so that it can be ended in the middle of the test, before the right password
    // is written.
    auto wrong = std::make_unique<testsupport::ScopedLogonPassword>("not-the-password");
    ASSERT_TRUE(wrong->Written()) << wrong->Error();
    try {
        // The constructor has not connected yet, so the wrong password is first noticed by this
        // call.
        lazy.IsRegistered();
        FAIL() << "connected with a wrong password";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), kFacadeErrorCode);
        EXPECT_EQ(error.GetNumberField("code"), static_cast<uint64_t>(ZirnelClient::kZolkBadCredentials));
        // The refusal is the sign-on's own finding, not a server's reply.
        EXPECT_STREQ(error.GetFieldNames(), "code,$module");
        EXPECT_TRUE(error.GetCause().IsEmpty());
    }
    // Ended before the right password is set, so the two scopes do not overlap.
    wrong.reset();
    const testsupport::ScopedLogonPassword right(agentcore_test::kPassword);
    ASSERT_TRUE(right.Written()) << right.Error();
    // The same object as before: a failed connect must not be remembered as the final state. False
    // is the real answer here, since the peer holds no registration.
    EXPECT_FALSE(lazy.IsRegistered());
    const auto registrations = core_->Requests("/idp/clients");
    // The refused sign-on has left its requests in the list too, so the count is a lower bound and
    // only the last entry is taken as the successful one.
    ASSERT_GE(registrations.size(), 2u);
    EXPECT_EQ(testsupport::LowerName(registrations.back().auth), core_->NtlmAuth());
}

// A reply cut off on the agent core's pipe reaches the caller as the
// facade's error whose text names the pipe, the request and the cause.
TEST_F(InstallerClientTest, ACutPipeReplyNamesPipeRequestAndCause)
{
    // Set before the first call, because that call is the one that opens the pipe.
    ASSERT_TRUE(core_->Peer().SetPipeScenario("early_close")) << core_->Peer().ControlFailure();
    ZolkClientLazy lazy(ClientSettings{});
    try {
        lazy.IsRegistered();
        FAIL() << "connected over a pipe that closed before its reply";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), kFacadeErrorCode);
        EXPECT_EQ(error.GetNumberField("code"), static_cast<uint64_t>(ZirnelClient::kZolkInternalError));
        // The description alone is searched: pipe, request and system code have to stand in the
        // facade's own message and not just in a cause.
        const std::wstring text = error.GetDescription();
        // The system's words for the code follow it; Wine's differ from Windows'.
        for (const wchar_t* part : {L"reading from pipe \\\\.\\pipe\\zirnel.sock failed",
                                    L"for GET /api/agent/v1/status", L"err code = 109 ("})
            EXPECT_NE(text.find(part), std::wstring::npos) << ::testing::PrintToString(text);
        // 16 is the length of "err code = 109 (", so words is the place right behind the
        // parenthesis. A closing one found at that very place would mean empty brackets, and the
        // check below wants it further on.
        const size_t words = text.find(L"err code = 109 (") + 16;
        EXPECT_GT(text.find(L')', words), words) << ::testing::PrintToString(text);
    }
}

TEST_F(InstallerClientTest, AServiceConnectsWithTheSharedKeyPair)
{
    SKIP_ON_REAL_WINDOWS("the test cannot make its own process the local system account");
    // Dropped first, because the assignment alone would start the new peer while the old one was
    // still running.
    core_.reset();
    core_ = std::make_unique<agentcore_test::LocalAgentCore>(false);
    ASSERT_TRUE(core_->Failure().empty()) << core_->Failure();
    // The keys have to be in place before the client is made, as its sign-on depends on them.
    ASSERT_TRUE(core_->PlaceSharedKeys()) << core_->Peer().ControlFailure();
    // Run as a service is: the local system account, no interactive logon.
    RunAsLocalSystem();
    // Checks the premise: if the process still counted as interactive, the rest would not show a
    // service's way of signing on.
    ASSERT_FALSE(ZirnelClient::Facade::IsProcessInteractive());
    ZolkClient facade(ClientSettings{}, "installer-unit");
    EXPECT_FALSE(facade.IsRegistered());
    const auto assertions = core_->Peer().Assertions();
    ASSERT_EQ(assertions.size(), 1u);
    // rfind with position 0 looks at the start alone, so this asks whether the assertion begins
    // with the unit name and a colon.
    EXPECT_EQ(assertions[0].rfind("installer-unit:", 0), 0u) << assertions[0];
    const auto registrations = core_->Requests("/idp/clients");
    ASSERT_EQ(registrations.size(), 1u);
    // The sign-on is made under the unit's name with the key pair, where the interactive tests
    // expect the NTLM one of the logged-on user.
    EXPECT_EQ(registrations[0].auth, "pki:installer-unit");
    // The name is global to the process. SetUp clears it for this fixture's tests, but tests
    // outside the fixture do not pass through that.
    ZirnelClient::SetUnitName("");
}

TEST_F(InstallerClientTest, RegistrationIsReadBackAndTheAddressFollowsOneReadingOfTheMode)
{
    // The second argument comes back as isCloud: true here, false in the registration made further
    // down.
    core_->Register("https://cloud.example:8443/api", true);
    ZolkClientLazy lazy(ClientSettings{});
    EXPECT_TRUE(lazy.IsRegistered());
    const ZirnelClient::Facade::RegistrationInfo info = lazy.GetRegistrationInfo();
    EXPECT_EQ(info.server, "https://cloud.example:8443/api");
    EXPECT_EQ(info.tenantId, "tenant-1");
    EXPECT_TRUE(info.isCloud);

    // "00" keeps the local client, and so the registration server's address.
    for (const char* value : {static_cast<const char*>(nullptr), "0", "00", ""}) {
        SCOPED_TRACE(value != nullptr ? value : "(unset)");
        testsupport::ScopedEnvironment environment("ZOLK_SERVERLESS", value);
        const ZirnelClient::Facade::Endpoint endpoint = lazy.GetAddress();
        EXPECT_EQ(endpoint.host, "cloud.example");
        EXPECT_EQ(endpoint.port, 8443);
    }

    // Registers again under the same client, which must then report the new server: neither the
    // registration nor the address may be kept from the first reading.
    core_->Register("https://onprem.example", false);
    EXPECT_FALSE(lazy.GetRegistrationInfo().isCloud);
    const ZirnelClient::Facade::Endpoint endpoint = lazy.GetAddress();
    EXPECT_EQ(endpoint.host, "onprem.example");
    // An address without a port gives 0, not the 443 that https would imply; the caller has to
    // handle that.
    EXPECT_EQ(endpoint.port, 0);
}

TEST_F(InstallerClientTest, PerformRequestRelaysQueryHeadersBodyAndFailures)
{
    ZolkClientLazy lazy(ClientSettings{});
    Http::Request request;
    request.path = "/api/echo/x";
    // The keys are added in reverse, so the target checked below also shows that the query is sent
    // in key order.
    request.query["b"] = "two words";
    request.query["a"] = "x&y";
    request.headers["X-Trace"] = "t-1";
    const std::string sent = "{\"k\": 1}";
    // The body is filled from the characters alone, without a NUL, and has to arrive at the peer
    // just like that.
    request.body.assign(sent.begin(), sent.end());
    const Http::TransportResult result = lazy.PerformRequest("POST", request);
    EXPECT_EQ(result.status, 200);
    const std::string body(result.body.begin(), result.body.end());
    // The echo names the path without the query, so the query is checked on the request the peer
    // recorded.
    EXPECT_EQ(body, R"({"method": "POST", "path": "/api/echo/x"})");
    EXPECT_EQ(result.headers.count("Content-Type"), 1u);

    const auto relayed = core_->Requests("/api/echo/");
    ASSERT_EQ(relayed.size(), 1u);
    // The '&' inside the value arrives as %26, which keeps it from splitting the pair a = "x&y" in
    // two.
    EXPECT_EQ(relayed[0].target, "/api/echo/x?a=x%26y&b=two%20words");
    EXPECT_EQ(relayed[0].Header("X-Trace"), "t-1");
    EXPECT_EQ(relayed[0].body, sent);

    // A refused request names its path and carries the server's error and
    // the status's own error as its cause; the reply's secret is masked.
    ASSERT_TRUE(core_->Peer().AddFault(
        "/api/echo/", 404,
        R"({"domain": "MMS", "code": "NotFound", "debug": {"msg": "gone"}, "access_token": "tok-123"})"));
    try {
        lazy.PerformRequest("GET", request);
        FAIL() << "a 404 passed";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), kFacadeErrorCode);
        EXPECT_STREQ(error.GetFieldNames(), "code,HttpStatus,Domain,Reason,DebugMessage,Resource,$module");
        EXPECT_EQ(error.GetNumberField("HttpStatus"), 404u);
        // The resource is the request's path alone: the query that was sent with it does not show.
        EXPECT_STREQ(error.GetNarrowField("Resource"), "/api/echo/x");
        EXPECT_STREQ(error.GetNarrowField("Domain"), "MMS");
        EXPECT_STREQ(error.GetNarrowField("Reason"), "NotFound");
        EXPECT_STREQ(error.GetNarrowField("DebugMessage"), "gone");
        EXPECT_EQ(error.GetCause().GetCode(), Http::StatusErrorCode(404));
        const std::wstring text = Common::Error::GetFullText(error);
        // The full text is searched, and not one field, so the token may not turn up elsewhere in
        // it either.
        EXPECT_EQ(text.find(L"tok-123"), std::wstring::npos);
        // The reply's own reason stays in the text.
        EXPECT_NE(text.find(L"\"code\": \"NotFound\""), std::wstring::npos) << text;
    }
}

TEST_F(InstallerClientTest, TheRetryCallbackDecidesOnTheFacadesError)
{
    std::vector<Common::Error> asked;
    // The callback reads this through a reference, so changing it later changes the decision
    // without a new client.
    bool answer = false;
    ClientSettings settings;
    settings.retryCallbackEnabled = true;
    settings.retryTimeoutMultiplier = 2;
    settings.retryTimeoutSeconds = 5;  // 10 s, far more than two attempts take
    settings.retryCallback = [&](const Common::Error& error) {
        // Keeps a copy, as the checks run after the request is over and the reference is good only
        // for the call.
        asked.push_back(error);
        return answer;
    };
    ZolkClientLazy lazy(settings);
    Http::Request request;
    request.path = "/api/echo/retry";

    // Refused: the first failure ends the request.
    ASSERT_TRUE(core_->Peer().AddFault("/api/echo/", 503, R"({"domain": "MMS", "code": "Busy"})"));
    EXPECT_THROW(lazy.PerformRequest("GET", request), Common::Error);
    // One question and one request: after a refusal the facade neither asks again nor sends again,
    // although the time limit is far from reached.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].GetCode(), kFacadeErrorCode);
    EXPECT_EQ(asked[0].GetNumberField("HttpStatus"), 503u);
    EXPECT_EQ(core_->Requests("/api/echo/").size(), 1u);

    // Accepted: the second attempt meets no fault.
    answer = true;
    // Added anew because the first request has used up the earlier fault; this one too fails a
    // single attempt and lets the next through.
    ASSERT_TRUE(core_->Peer().AddFault("/api/echo/", 503, R"({"domain": "MMS", "code": "Busy"})"));
    EXPECT_EQ(lazy.PerformRequest("GET", request).status, 200);
    // The count runs over both halves: one question from the refused request and one from this
    // one, whose second attempt succeeded and asked nothing.
    EXPECT_EQ(asked.size(), 2u);
    // Also a running total: one attempt from the first half, then the failed and the repeated one
    // from the second.
    EXPECT_EQ(core_->Requests("/api/echo/").size(), 3u);
}

TEST_F(InstallerClientTest, ProxySettingsTravelAsOneAddressText)
{
    ZolkClientLazy lazy(ClientSettings{});
    lazy.SetHttpProxySettings({"proxy.lan", 8080, 0, "alice", ""});
    const std::string state = core_->Peer().AgentState();
    // One formatted address is stored for both protocols. The empty password leaves no colon
    // behind the login.
    EXPECT_NE(state.find(R"("http": "alice@proxy.lan:8080")"), std::string::npos) << state;
    EXPECT_NE(state.find(R"("https": "alice@proxy.lan:8080")"), std::string::npos) << state;
    // The way back parses the stored text, so host, port and login have to survive being written
    // as one address and read again.
    const Http::ProxyServer read = lazy.GetHttpProxySettings();
    EXPECT_EQ(read.host, "proxy.lan");
    EXPECT_EQ(read.port, 8080);
    EXPECT_EQ(read.login, "alice");
    EXPECT_EQ(read.password, "");

    // Without a host and a login the address is an empty text, which clears the proxy.
    lazy.SetHttpProxySettings(Http::ProxyServer{});
    const Http::ProxyServer none = lazy.GetHttpProxySettings();
    EXPECT_EQ(none.host, "");
    // The port does not come from the agent core here: an empty address is not parsed, and 80 is
    // what a default ProxyServer holds.
    EXPECT_EQ(none.port, 80);
}

}  // namespace
