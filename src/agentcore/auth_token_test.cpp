/*
 * Tests the token checks with keys and tokens made at run time. First and Second supply two RSA
 * keys, KeySet publishes them as "k1" and "k2", and Sign or Token produces tokens signed by
 * either. CodeOf and TextOf turn a thrown exception into a value that can be compared, and
 * ZolkLogCapture lets the tests count and search log lines. Some tests run the whole path through
 * VerifyAuthToken; others call one step directly, to fix the time or to do without a key set.
 */
#include "agentcore/auth_token.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agentcore/key_pair.h"
#include "agentcore/zolk_error.h"
#include "foundation/base64.h"
#include "zolk_log_capture_test.h"

namespace {

using namespace ZirnelClient;

// Takes over the BIO and frees it, so the caller must not use it afterwards.
std::string TakeBioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data gives a pointer into the BIO's own buffer, so the bytes are copied before
    // the BIO is freed.
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

// An RSA key as the identity provider holds it: the pair that signs and the
// web key that the key set hands out.
struct ProviderKey {
    UniqueKeyPair pair;
    std::string n;
    std::string e;
};

// One generated key leaves in two forms: as PEM texts for CreateKeyPair, which the tests sign
// with, and as base64url numbers for the key set.
ProviderKey MakeProviderKey()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    const std::string privatePem = TakeBioText(out);
    out = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(out, key.get());
    const std::string publicPem = TakeBioText(out);
    auto bigEndian = [&](const char* name) {
        // Has to start as null: that makes OpenSSL allocate the number, which this lambda then
        // owns and frees.
        BIGNUM* raw = nullptr;
        EXPECT_EQ(EVP_PKEY_get_bn_param(key.get(), name, &raw), 1);
        // BN_num_bytes gives the shortest length, so no leading zero bytes are written: an
        // exponent of 65537 takes three bytes, 01 00 01, and a 2048-bit modulus takes 256.
        std::string bytes(static_cast<size_t>(BN_num_bytes(raw)), '\0');
        BN_bn2bin(raw, reinterpret_cast<unsigned char*>(bytes.data()));
        BN_free(raw);
        return Common::EncodeBase64Url(bytes);
    };
    return ProviderKey{
        UniqueKeyPair(CreateKeyPair(privatePem.data(), privatePem.size(), publicPem.data(), publicPem.size())),
        bigEndian(OSSL_PKEY_PARAM_RSA_N), bigEndian(OSSL_PKEY_PARAM_RSA_E)};
}

// Generating an RSA key is slow, so it is done once, on first use, and the tests of one process
// share it.
const ProviderKey& First()
{
    static const ProviderKey key = MakeProviderKey();
    return key;
}
// An independent key: what it signs must fail under the first one.
const ProviderKey& Second()
{
    static const ProviderKey key = MakeProviderKey();
    return key;
}

// The same clock that VerifyAuthToken reads, so tokens built from it are judged against the same
// time.
int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Header and payload are taken as raw text and not checked, so a test can claim any "alg" or leave
// it out; the signature is made with RS256 regardless.
std::string Sign(const ProviderKey& key, const std::string& header, const std::string& payload)
{
    const std::string signedPart = Common::EncodeBase64Url(header) + "." + Common::EncodeBase64Url(payload);
    return signedPart + "." + Common::EncodeBase64Url(SignRs256(*key.pair, signedPart));
}

// The first entry has only the required members, the second has all four, and the third has an
// "rn" of the wrong type, which must not make the entry malformed.
const char* kScope = R"("scope":[{"tid":"t1","role":"r1"},{"tid":"t2","rn":"n2","rp":"p2","role":"r2"},{"tid":"t3","role":"r3","rn":7}])";

// `claims` is a bare member list without braces, joined on with a comma. The token expires 600
// seconds ahead and was issued 5 seconds ago, so a clock tick during the test does not change the
// outcome. An empty `kid` leaves the member out instead of sending "".
std::string Token(const ProviderKey& key, const std::string& kid, const std::string& claims = "")
{
    const std::string header = kid.empty() ? R"({"alg":"RS256","typ":"JWT"})"
                                           : R"({"alg":"RS256","typ":"JWT","kid":")" + kid + "\"}";
    return Sign(key, header, "{\"exp\":" + std::to_string(Now() + 600) + ",\"iat\":" + std::to_string(Now() - 5) +
                                 (claims.empty() ? "" : "," + claims) + "}");
}

