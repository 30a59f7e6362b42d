// Whether a folder typed by the user may be the installation folder.
#pragma once

#include <string>

namespace EnterpriseInstaller {

// True when `path` is a plain absolute folder path on an existing drive:
// - no character that paths cannot hold (control characters, '"', '<', '>',
//   '|') and no wildcard ('*', '?');
// - shorter than MAX_PATH and already in the full, canonical form that
//   Windows makes of it (so relative paths, "." and ".." parts, '/'
//   separators and other spellings are refused);
// - starting with a drive letter whose root is an existing folder (UNC
//   paths are refused);
// - not naming an existing file, and opening as a directory.
// Never throws; false for every refused path.
bool IsValidInstallationPath(const std::wstring& path);

}  // namespace EnterpriseInstaller
