/*
 * Runs a callback once after a given period. One shared monitor thread sleeps until the earliest
 * due time in an ordered set, takes out the records that are due and fires them, either on itself
 * or on a pool thread. Each record holds the monitor, so the monitor ends with the last record and
 * a later one starts it anew. Where both locks are needed, a record's lock is taken before the
 * monitor's data lock.
 */
#include "foundation/timeout.h"

#include <atomic>
#include <set>

#include "foundation/recursive_lock.h"
#include "foundation/safe_assert.h"
#include "foundation/thread_pool.h"

namespace Common {

class TimeoutMonitor {
public:
    // Kept apart from the monitor so that the loop can hold its own reference and still use the
    // data after the monitor is gone.
    struct Data;
    ~TimeoutMonitor();
    std::shared_ptr<Data> data;
};

class TimeoutImpl {
public:
    static std::shared_ptr<TimeoutImpl> Create(ThreadFunction callback, void* argument, bool asynchronous);

    void Start(uint32_t period);
    // Runs the callback (inline: on this thread, whatever the mode) unless
    // the timeout was cancelled or has fired.
    void Fire(bool runInline);
    void Cancel();
    // Returns once the callback has run or can no longer run.
    void WaitForCompletion();

    // Source of the references given to the pending set and to the pool thread; weak, so that the
    // record does not keep itself alive.
    std::weak_ptr<TimeoutImpl> self;
    ThreadFunction callback = nullptr;
    void* argument = nullptr;
    std::shared_ptr<TimeoutMonitor> monitor;
    std::unique_ptr<ThreadAccessor> runner;
    Event fired{true, false};
    Mutex lock;
    int32_t result = 0;
    // In monitor clock milliseconds. It orders the pending set, so it must not change while the
    // record is in there.
    uint64_t due = 0;
    // Zero unless the callback is running; lets WaitForCompletion recognise a call from inside the
    // callback.
    std::atomic<uint32_t> runnerId{0};
    bool asynchronous = false;
    bool Started = false;

private:
    TimeoutImpl() = default;
    static void Destroy(TimeoutImpl* timeout);
};

namespace {

// Earliest first; equal due times by the record's address.
struct DueOrder {
    using is_transparent = void;
    static bool Less(const TimeoutImpl* a, const TimeoutImpl* b)
    {
        if (a->due != b->due)
            return a->due < b->due;
        return a < b;
    }
    bool operator()(const std::shared_ptr<TimeoutImpl>& a, const std::shared_ptr<TimeoutImpl>& b) const
    {
        return Less(a.get(), b.get());
    }
    // The raw pointer overloads let Cancel look a record up when no shared reference can be had
    // any more, as in Destroy.
    bool operator()(const TimeoutImpl* a, const std::shared_ptr<TimeoutImpl>& b) const { return Less(a, b.get()); }
    bool operator()(const std::shared_ptr<TimeoutImpl>& a, const TimeoutImpl* b) const { return Less(a.get(), b); }
};

}  // namespace

struct TimeoutMonitor::Data {
    Mutex lock;
    Event wake{false, false};
    std::set<std::shared_ptr<TimeoutImpl>, DueOrder> pending;
    std::atomic<bool> stop{false};
    std::unique_ptr<ThreadAccessor> thread;
};

}  // namespace Common

