// What the Win32 file-handle calls share between file_handles.cpp (opening,
// I/O and locks) and file_information.cpp (file information and device
// controls). Internal to the stand-in: nothing outside platform/ sees it.
#pragma once

#include <windows.h>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "win32/file_handle.h"

namespace winsim::files {

// Sets the last error and returns FALSE.
BOOL Fail(DWORD error);

// The folder of the alternate data streams of the file with this identity.
std::string StreamFolder(dev_t device, ino_t inode);

// What a handle names: a file object, or one of the standard streams.
struct Target {
    std::shared_ptr<winsim::FileHandleObject> object;
    int fd = -1;
    winsim::OpenFile* open = nullptr;  // null for the standard streams
};

// False when the handle names no file object and no standard stream.
bool Resolve(HANDLE handle, Target& target);

// Records the outcome in an OVERLAPPED record (none when null) and sets its event.
void Complete(OVERLAPPED* overlapped, DWORD status, DWORD transferred);

// The size of the file behind `fd`; false with errno.
bool FileSize(int fd, uint64_t& size);

// Whether growing the file to `newEnd` fits on its drive.
bool RoomFor(const winsim::OpenFile& open, uint64_t newEnd);

// Moves the end of an open disk file (SetEndOfFile, FileEndOfFileInfo,
// FileAllocationInfo); needs write access and room on the drive.
BOOL SetEnd(const Target& target, uint64_t end);

}  // namespace winsim::files
