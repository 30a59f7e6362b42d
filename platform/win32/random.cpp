// CryptoAPI's random bytes and the C run time's rand_s over the kernel's
// generator (getrandom(2)).
#include "winsim/crypto.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "winsim/errors.h"
#include "winsim/kernel.h"
#include "winsim/machine.h"

namespace {

// A file of this name under the machine's path switches the failure on. Only its existence is
// tested, on each call, so a running program sees it appear or go away.
constexpr const char* kProviderMissingMarker = "crypt-provider-missing";
constexpr const char* kRandomFailsMarker = "crypt-random-fails";

struct Context {
    DWORD type;
};

std::mutex g_contextsLock;
// Handles given out and not yet released. A value counts as a handle only while it is in this set,
// so a stray one is refused without being dereferenced. Guarded by g_contextsLock.
std::set<HCRYPTPROV> g_contexts;

bool MarkerPresent(const char* name)
{
    return ::access(winsim::MachinePath(name).c_str(), F_OK) == 0;
}

bool IsLive(HCRYPTPROV provider)
{
    std::lock_guard lock(g_contextsLock);
    return g_contexts.count(provider) != 0;
}

BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

bool FillFromKernel(BYTE* buffer, size_t length)
{
    // getrandom may return fewer bytes than asked for, so the loop advances by what it got: of 300
    // bytes with 256 returned, 44 remain for the next turn. With length 0 the buffer is not
    // touched and may be null.
    while (length > 0) {
        const ssize_t got = ::getrandom(buffer, length, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        buffer += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName, DWORD providerType,
                                 DWORD flags)
{
    if (provider == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (providerType != PROV_RSA_FULL && providerType != PROV_RSA_AES)
        return Fail(static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF));
    if (MarkerPresent(kProviderMissingMarker))
        return Fail(static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF));
    if (providerName != nullptr)
        return Fail(static_cast<DWORD>(NTE_KEYSET_NOT_DEF));
    if ((flags & ~CRYPT_VERIFYCONTEXT) != 0)
        return Fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    // Only ephemeral contexts exist here: there are no key containers.
    if ((flags & CRYPT_VERIFYCONTEXT) == 0 || container != nullptr)
        return Fail(static_cast<DWORD>(NTE_BAD_KEYSET));
    auto* context = new Context{providerType};
    // The context's address doubles as the handle; CryptReleaseContext casts it back to free it.
    const HCRYPTPROV handle = reinterpret_cast<HCRYPTPROV>(context);
    {
        std::lock_guard lock(g_contextsLock);
        g_contexts.insert(handle);
    }
    *provider = handle;
    return TRUE;
}

BOOL WINAPI CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer)
{
    if (!IsLive(provider))
        return Fail(ERROR_INVALID_HANDLE);
    if (buffer == nullptr && length != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (MarkerPresent(kRandomFailsMarker) || !FillFromKernel(buffer, length))
        return Fail(static_cast<DWORD>(NTE_FAIL));
    return TRUE;
}

BOOL WINAPI CryptReleaseContext(HCRYPTPROV provider, DWORD flags)
{
    if (flags != 0)
        return Fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    {
        std::lock_guard lock(g_contextsLock);
        // Finding and removing the handle is one step under the lock, so of two threads releasing
        // the same handle only one reaches the delete below.
        if (g_contexts.erase(provider) == 0)
            return Fail(ERROR_INVALID_HANDLE);
    }
    delete reinterpret_cast<Context*>(provider);
    return TRUE;
}

extern "C" errno_t rand_s(unsigned int* value)
{
    if (value == nullptr)
        return EINVAL;
    // FillFromKernel can fail after writing part of the value, so the failure path sets the whole
    // value to 0.
    if (MarkerPresent(kRandomFailsMarker) || !FillFromKernel(reinterpret_cast<BYTE*>(value), sizeof(*value))) {
        *value = 0;
        return ENOMEM;
    }
    return 0;
}
