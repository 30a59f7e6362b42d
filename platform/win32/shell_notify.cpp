// Shell change notification over the folder change records of
// ReadDirectoryChangesW: one watching thread per watched entry, notices
// posted to the registering window (see winsim/shell_notify.h).
#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/shell_classes.h"
#include "win32/text.h"

namespace {

// Attributes are not among the changes asked for, so a change of attributes alone brings no
// record.
constexpr DWORD kWatchFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                               FILE_NOTIFY_CHANGE_LAST_WRITE;

// Copies a list together with its end mark. An item opens with a two-byte little-endian count that
// includes those two bytes, and a zero count ends the list: items of 20 and 30 bytes give a size
// of 50, so 52 bytes are copied. A null list gives an empty vector, while the desktop's list, a
// bare end mark, gives two zero bytes; callers take the empty vector to mean that there is no
// list.
std::vector<uint8_t> CopyList(PCIDLIST_ABSOLUTE list)
{
    std::vector<uint8_t> bytes;
    if (list == nullptr)
        return bytes;
    const auto* at = reinterpret_cast<const uint8_t*>(list);
    size_t size = 0;
    for (size_t count = at[0] | (at[1] << 8); count != 0; count = at[size] | (at[size + 1] << 8))
        size += count;
    bytes.assign(at, at + size + 2);
    return bytes;
}

// One event with its lists, as a notice handle stands for it.
struct Notice {
    LONG event = 0;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    // These point into the two vectors above, and receivers get the address of this array. So a
    // Notice stays behind its unique_ptr and is not copied or moved once Point has run.
    PIDLIST_ABSOLUTE lists[2] = {nullptr, nullptr};

    void Point()
    {
        lists[0] = first.empty() ? nullptr : reinterpret_cast<PIDLIST_ABSOLUTE>(first.data());
        lists[1] = second.empty() ? nullptr : reinterpret_cast<PIDLIST_ABSOLUTE>(second.data());
    }
};

// One registered entry. While a read is pending the system writes into `overlapped` and `buffer`,
// so the object must neither move nor go before the read has completed. An entry without a folder
// handle gets no thread and serves only for the matching in SHChangeNotify.
struct Watch {
    std::vector<uint8_t> folder;  // the entry's list
    bool recursive = false;
    HANDLE directory = INVALID_HANDLE_VALUE;
    HANDLE stop = nullptr;
    HANDLE changed = nullptr;
    OVERLAPPED overlapped{};
    // Set when a read is accepted and cleared when RunWatch takes up its completion; it tells
    // whoever closes the folder whether a completion is still to be waited for.
    bool pending = false;
    alignas(8) uint8_t buffer[16384];
    std::thread thread;

