// Directory change notification over inotify: waitable change handles and
// the change records of ReadDirectoryChangesW.
#include <windows.h>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "directory_extension.h"
#include "file_handle.h"
#include "file_metadata.h"
#include "kernel_object.h"
#include "text.h"

namespace {

constexpr DWORD kKnownFilters = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                                FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
constexpr ULONG_PTR kStatusPending = 0x00000103;

// One change as Windows reports it: an action and the name relative to the
// watched folder ('/' separated). Action 0 means changes were lost.
struct Change {
    DWORD action = 0;
    std::string name;
};

// One inotify event as one watch sees it: the folder it came from, relative
// to the watched folder, and the leaf name.
struct RawEvent {
    uint32_t mask = 0;
    uint32_t cookie = 0;
    std::string folder;
    std::string leaf;
};

class DirectoryWatch;

// The process's one inotify instance and its reader thread, shared by every
// watch: the kernel allows each user only a few instances (all processes
// together), so one per handle runs out as soon as several programs watch
// folders at once. A folder watched by several handles has one watch
// descriptor, which lists each handle with the folder's relative name.
class Notifier {
public:
    static Notifier& Instance()
    {
        static Notifier* notifier = new Notifier;  // its thread outlives static destructors
        return *notifier;
    }

    // Everything below is called with Lock() held; the reader thread holds
    // it while it delivers, so a watch that has left gets no more calls.
    std::mutex& Lock() { return mutex_; }

    // False with errno when the instance cannot be made.
    bool Open()
    {
        if (fd_ >= 0)
            return true;
        fd_ = ::inotify_init1(IN_CLOEXEC);
        if (fd_ < 0)
            return false;
        std::thread([this] { Run(); }).detach();
        return true;
    }

    // False with errno when the folder cannot be watched.
    bool Add(DirectoryWatch* watch, const std::string& path, const std::string& relative, uint32_t mask)
    {
        // IN_MASK_ADD: another handle's events on the same folder stay.
        const int wd = ::inotify_add_watch(fd_, path.c_str(), mask | IN_MASK_ADD);
        if (wd < 0)
            return false;
        watches_[wd][watch] = relative;
        return true;
    }

    void Remove(DirectoryWatch* watch)
    {
        for (auto at = watches_.begin(); at != watches_.end();) {
            at->second.erase(watch);
            if (at->second.empty()) {
                ::inotify_rm_watch(fd_, at->first);
                at = watches_.erase(at);
            } else {
                ++at;
            }
        }
    }

private:
    Notifier() = default;

    void Run();

    std::mutex mutex_;
    int fd_ = -1;
    // Watch descriptor -> each watch on it and the folder's relative name.
    std::map<int, std::map<DirectoryWatch*, std::string>> watches_;
};

// Watches one folder (and its subfolders, when asked) through the process's
// notifier and hands each batch of changes that pass the filter to the sink.
class DirectoryWatch {
public:
    using Sink = std::function<void(std::vector<Change>&)>;

    ~DirectoryWatch()
    {
        if (started_) {
            Notifier& notifier = Notifier::Instance();
            std::lock_guard lock(notifier.Lock());
            notifier.Remove(this);
        }
    }

    // False with errno when the folder cannot be watched.
    bool Start(const std::string& root, bool subtree, DWORD filter, Sink sink)
    {
        root_ = root;
        subtree_ = subtree;
        filter_ = filter;
        sink_ = std::move(sink);
        Notifier& notifier = Notifier::Instance();
        std::lock_guard lock(notifier.Lock());
        if (!notifier.Open())
            return false;
        started_ = true;
        if (!Watch(""))
            return false;
        if (subtree_)
            WatchBelow("");
        return true;
    }

    // Called by the notifier's thread, with its lock held.
    void Deliver(const std::vector<RawEvent>& events)
    {
        std::vector<Change> changes;
        Translate(events, changes);
        if (!changes.empty())
            sink_(changes);
    }

private:
    uint32_t Mask() const
    {
        uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_ONLYDIR;
        if ((filter_ & FILE_NOTIFY_CHANGE_LAST_ACCESS) != 0)
            mask |= IN_ACCESS;
        return mask;
    }

    bool Watch(const std::string& relative)
    {
        const std::string path = relative.empty() ? root_ : root_ + "/" + relative;
        return Notifier::Instance().Add(this, path, relative, Mask());
    }

