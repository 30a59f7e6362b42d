// Threads: creation, exit codes, priorities and termination.
//
// Each thread made here is a detached POSIX thread with a kernel object that
// its handles name. TerminateThread sends the thread a signal whose handler
// parks it on a futex for good, wherever it was running.
#include "win32/thread_state.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "win32/kernel_object.h"
#include "winsim/thread_control.h"

namespace {

HANDLE CurrentThreadPseudoHandle()
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}

// The state that the signal handler touches: atomics only.
struct ThreadCore {
    std::atomic<int> tid{0};  // set by the thread when it has started
    std::atomic<int> terminated{0};
    std::atomic<int> parked{0};
    std::atomic<int> gate{0};     // bumped whenever the reasons to park change
    std::atomic<int> request{0};   // number of the last park request sent
    std::atomic<int> answered{0};  // number of the last request answered
    std::atomic<int> answers{0};   // bumped by every answer (the terminator sleeps on it)
    std::atomic<int> busy{0};      // the last answer was "not now, ask again"
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
    pthread_t pthread{};
};

class ThreadObject final : public winsim::KernelObject {
public:
    ThreadObject() : KernelObject(winsim::ObjectType::Thread) {}
    bool Signaled() const override { return ended; }

    ThreadCore core;
    // Serialises Terminate and the thread's own exit.
    std::mutex control;
    bool exiting = false;  // under `control`: no signal may be sent any more
    // Under winsim::ObjectLock().
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};

struct StartBlock {
    std::shared_ptr<ThreadObject> object;
    unsigned(__stdcall* crtStart)(void*) = nullptr;
    LPTHREAD_START_ROUTINE winStart = nullptr;
    void* argument = nullptr;
};

// Plain thread-local words: the signal handler reads them.
constinit thread_local ThreadObject* t_self = nullptr;
constinit thread_local int t_noSuspend = 0;
constinit thread_local int t_foreignPriority = THREAD_PRIORITY_NORMAL;
constinit thread_local int t_failStartErrno = 0;

std::mutex* g_objectLock = nullptr;

int ParkSignal()
{
    return SIGRTMIN + 4;
}

bool ShouldPark(const ThreadCore& core)
{
    return core.terminated.load() != 0;
}

void Answer(ThreadCore& core, int request, bool busy)
{
    if (request < 0)
        return;
    core.busy.store(busy ? 1 : 0);
    core.answered.store(request);
    core.answers.fetch_add(1);
    winsim::FutexWakeAll(core.answers);
}

// Parks the calling thread once it is terminated; answers the request once
// it is parked (or at once when there is nothing to park for).
void ParkHere(ThreadCore& core, int request)
{
    if (!ShouldPark(core)) {
        Answer(core, request, false);
        return;
    }
    core.parked.store(1);
    Answer(core, request, false);
    for (;;) {
        const int gate = core.gate.load();
        if (ShouldPark(core)) {
            winsim::FutexWait(core.gate, gate);
            continue;
        }
        core.parked.store(0);
        // A terminator that saw us parked sent no signal: look once more
        // after clearing the flag (both sides use sequentially consistent
        // order, so one of us sees the other).
        if (!ShouldPark(core))
            break;
        core.parked.store(1);
    }
}

// Whether the calling thread holds the stand-in's object lock, or may be just
// taking or dropping it (lock word set while the owner is not recorded).
bool MayHoldObjectLock(int tid)
{
    if (g_objectLock == nullptr)
        return false;
    pthread_mutex_t* mutex = g_objectLock->native_handle();
    const int owner = __atomic_load_n(&mutex->__data.__owner, __ATOMIC_RELAXED);
    const int word = __atomic_load_n(&mutex->__data.__lock, __ATOMIC_RELAXED);
    return owner == tid || (word != 0 && owner == 0);
}

void OnParkSignal(int)
{
    const int savedErrno = errno;
    ThreadObject* self = t_self;
    if (self != nullptr) {
        ThreadCore& core = self->core;
        const int request = core.request.load();
        if (t_noSuspend > 0 || MayHoldObjectLock(core.tid.load()))
            Answer(core, request, true);
        else
            ParkHere(core, request);
    }
    errno = savedErrno;
}

void InstallParkHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_objectLock = &winsim::ObjectLock();
        struct sigaction action = {};
        action.sa_handler = &OnParkSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(ParkSignal(), &action, nullptr);
    });
}

// Asks the thread to park and waits for its answer; "not now" answers are
// asked again after `lock` (the thread's control lock) was let go for a
// moment. Returns when the thread is parked, or needs no parking any more,
// or is on its way out.
void RequestPark(ThreadObject& object, std::unique_lock<std::mutex>& lock)
{
    ThreadCore& core = object.core;
    for (;;) {
        if (object.exiting || !ShouldPark(core) || core.parked.load() != 0)
            return;
        const int request = core.request.fetch_add(1) + 1;
        if (pthread_kill(core.pthread, ParkSignal()) != 0)
            return;
        // Several signals may be on their way (a "not now" answer followed by
        // a new request): a handler that parked for an earlier one also
        // settles this one.
        for (;;) {
            const int answers = core.answers.load();
            if (core.answered.load() == request)
                break;
            if (core.parked.load() != 0)
                return;
            winsim::FutexWait(core.answers, answers);
        }
        if (core.busy.load() == 0)
            return;
        lock.unlock();
        sched_yield();
        lock.lock();
    }
}

