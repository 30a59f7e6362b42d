// Where the Windows paths of the simulated machine live on the host.
#pragma once

#include <string>
#include <string_view>

namespace winsim {

// "C:\a\b" -> "<root>/drive_c/a/b" (the drive's folder is made on first use;
// existing names are matched case-insensitively as on NTFS; ".." stops at the
// drive's root); "\\?\C:\a" as "C:\a"; a rooted path without a drive ("\a",
// "/a") lies on the current directory's drive, a relative one ("a", "C:a")
// below the current directory. "Z:\a" is the host's "/a", seen only where the
// host lets the machine read (IsVisibleHostPath) and never written
// (CheckWritable). Trailing separators are dropped. False (with errno ENOENT)
// for a path that names no file here: empty, UNC, a device, or a host place
// the machine does not see; false with ENOTDIR for a drive letter the
// machine has no drive for (only C: and Z: always exist).
bool ToHostPath(std::string_view windowsPath, std::string& hostPath);
bool ToHostPath(const wchar_t* windowsPath, std::string& hostPath);

// The process's current directory: a full path on a drive of the machine
// ("C:\" until it is set), without a trailing separator except at a root.
// SetCurrentFolder takes a full path that it does not check.
std::wstring CurrentFolder();
void SetCurrentFolder(const std::wstring& fullPath);

// Whether a host path lies where the "Z:" drive lets the machine read: the
// running program's own folder and the folders named in WINSIM_HOST_FOLDERS
// (':'-separated host paths), each with what is below it.
bool IsVisibleHostPath(const std::string& hostPath);

// Whether a change at `hostPath` stays inside the machine root, following the
// links on the way (and the last name's link too when `followLeaf`). When it
// does not, sets the last error (ERROR_WRITE_PROTECT for the read-only "Z:"
// drive, ERROR_ACCESS_DENIED for a link that leads out) and returns false.
bool CheckWritable(const std::string& hostPath, bool followLeaf = true);

// Whether a path without the "\\?\" prefix is too long for the path calls of
// a program that does not declare long-path awareness: its full path (as
// GetFullPathNameW makes it) has `limit` characters or more. MAX_PATH for
// most calls (a path and its terminator fit in MAX_PATH), MAX_PATH - 12 for
// a new folder (room for an 8.3 name below it).
bool PathTooLong(const wchar_t* windowsPath, size_t limit);

// Opens the folder that holds `hostPath` for *at calls, never following a
// link at that folder (a link gives ELOOP), and sets `leaf` to the last name
// (empty for a root). -1 with errno on failure.
int OpenParentFolder(const std::string& hostPath, std::string& leaf);

}  // namespace winsim