    void WatchBelow(const std::string& relative)
    {
        const std::string path = relative.empty() ? root_ : root_ + "/" + relative;
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr)
            return;
        std::vector<std::string> folders;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st;
            const std::string child = relative.empty() ? name : relative + "/" + name;
            if (::lstat((root_ + "/" + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                folders.push_back(child);
        }
        ::closedir(dir);
        for (const auto& child : folders)
            if (Watch(child))
                WatchBelow(child);
    }

    // Whether a change of this kind is asked for. The folder's watch
    // descriptor may carry more kinds for other handles.
    bool Wanted(uint32_t mask) const
    {
        const bool folder = (mask & IN_ISDIR) != 0;
        if ((mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0)
            return (filter_ & (folder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME)) != 0;
        if ((mask & IN_MODIFY) != 0)
            return (filter_ & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) != 0;
        if ((mask & IN_ATTRIB) != 0)
            return (filter_ & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE |
                               FILE_NOTIFY_CHANGE_SECURITY | FILE_NOTIFY_CHANGE_CREATION)) != 0;
        if ((mask & IN_ACCESS) != 0)
            return (filter_ & FILE_NOTIFY_CHANGE_LAST_ACCESS) != 0;
        return false;
    }

    void Translate(const std::vector<RawEvent>& events, std::vector<Change>& changes)
    {
        // A rename within the watch is a MOVED_FROM followed by a MOVED_TO
        // with the same cookie; alone, each is a removal or an addition.
        Change movedFrom;
        uint32_t movedCookie = 0;
        bool movedPending = false;
        auto flushMove = [&]() {
            if (movedPending) {
                movedFrom.action = FILE_ACTION_REMOVED;
                changes.push_back(movedFrom);
                movedPending = false;
            }
        };
        for (const RawEvent& event : events) {
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                flushMove();
                changes.push_back(Change{});
                continue;
            }
            if (event.leaf.empty())
                continue;  // a change of the watched folder itself
            const std::string name = event.folder.empty() ? event.leaf : event.folder + "/" + event.leaf;
            const bool folder = (event.mask & IN_ISDIR) != 0;
            if (folder && subtree_ && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 && Watch(name))
                WatchBelow(name);
            const bool wanted = Wanted(event.mask);
            if ((event.mask & IN_MOVED_FROM) != 0) {
                flushMove();
                if (wanted) {
                    movedFrom = Change{FILE_ACTION_RENAMED_OLD_NAME, name};
                    movedCookie = event.cookie;
                    movedPending = true;
                }
                continue;
            }
            if ((event.mask & IN_MOVED_TO) != 0 && movedPending && event.cookie == movedCookie) {
                changes.push_back(movedFrom);
                changes.push_back(Change{FILE_ACTION_RENAMED_NEW_NAME, name});
                movedPending = false;
                continue;
            }
            flushMove();
            if (!wanted)
                continue;
            Change change{FILE_ACTION_MODIFIED, name};
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0)
                change.action = FILE_ACTION_ADDED;
            else if ((event.mask & IN_DELETE) != 0)
                change.action = FILE_ACTION_REMOVED;
            // Windows folds repeated modifications of one name into one record.
            if (change.action == FILE_ACTION_MODIFIED && !changes.empty() &&
                changes.back().action == FILE_ACTION_MODIFIED && changes.back().name == name)
                continue;
            changes.push_back(std::move(change));
        }
        flushMove();
    }

    std::string root_;
    bool subtree_ = false;
    bool started_ = false;
    DWORD filter_ = 0;
    Sink sink_;
};

void Notifier::Run()
{
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;  // the instance is gone: nothing more will come
        std::lock_guard lock(mutex_);
        // Each watch's events in the order they came; a watch's changes
        // are translated together so that a rename's two halves meet.
        std::vector<std::pair<DirectoryWatch*, std::vector<RawEvent>>> batches;
        auto batchOf = [&batches](DirectoryWatch* watch) -> std::vector<RawEvent>& {
            for (auto& batch : batches)
                if (batch.first == watch)
                    return batch.second;
            return batches.emplace_back(watch, std::vector<RawEvent>()).second;
        };
        for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += sizeof(inotify_event) + event->len;
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                for (const auto& [wd, watchers] : watches_)
                    for (const auto& watcher : watchers) {
                        auto& batch = batchOf(watcher.first);
                        if (batch.empty() || batch.back().mask != IN_Q_OVERFLOW)
                            batch.push_back(RawEvent{IN_Q_OVERFLOW, 0, {}, {}});
                    }
                continue;
            }
            const auto found = watches_.find(event->wd);
            if (found == watches_.end())
                continue;  // removed meanwhile
            if ((event->mask & IN_IGNORED) != 0) {
                watches_.erase(found);  // the folder is gone
                continue;
            }
            const std::string leaf = event->len > 0 ? std::string(event->name) : std::string();
            for (const auto& [watcher, folder] : found->second)
                batchOf(watcher).push_back(RawEvent{event->mask, event->cookie, folder, leaf});
        }
        for (const auto& [watcher, events] : batches)
            watcher->Deliver(events);
    }
}

