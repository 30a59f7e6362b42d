/*
 * Keeps an RSA key pair as two in-memory PEM texts, signs messages with its private half and turns
 * the numbers of a web key into a public PEM. Building or copying a pair stores text only: the
 * private key is parsed afresh by each signature, so a bad key shows at signing and not at
 * loading. The C++ functions report failures as exceptions, with OpenSSL's text where it has one,
 * and the C entry point turns those into error objects. Stored buffers are looked at in place and
 * never read through, so one pair serves repeated signatures and copies.
 */
#include "agentcore/key_pair.h"

#include "agentcore/zolk_log.h"
#include "foundation/base64.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <climits>
#include <exception>

// Both halves hold the text as it was given, unparsed; either may be empty.
struct zolk_key_pair_t {
    struct BioFree {
        void operator()(BIO* bio) const { BIO_free(bio); }
    };
    std::unique_ptr<BIO, BioFree> privateKey;
    std::unique_ptr<BIO, BioFree> publicKey;
};

namespace {

// The free function is a template argument, so the deleter carries no state. It must return void,
// which BIO_free_all does and BIO_free does not.
template <class T, void (*Free)(T*)>
struct OpenSslFree {
    void operator()(T* p) const { Free(p); }
};
using UniqueBio = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using UniquePkey = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using UniqueMdContext = std::unique_ptr<EVP_MD_CTX, OpenSslFree<EVP_MD_CTX, EVP_MD_CTX_free>>;
using UniqueMd = std::unique_ptr<EVP_MD, OpenSslFree<EVP_MD, EVP_MD_free>>;
using UniquePkeyContext = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using UniqueBignum = std::unique_ptr<BIGNUM, OpenSslFree<BIGNUM, BN_free>>;
using UniqueParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, OpenSslFree<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using UniqueParams = std::unique_ptr<OSSL_PARAM, OpenSslFree<OSSL_PARAM, OSSL_PARAM_free>>;

// The library's text for the error pending on this thread, which it then
// forgets; the step's own words when the library has none pending.
[[noreturn]] void ThrowRsa(const char* step)
{
    // ERR_get_error takes the oldest queued error, the one nearest the cause. Clearing the rest
    // keeps a later failure from being reported with this one's leftovers.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        throw ZirnelClient::RsaException(step);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    throw ZirnelClient::RsaException(text);
}

// Copies the text into a new memory buffer, so the caller's memory may go away afterwards. A
// length of 0 gives an empty buffer and the text pointer is then not touched.
std::unique_ptr<BIO, zolk_key_pair_t::BioFree> BufferOf(const char* text, size_t length)
{
    std::unique_ptr<BIO, zolk_key_pair_t::BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio)
        ThrowRsa("cannot make a memory buffer");
    // BIO_write takes an int, so a longer text would lose its true length in the cast below.
    if (length > static_cast<size_t>(INT_MAX))
        throw ZirnelClient::RsaException("key text too long");
    if (length > 0 && BIO_write(bio.get(), text, static_cast<int>(length)) != static_cast<int>(length))
        ThrowRsa("the memory buffer did not take the whole key text");
    return bio;
}

// A buffer's contents, left where they are for the next reader.
std::string_view ContentsOf(BIO* bio)
{
    char* data = nullptr;
    // This only looks at the buffer: the read position stays, and the view is good for as long as
    // the buffer lives unchanged.
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || data == nullptr)
        return {};
    return {data, static_cast<size_t>(length)};
}

// Decodes an unsigned big-endian number: "AQAB" gives the bytes 01 00 01, which is 65537. Text
// that does not decode and text that decodes to nothing are refused alike, and `what` names the
// field in the error.
UniqueBignum BignumOfBase64Url(std::string_view text, const char* what)
{
    const std::optional<std::string> bytes = Common::DecodeBase64Url(text);
    if (!bytes || bytes->empty() || bytes->size() > static_cast<size_t>(INT_MAX))
        throw ZirnelClient::RsaException(std::string("the key's ") + what + " is not base64url");
    UniqueBignum number(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()), nullptr));
    if (!number)
        ThrowRsa("cannot make a number of the key");
    return number;
}

}  // namespace

// The caller owns the result and releases it with FreeKeyPair. Until both buffers are filled the
// unique_ptr holds the pair, so a throw from BufferOf leaks nothing.
zolk_key_pair_t* ZirnelClient::CreateKeyPair(const char* privatePem, size_t privateLength, const char* publicPem,
                                            size_t publicLength)
{
    auto pair = std::make_unique<zolk_key_pair_t>();
    pair->publicKey = BufferOf(publicPem, publicLength);
    pair->privateKey = BufferOf(privatePem, privateLength);
    return pair.release();
}

zolk_key_pair_t* ZirnelClient::CopyKeyPair(const zolk_key_pair_t* pair)
{
    if (pair == nullptr)
        return nullptr;
    // The views point into the source pair, which must stay alive until CreateKeyPair has copied
    // them. An empty half arrives there as a null pointer with length 0, which BufferOf accepts.
    const std::string_view privatePem = ContentsOf(pair->privateKey.get());
    const std::string_view publicPem = ContentsOf(pair->publicKey.get());
    return CreateKeyPair(privatePem.data(), privatePem.size(), publicPem.data(), publicPem.size());
}

