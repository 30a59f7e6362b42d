// What the direct cloud client sends to the cloud service and how it reads
// the replies: server addresses, form and JSON bodies, token and
// registration replies, and the agent's identifier.
//
// Every reply body that becomes part of an error text is masked first
// (secret members and form values as "*****"): registration and token
// replies carry client secrets and access tokens, and error texts end up in
// logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agentcore/zolk_records.h"

namespace ZirnelClient {

// The port an on-premises management server listens on when its address
// names none.
inline constexpr const char* kOnPremisesPort = "9877";

// "" stays ""; otherwise "https://" is put in front unless the text starts
// with "http://" or "https://" (in any case, as schemes compare), and one
// trailing '/' is dropped. The text keeps its own case.
std::string NormaliseServerUrl(std::string_view text);

// ":" + port after the address's host when its authority names no port
// ("https://host/base" -> "https://host:9877/base"); an empty port after the
// colon gets the digits. A bracketed IPv6 host's colons are not a port.
std::string AppendDefaultPort(std::string_view url, std::string_view port);

// "grant_type=password&username=<login>&password=<password>", both values
// percent-encoded (FormEscape).
std::string FormatPasswordGrantBody(std::string_view login, std::string_view password);

// The account lookup's URL: server + "/api/1/accounts?login=" + the login
// percent-encoded, so that '&', '#' or blanks in a login cannot change the
// query.
std::string AccountLookupUrl(std::string_view server, std::string_view login);

// Code 0 (2xx) returns; any other status raises ZolkErrorException with
// StatusToZolkCode's code, the masked body as message and the status.
void CheckCloudReply(const zolk_response_t& response);

// token_type + " " + access_token; code 4 (HTTP status 0) when the body is
// not a JSON object or either member is not a string.
std::string ParseTokenReply(const std::string& body);

// NormaliseServerUrl of "server_url"; code 4 as above.
std::string ParseServerUrlReply(const std::string& body);

// The text after the first blank, or the whole text without one.
std::string StripTokenType(const std::string& token);

struct UnitVersion {
    std::string name;
    std::string release;
    std::string build;
};

struct AgentRegistrationRequest {
    std::string id;
    std::string clusterId;
    std::string hostname;
    std::string coreRelease;
    std::string coreBuild;
    std::vector<UnitVersion> units;
    std::string tenantId;
    std::string platformFamily;
    std::string platformArch;
    std::string platformName;
    std::string deploymentTag;
    std::string publicKey;
    std::string oauthClientSecret;
};

struct AgentRegistrationReply {
    std::string clientId;
    std::string clientSecret;
    std::string tenantId;
    std::string tenantUuid;  // the service sends none: always empty
    std::string registrationId;
    std::string idpAddress;  // normalised
    std::string idpName;
    std::vector<std::string> gatewayAddresses;
    std::string gatewayPublicKey;
};

// The registration's JSON object; optional members only when not empty.
std::string WriteRegistrationBody(const AgentRegistrationRequest& request);

// Reads the registration reply; every missing member, or one of the wrong
// type ("tenant" included), is code 4 (HTTP status 0) with a message naming
// it and the masked body. A "zmq_gateway" that is not an object means no
// gateway.
AgentRegistrationReply ParseRegistrationReply(const std::string& body);

// The agent's identifier in the text form of a random (version 4) UUID made
// from 16 bytes: "%04x%04x-%04x-%04x-%04x-%04x%04x%04x" of the words w8, w7,
// w6, w5 with version 4, w4 with variant 10, w3, w2, w1, where w1 is bytes 0
// and 1 (big-endian), w2 bytes 2 and 3, and so on.
std::string FormatAgentId(const uint8_t (&bytes)[16]);

// FormatAgentId of 16 bytes from the system's random source (rand_s), so
// that ids neither repeat nor can be foreseen. Code 7 when the source fails.
std::string MakeAgentId();

}  // namespace ZirnelClient
