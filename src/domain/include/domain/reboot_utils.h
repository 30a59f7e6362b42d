// Restarting the machine to continue the installation: the command that
// resumes the installer at the next logon of the current user, and the
// restart itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace EnterpriseInstaller {

// The registry key (under HKEY_CURRENT_USER) of commands run once at the
// user's next logon.
inline constexpr wchar_t kRunOnceKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// The longest command (in UTF-16 units) that Windows runs from a Run or
// RunOnce value.
inline constexpr size_t kRunOnceCommandLimit = 260;

// Writes `command` as the string value `valueName` of the RunOnce key
// (created when missing). A command longer than kRunOnceCommandLimit would be
// stored and then never run, so it is refused before anything is written:
// Common::Error 0xBE0008 (the registry's failed string write, with the key and
// the value name) caused by ERROR_FILENAME_EXCED_RANGE. Otherwise throws the
// registry's Common::Error as it is.
void WriteRunOnceCommand(const std::wstring& valueName, const std::wstring& command);

// Writes the string value `valueName` of the RunOnce key through
// WriteRunOnceCommand: the running program's full path in double quotes, a
// blank and the arguments (Common::JoinCommandLineArguments; with none the
// data ends in the blank).
void RegisterRunOnce(const std::wstring& valueName, const std::vector<std::wstring>& arguments);

// Asks Windows to restart the machine now. Other users' unsaved work is not
// forced away: a refusal (a locked workstation, a missing shutdown
// privilege) throws Common::Error 0x624E9E "Automatic restart failed. Please
// restart the machine manually." with the Windows error as cause.
void Reboot();

}  // namespace EnterpriseInstaller
