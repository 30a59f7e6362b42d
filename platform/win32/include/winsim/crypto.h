// Random bytes (CryptoAPI's provider context and CryptGenRandom).
//
// The default provider of type PROV_RSA_FULL (or PROV_RSA_AES) is served
// with CRYPT_VERIFYCONTEXT and no key container; its random bytes come from
// the kernel's generator. Test controls, files in the machine root:
//
//   "crypt-provider-missing"  CryptAcquireContextA fails with
//                             NTE_PROV_TYPE_NOT_DEF, as on a machine whose
//                             provider is not registered
//   "crypt-random-fails"      CryptGenRandom fails with NTE_FAIL
//
// Both are looked at on every call.
#pragma once

#include "winsim/time.h"  // errno_t
#include "winsim/types.h"

typedef ULONG_PTR HCRYPTPROV;

#define PROV_RSA_FULL 1u
#define PROV_RSA_AES 24u
#define CRYPT_VERIFYCONTEXT 0xF0000000u

#define NTE_BAD_FLAGS ((HRESULT)0x80090009L)
#define NTE_BAD_KEYSET ((HRESULT)0x80090016L)
#define NTE_PROV_TYPE_NOT_DEF ((HRESULT)0x80090017L)
#define NTE_KEYSET_NOT_DEF ((HRESULT)0x80090019L)
#define NTE_FAIL ((HRESULT)0x80090020L)

// Failures leave the reason as the thread's last error (an NTE_ value, or
// ERROR_INVALID_PARAMETER / ERROR_INVALID_HANDLE for bad arguments).
BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName, DWORD providerType,
                                 DWORD flags);
BOOL WINAPI CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer);
BOOL WINAPI CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

// The C run time's rand_s: a random unsigned int from the system's generator.
// On Windows it is declared by <stdlib.h> when _CRT_RAND_S is defined before
// it. A null pointer gives EINVAL; "crypt-random-fails" makes it ENOMEM with
// *value set to 0, as when the system's generator fails. 0 on success.
extern "C" errno_t rand_s(unsigned int* value);
