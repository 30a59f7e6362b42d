// The system's account picker: the user chooses user accounts of this
// computer or of its domain. UI thread only.
#pragma once

#include <windows.h>

#include <vector>

#include "domain/user_accounts.h"

namespace EnterpriseInstaller {

// Shows the picker for user accounts (several may be picked), owned by
// `owner`, and appends the picked accounts in the order picked: the name
// shown, "DOMAIN\name" built from the account's directory path, and the
// user principal name. True when the user confirmed the picker (the list
// may still be empty), false when it was cancelled. COM is initialised on
// the thread for the call when it is not already. Throws Common::Error
// 0x624E20 "An internal error." with the HRESULT as cause when the picker
// cannot be made or shown, or its selection cannot be read.
bool SelectUsers(HWND owner, std::vector<UserAccountRecord>& accounts);

}  // namespace EnterpriseInstaller
