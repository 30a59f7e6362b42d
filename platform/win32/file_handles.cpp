// Win32 file handles over Linux descriptors: CreateFileW with Windows'
// names, dispositions and share modes, positional and sequential I/O,
// mandatory byte-range locks, file information and device controls.
//
// Alternate data streams live in the machine root, one folder per file
// identity ("streams/<device>-<inode>/<name>"), so that they follow renames
// and never show in a listing.
#include "win32/file_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "win32/file_metadata.h"
#include "win32/file_paths.h"
#include "win32/share_modes.h"
#include "win32/text.h"
#include "winsim/machine.h"

namespace {

constexpr const char* kFsFlagsName = winsim::kFsFlagsAttribute;
constexpr DWORD kFsFlagBits = FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED;
constexpr uint64_t kClusterSize = 4096;
constexpr size_t kMaxComponent = 255;

BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

HANDLE FailHandle(DWORD error)
{
    ::SetLastError(error);
    return INVALID_HANDLE_VALUE;
}


// --- paths ---

struct ParsedPath {
    bool nullDevice = false;
    std::string host;          // the main file
    std::wstring windowsPath;  // full path as Windows shows it, stream included
    std::wstring stream;       // empty: the unnamed stream
    bool trailingSeparator = false;
    char drive = 0;
};

bool IsSep(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool IsDriveSpec(const std::wstring& text, size_t at)
{
    return text.size() >= at + 2 && text[at + 1] == L':' && std::iswalpha(text[at]) && text[at] < 128;
}

bool BadNameChar(wchar_t c)
{
    return c < 32 || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*';
}

std::wstring Upper(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// "NUL" and "NUL.ext" name the null device in any folder of a Win32 path.
bool IsNulName(const std::wstring& component)
{
    std::wstring base = Upper(component.substr(0, component.find(L'.')));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    return base == L"NUL";
}

std::vector<std::wstring> SplitComponents(const std::wstring& text, bool literal)
{
    std::vector<std::wstring> parts;
    std::wstring current;
    for (wchar_t c : text) {
        if (c == L'\\' || (!literal && c == L'/')) {
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

// Checks the components, splits a stream suffix off the last one and, for a
// normalised (non-"\\?\") path, trims trailing dots and spaces of the last.
bool CheckComponents(std::vector<std::wstring>& parts, bool literal, std::wstring& stream, DWORD& error)
{
    error = ERROR_INVALID_NAME;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::wstring& part = parts[i];
        const bool last = i + 1 == parts.size();
        if (last) {
            const size_t colon = part.find(L':');
            if (colon != std::wstring::npos) {
                std::wstring rest = part.substr(colon + 1);
                part.resize(colon);
                const size_t typeColon = rest.find(L':');
                if (typeColon != std::wstring::npos) {
                    if (Upper(rest.substr(typeColon + 1)) != L"$DATA")
                        return false;
                    rest.resize(typeColon);
                } else if (rest.empty()) {
                    return false;  // "file:" names nothing
                }
                for (wchar_t c : rest)
                    if (BadNameChar(c) || c == L'/' || c == L'\\')
                        return false;
                if (rest.size() > kMaxComponent)
                    return false;
                stream = rest;
            }
            if (!literal && part != L"." && part != L"..") {
                while (!part.empty() && (part.back() == L'.' || part.back() == L' '))
                    part.pop_back();
            }
            if (part.empty())
                return false;
        }
        for (wchar_t c : part)
            if (BadNameChar(c) || c == L':')
                return false;
        if (part.size() > kMaxComponent)
            return false;
    }
    return true;
}

std::wstring JoinComponents(const std::vector<std::wstring>& parts)
{
    std::wstring out;
    for (const auto& part : parts) {
        out += L'\\';
        out += part;
    }
    return out;
}

// The existing entry of `folder` whose name equals `name` ignoring case, or
// `name` itself when there is none.
std::string MatchEntry(const std::string& folder, const std::string& name)
{
    struct stat st;
    if (::lstat((folder + "/" + name).c_str(), &st) == 0)
        return name;
    std::string found = name;
    if (DIR* list = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(list))
            if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
                found = entry->d_name;
                break;
            }
        ::closedir(list);
    }
    return found;
}

// Resolves a path of CreateFileW; false with the Win32 error in `error`.
bool ParsePath(const std::wstring& name, ParsedPath& parsed, DWORD& error)
{
    if (name.empty()) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    const std::wstring upper = Upper(name);
    if (upper == L"\\\\.\\NUL" || upper == L"NUL") {
        parsed.nullDevice = true;
        return true;
    }
    bool literal = false;
    std::wstring rest = name;
    bool unc = false;
    if (name.size() >= 4 && name.compare(0, 4, L"\\\\?\\") == 0) {
        literal = true;
        rest = name.substr(4);
        if (rest.size() >= 4 && Upper(rest.substr(0, 4)) == L"UNC\\") {
            unc = true;
            rest = rest.substr(4);
        } else if (!IsDriveSpec(rest, 0)) {
            error = ERROR_FILE_NOT_FOUND;  // volume and device names are not served
            return false;
        }
    } else if (name.size() >= 4 && name.compare(0, 4, L"\\\\.\\") == 0) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    } else if (name.size() >= 2 && IsSep(name[0]) && IsSep(name[1])) {
        unc = true;
        rest = name.substr(2);
    }
    parsed.trailingSeparator = !rest.empty() && (rest.back() == L'\\' || (!literal && rest.back() == L'/'));

    if (unc) {
        std::vector<std::wstring> parts = SplitComponents(rest, literal);
        if (parts.size() < 2) {
            error = ERROR_BAD_PATHNAME;
            return false;
        }
        const std::wstring server = parts[0];
        const std::wstring share = parts[1];
        parts.erase(parts.begin(), parts.begin() + 2);
        if (!parts.empty() && !CheckComponents(parts, literal, parsed.stream, error))
            return false;
        std::string folder;
        if (!winsim::ResolveNetworkShare(server, share, folder)) {
            error = ::GetLastError();
            return false;
        }
        if (!parts.empty() && !literal && IsNulName(parts.back())) {
            parsed.nullDevice = true;
            return true;
        }
        // The share's folder stands in for a drive root: names below it are
        // matched case-insensitively, and ".." never climbs above it.
        std::vector<std::string> kept;
        for (const auto& part : parts) {
            if (part == L".")
                continue;
            if (part == L"..") {
                if (!kept.empty())
                    kept.pop_back();
                continue;
            }
            kept.push_back(winsim::WideToUtf8(part));
        }
        parsed.host = folder;
        for (const auto& part : kept)
            parsed.host += "/" + MatchEntry(parsed.host, part);
        std::wstring shown;
        for (const auto& part : kept)
            shown += L"\\" + winsim::Utf8ToWide(part);
        parsed.windowsPath = L"\\\\" + server + L"\\" + share + shown;
        if (!parsed.stream.empty())
            parsed.windowsPath += L":" + parsed.stream;
        return true;
    }

    std::wstring prefix;
    std::wstring body = rest;
    if (IsDriveSpec(rest, 0)) {
        prefix = rest.substr(0, 2);
        body = rest.substr(2);
        const char letter = static_cast<char>(std::towupper(rest[0]));
        if (!winsim::DriveExists(letter)) {
            error = ERROR_PATH_NOT_FOUND;
            return false;
        }
        parsed.drive = letter;
    }
    std::vector<std::wstring> parts = SplitComponents(body, literal);
    if (!parts.empty() && !CheckComponents(parts, literal, parsed.stream, error))
        return false;
    if (!parts.empty() && !literal && IsNulName(parts.back())) {
        parsed.nullDevice = true;
        return true;
    }
    const bool rooted = !body.empty() && IsSep(body[0]);
    std::wstring cleaned = prefix;
    if (!prefix.empty()) {
        cleaned += JoinComponents(parts);
        if (parts.empty())
            cleaned += L"\\";
    } else if (rooted) {
        cleaned = JoinComponents(parts);
    } else {
        std::wstring joined = JoinComponents(parts);
        cleaned = joined.empty() ? L"." : joined.substr(1);
    }
    if (!winsim::ToHostPath(cleaned.c_str(), parsed.host)) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (parsed.drive == 0 && parsed.host.rfind(winsim::MachinePath("drive_"), 0) == 0) {
        const size_t at = winsim::MachinePath("drive_").size();
        if (at < parsed.host.size())
            parsed.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(parsed.host[at])));
    }
    parsed.windowsPath = winsim::WindowsPathOfHost(parsed.host);
    if (!parsed.stream.empty())
        parsed.windowsPath += L":" + parsed.stream;
    return true;
}

