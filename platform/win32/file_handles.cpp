// Win32 file handles over Linux descriptors: CreateFileW with Windows'
// names, dispositions and share modes, positional and sequential I/O and
// mandatory byte-range locks. The path parsing of CreateFileW is in
// file_path_parsing.cpp; file information and device controls are in
// file_information.cpp.
//
// Alternate data streams live in the machine root, one folder per file
// identity ("streams/<device>-<inode>/<name>"), so that they follow renames
// and never show in a listing.
#include "win32/file_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pipe/named_pipe_client.h"
#include "win32/file_handle_helpers.h"
#include "win32/file_metadata.h"
#include "win32/file_path_parsing.h"
#include "win32/security_model.h"
#include "win32/file_paths.h"
#include "win32/share_modes.h"
#include "winsim/machine_security.h"
#include "win32/text.h"
#include "win32/volume_journal.h"
#include "winsim/machine.h"
#include "winsim/volumes.h"

using winsim::files::Complete;
using winsim::files::Fail;
using winsim::files::FileSize;
using winsim::files::MatchEntry;
using winsim::files::ParsedPath;
using winsim::files::ParsePath;
using winsim::files::Resolve;
using winsim::files::RoomFor;
using winsim::files::SetEnd;
using winsim::files::StreamFolder;
using winsim::files::Target;

