// WinVerifyTrust: the Authenticode check of signed files.
//
// The stand-in serves the generic verify action for files given by path:
// PE images (the attribute-certificate table), MSI packages and other
// compound files (the "\x05DigitalSignature" stream) and cabinets (the
// signature named in the header's reserved area). It checks the PKCS#7
// signature, the file's Authenticode digest, the signer's code-signing usage
// and validity, and builds the chain with the certificates of the signature
// and the local machine's "CA" store up to a certificate of its "ROOT" store
// (see winsim/cert_store.h). No revocation checks are made.
#pragma once

#include "winsim/types.h"
#include "winsim/errors.h"

// Results (HRESULT values, returned as LONG).
#define TRUST_E_PROVIDER_UNKNOWN ((HRESULT)0x800B0001L)
#define TRUST_E_ACTION_UNKNOWN ((HRESULT)0x800B0002L)
#define TRUST_E_SUBJECT_FORM_UNKNOWN ((HRESULT)0x800B0003L)
#define TRUST_E_NOSIGNATURE ((HRESULT)0x800B0100L)
#define CERT_E_EXPIRED ((HRESULT)0x800B0101L)
#define CERT_E_UNTRUSTEDROOT ((HRESULT)0x800B0109L)
#define CERT_E_CHAINING ((HRESULT)0x800B010AL)
#define TRUST_E_FAIL ((HRESULT)0x800B010BL)
#define CERT_E_WRONG_USAGE ((HRESULT)0x800B0110L)
#define TRUST_E_BAD_DIGEST ((HRESULT)0x80096010L)
#define TRUST_E_CERT_SIGNATURE ((HRESULT)0x80096004L)
#define CRYPT_E_FILE_ERROR ((HRESULT)0x80092003L)

// WINTRUST_DATA choices and actions.
#define WTD_UI_ALL 1
#define WTD_UI_NONE 2
#define WTD_UI_NOBAD 3
#define WTD_UI_NOGOOD 4
#define WTD_REVOKE_NONE 0x00000000
#define WTD_REVOKE_WHOLECHAIN 0x00000001
#define WTD_CHOICE_FILE 1
#define WTD_STATEACTION_IGNORE 0x00000000
#define WTD_STATEACTION_VERIFY 0x00000001
#define WTD_STATEACTION_CLOSE 0x00000002

typedef struct WINTRUST_FILE_INFO_ {
    DWORD cbStruct;
    LPCWSTR pcwszFilePath;
    HANDLE hFile;
    GUID* pgKnownSubject;
} WINTRUST_FILE_INFO, *PWINTRUST_FILE_INFO;

// Only the file choice is served; the other members of the union are not
// declared.
typedef struct _WINTRUST_DATA {
    DWORD cbStruct;
    LPVOID pPolicyCallbackData;
    LPVOID pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    union {
        struct WINTRUST_FILE_INFO_* pFile;
    };
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    WCHAR* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
    void* pSignatureSettings;
} WINTRUST_DATA, *PWINTRUST_DATA;

// 0 when the file's signature is valid and trusted, else the reason.
// WTD_STATEACTION_VERIFY leaves a state in hWVTStateData that the caller
// releases with a second call with WTD_STATEACTION_CLOSE (which answers 0).
// An unknown action gives TRUST_E_ACTION_UNKNOWN; missing or malformed data
// E_INVALIDARG. A file that cannot be read gives CRYPT_E_FILE_ERROR, a file of
// no signable kind TRUST_E_SUBJECT_FORM_UNKNOWN, a signable file without a
// signature TRUST_E_NOSIGNATURE.
LONG WINAPI WinVerifyTrust(HWND window, GUID* action, LPVOID data);