// --- streams ---

std::string StreamFolder(dev_t device, ino_t inode)
{
    return winsim::MachinePath("streams/" + std::to_string(static_cast<unsigned long long>(device)) + "-" +
                               std::to_string(static_cast<unsigned long long>(inode)));
}

// The stream's file in the folder, matching its name case-insensitively.
std::string StreamFile(const std::string& folder, const std::wstring& stream)
{
    return folder + "/" + MatchEntry(folder, winsim::WideToUtf8(stream));
}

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

// --- kept file-system flags (sparse, compressed) ---

DWORD FsFlagsOf(int fd)
{
    char text[16] = {};
    const ssize_t got = ::fgetxattr(fd, kFsFlagsName, text, sizeof(text) - 1);
    return got > 0 ? static_cast<DWORD>(std::strtoul(text, nullptr, 16)) & kFsFlagBits : 0;
}

bool SetFsFlag(int fd, DWORD flag, bool on)
{
    DWORD flags = FsFlagsOf(fd);
    flags = on ? (flags | flag) : (flags & ~flag);
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%x", flags);
    return ::fsetxattr(fd, kFsFlagsName, text, static_cast<size_t>(length), 0) == 0;
}

// --- handle helpers ---

struct Target {
    std::shared_ptr<winsim::FileHandleObject> object;
    int fd = -1;
    winsim::OpenFile* open = nullptr;  // null for the standard streams
};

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

bool IsDiskFile(const Target& target)
{
    return target.open != nullptr && target.open->kind == winsim::FileKind::Disk;
}

uint64_t Combine(DWORD low, DWORD high)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

// Where a host lock of a Windows range ends: below the share marks.
off_t ClipEnd(uint64_t offset, uint64_t length)
{
    const uint64_t limit = static_cast<uint64_t>(winsim::kShareMarkBase);
    const uint64_t end = length > limit - std::min(offset, limit) ? limit : offset + length;
    return static_cast<off_t>(end);
}

bool Overlaps(uint64_t aOffset, uint64_t aLength, uint64_t bOffset, uint64_t bLength)
{
    if (aLength == 0 || bLength == 0)
        return false;
    const uint64_t aLast = aOffset + (aLength - 1);
    const uint64_t bLast = bOffset + (bLength - 1);
    return aOffset <= bLast && bOffset <= aLast;
}

bool HostLock(int fd, short type, uint64_t offset, uint64_t length, bool wait)
{
    const off_t end = ClipEnd(offset, length);
    if (static_cast<uint64_t>(end) <= offset)
        return true;  // beyond what files can hold: tracked by the open alone
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = end - static_cast<off_t>(offset);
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
    if (write)
        for (const auto& lock : open.locks)
            if (!lock.exclusive && Overlaps(lock.offset, lock.length, offset, length))
                return true;
    const off_t end = ClipEnd(offset, length);
    if (static_cast<uint64_t>(end) <= offset)
        return false;
    struct flock probe = {};
    probe.l_type = write ? F_WRLCK : F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(offset);
    probe.l_len = end - static_cast<off_t>(offset);
    if (::fcntl(open.fd, F_OFD_GETLK, &probe) != 0)
        return false;
    return probe.l_type != F_UNLCK;
}

bool Aligned(const winsim::OpenFile& open, uint64_t offset, uint64_t size)
{
    if ((open.flags & FILE_FLAG_NO_BUFFERING) == 0)
        return true;
    const uint64_t unit = open.sectorSize == 0 ? 512 : open.sectorSize;
    return offset % unit == 0 && size % unit == 0;
}

// The byte offset of an OVERLAPPED record.
uint64_t OffsetOf(const OVERLAPPED* overlapped)
{
    return Combine(overlapped->Offset, overlapped->OffsetHigh);
}

void Complete(OVERLAPPED* overlapped, DWORD status, DWORD transferred)
{
    if (overlapped == nullptr)
        return;
    overlapped->Internal = status;
    overlapped->InternalHigh = transferred;
    if (overlapped->hEvent != nullptr)
        ::SetEvent(overlapped->hEvent);
}

// Pipe or device transfer (the position is the stream's own).
BOOL StreamRead(int fd, LPVOID buffer, DWORD size, LPDWORD bytesRead)
{
    ssize_t got = 0;
    do
        got = ::read(fd, buffer, size);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return Fail(winsim::FileErrnoToWin32(errno));
    if (got == 0 && size > 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode))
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
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGPIPE, SIG_IGN);
    });
}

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
            return Fail(errno == EPIPE ? ERROR_NO_DATA : winsim::FileErrnoToWin32(errno));
        }
        done += static_cast<DWORD>(put);
    }
    if (bytesWritten != nullptr)
        *bytesWritten = done;
    return TRUE;
}

bool CurrentPosition(int fd, uint64_t& position)
{
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0)
        return false;
    position = static_cast<uint64_t>(at);
    return true;
}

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
    if (!FileSize(open.fd, size) || newEnd <= size)
        return true;
    return open.driveLetter == 0 || winsim::DriveHasRoom(open.driveLetter, newEnd - size);
}

