// The windows as another process may read them: with WINSIM_WINDOW_SNAPSHOTS
// naming a folder, the process keeps the file windows-<process id>.txt there
// up to date with every window it has, for tests that drive the program from
// outside (they cannot ask its window system). Without the variable nothing
// runs and nothing is written.
//
// The file (UTF-8, LF) is the line "window-snapshot 2", one line per window
// or drawn item, then the line "end". A line has these tab-separated fields,
// text fields escaped as the machine files escape them: handle (hex), its
// top-level window (hex), its parent (hex, 0 for none), process id, class
// name, control id, left, top, right, bottom (screen pixels), visible (0/1:
// itself and every ancestor shown), enabled (0/1), text, kind. A window's
// kind is "window"; after its line come the items it draws (winsim/
// drawn_items.h: handle 0, the window as parent, the item's kind), then its
// child windows. A password box's text is left empty, as Windows gives none
// to another process. The file is replaced whole (written beside it, then
// renamed), so a reader never sees half of one.
#include <windows.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "user/window_system.h"
#include "winsim/drawn_items.h"
#include "win32/text.h"
#include "win32/text_case.h"

namespace {

using winsim::user::GetState;
using winsim::user::State;
using winsim::user::Window;

// How often the windows are looked at; the file is written only when they changed.
constexpr auto kRefresh = std::chrono::milliseconds(50);

// What each window draws, as its thread last handed it. Taken after the
// window system's lock when both are held.
struct DrawnItems {
    std::mutex lock;
    std::map<HWND, std::vector<winsim::DrawnItem>> byWindow;
};

DrawnItems& GetDrawnItems()
{
    static auto* items = new DrawnItems;  // never destroyed: threads may publish late
    return *items;
}

const char* SnapshotFolder()
{
    static const char* const folder = [] {
        const char* value = std::getenv("WINSIM_WINDOW_SNAPSHOTS");
        return value != nullptr && *value != '\0' ? value : nullptr;
    }();
    return folder;
}

// Whether drawn items are kept: from the start with the folder's variable,
// else from the first in-process look.
std::atomic<bool>& DrawnWanted()
{
    static std::atomic<bool> wanted{SnapshotFolder() != nullptr};
    return wanted;
}

std::string Hex(const void* handle)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
    return text;
}

std::string Line(const std::string& handle, HWND topLevel, HWND parent, const std::wstring& className,
                 long long id, LONG left, LONG top, LONG right, LONG bottom, bool visible, bool enabled,
                 const std::wstring& text, const std::wstring& kind)
{
    return handle + '\t' + Hex(topLevel) + '\t' + Hex(parent) + '\t' + std::to_string(::getpid()) + '\t' +
           winsim::EscapeField(winsim::WideToUtf8(className)) + '\t' + std::to_string(id) + '\t' +
           std::to_string(left) + '\t' + std::to_string(top) + '\t' + std::to_string(right) + '\t' +
           std::to_string(bottom) + '\t' + (visible ? "1" : "0") + '\t' + (enabled ? "1" : "0") + '\t' +
           winsim::EscapeField(winsim::WideToUtf8(text)) + '\t' + winsim::EscapeField(winsim::WideToUtf8(kind)) +
           '\n';
}

// Under both locks: the items `window` draws, on the screen. An item is
// visible only where it lies inside the window's client area.
void DescribeDrawnLocked(const Window& window, HWND topLevel, POINT origin, bool windowVisible,
                         const std::map<HWND, std::vector<winsim::DrawnItem>>& drawn, std::string& out)
{
    const auto found = drawn.find(window.handle);
    if (found == drawn.end())
        return;
    const LONG width = window.rect.right - window.rect.left;
    const LONG height = window.rect.bottom - window.rect.top;
    for (const winsim::DrawnItem& item : found->second) {
        const bool inside = item.rect.right > 0 && item.rect.bottom > 0 && item.rect.left < width &&
                            item.rect.top < height && item.rect.left < item.rect.right &&
                            item.rect.top < item.rect.bottom;
        out += Line("0", topLevel, window.handle, item.className, item.id, origin.x + item.rect.left,
                    origin.y + item.rect.top, origin.x + item.rect.right, origin.y + item.rect.bottom,
                    windowVisible && item.visible && inside, item.enabled, item.text, item.kind);
    }
}

// Under the locks: the window's line, its drawn items, then its children's,
// top first.
void DescribeLocked(State& state, const Window& window, HWND topLevel, bool parentVisible,
                    const std::map<HWND, std::vector<winsim::DrawnItem>>& drawn, std::string& out)
{
    const bool visible = parentVisible && (window.style & WS_VISIBLE) != 0;
    const POINT origin = winsim::user::ClientOriginLocked(state, window);
    const LONG width = window.rect.right - window.rect.left;
    const LONG height = window.rect.bottom - window.rect.top;
    const std::wstring& className = window.windowClass->name;
    const bool password = winsim::EqualsNoCase(className, std::wstring_view(L"Edit")) &&
                          (window.style & ES_PASSWORD) != 0;
    out += Line(Hex(window.handle), topLevel, window.parent, className, window.id, origin.x, origin.y,
                origin.x + width, origin.y + height, visible, (window.style & WS_DISABLED) == 0,
                password ? std::wstring() : window.text, L"window");
    DescribeDrawnLocked(window, topLevel, origin, visible, drawn, out);
    for (HWND child : window.children)
        if (auto found = winsim::user::FindWindowLocked(state, child); found != nullptr && !found->destroying)
            DescribeLocked(state, *found, topLevel, visible, drawn, out);
}

std::string Snapshot()
{
    std::string out = "window-snapshot 2\n";
    State& state = GetState();
    DrawnItems& items = GetDrawnItems();
    std::lock_guard lock(state.lock);
    std::lock_guard itemsLock(items.lock);
    // Items of windows that are gone go with them.
    for (auto it = items.byWindow.begin(); it != items.byWindow.end();)
        it = winsim::user::FindWindowLocked(state, it->first) == nullptr ? items.byWindow.erase(it) : std::next(it);
    for (HWND top : state.topLevel)
        if (auto found = winsim::user::FindWindowLocked(state, top); found != nullptr && !found->destroying)
            DescribeLocked(state, *found, top, true, items.byWindow, out);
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
        const char* folder = SnapshotFolder();
        if (folder == nullptr)
            return false;
        ::mkdir(folder, 0700);
        std::string path = std::string(folder) + "/windows-" + std::to_string(::getpid()) + ".txt";
        std::thread(Publish, std::move(path)).detach();
        return true;
    }();
    (void)started;
}

bool winsim::DrawnItemsWanted()
{
    return DrawnWanted().load(std::memory_order_relaxed);
}

void winsim::PublishDrawnItems(HWND window, std::vector<DrawnItem> items)
{
    if (!DrawnItemsWanted() || !::IsWindow(window))
        return;
    DrawnItems& drawn = GetDrawnItems();
    std::lock_guard lock(drawn.lock);
    drawn.byWindow[window] = std::move(items);
}

std::string winsim::WindowSnapshotText()
{
    if (!DrawnWanted().exchange(true)) {
        // Windows painted before anyone looked described nothing: paint them again.
        std::vector<HWND> windows;
        {
            State& state = GetState();
            std::lock_guard lock(state.lock);
            for (const auto& [handle, window] : state.windows)
                if (!window->destroying && !window->messageOnly)
                    windows.push_back(window->handle);
        }
        for (HWND window : windows)
            ::InvalidateRect(window, nullptr, FALSE);
    }
    return Snapshot();
}
