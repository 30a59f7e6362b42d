// How the enhanced-security client reads the agent core's replies and writes
// its request bodies.
#include "registration/enhanced_security.h"

#include <json/json.h>

#include <string>

#include "foundation/error.h"
#include "foundation/location.h"
#include "foundation/message_catalogue.h"
#include "foundation/message_keys.h"
#include "foundation/secret_masking.h"
#include "foundation/strings.h"
#include "json_reading.h"
#include "registration/server_api.h"

namespace {

// Borrows the request path and the body instead of copying them, so a Reply must not outlive the
// strings it was built from.
struct Reply {
    const char* request;
    int32_t status;
    const std::string& body;
};

// The last three arguments fill the names in kResponseFields by position: request, code, response.
// The status is widened through a signed type first, so -1 is recorded as 0xFFFFFFFFFFFFFFFF and
// not as 0xFFFFFFFF.
Common::Error ReplyError(const Common::ErrorLocation& location, uint32_t code, const std::wstring& text,
                         const Reply& reply)
{
    // A reply that echoes a password or a token must not carry it into the
    // error text or the log.
    return Common::MakeError(location, code, text, EnhancedSecurity::kResponseFields, std::string(reply.request),
                             static_cast<uint64_t>(static_cast<int64_t>(reply.status)),
                             Common::MaskBodyText(reply.body));
}

[[noreturn]] void ThrowUnexpected(const Common::ErrorLocation& location, const Reply& reply)
{
    throw ReplyError(location, EnhancedSecurity::kUnexpectedResponseCode,
                     Common::GetMessageText(Msg::kEnhancedSecurityUnexpectedResponse), reply);
}

// The value goes before the tag in the argument list because the message names them in that order:
// "Weak" and "complexity" give "Received unknown value 'Weak' for tag 'complexity'."
[[noreturn]] void ThrowUnknownValue(const Common::ErrorLocation& location, const Reply& reply,
                                    const std::string& value, const char* tag)
{
    throw ReplyError(location, EnhancedSecurity::kUnknownValueCode,
                     Common::Format(Common::GetMessageText(Msg::kEnhancedSecurityUnknownValue),
                                    {Common::FromUtf8String(value), Common::FromUtf8String(tag)}),
                     reply);
}

Json::Value ParseJson(const Reply& reply)
{
    // The status is checked before any parsing, so a 500 whose body is not JSON is reported as a
    // failed connection and not as a parse error.
    EnhancedSecurity::CheckResponseStatus(reply.request, reply.status, reply.body);
    Json::Value root;
    // Root is still JSON null here. Both readers require an object, so an empty body ends as their
    // unexpected-response error.
    if (reply.body.empty())
        return root;
    std::string errors;
    if (!Registration::Detail::ReadJson(reply.body, root, errors))
        throw Common::Error(COMMON_LOCATION, RegistrationRestApi::kJsonParseCode, Common::FromUtf8String(errors));
    return root;
}

// A boolean, a number (true when not zero) or null (false).
bool IsBooleanLike(const Json::Value& value)
{
    return value.isBool() || value.isNumeric() || value.isNull();
}

// A string, a boolean ("true"/"false") or null (""); never a number.
bool ReadText(const Json::Value& value, std::string& text)
{
    if (value.isString())
        text = value.asString();
    else if (value.isBool())
        text = value.asBool() ? "true" : "false";
    else if (value.isNull())
        text.clear();
    else
        return false;
    return true;
}

}  // namespace

// Both bounds are inclusive: 200 and 299 pass, 199, 300 and negative values throw. SetPassword
// calls this directly because it needs nothing from the body; the readers reach it through
// ParseJson.
void EnhancedSecurity::CheckResponseStatus(const std::string& request, int32_t status, const std::string& body)
{
    if (status < 200 || status > 299) {
        const Reply reply{request.c_str(), status, body};
        throw ReplyError(COMMON_LOCATION, kConnectionFailedCode,
                         Common::GetMessageText(Msg::kEnhancedSecurityConnectionFailed), reply);
    }
}

