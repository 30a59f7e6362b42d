// MD5 through CryptoAPI: the Windows build has no OpenSSL.
#include "foundation/digest.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>

#include "foundation/safe_assert.h"

// The header names the digest state by OpenSSL's opaque type; on Windows that
// state is a CryptoAPI provider and hash.
struct evp_md_ctx_st {
    // Zero marks a handle that is not held; the cleanup code tests for it before releasing
    // anything.
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
};

namespace {

// Clearing the handle allows repeated calls, as when the destructor runs after Final has already
// dropped the hash.
void DropHash(evp_md_ctx_st* context)
{
    if (context != nullptr && context->hash != 0) {
        ::CryptDestroyHash(context->hash);
        context->hash = 0;
    }
}

}  // namespace

Common::Md5::Md5() : context_(new evp_md_ctx_st)
{
    if (!::CryptAcquireContextW(&context_->provider, nullptr, nullptr, PROV_RSA_FULL,
                                CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        context_->provider = 0;
    Init();
}

Common::Md5::~Md5()
{
    // The hash was created from the provider, so it has to be destroyed before the provider is
    // released.
    DropHash(context_);
    if (context_->provider != 0)
        ::CryptReleaseContext(context_->provider, 0);
    delete context_;
}

bool Common::Md5::Init()
{
    // CryptoAPI accepts no more data into a hash once its value has been read, so each run gets a
    // new one. Dropping the old one first keeps its handle from being overwritten and leaked.
    DropHash(context_);
    started_ = context_->provider != 0 && ::CryptCreateHash(context_->provider, CALG_MD5, 0, 0, &context_->hash);
    if (!started_) {
        context_->hash = 0;
        Common::AssertionFailed("false", __FILE__, __LINE__);
    }
    return started_;
}

bool Common::Md5::Update(const void* bytes, size_t length)
{
    if (!started_ || (bytes == nullptr && length != 0)) {
        Common::AssertionFailed("false", __FILE__, __LINE__);
        return false;
    }
    // CryptHashData takes a 32-bit length: feed long inputs in fragments.
    const auto* cursor = static_cast<const BYTE*>(bytes);
    // A length of 0x50000000 goes in as 0x40000000 and then 0x10000000. A length of 0 skips the
    // loop and succeeds, even with a null pointer.
    while (length > 0) {
        const DWORD fragment = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        if (!::CryptHashData(context_->hash, cursor, fragment, 0)) {
            Common::AssertionFailed("false", __FILE__, __LINE__);
            return false;
        }
        cursor += fragment;
        length -= fragment;
    }
    return true;
}

bool Common::Md5::Final(uint8_t (&digest)[kDigestSize])
{
    // Goes in as the capacity of the buffer and comes back as the length of the value written.
    DWORD size = kDigestSize;
    const bool done = started_ && ::CryptGetHashParam(context_->hash, HP_HASHVAL, digest, &size, 0) && size == kDigestSize;
    DropHash(context_);  // wipes the state
    started_ = false;
    if (!done) {
        Common::AssertionFailed("false", __FILE__, __LINE__);
        std::memset(digest, 0, kDigestSize);
    }
    return done;
}
