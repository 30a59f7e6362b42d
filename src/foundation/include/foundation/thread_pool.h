// The process's pool of reusable worker threads. Up to 16 idle workers are
// kept; the most recently returned one is reused first.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/thread.h"

namespace Common {

class ThreadPool {
public:
    // Runs function(argument) on a worker of the process's pool, at the given
    // priority level (0 idle, 1 below normal, 3 above normal; 2 leaves the
    // worker's priority alone). The accessor is the caller's; the worker is
    // not reused until both the task has returned and the accessor is gone.
    // Terminate and SetPriority are not supported on it (reported, ignored).
    // Throws Common::Error (code 7) when no worker can be had.
    static std::unique_ptr<ThreadAccessor> CreateThread(ThreadFunction function, void* argument, uint32_t level);
};

}  // namespace Common
