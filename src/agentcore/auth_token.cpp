/*
 * Checks a compact token signed with RS256 against a JSON key set. VerifyAuthToken runs the whole
 * path: it reads the key id from the header, picks the key, verifies the signature and then the
 * time claims, and finally offers the scope entries to the callback if there is one. The steps
 * share no decoded state; each takes the token text and decodes it for itself. On that path no
 * claim is judged before the signature holds, while key id and algorithm come from the still
 * unverified header. An unreadable token, a wrong algorithm or a failed time throws
 * TokenVerificationException; key set, signature and scope failures throw ZolkErrorException with
 * a code.
 */
#include "agentcore/auth_token.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include <picojson.h>

#include "agentcore/key_pair.h"
#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"
#include "foundation/base64.h"
#include "foundation/secret_masking.h"
#include "json_text.h"

namespace {

using ZirnelClient::TokenVerificationException;
using ZirnelClient::ZolkErrorException;

// The three parts of a compact token, decoded.
struct DecodedToken {
    // A view into the caller's token, not a copy: a DecodedToken must not outlive the text it was
    // decoded from.
    std::string_view signedPart;  // "header.payload" as sent
    picojson::object header;
    picojson::object payload;
    // Raw bytes that may include zeros, so the size has to travel with them.
    std::string signature;
};

// Serves header and payload alike. Bytes that are valid JSON but no object, such as null, are
// refused with the same text as bad base64url or bad JSON.
picojson::object DecodeJsonPart(std::string_view part)
{
    const std::optional<std::string> bytes = Common::DecodeBase64Url(part);
    if (!bytes)
        throw TokenVerificationException("invalid token supplied");
    picojson::value value;
    if (!ZirnelClient::ParseJsonText(value, *bytes).empty() || !value.is<picojson::object>())
        throw TokenVerificationException("invalid token supplied");
    return value.get<picojson::object>();
}

DecodedToken Decode(std::string_view token)
{
    const size_t first = token.find('.');
    // Without a first dot, `second` becomes npos too, so the one test below covers texts with no
    // dot and with one.
    const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    // Exactly two dots are required. For "h.p.s" they are at 1 and 3: the signed part is substr(0,
    // 3) = "h.p", the payload substr(2, 1) = "p" and the signature substr(4) = "s".
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        throw TokenVerificationException("invalid token supplied");
    DecodedToken decoded;
    decoded.signedPart = token.substr(0, second);
    decoded.header = DecodeJsonPart(token.substr(0, first));
    decoded.payload = DecodeJsonPart(token.substr(first + 1, second - first - 1));
    const std::optional<std::string> signature = Common::DecodeBase64Url(token.substr(second + 1));
    if (!signature)
        throw TokenVerificationException("invalid token supplied");
    decoded.signature = *signature;
    return decoded;
}

// Null stands for both a missing member and one of another type; the caller decides whether that
// is an error or a default. The pointer is valid as long as `object` is.
const std::string* StringMember(const picojson::object& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->second.is<std::string>())
        return nullptr;
    return &found->second.get<std::string>();
}

// The detail goes to the log only; the exception carries just the code. As it never returns,
// callers use it as a guard and may rely on the tested condition afterwards.
[[noreturn]] void Fail(int code, const std::string& logLine)
{
    ZirnelClient::ZolkLog(ZirnelClient::kZolkLogError, logLine);
    throw ZolkErrorException(code, "", "", "", 0, "");
}

// The three deleters let unique_ptr release the OpenSSL objects on each early return of
// VerifiesRs256.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// False covers an unreadable key, a failed setup and a signature that does not match, so the
// caller reports them all as a bad signature.
bool VerifiesRs256(const std::string& publicPem, std::string_view message, const std::string& signature)
{
    // The BIO reads publicPem in place without copying it, so the text must stay alive as long as
    // the BIO does.
    const std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(publicPem.data(), static_cast<int>(publicPem.size())));
    if (!bio)
        return false;
    const std::unique_ptr<EVP_PKEY, PkeyDeleter> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    const std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    // The digest is fixed to SHA-256 here and is not taken from the token's header. For an RSA key
    // OpenSSL defaults to PKCS#1 v1.5 padding, the one RS256 uses.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    // The result is 1 for a match, 0 for a mismatch and may be negative for an error; comparing
    // with 1 keeps an error from counting as true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// A time claim, when present, as whole seconds (its fraction dropped). Kept
