// The readers of the agent core's replies to the local client. Each takes
// the reply body as received; a body that is not a JSON object, or lacks a
// member the reader needs, throws ZolkErrorException code 4 (HTTP status 0)
// and writes an error line with the body masked. Members of another type
// than the one read count as missing.
#pragma once

#include <picojson.h>

#include <string>
#include <utility>

#include "agentcore/client.h"

namespace ZirnelClient::AgentReplies {

// The body as a JSON object.
picojson::object ParseObject(const std::string& body);

// The string member, or null when it is missing or of another type.
const std::string* FindString(const picojson::object& object, const char* name);
// The string member; code 4 when there is none.
std::string RequiredString(const picojson::object& object, const char* name, const std::string& body);
// The string member, or "".
std::string OptionalString(const picojson::object& object, const char* name);

// An empty body or "null": a reply without data.
bool IsNoData(const std::string& body);

// The "access_token" of a token reply; code 4 with the reply (masked) as
// message when there is none.
std::string ReadAccessToken(const std::string& body);

// The "client_id" and "client_secret" of a client registration.
std::pair<std::string, std::string> ReadClientCredentials(const std::string& body);

// The first string of "addresses" and the "publicKey" of the messaging
// endpoint; a reply without data gives both empty.
struct ZmqEndpoint {
    std::string address;
    std::string publicKey;
};
ZmqEndpoint ReadZmqEndpoint(const std::string& body);

// The agent's "id".
std::string ReadId(const std::string& body);

// The "upstream" state of the status reply: code 14 when there is no
// "upstream" object, code 4 when its "online" or "connected" is not a flag.
ZolkStatus ReadStatus(const std::string& body);

// The "proxy" object's "http", "https" and "noProxy" texts (each "" when
// missing); the caller owns the record (DeleteProxySettings).
zolk_proxy_settings_t* ReadProxySettings(const std::string& body);

// The five folders of a unit's environment (each "" when missing); the
// caller owns the record (DeleteUnitEnvironment).
zolk_unit_environment_t* ReadUnitEnvironment(const std::string& body);

// The registration as the agent core reports it: a flag "cloud", texts
// "server" and "tenantId" required, "tenantUUID" (a text when present) and
// "clusterId" optional.
struct Registration {
    bool cloud = false;
    std::string server;
    std::string tenantId;
    std::string tenantUuid;
    std::string clusterId;
};
Registration ReadRegistration(const std::string& body);

}  // namespace ZirnelClient::AgentReplies
