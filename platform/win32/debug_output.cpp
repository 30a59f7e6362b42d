#include <windows.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "win32/text.h"
#include "winsim/machine.h"

namespace {

std::mutex g_outputLock;

void WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;  // debug output never fails its caller
        text.remove_prefix(static_cast<size_t>(written));
    }
}

void Emit(std::string_view text)
{
    std::lock_guard lock(g_outputLock);
    // Opened per call: the machine root may change between calls, and other
    // processes of the same machine append to the same file.
    const std::string path = winsim::MachinePath("debug-output.log");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        WriteAll(fd, text);
        ::close(fd);
    }
    const char* toStderr = std::getenv("WINSIM_DEBUG_STDERR");
    if (toStderr != nullptr && toStderr[0] != '\0')
        WriteAll(STDERR_FILENO, text);
}

}  // namespace

void WINAPI OutputDebugStringA(LPCSTR text)
{
    if (text != nullptr)
        Emit(text);
}

void WINAPI OutputDebugStringW(LPCWSTR text)
{
    if (text != nullptr)
        Emit(winsim::WideToUtf8(text));
}

BOOL WINAPI IsDebuggerPresent()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    constexpr std::string_view kTracer = "TracerPid:";
    while (std::getline(status, line)) {
        if (line.compare(0, kTracer.size(), kTracer) == 0)
            return std::atol(line.c_str() + kTracer.size()) != 0 ? TRUE : FALSE;
    }
    return FALSE;
}

void WINAPI DebugBreak()
{
    // Without a debugger, SIGTRAP would kill the process; Windows would raise
    // a breakpoint exception that the installer's callers never expect to
    // survive, so the stand-in only breaks when someone is there to catch it.
    if (IsDebuggerPresent())
        std::raise(SIGTRAP);
}
