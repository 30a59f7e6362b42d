#include "files/notify.h"

#include <new>
#include <process.h>

#include "files/dir.h"
#include "foundation/recursive_lock.h"
#include "foundation/safe_assert.h"
#include "foundation/unique_handle.h"

// One wait takes at most 64 handles; one slot is the bucket's wake event.
#define ITEMS_PER_BUCKET 63u

// A failed internal check is reported with the expression's own text and the
// code goes on with its recovery.
#define NOTIFY_CHECK(condition, text) \
    ((condition) ? true : (::Common::AssertionFailed(text, __FILE__, __LINE__), false))

namespace {

struct notify_item {
    bool Active;
    // Null: free. INVALID_HANDLE_VALUE: closed, still held by other objects.
    HANDLE Handle;
    i_dir* Dir;
    dir_notify* Notify;
    uint32_t refs;
};

struct notify_bucket {
    notify_bucket* next;
    uint32_t ItemCount;
    uint32_t ActiveCount;
    notify_item items[ITEMS_PER_BUCKET];
    // Count 1: owned by the waiting thread except while a caller changes the
    // items (Pause ... Resume).
    Common::UniqueKernelHandle gate;
    // Tells the waiting thread to hand the gate over.
    Common::UniqueKernelHandle wake;
    HANDLE Thread;
    unsigned threadId;
    bool stop;
    // The waiting thread is calling a sink without the gate; it will take
    // the process-wide lock afterwards, so nobody may wait for it to end
    // while holding that lock.
    bool delivering;
    // The registration id of items[0]; ids follow the item order.
    int32_t firstId;

