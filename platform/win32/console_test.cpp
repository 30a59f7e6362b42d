/*
 * Checks the console calls on real descriptors by putting a plain file or a pseudo terminal behind
 * a standard stream and reading back the bytes that arrive. StreamSwap redirects the stream for
 * one scope, Terminal supplies the terminal, and ReadAllFrom drains the far end. A Terminal is
 * declared before the StreamSwap that uses it, so the stream is restored before the terminal
 * closes.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testsupport/machine_fixture.h"

namespace {

// Reads until end of file or an error. On a terminal's non-blocking master the error is the normal
// end: it means that nothing more is waiting.
std::string ReadAllFrom(int fd)
{
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// Puts another file behind a standard stream while it lives.
class StreamSwap {
public:
    StreamSwap(int stream, int replacement) : stream_(stream)
    {
        // Text already buffered belongs to the old target and must leave before the descriptor
        // changes.
        std::fflush(nullptr);
        saved_ = ::dup(stream_);
        ::dup2(replacement, stream_);
    }
    ~StreamSwap()
    {
        // The same in reverse: text buffered during the swap still goes to the replacement.
        std::fflush(nullptr);
        ::dup2(saved_, stream_);
        ::close(saved_);
    }
    // A copy would restore the stream and close the saved descriptor twice.
    StreamSwap(const StreamSwap&) = delete;
    StreamSwap& operator=(const StreamSwap&) = delete;

private:
    int stream_;
    int saved_;
};

// A raw pseudo terminal: what the program writes arrives unchanged.
struct Terminal {
    Terminal()
    {
        // On failure both descriptors stay -1, which the tests take as a reason to skip.
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        // Raw mode stops the terminal from rewriting output, such as a newline into a carriage
        // return and a newline. The master becomes non-blocking, without which ReadAllFrom would
        // hang once it is drained.
        termios mode{};
        ::tcgetattr(slave, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(slave, TCSANOW, &mode);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~Terminal()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int master = -1;
    int slave = -1;
};

}  // namespace

TEST(Console, StdHandlesAreDistinctAndValid)
{
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {in, out, err}) {
        EXPECT_NE(handle, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    }
    EXPECT_NE(in, out);
    EXPECT_NE(out, err);
    EXPECT_EQ(::GetStdHandle(STD_ERROR_HANDLE), err);
    ::SetLastError(0);
    EXPECT_EQ(::GetStdHandle(5), INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Console, RedirectedStreamIsNoConsoleAndGetsNothing)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("out");
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    {
        // The inner scope ends the swap, and so flushes stdout, before the file is checked;
        // buffered output would otherwise go unnoticed.
        StreamSwap swap(STDOUT_FILENO, file);
        const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::SetLastError(0);
        EXPECT_FALSE(::GetConsoleScreenBufferInfo(out, &info));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        ::SetLastError(0);
        EXPECT_FALSE(::SetConsoleTextAttribute(out, FOREGROUND_RED));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    ::lseek(file, 0, SEEK_SET);
    EXPECT_EQ(ReadAllFrom(file), "");
    ::close(file);
}

TEST(Console, BadHandlesAndArgumentsFail)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    EXPECT_FALSE(::GetConsoleScreenBufferInfo(INVALID_HANDLE_VALUE, &info));
    EXPECT_FALSE(::GetConsoleScreenBufferInfo(nullptr, &info));
    // 0x11 is one past the first standard handle, 0x10, and standard handles are 4 apart, so it
    // names no stream.
    EXPECT_FALSE(::SetConsoleTextAttribute(reinterpret_cast<HANDLE>(0x11), 7));
    // The null pointer is refused before the handle is looked at, so it does not matter whether
    // stderr is a terminal.
    EXPECT_FALSE(::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), nullptr));
}

TEST(Console, TerminalShowsAttributesAsEscapes)
{
    Terminal terminal;
    if (terminal.master < 0)
        GTEST_SKIP() << "no pseudo terminal";
    StreamSwap swap(STDERR_FILENO, terminal.slave);
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(err, &info));
    // Attributes are kept per standard stream for the whole process, so this holds only while no
    // earlier test has left stderr changed.
    const WORD initial = info.wAttributes;
    EXPECT_EQ(initial, FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE);

    struct Case {
        const char* name;
        WORD attributes;
        const char* escape;
    };
    // Red and blue swap places between the two numberings. In the third case green 2 and blue 4
    // give 36, while red 1 and blue 4 on the intense base 100 give 105. The last case also puts
    // the default back.
    const Case cases[] = {
        {"IntenseRed", FOREGROUND_RED | FOREGROUND_INTENSITY, "\033[0;91;40m"},
        {"BlueOnYellow", FOREGROUND_BLUE | BACKGROUND_RED | BACKGROUND_GREEN, "\033[0;34;43m"},
        {"CyanOnIntenseMagenta",
         FOREGROUND_GREEN | FOREGROUND_BLUE | BACKGROUND_RED | BACKGROUND_BLUE | BACKGROUND_INTENSITY,
         "\033[0;36;105m"},
        {"InitialIsTheTerminalDefault", initial, "\033[0m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(::SetConsoleTextAttribute(err, c.attributes));
        // Each pass drains the terminal, so the text read is the escape of this case alone.
        EXPECT_EQ(ReadAllFrom(terminal.master), c.escape);
        ASSERT_TRUE(::GetConsoleScreenBufferInfo(err, &info));
        EXPECT_EQ(info.wAttributes, c.attributes);
    }
}

TEST(Console, TextBufferedBeforeAChangeKeepsItsPlace)
{
    Terminal terminal;
    if (terminal.master < 0)
        GTEST_SKIP() << "no pseudo terminal";
    StreamSwap swap(STDOUT_FILENO, terminal.slave);
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    // Has no newline and is not flushed here, so it is the attribute change that must push it out
    // ahead of its escape.
    std::fputs("before", stdout);
    ASSERT_TRUE(::SetConsoleTextAttribute(out, FOREGROUND_GREEN));
    std::fputs("after", stdout);
    ASSERT_TRUE(::SetConsoleTextAttribute(out, FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE));
    std::fflush(stdout);
    EXPECT_EQ(ReadAllFrom(terminal.master), "before\033[0;32;40mafter\033[0m");
}
