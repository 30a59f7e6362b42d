// Restarting the machine to continue the installation: the command that
// resumes the installer at the next logon of the current user, and the
// restart itself.
#pragma once

#include <string>
#include <vector>

namespace EnterpriseInstaller {

// The registry key (under HKEY_CURRENT_USER) of commands run once at the
// user's next logon.
inline constexpr wchar_t kRunOnceKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Writes the string value `valueName` of the RunOnce key (created when
// missing): the running program's full path in double quotes, a blank and the
// arguments (Common::JoinCommandLineArguments; with none the data ends in the blank).
// Throws the registry's Common::Error as it is.
void RegisterRunOnce(const std::wstring& valueName, const std::vector<std::wstring>& arguments);

// Asks Windows to restart the machine now. Other users' unsaved work is not
// forced away: a refusal (a locked workstation, a missing shutdown
// privilege) throws Common::Error 0x624E9E "Automatic restart failed. Please
// restart the machine manually." with the Windows error as cause.
void Reboot();

}  // namespace EnterpriseInstaller
