// The check of an account that the agent's services are to run under: it
// must exist, its password must be right, and, when the component prefers
// an administrator, it must be a member of this machine's Administrators
// group or the user must agree to go on without that. Used by both
// logon-account pages, on the UI thread (the question runs as a nested
// dialog there).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/error.h"
#include "logic/account_management.h"

namespace VexaInstaller {

namespace CredentialsError {
inline constexpr uint32_t AccountNotFound = 0x627531;    // "The specified account '{0}' does not exist."
inline constexpr uint32_t AccountIncorrect = 0x627532;   // "The account is incorrect." (with the Windows error)
inline constexpr uint32_t LogonRefused = 0x627535;       // why the logon was refused; the above as cause
inline constexpr uint32_t MembershipUnknown = 0x62753E;  // the Administrators membership could not be read
}  // namespace CredentialsError

// The empty error when the account may be used. Otherwise: AccountNotFound
// (login as typed), the error of CheckLogon, or the cancellation 0x627539
// when the user declined a non-administrator or the membership could not be
// read (then with that error as cause). The password is never logged.
Common::Error CheckCredentialsForService(const Credentials& credentials, AdministratorRequiredCallback& query,
                                         bool administratorPreferred);

// A network logon of the account. The empty error with the token (closed by
// the caller) on success; the empty error and no token when the password is
// right but the account may not log on over the network; else LogonRefused
// with the reason and AccountIncorrect (carrying the Windows error) as cause.
Common::Error CheckLogon(const std::wstring& user, const std::wstring& domain, const std::wstring& password,
                         HANDLE& token);

// Whether the logon token holds BUILTIN\Administrators. Throws
// MembershipUnknown with the Windows error as cause when it cannot be told.
bool IsAdministrator(HANDLE token);

// Whether the account (its SID) is a member of BUILTIN\Administrators,
// directly or through the domain groups among the group's members, for an
// account that has no logon token. Throws MembershipUnknown when the group's
// members cannot be read.
bool IsAdministratorAccount(PSID account);

}  // namespace VexaInstaller
