// The local agent-core client against the agent-core peer: its identity
// provider, its agent interface over a registration store, and its moves to
// a new port.
#include "agentcore/zolk_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <memory>
#include <string>
#include <vector>

#include "agentcore/key_pair.h"
#include "agentcore/zolk_connection.h"
#include "agentcore/zolk_error.h"
#include "foundation/base64.h"
#include "testpeers/agentcore_peer.h"
#include "testsupport/logon_credential.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "zolk_log_capture_test.h"

#ifndef _WIN32
#include "winsim/processes.h"
#endif

namespace {

using namespace ZirnelClient;
using testpeers::AgentCoreRequest;

// Read as text this is \\.\pipe\zirnel-client-test.sock. The peer listens on it and MakeClient
// hands the same constant to each client, so the two sides always meet on one path.
constexpr const char* kPipe = "\\\\.\\pipe\\zirnel-client-test.sock";
constexpr const char* kUser = "Administrator";
constexpr const char* kDomain = "WINSIM-PC";  // the machine profile's computer name
// The colon is deliberate input for Basic authentication: the receiver splits "user:password" at
// the first colon, so a password may contain one while a user name may not.
constexpr const char* kPassword = "Adm1n:pass";
// StartPeer gives this token to the peer's agent side. The registration tests then present it as
// the forwarded bearer and as the refresh token.
constexpr const char* kServerToken = "server-token-1";
// A 401 with this body at /idp/token makes a connected client reconnect. The "code" text is what
// surfaces as Failure::reason; another code, such as "Expired", is raised without recovery.
constexpr const char* kInvalidClient = R"({"code": "InvalidClient", "domain": "IDP"})";

// The defaults stand for an operation that returned normally. Many tests compare only the code, so
// -1 has to stay different from every code they expect.
struct Failure {
    bool raised = false;
    int code = -1;
    int status = 0;
    std::string message;
    std::string reason;
};

// Turns a raised client error into a value the tests can compare. Only ZolkErrorException is
// caught; another type, such as the std::ios_base::failure for a missing key file, passes through,
// which is why that case uses EXPECT_THROW.
Failure Fail(const std::function<void()>& operation)
{
    Failure failure;
    try {
        operation();
    } catch (const ZolkErrorException& error) {
        // The values are matched to the fields by position. Code and status are both int, so
        // swapping those two fields in the struct would still compile and silently exchange them.
        failure = Failure{true, error.Code(), error.HttpStatus(), error.Message(), error.Reason()};
    }
    return failure;
}

using Getter = void (Client::*)(char*, uint32_t, uint32_t*);

// Runs any getter of the form (buffer, size, needed) and returns its text. The needed size counts
// the terminating zero, so a five-character text reports 6 and an empty one reports 1.
std::string Read(Client& client, Getter getter)
{
    // The filling is not zero, so the terminator checked below must have been written by the
    // getter itself.
    std::vector<char> buffer(8192, 'x');
    uint32_t needed = 0;
    (client.*getter)(buffer.data(), static_cast<uint32_t>(buffer.size()), &needed);
    EXPECT_GE(needed, 1u);
    EXPECT_EQ(buffer[needed - 1], '\0');
    return std::string(buffer.data(), needed - 1);
}

// Position of the first header of that name in the request, or -1.
int HeaderIndex(const AgentCoreRequest& request, const std::string& name)
{
    for (size_t i = 0; i < request.headers.size(); ++i) {
        if (request.headers[i].first == name)
            return static_cast<int>(i);
    }
    return -1;
}

bool HasHeader(const AgentCoreRequest& request, const std::string& name)
{
    return HeaderIndex(request, name) >= 0;
}

// Each test gets its own simulated machine and its own agent core. Clients are locals of the test
// bodies, so they are destroyed before the peer they talk to.
class ZolkClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The unit name outlives a single client and goes into signed payloads and unit paths. It
        // is cleared here and again in TearDown so that a name set by one test cannot show up in
        // the next.
        SetUnitName("");
        StartPeer(kDomain, kUser);
    }

    // The agent core, whose account is `domain`\`user` with kPassword; one
    // started before goes first.
    void StartPeer(const std::string& domain, const std::string& user)
    {
        // Assigning a new peer directly would construct it while the old one still existed, and
        // both use the same pipe path. The reset ends the old one first.
        peer_.reset();
        testpeers::AgentCorePeerOptions options;
        // Widens the path one char at a time, which is correct only because the path is plain
        // ASCII.
        options.pipePath = std::wstring(kPipe, kPipe + std::strlen(kPipe));
        options.user = user;
        options.domain = domain;
        options.password = kPassword;
        peer_ = std::make_unique<testpeers::AgentCorePeer>(options);
        // ASSERT_ macros return from the enclosing function, so this one has to return void. A
        // fatal failure while SetUp runs also keeps the test body from starting.
        ASSERT_TRUE(peer_->Started()) << peer_->Failure();
        ASSERT_TRUE(peer_->EnableIdentity()) << peer_->ControlFailure();
        // This is the host's view of the directory that the next call reports as a drive path.
        // WriteShared writes through this view and the client reads through the other. An existing
        // directory is no error, so StartPeer can run twice in a test.
        std::filesystem::create_directories(machine_.Path("drive_c/zirnel-tmp"));
        ASSERT_TRUE(peer_->EnableAgent(machine_.DrivePath("zirnel-tmp"), kServerToken)) << peer_->ControlFailure();
    }

    void TearDown() override { SetUnitName(""); }

    // The client is not connected yet, so its remembered connect has kind None, but it already
    // holds the address the peer had when it was built. A later Relocate therefore leaves it with
    // a stale one.
    std::unique_ptr<ZolkClient> MakeClient() { return std::make_unique<ZolkClient>(kPipe); }

    // Connecting by password registers a new client at /idp/clients and then fetches a token.
    // Tests that count requests have to take their starting count after this call.
    std::unique_ptr<ZolkClient> Connected()
    {
        auto client = MakeClient();
        client->ConnectByPassword(kUser, kPassword);
        return client;
    }

    // The requests whose target starts with `prefix`, oldest first.
    std::vector<AgentCoreRequest> Requests(const std::string& prefix)
    {
        std::vector<AgentCoreRequest> matching;
        for (const AgentCoreRequest& request : peer_->HttpRequests()) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. "/api/agent/v1/env" therefore also selects "/api/agent/v1/env/proxy" and
            // "/api/agent/v1/env?unit=u"; tests that care compare the whole target as well.
            if (request.target.rfind(prefix, 0) == 0)
                matching.push_back(request);
        }
        return matching;
    }

    // With no match it returns a default request, whose fields then fail the caller's comparisons,
    // where back() on an empty vector would be undefined.
    AgentCoreRequest Last(const std::string& prefix)
    {
        const auto requests = Requests(prefix);
        return requests.empty() ? AgentCoreRequest() : requests.back();
    }

    // Places a new shared key pair where the agent core reports its
    // temporary directory; the pair's texts.
    std::pair<std::string, std::string> PlaceSharedKeys()
    {
        std::string privatePem;
        std::string publicPem;
        // EXPECT_ and not ASSERT_, because a function returning a value cannot contain the latter.
        EXPECT_TRUE(peer_->MakeSharedKeys(privatePem, publicPem)) << peer_->ControlFailure();
        WriteShared("shared.prv", privatePem);
        WriteShared("shared.pub", publicPem);
        return {privatePem, publicPem};
    }

    void WriteShared(const std::string& name, const std::string& text)
    {
        // Binary mode keeps Windows from changing the line ends of the key text. Truncation lets
        // an empty text leave an empty file, which the test of an empty shared.prv relies on.
        std::ofstream out(machine_.Path("drive_c/zirnel-tmp/" + name), std::ios::binary | std::ios::trunc);
        out << text;
    }

    // Puts the key files in place and also builds a pair from the same texts. Tests can so connect
    // with the pair itself or have the client load the files, and the peer accepts both. The
    // caller owns the result and passes only get() to the client.
    UniqueKeyPair SharedPair()
    {
        const auto [privatePem, publicPem] = PlaceSharedKeys();
        return UniqueKeyPair(CreateKeyPair(privatePem.data(), privatePem.size(), publicPem.data(), publicPem.size()));
    }

    std::string Location(int port) { return "http://127.0.0.1:" + std::to_string(port); }

    testsupport::ScopedMachine machine_;  // before the peer: its pipe lives there
    // Members are destroyed in reverse order, so the peer ends while the machine holding its pipe
    // still exists. Swapping the two declarations would break that.
    std::unique_ptr<testpeers::AgentCorePeer> peer_;
};

