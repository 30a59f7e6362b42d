// The Windows Installer's query of a signed file's signer certificate
// (msi.dll). Served by the Authenticode stand-in, which reads the signatures.
#pragma once

#include "winsim/cert_store.h"
#include "winsim/types.h"

#define MSI_INVALID_HASH_IS_FATAL 0x1

// The signer certificate of a signed PE image, MSI package or cabinet in
// *certificate (free it with CertFreeCertificateContext). The chain is not
// judged here; a digest that does not match the file fails only with
// MSI_INVALID_HASH_IS_FATAL (TRUST_E_BAD_DIGEST). Without a signature:
// TRUST_E_NOSIGNATURE; a file of no signable kind TRUST_E_SUBJECT_FORM_UNKNOWN;
// a missing file HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); null arguments
// E_INVALIDARG. With `hash` the file's digest is copied there (the size in
// bytes through *hashSize, ERROR_MORE_DATA as HRESULT when it does not fit).
HRESULT WINAPI MsiGetFileSignatureInformationW(LPCWSTR signedObjectPath, DWORD flags, PCCERT_CONTEXT* certificate,
                                               LPBYTE hash, LPDWORD hashSize);
