// Authenticode signatures of files: finding the PKCS#7 signature of a PE
// image, a compound file (MSI) or a cabinet, the file's digest as the
// signature covers it, and the judgement of signature and chain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace winsim::crypt {

struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};

// What a file's signature says, before any judgement.
struct SignatureFacts {
    std::unique_ptr<PKCS7, Pkcs7Free> pkcs7;
    X509* signer = nullptr;              // owned by pkcs7
    std::vector<uint8_t> signedDigest;   // the digest the signature claims
    std::vector<uint8_t> fileDigest;     // the digest of the file as it is
    std::vector<uint8_t> indirectData;   // content octets of the signed content
};

// Reads the file at `hostPath`: S_OK with the facts, or CRYPT_E_FILE_ERROR
// (cannot be read; *missing tells a file that does not exist),
// TRUST_E_SUBJECT_FORM_UNKNOWN (no signable kind), TRUST_E_NOSIGNATURE (no
// signature, or one that does not decode), E_NOTIMPL (a package whose
// signature also covers the storage's metadata, which is not checked here).
HRESULT ReadSignature(const std::string& hostPath, SignatureFacts& facts, bool* missing);

// Judges facts that ReadSignature gave: the digest, the signature over the
// signed content, the signer's usage and validity, and its chain to the
// machine's "ROOT" store through the signature's certificates and the "CA"
// store. S_OK or the WinVerifyTrust result.
HRESULT JudgeSignature(const SignatureFacts& facts);

}  // namespace winsim::crypt
