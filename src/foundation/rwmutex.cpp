/*
 * Implements a lock held by many readers or by one writer, who may lock again and may also read.
 * mutex_ guards the reader list, WaitCount and changes of the owner, and is held only during the
 * bookkeeping, not for as long as a read or write lock lasts. A thread that cannot enter counts
 * itself in WaitCount and sleeps on semaphore_; an unlock that may let it in wakes all waiters,
 * who check again from the start. Nodes of released read locks go to a free list for reuse.
 */
#include "foundation/thread.h"

#include <initializer_list>

#include "foundation/safe_assert.h"

// One node per read lock held, so a thread's own read locks can be told
// from other threads' when it asks for the write lock.
struct Common::RWMutex::Node {
    Node* next;
    uint32_t id;
};

namespace {

uint32_t LoadOwner(const uint32_t& owner)
{
    // Atomic because UnlockWrite reads the owner without holding mutex_.
    return __atomic_load_n(&owner, __ATOMIC_RELAXED);
}

void StoreOwner(uint32_t& owner, uint32_t id)
{
    __atomic_store_n(&owner, id, __ATOMIC_RELAXED);
}

uint32_t CallerId(int line)
{
    const uint32_t id = Common::GetCurrentThreadId();
    if (id == 0)
        Common::AssertionFailed("id != 0", __FILE__, line);
    return id;
}


}  // namespace

Common::RWMutex::RWMutex() = default;

Common::RWMutex::~RWMutex()
{
    if (!(LoadOwner(WrOwnerId) == 0 && RecursionCount == 0 && WaitCount == 0))
        Common::AssertionFailed("WrOwnerId == 0 && RecursionCount == 0 && WaitCount == 0", __FILE__, __LINE__);
    for (Node* list : {readerList_, freeList_}) {
        while (list != nullptr) {
            Node* next = list->next;
            delete list;
            list = next;
        }
    }
}

Common::RWMutex::Node* Common::RWMutex::TakeNode(uint32_t id)
{
    // The caller must hold mutex_ and set the node's next itself.
    Node* node = freeList_;
    if (node != nullptr)
        freeList_ = node->next;
    else
        node = new Node;
    node->id = id;
    return node;
}

void Common::RWMutex::WakeWaitersLocked()
{
    // Every waiter wakes and checks again.
    if (WaitCount > 0) {
        semaphore_.Signal(WaitCount);
        WaitCount = 0;
    }
}

void Common::RWMutex::LockRead()
{
    const uint32_t id = CallerId(__LINE__);
    for (;;) {
        mutex_.Lock();
        const uint32_t owner = LoadOwner(WrOwnerId);
        // Leaves the loop with mutex_ still held, so no writer can enter before the node is
        // linked.
        if (owner == 0 || owner == id)
            break;
        // Counted before mutex_ is released: an unlock that comes before the Wait still signals
        // for this thread, and the semaphore keeps that count.
        ++WaitCount;
        mutex_.Unlock();
        semaphore_.Wait();
    }
    ++readers_;
    Node* node = TakeNode(id);
    node->next = readerList_;
    readerList_ = node;
    mutex_.Unlock();
}

void Common::RWMutex::LockWrite()
{
    const uint32_t id = CallerId(__LINE__);
    for (;;) {
        mutex_.Lock();
        const uint32_t owner = LoadOwner(WrOwnerId);
        if (owner == id) {
            ++RecursionCount;
            mutex_.Unlock();
            return;
        }
        if (owner == 0) {
            bool onlyOwn = true;
            // A thread's own read locks do not block it, so a lone reader can take the write lock
            // without unlocking first.
            for (const Node* node = readerList_; node != nullptr && onlyOwn; node = node->next)
                onlyOwn = node->id == id;
            if (onlyOwn || readers_ == 0) {
                if (!onlyOwn) {
                    // Nodes left without a read lock behind them.
                    while (readerList_ != nullptr) {
                        Node* node = readerList_;
                        readerList_ = node->next;
                        node->next = freeList_;
                        freeList_ = node;
                    }
                }
                StoreOwner(WrOwnerId, id);
                RecursionCount = 1;
                mutex_.Unlock();
                return;
            }
        }
        ++WaitCount;
        mutex_.Unlock();
        semaphore_.Wait();
    }
}

void Common::RWMutex::UnlockRead()
{
    const uint32_t id = CallerId(__LINE__);
    MutexGuard guard(mutex_);
    const uint32_t owner = LoadOwner(WrOwnerId);
    if (!(owner == 0 || owner == id))
        Common::AssertionFailed("WrOwnerId == 0 || WrOwnerId == id", __FILE__, __LINE__);
    Node** link = &readerList_;
    while (*link != nullptr && (*link)->id != id)
        link = &(*link)->next;
    if (*link == nullptr) {
        // Counting down a read lock that the caller does not hold would let
        // a writer in beside a real reader.
        Common::AssertionFailed("!\"read lock not held by the calling thread\"", __FILE__, __LINE__);
        return;
    }
    Node* node = *link;
    *link = node->next;
    node->next = freeList_;
    freeList_ = node;
    // Done on each read unlock, not only the last, because a waiting writer may itself hold the
    // read locks that remain. Woken threads need mutex_ to check again, so they see readers_
    // already lowered.
    WakeWaitersLocked();
    --readers_;
}

void Common::RWMutex::UnlockWrite()
{
    if (LoadOwner(WrOwnerId) != Common::GetCurrentThreadId()) {
        // Only the writer touches RecursionCount; another thread's unlock
        // would release a lock it does not hold.
        Common::AssertionFailed("WrOwnerId == 0 || WrOwnerId == Common::GetCurrentThreadId()", __FILE__,
                                __LINE__);
        return;
    }
    // Needs no mutex_, as the caller is the writer. After three LockWrite calls the count goes
    // from 3 to 2, 1 and 0, and only the last step releases the lock.
    if (--RecursionCount > 0)
        return;
    MutexGuard guard(mutex_);
    StoreOwner(WrOwnerId, 0);
    WakeWaitersLocked();
}