// --- priorities ---

struct NiceSettings {
    bool applied = false;
    int base = 0;
};

// Probes once, on a throw-away thread, whether a raised nice value can be
// lowered again; only then are priorities applied to the scheduler.
const NiceSettings& Nice()
{
    static const NiceSettings settings = [] {
        NiceSettings result;
        std::thread probe([&result] {
            const pid_t tid = static_cast<pid_t>(::gettid());
            errno = 0;
            const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
            if (errno != 0 || base >= 19)
                return;
            result.base = base;
            result.applied = setpriority(PRIO_PROCESS, static_cast<id_t>(tid), base + 1) == 0 &&
                             setpriority(PRIO_PROCESS, static_cast<id_t>(tid), base) == 0;
        });
        probe.join();
        return result;
    }();
    return settings;
}

bool IsValidPriority(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}

int NiceOffset(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
        return 19;
    case THREAD_PRIORITY_LOWEST:
        return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
        return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL:
        return -5;
    case THREAD_PRIORITY_HIGHEST:
        return -10;
    case THREAD_PRIORITY_TIME_CRITICAL:
        return -20;
    default:
        return 0;
    }
}

void ApplyNice(int tid, int priority)
{
    const NiceSettings& nice = Nice();
    if (!nice.applied || tid == 0)
        return;
    int value = nice.base + NiceOffset(priority);
    value = value < -20 ? -20 : (value > 19 ? 19 : value);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), value) != 0 && value < nice.base)
        // Raising above the process's own level needs privileges; at least
        // leave whatever lower level the thread had.
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice.base);
}

// --- lookup ---

std::shared_ptr<ThreadObject> LookupThread(HANDLE handle)
{
    if (handle == CurrentThreadPseudoHandle()) {
        if (t_self == nullptr)
            return nullptr;
        // The running thread keeps its object alive.
        return std::shared_ptr<ThreadObject>(std::shared_ptr<ThreadObject>(), t_self);
    }
    return std::static_pointer_cast<ThreadObject>(winsim::LookupObject(handle, winsim::ObjectType::Thread));
}

// --- start and end ---

void EndThread(ThreadObject& object, DWORD exitCode)
{
    winsim::DetachThreadLocals();
    {
        winsim::NoSuspendScope noSuspend;
        std::lock_guard lock(object.control);
        if (object.core.terminated.load() == 0)
            object.exiting = true;
    }
    if (object.core.terminated.load() != 0) {
        // Terminated while it was finishing: it stops here for good.
        ParkHere(object.core, -1);
    }
    {
        std::lock_guard lock(winsim::ObjectLock());
        if (!object.ended) {
            object.exitCode = exitCode;
            object.ended = true;
        }
        winsim::WakeWaiters();
    }
    t_self = nullptr;
}

void* ThreadMain(void* parameter)
{
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(parameter));
    std::shared_ptr<ThreadObject> object = block->object;
    ThreadCore& core = object->core;
    core.pthread = pthread_self();
    t_self = object.get();
    core.tid.store(static_cast<int>(::GetCurrentThreadId()));
    winsim::FutexWakeAll(core.tid);
    // Terminated before it ran: it stops here.
    ParkHere(core, -1);
    const DWORD exitCode = block->crtStart != nullptr ? block->crtStart(block->argument)
                                                      : block->winStart(block->argument);
    block.reset();
    EndThread(*object, exitCode);
    return nullptr;
}

// 0 and the new handle, or an errno value.
int StartThread(SIZE_T stackSize, std::unique_ptr<StartBlock> block, HANDLE& handle, DWORD& id)
{
    if (t_failStartErrno != 0)
        return std::exchange(t_failStartErrno, 0);
    InstallParkHandler();
    auto object = std::make_shared<ThreadObject>();
    block->object = object;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        const SIZE_T minimum = 64 * 1024;
        pthread_attr_setstacksize(&attributes, stackSize < minimum ? minimum : stackSize);
    }
    pthread_t thread;
    StartBlock* raw = block.release();
    const int rc = pthread_create(&thread, &attributes, &ThreadMain, raw);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        delete raw;
        return rc;
    }
    for (int tid = object->core.tid.load(); tid == 0; tid = object->core.tid.load())
        winsim::FutexWait(object->core.tid, 0);
    id = static_cast<DWORD>(object->core.tid.load());
    handle = winsim::InsertObject(object);
    return 0;
}

}  // namespace