    bool OnThread() const { return Thread != nullptr && ::GetCurrentThreadId() == threadId; }
    void Pause();
    void Resume();
    uint32_t Add(HANDLE handle, i_dir* dir, dir_notify* notify);
    bool Replace(uint32_t index, i_dir* dir, dir_notify* notify);
    void Remove(uint32_t index);
    void Rearm(uint32_t index);
    void Destroy();
};

// The registry, changed only under g_lock. The lock needs no constructor, so
// it works from static destructors too.
Common::RecursiveLock g_lock;
notify_bucket* g_head = nullptr;
uint32_t TotalItemCount = 0;

bool IsHandle(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

void CloseChangeHandle(HANDLE handle)
{
    if (IsHandle(handle))
        ::FindCloseChangeNotification(handle);
}

unsigned __stdcall WaitingThread(void* argument);

void notify_bucket::Pause()
{
    if (Thread == nullptr || OnThread())
        return;
    ::SetEvent(wake.Get());
    ::WaitForSingleObject(gate.Get(), INFINITE);
    ::ResetEvent(wake.Get());
}

void notify_bucket::Resume()
{
    if (Thread != nullptr) {
        if (!OnThread())
            ::ReleaseSemaphore(gate.Get(), 1, nullptr);
        return;
    }
    if (ActiveCount == 0)
        return;
    if (!wake) {
        wake.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!wake)
            return;
    }
    unsigned id = 0;
    const uintptr_t thread = ::_beginthreadex(nullptr, 0, &WaitingThread, this, 0, &id);
    if (thread == 0)
        return;  // the next Resume tries again
    threadId = id;
    Thread = reinterpret_cast<HANDLE>(thread);
}

uint32_t notify_bucket::Add(HANDLE handle, i_dir* dir, dir_notify* notify)
{
    NOTIFY_CHECK(handle != nullptr, "Handle != 0");
    NOTIFY_CHECK(dir != nullptr, "Dir != 0");
    NOTIFY_CHECK(notify != nullptr, "Notify != 0");
    NOTIFY_CHECK(ItemCount < ITEMS_PER_BUCKET, "ItemCount < ITEMS_PER_BUCKET");
    uint32_t index = 0;
    while (index < ITEMS_PER_BUCKET && items[index].Handle != nullptr)
        ++index;
    if (!NOTIFY_CHECK(index < ITEMS_PER_BUCKET, "Index < ITEMS_PER_BUCKET"))
        return ITEMS_PER_BUCKET;
    Pause();
    notify->AddRef();
    items[index] = notify_item{true, handle, dir, notify, 1};
    ++ItemCount;
    ++TotalItemCount;
    ++ActiveCount;
    Resume();
    return index;
}

bool notify_bucket::Replace(uint32_t index, i_dir* dir, dir_notify* notify)
{
    notify_item& item = items[index];
    if (item.Handle == nullptr)
        return false;
    // The waiting thread reads Dir and Notify when a handle fires, so the swap
    // is made while it is parked; otherwise it could take a reference on a
    // sink that is being released here.
    Pause();
    notify->AddRef();
    item.Dir = dir;
    dir_notify* old = item.Notify;
    item.Notify = notify;
    Resume();
    // Last: the sink's destructor may call back into the registry.
    old->Release();
    return true;
}

void notify_bucket::Remove(uint32_t index)
{
    notify_item& item = items[index];
    if (item.Handle == nullptr)
        return;
    const bool wasActive = item.Active;
    if (wasActive) {
        Pause();
        item.Active = false;
        if (NOTIFY_CHECK(ActiveCount != 0, "ActiveCount != 0"))
            --ActiveCount;
    }
    if (item.Handle != INVALID_HANDLE_VALUE)
        ::FindCloseChangeNotification(item.Handle);
    dir_notify* released = nullptr;
    if (item.refs <= 1) {
        released = item.Notify;
        item = notify_item{};
        if (NOTIFY_CHECK(ItemCount != 0, "ItemCount != 0"))
            --ItemCount;
        if (NOTIFY_CHECK(TotalItemCount != 0, "TotalItemCount != 0"))
            --TotalItemCount;
    } else {
        --item.refs;
        item.Handle = INVALID_HANDLE_VALUE;
    }
    if (wasActive)
        Resume();
    if (released != nullptr)
        released->Release();
}

void notify_bucket::Rearm(uint32_t index)
{
    notify_item& item = items[index];
    if (!IsHandle(item.Handle) || item.Active)
        return;
    Pause();
    item.Active = true;
    ++ActiveCount;
    ::FindNextChangeNotification(item.Handle);
    Resume();
}

void notify_bucket::Destroy()
{
    NOTIFY_CHECK(ActiveCount == 0, "ActiveCount == 0");
    NOTIFY_CHECK(ItemCount == 0, "ItemCount == 0");
    if (Thread == nullptr) {
        delete this;
        return;
    }
    const bool onThread = OnThread();
    if (!onThread)
        Pause();
    const Common::UniqueKernelHandle thread(Thread);
    Thread = nullptr;
    stop = true;
    // A thread that is delivering needs the lock our caller holds before it
    // can end; it ends by itself once the sink has returned.
    const bool join = !onThread && !delivering;
    if (!onThread) {
        // From here on the thread owns the bucket and frees it.
        ::ReleaseSemaphore(gate.Get(), 1, nullptr);
        if (join)
            ::WaitForSingleObject(thread.Get(), INFINITE);
    }
}

void DeliverChange(notify_bucket& bucket, uint32_t index)
{
    notify_item& item = bucket.items[index];
    NOTIFY_CHECK(item.Active, "hmap[result]->Active");
    item.Active = false;
    if (NOTIFY_CHECK(bucket.ActiveCount != 0, "ActiveCount != 0"))
        --bucket.ActiveCount;
    dir_notify* sink = item.Notify;
    sink->AddRef();
    const int32_t id = bucket.firstId + static_cast<int32_t>(index);
    i_dir* changed = item.Dir->OpenDir(L".");
    if (changed == nullptr) {
        sink->Release();
        ::ReleaseSemaphore(bucket.gate.Get(), 1, nullptr);
        ::WaitForSingleObject(bucket.gate.Get(), INFINITE);
        return;
    }
    // The new object shares the registration, so a sink may re-arm or end it
    // through that object; the item stays in use while it is held.
    auto* holder = dynamic_cast<notify_id_holder*>(changed);
    if (holder != nullptr) {
        ++item.refs;
        holder->SetNotificationId(id);
    }
    bucket.delivering = true;
    ::ReleaseSemaphore(bucket.gate.Get(), 1, nullptr);
    try {
        sink->OnChange(changed);
    } catch (...) {
        ::OutputDebugStringA("Directory change sink failed: an exception left OnChange\n");
    }
    sink->Release();
    Common::RecursiveLockGuard guard(g_lock);
    ::WaitForSingleObject(bucket.gate.Get(), INFINITE);
    bucket.delivering = false;
    if (holder != nullptr && holder->GetNotificationId() == id && item.refs > 1) {
        --item.refs;
        holder->SetNotificationId(0);
    }
    // With the last reference this ends the registration, and with the last
    // registration of the process it stops this very thread (stop is set).
    file_object_delete(changed);
}

unsigned __stdcall WaitingThread(void* argument)
{
    auto* bucket = static_cast<notify_bucket*>(argument);
    ::WaitForSingleObject(bucket->gate.Get(), INFINITE);
    while (!bucket->stop) {
        HANDLE list[1 + ITEMS_PER_BUCKET];
        uint32_t map[1 + ITEMS_PER_BUCKET];
        list[0] = bucket->wake.Get();
        uint32_t n = 0;
        for (uint32_t i = 0; i < ITEMS_PER_BUCKET; ++i) {
            if (bucket->items[i].Active) {
                list[1 + n] = bucket->items[i].Handle;
                map[1 + n] = i;
                ++n;
            }
        }
        NOTIFY_CHECK(n == bucket->ActiveCount, "n == self.ActiveCount");
        const DWORD result = ::WaitForMultipleObjects(1 + n, list, FALSE, INFINITE);
        if (result > WAIT_OBJECT_0 && result <= WAIT_OBJECT_0 + n) {
            try {
                DeliverChange(*bucket, map[result - WAIT_OBJECT_0]);
            } catch (...) {
                ::OutputDebugStringA("Directory change delivery failed\n");
            }
        } else {
            // A caller wants the items (wake), or the wait failed: hand the
            // gate over and take it back.
            ::ReleaseSemaphore(bucket->gate.Get(), 1, nullptr);
            ::WaitForSingleObject(bucket->gate.Get(), INFINITE);
        }
    }
    NOTIFY_CHECK(bucket->Thread == nullptr, "Thread == 0");
    delete bucket;
    return 0;
}

// The bucket and item of an id, or null when the id is beyond the buckets.
notify_bucket* FindBucket(int32_t id, uint32_t& index)
{
    if (id <= 0)
        return nullptr;
    const auto zeroBased = static_cast<uint32_t>(id - 1);
    uint32_t position = zeroBased / ITEMS_PER_BUCKET;
    index = zeroBased % ITEMS_PER_BUCKET;
    notify_bucket* bucket = g_head;
    while (bucket != nullptr && position-- > 0)
        bucket = bucket->next;
    return bucket;
}

int32_t Register(HANDLE handle, i_dir* dir, dir_notify* notify)
{
    notify_bucket* bucket = g_head;
    notify_bucket* last = nullptr;
    int32_t buckets = 0;
    while (bucket != nullptr && bucket->ItemCount >= ITEMS_PER_BUCKET) {
        last = bucket;
        bucket = bucket->next;
        ++buckets;
    }
    if (bucket == nullptr) {
        bucket = new (std::nothrow) notify_bucket{};
        if (bucket == nullptr) {
            CloseChangeHandle(handle);
            return 0;
        }
        bucket->gate.Reset(::CreateSemaphoreW(nullptr, 1, 0x7FFFFFFF, nullptr));
        if (!bucket->gate) {
            // Reported as a failed registration: the directory's interfaces
            // never throw, so no exception may leave here.
            delete bucket;
            CloseChangeHandle(handle);
            return 0;
        }
        bucket->firstId = static_cast<int32_t>(ITEMS_PER_BUCKET) * buckets + 1;
        if (last == nullptr)
            g_head = bucket;
        else
            last->next = bucket;
    }
    const uint32_t index = bucket->Add(handle, dir, notify);
    if (index >= ITEMS_PER_BUCKET) {
        CloseChangeHandle(handle);
        return 0;
    }
    return bucket->firstId + static_cast<int32_t>(index);
}

}  // namespace