// --- opening ---

bool ParentIsFolder(const std::string& host)
{
    const size_t slash = host.find_last_of('/');
    if (slash == std::string::npos)
        return true;
    struct stat st;
    return ::stat(slash == 0 ? "/" : host.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
int OpenData(const std::string& path, DWORD disposition, DWORD access, bool readOnlyAttribute, bool& created,
             DWORD& error)
{
    created = false;
    const bool wantsWrite = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    const int base = O_CLOEXEC | O_NOCTTY;
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && Creates(disposition)) {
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
    int fd = ::open(path.c_str(), base | O_RDWR);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY) && !wantsWrite && !Truncates(disposition))
        fd = ::open(path.c_str(), base | O_RDONLY);
    if (fd < 0)
        error = errno == ENOENT || errno == ENOTDIR ? winsim::PathErrorOf(errno, path) : winsim::FileErrnoToWin32(errno);
    return fd;
}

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

HANDLE OpenParsed(const ParsedPath& path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flagsAndAttributes,
                  bool inheritable, DWORD* createdAction)
{
    const DWORD flags = flagsAndAttributes & 0xFFF00000u;
    const DWORD attributes = flagsAndAttributes & 0x0000FFFFu;
    DWORD mapped = winsim::MapFileAccess(access);
    if ((flags & FILE_FLAG_DELETE_ON_CLOSE) != 0)
        mapped |= DELETE;
    if (createdAction != nullptr)
        *createdAction = 0;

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

    struct stat entry;
    bool exists = ::lstat(path.host.c_str(), &entry) == 0;
    const bool isLink = exists && S_ISLNK(entry.st_mode);
    if (isLink && (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0)
        exists = ::stat(path.host.c_str(), &entry) == 0;  // through the link
    const bool linkItself = isLink && (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    const bool isFolder = exists && !linkItself && S_ISDIR(entry.st_mode);

    if (!exists && !ParentIsFolder(path.host))
        return FailHandle(ERROR_PATH_NOT_FOUND);
    if (path.stream.empty()) {
        if (exists && disposition == CREATE_NEW)
            return FailHandle(ERROR_FILE_EXISTS);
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
        const bool readOnly = exists && !isFolder && !linkItself && winsim::IsReadOnlyEntry(path.host);
        if (readOnly && ((mapped & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0 || Truncates(disposition) ||
                         open->deleteOnClose))
            return FailHandle(ERROR_ACCESS_DENIED);
    }

    bool created = false;
    int fd = -1;
    DWORD error = ERROR_ACCESS_DENIED;
    if (linkItself) {
        fd = ::open(path.host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        open->kind = winsim::FileKind::Disk;
    } else if (isFolder && path.stream.empty()) {
        fd = ::open(path.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        open->kind = winsim::FileKind::Directory;
    } else if (path.stream.empty()) {
        fd = OpenData(path.host, disposition, mapped, (attributes & FILE_ATTRIBUTE_READONLY) != 0, created, error);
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
            FdGuard main(OpenData(path.host, OPEN_ALWAYS, FILE_WRITE_DATA, false, mainCreated, error));
            if (main.Get() < 0)
                return FailHandle(error);
            ::fstat(main.Get(), &entry);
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
        fd = OpenData(file, disposition, mapped, false, created, error);
        if (fd < 0)
            return FailHandle(error);
        created = created || mainCreated;
    }
    if (fd < 0)
        return FailHandle(winsim::FileErrnoToWin32(errno));
    FdGuard guard(fd);

    struct stat opened;
    if (::fstat(fd, &opened) != 0)
        return FailHandle(winsim::FileErrnoToWin32(errno));
    struct stat main = opened;
    if (!path.stream.empty())
        ::stat(path.host.c_str(), &main);
    open->device = main.st_dev;
    open->inode = main.st_ino;
    if (created && path.stream.empty())
        RemoveStreamFolder(opened.st_dev, opened.st_ino);  // left by an earlier file of that identity

    if (!linkItself) {
        winsim::ShareGuard shareGuard(opened.st_dev, opened.st_ino);
        if (!winsim::ClaimShareAccess(fd, mapped, shareMode)) {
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
    if (path.drive != 0)
        open->sectorSize = winsim::DriveSectorSize(path.drive);
    open->fd = guard.Release();
    {
        std::lock_guard lock(open->mutex);
        open->hostPath = path.host;
        open->windowsPath = path.windowsPath;
        open->streamName = path.stream;
    }
    if (createdAction != nullptr)
        *createdAction = created ? 2 /* FILE_CREATED */ : (Truncates(disposition) ? 3 /* FILE_OVERWRITTEN */ : 1);
    const bool existed = !created && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    HANDLE handle = winsim::InsertFileHandle(std::move(open), inheritable);
    ::SetLastError(existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
    return handle;
}

// --- file information ---

uint64_t AllocationOf(const struct stat& st)
{
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

// What Windows reports for an open: the kept facts of the main file, with
// the data figures of the open's own descriptor (a stream's included).
bool FactsOf(const winsim::OpenFile& open, winsim::EntryFacts& facts, struct stat& st)
{
    std::string host;
    {
        std::lock_guard lock(open.mutex);
        host = open.hostPath;
    }
    if (::fstat(open.fd, &st) != 0)
        return Fail(winsim::FileErrnoToWin32(errno));
    if (host.empty() || !winsim::ReadEntryFacts(host, facts)) {
        facts = {};
        facts.attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        facts.creationTime = winsim::FileTimeOf(st.st_mtim);
        facts.fileId = static_cast<uint64_t>(st.st_ino);
        facts.linkCount = static_cast<uint32_t>(st.st_nlink);
    }
    if (!S_ISLNK(st.st_mode)) {
        facts.size = static_cast<uint64_t>(st.st_size);
        facts.allocationSize = AllocationOf(st);
        facts.lastAccessTime = winsim::FileTimeOf(st.st_atim);
        facts.lastWriteTime = winsim::FileTimeOf(st.st_mtim);
        facts.changeTime = winsim::FileTimeOf(st.st_ctim);
        if (open.kind == winsim::FileKind::Disk)
            facts.attributes |= FsFlagsOf(open.fd);
    }
    if (facts.attributes == 0)
        facts.attributes = FILE_ATTRIBUTE_NORMAL;
    return true;
}

void SplitTime(uint64_t value, FILETIME& time)
{
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// The path of an open as the volume sees it ("\dir\file"), stream included.
std::wstring VolumeRelativePath(const winsim::OpenFile& open)
{
    std::lock_guard lock(open.mutex);
    const std::wstring& full = open.windowsPath;
    if (full.size() >= 2 && full[1] == L':')
        return full.substr(2).empty() ? L"\\" : full.substr(2);
    if (full.rfind(L"\\\\", 0) == 0) {
        size_t at = full.find(L'\\', 2);
        at = at == std::wstring::npos ? at : full.find(L'\\', at + 1);
        return at == std::wstring::npos ? L"\\" : full.substr(at);
    }
    return full;
}

BOOL FillStreams(const winsim::OpenFile& open, LPVOID information, DWORD size)
{
    struct Entry {
        std::wstring name;
        uint64_t size;
        uint64_t allocation;
    };
    std::vector<Entry> entries;
    std::string host;
    {
        std::lock_guard lock(open.mutex);
        host = open.hostPath;
    }
    struct stat st;
    if (::stat(host.c_str(), &st) != 0)
        return Fail(winsim::FileErrnoToWin32(errno));
    if (!S_ISDIR(st.st_mode))
        entries.push_back({L"::$DATA", static_cast<uint64_t>(st.st_size), AllocationOf(st)});
    const std::string folder = StreamFolder(st.st_dev, st.st_ino);
    if (DIR* list = ::opendir(folder.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(list))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(list);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            struct stat streamStat;
            if (::stat((folder + "/" + name).c_str(), &streamStat) == 0)
                entries.push_back({L":" + winsim::Utf8ToWide(name) + L":$DATA",
                                   static_cast<uint64_t>(streamStat.st_size), AllocationOf(streamStat)});
        }
    }
    if (entries.empty())
        return Fail(ERROR_HANDLE_EOF);
    auto* out = static_cast<BYTE*>(information);
    std::memset(out, 0, size);
    size_t at = 0;
    FILE_STREAM_INFO* previous = nullptr;
    for (const auto& entry : entries) {
        const size_t nameBytes = entry.name.size() * sizeof(WCHAR);
        size_t length = offsetof(FILE_STREAM_INFO, StreamName) + nameBytes;
        length = (length + 7) & ~static_cast<size_t>(7);
        if (at + length > size)
            return Fail(ERROR_MORE_DATA);
        auto* record = reinterpret_cast<FILE_STREAM_INFO*>(out + at);
        record->NextEntryOffset = 0;
        record->StreamNameLength = static_cast<DWORD>(nameBytes);
        record->StreamSize.QuadPart = static_cast<LONGLONG>(entry.size);
        record->StreamAllocationSize.QuadPart = static_cast<LONGLONG>(entry.allocation);
        std::memcpy(record->StreamName, entry.name.data(), nameBytes);
        if (previous != nullptr)
            previous->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<BYTE*>(record) -
                                                           reinterpret_cast<BYTE*>(previous));
        previous = record;
        at += length;
    }
    return TRUE;
}

// Renames the open's file (FileRenameInfo).
BOOL RenameOpen(const Target& target, const FILE_RENAME_INFO* info, DWORD size)
{
    if (size < offsetof(FILE_RENAME_INFO, FileName) ||
        info->FileNameLength > size - offsetof(FILE_RENAME_INFO, FileName) || info->FileNameLength == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if ((target.open->access & DELETE) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
    std::string from;
    std::wstring fromWindows;
    {
        std::lock_guard lock(target.open->mutex);
        if (!target.open->streamName.empty())
            return Fail(ERROR_INVALID_PARAMETER);
        from = target.open->hostPath;
        fromWindows = target.open->windowsPath;
    }
    std::wstring full = name;
    if (info->RootDirectory != nullptr) {
        auto root = winsim::LookupFileHandle(info->RootDirectory);
        if (!root)
            return Fail(ERROR_INVALID_HANDLE);
        std::lock_guard lock(root->open->mutex);
        full = root->open->windowsPath + L"\\" + name;
    } else if (name.find_first_of(L"\\/") == std::wstring::npos && !IsDriveSpec(name, 0)) {
        full = fromWindows.substr(0, fromWindows.find_last_of(L'\\') + 1) + name;
    }
    ParsedPath to;
    DWORD error = 0;
    if (!ParsePath(full, to, error))
        return Fail(error);
    if (to.nullDevice || !to.stream.empty())
        return Fail(ERROR_INVALID_NAME);
    const unsigned int mode = info->ReplaceIfExists ? 0 : RENAME_NOREPLACE;
    struct stat existing;
    if (info->ReplaceIfExists && ::lstat(to.host.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.host.c_str(), mode) != 0) {
        if (errno == EEXIST)
            return Fail(ERROR_ALREADY_EXISTS);
        if (errno == EXDEV)
            return Fail(ERROR_NOT_SAME_DEVICE);
        return Fail(winsim::PathErrorOf(errno, to.host));
    }
    std::lock_guard lock(target.open->mutex);
    target.open->hostPath = to.host;
    target.open->windowsPath = to.windowsPath;
    return TRUE;
}

BOOL SetEnd(const Target& target, uint64_t end)
{
    if ((target.open->access & FILE_WRITE_DATA) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    if (end > static_cast<uint64_t>(winsim::kShareMarkBase))
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(target.open->mutex);
    if (!RoomFor(*target.open, end))
        return Fail(ERROR_DISK_FULL);
    if (::ftruncate(target.fd, static_cast<off_t>(end)) != 0)
        return Fail(winsim::FileErrnoToWin32(errno));
    return TRUE;
}

// --- device controls ---

struct Run {
    uint64_t offset;
    uint64_t length;
    bool data;
};

// Data and hole runs of [from, to) of a file.
std::vector<Run> RunsOf(int fd, uint64_t from, uint64_t to)
{
    std::vector<Run> runs;
    uint64_t at = from;
    while (at < to) {
        off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 || static_cast<uint64_t>(data) >= to) {
            runs.push_back({at, to - at, false});
            break;
        }
        if (static_cast<uint64_t>(data) > at)
            runs.push_back({at, static_cast<uint64_t>(data) - at, false});
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        const uint64_t end = hole < 0 ? to : std::min<uint64_t>(static_cast<uint64_t>(hole), to);
        runs.push_back({static_cast<uint64_t>(data), end - static_cast<uint64_t>(data), true});
        at = end;
    }
    return runs;
}

BOOL QueryAllocatedRanges(const Target& target, const void* input, DWORD inputSize, void* output,
                          DWORD outputSize, DWORD* returned)
{
    if (input == nullptr || inputSize < sizeof(FILE_ALLOCATED_RANGE_BUFFER))
        return Fail(ERROR_INVALID_PARAMETER);
    FILE_ALLOCATED_RANGE_BUFFER request;
    std::memcpy(&request, input, sizeof request);
    if (request.FileOffset.QuadPart < 0 || request.Length.QuadPart < 0)
        return Fail(ERROR_INVALID_PARAMETER);
    uint64_t size = 0;
    if (!FileSize(target.fd, size))
        return Fail(winsim::FileErrnoToWin32(errno));
    const uint64_t from = static_cast<uint64_t>(request.FileOffset.QuadPart);
    const uint64_t to = std::min(size, from + static_cast<uint64_t>(request.Length.QuadPart));
    std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges;
    if (from < to) {
        // A file that is not sparse is allocated throughout.
        if ((FsFlagsOf(target.fd) & FILE_ATTRIBUTE_SPARSE_FILE) == 0) {
            ranges.push_back({});
            ranges.back().FileOffset.QuadPart = static_cast<LONGLONG>(from);
            ranges.back().Length.QuadPart = static_cast<LONGLONG>(to - from);
        } else {
            for (const Run& run : RunsOf(target.fd, from, to))
                if (run.data) {
                    ranges.push_back({});
                    ranges.back().FileOffset.QuadPart = static_cast<LONGLONG>(run.offset);
                    ranges.back().Length.QuadPart = static_cast<LONGLONG>(run.length);
                }
        }
    }
    const size_t fit = std::min<size_t>(ranges.size(), outputSize / sizeof(FILE_ALLOCATED_RANGE_BUFFER));
    if (fit > 0)
        std::memcpy(output, ranges.data(), fit * sizeof(FILE_ALLOCATED_RANGE_BUFFER));
    if (returned != nullptr)
        *returned = static_cast<DWORD>(fit * sizeof(FILE_ALLOCATED_RANGE_BUFFER));
    return fit < ranges.size() ? Fail(ERROR_MORE_DATA) : TRUE;
}

BOOL RetrievalPointers(const Target& target, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                       DWORD* returned)
{
    if (input == nullptr || inputSize < sizeof(STARTING_VCN_INPUT_BUFFER))
        return Fail(ERROR_INVALID_PARAMETER);
    if (output == nullptr || outputSize < sizeof(RETRIEVAL_POINTERS_BUFFER))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    STARTING_VCN_INPUT_BUFFER request;
    std::memcpy(&request, input, sizeof request);
    uint64_t size = 0;
    if (request.StartingVcn.QuadPart < 0 || !FileSize(target.fd, size))
        return Fail(ERROR_INVALID_PARAMETER);
    const uint64_t clusters = (size + kClusterSize - 1) / kClusterSize;
    const uint64_t startVcn = static_cast<uint64_t>(request.StartingVcn.QuadPart);
    if (startVcn >= clusters)
        return Fail(ERROR_HANDLE_EOF);
    // Runs in whole clusters: a cluster holding any data counts as data.
    std::vector<Run> runs;
    for (const Run& run : RunsOf(target.fd, startVcn * kClusterSize, clusters * kClusterSize)) {
        uint64_t first = run.offset / kClusterSize;
        uint64_t end = (run.offset + run.length + kClusterSize - 1) / kClusterSize;
        if (!run.data) {
            first = (run.offset + kClusterSize - 1) / kClusterSize;
            end = (run.offset + run.length) / kClusterSize;
        }
        if (first >= end)
            continue;
        if (!runs.empty() && runs.back().data == run.data && runs.back().offset + runs.back().length == first) {
            runs.back().length = end - runs.back().offset;
            continue;
        }
        if (!runs.empty() && runs.back().offset + runs.back().length > first)
            first = runs.back().offset + runs.back().length;
        if (first < end)
            runs.push_back({first, end - first, run.data});
    }
    auto* out = static_cast<RETRIEVAL_POINTERS_BUFFER*>(output);
    const size_t header = offsetof(RETRIEVAL_POINTERS_BUFFER, Extents);
    const size_t fit = std::min<size_t>(runs.size(), (outputSize - header) / sizeof(out->Extents[0]));
    out->ExtentCount = static_cast<DWORD>(fit);
    out->StartingVcn.QuadPart = static_cast<LONGLONG>(runs.empty() ? startVcn : runs.front().offset);
    for (size_t i = 0; i < fit; ++i) {
        out->Extents[i].NextVcn.QuadPart = static_cast<LONGLONG>(runs[i].offset + runs[i].length);
        out->Extents[i].Lcn.QuadPart = runs[i].data ? static_cast<LONGLONG>(runs[i].offset) : -1;
    }
    if (returned != nullptr)
        *returned = static_cast<DWORD>(header + fit * sizeof(out->Extents[0]));
    return fit < runs.size() ? Fail(ERROR_MORE_DATA) : TRUE;
}

BOOL ZeroData(const Target& target, const void* input, DWORD inputSize)
{
    if (input == nullptr || inputSize < sizeof(FILE_ZERO_DATA_INFORMATION))
        return Fail(ERROR_INVALID_PARAMETER);
    if ((target.open->access & FILE_WRITE_DATA) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    FILE_ZERO_DATA_INFORMATION request;
    std::memcpy(&request, input, sizeof request);
    if (request.FileOffset.QuadPart < 0 || request.BeyondFinalZero.QuadPart < request.FileOffset.QuadPart)
        return Fail(ERROR_INVALID_PARAMETER);
    uint64_t size = 0;
    if (!FileSize(target.fd, size))
        return Fail(winsim::FileErrnoToWin32(errno));
    const uint64_t from = static_cast<uint64_t>(request.FileOffset.QuadPart);
    const uint64_t to = std::min<uint64_t>(size, static_cast<uint64_t>(request.BeyondFinalZero.QuadPart));
    if (from >= to)
        return TRUE;
    const bool sparse = (FsFlagsOf(target.fd) & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
    const int mode = FALLOC_FL_KEEP_SIZE | (sparse ? FALLOC_FL_PUNCH_HOLE : FALLOC_FL_ZERO_RANGE);
    if (::fallocate(target.fd, mode, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0)
        return TRUE;
    // Without the host's support, plain zeros.
    std::vector<char> zeros(65536, 0);
    for (uint64_t at = from; at < to;) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(zeros.size(), to - at));
        const ssize_t put = ::pwrite(target.fd, zeros.data(), chunk, static_cast<off_t>(at));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return Fail(winsim::FileErrnoToWin32(errno));
        }
        at += static_cast<uint64_t>(put);
    }
    return TRUE;
}

}  // namespace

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
    if ((deleteOnClose || deletePending) && !hostPath.empty()) {
        struct stat mine;
        struct stat named;
        const bool stillOurs = ::fstat(fd, &mine) == 0;
        if (!streamName.empty()) {
            if (stillOurs)
                ::unlink(StreamFile(StreamFolder(device, inode), streamName).c_str());
        } else if (stillOurs && ::lstat(hostPath.c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
                   named.st_ino == mine.st_ino) {
            if (S_ISDIR(named.st_mode)) {
                ::rmdir(hostPath.c_str());  // kept when not empty, as Windows does
            } else if (::unlink(hostPath.c_str()) == 0 && named.st_nlink <= 1) {
                RemoveStreamFolder(named.st_dev, named.st_ino);
            }
        }
    }
    ::close(fd);
}

std::shared_ptr<winsim::FileHandleObject> winsim::LookupFileHandle(HANDLE handle)
{
    return std::static_pointer_cast<FileHandleObject>(LookupObject(handle, ObjectType::File));
}

HANDLE winsim::InsertFileHandle(std::shared_ptr<OpenFile> open, bool inheritable)
{
    return InsertObject(std::make_shared<FileHandleObject>(std::move(open), inheritable));
}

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
    const bool conflict = (reads && OtherHolds(fd, kDenyReadMark)) || (writes && OtherHolds(fd, kDenyWriteMark)) ||
                          (deletes && OtherHolds(fd, kDenyDeleteMark)) || (denyRead && OtherHolds(fd, kReadMark)) ||
                          (denyWrite && OtherHolds(fd, kWriteMark)) || (denyDelete && OtherHolds(fd, kDeleteMark));
    if (conflict) {
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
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
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING)
        return FailHandle(ERROR_INVALID_PARAMETER);
    ParsedPath path;
    DWORD error = 0;
    if (!ParsePath(fileName, path, error))
        return FailHandle(error);
    const bool inheritable = attributes != nullptr && attributes->bInheritHandle;
    return OpenParsed(path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes, inheritable, nullptr);
}

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile)
{
    if (fileName == nullptr)
        return FailHandle(ERROR_INVALID_PARAMETER);
    return CreateFileW(winsim::Utf8ToWide(fileName).c_str(), desiredAccess, shareMode, attributes,
                       creationDisposition, flagsAndAttributes, templateFile);
}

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
    const bool appendOnly = (open.access & FILE_WRITE_DATA) == 0;
    if ((open.access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard lock(open.mutex);
    uint64_t size = 0;
    if (!FileSize(open.fd, size))
        return Fail(winsim::FileErrnoToWin32(errno));
    uint64_t offset = 0;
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
    if (bytesWritten != nullptr)
        *bytesWritten = done;
    Complete(overlapped, 0, done);
    return TRUE;
}

BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL)
{
    if (overlapped == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!winsim::LookupFileHandle(file) && winsim::StdFd(file) < 0)
        return Fail(ERROR_INVALID_HANDLE);
    if (transferred != nullptr)
        *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal == 0xC0000011)
        return Fail(ERROR_HANDLE_EOF);
    return TRUE;
}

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
    if ((moved < 0 && base + moved < 0) || (moved > 0 && base > INT64_MAX - moved))
        return Fail(moved < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
    const int64_t target64 = base + moved;
    if (target.open->kind == winsim::FileKind::Disk && ::lseek(target.fd, static_cast<off_t>(target64), SEEK_SET) < 0)
        return Fail(winsim::FileErrnoToWin32(errno));
    if (newPosition != nullptr)
        newPosition->QuadPart = target64;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod)
{
    LARGE_INTEGER move;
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

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return INVALID_FILE_SIZE;
    if (sizeHigh != nullptr)
        *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    ::SetLastError(NO_ERROR);
    return static_cast<DWORD>(size.QuadPart);
}

BOOL WINAPI SetEndOfFile(HANDLE file)
{
    Target target;
    if (!Resolve(file, target) || !IsDiskFile(target))
        return Fail(ERROR_INVALID_HANDLE);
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
    const winsim::ByteRangeLock wanted{OffsetOf(overlapped), Combine(lengthLow, lengthHigh),
                                       (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0};
    const bool wait = (flags & LOCKFILE_FAIL_IMMEDIATELY) == 0;
    {
        std::lock_guard lock(open.mutex);
        // Within one handle an exclusive lock overlaps nothing, and a shared
        // one overlaps only shared ones.
        for (const auto& held : open.locks)
            if ((wanted.exclusive || held.exclusive) &&
                Overlaps(held.offset, held.length, wanted.offset, wanted.length))
                return Fail(ERROR_LOCK_VIOLATION);
        if (!wait) {
            if (!HostLock(open.fd, wanted.exclusive ? F_WRLCK : F_RDLCK, wanted.offset, wanted.length, false))
                return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ERROR_LOCK_VIOLATION);
            open.locks.push_back(wanted);
            Complete(overlapped, 0, 0);
            return TRUE;
        }
    }
    // Waiting happens outside the open's lock so its other users go on.
    if (!HostLock(open.fd, wanted.exclusive ? F_WRLCK : F_RDLCK, wanted.offset, wanted.length, true))
        return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ERROR_LOCK_VIOLATION);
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
    std::sort(covered.begin(), covered.end());
    uint64_t at = offset;
    for (const auto& [from, to] : covered) {
        if (from > at)
            HostLock(open.fd, F_UNLCK, at, from - at, false);
        at = std::max(at, to);
    }
    if (at < offset + length)
        HostLock(open.fd, F_UNLCK, at, offset + length - at, false);
    return TRUE;
}

BOOL WINAPI LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh)
{
    OVERLAPPED overlapped = {};
    overlapped.Offset = offsetLow;
    overlapped.OffsetHigh = offsetHigh;
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, lengthLow, lengthHigh,
                      &overlapped);
}

BOOL WINAPI UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh)
{
    OVERLAPPED overlapped = {};
    overlapped.Offset = offsetLow;
    overlapped.OffsetHigh = offsetHigh;
    return UnlockFileEx(file, 0, lengthLow, lengthHigh, &overlapped);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information)
{
    if (information == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    Target target;
    if (!Resolve(file, target) || target.open == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    if (target.open->kind == winsim::FileKind::Pipe || target.open->kind == winsim::FileKind::Char)
        return Fail(ERROR_INVALID_FUNCTION);
    winsim::EntryFacts facts;
    struct stat st;
    if (!FactsOf(*target.open, facts, st))
        return FALSE;
    *information = {};
    information->dwFileAttributes = facts.attributes;
    SplitTime(facts.creationTime, information->ftCreationTime);
    SplitTime(facts.lastAccessTime, information->ftLastAccessTime);
    SplitTime(facts.lastWriteTime, information->ftLastWriteTime);
    information->dwVolumeSerialNumber =
        target.open->driveLetter != 0 ? winsim::DriveSerialNumber(target.open->driveLetter) : 0;
    const uint64_t size = (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : facts.size;
    information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    information->nFileSizeLow = static_cast<DWORD>(size);
    information->nNumberOfLinks = facts.linkCount;
    information->nFileIndexHigh = static_cast<DWORD>(target.open->inode >> 32);
    information->nFileIndexLow = static_cast<DWORD>(target.open->inode);
    return TRUE;
}

BOOL WINAPI GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID information,
                                         DWORD size)
{
    if (information == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    Target target;
    if (!Resolve(file, target) || target.open == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    if (target.open->kind == winsim::FileKind::Pipe || target.open->kind == winsim::FileKind::Char)
        return Fail(ERROR_INVALID_FUNCTION);
    const winsim::OpenFile& open = *target.open;
    winsim::EntryFacts facts;
    struct stat st;
    switch (infoClass) {
    case FileBasicInfo: {
        if (size < sizeof(FILE_BASIC_INFO))
            return Fail(ERROR_BAD_LENGTH);
        if (!FactsOf(open, facts, st))
            return FALSE;
        auto* out = static_cast<FILE_BASIC_INFO*>(information);
        out->CreationTime.QuadPart = static_cast<LONGLONG>(facts.creationTime);
        out->LastAccessTime.QuadPart = static_cast<LONGLONG>(facts.lastAccessTime);
        out->LastWriteTime.QuadPart = static_cast<LONGLONG>(facts.lastWriteTime);
        out->ChangeTime.QuadPart = static_cast<LONGLONG>(facts.changeTime);
        out->FileAttributes = facts.attributes;
        return TRUE;
    }
    case FileStandardInfo: {
        if (size < sizeof(FILE_STANDARD_INFO))
            return Fail(ERROR_BAD_LENGTH);
        if (!FactsOf(open, facts, st))
            return FALSE;
        auto* out = static_cast<FILE_STANDARD_INFO*>(information);
        const bool folder = open.kind == winsim::FileKind::Directory;
        out->AllocationSize.QuadPart = folder ? 0 : static_cast<LONGLONG>(facts.allocationSize);
        out->EndOfFile.QuadPart = folder ? 0 : static_cast<LONGLONG>(facts.size);
        out->NumberOfLinks = facts.linkCount;
        {
            std::lock_guard lock(open.mutex);
            out->DeletePending = open.deletePending ? 1 : 0;
        }
        out->Directory = folder ? 1 : 0;
        return TRUE;
    }
    case FileNameInfo: {
        if (size < sizeof(FILE_NAME_INFO))
            return Fail(ERROR_BAD_LENGTH);
        const std::wstring name = VolumeRelativePath(open);
        auto* out = static_cast<FILE_NAME_INFO*>(information);
        const size_t room = (size - offsetof(FILE_NAME_INFO, FileName)) / sizeof(WCHAR);
        out->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
        std::memcpy(out->FileName, name.data(), std::min(room, name.size()) * sizeof(WCHAR));
        return room < name.size() ? Fail(ERROR_MORE_DATA) : TRUE;
    }
    case FileStreamInfo:
        return FillStreams(open, information, size);
    case FileAttributeTagInfo: {
        if (size < sizeof(FILE_ATTRIBUTE_TAG_INFO))
            return Fail(ERROR_BAD_LENGTH);
        if (!FactsOf(open, facts, st))
            return FALSE;
        auto* out = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(information);
        out->FileAttributes = facts.attributes;
        out->ReparseTag = facts.reparseTag;
        return TRUE;
    }
    case FileIdInfo: {
        if (size < sizeof(FILE_ID_INFO))
            return Fail(ERROR_BAD_LENGTH);
        auto* out = static_cast<FILE_ID_INFO*>(information);
        *out = {};
        out->VolumeSerialNumber = open.driveLetter != 0 ? winsim::DriveSerialNumber(open.driveLetter) : 0;
        const uint64_t id = static_cast<uint64_t>(open.inode);
        for (int i = 0; i < 8; ++i)
            out->FileId.Identifier[i] = static_cast<BYTE>(id >> (8 * i));
        return TRUE;
    }
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
}

BOOL WINAPI SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID information,
                                       DWORD size)
{
    if (information == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    Target target;
    if (!Resolve(file, target) || target.open == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    if (target.open->kind == winsim::FileKind::Pipe || target.open->kind == winsim::FileKind::Char)
        return Fail(ERROR_INVALID_FUNCTION);
    winsim::OpenFile& open = *target.open;
    switch (infoClass) {
    case FileBasicInfo: {
        if (size < sizeof(FILE_BASIC_INFO))
            return Fail(ERROR_BAD_LENGTH);
        if ((open.access & FILE_WRITE_ATTRIBUTES) == 0)
            return Fail(ERROR_ACCESS_DENIED);
        const auto* in = static_cast<const FILE_BASIC_INFO*>(information);
        FILETIME creation;
        FILETIME access;
        FILETIME write;
        SplitTime(static_cast<uint64_t>(in->CreationTime.QuadPart), creation);
        SplitTime(static_cast<uint64_t>(in->LastAccessTime.QuadPart), access);
        SplitTime(static_cast<uint64_t>(in->LastWriteTime.QuadPart), write);
        if (!::SetFileTime(file, &creation, &access, &write))
            return FALSE;
        if (in->FileAttributes != 0) {
            std::wstring path;
            {
                std::lock_guard lock(open.mutex);
                path = open.windowsPath;
            }
            if (!::SetFileAttributesW(path.c_str(), in->FileAttributes & ~kFsFlagBits))
                return FALSE;
        }
        return TRUE;
    }
    case FileDispositionInfo: {
        if (size < sizeof(FILE_DISPOSITION_INFO))
            return Fail(ERROR_BAD_LENGTH);
        if ((open.access & DELETE) == 0)
            return Fail(ERROR_ACCESS_DENIED);
        const bool remove = static_cast<const FILE_DISPOSITION_INFO*>(information)->DeleteFile != 0;
        std::lock_guard lock(open.mutex);
        if (remove && open.streamName.empty()) {
            if (winsim::IsReadOnlyEntry(open.hostPath))
                return Fail(ERROR_ACCESS_DENIED);
            if (open.kind == winsim::FileKind::Directory) {
                bool empty = true;
                if (DIR* list = ::opendir(open.hostPath.c_str())) {
                    while (const dirent* entry = ::readdir(list))
                        empty = empty && (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0);
                    ::closedir(list);
                }
                if (!empty)
                    return Fail(ERROR_DIR_NOT_EMPTY);
            }
        }
        open.deletePending = remove;
        if (!remove)
            open.deleteOnClose = false;
        return TRUE;
    }
    case FileRenameInfo:
        return RenameOpen(target, static_cast<const FILE_RENAME_INFO*>(information), size);
    case FileAllocationInfo: {
        if (size < sizeof(FILE_ALLOCATION_INFO))
            return Fail(ERROR_BAD_LENGTH);
        if ((open.access & FILE_WRITE_DATA) == 0)
            return Fail(ERROR_ACCESS_DENIED);
        const LONGLONG wanted = static_cast<const FILE_ALLOCATION_INFO*>(information)->AllocationSize.QuadPart;
        if (wanted < 0)
            return Fail(ERROR_INVALID_PARAMETER);
        uint64_t current = 0;
        if (!FileSize(open.fd, current))
            return Fail(winsim::FileErrnoToWin32(errno));
        // Less than the data truncates it; more only reserves space.
        if (static_cast<uint64_t>(wanted) < current)
            return SetEnd(target, static_cast<uint64_t>(wanted));
        if (static_cast<uint64_t>(wanted) > current)
            ::fallocate(open.fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(wanted));
        return TRUE;
    }
    case FileEndOfFileInfo: {
        if (size < sizeof(FILE_END_OF_FILE_INFO))
            return Fail(ERROR_BAD_LENGTH);
        const LONGLONG end = static_cast<const FILE_END_OF_FILE_INFO*>(information)->EndOfFile.QuadPart;
        if (end < 0)
            return Fail(ERROR_INVALID_PARAMETER);
        return SetEnd(target, static_cast<uint64_t>(end));
    }
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
}

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID input, DWORD inputSize, LPVOID output,
                            DWORD outputSize, LPDWORD returned, LPOVERLAPPED overlapped)
{
    if (returned != nullptr)
        *returned = 0;
    Target target;
    if (!Resolve(device, target) || target.open == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    const winsim::FileKind kind = target.open->kind;
    if (kind == winsim::FileKind::Pipe || kind == winsim::FileKind::Char)
        return Fail(ERROR_INVALID_FUNCTION);
    BOOL ok = FALSE;
    switch (controlCode) {
    case FSCTL_GET_REPARSE_POINT:
    case FSCTL_SET_REPARSE_POINT:
    case FSCTL_DELETE_REPARSE_POINT:
        ok = winsim::ReparseControl(target.object, controlCode, input, inputSize, output, outputSize, returned);
        break;
    case FSCTL_SET_SPARSE: {
        if ((target.open->access & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES)) == 0)
            return Fail(ERROR_ACCESS_DENIED);
        if (kind != winsim::FileKind::Disk)
            return Fail(ERROR_INVALID_PARAMETER);
        const bool on = input == nullptr || inputSize == 0 || *static_cast<const BOOLEAN*>(input) != 0;
        ok = SetFsFlag(target.fd, FILE_ATTRIBUTE_SPARSE_FILE, on) ? TRUE : Fail(ERROR_INVALID_FUNCTION);
        break;
    }
    case FSCTL_SET_ZERO_DATA:
        if (kind != winsim::FileKind::Disk)
            return Fail(ERROR_INVALID_PARAMETER);
        ok = ZeroData(target, input, inputSize);
        break;
    case FSCTL_QUERY_ALLOCATED_RANGES:
        if (kind != winsim::FileKind::Disk)
            return Fail(ERROR_INVALID_PARAMETER);
        ok = QueryAllocatedRanges(target, input, inputSize, output, outputSize, returned);
        break;
    case FSCTL_GET_RETRIEVAL_POINTERS:
        if (kind != winsim::FileKind::Disk)
            return Fail(ERROR_INVALID_PARAMETER);
        ok = RetrievalPointers(target, input, inputSize, output, outputSize, returned);
        break;
    case FSCTL_SET_COMPRESSION: {
        if (input == nullptr || inputSize < sizeof(USHORT))
            return Fail(ERROR_INVALID_PARAMETER);
        if ((target.open->access & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES)) == 0)
            return Fail(ERROR_ACCESS_DENIED);
        USHORT format = 0;
        std::memcpy(&format, input, sizeof format);
        if (format > 2)  // none, default, LZNT1
            return Fail(ERROR_INVALID_PARAMETER);
        ok = SetFsFlag(target.fd, FILE_ATTRIBUTE_COMPRESSED, format != COMPRESSION_FORMAT_NONE)
                 ? TRUE
                 : Fail(ERROR_INVALID_FUNCTION);
        break;
    }
    case FSCTL_GET_COMPRESSION: {
        if (output == nullptr || outputSize < sizeof(USHORT))
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        const USHORT format = (FsFlagsOf(target.fd) & FILE_ATTRIBUTE_COMPRESSED) != 0 ? 2 : 0;
        std::memcpy(output, &format, sizeof format);
        if (returned != nullptr)
            *returned = sizeof format;
        ok = TRUE;
        break;
    }
    default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
    if (ok)
        Complete(overlapped, 0, returned != nullptr ? *returned : 0);
    return ok;
}

DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR filePath, DWORD filePathSize, DWORD flags)
{
    constexpr DWORD kVolumeKinds = VOLUME_NAME_GUID | VOLUME_NAME_NT | VOLUME_NAME_NONE;
    if ((flags & ~(FILE_NAME_OPENED | kVolumeKinds)) != 0 || (filePath == nullptr && filePathSize != 0)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD volume = flags & kVolumeKinds;
    if (volume != VOLUME_NAME_DOS && volume != VOLUME_NAME_NONE) {
        ::SetLastError(volume == VOLUME_NAME_GUID || volume == VOLUME_NAME_NT ? ERROR_NOT_SUPPORTED
                                                                              : ERROR_INVALID_PARAMETER);
        return 0;
    }
    Target target;
    if (!Resolve(file, target) || target.open == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (target.open->kind == winsim::FileKind::Pipe || target.open->kind == winsim::FileKind::Char) {
        ::SetLastError(ERROR_INVALID_FUNCTION);
        return 0;
    }
    std::string host;
    std::wstring stream;
    {
        std::lock_guard lock(target.open->mutex);
        host = target.open->hostPath;
        stream = target.open->streamName;
    }
    // The descriptor names the file that was reached, past any link; a
    // stream's descriptor is its own data file, so its main file is asked.
    std::vector<char> resolved(PATH_MAX + 1);
    if (stream.empty()) {
        const std::string link = "/proc/self/fd/" + std::to_string(target.open->fd);
        const ssize_t length = ::readlink(link.c_str(), resolved.data(), resolved.size() - 1);
        if (length > 0 && resolved[0] == '/') {
            host.assign(resolved.data(), static_cast<size_t>(length));
        }
    } else if (::realpath(host.c_str(), resolved.data()) != nullptr) {
        host = resolved.data();
    }
    std::wstring path;
    const std::string shares = winsim::MachinePath("unc") + "/";
    const std::string drives = winsim::MachinePath("drive_");
    if (host.compare(0, shares.size(), shares) == 0) {
        path = L"\\\\?\\UNC\\" + winsim::Utf8ToWide(host.substr(shares.size()));
    } else if (host.compare(0, drives.size(), drives) == 0) {
        path = L"\\\\?\\" + winsim::WindowsPathOfHost(host);
    } else {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::replace(path.begin(), path.end(), L'/', L'\\');
    if (volume == VOLUME_NAME_NONE) {
        // Without "\\?\C:" or "\\?\UNC\srv\share".
        const size_t skip = path[4] == L'U' ? path.find(L'\\', path.find(L'\\', 8) + 1) : 6;
        path = skip == std::wstring::npos ? std::wstring(L"\\") : path.substr(skip);
    }
    if (!stream.empty())
        path += L":" + stream;
    if (path.size() + 1 > filePathSize)
        return static_cast<DWORD>(path.size() + 1);
    std::copy(path.begin(), path.end(), filePath);
    filePath[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}
