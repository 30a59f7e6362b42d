/*
 * Computes MD5 digests in an OpenSSL context that the object owns: the constructor calls Init,
 * Update adds bytes, and Final writes the digest and clears started_, so further input needs
 * another Init.
 */
#include "foundation/digest.h"

#include <openssl/evp.h>

#include <cstring>

#include "foundation/safe_assert.h"

Common::Md5::Md5() : context_(EVP_MD_CTX_new())
{
    Init();
}

Common::Md5::~Md5()
{
    EVP_MD_CTX_free(context_);  // wipes the state
}

bool Common::Md5::Init()
{
    started_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_md5(), nullptr) == 1;
    if (!started_)
        Common::AssertionFailed("false", __FILE__, __LINE__);
    return started_;
}

bool Common::Md5::Update(const void* bytes, size_t length)
{
    if (!started_ || (bytes == nullptr && length != 0) || EVP_DigestUpdate(context_, bytes, length) != 1) {
        Common::AssertionFailed("false", __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool Common::Md5::Final(uint8_t (&digest)[kDigestSize])
{
    unsigned int size = 0;
    const bool done = started_ && EVP_DigestFinal_ex(context_, digest, &size) == 1 && size == kDigestSize;
    if (context_ != nullptr)
        EVP_MD_CTX_reset(context_);  // wipes the state
    started_ = false;
    if (!done) {
        Common::AssertionFailed("false", __FILE__, __LINE__);
        // A caller that ignores the false result then reads zeros, not bytes left over in its
        // buffer or a digest of the wrong size.
        std::memset(digest, 0, kDigestSize);
    }
    return done;
}
