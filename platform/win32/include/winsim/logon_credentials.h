// Stand-in only. Windows hands the logged-on user's credentials to
// integrated authentication (NTLM through SSPI) without the program ever
// seeing them; on this machine a program's HTTP library needs them spelt
// out. The one module place that does integrated authentication on Linux
// asks here; nothing else may.
#pragma once

#include <string>

namespace winsim {

// The calling thread's user (the process's, unless it impersonates) as
// LookupAccountSidW names it (account domain and name) and that user's logon
// password (winsim::SetLogonPassword). False when the user is no local user
// of the machine profile or has no logon password.
bool CallerLogonCredentials(std::wstring& domain, std::wstring& user, std::wstring& password);

}  // namespace winsim