// --- connecting ----------------------------------------------------------------

TEST_F(ZolkClientTest, EachConnectOperationGivesAWorkingTokenAndIsRemembered)
{
    // This second client only supplies a valid token and valid client credentials for the cases
    // below. The lambdas capture these locals by reference, so they must stay alive until the loop
    // ends.
    auto other = Connected();
    const std::string otherToken = other->GetCurrentToken();
    const std::string otherId = Read(*other, &Client::GetClientId);
    const std::string otherSecret = Read(*other, &Client::GetClientSecret);
    const UniqueKeyPair pair = SharedPair();
    struct Case {
        const char* name;
        std::function<void(ZolkClient&)> connect;
        CredentialKind kind;
        std::string proof;  // how /idp/clients saw the caller; empty: not asked
    };
    // A null provider address uses the given id and secret as they are, so nothing is registered
    // and the client id stays otherId. An empty address registers a new client, which the peer
    // sees as "bearer", and gives a new id.
    const Case cases[] = {
        {"password", [](ZolkClient& c) { c.ConnectByPassword(kUser, kPassword); }, CredentialKind::Password,
         std::string("basic:") + kUser},
        {"token", [&](ZolkClient& c) { c.ConnectByToken(otherToken.c_str()); }, CredentialKind::Token, "bearer"},
        {"client credentials of the agent core",
         [&](ZolkClient& c) { c.ConnectByClientCredentials(nullptr, otherId.c_str(), otherSecret.c_str()); },
         CredentialKind::ClientCredentials, ""},
        {"client credentials, empty provider address",
         [&](ZolkClient& c) { c.ConnectByClientCredentials("", otherId.c_str(), otherSecret.c_str()); },
         CredentialKind::ClientCredentials, "bearer"},
        {"key pair", [&](ZolkClient& c) { c.ConnectByKeyPair(pair.get()); }, CredentialKind::KeyPair, "pki:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = MakeClient();
        // The peer lives through all cases and its request history grows, beginning with the
        // registration of the other client. Only the difference around a connect says what that
        // connect did.
        const size_t registrationsBefore = Requests("/idp/clients").size();
        c.connect(*client);
        const auto registrations = Requests("/idp/clients");
        if (c.proof.empty()) {
            EXPECT_EQ(registrations.size(), registrationsBefore);
            EXPECT_EQ(Read(*client, &Client::GetClientId), otherId);
        } else {
            ASSERT_EQ(registrations.size(), registrationsBefore + 1);
            EXPECT_EQ(registrations.back().auth, c.proof);
            EXPECT_NE(Read(*client, &Client::GetClientId), otherId);
        }
        EXPECT_FALSE(client->GetCurrentToken().empty());
        EXPECT_FALSE(Read(*client, &Client::GetId).empty()) << "the token opens the agent interface";
        // A reference into the client, valid only while this iteration's client lives.
        const ConnectRecord& record = client->RememberedConnect();
        EXPECT_EQ(record.kind, c.kind);
        // Each kind fills its own fields of the record, so only those are compared.
        switch (c.kind) {
        case CredentialKind::Password:
            EXPECT_EQ(record.login, kUser);
            EXPECT_EQ(record.password, kPassword);
            break;
        case CredentialKind::Token:
            EXPECT_EQ(record.token, otherToken);
            break;
        case CredentialKind::ClientCredentials:
            EXPECT_EQ(record.clientId, otherId);
            EXPECT_EQ(record.clientSecret, otherSecret);
            // Null and empty provider addresses are both remembered as empty. A reconnection can
            // no longer tell them apart.
            EXPECT_EQ(record.identityProvider, "");
            break;
        case CredentialKind::KeyPair:
            EXPECT_NE(record.keyPair, nullptr);
            break;
        default:
            break;
        }
    }
}

TEST_F(ZolkClientTest, SingleSignOnRegistersAsTheLoggedOnUser)
{
    if (!testsupport::CanSupplyLogonPassword())
        GTEST_SKIP() << "the logged-on user's password on Windows is the logon's own, which the peer cannot know";
    // The agent core knows the logged-on user (under Wine the one running
    // the test) and the password the test machine gives it.
    const testsupport::LogonAccount account = testsupport::LoggedOnAccount();
    ASSERT_FALSE(account.user.empty()) << "the logged-on user's name cannot be read";
    // Replaces the peer SetUp started, whose account is the fixed test user. It has to happen
    // before the client is built, since the client looks up the peer's address at that point.
    StartPeer(account.domain, account.user);
    // Holds the password in place for the scope of the test. It is declared before the client, so
    // it is still in effect while the client connects and is undone only after the client is gone.
    const testsupport::ScopedLogonPassword logon(kPassword);
    ASSERT_TRUE(logon.Written()) << logon.Error();
    ASSERT_TRUE(peer_->RequireNtlm("/idp/clients"));
    auto client = MakeClient();
    client->ConnectBySso();
    EXPECT_EQ(client->RememberedConnect().kind, CredentialKind::SingleSignOn);
    // Windows account and domain names ignore case, and the two sides may spell them differently,
    // so both are lowered before comparing.
    EXPECT_EQ(testsupport::LowerName(Last("/idp/clients").auth),
              testsupport::LowerName("ntlm:" + account.Qualified()));
    EXPECT_FALSE(Read(*client, &Client::GetId).empty());
}

TEST_F(ZolkClientTest, AConnectFailingAtItsTokenKeepsTheRememberedConnectButTheNewClient)
{
    auto client = Connected();
    const std::string firstId = Read(*client, &Client::GetClientId);
    const std::string token = client->GetCurrentToken();
    // The fault answers one request. Registration at /idp/clients has already succeeded by then,
    // so the connect fails halfway: the new client id is stored, but the connect is not yet
    // remembered.
    ASSERT_TRUE(peer_->AddFault("/idp/token", 503, R"({"code": "Starting"})"));
    const Failure failure = Fail([&] { client->ConnectByToken(token.c_str()); });
    EXPECT_TRUE(failure.raised);
    EXPECT_EQ(failure.code, kZolkServerError);
    EXPECT_EQ(failure.status, 503);
    EXPECT_EQ(client->RememberedConnect().kind, CredentialKind::Password);
    EXPECT_EQ(client->RememberedConnect().login, kUser);
    // The token of the failed attempt must not appear either, or a later reconnection would work
    // from a record mixed from two connects.
    EXPECT_EQ(client->RememberedConnect().token, "");
    EXPECT_NE(Read(*client, &Client::GetClientId), firstId) << "the credentials received stay";
}

TEST_F(ZolkClientTest, SharedKeyPairSignsTheUnitNameAndANonce)
{
    PlaceSharedKeys();
    for (const std::string unit : {"u1", ""}) {
        SCOPED_TRACE("unit '" + unit + "'");
        SetUnitName(unit);
        auto client = MakeClient();
        // Null selects the shared pair. The client asks the agent core for its temporary directory
        // and loads shared.prv and shared.pub from there.
        client->ConnectByKeyPair(nullptr);
        EXPECT_EQ(client->RememberedConnect().kind, CredentialKind::KeyPair);
        EXPECT_EQ(client->RememberedConnect().keyPair, nullptr) << "the shared pair is loaded anew each time";
        const auto assertions = peer_->Assertions();
        ASSERT_FALSE(assertions.empty());
        const std::string payload = assertions.back();
        ASSERT_EQ(payload.rfind(unit + ":", 0), 0u) << payload;
        // The signed payload is the unit name, a colon and a decimal number, for example
        // "u1:4711", or ":4711" without a unit. For "u1" this skips three characters.
        const std::string nonce = payload.substr(unit.size() + 1);
        ASSERT_FALSE(nonce.empty());
        // Fatal, because std::stoul below throws when there are no digits. Allowing digits alone
        // also rules out a sign, which std::stoul would accept.
        ASSERT_TRUE(std::all_of(nonce.begin(), nonce.end(), [](char c) { return c >= '0' && c <= '9'; }));
        // The nonce lies between 1 and 65535, so zero is never sent.
        EXPECT_GE(std::stoul(nonce), 1u);
        EXPECT_LE(std::stoul(nonce), 65535u);
        const AgentCoreRequest environment = Last("/api/agent/v1/env");
        EXPECT_EQ(environment.method, "GET");
        // Last matched by prefix only. The full comparison shows that no unit query was added to
        // this lookup.
        EXPECT_EQ(environment.target, "/api/agent/v1/env");
        // The directory is looked up before the connect has a token, so the request goes out
        // without a bearer.
        EXPECT_FALSE(HasHeader(environment, "Authorization"));
    }
}

TEST_F(ZolkClientTest, AConnectByTheSharedPairForgetsAPairGivenBefore)
{
    // SharedPair also leaves the same keys on disk, so the connect by given pair and the connect
    // by shared pair can both succeed here.
    const UniqueKeyPair given = SharedPair();
    auto client = MakeClient();
    client->ConnectByKeyPair(given.get());
    ASSERT_NE(client->RememberedConnect().keyPair, nullptr);
    client->ConnectByKeyPair(nullptr);
    EXPECT_EQ(client->RememberedConnect().keyPair, nullptr) << "a reconnection loads the shared pair again";
    // Both counts are taken just before Reconnect. One more assertion shows that it signed again,
    // and one more environment request shows that it read the shared files; a pair still
    // remembered would need no such lookup.
    const size_t assertions = peer_->Assertions().size();
    const size_t environments = Requests("/api/agent/v1/env").size();
    client->Reconnect();
    EXPECT_EQ(peer_->Assertions().size(), assertions + 1);
    EXPECT_EQ(Requests("/api/agent/v1/env").size(), environments + 1) << "the shared pair was looked for";
}

TEST_F(ZolkClientTest, SharedKeyFilesMissingEmptyOrUnreported)
{
    // One client goes through the three failures and then a success. It also shows that failed
    // connects leave nothing remembered and do not spoil the next one.
    auto client = MakeClient();
    EXPECT_THROW(client->ConnectByKeyPair(nullptr), std::ios_base::failure) << "no shared.prv";
    const auto [privatePem, publicPem] = PlaceSharedKeys();
    // Only the private file is emptied; the public one stays valid, so the error comes from the
    // private key.
    WriteShared("shared.prv", "");
    Failure failure = Fail([&] { client->ConnectByKeyPair(nullptr); });
    EXPECT_EQ(failure.code, kZolkNullArgument) << "an empty shared.prv";
    // The good file is restored first, so that the wrong reply is the only thing left that can
    // fail.
    WriteShared("shared.prv", privatePem);
    // The fault serves a single reply. The connect further down gets the real directory again
    // without any clean-up.
    ASSERT_TRUE(peer_->AddFault("/api/agent/v1/env", 200, R"({"tempDirectory": 5})"));
    failure = Fail([&] { client->ConnectByKeyPair(nullptr); });
    EXPECT_EQ(failure.code, kZolkBadResponse) << "no text tempDirectory";
    EXPECT_EQ(client->RememberedConnect().kind, CredentialKind::None);
    client->ConnectByKeyPair(nullptr);
    EXPECT_EQ(client->RememberedConnect().kind, CredentialKind::KeyPair);
}

// --- reconnection ------------------------------------------------------------

TEST_F(ZolkClientTest, AfterTheAgentCoreMovedEachKindReconnectsAndRepeats)
{
    if (testsupport::UnderWine())
        GTEST_SKIP() << "the agent core's move is announced by the peer's pipe; under Wine the pipe is the test's own thread, which does not follow the move";
    auto other = Connected();
    // This token and these credentials are used by cases that run after the peer has moved several
    // times, so the test depends on the peer keeping them across Relocate.
    const std::string otherToken = other->GetCurrentToken();
    const std::string otherId = Read(*other, &Client::GetClientId);
    const std::string otherSecret = Read(*other, &Client::GetClientSecret);
    struct Case {
        const char* name;
        std::function<void(ZolkClient&)> connect;
        // Whether the reconnection ends with a new client id. It is true for client credentials
        // although their first connect registers nothing: the null provider is remembered as
        // empty, and a connect with an empty provider registers. The token case keeps its id.
        bool registersAgain;
    };
    // Declared outside the cases because the lambda fills and releases it through a reference.
    UniqueKeyPair given;
    const Case cases[] = {
        {"password", [](ZolkClient& c) { c.ConnectByPassword(kUser, kPassword); }, true},
        {"token", [&](ZolkClient& c) { c.ConnectByToken(otherToken.c_str()); }, false},
        {"client credentials",
         [&](ZolkClient& c) { c.ConnectByClientCredentials(nullptr, otherId.c_str(), otherSecret.c_str()); }, true},
        {"given key pair, released after the connect",
         [&](ZolkClient& c) {
             given = SharedPair();
             c.ConnectByKeyPair(given.get());
             // Releasing the caller's pair before the move leaves the client only its own copy to
             // sign with. A client that had kept the bare pointer would use freed memory on
             // reconnecting.
             given.reset();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(peer_->Relocate(), 0) << peer_->ControlFailure();
        // The client is built and connected between two moves. It takes the address of the first,
        // and the second makes that address stale.
        auto client = MakeClient();
        c.connect(*client);
        const CredentialKind kind = client->RememberedConnect().kind;
        const std::string idBefore = Read(*client, &Client::GetClientId);
        const size_t assertionsBefore = peer_->Assertions().size();
        const int moved = peer_->Relocate();
        ASSERT_GT(moved, 0) << peer_->ControlFailure();
        // Starts capturing only after the connect, so the count below covers the reconnection
        // alone.
        agentcore_test::ZolkLogCapture log;
        // The whole recovery happens inside this one read: the old port fails, the new location is
        // found, the remembered connect is repeated, and then the request is sent again.
        EXPECT_FALSE(Read(*client, &Client::GetId).empty());
        EXPECT_EQ(Read(*client, &Client::GetAddress), Location(moved));
        // Exactly one, because the address and the client id are answered from what the client
        // already holds and cause no further requests.
        EXPECT_EQ(log.Count("level=warn; message=reconnecting to zirnel and try one more time..."), 1u) << log.All();
        EXPECT_EQ(client->RememberedConnect().kind, kind);
        if (c.registersAgain) {
            EXPECT_NE(Read(*client, &Client::GetClientId), idBefore);
        } else {
            EXPECT_EQ(Read(*client, &Client::GetClientId), idBefore);
        }
        if (kind == CredentialKind::KeyPair) {
            // A reconnection by key pair signs exactly one new assertion.
            EXPECT_EQ(peer_->Assertions().size(), assertionsBefore + 1) << "the remembered copy signed again";
        }
    }
}

TEST_F(ZolkClientTest, AClientThatNeverConnectedDoesNotReconnect)
{
    if (testsupport::UnderWine())
        GTEST_SKIP() << "the agent core's move is announced by the peer's pipe; under Wine the pipe is the test's own thread, which does not follow the move";
    ASSERT_GT(peer_->Relocate(), 0) << peer_->ControlFailure();
    // As in the previous test the client is built between two moves, but it never connects, so it
    // has no remembered connect to repeat.
    auto client = MakeClient();
    const int moved = peer_->Relocate();
    ASSERT_GT(moved, 0);
    client->SetRequestOptions(1200, nullptr, nullptr);
    agentcore_test::ZolkLogCapture log;
    const Failure failure = Fail([&] { client->Ping(); });
    EXPECT_EQ(failure.code, kZolkConnectionError);
    // At least one, since the number of attempts is left open here. The line announcing a
    // reconnection must not appear at all.
    EXPECT_GE(log.Count("level=warn; message=couldn't reconnect because client is still not connected"), 1u) << log.All();
    EXPECT_EQ(log.Count("level=warn; message=reconnecting to zirnel and try one more time..."), 0u);
    // Asking for the reconnection directly is an error of its own, different from the connection
    // error that Ping raises.
    const Failure reconnect = Fail([&] { client->Reconnect(); });
    EXPECT_EQ(reconnect.code, kZolkInternalError);
    EXPECT_EQ(reconnect.message, "reconnection for not connected client is impossible");
    EXPECT_EQ(Read(*client, &Client::GetAddress), Location(moved)) << "the location was found again first";
}

// Reconnecting is itself made of requests that may ask for a reconnection. Without a guard, a peer
// that kept refusing the client would send the two into endless recursion.
TEST_F(ZolkClientTest, AReconnectionInsideAReconnectionIsRefusedAndTheFlagClears)
{
    auto client = Connected();
    // The reconnection's own token request finds the client invalid, which
    // would reconnect once more.
    ASSERT_TRUE(peer_->AddFault("/idp/token", 401, kInvalidClient));
    const Failure failure = Fail([&] { client->Reconnect(); });
    EXPECT_EQ(failure.code, kZolkInternalError);
    EXPECT_EQ(failure.message, "reentrant reconnection attempt");
    // The fault is used up, so this one can succeed, but only if the flag was cleared even though
    // the first attempt was left by an exception.
    client->Reconnect();
    EXPECT_FALSE(Read(*client, &Client::GetId).empty());
}

TEST_F(ZolkClientTest, InvalidClientIsRecoveredByReconnecting)
{
    auto client = Connected();
    const std::string firstId = Read(*client, &Client::GetClientId);
    // The peer no longer knows the client id. The read below leads to a token request with that
    // id, gets a 401 for an invalid client, registers anew through the remembered password connect
    // and then completes.
    ASSERT_TRUE(peer_->ForgetClients());
    agentcore_test::ZolkLogCapture log;
    EXPECT_FALSE(Read(*client, &Client::GetId).empty());
    EXPECT_NE(Read(*client, &Client::GetClientId), firstId);
    EXPECT_EQ(log.Count("level=warn; message=token request failed with 401. Client Id and Secret are expired or not valid. "
                        "Trying to reconnect..."),
              1u)
        << log.All();
    // The only token received is the one from the reconnection. The interrupted request goes on
    // with it and does not fetch another.
    EXPECT_EQ(log.Count("level=inf; message=new token has been received"), 1u);
}

TEST_F(ZolkClientTest, InvalidClientOnANeverConnectedClientOrAnotherReasonIsRaised)
{
    // Supplies a valid bearer for the new client's registration, so that the faulted token request
    // is the first step to fail. It is also the connected client for the second half.
    auto other = Connected();
    const std::string token = other->GetCurrentToken();
    auto client = MakeClient();
    ASSERT_TRUE(peer_->AddFault("/idp/token", 401, kInvalidClient));
    agentcore_test::ZolkLogCapture log;
    Failure failure = Fail([&] { client->ConnectByToken(token.c_str()); });
    EXPECT_EQ(failure.code, kZolkBadCredentials);
    EXPECT_EQ(failure.status, 401);
    EXPECT_EQ(failure.reason, "InvalidClient");
    // The text is matched literally, spelling included. It is not the same line as the one for
    // connection errors in the test of a client that never connected, so the two cannot stand in
    // for each other.
    EXPECT_EQ(log.Count("level=warn; message=couldn't recconect because client is still not connected"), 1u) << log.All();
    EXPECT_EQ(client->RememberedConnect().kind, CredentialKind::None);

    // Status and path are as before and this client is connected, so the code in the body is all
    // that decides against reconnecting.
    ASSERT_TRUE(peer_->AddFault("/idp/token", 401, R"({"code": "Expired", "domain": "IDP"})"));
    const size_t tokenRequests = Requests("/idp/token").size();
    failure = Fail([&] { other->RefreshToken(); });
    EXPECT_EQ(failure.status, 401);
    EXPECT_EQ(failure.reason, "Expired");
    EXPECT_EQ(Requests("/idp/token").size(), tokenRequests + 1) << "no reconnection, no repeat";
}

// --- tokens ------------------------------------------------------------------

struct Offered {
    // One text per callback call, its parts joined as tid|rn|rp|role. A part the scope does not
    // name is empty, as in "t1|||admin".
    std::vector<std::string> entries;
    size_t accept = 0;  // the entry accepted (1-based); 0: every entry
};

// Scope callback for VerifyAuthToken; the user pointer must be an Offered. The texts are used
// without a null check, so absent parts have to arrive as empty texts.
bool Offer(const char* tid, const char* rn, const char* rp, const char* role, void* user)
{
    auto* offered = static_cast<Offered*>(user);
    offered->entries.push_back(std::string(tid) + "|" + rn + "|" + rp + "|" + role);
    // The entry is stored first, so size() is the 1-based number of this call. With accept at 2,
    // the second of three calls returns true and the others false.
    return offered->accept == 0 || offered->entries.size() == offered->accept;
}

// The counterpart of Read for the one getter that takes a scope as well. If the call raises, the
// error passes through to the surrounding Fail.
std::string AccessToken(Client& client, const char* scope)
{
    std::vector<char> buffer(8192);
    uint32_t needed = 0;
    client.GetAccessToken(buffer.data(), scope, static_cast<uint32_t>(buffer.size()), &needed);
    return std::string(buffer.data(), needed - 1);
}

TEST_F(ZolkClientTest, AScopedTokenBecomesTheCurrentToken)
{
    auto client = Connected();
    // Entries are separated by spaces and parts by colons. "t1:admin" has only a tid and a role,
    // while "t2:r&n:p=1:viewer" has all four parts, with characters that mean something in a form
    // body.
    const std::string token = AccessToken(*client, "t1:admin t2:r&n:p=1:viewer");
    EXPECT_EQ(client->GetCurrentToken(), token);
    // Colon, space, ampersand and equals sign travel as %3A, %20, %26 and %3D. A bare ampersand
    // would end the scope field at "r" and start a new one.
    EXPECT_NE(Last("/idp/token").body.find("&scope=t1%3Aadmin%20t2%3Ar%26n%3Ap%3D1%3Aviewer"), std::string::npos)
        << Last("/idp/token").body;
    Offered offered;
    client->VerifyAuthToken(token.c_str(), static_cast<uint32_t>(token.size()), &Offer, &offered);
    EXPECT_EQ(offered.entries, (std::vector<std::string>{"t1|||admin", "t2|r&n|p=1|viewer"}));
    // Verification fetches the key set from the identity provider, and that request carries the
    // current token, which is now the scoped one.
    EXPECT_EQ(Last("/idp/keys").Header("Authorization"), "Bearer " + token);

    // A buffer too small: nothing copied, and the token does not become current.
    char small[10];
    // The filling makes even a partial copy visible in the comparison below.
    std::memset(small, '#', sizeof small);
    uint32_t needed = 0;
    const Failure failure = Fail([&] { client->GetAccessToken(small, "t3:admin", sizeof small, &needed); });
    EXPECT_EQ(failure.code, kZolkBufferTooSmall);
    // The needed size is delivered even though the call raises, so a caller can allocate that much
    // and ask again.
    EXPECT_GT(needed, sizeof small);
    EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '#'));
    EXPECT_EQ(client->GetCurrentToken(), token);

    auto fresh = MakeClient();
    EXPECT_EQ(Fail([&] { AccessToken(*fresh, nullptr); }).code, kZolkBadCredentials) << "no client yet";
}

TEST_F(ZolkClientTest, TheExchangeRefreshesOnceOnBadRequest)
{
    auto client = Connected();
    // The first exchange is refused because of the revoked token. The client then refreshes with
    // its client credentials and repeats the exchange with the new token, which succeeds.
    ASSERT_TRUE(peer_->RevokeTokens());  // the current token no longer exchanges
    agentcore_test::ZolkLogCapture log;
    std::vector<char> buffer(8192);
    uint32_t needed = 0;
    client->GetAccessGlobalToken(buffer.data(), "g:admin", static_cast<uint32_t>(buffer.size()), &needed);
    const std::string global(buffer.data(), needed - 1);
    EXPECT_FALSE(global.empty());
    EXPECT_NE(global, client->GetCurrentToken()) << "the exchanged token does not become current";
    EXPECT_EQ(log.Count("level=warn; message=refreshing token and trying one more time..."), 1u) << log.All();

    // From here a fresh token does not help either, which shows that the client refreshes once and
    // then gives up with the 400.
    ASSERT_TRUE(peer_->RefuseExchanges());
    const size_t before = Requests("/idp/token").size();
    const Failure failure = Fail([&] {
        client->GetAccessGlobalToken(buffer.data(), nullptr, static_cast<uint32_t>(buffer.size()), &needed);
    });
    EXPECT_EQ(failure.status, 400);
    const auto requests = Requests("/idp/token");
    // The index before is the first request of this call. A fourth request would mean that the
    // refresh is being repeated.
    ASSERT_EQ(requests.size(), before + 3) << "exchange, refresh, exchange";
    EXPECT_EQ(requests[before].body.rfind("grant_type=urn%3Aietf", 0), std::string::npos);
    // The grant type is sent with plain colons, unlike the scope, whose colons are encoded. The
    // comparison at position 0 fixes both the spelling and the order of the fields.
    EXPECT_EQ(requests[before].body.rfind("grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=", 0), 0u);
    EXPECT_EQ(requests[before + 1].body.rfind("grant_type=client_credentials&", 0), 0u);
    EXPECT_EQ(requests[before + 2].body.rfind("grant_type=urn:ietf", 0), 0u);
}

TEST_F(ZolkClientTest, VerificationOfPresentedTokens)
{
    auto client = Connected();
    const std::string token = AccessToken(*client, "a:r1 b:r2 c:r3");
    const auto length = static_cast<uint32_t>(token.size());
    Offered second;
    // Accepts b:r2 alone. One accepted entry is enough for the token to pass, and the acceptance
    // does not stop the remaining entries from being offered.
    second.accept = 2;
    client->VerifyAuthToken(token.c_str(), length, &Offer, &second);
    EXPECT_EQ(second.entries.size(), 3u) << "every entry is offered";
    // Without a callback no scope is judged, and the token passes on its signature and key alone.
    client->VerifyAuthToken(token.c_str(), length, nullptr, nullptr);

    Offered none;
    // The token has three entries, so no call ever reaches number 99 and the callback refuses each
    // of them.
    none.accept = 99;
    Failure failure = Fail([&] { client->VerifyAuthToken(token.c_str(), length, &Offer, &none); });
    EXPECT_EQ(failure.code, kZolkTokenVerificationFailed);
    EXPECT_EQ(failure.message, "Token's scope verification failed");

    std::string forged = token;
    // A character inside the signature (the last one carries padding bits).
    char& inside = forged[forged.size() - 10];
    // Either branch gives a different character that is still valid base64url, so the signature
    // decodes but no longer matches. The replacement is in place, so the length taken from the
    // original token still applies.
    inside = inside == 'A' ? 'B' : 'A';
    EXPECT_EQ(Fail([&] { client->VerifyAuthToken(forged.c_str(), length, nullptr, nullptr); }).code,
              kZolkBadTokenSignature);

    // Comes last because it changes the peer for the rest of the test. A key that cannot be found
    // by its id is reported differently from a signature that does not match.
    ASSERT_TRUE(peer_->EnableIdentity("", "nokid"));  // the set's key no longer names its id
    EXPECT_EQ(Fail([&] { client->VerifyAuthToken(token.c_str(), length, nullptr, nullptr); }).code,
              kZolkTokenVerificationFailed);
}

// --- the caller's own requests -------------------------------------------------

TEST_F(ZolkClientTest, PerformRequestAddsTheBearerOnlyWhereMissingAndLeavesTheCallerRecord)
{
    auto client = Connected();
    zolk_request_t get;
    get.method = "GET";
    get.path = "/custom/get";
    zolk_response_t* response = nullptr;
    client->PerformRequest(get, &response, true);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status, 200);
    // The response is allocated by PerformRequest and belongs to the caller.
    delete response;
    EXPECT_EQ(Last("/custom/get").Header("Authorization"), "Bearer " + client->GetCurrentToken());
    // The bearer goes into what is sent, not into the caller's record. Otherwise a record used
    // again, as this one is below, would carry an old token.
    EXPECT_TRUE(get.headerLines.empty());

    zolk_request_t post;
    post.method = "POST";
    post.path = "/custom/post";
    post.body = "{}";
    AddRequestHeader(post, "Authorization", "Basic b3duOnZhbHVl");
    // Set back to null after the delete, so the check below proves that the second call stored a
    // new response.
    response = nullptr;
    client->PerformRequest(post, &response, true);
    ASSERT_NE(response, nullptr);
    delete response;
    // The caller's own Authorization wins over the client's token, although the client is
    // connected.
    EXPECT_EQ(Last("/custom/post").Header("Authorization"), "Basic b3duOnZhbHVl");
    EXPECT_FALSE(HasHeader(Last("/custom/post"), "Expect")) << "no 100-continue asked for";
    EXPECT_EQ(post.headerLines.size(), 1u);

    const size_t sent = Requests("/custom/").size();
    EXPECT_EQ(Fail([&] { client->PerformRequest(get, nullptr, true); }).code, kZolkNullArgument);
    EXPECT_EQ(Requests("/custom/").size(), sent) << "nothing is sent without a place for the reply";
}

