// The maker's folder under the common (all-users) application-data folder,
// where the installer keeps its logs, its configuration file and its package
// cache, and small helpers of the same unit: the time stamp of log folder
// names, the program's path and a holder that closes a Windows handle.
//
// The folder is shared by every user of the machine, and an ordinary user may
// create folders in the common application-data folder. A folder that such a
// user made beforehand, or replaced by a link, would let that user read or
// redirect what the elevated installer writes. So the folder is used only
// through PrepareCommonAppDataDirectory (or GetInstallationLogsDirectory,
// which calls it), which either makes the folder safe or refuses it.
//
// All functions run on the caller's thread and hold no state.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

#include "files/dir.h"
#include "foundation/date_time.h"
#include "foundation/non_copyable.h"

namespace EnterpriseInstaller {

// The name of the installation-logs folder inside the maker's folder.
inline constexpr wchar_t kInstallationLogsFolderName[] = L"InstallationLogs";

// Opens the maker's folder (named by the catalogue text "Varonel") inside the
// common application-data folder; the folder need not exist. The directory
// belongs to the caller. Nothing about its owner or access list is checked.
// Throws Common::Error 0x624E29 "Installation error." with the file layer's
// error as cause.
i_dir* GetCommonAppDataDirectory();

// Whether the maker's folder can be read: false when it does not exist or
// cannot be opened (the file layer's 0x40007, 0x40011, 0x4002d). Other
// errors of the file layer, and those of GetCommonAppDataDirectory, are
// thrown. The second form tests an opened directory.
bool IsCommonAppDataDirectoryAccessible();
bool IsCommonAppDataDirectoryAccessible(i_dir& directory);

// What an existing folder is, as far as trusting it goes.
enum class ProgramDataFolderTrust {
    Trusted,       // a real folder owned by Administrators or LocalSystem
    Link,          // a junction, symbolic link or other directory link
    ForeignOwner,  // owned by any other account
};

// Looks at the opened, existing folder's own entry: its kind and its owner.
// `ownerSid` receives the owner as SID text (empty for a link). Throws
// Common::Error 0x624E29 with the file layer's error as cause when the entry
// or its owner cannot be read.
ProgramDataFolderTrust InspectProgramDataFolder(i_dir& directory, std::wstring& ownerSid);

// Makes the maker's folder safe to use, or refuses it:
// - a missing folder is created owned by Administrators with the protected
//   access list (full control for Administrators, LocalSystem and
//   NetworkService, inherited by subfolders and files, nothing inherited
//   from the parent); a caller who may not make Administrators the owner
//   (not elevated) gets 0x624E29 with the Windows error, and no folder;
// - an existing folder that is a link throws 0x624EC0, one owned by anyone
//   but Administrators or LocalSystem throws 0x624EC1 (texts name the
//   folder); such a folder is left exactly as it is;
// - an existing trusted folder whose access list is not protected, is null,
//   or lets any other account write to it gets the protected access list.
// Errors of building or applying the list: 0x2FC0604 and 0x2FC0605 with the
// Windows error. Call it before the folder holds logs, the configuration
// file or the package cache.
void PrepareCommonAppDataDirectory();

// The full path of the installation-logs folder (the maker's folder's path
// joined with "InstallationLogs", no trailing separator) after PrepareCommonAppDataDirectory
// (whose errors it throws). When the logs folder exists already it must pass
// the same test as the maker's folder (0x624EC0, 0x624EC1 otherwise); a
// missing one is left for the caller to create.
std::wstring GetInstallationLogsDirectory();

// The time as "YYYY-MM-DD-HH-MM-SS" (fields of the value's kind, zero-filled;
// no milliseconds, no zone); the first form takes the current local time.
std::wstring FormatTimestamp();
std::wstring FormatTimestamp(const Common::DateTime& time);

// The full path of the running program's executable (cut to 260 characters
// with the terminator); empty when Windows cannot tell it.
std::wstring GetModulePath();

// Owns one Windows handle and closes it at the end of its life.
template <class Handle>
class HandleHolder : public Common::NonCopyable {
public:
    explicit HandleHolder(Handle initial) : handle(initial) {}
    ~HandleHolder() override { HandleHolder::Close(); }

    // Closes a handle that is neither null nor INVALID_HANDLE_VALUE and
    // leaves INVALID_HANDLE_VALUE; otherwise does nothing.
    virtual void Close()
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    }

    Handle handle;
};

}  // namespace EnterpriseInstaller
