// The direct cloud client against the test cloud of testpeers/http_peer.py
// (scenarios "direct-..."), which checks what it is sent and records it.
#include "agentcore/zolk_client_direct.h"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <picojson.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agentcore/config_parser.h"
#include "agentcore/zirnel_config.h"
#include "agentcore/zolk_connection.h"
#include "agentcore/zolk_error.h"
#include "foundation/strings.h"
#include "silent_peer_test.h"
#include "testpeers/http_peer.h"
#include "testpeers/http_peer_fixture.h"
#include "testpeers/tinyproxy_peer.h"
#include "testsupport/environment.h"
#include "testsupport/file_owner.h"
#include "testsupport/machine_fixture.h"
#include "testsupport/platform_skip.h"
#include "zolk_log_capture_test.h"

namespace {

using namespace ZirnelClient;

// The test cloud's known account and a user token it issued elsewhere.
constexpr const char* kLogin = "ops+direct&co@example.test";
// The '&', '=' and '+' have a meaning in a form body, so a grant written without encoding would
// arrive cut or changed.
constexpr const char* kPassword = "Correct horse 1&x=y+z";
// Used where the client is given a finished token; the test cloud accepts it without a password
// grant.
constexpr const char* kOutsideToken = "outside-user-token";

// A text member of a JSON object, "" when missing or not a text.
std::string Text(const picojson::value& value, const char* name)
{
    // Reading a picojson value as another type than it holds is an error, so the type is asked
    // first. A JSON null, as for a header that was not sent, also yields "".
    if (!value.is<picojson::object>())
        return {};
    const auto& object = value.get<picojson::object>();
    const auto found = object.find(name);
    return found != object.end() && found->second.is<std::string>() ? found->second.get<std::string>() : "";
}

// What a registration operation raised.
struct Raised {
    // The default stays when nothing was raised, so a check of the code fails as well.
    int code = -1;
    int status = 0;
    std::string message;
};

// Runs the call and returns the parts of its ZolkErrorException. Other exception types pass
// through and fail the test by themselves.
template <class Call>
Raised RaisedBy(Call call)
{
    try {
        call();
    } catch (const ZolkErrorException& error) {
        return {error.Code(), error.HttpStatus(), error.Message()};
    }
    // Not fatal, as a function that returns a value cannot use ASSERT; the caller goes on with the
    // default record.
    ADD_FAILURE() << "no ZolkErrorException";
    return {};
}

// A text of the client through its buffer triple.
template <class Getter>
std::string Get(Getter getter)
{
    // Checks the buffer contract with each use: `needed` is the length and the terminator, so
    // "t-9" gives 4. A text beyond 511 characters would not fit.
    uint32_t needed = 0;
    char buffer[512] = {};
    getter(buffer, static_cast<uint32_t>(sizeof buffer), &needed);
    EXPECT_EQ(needed, std::string(buffer).size() + 1);
    return buffer;
}

// Gives each test its own agent home below the test machine's drive, with the HTTP peer acting as
// the cloud. Clients made in one test share that home, which is how the tests see what is stored
// and read back.
class DirectClient : public testpeers::HttpPeerTest<testsupport::MachineTest> {
protected:
    DirectClient() : home_("ZIRNEL_HOME", nullptr), verbose_("ZIRNEL_CONNECT_VERBOSE", nullptr) {}

    void SetUp() override
    {
        // A fatal failure in a called SetUp does not stop this one by itself; the macro returns,
        // so the lines below do not run on a broken fixture.
        ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp());
        testsupport::SetEnvironment("ZIRNEL_HOME", machine_.DrivePath("agent").c_str());
        // The unit name outlives a test, and a registration sends it. It is cleared before and
        // after, so that "backup-unit" of one test does not show up in another's body.
        SetUnitName("");
    }
    void TearDown() override { SetUnitName(""); }

    // A scenario of the test cloud that no other test has used.
    static std::string Scenario(const std::string& words = "")
    {
        // The number makes each scenario's name unique, as in "direct-twogw-slash-n3", so the
        // requests recorded for it come from one test alone.
        static std::atomic<int> serial{0};
        return "direct" + (words.empty() ? "" : "-" + words) + "-n" + std::to_string(++serial);
    }
    // The scenario is part of the path, so one peer serves many clouds side by side. `base`
    // selects another listener of the peer.
    static std::string Cloud(const std::string& scenario, const std::string& base = "")
    {
        return (base.empty() ? peer_->HttpUrl() : base) + "/cloud/" + scenario;
    }
    static DirectClientSettings Settings()
    {
        // The peer's own CA file lets TLS checks succeed without being switched off, and the
        // limits keep a silent peer from holding up a test.
        DirectClientSettings settings;
        settings.caFile = peer_->CaFile();
        settings.limits = {5, 3};
        return settings;
    }
    static std::unique_ptr<ZolkClientDirect> NewClient()
    {
        return std::make_unique<ZolkClientDirect>(Settings());
    }

    // A test control of the scenario, as JSON.
    static picojson::value Control(const std::string& top, const std::string& what, const char* method = "GET")
    {
        // A handle of its own with an empty proxy, so that looking at the records neither depends
        // on the client under test nor passes through its proxy.
        Curl curl(true, true);
        curl.SetCaFile(peer_->CaFile());
        curl.SetProxy("");
        const zolk_response_t reply = curl.Perform(method, top + "/test/" + what, {}, "");
        picojson::value value;
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(picojson::parse(value, reply.body), "") << reply.body;
        return value;
    }
    // Every request the scenario's cloud received, in order.
    static picojson::array Requests(const std::string& top)
    {
        const picojson::value value = Control(top, "requests");
        return value.get<picojson::object>().at("requests").get<picojson::array>();
    }
    // The steps of those requests ("acct utok reg ctok conf").
    static std::string Steps(const std::string& top)
    {
        // The words stand for account lookup, user token, registration, client token and
        // confirmation, joined by single spaces so that a whole sequence can be compared as one
        // text.
        std::string steps;
        for (const picojson::value& request : Requests(top))
            steps += (steps.empty() ? "" : " ") + Text(request, "step");
        return steps;
    }
    // An object keyed by agent id; an agent that was removed is missing from it.
    static picojson::value Agents(const std::string& top)
    {
        return Control(top, "agents").get<picojson::object>().at("agents");
    }

