// Fuzzes the agent-core client's reader of access tokens: the compact token
// decoder, the signature and time checks, the scope claim and the whole check
// against a key set. Any text gives the token checks' own failures and
// nothing else (no other exception, no crash); a token that passes the
// signature check is one whose "header.payload" as sent carries a valid
// RS256 signature of the provider's key, checked here with OpenSSL itself;
// a scope passes only when the callback accepted one of its entries.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "agentcore/auth_token.h"
#include "agentcore/zolk_error.h"
#include "agentcore/zolk_log.h"
#include "foundation/base64.h"
#include "fuzz_check.h"

namespace {

using namespace ZirnelClient;

// The provider's test key: the seeds are signed with its private half.
constexpr const char* kPublicPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAmC4fHu4OlUXlKSZ6M5Ia\n"
    "zghWz9icTEp6516kp6YgXjBNPt0HQrRRwSgJMkLKAZwJuj/ip3dJtAhSnP/7paYB\n"
    "Y46DOFL99dG8WS47JVV7q39DEV+ippy0IwgEztQ/uUEtzFz7GwTJDnviN93DGWPC\n"
    "p1kDXSb6RmNymwYOjiAyidxEL6/moJlzOUpPXOokn5rMWrnWWSobJ0BRQ/NVgLOO\n"
    "1a4QkAu02U+akAN7wVm80dDG9V1EGR1CDskrgF9cG/OCrA8nKArBh0EIL9A8TpIj\n"
    "vtPgXt9RzhBblnG7LBN7bvG/462cZLDdzSDMPF5pbvq5D8ayGAu+YGkVd2hGTyex\n"
    "IQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
constexpr const char* kModulus = "mC4fHu4OlUXlKSZ6M5IazghWz9icTEp6516kp6YgXjBNPt0HQrRRwSgJMkLKAZwJuj_ip3dJtAhSnP_7paYBY46DOFL99dG8WS47JVV7q39DEV-ippy0IwgEztQ_uUEtzFz7GwTJDnviN93DGWPCp1kDXSb6RmNymwYOjiAyidxEL6_moJlzOUpPXOokn5rMWrnWWSobJ0BRQ_NVgLOO1a4QkAu02U-akAN7wVm80dDG9V1EGR1CDskrgF9cG_OCrA8nKArBh0EIL9A8TpIjvtPgXt9RzhBblnG7LBN7bvG_462cZLDdzSDMPF5pbvq5D8ayGAu-YGkVd2hGTyexIQ";
constexpr const char* kExponent = "AQAB";
// A time inside the window of the seeds' claims.
constexpr int64_t kNow = 1800000000;

enum class Outcome { Passed, TokenFailure, CodeFailure };

// Runs `check`: passed, a TokenVerificationException, or a
// ZolkErrorException with one of `codes`; anything else stops the run.
Outcome Run(const std::function<void()>& check, std::initializer_list<int> codes)
{
    try {
        check();
        return Outcome::Passed;
    } catch (const TokenVerificationException&) {
        return Outcome::TokenFailure;
    } catch (const ZolkErrorException& error) {
        bool known = false;
        for (const int code : codes)
            known = known || error.Code() == code;
        FUZZ_CHECK(known);
        return Outcome::CodeFailure;
    }
}

// Whether the token's signature verifies over its first two parts as sent.
bool SignedByTheProvider(std::string_view token)
{
    const size_t last = token.rfind('.');
    if (last == std::string_view::npos)
        return false;
    const std::optional<std::string> signature = Common::DecodeBase64Url(token.substr(last + 1));
    if (!signature)
        return false;
    BIO* bio = BIO_new_mem_buf(kPublicPem, -1);
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool verified =
        key != nullptr && context != nullptr &&
        EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                         reinterpret_cast<const unsigned char*>(token.data()), last) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    BIO_free(bio);
    return verified;
}

struct Offers {
    int seen = 0;
    int accepted = 0;
};

// Accepts the entries of tenant "t1"; every text it is given is a text.
bool Offer(const char* tid, const char* rn, const char* rp, const char* role, void* user)
{
    FUZZ_CHECK(tid != nullptr && rn != nullptr && rp != nullptr && role != nullptr);
    auto* offers = static_cast<Offers*>(user);
    ++offers->seen;
    const bool accept = std::string_view(tid) == "t1";
    offers->accepted += accept ? 1 : 0;
    return accept;
}

void Quiet(const char*, uintptr_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    SetZolkLogCallback(&Quiet, 0);
    const std::string token(reinterpret_cast<const char*>(data), size);
    const JsonWebKey key{"RSA", kModulus, kExponent, "RS256"};

    std::string keyId;
    const Outcome decoded = Run([&] { keyId = TokenKeyId(token); }, {});

    const Outcome verified = Run([&] { VerifyTokenSignature(token, key, kNow); }, {kZolkBadTokenSignature});
    if (verified == Outcome::Passed)
        FUZZ_CHECK(decoded == Outcome::Passed && SignedByTheProvider(token));
    if (decoded != Outcome::Passed)
        FUZZ_CHECK(verified == Outcome::TokenFailure);

    Offers offers;
    const Outcome scoped =
        Run([&] { CheckTokenScope(token, &Offer, &offers); }, {kZolkInvalidArgument, kZolkTokenVerificationFailed});
    if (scoped == Outcome::Passed)
        FUZZ_CHECK(offers.accepted > 0);
    if (decoded != Outcome::Passed)
        FUZZ_CHECK(scoped == Outcome::TokenFailure && offers.seen == 0);

    // The whole check against a key set of one key: passing needs all three.
    const std::string keySet = std::string(R"({"keys":[{"kty":"RSA","kid":"k1","n":")") + kModulus +
                               R"(","e":"AQAB"}]})";
    Offers whole;
    const Outcome all = Run([&] { VerifyAuthToken(token, keySet, &Offer, &whole); },
                            {kZolkBadTokenSignature, kZolkInvalidArgument, kZolkTokenVerificationFailed});
    if (all == Outcome::Passed)
        FUZZ_CHECK(SignedByTheProvider(token) && whole.accepted > 0 && (keyId.empty() || keyId == "k1"));
    return 0;
}
