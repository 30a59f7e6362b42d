// Named pipes over Unix stream sockets in the machine root: a client's
// CreateFileW connects to the socket that serves the pipe's name, and the
// handle is an ordinary pipe handle of the file code (reads, writes, close).
#include "pipe/named_pipe_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "win32/file_handle.h"
#include "win32/text.h"
#include "win32/text_case.h"
#include "winsim/machine.h"
#include "winsim/named_pipes_control.h"

namespace {

constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\";
constexpr size_t kPipePrefixLength = sizeof kPipePrefix / sizeof kPipePrefix[0] - 1;

HANDLE FailHandle(DWORD error)
{
    ::SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

BOOL Fail(DWORD error)
{
    ::SetLastError(error);
    return FALSE;
}

// A pipe name may hold any character but '\0' (a '\' included), so the file
// name keeps letters, digits, '.', '-' and '_' and writes every other byte of
// the folded UTF-8 name as "%XX": two names never share a socket.
std::string SocketFileName(const std::wstring& name)
{
    const std::string utf8 = winsim::WideToUtf8(winsim::Lower(name));
    std::string file;
    for (const unsigned char c : utf8) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' ||
                           (c >= 'A' && c <= 'Z');
        if (plain) {
            file += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            file += escaped;
        }
    }
    return file;
}

// The pipe's name after the prefix; false for a path that is no pipe.
bool PipeName(const std::wstring& path, std::wstring& name)
{
    if (!winsim::IsNamedPipePath(path))
        return false;
    name = path.substr(kPipePrefixLength);
    return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path, path.size());
    return true;
}

}  // namespace

bool winsim::IsNamedPipePath(const std::wstring& path)
{
    return path.size() >= kPipePrefixLength &&
           winsim::EqualsNoCase(std::wstring_view(path).substr(0, kPipePrefixLength), kPipePrefix);
}

std::string winsim::NamedPipeSocketPath(const std::wstring& pipePath)
{
    std::wstring name;
    if (!PipeName(pipePath, name) || name.empty())
        return std::string();
    const std::string folder = MachinePath("pipes");
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + SocketFileName(name);
    sockaddr_un address;
    return FillAddress(path, address) ? path : std::string();
}

HANDLE winsim::OpenNamedPipeClient(const std::wstring& path, DWORD access, bool inheritable)
{
    std::wstring name;
    if (!PipeName(path, name) || name.empty())
        return FailHandle(ERROR_INVALID_NAME);
    sockaddr_un address;
    if (!FillAddress(MachinePath("pipes") + "/" + SocketFileName(name), address))
        return FailHandle(ERROR_FILENAME_EXCED_RANGE);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return FailHandle(FileErrnoToWin32(errno));
    // Non-blocking, a Unix stream connect either completes at once or says
    // EAGAIN when the listener's backlog is full: Windows' "all pipe
    // instances are busy", which the caller may wait out and retry.
    int rc = 0;
    do
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        switch (error) {
        case EAGAIN:
            return FailHandle(ERROR_PIPE_BUSY);
        case ENOENT:
        case ECONNREFUSED:  // a socket file left behind by a server that is gone
        case ENOTDIR:
            return FailHandle(ERROR_FILE_NOT_FOUND);
        default:
            return FailHandle(FileErrnoToWin32(error));
        }
    }
    // Reads and writes of a pipe handle block as on Windows.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return FailHandle(FileErrnoToWin32(error));
    }
    auto open = std::make_shared<OpenFile>();
    open->fd = fd;
    open->kind = FileKind::Pipe;
    open->access = MapFileAccess(access);
    open->windowsPath = path;
    ::SetLastError(NO_ERROR);
    return InsertFileHandle(std::move(open), inheritable);
}

BOOL WINAPI PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, LPDWORD totalBytesAvail,
                          LPDWORD bytesLeftThisMessage)
{
    if (bytesRead != nullptr)
        *bytesRead = 0;
    if (totalBytesAvail != nullptr)
        *totalBytesAvail = 0;
    if (bytesLeftThisMessage != nullptr)
        *bytesLeftThisMessage = 0;
    const auto object = winsim::LookupFileHandle(pipe);
    if (object == nullptr || object->open->kind != winsim::FileKind::Pipe)
        return Fail(ERROR_INVALID_HANDLE);
    const int fd = object->open->fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return Fail(ERROR_INVALID_HANDLE);
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0)
        return Fail(winsim::FileErrnoToWin32(errno));
    if (waiting == 0) {
        // Nothing waits: either the writer is still there, or it has gone
        // (the end of the stream reads as ready).
        pollfd probe{fd, POLLIN, 0};
        int ready = 0;
        do
            ready = ::poll(&probe, 1, 0);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0 || (probe.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            return TRUE;
        // Bytes that arrived after the count was taken also make the stream
        // ready: only a stream still empty now has ended.
        if (::ioctl(fd, FIONREAD, &waiting) != 0)
            return Fail(winsim::FileErrnoToWin32(errno));
        if (waiting == 0)
            return Fail(ERROR_BROKEN_PIPE);
    }
    DWORD copied = 0;
    if (buffer != nullptr && bufferSize > 0) {
        if (!S_ISSOCK(info.st_mode))
            return Fail(ERROR_NOT_SUPPORTED);  // an anonymous pipe's bytes cannot be looked at in place
        ssize_t got = 0;
        do
            got = ::recv(fd, buffer, bufferSize, MSG_PEEK | MSG_DONTWAIT);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return Fail(errno == ECONNRESET ? ERROR_BROKEN_PIPE : winsim::FileErrnoToWin32(errno));
        copied = static_cast<DWORD>(got);
    }
    if (bytesRead != nullptr)
        *bytesRead = copied;
    if (totalBytesAvail != nullptr)
        *totalBytesAvail = static_cast<DWORD>(waiting);
    return TRUE;
}

BOOL WINAPI GetNamedPipeServerProcessId(HANDLE pipe, ULONG* serverProcessId)
{
    if (serverProcessId == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const auto object = winsim::LookupFileHandle(pipe);
    if (object == nullptr || object->open->kind != winsim::FileKind::Pipe)
        return Fail(ERROR_INVALID_HANDLE);
    ucred peer{};
    socklen_t size = sizeof peer;
    // An anonymous pipe has no server: getsockopt fails on it (ENOTSOCK).
    if (::getsockopt(object->open->fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return Fail(ERROR_INVALID_HANDLE);
    *serverProcessId = static_cast<ULONG>(peer.pid);
    return TRUE;
}
