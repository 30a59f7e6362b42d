#include "direct_cloud.h"

#include <gtest/gtest.h>

#include <picojson.h>

#include <set>
#include <string>

#include "agentcore/zolk_error.h"

namespace {

using namespace ZirnelClient;

// The code and message of the ZolkErrorException that `call` raises; code -1
// with a failure when it raises none.
template <class Call>
std::pair<int, std::string> ErrorOf(Call call)
{
    try {
        call();
    } catch (const ZolkErrorException& error) {
        EXPECT_EQ(error.HttpStatus() == 0, error.Code() == kZolkBadResponse) << "parse errors carry no status";
        return {error.Code(), error.Message()};
    }
    ADD_FAILURE() << "no ZolkErrorException";
    return {-1, ""};
}

TEST(DirectServerUrl, GetsASchemeAndLosesOneTrailingSlash)
{
    struct Case {
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"host", "https://host"},
        {"host:8443/", "https://host:8443"},
        {"http://host", "http://host"},
        {"https://host/base//", "https://host/base/"},
        // Schemes compare without case; the text keeps its own.
        {"HTTP://host", "HTTP://host"},
        {"HTTPS://Cloud.Test:8443", "HTTPS://Cloud.Test:8443"},
        {"Https://dc.test/", "Https://dc.test"},
        {"hTtP://h/x", "hTtP://h/x"},
        {"ftp://host", "https://ftp://host"},
        {"HTTPS:/host", "https://HTTPS:/host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(NormaliseServerUrl(c.given), c.expected);
    }
}

TEST(DirectServerUrl, DefaultPortGoesAfterTheHostOfTheAuthority)
{
    struct Case {
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        {"https://host", "https://host:9877"},
        {"https://host:8443", "https://host:8443"},
        // A path is not the authority: its colon-free last element changes nothing.
        {"https://host/base", "https://host:9877/base"},
        {"https://host:8443/base", "https://host:8443/base"},
        {"https://host/a:b", "https://host:9877/a:b"},
        {"https://host?next=x:1", "https://host:9877?next=x:1"},
        {"https://host#frag:2", "https://host:9877#frag:2"},
        {"https://[::1]", "https://[::1]:9877"},
        {"https://[::1]:8443/x", "https://[::1]:8443/x"},
        {"https://user:secret@host/x", "https://user:secret@host:9877/x"},
        {"https://host:", "https://host:9877"},
        {"host", "host:9877"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(AppendDefaultPort(c.given, kOnPremisesPort), c.expected);
    }
}

TEST(DirectRequests, LoginAndPasswordAreEncodedWhereverTheyGo)
{
    EXPECT_EQ(FormatPasswordGrantBody("a+b&c@d.test", "p w=1&x"),
              "grant_type=password&username=a%2Bb%26c%40d.test&password=p%20w%3D1%26x");
    // A login cannot add parameters or cut the query.
    EXPECT_EQ(AccountLookupUrl("https://host", "x&login=admin#y"),
              "https://host/api/1/accounts?login=x%26login%3Dadmin%23y");
    EXPECT_EQ(AccountLookupUrl("https://host", "Az09-._~"), "https://host/api/1/accounts?login=Az09-._~");
}

TEST(DirectReplies, StatusDecidesAndTheBodyIsShownMasked)
{
    struct Case {
        int status;
        int code;
    };
    const Case cases[] = {{200, 0}, {204, 0}, {101, 4}, {302, 4}, {401, 5}, {404, 5}, {500, 15}, {503, 15}};
    const std::string body = R"({"error":"x","client_secret":"hunter2","access_token":"tok"})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        zolk_response_t reply;
        reply.status = c.status;
        reply.body = body;
        if (c.code == 0) {
            EXPECT_NO_THROW(CheckCloudReply(reply));
            continue;
        }
        try {
            CheckCloudReply(reply);
            ADD_FAILURE() << "no error";
        } catch (const ZolkErrorException& error) {
            EXPECT_EQ(error.Code(), c.code);
            EXPECT_EQ(error.HttpStatus(), c.status);
            EXPECT_EQ(error.Message(), R"({"error":"x","client_secret":"*****","access_token":"*****"})");
            EXPECT_TRUE(error.Domain().empty() && error.Reason().empty() && error.DebugMessage().empty());
        }
    }
}

TEST(DirectReplies, TokenReplyGivesTypeAndToken)
{
    EXPECT_EQ(ParseTokenReply(R"({"token_type":"bearer","access_token":"abc","expires_in":3600})"), "bearer abc");
    struct Case {
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        // Every member named like a token is masked, its type too.
        {R"({"token_type":"bearer"})", R"(can't find 'access_token' field in json '{"token_type":"*****"}')"},
        {R"({"access_token":"abc"})", R"(can't find 'token_type' field in json '{"access_token":"*****"}')"},
        {R"({"token_type":"bearer","access_token":7})",
         R"(can't find 'access_token' field in json '{"token_type":"*****","access_token":*****}')"},
        {R"(["bearer","abc"])", R"(can't parse json '["bearer","abc"]': )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto [code, message] = ErrorOf([&] { ParseTokenReply(c.body); });
        EXPECT_EQ(code, kZolkBadResponse);
        EXPECT_EQ(message, c.message);
    }
    const auto [code, message] = ErrorOf([] { ParseTokenReply("<html>"); });
    EXPECT_EQ(code, kZolkBadResponse);
    EXPECT_EQ(message.rfind("can't parse json '<html>': ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("can't parse json '<html>': ").size()) << "the parser's text follows";
}

TEST(DirectReplies, ServerUrlReplyIsNormalised)
{
    EXPECT_EQ(ParseServerUrlReply(R"({"server_url":"dc1.example.test/"})"), "https://dc1.example.test");
    EXPECT_EQ(ParseServerUrlReply(R"({"server_url":"Https://dc.test"})"), "Https://dc.test");
    const auto [code, message] = ErrorOf([] { ParseServerUrlReply(R"({"server":"x"})"); });
    EXPECT_EQ(code, kZolkBadResponse);
    EXPECT_EQ(message, R"(can't find 'server_url' field in json '{"server":"x"}')");
}

TEST(DirectReplies, TokenTypeIsStrippedAtTheFirstBlank)
{
    EXPECT_EQ(StripTokenType("bearer abc def"), "abc def");
    EXPECT_EQ(StripTokenType("abc"), "abc");
    EXPECT_EQ(StripTokenType(""), "");
}

picojson::value GoodRegistrationReply()
{
    picojson::value value;
    const std::string error = picojson::parse(value, R"({
        "oauth": {"client_id": "cid", "client_secret": "sec"},
        "tenant": {"id": "t-1", "name": "T"},
        "registration_id": "r-9",
        "idp": {"address": "idp.example.test/", "name": "cloud-idp"},
        "zmq_gateway": {"addresses": ["tcp://a:1", 42, "tcp://b:2"], "public_key": "gk"}
    })");
    EXPECT_EQ(error, "");
    return value;
}

// The reply with the member at the dotted path removed, or replaced by `with`.
std::string Changed(const std::string& path, const picojson::value* with = nullptr)
{
    picojson::value root = GoodRegistrationReply();
    picojson::object* holder = &root.get<picojson::object>();
    std::string rest = path;
    for (size_t dot = rest.find('.'); dot != std::string::npos; dot = rest.find('.')) {
        holder = &(*holder)[rest.substr(0, dot)].get<picojson::object>();
        rest = rest.substr(dot + 1);
    }
    if (with != nullptr)
        (*holder)[rest] = *with;
    else
        holder->erase(rest);
    return root.serialize();
}

TEST(DirectReplies, RegistrationReplyGivesEveryField)
{
    const AgentRegistrationReply reply = ParseRegistrationReply(GoodRegistrationReply().serialize());
    EXPECT_EQ(reply.clientId, "cid");
    EXPECT_EQ(reply.clientSecret, "sec");
    EXPECT_EQ(reply.tenantId, "t-1");
    EXPECT_EQ(reply.tenantUuid, "");
    EXPECT_EQ(reply.registrationId, "r-9");
    EXPECT_EQ(reply.idpAddress, "https://idp.example.test");
    EXPECT_EQ(reply.idpName, "cloud-idp");
    EXPECT_EQ(reply.gatewayAddresses, (std::vector<std::string>{"tcp://a:1", "tcp://b:2"}));
    EXPECT_EQ(reply.gatewayPublicKey, "gk");

    for (const picojson::value& gateway : {picojson::value("text"), picojson::value()}) {
        const AgentRegistrationReply without = ParseRegistrationReply(Changed("zmq_gateway", &gateway));
        EXPECT_TRUE(without.gatewayAddresses.empty());
        EXPECT_EQ(without.gatewayPublicKey, "");
    }
    const AgentRegistrationReply none = ParseRegistrationReply(Changed("zmq_gateway"));
    EXPECT_TRUE(none.gatewayAddresses.empty());
}

TEST(DirectReplies, EveryMissingOrMistypedMemberIsABadReply)
{
    const picojson::value text("x");
    const picojson::value number(3.0);
    struct Case {
        const char* path;
        const picojson::value* with;
        const char* start;
    };
    const Case cases[] = {
        {"oauth", nullptr, "can't find 'oauth' object in json '"},
        {"oauth", &text, "can't find 'oauth' object in json '"},
        {"oauth.client_id", nullptr, "can't find 'client_id' field in 'oauth' json '"},
        {"oauth.client_secret", &number, "can't find 'client_secret' field in 'oauth' json '"},
        {"tenant", nullptr, "can't find 'tenant' object in json '"},
        {"tenant", &text, "can't find 'tenant' object in json '"},
        {"tenant.id", nullptr, "can't find 'id' field in 'tenant' json '"},
        {"registration_id", &number, "can't find 'registration_id' field in json '"},
        {"idp", nullptr, "can't find 'idp' object in json '"},
        {"idp.address", nullptr, "can't find 'address' field in 'idp' json '"},
        {"idp.name", nullptr, "can't find 'name' field in 'idp' json '"},
        {"zmq_gateway.addresses", nullptr, "can't find 'addresses' array in 'zmq_gateway' json '"},
        {"zmq_gateway.addresses", &text, "can't find 'addresses' array in 'zmq_gateway' json '"},
        {"zmq_gateway.public_key", nullptr, "can't find 'public_key' field in 'zmq_gateway' json '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.with != nullptr ? " changed" : " removed"));
        const std::string body = Changed(c.path, c.with);
        const auto [code, message] = ErrorOf([&] { ParseRegistrationReply(body); });
        EXPECT_EQ(code, kZolkBadResponse);
        EXPECT_EQ(message.rfind(c.start, 0), 0u) << message;
        // The client secret of the reply never reaches the error text.
        EXPECT_EQ(message.find("\"sec\""), std::string::npos) << message;
        if (body.find("\"sec\"") != std::string::npos) {
            EXPECT_NE(message.find("\"client_secret\":\"*****\""), std::string::npos) << message;
        }
    }
}

TEST(DirectRequests, RegistrationBodyCarriesOptionalMembersOnlyWhenSet)
{
    AgentRegistrationRequest request;
    request.id = "id-1";
    request.hostname = "HOST";
    request.coreRelease = "1.0.1";
    request.coreBuild = "1";
    request.platformFamily = "WINDOWS";
    request.platformArch = "X86";
    request.platformName = "windows";
    EXPECT_EQ(WriteRegistrationBody(request),
              R"({"core_version":{"current":{"build":"1","release_id":"1.0.1"}},"hostname":"HOST","id":"id-1",)"
              R"("platform":{"arch":"X86","family":"WINDOWS","name":"windows"}})");

    request.clusterId = "c";
    request.units = {{"unit \"a\"", "0.0.0", "1"}};
    request.tenantId = "t";
    request.deploymentTag = "d";
    request.publicKey = "pk";
    request.oauthClientSecret = "s";
    picojson::value parsed;
    ASSERT_EQ(picojson::parse(parsed, WriteRegistrationBody(request)), "");
    const picojson::object& body = parsed.get<picojson::object>();
    EXPECT_EQ(body.size(), 10u);
    EXPECT_EQ(body.at("cluster_id").get<std::string>(), "c");
    EXPECT_EQ(body.at("tenant_id").get<std::string>(), "t");
    EXPECT_EQ(body.at("deployment_tag").get<std::string>(), "d");
    EXPECT_EQ(body.at("zmq_agent_public_key").get<std::string>(), "pk");
    EXPECT_EQ(body.at("oauth_client_secret").get<std::string>(), "s");
    const picojson::array& units = body.at("units").get<picojson::array>();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].serialize(), R"({"name":"unit \"a\"","version":{"current":{"build":"1","release_id":"0.0.0"}}})");
}

TEST(DirectAgentId, BytesMakeTheUuidTextWithVersionAndVariant)
{
    const uint8_t bytes[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                               0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff, 0x10};
    // w8 w7 w6, w5 with version 4, w4 with variant 10, w3 w2 w1.
    EXPECT_EQ(FormatAgentId(bytes), "ff10fdfe-fbfc-49fa-8708-050603040102");
}

TEST(DirectAgentId, IdsAreRandomUuidsThatDoNotRepeat)
{
    std::set<std::string> ids;
    for (int i = 0; i < 256; ++i) {
        const std::string id = MakeAgentId();
        ASSERT_EQ(id.size(), 36u);
        for (size_t at : {8u, 13u, 18u, 23u})
            EXPECT_EQ(id[at], '-') << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
        ids.insert(id);
    }
    // Made in one go from one clock reading and one name, as a seeded
    // generator would, they would collide.
    EXPECT_EQ(ids.size(), 256u);
}

}  // namespace
