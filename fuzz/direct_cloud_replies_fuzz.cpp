// Fuzzes the direct cloud client's readers of the cloud service's replies:
// the token reply, the account's server address and the registration reply.
// Any body gives a value or code 4 without an HTTP status, nothing else; a
// value agrees with the body as the JSON reader reads it here; a server
// address always comes back with an http or https scheme.
#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"
#include "direct_cloud.h"
#include "foundation/text_case.h"
#include "fuzz_check.h"
#include "json_members.h"

namespace {

using namespace ZirnelClient;
using Fuzz::Member;
using Fuzz::ObjectMember;
using Fuzz::Text;

// Runs `read`; true when it gave a value, false when it threw code 4.
bool Gives(const std::function<void()>& read)
{
    try {
        read();
        return true;
    } catch (const ZolkErrorException& error) {
        FUZZ_CHECK(error.Code() == kZolkBadResponse);
        FUZZ_CHECK(error.HttpStatus() == 0);
        return false;
    }
}

bool HasScheme(const std::string& url)
{
    const std::string head = Common::LowerAscii(url.substr(0, 8));
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

void CheckTokenReply(const std::string& body, const picojson::object* root)
{
    std::string token;
    const std::string* type = Text(root, "token_type");
    const std::string* access = Text(root, "access_token");
    if (Gives([&] { token = ParseTokenReply(body); }))
        FUZZ_CHECK(type != nullptr && access != nullptr && token == *type + " " + *access);
    else
        FUZZ_CHECK(type == nullptr || access == nullptr);
}

void CheckServerUrlReply(const std::string& body, const picojson::object* root)
{
    std::string server;
    const std::string* given = Text(root, "server_url");
    if (Gives([&] { server = ParseServerUrlReply(body); })) {
        FUZZ_CHECK(given != nullptr && server == NormaliseServerUrl(*given));
        FUZZ_CHECK(given->empty() ? server.empty() : HasScheme(server));
    } else {
        FUZZ_CHECK(given == nullptr);
    }
}

void CheckRegistrationReply(const std::string& body, const picojson::object* root)
{
    AgentRegistrationReply reply;
    if (!Gives([&] { reply = ParseRegistrationReply(body); }))
        return;
    const picojson::object* oauth = ObjectMember(root, "oauth");
    const picojson::object* tenant = ObjectMember(root, "tenant");
    const picojson::object* idp = ObjectMember(root, "idp");
    FUZZ_CHECK(Text(oauth, "client_id") != nullptr && reply.clientId == *Text(oauth, "client_id"));
    FUZZ_CHECK(Text(oauth, "client_secret") != nullptr && reply.clientSecret == *Text(oauth, "client_secret"));
    FUZZ_CHECK(Text(tenant, "id") != nullptr && reply.tenantId == *Text(tenant, "id"));
    FUZZ_CHECK(Text(root, "registration_id") != nullptr && reply.registrationId == *Text(root, "registration_id"));
    FUZZ_CHECK(Text(idp, "address") != nullptr && reply.idpAddress == NormaliseServerUrl(*Text(idp, "address")));
    FUZZ_CHECK(Text(idp, "name") != nullptr && reply.idpName == *Text(idp, "name"));
    // Every text of the gateway's list, in order; nothing else.
    std::vector<std::string> addresses;
    std::string publicKey;
    if (const picojson::object* gateway = ObjectMember(root, "zmq_gateway")) {
        for (const picojson::value& address : Member(gateway, "addresses")->get<picojson::array>()) {
            if (address.is<std::string>())
                addresses.push_back(address.get<std::string>());
        }
        publicKey = *Text(gateway, "public_key");
    }
    FUZZ_CHECK(reply.gatewayAddresses == addresses);
    FUZZ_CHECK(reply.gatewayPublicKey == publicKey);
    FUZZ_CHECK(reply.tenantUuid.empty());
}

void Quiet(const char*, uintptr_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    SetZolkLogCallback(&Quiet, 0);
    const std::string body(reinterpret_cast<const char*>(data), size);
    picojson::value value;
    const picojson::object* root = Fuzz::RootObject(value, body);

    CheckTokenReply(body, root);
    CheckServerUrlReply(body, root);
    CheckRegistrationReply(body, root);

    // A server address the user types or a reply gives always gets a scheme.
    const std::string server = NormaliseServerUrl(body);
    FUZZ_CHECK(body.empty() ? server.empty() : HasScheme(server));
    return 0;
}
