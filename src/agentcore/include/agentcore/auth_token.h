// Verification of the identity provider's access tokens: compact JSON web
// tokens signed with RS256, checked against the provider's key set, their
// time claims, and their scope entries offered to a caller's callback.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" {
// Offered each scope entry of a token (tid, rn, rp, role; missing texts are
// empty); true accepts the entry.
typedef bool (*zolk_scope_callback_t)(const char* tid, const char* rn, const char* rp, const char* role,
                                      void* user);
}

namespace ZirnelClient {

// A failure of the token's own checks, with its text: "wrong algorithm",
// "token expired" (exp in the past, nbf or iat in the future, no leeway),
// "invalid token supplied" for a text that is not a compact token.
class TokenVerificationException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An RSA key of the provider's key set.
struct JsonWebKey {
    std::string kty;
    std::string n;
    std::string e;
    std::string alg;  // "RS256" when the key names none
};

// The key of the key set reply `body` whose "kid" is `keyId`, or the first
// key when `keyId` is empty. Code 4 for a malformed set, an empty one or a key
// without string kty, n and e; code 10 when no key has the id.
JsonWebKey SelectJwk(const std::string& body, const std::string& keyId);

// The "kid" of the token's header, empty when it has none.
// TokenVerificationException for a text that is not a compact token.
std::string TokenKeyId(std::string_view token);

// Checks the token's algorithm against the key's, its RS256 signature over
// "header.payload" with the key, and its time claims against `nowSeconds`
// (seconds since 1970). A signature that does not verify: code 9 (its text
// logged); the other failures raise TokenVerificationException.
void VerifyTokenSignature(std::string_view token, const JsonWebKey& key, int64_t nowSeconds);

// Offers every entry of the token's "scope" claim to `callback`, also after
// one was accepted. Code 6 when the claim is missing, not an array, empty, or
// has an entry without string "tid" and "role"; code 10 when no entry was
// accepted. The log line of a failure never shows the token.
void CheckTokenScope(std::string_view token, zolk_scope_callback_t callback, void* user);

// The whole check of an access token against the key set reply: the key of
// its "kid" (or the first), signature and times at the current time, then
// the scope when a callback is given.
void VerifyAuthToken(std::string_view token, const std::string& keySetBody, zolk_scope_callback_t callback,
                     void* user);

}  // namespace ZirnelClient
