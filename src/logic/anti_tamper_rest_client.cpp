/*
 * Asks a REST service two yes-or-no questions: whether a password is required, and whether a given
 * password is right. Each call makes its own transport for the stored address, sends one request
 * and passes the result to BooleanAnswer, which checks the status before ReadBooleanAnswer parses
 * the body. CheckPassword sends the digest made by HashPassword, not the text itself. An answer
 * that is not a clear JSON true or false ends as Common::Error, so callers must keep an exception
 * apart from a plain "no".
 */
#include "logic/anti_tamper_rest_client.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/strings.h"
#include "net/curl_ssl_options.h"
#include "net/curl_transport.h"
#include "net/http_request.h"

namespace {

constexpr char kStatusPath[] = "/api/sendrith/v2/uninstall-password-protection/status";
constexpr char kValidatePath[] = "/api/sendrith/v2/uninstall-password-protection/validate";

std::unique_ptr<Http::Transport> MakeTransport(const std::string& address)
{
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    Http::Curl::TransportFactory factory(options);
    return factory.CreateTransport(Http::Endpoint{address, 0}, Http::AuthorizationValue{});
}

// The boolean `member` of the JSON object in a 2xx answer.
bool BooleanAnswer(const Http::TransportResult& result, const char* member)
{
    // The status is judged before the body: a 500 with a JSON body counts as a service failure
    // without being parsed, while a 204 passes here and then fails in ReadBooleanAnswer because
    // its body is empty.
    if (result.status < 200 || result.status > 299)
        throw Common::Error(COMMON_LOCATION, AntiTamperProtection::kServiceFailedCode,
                            Common::GetMessageText(Msg::kAntiTamperServiceFailed));
    return AntiTamperProtection::ReadBooleanAnswer(std::string(result.body.begin(), result.body.end()), member);
}

}  // namespace

AntiTamperProtection::RestApiClient::RestApiClient(std::string address) : address_(std::move(address)) {}

bool AntiTamperProtection::RestApiClient::IsPasswordRequired()
{
    auto transport = MakeTransport(address_);
    Http::Request request;
    request.path = kStatusPath;
    return BooleanAnswer(transport->Get(request), "passwordProtectionEnabled");
}

bool AntiTamperProtection::RestApiClient::CheckPassword(const std::wstring& password)
{
    Json::Value body(Json::objectValue);
    body["passwordHash"] = HashPassword(password);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, body);

    auto transport = MakeTransport(address_);
    Http::Request request;
    request.path = kValidatePath;
    request.headers[Http::ContentTypeHeaderName] = Http::JsonContentType;
    request.body.assign(text.begin(), text.end());
    return BooleanAnswer(transport->Post(request), "valid");
}

bool AntiTamperProtection::ReadBooleanAnswer(const std::string& body, const char* member)
{
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool parsed = false;
    try {
        parsed = !body.empty() && reader->parse(body.data(), body.data() + body.size(), &root, &errors);
    } catch (const Json::Exception&) {
        // Nested deeper than the reader goes: unreadable like any other
        // answer that is not the expected JSON.
    }
    // The isObject test must come first, since JsonCpp throws when a member is looked up by name
    // in an array or a number. A missing member reads as null and so fails isBool, just like
    // {"valid":"true"}, where the value is a string.
    if (!parsed || !root.isObject() || !root[member].isBool())
        throw Common::Error(COMMON_LOCATION, kAnswerUnreadableCode,
                            Common::GetMessageText(Msg::kAntiTamperAnswerUnreadable));
    return root[member].asBool();
}

std::string AntiTamperProtection::HashPassword(const std::wstring& password)
{
    const std::string bytes = Core::ConvertToUtf8(password);
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw Common::Error(COMMON_LOCATION, AntiTamperProtection::kAnswerUnreadableCode,
                            Common::GetMessageText(Msg::kInternalError));
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // Each byte gives two lowercase digits, high half first: 0xA7 becomes "a7". The 32 bytes of
    // SHA-256 thus give 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xF]);
    }
    return hex;
}
