// Fuzzes the agent-core client's readers of JSON replies: the pipe's status
// reply, the error object of a failed reply, the token, client, id, status,
// messaging, proxy, environment and registration replies of the agent
// interface, and the identity provider's key set. Any body gives a value or
// the reader's ZolkErrorException with one of its codes, nothing else; and
// what is given agrees with the body as the JSON reader reads it here (a
// string member where the body has one), so that nothing is lost or mixed
// up on the way.
#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "agent_replies.h"
#include "agentcore/auth_token.h"
#include "agentcore/error_reply.h"
#include "agentcore/zolk_connection.h"
#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"
#include "fuzz_check.h"
#include "json_members.h"

namespace {

using namespace ZirnelClient;
using Fuzz::Member;
using Fuzz::ObjectMember;
using Fuzz::Text;
using Fuzz::TextOr;

// Runs `read`; true when it gave a value, false when it threw a
// ZolkErrorException with one of `codes` (and no HTTP status).
bool Gives(const std::function<void()>& read, std::initializer_list<int> codes)
{
    // Only ZolkErrorException is caught. Another exception type passes through and ends the fuzz
    // run, which is how a reader that leaks a JSON library or standard exception shows up.
    try {
        read();
        return true;
    } catch (const ZolkErrorException& error) {
        bool known = false;
        for (const int code : codes)
            known = known || error.Code() == code;
        FUZZ_CHECK(known);
        // The readers see only a body and no HTTP exchange, so a status other than 0 would be made
        // up.
        FUZZ_CHECK(error.HttpStatus() == 0);
        return false;
    }
}

// Tells a real boolean from a missing member or one of another type, such as the text "true",
// which Flag alone would report as false.
bool IsFlag(const picojson::object* object, const char* name)
{
    const picojson::value* value = Member(object, name);
    return value != nullptr && value->is<bool>();
}

// The type test comes first because picojson's get must not be asked for a type the value does not
// hold.
bool Flag(const picojson::object* object, const char* name)
{
    return IsFlag(object, name) && Member(object, name)->get<bool>();
}

// The match is exact: "null" with a space before it does not count as no data.
bool IsNoData(const std::string& body)
{
    return body.empty() || body == "null";
}

// Called without Gives, so ParseErrorReply may not throw for any body. Where the body is no object
// or a member is no text, its field must equal the fallback of TextOr.
void CheckErrorReply(const std::string& body, const picojson::object* root)
{
    const ErrorReply reply = ParseErrorReply(body);
    FUZZ_CHECK(reply.domain == TextOr(root, "domain"));
    FUZZ_CHECK(reply.code == TextOr(root, "code"));
    FUZZ_CHECK(reply.error == TextOr(root, "error"));
    FUZZ_CHECK(reply.errorDescription == TextOr(root, "error_description"));
    FUZZ_CHECK(reply.debugMessage == TextOr(ObjectMember(root, "debug"), "msg"));
}

void CheckAgentReplies(const std::string& body, const picojson::object* root)
{
    using namespace AgentReplies;

    // Checked both ways: a text member must be read unchanged, and a refusal is right only when
    // the body has no such text. The token and client checks below do the same.
    std::string location;
    if (Gives([&] { location = LocationFromStatusReply(body); }, {kZolkBadResponse}))
        FUZZ_CHECK(Text(root, "location") != nullptr && location == *Text(root, "location"));
    else
        FUZZ_CHECK(Text(root, "location") == nullptr);

    std::string token;
    if (Gives([&] { token = ReadAccessToken(body); }, {kZolkBadResponse}))
        FUZZ_CHECK(Text(root, "access_token") != nullptr && token == *Text(root, "access_token"));
    else
        FUZZ_CHECK(Text(root, "access_token") == nullptr);

    std::pair<std::string, std::string> client;
    // Both texts are needed: a body with client_id but no client_secret must be refused, not given
    // back as half a pair.
    const bool hasClient = Text(root, "client_id") != nullptr && Text(root, "client_secret") != nullptr;
    if (Gives([&] { client = ReadClientCredentials(body); }, {kZolkBadResponse}))
        FUZZ_CHECK(hasClient && client.first == *Text(root, "client_id") &&
                   client.second == *Text(root, "client_secret"));
    else
        FUZZ_CHECK(!hasClient);

    // Only a value that is given is compared; a refusal is accepted whatever the body holds.
    std::string id;
    if (Gives([&] { id = ReadId(body); }, {kZolkBadResponse}))
        FUZZ_CHECK(Text(root, "id") != nullptr && id == *Text(root, "id"));

    ZolkStatus status{};
    const picojson::object* upstream = ObjectMember(root, "upstream");
    // A given status needs both flags as booleans inside "upstream": {"upstream":{"online":true}}
    // must end in one of the two codes, not in connected being false.
    if (Gives([&] { status = ReadStatus(body); }, {kZolkBadResponse, kZolkCode14})) {
        FUZZ_CHECK(IsFlag(upstream, "online") && IsFlag(upstream, "connected"));
        FUZZ_CHECK(status.online == Flag(upstream, "online") && status.connected == Flag(upstream, "connected"));
    }

    ZmqEndpoint endpoint;
    if (Gives([&] { endpoint = ReadZmqEndpoint(body); }, {kZolkBadResponse})) {
        // An empty body or "null" may give an endpoint; anything else that gives one must be a
        // JSON object.
        FUZZ_CHECK(IsNoData(body) || root != nullptr);
        // Entries that are not text are passed over: [5,"a","b"] expects "a". With no array or no
        // text in it, the address must be empty.
        std::string first;
        const picojson::value* addresses = Member(root, "addresses");
        if (addresses != nullptr && addresses->is<picojson::array>()) {
            for (const picojson::value& address : addresses->get<picojson::array>()) {
                if (address.is<std::string>()) {
                    first = address.get<std::string>();
                    break;
                }
            }
        }
        FUZZ_CHECK(endpoint.address == first && endpoint.publicKey == TextOr(root, "publicKey"));
    }

    // The reader hands over an object that the caller must release with DeleteProxySettings. That
    // happens inside the branch because after a throw the pointer is still null. The unit
    // environment below follows the same pattern.
    zolk_proxy_settings_t* proxy = nullptr;
    if (Gives([&] { proxy = ReadProxySettings(body); }, {kZolkBadResponse})) {
        const picojson::object* settings = ObjectMember(root, "proxy");
        FUZZ_CHECK(proxy->http == TextOr(settings, "http") && proxy->https == TextOr(settings, "https") &&
                   proxy->noProxy == TextOr(settings, "noProxy"));
        DeleteProxySettings(proxy);
    }

    zolk_unit_environment_t* environment = nullptr;
    if (Gives([&] { environment = ReadUnitEnvironment(body); }, {kZolkBadResponse})) {
        FUZZ_CHECK(environment->workingDirectory == TextOr(root, "workingDirectory") &&
                   environment->libraryDirectory == TextOr(root, "libraryDirectory") &&
                   environment->logDirectory == TextOr(root, "logDirectory") &&
                   environment->tempDirectory == TextOr(root, "tempDirectory") &&
                   environment->configDirectory == TextOr(root, "configDirectory"));
        DeleteUnitEnvironment(environment);
    }

    Registration registration;
    if (Gives([&] { registration = ReadRegistration(body); }, {kZolkBadResponse})) {
        // The flag, server and tenantId are required, so their presence is checked before the
        // comparison; tenantUUID and clusterId may be missing and then compare with the fallback.
        FUZZ_CHECK(IsFlag(root, "cloud") && registration.cloud == Flag(root, "cloud"));
        FUZZ_CHECK(Text(root, "server") != nullptr && registration.server == *Text(root, "server"));
        FUZZ_CHECK(Text(root, "tenantId") != nullptr && registration.tenantId == *Text(root, "tenantId"));
        FUZZ_CHECK(registration.tenantUuid == TextOr(root, "tenantUUID"));
        FUZZ_CHECK(registration.clusterId == TextOr(root, "clusterId"));
    }
}

void CheckKeySet(const std::string& body, const picojson::object* root)
{
    // An empty id asks for the first key of the set, "k1" for the first key with that kid.
    for (const char* keyId : {"", "k1"}) {
        JsonWebKey key;
        if (!Gives([&] { key = SelectJwk(body, keyId); }, {kZolkBadResponse, kZolkTokenVerificationFailed}))
            continue;
        // The key given is one of the set: the first, or one with the id.
        const picojson::value* keys = Member(root, "keys");
        // Makes the array access in the loop valid, and shows that no key is made up from an empty
        // set.
        FUZZ_CHECK(keys != nullptr && keys->is<picojson::array>() && !keys->get<picojson::array>().empty());
        bool found = false;
        for (const picojson::value& element : keys->get<picojson::array>()) {
            const picojson::object* entry = element.is<picojson::object>() ? &element.get<picojson::object>() : nullptr;
            // For keys with the kids "a" and "k1", the empty id stops at the first and "k1" at the
            // second. With the empty id a first element that is no object is still the candidate;
            // found then stays false, so a reader that skipped over it fails the check.
            const bool candidate = *keyId == '\0' || (Text(entry, "kid") != nullptr && *Text(entry, "kid") == keyId);
            if (candidate && entry != nullptr) {
                const std::string* alg = Text(entry, "alg");
                // A missing alg, or one that is not text, must be read as RS256.
                found = key.kty == TextOr(entry, "kty") && key.n == TextOr(entry, "n") && key.e == TextOr(entry, "e") &&
                        key.alg == (alg != nullptr ? *alg : "RS256");
            }
            // The search ends at the first candidate even if it differs, so with two keys of kid
            // "k1" the reader must give the earlier one.
            if (candidate)
                break;
        }
        FUZZ_CHECK(found);
    }
}

// The library's error lines go nowhere: the run is about the readers.
void Quiet(const char*, uintptr_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    SetZolkLogCallback(&Quiet, 0);
    // Built with the size, so zero bytes inside the input stay part of the body.
    const std::string body(reinterpret_cast<const char*>(data), size);
    // Holds the parsed tree that root refers to, so it must outlive the three checks.
    picojson::value value;
    const picojson::object* root = Fuzz::RootObject(value, body);

    CheckErrorReply(body, root);
    CheckAgentReplies(body, root);
    CheckKeySet(body, root);
    return 0;
}
