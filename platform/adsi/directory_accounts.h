// A domain's account names looked up in its directory, for the names that a
// domain controller's machine profile does not hold (a controller's
// accounts are the domain's, and the directory has them all).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winsim::adsi {

struct DirectoryAccount {
    bool found = false;
    std::vector<BYTE> sid;  // objectSid as the directory holds it
    bool group = false;
    bool domainLocal = false;  // a group whose groupType is domain local (an alias)
    bool computer = false;
};

// Looks `name` (a sAMAccountName) up in the directory of `dnsDomain`, found
// through the machine's DNS server and bound with the domain logon of this
// machine. ERROR_SUCCESS with `account` filled (found or not); else the
// directory could not be reached, bound or searched: RPC_S_SERVER_UNAVAILABLE,
// as Windows answers when it cannot reach a domain controller.
DWORD LookupDirectoryAccount(const std::wstring& dnsDomain, const std::wstring& name, DirectoryAccount& account);

}  // namespace winsim::adsi
