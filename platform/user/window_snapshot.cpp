// The windows as another process may read them: with WINSIM_WINDOW_SNAPSHOTS
// naming a folder, the process keeps the file windows-<process id>.txt there
// up to date with every window it has, for tests that drive the program from
// outside (they cannot ask its window system). Without the variable nothing
// runs and nothing is written.
//
// The file (UTF-8, LF) is the line "window-snapshot 1", one line per window,
// then the line "end". A window's line has these tab-separated fields, text
// fields escaped as the machine files escape them: handle (hex), its
// top-level window (hex), its parent (hex, 0 for none), process id, class
// name, control id, left, top, right, bottom (screen pixels), visible (0/1:
// itself and every ancestor shown), enabled (0/1), text. A password box's
// text is left empty, as Windows gives none to another process. The file is
// replaced whole (written beside it, then renamed), so a reader never sees
// half of one.
#include <windows.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "user/window_system.h"
#include "win32/text.h"
#include "win32/text_case.h"

namespace {

using winsim::user::GetState;
using winsim::user::State;
using winsim::user::Window;

// How often the windows are looked at; the file is written only when they changed.
constexpr auto kRefresh = std::chrono::milliseconds(50);

std::string Hex(const void* handle)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
    return text;
}

// Under the lock: the window's line, then its children's, top first.
void DescribeLocked(State& state, const Window& window, HWND topLevel, bool parentVisible, std::string& out)
{
    const bool visible = parentVisible && (window.style & WS_VISIBLE) != 0;
    const POINT origin = winsim::user::ClientOriginLocked(state, window);
    const LONG width = window.rect.right - window.rect.left;
    const LONG height = window.rect.bottom - window.rect.top;
    const std::wstring& className = window.windowClass->name;
    const bool password = winsim::EqualsNoCase(className, std::wstring_view(L"Edit")) &&
                          (window.style & ES_PASSWORD) != 0;
    out += Hex(window.handle) + '\t' + Hex(topLevel) + '\t' + Hex(window.parent) + '\t' +
           std::to_string(::getpid()) + '\t' + winsim::EscapeField(winsim::WideToUtf8(className)) +
           '\t' + std::to_string(window.id) + '\t' + std::to_string(origin.x) + '\t' + std::to_string(origin.y) +
           '\t' + std::to_string(origin.x + width) + '\t' + std::to_string(origin.y + height) + '\t' +
           (visible ? "1" : "0") + '\t' + ((window.style & WS_DISABLED) == 0 ? "1" : "0") + '\t' +
           (password ? std::string() : winsim::EscapeField(winsim::WideToUtf8(window.text))) + '\n';
    for (HWND child : window.children)
        if (auto found = winsim::user::FindWindowLocked(state, child); found != nullptr && !found->destroying)
            DescribeLocked(state, *found, topLevel, visible, out);
}

std::string Snapshot()
{
    std::string out = "window-snapshot 1\n";
    State& state = GetState();
    std::lock_guard lock(state.lock);
    for (HWND top : state.topLevel)
        if (auto found = winsim::user::FindWindowLocked(state, top); found != nullptr && !found->destroying)
            DescribeLocked(state, *found, top, true, out);
    return out + "end\n";
}

bool WriteWhole(const std::string& path, const std::string& content)
{
    const std::string temporary = path + ".new";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
        return false;
    // Only the user's own: window texts are what the user typed.
    ::fchmod(::fileno(file), 0600);
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (std::fclose(file) != 0 || !written) {
        std::remove(temporary.c_str());
        return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

void Publish(std::string path)
{
    std::string last;
    for (;;) {
        std::string now = Snapshot();
        if (now != last && WriteWhole(path, now))
            last = std::move(now);
        std::this_thread::sleep_for(kRefresh);
    }
}

}  // namespace

void winsim::user::StartWindowSnapshots()
{
    static const bool started = [] {
        const char* folder = std::getenv("WINSIM_WINDOW_SNAPSHOTS");
        if (folder == nullptr || *folder == '\0')
            return false;
        ::mkdir(folder, 0700);
        std::string path = std::string(folder) + "/windows-" + std::to_string(::getpid()) + ".txt";
        std::thread(Publish, std::move(path)).detach();
        return true;
    }();
    (void)started;
}
