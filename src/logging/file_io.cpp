#include "logging/file_io.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "file_report.h"
#include "files/file_error.h"
#include "foundation/safe_assert.h"
#include "foundation/strings.h"
#include "logging/name_tables.h"
#include "logging/self_diagnostics.h"
#include "foundation/unique_handle.h"

namespace {

using Logging::Detail::FileReportScope;

// Read-write, binary, create; never append mode: Write places every record
// at the end itself. Not inherited by child processes.
constexpr int kOpenFlags = _O_RDWR | _O_BINARY | _O_CREAT | _O_NOINHERIT;
constexpr int kPermission = _S_IREAD | _S_IWRITE;
// One _write takes at most this much, so the count fits its int result.
constexpr size_t kMaxWriteChunk = 0x40000000;
// fgets into a 4096-byte buffer: a fragment holds at most 4095 bytes.
constexpr size_t kLineFragment = 4095;

std::wstring Wide(const std::string& path)
{
    return Common::FromUtf8String(path);
}

bool IsLink(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (attributes & FILE_ATTRIBUTE_OFFLINE) == 0;
}

// Reads the whole file; false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    int fd = -1;
    if (_wsopen_s(&fd, Wide(path).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0) != 0)
        return false;
    char buffer[65536];
    for (;;) {
        const int n = _read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    _close(fd);
    return true;
}

}  // namespace

Logging::FileIo::~FileIo()
{
    Close();
}

bool Logging::FileIo::CheckLinks(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (!folder.empty()) {
        const std::wstring wideFolder = Wide(folder);
        if (IsLink(::GetFileAttributesW(wideFolder.c_str()))) {
            if (FileReportScope scope; scope.Active())
                ReportPanic("Symlink found %s", folder.c_str());
            // Removing a link removes the link alone; what it points to stays.
            if (_wunlink(wideFolder.c_str()) != 0) {
                const int error = errno;
                if (FileReportScope scope; scope.Active())
                    ReportPanic("Cannot remove %s, %i", folder.c_str(), error);
                return false;
            }
            if (!::CreateDirectoryW(wideFolder.c_str(), nullptr)) {
                if (FileReportScope scope; scope.Active())
                    ReportPanic("Cannot create %s", folder.c_str());
                return false;
            }
        }
    }
    const std::wstring widePath = Wide(path);
    if (IsLink(::GetFileAttributesW(widePath.c_str()))) {
        if (FileReportScope scope; scope.Active())
            ReportPanic("Symlink found %s", path.c_str());
        if (_wunlink(widePath.c_str()) != 0) {
            const int error = errno;
            if (FileReportScope scope; scope.Active())
                ReportPanic("Cannot remove %s, %i", path.c_str(), error);
            return false;
        }
    }
    return true;
}

int Logging::FileIo::OpenChecked(const char* path, int openFlags, int permission)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!CheckLinks(path)) {
        errno = EACCES;
        return -1;
    }
    // A link that appears after the check is not followed either: the open
    // fails instead (the C run time here refuses links at the file and its
    // folder).
    int fd = -1;
    const errno_t rc = _wsopen_s(&fd, Wide(path).c_str(), openFlags | _O_NOINHERIT, _SH_DENYWR, permission);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return fd;
}