// `firstExtra` is put behind the members of the first key; passing "" leaves out its "alg". The
// second key never has one, so each use of "k2" also relies on the RS256 default.
std::string KeySet(const std::string& firstExtra = R"(,"alg":"RS256")")
{
    return R"({"keys":[{"kty":"RSA","kid":"k1","n":")" + First().n + R"(","e":")" + First().e + "\"" + firstExtra +
           R"(},{"kty":"RSA","kid":"k2","n":")" + Second().n + R"(","e":")" + Second().e + "\"}]}";
}

// 0 means that nothing was thrown. Only ZolkErrorException is turned into a code; an unrelated
// exception goes through and fails the test.
int CodeOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ZolkErrorException& error) {
        return error.Code();
    }
    return 0;
}

// An empty text means that nothing was thrown, which is why the accepted cases in the table of
// times expect "".
std::string TextOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const TokenVerificationException& error) {
        return error.what();
    }
    return "";
}

TEST(VerifyAuthToken, PicksTheKeyByKidOrTheFirst)
{
    agentcore_test::ZolkLogCapture log;
    // "k2" is second in the set, so this passes only if the id is really used; taking the first
    // key would give a bad signature.
    EXPECT_NO_THROW(VerifyAuthToken(Token(Second(), "k2"), KeySet(), nullptr, nullptr));
    EXPECT_NO_THROW(VerifyAuthToken(Token(First(), ""), KeySet(), nullptr, nullptr));
    // Without a kid only the first key is tried.
    EXPECT_EQ(CodeOf([] { VerifyAuthToken(Token(Second(), ""), KeySet(), nullptr, nullptr); }),
              kZolkBadTokenSignature);
    // The token is properly signed by the first key, yet an id that is not in the set must not
    // fall back to that key.
    EXPECT_EQ(CodeOf([] { VerifyAuthToken(Token(First(), "k9"), KeySet(), nullptr, nullptr); }),
              kZolkTokenVerificationFailed);
    EXPECT_EQ(log.Count("level=err; message=Key for token with kid k9 not found in keys"), 1u);
}

TEST(VerifyAuthToken, SignatureMustBeOverHeaderAndPayload)
{
    agentcore_test::ZolkLogCapture log;
    const std::string good = Token(First(), "k1");
    // Another payload under the same signature.
    const size_t first = good.find('.');
    const size_t second = good.find('.', first + 1);
    // Header, both dots and the signature stay as they were; only the payload is replaced. Its
    // "exp" lies far ahead, so time can't be the reason for the refusal.
    const std::string forged = good.substr(0, first + 1) +
                               Common::EncodeBase64Url("{\"exp\":" + std::to_string(Now() + 99999) + "}") +
                               good.substr(second);
    EXPECT_EQ(CodeOf([&] { VerifyAuthToken(forged, KeySet(), nullptr, nullptr); }), kZolkBadTokenSignature);
    // Signed by the second key but naming the first.
    EXPECT_EQ(CodeOf([] { VerifyAuthToken(Token(Second(), "k1"), KeySet(), nullptr, nullptr); }),
              kZolkBadTokenSignature);
    // One line for each of the two refusals above: both got as far as the signature check.
    EXPECT_EQ(log.Count("level=err; message=failed to verify signature"), 2u);
}

TEST(VerifyAuthToken, AlgorithmMustMatchTheKey)
{
    const std::string payload = "{\"exp\":" + std::to_string(Now() + 600) + "}";
    // A key without "alg" stands for RS256.
    EXPECT_NO_THROW(VerifyAuthToken(Sign(First(), R"({"alg":"RS256","kid":"k1"})", payload), KeySet(""), nullptr,
                                    nullptr));
    // The signature itself is a good RS256 one, so only the name in the header can cause the
    // refusal, and the text shows that it comes before the signature check.
    EXPECT_EQ(TextOf([&] {
                  VerifyAuthToken(Sign(First(), R"({"alg":"RS512","kid":"k1"})", payload), KeySet(), nullptr, nullptr);
              }),
              "wrong algorithm");
    EXPECT_EQ(TextOf([&] {
                  VerifyAuthToken(Sign(First(), R"({"alg":"none","kid":"k1"})", payload), KeySet(), nullptr, nullptr);
              }),
              "wrong algorithm");
    // The RS256 default applies to keys only: a token that leaves out "alg" is refused.
    EXPECT_EQ(TextOf([&] { VerifyAuthToken(Sign(First(), R"({"kid":"k1"})", payload), KeySet(), nullptr, nullptr); }),
              "wrong algorithm");
}

