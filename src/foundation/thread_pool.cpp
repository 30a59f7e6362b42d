/*
 * Runs tasks on worker threads that are kept for reuse. Start takes an idle or new worker from
 * PoolImpl, fills in the task, resets done and sets start; WorkerLoop wakes, runs the function,
 * stores its exit code and sets done. A worker's RefCount begins at two, one for the PoolThread
 * handle and one for the running task, and the side that drops the last one returns the worker.
 * The lock guards the free list and the counts, while start and done order the access to a
 * worker's task fields.
 */
#include "foundation/thread_pool.h"

#include <cstdlib>
#include <new>

#include "foundation/error.h"
#include "foundation/safe_assert.h"
#include "thread_pool_impl.h"

namespace Common {

// The pool's shared state; busy workers hold references to it.
class PoolImpl {
public:
    static constexpr int32_t kMaxFree = 16;

    static std::shared_ptr<PoolImpl> Create();
    ~PoolImpl();

    // An idle worker (the most recently returned) or a new one. Throws the
    // thread's error when a new worker cannot be started.
    PoolWorker* GetWorker();
    void ReturnWorker(PoolWorker* worker);
    // Retires the idle workers.
    void Clear();

    // Weak, so the pool does not keep itself alive; Start turns it into the shared reference a
    // busy worker holds.
    std::weak_ptr<PoolImpl> self;
    mutable Mutex lock;
    // Used as a stack: the first FreeThreadCount entries are set and the rest are null.
    PoolWorker* freeList[kMaxFree] = {};
    int32_t FreeThreadCount = 0;
    // Workers taken and not yet returned, including one whose task has ended while its handle
    // still exists.
    int32_t ActiveThreadCount = 0;
};

}  // namespace Common

namespace {

std::atomic<bool> g_defaultPoolDestroyed{false};

struct ImpersonatingTask {
    Common::ThreadFunction function;
    void* argument;
    std::unique_ptr<Common::ThreadToken> token;
};

int32_t RunImpersonating(void* parameter)
{
    // Owns the task that Start released, so it is freed even when the function throws.
    std::unique_ptr<ImpersonatingTask> task(static_cast<ImpersonatingTask*>(parameter));
    Common::ImpersonationRemover remover;
    // Stays -1 if impersonation fails; the function is then not run at all.
    int32_t result = -1;
    if (task->token->Impersonate()) {
        result = task->function(task->argument);
        task->token->Revert();
    }
    return result;
}

// The worker must be off the free list. stop is set before start so that the woken loop sees it
// and leaves, and the join precedes the delete because the loop may still be setting done for its
// last task.
void Retire(Common::PoolWorker* worker)
{
    worker->stop = true;
    worker->start.Set();
    worker->SelfThread->Join();
    worker->SelfThread.reset();
    delete worker;
}

void GiveBack(Common::PoolWorker* worker)
{
    // Moved out first, because a returned worker may at once be taken again and given a new
    // reference. The local one keeps the pool alive during the call.
    std::shared_ptr<Common::PoolImpl> pool = std::move(worker->pool);
    pool->ReturnWorker(worker);
}

int32_t WorkerLoop(void* parameter)
{
    auto* worker = static_cast<Common::PoolWorker*>(parameter);
    while (!worker->stop) {
        // SelfThread may still be unassigned when the loop begins. start is set only after
        // GetWorker has finished, so the pointer is ready once this wait ends.
        worker->start.Wait();
        if (worker->stop)
            break;
        const uint32_t priority = worker->priority;
        if (priority != 2)
            worker->SelfThread->SetPriority(priority);
        try {
            ::InterlockedExchange(&worker->exitCode, worker->function(worker->argument));
        } catch (...) {
            // The worker must go on serving; the task's exit code stays -1.
            Common::AssertionFailed("!\"exception escaped a pool task\"", __FILE__, __LINE__);
        }
        // Back to normal before the worker is reused, which is why a task at level 2 needs no
        // call.
        if (priority != 2)
            worker->SelfThread->SetPriority(2);
        if (worker->stop)
            break;
        if (::InterlockedDecrement(&worker->RefCount) == 0)
            GiveBack(worker);  // the handle is gone already
        // Needed after GiveBack too: the next Start may already hold this worker and be waiting
        // for done.
        worker->done.Set();
    }
    worker->done.Set();
    return 0;
}

}  // namespace

// --- worker ---

Common::PoolWorker::PoolWorker() = default;