void ZirnelClient::FreeKeyPair(zolk_key_pair_t* pair)
{
    if (pair == nullptr)
        return;
    pair->publicKey.reset();
    pair->privateKey.reset();
    delete pair;
}

std::string ZirnelClient::PublicKeyPem(const zolk_key_pair_t& pair)
{
    return std::string(ContentsOf(pair.publicKey.get()));
}

// Returns the raw signature bytes, not base64. Throws RsaException when the stored text holds no
// readable private key.
std::string ZirnelClient::SignRs256(const zolk_key_pair_t& pair, std::string_view message)
{
    // Reading the pair's own buffer would consume it and leave nothing for
    // the next signature: the key is read from a read-only view of its text.
    const std::string_view pem = ContentsOf(pair.privateKey.get());
    // The view does not copy the text, so the pair must outlive this call. The cast cannot
    // overflow, because BufferOf limited the length to INT_MAX. An empty key fails here already,
    // as OpenSSL refuses a null buffer.
    UniqueBio view(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!view)
        ThrowRsa("cannot make a memory buffer");
    UniquePkey key(PEM_read_bio_PrivateKey(view.get(), nullptr, nullptr, nullptr));
    if (!key)
        ThrowRsa("the private key cannot be read");
    UniqueMdContext context(EVP_MD_CTX_new());
    if (!context)
        ThrowRsa("cannot make a digest context");
    UniqueMd digest(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    if (!digest)
        ThrowRsa("no SHA256 digest");
    if (EVP_DigestInit_ex(context.get(), digest.get(), nullptr) != 1)
        ThrowRsa("digest initialisation failed");
    // With no key context asked for, the RSA padding stays at its default, PKCS #1 v1.5, which is
    // what RS256 means.
    if (EVP_DigestSignInit(context.get(), nullptr, digest.get(), nullptr, key.get()) != 1)
        ThrowRsa("signature initialisation failed");
    if (EVP_DigestSignUpdate(context.get(), message.data(), message.size()) != 1)
        ThrowRsa("signature update failed");
    // The first call, without a buffer, only asks for the size; the second one signs. A 2048-bit
    // key gives 256 bytes.
    size_t length = 0;
    if (EVP_DigestSignFinal(context.get(), nullptr, &length) != 1 || length == 0)
        ThrowRsa("no signature length");
    std::string signature(length, '\0');
    size_t written = length;
    if (EVP_DigestSignFinal(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &written) != 1)
        ThrowRsa("signature failed");
    // An RSA signature is as long as the modulus, so another length would leave stray zero bytes
    // at the end of the string.
    if (written != length)
        throw RsaException("the signature's length changed");
    return signature;
}

// Takes the base64url "n" and "e" of an RSA web key and gives a "BEGIN PUBLIC KEY" text.
std::string ZirnelClient::JwkToPem(std::string_view modulus, std::string_view exponent)
{
    const UniqueBignum n = BignumOfBase64Url(modulus, "modulus");
    const UniqueBignum e = BignumOfBase64Url(exponent, "exponent");
    UniqueParamBuilder builder(OSSL_PARAM_BLD_new());
    // The builder refers to the numbers until OSSL_PARAM_BLD_to_param has run, so n and e must
    // live at least that long.
    if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        ThrowRsa("cannot describe the key");
    UniqueParams params(OSSL_PARAM_BLD_to_param(builder.get()));
    if (!params)
        ThrowRsa("cannot describe the key");
    UniquePkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1)
        ThrowRsa("no RSA key");
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || raw == nullptr)
        ThrowRsa("the key cannot be made");
    // Ownership passes to the smart pointer at once, so the throws below do not leak the key.
    const UniquePkey key(raw);
    UniqueBio out(BIO_new(BIO_s_mem()));
    if (!out)
        ThrowRsa("cannot make a memory buffer");
    if (PEM_write_bio_PUBKEY(out.get(), key.get()) != 1)
        ThrowRsa("the public key cannot be written");
    return std::string(ContentsOf(out.get()));
}

// Returns null on success and an error object otherwise; `result` is written on success only. The
// lengths are explicit, so the texts need no terminating NUL. Success does not mean the keys are
// valid, since nothing parses them here.
extern "C" zolk_error_t* zolk_key_pair_load(const char* privateKey, uint32_t privateLength, const char* publicKey,
                                            uint32_t publicLength, zolk_key_pair_t** result)
{
    using namespace ZirnelClient;
    if (privateKey == nullptr || publicKey == nullptr || result == nullptr)
        return MakeZolkErrorFromCode(kZolkNullArgument);
    // No std::exception may cross the C boundary: it is logged and handed back as an internal
    // error with the same text.
    try {
        *result = CreateKeyPair(privateKey, privateLength, publicKey, publicLength);
        return nullptr;
    } catch (const std::exception& e) {
        ZolkLog(kZolkLogError, std::string("failed to load rsa key pair: ") + e.what());
        return MakeZolkError(kZolkInternalError, e.what());
    }
}
