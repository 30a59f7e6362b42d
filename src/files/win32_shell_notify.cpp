// Change notification of shell directories. The shell reports changes as
// window messages, so the file layer keeps one hidden window, with its own
// thread and message loop, for the whole process. Registrations of the same
// sink share one node, whose id is also the window message the shell posts.
// A changed folder is reported once until a directory on it re-arms.
#include "files/win32_shell_dir.h"

#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <vector>

#include <windows.h>
#include <shlobj.h>

#include "files/file_error.h"
#include "files/notify.h"
#include "win32_shell_support.h"
#include "foundation/unique_handle.h"

namespace {

constexpr UINT kFirstNodeId = 1024;  // WM_USER: the first message number of our own
constexpr LONG kAllEvents = 0x7FFFFFFF;
constexpr int kSourcesNewDelivery = 0x8003;  // interrupt and shell level, new delivery
constexpr int kSourcesOldDelivery = 0x0003;
const wchar_t kWindowClass[] = L"ShellNotificationProxy";

using RegisterProc = ULONG(WINAPI*)(HWND, int, LONG, UINT, int, const SHChangeNotifyEntry*);
using DeregisterProc = BOOL(WINAPI*)(ULONG);
using LockProc = HANDLE(WINAPI*)(HANDLE, DWORD, PIDLIST_ABSOLUTE**, LONG*);
using UnlockProc = BOOL(WINAPI*)(HANDLE);

template <class Proc>
Proc As(FARPROC proc)
{
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

// A change of a folder waiting for its sink: reported once (dispatched),
// then kept until a directory on that folder re-arms.
struct pending_change {
    std::vector<uint8_t> list;
    bool dispatched = false;
};

struct notify_node {
    UINT id = 0;
    dir_notify* sink = nullptr;  // one reference held
    std::list<pending_change> pending;
    uint32_t count = 0;  // directories holding the node, and dispatches running
};

class shell_notification_registry {
public:
    static shell_notification_registry& Get()
    {
        // Lives to the end of the process: its window thread may still run.
        static auto* registry = new shell_notification_registry;
        return *registry;
    }

    void Enable(win32_shell_dir& dir, dir_notify* sink);
    void Rearm(win32_shell_dir& dir);
    void Stop(win32_shell_dir& dir) noexcept;

private:
    static DWORD WINAPI WindowThread(void* parameter);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Dispatch(std::unique_lock<std::mutex>& lock);
    bool EnsureWindow(file_object& target);
    // Lowers a node's count; the last reference frees it and its sink.
    void Release(notify_node* node) noexcept;
    notify_node* NodeOf(dir_notify* sink);

    std::mutex lock_;
    std::list<notify_node> nodes_;  // ascending ids
    UINT highest_ = 0;
    HWND window_ = nullptr;
    Common::UniqueKernelHandle thread_;
    bool classRegistered_ = false;
    bool dispatching_ = false;
};

void shell_notification_registry::Release(notify_node* node) noexcept
{
    if (node == nullptr || --node->count != 0)
        return;
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
        if (&*it != node)
            continue;
        dir_notify* sink = it->sink;
        nodes_.erase(it);
        if (sink != nullptr)
            sink->Release();
        return;
    }
}

notify_node* shell_notification_registry::NodeOf(dir_notify* sink)
{
    for (notify_node& node : nodes_)
        if (node.sink == sink)
            return &node;
    // The first id not in use, from 1024 on, so ids of dropped nodes return.
    UINT id = kFirstNodeId;
    auto at = nodes_.begin();
    while (at != nodes_.end() && at->id == id) {
        ++id;
        ++at;
    }
    auto inserted = nodes_.emplace(at, notify_node{});
    inserted->id = id;
    inserted->sink = sink;
    sink->AddRef();
    if (std::next(inserted) == nodes_.end())
        highest_ = id;
    return &*inserted;
}

bool shell_notification_registry::EnsureWindow(file_object& target)
{
    if (window_ != nullptr)
        return true;
    const Common::UniqueKernelHandle ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ready) {
        target.SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen)
                            .AddWindowsError(static_cast<int32_t>(::GetLastError())));
        return false;
    }
    DWORD threadId = 0;
    thread_.Reset(::CreateThread(nullptr, 0, &WindowThread, ready.Get(), 0, &threadId));
    if (!thread_) {
        target.SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen)
                            .AddWindowsError(static_cast<int32_t>(::GetLastError())));
        return false;
    }
    const HANDLE waits[2] = {ready.Get(), thread_.Get()};
    const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0 || window_ == nullptr) {
        // The thread ended without a window.
        thread_.Reset();
        target.SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return false;
    }
    return true;
}

