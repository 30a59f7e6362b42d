/*
 * Tests the key pair and the web key conversion against OpenSSL itself: signatures are checked
 * with its verifier, and converted keys are read back with its PEM reader. The tests share one
 * generated RSA key, whose PEM texts feed the pairs and whose modulus and exponent feed the
 * conversion. Failure cases cover unreadable private keys, null arguments and malformed web key
 * fields.
 */
#include "agentcore/key_pair.h"

#include "agentcore/zolk_log.h"
#include "agentcore_test_util.h"
#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using agentcore_test::CollectLine;
using namespace ZirnelClient;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BnFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
using Bignum = std::unique_ptr<BIGNUM, BnFree>;

// Copies the contents out, because the callers free the buffer right afterwards.
std::string BioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(length));
}

// A fresh 2048-bit key and its two PEM texts, made once for the whole suite.
struct TestKey {
    Pkey key;
    std::string privatePem;
    std::string publicPem;
};

// Generating an RSA key is slow, so the first call makes it and later calls get the same one.
// Tests must treat it as read-only.
const TestKey& Key()
{
    static const TestKey key = [] {
        TestKey k;
        // EVP_RSA_gen uses the public exponent 65537, on which the "AQAB" of the web key tests
        // relies.
        k.key.reset(EVP_RSA_gen(2048));
        BIO* out = BIO_new(BIO_s_mem());
        // No cipher is given, so the PEM is unencrypted and can be read without a password.
        PEM_write_bio_PrivateKey(out, k.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        k.privatePem = BioText(out);
        BIO_free(out);
        // A new buffer, so that the public text does not land behind the private one.
        out = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(out, k.key.get());
        k.publicPem = BioText(out);
        BIO_free(out);
        return k;
    }();
    return key;
}

// Gives null when the text is no public key; callers check for that.
Pkey ReadPublicPem(const std::string& pem)
{
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Pkey key(PEM_read_bio_PUBKEY(in, nullptr, nullptr, nullptr));
    BIO_free(in);
    return key;
}

// Whether the signature is RS256 of the message under the public key.
bool Verifies(EVP_PKEY* publicKey, const std::string& message, const std::string& signature)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Failed initialisation counts as not verified, and the && then skips the verification call.
    bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, publicKey) == 1 &&
              EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

UniqueKeyPair MakePair(const std::string& privatePem, const std::string& publicPem)
{
    return UniqueKeyPair(CreateKeyPair(privatePem.data(), privatePem.size(), publicPem.data(), publicPem.size()));
}

