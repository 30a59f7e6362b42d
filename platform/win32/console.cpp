#include <windows.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// The console's attributes before any change: light grey on black, which a
// terminal shows as its own default colours.
constexpr WORD kDefaultAttributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

// Standard handles sit below the first kernel-object handle, so they never
// name another object.
constexpr uintptr_t kStdHandleBase = 0x10;

struct Stream {
    int fd;
    WORD attributes;
};

std::mutex g_lock;
Stream g_streams[3] = {{STDIN_FILENO, kDefaultAttributes},
                       {STDOUT_FILENO, kDefaultAttributes},
                       {STDERR_FILENO, kDefaultAttributes}};

Stream* StreamOf(HANDLE handle)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value < kStdHandleBase || value > kStdHandleBase + 8 || (value - kStdHandleBase) % 4 != 0)
        return nullptr;
    return &g_streams[(value - kStdHandleBase) / 4];
}

// A console here is a terminal; anything else is redirected output.
Stream* ConsoleOf(HANDLE handle)
{
    Stream* stream = StreamOf(handle);
    if (stream == nullptr || ::isatty(stream->fd) != 1) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return stream;
}

// Windows colour bits are blue 1, green 2, red 4; SGR colour numbers are
// red 1, green 2, blue 4.
int SgrColour(WORD bits)
{
    return ((bits & 4) != 0 ? 1 : 0) | ((bits & 2) != 0 ? 2 : 0) | ((bits & 1) != 0 ? 4 : 0);
}

std::string SgrFor(WORD attributes)
{
    if (attributes == kDefaultAttributes)
        return "\033[0m";
    const int foreground = ((attributes & FOREGROUND_INTENSITY) != 0 ? 90 : 30) + SgrColour(attributes & 7);
    const int background = ((attributes & BACKGROUND_INTENSITY) != 0 ? 100 : 40) + SgrColour((attributes >> 4) & 7);
    return "\033[0;" + std::to_string(foreground) + ";" + std::to_string(background) + "m";
}

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<size_t>(written);
    }
}

}  // namespace

HANDLE WINAPI GetStdHandle(DWORD which)
{
    int index = -1;
    if (which == STD_INPUT_HANDLE)
        index = 0;
    else if (which == STD_OUTPUT_HANDLE)
        index = 1;
    else if (which == STD_ERROR_HANDLE)
        index = 2;
    if (index < 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(kStdHandleBase + static_cast<uintptr_t>(index) * 4);
}

BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info)
{
    if (info == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Stream* stream = ConsoleOf(console);
    if (stream == nullptr)
        return FALSE;
    SHORT columns = 80;
    SHORT rows = 25;
    struct winsize size {};
    if (::ioctl(stream->fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = static_cast<SHORT>(size.ws_col);
        rows = static_cast<SHORT>(size.ws_row);
    }
    std::lock_guard lock(g_lock);
    info->dwSize = {columns, rows};
    info->dwCursorPosition = {0, 0};
    info->wAttributes = stream->attributes;
    info->srWindow = {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    info->dwMaximumWindowSize = {columns, rows};
    return TRUE;
}

BOOL WINAPI SetConsoleTextAttribute(HANDLE console, WORD attributes)
{
    Stream* stream = ConsoleOf(console);
    if (stream == nullptr)
        return FALSE;
    std::lock_guard lock(g_lock);
    // Text still in the C stream's buffer was written before the change and
    // must keep the attributes it was written with.
    FILE* file = stream->fd == STDOUT_FILENO ? stdout : stream->fd == STDERR_FILENO ? stderr : nullptr;
    if (file != nullptr)
        std::fflush(file);
    WriteAll(stream->fd, SgrFor(attributes));
    stream->attributes = attributes;
    return TRUE;
}
