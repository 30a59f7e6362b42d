#include "direct_cloud.h"

#ifdef _WIN32
// rand_s is declared by <stdlib.h> only when asked for before its first
// inclusion; CMake defines _CRT_RAND_S for this library on Windows.
#include <stdlib.h>
#else
#include <windows.h>
#endif

#include <picojson.h>

#include <cstdio>

#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"
#include "foundation/secret_masking.h"
#include "foundation/text_case.h"
#include "json_text.h"
#include "token_requests.h"

namespace {

using ZirnelClient::ZolkErrorException;

[[noreturn]] void ThrowBadReply(const std::string& message)
{
    throw ZolkErrorException(ZirnelClient::kZolkBadResponse, message, "", "", 0, "");
}

// The body as it may appear in an error text.
std::string Shown(const std::string& body)
{
    return Common::MaskBodyText(body);
}

picojson::object ParseCloudObject(const std::string& body)
{
    picojson::value root;
    const std::string parseError = ZirnelClient::ParseJsonText(root, body);
    if (!parseError.empty() || !root.is<picojson::object>())
        ThrowBadReply("can't parse json '" + Shown(body) + "': " + parseError);
    return root.get<picojson::object>();
}

const picojson::value* Member(const picojson::object& object, const char* name)
{
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &found->second;
}

template <class T>
bool Is(const picojson::value* value)
{
    return value != nullptr && value->is<T>();
}

// The string member, or code 4 with "can't find '<name>' field in <where>json '<body>'".
std::string RequiredField(const picojson::object& object, const char* name, const std::string& where,
                           const std::string& body)
{
    const picojson::value* value = Member(object, name);
    if (!Is<std::string>(value))
        ThrowBadReply("can't find '" + std::string(name) + "' field in " + where + "json '" + Shown(body) + "'");
    return value->get<std::string>();
}

const picojson::object& RequiredObject(const picojson::object& object, const char* name, const std::string& body)
{
    const picojson::value* value = Member(object, name);
    if (!Is<picojson::object>(value))
        ThrowBadReply("can't find '" + std::string(name) + "' object in json '" + Shown(body) + "'");
    return value->get<picojson::object>();
}

picojson::value JsonText(const std::string& text)
{
    return picojson::value(text);
}

picojson::value Version(const std::string& release, const std::string& build)
{
    picojson::object current;
    current["release_id"] = JsonText(release);
    current["build"] = JsonText(build);
    picojson::object version;
    version["current"] = picojson::value(current);
    return picojson::value(version);
}

void PutIfNotEmpty(picojson::object& object, const char* name, const std::string& value)
{
    if (!value.empty())
        object[name] = JsonText(value);
}

// Where the authority of a URL ends: the first '/', '?' or '#' after it.
size_t AuthorityEnd(std::string_view url, size_t start)
{
    const size_t end = url.find_first_of("/?#", start);
    return end == std::string_view::npos ? url.size() : end;
}

}  // namespace

std::string ZirnelClient::NormaliseServerUrl(std::string_view text)
{
    if (text.empty())
        return {};
    std::string result;
    // Schemes compare without case: "HTTPS://host" names a scheme already.
    const std::string head = Common::LowerAscii(text.substr(0, 8));
    if (head.rfind("http://", 0) != 0 && head.rfind("https://", 0) != 0)
        result = "https://";
    if (text.back() == '/')
        text.remove_suffix(1);
    result += text;
    return result;
}

std::string ZirnelClient::AppendDefaultPort(std::string_view url, std::string_view port)
{
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t end = AuthorityEnd(url, start);
    std::string_view authority = url.substr(start, end - start);
    // A user part ("user:secret@host") holds colons that are not a port.
    const size_t at = authority.rfind('@');
    size_t hostStart = at == std::string_view::npos ? 0 : at + 1;
    // "[::1]:8443": only a colon after the closing bracket starts a port.
    if (hostStart < authority.size() && authority[hostStart] == '[') {
        const size_t bracket = authority.find(']', hostStart);
        if (bracket != std::string_view::npos)
            hostStart = bracket;
    }
    const size_t colon = authority.find(':', hostStart);
    std::string result(url.substr(0, end));
    if (colon == std::string_view::npos)
        result += ":" + std::string(port);
    else if (colon + 1 == authority.size())
        result += port;
    result += url.substr(end);
    return result;
}

std::string ZirnelClient::FormatPasswordGrantBody(std::string_view login, std::string_view password)
{
    return "grant_type=password&username=" + FormEscape(login) + "&password=" + FormEscape(password);
}

std::string ZirnelClient::AccountLookupUrl(std::string_view server, std::string_view login)
{
    return std::string(server) + "/api/1/accounts?login=" + FormEscape(login);
}

void ZirnelClient::CheckCloudReply(const zolk_response_t& response)
{
    const int code = StatusToZolkCode(static_cast<unsigned>(response.status));
    if (code != kZolkOk)
        throw ZolkErrorException(code, Shown(response.body), "", "", response.status, "");
}