namespace {

Common::Mutex& MonitorMutex()
{
    static Common::Mutex* mutex = new Common::Mutex;  // used from static destructors too
    return *mutex;
}

std::weak_ptr<Common::TimeoutMonitor> g_monitor;

int32_t MonitorLoop(void* parameter)
{
    // Takes over the heap-allocated reference, which keeps the data alive until the loop returns.
    std::unique_ptr<std::shared_ptr<Common::TimeoutMonitor::Data>> holder(
        static_cast<std::shared_ptr<Common::TimeoutMonitor::Data>*>(parameter));
    Common::TimeoutMonitor::Data& data = **holder;
    data.wake.Wait();
    while (!data.stop) {
        const uint64_t now = Common::Detail::MonitorClockNow();
        bool haveWait = false;
        uint32_t wait = 0;
        data.lock.Lock();
        while (!data.pending.empty()) {
            // This copy keeps the record alive once it is out of the set and the lock is released.
            std::shared_ptr<Common::TimeoutImpl> first = *data.pending.begin();
            if (first->due > now) {
                haveWait = true;
                wait = static_cast<uint32_t>(first->due - now);
                break;
            }
            data.pending.erase(data.pending.begin());
            // Released before firing because Start and Cancel take the record's lock first and
            // this one second; holding it here would reverse the order and could deadlock.
            data.lock.Unlock();
            first->Fire(false);
            // Dropped before relocking: if this was the last reference, Destroy runs here, and it
            // can need the same lock or end the monitor.
            first.reset();
            data.lock.Lock();
        }
        data.lock.Unlock();
        if (data.stop)
            break;
        if (haveWait)
            // A wait of 0xFFFFFFFF would be read as "no time limit".
            data.wake.Wait(wait == INFINITE ? INFINITE - 1 : wait);
        else
            data.wake.Wait();
    }
    return 0;
}

std::shared_ptr<Common::TimeoutMonitor> AcquireMonitor()
{
    // Held until g_monitor is set, so that two first timeouts cannot each start a monitor.
    Common::MutexGuard guard(MonitorMutex());
    std::shared_ptr<Common::TimeoutMonitor> monitor = g_monitor.lock();
    if (monitor != nullptr)
        return monitor;
    auto data = std::make_shared<Common::TimeoutMonitor::Data>();
    monitor = std::make_shared<Common::TimeoutMonitor>();
    monitor->data = data;
    auto* loopReference = new std::shared_ptr<Common::TimeoutMonitor::Data>(data);
    try {
        data->thread = Common::ThreadPool::CreateThread(&MonitorLoop, loopReference, 2);
    } catch (...) {
        delete loopReference;
        throw;
    }
    // Only a weak reference is kept, which leaves the monitor's lifetime to the timeouts.
    g_monitor = monitor;
    return monitor;
}

int32_t FireAsynchronously(void* parameter)
{
    std::unique_ptr<std::shared_ptr<Common::TimeoutImpl>> reference(
        static_cast<std::shared_ptr<Common::TimeoutImpl>*>(parameter));
    (*reference)->Fire(true);
    return 0;
}

}  // namespace

// --- clock ---

uint64_t Common::Detail::AdvanceMonitorClock(uint32_t& halfPeriods, uint32_t tickCount)
{
    // halfPeriods counts spans of 2^31 ms, and its low bit must match the top bit of the tick
    // count. From 0, tick 0xFFFFFFF0 raises it to 1 and reads 0xFFFFFFF0; tick 0x10 then raises it
    // to 2 and reads 0x100000010. Successive readings must lie less than 2^31 ms (about 24.8 days)
    // apart, or a change of half can go unnoticed.
    if ((tickCount >> 31) != (halfPeriods & 1u))
        ++halfPeriods;
    return (static_cast<uint64_t>(halfPeriods) << 31) + (tickCount & 0x7FFFFFFFu);
}

uint64_t Common::Detail::MonitorClockNow()
{
    static Common::RecursiveLock lock;
    static uint32_t halfPeriods = 0;
    RecursiveLockGuard guard(lock);
    return AdvanceMonitorClock(halfPeriods, ::GetTickCount());
}

// --- monitor ---

Common::TimeoutMonitor::~TimeoutMonitor()
{
    data->stop = true;
    data->wake.Set();
    // The last timeout can go on the monitor's own thread, which cannot join itself; the loop then
    // sees the stop flag and returns on its own.
    if (data->thread->GetId() != Common::GetCurrentThreadId())
        data->thread->Join();
    data.reset();
}

// --- timeout ---