    // Registration parameters for a server.
    struct Params {
        // Owns the texts that the C record points to. The defaults describe a cloud registration
        // with nothing but a server.
        explicit Params(std::string server, int onPremises = 0, const char* origin = nullptr,
                        std::string tenantId = "", std::string clusterId = "")
            : server(std::move(server)), onPremises(onPremises), origin(origin), tenantId(std::move(tenantId)),
              clusterId(std::move(clusterId))
        {
        }
        std::string server;
        int onPremises;
        const char* origin;
        std::string tenantId;
        std::string clusterId;
        // The record points into this object's strings, so the Params must outlive it; a temporary
        // Params would leave it dangling.
        zolk_registration_params_t Get() const
        {
            zolk_registration_params_t params{};
            params.server = server.c_str();
            params.onPremises = onPremises;
            // Empty becomes null, so the client sees the field as absent and not as an empty text.
            params.tenantId = tenantId.empty() ? nullptr : tenantId.c_str();
            params.clusterId = clusterId.empty() ? nullptr : clusterId.c_str();
            params.origin = origin;
            return params;
        }
    };

    std::string RegFile() const
    {
        std::ifstream in(machine_.Path("drive_c/agent/var/zirnel/reg.yml"), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Writes below the same directory that SetUp names as ZIRNEL_HOME. Files must be written
    // before the client is made, since it reads its configuration when constructed.
    void WriteHomeFile(const std::string& relative, const std::string& text)
    {
        const std::filesystem::path path(machine_.Path("drive_c/agent/" + relative));
        // A new home has no subdirectories yet, and opening the stream would fail without them.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    testsupport::ScopedEnvironment home_;
    testsupport::ScopedEnvironment verbose_;
    // Collects the log lines of the test, so that both expected warnings and leaked secrets can be
    // looked for.
    agentcore_test::ZolkLogCapture log_;
};

TEST_F(DirectClient, TheIdIsMadeOnceAndKept)
{
    std::string id;
    {
        // The inner block ends this client before the next is made, so the second one can have the
        // id from nowhere but the file.
        const auto client = NewClient();
        id = Get([&](char* b, uint32_t s, uint32_t* n) { client->GetId(b, s, n); });
        EXPECT_FALSE(client->IsRegistered());
        EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { client->GetAddress(b, s, n); }), "");
    }
    // The text form of a version 4 UUID: 36 characters, with the version digit first in the third
    // group. Positions 0 to 7, 9 to 12 and 14 to 17 make up the first three groups, hence index
    // 14.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // Written at once, with the registration's fields empty.
    RegConfig stored;
    // A RegConfig made here reads the file again, so it shows what is on disk and not what the
    // client holds in memory.
    EXPECT_EQ(stored.id, id);
    EXPECT_EQ(stored.server, "");
    EXPECT_FALSE(stored.isCloud);

    const auto again = NewClient();
    EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { again->GetId(b, s, n); }), id);

    // Another machine of the same name makes another id.
    testsupport::ScopedMachine other;
    // Points the home to the second machine before its client is made, so that client finds no
    // stored id.
    testsupport::SetEnvironment("ZIRNEL_HOME", other.DrivePath("agent").c_str());
    const auto elsewhere = NewClient();
    EXPECT_NE(Get([&](char* b, uint32_t s, uint32_t* n) { elsewhere->GetId(b, s, n); }), id);
}

TEST_F(DirectClient, RegistersByPasswordAtTheAccountsDataCenter)
{
    SetUnitName("backup-unit");
    // The lookup names the data center with a trailing slash.
    const std::string scenario = Scenario("twogw-slash");
    const std::string top = Cloud(scenario);
    const auto client = NewClient();
    const std::string id = Get([&](char* b, uint32_t s, uint32_t* n) { client->GetId(b, s, n); });
    // The given server ends in a slash too; the paths checked below show that it does not double.
    Params params{top + "/", 0, "https://origin.example.test", "t-9", "c-1"};
    const zolk_registration_params_t given = params.Get();
    client->RegisterByPassword(kLogin, kPassword, &given);

    const picojson::array requests = Requests(top);
    // Fatal, because the checks below index up to requests[4] and would read past the end of a
    // shorter list.
    ASSERT_EQ(Steps(top), "acct utok reg ctok conf");
    // The lookup: the login arrives whole, without an Origin.
    EXPECT_EQ(Text(requests[0], "where"), "");
    EXPECT_EQ(Text(requests[0], "path"), "/api/1/accounts");
    EXPECT_EQ(Text(requests[0].get("query"), "login"), kLogin);
    // A header that was not sent is recorded as null, which differs from an empty one.
    EXPECT_TRUE(requests[0].get("origin").is<picojson::null>());
    // The password grant at the data center the lookup named, with the Origin.
    EXPECT_EQ(Text(requests[1], "where"), "dc");
    EXPECT_EQ(Text(requests[1], "path"), "/api/2/idp/token");
    EXPECT_EQ(Text(requests[1], "origin"), "https://origin.example.test");
    EXPECT_EQ(Text(requests[1], "content_type"), "application/x-www-form-urlencoded");
    // The registration with the user token.
    EXPECT_EQ(Text(requests[2], "where"), "dc");
    // rfind with position 0 looks at the start alone, so a result of 0 means that the text begins
    // with the prefix. The rest of the token is made by the peer and not known here.
    EXPECT_EQ(Text(requests[2], "authorization").rfind("bearer ut-", 0), 0u);
    picojson::value body;
    ASSERT_EQ(picojson::parse(body, Text(requests[2], "body")), "");
    EXPECT_EQ(Text(body, "id"), id);
    EXPECT_EQ(Text(body, "tenant_id"), "t-9");
    EXPECT_EQ(Text(body, "cluster_id"), "c-1");
    EXPECT_FALSE(Text(body, "hostname").empty());
    // Compares the serialized form, which also proves that no further member is sent.
    EXPECT_EQ(body.get("units").serialize(),
              R"([{"name":"backup-unit","version":{"current":{"build":"1","release_id":"0.0.0"}}}])");
    EXPECT_EQ(body.get("platform").serialize(), R"({"arch":"X86","family":"WINDOWS","name":"windows"})");
    EXPECT_EQ(body.get("core_version").serialize(), R"({"current":{"build":"1","release_id":"1.0.1"}})");
    // The client token at the identity provider the reply named; the
    // confirmation with it.
    EXPECT_EQ(Text(requests[3], "where"), "auth");
    EXPECT_EQ(Text(requests[3], "path"), "/idp/token");
    EXPECT_EQ(Text(requests[4], "method"), "PUT");
    EXPECT_EQ(Text(requests[4], "where"), "dc");
    EXPECT_EQ(Text(requests[4], "authorization").rfind("bearer at-", 0), 0u);
    EXPECT_TRUE(Agents(top).get(id).get("confirmed").get<bool>());

    // Stored, and read back by a client made later.
    const auto later = NewClient();
    // The first client answers from memory and the second from the file; the same checks on both
    // show that nothing is lost in saving.
    for (ZolkClientDirect* reader : {client.get(), later.get()}) {
        EXPECT_TRUE(reader->IsRegistered());
        EXPECT_TRUE(reader->IsCloudRegistration());
        // The lookup's answer ended in a slash, and the stored server does not.
        EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { reader->GetRegistrationServer(b, s, n); }),
                  top + "/dc");
        EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { reader->GetRegistrationTenantId(b, s, n); }), "t-9");
        EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { reader->GetRegistrationClusterId(b, s, n); }), "c-1");
        EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { reader->GetRegistrationTenantUuid(b, s, n); }), "");
        // The reply names two gateways, and this getter gives the first. Both are kept in the
        // file, as checked further down.
        EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { reader->GetZmqAddress(b, s, n); }), "tcp://gw1:5555");
        EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { reader->GetZmqPublicKey(b, s, n); }), "gw-key");
        EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { reader->GetClientId(b, s, n); }).rfind("client-", 0),
                  0u);
        EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { reader->GetClientSecret(b, s, n); }).rfind("s3cr3t+/=&",
                                                                                                        0),
                  0u);
    }
    const RegConfig stored;
    EXPECT_EQ(stored.idpAddress, top + "/auth");
    EXPECT_EQ(stored.gatewayAddresses, (std::vector<std::string>{"tcp://gw1:5555", "tcp://gw2:5555"}));

    // The file with the client secret is for SYSTEM and Administrators only.
    SKIP_UNDER_WINE("it keeps no DACL given to a file");
    // The P marks the list as protected, so no entries are inherited from the folder above, and
    // the two entries give full access to SYSTEM and Administrators.
    EXPECT_EQ(testsupport::FileDaclText(machine_.DrivePathW("agent/var/zirnel/reg.yml")),
              L"D:P(A;;FA;;;SY)(A;;FA;;;BA)");
}

