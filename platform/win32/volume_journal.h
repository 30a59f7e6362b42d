// What the volume calls (volumes.cpp) share with the other file calls: the
// change journal that they extend, volume handles, short names and the
// renames kept for the next restart. Internal to the stand-in.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "win32/file_handle.h"

namespace winsim {

// Adds a record with this reason for the entry at `hostPath` to the change
// journal of its drive when that drive has one; nothing otherwise. The entry
// must exist (call before a deletion, after a creation). Never fails the
// caller's call.
void JournalChange(const std::string& hostPath, DWORD reason) noexcept;

// The same in two steps, for a change that removes the entry: the record is
// made while the entry exists and added only once the change succeeded.
struct PendingJournalRecord {
    char letter = 0;  // 0: nothing to add
    uint64_t reference = 0;
    uint64_t parent = 0;
    DWORD attributes = 0;
    DWORD reason = 0;
    std::wstring name;
};
PendingJournalRecord PrepareJournalChange(const std::string& hostPath, DWORD reason) noexcept;
void CommitJournalChange(const PendingJournalRecord& record) noexcept;

// "\\?\Volume{...}" and "\\.\X:" (no trailing separator): a volume itself.
bool IsVolumeDevicePath(LPCWSTR path);
// Opens the volume of such a path; INVALID_HANDLE_VALUE with the last error
// set for a volume the machine does not have.
HANDLE OpenVolumeDevice(LPCWSTR path, DWORD access, DWORD shareMode, DWORD disposition, bool inheritable);

// The journal controls of DeviceIoControl (FSCTL_*_USN_*), same contract.
BOOL JournalControl(OpenFile& open, DWORD controlCode, const void* input, DWORD inputSize, void* output,
                    DWORD outputSize, DWORD* returned);

// The short name given to an entry with SetFileShortNameW; empty for none.
std::wstring StoredShortName(const std::string& hostPath);

// MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT: the rename (or, without a new
// name, the deletion) recorded in the machine's pending renames.
BOOL SchedulePendingRename(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);

}  // namespace winsim
