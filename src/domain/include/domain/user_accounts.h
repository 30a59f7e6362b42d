// Account names as the installer shows and checks them: the current user,
// the "domain\user" form of a typed account, and the account of an object
// that the Windows object picker returns.
#pragma once

#include <string>

namespace EnterpriseInstaller {

// One picked account: the name the picker shows, "DOMAIN\name" built from the
// object's path, and the user principal name (empty when it has none).
struct UserAccountRecord {
    std::wstring name;
    std::wstring account;
    std::wstring upn;
};

// "DOMAIN\name" of the user of the process token; empty when the lookup fails.
std::wstring GetCurrentUserName();

// Splits what the user typed into domain and user and gives the account in
// the form Windows takes for a logon:
// - "DOMAIN\user": domain DOMAIN (the text before the first "\"), user the
//   rest; qualified "DOMAIN\user";
// - "user@suffix" with text on both sides: a user principal name, whose
//   suffix need not be any domain's name, so it is kept whole: qualified and
//   user are the name as typed, domain is empty (Windows then resolves the
//   name itself);
// - "user", "user@" or ".\user": the domain is this computer's fully
//   qualified DNS name; qualified "<computer>\user".
void QualifyAccountName(const std::wstring& account, std::wstring& qualified, std::wstring& user,
                        std::wstring& domain);

// "DOMAIN\name" from a WinNT path of the object picker ("WinNT://DOMAIN/name",
// "WinNT://WORKGROUP/COMPUTER/name"): the text between the last two "/" and
// the text after the last one. Throws Common::Error 0x624E20 "An internal
// error." when the path has no "/" after its first character or only one "/".
std::wstring AccountFromObjectPath(const std::wstring& path);

}  // namespace EnterpriseInstaller
