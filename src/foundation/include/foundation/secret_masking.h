// Masking of secrets in the texts that are logged or kept in errors: URLs,
// header lines, request or response bodies and command lines. A masked value reads
// "*****"; everything else stays as it was, byte for byte.
//
// Secret query parameters, form fields and JSON members are those whose name
// (compared without regard to case) contains "password", "passwd",
// "secret", "token", "credential", "apikey", "api_key" or "assertion", or is "code",
// "device_code", "user_code", "pwd", "pass", "key", "sig", "signature" or "otp";
// but a JSON member "code" is an error's reason and stays visible.
// Secret headers: Authorization, Proxy-Authorization, X-Forward-Authorization,
// Cookie, Set-Cookie.
//
// Reentrant, no state.
#pragma once

#include <string>
#include <string_view>

namespace Common {

inline constexpr const char* kMaskedValue = "*****";

bool IsSecretParameterName(std::string_view name);
bool IsSecretHeaderName(std::string_view name);

// The URL with the password of its user part and the values of secret query
// parameters masked.
std::string MaskUrl(std::string_view url);

// One or more header lines (as sent or received, CR LF kept): the values of
// secret headers masked, and secret query values in a request line.
std::string MaskHeaderText(std::string_view text);

// A body or free text: values of secret "name=value" pairs (form and query
// syntax) and of secret JSON string or number members masked.
std::string MaskBodyText(std::string_view text);

}  // namespace Common
