// The named-pipe client of the stand-in against a server made here as the
// machine's pipe servers are: a Unix stream socket at the pipe's socket path.
#include <windows.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "testsupport/machine_fixture.h"
#include "winsim/named_pipes_control.h"

namespace {

// Drives pipe handles through CreateFileW, ReadFile, WriteFile and PeekNamedPipe while the test
// itself plays the server. Most tests call Listen, then OpenPipe, then accept, all on one thread;
// this works because a connection completes as soon as it fits the listener's backlog, before
// anyone accepts it. Fd owns the server's sockets and PipeHandle the client's handle, so a test
// can close one end at a chosen moment and look at the other. Failures are checked by the last
// error, which must be read before another call can change it.
constexpr wchar_t kPipe[] = L"\\\\.\\pipe\\zirnel.sock";

// Sole owner of a descriptor; a negative value means none. Copying is deleted because two owners
// would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    // Closes the held descriptor before taking the new one, so the argument must not be the one
    // already held. Without an argument it just closes, which is how tests end the server's side
    // early.
    void Reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

class PipeHandle {
public:
    explicit PipeHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~PipeHandle()
    {
        if (Valid())
            ::CloseHandle(h_);
    }
    PipeHandle(const PipeHandle&) = delete;
    PipeHandle& operator=(const PipeHandle&) = delete;
    HANDLE Get() const { return h_; }
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null; both count as no handle, so
    // the destructor closes neither.
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

private:
    HANDLE h_;
};

// A listening socket at the pipe's path; `backlog` unanswered connections fit.
int Listen(const std::wstring& pipe, int backlog = 8)
{
    // This call also creates the socket's folder, so it has to come before bind.
    const std::string path = winsim::NamedPipeSocketPath(pipe);
    EXPECT_FALSE(path.empty());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and its last byte is left alone, so the path stays terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // bind creates the socket file and fails if it already exists, so a name can be listened on
    // once per machine root.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << errno;
    EXPECT_EQ(::listen(fd, backlog), 0) << errno;
    return fd;
}

HANDLE OpenPipe(const std::wstring& pipe)
{
    return ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

// MSG_NOSIGNAL turns a send to a closed peer into a failed assertion instead of a SIGPIPE that
// ends the process. The function returns void because ASSERT_EQ requires it.
void SendAll(int fd, const std::string& text)
{
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Loops because a stream may deliver the bytes in pieces. An end or error stops it early, and the
// short text then fails the caller's comparison.
std::string ReceiveSome(int fd, size_t count)
{
    std::string text;
    while (text.size() < count) {
        char buffer[256];
        // Never asks for more than is still missing: for a count of 300, at most 256 bytes and
        // then at most the rest, so later bytes stay in the socket.
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, count - text.size()), 0);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// Polls the pipe until `count` bytes wait (a bounded time).
DWORD WaitAvailable(HANDLE pipe, DWORD count)
{
    DWORD available = 0;
    // At most 500 rounds with 10 ms sleeps, about five seconds. On timeout the last count is
    // returned; on a failed peek it is 0, because PeekNamedPipe clears the count first.
    for (int i = 0; i < 500 && available < count; ++i) {
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            break;
        if (available < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return available;
}

class NamedPipeTest : public testsupport::MachineTest {};

TEST_F(NamedPipeTest, NoServerIsFileNotFound)
{
    PipeHandle pipe(OpenPipe(kPipe));
    EXPECT_FALSE(pipe.Valid());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(NamedPipeTest, StaleSocketOfAGoneServerIsFileNotFound)
{
    { Fd gone(Listen(kPipe)); }  // the socket file stays behind
    // Shows that the file exists, so the open below fails because the connection is refused, not
    // because the path is missing.
    ASSERT_EQ(::access(winsim::NamedPipeSocketPath(kPipe).c_str(), F_OK), 0);
    PipeHandle pipe(OpenPipe(kPipe));
    EXPECT_FALSE(pipe.Valid());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(NamedPipeTest, FullBacklogIsPipeBusy)
{
    Fd server(Listen(kPipe, 0));
    // Backlog 0 holds one unanswered connection; the next one finds it full.
    PipeHandle first(OpenPipe(kPipe));
    ASSERT_TRUE(first.Valid()) << ::GetLastError();
    // The client connects without blocking, so a full backlog is reported at once. A blocking
    // connect would hang here, as the accept comes later on this same thread.
    PipeHandle second(OpenPipe(kPipe));
    EXPECT_FALSE(second.Valid());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    // Once the server answers, there is room again.
    Fd accepted(::accept(server.Get(), nullptr, nullptr));
    PipeHandle third(OpenPipe(kPipe));
    EXPECT_TRUE(third.Valid()) << ::GetLastError();
}

TEST_F(NamedPipeTest, NamesCompareWithoutCaseAndStayApart)
{
    EXPECT_EQ(winsim::NamedPipeSocketPath(L"\\\\.\\PIPE\\Zirnel.Sock"), winsim::NamedPipeSocketPath(kPipe));
    // The backslash is written as %5C, giving a%5Cb, while a_b is kept as it is.
    EXPECT_NE(winsim::NamedPipeSocketPath(L"\\\\.\\pipe\\a\\b"), winsim::NamedPipeSocketPath(L"\\\\.\\pipe\\a_b"));
    // The percent sign is escaped too: the first name is folded to a%5cb and becomes a%255cb, the
    // second becomes a%5Cb.
    EXPECT_NE(winsim::NamedPipeSocketPath(L"\\\\.\\pipe\\a%5Cb"), winsim::NamedPipeSocketPath(L"\\\\.\\pipe\\a\\b"));
    EXPECT_EQ(winsim::NamedPipeSocketPath(L"C:\\pipe\\x"), "");
    // The prefix alone is a pipe path with an empty name, which has no socket.
    EXPECT_EQ(winsim::NamedPipeSocketPath(L"\\\\.\\pipe\\"), "");
    Fd server(Listen(L"\\\\.\\pipe\\Zirnel.Sock"));
    PipeHandle pipe(OpenPipe(L"\\\\.\\Pipe\\ZIRNEL.sock"));
    EXPECT_TRUE(pipe.Valid()) << ::GetLastError();
}

TEST_F(NamedPipeTest, WritesReadsAndPeeksWithoutConsuming)
{
    Fd server(Listen(kPipe));
    PipeHandle pipe(OpenPipe(kPipe));
    ASSERT_TRUE(pipe.Valid()) << ::GetLastError();
    EXPECT_EQ(::GetFileType(pipe.Get()), static_cast<DWORD>(FILE_TYPE_PIPE));
    Fd peer(::accept(server.Get(), nullptr, nullptr));

    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(pipe.Get(), request.data(), static_cast<DWORD>(request.size()), &written, nullptr));
    EXPECT_EQ(written, request.size());
    EXPECT_EQ(ReceiveSome(peer.Get(), request.size()), request);

    // Nothing sent yet: the peek succeeds and reports nothing, without waiting.
    DWORD available = 99;
    ASSERT_TRUE(::PeekNamedPipe(pipe.Get(), nullptr, 0, nullptr, &available, nullptr)) << ::GetLastError();
    // The variable started at 99, so the 0 was written by the call.
    EXPECT_EQ(available, 0u);

    SendAll(peer.Get(), "hello pipe");
    ASSERT_EQ(WaitAvailable(pipe.Get(), 10), 10u);
    char peeked[4] = {};
    DWORD copied = 0;
    DWORD left = 7;
    // Copies 4 of the 10 waiting bytes but reports all 10 as available; the 7 in left must be
    // overwritten with 0.
    ASSERT_TRUE(::PeekNamedPipe(pipe.Get(), peeked, sizeof peeked, &copied, &available, &left));
    EXPECT_EQ(std::string(peeked, copied), "hell");
    EXPECT_EQ(available, 10u);
    EXPECT_EQ(left, 0u);

    char buffer[32] = {};
    DWORD got = 0;
    // All 10 bytes still arrive, so the peek took none. The read returns with what is there
    // instead of waiting to fill 32.
    ASSERT_TRUE(::ReadFile(pipe.Get(), buffer, sizeof buffer, &got, nullptr)) << ::GetLastError();
    EXPECT_EQ(std::string(buffer, got), "hello pipe");
    ASSERT_TRUE(::PeekNamedPipe(pipe.Get(), nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 0u);
}

TEST_F(NamedPipeTest, ClosedServerEndBreaksThePipeAfterItsLastBytes)
{
    Fd server(Listen(kPipe));
    PipeHandle pipe(OpenPipe(kPipe));
    ASSERT_TRUE(pipe.Valid()) << ::GetLastError();
    Fd peer(::accept(server.Get(), nullptr, nullptr));
    SendAll(peer.Get(), "last");
    peer.Reset();

    // What was sent before the close is still read.
    ASSERT_EQ(WaitAvailable(pipe.Get(), 4), 4u);
    char buffer[16] = {};
    DWORD got = 0;
    ASSERT_TRUE(::ReadFile(pipe.Get(), buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "last");

    DWORD available = 0;
    // Now nothing waits and the stream polls as ready; a second count of 0 tells the peek that the
    // stream has ended.
    EXPECT_FALSE(::PeekNamedPipe(pipe.Get(), nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_FALSE(::ReadFile(pipe.Get(), buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    // The failed read resets the count, which was 4 after the read before it.
    EXPECT_EQ(got, 0u);
    DWORD written = 0;
    EXPECT_FALSE(::WriteFile(pipe.Get(), "x", 1, &written, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
}

TEST_F(NamedPipeTest, ServerClosingOnUnreadRequestBreaksThePipe)
{
    Fd server(Listen(kPipe));
    PipeHandle pipe(OpenPipe(kPipe));
    ASSERT_TRUE(pipe.Valid()) << ::GetLastError();
    Fd peer(::accept(server.Get(), nullptr, nullptr));
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(pipe.Get(), "unread", 6, &written, nullptr));
    peer.Reset();  // closes with the request still unread: the connection resets

    DWORD available = 0;
    EXPECT_FALSE(::PeekNamedPipe(pipe.Get(), nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    char buffer[16];
    DWORD got = 0;
    // A reset connection must give the same error as the orderly close in the test above.
    EXPECT_FALSE(::ReadFile(pipe.Get(), buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

// The server is the process that listens on the pipe's socket: here this one.
TEST_F(NamedPipeTest, ServerProcessIdIsTheListeners)
{
    const std::wstring name = L"\\\\.\\pipe\\served";
    const int server = Listen(name);
    // The connection is never accepted: the peer credentials of a connected client name the
    // listener even while it waits in the backlog.
    PipeHandle client(OpenPipe(name));
    ASSERT_TRUE(client.Valid()) << ::GetLastError();
    ULONG id = 0;
    ASSERT_TRUE(::GetNamedPipeServerProcessId(client.Get(), &id)) << ::GetLastError();
    EXPECT_EQ(id, ::GetCurrentProcessId());
    const std::wstring file = machine_.DrivePathW("file.txt");
    PipeHandle other(
        ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A file handle is refused by its kind, before the socket is asked for credentials.
    EXPECT_FALSE(::GetNamedPipeServerProcessId(other.Get(), &id));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ::close(server);
}

TEST_F(NamedPipeTest, PeekOfAFileHandleIsInvalidHandle)
{
    const std::wstring file = machine_.DrivePathW("file.txt");
    PipeHandle handle(
        ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Makes sure the handle itself is good, so the error below can only come from its not being a
    // pipe.
    ASSERT_TRUE(handle.Valid()) << ::GetLastError();
    DWORD available = 0;
    EXPECT_FALSE(::PeekNamedPipe(handle.Get(), nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
