// WinVerifyTrust and the Windows Installer's signer query over the
// Authenticode reader.
#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <mutex>
#include <set>
#include <string>

#include "crypt/authenticode.h"
#include "win32/cert_context.h"
#include "win32/file_metadata.h"
#include "winsim/msi_file_signature.h"

namespace {

// The states WTD_STATEACTION_VERIFY handed out and not yet closed.
std::mutex g_statesLock;
std::set<HANDLE> g_states;

// Each state is a separate heap int whose value is not read; its address serves as a handle that
// differs from those of the other open states.
HANDLE NewState()
{
    std::lock_guard lock(g_statesLock);
    auto* state = new int(0);
    g_states.insert(state);
    return state;
}

// Only a handle found in the set is deleted, so a null, unknown or already closed one gives false
// without being dereferenced.
bool CloseState(HANDLE state)
{
    std::lock_guard lock(g_statesLock);
    if (g_states.erase(state) == 0)
        return false;
    delete static_cast<int*>(state);
    return true;
}

HRESULT VerifyFile(LPCWSTR path)
{
    std::string host;
    if (!winsim::ResolveCallPath(path, host))
        return CRYPT_E_FILE_ERROR;
    winsim::crypt::SignatureFacts facts;
    const HRESULT read = winsim::crypt::ReadSignature(host, facts, nullptr);
    // Facts are judged only after a successful read; otherwise the reader's own error is the
    // answer.
    return read != S_OK ? read : winsim::crypt::JudgeSignature(facts);
}

}  // namespace

LONG WINAPI WinVerifyTrust(HWND, GUID* action, LPVOID data)
{
    static const GUID kVerifyV2 = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    if (action == nullptr || !IsEqualGUID(*action, kVerifyV2))
        return TRUST_E_ACTION_UNKNOWN;
    auto* trust = static_cast<WINTRUST_DATA*>(data);
    if (trust == nullptr || trust->cbStruct < sizeof(WINTRUST_DATA))
        return E_INVALIDARG;
    // Closing comes before the file checks, so the closing call needs no file. The handle is then
    // nulled, and a second close with the same data gives E_INVALIDARG.
    if (trust->dwStateAction == WTD_STATEACTION_CLOSE) {
        if (!CloseState(trust->hWVTStateData))
            return E_INVALIDARG;
        trust->hWVTStateData = nullptr;
        return S_OK;
    }
    if (trust->dwStateAction != WTD_STATEACTION_VERIFY && trust->dwStateAction != WTD_STATEACTION_IGNORE)
        return E_INVALIDARG;
    if (trust->dwUnionChoice != WTD_CHOICE_FILE || trust->pFile == nullptr ||
        trust->pFile->pcwszFilePath == nullptr)
        return E_INVALIDARG;
    const HRESULT result = VerifyFile(trust->pFile->pcwszFilePath);
    // The state exists after a failed verification too; the caller closes it.
    if (trust->dwStateAction == WTD_STATEACTION_VERIFY)
        trust->hWVTStateData = NewState();
    return result;
}

// Returns the signer without calling JudgeSignature, so an untrusted chain does not stop it. On
// failures past the argument check *certificate is null; E_INVALIDARG leaves it as it was.
HRESULT WINAPI MsiGetFileSignatureInformationW(LPCWSTR signedObjectPath, DWORD flags, PCCERT_CONTEXT* certificate,
                                               LPBYTE hash, LPDWORD hashSize)
{
    if (signedObjectPath == nullptr || certificate == nullptr || (hash != nullptr && hashSize == nullptr) ||
        (flags & ~static_cast<DWORD>(MSI_INVALID_HASH_IS_FATAL)) != 0)
        return E_INVALIDARG;
    *certificate = nullptr;
    std::string host;
    if (!winsim::ResolveCallPath(signedObjectPath, host))
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    winsim::crypt::SignatureFacts facts;
    bool missing = false;
    const HRESULT read = winsim::crypt::ReadSignature(host, facts, &missing);
    if (read != S_OK)
        return missing ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : read;
    if ((flags & MSI_INVALID_HASH_IS_FATAL) != 0 && facts.fileDigest != facts.signedDigest)
        return TRUST_E_BAD_DIGEST;
    if (hashSize != nullptr && hash != nullptr) {
        // A 4-byte buffer for a 32-byte digest gives ERROR_MORE_DATA with *hashSize set to 32, and
        // the caller can repeat the call with that size.
        if (*hashSize < facts.fileDigest.size()) {
            *hashSize = static_cast<DWORD>(facts.fileDigest.size());
            return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
        }
        std::copy(facts.fileDigest.begin(), facts.fileDigest.end(), hash);
        *hashSize = static_cast<DWORD>(facts.fileDigest.size());
    }
    // With der null, i2d_X509 allocates the buffer itself, so it must be released with
    // OPENSSL_free, here after the context was made or refused.
    unsigned char* der = nullptr;
    const int length = i2d_X509(facts.signer, &der);
    if (length <= 0)
        return E_OUTOFMEMORY;
    *certificate = winsim::NewCertificateContext(der, static_cast<DWORD>(length));
    OPENSSL_free(der);
    return *certificate != nullptr ? S_OK : E_OUTOFMEMORY;
}
