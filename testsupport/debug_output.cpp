#include "testsupport/debug_output.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#else
#include "winsim/machine.h"
#endif

#ifdef _WIN32

namespace {

// The monitor protocol: a writer waits for "buffer ready", puts its process
// id and the text into the 4 KiB section, and sets "data ready".
constexpr DWORD kBufferSize = 4096;
constexpr char kFlushPrefix[] = "\x01testsupport-flush-";

}  // namespace

struct testsupport::DebugOutputCapture::Monitor {
    HANDLE bufferReady = nullptr;
    HANDLE dataReady = nullptr;
    HANDLE section = nullptr;
    HANDLE stop = nullptr;
    const char* view = nullptr;
    std::thread listener;

    mutable std::mutex lock;
    mutable std::condition_variable flushed;
    std::string text;
    unsigned long lastFlush = 0;
    mutable std::atomic<unsigned long> nextFlush{0};

    Monitor() = default;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    ~Monitor()
    {
        if (listener.joinable()) {
            ::SetEvent(stop);
            listener.join();
        }
        if (view != nullptr)
            ::UnmapViewOfFile(view);
        for (HANDLE handle : {bufferReady, dataReady, section, stop})
            if (handle != nullptr)
                ::CloseHandle(handle);
    }

    void Listen()
    {
        const DWORD self = ::GetCurrentProcessId();
        const HANDLE waits[] = {dataReady, stop};
        for (;;) {
            ::SetEvent(bufferReady);
            if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
                return;
            DWORD pid = 0;
            std::memcpy(&pid, view, sizeof pid);
            if (pid != self)
                continue;
            const char* message = view + sizeof pid;
            const std::string part(message, ::strnlen(message, kBufferSize - sizeof pid));
            std::lock_guard guard(lock);
            if (part.rfind(kFlushPrefix, 0) == 0) {
                lastFlush = std::stoul(part.substr(sizeof kFlushPrefix - 1));
                flushed.notify_all();
            } else {
                text += part;
            }
        }
    }
};

testsupport::DebugOutputCapture::DebugOutputCapture() : monitor_(std::make_unique<Monitor>())
{
    Monitor& m = *monitor_;
    m.bufferReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    m.dataReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    m.section = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, L"DBWIN_BUFFER");
    const bool another = ::GetLastError() == ERROR_ALREADY_EXISTS;
    m.stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m.section != nullptr)
        m.view = static_cast<const char*>(::MapViewOfFile(m.section, FILE_MAP_READ, 0, 0, kBufferSize));
    if (m.bufferReady == nullptr || m.dataReady == nullptr || m.view == nullptr || m.stop == nullptr || another) {
        const DWORD error = ::GetLastError();
        throw std::runtime_error(another ? "another debug-output monitor is listening"
                                         : "cannot listen to debug output: error " + std::to_string(error));
    }
    m.listener = std::thread([&m] { m.Listen(); });
}

testsupport::DebugOutputCapture::~DebugOutputCapture() = default;

std::string testsupport::DebugOutputCapture::Text() const
{
    Monitor& m = *monitor_;
    // Strings written before this call may still be on their way to the
    // listener: a marker of our own comes after all of them.
    const unsigned long flush = ++m.nextFlush;
    ::OutputDebugStringA((kFlushPrefix + std::to_string(flush)).c_str());
    std::unique_lock guard(m.lock);
    if (!m.flushed.wait_for(guard, std::chrono::seconds(30), [&] { return m.lastFlush >= flush; }))
        throw std::runtime_error("the debug-output listener did not answer");
    return m.text;
}

#else

// The simulated machine keeps the output in a file of its root that every
// process of the machine appends to and that lives as long as the machine:
// the capture remembers where the file ended when it began.
struct testsupport::DebugOutputCapture::Monitor {
    std::string path;
    std::streamoff start = 0;
};

namespace {

std::streamoff FileSize(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

}  // namespace

testsupport::DebugOutputCapture::DebugOutputCapture() : monitor_(std::make_unique<Monitor>())
{
    monitor_->path = winsim::MachinePath("debug-output.log");
    monitor_->start = FileSize(monitor_->path);
}

testsupport::DebugOutputCapture::~DebugOutputCapture() = default;

std::string testsupport::DebugOutputCapture::Text() const
{
    std::ifstream in(monitor_->path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    // A file shorter than at the start was made anew since: all of it is new.
    const std::streamoff size = in.tellg();
    in.seekg(size >= monitor_->start ? monitor_->start : 0);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#endif