// Calls the step below VerifyAuthToken, because that one takes the time as an argument: the cases
// can sit exactly on the limit and one second before it.
TEST(VerifyTokenSignature, TimeClaimsHaveNoLeeway)
{
    const JsonWebKey key{"RSA", First().n, First().e, "RS256"};
    const std::string header = R"({"alg":"RS256"})";
    struct Case {
        const char* name;
        std::string payload;
        int64_t now;
        const char* expected;
    };
    // "fraction dropped" is the telling case: 1000.9 is cut to 1000, and now = 1000 is no longer
    // before it. Compared uncut, 1000 < 1000.9 would still pass.
    const Case cases[] = {
        {"exp ahead", R"({"exp":1000})", 999, ""},
        {"exp reached", R"({"exp":1000})", 1000, "token expired"},
        {"nbf reached", R"({"nbf":1000})", 1000, ""},
        {"nbf ahead", R"({"nbf":1000})", 999, "token expired"},
        {"iat ahead", R"({"iat":1000})", 999, "token expired"},
        {"iat passed", R"({"iat":1000})", 1000, ""},
        {"no claims", R"({})", 5, ""},
        {"fraction dropped", R"({"exp":1000.9})", 1000, "token expired"},
        // Claims beyond the 64-bit range are times like any other.
        {"exp far ahead", R"({"exp":1e300})", 1000, ""},
        {"exp far behind", R"({"exp":-1e300})", 1000, "token expired"},
        {"nbf far ahead", R"({"nbf":1e300})", 1000, "token expired"},
        {"iat far behind", R"({"iat":-1e19})", 1000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = Sign(First(), header, c.payload);
        // The signature is valid in each case, so the result depends on the time claims alone.
        EXPECT_EQ(TextOf([&] { VerifyTokenSignature(token, key, c.now); }), c.expected);
    }
}

TEST(VerifyAuthToken, TextsThatAreNoTokenFail)
{
    // The last one's payload holds a number beyond a double's range.
    const char* texts[] = {"", "abc", "a.b", "a.b.c.d", "!!.e30.AA", "e30.!!.AA", "bnVsbA.e30.AA",
                           "e30.eyJleHAiOjFlOTk5fQ.AA"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TextOf([&] { VerifyAuthToken(text, KeySet(), nullptr, nullptr); }), "invalid token supplied");
    }
}

TEST(SelectJwk, MalformedKeySetsAreCode4)
{
    agentcore_test::ZolkLogCapture log;
    const char* bodies[] = {"", "null", "[]", R"({"keys":{}})", R"({"keys":[]})",
                            R"({"keys":[{"kty":"RSA","n":"AQAB"}]})", R"({"keys":[{"kty":"RSA","n":1,"e":"AQAB"}]})",
                            R"({"keys":[1,{"kty":"RSA","n":"AQAB","e":"AQAB"}]})", R"({"keys":["k"]})",
                            R"({"keys":[{"kty":"RSA","n":"AQAB","e":1e999}]})"};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        // The empty id selects the first key, so the body that starts with 1 fails although a
        // complete key follows it.
        EXPECT_EQ(CodeOf([&] { SelectJwk(body, ""); }), kZolkBadResponse);
    }
    // Only the body with an empty list gets this message; the others fail at the parsing, at
    // "keys" or at the members of the key.
    EXPECT_EQ(log.Count("level=err; message=There are no any key in response: {\"keys\":[]}"), 1u);
    const JsonWebKey key = SelectJwk(R"({"keys":[{"kty":"X","kid":"a","n":"N","e":"E","alg":"RS384"}]})", "a");
    // The joined text checks four members at once: "X" + "N" + "E" + "RS384". The values pass
    // through as they are, without a check that they make a usable key.
    EXPECT_EQ(key.kty + key.n + key.e + key.alg, "XNERS384");
    // Looking for an id passes over keys that are no objects.
    const JsonWebKey found = SelectJwk(R"({"keys":[7,"x",{"kty":"X","kid":"a","n":"N","e":"E"}]})", "a");
    EXPECT_EQ(found.kty + found.n + found.e + found.alg, "XNERS256");
    // Nothing in the list can carry an id, so this counts as an id not found and not as a
    // malformed key set.
    EXPECT_EQ(CodeOf([&] { SelectJwk(R"({"keys":[7,null]})", "a"); }), kZolkTokenVerificationFailed);
}

