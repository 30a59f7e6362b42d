/*
 * Computes a SHA-256 digest with one OpenSSL call and returns it as raw bytes, or throws an
 * internal error.
 */
#include "file_digest.h"

#include <openssl/evp.h>

#include "domain_error.h"

std::string EnterpriseInstaller::Detail::Sha256(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        throw InternalError(COMMON_LOCATION);
    // The explicit length keeps zero bytes inside the digest from ending the string.
    return std::string(reinterpret_cast<const char*>(digest), length);
}
