// SHA-256 through CryptoAPI: the Windows build links no OpenSSL here.
#include "file_digest.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>

#include "domain_error.h"

std::string EnterpriseInstaller::Detail::Sha256(const std::string& bytes)
{
    // Hashing needs no stored key: CRYPT_VERIFYCONTEXT opens the provider without a key container,
    // and CRYPT_SILENT keeps it from showing windows.
    HCRYPTPROV provider = 0;
    if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        throw InternalError(COMMON_LOCATION);
    HCRYPTHASH hash = 0;
    BYTE digest[32];
    DWORD length = sizeof digest;
    // From here on a failure only clears done, and the throw waits until the hash and the provider
    // are released.
    bool done = ::CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) != FALSE;
    // CryptHashData takes 32-bit lengths: feed large blocks in parts.
    for (size_t offset = 0; done && offset < bytes.size();) {
        // At most 1 GiB at a time: 2.5 GiB go in as 1, 1 and 0.5. Empty input skips the loop and
        // yields the digest of no bytes.
        const DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size() - offset, 0x40000000));
        done = ::CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data() + offset), part, 0) != FALSE;
        offset += part;
    }
    done = done && ::CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) && length == sizeof digest;
    // Still 0 when CryptCreateHash failed. The hash goes before the provider it belongs to.
    if (hash != 0)
        ::CryptDestroyHash(hash);
    ::CryptReleaseContext(provider, 0);
    if (!done)
        throw InternalError(COMMON_LOCATION);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}
