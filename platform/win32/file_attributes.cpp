// File attributes, times and folder creation on the simulated machine's paths.
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "file_handle.h"
#include "file_metadata.h"
#include "file_paths.h"
#include "text.h"
#include "volume_journal.h"
#include "winsim/machine.h"
#include "winsim/volumes.h"

namespace {

// The DOS attributes that Linux has no place for, as a decimal number.
constexpr const char* kAttributesName = "user.winsim.attributes";
// A creation time set with SetFileTime, as a decimal FILETIME value.
constexpr const char* kCreatedName = "user.winsim.created";

// Bits SetFileAttributesW keeps; the rest describe the entry and are ignored.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

constexpr uint64_t kEpochDifference = 11644473600ULL;  // seconds from 1601 to 1970

// Tells whether the folder holding the entry is there. A path without a slash, or directly below
// the root, counts as having one. stat follows links, so a link to a folder is accepted as the
// parent.
bool ParentExists(const std::string& host)
{
    const size_t slash = host.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    struct stat st;
    return ::stat(host.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads a number kept as decimal text. False means that the attribute is absent, unreadable, empty
// or does not begin with a number.
bool ReadNumberAttribute(const std::string& host, const char* name, uint64_t& value)
{
    // The attribute comes without a NUL. The zeroed buffer, filled to at most 31 characters,
    // supplies the one strtoull needs, and the 20 digits of the largest 64-bit value fit.
    char text[32] = {};
    const ssize_t got = ::lgetxattr(host.c_str(), name, text, sizeof(text) - 1);
    if (got <= 0)
        return false;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return end != text;
}

bool WriteNumberAttribute(const std::string& host, const char* name, uint64_t value)
{
    const std::string text = std::to_string(value);
    return ::lsetxattr(host.c_str(), name, text.data(), text.size(), 0) == 0;
}

// The kept bits, or `fallback` when nothing was kept.
DWORD KeptAttributes(const std::string& host, DWORD fallback)
{
    uint64_t value = 0;
    // The mask stops a stored number from claiming bits such as the directory one. A stored 0 is
    // an answer of its own and does not lead to the fallback.
    return ReadNumberAttribute(host, kAttributesName, value) ? static_cast<DWORD>(value) & kSettable : fallback;
}

// Takes the first source that has an answer: the time stored by SetFileTime, the host's birth
// time, then the last write time.
uint64_t HostCreationTime(const std::string& host, const struct stat& st)
{
    const uint64_t kept = winsim::StoredCreationTime(host);
    if (kept != 0)
        return kept;
    struct statx sx;
    // statx can succeed without supplying a birth time, so the returned mask must be checked as
    // well.
    if (::statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        struct timespec birth {};
        birth.tv_sec = sx.stx_btime.tv_sec;
        birth.tv_nsec = sx.stx_btime.tv_nsec;
        return winsim::FileTimeOf(birth);
    }
    return winsim::FileTimeOf(st.st_mtim);
}

DWORD AttributesOf(const std::string& host)
{
    winsim::EntryFacts facts;
    // ReadEntryFacts fails only when its lstat does, so errno still holds the reason.
    if (!winsim::ReadEntryFacts(host, facts)) {
        ::SetLastError(winsim::PathErrorOf(errno, host));
        return INVALID_FILE_ATTRIBUTES;
    }
    return facts.attributes;
}

// Makes one folder and sets the last error on failure. The mode 0777 is narrowed by the process's
// umask.
BOOL CreateFolder(const std::string& host)
{
    if (::mkdir(host.c_str(), 0777) != 0) {
        // A missing parent is the usual ENOENT from mkdir, so it is answered as a path not found
        // without going through PathErrorOf, which could call it a missing file.
        const int error = errno;
        ::SetLastError(error == EEXIST ? ERROR_ALREADY_EXISTS
                       : error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                              : winsim::PathErrorOf(error, host));
        return FALSE;
    }
    return TRUE;
}

// Slashes are absent here because they separate names, and the colon because ResolveCallPath
// judges it by position.
bool IsInvalidNameCharacter(wchar_t c)
{
    return c < 32 || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*';
}

}  // namespace

// Converts to 100-nanosecond steps since 1601. One second and 500 ns after the start of 1970 gives
// 11644473601 * 10000000 + 5 = 116444736010000005. Times before 1601 become 0.
uint64_t winsim::FileTimeOf(const struct timespec& time)
{
    const int64_t seconds = static_cast<int64_t>(time.tv_sec) + static_cast<int64_t>(kEpochDifference);
    if (seconds < 0)
        return 0;
    return static_cast<uint64_t>(seconds) * 10000000ULL + static_cast<uint64_t>(time.tv_nsec) / 100;
}

// The inverse of FileTimeOf. The subtraction is signed so that times before 1970 work:
// 116444735995000000 gives -1 second and 500000000 ns, which is half a second before 1970. The
// nanosecond part stays positive, as timespec requires.
struct timespec winsim::TimespecOf(uint64_t fileTime)
{
    struct timespec time {};
    time.tv_sec = static_cast<time_t>(static_cast<int64_t>(fileTime / 10000000ULL) - static_cast<int64_t>(kEpochDifference));
    time.tv_nsec = static_cast<long>((fileTime % 10000000ULL) * 100);
    return time;
}

// Answers 0 when nothing is stored, which HostCreationTime takes as the sign to try its next
// source.
uint64_t winsim::StoredCreationTime(const std::string& hostPath)
{
    uint64_t value = 0;
    return ReadNumberAttribute(hostPath, kCreatedName, value) ? value : 0;
}

bool winsim::StoreCreationTime(const std::string& hostPath, uint64_t fileTime)
{
    return WriteNumberAttribute(hostPath, kCreatedName, fileTime);
}

// Gathers what the attribute and time calls report about one entry. lstat makes a link describe
// itself. The kinds then part: links return first, folders second, and files alone get a size and
// an allocation size.
bool winsim::ReadEntryFacts(const std::string& hostPath, EntryFacts& facts)
{
    struct stat st;
    if (::lstat(hostPath.c_str(), &st) != 0)
        return false;
    // Starts from the defaults, so a structure used again carries nothing over from the entry
    // before.
    facts = EntryFacts{};
    facts.creationTime = HostCreationTime(hostPath, st);
    facts.lastAccessTime = FileTimeOf(st.st_atim);
    facts.lastWriteTime = FileTimeOf(st.st_mtim);
    facts.changeTime = FileTimeOf(st.st_ctim);
    facts.fileId = static_cast<uint64_t>(st.st_ino);
    facts.linkCount = static_cast<uint32_t>(st.st_nlink);
    // A link returns before the stored attributes are read; its bits come from its link facts
    // alone.
    if (S_ISLNK(st.st_mode)) {
        LinkFacts link;
        ReadLinkFacts(hostPath, link);
        facts.attributes = FILE_ATTRIBUTE_REPARSE_POINT | (link.directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
        facts.reparseTag = link.tag;
        return true;
    }
    // Sparse and compressed are marks, not guesses from the allocation: a
    // file whose blocks the host has not yet allocated is no sparse file.
    char flags[16] = {};
    // This attribute holds hex text, unlike the decimal ones above, and just its sparse and
    // compressed bits are taken.
    DWORD marks = 0;
    if (::lgetxattr(hostPath.c_str(), kFsFlagsAttribute, flags, sizeof(flags) - 1) > 0)
        marks = static_cast<DWORD>(std::strtoul(flags, nullptr, 16)) &
                (FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED);
    const DWORD encrypted = IsEncryptedEntry(hostPath) ? FILE_ATTRIBUTE_ENCRYPTED : 0;
    // A folder with nothing stored gets no extra bits, whereas a file falls back to ARCHIVE. A
    // folder's read-only bit comes from the stored value, and a sparse mark is not reported for
    // it.
    if (S_ISDIR(st.st_mode)) {
        facts.attributes =
            FILE_ATTRIBUTE_DIRECTORY | KeptAttributes(hostPath, 0) | (marks & FILE_ATTRIBUTE_COMPRESSED) | encrypted;
        return true;
    }
    // A file's read-only bit is its write permission, so every way of opening
    // it (the C run time's too) sees the same answer.
    DWORD kept = KeptAttributes(hostPath, FILE_ATTRIBUTE_ARCHIVE) & ~FILE_ATTRIBUTE_READONLY;
    if ((st.st_mode & S_IWUSR) == 0)
        kept |= FILE_ATTRIBUTE_READONLY;
    kept |= marks | encrypted;
    // NORMAL stands alone, for a file with no other bit. A writable file with a stored 0 shows it;
    // one with HIDDEN stored and mode 0444 shows HIDDEN and READONLY.
    facts.attributes = kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept;
    facts.size = static_cast<uint64_t>(st.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes.
    facts.allocationSize = static_cast<uint64_t>(st.st_blocks) * 512;
    return true;
}

// False also for an entry that cannot be read. A folder can answer true through its stored bit, so
// callers that mean files must check the kind themselves.
bool winsim::IsReadOnlyEntry(const std::string& hostPath)
{
    EntryFacts facts;
    return ReadEntryFacts(hostPath, facts) && (facts.attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Copies the stored attributes and creation time where the source has them; a value the source
// lacks leaves the target's own in place. The encryption mark is not carried over here.
void winsim::CopyKeptMetadata(const std::string& fromHostPath, const std::string& toHostPath)
{
    uint64_t value = 0;
    if (ReadNumberAttribute(fromHostPath, kAttributesName, value))
        WriteNumberAttribute(toHostPath, kAttributesName, value);
    if (ReadNumberAttribute(fromHostPath, kCreatedName, value))
        WriteNumberAttribute(toHostPath, kCreatedName, value);
}

// Translates an errno from a call on a path. The path is needed because Linux reports ENOENT both
// for a missing entry and for a missing folder above it, while Windows tells the two apart.
DWORD winsim::PathErrorOf(int error, const std::string& hostPath)
{
    switch (error) {
    case ENOENT:
        // For a/b.txt this answers file not found when the folder a is there, and path not found
        // when it is not.
        return ParentExists(hostPath) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return FileErrnoToWin32(error);
    }
}

// Turns the path given to a Windows call into a host path: it checks length and characters, then
// tries drive paths through ToHostPath and shares through ResolveNetworkShare. A false return
// leaves the last error set, so callers return at once.
bool winsim::ResolveCallPath(LPCWSTR windowsPath, std::string& hostPath)
{
    if (windowsPath == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::wstring_view name(windowsPath);
    if (name.empty() || PathTooLong(windowsPath, MAX_PATH)) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // The long-path prefix holds a "?" that the character check would refuse, so it is cut off
    // first. Positions then count from the drive letter, as in a short path.
    const bool longForm = name.substr(0, 4) == L"\\\\?\\";
    const std::wstring_view checked = longForm ? name.substr(4) : name;
    for (size_t i = 0; i < checked.size(); ++i) {
        // A colon is accepted just after a first character, as in "C:". In "a.txt:s" it stands at
        // index 5, so the name is refused.
        if (IsInvalidNameCharacter(checked[i]) || (checked[i] == L':' && i != 1)) {
            ::SetLastError(ERROR_INVALID_NAME);
            return false;
        }
    }
    // A share of a server the machine knows: "\\server\share\..." or
    // "\\?\UNC\server\share\...".
    std::wstring_view rest;
    // Setting bit 0x20 lowers an ASCII letter, so "UNC" and "unc" both match. The drive form falls
    // through to ToHostPath below.
    if (longForm && checked.size() >= 4 && (checked[3] == L'\\' || checked[3] == L'/') &&
        (checked[0] | 0x20) == L'u' && (checked[1] | 0x20) == L'n' && (checked[2] | 0x20) == L'c')
        rest = checked.substr(4);
    else if (!longForm && name.size() >= 2 && (name[0] == L'\\' || name[0] == L'/') &&
             (name[1] == L'\\' || name[1] == L'/'))
        rest = name.substr(2);
    else if (ToHostPath(windowsPath, hostPath))
        return true;
    // Reached with nothing left when the path names no share and ToHostPath refused it, or when
    // nothing follows the share prefix.
    if (rest.empty()) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::vector<std::wstring> parts;
    std::wstring part;
    // Runs one step past the end so that a last part without a closing separator is stored too.
    // Repeated separators yield empty parts, which are dropped.
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == L'\\' || rest[i] == L'/') {
            if (part == L"..") {
                // ".." cannot climb above the share: srv\pub\a\..\..\b ends as srv, pub, b,
                // because the second ".." finds just the server and share left.
                if (parts.size() > 2)
                    parts.pop_back();
            } else if (!part.empty() && part != L".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += rest[i];
        }
    }
    // A server name without a share leads to no folder.
    if (parts.size() < 2) {
        ::SetLastError(ERROR_BAD_NETPATH);
        return false;
    }
    if (!ResolveNetworkShare(parts[0], parts[1], hostPath))
        return false;  // its error stands
    // The first two parts went into finding the share's folder; the others are appended below it.
    for (size_t i = 2; i < parts.size(); ++i)
        hostPath += "/" + WideToUtf8(parts[i]);
    return true;
}

// The way back from host to Windows path. What lies below a drive folder gets that drive's letter,
// so drive_c/Users becomes C:\Users; other host paths appear under Z:, so /tmp/x becomes Z:\tmp\x.
std::wstring winsim::WindowsPathOfHost(const std::string& hostPath)
{
    const std::string root = MachinePath("drive_");
    // The size check ensures that there is a character after the prefix to serve as the drive
    // letter.
    if (hostPath.size() >= root.size() + 1 && hostPath.compare(0, root.size(), root) == 0) {
        const char letter = hostPath[root.size()];
        const std::string rest = hostPath.substr(root.size() + 1);
        // The letter must end the folder's name. Without this, drive_cd/x would pass for a path on
        // drive C.
        if (rest.empty() || rest[0] == '/') {
            std::wstring path;
            path += static_cast<wchar_t>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
            path += L":";
            std::wstring tail = Utf8ToWide(rest);
            for (wchar_t& c : tail)
                if (c == L'/')
                    c = L'\\';
            // The drive folder itself becomes "C:\" with its backslash, since a bare "C:" means
            // the current folder of that drive on Windows.
            path += tail.empty() ? L"\\" : tail;
            return path;
        }
    }
    std::wstring path = L"Z:" + Utf8ToWide(hostPath);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    // Just the two characters "Z:" are left when the host path was empty.
    if (path.size() == 2)
        path += L'\\';
    return path;
}

// wchar_t has 32 bits on Linux, so a character above 0xFFFF must be split into a surrogate pair.
// U+1F600 leaves 0xF600 after the subtraction: its upper part 0x3D gives D83D and its low ten bits
// 0x200 give DE00. Values beyond 0x10FFFF become U+FFFD.
std::u16string winsim::ToUtf16(std::wstring_view text)
{
    std::u16string units;
    units.reserve(text.size());
    for (wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if (code > 0xFFFF && code <= 0x10FFFF) {
            units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(code > 0x10FFFF ? 0xFFFD : code);
        }
    }
    return units;
}

// Copies unit by unit, so a surrogate pair stays two wchar_t values. ToUtf16 passes such values
// through unchanged, and the units survive a round trip.
std::wstring winsim::FromUtf16(const char16_t* units, size_t count)
{
    return std::wstring(units, units + count);
}

// Reads the narrow path as UTF-8.
DWORD WINAPI GetFileAttributesA(LPCSTR path)
{
    if (path == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(winsim::Utf8ToWide(path).c_str());
}

DWORD WINAPI GetFileAttributesW(LPCWSTR path)
{
    std::string host;
    if (!winsim::ResolveCallPath(path, host))
        return INVALID_FILE_ATTRIBUTES;
    return AttributesOf(host);
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation)
{
    // The standard level is the one supported.
    if (infoLevel != GetFileExInfoStandard || fileInformation == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string host;
    if (!winsim::ResolveCallPath(fileName, host))
        return FALSE;
    winsim::EntryFacts facts;
    if (!winsim::ReadEntryFacts(host, facts)) {
        ::SetLastError(winsim::PathErrorOf(errno, host));
        return FALSE;
    }
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(fileInformation);
    // A FILETIME is two 32-bit halves; the narrowing cast keeps the low one.
    auto split = [](uint64_t value, FILETIME& time) {
        time.dwLowDateTime = static_cast<DWORD>(value);
        time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    };
    data->dwFileAttributes = facts.attributes;
    split(facts.creationTime, data->ftCreationTime);
    split(facts.lastAccessTime, data->ftLastAccessTime);
    split(facts.lastWriteTime, data->ftLastWriteTime);
    data->nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(facts.size);
    return TRUE;
}

// Keeps the settable bits in the attribute, then carries the read-only bit of a file over into its
// permissions, which is where ReadEntryFacts looks for it.
BOOL WINAPI SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes)
{
    std::string host;
    if (!winsim::ResolveCallPath(fileName, host))
        return FALSE;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) {
        ::SetLastError(winsim::PathErrorOf(errno, host));
        return FALSE;
    }
    // A link carries no attributes of its own here; Windows accepts the call.
    if (S_ISLNK(st.st_mode))
        return TRUE;
    if (!winsim::CheckWritable(host, false))
        return FALSE;
    // Other bits are dropped without an error. NORMAL alone thus stores 0, and a writable file
    // then reads as NORMAL instead of falling back to ARCHIVE.
    const DWORD kept = fileAttributes & kSettable;
    if (!WriteNumberAttribute(host, kAttributesName, kept)) {
        ::SetLastError(winsim::FileErrnoToWin32(errno));
        return FALSE;
    }
    if (S_ISREG(st.st_mode)) {
        const mode_t writable = S_IWUSR | S_IWGRP | S_IWOTH;
        // Setting read-only turns mode 0644 into 0444. Clearing it turns 0444 into 0664, giving
        // write permission to owner and group but not to others. A file its owner can already
        // write keeps its mode.
        const mode_t mode = (kept & FILE_ATTRIBUTE_READONLY) != 0 ? (st.st_mode & ~writable)
                            : (st.st_mode & S_IWUSR) != 0                ? st.st_mode
                                                                         : (st.st_mode | S_IWUSR | S_IWGRP);
        if ((mode & 07777) != (st.st_mode & 07777) && ::chmod(host.c_str(), mode & 07777) != 0) {
            ::SetLastError(winsim::FileErrnoToWin32(errno));
            return FALSE;
        }
    }
    winsim::JournalChange(host, USN_REASON_BASIC_INFO_CHANGE);
    return TRUE;
}

// Reads the times through the open handle. Pipes are refused, and a null pointer skips that time.
BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime, LPFILETIME lastWriteTime)
{
    const auto object = winsim::LookupFileHandle(file);
    if (object == nullptr || object->open->kind == winsim::FileKind::Pipe) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::string host;
    {
        // The lock covers just the copy of the path, so it is not held during the file system
        // calls below.
        std::lock_guard lock(object->open->mutex);
        host = object->open->hostPath;
    }
    struct stat st;
    if (::fstat(object->open->fd, &st) != 0) {
        ::SetLastError(winsim::FileErrnoToWin32(errno));
        return FALSE;
    }
    auto split = [](uint64_t value, LPFILETIME time) {
        if (time != nullptr) {
            time->dwLowDateTime = static_cast<DWORD>(value);
            time->dwHighDateTime = static_cast<DWORD>(value >> 32);
        }
    };
    // A stored creation time is found by path, so a handle without one answers with the last write
    // time.
    split(host.empty() ? winsim::FileTimeOf(st.st_mtim) : HostCreationTime(host, st), creationTime);
    split(winsim::FileTimeOf(st.st_atim), lastAccessTime);
    split(winsim::FileTimeOf(st.st_mtim), lastWriteTime);
    return TRUE;
}

// Sets access and write times on the file itself, and keeps the creation time in an extended
// attribute. A null pointer counts as 0 and leaves its time alone.
BOOL WINAPI SetFileTime(HANDLE file, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                        const FILETIME* lastWriteTime)
{
    const auto object = winsim::LookupFileHandle(file);
    if (object == nullptr || object->open->kind == winsim::FileKind::Pipe) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The right is judged by the access kept with the open file.
    if ((object->open->access & FILE_WRITE_ATTRIBUTES) == 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto valueOf = [](const FILETIME* time) -> uint64_t {
        return time == nullptr ? 0 : (static_cast<uint64_t>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
    };
    // A time of 0 leaves that time as it is; so does (all ones) on Windows,
    // where it also stops later updates, which nothing here needs.
    auto isSet = [](uint64_t value) { return value != 0 && value != ~0ULL; };
    const uint64_t access = valueOf(lastAccessTime);
    const uint64_t write = valueOf(lastWriteTime);
    if (isSet(access) || isSet(write)) {
        struct timespec times[2];
        // UTIME_OMIT leaves one time untouched while the other is set. futimens expects the access
        // time first and the write time second.
        times[0] = isSet(access) ? winsim::TimespecOf(access) : timespec{0, UTIME_OMIT};
        times[1] = isSet(write) ? winsim::TimespecOf(write) : timespec{0, UTIME_OMIT};
        // A handle opened for attributes only has no data descriptor to
        // change times through: its path does.
        if (::futimens(object->open->fd, times) != 0) {
            std::string host;
            {
                std::lock_guard lock(object->open->mutex);
                host = object->open->hostPath;
            }
            // EBADF alone leads to the second attempt by path; other failures are reported as they
            // are.
            if (errno != EBADF || host.empty() ||
                ::utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
                ::SetLastError(winsim::FileErrnoToWin32(errno));
                return FALSE;
            }
        }
    }
    const uint64_t creation = valueOf(creationTime);
    // Linux has no call to set a birth time, so the value is stored beside the file, where
    // HostCreationTime finds it before it asks the host.
    if (isSet(creation)) {
        std::string host;
        {
            std::lock_guard lock(object->open->mutex);
            host = object->open->hostPath;
        }
        if (host.empty() || !winsim::StoreCreationTime(host, creation)) {
            ::SetLastError(host.empty() ? ERROR_INVALID_HANDLE : winsim::FileErrnoToWin32(errno));
            return FALSE;
        }
    }
    // However many of the times were set, one change is journalled; a call that set none leaves no
    // record.
    if (isSet(access) || isSet(write) || isSet(creation)) {
        std::string host;
        {
            std::lock_guard lock(object->open->mutex);
            host = object->open->hostPath;
        }
        if (!host.empty())
            winsim::JournalChange(host, USN_REASON_BASIC_INFO_CHANGE);
    }
    return TRUE;
}

// Does its checks before it creates the folder, then applies the security and journals the result.
// The length limit of 260 - 12 = 248 is tested before the path is resolved, so that it gets its
// own error.
BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes)
{
    // A new folder leaves room for an 8.3 name below it.
    if (winsim::PathTooLong(path, MAX_PATH - 12)) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    std::string host;
    if (!winsim::ResolveCallPath(path, host) || !winsim::CheckWritable(host, false))
        return FALSE;
    // A descriptor that cannot be used stops the creation before anything
    // exists, as on Windows.
    const PSECURITY_DESCRIPTOR descriptor = attributes != nullptr ? attributes->lpSecurityDescriptor : nullptr;
    if (const DWORD error = winsim::CheckCreationSecurity(descriptor); error != ERROR_SUCCESS) {
        ::SetLastError(error);
        return FALSE;
    }
    if (!CreateFolder(host))
        return FALSE;
    // The descriptor is kept for a folder that exists by now, so a failure must remove it again.
    // The last error is set after rmdir, to report the first failure.
    if (const DWORD error = winsim::KeepCreationSecurity(host, descriptor); error != ERROR_SUCCESS) {
        ::rmdir(host.c_str());
        ::SetLastError(error);
        return FALSE;
    }
    // Recorded last, so a folder that was taken back leaves no entry in the journal.
    winsim::JournalChange(host, USN_REASON_FILE_CREATE);
    return TRUE;
}