// A change handle: signalled from the first change after it was last re-armed.
class ChangeNotificationObject final : public winsim::KernelObject {
public:
    ChangeNotificationObject() : KernelObject(winsim::ObjectType::ChangeNotification) {}
    // Stops the watch before the counters go.
    ~ChangeNotificationObject() override { watch.reset(); }

    bool Signaled() const override { return changes_ > armedAt_; }
    void Acquire() override { seenAt_ = changes_; }

    void Changed()
    {
        std::lock_guard lock(winsim::ObjectLock());
        ++changes_;
        winsim::WakeWaiters();
    }
    void Rearm()
    {
        std::lock_guard lock(winsim::ObjectLock());
        armedAt_ = std::max(armedAt_, seenAt_);
    }

    std::unique_ptr<DirectoryWatch> watch;

private:
    // Guarded by ObjectLock(): changes seen, those a satisfied wait reported,
    // and those the last re-arm let go.
    uint64_t changes_ = 0;
    uint64_t seenAt_ = 0;
    uint64_t armedAt_ = 0;
};

struct Record {
    DWORD action;
    std::u16string name;
};

size_t RecordSize(const Record& record)
{
    return (12 + 2 * record.name.size() + 3) & ~size_t{3};
}

}  // namespace

namespace winsim {

// The changes of one folder handle waiting for ReadDirectoryChangesW.
class ChangeQueue {
public:
    explicit ChangeQueue(size_t limit) : limit_(std::max<size_t>(limit, 64)) {}
    ~ChangeQueue()
    {
        watch.reset();  // no more deliveries
        std::lock_guard lock(mutex_);
        if (pending_ != nullptr) {
            pending_->InternalHigh = 0;
            pending_->Internal = kStatusCancelled;
            if (pending_->hEvent != nullptr)
                ::SetEvent(pending_->hEvent);
        }
    }

    void Add(std::vector<Change>& changes)
    {
        std::lock_guard lock(mutex_);
        for (auto& change : changes) {
            if (change.action == 0) {
                Overflow();
                continue;
            }
            std::wstring name = Utf8ToWide(change.name);
            std::replace(name.begin(), name.end(), L'/', L'\\');
            records_.push_back(Record{change.action, ToUtf16(name)});
            bytes_ += RecordSize(records_.back());
            if (bytes_ > limit_)
                Overflow();
        }
        if (pending_ != nullptr && Ready()) {
            const DWORD bytes = Pack(pendingBuffer_, pendingLength_);
            pending_->InternalHigh = bytes;
            pending_->Internal = 0;
            HANDLE event = pending_->hEvent;
            pending_ = nullptr;
            if (event != nullptr)
                ::SetEvent(event);
        }
        ready_.notify_all();
    }

    BOOL Read(void* buffer, DWORD length, LPDWORD bytesReturned, LPOVERLAPPED overlapped)
    {
        std::unique_lock lock(mutex_);
        if (overlapped == nullptr) {
            ready_.wait(lock, [this] { return Ready(); });
            const DWORD bytes = Pack(buffer, length);
            if (bytesReturned != nullptr)
                *bytesReturned = bytes;
            return TRUE;
        }
        if (pending_ != nullptr) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (bytesReturned != nullptr)
            *bytesReturned = 0;
        if (Ready()) {
            const DWORD bytes = Pack(buffer, length);
            overlapped->InternalHigh = bytes;
            overlapped->Internal = 0;
            if (overlapped->hEvent != nullptr)
                ::SetEvent(overlapped->hEvent);
            return TRUE;
        }
        overlapped->Internal = kStatusPending;
        overlapped->InternalHigh = 0;
        if (overlapped->hEvent != nullptr)
            ::ResetEvent(overlapped->hEvent);
        pending_ = overlapped;
        pendingBuffer_ = buffer;
        pendingLength_ = length;
        return TRUE;
    }

    std::unique_ptr<DirectoryWatch> watch;

private:
    bool Ready() const { return overflow_ || !records_.empty(); }

    // Changes beyond what one answer can hold are dropped; the caller is told
    // with an empty answer and lists the folder again.
    void Overflow()
    {
        records_.clear();
        bytes_ = 0;
        overflow_ = true;
    }