// Thread's destructor does not wait for the thread, so Retire has to join and reset SelfThread
// before deleting the worker.
Common::PoolWorker::~PoolWorker()
{
    if (SelfThread.get() != nullptr)
        Common::AssertionFailed("SelfThread.get() == 0", __FILE__, __LINE__);
}

// --- shared state ---

std::shared_ptr<Common::PoolImpl> Common::PoolImpl::Create()
{
    auto pool = std::make_shared<PoolImpl>();
    pool->self = pool;
    return pool;
}

// Idle workers are not retired here; Clear has to have done that.
Common::PoolImpl::~PoolImpl()
{
    if (ActiveThreadCount != 0)
        Common::AssertionFailed("ActiveThreadCount == 0 || !\"All active threads must be stopped\"", __FILE__,
                                __LINE__);
    if (FreeThreadCount != 0)
        Common::AssertionFailed("FreeThreadCount == 0 || !\"All free threads must be stopped\"", __FILE__, __LINE__);
}

Common::PoolWorker* Common::PoolImpl::GetWorker()
{
    {
        MutexGuard guard(lock);
        ++ActiveThreadCount;
        if (FreeThreadCount > 0) {
            // With three idle workers the count drops to 2 and freeList[2] is taken, the last one
            // returned.
            PoolWorker* worker = freeList[--FreeThreadCount];
            freeList[FreeThreadCount] = nullptr;
            return worker;
        }
    }
    PoolWorker* worker = nullptr;
    try {
        worker = new PoolWorker;
        worker->SelfThread = std::make_unique<Thread>(&WorkerLoop, worker);
    } catch (...) {
        // SelfThread is still empty if the Thread constructor threw, so the worker's destructor
        // has nothing to report.
        delete worker;
        MutexGuard guard(lock);
        --ActiveThreadCount;
        throw;
    }
    return worker;
}

void Common::PoolImpl::ReturnWorker(PoolWorker* worker)
{
    PoolWorker* retired = nullptr;
    {
        MutexGuard guard(lock);
        --ActiveThreadCount;
        if (FreeThreadCount < kMaxFree) {
            freeList[FreeThreadCount++] = worker;
        } else {
            // With 16 idle workers the newcomer takes slot 15 and the one there is retired, after
            // the lock is released because that waits for a thread. A worker returning itself is
            // never the one retired, so it cannot join itself.
            retired = freeList[kMaxFree - 1];
            freeList[kMaxFree - 1] = worker;
        }
    }
    if (retired != nullptr)
        Retire(retired);
}

void Common::PoolImpl::Clear()
{
    // The workers are copied out under the lock and joined without it.
    PoolWorker* idle[kMaxFree] = {};
    int32_t count = 0;
    {
        MutexGuard guard(lock);
        count = FreeThreadCount;
        for (int32_t i = 0; i < count; ++i) {
            idle[i] = freeList[i];
            freeList[i] = nullptr;
        }
        FreeThreadCount = 0;
        if (ActiveThreadCount != 0)
            Common::AssertionFailed(
                "ActiveThreadCount == 0 || !\"All active threads must be finished before calling Clear()\"",
                __FILE__, __LINE__);
    }
    for (int32_t i = 0; i < count; ++i)
        Retire(idle[i]);
}

// --- task handle ---

Common::PoolThread::~PoolThread()
{
    if (Impl == nullptr) {
        Common::AssertionFailed("Impl != 0", __FILE__, __LINE__);
        return;
    }
    // Dropping the handle neither stops the task nor waits for it; a task still running returns
    // the worker itself.
    if (::InterlockedDecrement(&Impl->RefCount) == 0)
        GiveBack(Impl);  // the task has returned already
}

bool Common::PoolThread::Wait(uint32_t milliseconds)
{
    if (Impl == nullptr) {
        Common::AssertionFailed("Impl != 0", __FILE__, __LINE__);
        return false;
    }
    // done marks the end of the task, not of the thread. The handle's reference keeps the worker
    // from being given another task meanwhile.
    return Impl->done.Wait(milliseconds);
}

void Common::PoolThread::Join()
{
    if (Impl == nullptr) {
        Common::AssertionFailed("Impl != 0", __FILE__, __LINE__);
        return;
    }
    Impl->done.Wait();
}

uint32_t Common::PoolThread::GetId()
{
    if (Impl == nullptr) {
        Common::AssertionFailed("Impl != 0", __FILE__, __LINE__);
        return 0;
    }
    if (Impl->SelfThread.get() == nullptr) {
        Common::AssertionFailed("SelfThread.get() != 0", __FILE__, __LINE__);
        return 0;
    }
    // Tasks that run on the same worker one after another report the same id.
    return Impl->SelfThread->GetId();
}

