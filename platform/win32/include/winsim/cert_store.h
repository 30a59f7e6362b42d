// Certificate stores (the CryptoAPI system stores of the local machine).
//
// The local machine's system store NAME (compared case-insensitively) is the
// folder "<machine root>/certificates/LocalMachine/<NAME in upper case>/";
// each "*.pem" file there holds one or more PEM certificates, enumerated in
// file-name order. A missing folder is an empty store. Stand-in controls (see
// winsim/cert_store_control.h) add certificates, give one an enhanced-key-
// usage property, or make a store fail to open.
#pragma once

#include "winsim/crypto.h"
#include "winsim/types.h"

typedef void* HCERTSTORE;
typedef ULONG_PTR HCRYPTPROV_LEGACY;

// The encoding types of a certificate.
#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

// CertOpenStore providers: small numbers in place of a name.
#define CERT_STORE_PROV_SYSTEM_A ((LPCSTR)9)
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)10)

#define CERT_SYSTEM_STORE_LOCAL_MACHINE (2u << 16)
#define CERT_STORE_READONLY_FLAG 0x00008000u

// CertGetEnhancedKeyUsage: where the usage is looked for.
#define CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG 0x2u
#define CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG 0x4u

#define CRYPT_E_NOT_FOUND ((HRESULT)0x80092004L)
#define CRYPT_E_ASN1_BADTAG ((HRESULT)0x8009310BL)

#define szOID_PKIX_KP_SERVER_AUTH "1.3.6.1.5.5.7.3.1"

// Only the fields that callers read; the stand-in keeps its own data behind
// the record.
typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _CTL_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
} CTL_USAGE, *PCTL_USAGE, CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE;

// Only CERT_STORE_PROV_SYSTEM_A/_W with CERT_SYSTEM_STORE_LOCAL_MACHINE are
// served; `para` is the store name (narrow or wide by provider). Null on
// failure with the last error set.
HCERTSTORE WINAPI CertOpenStore(LPCSTR provider, DWORD encodingType, HCRYPTPROV_LEGACY cryptProvider, DWORD flags,
                                const void* para);
// The certificate after `previous` (null: the first); `previous` is freed.
// Null at the end, with the last error CRYPT_E_NOT_FOUND.
PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT context);
// Contexts still held keep the store's data alive.
BOOL WINAPI CertCloseStore(HCERTSTORE store, DWORD flags);
// The usage list of the extension or of the property, chosen by `flags`.
// With a null `usage` only the size is stored in `*size`; a buffer that is
// too small fails with ERROR_MORE_DATA. A certificate without that kind of
// usage fails with CRYPT_E_NOT_FOUND.
BOOL WINAPI CertGetEnhancedKeyUsage(PCCERT_CONTEXT context, DWORD flags, PCERT_ENHKEY_USAGE usage, DWORD* size);