std::shared_ptr<Common::TimeoutImpl> Common::TimeoutImpl::Create(ThreadFunction callback, void* argument,
                                                                 bool asynchronous)
{
    // The deleter makes sure the callback is finished or cancelled before the memory goes,
    // whichever thread drops the last reference.
    std::shared_ptr<TimeoutImpl> timeout(new TimeoutImpl, &TimeoutImpl::Destroy);
    timeout->self = timeout;
    timeout->callback = callback;
    timeout->argument = argument;
    timeout->asynchronous = asynchronous;
    timeout->monitor = AcquireMonitor();
    return timeout;
}

void Common::TimeoutImpl::Start(uint32_t period)
{
    MutexGuard guard(lock);
    if (Started)
        Common::AssertionFailed("!Started", __FILE__, __LINE__);
    Started = true;
    due = Detail::MonitorClockNow() + period;
    TimeoutMonitor::Data& data = *monitor->data;
    MutexGuard monitorGuard(data.lock);
    const auto placed = data.pending.insert(self.lock()).first;
    // Only a new earliest record shortens the loop's current wait; for a later one the loop
    // computes a new wait anyway.
    if (placed == data.pending.begin())
        data.wake.Set();
}

void Common::TimeoutImpl::Fire(bool runInline)
{
    // Held while the callback runs, so Cancel on another thread blocks until it has returned. A
    // callback that destroys its own timeout enters this lock again on the same thread.
    MutexGuard guard(lock);
    if (!Started)
        return;
    if (runInline || !asynchronous) {
        runnerId = Common::GetCurrentThreadId();
        result = callback(argument);
        runnerId = 0;
        Started = false;
        fired.Set();
        return;
    }
    // In asynchronous mode the monitor only starts a thread, which calls Fire again with runInline
    // set. Started stays true in between, so a Cancel that gets in first still stops the callback.
    // The lock also holds the new thread back until runner is stored.
    auto* reference = new std::shared_ptr<TimeoutImpl>(self.lock());
    std::unique_ptr<ThreadAccessor> task;
    try {
        task = ThreadPool::CreateThread(&FireAsynchronously, reference, 2);
    } catch (...) {
        delete reference;
        throw;
    }
    runner = std::move(task);
}

void Common::TimeoutImpl::Cancel()
{
    MutexGuard guard(lock);
    if (!Started)
        return;
    Started = false;
    {
        TimeoutMonitor::Data& data = *monitor->data;
        MutexGuard monitorGuard(data.lock);
        const auto found = data.pending.find(static_cast<const TimeoutImpl*>(this));
        if (found != data.pending.end())
            data.pending.erase(found);
    }
    // The callback can no longer run, so waiters are released.
    fired.Set();
}

void Common::TimeoutImpl::WaitForCompletion()
{
    // Called from within the callback, waiting would block on itself.
    if (runnerId == Common::GetCurrentThreadId())
        return;
    fired.Wait();
    // The pool thread may still be leaving Fire after the event is set. It does not join itself
    // when it drops the last reference.
    if (runner != nullptr && runner->GetId() != Common::GetCurrentThreadId())
        runner->Join();
}

void Common::TimeoutImpl::Destroy(TimeoutImpl* timeout)
{
    timeout->Cancel();
    timeout->WaitForCompletion();
    {
        MutexGuard guard(timeout->lock);
        if (timeout->Started)
            Common::AssertionFailed("!Started", __FILE__, __LINE__);
    }
    delete timeout;
}

Common::Timeout::Timeout(ThreadFunction callback, void* argument, uint32_t periodMilliseconds, bool asynchronous)
    : impl_(TimeoutImpl::Create(callback, argument, asynchronous))
{
    impl_->Start(periodMilliseconds);
}

Common::Timeout::~Timeout()
{
    // When the callback destroys its own timeout, neither call blocks, and the reference held by
    // the firing thread keeps the record alive until Fire returns.
    impl_->Cancel();
    impl_->WaitForCompletion();
    impl_.reset();
}