// as a double: a claim far beyond the 64-bit range ("exp": 1e300) has no
// integer of its own.
std::optional<double> TimeClaim(const picojson::object& payload, const char* name)
{
    // An absent claim sets no limit, but one of another type is refused instead of being ignored.
    const auto found = payload.find(name);
    if (found == payload.end())
        return std::nullopt;
    if (!found->second.is<double>())
        throw TokenVerificationException(std::string("claim ") + name + " is not a number");
    // Truncation goes towards zero: 1000.9 becomes 1000, so such an "exp" has passed at second
    // 1000 already.
    return std::trunc(found->second.get<double>());
}

void CheckTimes(const picojson::object& payload, int64_t nowSeconds)
{
    // "exp" is exclusive, the other two are inclusive: at now = 1000 an "exp" of 1000 fails, while
    // an "nbf" or "iat" of 1000 passes. Present-day seconds are far below 2^53, so the conversion
    // to double is exact.
    const double now = static_cast<double>(nowSeconds);
    // No leeway: a token is taken only inside the window its claims give.
    if (const auto exp = TimeClaim(payload, "exp"); exp && now >= *exp)
        throw TokenVerificationException("token expired");
    if (const auto nbf = TimeClaim(payload, "nbf"); nbf && now < *nbf)
        throw TokenVerificationException("token expired");
    // All three claims fail with the same text, so the exception does not tell which one was
    // outside its window.
    if (const auto iat = TimeClaim(payload, "iat"); iat && now < *iat)
        throw TokenVerificationException("token expired");
}

// Unlike Fail, this passes the message on in the exception as well, so the caller of
// CheckTokenScope learns the reason.
[[noreturn]] void FailScope(int code, const char* message)
{
    // The token is a credential: the line names only that one was checked.
    ZirnelClient::ZolkLog(ZirnelClient::kZolkLogError,
                          std::string(message) + " (" + Common::kMaskedValue + ")");
    throw ZolkErrorException(code, message, "", "", 0, "");
}

}  // namespace

ZirnelClient::JsonWebKey ZirnelClient::SelectJwk(const std::string& body, const std::string& keyId)
{
    picojson::value value;
    const std::string parseError = ZirnelClient::ParseJsonText(value, body);
    if (!parseError.empty() || !value.is<picojson::object>())
        Fail(kZolkBadResponse, "can't parse json '" + body + "': " + parseError);
    const picojson::object& root = value.get<picojson::object>();
    const auto keys = root.find("keys");
    if (keys == root.end() || !keys->second.is<picojson::array>())
        Fail(kZolkBadResponse, "can't parse keys part in json '" + body);
    const picojson::array& list = keys->second.get<picojson::array>();
    if (list.empty())
        Fail(kZolkBadResponse, "There are no any key in response: " + body);
    // A key that is not an object has no members: it is malformed when it is
    // the one taken, and never has the id looked for.
    static const picojson::object kNoMembers;
    // The explicit reference return type matters: `chosen` below keeps the address of the result,
    // which lies in `value` or in the static kNoMembers, not in a temporary.
    const auto members = [](const picojson::value& element) -> const picojson::object& {
        return element.is<picojson::object>() ? element.get<picojson::object>() : kNoMembers;
    };
    const picojson::object* chosen = nullptr;
    if (keyId.empty()) {
        // The first element is taken whatever it is. With [1, {...}] that is the 1, which has no
        // members and fails below; the second element is not tried.
        chosen = &members(list.front());
    } else {
        for (const picojson::value& element : list) {
            const picojson::object& object = members(element);
            const std::string* kid = StringMember(object, "kid");
            // When several keys share an id, the first in the list wins.
            if (kid != nullptr && *kid == keyId) {
                chosen = &object;
                break;
            }
        }
        // An unknown id is a failed verification, not a bad reply: the key set itself may be well
        // formed.
        if (chosen == nullptr)
            Fail(kZolkTokenVerificationFailed, "Key for token with kid " + keyId + " not found in keys");
    }
    const std::string* kty = StringMember(*chosen, "kty");
    const std::string* n = StringMember(*chosen, "n");
    const std::string* e = StringMember(*chosen, "e");
    if (kty == nullptr || n == nullptr || e == nullptr)
        Fail(kZolkBadResponse, "can't parse keys json '" + body);
    const std::string* alg = StringMember(*chosen, "alg");
    // A key without a textual "alg" counts as RS256. Any other value is handed on as it stands,
    // and VerifyTokenSignature compares the token's "alg" with it.
    return JsonWebKey{*kty, *n, *e, alg != nullptr ? *alg : "RS256"};
}