// Shared with file_information.cpp (declared in file_handle_helpers.h).
namespace winsim::files {

// Turns Win32 file calls into Linux descriptor calls. CreateFileW, for ordinary paths, and
// OpenHostFile end in OpenParsed, which opens the host file, claims its share marks and wraps an
// OpenFile in a handle. Calls such as ReadFile and LockFileEx use Resolve to get from the handle
// back to that OpenFile, check its granted access, and work under its mutex. The file position
// lives in the descriptor, while byte-range locks are kept both in the open's list and as host
// locks. The OpenFile destructor carries out a pending delete and closes the descriptor.
BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

// The identity is the key, not the name: device 2049 and inode 77 give "streams/2049-77". Inode
// numbers can be reused after a file is deleted, so code that creates or deletes a main file must
// also clear this folder.
std::string StreamFolder(dev_t device, ino_t inode)
{
    return winsim::MachinePath("streams/" + std::to_string(static_cast<unsigned long long>(device)) + "-" +
                               std::to_string(static_cast<unsigned long long>(inode)));
}

// Standard streams are tried first because they have no file object; they leave `target.open`
// null, which callers must test before using it. For a file object, `open` and `fd` are borrowed
// from `target.object`, so they stay valid just as long as the Target keeps that reference.
bool Resolve(HANDLE handle, Target& target)
{
    const int std = winsim::StdFd(handle);
    if (std >= 0) {
        target.fd = std;
        return true;
    }
    target.object = winsim::LookupFileHandle(handle);
    if (!target.object)
        return false;
    target.open = target.object->open.get();
    target.fd = target.open->fd;
    return true;
}

void Complete(OVERLAPPED* overlapped, DWORD status, DWORD transferred)
{
    if (overlapped == nullptr)
        return;
    // Status and count are stored before the event is set, so a thread woken by the event finds
    // the finished result.
    overlapped->Internal = status;
    overlapped->InternalHigh = transferred;
    if (overlapped->hEvent != nullptr)
        ::SetEvent(overlapped->hEvent);
}

// Asks fstat instead of seeking to the end, so the shared file position is not disturbed.
bool FileSize(int fd, uint64_t& size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// Whether growing the file to `newEnd` fits on its drive.
bool RoomFor(const winsim::OpenFile& open, uint64_t newEnd)
{
    uint64_t size = 0;
    // A size that can't be read counts as room, which leaves the error to the operation that
    // follows. Rewriting bytes inside the file needs no room either.
    if (!FileSize(open.fd, size) || newEnd <= size)
        return true;
    // Only the growth is charged: a file of 1000 bytes written up to 1500 asks the drive for 500.
    // A file on no drive has no budget to check.
    return open.driveLetter == 0 || winsim::DriveHasRoom(open.driveLetter, newEnd - size);
}

}  // namespace winsim::files

namespace {

HANDLE FailHandle(DWORD error)
{
    ::SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// --- streams ---

// The stream's file in the folder, matching its name case-insensitively.
std::string StreamFile(const std::string& folder, const std::wstring& stream)
{
    return folder + "/" + MatchEntry(folder, winsim::WideToUtf8(stream));
}

// Empties the folder before rmdir, which removes empty folders only. A file that never had streams
// has no folder, and then nothing happens.
void RemoveStreamFolder(dev_t device, ino_t inode)
{
    const std::string folder = StreamFolder(device, inode);
    if (DIR* list = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(list))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ::unlink((folder + "/" + entry->d_name).c_str());
        ::closedir(list);
        ::rmdir(folder.c_str());
    }
}

// --- handle helpers ---

bool IsDiskFile(const Target& target)
{
    // Standard streams have no OpenFile and so give false, even when one is redirected to a disk
    // file; ReadFile and WriteFile then treat them as plain streams.
    return target.open != nullptr && target.open->kind == winsim::FileKind::Disk;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 2 give 0x100000002.
uint64_t Combine(DWORD low, DWORD high)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

// Where a host lock of a Windows range ends: below the share marks.
off_t ClipEnd(uint64_t offset, uint64_t length)
{
    // Compares the length with the space left instead of adding first, so a huge range can't wrap.
    // With an offset 10 below the limit and a length of 20, the end is the limit itself. An offset
    // past the limit yields an end that is not above the offset, which callers read as an empty
    // range.
    const uint64_t limit = static_cast<uint64_t>(winsim::kShareMarkBase);
    const uint64_t end = length > limit - std::min(offset, limit) ? limit : offset + length;
    return static_cast<off_t>(end);
}

// Works with the last byte of each range, not the end after it, so a range that reaches the top of
// the 64-bit space does not wrap to 0. Ranges 0..9 and 10..19 do not overlap: 10 <= 9 is false. An
// empty range overlaps nothing, and the early return also keeps `length - 1` from underflowing.
bool Overlaps(uint64_t aOffset, uint64_t aLength, uint64_t bOffset, uint64_t bLength)
{
    if (aLength == 0 || bLength == 0)
        return false;
    const uint64_t aLast = aOffset + (aLength - 1);
    const uint64_t bLast = bOffset + (bLength - 1);
    return aOffset <= bLast && bOffset <= aLast;
}

// Sets or clears one lock owned by the open file description, so it is shared by duplicated
// handles and conflicts with other opens, even in this process. On failure errno holds the cause,
// which LockFileEx reads.
bool HostLock(int fd, short type, uint64_t offset, uint64_t length, bool wait)
{
    const off_t end = ClipEnd(offset, length);
    // This also catches a length of 0, which must not reach fcntl: there an l_len of 0 means "to
    // the end of the file, however far it grows".
    if (static_cast<uint64_t>(end) <= offset)
        return true;  // beyond what files can hold: tracked by the open alone
    // Zeroing matters beyond tidiness: the F_OFD_* commands require l_pid to be 0.
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = end - static_cast<off_t>(offset);
    // A signal can interrupt a waiting lock; EINTR therefore starts the wait again and is not
    // reported as a failure.
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Whether reading (or writing) the range collides with a lock of another
// open, or (writing) with a shared lock of this open. Caller holds the mutex.
bool RangeLocked(const winsim::OpenFile& open, uint64_t offset, uint64_t length, bool write)
{
    if (length == 0)
        return false;
    // The host probe below can't see this open's own locks, because locks of one description never
    // conflict with each other. The list therefore has to answer for a write over a shared lock of
    // this same open; an exclusive lock of its own does not stop it.
    if (write)
        for (const auto& lock : open.locks)
            if (!lock.exclusive && Overlaps(lock.offset, lock.length, offset, length))
                return true;
    const off_t end = ClipEnd(offset, length);
    if (static_cast<uint64_t>(end) <= offset)
        return false;
    struct flock probe = {};
    // The probe asks which lock would be refused: a read lock collides only with exclusive locks
    // of others, a write lock with shared ones too. Nothing is locked by asking.
    probe.l_type = write ? F_WRLCK : F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(offset);
    probe.l_len = end - static_cast<off_t>(offset);
    if (::fcntl(open.fd, F_OFD_GETLK, &probe) != 0)
        return false;
    // The kernel rewrites l_type to F_UNLCK when the lock could be placed; otherwise it fills in
    // the lock that stands in the way.
    return probe.l_type != F_UNLCK;
}

// Applies only to opens with FILE_FLAG_NO_BUFFERING, where both offset and size must be whole
// sectors. With 512-byte sectors, offset 1024 and size 4096 pass, while offset 100 fails.
bool Aligned(const winsim::OpenFile& open, uint64_t offset, uint64_t size)
{
    if ((open.flags & FILE_FLAG_NO_BUFFERING) == 0)
        return true;
    // A sector size of 0 would divide by zero in the next step, so it falls back to 512.
    const uint64_t unit = open.sectorSize == 0 ? 512 : open.sectorSize;
    return offset % unit == 0 && size % unit == 0;
}

// The byte offset of an OVERLAPPED record.
uint64_t OffsetOf(const OVERLAPPED* overlapped)
{
    return Combine(overlapped->Offset, overlapped->OffsetHigh);
}

// Pipe or device transfer (the position is the stream's own).
BOOL StreamRead(int fd, LPVOID buffer, DWORD size, LPDWORD bytesRead)
{
    // Makes one successful read and returns what it got, which may be less than asked; looping for
    // the full size would block on a pipe whose writer has paused.
    ssize_t got = 0;
    do
        got = ::read(fd, buffer, size);
    while (got < 0 && errno == EINTR);
    // A named pipe is a socket (pipe/named_pipes.cpp): a server that went
    // away with bytes unread resets it, which Windows also calls broken.
    if (got < 0)
        return Fail(errno == ECONNRESET ? ERROR_BROKEN_PIPE : winsim::FileErrnoToWin32(errno));
    // Zero bytes from a pipe or socket mean the other end has closed, which Windows reports as an
    // error. From a terminal or the null device the same result is an ordinary end of input and
    // succeeds with a count of 0. A request for 0 bytes proves nothing, so it is left out.
    if (got == 0 && size > 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
            return Fail(ERROR_BROKEN_PIPE);
    }
    if (bytesRead != nullptr)
        *bytesRead = static_cast<DWORD>(got);
    return TRUE;
}

// Writing to a pipe whose reader has gone must fail with an error, not end
// the process.
void IgnoreSigpipe()
{
    // Runs once per process, on the first stream write. Only the default action is replaced, so a
    // handler the program has installed stays in force.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGPIPE, SIG_IGN);
    });
}

// Repeats short writes until the whole buffer is out. After a failure the caller still learns how
// many bytes went before it, and a reader that has gone gives ERROR_NO_DATA instead of the
// ERROR_BROKEN_PIPE used on the reading side.
BOOL StreamWrite(int fd, LPCVOID buffer, DWORD size, LPDWORD bytesWritten)
{
    IgnoreSigpipe();
    DWORD done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, static_cast<const char*>(buffer) + done, size - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            if (bytesWritten != nullptr)
                *bytesWritten = done;
            return Fail(errno == EPIPE || errno == ECONNRESET ? ERROR_NO_DATA : winsim::FileErrnoToWin32(errno));
        }
        done += static_cast<DWORD>(put);
    }
    if (bytesWritten != nullptr)
        *bytesWritten = done;
    return TRUE;
}

// The kernel's position is the only copy, so duplicated handles share it without extra
// bookkeeping. The disk paths read it and later move it under the open's mutex, which makes the
// two steps one for other users of the same open. On failure errno is left for the caller.
bool CurrentPosition(int fd, uint64_t& position)
{
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0)
        return false;
    position = static_cast<uint64_t>(at);
    return true;
}

// --- opening ---

