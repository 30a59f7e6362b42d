// Stand-in only: test controls of the shell namespace. Module code never
// includes this.
#pragma once

#include <string>

#include "winsim/types.h"

namespace winsim {

// The next call of the named shell method in this process ("ParseDisplayName",
// "EnumObjects", "BindToObject", "CompareIDs", "GetAttributesOf",
// "GetUIObjectOf", "GetDisplayNameOf", "GetDetailsEx", "Next" of an item
// enumerator, "SHGetFolderPathW", "SHGetMalloc", "SHGetDesktopFolder") fails
// with `result` (one shot).
void FailNextShellCall(const std::string& method, HRESULT result);
// The next call of the named method raises an exception inside the shell
// instead of returning (one shot), as a faulting shell extension would.
void RaiseInNextShellCall(const std::string& method);
// Forgets armed failures and exceptions.
void ResetShellControls();

// Live shell objects of this process (folders, enumerators, links), to check
// that callers release what they get.
long LiveShellObjects();

// The user whose folders the caller sees (the impersonated user, else the
// process's user) and that user's profile folder ("C:\Users\<user>").
std::wstring ShellUserName();
std::wstring ShellUserProfile();

}  // namespace winsim
