#include "net/http_request.h"

namespace Http {

const std::string AuthorizationHeaderName = "Authorization";
const std::string BasicAuthScheme = "Basic ";
const std::string ContentTypeHeaderName = "Content-Type";
const std::string FormUrlEncodedContentType = "application/x-www-form-urlencoded";
const std::string JsonContentType = "application/json";

}  // namespace Http