    // Asks for the folder's next changes; the first request starts the
    // watch, so it is made before the registration is handed out.
    bool Request()
    {
        // The structure still holds the last read's result and the manual-reset event is still set
        // from it, so both are renewed before the next read starts.
        overlapped = OVERLAPPED{};
        overlapped.hEvent = changed;
        ::ResetEvent(changed);
        DWORD returned = 0;
        pending = ::ReadDirectoryChangesW(directory, buffer, sizeof buffer, recursive ? TRUE : FALSE, kWatchFilter,
                                          &returned, &overlapped, nullptr) != FALSE;
        return pending;
    }
};

struct Registration {
    HWND window = nullptr;
    int sources = 0;
    LONG events = 0;
    UINT message = 0;
    std::vector<std::unique_ptr<Watch>> watches;
    // The posted message carries a bare pointer to `lists`, and no later call tells when the
    // receiver has done with it.
    std::vector<std::unique_ptr<Notice>> kept;  // old-style deliveries, freed at the end
    // Watching threads and callers of SHChangeNotify may deliver to one registration at the same
    // time.
    std::mutex keptLock;
};

// `lock` guards the other members. Ids start at 1 because registering returns 0 for failure.
struct State {
    std::mutex lock;
    ULONG nextId = 1;
    std::map<ULONG, std::shared_ptr<Registration>> registrations;
    std::map<HANDLE, std::unique_ptr<Notice>> notices;
    uintptr_t nextNotice = 0x4000;
};

State& TheState()
{
    static State* state = new State;  // lives to the end: watching threads may still post
    return *state;
}

// Filters by the event mask and posts in one of two forms. Without SHCNRF_NewDelivery the message
// carries the list array and the event; with it, a notice handle and the process id, which the
// receiver turns into lists through SHChangeNotification_Lock. The new form takes the state's
// lock, so a caller must not hold it.
void Deliver(Registration& registration, LONG event, std::vector<uint8_t> first, std::vector<uint8_t> second)
{
    if ((registration.events & event) == 0)
        return;
    auto notice = std::make_unique<Notice>();
    notice->event = event;
    notice->first = std::move(first);
    notice->second = std::move(second);
    notice->Point();
    if ((registration.sources & SHCNRF_NewDelivery) == 0) {
        // Taken before the move empties `notice`; the Notice itself, and so this address, stays
        // where it is.
        const auto lists = reinterpret_cast<WPARAM>(notice->lists);
        {
            std::lock_guard lock(registration.keptLock);
            registration.kept.push_back(std::move(notice));
        }
        ::PostMessageW(registration.window, registration.message, lists, event);
        return;
    }
    State& state = TheState();
    HANDLE handle = nullptr;
    {
        std::lock_guard lock(state.lock);
        state.nextNotice += 4;
        handle = reinterpret_cast<HANDLE>(state.nextNotice);
        // Entered before posting, since the receiver may look the handle up as soon as the message
        // is queued.
        state.notices[handle] = std::move(notice);
    }
    if (!::PostMessageW(registration.window, registration.message, reinterpret_cast<WPARAM>(handle),
                        static_cast<LPARAM>(::GetCurrentProcessId()))) {
        std::lock_guard lock(state.lock);
        // No receiver will unlock a notice whose message was not queued.
        state.notices.erase(handle);
    }
}

bool IsFolderPath(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Body of a watching thread: waits for a read to complete, turns its records into events and asks
// for the next read, until it is stopped or a read fails. The shared pointer keeps the
// registration, and with it `watch`, alive while the thread runs.
void RunWatch(std::shared_ptr<Registration> registration, Watch* watch, std::wstring folderPath)
{
    const uint8_t* buffer = watch->buffer;
    std::wstring renamedFrom;
    for (;;) {
        const HANDLE waits[2] = {watch->changed, watch->stop};
        // A stop, a failed wait and anything else but a completed read end the loop.
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
            break;
        watch->pending = false;
        // `Internal` holds the completion status, zero for success, and `InternalHigh` the number
        // of bytes written.
        if (watch->overlapped.Internal != 0)
            break;
        const auto returned = static_cast<DWORD>(watch->overlapped.InternalHigh);
        // A record is taken up only if its fixed part fits in the returned bytes. A completion
        // with 0 bytes, as after an overflow of the system's buffer, skips the loop and goes on to
        // the next request.
        for (DWORD at = 0; at + offsetof(FILE_NOTIFY_INFORMATION, FileName) <= returned;) {
            FILE_NOTIFY_INFORMATION record;
            std::memcpy(&record, buffer + at, offsetof(FILE_NOTIFY_INFORMATION, FileName));
            std::wstring name;
            // The length is in bytes and the name has no terminator: "a.txt" comes as 10 bytes,
            // hence 5 units. They are widened singly, so the size of wchar_t does not matter.
            for (DWORD i = 0; i < record.FileNameLength / 2; ++i) {
                char16_t unit;
                std::memcpy(&unit, buffer + at + offsetof(FILE_NOTIFY_INFORMATION, FileName) + 2 * i, 2);
                name += static_cast<wchar_t>(unit);
            }
            const std::vector<uint8_t> list = winsim::ShellChildList(
                reinterpret_cast<PCIDLIST_ABSOLUTE>(watch->folder.data()), name);
            // Asks the disk as it is now, not as it was at the change; an entry that has gone
            // since counts as no folder.
            const bool folder = IsFolderPath(folderPath + L"\\" + name);
            switch (record.Action) {
            case FILE_ACTION_ADDED:
                Deliver(*registration, folder ? SHCNE_MKDIR : SHCNE_CREATE, list, {});
                break;
            case FILE_ACTION_REMOVED:
                Deliver(*registration, SHCNE_DELETE, list, {});
                break;
            case FILE_ACTION_MODIFIED:
                Deliver(*registration, folder ? SHCNE_UPDATEDIR : SHCNE_UPDATEITEM, list, {});
                break;
            case FILE_ACTION_RENAMED_OLD_NAME:
                // A rename comes as two records. The old name is kept outside both loops, so the
                // pair may also be split between two reads.
                renamedFrom = name;
                break;
            case FILE_ACTION_RENAMED_NEW_NAME:
                Deliver(*registration, folder ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM,
                        winsim::ShellChildList(reinterpret_cast<PCIDLIST_ABSOLUTE>(watch->folder.data()),
                                               renamedFrom),
                        list);
                renamedFrom.clear();
                break;
            default:
                break;
            }
            if (record.NextEntryOffset == 0)
                break;
            // The offset counts from the start of this record, not of the buffer.
            at += record.NextEntryOffset;
        }
        if (!watch->Request())
            break;
    }
    // Closing the folder ends a pending read, which completes into the
    // watch's event and buffer: wait for that before they go.
    ::CloseHandle(watch->directory);
    // Keeps StopWatches from closing the handle a second time after the join.
    watch->directory = INVALID_HANDLE_VALUE;
    if (watch->pending)
        ::WaitForSingleObject(watch->changed, 5000);
}

// Ends the watches in a fixed order: signal, join, close the handles, free the memory. The caller
// must not hold the state's lock, since a thread being joined may need it in Deliver.
void StopWatches(Registration& registration)
{
    for (auto& watch : registration.watches) {
        if (watch->stop != nullptr)
            ::SetEvent(watch->stop);
        if (watch->thread.joinable())
            watch->thread.join();
        // Still open only if no thread was started, as when a later entry fails to register; the
        // pending read must then be ended here.
        if (watch->directory != INVALID_HANDLE_VALUE) {
            ::CloseHandle(watch->directory);
            if (watch->pending)
                ::WaitForSingleObject(watch->changed, 5000);
        }
        if (watch->stop != nullptr)
            ::CloseHandle(watch->stop);
        if (watch->changed != nullptr)
            ::CloseHandle(watch->changed);
    }
    registration.watches.clear();
}

// Whether `item` is the folder `folder` or lies in it (anywhere below it
// with `recursive`).
bool Covers(const std::vector<uint8_t>& folder, bool recursive, const std::vector<uint8_t>& item)
{
    if (item.size() < 2 || folder.size() < 2)
        return false;
    std::vector<uint8_t> prefix = item;
    // Walks up from the item towards the desktop. Depth 0 is the folder itself and 1 an entry
    // directly in it; C:\work\sub\x meets C:\work at depth 2 and so needs `recursive`.
    for (int depth = 0;; ++depth) {
        if (::ILIsEqual(reinterpret_cast<PCIDLIST_ABSOLUTE>(prefix.data()),
                        reinterpret_cast<PCIDLIST_ABSOLUTE>(folder.data())))
            return depth <= 1 || recursive;
        // Drop the last item.
        size_t last = 0;
        size_t at = 0;
        for (size_t count = prefix[0] | (prefix[1] << 8); count != 0;
             count = prefix[at] | (prefix[at + 1] << 8)) {
            last = at;
            at += count;
        }
        // Just the end mark is left: the desktop, which has nothing above it.
        if (at == 0)
            return false;
        // For items of 20, 30 and 25 bytes `last` is 50, so 50 bytes stay and a new end mark makes
        // 52.
        prefix.resize(last);
        prefix.push_back(0);
        prefix.push_back(0);
    }
}

// Brings an argument of SHChangeNotify into list form. Other kinds than lists and wide paths, and
// paths that cannot be parsed, give an empty vector.
std::vector<uint8_t> ListOfItem(UINT flags, LPCVOID item)
{
    if (item == nullptr)
        return {};
    if ((flags & SHCNF_TYPE) == SHCNF_IDLIST)
        return CopyList(static_cast<PCIDLIST_ABSOLUTE>(item));
    if ((flags & SHCNF_TYPE) != SHCNF_PATHW)
        return {};
    IShellFolder* desktop = nullptr;
    if (FAILED(::SHGetDesktopFolder(&desktop)))
        return {};
    std::wstring path(static_cast<LPCWSTR>(item));
    PIDLIST_RELATIVE parsed = nullptr;
    std::vector<uint8_t> list;
    if (SUCCEEDED(desktop->ParseDisplayName(nullptr, nullptr, path.data(), nullptr, &parsed, nullptr))) {
        list = CopyList(parsed);
        ::CoTaskMemFree(parsed);
    }
    desktop->Release();
    return list;
}

}  // namespace

// Interrupt level opens the folders and watches them by thread; an entry with no file system path,
// or one at shell level alone, is just recorded for SHChangeNotify.
ULONG WINAPI SHChangeNotifyRegister(HWND window, int sources, LONG events, UINT message, int entryCount,
                                    const SHChangeNotifyEntry* entries)
{
    if (window == nullptr || entryCount <= 0 || entries == nullptr)
        return 0;
    auto registration = std::make_shared<Registration>();
    registration->window = window;
    registration->sources = sources;
    registration->events = events;
    registration->message = message;
    std::vector<std::wstring> paths;
    for (int i = 0; i < entryCount; ++i) {
        auto watch = std::make_unique<Watch>();
        watch->folder = CopyList(entries[i].pidl);
        watch->recursive = entries[i].fRecursive != FALSE || (sources & SHCNRF_RecursiveInterrupt) != 0;
        if (watch->folder.empty())
            return 0;
        wchar_t path[MAX_PATH] = {};
        if ((sources & SHCNRF_InterruptLevel) != 0 && ::SHGetPathFromIDListW(entries[i].pidl, path)) {
            // Backup semantics are needed to open a folder at all, and full sharing lets others go
            // on renaming and deleting it.
            watch->directory = ::CreateFileW(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                                             nullptr);
            watch->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            watch->changed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (watch->directory == INVALID_HANDLE_VALUE || watch->stop == nullptr || watch->changed == nullptr ||
                !watch->Request()) {
                // Added first so that StopWatches also closes what this entry had opened.
                registration->watches.push_back(std::move(watch));
                StopWatches(*registration);
                return 0;
            }
        }
        // Added for unwatched entries too, so that `paths` and `watches` share their indexes.
        paths.emplace_back(path);
        registration->watches.push_back(std::move(watch));
    }
    // Threads start once every entry has succeeded; changes made since the first request are held
    // for them.
    for (size_t i = 0; i < registration->watches.size(); ++i) {
        Watch* watch = registration->watches[i].get();
        if (watch->directory != INVALID_HANDLE_VALUE)
            watch->thread = std::thread(RunWatch, registration, watch, paths[i]);
    }
    State& state = TheState();
    std::lock_guard lock(state.lock);
    const ULONG id = state.nextId++;
    state.registrations[id] = std::move(registration);
    return id;
}

BOOL WINAPI SHChangeNotifyDeregister(ULONG id)
{
    State& state = TheState();
    std::shared_ptr<Registration> registration;
    {
        std::lock_guard lock(state.lock);
        const auto found = state.registrations.find(id);
        if (found == state.registrations.end())
            return FALSE;
        registration = std::move(found->second);
        state.registrations.erase(found);
    }
    // Runs after the lock is released: a watching thread may be waiting for that lock in Deliver,
    // and joining it under the lock would never end.
    StopWatches(*registration);
    return TRUE;
}

// The lists still belong to the notice and stay valid until the unlock. The returned handle is
// `change` itself, which is why Unlock can find the notice by it. Locks are not counted.
HANDLE WINAPI SHChangeNotification_Lock(HANDLE change, DWORD processId, PIDLIST_ABSOLUTE** lists, LONG* event)
{
    if (processId != ::GetCurrentProcessId())
        return nullptr;
    State& state = TheState();
    std::lock_guard lock(state.lock);
    const auto found = state.notices.find(change);
    if (found == state.notices.end())
        return nullptr;
    if (lists != nullptr)
        *lists = found->second->lists;
    if (event != nullptr)
        *event = found->second->event;
    return change;
}

BOOL WINAPI SHChangeNotification_Unlock(HANDLE lock)
{
    State& state = TheState();
    std::lock_guard guard(state.lock);
    return state.notices.erase(lock) != 0 ? TRUE : FALSE;
}

// Serves registrations at shell level and matches by the first item alone; the second may be
// missing.
void WINAPI SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2)
{
    const std::vector<uint8_t> first = ListOfItem(flags, item1);
    if (first.empty())
        return;
    const std::vector<uint8_t> second = ListOfItem(flags, item2);
    std::vector<std::shared_ptr<Registration>> hearers;
    {
        State& state = TheState();
        std::lock_guard lock(state.lock);
        for (const auto& [id, registration] : state.registrations) {
            if ((registration->sources & SHCNRF_ShellLevel) == 0)
                continue;
            for (const auto& watch : registration->watches)
                if (Covers(watch->folder, watch->recursive, first)) {
                    hearers.push_back(registration);
                    // One notice per registration, even if several of its entries cover the item.
                    break;
                }
        }
    }
    // The lock is free again here, as Deliver may take it; the shared pointers keep the
    // registrations alive meanwhile.
    for (const auto& registration : hearers)
        Deliver(*registration, event, first, second);
}