std::string ZirnelClient::ParseTokenReply(const std::string& body)
{
    const picojson::object reply = ParseCloudObject(body);
    const std::string type = RequiredField(reply, "token_type", "", body);
    const std::string token = RequiredField(reply, "access_token", "", body);
    return type + " " + token;
}

std::string ZirnelClient::ParseServerUrlReply(const std::string& body)
{
    const picojson::object reply = ParseCloudObject(body);
    return NormaliseServerUrl(RequiredField(reply, "server_url", "", body));
}

std::string ZirnelClient::StripTokenType(const std::string& token)
{
    const size_t blank = token.find(' ');
    return blank == std::string::npos ? token : token.substr(blank + 1);
}

std::string ZirnelClient::WriteRegistrationBody(const AgentRegistrationRequest& request)
{
    picojson::object body;
    body["id"] = JsonText(request.id);
    PutIfNotEmpty(body, "cluster_id", request.clusterId);
    body["hostname"] = JsonText(request.hostname);
    body["core_version"] = Version(request.coreRelease, request.coreBuild);
    if (!request.units.empty()) {
        picojson::array units;
        for (const UnitVersion& unit : request.units) {
            picojson::object entry;
            entry["name"] = JsonText(unit.name);
            entry["version"] = Version(unit.release, unit.build);
            units.emplace_back(entry);
        }
        body["units"] = picojson::value(units);
    }
    PutIfNotEmpty(body, "tenant_id", request.tenantId);
    picojson::object platform;
    platform["family"] = JsonText(request.platformFamily);
    platform["arch"] = JsonText(request.platformArch);
    platform["name"] = JsonText(request.platformName);
    body["platform"] = picojson::value(platform);
    PutIfNotEmpty(body, "deployment_tag", request.deploymentTag);
    PutIfNotEmpty(body, "zmq_agent_public_key", request.publicKey);
    PutIfNotEmpty(body, "oauth_client_secret", request.oauthClientSecret);
    return picojson::value(body).serialize();
}

ZirnelClient::AgentRegistrationReply ZirnelClient::ParseRegistrationReply(const std::string& body)
{
    const picojson::object root = ParseCloudObject(body);
    AgentRegistrationReply reply;

    const picojson::object& oauth = RequiredObject(root, "oauth", body);
    reply.clientId = RequiredField(oauth, "client_id", "'oauth' ", body);
    reply.clientSecret = RequiredField(oauth, "client_secret", "'oauth' ", body);

    // A "tenant" of another type is a malformed reply like any other.
    const picojson::object& tenant = RequiredObject(root, "tenant", body);
    reply.tenantId = RequiredField(tenant, "id", "'tenant' ", body);

    reply.registrationId = RequiredField(root, "registration_id", "", body);

    const picojson::object& idp = RequiredObject(root, "idp", body);
    reply.idpAddress = NormaliseServerUrl(RequiredField(idp, "address", "'idp' ", body));
    reply.idpName = RequiredField(idp, "name", "'idp' ", body);

    const picojson::value* gateway = Member(root, "zmq_gateway");
    if (Is<picojson::object>(gateway)) {
        const picojson::object& fields = gateway->get<picojson::object>();
        const picojson::value* addresses = Member(fields, "addresses");
        if (!Is<picojson::array>(addresses))
            ThrowBadReply("can't find 'addresses' array in 'zmq_gateway' json '" + Shown(body) + "'");
        for (const picojson::value& address : addresses->get<picojson::array>()) {
            if (address.is<std::string>())
                reply.gatewayAddresses.push_back(address.get<std::string>());
        }
        reply.gatewayPublicKey = RequiredField(fields, "public_key", "'zmq_gateway' ", body);
    }
    return reply;
}

std::string ZirnelClient::FormatAgentId(const uint8_t (&bytes)[16])
{
    unsigned words[9] = {};  // w1..w8 at 1..8
    for (int i = 1; i <= 8; ++i)
        words[i] = static_cast<unsigned>(bytes[2 * (i - 1)]) << 8 | bytes[2 * (i - 1) + 1];
    char text[37];
    std::snprintf(text, sizeof text, "%04x%04x-%04x-%04x-%04x-%04x%04x%04x", words[8], words[7], words[6],
                  (words[5] & 0x0FFFu) | 0x4000u, (words[4] & 0x3FFFu) | 0x8000u, words[3], words[2], words[1]);
    return text;
}

std::string ZirnelClient::MakeAgentId()
{
    uint8_t bytes[16];
    for (int i = 0; i < 16; i += 4) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) {
            ZolkLog(kZolkLogError, "the system's random source failed");
            throw ZolkErrorException(kZolkInternalError, "", "", "", 0, "");
        }
        for (int j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<uint8_t>(value >> (8 * j));
    }
    return FormatAgentId(bytes);
}