    // Writes the queued records that fit; 0 bytes when changes were lost or
    // not even the first one fits (then the queue is dropped as well).
    DWORD Pack(void* buffer, DWORD length)
    {
        auto* out = static_cast<uint8_t*>(buffer);
        if (overflow_ || records_.empty() || RecordSize(records_.front()) > length) {
            records_.clear();
            bytes_ = 0;
            overflow_ = false;
            return 0;
        }
        size_t at = 0;
        size_t previous = 0;
        size_t end = 0;  // of the last record's name: the answer's length
        while (!records_.empty() && at + RecordSize(records_.front()) <= length) {
            const Record& record = records_.front();
            const size_t size = RecordSize(record);
            std::memset(out + at, 0, size);
            const DWORD values[3] = {0, record.action, static_cast<DWORD>(2 * record.name.size())};
            std::memcpy(out + at, values, sizeof(values));
            std::memcpy(out + at + 12, record.name.data(), 2 * record.name.size());
            if (at != 0) {
                const DWORD next = static_cast<DWORD>(at - previous);
                std::memcpy(out + previous, &next, sizeof(next));
            }
            previous = at;
            end = at + 12 + 2 * record.name.size();
            at += size;
            bytes_ -= size;
            records_.pop_front();
        }
        return static_cast<DWORD>(end);
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Record> records_;
    size_t bytes_ = 0;
    size_t limit_;
    bool overflow_ = false;
    LPOVERLAPPED pending_ = nullptr;
    void* pendingBuffer_ = nullptr;
    DWORD pendingLength_ = 0;
};

}  // namespace winsim

HANDLE WINAPI FindFirstChangeNotificationW(LPCWSTR pathName, BOOL watchSubtree, DWORD notifyFilter)
{
    if (notifyFilter == 0 || (notifyFilter & ~kKnownFilters) != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string host;
    if (!winsim::ResolveCallPath(pathName, host))
        return INVALID_HANDLE_VALUE;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        ::SetLastError(winsim::PathErrorOf(errno, host));
        return INVALID_HANDLE_VALUE;
    }
    if (!S_ISDIR(st.st_mode)) {
        ::SetLastError(ERROR_DIRECTORY);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<ChangeNotificationObject>();
    auto watch = std::make_unique<DirectoryWatch>();
    ChangeNotificationObject* raw = object.get();
    if (!watch->Start(host, watchSubtree != FALSE, notifyFilter, [raw](std::vector<Change>&) { raw->Changed(); })) {
        ::SetLastError(winsim::FileErrnoToWin32(errno));
        return INVALID_HANDLE_VALUE;
    }
    object->watch = std::move(watch);
    return winsim::InsertObject(std::move(object));
}

BOOL WINAPI FindNextChangeNotification(HANDLE changeHandle)
{
    auto object = winsim::LookupObject(changeHandle, winsim::ObjectType::ChangeNotification);
    if (object == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    static_cast<ChangeNotificationObject*>(object.get())->Rearm();
    return TRUE;
}

BOOL WINAPI FindCloseChangeNotification(HANDLE changeHandle)
{
    if (winsim::LookupObject(changeHandle, winsim::ObjectType::ChangeNotification) == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return ::CloseHandle(changeHandle);
}

BOOL WINAPI ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree,
                                  DWORD notifyFilter, LPDWORD bytesReturned, LPOVERLAPPED overlapped,
                                  LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine)
{
    if (bytesReturned != nullptr)
        *bytesReturned = 0;
    if (completionRoutine != nullptr || notifyFilter == 0 || (notifyFilter & ~kKnownFilters) != 0 ||
        (buffer == nullptr && bufferLength != 0) || reinterpret_cast<uintptr_t>(buffer) % sizeof(DWORD) != 0 ||
        (overlapped == nullptr && bytesReturned == nullptr)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto file = winsim::LookupFileHandle(directory);
    if (file == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (file->open->kind != winsim::FileKind::Directory) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((file->open->access & FILE_LIST_DIRECTORY) == 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::shared_ptr<winsim::ChangeQueue> queue;
    {
        std::lock_guard lock(file->open->mutex);
        auto& extension = winsim::DirectoryExtensionOf(*file->open);
        if (extension.changes == nullptr) {
            auto made = std::make_shared<winsim::ChangeQueue>(bufferLength);
            auto watch = std::make_unique<DirectoryWatch>();
            winsim::ChangeQueue* raw = made.get();
            if (!watch->Start(file->open->hostPath, watchSubtree != FALSE, notifyFilter,
                              [raw](std::vector<Change>& changes) { raw->Add(changes); })) {
                ::SetLastError(winsim::FileErrnoToWin32(errno));
                return FALSE;
            }
            made->watch = std::move(watch);
            extension.changes = std::move(made);
        }
        queue = extension.changes;
    }
    return queue->Read(buffer, bufferLength, bytesReturned, overlapped);
}