TEST_F(ZolkClientTest, PerformRequestStrictAndLenientOutcomes)
{
    auto client = Connected();
    // The two bodies differ only in the "revproxy: " at the start of the message, which is what
    // separates a raised 502 from a returned one.
    const std::string revproxy = R"({"domain": "GW", "debug": {"msg": "revproxy: upstream down"}})";
    const std::string other = R"({"domain": "GW", "debug": {"msg": "upstream down"}})";
    struct Case {
        const char* name;
        bool strict;
        const char* method;
        int status;
        std::string body;
        // How many replies in a row the fault answers. The 401 case needs two: the first leads to
        // a token refresh and a repeat, and the repeat must fail as well.
        int faults;
        int code;  // raised code, or 0 for a returned response with `status`
    };
    // Strict calls raise the 404 and the 503 but return the 302, and return a 401 that survives
    // the refresh. Lenient calls return even a 404; only a 502 with the revproxy message on POST
    // or PUT is raised, and the same reply to a GET is returned.
    const Case cases[] = {
        {"strict 404", true, "GET", 404, R"({"error": "no such thing"})", 1, kZolkNotFound},
        {"strict 503", true, "GET", 503, "{}", 1, kZolkServerError},
        {"strict 302", true, "GET", 302, "", 1, 0},
        {"401 after the refresh", true, "GET", 401, R"({"error": "denied"})", 2, 0},
        {"lenient 502 revproxy on POST", false, "POST", 502, revproxy, 1, kZolkServerError},
        {"lenient 502 revproxy on PUT", false, "PUT", 502, revproxy, 1, kZolkServerError},
        {"lenient 502 revproxy on GET", false, "GET", 502, revproxy, 1, 0},
        {"lenient 502 other on POST", false, "POST", 502, other, 1, 0},
        {"lenient 404", false, "GET", 404, "{}", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer_->AddFault("/custom/", c.status, c.body, c.faults));
        zolk_request_t request;
        request.method = c.method;
        request.path = "/custom/outcome";
        request.options.timeBudgetMs = 1;  // a 5xx is not repeated
        zolk_response_t* response = nullptr;
        const Failure failure = Fail([&] { client->PerformRequest(request, &response, c.strict); });
        if (c.code == 0) {
            EXPECT_FALSE(failure.raised) << failure.code;
            ASSERT_NE(response, nullptr);
            EXPECT_EQ(response->status, c.status);
            EXPECT_EQ(response->body, c.body);
            delete response;
        } else {
            EXPECT_EQ(failure.code, c.code);
            EXPECT_EQ(failure.status, c.status);
            // The raised error carries the reply's body unchanged as its message.
            EXPECT_EQ(failure.message, c.body);
            // After an error the place for the reply is untouched, so there is nothing for the
            // caller to delete.
            EXPECT_EQ(response, nullptr);
        }
    }
}