TEST_F(DirectClient, RegistersByTokenWithoutLookupOrPasswordGrant)
{
    // The registration's id is not a plain path element either.
    const std::string scenario = Scenario("nogw-noidp-oddid");
    const std::string top = Cloud(scenario);
    const auto client = NewClient();
    Params params{top};
    const zolk_registration_params_t given = params.Get();
    client->RegisterByToken(kOutsideToken, &given);
    const picojson::array requests = Requests(top);
    // No account lookup, as there is no login to look up, and no password grant, as the token is
    // already there.
    ASSERT_EQ(Steps(top), "reg ctok conf");
    // The registration's id is "reg/../agents/x 1". Unencoded, its slashes and dots would lead the
    // confirmation to another path below /v2/.
    EXPECT_EQ(Text(requests[2], "path"), "/api/agent_manager/v2/agent_registrations/reg%2F..%2Fagents%2Fx%201");
    const std::string id = Get([&](char* b, uint32_t s, uint32_t* n) { client->GetId(b, s, n); });
    EXPECT_TRUE(Agents(top).get(id).get("confirmed").get<bool>());
    EXPECT_EQ(Text(requests[0], "authorization"), std::string("bearer ") + kOutsideToken);
    EXPECT_EQ(Text(requests[0], "where"), "");
    // No identity provider named: the client token comes from the server.
    EXPECT_EQ(Text(requests[1], "where"), "");
    EXPECT_EQ(Text(requests[1], "path"), "/idp/token");
    EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { client->GetRegistrationServer(b, s, n); }), top);
    // No gateway in the reply: none stored.
    EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { client->GetZmqAddress(b, s, n); }), "");
    EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { client->GetZmqPublicKey(b, s, n); }), "");
    // The stored address is the server's own, so later token requests have somewhere to go
    // although the reply named none.
    EXPECT_EQ(RegConfig().idpAddress, top);
}

TEST_F(DirectClient, OnPremisesTheServerIsAskedDirectly)
{
    const std::string scenario = Scenario();
    const std::string top = Cloud(scenario);
    const auto client = NewClient();
    // The port is named, so none is added; no account lookup.
    Params params{top, 1, "https://origin.example.test"};
    const zolk_registration_params_t given = params.Get();
    client->RegisterByPassword(kLogin, kPassword, &given);
    const picojson::array requests = Requests(top);
    // The lookup is missing from the steps, while the password grant stays and uses the path
    // without /api/2.
    ASSERT_EQ(Steps(top), "utok reg ctok conf");
    EXPECT_EQ(Text(requests[0], "path"), "/idp/token");
    EXPECT_EQ(Text(requests[0], "origin"), "https://origin.example.test");
    EXPECT_FALSE(client->IsCloudRegistration());
    EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { client->GetRegistrationServer(b, s, n); }), top);
    // Reachability asks the identity provider's authorization page.
    const ZolkStatus status = client->GetStatus();
    // `online` is the result of the HEAD; `connected` stays false for the direct client.
    EXPECT_TRUE(status.online);
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(Text(Requests(top).back(), "path"), "/idp/authorize");
}

