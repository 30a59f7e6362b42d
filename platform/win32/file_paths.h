// Where the Windows paths of the simulated machine live on the host.
#pragma once

#include <string>
#include <string_view>

namespace winsim {

// "C:\a\b" -> "<root>/drive_c/a/b" (the drive's folder is made on first use;
// existing names are matched case-insensitively as on NTFS; ".." stops at the
// drive's root); "Z:\a" -> "/a" (the host's root); "\a" and "/a" -> "/a";
// "\\?\C:\a" as "C:\a"; a relative path stays relative to the process's
// folder. Trailing separators are dropped. False (with errno ENOENT) for a
// path that names no file here: empty, UNC or a device.
bool ToHostPath(std::string_view windowsPath, std::string& hostPath);
bool ToHostPath(const wchar_t* windowsPath, std::string& hostPath);

// Opens the folder that holds `hostPath` for *at calls, never following a
// link at that folder (a link gives ELOOP), and sets `leaf` to the last name
// (empty for a root). -1 with errno on failure.
int OpenParentFolder(const std::string& hostPath, std::string& leaf);

}  // namespace winsim
