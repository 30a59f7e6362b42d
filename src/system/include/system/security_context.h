// The security of the calling thread: a scope that leaves the thread's
// impersonation for its lifetime, and the deletion of registry keys that the
// caller may not delete as they stand.
#pragma once

#include <windows.h>

#include "foundation/unique_handle.h"

namespace Windows {

// Takes the thread out of its impersonation (impersonating `token` instead
// when one is given) and puts the previous impersonation back when the scope
// ends. Must end on the thread that made it, in reverse order of nesting.
// The constructor throws Common::Error (0x141771 the thread token cannot be
// opened, 0x141772 impersonation failed, 0x141773 RevertToSelf failed); the
// destructor never throws.
class SecurityContext {
public:
    explicit SecurityContext(HANDLE token = nullptr, DWORD access = TOKEN_IMPERSONATE | TOKEN_QUERY);
    ~SecurityContext();
    SecurityContext(const SecurityContext&) = delete;
    SecurityContext& operator=(const SecurityContext&) = delete;

private:
    Common::UniqueKernelHandle saved_;
};

// Deletes `subkey` of `key` with its whole tree; where access is lacking it
// takes ownership of each key and grants the current user full access first.
// A key that still cannot be deleted gets its original owner and DACL back.
// `wow64Bits` are KEY_WOW64_32KEY / KEY_WOW64_64KEY. Returns a Win32 code.
LSTATUS DeleteRegistryKeyForced(HKEY key, LPCWSTR subkey, REGSAM wow64Bits);

}  // namespace Windows
