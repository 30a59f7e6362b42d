// Data protection (crypt32's CryptProtectData and CryptUnprotectData): bytes
// sealed so that only the same user on the same machine (or, with
// CRYPTPROTECT_LOCAL_MACHINE, any user of the machine) can open them again.
//
// The stand-in keeps one random key per user SID (and one for the machine) in
// the machine root, made on first use and shared by every process of the
// machine; blobs are AES-256-GCM sealed with the owner in the authenticated
// data. Another user's blob, a damaged one, and one from another machine
// fail with NTE_BAD_KEY_STATE or ERROR_INVALID_DATA. The output buffer comes
// from LocalAlloc; the caller frees it with LocalFree.
#pragma once

#include "winsim/types.h"

typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
} DATA_BLOB, *PDATA_BLOB;

typedef struct _CRYPTPROTECT_PROMPTSTRUCT CRYPTPROTECT_PROMPTSTRUCT;

#define CRYPTPROTECT_UI_FORBIDDEN 0x1
#define CRYPTPROTECT_LOCAL_MACHINE 0x4

#ifndef NTE_BAD_KEY_STATE
#define NTE_BAD_KEY_STATE ((HRESULT)0x8009000BL)
#endif

// Entropy and prompts are refused (no caller uses them): ERROR_INVALID_PARAMETER.
BOOL WINAPI CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* optionalEntropy, PVOID reserved,
                             CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);
// `description` (may be null) receives the text given when sealing, from LocalAlloc.
BOOL WINAPI CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID reserved,
                               CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);
