// The machine's check of a local logon, shared by LogonUserW and the process
// calls that start a program under another user.
#pragma once

#include <optional>
#include <string>

#include <windows.h>

namespace winsim {

// The account name as the machine spells it when `userName` is a local user
// of this machine (domain empty, ".", the computer's name or its DNS name,
// or on a domain controller the domain's NetBIOS or DNS name) whose stored
// logon password is `password`; nothing otherwise.
std::optional<std::wstring> CheckLocalLogon(LPCWSTR userName, LPCWSTR domain, LPCWSTR password);

}  // namespace winsim
