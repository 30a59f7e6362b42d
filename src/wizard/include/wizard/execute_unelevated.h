// Opening links, folders and programs for the user without the installer's
// elevation: the target goes to a new instance of the Windows shell, which
// hands it to the logged-on user's running shell. Also the clipboard writer
// of the registration dialogs.
#pragma once

#include <cstdint>
#include <string>

namespace VexaInstaller {

namespace ErrorCode {
// "Failed to open the application.", with the Windows or COM cause when one
// is known; also for a target that is refused.
inline constexpr uint32_t OpenApplicationFailed = 0x627579;
}  // namespace ErrorCode

// Why a target may reach the shell: a web address with the scheme http or
// https (any letter case), or an absolute path on a drive ("X:\..." or
// "X:/..."). Neither may hold a quotation mark or a control character; UNC
// and device paths, relative paths and every other scheme are refused.
enum class ShellTargetKind { Refused, WebAddress, LocalPath };
ShellTargetKind ClassifyShellTarget(const std::wstring& target);

// The title of the window that opening a local target shows: the text
// between the last and the second-to-last backslash (the folder itself
// when the target ends with a backslash, else the folder that holds it);
// empty when the target has fewer than two backslashes.
std::wstring ShellWindowTitle(const std::wstring& target);

}  // namespace VexaInstaller