// --- the agent interface -------------------------------------------------------

zolk_registration_params_t Params(const char* server)
{
    // Values are given by position. Both flags at 0 produce "clean":false and "cloud":true in the
    // body, and both at 1 produce the opposite. A null tenant or cluster id is sent as an empty
    // text, while the other null texts are left out.
    return zolk_registration_params_t{server, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
}

TEST_F(ZolkClientTest, RegistrationRequestsCarryTheirForwardAuthorizationAndSortedBody)
{
    auto client = Connected();
    const zolk_registration_params_t params = Params("https://cloud.example");
    client->RegisterByPassword(kUser, kPassword, &params);
    AgentCoreRequest put = Last("/api/agent/v1/registration");
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/api/agent/v1/registration");
    // Compared byte for byte: keys in alphabetical order, no spaces, and slashes written as \/,
    // which JSON permits.
    const std::string body = R"({"clean":false,"cloud":true,"clusterId":"","server":"https:\/\/cloud.example","tenantId":""})";
    EXPECT_EQ(put.body, body);
    EXPECT_EQ(put.Header("Authorization"), "Bearer " + client->GetCurrentToken());
    // Two credentials travel together. Authorization carries the client's own token for the agent
    // core, and X-Forward-Authorization carries what is meant for the registration server.
    EXPECT_EQ(put.Header("X-Forward-Authorization"),
              "Basic " + Common::EncodeBase64(std::string(kUser) + ":" + kPassword));
    EXPECT_EQ(put.Header("Content-Length"), std::to_string(body.size()));
    // HeaderIndex gives -1 for an absent header, which would also satisfy this comparison, but the
    // value checks above have already shown that both headers are there.
    EXPECT_LT(HeaderIndex(put, "Authorization"), HeaderIndex(put, "X-Forward-Authorization"));
    EXPECT_LT(HeaderIndex(put, "X-Forward-Authorization"), HeaderIndex(put, "Content-Length"));
    EXPECT_FALSE(HasHeader(put, "Expect"));

    EXPECT_TRUE(client->IsRegistered());
    EXPECT_TRUE(client->IsCloudRegistration());
    EXPECT_EQ(Read(*client, &Client::GetRegistrationServer), "https://cloud.example");
    // The request sent an empty tenant id, so this value comes from the peer's reply and not from
    // what the client sent.
    EXPECT_EQ(Read(*client, &Client::GetRegistrationTenantId), "default");
    // A UUID in its usual text form: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(Read(*client, &Client::GetRegistrationTenantUuid).size(), 36u);
    EXPECT_EQ(Read(*client, &Client::GetRegistrationClusterId), "");
    EXPECT_EQ(Read(*client, &Client::GetZmqAddress), "tcp://127.0.0.1:7999");
    EXPECT_EQ(Read(*client, &Client::GetZmqPublicKey), "peer-zmq-server-key");
    const ZolkStatus status = client->GetStatus();
    EXPECT_TRUE(status.online);
    EXPECT_TRUE(status.connected);

    // A refresh is a PUT to the same path with an empty object and no forwarded credentials. The
    // stored registration is kept, and only the client's own token is shown.
    client->RefreshRegistration();
    put = Last("/api/agent/v1/registration");
    EXPECT_EQ(put.body, "{}");
    EXPECT_EQ(put.Header("Content-Length"), "2");
    EXPECT_FALSE(HasHeader(put, "X-Forward-Authorization"));

    // With each field set, the optional keys appear in the body too, still in alphabetical order,
    // and the public key sits in a nested zmqClient object.
    const zolk_registration_params_t full{"srv", 1, "pk", "t1", "c1", "d", "s", 1, "o"};
    client->RegisterByToken(kServerToken, &full);
    put = Last("/api/agent/v1/registration");
    EXPECT_EQ(put.body, R"({"clean":true,"cloud":false,"clusterId":"c1","deploymentTag":"d","oauthClientSecret":"s",)"
                        R"("origin":"o","server":"srv","tenantId":"t1","zmqClient":{"publicKey":"pk"}})");
    EXPECT_EQ(put.Header("X-Forward-Authorization"), std::string("Bearer ") + kServerToken);
    EXPECT_FALSE(client->IsCloudRegistration());
    EXPECT_EQ(Read(*client, &Client::GetRegistrationClusterId), "c1");

    struct Forward {
        const char* userId;
        std::string expected;
    };
    // Left without its closing brace so that each case can end the object or add userId first. The
    // header carries this JSON as plain text after the scheme name, not base64.
    const std::string common = R"({"clientId":"cid","refreshToken":"server-token-1","serverUrl":"https:\/\/s")";
    const Forward forwards[] = {
        {nullptr, "RefreshToken " + common + "}"},
        {"", "RefreshToken " + common + "}"},
        {"u7", "RefreshToken " + common + R"(,"userId":"u7"})"},
    };
    // Null and empty user ids give the same header; the key is left out and not sent empty.
    for (const Forward& f : forwards) {
        client->RegisterByRefreshToken(kServerToken, "cid", f.userId, "https://s", &params);
        EXPECT_EQ(Last("/api/agent/v1/registration").Header("X-Forward-Authorization"), f.expected);
    }

    client->UnregisterByToken(kServerToken, true);
    const AgentCoreRequest removal = Last("/api/agent/v1/registration");
    EXPECT_EQ(removal.method, "DELETE");
    EXPECT_EQ(removal.target, "/api/agent/v1/registration?force=true");
    EXPECT_EQ(removal.Header("X-Forward-Authorization"), std::string("Bearer ") + kServerToken);
    EXPECT_LT(HeaderIndex(removal, "Authorization"), HeaderIndex(removal, "X-Forward-Authorization"));
    EXPECT_FALSE(client->IsRegistered());
    // Once unregistered, the address getter answers with an empty text, while GetStatus raises an
    // error. Callers have to expect both forms.
    EXPECT_EQ(Read(*client, &Client::GetZmqAddress), "");
    const Failure unregistered = Fail([&] { client->GetStatus(); });
    EXPECT_EQ(unregistered.code, kZolkCode14);
    EXPECT_EQ(unregistered.message, "zirnel is not registered");
}

TEST_F(ZolkClientTest, RefusedForwardCredentialsAreNotMetWithATokenRefresh)
{
    auto client = Connected();
    const zolk_registration_params_t params = Params("srv");
    const size_t tokenRequests = Requests("/idp/token").size();
    // The 401 here concerns the forwarded password, not the client's token. Elsewhere a 401 leads
    // to a refresh and a repeat; here the reason DEPENDENCY_ERROR is raised after a single
    // registration request and no token request.
    const Failure failure = Fail([&] { client->RegisterByPassword(kUser, "wrong", &params); });
    EXPECT_EQ(failure.status, 401);
    EXPECT_EQ(failure.reason, "DEPENDENCY_ERROR");
    EXPECT_EQ(Requests("/api/agent/v1/registration").size(), 1u);
    EXPECT_EQ(Requests("/idp/token").size(), tokenRequests);

    client->RegisterByPassword(kUser, kPassword, &params);
    client->Unregister(false);
    const AgentCoreRequest removal = Last("/api/agent/v1/registration");
    EXPECT_EQ(removal.target, "/api/agent/v1/registration?force=false");
    EXPECT_FALSE(HasHeader(removal, "X-Forward-Authorization"));
}

TEST_F(ZolkClientTest, RepliesAreReadByTheirForm)
{
    auto client = Connected();
    // Shows a null pointer as "(null)", so an expected result such as "||" proves that the fields
    // are empty texts and not null.
    auto text = [](char* value) {
        std::string copy = value == nullptr ? "(null)" : value;
        return copy;
    };
    struct Case {
        const char* name;
        const char* path;
        std::string body;
        std::function<std::string(ZolkClient&)> read;
        int code;  // expected code, or 0 for `result`
        std::string result;
    };
    const auto id = [](ZolkClient& c) { return Read(c, &Client::GetId); };
    const auto uuid = [](ZolkClient& c) { return Read(c, &Client::GetRegistrationTenantUuid); };
    const auto registered = [](ZolkClient& c) { return std::string(c.IsRegistered() ? "yes" : "no"); };
    const auto status = [](ZolkClient& c) {
        const ZolkStatus s = c.GetStatus();
        return std::string(s.online ? "online" : "offline") + (s.connected ? " connected" : " disconnected");
    };
    const auto zmqAddress = [](ZolkClient& c) { return Read(c, &Client::GetZmqAddress); };
    const auto zmqKey = [](ZolkClient& c) { return Read(c, &Client::GetZmqPublicKey); };
    // Joins the three settings in the order http, https, noProxy, so "|h|" means that only https
    // was filled. The record belongs to the caller and is freed after its texts are copied.
    const auto proxy = [&](ZolkClient& c) {
        zolk_proxy_settings_t* p = c.GetHttpProxySettings();
        const std::string all = text(p->http) + "|" + text(p->https) + "|" + text(p->noProxy);
        DeleteProxySettings(p);
        return all;
    };
    // The order is working, library, log, temp and config directory, so "||L||" means that only
    // the log directory was filled.
    const auto unit = [&](ZolkClient& c) {
        zolk_unit_environment_t* e = c.GetUnitEnvironment("u");
        const std::string all = text(e->workingDirectory) + "|" + text(e->libraryDirectory) + "|" +
                                text(e->logDirectory) + "|" + text(e->tempDirectory) + "|" + text(e->configDirectory);
        DeleteUnitEnvironment(e);
        return all;
    };
    const Case cases[] = {
        {"id not a text", "/api/agent/v1/id", R"({"id": 7})", id, kZolkBadResponse, ""},
        {"id not JSON", "/api/agent/v1/id", "<html>", id, kZolkBadResponse, ""},
        {"cloud not a boolean", "/api/agent/v1/registration", R"({"cloud": "yes", "server": "s", "tenantId": "t"})",
         registered, kZolkBadResponse, ""},
        {"registration null", "/api/agent/v1/registration", "null", registered, kZolkBadResponse, ""},
        {"tenantUUID missing", "/api/agent/v1/registration", R"({"cloud": true, "server": "s", "tenantId": "t"})",
         uuid, 0, ""},
        {"tenantUUID a number", "/api/agent/v1/registration",
         R"({"cloud": true, "server": "s", "tenantId": "t", "tenantUUID": 5})", uuid, kZolkBadResponse, ""},
        {"status online only", "/api/agent/v1/status", R"({"upstream": {"online": true, "connected": false}})", status,
         0, "online disconnected"},
        {"status with upstream null", "/api/agent/v1/status", R"({"upstream": null})", status, kZolkCode14, ""},
        {"status of another type", "/api/agent/v1/status", R"({"upstream": {"online": true, "connected": "no"}})",
         status, kZolkBadResponse, ""},
        {"status null", "/api/agent/v1/status", "null", status, kZolkBadResponse, ""},
        {"zmq addresses mixed", "/api/agent/v1/registration/zmq",
         R"({"addresses": [1, "tcp://a:1", "tcp://b:2"], "publicKey": "k"})", zmqAddress, 0, "tcp://a:1"},
        {"zmq key", "/api/agent/v1/registration/zmq", R"({"addresses": "tcp://a:1", "publicKey": "k"})", zmqKey, 0,
         "k"},
        {"zmq addresses not an array", "/api/agent/v1/registration/zmq", R"({"addresses": "tcp://a:1"})",
         zmqAddress, 0, ""},
        {"zmq null", "/api/agent/v1/registration/zmq", "null", zmqAddress, 0, ""},
        {"zmq an array", "/api/agent/v1/registration/zmq", "[1]", zmqKey, kZolkBadResponse, ""},
        {"proxy missing", "/api/agent/v1/env", R"({"tempDirectory": "C:\\t"})", proxy, 0, "||"},
        {"proxy of other types", "/api/agent/v1/env", R"({"proxy": {"http": 1, "https": "h", "noProxy": null}})",
         proxy, 0, "|h|"},
        {"proxy reply a text", "/api/agent/v1/env", R"("proxy")", proxy, kZolkBadResponse, ""},
        {"unit environment null", "/api/agent/v1/env", "null", unit, 0, "||||"},
        {"unit environment partial", "/api/agent/v1/env", R"({"logDirectory": "L", "tempDirectory": 3})", unit, 0,
         "||L||"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each fault has to be used up by its own case, or it would answer a later case that reads
        // the same path.
        ASSERT_TRUE(peer_->AddFault(c.path, 200, c.body));
        std::string result;
        const Failure failure = Fail([&] { result = c.read(*client); });
        if (c.code == 0) {
            EXPECT_FALSE(failure.raised) << failure.code;
            EXPECT_EQ(result, c.result);
        } else {
            EXPECT_EQ(failure.code, c.code);
        }
    }
}

TEST_F(ZolkClientTest, ProxyEnvironmentAndUnitRequests)
{
    auto client = Connected();
    // The record has plain char pointers because the client also hands out filled ones. These
    // point to literals, so the call may only read them. The null https is sent as an empty text.
    zolk_proxy_settings_t settings{const_cast<char*>("http://p:3128"), nullptr, const_cast<char*>("localhost")};
    client->SetHttpProxySettings(&settings);
    AgentCoreRequest set = Last("/api/agent/v1/env/proxy");
    EXPECT_EQ(set.method, "POST");
    const std::string body = R"({"http":"http:\/\/p:3128","https":"","noProxy":"localhost"})";
    EXPECT_EQ(set.body, body);
    EXPECT_EQ(set.Header("Content-Length"), std::to_string(body.size()));
    EXPECT_LT(HeaderIndex(set, "Authorization"), HeaderIndex(set, "Content-Length"));
    zolk_proxy_settings_t* read = client->GetHttpProxySettings();
    EXPECT_STREQ(read->http, "http://p:3128");
    EXPECT_STREQ(read->https, "");
    EXPECT_STREQ(read->noProxy, "localhost");
    DeleteProxySettings(read);
    // The newest request under this prefix is the read just made, not the POST to /env/proxy. The
    // environment is read without a bearer even by a connected client, while the POST carries one.
    EXPECT_FALSE(HasHeader(Last("/api/agent/v1/env"), "Authorization"));

    // Null settings send an empty object, which clears what was stored.
    client->SetHttpProxySettings(nullptr);
    set = Last("/api/agent/v1/env/proxy");
    EXPECT_EQ(set.body, "{}");
    EXPECT_EQ(set.Header("Content-Length"), "2");
    read = client->GetHttpProxySettings();
    EXPECT_STREQ(read->http, "");
    DeleteProxySettings(read);

    zolk_unit_environment_t* environment = client->GetUnitEnvironment("a b&c=d");
    // In the query the name is encoded. Otherwise "&c=d" would be read as a second parameter and
    // the unit would be just "a b".
    EXPECT_EQ(Last("/api/agent/v1/env").target, "/api/agent/v1/env?unit=a%20b%26c%3Dd");
    EXPECT_STREQ(environment->workingDirectory, "C:\\ProgramData\\Zirnel\\units\\a b&c=d");
    EXPECT_STREQ(environment->configDirectory, "C:\\ProgramData\\Zirnel\\units\\a b&c=d\\etc");
    DeleteUnitEnvironment(environment);

    // The slash has to become %2F, or the name would turn into two path segments.
    SetUnitName("unit one/x");
    client->RegisterUnitLocation(8080);
    AgentCoreRequest unit = Last("/api/agent/v1/units/");
    EXPECT_EQ(unit.method, "PUT");
    EXPECT_EQ(unit.target, "/api/agent/v1/units/unit%20one%2Fx");
    // Slashes stay as they are in this body, unlike in the registration and proxy bodies, where
    // they are written as \/.
    EXPECT_EQ(unit.body, R"({"location":"http://localhost:8080"})");
    EXPECT_NE(peer_->AgentState().find(R"("unit one/x": "http://localhost:8080")"), std::string::npos)
        << peer_->AgentState();
    SetUnitName("");
    // Without a unit name the request is still sent, and its path ends at the slash.
    client->RegisterUnitLocation(1);
    EXPECT_EQ(Last("/api/agent/v1/units/").target, "/api/agent/v1/units/");
}

TEST_F(ZolkClientTest, RequestsAreRebuiltWithTheRefreshedToken)
{
    auto client = Connected();
    struct Case {
        const char* name;
        const char* path;
        std::function<void(ZolkClient&)> run;
    };
    const Case cases[] = {
        {"ping", "/api/agent/v1/status", [](ZolkClient& c) { c.Ping(); }},
        {"unit location", "/api/agent/v1/units/", [](ZolkClient& c) { c.RegisterUnitLocation(9000); }},
        {"id", "/api/agent/v1/id", [](ZolkClient& c) { Read(c, &Client::GetId); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old = client->GetCurrentToken();
        // Repeated in each case, because the previous one left the client with a fresh, working
        // token.
        ASSERT_TRUE(peer_->RevokeTokens());
        c.run(*client);
        const auto requests = Requests(c.path);
        ASSERT_GE(requests.size(), 2u);
        // The last two requests are the refused one and its repeat. The header has to be made anew
        // for the repeat; sending the first request again unchanged would be refused once more.
        EXPECT_EQ(requests[requests.size() - 2].Header("Authorization"), "Bearer " + old);
        EXPECT_EQ(requests.back().Header("Authorization"), "Bearer " + client->GetCurrentToken());
        EXPECT_NE(client->GetCurrentToken(), old);
    }
}

// --- getters and logs ----------------------------------------------------------

TEST_F(ZolkClientTest, GettersCopyOnlyIntoABufferLargeEnough)
{
    auto client = Connected();
    const std::string id = Read(*client, &Client::GetClientId);
    // The eight extra bytes let a write past the stated size show up in the filling without
    // leaving the allocation.
    std::vector<char> buffer(id.size() + 8, '#');
    uint32_t needed = 0;
    const auto size = static_cast<uint32_t>(id.size());
    // The size offered is the text's length without its terminator, one byte short: for a
    // ten-character id it is 10 and the needed size is 11. The call after it offers exactly that
    // size and succeeds.
    const Failure failure = Fail([&] { client->GetClientId(buffer.data(), size, &needed); });
    EXPECT_EQ(failure.code, kZolkBufferTooSmall);
    EXPECT_EQ(needed, size + 1);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(buffer.size(), '#'));
    client->GetClientId(buffer.data(), size + 1, &needed);
    EXPECT_EQ(std::string(buffer.data()), id);

    const size_t requests = peer_->HttpRequests().size();
    EXPECT_EQ(Read(*client, &Client::GetAddress), peer_->Location());
    EXPECT_EQ(peer_->HttpRequests().size(), requests) << "the address is known without a request";

    // This operation returns its error as an object instead of raising it, and the caller has to
    // free it.
    zolk_error_t* unsupported = client->UnsupportedOperation(1, 2);
    ASSERT_NE(unsupported, nullptr);
    EXPECT_EQ(unsupported->code, kZolkNotImplemented);
    FreeZolkError(unsupported);
}

TEST_F(ZolkClientTest, MalformedRepliesWithSecretsAreLoggedMasked)
{
    // Opened before the client and kept to the end, so each check below covers everything logged
    // so far.
    agentcore_test::ZolkLogCapture log;
    auto client = MakeClient();
    struct Case {
        const char* name;
        const char* path;
        std::string body;
        std::string secret;
    };
    // The first body is not valid JSON, so its secret cannot be found by parsing and has to be
    // masked in the raw text. The second parses but lacks client_id. Both end as a bad response.
    const Case cases[] = {
        {"registration cut short", "/idp/clients", R"({"client_id": "c1", "client_secret": "s3cr3t-one")",
         "s3cr3t-one"},
        {"registration without its id", "/idp/clients", R"({"client_secret": "s3cr3t-two"})", "s3cr3t-two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer_->AddFault(c.path, 200, c.body));
        EXPECT_EQ(Fail([&] { client->ConnectByPassword(kUser, kPassword); }).code, kZolkBadResponse);
        EXPECT_EQ(log.All().find(c.secret), std::string::npos) << log.All();
    }
    // A real connect is needed now: without client credentials AccessToken would fail before
    // sending the token request that the next fault answers.
    client->ConnectByPassword(kUser, kPassword);
    ASSERT_TRUE(peer_->AddFault("/idp/token", 200, R"({"access_token": "t0ken-three", )"));
    const Failure failure = Fail([&] { AccessToken(*client, nullptr); });
    EXPECT_EQ(failure.code, kZolkBadResponse);
    // The raised message is checked as well as the log, since callers may print it.
    EXPECT_EQ(failure.message.find("t0ken-three"), std::string::npos) << failure.message;
    EXPECT_EQ(log.All().find("t0ken-three"), std::string::npos) << log.All();
}

}  // namespace