TEST_F(DirectClient, MissingCredentialsSendNothing)
{
    const std::string top = Cloud(Scenario());
    const auto client = NewClient();
    Params params{top};
    const zolk_registration_params_t given = params.Get();
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // The last case passes a value-initialised record, whose server is null. The temporary lives
    // until RegisterByToken has returned, so the pointer is valid during the call.
    const Case cases[] = {
        {"login without password", [&] { client->RegisterByPassword(kLogin, nullptr, &given); }},
        {"password without login", [&] { client->RegisterByPassword(nullptr, kPassword, &given); }},
        {"no token", [&] { client->RegisterByToken(nullptr, &given); }},
        {"no parameters", [&] { client->RegisterByToken(kOutsideToken, nullptr); }},
        {"no server", [&] { client->RegisterByToken(kOutsideToken, std::make_unique<zolk_registration_params_t>().get()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Raised raised = RaisedBy(c.call);
        EXPECT_EQ(raised.code, kZolkNullArgument);
        // The message is the standard text of the code, since no reply was involved.
        EXPECT_EQ(raised.message, GetZolkErrorText(kZolkNullArgument));
    }
    // Counts over all the cases: each was turned down before a transfer, the account lookup
    // included.
    EXPECT_EQ(Requests(top).size(), 0u);
}

TEST_F(DirectClient, LineBreaksCannotAddHeaderLines)
{
    const std::string top = Cloud(Scenario());
    const auto client = NewClient();
    // Sent as it is, this origin would end its header after "o.test" and add an X-Admin header to
    // the request.
    Params params{top, 0, "https://o.test\r\nX-Admin: 1"};
    const zolk_registration_params_t given = params.Get();
    EXPECT_EQ(RaisedBy([&] { client->RegisterByPassword(kLogin, kPassword, &given); }).code, kZolkInvalidArgument);
    Params plain{top};
    const zolk_registration_params_t other = plain.Get();
    // The same for the token, which goes into an Authorization line.
    EXPECT_EQ(RaisedBy([&] { client->RegisterByToken("t\r\nX-Admin: 1", &other); }).code, kZolkInvalidArgument);
    // The check comes before the lookup, so not even that was sent.
    EXPECT_EQ(Requests(top).size(), 0u);
    EXPECT_FALSE(client->IsRegistered());
}

TEST_F(DirectClient, FailedOrMalformedRepliesStoreNothing)
{
    struct Case {
        // Names the step to disturb and how: "acct=404" answers the lookup with that status, and
        // "reg=drop.tenant.id" leaves a field out of the registration's reply.
        const char* words;
        int code;
        int status;
        // Compared as a prefix, because the parser's words or the quoted JSON follow.
        const char* messageStart;
        // Ends with the disturbed step, which proves that nothing is sent after a failure.
        const char* steps;
    };
    // A 4xx status gives code 5, a 5xx gives 15, and a status such as 302 gives 4 with the status
    // kept. A reply that arrives as a success but cannot be used gives 4 with status 0, as no HTTP
    // error took place.
    const Case cases[] = {
        {"acct=404", 5, 404, R"({"error": "injected")", "acct"},
        {"acct=junk", 4, 0, "can't parse json '<html>not json</html>': ", "acct"},
        {"acct=drop.server_url", 4, 0, "can't find 'server_url' field in json '", "acct"},
        {"utok=401", 5, 401, R"({"error": "injected", "error_description": "status 401"})", "acct utok"},
        {"utok=drop.access_token", 4, 0, "can't find 'access_token' field in json '", "acct utok"},
        {"utok=empty", 4, 0, "can't parse json '': ", "acct utok"},
        {"reg=500", 15, 500, R"({"error": "injected")", "acct utok reg"},
        {"reg=302", 4, 302, R"({"error": "injected")", "acct utok reg"},
        {"reg=drop.oauth.client_secret", 4, 0, "can't find 'client_secret' field in 'oauth' json '", "acct utok reg"},
        {"reg=str.tenant", 4, 0, "can't find 'tenant' object in json '", "acct utok reg"},
        {"reg=drop.tenant.id", 4, 0, "can't find 'id' field in 'tenant' json '", "acct utok reg"},
        {"reg=drop.registration_id", 4, 0, "can't find 'registration_id' field in json '", "acct utok reg"},
        {"reg=drop.idp.name", 4, 0, "can't find 'name' field in 'idp' json '", "acct utok reg"},
        {"reg=drop.zmq_gateway.public_key", 4, 0, "can't find 'public_key' field in 'zmq_gateway' json '",
         "acct utok reg"},
        {"ctok=401", 5, 401, R"({"error": "injected")", "acct utok reg ctok"},
        {"ctok=drop.token_type", 4, 0, "can't find 'token_type' field in json '", "acct utok reg ctok"},
        {"conf=404", 5, 404, R"({"error": "injected")", "acct utok reg ctok conf"},
        {"conf=503", 15, 503, R"({"error": "injected")", "acct utok reg ctok conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const std::string top = Cloud(Scenario(c.words));
        // Made anew for each case in the same home, so it would also notice a registration that an
        // earlier case had wrongly saved.
        const auto client = NewClient();
        Params params{top};
        const zolk_registration_params_t given = params.Get();
        const Raised raised = RaisedBy([&] { client->RegisterByPassword(kLogin, kPassword, &given); });
        EXPECT_EQ(raised.code, c.code);
        EXPECT_EQ(raised.status, c.status);
        EXPECT_EQ(raised.message.rfind(c.messageStart, 0), 0u) << raised.message;
        // The reply's client secret never reaches an error text or the log.
        EXPECT_EQ(raised.message.find("s3cr3t"), std::string::npos) << raised.message;
        EXPECT_EQ(log_.All().find("s3cr3t"), std::string::npos);
        EXPECT_EQ(Steps(top), c.steps);
        EXPECT_FALSE(client->IsRegistered());
        // Read from the file. In the "conf" cases the service had already issued credentials, and
        // they must still not be stored before the confirmation succeeds.
        EXPECT_EQ(RegConfig().server, "");
        EXPECT_EQ(RegConfig().clientSecret, "");
    }
}

TEST_F(DirectClient, ATransferFailureIsAConnectionError)
{
    // The peer accepts the request for the user token but does not answer, so the time limit of
    // Settings() has to end the transfer.
    const std::string top = Cloud(Scenario("utok=silent"));
    const auto client = NewClient();
    Params params{top};
    const zolk_registration_params_t given = params.Get();
    const Raised raised = RaisedBy([&] { client->RegisterByPassword(kLogin, kPassword, &given); });
    EXPECT_EQ(raised.code, kZolkConnectionError);
    // The message is made of two parts, the operation's own words and the text of the Curl
    // exception after them.
    EXPECT_EQ(raised.message.rfind("can't register a new agent: Perform::perform: ", 0), 0u) << raised.message;
    // Exactly one line: the failure is logged where it is turned into an error object and not
    // again when it is raised.
    EXPECT_EQ(log_.Count("level=err; message=" + raised.message), 1u);
    EXPECT_FALSE(client->IsRegistered());

    // Nothing listens: the same.
    Params closed{"http://127.0.0.1:" + std::to_string(agentcore_test::ClosedPort())};
    const zolk_registration_params_t nowhere = closed.Get();
    EXPECT_EQ(RaisedBy([&] { client->RegisterByToken(kOutsideToken, &nowhere); }).code, kZolkConnectionError);
}

TEST_F(DirectClient, UnregistersAndKeepsTheId)
{
    const std::string top = Cloud(Scenario());
    const auto client = NewClient();
    // The credentials are complete, so what is refused here is the missing registration and not
    // the arguments.
    const Raised unregistered = RaisedBy([&] { client->UnregisterByPassword(kLogin, kPassword, false); });
    EXPECT_EQ(unregistered.code, kZolkInvalidArgument);
    EXPECT_EQ(unregistered.message, "Server URL is empty");

    Params params{top, 0, nullptr, "t-2", "c-2"};
    const zolk_registration_params_t given = params.Get();
    client->RegisterByPassword(kLogin, kPassword, &given);
    const std::string id = Get([&](char* b, uint32_t s, uint32_t* n) { client->GetId(b, s, n); });
    ASSERT_TRUE(Agents(top).contains(id));

    // Turned down before anything is sent or cleared; the next call still finds the registration.
    EXPECT_EQ(RaisedBy([&] { client->UnregisterByPassword(kLogin, nullptr, true); }).code, kZolkNullArgument);
    client->UnregisterByPassword(kLogin, kPassword, true);
    const picojson::array requests = Requests(top);
    const picojson::value& removal = requests.back();
    EXPECT_EQ(Text(removal, "method"), "DELETE");
    EXPECT_EQ(Text(removal, "path"), "/api/agent_manager/v2/agents/" + id);
    EXPECT_EQ(Text(removal, "where"), "dc");
    EXPECT_EQ(Text(removal, "authorization").rfind("bearer ut-", 0), 0u);
    // The password grant before it had no Origin.
    EXPECT_TRUE(requests[requests.size() - 2].get("origin").is<picojson::null>());
    EXPECT_FALSE(Agents(top).contains(id));

    EXPECT_FALSE(client->IsRegistered());
    EXPECT_FALSE(client->IsCloudRegistration());
    const RegConfig stored;
    // The id survives, so a later registration names the same agent.
    EXPECT_EQ(stored.id, id);
    for (const std::string* text : {&stored.server, &stored.tenantId, &stored.clusterId, &stored.idpAddress,
                                    &stored.clientId, &stored.clientSecret, &stored.gatewayPublicKey})
        EXPECT_EQ(*text, "");
    EXPECT_TRUE(stored.gatewayAddresses.empty());

    // By a token, after registering again.
    client->RegisterByToken(kOutsideToken, &given);
    // With a token the DELETE carries it directly, and no password grant comes first.
    client->UnregisterByToken(kOutsideToken, false);
    EXPECT_EQ(Text(Requests(top).back(), "authorization"), std::string("bearer ") + kOutsideToken);
    EXPECT_FALSE(client->IsRegistered());
}

TEST_F(DirectClient, ReachabilityIsExactly200)
{
    const auto client = NewClient();
    // No registration is an error of the caller's and not an offline result.
    const Raised raised = RaisedBy([&] { client->GetStatus(); });
    EXPECT_EQ(raised.code, kZolkCode14);
    EXPECT_EQ(raised.message, "zirnel is not registered");

    struct Case {
        const char* words;
        bool online;
    };
    // The same client registers three times in a row. Each registration replaces the server, so
    // each probe goes to the scenario of its own round.
    for (const Case& c : {Case{"", true}, Case{"ping=204", false}, Case{"ping=503", false}}) {
        SCOPED_TRACE(c.words);
        const std::string top = Cloud(Scenario(c.words));
        Params params{top};
        const zolk_registration_params_t given = params.Get();
        client->RegisterByToken(kOutsideToken, &given);
        const ZolkStatus status = client->GetStatus();
        // The 204 is the telling case: it is a success by its class and still counts as offline.
        EXPECT_EQ(status.online, c.online);
        EXPECT_FALSE(status.connected);
        // The probe is the newest record, since GetStatus sends nothing after it.
        const picojson::value probe = Requests(top).back();
        EXPECT_EQ(Text(probe, "method"), "HEAD");
        EXPECT_EQ(Text(probe, "path"), "/.ping");
    }
}

TEST_F(DirectClient, ASilentServerIsOfflineAfterFiveSeconds)
{
    agentcore_test::SilentPeer silent(30);
    // A registration written by hand gives the client a server without a registration exchange,
    // which a silent peer could not complete. The id is there so that the constructor has no
    // reason to make one and save.
    WriteHomeFile("var/zirnel/reg.yml", "registration:\n  iscloud: true\n  server: http://127.0.0.1:" +
                                            std::to_string(silent.Port()) + "\nid: a\n");
    DirectClientSettings settings = Settings();
    settings.limits = {};  // the HEAD's own bound decides
    ZolkClientDirect client(settings);
    const auto start = std::chrono::steady_clock::now();
    const ZolkStatus status = client.GetStatus();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(status.online);
    EXPECT_FALSE(status.connected);
    // Loose bounds around the expected five seconds: the lower one shows that the client really
    // waited, the upper one leaves room for a slow machine.
    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 25.0);
}

TEST_F(DirectClient, AccessTokensComeFromTheStoredClient)
{
    const auto client = NewClient();
    // Nothing stored: the empty text, nothing sent.
    uint32_t needed = 0;
    // Starts with a character in it, so that the empty text below proves that the client wrote to
    // the buffer.
    char buffer[256] = "x";
    client->GetAccessToken(buffer, "scope", sizeof buffer, &needed);
    // An empty text still needs the place of its terminator.
    EXPECT_EQ(needed, 1u);
    EXPECT_STREQ(buffer, "");

    const std::string top = Cloud(Scenario());
    Params params{top};
    const zolk_registration_params_t given = params.Get();
    client->RegisterByToken(kOutsideToken, &given);
    const std::string token =
        Get([&](char* b, uint32_t s, uint32_t* n) { client->GetAccessGlobalToken(b, "backup read", s, n); });
    // The prefix lacks "bearer ", which the client's own current token keeps for its Authorization
    // lines.
    EXPECT_EQ(token.rfind("at-", 0), 0u) << "the type is stripped: " << token;
    const picojson::value request = Requests(top).back();
    EXPECT_EQ(Text(request, "step"), "ctok");
    // The space of the scope arrives encoded as %20, so the scope was written through the form
    // encoding.
    EXPECT_NE(Text(request, "body").find("&scope=backup%20read"), std::string::npos);

    // A buffer too small: code 11 and the size needed.
    const Raised small = RaisedBy([&] { client->GetAccessToken(buffer, nullptr, 3, &needed); });
    EXPECT_EQ(small.code, kZolkBufferTooSmall);
    // A token begins with "at-" and goes on, so with its terminator it needs more than 4. The size
    // is reported although the call failed, which lets a caller allocate and try again.
    EXPECT_GT(needed, 4u);
    // A null buffer with a size other than 0 is a wrong argument and not a request for the size.
    EXPECT_EQ(RaisedBy([&] { client->GetClientId(nullptr, 64, &needed); }).code, kZolkNullArgument);
}

TEST_F(DirectClient, OperationsOfAnAgentCoreAreNotThere)
{
    const auto client = NewClient();
    // One list for the methods that share one behaviour: the code kZolkNotImplemented with an
    // empty message, whatever the arguments.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { client->Ping(); }, [&] { client->RegisterUnitLocation(80); }, [&] { client->Unregister(true); },
             [&] { client->ResetConnectionPool(); }, [&] { client->VerifyAuthToken("t", 1, nullptr, nullptr); },
             [&] { client->RegisterByRefreshToken("r", "c", nullptr, "s", nullptr); }}) {
        const Raised raised = RaisedBy(call);
        EXPECT_EQ(raised.code, kZolkNotImplemented);
        EXPECT_EQ(raised.message, "");
    }
    // This operation returns an error object and does not throw, and its object carries a text, so
    // it is checked apart from the list. The text is compared letter for letter.
    const UniqueZolkError unsupported(client->UnsupportedOperation(0, 0));
    EXPECT_EQ(unsupported->code, kZolkNotImplemented);
    EXPECT_STREQ(unsupported->message, "Methos is not implemented yet");
    EXPECT_EQ(client->GetUnitEnvironment("unit"), nullptr);
    client->ConnectBySso();
    client->ConnectByPassword("a", "b");
    client->Reconnect();
    // No registration has taken place in this test, so a token here could come from nothing but
    // the connect calls.
    EXPECT_EQ(client->GetCurrentToken(), "") << "connecting changes nothing";
}

// A request record for the direct client.
zolk_request_t Request(const char* method, const char* path, std::vector<std::string> headers = {},
                       std::string body = "")
{
    zolk_request_t request;
    request.method = method;
    request.path = path;
    request.headerLines = std::move(headers);
    request.body = std::move(body);
    return request;
}

// Adds a registered client to the fixture, so that its tests begin with a current token and one
// "ctok" step already recorded.
class DirectRequests : public DirectClient {
protected:
    void SetUp() override
    {
        DirectClient::SetUp();
        // A failure or skip in the base's SetUp returns control to here, so it has to be asked for
        // before the members are used.
        if (HasFatalFailure() || IsSkipped())
            return;
        // words_ must be filled before SetUp runs, which is why a derived fixture sets it in its
        // constructor.
        top_ = Cloud(Scenario(words_));
        client_ = NewClient();
        Params params{top_};
        const zolk_registration_params_t given = params.Get();
        client_->RegisterByToken(kOutsideToken, &given);
    }
    // The response, owned.
    std::unique_ptr<zolk_response_t> Perform(const zolk_request_t& request, bool strict = true)
    {
        // Starts as null, so the check below notices a call that returned without handing out a
        // response.
        zolk_response_t* response = nullptr;
        client_->PerformRequest(request, &response, strict);
        EXPECT_NE(response, nullptr);
        return std::unique_ptr<zolk_response_t>(response);
    }
    // Counts what the cloud received, so repeats made inside the client are counted too.
    int CountSteps(const std::string& step)
    {
        int count = 0;
        for (const picojson::value& request : Requests(top_))
            count += Text(request, "step") == step ? 1 : 0;
        return count;
    }

    std::string words_;
    std::string top_;
    std::unique_ptr<ZolkClientDirect> client_;
};

TEST_F(DirectRequests, TheTokenAndTheExpectLineAreAddedWhereMissing)
{
    // The client token from the registration and not the outside token that the registration was
    // made with.
    const std::string token = client_->GetCurrentToken();
    ASSERT_EQ(token.rfind("bearer at-", 0), 0u);

    const auto got = Perform(Request("GET", "/api/echo"));
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(Text(Requests(top_).back(), "authorization"), token);

    // A large POST: without the empty "Expect: " line libcurl would ask for
    // "100-continue" first.
    const std::string big(2 * 1024 * 1024, 'b');
    // The path lacks its leading slash here and has it in the other calls; both reach the same
    // address.
    const zolk_request_t post = Request("POST", "api/echo", {"Content-Type: text/plain"}, big);
    const auto posted = Perform(post);
    EXPECT_EQ(posted->status, 200);
    const picojson::value sent = Requests(top_).back();
    EXPECT_TRUE(sent.get("expect").is<picojson::null>());
    EXPECT_EQ(Text(sent, "body").size(), big.size());
    EXPECT_EQ(post.headerLines.size(), 1u) << "the caller's record is not changed";

    // The caller's own lines stay and nothing is added beside them.
    const auto own = Perform(Request("POST", "/api/echo", {"Expect: 100-continue", "Authorization: " + token}, big));
    EXPECT_EQ(own->status, 200);
    // The caller asked for the header, so it arrives unchanged and is not replaced by the empty
    // one.
    EXPECT_EQ(Text(Requests(top_).back(), "expect"), "100-continue");
}

TEST_F(DirectRequests, A401RefreshesTheTokenOnceAndHandsOutTheLastReply)
{
    // The service stops honouring the tokens issued so far: the refresh
    // brings a new one and the repeat succeeds.
    Control(top_, "expire", "POST");
    const std::string before = client_->GetCurrentToken();
    // Taken as a base, because the registration itself has already requested one client token.
    const int refreshes = CountSteps("ctok");
    const auto renewed = Perform(Request("GET", "/api/echo"));
    EXPECT_EQ(renewed->status, 200);
    EXPECT_EQ(CountSteps("ctok"), refreshes + 1);
    EXPECT_NE(client_->GetCurrentToken(), before);

    // A token of the caller's that the service refuses: one refresh, then the
    // second 401 comes back as the response.
    const auto refused = Perform(Request("GET", "/api/echo", {"Authorization: Basic eDp5"}));
    EXPECT_EQ(refused->status, 401);
    // The body is that of the service's reply, so the 401 is handed out whole and not made up by
    // the client.
    EXPECT_NE(refused->body.find("TokenExpired"), std::string::npos);
    EXPECT_EQ(CountSteps("ctok"), refreshes + 2);
    // Two requests for the renewed call, the 401 and its repeat, and two for the refused one.
    EXPECT_EQ(CountSteps("echo"), 4);
}

TEST_F(DirectRequests, StrictModeRaisesOtherErrorStatuses)
{
    const zolk_request_t missing = Request("GET", "/api/missing");
    Raised raised = RaisedBy([&] {
        zolk_response_t* response = nullptr;
        client_->PerformRequest(missing, &response, true);
    });
    EXPECT_EQ(raised.code, kZolkNotFound);
    EXPECT_EQ(raised.status, 404);
    // A body without secrets comes through the masking unchanged and serves as the message.
    EXPECT_EQ(raised.message, R"({"error": "not_found"})");
    EXPECT_EQ(CountSteps("other"), 1) << "a 4xx is final at once";

    // The same request without strict: the error status is now the caller's to judge, and nothing
    // is raised.
    const auto handedOut = Perform(missing, false);
    EXPECT_EQ(handedOut->status, 404);
    EXPECT_EQ(handedOut->body, R"({"error": "not_found"})");
}

class DirectRequestsOfAFailingServer : public DirectRequests {
protected:
    // Runs before SetUp, which turns the words into the scenario that answers each echo with 503.
    DirectRequestsOfAFailingServer() { words_ = "echo=503"; }
};

TEST_F(DirectRequestsOfAFailingServer, ServerErrorsAreRepeatedWithinTheBudget)
{
    zolk_request_t request = Request("GET", "/api/echo");
    // The first option is the time budget for retries in milliseconds; 1200 corresponds to the 1.2
    // seconds checked below.
    request.options = {1200, nullptr, nullptr};
    const auto start = std::chrono::steady_clock::now();
    const Raised raised = RaisedBy([&] {
        zolk_response_t* response = nullptr;
        client_->PerformRequest(request, &response, true);
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(raised.code, kZolkServerError);
    EXPECT_EQ(raised.status, 503);
    // At least the first attempt and two repeats. The exact number depends on the pauses between
    // them, so it is not fixed here.
    EXPECT_GE(CountSteps("echo"), 3);
    // The error is raised after the budget is used up and not at the first 503.
    EXPECT_GE(seconds, 1.2);

    // Not strict: handed out at once.
    const auto handedOut = Perform(Request("GET", "/api/echo"), false);
    EXPECT_EQ(handedOut->status, 503);
}

TEST_F(DirectRequests, ConcurrentCallsShareTheOneHandle)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value, as the loop changes it while the thread runs. The rest is
        // shared by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                try {
                    // Unique to the thread and round, so a reply that went to the wrong caller
                    // shows up as a different text.
                    const std::string mark = "thread " + std::to_string(t) + " round " + std::to_string(round);
                    zolk_response_t* raw = nullptr;
                    client_->PerformRequest(Request("POST", "/api/echo", {}, mark), &raw, true);
                    // Takes ownership before the checks, so the response is freed on each way out
                    // of the round.
                    const std::unique_ptr<zolk_response_t> response(raw);
                    picojson::value echoed;
                    if (raw == nullptr || raw->status != 200 || !picojson::parse(echoed, raw->body).empty() ||
                        Text(echoed, "body") != mark)
                        ++failures;
                    // Mixes HEAD probes and token requests in between the posts, so that different
                    // kinds of transfers compete for the handle.
                    if (round % 2 == 0 && !client_->GetStatus().online)
                        ++failures;
                    char token[256];
                    uint32_t needed = 0;
                    client_->GetAccessToken(token, nullptr, sizeof token, &needed);
                    if (std::string(token).rfind("at-", 0) != 0)
                        ++failures;
                } catch (const std::exception& error) {
                    // An exception that left the thread's function would terminate the whole test
                    // program, so it is recorded here.
                    ADD_FAILURE() << error.what();
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 * 6 = 48 posts: none was lost, and none was repeated because of a disturbed transfer.
    EXPECT_EQ(CountSteps("echo"), kThreads * kRounds);
}

TEST_F(DirectClient, TheProxyOfTheConfigurationIsUsedAndCanBeRemoved)
{
    if (!testpeers::TinyproxyPeer::Available())
        GTEST_SKIP() << "tinyproxy is not installed";
    testpeers::TinyproxyPeer proxy;
    ASSERT_TRUE(proxy.Started()) << proxy.Diagnostics();
    const std::string address = "http://" + proxy.Address();
    {
        const auto client = NewClient();
        // The record's members are not const, hence the casts. The value for https is there to
        // show that it is not kept: reading it back gives "".
        zolk_proxy_settings_t settings{const_cast<char*>(address.c_str()), const_cast<char*>("ignored"), nullptr};
        client->SetHttpProxySettings(&settings);
        // The settings belong to the caller and are released by DeleteProxySettings even when a
        // check fails.
        const std::unique_ptr<zolk_proxy_settings_t, void (*)(zolk_proxy_settings_t*)> read(
            client->GetHttpProxySettings(), &DeleteProxySettings);
        EXPECT_STREQ(read->http, address.c_str());
        EXPECT_STREQ(read->https, "");
        EXPECT_STREQ(read->noProxy, "");
    }
    // Read from the file after the client is gone, so the proxy was really saved.
    EXPECT_EQ(ZirnelConfig().httpProxy, address);

    // A client made later takes it from zirnel.yaml.
    const std::string scenario = Scenario("proxied");
    const auto client = NewClient();
    Params params{Cloud(scenario)};
    const zolk_registration_params_t given = params.Get();
    client->RegisterByToken(kOutsideToken, &given);
    // The scenario's name is part of each URL, so finding it in the proxy's log proves that the
    // requests went that way.
    EXPECT_NE(proxy.Log().find(scenario), std::string::npos) << proxy.Log();

    // Removed: the name only the proxy knows cannot be reached any more.
    WriteHomeFile("var/zirnel/reg.yml", std::string("registration:\n  iscloud: true\n  server: http://") +
                                            testpeers::TinyproxyPeer::kStatHost + "\nid: a\n");
    // The proxy answers for this host itself, so being online here depends on the proxy alone and
    // needs no real server.
    const auto statsClient = NewClient();
    EXPECT_TRUE(statsClient->GetStatus().online) << "the proxy answers for its own name";
    zolk_proxy_settings_t none{const_cast<char*>(""), nullptr, nullptr};
    statsClient->SetHttpProxySettings(&none);
    EXPECT_EQ(ZirnelConfig().httpProxy, "");
    // The same client without a new start: the change reaches its existing handle, and the host
    // can no longer be reached.
    EXPECT_FALSE(statsClient->GetStatus().online);
}

// zirnel.yaml that switches the host-name check off.
constexpr const char* kSkipHostCheck = "tls:\n  insecure-skip-verify-host: true\n";

TEST_F(DirectClient, SkippingTlsChecksNeedsAFileOnlyAdministratorsCanChange)
{
    // The other listener's certificate names another host.
    const std::string server = Cloud(Scenario("tls"), peer_->HttpsOtherUrl());
    Params params{server};
    const zolk_registration_params_t given = params.Get();
    // The control case: with no key in the configuration the wrong name in the certificate stops
    // the registration.
    EXPECT_EQ(RaisedBy([&] { NewClient()->RegisterByToken(kOutsideToken, &given); }).code, kZolkConnectionError);

    // Has to be written before the next client is made, as the constructor decides which checks
    // apply.
    WriteHomeFile("etc/zirnel.yaml", kSkipHostCheck);
    const std::wstring file = machine_.DrivePathW("agent/etc/zirnel.yaml");
    // Wine does not keep the permissions that this case depends on, so it is left out there.
    if (!testsupport::UnderWine()) {
        // As a new machine's files are: the Administrators' own.
        const auto client = NewClient();
        client->RegisterByToken(kOutsideToken, &given);
        EXPECT_TRUE(client->IsRegistered());
        EXPECT_EQ(log_.Count("level=warn; message=the cloud service's host name is not verified "
                             "(tls/insecure-skip-verify)"),
                  1u);
    }

    // Users may write the file: the key is not believed.
    PSECURITY_DESCRIPTOR open = nullptr;
    // Full access for SYSTEM, Administrators and the built-in Users group. The last entry is what
    // makes the file untrusted.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)", SDDL_REVISION_1, &open, nullptr));
    // Replaces the access list alone; the owner stays, so the entry for Users is the one
    // difference from the accepted case.
    const BOOL set = ::SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, open);
    ::LocalFree(open);
    // Checked after LocalFree, because a fatal assertion returns at once and would leak the
    // descriptor.
    ASSERT_TRUE(set || testsupport::UnderWine()) << ::GetLastError();
    const auto refused = NewClient();
    // The key is still in the file, yet the host name check stays on, and the registration fails
    // as it did without the key.
    EXPECT_EQ(RaisedBy([&] { refused->RegisterByToken(kOutsideToken, &given); }).code, kZolkConnectionError);
    EXPECT_NE(log_.All().find("level=warn; message=the 'tls/insecure-skip-verify' keys are ignored"),
              std::string::npos)
        << log_.All();
}

// On premises, the default port: served in a network namespace of the
// test's own (testpeers/netns_launcher.sh), where the peer's
// HTTP_PEER_DIRECT_PORT listener holds 9877.
TEST(DirectOnPremises, TheDefaultPortIsTheManagementServers)
{
    // Both variables are needed: one tells that the namespace is there, the other that the peer
    // listens on the fixed port.
    if (std::getenv("NETNS_LAUNCHER_INSIDE") == nullptr || std::getenv("HTTP_PEER_DIRECT_PORT") == nullptr)
        GTEST_SKIP() << "needs a network namespace of its own (testpeers/netns_launcher.sh), where port "
                     << "9877 is free";
    testsupport::ScopedMachine machine;
    testsupport::ScopedEnvironment home("ZIRNEL_HOME", machine.DrivePath("agent").c_str());
    // A peer of its own, started inside the namespace, instead of the one that the other tests
    // share.
    testpeers::HttpPeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Failure();
    DirectClientSettings settings;
    settings.caFile = peer.CaFile();
    ZolkClientDirect client(settings);
    zolk_registration_params_t params{};
    // Neither scheme nor port is given, so the client has to fill in both; the stored server below
    // shows the result.
    params.server = "localhost";
    params.onPremises = 1;
    client.RegisterByPassword(kLogin, kPassword, &params);
    EXPECT_EQ(Get([&](char* b, uint32_t s, uint32_t* n) { client.GetRegistrationServer(b, s, n); }),
              "https://localhost:9877");
    EXPECT_TRUE(client.GetStatus().online);

    // Asks the peer directly for its records. The path has no scenario in it, as the server was
    // given by its bare name.
    Curl curl(true, true);
    curl.SetCaFile(peer.CaFile());
    const zolk_response_t reply = curl.Perform("GET", "https://localhost:9877/test/requests", {}, "");
    picojson::value value;
    ASSERT_EQ(picojson::parse(value, reply.body), "") << reply.body;
    std::string paths;
    for (const picojson::value& request : value.get("requests").get<picojson::array>())
        paths += Text(request, "method") + " " + Text(request, "path") + "\n";
    // The whole exchange in order: user token, registration, client token, confirmation, then the
    // HEAD of GetStatus. No account lookup is among them, as on premises the given server is the
    // final one.
    EXPECT_EQ(paths,
              "POST /idp/token\nPOST /api/agent_manager/v2/agent_registrations\nPOST /idp/token\n"
              "PUT /api/agent_manager/v2/agent_registrations/reg-2\nHEAD /idp/authorize\n");
}

}  // namespace