bool EnhancedSecurity::ReadEnabledReply(int32_t status, const std::string& body)
{
    const Reply reply{kEnhancedSecurityPath, status, body};
    const Json::Value root = ParseJson(reply);
    // The order of the tests matters. JsonCpp allows isMember only on an object or null, and a
    // lookup of a missing member yields null, which IsBooleanLike accepts; without isMember a
    // missing switch would read as off.
    if (!root.isObject() || !root.isMember("enabled") || !IsBooleanLike(root["enabled"]))
        ThrowUnexpected(COMMON_LOCATION, reply);
    const Json::Value& enabled = root["enabled"];
    if (enabled.isNull())
        return false;
    if (enabled.isBool())
        return enabled.asBool();
    // Compared as a double so that a fraction such as 0.5 counts as on; an integer conversion
    // would cut it to 0.
    return enabled.asDouble() != 0.0;
}

// Members are checked in the order verdict, complexity, weaknesses, and the first bad one decides
// the error. Nothing partial is returned, since every failure throws.
EnhancedSecurity::PasswordValidation EnhancedSecurity::ReadValidationReply(int32_t status, const std::string& body)
{
    const Reply reply{kValidatePasswordPath, status, body};
    const Json::Value root = ParseJson(reply);
    if (!root.isObject())
        ThrowUnexpected(COMMON_LOCATION, reply);
    PasswordValidation validation;
    if (!root.isMember("is_password_valid") || !IsBooleanLike(root["is_password_valid"]))
        ThrowUnexpected(COMMON_LOCATION, reply);
    const Json::Value& valid = root["is_password_valid"];
    // Follows the same rule as the switch: null and 0 are false, 2 is true.
    validation.isPasswordValid = valid.isBool() ? valid.asBool() : (valid.isNull() ? false : valid.asDouble() != 0.0);

    std::string complexity;
    if (!root.isMember("complexity") || !ReadText(root["complexity"], complexity))
        ThrowUnexpected(COMMON_LOCATION, reply);
    // The match is exact and case-sensitive. "Weak" is refused, and so are true and null, which
    // ReadText has turned into "true" and "".
    if (complexity == "weak")
        validation.complexity = PasswordComplexity::Weak;
    else if (complexity == "satisfactory")
        validation.complexity = PasswordComplexity::Satisfactory;
    else if (complexity == "strong")
        validation.complexity = PasswordComplexity::Strong;
    else
        ThrowUnknownValue(COMMON_LOCATION, reply, complexity, "complexity");

    if (!root.isMember("weaknesses") || !root["weaknesses"].isArray())
        ThrowUnexpected(COMMON_LOCATION, reply);
    // The reply lists only the weaknesses found, so each flag starts false and is raised by its
    // name. A repeated name raises the same flag again and changes nothing.
    validation.shortPassword = false;
    validation.upperCaseLetterIsAbsent = false;
    validation.lowerCaseLetterIsAbsent = false;
    validation.base10DigitIsAbsent = false;
    validation.nonAlphaNumericIsAbsent = false;
    for (const Json::Value& element : root["weaknesses"]) {
        std::string name;
        // A number, array or object is an unexpected response, while null or a boolean becomes
        // text and then fails below as an unknown value.
        if (!ReadText(element, name))
            ThrowUnexpected(COMMON_LOCATION, reply);
        if (name == "shortPassword")
            validation.shortPassword = true;
        else if (name == "upperCaseLetterIsAbsent")
            validation.upperCaseLetterIsAbsent = true;
        else if (name == "lowerCaseLetterIsAbsent")
            validation.lowerCaseLetterIsAbsent = true;
        else if (name == "base10DigitIsAbsent")
            validation.base10DigitIsAbsent = true;
        else if (name == "nonAlphaNumericIsAbsent")
            validation.nonAlphaNumericIsAbsent = true;
        else
            ThrowUnknownValue(COMMON_LOCATION, reply, name, "weaknesses");
    }
    return validation;
}

// The conversion to UTF-8 comes first because JsonCpp keeps its strings in that form. Text that
// cannot be converted throws here, before a caller has a body to send.
std::string EnhancedSecurity::MakePasswordBody(const std::wstring& password)
{
    Json::Value root(Json::objectValue);
    root["password"] = Core::ConvertToUtf8(password);
    Json::StyledWriter writer;
    return writer.write(root);
}

