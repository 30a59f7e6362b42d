// The JSON error object of a failed reply of the agent core or the cloud.
#pragma once

#include <string>

namespace ZirnelClient {

struct ErrorReply {
    std::string domain;
    std::string code;
    std::string error;
    std::string errorDescription;
    std::string debugMessage;
};

// Reads "domain", "code", "error", "error_description" and "debug"/"msg",
// each only when it is a string. An empty body gives the empty record
// silently; a body that is not a JSON object gives the empty record and an
// error line in the library's log, with the body's secrets masked.
ErrorReply ParseErrorReply(const std::string& body);

}  // namespace ZirnelClient