bool Logging::FileIo::SameLocalDay(int64_t first, int64_t second)
{
    struct tm a = {};
    struct tm b = {};
    const __time64_t t1 = first;
    const __time64_t t2 = second;
    if (_localtime64_s(&a, &t1) != 0 || _localtime64_s(&b, &t2) != 0)
        return true;
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

int64_t Logging::FileIo::GetModificationTime(int descriptor)
{
    struct _stat64 status;
    if (_fstat64(descriptor, &status) != 0) {
        const int error = errno;
        if (FileReportScope scope; scope.Active())
            ReportPanic("fstat() failed: %i", error);
        return static_cast<int64_t>(::time(nullptr));
    }
    return static_cast<int64_t>(status.st_mtime);
}

bool Logging::FileIo::Open(bool append, uint32_t timeoutMs, const char* path)
{
    if (file_ != -1) {
        Common::AssertionFailed("File == -1", __FILE__, __LINE__);
        Close();  // never leak a descriptor that keeps others from writing
    }
    std::string name;
    if (path != nullptr)
        name = path;
    else
        GetFileName(name, 0);
    const int flags = append ? kOpenFlags : kOpenFlags | _O_TRUNC;
    const DWORD first = ::GetTickCount();
    for (;;) {
        const int fd = OpenChecked(name.c_str(), flags, kPermission);
        if (fd != -1) {
            file_ = fd;
            end_ = -1;
            path_ = name;
            modificationTime_ = GetModificationTime(fd);
            return true;
        }
        const int error = errno;
        const DWORD now = ::GetTickCount();
        if (now < first || now - first >= timeoutMs) {
            if (FileReportScope scope; scope.Active())
                ReportPanic("FileIo(%s): open failed. Error %i", name.c_str(), error);
            return false;
        }
        ::Sleep(1);
    }
}

bool Logging::FileIo::Write(const void* bytes, size_t length)
{
    if (file_ == -1) {
        Common::AssertionFailed("File != -1", __FILE__, __LINE__);
        return false;
    }
    // Nobody else may write while the file is open (others are denied
    // writing), so the end found once stays the end: one seek per open, not
    // one per record.
    if (end_ < 0) {
        end_ = _lseeki64(file_, 0, SEEK_END);
        if (end_ < 0) {
            const int error = errno;
            if (FileReportScope scope; scope.Active())
                ReportPanic("FileIo(%s): write() failed: %i", path_.c_str(), error);
            return false;
        }
    }
    // A short write is continued until every byte is in the file; a record
    // cut in the middle would corrupt the line after it as well.
    const char* next = static_cast<const char*>(bytes);
    while (length > 0) {
        const unsigned int chunk = static_cast<unsigned int>(std::min(length, kMaxWriteChunk));
        const int written = _write(file_, next, chunk);
        if (written <= 0) {
            const int error = written == 0 ? ENOSPC : errno;
            end_ = -1;  // find the end again: the failed write may have left part of its bytes
            if (FileReportScope scope; scope.Active())
                ReportPanic("FileIo(%s): write() failed: %i", path_.c_str(), error);
            return false;
        }
        next += written;
        length -= static_cast<size_t>(written);
        end_ += written;
    }
    return true;
}

int64_t Logging::FileIo::GetSize()
{
    if (file_ == -1)
        return -1;
    if (end_ < 0)
        end_ = _lseeki64(file_, 0, SEEK_END);
    return end_;
}

bool Logging::FileIo::Truncate()
{
    if (file_ == -1) {
        errno = EBADF;
        return false;
    }
    if (_chsize_s(file_, 0) != 0)
        return false;
    end_ = 0;
    return true;
}

void Logging::FileIo::Close()
{
    if (file_ != -1) {
        _close(file_);
        file_ = -1;
        end_ = -1;
    }
}

int32_t Logging::FileIo::ReadLastLines(uint32_t count, std::string& text, uint32_t index)
{
    std::string name;
    GetFileName(name, index);
    std::string bytes;
    if (name.empty() || !ReadWholeFile(name, bytes))
        return LOGGING_RC_NO_ACCESS;
    // Read as text: CR LF becomes LF.
    std::string translated;
    translated.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        translated += bytes[i];
    }
    // Fragments as fgets delivers them: up to and including a line feed, at
    // most 4095 bytes each.
    std::vector<size_t> starts;
    for (size_t pos = 0; pos < translated.size();) {
        starts.push_back(pos);
        const size_t newline = translated.find('\n', pos);
        const size_t lineEnd = newline == std::string::npos ? translated.size() : newline + 1;
        pos = std::min(lineEnd, pos + kLineFragment);
    }
    if (count > 0 && count < starts.size())
        text = translated.substr(starts[starts.size() - count - 1]);
    else
        text = std::move(translated);
    return LOGGING_RC_NOERROR;
}

Logging::FileStream::FileStream(const char* path)
{
    // Binary: a configuration may come in the binary XML form, whose bytes a
    // text stream of the C run time would change on Windows (CR LF read as
    // LF, Ctrl-Z taken as the end). The text reader takes CR LF itself.
    if (path != nullptr)
        file_ = _wfopen(Wide(path).c_str(), L"rb");
    if (file_ == nullptr) {
        static constexpr const char* kFile = "logging/common/ifile";
        const Common::ErrorLocation location{Common::LocationId(kFile, 21), kFile, "FileStream::FileStream", 21};
        SetError(make_file_error(location, kFileErrorOpen));
    }
}

Logging::FileStream::~FileStream()
{
    if (file_ != nullptr)
        ::fclose(file_);
}

void Logging::FileStream::Read(void* buffer, uint32_t size, uint32_t* got)
{
    uint32_t count = 0;
    if (file_ != nullptr && buffer != nullptr && !has_error())
        count = static_cast<uint32_t>(::fread(buffer, 1, size, file_));
    if (got != nullptr)
        *got = count;
}

struct Logging::LibraryThread {
    uint32_t tag[2];
    LibraryThreadFunction function;
    void* argument;
    DWORD threadId;
    Common::UniqueKernelHandle handle;
};

namespace {

constexpr uint32_t kThreadTag0 = 0x546E6957;  // "WinT" in memory order
constexpr uint32_t kThreadTag1 = 0x61657268;  // "hrea"

DWORD WINAPI LibraryThreadStart(LPVOID parameter)
{
    auto* thread = static_cast<Logging::LibraryThread*>(parameter);
    thread->function(thread->argument);
    return 0;
}

bool CheckThreadHandle(const Logging::LibraryThread* thread)
{
    return thread != nullptr && thread->tag[0] == kThreadTag0 && thread->tag[1] == kThreadTag1;
}

}  // namespace

Logging::LibraryThread* Logging::StartThread(LibraryThreadFunction function, void* argument)
{
    if (function == nullptr)
        return nullptr;
    auto* thread = new (std::nothrow) LibraryThread{{kThreadTag0, kThreadTag1}, function, argument, 0, {}};
    if (thread == nullptr)
        return nullptr;
    thread->handle.Reset(::CreateThread(nullptr, 0, LibraryThreadStart, thread, 0, &thread->threadId));
    if (!thread->handle) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void Logging::JoinThread(LibraryThread* thread)
{
    if (!CheckThreadHandle(thread)) {
        Common::AssertionFailed("CheckThreadHandle(thread)", "logging/common/thread_win", 88);
        return;
    }
    ::WaitForSingleObject(thread->handle.Get(), INFINITE);
    thread->handle.Reset();
    thread->tag[0] = thread->tag[1] = 0;
    delete thread;
}
