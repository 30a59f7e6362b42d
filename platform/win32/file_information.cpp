// File information and device controls of Win32 file handles:
// GetFileInformationByHandle(Ex), SetFileInformationByHandle,
// DeviceIoControl (reparse points, sparse files, zeroed and allocated
// ranges, retrieval pointers, compression) and GetFinalPathNameByHandleW.
//
// The sparse and compressed flags are kept in an extended attribute of the
// file, since the host has no such attributes.
#include "win32/file_handle_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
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
#include <string>
#include <vector>

#include "win32/file_handle.h"
#include "win32/file_metadata.h"
#include "win32/file_path_parsing.h"
#include "win32/file_paths.h"
#include "win32/share_modes.h"
#include "win32/text.h"
#include "win32/volume_journal.h"
#include "winsim/machine.h"
#include "winsim/volumes.h"

using winsim::files::Complete;
using winsim::files::Fail;
using winsim::files::FileSize;
using winsim::files::IsDriveSpec;
using winsim::files::ParsedPath;
using winsim::files::ParsePath;
using winsim::files::Resolve;
using winsim::files::RoomFor;
using winsim::files::SetEnd;
using winsim::files::StreamFolder;
using winsim::files::Target;

namespace {

constexpr const char* kFsFlagsName = winsim::kFsFlagsAttribute;
// These two bits alone are read from and written to the kept attribute. SetFileInformationByHandle
// also uses the mask to strip them from attributes a caller sets, so they change only through
// DeviceIoControl.
constexpr DWORD kFsFlagBits = FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED;
// Unit in which RetrievalPointers counts; the byte-based controls do not use it.
constexpr uint64_t kClusterSize = 4096;

// --- kept file-system flags (sparse, compressed) ---

DWORD FsFlagsOf(int fd)
{
    // The value is hex text. Zeroing the buffer and reading one byte less than it holds leaves a
    // terminator for strtoul, since the host stores no null of its own.
    char text[16] = {};
    const ssize_t got = ::fgetxattr(fd, kFsFlagsName, text, sizeof(text) - 1);
    // A missing attribute, a failed read or an empty value all count as no flags, so a file that
    // was never marked needs no attribute. With both flags set the text is "a00" (0x200 | 0x800);
    // stray bits are masked off.
    return got > 0 ? static_cast<DWORD>(std::strtoul(text, nullptr, 16)) & kFsFlagBits : 0;
}

// Reads the kept value, changes one bit and writes the whole value back, so the other flag
// survives: turning compression on over "200" stores "a00". Clearing the last flag stores "0" and
// leaves the attribute in place. Returns false when the host cannot store it, which callers turn
// into a Win32 error.
bool SetFsFlag(int fd, DWORD flag, bool on)
{
    DWORD flags = FsFlagsOf(fd);
    flags = on ? (flags | flag) : (flags & ~flag);
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%x", flags);
    return ::fsetxattr(fd, kFsFlagsName, text, static_cast<size_t>(length), 0) == 0;
}

// --- file information ---

uint64_t AllocationOf(const struct stat& st)
{
    // st_blocks counts 512-byte units whatever the block size of the file system, so 8 blocks are
    // 4096 bytes.
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

// What Windows reports for an open: the kept facts of the main file, with
// the data figures of the open's own descriptor (a stream's included).
bool FactsOf(const winsim::OpenFile& open, winsim::EntryFacts& facts, struct stat& st)
{
    // The path is copied under the lock because RenameOpen may replace it from another thread. The
    // host calls below then run without holding the lock.
    std::string host;
    {
        std::lock_guard lock(open.mutex);
        host = open.hostPath;
    }
    if (::fstat(open.fd, &st) != 0)
        return Fail(winsim::FileErrnoToWin32(errno));
    // With no path, or when the entry cannot be read by its path, the facts are built from the
    // descriptor alone. The modification time stands in for the creation time, because struct stat
    // carries none.
    if (host.empty() || !winsim::ReadEntryFacts(host, facts)) {
        facts = {};
        facts.attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        facts.creationTime = winsim::FileTimeOf(st.st_mtim);
        facts.fileId = static_cast<uint64_t>(st.st_ino);
        facts.linkCount = static_cast<uint32_t>(st.st_nlink);
    }
    // For a descriptor on a symbolic link, st describes the link itself, so the size and times
    // from ReadEntryFacts are left as they are.
    if (!S_ISLNK(st.st_mode)) {
        facts.size = static_cast<uint64_t>(st.st_size);
        facts.allocationSize = AllocationOf(st);
        facts.lastAccessTime = winsim::FileTimeOf(st.st_atim);
        facts.lastWriteTime = winsim::FileTimeOf(st.st_mtim);
        facts.changeTime = winsim::FileTimeOf(st.st_ctim);
        // The sparse and compressed bits are merged in only here, from the descriptor, so they
        // show up in each information class that reports attributes.
        if (open.kind == winsim::FileKind::Disk)
            facts.attributes |= FsFlagsOf(open.fd);
    }
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, hence it is set only when no other bit is.
    if (facts.attributes == 0)
        facts.attributes = FILE_ATTRIBUTE_NORMAL;
    return true;
}

// FILETIME holds one 64-bit count in two halves: 0x01D9000000000002 becomes high 0x01D90000 and
// low 2.
void SplitTime(uint64_t value, FILETIME& time)
{
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// The path of an open as the volume sees it ("\dir\file"), stream included.
std::wstring VolumeRelativePath(const winsim::OpenFile& open)
{
    // windowsPath may be replaced by a rename, so the lock is held until the result has been built
    // from it.
    std::lock_guard lock(open.mutex);
    const std::wstring& full = open.windowsPath;
    // "C:\dir\file" gives "\dir\file". A bare "C:" leaves nothing after the colon and is reported
    // as the root "\".
    if (full.size() >= 2 && full[1] == L':')
        return full.substr(2).empty() ? L"\\" : full.substr(2);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test for share paths.
    if (full.rfind(L"\\\\", 0) == 0) {
        size_t at = full.find(L'\\', 2);
        // The first search ends the server name and the second the share name, so
        // "\\srv\share\dir" gives "\dir" and "\\srv\share" gives "\". A failed first search is
        // passed on as it is, because npos + 1 wraps to 0 and would search again from the start.
        at = at == std::wstring::npos ? at : full.find(L'\\', at + 1);
        return at == std::wstring::npos ? L"\\" : full.substr(at);
    }
    return full;
}

// Gathers the streams first and then packs them into the caller's buffer as a chain of
// variable-length records. The main file is looked up by path rather than by descriptor, since the
// handle may be open on one of the named streams.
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
    // Folders have no unnamed data stream, so for them only named streams are listed.
    if (!S_ISDIR(st.st_mode))
        entries.push_back({L"::$DATA", static_cast<uint64_t>(st.st_size), AllocationOf(st)});
    // Named streams are files in a folder found by the main file's device and inode, not by its
    // path. A folder that cannot be opened simply means no named streams.
    const std::string folder = StreamFolder(st.st_dev, st.st_ino);
    if (DIR* list = ::opendir(folder.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(list))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(list);
        // readdir returns names in no particular order; sorting keeps the result the same from
        // call to call.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            struct stat streamStat;
            // A stream that disappears between the listing and this stat is left out instead of
            // failing the whole query.
            if (::stat((folder + "/" + name).c_str(), &streamStat) == 0)
                entries.push_back({L":" + winsim::Utf8ToWide(name) + L":$DATA",
                                   static_cast<uint64_t>(streamStat.st_size), AllocationOf(streamStat)});
        }
    }
    // Reached for a folder without named streams: there is nothing to report, and this is told
    // apart from a failure by its own error code.
    if (entries.empty())
        return Fail(ERROR_HANDLE_EOF);
    auto* out = static_cast<BYTE*>(information);
    // Clearing the whole buffer also zeroes the padding between records, so no earlier contents
    // remain there.
    std::memset(out, 0, size);
    size_t at = 0;
    FILE_STREAM_INFO* previous = nullptr;
    for (const auto& entry : entries) {
        const size_t nameBytes = entry.name.size() * sizeof(WCHAR);
        size_t length = offsetof(FILE_STREAM_INFO, StreamName) + nameBytes;
        // Records start on 8-byte boundaries because they hold 64-bit sizes: a raw length of 38 is
        // rounded up to 40.
        length = (length + 7) & ~static_cast<size_t>(7);
        // The rounded length must fit, for the last record too. Records already written stay in
        // the buffer and form a complete chain, as the last of them still has a next offset of 0.
        if (at + length > size)
            return Fail(ERROR_MORE_DATA);
        auto* record = reinterpret_cast<FILE_STREAM_INFO*>(out + at);
        record->NextEntryOffset = 0;
        record->StreamNameLength = static_cast<DWORD>(nameBytes);
        record->StreamSize.QuadPart = static_cast<LONGLONG>(entry.size);
        record->StreamAllocationSize.QuadPart = static_cast<LONGLONG>(entry.allocation);
        std::memcpy(record->StreamName, entry.name.data(), nameBytes);
        // The previous record is linked only once this one has been written, so the chain never
        // points at a record that did not fit. The offset is relative to the previous record, not
        // to the buffer.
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
    // The order matters: the first test keeps the subtraction in the second from wrapping to a
    // huge value when the buffer is shorter than the fixed part.
    if (size < offsetof(FILE_RENAME_INFO, FileName) ||
        info->FileNameLength > size - offsetof(FILE_RENAME_INFO, FileName) || info->FileNameLength == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if ((target.open->access & DELETE) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    // FileNameLength is in bytes and the name need not be null-terminated, so the string is built
    // from the length alone.
    std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
    std::string from;
    std::wstring fromWindows;
    {
        // Both names are taken in one locked step so that they belong together. The lock ends with
        // this block, before the root folder's lock is taken below.
        std::lock_guard lock(target.open->mutex);
        if (!target.open->streamName.empty())
            return Fail(ERROR_INVALID_PARAMETER);
        from = target.open->hostPath;
        fromWindows = target.open->windowsPath;
    }
    // The new name comes in three forms: relative to RootDirectory, a bare name that stays in the
    // present folder, or a path that ParsePath handles as given.
    std::wstring full = name;
    if (info->RootDirectory != nullptr) {
        auto root = winsim::LookupFileHandle(info->RootDirectory);
        if (!root)
            return Fail(ERROR_INVALID_HANDLE);
        // The target's own mutex is no longer held here, so a RootDirectory that refers to the
        // same open cannot deadlock.
        std::lock_guard lock(root->open->mutex);
        full = root->open->windowsPath + L"\\" + name;
    } else if (name.find_first_of(L"\\/") == std::wstring::npos && !IsDriveSpec(name, 0)) {
        // Keeps the old path up to and including its last backslash: "C:\dir\a.txt" renamed to
        // "b.txt" becomes "C:\dir\b.txt".
        full = fromWindows.substr(0, fromWindows.find_last_of(L'\\') + 1) + name;
    }
    ParsedPath to;
    DWORD error = 0;
    if (!ParsePath(full, to, error))
        return Fail(error);
    // The destination must be a plain file or folder path; the null device and stream names cannot
    // be renamed to.
    if (to.nullDevice || !to.stream.empty())
        return Fail(ERROR_INVALID_NAME);
    // A rename changes both the place it leaves and the place it enters, so both must pass the
    // check.
    if (!winsim::CheckWritable(from, false) || !winsim::CheckWritable(to.host, false))
        return FALSE;
    // RENAME_NOREPLACE lets the host test for an existing target and rename in one step. A
    // separate test beforehand would leave a gap in which another process could create the target.
    const unsigned int mode = info->ReplaceIfExists ? 0 : RENAME_NOREPLACE;
    struct stat existing;
    // The host's rename would let one folder replace another, empty one, so an existing folder is
    // refused here even when replacing is allowed.
    if (info->ReplaceIfExists && ::lstat(to.host.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.host.c_str(), mode) != 0) {
        if (errno == EEXIST)
            return Fail(ERROR_ALREADY_EXISTS);
        // The host cannot rename across file systems. The data is not copied instead; the caller
        // gets the error and decides.
        if (errno == EXDEV)
            return Fail(ERROR_NOT_SAME_DEVICE);
        return Fail(winsim::PathErrorOf(errno, to.host));
    }
    // The descriptor still refers to the same file after the rename, but later calls on this open
    // go by its names. Both are therefore changed together under the lock, and only after the host
    // has succeeded.
    std::lock_guard lock(target.open->mutex);
    target.open->hostPath = to.host;
    target.open->windowsPath = to.windowsPath;
    return TRUE;
}

}  // namespace

namespace winsim::files {

// Moves the end of the file for FileEndOfFileInfo and for the shrinking case of
// FileAllocationInfo. Both rely on the write-access check made here or repeat it, and both have
// ruled out negative sizes before converting to unsigned.
BOOL SetEnd(const Target& target, uint64_t end)
{
    if ((target.open->access & FILE_WRITE_DATA) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    // kShareMarkBase is the largest size accepted; the check comes before the cast to off_t below.
    if (end > static_cast<uint64_t>(winsim::kShareMarkBase))
        return Fail(ERROR_INVALID_PARAMETER);
    // The lock covers both the room check and the change of size, so another call that takes this
    // open's lock cannot come between them.
    std::lock_guard lock(target.open->mutex);
    if (!RoomFor(*target.open, end))
        return Fail(ERROR_DISK_FULL);
    // Growing the file this way fills the new part with zeros. The file position does not move in
    // either direction.
    if (::ftruncate(target.fd, static_cast<off_t>(end)) != 0)
        return Fail(winsim::FileErrnoToWin32(errno));
    return TRUE;
}

}  // namespace winsim::files

namespace {

// --- device controls ---

struct Run {
    // Offset and length are in bytes when they come from RunsOf, but in clusters in the list
    // RetrievalPointers builds.
    uint64_t offset;
    uint64_t length;
    bool data;
};

// Data and hole runs of [from, to) of a file.
std::vector<Run> RunsOf(int fd, uint64_t from, uint64_t to)
{
    // Walks the range by asking the host in turn for the next data and the next hole. The runs
    // come out in order, without gaps, and cover the whole range. With data only in 4096 to 8192
    // of a 12288-byte range, they are a hole at 0, data at 4096 and a hole at 8192, each 4096
    // long.
    std::vector<Run> runs;
    uint64_t at = from;
    while (at < to) {
        off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        // SEEK_DATA fails when no data follows. That, and data starting beyond the range, both
        // make the rest one hole.
        if (data < 0 || static_cast<uint64_t>(data) >= to) {
            runs.push_back({at, to - at, false});
            break;
        }
        if (static_cast<uint64_t>(data) > at)
            runs.push_back({at, static_cast<uint64_t>(data) - at, false});
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        // The end of the file counts as a hole, so the last data run ends there at the latest.
        // Should the host give no answer, the rest is taken as data. The end always lies past the
        // start of the data, so the loop moves forward.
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
    // Copied to a local because the caller's buffer need not be aligned, and so that writing the
    // output cannot disturb the request if both share a buffer.
    std::memcpy(&request, input, sizeof request);
    // With both values known to be non-negative, their sum below fits in 64 unsigned bits and
    // cannot wrap.
    if (request.FileOffset.QuadPart < 0 || request.Length.QuadPart < 0)
        return Fail(ERROR_INVALID_PARAMETER);
    uint64_t size = 0;
    if (!FileSize(target.fd, size))
        return Fail(winsim::FileErrnoToWin32(errno));
    const uint64_t from = static_cast<uint64_t>(request.FileOffset.QuadPart);
    // The range is cut at the end of the file: for 10000 bytes, a request for 65536 bytes at 4096
    // yields one range of 5904. A request starting at or past the end succeeds with no ranges.
    const uint64_t to = std::min(size, from + static_cast<uint64_t>(request.Length.QuadPart));
    std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges;
    if (from < to) {
        // A file that is not sparse is allocated throughout.
        if ((FsFlagsOf(target.fd) & FILE_ATTRIBUTE_SPARSE_FILE) == 0) {
            ranges.push_back({});
            ranges.back().FileOffset.QuadPart = static_cast<LONGLONG>(from);
            ranges.back().Length.QuadPart = static_cast<LONGLONG>(to - from);
        } else {
            // For a sparse file the host's own holes decide, and only the data runs are reported.
            for (const Run& run : RunsOf(target.fd, from, to))
                if (run.data) {
                    ranges.push_back({});
                    ranges.back().FileOffset.QuadPart = static_cast<LONGLONG>(run.offset);
                    ranges.back().Length.QuadPart = static_cast<LONGLONG>(run.length);
                }
        }
    }
    // Only whole records are returned: a 40-byte buffer takes two 16-byte ranges. If there are
    // three, the caller gets two, a count of 32 and ERROR_MORE_DATA, and can go on after the last
    // range.
    const size_t fit = std::min<size_t>(ranges.size(), outputSize / sizeof(FILE_ALLOCATED_RANGE_BUFFER));
    // Skipping an empty copy also means that output is not touched when the caller passed no
    // buffer.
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
    // The structure includes one extent, so at least one always fits and the subtraction of the
    // header below cannot wrap.
    if (output == nullptr || outputSize < sizeof(RETRIEVAL_POINTERS_BUFFER))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    STARTING_VCN_INPUT_BUFFER request;
    std::memcpy(&request, input, sizeof request);
    uint64_t size = 0;
    if (request.StartingVcn.QuadPart < 0 || !FileSize(target.fd, size))
        return Fail(ERROR_INVALID_PARAMETER);
    // A partly filled last cluster counts as a whole one: 10000 bytes take 3 clusters. An empty
    // file has none, so even a start of 0 ends in ERROR_HANDLE_EOF.
    const uint64_t clusters = (size + kClusterSize - 1) / kClusterSize;
    const uint64_t startVcn = static_cast<uint64_t>(request.StartingVcn.QuadPart);
    if (startVcn >= clusters)
        return Fail(ERROR_HANDLE_EOF);
    // Runs in whole clusters: a cluster holding any data counts as data.
    std::vector<Run> runs;
    // The range runs to the end of the last cluster, so the part after the end of the file appears
    // as a short hole. For 10000 bytes of data the runs are data up to 10000 and a hole of 2288;
    // the hole rounds to nothing and one extent of clusters 0 to 3 is left.
    for (const Run& run : RunsOf(target.fd, startVcn * kClusterSize, clusters * kClusterSize)) {
        uint64_t first = run.offset / kClusterSize;
        // Data is rounded outward, so touching a cluster is enough to claim it.
        uint64_t end = (run.offset + run.length + kClusterSize - 1) / kClusterSize;
        if (!run.data) {
            // Holes are rounded inward, so only clusters that lie wholly inside the hole remain.
            first = (run.offset + kClusterSize - 1) / kClusterSize;
            end = (run.offset + run.length) / kClusterSize;
        }
        // A hole that covers no whole cluster disappears here.
        if (first >= end)
            continue;
        // Neighbours of the same kind that meet exactly become one extent.
        if (!runs.empty() && runs.back().data == run.data && runs.back().offset + runs.back().length == first) {
            runs.back().length = end - runs.back().offset;
            continue;
        }
        // Two data runs may share a cluster when the hole between them was too small to keep. The
        // later run then starts after the part already listed, so no cluster is reported twice.
        if (!runs.empty() && runs.back().offset + runs.back().length > first)
            first = runs.back().offset + runs.back().length;
        if (first < end)
            runs.push_back({first, end - first, run.data});
    }
    auto* out = static_cast<RETRIEVAL_POINTERS_BUFFER*>(output);
    const size_t header = offsetof(RETRIEVAL_POINTERS_BUFFER, Extents);
    // As many extents as fit are written; the rest is signalled by ERROR_MORE_DATA at the end, and
    // the caller can continue from the last NextVcn.
    const size_t fit = std::min<size_t>(runs.size(), (outputSize - header) / sizeof(out->Extents[0]));
    out->ExtentCount = static_cast<DWORD>(fit);
    out->StartingVcn.QuadPart = static_cast<LONGLONG>(runs.empty() ? startVcn : runs.front().offset);
    for (size_t i = 0; i < fit; ++i) {
        // NextVcn is the cluster after the extent, which is also where the next extent begins; no
        // extent stores its own start.
        out->Extents[i].NextVcn.QuadPart = static_cast<LONGLONG>(runs[i].offset + runs[i].length);
        // Data is given its own file cluster number as its place on the volume, so the number does
        // not tell where the host keeps it. A value of -1 marks a hole.
        out->Extents[i].Lcn.QuadPart = runs[i].data ? static_cast<LONGLONG>(runs[i].offset) : -1;
    }
    if (returned != nullptr)
        *returned = static_cast<DWORD>(header + fit * sizeof(out->Extents[0]));
    return fit < runs.size() ? Fail(ERROR_MORE_DATA) : TRUE;
}

// Zeroes part of a file without changing its size, with the host's range operations if they work
// and with ordinary writes if not.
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
    // The end is clipped to the file, so a range reaching past the end does not extend it, and one
    // wholly past it succeeds without any change.
    const uint64_t to = std::min<uint64_t>(size, static_cast<uint64_t>(request.BeyondFinalZero.QuadPart));
    if (from >= to)
        return TRUE;
    const bool sparse = (FsFlagsOf(target.fd) & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
    // A sparse file gives the space back as a hole. For other files the range is zeroed but kept
    // allocated, in line with QueryAllocatedRanges, which reports them as allocated throughout.
    // The host accepts hole punching only together with the keep-size flag.
    const int mode = FALLOC_FL_KEEP_SIZE | (sparse ? FALLOC_FL_PUNCH_HOLE : FALLOC_FL_ZERO_RANGE);
    if (::fallocate(target.fd, mode, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0)
        return TRUE;
    // Without the host's support, plain zeros.
    std::vector<char> zeros(65536, 0);
    for (uint64_t at = from; at < to;) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(zeros.size(), to - at));
        // pwrite leaves the file position alone and may write less than asked, so the loop
        // advances by what was really written. A range of 150000 bytes takes writes of 65536,
        // 65536 and 18928 when none falls short.
        const ssize_t put = ::pwrite(target.fd, zeros.data(), chunk, static_cast<off_t>(at));
        if (put < 0) {
            // An interrupted write has stored nothing, so the same chunk is tried again.
            if (errno == EINTR)
                continue;
            return Fail(winsim::FileErrnoToWin32(errno));
        }
        at += static_cast<uint64_t>(put);
    }
    return TRUE;
}

}  // namespace

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information)
{
    if (information == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    Target target;
    if (!Resolve(file, target) || target.open == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    // Pipes and character devices are refused up front, as the code below reports on entries of a
    // volume.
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
    // An open without a drive letter has no drive to take a serial number from and reports 0.
    information->dwVolumeSerialNumber =
        target.open->driveLetter != 0 ? winsim::DriveSerialNumber(target.open->driveLetter) : 0;
    // The host gives folders a size of their own, which must not show: folders report 0.
    const uint64_t size = (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : facts.size;
    // A size of 5 GiB (0x140000000) is split into high 1 and low 0x40000000.
    information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    information->nFileSizeLow = static_cast<DWORD>(size);
    information->nNumberOfLinks = facts.linkCount;
    // The index comes from the open's inode, the same value FileIdInfo returns, so the two calls
    // agree when a caller compares files.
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
    // Each fixed-size class checks the buffer length before it writes. FileStreamInfo has no fixed
    // size and leaves the checking to FillStreams.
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
            // SetFileInformationByHandle changes the flag under this lock, so it is read under it
            // as well.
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
        // Capacity in characters after the length field. The size check above keeps the
        // subtraction from wrapping.
        const size_t room = (size - offsetof(FILE_NAME_INFO, FileName)) / sizeof(WCHAR);
        // The full length is reported even when the name is cut short, so the caller can work out
        // the buffer for a second try. No terminator is added to the name.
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
        // The inode fills the first 8 of the 16 identifier bytes, lowest byte first: 0x0102 is
        // stored as 02 01 and then zeros. The other 8 bytes stay zero from the clearing above.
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
        // Access is judged by the rights this handle was opened with, not by what the host would
        // allow.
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
        // Zero means that the attributes are to be left alone; clearing them all takes
        // FILE_ATTRIBUTE_NORMAL.
        if (in->FileAttributes != 0) {
            std::wstring path;
            {
                // Copied so that the lock is not held while SetFileAttributesW works on the path.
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
        // The checks protect the main entry only. Clearing the mark, or marking a named stream,
        // goes straight to the assignment below.
        if (remove && open.streamName.empty()) {
            if (winsim::IsReadOnlyEntry(open.hostPath))
                return Fail(ERROR_ACCESS_DENIED);
            if (open.kind == winsim::FileKind::Directory) {
                bool empty = true;
                if (DIR* list = ::opendir(open.hostPath.c_str())) {
                    // Any name other than "." and ".." makes the folder count as not empty.
                    while (const dirent* entry = ::readdir(list))
                        empty = empty && (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0);
                    ::closedir(list);
                }
                if (!empty)
                    return Fail(ERROR_DIR_NOT_EMPTY);
            }
        }
        // Nothing is removed here; the call only records the wish on the open. Clearing it also
        // cancels a delete-on-close request, which would otherwise remain in force.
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
        // The reservation keeps the file size as it is, and its result is ignored: the call
        // succeeds even where the host cannot reserve space.
        if (static_cast<uint64_t>(wanted) > current)
            ::fallocate(open.fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(wanted));
        return TRUE;
    }
    case FileEndOfFileInfo: {
        if (size < sizeof(FILE_END_OF_FILE_INFO))
            return Fail(ERROR_BAD_LENGTH);
        // No access check is needed in this branch, because SetEnd makes it. The sign must be
        // tested here, before the value becomes unsigned.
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
    // Cleared first, so that the early error returns leave a count of 0 instead of an old value.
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
    case FSCTL_CREATE_USN_JOURNAL:
    case FSCTL_DELETE_USN_JOURNAL:
    case FSCTL_QUERY_USN_JOURNAL:
    case FSCTL_READ_USN_JOURNAL:
    case FSCTL_ENUM_USN_DATA:
        // The journal controls return directly and do not pass through the Complete call at the
        // end of this function.
        return winsim::JournalControl(*target.open, controlCode, input, inputSize, output, outputSize, returned);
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
        // A call without input means setting the flag; only an explicit zero byte clears it.
        const bool on = input == nullptr || inputSize == 0 || *static_cast<const BOOLEAN*>(input) != 0;
        // Only the kept flag changes, not the data or its allocation. It decides later whether
        // ZeroData punches holes and whether QueryAllocatedRanges looks for them.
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
        // Both the default format and LZNT1 set the flag, and the file's data is left as it is.
        // FSCTL_GET_COMPRESSION therefore answers 2 even after a request for the default format,
        // 1.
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
    // Completion is reported for successful calls only; a failed one tells its result through the
    // return value and the last error.
    if (ok)
        Complete(overlapped, 0, returned != nullptr ? *returned : 0);
    return ok;
}

DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR filePath, DWORD filePathSize, DWORD flags)
{
    constexpr DWORD kVolumeKinds = VOLUME_NAME_GUID | VOLUME_NAME_NT | VOLUME_NAME_NONE;
    // A null buffer is accepted together with a size of 0, which is how a caller asks for the
    // length needed. VOLUME_NAME_DOS is 0 and so has no bit in the mask.
    if ((flags & ~(FILE_NAME_OPENED | kVolumeKinds)) != 0 || (filePath == nullptr && filePathSize != 0)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD volume = flags & kVolumeKinds;
    // GUID or NT names on their own are valid requests that are not supported here. A combination
    // of kinds matches neither and is an invalid parameter.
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
        // readlink adds no terminator, so the length is passed on. Descriptors without a path have
        // link texts that do not start with a slash; for these the open's own path is kept.
        if (length > 0 && resolved[0] == '/') {
            host.assign(resolved.data(), static_cast<size_t>(length));
        }
    } else if (::realpath(host.c_str(), resolved.data()) != nullptr) {
        host = resolved.data();
    }
    std::wstring path;
    // The trailing slash keeps a folder whose name merely begins with "unc" from matching. The
    // drive prefix has none, because the drive letter follows directly.
    const std::string shares = winsim::MachinePath("unc") + "/";
    const std::string drives = winsim::MachinePath("drive_");
    if (host.compare(0, shares.size(), shares) == 0) {
        // The host path below the share folder already starts with server and share, so it is
        // appended as it stands; its slashes are turned round below.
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
        // A share path with nothing after the share name is reported as the root "\".
        path = skip == std::wstring::npos ? std::wstring(L"\\") : path.substr(skip);
    }
    // Added last, because the path was resolved for the main file and does not contain the stream.
    if (!stream.empty())
        path += L":" + stream;
    // The two results count differently: a buffer that is too small returns the size needed with
    // the null, success returns the length without it. For a path of 20 characters, room for 20
    // returns 21 and room for 21 returns 20. Nothing is written in the first case.
    if (path.size() + 1 > filePathSize)
        return static_cast<DWORD>(path.size() + 1);
    std::copy(path.begin(), path.end(), filePath);
    filePath[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}