std::string ZirnelClient::TokenKeyId(std::string_view token)
{
    // The whole token is decoded, so a broken payload or signature part already fails here, before
    // a key is looked for.
    const DecodedToken decoded = Decode(token);
    const std::string* kid = StringMember(decoded.header, "kid");
    // The empty string tells SelectJwk to take the first key of the set.
    return kid != nullptr ? *kid : std::string();
}

void ZirnelClient::VerifyTokenSignature(std::string_view token, const JsonWebKey& key, int64_t nowSeconds)
{
    const DecodedToken decoded = Decode(token);
    const std::string* alg = StringMember(decoded.header, "alg");
    // The header has to name the algorithm of the chosen key, so the token can't pick its own:
    // "none" or a missing "alg" ends here, before the signature is looked at.
    if (alg == nullptr || *alg != key.alg)
        throw TokenVerificationException("wrong algorithm");
    // The signature is checked over the text as sent. Writing the parsed JSON out again could
    // change spacing or member order and so the signed bytes.
    if (!VerifiesRs256(JwkToPem(key.n, key.e), decoded.signedPart, decoded.signature)) {
        ZolkLog(kZolkLogError, "failed to verify signature");
        throw ZolkErrorException(kZolkBadTokenSignature, "", "", "", 0, "");
    }
    // Last, so that a token with a bad signature is reported as such even when it has also
    // expired.
    CheckTimes(decoded.payload, nowSeconds);
}

void ZirnelClient::CheckTokenScope(std::string_view token, zolk_scope_callback_t callback, void* user)
{
    // Decoding is all that happens to the token here: signature and times are not checked, so a
    // caller needing them runs VerifyTokenSignature first, as VerifyAuthToken does.
    const DecodedToken decoded = Decode(token);
    const auto scope = decoded.payload.find("scope");
    if (scope == decoded.payload.end())
        FailScope(kZolkInvalidArgument, "Token doesn't contain scope claim");
    if (!scope->second.is<picojson::array>())
        FailScope(kZolkInvalidArgument, "Token's scope claim is malformed");
    const picojson::array& entries = scope->second.get<picojson::array>();
    if (entries.empty())
        FailScope(kZolkInvalidArgument, "Token's scope is empty");
    // Acceptance does not end the loop: the callback still sees the later entries, and a malformed
    // one after an accepted one still fails the token.
    bool accepted = false;
    for (const picojson::value& element : entries) {
        if (!element.is<picojson::object>())
            FailScope(kZolkInvalidArgument, "Can't parse jwt's scope");
        const picojson::object& entry = element.get<picojson::object>();
        const std::string* tid = StringMember(entry, "tid");
        const std::string* role = StringMember(entry, "role");
        if (tid == nullptr || role == nullptr)
            FailScope(kZolkInvalidArgument, "Can't parse jwt's scope");
        // "rn" and "rp" are optional: missing or of another type, they reach the callback as "",
        // never as null.
        const std::string* rn = StringMember(entry, "rn");
        const std::string* rp = StringMember(entry, "rp");
        // The texts belong to `decoded` and are gone when this function returns, so a callback
        // that wants to keep them has to copy them.
        if (callback(tid->c_str(), rn != nullptr ? rn->c_str() : "", rp != nullptr ? rp->c_str() : "",
                     role->c_str(), user))
            accepted = true;
    }
    if (!accepted)
        FailScope(kZolkTokenVerificationFailed, "Token's scope verification failed");
}

void ZirnelClient::VerifyAuthToken(std::string_view token, const std::string& keySetBody,
                                   zolk_scope_callback_t callback, void* user)
{
    const JsonWebKey key = SelectJwk(keySetBody, TokenKeyId(token));
    // The wall clock is needed, as the time claims count seconds since the Unix epoch.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    VerifyTokenSignature(token, key, now);
    // Without a callback the scope is not looked at, so a token lacking the claim altogether
    // passes.
    if (callback != nullptr)
        CheckTokenScope(token, callback, user);
}
