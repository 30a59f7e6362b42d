// The RSA key pair by which the local client proves who it is, its RS256
// signature, and the PEM form of a JSON web key's public key.
#pragma once

#include "agentcore/zolk_error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

extern "C" {

// Two PEM texts (private and public key) in memory buffers of the
// cryptographic library. Not safe for use by two threads at once.
struct zolk_key_pair_t;

// Builds a pair from two PEM texts (not checked until used). A null text or
// result gives a new error with code 1; a failure to build one gives code 7
// with the library's text (also logged). On success *result owns the new pair
// (FreeKeyPair releases it) and the result is null.
zolk_error_t* zolk_key_pair_load(const char* privateKey, uint32_t privateLength, const char* publicKey,
                                 uint32_t publicLength, zolk_key_pair_t** result);

}  // extern "C"

namespace ZirnelClient {

// Copies both texts into new buffers; RsaException when a buffer cannot be
// made or does not take the whole text.
zolk_key_pair_t* CreateKeyPair(const char* privatePem, size_t privateLength, const char* publicPem,
                               size_t publicLength);
// An independent pair with the same texts; null for null.
zolk_key_pair_t* CopyKeyPair(const zolk_key_pair_t* pair);
// Releases the pair; null does nothing.
void FreeKeyPair(zolk_key_pair_t* pair);

struct KeyPairDeleter {
    void operator()(zolk_key_pair_t* pair) const { FreeKeyPair(pair); }
};
using UniqueKeyPair = std::unique_ptr<zolk_key_pair_t, KeyPairDeleter>;

// The public key's PEM text as given.
std::string PublicKeyPem(const zolk_key_pair_t& pair);

// The RSA PKCS #1 v1.5 signature with SHA-256 of the message by the pair's
// private key. The pair stays usable: every call reads the key anew.
// RsaException when the key cannot be read or the signature fails.
std::string SignRs256(const zolk_key_pair_t& pair, std::string_view message);

// The PEM public key (SubjectPublicKeyInfo) of an RSA JSON web key's modulus
// and exponent, each big-endian base64url, padded or not. RsaException for a
// text that does not decode or a key that cannot be made.
std::string JwkToPem(std::string_view modulus, std::string_view exponent);

}  // namespace ZirnelClient