bool ParentIsFolder(const std::string& host)
{
    // Tells ERROR_PATH_NOT_FOUND from ERROR_FILE_NOT_FOUND later on. A name without a slash is
    // relative to the current folder and passes; "/a" has its slash at 0 and needs "/" spelled
    // out, since the substring would be empty. stat follows links, so a link to a folder counts as
    // one.
    const size_t slash = host.find_last_of('/');
    if (slash == std::string::npos)
        return true;
    struct stat st;
    return ::stat(slash == 0 ? "/" : host.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// TRUNCATE_EXISTING is absent here and OPEN_ALWAYS is absent from Truncates; CREATE_ALWAYS is in
// both, because it makes a missing file and empties an existing one.
bool Creates(DWORD disposition)
{
    return disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
}

bool Truncates(DWORD disposition)
{
    return disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
}

// Opens (or creates) one data file for a Windows open. `created` tells
// whether it is new. -1 with the Win32 error in `error`.
int OpenData(const std::string& path, DWORD disposition, DWORD access, bool readOnlyAttribute, bool outside,
             bool& created, DWORD& error)
{
    created = false;
    // This return does not touch `error`, so on failure the caller's preset value is what gets
    // reported.
    if (outside)
        return ::open(path.c_str(), O_CLOEXEC | O_NOCTTY | O_RDONLY);  // read-only: checked by the caller
    const bool wantsWrite = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    const int base = O_CLOEXEC | O_NOCTTY;
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && Creates(disposition)) {
        // O_EXCL makes `created` true only when this very call made the file; a file that appears
        // after the stat gives EEXIST and is opened below as an existing one. Mode 0444 limits
        // later opens only: the descriptor returned here can still write to the new read-only
        // file.
        const int fd = ::open(path.c_str(), base | O_RDWR | O_CREAT | O_EXCL, readOnlyAttribute ? 0444 : 0666);
        if (fd >= 0) {
            created = true;
            return fd;
        }
        if (errno != EEXIST) {
            error = errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : winsim::FileErrnoToWin32(errno);
            return -1;
        }
    }
    // Asks for reading and writing even when the caller wants less. The host refuses an exclusive
    // lock on a descriptor that can't write, and LockFileEx may want one through a handle opened
    // for reading. What the handle may do is decided by OpenFile::access, not by the descriptor's
    // mode.
    int fd = ::open(path.c_str(), base | O_RDWR);
    // Falls back to a read-only descriptor if the host forbids writing and the caller needs none.
    // A truncating disposition gets no fallback, as ftruncate needs a writable descriptor.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY) && !wantsWrite && !Truncates(disposition))
        fd = ::open(path.c_str(), base | O_RDONLY);
    if (fd < 0)
        error = errno == ENOENT || errno == ENOTDIR ? winsim::PathErrorOf(errno, path) : winsim::FileErrnoToWin32(errno);
    return fd;
}

// Owns a descriptor across the many early returns of OpenParsed. Release hands it over and leaves
// -1 behind, so the destructor then closes nothing.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Takes a parsed path through its checks, the host open, the share claim, truncation and finally
// the handle. The order matters: refusals based on the path come before anything is created, and
// existing data is emptied only after other opens have agreed. `createdAction` may be null.
HANDLE OpenParsed(const ParsedPath& path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flagsAndAttributes,
                  bool inheritable, DWORD* createdAction)
{
    // The upper twelve bits are flags and the lower sixteen are attributes; bits 16 to 19 go to
    // neither. For example 0x04000080 splits into 0x04000000 (delete on close) and 0x80 (normal).
    const DWORD flags = flagsAndAttributes & 0xFFF00000u;
    const DWORD attributes = flagsAndAttributes & 0x0000FFFFu;
    DWORD mapped = winsim::MapFileAccess(access);
    // Deleting on close needs the DELETE right even if the caller did not name it. Adding it here
    // also makes the open take part in the share check as a deleter.
    if ((flags & FILE_FLAG_DELETE_ON_CLOSE) != 0)
        mapped |= DELETE;
    if (createdAction != nullptr)
        *createdAction = 0;

    // Its `fd` stays -1 until the open has succeeded. The destructor does nothing in that state,
    // so an early return can't delete the file although deleteOnClose is already set.
    auto open = std::make_shared<winsim::OpenFile>();
    open->access = mapped;
    open->shareMode = shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    open->flags = flags;
    open->driveLetter = path.drive;
    open->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;

    if (path.nullDevice) {
        const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return FailHandle(winsim::FileErrnoToWin32(errno));
        open->fd = fd;
        open->kind = winsim::FileKind::Char;
        open->deleteOnClose = false;
        ::SetLastError(NO_ERROR);
        return winsim::InsertFileHandle(std::move(open), inheritable);
    }

    // The right to a file's SACL comes only with the security privilege.
    if ((access & ACCESS_SYSTEM_SECURITY) != 0 &&
        !winsim::sec::PrivilegeEnabled(winsim::CallerIdentity(), L"SeSecurityPrivilege"))
        return FailHandle(ERROR_PRIVILEGE_NOT_HELD);

    struct stat entry;
    // lstat sees a link itself, and only then is it followed, unless the caller asked for the
    // reparse point. A link whose target is gone therefore counts as missing when followed, but
    // exists when opened as a link.
    bool exists = ::lstat(path.host.c_str(), &entry) == 0;
    const bool isLink = exists && S_ISLNK(entry.st_mode);
    if (isLink && (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0)
        exists = ::stat(path.host.c_str(), &entry) == 0;  // through the link
    const bool linkItself = isLink && (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    const bool isFolder = exists && !linkItself && S_ISDIR(entry.st_mode);

    if (!exists && !ParentIsFolder(path.host))
        return FailHandle(ERROR_PATH_NOT_FOUND);
    // Nothing outside the machine root (the read-only "Z:" drive, or where a
    // link leads out) is changed: such a file opens for reading only.
    const bool changes = (mapped & (FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA |
                                    DELETE | WRITE_DAC | WRITE_OWNER)) != 0 ||
                         (!exists && Creates(disposition)) || Truncates(disposition) || open->deleteOnClose;
    // CheckWritable leaves its reason in the last error. For an open that only reads, being
    // outside is no failure, so the earlier value is put back.
    const DWORD savedError = ::GetLastError();
    const bool outside = !winsim::CheckWritable(path.host, !linkItself);
    if (outside && changes)
        return FailHandle(::GetLastError());
    ::SetLastError(savedError);
    // These checks belong to the main file's own data. Opens of a named stream have their
    // existence checks further down, against the stream's data file.
    if (path.stream.empty()) {
        if (exists && disposition == CREATE_NEW)
            return FailHandle(ERROR_FILE_EXISTS);
        // A folder opens only with backup semantics, and it has no data to truncate. CREATE_NEW on
        // an existing folder has already failed above with ERROR_FILE_EXISTS.
        if (isFolder) {
            if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || Truncates(disposition))
                return FailHandle(ERROR_ACCESS_DENIED);
        } else if (path.trailingSeparator && (exists || Creates(disposition))) {
            // A final separator names a folder: a file there, or a new file,
            // is a bad name; nothing there is simply not found (below).
            return FailHandle(ERROR_INVALID_NAME);
        }
        if (!exists && !Creates(disposition))
            return FailHandle(winsim::PathErrorOf(ENOENT, path.host));
        // An encrypted file's data is its user's alone.
        constexpr DWORD kDataRights = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE;
        if (exists && !isFolder && !linkItself && (mapped & kDataRights) != 0 &&
            winsim::EncryptionDeniesData(path.host))
            return FailHandle(ERROR_ACCESS_DENIED);
        const bool readOnly = exists && !isFolder && !linkItself && winsim::IsReadOnlyEntry(path.host);
        if (readOnly && ((mapped & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0 || Truncates(disposition) ||
                         open->deleteOnClose))
            return FailHandle(ERROR_ACCESS_DENIED);
    }

    bool created = false;
    int fd = -1;
    // This preset is the error of a failed open outside the machine root, where OpenData sets none
    // of its own.
    DWORD error = ERROR_ACCESS_DENIED;
    if (linkItself) {
        // O_PATH with O_NOFOLLOW gives a descriptor for the link itself. It can be examined with
        // fstat but not read, written or locked.
        fd = ::open(path.host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        open->kind = winsim::FileKind::Disk;
    } else if (isFolder && path.stream.empty()) {
        fd = ::open(path.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        open->kind = winsim::FileKind::Directory;
    } else if (path.stream.empty()) {
        fd = OpenData(path.host, disposition, mapped, (attributes & FILE_ATTRIBUTE_READONLY) != 0, outside, created,
                      error);
        if (fd < 0)
            return FailHandle(error);
        // The name may have been replaced by a folder between the checks.
        struct stat opened;
        if (::fstat(fd, &opened) == 0 && S_ISDIR(opened.st_mode)) {
            ::close(fd);
            return FailHandle(ERROR_ACCESS_DENIED);
        }
    } else {
        // A named stream: the main file first (made when the disposition
        // creates), then the stream's own data file.
        if (!exists && !Creates(disposition))
            return FailHandle(winsim::PathErrorOf(ENOENT, path.host));
        bool mainCreated = false;
        if (!exists) {
            // Makes the main file only to learn its identity, which names the stream folder; the
            // guard closes this descriptor at the end of the block. OPEN_ALWAYS accepts a file
            // that someone else made in the meantime, and `mainCreated` then stays false.
            FdGuard main(OpenData(path.host, OPEN_ALWAYS, FILE_WRITE_DATA, false, false, mainCreated, error));
            if (main.Get() < 0)
                return FailHandle(error);
            ::fstat(main.Get(), &entry);
            // A new file may have been given the inode number of a deleted one, whose streams must
            // not show up on it.
            if (mainCreated)
                RemoveStreamFolder(entry.st_dev, entry.st_ino);
        }
        const std::string folder = StreamFolder(entry.st_dev, entry.st_ino);
        ::mkdir(winsim::MachinePath("streams").c_str(), 0777);
        ::mkdir(folder.c_str(), 0777);
        const std::string file = StreamFile(folder, path.stream);
        struct stat streamStat;
        const bool streamExists = ::stat(file.c_str(), &streamStat) == 0;
        if (streamExists && disposition == CREATE_NEW)
            return FailHandle(ERROR_FILE_EXISTS);
        if (!streamExists && !Creates(disposition))
            return FailHandle(ERROR_FILE_NOT_FOUND);
        fd = OpenData(file, disposition, mapped, false, false, created, error);
        if (fd < 0)
            return FailHandle(error);
        // Making the main file counts as creating, so the caller is told of a creation in either
        // case.
        created = created || mainCreated;
    }
    if (fd < 0)
        return FailHandle(winsim::FileErrnoToWin32(errno));
    // From here on each return closes the descriptor, and with it the share marks placed on it,
    // until Release passes it to the OpenFile.
    FdGuard guard(fd);

    struct stat opened;
    if (::fstat(fd, &opened) != 0)
        return FailHandle(winsim::FileErrnoToWin32(errno));
    // `opened` is the data file behind the descriptor and `main` is the file the name belongs to.
    // They differ only for a named stream, where device and inode must be the main file's so that
    // the destructor finds the right stream folder.
    struct stat main = opened;
    if (!path.stream.empty())
        ::stat(path.host.c_str(), &main);
    open->device = main.st_dev;
    open->inode = main.st_ino;
    if (created && path.stream.empty())
        RemoveStreamFolder(opened.st_dev, opened.st_ino);  // left by an earlier file of that identity

    // An O_PATH descriptor takes no locks, so a link opened as itself has no part in sharing.
    if (!linkItself) {
        // Claiming tests for conflicts and then places marks in separate calls, so the guard is
        // taken first and covers truncation too. It uses the data file's identity, which means
        // that two streams of one file are shared independently.
        winsim::ShareGuard shareGuard(opened.st_dev, opened.st_ino);
        if (!winsim::ClaimShareAccess(fd, mapped, shareMode)) {
            // A refused open must leave no new empty file behind. The last error is the one
            // ClaimShareAccess has set.
            if (created)
                ::unlink(path.stream.empty() ? path.host.c_str()
                                             : StreamFile(StreamFolder(main.st_dev, main.st_ino), path.stream).c_str());
            return INVALID_HANDLE_VALUE;
        }
        // Emptying waits for the sharing check: a refused open leaves the
        // other writer's data alone.
        if (!created && Truncates(disposition) && open->kind == winsim::FileKind::Disk && ::ftruncate(fd, 0) != 0)
            return FailHandle(winsim::FileErrnoToWin32(errno));
    }
    // Without a drive the default of 512 bytes stays in place.
    if (path.drive != 0)
        open->sectorSize = winsim::DriveSectorSize(path.drive);
    // The OpenFile owns the descriptor from here, so its destructor now closes it and does any
    // pending delete.
    open->fd = guard.Release();
    {
        std::lock_guard lock(open->mutex);
        open->hostPath = path.host;
        open->windowsPath = path.windowsPath;
        open->streamName = path.stream;
    }
    if (createdAction != nullptr)
        *createdAction = created ? 2 /* FILE_CREATED */ : (Truncates(disposition) ? 3 /* FILE_OVERWRITTEN */ : 1);
    // Both dispositions succeed on an existing file but report ERROR_ALREADY_EXISTS as the last
    // error, which is how a Win32 caller tells opened from created. It is computed here and set
    // after the handle is inserted, so the steps in between can't overwrite it.
    const bool existed = !created && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    if (created && path.stream.empty())
        winsim::JournalChange(path.host, USN_REASON_FILE_CREATE);
    HANDLE handle = winsim::InsertFileHandle(std::move(open), inheritable);
    ::SetLastError(existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
    return handle;
}

}  // namespace

// Compares with the current standard handles, so a stream redirected through SetStdHandle is
// recognised by its new value. The ids run down from -10: i = 1 asks for -11, the standard output,
// and returns descriptor 1.
int winsim::StdFd(HANDLE handle)
{
    for (int i = 0; i < 3; ++i)
        if (handle == ::GetStdHandle(static_cast<DWORD>(-10 - i)))
            return i;
    return -1;
}

// --- the open and its handles ---

winsim::OpenFile::~OpenFile()
{
    if (fd < 0)
        return;
    // The host path is empty for opens without a file name, such as the null device, and there is
    // then nothing to delete.
    if ((deleteOnClose || deletePending) && !hostPath.empty()) {
        struct stat mine;
        struct stat named;
        const bool stillOurs = ::fstat(fd, &mine) == 0;
        // Deleting through a stream's handle removes that stream alone; the main file and its
        // other streams stay.
        if (!streamName.empty()) {
            if (stillOurs)
                ::unlink(StreamFile(StreamFolder(device, inode), streamName).c_str());
        } else if (stillOurs && ::lstat(hostPath.c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
                   named.st_ino == mine.st_ino) {
            // Reached only when the name still leads to the file this open holds. If another file
            // has taken the name since, the identities differ and it is left alone.
            if (S_ISDIR(named.st_mode)) {
                ::rmdir(hostPath.c_str());  // kept when not empty, as Windows does
            } else if (::unlink(hostPath.c_str()) == 0 && named.st_nlink <= 1) {
                // `named` was read before the unlink, so a link count of 1 means the last name is
                // now gone. With other hard links the file lives on and keeps its streams.
                RemoveStreamFolder(named.st_dev, named.st_ino);
            }
        }
    }
    ::close(fd);
}

// The static cast depends on asking for ObjectType::File; a null result stays null through it.
std::shared_ptr<winsim::FileHandleObject> winsim::LookupFileHandle(HANDLE handle)
{
    return std::static_pointer_cast<FileHandleObject>(LookupObject(handle, ObjectType::File));
}

HANDLE winsim::InsertFileHandle(std::shared_ptr<OpenFile> open, bool inheritable)
{
    return InsertObject(std::make_shared<FileHandleObject>(std::move(open), inheritable));
}

// Afterwards the rest of the code can test specific rights alone. GENERIC_READ with DELETE,
// 0x80010000, becomes 0x130089: the file read rights 0x120089 plus DELETE. MAXIMUM_ALLOWED is
// treated as a request for full access, and rights that were already specific pass through
// unchanged.
DWORD winsim::MapFileAccess(DWORD access)
{
    DWORD mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (access & GENERIC_READ)
        mapped |= FILE_GENERIC_READ;
    if (access & GENERIC_WRITE)
        mapped |= FILE_GENERIC_WRITE;
    if (access & GENERIC_EXECUTE)
        mapped |= FILE_GENERIC_EXECUTE;
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
        mapped |= FILE_ALL_ACCESS;
    return mapped;
}

// Several host errors share one Win32 code, so the mapping can't be reversed, and an error not
// listed becomes ERROR_INVALID_PARAMETER. ENOENT always means a missing file here; code that must
// tell a missing folder apart uses PathErrorOf first. Pass errno in before another host call can
// change it.
DWORD winsim::FileErrnoToWin32(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case ETXTBSY:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EPIPE:
        return ERROR_NO_DATA;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case ESPIPE:
    case ENOTSUP:
        return ERROR_INVALID_FUNCTION;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// Each open leaves two kinds of marks on the file: what it does and what it denies to others. A
// newcomer is checked both ways, its wishes against others' denials and its denials against
// others' use.
bool winsim::ClaimShareAccess(int fd, DWORD access, DWORD shareMode)
{
    const bool reads = (access & (FILE_READ_DATA | FILE_EXECUTE)) != 0;
    const bool writes = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    const bool deletes = (access & DELETE) != 0;
    if (!reads && !writes && !deletes)
        return true;  // attributes, synchronize, read-control: no part in sharing
    const bool denyRead = (shareMode & FILE_SHARE_READ) == 0;
    const bool denyWrite = (shareMode & FILE_SHARE_WRITE) == 0;
    const bool denyDelete = (shareMode & FILE_SHARE_DELETE) == 0;
    // Suppose one open reads and shares reading only: it holds the read, deny-write and
    // deny-delete marks. A second open that writes meets deny-write and fails. One that reads but
    // does not share reading fails as well, because its own denial meets the first open's read
    // mark.
    const bool conflict = (reads && OtherHolds(fd, kDenyReadMark)) || (writes && OtherHolds(fd, kDenyWriteMark)) ||
                          (deletes && OtherHolds(fd, kDenyDeleteMark)) || (denyRead && OtherHolds(fd, kReadMark)) ||
                          (denyWrite && OtherHolds(fd, kWriteMark)) || (denyDelete && OtherHolds(fd, kDeleteMark));
    if (conflict) {
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    // After one mark fails the others are skipped. Marks already placed are not undone here; they
    // go when the caller closes the descriptor, so a failed claim must be followed by a close.
    bool marked = HoldMark(fd, kOpenMark);
    if (reads)
        marked = marked && HoldMark(fd, kReadMark);
    if (writes)
        marked = marked && HoldMark(fd, kWriteMark);
    if (deletes)
        marked = marked && HoldMark(fd, kDeleteMark);
    if (denyRead)
        marked = marked && HoldMark(fd, kDenyReadMark);
    if (denyWrite)
        marked = marked && HoldMark(fd, kDenyWriteMark);
    if (denyDelete)
        marked = marked && HoldMark(fd, kDenyDeleteMark);
    if (!marked) {
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    return true;
}

// Relies on the marks ClaimShareAccess leaves. An open for attributes only places none and so
// never stands in the way of a deletion.
bool winsim::OtherOpenDeniesDelete(int fd)
{
    return OtherHolds(fd, kDenyDeleteMark);
}

HANDLE winsim::OpenHostFile(const std::string& hostPath, const std::wstring& windowsPath, DWORD access,
                            DWORD shareMode, DWORD disposition, DWORD flagsAndAttributes, bool inheritable,
                            DWORD* createdAction)
{
    ParsedPath path;
    path.host = hostPath;
    path.windowsPath = windowsPath;
    // The drive letter is read back from the host path: the character after "drive_" in
    // ".../drive_c/a.txt" is 'c' and gives 'C'. It decides which drive's sector size and free
    // space apply to the open.
    const std::string drives = MachinePath("drive_");
    if (hostPath.rfind(drives, 0) == 0 && hostPath.size() > drives.size())
        path.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(hostPath[drives.size()])));
    return OpenParsed(path, access, shareMode, disposition, flagsAndAttributes, inheritable, createdAction);
}

// --- Win32 calls ---

HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE)
{
    if (fileName == nullptr)
        return FailHandle(ERROR_INVALID_PARAMETER);
    // The dispositions are the consecutive values 1 to 5, so two comparisons cover them all.
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING)
        return FailHandle(ERROR_INVALID_PARAMETER);
    const bool inheritable = attributes != nullptr && attributes->bInheritHandle;
    // Volumes and named pipes are recognised before ParsePath because they are opened by code of
    // their own and not as host files.
    if (winsim::IsVolumeDevicePath(fileName))
        return winsim::OpenVolumeDevice(fileName, desiredAccess, shareMode, creationDisposition, inheritable);
    if (winsim::IsNamedPipePath(fileName))
        return winsim::OpenNamedPipeClient(fileName, desiredAccess, inheritable);
    ParsedPath path;
    DWORD error = 0;
    if (!ParsePath(fileName, path, error))
        return FailHandle(error);
    return OpenParsed(path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes, inheritable, nullptr);
}

// The name is read as UTF-8, not in an ANSI code page. The converted string is a temporary that
// lives until CreateFileW returns.
HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile)
{
    if (fileName == nullptr)
        return FailHandle(ERROR_INVALID_PARAMETER);
    return CreateFileW(winsim::Utf8ToWide(fileName).c_str(), desiredAccess, shareMode, attributes,
                       creationDisposition, flagsAndAttributes, templateFile);
}

// Disk files are read at an explicit offset, pipes and devices in stream order. Without an
// OVERLAPPED record the shared position supplies the offset and moves on; with one the position is
// left as it was. The work is finished before the call returns in both cases.
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    if (bytesRead != nullptr)
        *bytesRead = 0;
    if (buffer == nullptr && bytesToRead > 0)
        return Fail(ERROR_INVALID_PARAMETER);
    Target target;
    if (!Resolve(file, target))
        return Fail(ERROR_INVALID_HANDLE);
    if (!IsDiskFile(target)) {
        if (target.open != nullptr && target.open->kind == winsim::FileKind::Directory)
            return Fail(ERROR_INVALID_FUNCTION);
        // A local count is used because `bytesRead` may be null while the OVERLAPPED record still
        // needs the number.
        DWORD got = 0;
        const BOOL ok = StreamRead(target.fd, buffer, bytesToRead, &got);
        if (bytesRead != nullptr)
            *bytesRead = got;
        Complete(overlapped, ok ? 0 : ::GetLastError(), got);
        return ok;
    }
    winsim::OpenFile& open = *target.open;
    if ((open.access & FILE_READ_DATA) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    // Held from finding the offset until the position has moved, so two threads reading through
    // the same open get successive parts and not the same bytes twice.
    std::lock_guard lock(open.mutex);
    uint64_t offset = 0;
    if (overlapped != nullptr)
        offset = OffsetOf(overlapped);
    else if (!CurrentPosition(open.fd, offset))
        return Fail(winsim::FileErrnoToWin32(errno));
    if (!Aligned(open, offset, bytesToRead))
        return Fail(ERROR_INVALID_PARAMETER);
    if (RangeLocked(open, offset, bytesToRead, false))
        return Fail(ERROR_LOCK_VIOLATION);
    DWORD done = 0;
    // Reading stops at kShareMarkBase, the start of the range set aside for share marks. A short
    // pread is continued, and 0 bytes mean the end of the file.
    while (done < bytesToRead && offset + done < static_cast<uint64_t>(winsim::kShareMarkBase)) {
        const ssize_t got =
            ::pread(open.fd, static_cast<char*>(buffer) + done, bytesToRead - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Fail(winsim::FileErrnoToWin32(errno));
        }
        if (got == 0)
            break;
        done += static_cast<DWORD>(got);
    }
    if (overlapped == nullptr)
        ::lseek(open.fd, static_cast<off_t>(offset + done), SEEK_SET);
    if (bytesRead != nullptr)
        *bytesRead = done;
    // The end of the file is an error only for positional reads. In a file of 100 bytes, a
    // sequential read of 20 at position 90 succeeds with 10, and the next succeeds with 0; a read
    // at offset 100 through an OVERLAPPED record fails with ERROR_HANDLE_EOF.
    if (overlapped != nullptr && done == 0 && bytesToRead > 0) {
        Complete(overlapped, 0xC0000011 /* end of file */, 0);
        return Fail(ERROR_HANDLE_EOF);
    }
    Complete(overlapped, 0, done);
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped)
{
    if (bytesWritten != nullptr)
        *bytesWritten = 0;
    if (buffer == nullptr && bytesToWrite > 0)
        return Fail(ERROR_INVALID_PARAMETER);
    Target target;
    if (!Resolve(file, target))
        return Fail(ERROR_INVALID_HANDLE);
    if (!IsDiskFile(target)) {
        if (target.open != nullptr && target.open->kind == winsim::FileKind::Directory)
            return Fail(ERROR_INVALID_FUNCTION);
        DWORD put = 0;
        const BOOL ok = StreamWrite(target.fd, buffer, bytesToWrite, &put);
        if (bytesWritten != nullptr)
            *bytesWritten = put;
        Complete(overlapped, ok ? 0 : ::GetLastError(), put);
        return ok;
    }
    winsim::OpenFile& open = *target.open;
    // An open with the append right but not the write right puts all its data at the end, whatever
    // offset or position is given.
    const bool appendOnly = (open.access & FILE_WRITE_DATA) == 0;
    if ((open.access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    // Taken before the size is read, so two appends through the same open can't pick the same end.
    std::lock_guard lock(open.mutex);
    uint64_t size = 0;
    if (!FileSize(open.fd, size))
        return Fail(winsim::FileErrnoToWin32(errno));
    uint64_t offset = 0;
    // An offset with both halves all ones is the Win32 way to ask for an append through an
    // ordinary write handle.
    const bool toEnd = appendOnly || (overlapped != nullptr && overlapped->Offset == 0xFFFFFFFF &&
                                      overlapped->OffsetHigh == 0xFFFFFFFF);
    if (toEnd)
        offset = size;
    else if (overlapped != nullptr)
        offset = OffsetOf(overlapped);
    else if (!CurrentPosition(open.fd, offset))
        return Fail(winsim::FileErrnoToWin32(errno));
    if (!Aligned(open, offset, bytesToWrite))
        return Fail(ERROR_INVALID_PARAMETER);
    // File data must stay below the share marks; otherwise byte-range locks and marks would fall
    // on the same bytes.
    if (offset + bytesToWrite > static_cast<uint64_t>(winsim::kShareMarkBase))
        return Fail(ERROR_DISK_FULL);
    if (RangeLocked(open, offset, bytesToWrite, true))
        return Fail(ERROR_LOCK_VIOLATION);
    if (!RoomFor(open, offset + bytesToWrite))
        return Fail(ERROR_DISK_FULL);
    DWORD done = 0;
    // A short write is continued until everything is written or the host
    // refuses; nothing is dropped silently.
    while (done < bytesToWrite) {
        const ssize_t put = ::pwrite(open.fd, static_cast<const char*>(buffer) + done, bytesToWrite - done,
                                     static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            // The error is translated before lseek runs, since that call could overwrite errno.
            // The position then moves past the bytes that did get written, matching the reported
            // count.
            const DWORD error = winsim::FileErrnoToWin32(errno);
            if (overlapped == nullptr)
                ::lseek(open.fd, static_cast<off_t>(offset + done), SEEK_SET);
            if (bytesWritten != nullptr)
                *bytesWritten = done;
            return Fail(error);
        }
        done += static_cast<DWORD>(put);
    }
    if (overlapped == nullptr)
        ::lseek(open.fd, static_cast<off_t>(offset + done), SEEK_SET);
    // One journal record stands for all writes of this open. The flag is in the OpenFile, so
    // duplicated handles share it, and a write of 0 bytes does not use it up.
    if (!open.journaledWrite && done > 0) {
        open.journaledWrite = true;
        winsim::JournalChange(open.hostPath, USN_REASON_DATA_OVERWRITE);
    }
    if (bytesWritten != nullptr)
        *bytesWritten = done;
    Complete(overlapped, 0, done);
    return TRUE;
}

// Asks the host about the descriptor instead of the recorded kind, so it works for standard
// streams as well. A socket counts as a pipe because named pipes are sockets here, and a folder
// comes out as a disk file. Clearing the last error lets callers tell a real answer from a
// failure.
DWORD WINAPI GetFileType(HANDLE file)
{
    Target target;
    struct stat info {};
    if (!Resolve(file, target) || ::fstat(target.fd, &info) != 0) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    ::SetLastError(NO_ERROR);
    if (S_ISCHR(info.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_DISK;
}

BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod)
{
    Target target;
    if (!Resolve(file, target) || target.open == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    // Pipes and devices have no position to move. Standard streams were already refused above, as
    // they have no open.
    if (target.open->kind == winsim::FileKind::Pipe || target.open->kind == winsim::FileKind::Char)
        return Fail(ERROR_INVALID_FUNCTION);
    std::lock_guard lock(target.open->mutex);
    int64_t base = 0;
    uint64_t value = 0;
    switch (moveMethod) {
    case FILE_BEGIN:
        break;
    case FILE_CURRENT:
        if (!CurrentPosition(target.fd, value))
            return Fail(winsim::FileErrnoToWin32(errno));
        base = static_cast<int64_t>(value);
        break;
    case FILE_END:
        if (!FileSize(target.fd, value))
            return Fail(winsim::FileErrnoToWin32(errno));
        base = static_cast<int64_t>(value);
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const int64_t moved = distance.QuadPart;
    // Checks before the result is used, so the addition can't overflow; `base` is not negative,
    // which makes the first sum representable. Base 100 with a distance of -150 gives
    // ERROR_NEGATIVE_SEEK, and a sum above INT64_MAX gives ERROR_INVALID_PARAMETER.
    if ((moved < 0 && base + moved < 0) || (moved > 0 && base > INT64_MAX - moved))
        return Fail(moved < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
    const int64_t target64 = base + moved;
    // A folder only gets the computed value back, without a seek. For a disk file, going past the
    // end is allowed and does not make the file grow.
    if (target.open->kind == winsim::FileKind::Disk && ::lseek(target.fd, static_cast<off_t>(target64), SEEK_SET) < 0)
        return Fail(winsim::FileErrnoToWin32(errno));
    if (newPosition != nullptr)
        newPosition->QuadPart = target64;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod)
{
    LARGE_INTEGER move;
    // With a high half, the low half is plain bits and the sign comes from the high one: -1 and -1
    // join to sixty-four one bits, which is -1. Without it, the 32-bit distance is sign-extended.
    move.QuadPart = distanceHigh != nullptr
                        ? static_cast<LONGLONG>(Combine(static_cast<DWORD>(distance), static_cast<DWORD>(*distanceHigh)))
                        : static_cast<LONGLONG>(distance);
    if (distanceHigh == nullptr) {
        // Without the high half the result must fit in 32 bits.
        Target target;
        if (Resolve(file, target) && target.open != nullptr && target.open->kind == winsim::FileKind::Disk) {
            uint64_t base = 0;
            if (moveMethod == FILE_CURRENT)
                CurrentPosition(target.fd, base);
            else if (moveMethod == FILE_END)
                FileSize(target.fd, base);
            const int64_t result = static_cast<int64_t>(base) + move.QuadPart;
            // 0xFFFFFFFF is INVALID_SET_FILE_POINTER, so the largest position that can be returned
            // is 0xFFFFFFFE. From 0xFFFFFFF0, a move of 0x20 would reach 0x100000010 and is
            // refused before the position changes. Bad handles and methods are left to
            // SetFilePointerEx to report.
            if (result > 0xFFFFFFFELL) {
                ::SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_SET_FILE_POINTER;
            }
        }
    }
    LARGE_INTEGER position;
    if (!SetFilePointerEx(file, move, &position, moveMethod))
        return INVALID_SET_FILE_POINTER;
    if (distanceHigh != nullptr)
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position.QuadPart) >> 32);
    // A low half of all ones is also a valid answer: the error tells.
    ::SetLastError(NO_ERROR);
    return static_cast<DWORD>(position.QuadPart);
}

BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size)
{
    if (size == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    Target target;
    if (!Resolve(file, target) || target.open == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    // A folder reports 0 here instead of the size the host keeps for its entries.
    if (target.open->kind == winsim::FileKind::Directory) {
        size->QuadPart = 0;
        return TRUE;
    }
    uint64_t value = 0;
    if (!FileSize(target.fd, value))
        return Fail(winsim::FileErrnoToWin32(errno));
    size->QuadPart = static_cast<LONGLONG>(value);
    return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE file)
{
    Target target;
    if (!Resolve(file, target) || !IsDiskFile(target))
        return Fail(ERROR_INVALID_HANDLE);
    // The position is copied under the mutex, so a seek by another thread after this block no
    // longer affects where the file ends.
    uint64_t position = 0;
    {
        std::lock_guard lock(target.open->mutex);
        if (!CurrentPosition(target.fd, position))
            return Fail(winsim::FileErrnoToWin32(errno));
    }
    return SetEnd(target, position);
}

BOOL WINAPI FlushFileBuffers(HANDLE file)
{
    Target target;
    if (!Resolve(file, target))
        return Fail(ERROR_INVALID_HANDLE);
    if (target.open != nullptr && target.open->kind == winsim::FileKind::Disk &&
        (target.open->access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    // EINVAL comes from descriptors that can't be synced, such as pipes, and EROFS from a
    // read-only file system; neither has data to flush, so both count as success.
    if (::fdatasync(target.fd) != 0 && errno != EINVAL && errno != EROFS)
        return Fail(winsim::FileErrnoToWin32(errno));
    return TRUE;
}

BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                       LPOVERLAPPED overlapped)
{
    if (overlapped == nullptr || reserved != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    Target target;
    if (!Resolve(file, target) || !IsDiskFile(target))
        return Fail(ERROR_INVALID_HANDLE);
    winsim::OpenFile& open = *target.open;
    if ((open.access & (FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA)) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    // The range comes from two places: the offset from the OVERLAPPED record and the length from
    // the arguments.
    const winsim::ByteRangeLock wanted{OffsetOf(overlapped), Combine(lengthLow, lengthHigh),
                                       (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0};
    const bool wait = (flags & LOCKFILE_FAIL_IMMEDIATELY) == 0;
    {
        // The list must be searched first because the host would not refuse: a new lock by the
        // same description replaces its old one where they overlap. With a shared lock on 0..99,
        // an exclusive request for 50..59 is refused here.
        std::lock_guard lock(open.mutex);
        // Within one handle an exclusive lock overlaps nothing, and a shared
        // one overlaps only shared ones.
        for (const auto& held : open.locks)
            if ((wanted.exclusive || held.exclusive) &&
                Overlaps(held.offset, held.length, wanted.offset, wanted.length))
                return Fail(ERROR_LOCK_VIOLATION);
        if (!wait) {
            // EBADF means that the descriptor's mode does not allow this kind of lock, as with an
            // exclusive lock on a read-only descriptor. Other failures are reported as a conflict
            // with another open.
            if (!HostLock(open.fd, wanted.exclusive ? F_WRLCK : F_RDLCK, wanted.offset, wanted.length, false))
                return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ERROR_LOCK_VIOLATION);
            // Ranges for which HostLock did nothing, empty ones or those past the limit, are
            // recorded too, so that UnlockFileEx finds them.
            open.locks.push_back(wanted);
            Complete(overlapped, 0, 0);
            return TRUE;
        }
    }
    // Waiting happens outside the open's lock so its other users go on.
    if (!HostLock(open.fd, wanted.exclusive ? F_WRLCK : F_RDLCK, wanted.offset, wanted.length, true))
        return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ERROR_LOCK_VIOLATION);
    // The list is changed only after the host has granted the lock. `target.object` keeps the open
    // alive during the wait, even if the handle is closed meanwhile.
    std::lock_guard lock(open.mutex);
    open.locks.push_back(wanted);
    Complete(overlapped, 0, 0);
    return TRUE;
}

BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh, LPOVERLAPPED overlapped)
{
    if (overlapped == nullptr || reserved != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    Target target;
    if (!Resolve(file, target) || !IsDiskFile(target))
        return Fail(ERROR_INVALID_HANDLE);
    winsim::OpenFile& open = *target.open;
    const uint64_t offset = OffsetOf(overlapped);
    const uint64_t length = Combine(lengthLow, lengthHigh);
    std::lock_guard lock(open.mutex);
    // Only an exact match of offset and length unlocks; part of a range, or two neighbouring
    // ranges together, give ERROR_NOT_LOCKED. Of several equal locks, one goes per call.
    auto found = std::find_if(open.locks.begin(), open.locks.end(),
                              [&](const auto& held) { return held.offset == offset && held.length == length; });
    if (found == open.locks.end())
        return Fail(ERROR_NOT_LOCKED);
    open.locks.erase(found);
    // Release only the bytes no remaining lock of this open covers (the host
    // merges one description's locks into one).
    std::vector<std::pair<uint64_t, uint64_t>> covered;
    for (const auto& held : open.locks)
        if (Overlaps(held.offset, held.length, offset, length))
            covered.emplace_back(std::max(held.offset, offset),
                                 std::min(held.offset + held.length, offset + length));
    // Sorted by start, the covered pieces can be walked once while `at` marks how far the range
    // has been dealt with. With shared locks on 0..99 and 50..149, unlocking the first leaves
    // 50..99 covered, so only 0..49 is released.
    std::sort(covered.begin(), covered.end());
    uint64_t at = offset;
    for (const auto& [from, to] : covered) {
        if (from > at)
            HostLock(open.fd, F_UNLCK, at, from - at, false);
        // Taking the larger value keeps `at` from moving back when one covered piece lies inside
        // an earlier one.
        at = std::max(at, to);
    }
    // Releases what lies after the last covered piece, or the whole range when no other lock
    // overlaps it.
    if (at < offset + length)
        HostLock(open.fd, F_UNLCK, at, offset + length - at, false);
    return TRUE;
}
