// Hard links, symbolic links and junctions on the simulated machine.
//
// Both kinds of Windows link are host symbolic links, so the host follows
// them when a path runs through one. What the host link cannot say (whether
// it is a junction or a symbolic link, a folder link or a file link, and the
// exact reparse data that was set) is kept in a record in the machine root,
// named after the link's identity (device and inode; a rename keeps both) and
// checked against the link's text, so a record never describes another link.
#include <windows.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_handle.h"
#include "file_metadata.h"
#include "file_paths.h"
#include "text.h"
#include "winsim/machine.h"

namespace {

constexpr size_t kMountPointHeader = 16;  // PathBuffer of a mount point
constexpr size_t kSymlinkHeader = 20;     // PathBuffer of a symbolic link

std::string RecordName(const struct stat& st)
{
    return "reparse/" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool ReadLinkText(const std::string& host, std::string& text)
{
    std::vector<char> buffer(4096);
    const ssize_t got = ::readlink(host.c_str(), buffer.data(), buffer.size());
    if (got < 0 || static_cast<size_t>(got) >= buffer.size())
        return false;
    text.assign(buffer.data(), static_cast<size_t>(got));
    return true;
}

void PutU16(std::vector<uint8_t>& out, size_t at, uint16_t value)
{
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t GetU16(const uint8_t* data)
{
    return static_cast<uint16_t>(data[0] | (data[1] << 8));
}

uint32_t GetU32(const uint8_t* data)
{
    return static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
           (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

// Reparse data of either kind: the substitute name, a 16-bit 0, the print
// name, a 16-bit 0, after the kind's header.
std::vector<uint8_t> BuildReparseData(DWORD tag, const std::wstring& substitute, const std::wstring& print,
                                      DWORD flags)
{
    const std::u16string sub = winsim::ToUtf16(substitute);
    const std::u16string prn = winsim::ToUtf16(print);
    const size_t header = tag == IO_REPARSE_TAG_SYMLINK ? kSymlinkHeader : kMountPointHeader;
    std::vector<uint8_t> data(header + 2 * (sub.size() + prn.size() + 2), 0);
    PutU32(data, 0, tag);
    PutU16(data, 4, static_cast<uint16_t>(data.size() - REPARSE_DATA_BUFFER_HEADER_SIZE));
    PutU16(data, 8, 0);
    PutU16(data, 10, static_cast<uint16_t>(2 * sub.size()));
    PutU16(data, 12, static_cast<uint16_t>(2 * sub.size() + 2));
    PutU16(data, 14, static_cast<uint16_t>(2 * prn.size()));
    if (tag == IO_REPARSE_TAG_SYMLINK)
        PutU32(data, 16, flags);
    size_t at = header;
    for (char16_t unit : sub) {
        PutU16(data, at, unit);
        at += 2;
    }
    at += 2;
    for (char16_t unit : prn) {
        PutU16(data, at, unit);
        at += 2;
    }
    return data;
}

bool WriteRecord(const std::string& host, bool directory, const std::vector<uint8_t>& data)
{
    struct stat st;
    std::string text;
    if (::lstat(host.c_str(), &st) != 0 || !ReadLinkText(host, text))
        return false;
    ::mkdir(winsim::MachinePath("reparse").c_str(), 0777);
    std::string content = winsim::EscapeField(text) + "\t" + (directory ? "1" : "0") + "\n";
    content.append(reinterpret_cast<const char*>(data.data()), data.size());
    return winsim::ReplaceMachineFile(RecordName(st), content);
}

// The host link's text for a Windows link target: an absolute target is the
// host path of that place; a relative one is kept, with '/' separators, its
// ".." stopping at the root of the link's drive as Windows resolves it (the
// host would climb on out of the machine).
bool HostLinkText(const std::wstring& target, bool relative, const std::string& linkHost, std::string& text)
{
    if (relative) {
        const size_t slash = linkHost.find_last_of('/');
        const std::wstring folder = winsim::WindowsPathOfHost(slash == std::string::npos ? linkHost : linkHost.substr(0, slash));
        size_t depth = 0;
        if (folder.size() >= 3 && folder[1] == L':') {
            for (size_t i = 3; i < folder.size(); ++i)
                if (folder[i] != L'\\' && (i == 3 || folder[i - 1] == L'\\'))
                    ++depth;
        }
        text.clear();
        std::string part;
        const std::string raw = winsim::WideToUtf8(target) + "/";
        for (char c : raw) {
            if (c != '\\' && c != '/') {
                part += c;
                continue;
            }
            if (part == "..") {
                if (depth == 0) {
                    part.clear();
                    continue;  // above the drive's root: Windows stays there
                }
                --depth;
            } else if (!part.empty() && part != ".") {
                ++depth;
            }
            if (!part.empty())
                text += (text.empty() ? "" : "/") + part;
            part.clear();
        }
        if (text.empty() && !target.empty())
            text = ".";
        return !text.empty();
    }
    return winsim::ToHostPath(target.c_str(), text);
}

// The substitute name of an absolute target: the NT form of its full path.
std::wstring NtFormOf(const std::wstring& fullPath)
{
    if (fullPath.rfind(L"\\\\?\\", 0) == 0)
        return L"\\??\\" + fullPath.substr(4);
    return L"\\??\\" + fullPath;
}

bool IsRelativeTarget(const std::wstring& target)
{
    const bool drive = target.size() >= 2 && target[1] == L':';
    const bool rooted = !target.empty() && (target[0] == L'\\' || target[0] == L'/');
    return !drive && !rooted;
}

// A folder is empty: only "." and "..".
bool IsEmptyFolder(const std::string& host)
{
    DIR* dir = ::opendir(host.c_str());
    if (dir == nullptr)
        return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

struct ParsedReparse {
    DWORD tag = 0;
    std::wstring substitute;
    std::wstring print;
    DWORD flags = 0;
};

// Checks the documented layout of a buffer given to FSCTL_SET_REPARSE_POINT.
bool ParseReparseData(const uint8_t* data, size_t size, ParsedReparse& parsed)
{
    if (size < REPARSE_DATA_BUFFER_HEADER_SIZE || size > MAXIMUM_REPARSE_DATA_BUFFER_SIZE)
        return false;
    parsed.tag = GetU32(data);
    if (static_cast<size_t>(GetU16(data + 4)) + REPARSE_DATA_BUFFER_HEADER_SIZE != size)
        return false;
    const size_t header = parsed.tag == IO_REPARSE_TAG_SYMLINK ? kSymlinkHeader : kMountPointHeader;
    if (size < header)
        return false;
    const size_t subOffset = GetU16(data + 8), subLength = GetU16(data + 10);
    const size_t printOffset = GetU16(data + 12), printLength = GetU16(data + 14);
    const size_t names = size - header;
    if ((subOffset | subLength | printOffset | printLength) & 1 || subLength == 0 || subOffset + subLength > names ||
        printOffset + printLength > names)
        return false;
    auto name = [&](size_t offset, size_t length) {
        std::u16string units;
        for (size_t i = 0; i < length; i += 2)
            units += static_cast<char16_t>(GetU16(data + header + offset + i));
        return winsim::FromUtf16(units.data(), units.size());
    };
    parsed.substitute = name(subOffset, subLength);
    parsed.print = name(printOffset, printLength);
    if (parsed.tag == IO_REPARSE_TAG_SYMLINK)
        parsed.flags = GetU32(data + 16);
    return true;
}

BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

std::string HostPathOf(const std::shared_ptr<winsim::FileHandleObject>& file)
{
    std::lock_guard lock(file->open->mutex);
    return file->open->hostPath;
}

BOOL SetReparsePoint(const std::string& host, const uint8_t* input, DWORD inputSize)
{
    ParsedReparse parsed;
    if (input == nullptr || !ParseReparseData(input, inputSize, parsed))
        return Fail(ERROR_INVALID_REPARSE_DATA);
    if (parsed.tag != IO_REPARSE_TAG_MOUNT_POINT && parsed.tag != IO_REPARSE_TAG_SYMLINK)
        return Fail(ERROR_NOT_SUPPORTED);
    const bool relative = parsed.tag == IO_REPARSE_TAG_SYMLINK && (parsed.flags & SYMLINK_FLAG_RELATIVE) != 0;
    // Absolute targets are NT paths of a drive ("\??\C:\..."); nothing else
    // has a place on the host.
    std::wstring target = parsed.substitute;
    if (!relative) {
        if (target.rfind(L"\\??\\", 0) != 0 || target.size() < 6 || target[5] != L':')
            return parsed.tag == IO_REPARSE_TAG_MOUNT_POINT && target.rfind(L"\\??\\", 0) != 0
                       ? Fail(ERROR_INVALID_REPARSE_DATA)
                       : Fail(ERROR_NOT_SUPPORTED);
        target = target.substr(4);
    }
    std::string linkText;
    if (!HostLinkText(target, relative, host, linkText))
        return Fail(ERROR_INVALID_REPARSE_DATA);

    struct stat st;
    if (::lstat(host.c_str(), &st) != 0)
        return Fail(winsim::PathErrorOf(errno, host));
    bool directory = S_ISDIR(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
        winsim::LinkFacts existing;
        winsim::ReadLinkFacts(host, existing);
        if (existing.tag != parsed.tag)
            return Fail(ERROR_REPARSE_TAG_MISMATCH);
        directory = existing.directory;
    } else if (parsed.tag == IO_REPARSE_TAG_MOUNT_POINT && !directory) {
        return Fail(ERROR_DIRECTORY);
    } else if (directory ? !IsEmptyFolder(host) : st.st_size != 0) {
        // The host link replaces the entry, so only an empty one can take it.
        return Fail(directory ? ERROR_DIR_NOT_EMPTY : ERROR_NOT_SUPPORTED);
    }

    // The new link is made beside the entry and renamed over it, so a failure
    // leaves the entry as it was.
    const std::string temporary = host + ".winsim-link-" + std::to_string(::getpid());
    if (::symlink(linkText.c_str(), temporary.c_str()) != 0)
        return Fail(winsim::FileErrnoToWin32(errno));
    const bool removed = S_ISLNK(st.st_mode) || (directory ? ::rmdir(host.c_str()) == 0 : ::unlink(host.c_str()) == 0);
    if (!removed || ::rename(temporary.c_str(), host.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Fail(winsim::FileErrnoToWin32(error));
    }
    if (!WriteRecord(host, directory, std::vector<uint8_t>(input, input + inputSize)))
        return Fail(ERROR_ACCESS_DENIED);
    return TRUE;
}

BOOL DeleteReparsePoint(const std::string& host, const uint8_t* input, DWORD inputSize)
{
    if (input == nullptr || inputSize != REPARSE_DATA_BUFFER_HEADER_SIZE || GetU16(input + 4) != 0)
        return Fail(ERROR_INVALID_REPARSE_DATA);
    winsim::LinkFacts facts;
    if (!winsim::ReadLinkFacts(host, facts))
        return Fail(ERROR_NOT_A_REPARSE_POINT);
    if (facts.tag != GetU32(input))
        return Fail(ERROR_REPARSE_TAG_MISMATCH);
    // What stays is the entry without its reparse data: an empty folder or
    // an empty file.
    winsim::DropLinkRecord(host);
    if (::unlink(host.c_str()) != 0)
        return Fail(winsim::FileErrnoToWin32(errno));
    if (facts.directory) {
        if (::mkdir(host.c_str(), 0777) != 0)
            return Fail(winsim::FileErrnoToWin32(errno));
    } else {
        const int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0)
            return Fail(winsim::FileErrnoToWin32(errno));
        ::close(fd);
    }
    return TRUE;
}

}  // namespace

bool winsim::ReadLinkFacts(const std::string& hostPath, LinkFacts& facts)
{
    struct stat st;
    std::string text;
    if (::lstat(hostPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || !ReadLinkText(hostPath, text))
        return false;
    std::ifstream record(MachinePath(RecordName(st)), std::ios::binary);
    std::string line;
    if (record && std::getline(record, line)) {
        const size_t tab = line.rfind('\t');
        if (tab != std::string::npos && UnescapeField(line.substr(0, tab)) == text) {
            std::ostringstream rest;
            rest << record.rdbuf();
            const std::string data = rest.str();
            if (data.size() >= REPARSE_DATA_BUFFER_HEADER_SIZE) {
                facts.reparseData.assign(data.begin(), data.end());
                facts.tag = GetU32(facts.reparseData.data());
                facts.directory = line.substr(tab + 1) == "1";
                return true;
            }
        }
    }
    // A link made on the host: a symbolic link to what it names.
    struct stat target;
    facts.tag = IO_REPARSE_TAG_SYMLINK;
    facts.directory = ::stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    if (!text.empty() && text[0] == '/') {
        const std::wstring windowsPath = WindowsPathOfHost(text);
        facts.reparseData = BuildReparseData(IO_REPARSE_TAG_SYMLINK, NtFormOf(windowsPath), windowsPath, 0);
    } else {
        std::wstring relative = Utf8ToWide(text);
        for (wchar_t& c : relative)
            if (c == L'/')
                c = L'\\';
        facts.reparseData = BuildReparseData(IO_REPARSE_TAG_SYMLINK, relative, relative, SYMLINK_FLAG_RELATIVE);
    }
    return true;
}

void winsim::DropLinkRecord(const std::string& hostPath)
{
    struct stat st;
    if (::lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(MachinePath(RecordName(st)).c_str());
}

BOOL winsim::ReparseControl(const std::shared_ptr<FileHandleObject>& file, DWORD controlCode, const void* input,
                            DWORD inputSize, void* output, DWORD outputSize, DWORD* returned)
{
    if (returned != nullptr)
        *returned = 0;
    if (file == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    const std::string host = HostPathOf(file);
    if (host.empty())
        return Fail(ERROR_INVALID_FUNCTION);
    const auto* bytes = static_cast<const uint8_t*>(input);
    switch (controlCode) {
    case FSCTL_GET_REPARSE_POINT: {
        LinkFacts facts;
        if (!ReadLinkFacts(host, facts))
            return Fail(ERROR_NOT_A_REPARSE_POINT);
        if (output == nullptr || outputSize < REPARSE_DATA_BUFFER_HEADER_SIZE)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        const size_t copied = std::min<size_t>(outputSize, facts.reparseData.size());
        std::memcpy(output, facts.reparseData.data(), copied);
        if (returned != nullptr)
            *returned = static_cast<DWORD>(copied);
        return copied == facts.reparseData.size() ? TRUE : Fail(ERROR_MORE_DATA);
    }
    case FSCTL_SET_REPARSE_POINT:
        if ((file->open->access & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES)) == 0)
            return Fail(ERROR_ACCESS_DENIED);
        return SetReparsePoint(host, bytes, inputSize);
    case FSCTL_DELETE_REPARSE_POINT:
        if ((file->open->access & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES)) == 0)
            return Fail(ERROR_ACCESS_DENIED);
        return DeleteReparsePoint(host, bytes, inputSize);
    default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
}

BOOL WINAPI CreateHardLinkW(LPCWSTR fileName, LPCWSTR existingFileName, LPSECURITY_ATTRIBUTES)
{
    std::string link, existing;
    if (!winsim::ResolveCallPath(fileName, link) || !winsim::ResolveCallPath(existingFileName, existing) ||
        !winsim::CheckWritable(link, false))
        return FALSE;
    // A file outside the machine is on another volume (the read-only "Z:"
    // drive): a link to it would let it be written.
    if (!winsim::CheckWritable(existing))
        return Fail(ERROR_NOT_SAME_DEVICE);
    struct stat st;
    if (::lstat(existing.c_str(), &st) != 0)
        return Fail(winsim::PathErrorOf(errno, existing));
    if (S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    if (::link(existing.c_str(), link.c_str()) != 0)
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : winsim::PathErrorOf(errno, link));
    return TRUE;
}

BOOLEAN WINAPI CreateSymbolicLinkW(LPCWSTR symlinkFileName, LPCWSTR targetFileName, DWORD flags)
{
    if (targetFileName == nullptr || *targetFileName == L'\0' ||
        (flags & ~(SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) != 0)
        return static_cast<BOOLEAN>(Fail(ERROR_INVALID_PARAMETER));
    std::string link;
    if (!winsim::ResolveCallPath(symlinkFileName, link) || !winsim::CheckWritable(link, false))
        return FALSE;
    const std::wstring target(targetFileName);
    const bool relative = IsRelativeTarget(target);
    std::wstring substitute = target;
    if (!relative) {
        // The substitute name is the target's full NT path.
        std::vector<wchar_t> full(32768);
        const DWORD length = GetFullPathNameW(targetFileName, static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0 || length >= full.size())
            return FALSE;
        substitute = NtFormOf(std::wstring(full.data(), length));
    }
    std::string linkText;
    if (!HostLinkText(relative ? target : substitute.substr(4), relative, link, linkText))
        return static_cast<BOOLEAN>(Fail(ERROR_INVALID_NAME));
    if (::symlink(linkText.c_str(), link.c_str()) != 0)
        return static_cast<BOOLEAN>(
            Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : winsim::PathErrorOf(errno, link)));
    const bool directory = (flags & SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
    const auto data =
        BuildReparseData(IO_REPARSE_TAG_SYMLINK, substitute, target, relative ? SYMLINK_FLAG_RELATIVE : 0);
    if (!WriteRecord(link, directory, data)) {
        ::unlink(link.c_str());
        return static_cast<BOOLEAN>(Fail(ERROR_ACCESS_DENIED));
    }
    return TRUE;
}
