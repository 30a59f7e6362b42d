// The C run time's descriptor I/O over Linux descriptors.
//
// Sharing modes are those of CreateFileW (see share_modes.h): opens of
// either kind see each other's.
#include <io.h>
#include <share.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "file_paths.h"
#include "share_modes.h"
#include "text.h"
#include "winsim/crt_control.h"
#include "winsim/machine.h"

namespace {

using winsim::kDenyDeleteMark;
using winsim::kDenyReadMark;
using winsim::kDenyWriteMark;
using winsim::kOpenMark;
using winsim::kReadMark;
using winsim::kWriteMark;
using winsim::LockByte;
using winsim::OtherHolds;
using winsim::ShareGuard;

constexpr int kIdentityRetries = 100;

std::atomic<uint32_t> g_maxBytesPerWrite{0};
std::atomic<int> g_writeFailure{0};

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd)
    {
        Descriptor old(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The C run time's errno for a failed Linux call on a path.
int PathErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        return ENOENT;
    case EEXIST:
        return EEXIST;
    case EMFILE:
    case ENFILE:
        return EMFILE;
    case ENOSPC:
    case EDQUOT:
        return ENOSPC;
    case EINVAL:
        return EINVAL;
    default:  // links (ELOOP), folders (EISDIR), permissions, read-only media
        return EACCES;
    }
}

