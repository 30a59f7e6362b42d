/*
 * Turns the JSON body of an error reply into the strings of an ErrorReply. An empty body gives an
 * empty reply without a log line; a body that does not parse, or whose root is no object, gives an
 * empty reply and one masked error line. Members are then picked one by one, so a bad one does not
 * cost the others.
 */
#include "agentcore/error_reply.h"

#include "agentcore/zolk_log.h"
#include "foundation/secret_masking.h"
#include "json_text.h"

#include <picojson.h>

namespace {

// Leaves the field as it was when the member is missing or is no string, so a numeric code such as
// 404 is dropped, not converted.
void TakeString(const picojson::object& object, const char* name, std::string& field)
{
    const auto it = object.find(name);
    if (it != object.end() && it->second.is<std::string>())
        field = it->second.get<std::string>();
}

}  // namespace

ZirnelClient::ErrorReply ZirnelClient::ParseErrorReply(const std::string& body)
{
    ErrorReply reply;
    if (body.empty())
        return reply;
    picojson::value root;
    const std::string parseError = ZirnelClient::ParseJsonText(root, body);
    if (!parseError.empty() || !root.is<picojson::object>()) {
        // Error replies may echo credentials, and the parser's text quotes
        // the body near the fault: the whole line is masked.
        ZolkLog(kZolkLogError, Common::MaskBodyText("can't parse json '" + body + "': " + parseError));
        return reply;
    }
    const picojson::object& object = root.get<picojson::object>();
    TakeString(object, "domain", reply.domain);
    TakeString(object, "code", reply.code);
    TakeString(object, "error", reply.error);
    TakeString(object, "error_description", reply.errorDescription);
    const auto debug = object.find("debug");
    if (debug != object.end() && debug->second.is<picojson::object>())
        TakeString(debug->second.get<picojson::object>(), "msg", reply.debugMessage);
    return reply;
}
