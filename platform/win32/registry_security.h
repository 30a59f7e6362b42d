// What the security calls need from the registry: the descriptor of an open
// key, read and changed through its handle.
#pragma once

#include <windows.h>

#include "win32/security_model.h"

namespace winsim {

// The key's descriptor (all parts). Needs READ_CONTROL on the handle.
// Returns a Win32 code.
DWORD ReadKeySecurity(HKEY key, SECURITY_INFORMATION information, sec::SecurityDescriptor& result);

// Replaces the parts named by `information` with those of `changes`.
// With `inheritance` set (the SetSecurityInfo way) a DACL is taken as the
// explicit entries, the parent's inheritable entries are added unless the
// DACL is protected, and the subkeys' inherited entries follow; without it
// (RegSetKeySecurity) the DACL is stored as given and nothing else changes.
// Needs WRITE_DAC for a DACL and WRITE_OWNER for owner or group; the owner
// must be the caller's user or one of its groups (ERROR_INVALID_OWNER).
DWORD WriteKeySecurity(HKEY key, SECURITY_INFORMATION information, const sec::SecurityDescriptor& changes,
                       bool inheritance);

}  // namespace winsim