uint32_t Common::PoolThread::GetPriority()
{
    if (Impl == nullptr) {
        Common::AssertionFailed("Impl != 0", __FILE__, __LINE__);
        return 2;
    }
    // The level given to Start, not the thread's current priority.
    return Impl->priority;
}

int32_t Common::PoolThread::GetExitCode()
{
    if (Impl == nullptr) {
        Common::AssertionFailed("Impl != 0", __FILE__, __LINE__);
        return -1;
    }
    // Reads -1 until the task has stored its result, which happens before done is set, so the
    // value is final after Join.
    return __atomic_load_n(&Impl->exitCode, __ATOMIC_SEQ_CST);
}

void Common::ThreadAccessorImpl::Terminate()
{
    Common::AssertionFailed("!\"not supported for a pool thread\"", __FILE__, __LINE__);
}

void Common::ThreadAccessorImpl::SetPriority(uint32_t)
{
    Common::AssertionFailed("!\"not supported for a pool thread\"", __FILE__, __LINE__);
}

// --- pools ---

Common::ThreadPoolImpl::ThreadPoolImpl() : Pool(PoolImpl::Create()) {}

Common::ThreadPoolImpl::~ThreadPoolImpl()
{
    if (Pool.get() == nullptr) {
        Common::AssertionFailed("Pool.get() != 0", __FILE__, __LINE__);
        return;
    }
    // Clear expects no active workers, so tasks must have ended and their handles be gone by now.
    Pool->Clear();
    Pool.reset();
}

Common::PoolThread* Common::ThreadPoolImpl::Start(ThreadFunction function, void* argument, uint32_t level,
                                                  bool impersonate)
{
    if (Pool.get() == nullptr) {
        Common::AssertionFailed("Pool.get() != 0", __FILE__, __LINE__);
        return nullptr;
    }
    // Everything that can fail comes before a worker is taken, so a failure
    // leaves the pool as it was.
    std::unique_ptr<ImpersonatingTask> wrapper;
    if (impersonate)
        wrapper.reset(new ImpersonatingTask{function, argument, std::make_unique<ThreadToken>()});
    PoolWorker* worker = Pool->GetWorker();
    auto* handle = new (std::nothrow) PoolThread(worker);
    if (handle == nullptr) {
        // Returned directly, since worker->pool is not set yet and GiveBack relies on it.
        Pool->ReturnWorker(worker);
        return nullptr;
    }

    // The worker's previous task has fully ended only when done is set.
    worker->done.Wait();
    if (__atomic_load_n(&worker->RefCount, __ATOMIC_SEQ_CST) != 0)
        Common::AssertionFailed("RefCount == 0", __FILE__, __LINE__);
    worker->pool = Pool->self.lock();
    ::InterlockedExchange(&worker->exitCode, -1);
    ::InterlockedExchange(&worker->RefCount, 2);
    if (wrapper != nullptr) {
        worker->function = &RunImpersonating;
        // From here RunImpersonating owns the wrapper.
        worker->argument = wrapper.release();
    } else {
        worker->function = function;
        worker->argument = argument;
    }
    worker->priority = level;
    // Must come before start is set: a quick task could otherwise set done first, and the reset
    // would erase that and leave Join waiting.
    worker->done.Reset();
    worker->start.Set();
    return handle;
}

int32_t Common::ThreadPoolImpl::FreeThreadCount() const
{
    MutexGuard guard(Pool->lock);
    return Pool->FreeThreadCount;
}

int32_t Common::ThreadPoolImpl::ActiveThreadCount() const
{
    MutexGuard guard(Pool->lock);
    return Pool->ActiveThreadCount;
}

Common::DefaultThreadPool::~DefaultThreadPool()
{
    g_defaultPoolDestroyed = true;
}

Common::DefaultThreadPool& Common::DefaultThreadPool::Instance()
{
    // The static pool below is destroyed at process exit, and a later caller must not get a
    // reference to it.
    if (g_defaultPoolDestroyed) {
        Common::AssertionFailed("!\"Default thread pool is already deinitialized\"", __FILE__, __LINE__);
        std::abort();
    }
    static DefaultThreadPool pool;
    return pool;
}

std::unique_ptr<Common::ThreadAccessor> Common::ThreadPool::CreateThread(ThreadFunction function, void* argument,
                                                                         uint32_t level)
{
    PoolThread* thread = DefaultThreadPool::Instance().Start(function, argument, level, false);
    if (thread == nullptr)
        throw Common::Error(COMMON_LOCATION, 0x7);
    return std::make_unique<ThreadAccessorImpl>(thread);
}
