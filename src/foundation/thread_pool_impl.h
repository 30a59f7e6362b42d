// The pool's parts, shared with its tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/thread.h"

namespace Common {

class PoolImpl;

// One worker thread with its task slot.
struct PoolWorker {
    PoolWorker();
    ~PoolWorker();
    PoolWorker(const PoolWorker&) = delete;
    PoolWorker& operator=(const PoolWorker&) = delete;

    std::shared_ptr<PoolImpl> pool;  // set while a task is assigned
    ThreadFunction function = nullptr;
    void* argument = nullptr;
    std::unique_ptr<Thread> SelfThread;
    Event done{true, true};     // signalled while there is no unfinished task
    Event start{false, false};  // wakes the worker loop
    LONG RefCount = 0;          // interlocked: the task and its handle
    uint32_t priority = 2;
    LONG exitCode = -1;
    std::atomic<bool> stop{false};
};

// The handle of one started task.
class PoolThread {
public:
    explicit PoolThread(PoolWorker* impl) : Impl(impl) {}
    // Gives the worker back to the pool once its task has returned too.
    ~PoolThread();
    PoolThread(const PoolThread&) = delete;
    PoolThread& operator=(const PoolThread&) = delete;

    bool Wait(uint32_t milliseconds);
    void Join();
    uint32_t GetId();
    uint32_t GetPriority();
    int32_t GetExitCode();

    PoolWorker* Impl;
};

class ThreadAccessorImpl final : public ThreadAccessor {
public:
    explicit ThreadAccessorImpl(PoolThread* thread) : thread_(thread) {}

    bool Wait(uint32_t milliseconds) override { return thread_->Wait(milliseconds); }
    void Join() override { thread_->Join(); }
    void Terminate() override;
    uint32_t GetId() override { return thread_->GetId(); }
    void SetPriority(uint32_t level) override;
    uint32_t GetPriority() override { return thread_->GetPriority(); }
    int32_t GetExitCode() override { return thread_->GetExitCode(); }

private:
    std::unique_ptr<PoolThread> thread_;
};

class ThreadPoolImpl {
public:
    ThreadPoolImpl();
    // Retires the idle workers; busy ones keep the shared state alive.
    virtual ~ThreadPoolImpl();
    ThreadPoolImpl(const ThreadPoolImpl&) = delete;
    ThreadPoolImpl& operator=(const ThreadPoolImpl&) = delete;

    // Runs the task on an idle or a new worker; with `impersonate` the task
    // runs under the calling thread's impersonation token. Null only when the
    // handle cannot be allocated; throws when no worker thread can be made.
    PoolThread* Start(ThreadFunction function, void* argument, uint32_t level, bool impersonate);

    // For tests: workers kept idle, and workers handed out and not returned.
    int32_t FreeThreadCount() const;
    int32_t ActiveThreadCount() const;

protected:
    std::shared_ptr<PoolImpl> Pool;
};

class DefaultThreadPool final : public ThreadPoolImpl {
public:
    ~DefaultThreadPool() override;
    // The process's pool, made on first use; ends the process when asked for
    // after it was destroyed.
    static DefaultThreadPool& Instance();

private:
    DefaultThreadPool() = default;
};

}  // namespace Common
