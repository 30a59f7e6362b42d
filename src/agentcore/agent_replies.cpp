// The readers of the agent core's replies to the local client.
#include "agent_replies.h"

#include <utility>

#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"
#include "foundation/secret_masking.h"
#include "json_text.h"
#include "retry_engine.h"

namespace ZirnelClient::AgentReplies {

namespace {

// Replies carry client secrets and tokens: every log line shows them masked.
std::string MaskedReply(const std::string& body)
{
    // MaskBodyText runs on the whole raw body, so the mask also covers a reply that failed to
    // parse and has no members to pick out.
    return Common::MaskBodyText(body);
}

// Only the code and, for ReadAccessToken, a message are filled in; the other texts stay empty and
// the HTTP status is 0.
ZolkErrorException ReplyError(int code, std::string message = "")
{
    return ZolkErrorException(code, std::move(message), "", "", 0, "");
}

}  // namespace

picojson::object ParseObject(const std::string& body)
{
    picojson::value value;
    // ParseJsonText reports failure through the text it returns, so an empty text means success.
    // Valid JSON that is no object, such as "[]", is refused by the second test, and the log line
    // then ends without a reason.
    const std::string parseError = ParseJsonText(value, body);
    if (!parseError.empty() || !value.is<picojson::object>()) {
        ZolkLog(kZolkLogError, "can't parse json '" + MaskedReply(body) + "': " + parseError);
        throw ReplyError(kZolkBadResponse);
    }
    return value.get<picojson::object>();
}

// The pointer leads into `object` itself: it holds only while that object lives unchanged, so
// callers copy the text before their parsed reply goes out of scope.
const std::string* FindString(const picojson::object& object, const char* name)
{
    const auto it = object.find(name);
    // The type is tested before get, because picojson treats get of another type as an error.
    if (it == object.end() || !it->second.is<std::string>())
        return nullptr;
    return &it->second.get<std::string>();
}

// `body` serves only the log line and is not parsed again. A member that is present but empty
// counts as present: {"id":""} gives "" and does not throw.
std::string RequiredString(const picojson::object& object, const char* name, const std::string& body)
{
    const std::string* value = FindString(object, name);
    if (value == nullptr) {
        ZolkLog(kZolkLogError, "can't parse json '" + MaskedReply(body));
        throw ReplyError(kZolkBadResponse);
    }
    return *value;
}

// The caller can't tell a missing member from an empty one or from one of another type: {},
// {"http":""} and {"http":7} all give "" for "http".
std::string OptionalString(const picojson::object& object, const char* name)
{
    const std::string* value = FindString(object, name);
    return value == nullptr ? std::string() : *value;
}

// The comparison is exact: "null" with a space or line break around it is not matched, and goes on
// to ParseObject, which refuses it as no object.
bool IsNoData(const std::string& body)
{
    return body.empty() || body == "null";
}

// Goes through the steps of ParseObject itself, because its exceptions carry the masked body as
// message, which ParseObject leaves empty.
std::string ReadAccessToken(const std::string& body)
{
    picojson::value value;
    const std::string parseError = ParseJsonText(value, body);
    if (!parseError.empty() || !value.is<picojson::object>()) {
        ZolkLog(kZolkLogError, "can't parse json '" + MaskedReply(body) + "': " + parseError);
        throw ReplyError(kZolkBadResponse, MaskedReply(body));
    }
    const std::string* token = FindString(value.get<picojson::object>(), "access_token");
    if (token == nullptr) {
        ZolkLog(kZolkLogError, "can't parse json '" + MaskedReply(body));
        throw ReplyError(kZolkBadResponse, MaskedReply(body));
    }
    // The text is copied here, while `value`, which the pointer leads into, is still alive.
    return *token;
}

ZmqEndpoint ReadZmqEndpoint(const std::string& body)
{
    ZmqEndpoint endpoint;
    // This test has to come before ParseObject, which would throw for both an empty body and
    // "null".
    if (IsNoData(body))
        return endpoint;
    const picojson::object object = ParseObject(body);
    const auto addresses = object.find("addresses");
    if (addresses != object.end() && addresses->second.is<picojson::array>()) {
        // Elements of other types are passed over and the first text wins: [7, "a", "b"] gives
        // "a". A list without texts, or no list at all, leaves the address empty and is no error.
        for (const picojson::value& address : addresses->second.get<picojson::array>()) {
            if (address.is<std::string>()) {
                endpoint.address = address.get<std::string>();
                break;
            }
        }
    }
    endpoint.publicKey = OptionalString(object, "publicKey");
    return endpoint;
}

std::string ReadId(const std::string& body)
{
    // The parsed object is a temporary that lives to the end of this statement, and RequiredString
    // returns a copy, so the result does not depend on it.
    return RequiredString(ParseObject(body), "id", body);
}

ZolkStatus ReadStatus(const std::string& body)
{
    const picojson::object object = ParseReplyObject(body);
    const auto upstream = object.find("upstream");
    if (upstream == object.end() || !upstream->second.is<picojson::object>()) {
        ZolkLog(kZolkLogError, "upstream is not available: '" + MaskedReply(body));
        throw ZolkErrorException(kZolkCode14, "zirnel is not registered", "", "", 0, "");
    }
    const picojson::object& state = upstream->second.get<picojson::object>();
    const auto online = state.find("online");
    const auto connected = state.find("connected");
    // Each iterator is compared with end() before it is dereferenced, so the order of the tests
    // matters. Only JSON true and false pass: 1 or "true" makes the reply malformed.
    if (online == state.end() || !online->second.is<bool>() || connected == state.end() ||
        !connected->second.is<bool>()) {
        ZolkLog(kZolkLogError, "status response is malformed: '" + MaskedReply(body));
        throw ReplyError(kZolkBadResponse);
    }
    return ZolkStatus{online->second.get<bool>(), connected->second.get<bool>()};
}

zolk_proxy_settings_t* ReadProxySettings(const std::string& body)
{
    // These stay empty for a reply without data and when "proxy" is missing or no object. The
    // parsing is finished before the record is allocated, so an exception from ParseObject leaves
    // nothing to free.
    std::string http;
    std::string https;
    std::string noProxy;
    if (!IsNoData(body)) {
        const picojson::object object = ParseObject(body);
        const auto proxy = object.find("proxy");
        if (proxy != object.end() && proxy->second.is<picojson::object>()) {
            const picojson::object& settings = proxy->second.get<picojson::object>();
            http = OptionalString(settings, "http");
            https = OptionalString(settings, "https");
            noProxy = OptionalString(settings, "noProxy");
        }
    }
    // The members start as null so that the record can be handed to DeleteProxySettings at any
    // point: if copying `https` throws, `http` is set and the other two are still null.
    auto* record = new zolk_proxy_settings_t{nullptr, nullptr, nullptr};
    try {
        record->http = DuplicateCString(http);
        record->https = DuplicateCString(https);
        record->noProxy = DuplicateCString(noProxy);
    } catch (...) {
        DeleteProxySettings(record);
        // Rethrown unchanged after the cleanup: the caller receives either a complete record or
        // the exception.
        throw;
    }
    return record;
}

zolk_unit_environment_t* ReadUnitEnvironment(const std::string& body)
{
    // Stays empty for a reply without data, so that the five lookups below each give "" without a
    // branch of their own.
    picojson::object object;
    if (!IsNoData(body))
        object = ParseObject(body);
    // Null members again let the cleanup below run on a half-filled record.
    auto* record = new zolk_unit_environment_t{nullptr, nullptr, nullptr, nullptr, nullptr};
    try {
        record->workingDirectory = DuplicateCString(OptionalString(object, "workingDirectory"));
        record->libraryDirectory = DuplicateCString(OptionalString(object, "libraryDirectory"));
        record->logDirectory = DuplicateCString(OptionalString(object, "logDirectory"));
        record->tempDirectory = DuplicateCString(OptionalString(object, "tempDirectory"));
        record->configDirectory = DuplicateCString(OptionalString(object, "configDirectory"));
    } catch (...) {
        DeleteUnitEnvironment(record);
        throw;
    }
    return record;
}

Registration ReadRegistration(const std::string& body)
{
    const picojson::object object = ParseReplyObject(body);
    const auto cloud = object.find("cloud");
    const std::string* server = FindString(object, "server");
    const std::string* tenantId = FindString(object, "tenantId");
    // A missing tenant UUID reads as none; one of another type is as
    // malformed as a wrong server.
    const auto tenantUuid = object.find("tenantUUID");
    const bool uuidMalformed = tenantUuid != object.end() && !tenantUuid->second.is<std::string>();
    if (cloud == object.end() || !cloud->second.is<bool>() || server == nullptr || tenantId == nullptr ||
        uuidMalformed) {
        ZolkLog(kZolkLogError, "registration response malformed '" + MaskedReply(body));
        throw ReplyError(kZolkBadResponse);
    }
    Registration registration;
    registration.cloud = cloud->second.get<bool>();
    registration.server = *server;
    registration.tenantId = *tenantId;
    registration.tenantUuid = OptionalString(object, "tenantUUID");
    // Unlike "tenantUUID", a "clusterId" of another type is not refused and reads as "".
    registration.clusterId = OptionalString(object, "clusterId");
    return registration;
}


std::pair<std::string, std::string> ReadClientCredentials(const std::string& body)
{
    const picojson::object reply = ParseObject(body);
    // The first missing member ends the call, so a reply lacking both writes one error line, not
    // two.
    std::string clientId = RequiredString(reply, "client_id", body);
    std::string clientSecret = RequiredString(reply, "client_secret", body);
    return {std::move(clientId), std::move(clientSecret)};
}

}  // namespace ZirnelClient::AgentReplies