// The named number of the key as big-endian bytes without leading zeros, the form a web key
// encodes. 65537 has 17 bits and so takes 3 bytes.
std::string BigEndian(EVP_PKEY* key, const char* name)
{
    // Starting from null makes OpenSSL allocate the number, which the Bignum below then frees.
    BIGNUM* raw = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &raw), 1);
    const Bignum number(raw);
    std::string bytes(static_cast<size_t>(BN_num_bytes(number.get())), '\0');
    BN_bn2bin(number.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

// Guards against signing that uses up the stored key text: if the first signature consumed it, the
// second would find nothing to read.
TEST(SignRs256, OnePairSignsAgainAndAgain)
{
    const UniqueKeyPair pair = MakePair(Key().privatePem, Key().publicPem);
    const std::string first = SignRs256(*pair, "header.payload");
    const std::string second = SignRs256(*pair, "another.payload");
    const std::string third = SignRs256(*pair, "header.payload");
    // 2048 bits are 256 bytes.
    EXPECT_EQ(first.size(), 256u);
    EXPECT_TRUE(Verifies(Key().key.get(), "header.payload", first));
    EXPECT_TRUE(Verifies(Key().key.get(), "another.payload", second));
    // The counter-check: a signature must fail for another message, or the successes above would
    // prove nothing.
    EXPECT_FALSE(Verifies(Key().key.get(), "header.payload", second));
    // PKCS #1 v1.5 is deterministic: the same message gives the same bytes.
    EXPECT_EQ(first, third);
}

// The copy must have buffers of its own. Equal signatures show the same key text, and signing
// after the reset shows that nothing points into the freed original.
TEST(SignRs256, ACopySignsAsTheOriginalAndOutlivesIt)
{
    UniqueKeyPair pair = MakePair(Key().privatePem, Key().publicPem);
    const std::string before = SignRs256(*pair, "m");
    const UniqueKeyPair copy(CopyKeyPair(pair.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(PublicKeyPem(*copy), Key().publicPem);
    EXPECT_EQ(SignRs256(*copy, "m"), before);
    EXPECT_EQ(SignRs256(*pair, "m"), before);
    pair.reset();
    EXPECT_TRUE(Verifies(Key().key.get(), "m", SignRs256(*copy, "m")));
    EXPECT_EQ(CopyKeyPair(nullptr), nullptr);
}

// An empty message still has a digest, so it must give a verifiable signature and not an error.
TEST(SignRs256, EmptyMessageIsSigned)
{
    const UniqueKeyPair pair = MakePair(Key().privatePem, Key().publicPem);
    EXPECT_TRUE(Verifies(Key().key.get(), "", SignRs256(*pair, "")));
}

TEST(SignRs256, TextsThatAreNoPrivateKeyFail)
{
    struct Case {
        const char* name;
        std::string privatePem;
    };
    const std::string pem = Key().privatePem;
    // The cases fail at different points: the empty text has no buffer to view, "hello" has no PEM
    // block, the public key is a sound block of the wrong kind, and the truncated key lacks its
    // END line.
    const Case cases[] = {
        {"Empty", ""},
        {"NotPem", "hello"},
        {"PublicKeyOnly", Key().publicPem},
        {"Truncated", pem.substr(0, pem.size() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Building the pair checks nothing; signing reads the key.
        const UniqueKeyPair pair = MakePair(c.privatePem, "");
        ASSERT_NE(pair, nullptr);
        try {
            SignRs256(*pair, "m");
            ADD_FAILURE() << "signed with a bad key";
        } catch (const RsaException& e) {
            // Only a non-empty message is asked for, since the wording may come from OpenSSL.
            EXPECT_STRNE(e.what(), "");
        }
    }
}

TEST(KeyPair, FreeOfNullDoesNothing)
{
    FreeKeyPair(nullptr);
}

TEST(KeyPairLoad, NullArgumentsGiveCodeOne)
{
    zolk_key_pair_t* pair = nullptr;
    const char text[] = "x";
    // Each round makes one argument null: 0 the private key, 1 the public key, 2 the result
    // pointer. In rounds 0 and 1 `pair` is passed and must stay null.
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        UniqueZolkError error(zolk_key_pair_load(which == 0 ? nullptr : text, 1, which == 1 ? nullptr : text, 1,
                                                 which == 2 ? nullptr : &pair));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, 1);
        EXPECT_EQ(pair, nullptr);
    }
}

TEST(KeyPairLoad, BuildsAPairThatSigns)
{
    std::vector<std::string> lines;
    // The callback gets the address of `lines` as its context, so it must be removed before the
    // vector goes out of scope.
    SetZolkLogCallback(&CollectLine, reinterpret_cast<uintptr_t>(&lines));
    zolk_key_pair_t* raw = nullptr;
    UniqueZolkError error(zolk_key_pair_load(Key().privatePem.data(), static_cast<uint32_t>(Key().privatePem.size()),
                                             Key().publicPem.data(), static_cast<uint32_t>(Key().publicPem.size()),
                                             &raw));
    // Removed before the first assertion, because a failing ASSERT returns from the test and would
    // leave the callback with a dangling address.
    SetZolkLogCallback(nullptr, 0);
    EXPECT_EQ(error, nullptr);
    ASSERT_NE(raw, nullptr);
    const UniqueKeyPair pair(raw);
    EXPECT_TRUE(Verifies(Key().key.get(), "m", SignRs256(*pair, "m")));
    // A successful load logs nothing.
    EXPECT_TRUE(lines.empty());
}

TEST(JwkToPem, A2048BitWebKeyReadsBackWithItsModulusAndExponent)
{
    const std::string modulus = BigEndian(Key().key.get(), OSSL_PKEY_PARAM_RSA_N);
    const std::string exponent = BigEndian(Key().key.get(), OSSL_PKEY_PARAM_RSA_E);
    // The top bit of a 2048-bit modulus is set, so it fills 256 bytes with no leading zero to
    // lose.
    ASSERT_EQ(modulus.size(), 256u);
    // Checks that the literal "AQAB" used from here on is this key's exponent: the bytes 01 00 01.
    ASSERT_EQ(Common::EncodeBase64Url(exponent), "AQAB");

    const std::string pem = JwkToPem(Common::EncodeBase64Url(modulus), "AQAB");
    // This header marks the general public key form; the RSA-only form would begin with "BEGIN RSA
    // PUBLIC KEY".
    EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem;
    const Pkey back = ReadPublicPem(pem);
    ASSERT_NE(back, nullptr) << pem;
    EXPECT_EQ(EVP_PKEY_get_base_id(back.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(back.get()), 2048);
    EXPECT_EQ(BigEndian(back.get(), OSSL_PKEY_PARAM_RSA_N), modulus);
    EXPECT_EQ(BigEndian(back.get(), OSSL_PKEY_PARAM_RSA_E), exponent);
    // The same key that the PEM writer gives, and a signature of the private
    // key verifies under it.
    EXPECT_EQ(pem, Key().publicPem);
    const UniqueKeyPair pair = MakePair(Key().privatePem, Key().publicPem);
    EXPECT_TRUE(Verifies(back.get(), "token", SignRs256(*pair, "token")));
}

// 256 bytes are 85 groups of three and one byte over, so padded base64 takes 344 symbols, the last
// two being "=". The conversion must accept them and give the same PEM as the unpadded text.
TEST(JwkToPem, PaddedTextsAreTaken)
{
    const std::string modulus = BigEndian(Key().key.get(), OSSL_PKEY_PARAM_RSA_N);
    std::string padded = Common::EncodeBase64(modulus);
    // Swaps the two symbols in which the alphabets differ and leaves the padding in place.
    for (char& c : padded)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    EXPECT_EQ(JwkToPem(padded, "AQAB"), Key().publicPem);
}

TEST(JwkToPem, TextsThatAreNoKeyFail)
{
    const std::string modulus = Common::EncodeBase64Url(BigEndian(Key().key.get(), OSSL_PKEY_PARAM_RSA_N));
    ASSERT_EQ(modulus.size(), 342u);
    struct Case {
        const char* name;
        std::string modulus;
        std::string exponent;
    };
    // Each case spoils one field and keeps the other good. "StandardAlphabet" replaces the first
    // two symbols and keeps the length at 342, so only the alphabet can be the reason for the
    // refusal.
    const Case cases[] = {
        {"EmptyModulus", "", "AQAB"},
        {"EmptyExponent", modulus, ""},
        {"StandardAlphabet", "+/" + modulus.substr(2), "AQAB"},
        // 256 bytes take 342 symbols: one less leaves a lone symbol at the end.
        {"OneSymbolLeft", modulus.substr(0, 341), "AQAB"},
        {"Garbage", "not a key!", "AQAB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(JwkToPem(c.modulus, c.exponent), RsaException);
    }
}

}  // namespace
