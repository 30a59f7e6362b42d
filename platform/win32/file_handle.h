// The kernel object behind a file, directory, pipe or device handle, shared by
// the Win32 file calls, the NT file calls and the directory code.
//
// A handle (FileHandleObject) refers to one open (OpenFile). DuplicateHandle
// makes a second handle to the same open, as on Windows: both share the file
// position, the locks, the delete-on-close and the share-mode marks, which
// go when the last handle to the open closes.
#pragma once

#include <windows.h>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/kernel_object.h"

namespace winsim {

enum class FileKind { Disk, Directory, Pipe, Char };

// Per-open state that another part of the stand-in keeps beside an open
// (e.g. the position of a directory scan). Destroyed with the open.
class OpenFileExtension {
public:
    virtual ~OpenFileExtension() = default;
};

// A byte-range lock taken through one open (LockFileEx).
struct ByteRangeLock {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool exclusive = false;
};

struct OpenFile {
    OpenFile() = default;
    // Closes the descriptor; a pending delete (delete-on-close or a set
    // disposition) removes the file, or the folder when it is empty, first.
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd = -1;  // owned; O_CLOEXEC; for a stream, the stream's own data file
    FileKind kind = FileKind::Disk;
    DWORD access = 0;     // granted rights, generic rights already mapped (FILE_READ_DATA, DELETE, ...)
    DWORD shareMode = 0;  // FILE_SHARE_*
    DWORD flags = 0;      // FILE_FLAG_* of the open (backup semantics, overlapped, no buffering, ...)
    dev_t device = 0;     // identity of the main file, also for a stream
    ino_t inode = 0;
    uint32_t sectorSize = 512;  // of the volume, for FILE_FLAG_NO_BUFFERING alignment
    char driveLetter = 0;       // upper-case letter of the drive, 0 when the path is on no drive

    // Everything below is guarded by `mutex`.
    mutable std::mutex mutex;
    std::string hostPath;      // the main file's host path; follows renames through this open
    std::wstring windowsPath;  // full Windows path as opened (without "\\?\"), ":stream" included
    std::wstring streamName;   // empty for the unnamed data stream
    bool deleteOnClose = false;  // FILE_FLAG_DELETE_ON_CLOSE / FILE_DELETE_ON_CLOSE
    bool deletePending = false;  // FileDispositionInfo
    std::vector<ByteRangeLock> locks;
    bool journaledWrite = false;  // the change journal has this open's first write
    std::unique_ptr<OpenFileExtension> extension;
};

class FileHandleObject final : public KernelObject {
public:
    FileHandleObject(std::shared_ptr<OpenFile> open, bool inheritable)
        : KernelObject(ObjectType::File), open(std::move(open)), inheritable(inheritable)
    {
    }
    bool Signaled() const override { return true; }

    const std::shared_ptr<OpenFile> open;
    bool inheritable;  // guarded by ObjectLock()
};

// The descriptor behind a standard pseudo handle (0, 1 or 2), or -1.
int StdFd(HANDLE handle);

// The object behind a file handle (files, folders, pipes, devices), null when
// the handle names none. The standard pseudo handles are not file objects.
std::shared_ptr<FileHandleObject> LookupFileHandle(HANDLE handle);

// A new handle over an open; never fails.
HANDLE InsertFileHandle(std::shared_ptr<OpenFile> open, bool inheritable);

// The share check of an open, between handles of this process and opens of
// other processes of the machine (the C run time's opens included). `access`
// is the mapped access of the new open; opens that ask for no data access
// (only attributes, synchronize, read-control) neither check nor mark.
// On success the open's marks are held by `fd` until it closes; on a
// conflict returns false with ERROR_SHARING_VIOLATION as the last error.
// `fd` must be readable (marks are shared locks).
bool ClaimShareAccess(int fd, DWORD access, DWORD shareMode);

// Whether some open of the file behind `fd`, other than `fd`'s own, refuses
// deletion (did not share delete) — the test of DeleteFileW/MoveFileExW.
bool OtherOpenDeniesDelete(int fd);

// Opens `hostPath` as Windows would for CreateFileW with the given (already
// checked) parameters, for callers that resolved the path themselves.
// Returns a handle or INVALID_HANDLE_VALUE with the last error set.
// `windowsPath` is recorded in the open (shown by GetFinalPathNameByHandleW).
HANDLE OpenHostFile(const std::string& hostPath, const std::wstring& windowsPath, DWORD access, DWORD shareMode,
                    DWORD disposition, DWORD flagsAndAttributes, bool inheritable, DWORD* createdAction = nullptr);

// Maps generic rights (GENERIC_READ, ...) of a file open to specific rights.
DWORD MapFileAccess(DWORD access);

// The Win32 error of a failed host call on a file (ENOSPC and EDQUOT give
// ERROR_DISK_FULL, EACCES ERROR_ACCESS_DENIED, ...).
DWORD FileErrnoToWin32(int error);

// The reparse-point controls of DeviceIoControl (FSCTL_GET_REPARSE_POINT,
// FSCTL_SET_REPARSE_POINT, FSCTL_DELETE_REPARSE_POINT) on an open handle.
// Same contract as DeviceIoControl: TRUE, or FALSE with the last error set.
BOOL ReparseControl(const std::shared_ptr<FileHandleObject>& file, DWORD controlCode, const void* input,
                    DWORD inputSize, void* output, DWORD outputSize, DWORD* returned);

// --- drives (drives.cpp) ---

// Whether the drive letter ('A'..'Z', either case) names a drive of the
// machine: C:, Z: (the read-only view of the program's own folder and of the
// host folders named in WINSIM_HOST_FOLDERS) and the drives a test added.
bool DriveExists(char letter);
// Whether `growth` more bytes fit on the drive; always true for a drive
// without a free-space budget.
bool DriveHasRoom(char letter, uint64_t growth);
// Volume serial number and sector size of a drive.
DWORD DriveSerialNumber(char letter);
uint32_t DriveSectorSize(char letter);
// The host folder of "\\server\share"; false with ERROR_BAD_NETPATH (unknown
// server) or ERROR_BAD_NET_NAME (unknown share) as the last error.
bool ResolveNetworkShare(const std::wstring& server, const std::wstring& share, std::string& hostFolder);

}  // namespace winsim