// --- shared with the other thread files ---

void winsim::FutexWait(std::atomic<int>& word, int expected)
{
    static_assert(sizeof(std::atomic<int>) == sizeof(int));
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

bool winsim::FutexWaitFor(std::atomic<int>& word, int expected, std::chrono::nanoseconds limit)
{
    if (limit.count() <= 0)
        return false;
    timespec relative = {};
    relative.tv_sec = static_cast<time_t>(limit.count() / 1000000000);
    relative.tv_nsec = static_cast<long>(limit.count() % 1000000000);
    const long rc = syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, expected, &relative,
                            nullptr, 0);
    return !(rc != 0 && errno == ETIMEDOUT);
}

void winsim::FutexWakeAll(std::atomic<int>& word)
{
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

winsim::NoSuspendScope::NoSuspendScope()
{
    ++t_noSuspend;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

winsim::NoSuspendScope::~NoSuspendScope()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    --t_noSuspend;
}

bool winsim::IsCallingThread(HANDLE thread)
{
    if (thread == CurrentThreadPseudoHandle())
        return true;
    auto object = LookupThread(thread);
    return object != nullptr && object.get() == t_self;
}

bool winsim::IsThreadHandle(HANDLE thread)
{
    return LookupThread(thread) != nullptr;
}

// --- creation ---

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE startAddress,
                           LPVOID parameter, DWORD creationFlags, LPDWORD threadId)
{
    if (startAddress == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto block = std::make_unique<StartBlock>();
    block->winStart = startAddress;
    block->argument = parameter;
    HANDLE handle = nullptr;
    DWORD id = 0;
    if (creationFlags != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (StartThread(stackSize, std::move(block), handle, id) != 0) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr)
        *threadId = id;
    return handle;
}

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned(__stdcall* startAddress)(void*), void* argList,
                         unsigned initFlag, unsigned* threadId)
{
    if (startAddress == nullptr) {
        errno = EINVAL;
        return 0;
    }
    auto block = std::make_unique<StartBlock>();
    block->crtStart = startAddress;
    block->argument = argList;
    HANDLE handle = nullptr;
    DWORD id = 0;
    if (initFlag != 0) {
        errno = EINVAL;
        return 0;
    }
    const int rc = StartThread(stackSize, std::move(block), handle, id);
    if (rc != 0) {
        errno = rc;
        return 0;
    }
    if (threadId != nullptr)
        *threadId = id;
    return reinterpret_cast<uintptr_t>(handle);
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    auto object = LookupThread(thread);
    if (object == nullptr || exitCode == nullptr) {
        ::SetLastError(object == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(winsim::ObjectLock());
    *exitCode = object->ended ? object->exitCode : STILL_ACTIVE;
    return TRUE;
}

// --- priorities ---

BOOL WINAPI SetThreadPriority(HANDLE thread, int priority)
{
    if (!IsValidPriority(priority)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (thread == CurrentThreadPseudoHandle() && t_self == nullptr) {
        t_foreignPriority = priority;
        ApplyNice(static_cast<int>(::GetCurrentThreadId()), priority);
        return TRUE;
    }
    auto object = LookupThread(thread);
    if (object == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(object->control);
    object->core.priority.store(priority);
    if (!object->exiting)
        ApplyNice(object->core.tid.load(), priority);
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE thread)
{
    if (thread == CurrentThreadPseudoHandle() && t_self == nullptr)
        return t_foreignPriority;
    auto object = LookupThread(thread);
    if (object == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return object->core.priority.load();
}

// --- termination ---

BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode)
{
    auto object = LookupThread(thread);
    if (object == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const bool self = object.get() == t_self;
    {
        winsim::NoSuspendScope noSuspend;
        std::unique_lock lock(object->control);
        if (object->exiting)
            return TRUE;  // already on its way out with its own exit code
        object->core.terminated.store(1);
        object->core.gate.fetch_add(1);
        winsim::FutexWakeAll(object->core.gate);
        if (!self)
            RequestPark(*object, lock);
        if (!object->exiting)
            object->exiting = true;
    }
    {
        std::lock_guard lock(winsim::ObjectLock());
        if (!object->ended) {
            object->exitCode = exitCode;
            object->ended = true;
        }
        winsim::WakeWaiters();
    }
    if (self)
        ParkHere(object->core, -1);
    return TRUE;
}

// --- test controls ---

void winsim::FailNextThreadStart(int errnoValue)
{
    t_failStartErrno = errnoValue;
}

int winsim::ThreadNiceValue(HANDLE thread)
{
    int tid = static_cast<int>(::GetCurrentThreadId());
    if (thread != CurrentThreadPseudoHandle()) {
        auto object = LookupThread(thread);
        if (object == nullptr)
            return 0;
        tid = object->core.tid.load();
    }
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

bool winsim::ThreadPrioritiesApplied()
{
    return Nice().applied;
}