// Holds copies, because the pointers given to the callback do not outlive the check.
struct Offer {
    std::string tid, rn, rp, role;
};
struct Offers {
    std::vector<Offer> seen;
    // Left empty it matches no entry used here, so a default Offers records everything and refuses
    // everything.
    std::string accept;  // the tid accepted
};

// `user` has to point to an Offers. The return value compares the texts, not the pointers, since
// accept is a std::string.
bool CollectOffer(const char* tid, const char* rn, const char* rp, const char* role, void* user)
{
    auto* offers = static_cast<Offers*>(user);
    offers->seen.push_back({tid, rn, rp, role});
    return offers->accept == tid;
}

TEST(CheckTokenScope, OffersEveryEntryAndNeedsOneAccepted)
{
    agentcore_test::ZolkLogCapture log;
    Offers offers;
    offers.accept = "t2";
    const std::string token = Token(First(), "k1", kScope);
    VerifyAuthToken(token, KeySet(), &CollectOffer, &offers);
    // "t2" is accepted second, yet "t3" was offered too: the loop does not stop at the first
    // acceptance.
    ASSERT_EQ(offers.seen.size(), 3u);
    EXPECT_EQ(offers.seen[0].tid + "|" + offers.seen[0].rn + "|" + offers.seen[0].rp + "|" + offers.seen[0].role,
              "t1|||r1");
    EXPECT_EQ(offers.seen[1].rn + offers.seen[1].rp, "n2p2");
    EXPECT_EQ(offers.seen[2].rn, "") << "a member of another type reads as empty";

    // The same token with a recorder that accepts nothing: the outcome now rests on the callback's
    // answers alone.
    Offers none;
    try {
        CheckTokenScope(token, &CollectOffer, &none);
        ADD_FAILURE() << "accepted";
    } catch (const ZolkErrorException& error) {
        EXPECT_EQ(error.Code(), kZolkTokenVerificationFailed);
        EXPECT_STREQ(error.what(), "Token's scope verification failed");
    }
    // All three refusals came in before the failure was thrown.
    EXPECT_EQ(none.seen.size(), 3u);
    EXPECT_EQ(log.All().find(token), std::string::npos) << "the token never reaches the log";
    EXPECT_EQ(log.Count("level=err; message=Token's scope verification failed (*****)"), 1u);
}

TEST(CheckTokenScope, MalformedScopesAreCode6)
{
    agentcore_test::ZolkLogCapture log;
    struct Case {
        const char* name;
        const char* claims;
        const char* message;
    };
    // Each text is added to a payload that is otherwise valid. In the last case the first entry is
    // well formed but refused by the recorder; the expected code shows that the null behind it
    // decides, not the missing acceptance.
    const Case cases[] = {
        {"missing", R"("other":1)", "Token doesn't contain scope claim"},
        {"not an array", R"("scope":"t1")", "Token's scope claim is malformed"},
        {"empty", R"("scope":[])", "Token's scope is empty"},
        {"no role", R"("scope":[{"tid":"t1"}])", "Can't parse jwt's scope"},
        {"tid a number", R"("scope":[{"tid":1,"role":"r"}])", "Can't parse jwt's scope"},
        {"entry not an object", R"("scope":["t1"])", "Can't parse jwt's scope"},
        {"entry null after a good one", R"("scope":[{"tid":"t1","role":"r"},null])", "Can't parse jwt's scope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Offers offers;
        const std::string token = Token(First(), "k1", c.claims);
        try {
            // Called directly, so neither a key set nor a signature check stands before the scope.
            CheckTokenScope(token, &CollectOffer, &offers);
            ADD_FAILURE() << "accepted";
        } catch (const ZolkErrorException& error) {
            EXPECT_EQ(error.Code(), kZolkInvalidArgument);
            EXPECT_STREQ(error.what(), c.message);
        }
        // Whatever the reason for the refusal, the token text must not show up in the log.
        EXPECT_EQ(log.All().find(token), std::string::npos);
    }
}

}  // namespace