DWORD WINAPI shell_notification_registry::WindowThread(void* parameter)
{
    shell_notification_registry& self = Get();
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (!self.classRegistered_) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &WindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kWindowClass;
        if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return 1;
        self.classRegistered_ = true;
    }
    // A message-only window: it only receives the shell's messages, and
    // needs no desktop (a service's or a headless session has none).
    const HWND window =
        ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
    // The registry's lock is held by the thread that waits for this one:
    // the handle is published before it is woken.
    self.window_ = window;
    ::SetEvent(static_cast<HANDLE>(parameter));
    MSG message;
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0)
            break;
        if (got == -1)
            continue;
        ::DispatchMessageW(&message);
    }
    return 0;
}

LRESULT CALLBACK shell_notification_registry::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        return Get().OnMessage(window, message, wParam, lParam);
    } catch (...) {
        // Nothing may leave a window procedure: the change is dropped.
        return 0;
    }
}

LRESULT shell_notification_registry::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The window's own messages (creation among them, while the thread
    // that makes the window holds the lock) never need the registry.
    if (message < kFirstNodeId)
        return ::DefWindowProcW(window, message, wParam, lParam);
    std::unique_lock lock(lock_);
    if (message > highest_) {
        lock.unlock();
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    notify_node* node = nullptr;
    for (notify_node& candidate : nodes_) {
        if (candidate.id > message)
            break;
        if (candidate.id == message)
            node = &candidate;
    }
    if (node == nullptr) {
        lock.unlock();
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    const shell_support::ShellEntries& entries = shell_support::Entries();
    const auto notificationLock = As<LockProc>(entries.notification_lock);
    const auto notificationUnlock = As<UnlockProc>(entries.notification_unlock);
    PIDLIST_ABSOLUTE* lists = nullptr;
    LONG event = 0;
    HANDLE locked = nullptr;
    if (notificationLock != nullptr) {
        locked = notificationLock(reinterpret_cast<HANDLE>(wParam), static_cast<DWORD>(lParam), &lists, &event);
        if (locked == nullptr)
            return 0;
    } else {
        lists = reinterpret_cast<PIDLIST_ABSOLUTE*>(wParam);
        event = static_cast<LONG>(lParam);
    }
    std::vector<uint8_t> path;
    const auto* first = lists != nullptr ? reinterpret_cast<const uint8_t*>(lists[0]) : nullptr;
    if (first != nullptr) {
        switch (event) {
        case SHCNE_RENAMEITEM:
        case SHCNE_CREATE:
        case SHCNE_MKDIR:
        case SHCNE_RMDIR:
        case SHCNE_DRIVEADD:
        case SHCNE_UPDATEITEM:
        case SHCNE_DRIVEADDGUI:
        case SHCNE_RENAMEFOLDER: {
            // The folder that holds the item.
            const size_t size = shell_support::ListBytes(first);
            size_t last = 0;
            for (size_t at = 0; at + 2 < size;) {
                last = at;
                at += static_cast<size_t>(first[at]) | static_cast<size_t>(first[at + 1]) << 8;
            }
            path.assign(first, first + last);
            path.push_back(0);
            path.push_back(0);
            break;
        }
        case SHCNE_DELETE:
        case SHCNE_MEDIAINSERTED:
        case SHCNE_MEDIAREMOVED:
        case SHCNE_DRIVEREMOVED:
        case SHCNE_UPDATEDIR:
            path.assign(first, first + shell_support::ListBytes(first));
            break;
        default:
            break;
        }
    }
    if (locked != nullptr && notificationUnlock != nullptr)
        notificationUnlock(locked);
    if (path.empty())
        return 0;
    for (const pending_change& change : node->pending)
        if (shell_support::ListsEqual(change.list.data(), path.data()))
            return 0;
    node->pending.push_back(pending_change{std::move(path), false});
    if (!dispatching_)
        Dispatch(lock);
    return 0;
}

void shell_notification_registry::Dispatch(std::unique_lock<std::mutex>& lock)
{
    for (;;) {
        notify_node* node = nullptr;
        pending_change* change = nullptr;
        for (notify_node& candidate : nodes_) {
            for (pending_change& waiting : candidate.pending)
                if (!waiting.dispatched) {
                    change = &waiting;
                    break;
                }
            if (change != nullptr) {
                node = &candidate;
                break;
            }
        }
        if (change == nullptr)
            return;
        change->dispatched = true;
        ++node->count;  // becomes the reference of the directory handed out
        std::vector<uint8_t> list = change->list;
        lock.unlock();
        IShellFolder* folder = shell_support::BindList(list.data());
        if (folder == nullptr) {
            lock.lock();
            Release(node);
            continue;
        }
        auto* changed = new (std::nothrow) win32_shell_dir(folder, std::move(list));
        if (changed == nullptr) {
            folder->Release();
            lock.lock();
            Release(node);
            continue;
        }
        changed->node_ = node;
        lock.lock();
        dispatching_ = true;
        dir_notify* sink = node->sink;
        lock.unlock();
        try {
            sink->OnChange(changed);
        } catch (...) {
            // A sink's failure is its own; the next change is still reported.
        }
        lock.lock();
        dispatching_ = false;
        lock.unlock();
        delete changed;
        lock.lock();
    }
}

void shell_notification_registry::Stop(win32_shell_dir& dir) noexcept
{
    {
        std::lock_guard guard(lock_);
        Release(dir.node_);
        dir.node_ = nullptr;
    }
    if (dir.registration_ != 0) {
        if (const auto deregister = As<DeregisterProc>(shell_support::Entries().notify_deregister))
            deregister(dir.registration_);
        dir.registration_ = 0;
    }
}

void shell_notification_registry::Enable(win32_shell_dir& dir, dir_notify* sink)
{
    {
        std::lock_guard guard(lock_);
        if (sink != nullptr && dir.node_ != nullptr && dir.node_->sink == sink) {
            dir.SetError(Common::Error());
            return;
        }
    }
    Stop(dir);
    if (sink == nullptr) {
        dir.SetError(Common::Error());
        return;
    }
    const auto registerProc = As<RegisterProc>(shell_support::Entries().notify_register);
    if (registerProc == nullptr) {
        dir.SetError(make_file_error(COMMON_LOCATION, kFileErrorNotSupported));
        return;
    }
    notify_node* node = nullptr;
    HWND window = nullptr;
    {
        std::lock_guard guard(lock_);
        if (!EnsureWindow(dir))
            return;
        try {
            node = NodeOf(sink);
        } catch (const std::bad_alloc&) {
            dir.SetError(make_file_error(COMMON_LOCATION, kFileErrorNoMemory));
            return;
        }
        ++node->count;
        dir.node_ = node;
        window = window_;
    }
    SHChangeNotifyEntry entry{};
    entry.pidl = reinterpret_cast<PCIDLIST_ABSOLUTE>(dir.id_list_.data());
    entry.fRecursive = FALSE;
    const int sources =
        shell_support::Entries().notification_lock != nullptr ? kSourcesNewDelivery : kSourcesOldDelivery;
    const ULONG registration = registerProc(window, sources, kAllEvents, node->id, 1, &entry);
    if (registration == 0) {
        std::lock_guard guard(lock_);
        Release(dir.node_);
        dir.node_ = nullptr;
        dir.SetError(make_file_error(COMMON_LOCATION, kFileErrorOpen));
        return;
    }
    dir.registration_ = registration;
    dir.SetError(Common::Error());
}

void shell_notification_registry::Rearm(win32_shell_dir& dir)
{
    std::lock_guard guard(lock_);
    if (dir.node_ != nullptr) {
        auto& pending = dir.node_->pending;
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->dispatched && shell_support::ListsEqual(it->list.data(), dir.id_list_.data())) {
                pending.erase(it);
                break;
            }
        }
    }
    dir.SetError(Common::Error());
}

void win32_shell_dir::EnableNotification(dir_notify* sink)
{
    shell_notification_registry::Get().Enable(*this, sink);
}

void win32_shell_dir::RearmNotification()
{
    shell_notification_registry::Get().Rearm(*this);
}

void win32_shell_dir::StopNotification() noexcept
{
    shell_notification_registry::Get().Stop(*this);
}