// The folder of a path, opened without following a link at it. A link there
// gives EACCES, a missing folder ENOENT.
int OpenFolderOf(const std::string& host, std::string& leaf)
{
    const int dir = winsim::OpenParentFolder(host, leaf);
    if (dir < 0) {
        const int error = errno;
        // A folder that is a link answers "not a folder" to a no-follow open.
        struct stat st;
        const size_t slash = host.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : host.substr(0, slash == 0 ? 1 : slash);
        const bool link = ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        errno = link ? EACCES : PathErrno(error);
        return -1;
    }
    if (leaf.empty() || leaf == "." || leaf == "..") {
        ::close(dir);
        errno = EACCES;
        return -1;
    }
    return dir;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `fd` is still the file the folder names (it may have been removed or
// renamed between the open and the guard).
bool StillNamed(int dir, const std::string& leaf, int fd, struct stat& opened)
{
    struct stat named;
    if (::fstat(fd, &opened) != 0)
        return false;
    if (::fstatat(dir, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return SameFile(opened, named);
}

errno_t OpenShared(const std::string& host, int openFlags, int shareFlags, int permission, int& result)
{
    result = -1;
    const int access = openFlags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
    if (access == (_O_WRONLY | _O_RDWR))
        return EINVAL;
    const bool reads = access != _O_WRONLY;
    const bool writes = access != _O_RDONLY;
    // Nothing outside the machine root is changed (the read-only "Z:" drive,
    // or where a link leads out).
    if ((writes || (openFlags & (_O_CREAT | _O_TRUNC)) != 0) && !winsim::CheckWritable(host))
        return EACCES;
    bool denyRead = false;
    bool denyWrite = false;
    switch (shareFlags) {
    case _SH_DENYRW:
        denyRead = denyWrite = true;
        break;
    case _SH_DENYWR:
        denyWrite = true;
        break;
    case _SH_DENYRD:
        denyRead = true;
        break;
    case _SH_DENYNO:
        break;
    case _SH_SECURE:
        denyWrite = true;
        denyRead = writes;
        break;
    default:
        return EINVAL;
    }

    std::string leaf;
    Descriptor dir(OpenFolderOf(host, leaf));
    if (dir.Get() < 0)
        return errno;

    // The marks are shared locks, which need a readable description: a
    // write-only open is made read-write underneath.
    int linuxFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    if (!writes)
        linuxFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    if (openFlags & _O_CREAT)
        linuxFlags |= O_CREAT;
    if ((openFlags & _O_CREAT) && (openFlags & _O_EXCL))
        linuxFlags |= O_EXCL;
    if (openFlags & _O_APPEND)
        linuxFlags |= O_APPEND;
    const mode_t mode = (permission & _S_IWRITE) ? 0666 : 0444;

    for (int attempt = 0; attempt < kIdentityRetries; ++attempt) {
        Descriptor fd(::openat(dir.Get(), leaf.c_str(), linuxFlags, mode));
        if (fd.Get() < 0) {
            if (errno == EACCES && access == _O_WRONLY) {
                // A write-only file that nobody may read: no marks possible;
                // it is opened as asked and shares everything.
                fd.Reset(::openat(dir.Get(), leaf.c_str(), (linuxFlags & ~O_RDWR) | O_WRONLY, mode));
                if (fd.Get() >= 0) {
                    if ((openFlags & _O_TRUNC) && ::ftruncate(fd.Get(), 0) != 0)
                        return PathErrno(errno);
                    result = fd.Release();
                    return 0;
                }
            }
            return PathErrno(errno);
        }
        struct stat opened;
        if (::fstat(fd.Get(), &opened) != 0)
            return PathErrno(errno);
        if (S_ISDIR(opened.st_mode))
            return EACCES;
        ShareGuard guard(opened.st_dev, opened.st_ino);
        if (!StillNamed(dir.Get(), leaf, fd.Get(), opened))
            continue;  // removed or renamed meanwhile: open what the name is now
        const bool conflict = (reads && OtherHolds(fd.Get(), kDenyReadMark)) ||
                              (writes && OtherHolds(fd.Get(), kDenyWriteMark)) ||
                              (denyRead && OtherHolds(fd.Get(), kReadMark)) ||
                              (denyWrite && OtherHolds(fd.Get(), kWriteMark)) ||
                              OtherHolds(fd.Get(), winsim::kDeleteMark);
        if (conflict)
            return EACCES;
        bool marked = LockByte(fd.Get(), F_RDLCK, winsim::kShareMarkBase + kOpenMark, false);
        if (reads)
            marked = marked && LockByte(fd.Get(), F_RDLCK, winsim::kShareMarkBase + kReadMark, false);
        if (writes)
            marked = marked && LockByte(fd.Get(), F_RDLCK, winsim::kShareMarkBase + kWriteMark, false);
        if (denyRead)
            marked = marked && LockByte(fd.Get(), F_RDLCK, winsim::kShareMarkBase + kDenyReadMark, false);
        if (denyWrite)
            marked = marked && LockByte(fd.Get(), F_RDLCK, winsim::kShareMarkBase + kDenyWriteMark, false);
        // The run time never asks to share deletion.
        marked = marked && LockByte(fd.Get(), F_RDLCK, winsim::kShareMarkBase + kDenyDeleteMark, false);
        if (!marked)
            return EACCES;
        // Emptying waits for the sharing check, as on Windows: a refused open
        // leaves the other writer's data alone.
        if ((openFlags & _O_TRUNC) && writes && ::ftruncate(fd.Get(), 0) != 0)
            return PathErrno(errno);
        result = fd.Release();
        return 0;
    }
    return EACCES;
}

// The checks of removing or renaming a file that may be open: no link is
// followed, a folder or a read-only file refuses, an open file refuses.
enum class EntryKind { kMissing, kLink, kFolder, kFile };

EntryKind Inspect(int dir, const std::string& leaf, struct stat& st)
{
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::kMissing;
    if (S_ISLNK(st.st_mode))
        return EntryKind::kLink;
    if (S_ISDIR(st.st_mode))
        return EntryKind::kFolder;
    return EntryKind::kFile;
}

// The last close of a removed file frees its blocks, and where the file
// system discards freed blocks at once that takes milliseconds per megabyte
// (a rotated 10 MiB log waits tens of milliseconds), while a delete on
// Windows returns at once. So the probe that outlives the name is closed on
// a thread of its own.
void CloseLater(int fd)
{
    struct Closer {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<int> pending;
    };
    // Never destroyed: its thread waits on it until the process ends, and a
    // condition variable must not be destroyed under a waiter.
    static Closer* const closer = [] {
        auto* made = new Closer;
        std::thread([made] {
            for (;;) {
                std::unique_lock<std::mutex> wait(made->lock);
                made->ready.wait(wait, [made] { return !made->pending.empty(); });
                const int next = made->pending.front();
                made->pending.pop_front();
                wait.unlock();
                ::close(next);
            }
        }).detach();
        return made;
    }();
    {
        std::lock_guard<std::mutex> guard(closer->lock);
        closer->pending.push_back(fd);
    }
    closer->ready.notify_one();
}

// Runs `action` while no other open of the file refuses deletion; EACCES when one does.
// With `removes`, a successful action took the file's name away.
template <class Action>
int WhileNotOpen(int dir, const std::string& leaf, Action action, bool removes = false)
{
    for (int attempt = 0; attempt < kIdentityRetries; ++attempt) {
        Descriptor fd(::openat(dir, leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (fd.Get() < 0)
            return action();  // unreadable: nobody opened it through us for reading either
        struct stat opened;
        if (::fstat(fd.Get(), &opened) != 0)
            return action();
        ShareGuard guard(opened.st_dev, opened.st_ino);
        if (!StillNamed(dir, leaf, fd.Get(), opened))
            continue;
        if (OtherHolds(fd.Get(), kDenyDeleteMark)) {
            errno = EACCES;
            return -1;
        }
        const int rc = action();
        if (rc == 0 && removes)
            CloseLater(fd.Release());
        return rc;
    }
    errno = EACCES;
    return -1;
}

int RemoveHostFile(const std::string& host)
{
    if (!winsim::CheckWritable(host, false)) {
        errno = EACCES;
        return -1;
    }
    std::string leaf;
    Descriptor dir(OpenFolderOf(host, leaf));
    if (dir.Get() < 0)
        return -1;
    struct stat st;
    switch (Inspect(dir.Get(), leaf, st)) {
    case EntryKind::kMissing:
        errno = ENOENT;
        return -1;
    case EntryKind::kFolder:
        errno = EACCES;
        return -1;
    case EntryKind::kLink:
        break;  // the link itself goes, never what it points to
    case EntryKind::kFile:
        if ((st.st_mode & S_IWUSR) == 0) {
            errno = EACCES;  // a read-only file
            return -1;
        }
        break;
    }
    const int rc = WhileNotOpen(dir.Get(), leaf, [&] { return ::unlinkat(dir.Get(), leaf.c_str(), 0); }, true);
    if (rc != 0)
        errno = PathErrno(errno);
    return rc == 0 ? 0 : -1;
}

int RenameHostFile(const std::string& from, const std::string& to)
{
    if (!winsim::CheckWritable(from, false) || !winsim::CheckWritable(to, false)) {
        errno = EACCES;
        return -1;
    }
    std::string fromLeaf;
    Descriptor fromDir(OpenFolderOf(from, fromLeaf));
    if (fromDir.Get() < 0)
        return -1;
    std::string toLeaf;
    Descriptor toDir(OpenFolderOf(to, toLeaf));
    if (toDir.Get() < 0)
        return -1;
    struct stat st;
    const EntryKind kind = Inspect(fromDir.Get(), fromLeaf, st);
    if (kind == EntryKind::kMissing) {
        errno = ENOENT;
        return -1;
    }
    const auto rename = [&] {
        const int rc = ::renameat2(fromDir.Get(), fromLeaf.c_str(), toDir.Get(), toLeaf.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EEXIST)
            errno = kind == EntryKind::kFolder ? EEXIST : EACCES;
        return rc;
    };
    const int rc = kind == EntryKind::kFile ? WhileNotOpen(fromDir.Get(), fromLeaf, rename) : rename();
    if (rc != 0 && errno != EEXIST)
        errno = PathErrno(errno);
    return rc == 0 ? 0 : -1;
}

void FillStat(const struct stat& st, struct _stat64& out)
{
    out = {};
    out.st_dev = static_cast<unsigned int>(st.st_dev);
    unsigned short mode = 0;
    if (S_ISDIR(st.st_mode))
        mode |= 0x4000;  // _S_IFDIR
    else if (S_ISREG(st.st_mode))
        mode |= 0x8000;  // _S_IFREG
    else
        mode |= 0x2000;  // _S_IFCHR: devices, pipes
    mode |= 0x0100 | 0x0040;  // readable; "executable" as Windows reports for every file
    if (st.st_mode & S_IWUSR)
        mode |= 0x0080;
    // Windows repeats the owner's bits for the group and the others.
    mode |= (mode & 0x01C0) >> 3 | (mode & 0x01C0) >> 6;
    out.st_mode = mode;
    out.st_nlink = static_cast<short>(st.st_nlink);
    out.st_size = st.st_size;
    out.st_atim.tv_sec = st.st_atim.tv_sec;
    out.st_atim.tv_nsec = st.st_atim.tv_nsec;
    out.st_mtim.tv_sec = st.st_mtim.tv_sec;
    out.st_mtim.tv_nsec = st.st_mtim.tv_nsec;
    out.st_ctim.tv_sec = st.st_ctim.tv_sec;
    out.st_ctim.tv_nsec = st.st_ctim.tv_nsec;
}

errno_t OpenWide(int* descriptor, const std::string& host, int openFlags, int shareFlags, int permission)
{
    if (descriptor == nullptr)
        return EINVAL;
    int fd = -1;
    const errno_t rc = OpenShared(host, openFlags, shareFlags, permission, fd);
    *descriptor = fd;
    if (rc != 0)
        errno = rc;
    return rc;
}

}  // namespace

void winsim::SetMaxBytesPerWrite(uint32_t bytes)
{
    g_maxBytesPerWrite.store(bytes);
}

void winsim::SetWriteFailure(int error)
{
    g_writeFailure.store(error);
}

errno_t _wsopen_s(int* descriptor, const wchar_t* path, int openFlags, int shareFlags, int permission)
{
    if (descriptor != nullptr)
        *descriptor = -1;
    std::string host;
    if (path == nullptr || descriptor == nullptr) {
        errno = EINVAL;
        return EINVAL;
    }
    if (!winsim::ToHostPath(path, host))
        return errno;
    return OpenWide(descriptor, host, openFlags, shareFlags, permission);
}

int _close(int descriptor)
{
    if (descriptor < 0 || ::close(descriptor) != 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int _read(int descriptor, void* buffer, unsigned int count)
{
    if (buffer == nullptr || count > INT_MAX) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer, count);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EINTR) {
            errno = errno == EISDIR ? EACCES : (errno == EBADF ? EBADF : EIO);
            return -1;
        }
    }
}

int _write(int descriptor, const void* buffer, unsigned int count)
{
    if (buffer == nullptr || count > INT_MAX) {
        errno = EINVAL;
        return -1;
    }
    if (const int failure = g_writeFailure.load(); failure != 0) {
        errno = failure;
        return -1;
    }
    const uint32_t cap = g_maxBytesPerWrite.load();
    if (cap != 0 && count > cap)
        count = cap;
    for (;;) {
        const ssize_t n = ::write(descriptor, buffer, count);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EINTR) {
            errno = (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) ? ENOSPC : (errno == EBADF ? EBADF : EIO);
            return -1;
        }
    }
}

long _lseek(int descriptor, long offset, int origin)
{
    // The run time's long is 32 bits on Windows: positions beyond it fail.
    if (offset > INT32_MAX || offset < INT32_MIN) {
        errno = EINVAL;
        return -1;
    }
    const off_t current = ::lseek(descriptor, 0, SEEK_CUR);
    const off_t position = ::lseek(descriptor, offset, origin);
    if (position < 0) {
        errno = errno == EBADF ? EBADF : EINVAL;
        return -1;
    }
    if (position > INT32_MAX) {
        ::lseek(descriptor, current, SEEK_SET);
        errno = EINVAL;
        return -1;
    }
    return static_cast<long>(position);
}

long long _lseeki64(int descriptor, long long offset, int origin)
{
    const off_t position = ::lseek(descriptor, offset, origin);
    if (position < 0) {
        errno = errno == EBADF ? EBADF : EINVAL;
        return -1;
    }
    return position;
}

errno_t _chsize_s(int descriptor, long long size)
{
    if (size < 0) {
        errno = EINVAL;
        return EINVAL;
    }
    if (::ftruncate(descriptor, size) != 0) {
        const int rc = errno == EBADF ? EBADF : (errno == EFBIG || errno == ENOSPC ? ENOSPC : EACCES);
        errno = rc;
        return rc;
    }
    return 0;
}

int _commit(int descriptor)
{
    if (::fsync(descriptor) != 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int _fstat64(int descriptor, struct _stat64* buffer)
{
    if (buffer == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (::fstat(descriptor, &st) != 0) {
        errno = EBADF;
        return -1;
    }
    FillStat(st, *buffer);
    return 0;
}

int _wstat64(const wchar_t* path, struct _stat64* buffer)
{
    std::string host;
    if (buffer == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!winsim::ToHostPath(path, host))
        return -1;
    std::string leaf;
    Descriptor dir(winsim::OpenParentFolder(host, leaf));
    struct stat st;
    const int rc = dir.Get() < 0 ? -1
                   : leaf.empty() ? ::fstat(dir.Get(), &st)
                                  : ::fstatat(dir.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) {
        errno = ENOENT;
        return -1;
    }
    FillStat(st, *buffer);
    return 0;
}

int _wunlink(const wchar_t* path)
{
    std::string host;
    if (!winsim::ToHostPath(path, host))
        return -1;
    return RemoveHostFile(host);
}

int _wrename(const wchar_t* oldName, const wchar_t* newName)
{
    std::string from;
    std::string to;
    if (!winsim::ToHostPath(oldName, from) || !winsim::ToHostPath(newName, to))
        return -1;
    return RenameHostFile(from, to);
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode)
{
    if (path == nullptr || mode == nullptr || (mode[0] != L'r' && mode[0] != L'w' && mode[0] != L'a')) {
        errno = EINVAL;
        return nullptr;
    }
    bool plus = false;
    for (const wchar_t* m = mode + 1; *m != 0; ++m) {
        if (*m == L'+')
            plus = true;
        else if (*m != L'b' && *m != L't') {
            errno = EINVAL;
            return nullptr;
        }
    }
    int flags = plus ? _O_RDWR : (mode[0] == L'r' ? _O_RDONLY : _O_WRONLY);
    if (mode[0] == L'w')
        flags |= _O_CREAT | _O_TRUNC;
    if (mode[0] == L'a')
        flags |= _O_CREAT | _O_APPEND;
    std::string host;
    if (!winsim::ToHostPath(path, host))
        return nullptr;
    int fd = -1;
    // Streams share reading and writing with everyone, as fopen does.
    if (OpenWide(&fd, host, flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0)
        return nullptr;
    const char* linuxMode = mode[0] == L'r' ? (plus ? "r+" : "r") : mode[0] == L'w' ? (plus ? "w+" : "w") : (plus ? "a+" : "a");
    FILE* stream = ::fdopen(fd, linuxMode);
    if (stream == nullptr) {
        ::close(fd);
        errno = EINVAL;
    }
    return stream;
}