int32_t win32_notify_set(int32_t id, HANDLE change_handle, i_dir* dir, dir_notify* notify)
{
    Common::RecursiveLockGuard guard(g_lock);
    const bool haveHandle = IsHandle(change_handle);
    if (id == 0) {
        if (haveHandle && dir != nullptr && notify != nullptr)
            return Register(change_handle, dir, notify);
        CloseChangeHandle(change_handle);
        return 0;
    }
    uint32_t index = 0;
    notify_bucket* bucket = FindBucket(id, index);
    if (bucket == nullptr) {
        CloseChangeHandle(change_handle);
        return 0;
    }
    if (change_handle == nullptr && dir != nullptr && notify != nullptr)
        return bucket->Replace(index, dir, notify) ? id : 0;
    CloseChangeHandle(change_handle);
    bucket->Remove(index);
    if (TotalItemCount == 0) {
        while (g_head != nullptr) {
            notify_bucket* first = g_head;
            g_head = first->next;
            first->Destroy();
        }
    }
    return 0;
}

void win32_notify_rearm(int32_t id)
{
    Common::RecursiveLockGuard guard(g_lock);
    uint32_t index = 0;
    notify_bucket* bucket = FindBucket(id, index);
    if (bucket != nullptr)
        bucket->Rearm(index);
}
